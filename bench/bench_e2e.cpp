// The unattended print of a large result, end to end: `RptDlg IDX "" auto` fetching
// the rows from Firebird and printing them to a PDF, against the floors of its two
// halves measured in the same run.
//
//   bench_e2e [rows] [runs]      (default 1,000,000 rows, 3 runs)
//
// Builds an embedded Firebird database with bench_fetch's table, a catalogue with one
// report over it and a template, and a folder holding copies of RptDlg and RptPrint.so
// as a shop's machine would. Each run times the whole program and samples the memory of
// its process tree; the floors (a bare fetch loop on the client library and a bare
// QPainter + QPdfWriter loop drawing the same cells) run between the program's runs, so
// a busy machine weighs on both alike. Figures only; it never fails on a time.

#include "FbTestDb.h"
#include "Fixtures.h"
#include "BenchRows.h"
#include "RenderFloor.h"
#include "modules/report/ReportData.h"
#include "modules/report/ReportTemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char *kQuery = "select id, amount, sale_day, code, name, stamp from big";

const char *kTemplate = rpt::bench::kSixColumnTemplate;

// Resident memory of a process and everything it started, in MB.
double treeRssMb(qint64 root)
{
    std::vector<qint64> pids{root};
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Parents come before their children often enough; a few passes catch grandchildren.
    for (int pass = 0; pass < 3; ++pass)
        for (const QString &name : all) {
            bool isPid = false;
            const qint64 pid = name.toLongLong(&isPid);
            if (!isPid || std::find(pids.begin(), pids.end(), pid) != pids.end())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() > 1 && std::find(pids.begin(), pids.end(), fields[1].toLongLong()) != pids.end())
                pids.push_back(pid);
        }
    double mb = 0;
    for (qint64 pid : pids) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                mb += l.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return mb;
}

// CPU seconds of this process, or of its children that have ended.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double seconds = 0;
    double cpu = 0;
    double treePeakMb = 0;     // sampled every 20 ms: the sum over the process tree
    double largestPeakMb = 0;  // the kernel's high-water mark of the largest process
    QString stderrText;
    bool ok = false;
};

// In a child of its own (--run), so that the kernel's high-water mark covers the
// program alone.
int runProgramChild(const QString &home)
{
    Run r;
    QFile::remove(home + QStringLiteral("/e2e.pdf"));
    QProcess p;
    p.setWorkingDirectory(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(home + QStringLiteral("/RptDlg"), {QStringLiteral("BENCH"), QString(), QStringLiteral("auto")});
    if (!p.waitForStarted(-1))
        return 1;
    while (!p.waitForFinished(20))
        r.treePeakMb = std::max(r.treePeakMb, treeRssMb(p.processId()));
    r.seconds = t.nsecsElapsed() / 1e9;
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    r.largestPeakMb = ru.ru_maxrss / 1024.0;
    r.cpu = cpuSeconds(RUSAGE_CHILDREN);
    const QByteArray err = p.readAllStandardError();
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
        && QFileInfo(home + QStringLiteral("/e2e.pdf")).size() > 0;
    std::printf("%.3f %.1f %.1f %.3f\n", r.seconds, r.treePeakMb, r.largestPeakMb, r.cpu);
    return r.ok ? 0 : 1;
}

Run runProgram(const QString &home)
{
    Run r;
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), home});
    p.waitForFinished(-1);
    r.stderrText = QString::fromUtf8(p.readAllStandardError());
    const QStringList out = QString::fromLatin1(p.readAllStandardOutput()).simplified().split(u' ');
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && out.size() >= 4;
    if (r.ok) {
        r.cpu = out[3].toDouble();
        r.seconds = out[0].toDouble();
        r.treePeakMb = out[1].toDouble();
        r.largestPeakMb = out[2].toDouble();
    }
    return r;
}

// A floor measured by a benchmark program run in a mode of its own, which prints its
// wall milliseconds first and its CPU milliseconds third; -1 when it cannot tell (e.g.
// an older program without that mode).
struct Floor {
    double seconds = -1, cpu = -1;
};
Floor floorOf(const QString &program, const QStringList &args)
{
    if (!QFileInfo(program).isExecutable())
        return {};
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QStringList out = QString::fromLatin1(p.readAllStandardOutput()).simplified().split(u' ');
    bool ok = false, cpuOk = false;
    const double ms = out.value(0).toDouble(&ok);
    const double cpu = out.value(2).toDouble(&cpuOk);
    if (!ok || ms <= 0)
        return {};
    return Floor{ms / 1000.0, cpuOk ? cpu / 1000.0 : -1};
}

// The rendering floor on the rows the program handed off (temp.cds stays after a run):
// the same texts at the same places, drawn by the bare loop. Preparing each batch of
// pages' texts is not timed.
int renderFloor(int argc, char **argv, const QString &home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString headerError;
    rpt::report::ReportRenderer report(
        rpt::report::loadReportData(home + QStringLiteral("/temp.cds"), home + QStringLiteral("/temp2.cds"), &headerError),
        rpt::report::loadTemplate(home + QStringLiteral("/bench.rtm")));
    const int pages = report.pageCount();
    {
        // The first use of a font loads it, which is not drawing.
        rpt::bench::FloorPdf warm(report, home + QStringLiteral("/warm.pdf"));
        if (!warm.begin())
            return 1;
        warm.page(report.page(0).texts);
        warm.end();
    }
    constexpr int kBatch = 256;
    rpt::bench::FloorPdf floor(report, home + QStringLiteral("/floor.pdf"));
    QElapsedTimer t;
    qint64 ns = 0;
    double cpu = 0;
    double cpu0 = cpuSeconds(RUSAGE_SELF);
    t.start();
    if (!floor.begin())
        return 1;
    ns += t.nsecsElapsed();
    cpu += cpuSeconds(RUSAGE_SELF) - cpu0;
    std::vector<std::vector<rpt::report::TextItem>> batch;
    for (int first = 0; first < pages; first += kBatch) {
        batch.clear();
        for (int i = first; i < std::min(pages, first + kBatch); ++i)
            batch.push_back(report.page(i).texts);
        cpu0 = cpuSeconds(RUSAGE_SELF);
        t.restart();
        for (const auto &texts : batch)
            floor.page(texts);
        ns += t.nsecsElapsed();
        cpu += cpuSeconds(RUSAGE_SELF) - cpu0;
    }
    cpu0 = cpuSeconds(RUSAGE_SELF);
    t.restart();
    if (!floor.end())
        return 1;
    ns += t.nsecsElapsed();
    cpu += cpuSeconds(RUSAGE_SELF) - cpu0;
    std::printf("%.0f %d %.0f\n", ns / 1e6, pages, cpu * 1000);
    return 0;
}

// The best of the runs: what the machine allows when other work leaves it alone.
double best(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

double worst(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--render-floor") == 0)
        return renderFloor(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--run"))
        return runProgramChild(args[2]);
    const int rows = args.size() > 1 ? std::max(1, args[1].toInt()) : 1000000;
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    const QString bin = QCoreApplication::applicationDirPath();

    QTemporaryDir dir;
    // To look at the run folder afterwards.
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("BENCH_KEEP"));
    const QString home = dir.path();
    std::printf("building %d rows...\n", rows);
    std::fflush(stdout);
    QStringList store{QStringLiteral("store_no VARCHAR(6)"), QStringLiteral("STORE_NAME VARCHAR(40)")};
    QStringList storeValues{QStringLiteral("'S001'"), QStringLiteral("'Store 1'")};
    for (int i = 2; i < 17; ++i) {
        store << QStringLiteral("c%1 VARCHAR(20)").arg(i);
        storeValues << QStringLiteral("'v%1'").arg(i);
    }
    rpt::test::createFbTestDb(
        home, QString(),
        {"CREATE TABLE big (id INTEGER, amount NUMERIC(15,2), sale_day DATE, code VARCHAR(12), name VARCHAR(40), stamp TIMESTAMP)",
         rpt::test::FbStatement(QString("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN "
                                        "INSERT INTO big VALUES (:i, :i * 1.25, DATEADD(MOD(:i, 3650) DAY TO DATE '2015-01-01'), "
                                        "'P' || LPAD(:i, 9, '0'), 'Product name number ' || :i, "
                                        "DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 08:00:00')); i = i + 1; END END")
                                    .arg(rows)),
         rpt::test::FbStatement(QStringLiteral("CREATE TABLE store_choise (%1)").arg(store.join(QStringLiteral(", ")))),
         rpt::test::FbStatement(QStringLiteral("INSERT INTO store_choise VALUES (%1)").arg(storeValues.join(QStringLiteral(", "))))},
        "bench.fdb");
    const QString db = home + QStringLiteral("/bench.fdb");
    fixtures::writeDbxConnections(home, db);
    fixtures::writeCompanyFile(home, QStringLiteral("Bench Company"));
    {
        QFile tpl(home + QStringLiteral("/bench.rtm"));
        if (!tpl.open(QIODevice::WriteOnly) || tpl.write(kTemplate) < 0)
            qFatal("cannot write the template");
    }
    fixtures::makeCatalogue(home,
                            {fixtures::Report{QStringLiteral("BENCH"), QStringLiteral("1"), QStringLiteral("Bench"),
                                              QString::fromLatin1(kQuery), QStringLiteral("1"),
                                              home + QStringLiteral("/bench.rtm"), QString()}},
                            {});
    {
        // Kept by the launcher, which updates only its own section.
        QFile ini(home + QStringLiteral("/rpttemp.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            qFatal("cannot write rpttemp.ini");
        ini.write(QStringLiteral("[print]\r\npdf=%1/e2e.pdf\r\n").arg(home).toUtf8());
    }
    for (const QString name : {QStringLiteral("RptDlg"), QStringLiteral("RptPrint.so")}) {
        if (!QFile::copy(bin + u'/' + name, home + u'/' + name)) {
            std::fprintf(stderr, "%s is not built next to the benchmark\n", qPrintable(name));
            return 1;
        }
        QFile(home + u'/' + name).setPermissions(QFile::permissions(bin + u'/' + name));
    }

    // Raw size: the values as the database hands them over (as bench_fetch counts them).
    const double rawMb = (4.0 + 8 + 4 + 10 + 26 + 8) * rows / 1e6;

    std::vector<double> times, cpus, trees, largest, fetchFloors, fetchCpus, renderFloors, renderCpus;
    auto shown = [](double seconds) {
        return seconds > 0 ? QStringLiteral("%1 s").arg(seconds, 0, 'f', 2) : QStringLiteral("n/a");
    };
    for (int i = 1; i <= runs; ++i) {
        const Run r = runProgram(home);
        if (!r.ok) {
            std::printf("run %d failed:\n%s\n", i, qPrintable(r.stderrText));
            return 1;
        }
        times.push_back(r.seconds);
        cpus.push_back(r.cpu);
        trees.push_back(r.treePeakMb);
        largest.push_back(r.largestPeakMb);
        const Floor fetch = floorOf(bin + QStringLiteral("/bench_fetch"), {QStringLiteral("--bare"), db});
        const Floor render = floorOf(QCoreApplication::applicationFilePath(), {QStringLiteral("--render-floor"), home});
        if (fetch.seconds > 0) {
            fetchFloors.push_back(fetch.seconds);
            fetchCpus.push_back(fetch.cpu);
        }
        if (render.seconds > 0) {
            renderFloors.push_back(render.seconds);
            renderCpus.push_back(render.cpu);
        }
        std::printf("run %d: %.2f s (CPU %.2f s), process tree peak %.1f MB (largest process %.1f MB); "
                    "floors: fetch %s (CPU %s), render %s (CPU %s)\n",
                    i, r.seconds, r.cpu, r.treePeakMb, r.largestPeakMb, qPrintable(shown(fetch.seconds)),
                    qPrintable(shown(fetch.cpu)), qPrintable(shown(render.seconds)), qPrintable(shown(render.cpu)));
        std::fflush(stdout);
    }
    const QString pdfInfo = QString::fromUtf8([&] {
        QProcess p;
        p.start(QStringLiteral("pdfinfo"), {home + QStringLiteral("/e2e.pdf")});
        p.waitForFinished(-1);
        return p.readAllStandardOutput();
    }());
    const auto pages = QRegularExpression(QStringLiteral("Pages:\\s*(\\d+)")).match(pdfInfo);

    const double t = best(times), fetch = best(fetchFloors), render = best(renderFloors);
    const double cpu = best(cpus), fetchCpu = best(fetchCpus), renderCpu = best(renderCpus);
    std::printf("\nrows: %d, raw data: %.1f MB, PDF pages: %s\n", rows, rawMb,
                pages.hasMatch() ? qPrintable(pages.captured(1)) : "?");
    std::printf("auto print to PDF (best of %d, each figure on its own): %.2f s, CPU %.2f s\n", runs, t, cpu);
    if (fetch > 0 && render > 0) {
        std::printf("floors: fetch %.2f s + render %.2f s = %.2f s; ratio %.2f x by the wall clock (target <= 1.2)\n",
                    fetch, render, fetch + render, t / (fetch + render));
        if (fetchCpu > 0 && renderCpu > 0)
            std::printf("floors by CPU: fetch %.2f s + render %.2f s = %.2f s; ratio %.2f x\n", fetchCpu, renderCpu,
                        fetchCpu + renderCpu, cpu / (fetchCpu + renderCpu));
    } else {
        std::printf("floors: not all measured (the fetch floor is bench_fetch --bare)\n");
    }
    std::printf("peak memory (highest of the runs), process tree: %.1f MB = %.2f x raw (target <= 2); largest "
                "process %.1f MB = %.2f x raw\n",
                worst(trees), worst(trees) / rawMb, worst(largest), worst(largest) / rawMb);
    return 0;
}
