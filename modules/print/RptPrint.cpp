// RptPrint.so: prints the handed-off report without asking anything.
//
// It runs unattended (the launcher's "auto" switch), so it never opens a window: every
// outcome, good or bad, is one line on stderr, and ShowFormResult tells the launcher
// whether it printed. Where the report went:
//   [print] pdf=<file>     a PDF file there;
//   [print] xlsx=<file>, csv=<file>   an Excel workbook, a CSV file (with or beside pdf=);
//   [print] printer=<name> that printer (the default one when it is not installed);
//   otherwise              the default printer, or, on a machine without one,
//                          report.pdf next to the hand-off files.

#include "modules/report/CsvExport.h"
#include "modules/report/HandOff.h"
#include "modules/report/XlsxExport.h"
#include "platform/core/OneLine.h"
#include "platform/handoff/HandOffContract.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstdio>
#include <exception>

extern "C" __attribute__((visibility("default"))) void ShowForm(void);
extern "C" __attribute__((visibility("default"))) int ShowFormResult(void);

namespace {

using namespace rpt::report;

int lastResult = rpt::handoff::ModuleFailed;

void say(const QString &line)
{
    const QByteArray bytes = (QStringLiteral("RptPrint: ") + rpt::oneLine(line) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Jobs of this many pages or more say how far they are.
constexpr qint64 kLongJobPages = 20;

// A line on stderr each time a long job passes another tenth of its pages (never more
// than one per tenth), so whoever waits on an unattended print of thousands of pages
// sees it move.
Progress progressLines(const QString &what)
{
    return [what, said = qint64(0)](qint64 done, qint64 total) mutable {
        if (total < kLongJobPages || done <= 0 || done >= total)
            return true;
        const qint64 tenth = done * 10 / total;
        if (tenth > said) {
            said = tenth;
            say(QStringLiteral("%1：%2%（%3／%4 頁）").arg(what).arg(tenth * 10).arg(done).arg(total));
        }
        return true;
    };
}

void toPdf(const ReportRenderer &report, const QString &path, const QString &why)
{
    QString error;
    // A failure leaves whatever was there as it was: the message says this run failed.
    if (!report.writePdf(path, &error, 0, -1, progressLines(QStringLiteral("輸出 PDF"))))
        throw HandOffError(error);
    say(QStringLiteral("%1報表已存成 PDF：%2（%3 頁）").arg(why, QDir::toNativeSeparators(path)).arg(report.pageCount()));
}

void run()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw HandOffError(QStringLiteral("程式沒有啟動圖形介面，無法排版報表"));
    const HandOff handOff = readHandOff(
        {moduleDirectory(reinterpret_cast<const void *>(&ShowForm)), QCoreApplication::applicationDirPath()});
    const auto report = prepareReport(handOff);

    if (!handOff.pdfPath.isEmpty() || !handOff.xlsxPath.isEmpty() || !handOff.csvPath.isEmpty()) {
        // Files instead of paper. Each one is tried, so one bad path does not cost the others.
        QStringList failures;
        if (!handOff.pdfPath.isEmpty()) {
            try {
                toPdf(*report, handOff.pdfPath, QString());
            } catch (const HandOffError &e) {
                failures << e.message();
            }
        }
        QString error;
        if (!handOff.xlsxPath.isEmpty()) {
            QStringList notices;
            if (writeXlsx(*report, handOff.xlsxPath, &error, {}, &notices)) {
                const QString sheets = xlsxSheetsNotice(*report);
                say(QStringLiteral("報表已存成 Excel 檔：%1").arg(QDir::toNativeSeparators(handOff.xlsxPath))
                    + (sheets.isEmpty() ? QString() : QStringLiteral("；") + sheets));
            } else
                failures << error;
            for (const QString &notice : std::as_const(notices))
                say(QStringLiteral("注意：%1").arg(notice));
        }
        if (!handOff.csvPath.isEmpty()) {
            if (writeCsv(*report, handOff.csvPath, &error))
                say(QStringLiteral("報表資料已存成 CSV 檔：%1（%2 筆）")
                        .arg(QDir::toNativeSeparators(handOff.csvPath))
                        .arg(report->data().rowCount()));
            else
                failures << error;
        }
        if (!failures.isEmpty())
            throw HandOffError(failures.join(QStringLiteral("；")));
        return;
    }

    QPrinterInfo target;
    if (!handOff.printer.trimmed().isEmpty()) {
        target = QPrinterInfo::printerInfo(handOff.printer.trimmed());
        if (target.isNull())
            say(QStringLiteral("找不到印表機「%1」，改用預設印表機").arg(handOff.printer.trimmed()));
    }
    if (target.isNull())
        target = QPrinterInfo::defaultPrinter();
    if (target.isNull()) {
        toPdf(*report, QDir(handOff.outputDirectory()).absoluteFilePath(QStringLiteral("report.pdf")),
              QStringLiteral("這台電腦沒有可用的印表機，"));
        return;
    }

    QString copiesWarning;
    const int copies = handOff.copyCount(&copiesWarning);
    if (!copiesWarning.isEmpty())
        say(copiesWarning);
    QPrinter printer(target, QPrinter::HighResolution);
    printer.setCopyCount(copies);
    printer.setDocName(QStringLiteral("報表"));
    QString error;
    if (!report->print(printer, &error, 0, -1, progressLines(QStringLiteral("列印"))))
        throw HandOffError(error);
    say(QStringLiteral("已送到印表機「%1」：%2 頁，%3 份").arg(target.printerName()).arg(report->pageCount()).arg(copies));
}

} // namespace

extern "C" void ShowForm(void)
{
    // Nothing may unwind into the caller: it is a plain C entry.
    lastResult = rpt::handoff::ModuleFailed;
    try {
        run();
        lastResult = rpt::handoff::ModuleDone;
    } catch (const HandOffError &e) {
        say(QStringLiteral("無法列印：%1").arg(e.message()));
    } catch (const std::exception &e) {
        say(QStringLiteral("無法列印：%1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        say(QStringLiteral("無法列印：發生未預期的錯誤"));
    }
}

extern "C" int ShowFormResult(void)
{
    return lastResult;
}
