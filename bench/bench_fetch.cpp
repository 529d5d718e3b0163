// Fetching a large result into the client dataset, against the client library's floor.
//
//   bench_fetch [rows]      (default 1,000,000)
//
// Builds an embedded Firebird database with `rows` rows of six mixed columns, then in
// child processes (so each peak memory figure is its own), interleaved, three times each:
// our fetch into CDS_RPT through the provider chain, and the floor: a bare loop on the
// client library's API running the same query and fetching every row into one buffer,
// nothing else. Prints the best wall and CPU time of each and their ratios; then, once,
// isql-fb printing the same query to /dev/null, which formats every value as text.

#include "FbTestDb.h"
#include "Fixtures.h"
#include "ProcStatus.h"
#include "platform/db/ClientDataSet.h"
#include "platform/firebird/FbEmbedded.h"
#include "run/ReportQuery.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <vector>

using namespace rpt;
using rpt::bench::statusMb;

static const char *kQuery = "select id, amount, sale_day, code, name, stamp from big";

static long childPeakKb()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_maxrss;
}

// CPU time of this process (every thread, the embedded engine's too): under load a
// fairer figure than the wall clock.
static qint64 cpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (qint64(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

static int fetchOnly(const QString &dir)
{
    QObject owner;
    const RunComponents c = createRunComponents(&owner, dir);
    TClientDataSet *cds = c.CDS_RPT;
    cds->SetCommandText(QString::fromLatin1(kQuery));
    c.SQLConnection1->Open();
    const double baseMb = statusMb("VmRSS:");
    QElapsedTimer t;
    const qint64 cpu0 = cpuMs();
    t.start();
    cds->Open();
    const qint64 ms = t.elapsed();
    const qint64 cpu = cpuMs() - cpu0;
    // Rows are views into blocks: the row handles written plus the bytes they hold. The
    // index's reserved tail is left out: it is mapped but never touched, so it costs nothing.
    qint64 bytes = qint64(cds->Rows().size() * sizeof(QByteArray));
    for (const QByteArray &r : cds->Rows())
        bytes += r.size();
    std::printf("%lld %d %lld %.1f %.1f %lld\n", ms, cds->RecordCount(), bytes, baseMb, statusMb("VmHWM:"), cpu);
    return 0;
}

// The floor: the same statement through the client library alone. Attaching is not
// timed, as our figure does not time the connection either.
static int bareFetch(const QString &db)
{
    using namespace Firebird;
    fb::prepareClientEnvironment();
    IMaster *master = fb_get_master_interface();
    ThrowStatusWrapper st(master->getStatus());
    try {
        IXpbBuilder *dpb = master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&st, isc_dpb_lc_ctype, "NONE");
        IProvider *prov = master->getDispatcher();
        IAttachment *att = prov->attachDatabase(&st, QFile::encodeName(db).constData(), dpb->getBufferLength(&st),
                                                dpb->getBuffer(&st));
        QElapsedTimer t;
        const qint64 cpu0 = cpuMs();
        t.start();
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                     isc_tpb_wait};
        ITransaction *tra = att->startTransaction(&st, sizeof tpb, tpb);
        IStatement *stmt = att->prepare(&st, tra, 0, kQuery, 3, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata *meta = stmt->getOutputMetadata(&st);
        std::vector<quint64> buf(meta->getMessageLength(&st) / 8 + 1);
        IResultSet *rs = stmt->openCursor(&st, tra, nullptr, nullptr, meta, 0);
        qint64 rows = 0;
        while (rs->fetchNext(&st, buf.data()) == IStatus::RESULT_OK)
            ++rows;
        rs->close(&st);
        stmt->free(&st);
        tra->rollback(&st);
        const qint64 ms = t.elapsed();
        const qint64 cpu = cpuMs() - cpu0;
        meta->release();
        att->detach(&st);
        prov->release();
        dpb->dispose();
        std::printf("%lld %lld %lld\n", ms, rows, cpu);
    } catch (const FbException &e) {
        char text[1024];
        master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
        std::fprintf(stderr, "%s\n", text);
        return 1;
    }
    st.dispose();
    return 0;
}

// Runs this program as a child with `args`; its output split at blanks, empty on failure.
static QStringList child(const QString &self, const QStringList &args)
{
    QProcess p;
    p.start(self, args);
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::printf("%s failed: %s\n", qPrintable(args.value(0)), p.readAllStandardError().constData());
        return {};
    }
    return QString::fromLatin1(p.readAllStandardOutput()).simplified().split(' ');
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == "--fetch-only")
        return fetchOnly(args[2]);
    if (args.size() >= 3 && args[1] == "--bare")
        return bareFetch(args[2]);
    const int rows = args.size() >= 2 ? args[1].toInt() : 1000000;

    QTemporaryDir dir;
    // For profiling a child by hand (bench_fetch --fetch-only DIR, --bare DIR/bench.fdb).
    if (qEnvironmentVariableIsSet("BENCH_FETCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("database kept in %s\n", qPrintable(dir.path()));
    }
    const QString db = dir.filePath("bench.fdb");
    std::printf("building %d rows...\n", rows);
    std::fflush(stdout);
    const auto params = test::createFbTestDb(
        dir.path(), QString(),
        {"CREATE TABLE big (id INTEGER, amount NUMERIC(15,2), sale_day DATE, code VARCHAR(12), name VARCHAR(40), stamp TIMESTAMP)",
         test::FbStatement(QString("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN "
                                   "INSERT INTO big VALUES (:i, :i * 1.25, DATEADD(MOD(:i, 3650) DAY TO DATE '2015-01-01'), "
                                   "'P' || LPAD(:i, 9, '0'), 'Product name number ' || :i, "
                                   "DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 08:00:00')); i = i + 1; END END")
                               .arg(rows))},
        "bench.fdb");
    fixtures::writeDbxConnections(dir.path(), db);

    // Raw size: the values as the database hands them over (fixed widths plus text bytes).
    const double rawPerRow = 4 + 8 + 4 + 10 + 26 + 8;
    const double rawMb = rawPerRow * rows / 1e6;

    // Ours and the bare loop, each in children of their own, taking turns.
    QStringList out;
    qint64 oursBest = LLONG_MAX, bareBest = LLONG_MAX, bareRows = 0;
    qint64 oursCpu = LLONG_MAX, bareCpu = LLONG_MAX;
    long oursKb = 0;
    for (int rep = 0; rep < 3; ++rep) {
        const QStringList o = child(app.applicationFilePath(), {"--fetch-only", dir.path()});
        if (o.size() < 6)
            return 1;
        oursCpu = std::min(oursCpu, o[5].toLongLong());
        if (rep == 0)
            oursKb = childPeakKb(); // before any other child: the peak is ours alone
        if (o[0].toLongLong() < oursBest) {
            oursBest = o[0].toLongLong();
            out = o;
        }
        const QStringList b = child(app.applicationFilePath(), {"--bare", db});
        if (b.size() < 3)
            return 1;
        bareCpu = std::min(bareCpu, b[2].toLongLong());
        bareBest = std::min(bareBest, b[0].toLongLong());
        bareRows = b[1].toLongLong();
    }
    if (bareRows != out[1].toLongLong()) {
        std::printf("the bare loop fetched %lld rows, ours %s\n", bareRows, qPrintable(out[1]));
        return 1;
    }
    const qint64 oursWall = oursBest;
    QElapsedTimer t;

    // For comparison: isql-fb reading the same rows, formatting them and throwing the text away.
    QFile q(dir.filePath("q.sql"));
    q.open(QIODevice::WriteOnly);
    q.write(QByteArray("SET HEADING OFF;\n") + kQuery + ";\n");
    q.close();
    QProcess isql;
    isql.setStandardOutputFile("/dev/null");
    t.restart();
    isql.start("isql-fb", {"-q", "-user", "SYSDBA", "-i", q.fileName(), db});
    isql.waitForFinished(-1);
    const qint64 isqlWall = t.elapsed();

    std::printf("\nrows: %d, raw data: %.1f MB\n", rows, rawMb);
    std::printf("%-34s %12s %12s %14s\n", "", "wall (ms)", "CPU (ms)", "peak RSS (MB)");
    std::printf("%-34s %12lld %12lld %14.1f\n", "CDS_RPT->Open()", oursWall, oursCpu, oursKb / 1024.0);
    std::printf("%-34s %12lld %12lld %14s\n", "floor: bare client-library loop", bareBest, bareCpu, "");
    std::printf("%-34s %12lld %12s %14s\n", "isql-fb to /dev/null (once)", isqlWall, "", "");
    std::printf("\nfetch: %.2f x the bare loop by the wall clock, %.2f x by CPU time (target <= 1.1)\n",
                double(oursWall) / double(std::max<qint64>(bareBest, 1)),
                double(oursCpu) / double(std::max<qint64>(bareCpu, 1)));
    std::printf("record storage: %.1f MB = %.2f x raw (target <= 2)\n", out[2].toDouble() / 1e6,
                out[2].toDouble() / 1e6 / rawMb);
    const double growth = out[4].toDouble() - out[3].toDouble();
    std::printf("peak RSS growth during the fetch: %.1f MB = %.2f x raw (libraries and engine before it: %.1f MB)\n",
                growth, growth / rawMb, out[3].toDouble());
    return 0;
}
