// Opening the preview on a large result: time from ShowForm to page 1 on screen, time
// until every page is counted, and peak memory against the raw data.
//
//   bench_preview [rows]      (default 1,000,000)
//
// A child process writes the hand-off files (the rows of bench_fetch's query: integer,
// NUMERIC(15,2), date, two texts, timestamp, about 60 bytes a row as the database hands
// them over); then each run is a child of its own, so each peak memory figure is the
// preview's alone: it loads RptPreview.so, calls ShowForm and watches the window
// offscreen. Figures only; it never fails on a time.

#include "platform/cds/CdsFile.h"
#include "platform/core/Decimal.h"
#include "BenchRows.h"
#include "ProcStatus.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace rpt;
using rpt::bench::statusMb;

namespace {

constexpr int kRuns = 3;

// The values as the database hands them over: fixed widths plus the text bytes.
qint64 rawRowBytes(qint64 id)
{
    const qint64 code = 10;                                             // 'P' and nine digits
    const qint64 name = 20 + QByteArray::number(id).size();             // "Product name number <id>"
    return 4 + 8 + 4 + code + name + 8;
}

class BenchRows : public cds::RecordSource {
public:
    explicit BenchRows(qsizetype rows) : m_rows(rows)
    {
        m_fields.Add(QStringLiteral("ID"), ftInteger);
        TFieldDef amount(QStringLiteral("AMOUNT"), ftBCD, 2);
        amount.Precision = 15;
        m_fields.append(amount);
        m_fields.Add(QStringLiteral("SALE_DAY"), ftDate);
        m_fields.Add(QStringLiteral("CODE"), ftString, 12);
        m_fields.Add(QStringLiteral("NAME"), ftString, 40);
        m_fields.Add(QStringLiteral("STAMP"), ftTimeStamp);
    }
    const TFieldDefs &fields() const override { return m_fields; }
    qsizetype rowCount() const override { return m_rows; }
    QVariant value(qsizetype row, int field) const override
    {
        switch (field) {
        case 0:
            return int(row);
        case 1:
            return QVariant::fromValue(Decimal(qint64(row) * 125, 2));
        case 2:
            return QDate(2015, 1, 1).addDays(row % 3650);
        case 3:
            return QStringLiteral("P%1").arg(row, 9, 10, QLatin1Char('0'));
        case 4:
            return QStringLiteral("Product name number %1").arg(row);
        default:
            return QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).addSecs(row);
        }
    }

private:
    qsizetype m_rows;
    TFieldDefs m_fields;
};

const char *kTemplate = bench::kSixColumnTemplate;

// CPU seconds of this process: on a shared machine the wall time of a run says as much
// about the other work as about ours.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int prepare(const QString &dir, qsizetype rows)
{
    cds::writeFile(dir + QStringLiteral("/temp.cds"), BenchRows(rows));
    cds::CdsTable header;
    for (int i = 0; i < 26; ++i)
        header.fieldDefs.Add(QStringLiteral("Field%1").arg(i), i == 13 ? ftMemo : ftString, i == 13 ? 0 : 50);
    QVector<QVariant> values(26);
    values[1] = QStringLiteral("2024/01/01");
    values[2] = QStringLiteral("2024/12/31");
    values[11] = QStringLiteral("台北忠孝門市");
    values[12] = QStringLiteral("大同生活百貨股份有限公司");
    header.rows.push_back(values);
    cds::writeFile(dir + QStringLiteral("/temp2.cds"), header);
    QFile tpl(dir + QStringLiteral("/bench.rtm"));
    if (!tpl.open(QIODevice::WriteOnly) || tpl.write(kTemplate) < 0)
        return 1;
    QFile ini(dir + QStringLiteral("/rpttemp.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("[rpttemp]\r\npath=%1/bench.rtm\r\ntempfile=%1/temp.cds\r\ntempfile2=%1/temp2.cds\r\n")
                  .arg(dir)
                  .toUtf8());
    return 0;
}

// One preview run: prints "page1_ms counted_ms base_mb page1_peak_mb peak_mb pages page1_cpu_ms".
int show(int argc, char **argv, const QString &dir)
{
    QApplication app(argc, argv);
    void *module = dlopen(QFile::encodeName(dir + QStringLiteral("/RptPreview.so")).constData(), RTLD_NOW | RTLD_LOCAL);
    auto showForm = module ? reinterpret_cast<void (*)()>(dlsym(module, "ShowForm")) : nullptr;
    if (!showForm) {
        std::fprintf(stderr, "cannot load RptPreview.so: %s\n", dlerror());
        return 1;
    }
    {
        // The launcher's window has shown Chinese text before the preview opens: the
        // font set is loaded then, not by the preview.
        QLabel warm(QStringLiteral("報表預覽 0123456789"));
        warm.show();
        QApplication::processEvents();
        (void)warm.grab();
    }
    const double baseMb = statusMb("VmRSS:");
    QElapsedTimer clock;
    double cpu0 = 0;
    qint64 page1 = -1, counted = -1;
    double page1Cpu = 0;
    double page1PeakMb = 0;
    QString pages;

    // Page 1 is on screen when the page view first paints.
    struct Watch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && o->objectName() == QLatin1String("pageView") && onPaint)
                onPaint();
            return false;
        }
    } watch;
    QTimer poll;
    watch.onPaint = [&] {
        if (page1 >= 0)
            return;
        page1 = clock.elapsed();
        page1Cpu = (cpuSeconds() - cpu0) * 1000;
        page1PeakMb = statusMb("VmHWM:");
        poll.start(5);
    };
    // Then until the page count is known, and close.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        auto *total = dialog->findChild<QLabel *>(QStringLiteral("pageTotal"));
        if (total && total->text().startsWith(QStringLiteral("/ 共"))) {
            counted = clock.elapsed();
            pages = total->text();
            pages.remove(QRegularExpression(QStringLiteral("[^0-9]")));
            poll.stop();
            dialog->close();
        }
    });
    app.installEventFilter(&watch);
    clock.start();
    cpu0 = cpuSeconds();
    showForm();
    std::printf("%lld %lld %.1f %.1f %.1f %s %.0f\n", static_cast<long long>(page1), static_cast<long long>(counted),
                baseMb, page1PeakMb, statusMb("VmHWM:"), qPrintable(pages), page1Cpu);
    return page1 >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 4 && qstrcmp(argv[1], "--prepare") == 0)
        return prepare(QString::fromLocal8Bit(argv[2]), atoll(argv[3]));
    if (argc >= 3 && qstrcmp(argv[1], "--show") == 0)
        return show(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? std::max(1LL, atoll(argv[1])) : 1000000;
    QTemporaryDir dir;
    const QString module = QCoreApplication::applicationDirPath() + QStringLiteral("/RptPreview.so");
    // A copy: the module finds rpttemp.ini beside the file it was loaded from.
    if (!QFile::copy(module, dir.filePath(QStringLiteral("RptPreview.so")))) {
        std::fprintf(stderr, "%s is not built\n", qPrintable(module));
        return 1;
    }
    std::printf("writing the hand-off files for %lld rows...\n", static_cast<long long>(rows));
    std::fflush(stdout);
    if (QProcess::execute(app.applicationFilePath(), {QStringLiteral("--prepare"), dir.path(), QString::number(rows)}) != 0) {
        std::fprintf(stderr, "could not write the hand-off files\n");
        return 1;
    }
    qint64 raw = 0;
    for (qint64 r = 0; r < rows; ++r)
        raw += rawRowBytes(r);
    const double rawMb = raw / 1e6;
    const double fileMb = QFileInfo(dir.filePath(QStringLiteral("temp.cds"))).size() / 1e6;

    std::printf("\nrows: %lld, raw data: %.1f MB, temp.cds: %.1f MB\n", static_cast<long long>(rows), rawMb, fileMb);
    std::printf("%-5s %14s %18s %14s %12s %16s %12s %s\n", "run", "page 1 (ms)", "page 1 CPU (ms)", "counted (ms)",
                "base (MB)", "peak at p.1 (MB)", "peak (MB)", "pages");
    std::vector<double> page1s, cpus, peaks, growths;
    for (int run = 1; run <= kRuns; ++run) {
        QProcess child;
        child.start(app.applicationFilePath(), {QStringLiteral("--show"), dir.path()});
        child.waitForFinished(-1);
        const QStringList out = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(u' ');
        if (child.exitCode() != 0 || out.size() < 7) {
            std::printf("run %d failed: %s\n", run, child.readAllStandardError().constData());
            return 1;
        }
        std::printf("%-5d %14s %18s %14s %12s %16s %12s %s\n", run, qPrintable(out[0]), qPrintable(out[6]),
                    qPrintable(out[1]), qPrintable(out[2]), qPrintable(out[3]), qPrintable(out[4]), qPrintable(out[5]));
        page1s.push_back(out[0].toDouble());
        cpus.push_back(out[6].toDouble());
        peaks.push_back(out[4].toDouble());
        growths.push_back(out[4].toDouble() - out[2].toDouble());
    }
    std::sort(page1s.begin(), page1s.end());
    std::sort(cpus.begin(), cpus.end());
    std::sort(peaks.begin(), peaks.end());
    std::sort(growths.begin(), growths.end());
    const double page1 = page1s[page1s.size() / 2];
    std::printf("\npage 1 after ShowForm (median): %.0f ms = %.2f x the 300 ms target; CPU %.0f ms = %.2f x\n", page1,
                page1 / 300.0, cpus[cpus.size() / 2], cpus[cpus.size() / 2] / 300.0);
    std::printf("peak RSS (median): %.1f MB = %.2f x raw (target <= 2); growth over the process before "
                "ShowForm: %.1f MB = %.2f x raw\n",
                peaks[peaks.size() / 2], peaks[peaks.size() / 2] / rawMb, growths[growths.size() / 2],
                growths[growths.size() / 2] / rawMb);
    return 0;
}
