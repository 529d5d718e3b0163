#pragma once
// Low-level access to Firebird/InterBase databases on the engine's own client library.
//
// Text is never forced through Unicode on the way in or out: with a connection
// character set of NONE or BIG_5 the bytes of CHAR/VARCHAR/text blobs already are code
// page 950 and are handed to the caller untouched, and NUMERIC/DECIMAL values arrive as
// exact scaled integers. A database path without a host opens through the embedded
// engine, so a local file needs no server.

#include "platform/core/Decimal.h"
#include "platform/core/Errors.h"
#include "platform/core/FieldType.h"
#include "platform/core/MessagePlan.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTime>
#include <QVariant>

#include <memory>

namespace rpt::fb {

struct ConnectParams {
    // Local file path -> embedded engine; "host:/path", "host/port:/path" -> server.
    QString database;
    QString user;
    QString password;
    QString role;
    QString charset;      // connection character set; "" means NONE
    int dialect = 3;
    bool waitOnLocks = true;
    enum class Isolation { ReadCommitted, RepeatableRead, DirtyRead };
    Isolation isolation = Isolation::ReadCommitted;
    bool trimChar = false; // trim trailing blanks of CHAR values
    // Seconds a server gets to answer the attach; a server that takes the connection
    // and stays silent would otherwise hold the caller for minutes. 0: the client
    // library's own limit.
    int connectTimeout = 15;

    // From a connection definition's key/value lines ("Database", "User_Name",
    // "Password", "RoleName", "ServerCharSet", "SQLDialect", "WaitOnLocks",
    // "Interbase TransIsolation", "Trim Char", "ConnectTimeout"); keys match ignoring
    // case, values are trimmed, unknown keys are ignored. Throws FbError for a dialect or
    // timeout that is not a number.
    static ConnectParams fromDbxParams(const QList<QPair<QString, QString>> &params);
};

// A database error as the rest of the data layer raises it, with the server's codes for
// callers that must tell kinds apart. message() is the server's own text (one line per
// status entry, joined by newlines), or ours for failures found before the server is asked.
class FbError : public EDatabaseError {
public:
    // What the server's codes say went wrong, for callers that word it for the user.
    enum class Kind {
        Other,
        Login,          // user name or password refused
        Lock,           // a lock held by another transaction or program
        Network,        // the server could not be reached or stopped answering
        Conversion,     // a value that does not convert to the type wanted
        Syntax,         // the statement cannot be parsed
        UnknownObject,  // a table, column, procedure... the database does not have
    };

    explicit FbError(const QString &message, int sqlCode = 0, long gdsCode = 0, Kind kind = Kind::Other);
    int sqlCode() const { return m_sqlCode; }   // 0 when not from the server
    long gdsCode() const { return m_gdsCode; }  // first isc_* error code, 0 when none
    Kind kind() const { return m_kind; }

    // A value the server could not convert to its parameter's type: which '?' it was
    // (from 0) and the type the statement declares there. -1 when the failure was not
    // a parameter's, or could not be told apart from another one's.
    int refusedParameter() const { return m_refusedParameter; }
    TFieldType refusedType() const { return m_refusedType; }
    void setRefusedParameter(int index, TFieldType type)
    {
        m_refusedParameter = index;
        m_refusedType = type;
    }

private:
    int m_sqlCode;
    long m_gdsCode;
    Kind m_kind;
    int m_refusedParameter = -1;
    TFieldType m_refusedType = ftUnknown;
};

struct Column {
    QString name;        // the column's alias, as a result shows it
    TFieldType type = ftUnknown;
    int size = 0;        // bytes (ANSI text), characters (wide text), places (ftFMTBcd), 4 (FLOAT)
    int precision = 0;   // total digits (ftFMTBcd)
    int scale = 0;       // places after the point (ftFMTBcd), 0 otherwise
    bool nullable = true;
};

// Receives fetched rows straight into the caller's storage. Column numbers count from 0.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void setColumns(const QList<Column> &columns) = 0;
    virtual void beginRow() = 0;
    virtual void setNull(int col) = 0;
    virtual void setInt(int col, qint64 v) = 0;                 // SMALLINT, INTEGER, BIGINT
    virtual void setDouble(int col, double v) = 0;              // FLOAT, DOUBLE PRECISION
    virtual void setDecimal(int col, const Decimal &v) = 0;     // NUMERIC, DECIMAL
    virtual void setBool(int col, bool v) = 0;
    virtual void setDate(int col, const QDate &v) = 0;
    virtual void setTime(int col, const QTime &v) = 0;          // to the millisecond
    virtual void setDateTime(int col, const QDateTime &v) = 0;  // Qt::UTC, zone-less wall clock
    virtual void setText(int col, const QString &v) = 0;        // ftWideString, ftWideMemo (also arrays as text)
    // ftString, ftFixedChar, ftMemo: code page 950 bytes exactly as stored. The pointer
    // is valid only during the call.
    virtual void setAnsi(int col, const char *cp950, qsizetype len) = 0;
    // ftBlob, ftBytes, ftVarBytes: the whole value. Valid only during the call.
    virtual void setBlob(int col, const char *data, qsizetype len) = 0;
    virtual void endRow() = 0;
    // A sink that reads rows straight out of the client library's message buffer is
    // offered the result's plan once, after setColumns(). When it takes it, a row comes
    // as beginRow(), then in column order: setMessage(buffer, from, to) for the columns
    // in [from, to) it reads itself, one of the calls above for each column the plan
    // leaves to the connection (MessageColumn::Call: blobs, text in a character set other
    // than code page 950); then endRow(). The buffer is valid only during the call.
    virtual bool takesMessage(const MessagePlan &plan)
    {
        Q_UNUSED(plan);
        return false;
    }
    virtual void setMessage(const unsigned char *message, int from, int to)
    {
        Q_UNUSED(message);
        Q_UNUSED(from);
        Q_UNUSED(to);
    }
    // Asked before each row: false closes the cursor there, so a caller that wants only
    // the first rows of a large result does not pay for the rest.
    virtual bool wantsMore() const { return true; }
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Throws FbError with the server's text (unreachable database, bad password...).
    // Opening an open connection closes it first.
    void open(const ConnectParams &params);
    void close();
    bool isOpen() const;
    const ConnectParams &params() const;

    // Runs one statement. Without an open transaction (beginTransaction) it runs in a
    // transaction of its own (isolation and lock wait from the connection parameters),
    // committed at the end and rolled back on any error. Inside an open transaction it
    // runs in that one and commits nothing; a failing statement leaves no trace of its
    // own but keeps the transaction open, for the caller to commit or roll back. `sql`
    // takes '?' placeholders bound in order: QString as text in the connection's
    // character set, other kinds by FieldType.h's conventions, an invalid QVariant as
    // NULL; the engine converts to the column's type. Rows of a SELECT (or the output
    // of EXECUTE PROCEDURE) go to `sink`, which may be null. Returns the rows affected
    // by INSERT/UPDATE/DELETE, -1 for other statements.
    qint64 execute(const QString &sql, const QList<QVariant> &params = {}, RowSink *sink = nullptr);
    // Stops the statement that another thread runs on this connection (through the
    // client library's cancel call): that thread's call then fails with the server's
    // "operation was cancelled", and the connection stays usable. Safe from any thread
    // while the connection is open; does nothing when no statement runs.
    void cancel();
    // Index of the first character of `text` that the connection character set cannot
    // carry (it would reach the server as '?'), -1 when every one can.
    qsizetype firstUncarried(QStringView text) const;
    // Result columns of a statement, without running it.
    QList<Column> describe(const QString &sql);
    // Number of '?' parameters the statement takes.
    int parameterCount(const QString &sql);

    // One transaction spanning several statements (isolation and lock wait from the
    // connection parameters). Only one is open at a time: beginning a second one is an
    // error. A commit that fails leaves the transaction open for a rollback. Rollback
    // without an open transaction does nothing; a rollback the server refuses still
    // ends the transaction on this side, and then reports the error. Closing the
    // connection rolls an open transaction back.
    void beginTransaction();
    void commit();
    void rollback();
    bool inTransaction() const;

    // CREATE DATABASE at params.database with DEFAULT CHARACTER SET params.charset
    // (empty -> NONE) and SQL dialect params.dialect. Refuses to replace a file.
    static void createDatabase(const ConnectParams &params, int pageSize = 8192);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace rpt::fb
