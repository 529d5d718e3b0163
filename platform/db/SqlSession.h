#pragma once
// One database session, as the catalogue datasets and the business database's bulk
// fetch need it: run a query into compact rows, run a write and learn how many rows it
// touched, and group statements in a transaction. Statements use '?' placeholders bound
// in order. Failures are EDatabaseError (or a subclass) with the server's text.

#include "platform/core/FieldType.h"
#include "platform/core/RecordStore.h"
#include "platform/core/RowVector.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QSqlDatabase;

namespace rpt {

class FetchProgress;
class IRowStream;

class ISqlSession {
public:
    virtual ~ISqlSession() = default;
    // Replaces `defs` by the result's columns and appends its rows; with an arena the
    // rows' bytes live in it (a large result then costs little more than its raw size).
    // With maxRows >= 0 no more than that many rows are read. With `progress`, each row
    // is reported to it (FetchProgress::rowDone), which also ends the fetch with
    // EQueryCancelled once a stop is asked for.
    virtual void query(const QString &sql, const QList<QVariant> &params, TFieldDefs &defs,
                       RowVector &rows, RowArena *arena = nullptr, qint64 maxRows = -1,
                       FetchProgress *progress = nullptr) = 0;
    // Like query(), but each row goes to `stream` as it is read and none is kept. False,
    // with nothing run, when the session cannot hand rows over one at a time: the
    // caller then fetches with query().
    virtual bool queryStreamed(const QString &sql, const QList<QVariant> &params, TFieldDefs &defs,
                               IRowStream &stream, qint64 maxRows = -1, FetchProgress *progress = nullptr)
    {
        Q_UNUSED(sql);
        Q_UNUSED(params);
        Q_UNUSED(defs);
        Q_UNUSED(stream);
        Q_UNUSED(maxRows);
        Q_UNUSED(progress);
        return false;
    }
    // How to stop a statement that query() runs on another thread, from any thread; empty
    // when the session has no such call (the fetch then stops between rows only, and
    // query() must stay on the session's own thread).
    virtual std::function<void()> serverCancel() { return {}; }
    virtual qint64 exec(const QString &sql, const QList<QVariant> &params) = 0;
    // One transaction at a time; SqlTransaction pairs the begin with its end.
    virtual void beginTransaction() = 0;
    virtual void commit() = 0;
    // Never throws: it is called while another error is on its way, and the transaction
    // is over on this side either way.
    virtual void rollback() = 0;
    // Index of the first character of `text` that the session cannot send as it is
    // (it would arrive as '?'); -1 when every one can.
    virtual qsizetype firstUncarried(QStringView text) const
    {
        Q_UNUSED(text);
        return -1;
    }
    virtual QString quoteIdentifier(const QString &name) const = 0;
    virtual QString describe() const = 0; // for messages: driver and database
};

// Over a Qt SQL connection (SQLite, ODBC, PostgreSQL). Owns the named connection.
std::unique_ptr<ISqlSession> makeQtSqlSession(const QString &driver, const QString &connectionName,
                                              const std::function<void(QSqlDatabase &)> &configure);

// A transaction for the scope: rolled back unless commit() was reached, so an error on
// the way leaves nothing of it behind.
class SqlTransaction {
public:
    explicit SqlTransaction(ISqlSession &s) : m_session(s) { s.beginTransaction(); }
    ~SqlTransaction()
    {
        if (m_open)
            m_session.rollback();
    }
    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;

    void commit()
    {
        m_session.commit();
        m_open = false;
    }

private:
    ISqlSession &m_session;
    bool m_open = true;
};

struct ConnectionDescription;
namespace fb {
struct ConnectParams;
}
// Over our Firebird access code (local files through the embedded engine).
std::unique_ptr<ISqlSession> makeFirebirdSession(const ConnectionDescription &d);
std::unique_ptr<ISqlSession> makeFirebirdSession(const fb::ConnectParams &p);

} // namespace rpt
