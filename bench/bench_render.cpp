// Renders a 10,000-row report (integer, exact decimal, date, two Chinese texts,
// timestamp) to PDF and prints pages per second and peak memory.
//
// Its floor is a bare QPainter + QPdfWriter loop that draws the same texts at the same
// places in the same fonts, everything precomputed, with plain drawText. The two are
// run in turns, each on a fresh renderer, and the best time of each is compared: the
// ratio floor / ours is at least 1.0 when our renderer is as fast as the bare loop.
//
//   bench_render [rows] [output.pdf]
//
// Figures only; it never fails on a time.

#include "modules/ReportFixtures.h"
#include "modules/report/ReportRenderer.h"
#include "RenderFloor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace rpt::report;
using rpt::bench::FloorPage;
using rpt::bench::floorPdf;

namespace {

// CPU seconds of this process: the machine is shared, so wall time alone overstates
// the cost when other work runs beside the benchmark.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    QTemporaryDir tmp;
    const QString out = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.filePath(QStringLiteral("bench.pdf"));

    QString error;
    auto parsed = parseTemplate(fixtures::wideSalesTemplate(), &error);
    if (!parsed) {
        std::fprintf(stderr, "template: %s\n", qPrintable(error));
        return 1;
    }
    TemplateLoad load;
    load.tpl = *parsed;
    load.ok = true;

    ReportData data = fixtures::wideSales(rows);
    const long rssData = peakRssKb();

    // Warm-up: the first use of a font loads it, which is not the renderer's cost.
    {
        ReportRenderer warm(fixtures::wideSales(50), load);
        warm.writePdf(tmp.filePath(QStringLiteral("warm.pdf")), &error);
    }

    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    ReportRenderer report(std::move(data), load);
    const double layoutMs = t.nsecsElapsed() / 1e6;

    t.restart();
    qint64 items = 0;
    for (int i = 0; i < report.pageCount(); ++i)
        items += qint64(report.page(i).texts.size());
    const double listMs = t.nsecsElapsed() / 1e6;

    t.restart();
    if (!report.writePdf(out, &error)) {
        std::fprintf(stderr, "pdf: %s\n", qPrintable(error));
        return 1;
    }
    const double pdfMs = t.nsecsElapsed() / 1e6;
    const double cpuPdf = cpuSeconds() - cpu0;   // layout, display lists and PDF

    t.restart();
    const int previewPages = std::min(20, report.pageCount());
    for (int i = 0; i < previewPages; ++i)
        (void)report.pageImage(i, 96);
    const double imageMs = t.nsecsElapsed() / 1e6;

    // The built-in layout (no usable template) sizes its columns from a sample of rows.
    t.restart();
    ReportRenderer fallback(fixtures::wideSales(rows), loadTemplate(QString()));
    const double fallbackMs = t.nsecsElapsed() / 1e6;

    // Ours against the floor, in turns, each of ours on a fresh renderer (a warm text
    // cache would flatter it); the best of three of each.
    std::vector<FloorPage> floorPages(size_t(report.pageCount()));
    for (int i = 0; i < report.pageCount(); ++i)
        floorPages[size_t(i)].texts = report.page(i).texts;
    // CPU seconds of the process: both sides run on this one thread, and on a shared
    // machine the wall clock mostly measures the other work.
    double oursBest = 1e300, floorBest = 1e300, oursWall = 1e300, floorWall = 1e300;
    const QString turnPdf = tmp.filePath(QStringLiteral("turn.pdf"));
    for (int round = 0; round < 3; ++round) {
        ReportRenderer fresh(report.data(), load);
        t.restart();
        double c0 = cpuSeconds();
        if (!fresh.writePdf(turnPdf, &error)) {
            std::fprintf(stderr, "pdf: %s\n", qPrintable(error));
            return 1;
        }
        oursBest = std::min(oursBest, (cpuSeconds() - c0) * 1000);
        oursWall = std::min(oursWall, t.nsecsElapsed() / 1e6);
        t.restart();
        c0 = cpuSeconds();
        if (!floorPdf(report, floorPages, turnPdf)) {
            std::fprintf(stderr, "floor pdf could not be written\n");
            return 1;
        }
        floorBest = std::min(floorBest, (cpuSeconds() - c0) * 1000);
        floorWall = std::min(floorWall, t.nsecsElapsed() / 1e6);
    }

    const int pages = report.pageCount();
    std::printf("rows                  %d\n", rows);
    std::printf("pages                 %d\n", pages);
    std::printf("text items            %lld\n", static_cast<long long>(items));
    std::printf("layout (constructor)  %.1f ms\n", layoutMs);
    std::printf("display lists only    %.1f ms  (%.0f pages/s)\n", listMs, pages / (listMs / 1000.0));
    std::printf("PDF written           %.1f ms  (%.0f pages/s)\n", pdfMs, pages / (pdfMs / 1000.0));
    std::printf("layout + PDF          %.0f pages/s wall\n", pages / ((layoutMs + pdfMs) / 1000.0));
    std::printf("layout + lists + PDF  %.2f s CPU  (%.0f pages per CPU second)\n", cpuPdf, pages / cpuPdf);
    std::printf("PDF, ours (best of 3) %.1f ms CPU  (%.1f ms wall)\n", oursBest, oursWall);
    std::printf("PDF, bare floor       %.1f ms CPU  (%.1f ms wall; QPainter + QPdfWriter, texts and places precomputed)\n",
                floorBest, floorWall);
    std::printf("rendering ratio       %.2f x the floor  (floor / ours; target >= 1.0)\n", floorBest / oursBest);
    std::printf("built-in layout       %.1f ms  (%d pages, columns sized from a sample)\n", fallbackMs,
                fallback.pageCount());
    std::printf("preview images 96dpi  %.1f ms per page\n", imageMs / std::max(1, previewPages));
    std::printf("PDF size              %lld KiB\n", static_cast<long long>(QFileInfo(out).size() / 1024));
    std::printf("peak RSS              %ld KiB (data built: %ld KiB)\n", peakRssKb(), rssData);
    return 0;
}
