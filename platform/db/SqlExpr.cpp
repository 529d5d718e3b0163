#include "platform/db/SqlExpr.h"

#include "platform/core/CodePage.h"
#include "platform/text/SqlParams.h"
#include "platform/db/SqlSession.h"
#include "platform/firebird/FbConnection.h"
#include "platform/text/DbxConnections.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>

#include <thread>

namespace rpt {

namespace {

QList<std::pair<QString, QString>> splitLines(const QStringList &lines)
{
    QList<std::pair<QString, QString>> out;
    for (const QString &l : lines) {
        const qsizetype eq = l.indexOf(u'=');
        if (eq < 0)
            out.append({l.trimmed(), QString()});
        else
            out.append({l.left(eq).trimmed(), l.mid(eq + 1)});
    }
    return out;
}

} // namespace

TSQLConnection::TSQLConnection(QObject *owner, const QString &name) : TComponent(owner, name) {}

TSQLConnection::~TSQLConnection()
{
    Close();
}

QString TSQLConnection::ParamValue(const QString &key) const
{
    for (const auto &[k, v] : splitLines(m_params))
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    return QString();
}

bool TSQLConnection::Connected() const
{
    return m_session != nullptr;
}

void TSQLConnection::Open()
{
    if (m_session)
        return;
    if (m_loadParamsOnConnect) {
        const QStringList dirs = m_searchDirs.isEmpty() ? defaultDbxSearchDirs(executableDir()) : m_searchDirs;
        const DbxConnection def = loadDbxConnection(m_connectionName, dirs);
        m_params = def.lines();
        const QString driver = def.value(QStringLiteral("DriverName"));
        if (!driver.isEmpty())
            m_driverName = driver;
    }
    std::unique_ptr<ISqlSession> session;
    const QString driver = m_driverName.trimmed();
    if (driver.compare(u"Interbase", Qt::CaseInsensitive) == 0 || driver.compare(u"Firebird", Qt::CaseInsensitive) == 0) {
        QList<QPair<QString, QString>> p;
        for (const auto &kv : splitLines(m_params))
            p.append({kv.first, kv.second});
        session = makeFirebirdSession(fb::ConnectParams::fromDbxParams(p));
    } else if (driver.compare(u"Sqlite", Qt::CaseInsensitive) == 0) {
        const QString file = ParamValue(QStringLiteral("Database"));
        if (!QFileInfo(file).isFile())
            throw EDatabaseError(QStringLiteral("Unable to open database \"%1\": no such file").arg(file));
        static int serial = 0;
        session = makeQtSqlSession(QStringLiteral("QSQLITE"),
                                       QStringLiteral("rpt-dbx-%1-%2").arg(Name()).arg(++serial),
                                       [&](QSqlDatabase &db) { db.setDatabaseName(file); });
    } else if (driver.isEmpty()) {
        DatabaseError(QStringLiteral("Missing DriverName property"), Name());
    } else {
        DatabaseError(QStringLiteral("Unknown driver: %1").arg(driver), Name());
    }
    m_session = std::move(session);
}

void TSQLConnection::Close()
{
    m_session.reset();
}

qsizetype TSQLConnection::FirstUncarried(QStringView text)
{
    Open();
    return m_session->firstUncarried(text);
}

void TSQLConnection::FetchAll(const QString &sql, const QList<QVariant> &params, FetchResult &result)
{
    Open();
    result.arena = std::make_shared<RowArena>();
    bool streamed = false;
    if (m_monitor) {
        streamed = FetchWatched(sql, params, result);
    } else {
        // A report reads. Its script runs in a transaction that is never committed, so
        // a DELETE, UPDATE or DROP in a definition cannot touch the business data, while
        // a procedure that fills a temporary table for its report still may.
        SqlTransaction readOnly(*m_session);
        streamed = Query(sql, params, result, nullptr);
    }
    if (streamed)
        return;
    SizeTextFromData(result);
    if (result.stream) {
        // The session could not hand rows over one at a time: they were all fetched,
        // and go on from here with the widths just found.
        const RecordLayout layout(result.defs);
        result.stream->begin(result.defs, layout);
        for (const QByteArray &r : result.rows)
            result.stream->row(r);
        result.rows = {};
        result.arena.reset();
    }
}

bool TSQLConnection::Query(const QString &sql, const QList<QVariant> &params, FetchResult &result,
                           FetchProgress *progress)
{
    if (result.stream
        && m_session->queryStreamed(sql, params, result.defs, *result.stream, result.maxRows, progress))
        return true;
    m_session->query(sql, params, result.defs, result.rows, result.arena.get(), result.maxRows, progress);
    return false;
}

bool TSQLConnection::FetchWatched(const QString &sql, const QList<QVariant> &params, FetchResult &result)
{
    FetchProgress progress;
    // Whatever ends the fetch, the rows of a failed or stopped one are not kept.
    auto drop = [&] {
        result.defs.clear();
        result.rows = {};
        result.arena.reset();
    };
    const std::function<void()> stop = m_session->serverCancel();
    if (!stop) {
        // The session stays on this thread; the monitor looks in between rows.
        progress.setPoll([&] { m_monitor->poll(progress); });
        auto ended = qScopeGuard([&] {
            progress.markFinished();
            try {
                m_monitor->waitFor(progress);
            } catch (...) {
                // Only closing a window; the fetch's own outcome is what counts.
            }
        });
        try {
            SqlTransaction readOnly(*m_session); // never committed, as above
            return Query(sql, params, result, &progress);
        } catch (...) {
            drop();
            throw;
        }
    }

    // The statement runs on a worker thread while this one waits with the monitor and
    // may stop it on the server. The worker owns the result until it ends; this thread
    // only reads the progress.
    std::exception_ptr failure;
    bool streamed = false;
    std::thread worker([&] {
        try {
            SqlTransaction readOnly(*m_session); // never committed, as above
            progress.setServerCancel(stop);
            try {
                progress.checkCancel();
                streamed = Query(sql, params, result, &progress);
            } catch (...) {
                progress.setServerCancel({});
                throw;
            }
            // Nothing of the rollback that follows may be stopped by a late press.
            progress.setServerCancel({});
        } catch (...) {
            failure = std::current_exception();
        }
        progress.markFinished();
    });
    try {
        m_monitor->waitFor(progress);
    } catch (...) {
        // The monitor failed: stop the statement and wait for the worker, which uses this
        // connection and the result.
        progress.cancel();
        worker.join();
        drop();
        throw;
    }
    worker.join();
    if (failure) {
        drop();
        // The server's own words for a stop we asked for are "operation was cancelled";
        // say it in ours.
        if (progress.cancelRequested())
            throw EQueryCancelled();
        std::rethrow_exception(failure);
    }
    return streamed;
}

void TSQLConnection::SizeTextFromData(FetchResult &result)
{
    // A driver that declares no width for a text column (SQLite's expression columns)
    // leaves it at 0, which a client-dataset file cannot hold: the longest value sets
    // it, and text too long for a string field becomes a memo. Both keep the bytes.
    const RecordLayout layout(result.defs);
    for (int f = 0; f < result.defs.size(); ++f) {
        TFieldDef &d = result.defs[f];
        if (d.DataType != ftWideString || d.Size > 0)
            continue;
        qsizetype longest = 0;
        for (const QByteArray &r : result.rows)
            longest = std::max(longest, layout.raw(r, f).size() / 2);
        if (longest > kMaxWideStringSize) {
            d.DataType = ftWideMemo;
        } else {
            d.Size = int(std::max<qsizetype>(longest, 1));
        }
    }
}

// =======================================================================================

TSQLDataSet::TSQLDataSet(QObject *owner, const QString &name) : TDataSet(owner, name), m_params(this) {}

void TSQLDataSet::SetCommandText(const QString &sql)
{
    if (Active())
        Close();
    m_commandText = sql;
    m_params.ParseSQL(sql);
}

void TSQLDataSet::FetchAll(const QString &commandText, TParams &params, FetchResult &result)
{
    if (!m_connection)
        Error(QStringLiteral("Missing SQLConnection property"));
    if (commandText.trimmed().isEmpty())
        Error(QStringLiteral("No SQL statement available"));
    const ParsedSql cmd = ParseSQL(commandText);
    const QList<QVariant> values = params.valuesInOrder(cmd.names);
    // A character the connection cannot carry would reach the script as '?', and the
    // script would quietly select on another value.
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (values[i].typeId() != QMetaType::QString)
            continue;
        const QString text = values[i].toString();
        const qsizetype at = m_connection->FirstUncarried(text);
        if (at >= 0)
            Error(QStringLiteral("Parameter '%1': the character %2 cannot be sent in the connection's character set")
                      .arg(cmd.names[i], cp950::describeCharacter(text, at)));
    }
    m_connection->FetchAll(cmd.sql, values, result);
}

void TSQLDataSet::InternalOpen()
{
    FetchResult r;
    FetchAll(m_commandText, m_params, r);
    FieldDefsRef() = r.defs;
    SetRows(std::move(r.rows), std::move(r.arena));
}

} // namespace rpt
