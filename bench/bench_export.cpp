// Exports a 1,000,000-row report (integer, exact decimal, date, two Chinese texts,
// timestamp; grouped by day with subtotals) to CSV and to XLSX, and prints the time and
// how much the peak memory grew beyond the rows themselves.
//
//   bench_export [rows] [output-folder]
//
// Figures only; it never fails on a time.

#include "modules/ReportFixtures.h"
#include "modules/report/CsvExport.h"
#include "modules/report/ReportRenderer.h"
#include "modules/report/XlsxExport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace rpt::report;

namespace {

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    QTemporaryDir tmp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();

    // The benchmark's usual template, grouped by day so subtotal rows are part of it.
    QJsonObject json = QJsonDocument::fromJson(fixtures::wideSalesTemplate()).object();
    json[QStringLiteral("groups")] = QStringLiteral("SALE_DATE");
    QString error;
    auto parsed = parseTemplate(QJsonDocument(json).toJson(), &error);
    if (!parsed) {
        std::fprintf(stderr, "template: %s\n", qPrintable(error));
        return 1;
    }
    TemplateLoad load;
    load.tpl = *parsed;
    load.ok = true;

    QElapsedTimer t;
    t.start();
    ReportRenderer report(fixtures::wideSales(rows), load);
    const double layoutMs = t.nsecsElapsed() / 1e6;
    const long rssReport = peakRssKb();

    struct Run {
        const char *name;
        QString file;
        bool (*write)(const ReportRenderer &, const QString &, QString *, const ExportProgress &);
    };
    const Run runs[] = {
        {"CSV ", folder + QStringLiteral("/bench.csv"),
         [](const ReportRenderer &r, const QString &f, QString *e, const ExportProgress &p) { return writeCsv(r, f, e, p); }},
        {"XLSX", folder + QStringLiteral("/bench.xlsx"),
         [](const ReportRenderer &r, const QString &f, QString *e, const ExportProgress &p) { return writeXlsx(r, f, e, p); }},
    };
    std::printf("rows                  %d (%zu groups)\n", rows, report.groups().size());
    std::printf("layout                %.0f ms, peak RSS with the rows %ld KiB\n", layoutMs, rssReport);
    long before = rssReport;
    for (const Run &r : runs) {
        const double cpu0 = cpuSeconds();
        t.restart();
        if (!r.write(report, r.file, &error, {})) {
            std::fprintf(stderr, "%s: %s\n", r.name, qPrintable(error));
            return 1;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        const long peak = peakRssKb();
        std::printf("%s                  %.1f s wall, %.1f s CPU, %.0f rows/s, %lld MiB, peak RSS +%ld KiB\n", r.name,
                    ms / 1000.0, cpuSeconds() - cpu0, rows / (ms / 1000.0),
                    static_cast<long long>(QFileInfo(r.file).size() >> 20), peak - before);
        before = peak;
    }
    return 0;
}
