// RptPrint.so printing to real CUPS queues: a private CUPS daemon with two cups-pdf
// queues on loopback, the module called as the launcher calls it, and the PDF the
// queue wrote compared with the report's own pages.

#include "TestServices.h"
#include "modules/ReportFixtures.h"
#include "modules/preview/PreviewDialog.h"
#include "modules/report/HandOff.h"
#include "platform/cds/CdsFile.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

using namespace rpt;
using namespace rpt::report;

namespace {

// The files the launcher leaves for the module: 60 days of sales and a template.
void writeHandOff(const QString &folder, const QString &printSection)
{
    const QDir dir(folder);
    const ReportData data = fixtures::salesByDay(60);
    fixtures::writeRowsFile(dir.filePath("temp.cds"), data);
    fixtures::writeTable(dir.filePath("temp2.cds"), data.headerFields, {data.header});
    QFile tpl(dir.filePath("sales.rtm"));
    if (!tpl.open(QIODevice::WriteOnly) || tpl.write(fixtures::salesTemplate()) < 0)
        qFatal("cannot write the template");
    tpl.close();
    if (!fixtures::writeRpttempIni(folder, dir.filePath("sales.rtm"), printSection))
        qFatal("cannot write rpttemp.ini");
}

// Copies the module into `dir`, calls its ShowForm and returns what it wrote on stderr.
QString callPrintModule(const QString &dir)
{
    const QString built = QCoreApplication::applicationDirPath() + QStringLiteral("/RptPrint.so");
    const QString copy = dir + QStringLiteral("/RptPrint.so");
    if (!QFile::copy(built, copy))
        qFatal("cannot copy %s", qPrintable(built));
    void *handle = dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qFatal("dlopen: %s", dlerror());
    auto showForm = reinterpret_cast<void (*)()>(dlsym(handle, "ShowForm"));
    if (!showForm)
        qFatal("no ShowForm");
    const QString err = fixtures::captureStderr(showForm);
    dlclose(handle);
    return err;
}

QString runTool(const QString &tool, const QStringList &args)
{
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

int pdfPages(const QString &pdf)
{
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    const QRegularExpressionMatch m = pages.match(runTool(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// How many lines of text pdftotext finds on a page.
int lineCount(const QString &pdf, int page)
{
    int n = 0;
    const QString text = runTool(QStringLiteral("pdftotext"),
                                 {"-f", QString::number(page), "-l", QString::number(page), "-layout", pdf, "-"});
    for (const QString &line : text.split(u'\n'))
        n += line.trimmed().isEmpty() ? 0 : 1;
    return n;
}

} // namespace

class TestCupsPrint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void printsToTheQueue_data();
    void printsToTheQueue();
    void previewPrintsToTheQueue();

private:
    // The finished job's PDF in the queue's folder, and the page log's total for it.
    bool waitForJob(const QString &queue, int logLinesBefore, QString *pdf, int *impressions);
    test::CupsServer m_cups;
};

void TestCupsPrint::initTestCase()
{
    QString error;
    QVERIFY2(m_cups.start({"rpt_front", "rpt_office"}, &error), qPrintable(error));
    // Before anything asks CUPS: the client library reads these once.
    qputenv("CUPS_SERVER", m_cups.address().toLatin1());
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    QVERIFY2(!QStandardPaths::findExecutable("pdftotext").isEmpty(), "pdftotext is missing (Debian: poppler-utils)");
}

bool TestCupsPrint::waitForJob(const QString &queue, int logLinesBefore, QString *pdf, int *impressions)
{
    static const QRegularExpression total(QStringLiteral("^(\\S+) \\S+ \\d+ \\[[^]]*\\] total (\\d+)"),
                                          QRegularExpression::MultilineOption);
    QDeadlineTimer deadline(90000);
    while (!deadline.hasExpired()) {
        const QStringList lines = m_cups.pageLog().split(u'\n', Qt::SkipEmptyParts);
        if (lines.size() > logLinesBefore) {
            const QRegularExpressionMatch m = total.match(lines.last());
            if (!m.hasMatch() || m.captured(1) != queue)
                return false;
            *impressions = m.captured(2).toInt();
            const QFileInfoList files = QDir(m_cups.outputFolder(queue)).entryInfoList({"*.pdf"}, QDir::Files);
            if (files.size() != 1)
                return false;
            *pdf = files.first().absoluteFilePath();
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

void TestCupsPrint::printsToTheQueue_data()
{
    QTest::addColumn<QString>("printSection");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QString>("said");
    QTest::newRow("named queue") << "[print]\r\nprinter=rpt_office\r\n" << "rpt_office" << 1
                                 << "已送到印表機「rpt_office」";
    QTest::newRow("two copies") << "[print]\r\nprinter=rpt_office\r\ncopies=2\r\n" << "rpt_office" << 2
                                << "已送到印表機「rpt_office」";
    QTest::newRow("default printer") << "" << "rpt_front" << 1 << "已送到印表機「rpt_front」";
    QTest::newRow("unknown printer") << "[print]\r\nprinter=Back Room\r\n" << "rpt_front" << 1
                                     << "找不到印表機「Back Room」，改用預設印表機";
}

void TestCupsPrint::printsToTheQueue()
{
    QFETCH(QString, printSection);
    QFETCH(QString, queue);
    QFETCH(int, copies);
    QFETCH(QString, said);
    for (const QString &q : {QStringLiteral("rpt_front"), QStringLiteral("rpt_office")})
        QDir(m_cups.outputFolder(q)).removeRecursively();

    QTemporaryDir dir;
    writeHandOff(dir.path(), printSection);
    const int pages = prepareReport(readHandOffFile(dir.filePath("rpttemp.ini")))->pageCount();
    QVERIFY(pages >= 2);

    const int logLines = m_cups.pageLog().split(u'\n', Qt::SkipEmptyParts).size();
    const QString err = callPrintModule(dir.path());
    QVERIFY2(err.contains(said), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("%1 份").arg(copies)), qPrintable(err));
    QVERIFY2(!QFile::exists(dir.filePath("report.pdf")), "fell back to a PDF file");

    QString pdf;
    int impressions = 0;
    QVERIFY2(waitForJob(queue, logLines, &pdf, &impressions),
             qPrintable(err + "\n--- page log ---\n" + m_cups.pageLog() + "\n" + m_cups.log()));
    // Every copy's pages are in the file, and CUPS counted every one it printed.
    QCOMPARE(pdfPages(pdf), pages * copies);
    QCOMPARE(impressions, pages * copies);
    // The pages are the report's: each has as many lines of text as the same page
    // written straight to PDF. Only the count is compared: the queue's PostScript step
    // drops the fonts' Unicode tables, so pdftotext reads the CJK and digits as other
    // characters.
    const QString direct = dir.filePath("direct.pdf");
    QString error;
    QVERIFY2(prepareReport(readHandOffFile(dir.filePath("rpttemp.ini")))->writePdf(direct, &error), qPrintable(error));
    QVERIFY(runTool("pdftotext", {direct, "-"}).contains(QStringLiteral("台北忠孝門市")));
    for (int copy = 0; copy < copies; ++copy) {
        for (int page = 1; page <= pages; ++page) {
            const int want = lineCount(direct, page);
            QVERIFY(want > 10);
            QCOMPARE(lineCount(pdf, copy * pages + page), want);
        }
    }
}

void TestCupsPrint::previewPrintsToTheQueue()
{
    for (const QString &q : {QStringLiteral("rpt_front"), QStringLiteral("rpt_office")})
        QDir(m_cups.outputFolder(q)).removeRecursively();
    QTemporaryDir dir;
    writeHandOff(dir.path(), QString());
    PreviewDialog preview(prepareReport(readHandOffFile(dir.filePath("rpttemp.ini"))));
    const int pages = preview.report().pageCount();
    QVERIFY(pages >= 2);

    // As if the print dialog came back with the office queue and "pages 2 to 2".
    const QPrinterInfo office = QPrinterInfo::printerInfo("rpt_office");
    QVERIFY2(!office.isNull(), "the CUPS queue is not visible to the print support");
    QPrinter printer(office, QPrinter::HighResolution);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 2);
    const int logLines = m_cups.pageLog().split(u'\n', Qt::SkipEmptyParts).size();
    QString error;
    QVERIFY2(preview.printOn(printer, &error), qPrintable(error));

    QString pdf;
    int impressions = 0;
    QVERIFY2(waitForJob("rpt_office", logLines, &pdf, &impressions), qPrintable(m_cups.pageLog() + "\n" + m_cups.log()));
    QCOMPARE(pdfPages(pdf), 1);
    QCOMPARE(impressions, 1);
    const QString direct = dir.filePath("direct.pdf");
    QVERIFY2(preview.report().writePdf(direct, &error), qPrintable(error));
    QCOMPARE(lineCount(pdf, 1), lineCount(direct, 2));
}

QTEST_MAIN(TestCupsPrint)
#include "tst_cupsprint.moc"
