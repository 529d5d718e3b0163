#include "platform/firebird/FbConnection.h"

#include "platform/firebird/FbCharsets.h"
#include "platform/firebird/FbEmbedded.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Firebird;

namespace rpt::fb {

// ---------------------------------------------------------------------------------------
// ConnectParams

ConnectParams ConnectParams::fromDbxParams(const QList<QPair<QString, QString>> &params)
{
    // Keys are trimmed and lowercased, so "Database" and " DATABASE " both match; unknown keys are
    // skipped, and a key given twice keeps its last value.
    ConnectParams p;
    for (const auto &kv : params) {
        const QString key = kv.first.trimmed().toLower();
        const QString value = kv.second.trimmed();
        if (key == u"database") {
            p.database = value;
        } else if (key == u"user_name") {
            p.user = value;
        } else if (key == u"password") {
            p.password = kv.second; // a password may well end in a blank
        } else if (key == u"rolename") {
            p.role = value;
        } else if (key == u"servercharset") {
            p.charset = value;
        } else if (key == u"sqldialect") {
            // An empty SQLDialect leaves the dialect ConnectParams starts with.
            if (value.isEmpty())
                continue;
            bool ok = false;
            const int dialect = value.toInt(&ok);
            if (!ok)
                throw FbError(QStringLiteral("'%1' is not a valid integer value for SQLDialect").arg(value));
            p.dialect = dialect;
        } else if (key == u"waitonlocks") {
            // Only the word "false" in any case turns waiting off; an empty or any other value
            // turns it on.
            p.waitOnLocks = value.compare(u"false", Qt::CaseInsensitive) != 0;
        } else if (key == u"interbase transisolation") {
            // The old driver constant is spelled "ReadCommited"; anything it does not
            // know means read committed.
            const QString v = value.toLower();
            if (v == u"repeatableread")
                p.isolation = Isolation::RepeatableRead;
            else if (v == u"dirtyread")
                p.isolation = Isolation::DirtyRead;
            else
                p.isolation = Isolation::ReadCommitted;
        } else if (key == u"trim char") {
            // The reverse of WaitOnLocks: only "true" in any case turns trimming on, so an empty
            // value means no trimming.
            p.trimChar = value.compare(u"true", Qt::CaseInsensitive) == 0;
        } else if (key == u"connecttimeout") {
            if (value.isEmpty())
                continue;
            bool ok = false;
            const int seconds = value.toInt(&ok);
            // toInt fails on anything that is not a whole number, such as "10s"; negative counts
            // are refused as well.
            if (!ok || seconds < 0)
                throw FbError(QStringLiteral("'%1' is not a valid number of seconds for ConnectTimeout").arg(value));
            // 0 would leave the attach to the client library, which waits on a silent
            // server for as long as it stays silent: a scheduled run would never end.
            // It means the default, as an empty value does.
            if (seconds > 0)
                p.connectTimeout = seconds;
        }
    }
    return p;
}

// ---------------------------------------------------------------------------------------
// FbError

FbError::FbError(const QString &message, int sqlCode, long gdsCode, Kind kind)
    : EDatabaseError(message), m_sqlCode(sqlCode), m_gdsCode(gdsCode), m_kind(kind)
{
}

namespace {

// A function-local static, so the master interface is fetched once, on first use, and shared by
// every connection.
IMaster *master()
{
    static IMaster *m = fb_get_master_interface();
    return m;
}

// The first code of the status vector that says what kind of failure it was: the
// first one is often only "I/O error" or "Dynamic SQL Error", the cause comes later.
FbError::Kind errorKind(const intptr_t *v)
{
    using Kind = FbError::Kind;
    // The status vector is a run of (argument type, value) entries ended by isc_arg_end; a null
    // vector gives Kind::Other at once.
    while (v && v[0] != isc_arg_end) {
        const intptr_t arg = v[0];
        if (arg == isc_arg_gds) {
            switch (v[1]) {
            case isc_login:
                return Kind::Login;
            case isc_lock_conflict:
            case isc_deadlock:
            case isc_lock_timeout:
            case isc_update_conflict:
            case isc_lock_dir_access:
            case isc_no_lock_mgr:
            case isc_lockmanerr:
            case isc_already_opened:
                return Kind::Lock;
            case isc_io_error:
                // I/O error during "lock" operation: the file is held by another program.
                if (v[2] == isc_arg_string && v[3] && std::strcmp(reinterpret_cast<const char *>(v[3]), "lock") == 0)
                    return Kind::Lock;
                break;
            case isc_network_error:
            case isc_net_connect_err:
            case isc_net_read_err:
            case isc_net_write_err:
            case isc_connect_reject:
                return Kind::Network;
            case isc_convert_error:
                return Kind::Conversion;
            case isc_dsql_token_unk_err:
            case isc_command_end_err:
            case isc_command_end_err2:
                return Kind::Syntax;
            case isc_dsql_relation_err:
            case isc_dsql_field_err:
            case isc_dsql_procedure_err:
            case isc_dsql_function_err:
                return Kind::UnknownObject;
            default:
                break;
            }
        }
        // Every argument but the end takes two slots, except isc_arg_cstring's three.
        v += arg == isc_arg_cstring ? 3 : 2;
    }
    // No code of a known kind appeared anywhere in the vector.
    return Kind::Other;
}

// Builds an FbError from a failed status: the readable text from formatStatus, the first gds code,
// the SQL code and the kind found by errorKind.
FbError errorFromStatus(IStatus *status)
{
    char buf[8192];
    // One byte is kept back for the terminator, and the min below caps the index when the returned
    // count is not smaller than the buffer.
    const unsigned n = master()->getUtilInterface()->formatStatus(buf, sizeof buf - 1, status);
    buf[std::min<unsigned>(n, sizeof buf - 1)] = 0;
    QStringList lines;
    // Server messages state no encoding, so decodeUnknown chooses between UTF-8 and code page 950;
    // blank and padding-only lines are dropped.
    for (const QString &line : decodeUnknown(buf, qsizetype(std::strlen(buf))).split(u'\n')) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            lines << t;
    }
    const intptr_t *errors = status->getErrors();
    // The gds code is taken only when the vector starts with a gds argument; otherwise it stays 0.
    long gds = (errors && errors[0] == isc_arg_gds) ? long(errors[1]) : 0;
    int sqlCode = errors ? int(isc_sqlcode(errors)) : 0;
    // A failed status that formats to nothing still gives a message rather than an empty one.
    if (lines.isEmpty())
        lines << QStringLiteral("Unknown database error");
    return FbError(lines.join(u'\n'), sqlCode, gds, errorKind(errors));
}

// One status object with the wrapper the templated interface methods expect.
class Status {
public:
    // Owns one status object from the master interface, disposed in the destructor; the
    // CheckStatusWrapper records errors of the templated calls instead of throwing, so every call
    // must be followed by check() or failed().
    Status() : m_raw(master()->getStatus()), m_wrap(m_raw) {}
    ~Status() { m_raw->dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    CheckStatusWrapper *operator()() { return &m_wrap; }
    // Only errors count; a status that carries warnings alone is not a failure.
    bool failed() const { return m_wrap.getState() & IStatus::STATE_ERRORS; }
    void check()
    {
        if (failed()) {
            // The error is built before init() because init() clears the vector it reads; the
            // reset lets the same Status be used again after the throw is caught.
            FbError e = errorFromStatus(m_raw);
            m_wrap.init();
            throw e;
        }
    }
    void clear() { m_wrap.init(); }

private:
    IStatus *m_raw;
    CheckStatusWrapper m_wrap;
};

// Reference to an interface that is released unless a closing call (which releases it
// itself on success) took it over.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T *p) : m_p(p) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    // Releases the interface held so far before taking the new one, so a Ref never holds two.
    void reset(T *p = nullptr)
    {
        if (m_p)
            m_p->release();
        m_p = p;
    }
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the pointer over without releasing it; used after close, free, detach or commit
    // succeeded, since those calls release the interface themselves.
    T *take()
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T *m_p = nullptr;
};

// Firebird dates count days from 1858-11-17; times count 1/10000 s from midnight.
constexpr qint64 kIscEpochJulianDay = 2400001;

// Julian day of the Unix epoch, used to turn engine day counts straight into epoch milliseconds.
constexpr qint64 kUnixEpochJulianDay = 2440588; // 1970-01-01
constexpr qint64 kMsPerDay = 86400000;
// Ticks in one day: 86,400 seconds times 10,000 ticks per second.
constexpr ISC_TIME kIscTicksPerDay = 864000000; // 1/10000 s
// Engine day 0 is Julian day 2400001 (1858-11-17), so adding the offset gives the Julian day QDate
// expects.
inline QDate decodeDate(ISC_DATE d) { return QDate::fromJulianDay(qint64(d) + kIscEpochJulianDay); }
// Ticks are 1/10000 s, so dividing by 10 gives milliseconds and drops the sub-millisecond rest;
// 432,000,000 ticks give 43,200,000 ms, 12:00:00.
inline QTime decodeTime(ISC_TIME t) { return QTime::fromMSecsSinceStartOfDay(int(t / 10)); }
inline ISC_DATE encodeDate(const QDate &d) { return ISC_DATE(d.toJulianDay() - kIscEpochJulianDay); }
// Milliseconds times 10 give ticks, so a time sent from here always has a zero last digit.
inline ISC_TIME encodeTime(const QTime &t) { return ISC_TIME(t.msecsSinceStartOfDay()) * 10; }

// memcpy reads a value at any offset of the message buffer without alignment or aliasing trouble.
template <class T>
inline T readAt(const unsigned char *buf, unsigned offset)
{
    T v;
    std::memcpy(&v, buf + offset, sizeof v);
    return v;
}

// Counterpart of readAt for building the input message.
template <class T>
inline void writeAt(unsigned char *buf, unsigned offset, T v)
{
    std::memcpy(buf + offset, &v, sizeof v);
}

// Longest text in bytes sent as a VARCHAR parameter; longer values are refused unless the
// parameter is a blob.
constexpr unsigned kMaxVarying = 32765;
// Largest segment a 16-bit segment length can state; blobs are written and read in pieces of at
// most this size.
constexpr unsigned kBlobChunk = 65535;

// How one output column is read out of the message buffer.
enum class OutKind {
    // Ansi kinds pass raw code page 950 bytes, Wide kinds decode through a codec, Bytes kinds are
    // binary; Var and Fixed tell a length-prefixed value from a padded one.
    Null, Int, Scaled, ScaledDouble, Double, Float, Bool, Date, Time, Timestamp,
    AnsiVar, AnsiFixed, WideVar, WideFixed, BytesVar, BytesFixed,
    BlobBinary, BlobAnsi, BlobWide, Array,
};

// Where and how one column sits in the output message: offset and nullOffset come from the output
// metadata, length is the byte width, and codec points into Impl's codecs and is only valid until
// detach clears them.
struct OutColumn {
    OutKind kind = OutKind::Null;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    unsigned length = 0;
    int scale = 0;           // places, positive
    int charLength = 0;      // characters of a wide CHAR
    TextCodec *codec = nullptr;
    QByteArray relation;     // an array's table and column, for its bounds and element type
    QByteArray field;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Connection

struct Connection::Impl {
    // Kept only after a successful attach, so params() shows the settings the open connection
    // uses.
    ConnectParams params;
    // The dispatcher provider, held while attached and released in detach.
    IProvider *provider = nullptr;
    IAttachment *att = nullptr;
    ITransaction *tra = nullptr;               // the caller's open transaction, if any
    CharsetInfo connCs;
    std::unique_ptr<TextCodec> codec;          // connection character set
    std::vector<std::unique_ptr<TextCodec>> columnCodecs; // by charset id, made on demand
    QHash<QString, int> precisionCache;        // "RELATION.FIELD" -> declared precision
    QByteArray blobBuf;                        // reused for every blob read
    QHash<QByteArray, ISC_ARRAY_DESC> arrayDescs; // "RELATION\0FIELD" -> bounds and element type

    // Destroying a connection detaches it, rolling back any transaction still open.
    ~Impl() { detach(); }

    // Leaves the object in the closed state whatever fails; it can be called on a connection that
    // is already closed.
    void detach()
    {
        try {
            // The transaction is ended first, while its attachment still exists.
            endTransaction();
        } catch (const FbError &) {
            // Closing goes on: the server rolls back what the attachment leaves behind.
        }
        if (att) {
            Status st;
            // On success detach releases the attachment itself; only a failed detach needs the
            // explicit release, so the interface is dropped either way.
            att->detach(st());
            if (st.failed())
                att->release();
            att = nullptr;
        }
        if (provider) {
            provider->release();
            provider = nullptr;
        }
        // The caches hold facts of one database and must not survive into the next open; clearing
        // the codecs also invalidates every plan's codec pointers.
        precisionCache.clear();
        arrayDescs.clear();
        columnCodecs.clear();
        codec.reset();
    }

    // Rolls the open transaction back; a refused rollback still forgets it here, and
    // the server drops it with the attachment.
    void endTransaction()
    {
        // Nothing to do without an open transaction.
        if (!tra)
            return;
        ITransaction *t = tra;
        // The pointer is forgotten before the rollback, so a throwing rollback cannot leave it
        // behind to be rolled back again.
        tra = nullptr;
        Status st;
        t->rollback(st());
        if (st.failed()) {
            // A failed rollback does not release the interface, so it is released here before
            // check() rethrows the server's error.
            t->release();
            st.check();
        }
    }

    // Called first by the public methods that reach the server.
    void requireOpen() const
    {
        if (!att)
            throw FbError(QStringLiteral("The database connection is not open"));
    }

    // Columns in the connection character set share the main codec; each other character set gets
    // one codec, made the first time a column uses it.
    TextCodec *codecFor(int charsetId)
    {
        if (charsetId == connCs.id)
            return codec.get();
        // A linear search is enough for the few character sets a result uses; the vector holds
        // unique_ptrs, so returned codec pointers stay valid when it grows.
        for (const auto &c : columnCodecs)
            if (c->charset().id == charsetId)
                return c.get();
        columnCodecs.push_back(std::make_unique<TextCodec>(charsetById(charsetId)));
        return columnCodecs.back().get();
    }

    // Builds the transaction parameter block: a writable read-committed connection that does not
    // wait gives {version3, write, read_committed, rec_version, nowait}; a read-only
    // repeatable-read one that waits gives {version3, read, concurrency, wait}.
    std::vector<unsigned char> tpb(bool readOnly) const
    {
        std::vector<unsigned char> t{isc_tpb_version3, static_cast<unsigned char>(readOnly ? isc_tpb_read : isc_tpb_write)};
        switch (params.isolation) {
        case ConnectParams::Isolation::RepeatableRead:
            t.push_back(isc_tpb_concurrency);
            break;
        case ConnectParams::Isolation::ReadCommitted:
        case ConnectParams::Isolation::DirtyRead:
            // The engine never shows uncommitted rows; reading the newest committed
            // version is the closest it offers to a dirty read.
            t.push_back(isc_tpb_read_committed);
            t.push_back(isc_tpb_rec_version);
            break;
        }
        t.push_back(params.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
        return t;
    }

    // The caller owns the returned transaction; check() throws before anything is returned when
    // the start fails.
    ITransaction *startTransaction(Status &st, bool readOnly)
    {
        const std::vector<unsigned char> t = tpb(readOnly);
        ITransaction *tra = att->startTransaction(st(), unsigned(t.size()), t.data());
        st.check();
        return tra;
    }

    // SQL text is encoded in the connection character set, the one given to the server at attach,
    // and prepared with the connection's dialect; metadata is fetched with the prepare.
    IStatement *prepare(Status &st, ITransaction *tra, const QString &sql)
    {
        const QByteArray text = codec->encode(sql);
        IStatement *stmt = att->prepare(st(), tra, unsigned(text.size()), text.constData(), unsigned(params.dialect),
                                        IStatement::PREPARE_PREFETCH_METADATA);
        st.check();
        return stmt;
    }

    qint64 run(ITransaction *tra, const QString &sql, const QList<QVariant> &values, RowSink *sink);
    qint64 runStatement(ITransaction *tra, const QString &sql, const QList<QVariant> &values, RowSink *sink);
    void noteRefusedParameter(FbError &e, ITransaction *tra, const QString &sql, const QList<QVariant> &values);
    IMessageMetadata *bindInput(Status &st, ITransaction *tra, IStatement *stmt, const QList<QVariant> &values,
                                std::vector<unsigned char> &buf);
    void writeBlob(Status &st, ITransaction *tra, const QByteArray &data, ISC_QUAD *id);
    QList<Column> planColumns(Status &st, ITransaction *tra, IMessageMetadata *meta, std::vector<OutColumn> *plan);
    int declaredPrecision(ITransaction *tra, const char *relation, const char *field, int fallback);
    MessagePlan messagePlan(const std::vector<OutColumn> &plan, std::vector<int> *calls) const;
    void deliverRow(Status &st, ITransaction *tra, const std::vector<OutColumn> &plan, const unsigned char *buf,
                    RowSink *sink, const std::vector<int> *calls);
    void deliverValue(Status &st, ITransaction *tra, const OutColumn &oc, int c, const unsigned char *buf,
                      RowSink *sink);
    const QByteArray &readBlob(Status &st, ITransaction *tra, const ISC_QUAD &id);
    QString readArray(ITransaction *tra, const OutColumn &oc, const ISC_QUAD &id);
};

// Impl exists from construction on; the connection is closed until open succeeds.
Connection::Connection() : d(std::make_unique<Impl>()) {}

Connection::~Connection() = default;

namespace {

// Errors of the individual insert calls stay in st and are checked once at the end, where the
// builder is disposed before the throw; on success the caller must dispose it.
IXpbBuilder *makeDpb(Status &st, const ConnectParams &p)
{
    IXpbBuilder *dpb = master()->getUtilInterface()->getXpbBuilder(st(), IXpbBuilder::DPB, nullptr, 0);
    st.check();
    if (!p.user.isEmpty())
        dpb->insertString(st(), isc_dpb_user_name, p.user.toUtf8().constData());
    if (!p.password.isEmpty())
        dpb->insertString(st(), isc_dpb_password, p.password.toUtf8().constData());
    if (!p.role.isEmpty())
        dpb->insertString(st(), isc_dpb_sql_role_name, p.role.toUtf8().constData());
    // An empty character set is sent as NONE, the same default open falls back to locally.
    const QString cs = p.charset.trimmed().isEmpty() ? QStringLiteral("NONE") : p.charset.trimmed();
    dpb->insertString(st(), isc_dpb_lc_ctype, cs.toUtf8().constData());
    // The dialect goes both into the attach and, later, into every prepare.
    dpb->insertInt(st(), isc_dpb_sql_dialect, p.dialect);
    if (p.connectTimeout > 0)
        dpb->insertInt(st(), isc_dpb_connect_timeout, p.connectTimeout);
    if (st.failed()) {
        dpb->dispose();
        st.check();
    }
    return dpb;
}

// Refuses settings that could only fail later or in a misleading way, before any client library
// call.
void checkParams(const ConnectParams &p)
{
    if (p.database.trimmed().isEmpty())
        throw FbError(QStringLiteral("No database name given"));
    // c:\data\x.gdb from a Windows definition would be read here as host "c" and
    // sent to the network; say what is wrong instead.
    const QString db = p.database.trimmed();
    // "c:\data\x.gdb" and "D:/x.fdb" are refused: an ASCII letter, a colon, then a slash or
    // backslash; "srv:/db/x.fdb" passes because its second character is no colon.
    if (db.size() > 2 && db[0].isLetter() && db[0].unicode() < 0x80 && db[1] == u':'
        && (db[2] == u'\\' || db[2] == u'/'))
        throw FbError(QStringLiteral("'%1' is a Windows drive path; give the database's path on this "
                                     "machine, or host:path for a server").arg(db));
    // Only dialects 1, 2 and 3 pass.
    if (p.dialect < 1 || p.dialect > 3)
        throw FbError(QStringLiteral("Invalid SQL dialect %1 (1, 2 or 3 expected)").arg(p.dialect));
}

} // namespace

// Opening an open connection first closes it, rolling back its transaction.
void Connection::open(const ConnectParams &params)
{
    close();
    checkParams(params);
    prepareClientEnvironment();

    Status st;
    // The provider is kept in Impl so detach can release it after the attachment.
    d->provider = master()->getDispatcher();
    IXpbBuilder *dpb = makeDpb(st, params);
    const QByteArray path = QFile::encodeName(params.database.trimmed());
    QElapsedTimer waited;
    waited.start();
    // The timer started just before the attach measures how long the server took to refuse, for
    // the timeout message below.
    d->att = d->provider->attachDatabase(st(), path.constData(), dpb->getBufferLength(st()), dpb->getBuffer(st()));
    dpb->dispose();
    if (st.failed()) {
        // On failure nothing is kept: the attachment pointer is cleared and the provider released,
        // so the object stays closed.
        d->att = nullptr;
        d->provider->release();
        d->provider = nullptr;
        try {
            st.check();
        } catch (const FbError &e) {
            // The client library reports a server that never answered as a rejection,
            // which sends the user looking at passwords instead of at the server.
            const bool network = e.gdsCode() == isc_connect_reject || e.gdsCode() == isc_network_error
                || e.gdsCode() == isc_net_read_err || e.gdsCode() == isc_net_connect_err;
            // With a 10-second ConnectTimeout the attach must have taken at least 9,750 ms; the
            // 250 ms slack lets a timeout that fired a little early still be reported as one.
            if (network && params.connectTimeout > 0 && waited.elapsed() >= params.connectTimeout * 1000 - 250)
                throw FbError(QStringLiteral("The database server for %1 did not answer within %2 seconds (%3)")
                                  .arg(params.database.trimmed())
                                  .arg(params.connectTimeout)
                                  .arg(e.message()),
                              e.sqlCode(), e.gdsCode());
            // Any other failure goes out with the server's own message.
            throw;
        }
    }
    d->params = params;

    // The connection character set decides how SQL text and parameters are encoded.
    // Names we do not know locally are looked up from the server once.
    CharsetInfo cs;
    // A name known locally is used as is; otherwise a NONE codec is set first, because execute
    // below needs one to encode its SQL text.
    if (!charsetByName(params.charset, &cs)) {
        cs = charsetById(0);
        d->codec = std::make_unique<TextCodec>(cs);
        struct IdSink : RowSink {
            int id = -1;
            void setColumns(const QList<Column> &) override {}
            void beginRow() override {}
            void setNull(int) override {}
            void setInt(int, qint64 v) override { id = int(v); }
            void setDouble(int, double) override {}
            void setDecimal(int, const Decimal &) override {}
            void setBool(int, bool) override {}
            void setDate(int, const QDate &) override {}
            void setTime(int, const QTime &) override {}
            void setDateTime(int, const QDateTime &) override {}
            void setText(int, const QString &) override {}
            void setAnsi(int, const char *, qsizetype) override {}
            void setBlob(int, const char *, qsizetype) override {}
            void endRow() override {}
        } sink;
        // Runs in a transaction of its own, since none can be open yet; a failing query closes the
        // new connection before the error goes on.
        try {
            execute(QStringLiteral("select mon$character_set_id from mon$attachments "
                                   "where mon$attachment_id = current_connection"),
                    {}, &sink);
        } catch (...) {
            close();
            throw;
        }
        // When the query returns no row, id stays -1 and the connection is treated as NONE.
        if (sink.id >= 0)
            cs = charsetById(sink.id);
    }
    d->connCs = cs;
    // The codec is made again for the final character set, replacing the temporary NONE codec used
    // for the lookup.
    d->codec = std::make_unique<TextCodec>(cs);
}

// Asks the server to stop the attachment's running operation; without an attachment it does
// nothing.
void Connection::cancel()
{
    IAttachment *att = d->att;
    if (!att)
        return;
    Status st;
    // Nothing to stop is not an error here: the statement may have just ended.
    att->cancelOperation(st(), fb_cancel_raise);
}

void Connection::close()
{
    d->detach();
}

bool Connection::isOpen() const
{
    return d->att != nullptr;
}

const ConnectParams &Connection::params() const
{
    return d->params;
}

// Creates the database file with the given page size and default character set, then detaches at
// once: open must be called afterwards to use it.
void Connection::createDatabase(const ConnectParams &params, int pageSize)
{
    checkParams(params);
    prepareClientEnvironment();
    const QString charset = params.charset.trimmed().isEmpty() ? QStringLiteral("NONE") : params.charset.trimmed();

    Status st;
    // The provider is only needed for this call, so a Ref releases it on every way out.
    Ref<IProvider> provider(master()->getDispatcher());
    IXpbBuilder *dpb = makeDpb(st, params);
    dpb->insertInt(st(), isc_dpb_page_size, pageSize);
    dpb->insertString(st(), isc_dpb_set_db_charset, charset.toUtf8().constData());
    const QByteArray path = QFile::encodeName(params.database.trimmed());
    IAttachment *att = nullptr;
    // When the parameter block could not be built, the create is skipped and st.check() below
    // reports the builder's error after the dispose.
    if (!st.failed())
        att = provider->createDatabase(st(), path.constData(), dpb->getBufferLength(st()), dpb->getBuffer(st()));
    dpb->dispose();
    st.check();
    // As in detach, a successful detach releases the attachment; a failed one is released here
    // before the error is thrown.
    att->detach(st());
    if (st.failed()) {
        att->release();
        st.check();
    }
}

namespace {

// Rolls the transaction back unless it was committed; frees what a statement left open.
struct TransactionGuard {
    // The transaction to end; null means none is owned, and then the destructor does nothing.
    ITransaction *tra;
    explicit TransactionGuard(ITransaction *t) : tra(t) {}
    // Runs when commit was not reached, typically because a statement threw; a failed rollback is
    // released and otherwise ignored, since an exception may already be on its way out.
    ~TransactionGuard()
    {
        if (!tra)
            return;
        Status st;
        tra->rollback(st());
        if (st.failed())
            tra->release();
    }
    void commit(Status &st)
    {
        // tra is cleared only after a successful commit, so a refused commit is still rolled back
        // by the destructor.
        tra->commit(st());
        st.check();
        tra = nullptr;
    }
};

} // namespace

// Returns affected rows for INSERT, UPDATE and DELETE and -1 for everything else, as runStatement
// does.
qint64 Connection::execute(const QString &sql, const QList<QVariant> &params, RowSink *sink)
{
    d->requireOpen();
    // Inside the caller's transaction a failed statement is undone by the engine on its
    // own (statement savepoint); the transaction stays for the caller to end.
    if (d->tra)
        return d->run(d->tra, sql, params, sink);
    Status st;
    // A writable transaction of its own; if run throws, the guard rolls it back and the error goes
    // on.
    TransactionGuard guard(d->startTransaction(st, false));
    const qint64 affected = d->run(guard.tra, sql, params, sink);
    guard.commit(st);
    return affected;
}

// Index of the first character the connection character set cannot carry, -1 when every character
// fits.
qsizetype Connection::firstUncarried(QStringView text) const
{
    d->requireOpen();
    return d->codec->firstUnencodable(text);
}

// Prepares the statement only to learn its result columns; the reading plan built with them is
// thrown away.
QList<Column> Connection::describe(const QString &sql)
{
    d->requireOpen();
    Status st;
    // In the caller's transaction when one is open, so it sees what that one did.
    TransactionGuard guard(d->tra ? nullptr : d->startTransaction(st, true));
    ITransaction *tra = d->tra ? d->tra : guard.tra;
    Ref<IStatement> stmt(d->prepare(st, tra, sql));
    Ref<IMessageMetadata> meta(stmt->getOutputMetadata(st()));
    st.check();
    std::vector<OutColumn> plan;
    QList<Column> cols = d->planColumns(st, tra, meta.get(), &plan);
    // Committed rather than rolled back, which just ends a transaction that wrote nothing.
    if (guard.tra)
        guard.commit(st);
    return cols;
}

// Parameter count of the prepared statement, found as describe finds columns, in the caller's
// transaction or a read-only one of its own.
int Connection::parameterCount(const QString &sql)
{
    d->requireOpen();
    Status st;
    TransactionGuard guard(d->tra ? nullptr : d->startTransaction(st, true));
    Ref<IStatement> stmt(d->prepare(st, d->tra ? d->tra : guard.tra, sql));
    Ref<IMessageMetadata> meta(stmt->getInputMetadata(st()));
    st.check();
    const int n = int(meta->getCount(st()));
    st.check();
    if (guard.tra)
        guard.commit(st);
    return n;
}

// Only one caller transaction at a time; execute, describe and parameterCount use it until commit
// or rollback.
void Connection::beginTransaction()
{
    d->requireOpen();
    if (d->tra)
        throw FbError(QStringLiteral("A transaction is already open on this connection"));
    Status st;
    d->tra = d->startTransaction(st, false);
}

// Unlike rollback, commit without an open transaction is an error.
void Connection::commit()
{
    if (!d->tra)
        throw FbError(QStringLiteral("No transaction is open to commit"));
    Status st;
    d->tra->commit(st());
    // A refused commit leaves the transaction open: the caller rolls it back.
    st.check();
    d->tra = nullptr;
}

// Rolling back when no transaction is open does nothing.
void Connection::rollback()
{
    d->endTransaction();
}

bool Connection::inTransaction() const
{
    return d->tra != nullptr;
}

// Only conversion errors are worth the extra prepare; the original error object, possibly marked,
// is rethrown with "throw;".
qint64 Connection::Impl::run(ITransaction *tra, const QString &sql, const QList<QVariant> &values, RowSink *sink)
{
    try {
        return runStatement(tra, sql, values, sink);
    } catch (FbError &e) {
        if (e.kind() == FbError::Kind::Conversion)
            noteRefusedParameter(e, tra, sql, values);
        throw;
    }
}

// The server names the text it could not convert but not the parameter that carried it:
// the one sent as text, declared as another type, whose value the message quotes.
void Connection::Impl::noteRefusedParameter(FbError &e, ITransaction *tra, const QString &sql,
                                            const QList<QVariant> &values)
{
    // Prepares the statement once more in the same transaction to read the declared parameter
    // types; any failure here is swallowed below.
    try {
        Status st;
        Ref<IStatement> stmt(prepare(st, tra, sql));
        Ref<IMessageMetadata> declared(stmt->getInputMetadata(st()));
        st.check();
        const unsigned count = declared->getCount(st());
        st.check();
        const QString message = e.message();
        // A parameter qualifies when it was a QString and the message contains it in double
        // quotes: with values {"abc"} and "conversion error from string \"abc\"", parameter 0 is
        // tested.
        for (unsigned i = 0; i < count && i < unsigned(values.size()); ++i) {
            const QVariant &v = values[int(i)];
            if (v.typeId() != QMetaType::QString || !message.contains(u'"' + v.toString() + u'"'))
                continue;
            // The low bit of a type only says whether NULL is allowed, so it is masked off before
            // comparing.
            const unsigned type = declared->getType(st(), i) & ~1u;
            const int scale = declared->getScale(st(), i);
            st.check();
            TFieldType wanted = ftUnknown;
            switch (type) {
            case SQL_TYPE_DATE: wanted = ftDate; break;
            case SQL_TYPE_TIME: wanted = ftTime; break;
            case SQL_TIMESTAMP: wanted = ftDateTime; break;
            case SQL_BOOLEAN: wanted = ftBoolean; break;
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT: wanted = ftFloat; break;
            case SQL_SHORT:
            case SQL_LONG:
            // Integer columns with a negative scale are NUMERIC or DECIMAL, reported as ftFMTBcd;
            // without scale as ftLargeint.
            case SQL_INT64: wanted = scale < 0 ? ftFMTBcd : ftLargeint; break;
            default: continue; // text takes any text: not this one
            }
            // Only the first matching parameter of a non-text type is marked.
            e.setRefusedParameter(int(i), wanted);
            return;
        }
    } catch (const FbError &) {
        // Only a better message was lost; the server's own error still goes out.
    }
}

// Prepares, binds the parameters, then either fetches rows into the sink or executes and counts
// affected rows; every interface is freed before returning.
qint64 Connection::Impl::runStatement(ITransaction *tra, const QString &sql, const QList<QVariant> &values,
                                      RowSink *sink)
{
    Status st;
    Ref<IStatement> stmt(prepare(st, tra, sql));
    const unsigned type = stmt->getType(st());
    st.check();
    // The statement type is known right after prepare, so transaction control is refused before
    // any parameter is bound or anything runs.
    switch (type) {
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
        // Transactions are the connection's to begin and end; a COMMIT inside a
        // script would end one behind its back.
        throw FbError(QStringLiteral("Transaction statements are not accepted here: "
                                     "the connection begins and ends its transactions itself"));
    default:
        break;
    }

    std::vector<unsigned char> inBuf;
    Ref<IMessageMetadata> inMeta(bindInput(st, tra, stmt.get(), values, inBuf));
    // A statement without parameters gets no input message and no buffer.
    unsigned char *inData = inBuf.empty() ? nullptr : inBuf.data();

    // Selects and EXECUTE PROCEDURE have output columns; everything else takes the execute path at
    // the end.
    if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd
        || type == isc_info_sql_stmt_exec_procedure) {
        Ref<IMessageMetadata> outMeta(stmt->getOutputMetadata(st()));
        st.check();
        std::vector<OutColumn> plan;
        const QList<Column> cols = planColumns(st, tra, outMeta.get(), &plan);
        const unsigned outLen = outMeta->getMessageLength(st());
        st.check();
        // One buffer for every row; 8-byte alignment suits every field type.
        std::vector<quint64> outBuf(outLen / 8 + 1);
        auto *out = reinterpret_cast<unsigned char *>(outBuf.data());
        // A sink that reads the buffer itself gets the plan once; per row it is then
        // called only for the values that need the connection (blobs, decoded text).
        std::vector<int> calls;
        bool direct = false;
        if (sink) {
            // The sink learns the columns once, before any row, and only then decides whether it
            // reads the message buffer itself.
            sink->setColumns(cols);
            direct = sink->takesMessage(messagePlan(plan, &calls));
        }
        const std::vector<int> *callsIfDirect = direct ? &calls : nullptr;

        // A procedure executed this way returns at most one row, in the output message of execute
        // itself; a procedure without outputs gets no output message.
        if (type == isc_info_sql_stmt_exec_procedure) {
            stmt->execute(st(), tra, inMeta.get(), inData, plan.empty() ? nullptr : outMeta.get(),
                          plan.empty() ? nullptr : out);
            st.check();
            if (sink && !plan.empty())
                deliverRow(st, tra, plan, out, sink, callsIfDirect);
            stmt->free(st());
            st.check();
            // free() released the statement on success, so the Ref must not release it again.
            stmt.take();
            return -1;
        }

        Ref<IResultSet> rs(stmt->openCursor(st(), tra, inMeta.get(), inData, outMeta.get(), 0));
        st.check();
        // A sink can stop the fetch early through wantsMore; without a sink every row is still
        // fetched and thrown away.
        while (!sink || sink->wantsMore()) {
            const int r = rs->fetchNext(st(), out);
            if (r == IStatus::RESULT_NO_DATA)
                break;
            // Anything other than a row or the end is a failure: check() throws the error, and the
            // break ends the loop if the status held none.
            if (r != IStatus::RESULT_OK) {
                st.check();
                break;
            }
            if (sink)
                deliverRow(st, tra, plan, out, sink, callsIfDirect);
        }
        // The cursor is closed before the statement is freed; each release is skipped by take()
        // only after its closing call succeeded.
        rs->close(st());
        st.check();
        rs.take();
        stmt->free(st());
        st.check();
        stmt.take();
        return -1;
    }

    stmt->execute(st(), tra, inMeta.get(), inData, nullptr, nullptr);
    st.check();
    qint64 affected = -1;
    // Other statement kinds, such as DDL, report -1.
    if (type == isc_info_sql_stmt_insert || type == isc_info_sql_stmt_update || type == isc_info_sql_stmt_delete) {
        affected = qint64(stmt->getAffectedRecords(st()));
        st.check();
    }
    stmt->free(st());
    st.check();
    stmt.take();
    return affected;
}

// Builds the input message: every value is sent in a form of its own kind (text in the
// connection character set, exact scaled integers, dates...) and the engine converts it
// to the parameter's declared type, as it would convert a literal.
IMessageMetadata *Connection::Impl::bindInput(Status &st, ITransaction *tra, IStatement *stmt,
                                              const QList<QVariant> &values, std::vector<unsigned char> &buf)
{
    // Parameter count and declared types come from the statement; the values themselves decide the
    // types actually sent.
    Ref<IMessageMetadata> declared(stmt->getInputMetadata(st()));
    st.check();
    const unsigned count = declared->getCount(st());
    st.check();
    // The number of values must match exactly; there are no defaults for missing ones.
    if (count != unsigned(values.size()))
        throw FbError(QStringLiteral("The statement takes %1 parameter(s) but %2 value(s) were given")
                          .arg(count)
                          .arg(values.size()));
    // No parameters: a null metadata and an empty buffer, which runStatement turns into a null
    // data pointer.
    if (count == 0)
        return nullptr;

    enum class In { Null, Text, Int64, Double, Date, Time, Timestamp, Bool, Blob };
    // Holds each value until the message layout is known: offsets only exist once the builder has
    // produced the final metadata.
    struct Bound {
        In kind = In::Null;
        QByteArray bytes;
        qint64 i = 0;
        double d = 0;
        QDate date;
        QTime time;
    };
    std::vector<Bound> bound(count);

    // The builder starts from the declared metadata, and each parameter's type is then replaced by
    // the one its value is sent as.
    Ref<IMetadataBuilder> builder(declared->getBuilder(st()));
    st.check();
    for (unsigned i = 0; i < count; ++i) {
        const QVariant &v = values[int(i)];
        Bound &b = bound[i];
        const unsigned declType = declared->getType(st(), i) & ~1u;
        st.check();
        const bool declBlob = declType == SQL_BLOB;
        const int tid = v.metaType().id();
        // Text for a blob parameter is kept for writeBlob; otherwise it becomes a VARCHAR of
        // exactly its byte length in the given character set.
        auto asText = [&](const QByteArray &bytes, unsigned charset) {
            if (declBlob) {
                b.kind = In::Blob;
                b.bytes = bytes;
                return;
            }
            if (unsigned(bytes.size()) > kMaxVarying)
                throw FbError(QStringLiteral("Parameter %1: a value of %2 bytes is too long (at most %3 bytes "
                                             "outside blob columns)")
                                  .arg(i + 1)
                                  .arg(bytes.size())
                                  .arg(kMaxVarying));
            b.kind = In::Text;
            b.bytes = bytes;
            builder->setType(st(), i, SQL_VARYING);
            builder->setSubType(st(), i, 0);
            builder->setScale(st(), i, 0);
            // An empty string still declares a field of at least one byte.
            builder->setLength(st(), i, std::max(1u, unsigned(bytes.size())));
            builder->setCharSet(st(), i, charset);
        };
        auto setFixed = [&](In kind, unsigned sqlType, unsigned length, int scale = 0) {
            b.kind = kind;
            builder->setType(st(), i, sqlType);
            builder->setSubType(st(), i, 0);
            builder->setLength(st(), i, length);
            builder->setScale(st(), i, scale);
        };

        if (!v.isValid() || v.isNull()) {
            b.kind = In::Null;
        } else if (tid == QMetaType::QString) {
            // Strings go in the connection character set, the one the server expects for text
            // without its own.
            asText(codec->encode(v.toString()), unsigned(connCs.id));
        } else if (tid == QMetaType::QByteArray) {
            // Raw bytes are sent with character set 1, OCTETS, so the server converts nothing.
            asText(v.toByteArray(), 1 /* OCTETS */);
        } else if (tid == QMetaType::Bool) {
            // A BOOLEAN column gets a boolean, a text or blob column the words "True" or "False",
            // any other column 1 or 0 as BIGINT.
            if (declType == SQL_BOOLEAN) {
                setFixed(In::Bool, SQL_BOOLEAN, 1);
                b.i = v.toBool();
            } else if (declType == SQL_TEXT || declType == SQL_VARYING || declBlob) {
                asText(v.toBool() ? "True" : "False", unsigned(connCs.id));
            } else {
                setFixed(In::Int64, SQL_INT64, 8);
                b.i = v.toBool() ? 1 : 0;
            }
        } else if (tid == QMetaType::Int || tid == QMetaType::UInt || tid == QMetaType::LongLong
                   || tid == QMetaType::Short || tid == QMetaType::UShort || tid == QMetaType::Long
                   || tid == QMetaType::ULong || tid == QMetaType::Char || tid == QMetaType::SChar
                   || tid == QMetaType::UChar) {
            setFixed(In::Int64, SQL_INT64, 8);
            b.i = v.toLongLong();
        } else if (tid == QMetaType::ULongLong) {
            const qulonglong u = v.toULongLong();
            if (u <= qulonglong(std::numeric_limits<qint64>::max())) {
                setFixed(In::Int64, SQL_INT64, 8);
                b.i = qint64(u);
            } else {
                asText(QByteArray::number(u), unsigned(connCs.id));
            }
        } else if (tid == QMetaType::Double || tid == QMetaType::Float) {
            const double x = v.toDouble();
            // NaN and the infinities are refused before anything is sent.
            if (!std::isfinite(x))
                throw FbError(QStringLiteral("Parameter %1: %2 is not a number the database can store")
                                  .arg(i + 1)
                                  .arg(x));
            setFixed(In::Double, SQL_DOUBLE, 8);
            b.d = x;
        } else if (tid == qMetaTypeId<Decimal>()) {
            const Decimal dec = v.value<Decimal>();
            // Exact as a scaled BIGINT when it fits, else as its decimal text.
            const Decimal::Int lim = std::numeric_limits<qint64>::max();
            // 123.45 with unscaled 12345 and scale 2 goes as BIGINT 12345 with scale -2, which is
            // exact; wider values go as their decimal text.
            if (dec.scale() <= 18 && dec.unscaled() <= lim && dec.unscaled() >= -lim) {
                setFixed(In::Int64, SQL_INT64, 8, -dec.scale());
                b.i = qint64(dec.unscaled());
            } else {
                asText(dec.toString().toLatin1(), unsigned(connCs.id));
            }
        } else if (tid == QMetaType::QDate) {
            b.date = v.toDate();
            if (!b.date.isValid())
                throw FbError(QStringLiteral("Parameter %1: invalid date").arg(i + 1));
            setFixed(In::Date, SQL_TYPE_DATE, 4);
        } else if (tid == QMetaType::QTime) {
            b.time = v.toTime();
            if (!b.time.isValid())
                throw FbError(QStringLiteral("Parameter %1: invalid time").arg(i + 1));
            setFixed(In::Time, SQL_TYPE_TIME, 4);
        } else if (tid == QMetaType::QDateTime) {
            // Dates, times and date-times are checked for validity here, so an invalid one fails
            // with the parameter's number instead of an engine error.
            const QDateTime dt = v.toDateTime();
            if (!dt.isValid())
                throw FbError(QStringLiteral("Parameter %1: invalid date and time").arg(i + 1));
            // The wall-clock reading is what is stored; no zone is applied.
            b.date = dt.date();
            b.time = dt.time();
            setFixed(In::Timestamp, SQL_TIMESTAMP, 8);
        } else if (v.canConvert<QString>()) {
            asText(codec->encode(v.toString()), unsigned(connCs.id));
        } else {
            throw FbError(QStringLiteral("Parameter %1: values of type %2 cannot be sent to the database")
                              .arg(i + 1)
                              .arg(QString::fromLatin1(v.typeName())));
        }
        // The builder calls of the lambdas above leave their errors in st; this checks them once
        // per parameter.
        st.check();
    }

    IMessageMetadata *meta = builder->getMetadata(st());
    st.check();
    Ref<IMessageMetadata> metaRef(meta);
    const unsigned len = meta->getMessageLength(st());
    st.check();
    // The buffer is zero-filled, so bytes no value writes stay zero.
    buf.assign(len, 0);
    unsigned char *p = buf.data();
    for (unsigned i = 0; i < count; ++i) {
        const Bound &b = bound[i];
        const unsigned off = meta->getOffset(st(), i);
        const unsigned nullOff = meta->getNullOffset(st(), i);
        st.check();
        // Every parameter gets its null indicator: -1 for NULL, 0 otherwise.
        writeAt<short>(p, nullOff, b.kind == In::Null ? -1 : 0);
        switch (b.kind) {
        case In::Null:
            break;
        case In::Text:
            // A VARCHAR value is a 2-byte length followed by the bytes; kMaxVarying keeps the
            // length within 16 bits.
            writeAt<ISC_USHORT>(p, off, ISC_USHORT(b.bytes.size()));
            std::memcpy(p + off + 2, b.bytes.constData(), size_t(b.bytes.size()));
            break;
        case In::Int64:
            writeAt<ISC_INT64>(p, off, b.i);
            break;
        case In::Double:
            writeAt<double>(p, off, b.d);
            break;
        case In::Bool:
            writeAt<FB_BOOLEAN>(p, off, b.i ? FB_TRUE : FB_FALSE);
            break;
        case In::Date:
            writeAt<ISC_DATE>(p, off, encodeDate(b.date));
            break;
        case In::Time:
            writeAt<ISC_TIME>(p, off, encodeTime(b.time));
            break;
        case In::Timestamp:
            writeAt<ISC_DATE>(p, off, encodeDate(b.date));
            // A timestamp is the day count followed by the tick count, in the same field.
            writeAt<ISC_TIME>(p, off + sizeof(ISC_DATE), encodeTime(b.time));
            break;
        case In::Blob: {
            ISC_QUAD id;
            // The blob is created in the statement's transaction and only its id goes into the
            // message.
            writeBlob(st, tra, b.bytes, &id);
            writeAt<ISC_QUAD>(p, off, id);
            break;
        }
        }
    }
    // The caller takes ownership of the built metadata; the buffer stays valid only together with
    // it.
    return metaRef.take();
}

void Connection::Impl::writeBlob(Status &st, ITransaction *tra, const QByteArray &data, ISC_QUAD *id)
{
    // Creates a new blob in the given transaction and writes the bytes in segments; the id written
    // to *id is what the input message carries.
    Ref<IBlob> blob(att->createBlob(st(), tra, id, 0, nullptr));
    st.check();
    for (qsizetype pos = 0; pos < data.size(); pos += kBlobChunk) {
        // 150,000 bytes go as segments of 65,535, 65,535 and 18,930; empty data creates a blob
        // with no segment.
        const unsigned n = unsigned(std::min<qsizetype>(kBlobChunk, data.size() - pos));
        blob->putSegment(st(), n, data.constData() + pos);
        st.check();
    }
    // A successful close releases the blob, hence the take().
    blob->close(st());
    st.check();
    blob.take();
}

namespace {

// Precision used when the declared one cannot be found: 4 digits for SMALLINT, 9 for INTEGER, 15
// for DOUBLE, 18 for everything else.
int defaultPrecision(unsigned sqlType)
{
    switch (sqlType) {
    case SQL_SHORT: return 4;
    case SQL_LONG: return 9;
    case SQL_DOUBLE: return 15;
    default: return 18;
    }
}

} // namespace

// Column definitions and the reading plan of a result.
QList<Column> Connection::Impl::planColumns(Status &st, ITransaction *tra, IMessageMetadata *meta,
                                            std::vector<OutColumn> *plan)
{
    // cols and *plan are filled in the same order, so column i of the result is entry i of both.
    QList<Column> cols;
    plan->clear();
    const unsigned count = meta->getCount(st());
    st.check();
    for (unsigned i = 0; i < count; ++i) {
        // The low type bit only marks a nullable column, so it is masked off here too.
        const unsigned type = meta->getType(st(), i) & ~1u;
        const int subType = meta->getSubType(st(), i);
        const unsigned length = meta->getLength(st(), i);
        const int scale = meta->getScale(st(), i);
        // Only the low byte is kept as the character set id; the higher bits are dropped before
        // any lookup.
        const int charsetId = int(meta->getCharSet(st(), i) & 0xFF);
        const char *alias = meta->getAlias(st(), i);
        const bool nullable = meta->isNullable(st(), i);
        OutColumn oc;
        oc.offset = meta->getOffset(st(), i);
        oc.nullOffset = meta->getNullOffset(st(), i);
        st.check();
        oc.length = length;

        Column c;
        // Column names are decoded with the connection codec.
        c.name = codec->decode(alias, qsizetype(std::strlen(alias)));
        c.nullable = nullable;
        const CharsetInfo cs = charsetById(charsetId);

        switch (type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            // Sub-types 1 and 2 mark NUMERIC and DECIMAL, so such a column is exact even with
            // scale 0.
            if (scale < 0 || subType == 1 || subType == 2) {
                // NUMERIC/DECIMAL: exact, with the precision the column was declared with.
                oc.kind = OutKind::Scaled;
                oc.scale = -scale;
                c.type = ftFMTBcd;
                c.scale = -scale;
                c.size = -scale;
                const char *rel = meta->getRelation(st(), i);
                const char *fld = meta->getField(st(), i);
                st.check();
                // The precision needs a catalog lookup, cached per table column; computed values
                // fall back to defaultPrecision.
                c.precision = declaredPrecision(tra, rel, fld, defaultPrecision(type));
            } else {
                oc.kind = OutKind::Int;
                c.type = type == SQL_SHORT ? ftSmallint : type == SQL_LONG ? ftInteger : ftLargeint;
            }
            break;
        case SQL_FLOAT:
            oc.kind = OutKind::Float;
            c.type = ftFloat;
            c.size = 4;   // single precision: shown by the shortest text of the float itself
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            // A dialect-1 NUMERIC kept in a double is still delivered as an exact decimal, rounded
            // to its places when read.
            if (scale < 0) {
                // Dialect 1 keeps NUMERIC(15,2) and wider in a double.
                oc.kind = OutKind::ScaledDouble;
                oc.scale = -scale;
                c.type = ftFMTBcd;
                c.scale = c.size = -scale;
                c.precision = 15;
            } else {
                oc.kind = OutKind::Double;
                c.type = ftFloat;
            }
            break;
        case SQL_BOOLEAN:
            oc.kind = OutKind::Bool;
            c.type = ftBoolean;
            break;
        case SQL_TYPE_DATE:
            oc.kind = OutKind::Date;
            c.type = ftDate;
            break;
        case SQL_TYPE_TIME:
            oc.kind = OutKind::Time;
            c.type = ftTime;
            break;
        case SQL_TIMESTAMP:
            oc.kind = OutKind::Timestamp;
            c.type = ftDateTime;
            break;
        case SQL_TEXT:
        case SQL_VARYING: {
            const bool fixed = type == SQL_TEXT;
            // Code page 950 text passes as bytes, with its size in bytes; binary text becomes a
            // byte column.
            if (cs.kind == TextKind::Ansi) {
                oc.kind = fixed ? OutKind::AnsiFixed : OutKind::AnsiVar;
                c.type = fixed ? ftFixedChar : ftString;
                c.size = int(length);
            } else if (cs.kind == TextKind::Octets) {
                oc.kind = fixed ? OutKind::BytesFixed : OutKind::BytesVar;
                c.type = fixed ? ftBytes : ftVarBytes;
                c.size = int(length);
            } else {
                oc.kind = fixed ? OutKind::WideFixed : OutKind::WideVar;
                oc.codec = codecFor(charsetId);
                // Size in characters: a 40-byte column in a set of 4 bytes per character gives 10;
                // the max keeps a zero width from dividing by zero.
                oc.charLength = int(length) / std::max(1, cs.bytesPerChar);
                c.type = ftWideString;
                c.size = oc.charLength;
            }
            break;
        }
        case SQL_BLOB:
            // Text blobs in a raw set become memos of bytes, other text blobs are decoded wide,
            // and every other sub-type or binary set stays binary.
            if (subType == 1 && cs.kind == TextKind::Ansi) {
                oc.kind = OutKind::BlobAnsi;
                c.type = ftMemo;
            } else if (subType == 1 && cs.kind != TextKind::Octets) {
                oc.kind = OutKind::BlobWide;
                oc.codec = codecFor(charsetId);
                c.type = ftWideMemo;
            } else {
                oc.kind = OutKind::BlobBinary;
                c.type = ftBlob;
            }
            break;
        case SQL_ARRAY:
            // Shown as text, "{a, b, c}" with one level of braces per dimension: the
            // rest of the program has no kind of value that holds an array.
            oc.kind = OutKind::Array;
            // The source table and column are kept because reading the array later needs its
            // bounds and element type from them.
            oc.relation = meta->getRelation(st(), i);
            oc.field = meta->getField(st(), i);
            st.check();
            c.type = ftWideMemo;
            break;
        case SQL_NULL:
            // "select null from ..." has no type of its own: an always-empty text.
            oc.kind = OutKind::Null;
            c.type = ftString;
            c.size = 1;
            break;
        default:
            throw FbError(QStringLiteral("Column %1 (%2) has a type this program cannot read (%3)")
                              .arg(i + 1)
                              .arg(c.name)
                              .arg(type == SQL_ARRAY ? QStringLiteral("ARRAY") : QString::number(type)));
        }
        // The column and its reading plan are appended together, keeping both lists aligned.
        cols << c;
        plan->push_back(oc);
    }
    return cols;
}

int Connection::Impl::declaredPrecision(ITransaction *tra, const char *relation, const char *field, int fallback)
{
    // Computed columns and expressions name no table column, so they get the fallback with no
    // lookup.
    if (!relation || !*relation || !field || !*field)
        return fallback;
    const QString rel = codec->decode(relation, qsizetype(std::strlen(relation)));
    const QString fld = codec->decode(field, qsizetype(std::strlen(field)));
    // Keyed by the decoded table and column names, so each column is looked up once per
    // attachment.
    const QString key = rel + u'.' + fld;
    auto it = precisionCache.constFind(key);
    if (it != precisionCache.constEnd())
        return *it;

    // Keeps only the integer value of the one result column; a NULL leaves 0.
    struct PrecisionSink : RowSink {
        int precision = 0;
        void setColumns(const QList<Column> &) override {}
        void beginRow() override {}
        void setNull(int) override {}
        void setInt(int, qint64 v) override { precision = int(v); }
        void setDouble(int, double) override {}
        void setDecimal(int, const Decimal &) override {}
        void setBool(int, bool) override {}
        void setDate(int, const QDate &) override {}
        void setTime(int, const QTime &) override {}
        void setDateTime(int, const QDateTime &) override {}
        void setText(int, const QString &) override {}
        void setAnsi(int, const char *, qsizetype) override {}
        void setBlob(int, const char *, qsizetype) override {}
        void endRow() override {}
    } sink;
    // The lookup runs in the caller's transaction through run, sending both names as text
    // parameters.
    run(tra,
        QStringLiteral("select f.rdb$field_precision from rdb$relation_fields rf "
                       "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                       "where rf.rdb$relation_name = ? and rf.rdb$field_name = ?"),
        {rel, fld}, &sink);
    // A missing row or a precision of 0 gives the fallback, and that fallback is cached too, so a
    // failed lookup is not repeated.
    const int p = sink.precision > 0 ? sink.precision : fallback;
    precisionCache.insert(key, p);
    return p;
}

const QByteArray &Connection::Impl::readBlob(Status &st, ITransaction *tra, const ISC_QUAD &id)
{
    // A local copy, because openBlob takes the id through a non-const pointer.
    ISC_QUAD quad = id;
    Ref<IBlob> blob(att->openBlob(st(), tra, &quad, 0, nullptr));
    st.check();

    // Size the buffer once from the blob's total length, then read it in large pieces.
    const unsigned char items[] = {isc_info_blob_total_length};
    unsigned char info[32] = {};
    // The reply starts with the item byte, then a 2-byte length, then the value in that many
    // bytes; without the item the total stays 0 and the buffer grows as data comes.
    blob->getInfo(st(), sizeof items, items, sizeof info, info);
    st.check();
    qsizetype total = 0;
    if (info[0] == isc_info_blob_total_length) {
        const int n = int(isc_vax_integer(reinterpret_cast<const ISC_SCHAR *>(info + 1), 2));
        total = qsizetype(isc_portable_integer(info + 3, short(n)));
    }
    // The buffer only grows; it already holds a previous blob's capacity.
    if (blobBuf.size() < total)
        blobBuf.resize(total);

    qsizetype used = 0;
    // A total of 100,000 into an empty buffer: resized to 100,000, read as 65,535 then 34,465
    // bytes, then the full-buffer test ends the loop without another read.
    for (;;) {
        // A full buffer that holds the announced length is done: growing it only to
        // learn that nothing follows would copy the whole value once more.
        if (blobBuf.size() == used && total > 0 && used >= total)
            break;
        // With the size unknown or exceeded, the buffer at least doubles and always gains room for
        // a full segment.
        if (blobBuf.size() == used)
            blobBuf.resize(std::max<qsizetype>(blobBuf.size() * 2, used + kBlobChunk));
        unsigned got = 0;
        // Each read asks for at most one segment's worth, as the 16-bit segment size allows.
        const unsigned room = unsigned(std::min<qsizetype>(blobBuf.size() - used, kBlobChunk));
        const int r = blob->getSegment(st(), room, blobBuf.data() + used, &got);
        if (r == IStatus::RESULT_NO_DATA)
            break;
        // RESULT_SEGMENT means the segment was cut to fit the room given; the rest comes with the
        // next call, so it is counted like a whole one.
        if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT)
            st.check();
        used += got;
    }
    blob->close(st());
    st.check();
    blob.take();
    // Size only shrinks logically: capacity stays for the next blob.
    blobBuf.truncate(used);
    return blobBuf;
}

namespace {

// Text of one array element, as a column of the element's type would show it.
QString arrayElementText(const ISC_ARRAY_DESC &desc, const unsigned char *p, TextCodec &codec)
{
    // The descriptor's scale is negative for places, so this turns it into a positive count of
    // digits after the point.
    const int scale = -desc.array_desc_scale;
    auto integer = [&](qint64 v) {
        // Integers with places become a Decimal with that many places before turning into text;
        // plain integers are printed as they are.
        return scale > 0 ? Decimal(v, scale).toString() : QString::number(v);
    };
    switch (desc.array_desc_dtype) {
    case blr_short: return integer(readAt<ISC_SHORT>(p, 0));
    case blr_long: return integer(readAt<ISC_LONG>(p, 0));
    case blr_int64: return integer(readAt<ISC_INT64>(p, 0));
    case blr_float: return valueToText(QVariant(readAt<float>(p, 0)), ftFloat);
    case blr_double:
    case blr_d_float: return valueToText(QVariant(readAt<double>(p, 0)), ftFloat);
    case blr_bool: return valueToText(QVariant(readAt<FB_BOOLEAN>(p, 0) != 0), ftBoolean);
    case blr_sql_date: return valueToText(QVariant(decodeDate(readAt<ISC_DATE>(p, 0))), ftDate);
    case blr_sql_time: return valueToText(QVariant(decodeTime(readAt<ISC_TIME>(p, 0))), ftTime);
    // Timestamp elements are read as UTC, as timestamp columns are in deliverValue.
    case blr_timestamp:
        return valueToText(QDateTime(decodeDate(readAt<ISC_DATE>(p, 0)),
                                     decodeTime(readAt<ISC_TIME>(p, sizeof(ISC_DATE))), Qt::UTC),
                           ftDateTime);
    case blr_text: {
        // CHAR elements come blank-padded to their width; the pad says nothing.
        qsizetype n = desc.array_desc_length;
        while (n > 0 && p[n - 1] == ' ')
            --n;
        // The trailing blanks are removed before decoding, so an element of blanks only gives an
        // empty string.
        return codec.decode(reinterpret_cast<const char *>(p), n);
    }
    case blr_varying:
    case blr_cstring: {
        // A slice holds a VARCHAR element as text ended by a NUL within its width.
        const auto *c = reinterpret_cast<const char *>(p);
        // strnlen stops at the NUL, but never past the element's width plus the 2 extra bytes a
        // varying element takes.
        return codec.decode(c, qsizetype(strnlen(c, size_t(desc.array_desc_length) + 2)));
    }
    default:
        return QStringLiteral("?");
    }
}

// Varying and C-string elements take 2 bytes more than their declared length: a length of 10 gives
// 12 bytes per element.
int arrayElementSize(const ISC_ARRAY_DESC &desc)
{
    return desc.array_desc_dtype == blr_varying || desc.array_desc_dtype == blr_cstring
        ? desc.array_desc_length + 2
        : desc.array_desc_length;
}

} // namespace

QString Connection::Impl::readArray(ITransaction *tra, const OutColumn &oc, const ISC_QUAD &id)
{
    // Arrays are read through the client library's older interface, which finds the
    // bounds and element type and builds the slice description itself.
    ISC_STATUS_ARRAY sv{};
    // Any nonzero result of an old-interface call throws an FbError naming the table column, with
    // the engine's messages read out of the status vector by fb_interpret.
    auto check = [&](ISC_STATUS r) {
        if (r == 0)
            return;
        QStringList lines;
        const ISC_STATUS *p = sv;
        char line[512];
        while (fb_interpret(line, sizeof line, &p))
            lines << codec->decode(line, qsizetype(std::strlen(line)));
        throw FbError(QStringLiteral("Column %1.%2: the array cannot be read: %3")
                          .arg(codec->decode(oc.relation.constData(), oc.relation.size()),
                               codec->decode(oc.field.constData(), oc.field.size()), lines.join(u'\n')),
                      int(isc_sqlcode(sv)), sv[0] == isc_arg_gds ? long(sv[1]) : 0);
    };
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // The old interface needs database and transaction handles, taken from the current attachment
    // and transaction.
    check(fb_get_database_handle(sv, &db, att));
    check(fb_get_transaction_handle(sv, &tr, tra));

    // The NUL between the names keeps "AB"+"C" and "A"+"BC" apart as keys.
    const QByteArray key = oc.relation + '\0' + oc.field;
    auto it = arrayDescs.constFind(key);
    if (it == arrayDescs.constEnd()) {
        if (oc.relation.isEmpty() || oc.field.isEmpty())
            throw FbError(QStringLiteral("An array column of this result names no table column: it cannot be read"));
        ISC_ARRAY_DESC desc{};
        // The bounds and element type are looked up once per table column and cached until detach.
        check(isc_array_lookup_bounds(sv, &db, &tr, oc.relation.constData(), oc.field.constData(), &desc));
        it = arrayDescs.insert(key, desc);
    }
    const ISC_ARRAY_DESC &desc = *it;
    // The dimension count is held between 1 and 16 before it indexes the bounds.
    const int dims = std::clamp<int>(desc.array_desc_dimensions, 1, 16);
    qint64 count = 1;
    // Elements multiply over the dimensions: bounds [1:3] and [0:1] give 3 × 2 = 6; an inverted
    // bound counts as 0.
    for (int d = 0; d < dims; ++d)
        count *= std::max<qint64>(0, qint64(desc.array_desc_bounds[d].array_bound_upper)
                                         - desc.array_desc_bounds[d].array_bound_lower + 1);
    const int elementSize = arrayElementSize(desc);
    // One byte more than the data, so the buffer is never empty even when the array has no
    // elements.
    std::vector<unsigned char> slice(size_t(count * elementSize) + 1, 0);
    ISC_LONG length = ISC_LONG(count * elementSize);
    ISC_QUAD quad = id;
    // With no elements there is nothing to fetch, and the output is only braces.
    if (count > 0)
        check(isc_array_get_slice(sv, &db, &tr, &quad, &desc, slice.data(), &length));

    // Elements come in row-major order: the last subscript runs fastest.
    QString out;
    qint64 next = 0;
    // Recurses once per dimension and takes elements from the slice in order; bounds [1:3] and
    // [0:1] give "{{a, b}, {c, d}, {e, f}}".
    auto level = [&](auto &&self, int d) -> void {
        out += u'{';
        const qint64 n = std::max<qint64>(0, qint64(desc.array_desc_bounds[d].array_bound_upper)
                                                 - desc.array_desc_bounds[d].array_bound_lower + 1);
        for (qint64 i = 0; i < n; ++i) {
            if (i > 0)
                out += QStringLiteral(", ");
            if (d + 1 < dims)
                self(self, d + 1);
            else
                out += arrayElementText(desc, slice.data() + next++ * elementSize, *codec);
        }
        out += u'}';
    };
    level(level, 0);
    return out;
}

// Describes the output message for a sink that reads the buffer itself; columns it cannot read
// alone become Call, and their indexes go into *calls in column order.
MessagePlan Connection::Impl::messagePlan(const std::vector<OutColumn> &plan, std::vector<int> *calls) const
{
    MessagePlan mp;
    // dayZero and ticksPerMs let the sink decode dates and times as decodeDate and decodeTime do:
    // Julian day = days + 2400001, milliseconds = ticks / 10.
    mp.dayZero = kIscEpochJulianDay;
    mp.ticksPerMs = 10;
    calls->clear();
    for (const OutColumn &oc : plan) {
        MessageColumn mc;
        mc.offset = oc.offset;
        mc.nullOffset = oc.nullOffset;
        mc.length = oc.length;
        mc.scale = oc.scale;
        using M = MessageColumn;
        switch (oc.kind) {
        case OutKind::Null: mc.kind = M::Null; break;
        // The byte width picks the integer size: 2, 4, or anything else as 8.
        case OutKind::Int: mc.kind = oc.length == 2 ? M::Int16 : oc.length == 4 ? M::Int32 : M::Int64; break;
        case OutKind::Scaled: mc.kind = oc.length == 2 ? M::Scaled16 : oc.length == 4 ? M::Scaled32 : M::Scaled64; break;
        case OutKind::ScaledDouble: mc.kind = M::ScaledDouble; break;
        case OutKind::Double: mc.kind = M::Double; break;
        case OutKind::Float: mc.kind = M::Float; break;
        case OutKind::Bool: mc.kind = M::Bool; break;
        case OutKind::Date: mc.kind = M::Date; break;
        case OutKind::Time: mc.kind = M::Time; break;
        case OutKind::Timestamp: mc.kind = M::Timestamp; break;
        case OutKind::AnsiVar:
        case OutKind::BytesVar: mc.kind = M::Varying; break;
        // Whether padded code page 950 text is trimmed follows the Trim Char setting; binary fixed
        // values are never trimmed.
        case OutKind::AnsiFixed: mc.kind = params.trimChar ? M::FixedTrimmed : M::Fixed; break;
        case OutKind::BytesFixed: mc.kind = M::Fixed; break;
        case OutKind::WideVar:
        case OutKind::WideFixed:
        case OutKind::BlobBinary:
        case OutKind::BlobAnsi:
        case OutKind::BlobWide:
        case OutKind::Array:
            // Wide text, blobs and arrays need a codec or a server read, so deliverValue handles
            // them per row.
            mc.kind = M::Call;
            calls->push_back(int(mp.columns.size()));
            break;
        }
        mp.columns.push_back(mc);
    }
    return mp;
}

// Fills one row: each value by its own call, or, with calls given, message ranges for the sink
// interleaved with the values that need the connection.
void Connection::Impl::deliverRow(Status &st, ITransaction *tra, const std::vector<OutColumn> &plan,
                                  const unsigned char *buf, RowSink *sink, const std::vector<int> *calls)
{
    sink->beginRow();
    if (calls) {
        // In column order, so that the row is laid out as it would be value by value.
        int from = 0;
        // Columns 0 to 4 with calls {1, 3} give setMessage 0..1, value 1, setMessage 2..3, value
        // 3, then setMessage 4..5; each range is half-open.
        for (const int c : *calls) {
            if (c > from)
                sink->setMessage(buf, from, c);
            deliverValue(st, tra, plan[size_t(c)], c, buf, sink);
            from = c + 1;
        }
        if (from < int(plan.size()))
            sink->setMessage(buf, from, int(plan.size()));
    } else {
        const int n = int(plan.size());
        for (int c = 0; c < n; ++c)
            deliverValue(st, tra, plan[size_t(c)], c, buf, sink);
    }
    sink->endRow();
}

void Connection::Impl::deliverValue(Status &st, ITransaction *tra, const OutColumn &oc, int c,
                                    const unsigned char *buf, RowSink *sink)
{
    // A column of type NULL is always null; the others test their null indicator first, so no
    // field of a NULL value is read.
    if (oc.kind == OutKind::Null || readAt<short>(buf, oc.nullOffset) != 0) {
        sink->setNull(c);
        return;
    }
    const unsigned off = oc.offset;
    switch (oc.kind) {
    case OutKind::Null:
        break;
    case OutKind::Int:
        // The byte width picks the integer size, as in messagePlan.
        if (oc.length == 2)
            sink->setInt(c, readAt<ISC_SHORT>(buf, off));
        else if (oc.length == 4)
            sink->setInt(c, readAt<ISC_LONG>(buf, off));
        else
            sink->setInt(c, readAt<ISC_INT64>(buf, off));
        break;
    case OutKind::Scaled: {
        qint64 v = oc.length == 2 ? readAt<ISC_SHORT>(buf, off)
                   : oc.length == 4 ? readAt<ISC_LONG>(buf, off)
                                    : readAt<ISC_INT64>(buf, off);
        // The stored integer together with the column's places; 12345 with 2 places stands for
        // 123.45.
        sink->setDecimal(c, Decimal(v, oc.scale));
        break;
    }
    case OutKind::ScaledDouble: {
        // Scaled up and rounded to the nearest integer: a stored 0.29 with 2 places gives
        // 28.999999999999996, which llround turns into 29.
        const double x = readAt<double>(buf, off) * std::pow(10.0, oc.scale);
        sink->setDecimal(c, Decimal(Decimal::Int(std::llround(x)), oc.scale));
        break;
    }
    case OutKind::Double:
        sink->setDouble(c, readAt<double>(buf, off));
        break;
    case OutKind::Float:
        sink->setDouble(c, double(readAt<float>(buf, off)));
        break;
    case OutKind::Bool:
        sink->setBool(c, readAt<FB_BOOLEAN>(buf, off) != 0);
        break;
    case OutKind::Date:
        sink->setDate(c, decodeDate(readAt<ISC_DATE>(buf, off)));
        break;
    case OutKind::Time:
        sink->setTime(c, decodeTime(readAt<ISC_TIME>(buf, off)));
        break;
    case OutKind::Timestamp: {
        const ISC_DATE d = readAt<ISC_DATE>(buf, off);
        const ISC_TIME t = readAt<ISC_TIME>(buf, off + sizeof(ISC_DATE));
        // Ticks within one day take the fast path: day 40587 with 36,000,000 ticks gives (40587 +
        // 2400001 − 2440588) × 86,400,000 + 3,600,000 = 3,600,000 ms, one hour after the epoch.
        if (t < kIscTicksPerDay) {
            // Straight from the day and time counts: building the value from a date
            // and a time costs a calendar conversion per row.
            const qint64 ms = (qint64(d) + kIscEpochJulianDay - kUnixEpochJulianDay) * kMsPerDay + t / 10;
            sink->setDateTime(c, QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        } else {
            // A tick count past one day falls back to building the value from the decoded date and
            // time.
            sink->setDateTime(c, QDateTime(decodeDate(d), decodeTime(t), Qt::UTC));
        }
        break;
    }
    case OutKind::AnsiVar:
        // Varying text is a 2-byte length followed by that many bytes.
        sink->setAnsi(c, reinterpret_cast<const char *>(buf + off + 2), readAt<ISC_USHORT>(buf, off));
        break;
    case OutKind::AnsiFixed: {
        const char *p = reinterpret_cast<const char *>(buf + off);
        qsizetype len = oc.length;
        // A trail byte of code page 950 is never a blank, so this cannot cut a character.
        if (params.trimChar)
            while (len > 0 && p[len - 1] == ' ')
                --len;
        sink->setAnsi(c, p, len);
        break;
    }
    case OutKind::WideVar:
        sink->setText(c, oc.codec->decode(reinterpret_cast<const char *>(buf + off + 2),
                                          readAt<ISC_USHORT>(buf, off)));
        break;
    case OutKind::WideFixed: {
        // Multi-byte CHAR(n) arrives blank-padded to its byte width; a value has
        // at most n characters.
        QString s = oc.codec->decode(reinterpret_cast<const char *>(buf + off), oc.length);
        qsizetype len = s.size();
        // With trimming off, padding is still cut back to the declared character count: a UTF8
        // CHAR(3) holding "ab" decodes to "ab" and ten blanks, and comes out as "ab ".
        const qsizetype keep = params.trimChar ? 0 : oc.charLength;
        while (len > keep && s[len - 1] == u' ')
            --len;
        s.truncate(len);
        sink->setText(c, s);
        break;
    }
    case OutKind::BytesVar:
        sink->setBlob(c, reinterpret_cast<const char *>(buf + off + 2), readAt<ISC_USHORT>(buf, off));
        break;
    case OutKind::BytesFixed:
        sink->setBlob(c, reinterpret_cast<const char *>(buf + off), oc.length);
        break;
    case OutKind::BlobBinary:
    case OutKind::BlobAnsi:
    case OutKind::BlobWide: {
        // The data lives in the shared blob buffer, which the next readBlob overwrites, so it is
        // handed to the sink at once.
        const QByteArray &data = readBlob(st, tra, readAt<ISC_QUAD>(buf, off));
        if (oc.kind == OutKind::BlobBinary)
            sink->setBlob(c, data.constData(), data.size());
        else if (oc.kind == OutKind::BlobAnsi)
            sink->setAnsi(c, data.constData(), data.size());
        else
            sink->setText(c, oc.codec->decode(data.constData(), data.size()));
        break;
    }
    case OutKind::Array:
        // The array arrives as one text value built by readArray.
        sink->setText(c, readArray(tra, oc, readAt<ISC_QUAD>(buf, off)));
        break;
    }
}

} // namespace rpt::fb
