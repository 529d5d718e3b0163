/*
 * Connects a connection component and its datasets to an ISqlSession. The connection opens its
 * session lazily on the first Session() call and closes every registered dataset before dropping
 * it. A dataset runs CommandText with its parameters and reshapes the rows to its declared fields.
 * Edits are written back one by one inside their own transaction, or, with ltBatchOptimistic, kept
 * pending until UpdateBatch writes them (in one transaction, or one row at a time when key fields
 * resolve) or CancelBatch undoes them. Each write targets the table named after FROM, and an
 * update or delete must hit exactly one row.
 */
#include "platform/db/Ado.h"

#include "platform/text/SqlParams.h"

#include <QRegularExpression>

#include <exception>

namespace rpt {

// =======================================================================================
// TADOConnection

TADOConnection::TADOConnection(QObject *owner, const QString &name) : TComponent(owner, name) {}

TADOConnection::~TADOConnection()
{
    Close();
}

void TADOConnection::SetConnectionString(const QString &cs)
{
    m_connectionString = cs;
}

void TADOConnection::Open()
{
    // An open session is kept, so a new connection string only takes effect after Close().
    if (m_session)
        return;
    if (m_connectionString.trimmed().isEmpty())
        DatabaseError(QStringLiteral("Missing Connection or ConnectionString"), Name());
    static int serial = 0;
    // The counter keeps session names unique across reopenings: a component named Conn gets
    // rpt-ado-Conn-1, then rpt-ado-Conn-2.
    const QString sessionName = QStringLiteral("rpt-ado-%1-%2").arg(Name()).arg(++serial);
    m_session = openCatalogueSession(m_connectionString, sessionName);
}

void TADOConnection::OpenWithSession(std::unique_ptr<ISqlSession> session)
{
    // The old session and every dataset on it are closed before the new session is taken over.
    Close();
    m_session = std::move(session);
}

void TADOConnection::Close()
{
    // The loop runs over a copy, so it is unaffected if closing a dataset changes m_dataSets.
    const auto sets = m_dataSets;
    for (const auto &ds : sets)
        if (ds)
            ds->Close();
    m_session.reset();
}

ISqlSession &TADOConnection::Session()
{
    if (!m_session)
        Open();
    return *m_session;
}

void TADOConnection::RegisterDataSet(TADODataSet *ds)
{
    // Registering twice keeps a single entry.
    if (!m_dataSets.contains(ds))
        m_dataSets.append(ds);
}

void TADOConnection::UnregisterDataSet(TADODataSet *ds)
{
    m_dataSets.removeAll(ds);
}

// =======================================================================================
// TADODataSet

TADODataSet::TADODataSet(QObject *owner, const QString &name) : TDataSet(owner, name), m_params(this) {}

TADODataSet::~TADODataSet()
{
    if (m_connection)
        m_connection->UnregisterDataSet(this);
}

void TADODataSet::SetConnection(TADOConnection *c)
{
    // Moves the registration from the old connection to the new one; a null connection just
    // detaches.
    if (m_connection)
        m_connection->UnregisterDataSet(this);
    m_connection = c;
    if (c)
        c->RegisterDataSet(this);
}

void TADODataSet::SetCommandText(const QString &sql)
{
    if (Active())
        Close();
    m_commandText = sql;
    m_params.ParseSQL(sql);
    // Catalogue parameters are nullable wide strings, as the command's parser makes them.
    for (int i = 0; i < m_params.Count(); ++i) {
        TParam &p = m_params.Items(i);
        // Every parameter gets these settings, overriding whatever ParseSQL gave it.
        p.DataType = ftWideString;
        p.Size = 510;
        p.Nullable = true;
    }
}

void TADODataSet::SetLockType(TLockType t)
{
    // Refused while open, because the lock type decides CanModify and the change tracking set at
    // open.
    if (Active())
        Error(QString::fromLatin1(msg::DataSetOpen));
    m_lockType = t;
}

bool TADODataSet::CanModify() const
{
    return TDataSet::CanModify() && m_lockType != ltReadOnly;
}

void TADODataSet::InternalOpen()
{
    if (!m_connection)
        Error(QStringLiteral("Missing Connection or ConnectionString"));
    if (m_commandText.trimmed().isEmpty())
        Error(QStringLiteral("CommandText does not return a result set"));
    ISqlSession &s = m_connection->Session();
    // Parsed again so that the values are passed in placeholder order, by the names the SQL
    // mentions.
    const ParsedSql cmd = ParseSQL(m_commandText);
    TFieldDefs defs;
    RowVector rows;
    s.query(cmd.sql, m_params.valuesInOrder(cmd.names), defs, rows);

    const QList<TFieldDecl> &decls = DeclaredFields();
    if (!decls.isEmpty()) {
        // Declared fields decide the shape: each must be in the result; the rest is ignored.
        QVector<int> source;
        TFieldDefs declared;
        for (const TFieldDecl &d : decls) {
            const int i = defs.IndexOf(d.Name);
            if (i < 0)
                Error(QString::fromLatin1(msg::FieldNotFound).arg(d.Name));
            // source maps each declared field to its result column: declared (B, A) over a result
            // (A, B, C) gives {1, 0}, and C is dropped.
            source.append(i);
            declared.Add(d.Name, d.DataType, d.Size);
        }
        // Field sizes hold typing and writing to their width, never reading: a value the
        // catalogue holds longer than its field (nothing in SQLite enforces the sizes) is
        // kept whole, so a long template path or number is not read as another one.
        TFieldDefs uncut = declared;
        for (TFieldDef &d : uncut)
            d.Size = 0;
        RecordLayout from(defs), to(uncut);
        RecordBuilder b(to);
        // Each row is rebuilt in place, read through the result's layout and written through the
        // declared one.
        for (QByteArray &r : rows) {
            b.begin();
            for (int j = 0; j < source.size(); ++j) {
                // A null stays null instead of being turned into a value.
                if (from.isNull(r, source[j]))
                    b.setNull(j);
                else
                    b.setValue(j, from.get(r, source[j]));
            }
            r = b.finish();
        }
        defs = declared;
    }
    FieldDefsRef() = defs;
    SetRows(std::move(rows));
    // Changes are only tracked in batch mode, where they wait for UpdateBatch.
    SetTrackChanges(m_lockType == ltBatchOptimistic);
}

QString TADODataSet::TableName() const
{
    // Takes the first FROM and keeps any quotes or brackets, so "select * from [Report Files]"
    // yields [Report Files].
    static const QRegularExpression re(QStringLiteral("\\bfrom\\s+(\"[^\"]+\"|\\[[^\\]]+\\]|[\\w$.]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(m_commandText);
    if (!m.hasMatch())
        Error(QStringLiteral("Cannot find the table to update in the command text"));
    return m.captured(1);
}

QList<int> TADODataSet::KeyIndexes() const
{
    QList<int> key;
    const TFieldDefs &defs = Layout().defs();
    for (const QString &name : m_keyFields) {
        const int i = defs.IndexOf(name);
        // One key field missing from the layout makes the whole key empty, and callers then match
        // rows on every field.
        if (i < 0)
            return {};
        key << i;
    }
    return key;
}

void TADODataSet::AppendWhere(ISqlSession &s, const QByteArray &values, const QList<int> *changed, QString &sql,
                              QList<QVariant> &params) const
{
    const RecordLayout &layout = Layout();
    const QList<int> key = KeyIndexes();
    QStringList terms;
    for (int i = 0; i < layout.fieldCount(); ++i) {
        // With a key, only the key fields and the changed fields are matched (key {0}, changed {2}
        // gives fields 0 and 2), so a row whose changed columns were altered underneath is not
        // found; without a key, every field is matched.
        if (!key.isEmpty() && !key.contains(i) && !(changed && changed->contains(i)))
            continue;
        const QString col = s.quoteIdentifier(layout.defs()[i].Name);
        // A null needs IS NULL, since "= ?" never matches a NULL.
        if (layout.isNull(values, i)) {
            terms << col + QStringLiteral(" IS NULL");
        } else {
            terms << col + QStringLiteral(" = ?");
            params << layout.get(values, i);
        }
    }
    sql += QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

void TADODataSet::CheckOneRow(qint64 affected, const QByteArray &values) const
{
    // With a key the message says which row, so that one refused among several written
    // can be told apart.
    QString which;
    const QList<int> key = KeyIndexes();
    // The key is named in the message, e.g. " (Id = '7')".
    if (!key.isEmpty()) {
        QStringList parts;
        for (int i : key)
            parts << QStringLiteral("%1 = '%2'").arg(Layout().defs()[i].Name, Layout().get(values, i).toString());
        which = QStringLiteral(" (%1)").arg(parts.join(QStringLiteral(", ")));
    }
    if (affected == 0) {
        QString message = QString::fromLatin1(msg::RowNotLocated);
        if (!which.isEmpty())
            message.replace(QStringLiteral("updating."), QStringLiteral("updating") + which + u'.');
        Error(message);
    }
    // More than one row hit is refused as well, with the count in the message.
    if (affected > 1)
        Error(QStringLiteral("Row cannot be located for updating%1: %2 rows have the same values").arg(which).arg(affected));
}

void TADODataSet::WriteInsert(ISqlSession &s, const QByteArray &values)
{
    // The hook is told true for an insert and false for an update or delete.
    if (BeforeRowWrite)
        BeforeRowWrite(s, values, true);
    const RecordLayout &layout = Layout();
    QStringList cols, marks;
    QList<QVariant> params;
    for (int i = 0; i < layout.fieldCount(); ++i) {
        cols << s.quoteIdentifier(layout.defs()[i].Name);
        marks << QStringLiteral("?");
        params << layout.get(values, i);
    }
    s.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(TableName(), cols.join(u','), marks.join(u',')), params);
}

void TADODataSet::WriteUpdate(ISqlSession &s, const QByteArray &before, const QByteArray &after)
{
    const RecordLayout &layout = Layout();
    QStringList sets;
    QList<QVariant> params;
    QList<int> changed;
    for (int i = 0; i < layout.fieldCount(); ++i) {
        const QVariant a = layout.get(after, i), b = layout.get(before, i);
        // A field counts as unchanged only when both its value and its nullness match.
        if (a == b && a.isNull() == b.isNull())
            continue;
        changed << i;
        sets << s.quoteIdentifier(layout.defs()[i].Name) + QStringLiteral(" = ?");
        params << a;
    }
    // With nothing changed, no statement runs, no hook fires and no row is checked.
    if (sets.isEmpty())
        return;
    if (BeforeRowWrite)
        BeforeRowWrite(s, after, false);
    QString sql = QStringLiteral("UPDATE %1 SET %2").arg(TableName(), sets.join(QStringLiteral(", ")));
    // The WHERE clause uses the values from before the edit, the ones the stored row still has.
    AppendWhere(s, before, &changed, sql, params);
    CheckOneRow(s.exec(sql, params), before);
}

void TADODataSet::WriteDelete(ISqlSession &s, const QByteArray &values)
{
    if (BeforeRowWrite)
        BeforeRowWrite(s, values, false);
    QString sql = QStringLiteral("DELETE FROM %1").arg(TableName());
    QList<QVariant> params;
    AppendWhere(s, values, nullptr, sql, params);
    CheckOneRow(s.exec(sql, params), values);
}

void TADODataSet::InternalPost(int, bool inserted, const QByteArray &before, const QByteArray &after)
{
    if (m_lockType == ltBatchOptimistic)
        return; // stays local until UpdateBatch
    ISqlSession &s = m_connection->Session();
    // Each immediate write gets its own transaction, committed only after the row check passed.
    SqlTransaction t(s);
    if (inserted)
        WriteInsert(s, after);
    else
        WriteUpdate(s, before, after);
    t.commit();
}

void TADODataSet::InternalDelete(int, const QByteArray &values)
{
    if (m_lockType == ltBatchOptimistic)
        return;
    ISqlSession &s = m_connection->Session();
    SqlTransaction t(s);
    WriteDelete(s, values);
    t.commit();
}

void TADODataSet::UpdateBatch(TAffectRecords)
{
    CheckActive();
    // An open edit is posted if modified, or else cancelled, so that it joins the batch or leaves
    // nothing half done.
    if (State() == dsEdit || State() == dsInsert) {
        UpdateRecord();
        if (Modified())
            Post();
        else
            Cancel();
    }
    if (!HasPendingChanges())
        return;
    ISqlSession &s = m_connection->Session();
    if (!KeyIndexes().isEmpty()) {
        UpdateBatchByRow(s);
        return;
    }
    auto &meta = RowMeta();
    // One batch, one transaction: when a write fails nothing of it is stored and every
    // change stays pending for a retry.
    SqlTransaction t(s);
    // Deletes are written first, then updates and inserts in row order.
    for (const QByteArray &d : DeletedRows())
        WriteDelete(s, d);
    for (size_t i = 0; i < meta.size(); ++i) {
        if (meta[i].status == rsModified)
            WriteUpdate(s, meta[i].original, m_rows[i]);
        else if (meta[i].status == rsInserted)
            WriteInsert(s, m_rows[i]);
    }
    t.commit();
    // Pending changes are cleared only after the commit succeeded.
    ClearPendingChanges();
}

void TADODataSet::UpdateBatchByRow(ISqlSession &s)
{
    // Rows found by their key are units of their own: one refused (changed underneath,
    // or turned down by the catalogue) stays pending for a retry and does not keep the
    // others from being stored.
    std::exception_ptr first;
    QString firstMessage;
    int refused = 0;
    // Only EDatabaseError is caught and counted; any other exception leaves the loop, and the rows
    // already written stay written.
    auto attempt = [&](const std::function<void()> &write) {
        try {
            SqlTransaction t(s);
            write();
            t.commit();
            return true;
        } catch (const EDatabaseError &e) {
            if (!first) {
                first = std::current_exception();
                firstMessage = e.message();
            }
            ++refused;
            return false;
        }
    };
    RowVector &deleted = DeletedRows();
    for (qsizetype i = 0; i < qsizetype(deleted.size());) {
        // The row is copied because erase moves the rows after it; i only advances past a row that
        // stays.
        const QByteArray d = deleted[size_t(i)];
        if (attempt([&] { WriteDelete(s, d); }))
            deleted.erase(deleted.begin() + i);
        else
            ++i;
    }
    auto &meta = RowMeta();
    for (size_t i = 0; i < meta.size(); ++i) {
        if (meta[i].status == rsModified) {
            if (attempt([&] { WriteUpdate(s, meta[i].original, m_rows[i]); }))
                meta[i] = TRowMeta{};
        } else if (meta[i].status == rsInserted) {
            if (attempt([&] { WriteInsert(s, m_rows[i]); }))
                meta[i] = TRowMeta{};
        }
    }
    if (!first)
        return;
    // A single refusal is rethrown as it came; several give the first message with a count, e.g.
    // "... (3 rows not written)".
    if (refused == 1)
        std::rethrow_exception(first);
    throw EDatabaseError(QStringLiteral("%1 (%2 rows not written)").arg(firstMessage).arg(refused));
}

void TADODataSet::CancelBatch(TAffectRecords)
{
    if (!Active())
        return;
    if (State() == dsEdit || State() == dsInsert)
        Cancel();
    auto &meta = RowMeta();
    // Goes backwards, so erasing an inserted row does not shift the rows still to be visited.
    for (size_t i = meta.size(); i-- > 0;) {
        if (meta[i].status == rsModified)
            m_rows[i] = meta[i].original;
        else if (meta[i].status == rsInserted)
            m_rows.erase(m_rows.begin() + qsizetype(i));
    }
    // Deleted rows come back at the end, not at their former places.
    for (const QByteArray &d : DeletedRows())
        m_rows.push_back(d);
    ClearPendingChanges();
    // Resync and the data event make the current record and any viewers show the restored rows.
    Resync();
    DataEvent(deDataSetChange);
}

} // namespace rpt
