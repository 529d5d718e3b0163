/*
 * Runs SQL through a Qt SQL driver under a registered connection name and stores each result as
 * compact records. makeQtSqlSession registers the connection, lets the caller configure it, then
 * opens it. Every statement goes through run(), which prepares it, binds its parameters and
 * executes it forward-only. query() builds the field definitions from the result's metadata, then
 * reads rows, widening a column whenever a later value does not fit it and rebuilding the rows it
 * has already read. Driver failures surface as EDatabaseError carrying the text from errorText().
 */
#include "platform/core/Errors.h"
#include "platform/core/RecordStore.h"
#include "platform/db/SqlSession.h"
#include "platform/db/FetchProgress.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QRegularExpression>

#include <climits>
#include <memory>

namespace rpt {

namespace {

// UInt maps to the 64-bit type because its values above INT_MAX (2147483647) cannot be held by a
// 32-bit signed integer; any type not listed falls back to wide text.
TFieldType typeOf(const QSqlField &f)
{
    switch (f.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return ftInteger;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::QDate:
        return ftDate;
    case QMetaType::QTime:
        return ftTime;
    case QMetaType::QDateTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        return ftWideString;
    }
}

bool isWholeNumber(int tid)
{
    return tid == QMetaType::Int || tid == QMetaType::Short || tid == QMetaType::UShort || tid == QMetaType::UInt
        || tid == QMetaType::LongLong || tid == QMetaType::ULongLong;
}

// Whether a value can be kept in a column of the given type without changing it.
bool fits(const QVariant &v, TFieldType type)
{
    const int tid = v.userType();
    switch (type) {
    case ftInteger:
        // For 64-bit and unsigned values only the range decides: a LongLong 5 fits ftInteger, but
        // 3000000000 does not.
        if (tid == QMetaType::LongLong || tid == QMetaType::ULongLong || tid == QMetaType::UInt) {
            bool ok = false;
            const qlonglong n = v.toLongLong(&ok);
            return ok && n >= INT_MIN && n <= INT_MAX;
        }
        return isWholeNumber(tid);
    case ftLargeint:
        // A ULongLong above LLONG_MAX has no signed 64-bit form, so it fits only up to that bound.
        return isWholeNumber(tid) && (tid != QMetaType::ULongLong || v.toULongLong() <= qulonglong(LLONG_MAX));
    case ftFloat:
        return tid == QMetaType::Double || tid == QMetaType::Float || isWholeNumber(tid);
    case ftBoolean:
        return tid == QMetaType::Bool;
    case ftDate:
        return tid == QMetaType::QDate;
    case ftTime:
        return tid == QMetaType::QTime;
    case ftDateTime:
        return tid == QMetaType::QDateTime;
    case ftBlob:
        return tid == QMetaType::QByteArray;
    default:
        // This branch also covers ftWideString: any value except raw bytes can be stored as its
        // text.
        return tid != QMetaType::QByteArray;   // text takes the text of any other value
    }
}

// The narrowest type that keeps both what a column held so far and a value that did not
// fit it: integers grow into 64 bits, integers and reals meet in a float, anything else
// is text.
TFieldType widened(TFieldType type, const QVariant &v)
{
    const int tid = v.userType();
    // Worked cases: an ftInteger column meeting LongLong 3000000000 becomes ftLargeint; an
    // ftInteger meeting Double 1.5 becomes ftFloat; an ftBoolean meeting Int 1 becomes
    // ftWideString.
    if (type == ftInteger && fits(v, ftLargeint))
        return ftLargeint;
    if ((type == ftInteger || type == ftLargeint) && (tid == QMetaType::Double || tid == QMetaType::Float))
        return ftFloat;
    if (type == ftFloat && fits(v, ftFloat))
        return ftFloat;
    return ftWideString;
}

// Uses the database text first and appends the driver text in parentheses only when it adds
// something, e.g. "no such table: T (Unable to execute statement)".
QString errorText(const QSqlError &e)
{
    const QString db = e.databaseText().trimmed();
    const QString drv = e.driverText().trimmed();
    if (db.isEmpty())
        return drv.isEmpty() ? QStringLiteral("Unknown database error") : drv;
    if (drv.isEmpty() || db.contains(drv))
        return db;
    return db + QStringLiteral(" (") + drv + u')';
}

class QtSqlSession : public ISqlSession {
public:
    // The driver is checked before addDatabase, so a missing driver leaves no connection name
    // registered.
    QtSqlSession(const QString &driver, const QString &name) : m_name(name)
    {
        if (!QSqlDatabase::isDriverAvailable(driver))
            throw EDatabaseError(QStringLiteral("The database driver %1 is not installed").arg(driver));
        QSqlDatabase::addDatabase(driver, m_name);
    }
    // The QSqlDatabase handle has to go out of scope before removeDatabase; Qt warns when a
    // connection that is still referenced is removed.
    ~QtSqlSession() override
    {
        {
            QSqlDatabase d = QSqlDatabase::database(m_name, false);
            if (d.isOpen())
                d.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

    // Passing false returns the handle without trying to open it.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    void open()
    {
        QSqlDatabase d = db();
        if (!d.open())
            throw EDatabaseError(errorText(d.lastError()));
    }

    QSqlQuery run(const QString &sql, const QList<QVariant> &params)
    {
        QSqlQuery q(db());
        // Forward-only lets the driver hand over each row once, in order, without keeping the
        // earlier ones.
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw EDatabaseError(errorText(q.lastError()));
        // Parameters are bound by position. An invalid QVariant becomes a string-typed null, and a
        // Decimal is bound as its text so no digits are lost.
        for (int i = 0; i < params.size(); ++i) {
            const QVariant &p = params[i];
            if (!p.isValid())
                q.bindValue(i, QVariant(QMetaType(QMetaType::QString)));
            else if (p.userType() == qMetaTypeId<Decimal>())
                q.bindValue(i, p.value<Decimal>().toString()); // exact, as text
            else
                q.bindValue(i, p);
        }
        if (!q.exec())
            throw EDatabaseError(errorText(q.lastError()));
        return q;
    }

    void query(const QString &sql, const QList<QVariant> &params, TFieldDefs &defs,
               RowVector &rows, RowArena *arena, qint64 maxRows, FetchProgress *progress) override
    {
        QSqlQuery q = run(sql, params);
        const QSqlRecord rec = q.record();
        defs.clear();
        for (int i = 0; i < rec.count(); ++i) {
            const QSqlField f = rec.field(i);
            const TFieldType t = typeOf(f);
            // Only text columns with a known length keep a Size; every other column gets 0.
            defs.Add(f.name(), t, t == ftWideString && f.length() > 0 ? f.length() : 0);
        }
        // The driver types a column by its declaration or, without one, by the first row;
        // a later value of another kind widens the column, and the rows read so far are
        // rebuilt in the wider type, so no value is changed on the way in.
        const qsizetype firstRow = qsizetype(rows.size());
        auto layout = std::make_unique<RecordLayout>(defs);
        auto b = std::make_unique<RecordBuilder>(*layout);
        QVector<QVariant> values(defs.size());
        // A negative maxRows means no limit; n counts the rows read in this call.
        for (qint64 n = 0; (maxRows < 0 || n < maxRows) && q.next(); ++n) {
            bool widen = false;
            for (int i = 0; i < defs.size(); ++i) {
                values[i] = q.value(i);
                const QVariant &v = values[i];
                // A null fits every column type, so nulls never widen a column.
                if (!v.isNull() && !fits(v, defs[i].DataType)) {
                    defs[i].DataType = widened(defs[i].DataType, v);
                    defs[i].Size = 0;
                    widen = true;
                }
            }
            if (widen) {
                auto wider = std::make_unique<RecordLayout>(defs);
                RecordBuilder rb(*wider);
                // Each old row is read back through the old layout, which must stay alive until
                // the loop ends, and is then rebuilt in the wider layout.
                for (std::size_t r = std::size_t(firstRow); r < rows.size(); ++r) {
                    rb.begin();
                    for (int i = 0; i < defs.size(); ++i) {
                        const QVariant old = layout->get(rows[r], i);
                        if (old.isNull())
                            rb.setNull(i);
                        else
                            rb.setValue(i, old);
                    }
                    rows[r] = arena ? rb.finishInto(*arena) : rb.finish();
                }
                // b was built on the old layout, so it is recreated after the layout is replaced.
                layout = std::move(wider);
                b = std::make_unique<RecordBuilder>(*layout);
            }
            b->begin();
            for (int i = 0; i < defs.size(); ++i) {
                if (values[i].isNull())
                    b->setNull(i);
                else
                    b->setValue(i, values[i]);
            }
            // rowDone() may throw EQueryCancelled, which leaves this method with the rows appended
            // so far.
            rows.push_back(arena ? b->finishInto(*arena) : b->finish());
            if (progress)
                progress->rowDone();
        }
        // With no more rows to come, the arena's block mapped ahead for them is given back, just
        // as FbRowBuilder's destructor does.
        if (arena)
            arena->releaseSpare();
        // next() also returns false when reading fails, so the error is checked after the loop;
        // otherwise a broken fetch would look like the end of the result.
        if (q.lastError().isValid())
            throw EDatabaseError(errorText(q.lastError()));
    }

    qint64 exec(const QString &sql, const QList<QVariant> &params) override
    {
        return run(sql, params).numRowsAffected();
    }

    void beginTransaction() override
    {
        QSqlDatabase d = db();
        if (!d.transaction())
            throw EDatabaseError(errorText(d.lastError()));
    }
    void commit() override
    {
        QSqlDatabase d = db();
        if (!d.commit())
            throw EDatabaseError(errorText(d.lastError()));
    }
    void rollback() override
    {
        QSqlDatabase d = db();
        d.rollback();
    }

    QString quoteIdentifier(const QString &name) const override
    {
        // Plain names stay bare: quoting would make them case-sensitive on some servers.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*$"));
        // Unlike the Firebird check, this pattern also accepts a leading underscore; every other
        // name is quoted by the driver's own escaping.
        if (plain.match(name).hasMatch())
            return name;
        return db().driver()->escapeIdentifier(name, QSqlDriver::FieldName);
    }

    QString describe() const override
    {
        const QSqlDatabase d = db();
        return d.driverName() + u' ' + d.databaseName();
    }

private:
    QString m_name;
};

} // namespace

std::unique_ptr<ISqlSession> makeQtSqlSession(const QString &driver, const QString &connectionName,
                                              const std::function<void(QSqlDatabase &)> &configure)
{
    // configure() sees the handle before open(), so host, user and other options must be set
    // there; the handle's scope ends before the session is returned.
    auto s = std::make_unique<QtSqlSession>(driver, connectionName);
    {
        QSqlDatabase d = s->db();
        if (configure)
            configure(d);
    }
    s->open();
    return s;
}

} // namespace rpt
