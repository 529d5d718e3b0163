// Memory while a long report is laid out and written: it must not grow with the page
// count. Each size runs in a child process of its own (this program again), which
// reports how far its peak resident size rose above what the data and the fonts took.

#include "modules/ReportFixtures.h"
#include "modules/report/ReportRenderer.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <cstdio>

using namespace rpt;
using namespace rpt::report;

namespace {

const char *kChildRows = "RPT_RENDER_MEMORY_ROWS";
const char *kChildFile = "RPT_RENDER_MEMORY_FILE";

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The benchmark's template with a group a day and its subtotals.
TemplateLoad wideTemplate()
{
    QJsonObject root = QJsonDocument::fromJson(fixtures::wideSalesTemplate()).object();
    root[QStringLiteral("groups")] = QJsonArray{QJsonObject{{QStringLiteral("field"), QStringLiteral("SALE_DATE")},
                                                            {QStringLiteral("footer"), QStringLiteral("{value} 小計")}}};
    QString error;
    TemplateLoad load;
    load.tpl = *parseTemplate(QJsonDocument(root).toJson(), &error);
    load.ok = true;
    return load;
}

// In the child: builds the rows (or, given a rows file, measures from before loading
// it), warms the fonts up on a small report, then lays out and writes the big one.
// Prints "<pages> <growth KiB>".
int childMain(int argc, char **argv, int rows, const QString &rowsFile)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    QString error;
    const TemplateLoad load = wideTemplate();
    {
        ReportRenderer warm(fixtures::wideSales(300), load);
        if (!warm.writePdf(dir.filePath(QStringLiteral("warm.pdf")), &error))
            return 2;
    }
    ReportData data;
    long base = 0;
    if (rowsFile.isEmpty()) {
        data = fixtures::wideSales(rows);
        base = peakRssKb();
    } else {
        base = peakRssKb();
        data = loadReportData(rowsFile, QString(), &error);
    }
    ReportRenderer report(std::move(data), load);
    if (!report.writePdf(dir.filePath(QStringLiteral("big.pdf")), &error))
        return 3;
    std::printf("%d %ld\n", report.pageCount(), peakRssKb() - base);
    return 0;
}

} // namespace

class TestRenderMemory : public QObject {
    Q_OBJECT

    // Pages and peak growth (KiB) of a report of that many rows, measured in a child;
    // with `dir`, the rows are written there as temp.cds for the child to load.
    static std::pair<int, long> measure(int rows, const QTemporaryDir *dir)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildRows), QString::number(rows));
        if (dir) {
            const QString path = dir->filePath(QStringLiteral("temp%1.cds").arg(rows));
            fixtures::writeRowsFile(path, fixtures::wideSales(rows));
            env.insert(QString::fromLatin1(kChildFile), path);
        }
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(600000) || child.exitCode() != 0)
            return {-1, -1};
        const QStringList out = QString::fromLatin1(child.readAllStandardOutput()).split(u' ');
        return {out.value(0).toInt(), out.value(1).trimmed().toLong()};
    }

private slots:
    // Rows built in memory, and rows read from temp.cds as the modules read them: there
    // the growth counts the rows too, which stay in the file.
    void memoryIsFlatInThePageCount_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("rows in memory") << false;
        QTest::newRow("rows read from temp.cds") << true;
    }
    void memoryIsFlatInThePageCount()
    {
        QFETCH(bool, fromFile);
        QTemporaryDir dir;
        const auto [smallPages, small] = measure(2000, fromFile ? &dir : nullptr);
        const auto [bigPages, big] = measure(40000, fromFile ? &dir : nullptr);
        QVERIFY(smallPages > 0 && bigPages > 0);
        QVERIFY2(bigPages >= 15 * smallPages, qPrintable(QStringLiteral("%1 / %2 pages").arg(bigPages).arg(smallPages)));
        // Twenty times the pages may cost the page index and the PDF's cross-reference
        // table (bytes per page), never a share of every page painted.
        const long allowanceKb = 6 * 1024;
        QVERIFY2(big <= small + allowanceKb,
                 qPrintable(QStringLiteral("peak rose %1 KiB for %2 pages, %3 KiB for %4 pages")
                                .arg(small).arg(smallPages).arg(big).arg(bigPages)));
    }
};

int main(int argc, char **argv)
{
    const int rows = qEnvironmentVariableIntValue(kChildRows);
    if (rows > 0)
        return childMain(argc, argv, rows, qEnvironmentVariable(kChildFile));
    QGuiApplication app(argc, argv);
    TestRenderMemory t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_rendermemory.moc"
