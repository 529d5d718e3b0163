// RptPrint.so and RptPreview.so as the launcher uses them: hand-off files in a folder,
// the module copied next to them, loaded with dlopen and ShowForm called. Also the
// hand-off reading and the preview window on their own.

#include "modules/ReportFixtures.h"
#include "modules/preview/PreviewDialog.h"
#include "modules/report/HandOff.h"
#include "platform/cds/CdsFile.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QMenu>
#include <QtTest>

#include <csignal>

#include <dlfcn.h>
#include <sys/resource.h>

using namespace rpt;
using namespace rpt::report;
using namespace rpt::report::fixtures;

namespace {

QString pdfText(const QString &path)
{
    // Returns the text that pdftotext extracts from the PDF, or an empty string when the tool is
    // not on PATH. Callers treat empty text as "cannot check" and skip their text assertions
    // instead of failing.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return QString();
    QProcess p;
    // The output name "-" makes pdftotext write to standard output, which is read below instead of
    // a file.
    p.start(tool, {path, QStringLiteral("-")});
    // Waits at most 60 seconds. Whatever reached stdout by then is returned, so a hung or failed
    // run gives partial or empty text.
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A folder laid out as the launcher leaves it, with a module copied in.
class HandOffFolder {
public:
    // The temporary directory and everything written into it is deleted when the folder object
    // goes out of scope, so each test starts from an empty folder.
    HandOffFolder() { QVERIFY(m_dir.isValid()); }
    // Joins a file name onto the folder. Tests pass an empty name to get the folder itself, for
    // the %1 substitution and for directory listings.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes the two data files a launcher run leaves: temp.cds holds the result rows, and
    // temp2.cds holds a one-row table built from the header fields and header values.
    void writeData(const ReportData &d)
    {
        fixtures::writeRowsFile(path(QStringLiteral("temp.cds")), d);
        writeTable(path(QStringLiteral("temp2.cds")), d.headerFields, {d.header});
    }
    // rpttemp.ini is written into this folder and points at templatePath. extra carries further
    // ini text, such as a [print] section, and tests pass an empty template path when no usable
    // template should be found.
    void writeIni(const QString &templatePath, const QString &extra = QString())
    {
        QVERIFY(writeRpttempIni(m_dir.path(), templatePath, extra));
    }
    // The bytes are written unchanged. The file is closed when f goes out of scope at the end of
    // the call.
    void writeTemplate(const QString &name, const QByteArray &json)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    // Copies the module here and calls its ShowForm; returns what it wrote on stderr.
    // With fileSizeLimit, no file can grow past that many bytes during the call, as on
    // a disk that fills up.
    QString callModule(const QString &module, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        // The module must sit in the test executable's directory. qFatal stops the whole run,
        // because without the module no module test can go on.
        const QString built = QCoreApplication::applicationDirPath() + u'/' + module;
        if (!QFile::exists(built))
            qFatal("%s is not built next to the tests", qPrintable(built));
        const QString copy = path(module);
        // Any copy left by an earlier call is removed first, because QFile::copy does not
        // overwrite an existing file.
        QFile::remove(copy);
        if (!QFile::copy(built, copy))
            qFatal("cannot copy %s", qPrintable(built));
        // Loading the copy from inside the hand-off folder matches how the launcher uses it.
        // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather than
        // mid-call.
        void *handle = dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            qFatal("dlopen: %s", dlerror());
        auto showForm = reinterpret_cast<void (*)()>(dlsym(handle, "ShowForm"));
        if (!showForm)
            qFatal("no ShowForm in %s", qPrintable(module));
        // ShowFormResult is the module's status after ShowForm returns. The tests expect 0 for
        // success and 1 for a failed job.
        auto result = reinterpret_cast<int (*)()>(dlsym(handle, "ShowFormResult"));
        if (!result)
            qFatal("no ShowFormResult in %s", qPrintable(module));
        // Only the soft limit is changed, and the saved copy is kept so the exact previous limits
        // can be put back after the call.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = fileSizeLimit;
        // With SIGXFSZ ignored, a write past the limit fails with an error inside the module
        // instead of killing the whole test process. This is how the full-disk case is simulated.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
        const QString err = captureStderr(showForm);
        // The limit and the signal handler are restored right after the call, so later file writes
        // in the test are not cut short.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        // The result must be read before dlclose, since the function pointer is no longer usable
        // once the module is unloaded.
        lastResult = result();
        dlclose(handle);
        return err;
    }
    // Stays -1 until callModule has run once.
    int lastResult = -1; // ShowFormResult after the last call
    // Reads the same rpttemp.ini and prepares the report in this process, giving the page count
    // the module should have produced from the same files.
    int expectedPages() const
    {
        return prepareReport(readHandOffFile(path(QStringLiteral("rpttemp.ini"))))->pageCount();
    }

private:
    QTemporaryDir m_dir;
};

// Closes every modal window that turns up and remembers what it showed.
class ModalWatcher : public QObject {
public:
    // One entry per dialog closed, as "title|text|ClassName". The text part is present only when
    // the dialog has a "text" property: a QMessageBox titled T showing X gives "T|X|QMessageBox".
    QStringList seen;
    ModalWatcher()
    {
        // The timer is serviced by whatever event loop is running, including the one a modal
        // exec() starts inside ShowForm, so dialogs are found while the module call is still
        // blocked.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *d = qobject_cast<QDialog *>(w);
                // Non-dialog windows and hidden dialogs are skipped. reject() hides the dialog, so
                // it is not recorded again on the next tick.
                if (!d || !d->isVisible())
                    continue;
                QString what = d->windowTitle();
                const QVariant text = d->property("text");
                if (text.isValid())
                    what += u'|' + text.toString();
                what += u'|' + QString::fromLatin1(d->metaObject()->className());
                seen << what;
                d->reject();
            }
        });
        // Polls every 100 ms for as long as the watcher exists. Destroying the watcher stops the
        // timer.
        m_timer.start(100);
    }

private:
    QTimer m_timer;
};

} // namespace

// Each private slot is one test case. A slot named x_data supplies rows to slot x, which reads
// them with QFETCH and runs once per row.
class TestModules : public QObject {
    Q_OBJECT

private slots:
    // ---- hand-off files ----------------------------------------------------------

    void handOffReadsTheWindowsRules()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("rpttemp.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The ini uses CRLF line ends, an unrelated leading section, spaces around '=', a quoted
        // value, padded values and mixed case in section and key names.
        f.write("[other]\r\nx=1\r\n[RPTTEMP]\r\nPATH = \"templates/daily.rtm\"\r\nTempFile=  temp.cds  \r\n"
                "tempfile2=/abs/temp2.cds\r\n[Print]\r\nPrinter=Front Desk\r\ncopies=2\r\n");
        f.close();
        const HandOff h = readHandOffFile(f.fileName());
        // Relative paths are resolved against the ini's folder, while an absolute path such as
        // /abs/temp2.cds is kept as written.
        QCOMPARE(h.templatePath, dir.filePath(QStringLiteral("templates/daily.rtm")));
        QCOMPARE(h.rowsPath, dir.filePath(QStringLiteral("temp.cds")));
        QCOMPARE(h.headerPath, QStringLiteral("/abs/temp2.cds"));
        QCOMPARE(h.printer, QStringLiteral("Front Desk"));
        QCOMPARE(h.copyCount(), 2);
        // The output directory is the folder holding the ini.
        QCOMPARE(QDir(h.outputDirectory()), QDir(dir.path()));
    }

    void copies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("warned");
        // An absent count means one copy with no warning. Zero, negative, non-numeric and
        // implausibly large counts such as 100000 all fall back to one copy with a warning.
        QTest::newRow("absent") << "" << 1 << false;
        QTest::newRow("three") << "3" << 3 << false;
        QTest::newRow("zero") << "0" << 1 << true;
        QTest::newRow("negative") << "-2" << 1 << true;
        QTest::newRow("words") << "two" << 1 << true;
        QTest::newRow("absurd") << "100000" << 1 << true;
    }
    void copies()
    {
        QFETCH(QString, text);
        QFETCH(int, copies);
        QFETCH(bool, warned);
        HandOff h;
        h.copies = text;
        QString warning;
        // copyCount fills the warning only when the text was rejected, so an empty warning means
        // the count was accepted as written.
        QCOMPARE(h.copyCount(&warning), copies);
        QCOMPARE(!warning.isEmpty(), warned);
    }

    // ---- RptPrint.so -------------------------------------------------------------

    void printToConfiguredPdf_data()
    {
        // Any %1 in the section is replaced by the hand-off folder's path before the ini is
        // written.
        QTest::addColumn<QString>("printSection");  // %1 = the folder
        QTest::addColumn<QString>("pdfName");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("needsNoPrinter");

        // The first two rows name the PDF explicitly, with different casing of section and key.
        // The second also has copies=x, which must not stop the PDF. The last two rows reach
        // report.pdf only on a machine with no printers.
        QTest::newRow("pdf key, absolute") << "[print]\r\npdf=%1/out.pdf\r\n" << "out.pdf" << "報表已存成 PDF" << false;
        QTest::newRow("pdf key, relative to the ini") << "[Print]\r\nPDF=sub.pdf\r\ncopies=x\r\n" << "sub.pdf"
                                                      << "sub.pdf" << false;
        QTest::newRow("no printer anywhere") << "" << "report.pdf" << "沒有可用的印表機" << true;
        QTest::newRow("named printer missing") << "[print]\r\nprinter=No Such Printer\r\n" << "report.pdf"
                                               << "找不到印表機「No Such Printer」" << true;
    }
    void printToConfiguredPdf()
    {
        QFETCH(QString, printSection);
        QFETCH(QString, pdfName);
        QFETCH(QString, said);
        QFETCH(bool, needsNoPrinter);
        // Without this skip, the printer-less rows would print to a real printer instead of
        // producing report.pdf.
        if (needsNoPrinter && !QPrinterInfo::availablePrinters().isEmpty())
            QSKIP("this machine has printers; the PDF fallback is not reachable");

        HandOffFolder folder;
        folder.writeData(salesByDay(120));
        folder.writeTemplate(QStringLiteral("sales.rtm"), salesTemplate());
        printSection.replace(QStringLiteral("%1"), folder.path(QString()));
        folder.writeIni(folder.path(QStringLiteral("sales.rtm")), printSection);
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"));

        const QString pdf = folder.path(pdfName);
        // The module's stderr is used as the failure message, so a failed check shows what the
        // module said.
        QVERIFY2(QFile::exists(pdf), qPrintable(err));
        QCOMPARE(folder.lastResult, 0);
        QVERIFY2(err.contains(said), qPrintable(err));
        // The message must name the full path of the written file, including for a relative pdf=
        // value.
        QVERIFY2(err.contains(pdf), qPrintable(err));
        const int pages = folder.expectedPages();
        // 120 days of fixture rows span at least three pages with this template, so the page-count
        // comparison checks more than a single page.
        QVERIFY(pages >= 3);
        QCOMPARE(pdfPageCount(pdf), pages);
        const QString text = pdfText(pdf);
        // The text checks run only when pdftotext is available.
        if (!text.isEmpty()) {
            QVERIFY(text.contains(QStringLiteral("每日銷售彙總表")));
            QVERIFY(text.contains(QStringLiteral("台北忠孝門市")));
        }
    }

    void longPrintSaysHowFarItIs_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("longJob");
        // 120 days stays short and must print no progress lines. 2400 days gives the long job
        // whose progress is checked.
        QTest::newRow("three pages: one line, no progress") << 120 << false;
        QTest::newRow("sixty pages: at most a line a tenth") << 2400 << true;
    }
    void longPrintSaysHowFarItIs()
    {
        QFETCH(int, days);
        QFETCH(bool, longJob);
        HandOffFolder folder;
        folder.writeData(salesByDay(days));
        folder.writeTemplate(QStringLiteral("sales.rtm"), salesTemplate());
        folder.writeIni(folder.path(QStringLiteral("sales.rtm")), QStringLiteral("[print]\r\npdf=out.pdf\r\n"));
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"));
        QCOMPARE(folder.lastResult, 0);
        // Captures the percentage, the current page and the total pages from each progress line on
        // stderr.
        static const QRegularExpression line(QStringLiteral("輸出 PDF：(\\d+)%（(\\d+)／(\\d+) 頁）"));
        QList<int> percents;
        for (auto it = line.globalMatch(err); it.hasNext();) {
            const auto m = it.next();
            percents << m.captured(1).toInt();
            // Every progress line must give the same total as a fresh in-process layout of the
            // same files.
            QCOMPARE(m.captured(3).toInt(), folder.expectedPages());
        }
        if (!longJob) {
            QVERIFY2(percents.isEmpty(), qPrintable(err));
            return;
        }
        // At most one line per tenth, with the first and last tenths possibly folded into other
        // messages, allows between 5 and 9 lines.
        QVERIFY2(percents.size() >= 5 && percents.size() <= 9, qPrintable(err));
        for (qsizetype i = 1; i < percents.size(); ++i)
            QVERIFY2(percents[i] > percents[i - 1], qPrintable(err));   // never two lines for one tenth
        QVERIFY(err.contains(QStringLiteral("報表已存成 PDF")));
    }

    void printToExportFiles_data()
    {
        QTest::addColumn<QString>("printSection");
        QTest::addColumn<QStringList>("written");
        // An empty failure means result 0 is expected. Otherwise it is a fragment of the expected
        // error message and result 1 is expected.
        QTest::addColumn<QString>("failure");   // empty = the module reports success

        QTest::newRow("pdf, excel and csv in one run")
            << "[print]\r\npdf=r.pdf\r\nxlsx=r.xlsx\r\ncsv=r.csv\r\n" << QStringList{"r.pdf", "r.xlsx", "r.csv"}
            << "";
        QTest::newRow("excel only, no paper") << "[print]\r\nXLSX=r.xlsx\r\nprinter=No Such Printer\r\n"
                                              << QStringList{"r.xlsx"} << "";
        // Writing the xlsx into a missing subfolder fails, but the csv is still written. The run
        // as a whole then reports failure.
        QTest::newRow("a bad path does not cost the others")
            << "[print]\r\nxlsx=nowhere/r.xlsx\r\ncsv=r.csv\r\n" << QStringList{"r.csv"} << "無法寫入 Excel 檔";
    }
    void printToExportFiles()
    {
        QFETCH(QString, printSection);
        QFETCH(QStringList, written);
        QFETCH(QString, failure);
        HandOffFolder folder;
        folder.writeData(salesByDay(40));
        folder.writeTemplate(QStringLiteral("sales.rtm"), salesTemplate());
        folder.writeIni(folder.path(QStringLiteral("sales.rtm")), printSection);
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"));
        for (const QString &name : written) {
            // Each listed file must be non-empty and must be named by its full path in the
            // module's output.
            QVERIFY2(QFileInfo(folder.path(name)).size() > 0, qPrintable(name + u' ' + err));
            QVERIFY2(err.contains(folder.path(name)), qPrintable(err));
        }
        // Runs that only export never fall back to report.pdf, even when the named printer does
        // not exist.
        QVERIFY(!QFile::exists(folder.path(QStringLiteral("report.pdf"))));   // nothing went to a printer
        // A partial failure still makes ShowFormResult return 1.
        QCOMPARE(folder.lastResult, failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty())
            QVERIFY2(err.contains(QStringLiteral("無法列印")) && err.contains(failure), qPrintable(err));
        if (written.contains(QStringLiteral("r.csv"))) {
            QFile csv(folder.path(QStringLiteral("r.csv")));
            QVERIFY(csv.open(QIODevice::ReadOnly));
            // Every line ends in CRLF, so 41 line ends means one heading plus the 40 rows.
            QCOMPARE(csv.readAll().count("\r\n"), 41);   // heading + 40 rows
        }
    }

    void printWithoutTemplateStillPrints()
    {
        HandOffFolder folder;
        folder.writeData(salesByDay(20));
        // The ini points at a template that was never written. The run must still produce a
        // one-page PDF carrying a notice.
        folder.writeIni(folder.path(QStringLiteral("missing.rtm")), QStringLiteral("[print]\r\npdf=out.pdf\r\n"));
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"));
        const QString pdf = folder.path(QStringLiteral("out.pdf"));
        QVERIFY2(QFile::exists(pdf), qPrintable(err));
        QCOMPARE(pdfPageCount(pdf), 1);
        const QString text = pdfText(pdf);
        // The page count was already checked above. Only the notice text depends on pdftotext.
        if (text.isEmpty())
            QSKIP("pdftotext not installed: notice text not checked");
        QVERIFY2(text.contains(QStringLiteral("無法使用報表範本")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("missing.rtm")));
    }

    void printFailuresAreReported_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("said");
        // Each row breaks one input. Every row must end with the general failure line plus the
        // specific reason, result 1, and no PDF at all.
        QTest::newRow("no rpttemp.ini") << "no ini" << "找不到交接檔 rpttemp.ini";
        QTest::newRow("ini without the section") << "no section" << "沒有 [rpttemp] 段落";
        QTest::newRow("result rows missing") << "no rows" << "無法讀取查詢結果";
        QTest::newRow("result rows garbage") << "bad rows" << "無法讀取查詢結果";
        QTest::newRow("pdf folder missing") << "bad pdf path" << "無法建立 PDF 檔";
    }
    void printFailuresAreReported()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, said);
        HandOffFolder folder;
        folder.writeData(salesByDay(5));
        // Only the "bad pdf path" row points the PDF into a subfolder that does not exist.
        folder.writeIni(QString(), breakage == u"bad pdf path" ? QStringLiteral("[print]\r\npdf=nowhere/x.pdf\r\n")
                                                               : QStringLiteral("[print]\r\npdf=out.pdf\r\n"));
        if (breakage == u"no ini")
            QFile::remove(folder.path(QStringLiteral("rpttemp.ini")));
        if (breakage == u"no section") {
            QFile f(folder.path(QStringLiteral("rpttemp.ini")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Opening with WriteOnly truncates, so the ini now has a [print] section but no
            // [rpttemp] one.
            f.write("[print]\r\npdf=out.pdf\r\n");
        }
        if (breakage == u"no rows")
            QFile::remove(folder.path(QStringLiteral("temp.cds")));
        if (breakage == u"bad rows") {
            QFile f(folder.path(QStringLiteral("temp.cds")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A temp.cds file that exists but does not hold a readable dataset.
            f.write(QByteArray(300, '\x7f'));
        }
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"));
        QVERIFY2(err.contains(QStringLiteral("無法列印")) && err.contains(said), qPrintable(err));
        QCOMPARE(folder.lastResult, 1);
        // Neither the configured PDF nor the printer fallback may be left behind.
        QVERIFY(!QFile::exists(folder.path(QStringLiteral("out.pdf"))));
        QVERIFY(!QFile::exists(folder.path(QStringLiteral("report.pdf"))));
    }

    // A link where the PDF goes is replaced by the report; what it pointed at stays.
    void pdfReplacesALinkWithoutFollowingIt()
    {
        HandOffFolder folder;
        folder.writeData(salesByDay(5));
        folder.writeIni(QString(), QStringLiteral("[print]\r\npdf=out.pdf\r\n"));
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("keep.txt"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a report");
        }
        const QString pdf = folder.path(QStringLiteral("out.pdf"));
        // On Unix this creates out.pdf as a symbolic link to keep.txt in another folder.
        QVERIFY(QFile::link(victim, pdf));
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"));
        QCOMPARE(folder.lastResult, 0);
        // out.pdf must now be a regular one-page PDF rather than the link.
        QVERIFY2(!QFileInfo(pdf).isSymLink() && pdfPageCount(pdf) == 1, qPrintable(err));
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not a report"));
    }

    // The disk fills up while the PDF is written: the run fails and says so, and the last
    // run's PDF stays as it was, with no part of the new one beside it.
    void failedPdfKeepsTheOldOne()
    {
        HandOffFolder folder;
        folder.writeData(salesByDay(120));
        folder.writeIni(QString(), QStringLiteral("[print]\r\npdf=out.pdf\r\n"));
        const QString pdf = folder.path(QStringLiteral("out.pdf"));
        {
            QFile old(pdf);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("%PDF- the last run's report");
        }
        // A 4096-byte file size limit makes writing the 120-day PDF fail partway through.
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"), 4096);
        QVERIFY2(err.contains(QStringLiteral("無法列印")), qPrintable(err));
        QCOMPARE(folder.lastResult, 1);
        QFile old(pdf);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("%PDF- the last run's report"));
        // Only out.pdf matches out.pdf*, so no partly written file with that prefix remains beside
        // it.
        QCOMPARE(QDir(folder.path(QString())).entryList({QStringLiteral("out.pdf*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("out.pdf")});
    }

    void brokenHeaderFileOnlyAddsANotice()
    {
        HandOffFolder folder;
        folder.writeData(salesByDay(5));
        {
            QFile f(folder.path(QStringLiteral("temp2.cds")));
            // Overwrites the header file written by writeData with text that is not a dataset.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("not a dataset");
        }
        folder.writeTemplate(QStringLiteral("sales.rtm"), salesTemplate());
        folder.writeIni(folder.path(QStringLiteral("sales.rtm")), QStringLiteral("[print]\r\npdf=out.pdf\r\n"));
        const QString err = folder.callModule(QStringLiteral("RptPrint.so"));
        QVERIFY2(QFile::exists(folder.path(QStringLiteral("out.pdf"))), qPrintable(err));
        auto report = prepareReport(readHandOffFile(folder.path(QStringLiteral("rpttemp.ini"))));
        // The unreadable header shows up only as a notice on the prepared report. All 5 result
        // rows are still loaded.
        QVERIFY(report->notices().join(QString()).contains(QStringLiteral("無法讀取表頭資料")));
        QCOMPARE(report->data().rowCount(), qsizetype(5));
    }

    // ---- RptPreview.so -----------------------------------------------------------

    void previewShowsAModalWindowAndReturns()
    {
        HandOffFolder folder;
        folder.writeData(salesByDay(60));
        folder.writeTemplate(QStringLiteral("sales.rtm"), salesTemplate());
        // No extra ini text means no [print] section.
        folder.writeIni(folder.path(QStringLiteral("sales.rtm")));
        ModalWatcher watcher;
        const QString err = folder.callModule(QStringLiteral("RptPreview.so"));
        // A successful preview writes nothing to stderr and returns 0, even though the watcher
        // closed the window with reject().
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QCOMPARE(folder.lastResult, 0);
        // Exactly one modal window, the preview itself, must appear.
        QCOMPARE(watcher.seen.size(), 1);
        QVERIFY2(watcher.seen.first().startsWith(QStringLiteral("報表預覽|")), qPrintable(watcher.seen.first()));
        QVERIFY(watcher.seen.first().endsWith(QStringLiteral("PreviewDialog")));
    }

    void previewErrorIsShownInABox()
    {
        // With no rpttemp.ini, the preview must report the error in a message box rather than only
        // on stderr, and return 1.
        HandOffFolder folder;   // no hand-off files at all
        ModalWatcher watcher;
        folder.callModule(QStringLiteral("RptPreview.so"));
        QCOMPARE(folder.lastResult, 1);
        QCOMPARE(watcher.seen.size(), 1);
        QVERIFY2(watcher.seen.first().contains(QStringLiteral("找不到交接檔")), qPrintable(watcher.seen.first()));
        QVERIFY(watcher.seen.first().endsWith(QStringLiteral("QMessageBox")));
    }

    // Result rows are read from temp.cds as pages need them. If the file can no longer
    // be read (cut short in place here, as an I/O error would leave it), the PDF is
    // refused with the reason and none is left behind, and the preview closes saying why
    // instead of showing blank pages.
    void rowsUnreadableAfterLoadingFailTheJob()
    {
        HandOffFolder folder;
        // 3000 days is large enough that the report reads rows from temp.cds on demand;
        // readsFromFile confirms this below.
        folder.writeData(salesByDay(3000));
        folder.writeTemplate(QStringLiteral("t.rtm"), salesTemplate());
        folder.writeIni(folder.path(QStringLiteral("t.rtm")));
        const QString rows = folder.path(QStringLiteral("temp.cds"));
        // Halves temp.cds in place, so rows beyond the cut can no longer be read.
        auto cut = [&] { QVERIFY(QFile::resize(rows, QFileInfo(rows).size() / 2)); };

        auto report = prepareReport(readHandOffFile(folder.path(QStringLiteral("rpttemp.ini"))));
        QVERIFY(report->data().readsFromFile());
        // The cut happens after the report was prepared, so the failure can only surface while
        // pages are being rendered.
        cut();
        const QString pdf = folder.path(QStringLiteral("out.pdf"));
        QString error;
        QVERIFY(!report->writePdf(pdf, &error));
        // The error must name the rows file that could not be read.
        QVERIFY2(error.contains(rows), qPrintable(error));
        QVERIFY(!QFile::exists(pdf));

        // Rewrites full data, because the first half left temp.cds truncated.
        folder.writeData(salesByDay(3000));
        PreviewDialog dlg(prepareReport(readHandOffFile(folder.path(QStringLiteral("rpttemp.ini")))));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.failure().isEmpty());
        cut();
        // Jumping to the last page needs rows past the cut.
        dlg.lastPage();
        QVERIFY2(dlg.failure().contains(rows), qPrintable(dlg.failure()));
        // QTRY_VERIFY keeps polling the event loop until the dialog has hidden itself or the
        // timeout passes.
        QTRY_VERIFY(!dlg.isVisible());
    }

    // ---- preview window ----------------------------------------------------------

    void previewNavigation()
    {
        // The template is parsed from memory and marked loaded, so no hand-off files are needed.
        TemplateLoad load;
        load.tpl = *parseTemplate(salesTemplate(), nullptr);
        load.ok = true;
        PreviewDialog dlg(std::make_unique<ReportRenderer>(salesByDay(200), load));
        const int n = dlg.report().pageCount();
        QVERIFY(n >= 4);
        QCOMPARE(dlg.currentPage(), 0);
        // Moving before the first page leaves the index at 0.
        dlg.previousPage();
        QCOMPARE(dlg.currentPage(), 0);
        dlg.nextPage();
        dlg.nextPage();
        QCOMPARE(dlg.currentPage(), 2);
        dlg.lastPage();
        QCOMPARE(dlg.currentPage(), n - 1);
        dlg.nextPage();
        QCOMPARE(dlg.currentPage(), n - 1);
        // Requests past the end are clamped: with n pages, setPage(1000) lands on n - 1.
        dlg.setPage(1000);
        QCOMPARE(dlg.currentPage(), n - 1);
        dlg.firstPage();
        QCOMPARE(dlg.currentPage(), 0);

        auto *box = dlg.findChild<QSpinBox *>();
        QVERIFY(box);
        // The spin box counts from 1: value 3 selects page index 2.
        box->setValue(3);
        QCOMPARE(dlg.currentPage(), 2);
    }

    void previewCountsPagesInTheBackground()
    {
        TemplateLoad load;
        load.tpl = *parseTemplate(salesTemplate(), nullptr);
        load.ok = true;
        PreviewDialog dlg(std::make_unique<ReportRenderer>(salesByDay(3000), load));
        auto *total = dlg.findChild<QLabel *>(QStringLiteral("pageTotal"));
        QVERIFY(total);
        // Only page 1 was laid out to show it; its page total waits for the count.
        QCOMPARE(dlg.report().pagesLaidOut(), 1);
        QVERIFY2(total->text().contains(u'…'), qPrintable(total->text()));
        QVERIFY(dlg.report().page(0).texts_of(Role::PageFooter).contains(QStringLiteral("第 1 頁 / 共 … 頁")));
        // This image is kept to show that page 1 is redrawn once the total is known.
        const QImage counting = dlg.pageImage(0);

        // Waits for the background layout to finish all pages.
        QTRY_VERIFY(dlg.report().layoutComplete());
        const int n = dlg.report().pagesLaidOut();
        QVERIFY(n > 50);
        QCOMPARE(total->text(), QStringLiteral("/ 共 %1 頁").arg(n));
        // The spin box range grows to the final page count.
        QCOMPARE(dlg.findChild<QSpinBox *>()->maximum(), n);
        QVERIFY(dlg.pageImage(0) != counting);   // drawn again with the number
    }

    void previewLongWorkCanBeCancelled()
    {
        TemplateLoad load;
        load.tpl = *parseTemplate(salesTemplate(), nullptr);
        load.ok = true;
        PreviewDialog dlg(std::make_unique<ReportRenderer>(salesByDay(600), load));
        // A delay of 0 makes the progress dialog appear at once, so the canceller can find it.
        dlg.setProgressDelay(0);
        QStringList cancelled;
        QTimer canceller;
        // An interval of 0 fires on every pass of the event loop. Only a visible PDF progress bar
        // not yet cancelled is cancelled, so one export records one entry.
        connect(&canceller, &QTimer::timeout, &dlg, [&] {
            for (QProgressDialog *bar : dlg.findChildren<QProgressDialog *>())
                if (bar->isVisible() && bar->labelText().contains(QStringLiteral("PDF")) && !bar->wasCanceled()) {
                    QCOMPARE(bar->findChild<QPushButton *>()->text(), QStringLiteral("取消"));
                    cancelled << bar->labelText();
                    bar->cancel();
                }
        });
        canceller.start(0);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.pdf"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the last good report");
        }
        QString error;
        // A cancelled export returns false.
        QVERIFY(!dlg.exportReport(PreviewDialog::ExportFormat::Pdf, path, &error));
        QVERIFY(dlg.lastJobCancelled());
        QCOMPARE(cancelled, QStringList{QStringLiteral("正在匯出 PDF…")});
        QVERIFY2(error.contains(cancelledText()), qPrintable(error));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the last good report"));
        // The earlier file is kept byte for byte, and no temporary file is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.pdf")});

        // The window goes on working: the next export is not cancelled.
        canceller.stop();
        // With the canceller stopped, the same dialog must finish a CSV export and clear the
        // cancelled flag.
        QVERIFY2(dlg.exportReport(PreviewDialog::ExportFormat::Csv, dir.filePath(QStringLiteral("x.csv")), &error),
                 qPrintable(error));
        QVERIFY(!dlg.lastJobCancelled());
    }

    void previewZoom()
    {
        PreviewDialog dlg(std::make_unique<ReportRenderer>(salesByDay(10), loadTemplate(QString())));
        dlg.resize(900, 700);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A newly shown dialog fits the page to the window width.
        QCOMPARE(dlg.zoomMode(), PreviewDialog::ZoomMode::FitWidth);

        // A fixed zoom of 1.0 replaces fit-width mode. Each step is 0.25: 1.0 goes in to 1.25, two
        // steps out give 0.75, and further steps stop at 0.25.
        dlg.setZoom(1.0);
        const int actual = dlg.pageImage(0).width();
        dlg.zoomIn();
        QCOMPARE(dlg.zoom(), 1.25);
        QVERIFY(dlg.pageImage(0).width() > actual);
        dlg.zoomOut();
        dlg.zoomOut();
        QCOMPARE(dlg.zoom(), 0.75);
        for (int i = 0; i < 10; ++i)
            dlg.zoomOut();
        QCOMPARE(dlg.zoom(), 0.25);

        dlg.fitPage();
        const QSizeF whole = dlg.pageImage(0).deviceIndependentSize();
        // Fit-page scales the whole page into the 700-pixel-high window.
        QVERIFY(whole.height() <= 700);
        dlg.fitWidth();
        // Going back to fit-width makes the page wider than the whole-page fit.
        QVERIFY(dlg.pageImage(0).deviceIndependentSize().width() > whole.width());
    }

    void previewExportsPdf()
    {
        PreviewDialog dlg(std::make_unique<ReportRenderer>(salesByDay(100), loadTemplate(QString())));
        QTemporaryDir dir;
        QString error;
        QVERIFY2(dlg.exportPdf(dir.filePath(QStringLiteral("x.pdf")), &error), qPrintable(error));
        // The exported PDF has as many pages as the preview lays out.
        QCOMPARE(pdfPageCount(dir.filePath(QStringLiteral("x.pdf"))), dlg.report().pageCount());
    }

    void previewExportMenuOffersExcelAndCsv()
    {
        PreviewDialog dlg(std::make_unique<ReportRenderer>(salesByDay(100), loadTemplate(QString())));
        auto *menu = dlg.findChild<QMenu *>(QStringLiteral("exportMenu"));
        QVERIFY(menu);
        // Three entries: the second offers Excel and the third CSV.
        QCOMPARE(menu->actions().size(), 3);
        QVERIFY(menu->actions()[1]->text().contains(QStringLiteral("Excel")));
        QVERIFY(menu->actions()[2]->text().contains(QStringLiteral("CSV")));
        QTemporaryDir dir;
        QString error;
        using F = PreviewDialog::ExportFormat;
        QVERIFY2(dlg.exportReport(F::Excel, dir.filePath(QStringLiteral("x.xlsx")), &error), qPrintable(error));
        QVERIFY2(dlg.exportReport(F::Csv, dir.filePath(QStringLiteral("x.csv")), &error), qPrintable(error));
        QFile xlsx(dir.filePath(QStringLiteral("x.xlsx"))), csv(dir.filePath(QStringLiteral("x.csv")));
        QVERIFY(xlsx.open(QIODevice::ReadOnly) && csv.open(QIODevice::ReadOnly));
        // An xlsx file is a zip archive, so it starts with the bytes "PK".
        QCOMPARE(xlsx.read(2), QByteArray("PK"));
        // 101 line ends are the heading plus the 100 rows.
        QCOMPARE(csv.readAll().count("\r\n"), 101);
        // Exporting into missing folders fails, and the error names the target file.
        QVERIFY(!dlg.exportReport(F::Excel, dir.filePath(QStringLiteral("no/dir/x.xlsx")), &error));
        QVERIFY2(error.contains(QStringLiteral("x.xlsx")), qPrintable(error));
    }
};

// Creates the application object the dialogs need, then runs every test slot in declaration order.
QTEST_MAIN(TestModules)
#include "tst_modules.moc"
