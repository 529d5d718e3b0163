// The print and preview modules reading temp.cds into their rows, against the disk's floor.
//
//   bench_cdsread [rows | path/to/temp.cds]      (default 1,000,000 rows)
//
// Without a file it writes one of `rows` rows of the six mixed columns bench_handoff
// writes. Each reading runs in a fresh process of its own so that its peak memory is
// its own, interleaved, three times each:
//   - the module's load (loadReportData): the file checked and its rows indexed, which
//     is all that stands before page 1;
//   - the load and every cell of every row read once, in order, as a print reads them;
//   - the floor: the file's bytes read in 1 MB pieces, which is all a reader cannot avoid.
// Prints the best time and CPU of each with the ratio to the floor, and the module's peak
// memory above its start against the size of the file and of what it holds.

#include "modules/report/ReportData.h"
#include "platform/core/CodePage.h"
#include "platform/db/ClientDataSet.h"
#include "BenchRows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace rpt;

namespace {

void writeRows(const QString &path, int rows)
{
    TClientDataSet cds(nullptr, "CDS_RPT");
    bench::fillSixColumns(cds, rows);
    cds.SaveToFile(path);
}

double kbOf(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &l : status.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(qstrlen(key)).trimmed().split(' ').first().toDouble();
    return 0;
}

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// In the child: one reading; prints "ms cpu-ms peak-kB-above-start rows row-bytes".
int child(const QString &mode, const QString &path)
{
    const double startKb = kbOf("VmRSS:");
    const double cpu0 = cpuMs();
    QElapsedTimer t;
    t.start();
    qsizetype rows = 0, rowBytes = 0;
    if (mode.startsWith(QLatin1String("module"))) {
        QString headerError;
        const report::ReportData data = report::loadReportData(path, QString(), &headerError);
        rows = data.rowCount();
        if (mode == QLatin1String("module-all")) {
            qsizetype nulls = 0;
            for (qsizetype r = 0; r < rows; ++r)
                for (int f = 0; f < data.columns().size(); ++f)
                    nulls += !data.value(r, f).isValid();
            if (nulls < 0 || !data.readError().isEmpty())
                return 1;
        }
        rowBytes = data.rowBytes();
    } else {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return 1;
        std::unique_ptr<char[]> buffer(new char[1 << 20]);
        qint64 got;
        while ((got = f.read(buffer.get(), 1 << 20)) > 0)
            rowBytes += got;
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("%.1f %.1f %.0f %lld %lld\n", ms, cpuMs() - cpu0, kbOf("VmHWM:") - startKb, qlonglong(rows),
                qlonglong(rowBytes));
    return 0;
}

struct Reading {
    double ms = 0, cpuMs = 0, peakKb = 0;
    qlonglong rows = 0, rowBytes = 0;
    bool ok = false;
};

Reading run(const QString &mode, const QString &path)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, path});
    Reading r;
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s", p.readAllStandardError().constData());
        return r;
    }
    const QList<QByteArray> f = p.readAllStandardOutput().simplified().split(' ');
    if (f.size() != 5)
        return r;
    r = Reading{f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toLongLong(), f[4].toLongLong(), true};
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3]);

    QTemporaryDir dir;
    QString path = args.value(1);
    if (!QFile::exists(path)) {
        const int rows = path.isEmpty() ? 1000000 : path.toInt();
        path = dir.filePath(QStringLiteral("temp.cds"));
        std::printf("writing %d rows...\n", rows);
        std::fflush(stdout);
        writeRows(path, rows);
    }
    const double fileMb = QFile(path).size() / 1e6;

    const char *modes[] = {"module", "module-all", "floor"};
    Reading best[3];
    for (int rep = 0; rep < 3; ++rep)
        for (int i = 0; i < 3; ++i) {
            const Reading r = run(QString::fromLatin1(modes[i]), path);
            if (!r.ok) {
                std::printf("reading %s failed\n", modes[i]);
                return 1;
            }
            if (!best[i].ok || r.ms < best[i].ms)
                best[i] = r;
        }
    const Reading &m = best[0], &all = best[1], &f = best[2];
    std::printf("\ntemp.cds: %.1f MB, %lld rows; the module holds %.1f MB (%s)\n", fileMb, m.rows, all.rowBytes / 1e6,
                all.rowBytes < fileMb * 1e6 / 4 ? "an index and a few blocks, the rows stay in the file"
                                                : "the rows as compact records");
    std::printf("%-34s %10s %10s %8s %12s\n", "", "best (ms)", "CPU (ms)", "x floor", "peak (MB)");
    auto line = [&](const char *label, const Reading &r) {
        std::printf("%-34s %10.0f %10.0f %8.2f %12.1f\n", label, r.ms, r.cpuMs, r.ms / std::max(f.ms, 1.0),
                    r.peakKb * 1024.0 / 1e6);
    };
    line("load (loadReportData)", m);
    line("load and read every cell once", all);
    line("floor: the bytes read in 1 MB", f);
    std::printf("peak above the start, reading every cell: %.2f x the file\n",
                all.peakKb * 1024.0 / 1e6 / std::max(fileMb, 0.001));
    return 0;
}
