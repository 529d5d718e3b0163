// rptrun: runs one report definition of the catalogue without a window and writes it
// as PDF, Excel or CSV files or sends it to a printer, for schedules (cron) and scripts.
// The query and the header record are the launcher's own (run/), and the report is laid
// out from the same hand-off files the print module reads, so it prints the same.

#include "RunOptions.h"

#include "modules/report/CsvExport.h"
#include "modules/report/HandOff.h"
#include "modules/report/XlsxExport.h"
#include "platform/core/Errors.h"
#include "platform/core/OneLine.h"
#include "platform/core/Paths.h"
#include "platform/core/ReplacingFile.h"
#include "platform/core/StopCleanup.h"
#include "platform/core/SystemReason.h"
#include "platform/db/Ado.h"
#include "platform/text/DataLink.h"
#include "run/Catalogue.h"
#include "run/PageBuffers.h"
#include "run/ReportQuery.h"
#include "run/StopSignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace rpt;
using rptrun::Exit;
using rptrun::Failure;
using rptrun::Options;

namespace {

// One line per message, also when the database's text has several: whoever reads the
// log (or a script with `head -1`) gets it whole.
void say(const QString &message)
{
    const QByteArray bytes = (QStringLiteral("rptrun: ") + oneLine(message) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Progress is for someone watching; cron mails whatever a job writes, so a scheduled
// run that succeeds says nothing.
class Progress {
public:
    Progress() : m_shown(::isatty(2) == 1) {}
    void note(const QString &line) const
    {
        if (m_shown)
            say(line);
    }
    // A callback for a long write that redraws one line with its percentage.
    report::Progress meter(const QString &what) const
    {
        if (!m_shown)
            return {};
        return [what, last = -1](qint64 done, qint64 total) mutable {
            const int pct = total > 0 ? int(done * 100 / total) : 0;
            if (pct != last) {
                last = pct;
                const QByteArray bytes = QStringLiteral("\rrptrun: %1 %2%").arg(what).arg(pct).toUtf8();
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
                if (done >= total)
                    std::fputc('\n', stderr);
                std::fflush(stderr);
            }
            return true;
        };
    }

private:
    bool m_shown;
};

QString fieldText(TDataSet &ds, const char *name)
{
    return ds.FieldByName(QString::fromLatin1(name))->AsString();
}

// The catalogue, read only: nothing here is ever posted back.
struct Catalogue {
    TADOConnection connection{nullptr, QStringLiteral("ADOConnection1")};
    TADODataSet list{nullptr, QStringLiteral("ADODataSet1")};
    TADODataSet params{nullptr, QStringLiteral("ADODataSet2")};

    explicit Catalogue(const QString &configDir)
    {
        const QString udl = QDir(configDir).filePath(QStringLiteral("Rpt.udl"));
        if (!QFileInfo::exists(udl))
            throw Failure(Exit::Database, QStringLiteral("找不到報表目錄的連線檔 %1").arg(QDir::toNativeSeparators(udl)));
        connection.SetLoginPrompt(false);
        connection.SetIsolationLevel(ilReadCommitted);
        connection.SetMode(cmShareDenyNone);
        connection.SetConnectionString(adoFileNameConnectionString(udl));
        for (TADODataSet *ds : {&list, &params}) {
            ds->SetConnection(&connection);
            ds->SetCursorType(ctStatic);
            ds->SetLockType(ltBatchOptimistic);
        }
        list.SetCommandText(QString::fromLatin1(ReportListCommand));
        list.DeclareFields(reportListFields());
        params.SetCommandText(QString::fromLatin1(ParameterRowsCommand));
        params.DeclareFields(parameterRowFields());
        try {
            connection.Open();
        } catch (const Exception &e) {
            throw Failure(Exit::Database, QStringLiteral("無法開啟 %1 指的報表目錄\n%2")
                                              .arg(QDir::toNativeSeparators(udl), e.message()));
        }
    }

    // The catalogue's own errors, in words that say it was the catalogue.
    template <typename F>
    static void reading(F &&f)
    {
        try {
            f();
        } catch (const Exception &e) {
            throw Failure(Exit::Database, QStringLiteral("無法讀取報表目錄\n%1").arg(e.message()));
        }
    }

    void openIndex(const QString &index)
    {
        reading([&] {
            list.Close();
            list.Parameters().ParamByName(QStringLiteral("rpt_index")).SetAsString(index);
            list.Open();
        });
    }

    void openParameters()
    {
        reading([&] {
            params.Close();
            params.Parameters().ParamByName(QStringLiteral("rpt_id")).SetAsString(fieldText(list, "rpt_id"));
            params.Open();
        });
    }

    // Moves the list to the definition numbered `report`, or else named so.
    void select(const QString &index, const QString &report)
    {
        openIndex(index);
        QList<int> byName;
        for (list.First(); !list.Eof(); list.Next()) {
            if (fieldText(list, "rpt_id") == report)
                return;
            if (fieldText(list, "rpt_name") == report)
                byName << list.RecNo();
        }
        if (byName.isEmpty())
            throw Failure(Exit::NoDefinition, QStringLiteral("索引「%1」沒有代號或名稱為「%2」的報表").arg(index, report));
        if (byName.size() > 1) {
            QStringList ids;
            for (int recNo : byName) {
                list.SetRecNo(recNo);
                ids << fieldText(list, "rpt_id");
            }
            throw Failure(Exit::BadArgument, QStringLiteral("索引「%1」有 %2 張報表叫「%3」（代號 %4），請改用代號")
                                                 .arg(index)
                                                 .arg(byName.size())
                                                 .arg(report, ids.join(QStringLiteral("、"))));
        }
        list.SetRecNo(byName.front());
    }

    // Puts the given values into the parameter rows (in memory only).
    void applyValues(const QList<QPair<QString, QString>> &values)
    {
        const int room = params.FieldByName(QStringLiteral("default_value"))->Size();
        for (const auto &[name, value] : values) {
            // The row holds no more than the catalogue column: a longer value would be
            // cut there, and the script would quietly select on its beginning.
            if (room > 0 && value.size() > room)
                throw Failure(Exit::BadArgument, QStringLiteral("參數「%1」的值有 %2 個字，超過參數值能放的 %3 個字")
                                                     .arg(name)
                                                     .arg(value.size())
                                                     .arg(room));
            bool found = false;
            for (params.First(); !params.Eof(); params.Next()) {
                if (fieldText(params, "params_item").compare(name, Qt::CaseInsensitive) != 0)
                    continue;
                params.Edit();
                params.FieldByName(QStringLiteral("default_value"))->SetAsString(value);
                params.Post();
                found = true;
            }
            if (!found) {
                QStringList names;
                for (params.First(); !params.Eof(); params.Next())
                    names << fieldText(params, "params_item");
                throw Failure(Exit::BadArgument,
                              QStringLiteral("報表 %1 沒有參數「%2」（它的參數：%3）")
                                  .arg(fieldText(list, "rpt_id"), name,
                                       names.isEmpty() ? QStringLiteral("無") : names.join(QStringLiteral("、"))));
            }
        }
    }
};

int listDefinitions(const Options &o)
{
    Catalogue cat(o.configDir);
    cat.openIndex(o.index);
    if (cat.list.IsEmpty())
        throw Failure(Exit::NoDefinition, QStringLiteral("索引「%1」沒有報表").arg(o.index));
    QString out;
    for (cat.list.First(); !cat.list.Eof(); cat.list.Next()) {
        out += fieldText(cat.list, "rpt_id") + QStringLiteral("  ") + fieldText(cat.list, "rpt_name") + u'\n';
        cat.openParameters();
        for (cat.params.First(); !cat.params.Eof(); cat.params.Next()) {
            const QString label = fieldText(cat.params, "params_label");
            out += QStringLiteral("    %1=%2").arg(fieldText(cat.params, "params_item"), fieldText(cat.params, "default_value"));
            if (!label.isEmpty())
                out += QStringLiteral("  (%1)").arg(label);
            out += u'\n';
        }
    }
    const QByteArray bytes = out.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : int(Exit::Output);
}

QStringList writeOutputs(const report::ReportRenderer &report, const Options &o, const Progress &progress)
{
    QStringList failures;
    QString error;
    if (!o.pdf.isEmpty()) {
        if (report.writePdf(o.pdf, &error, 0, -1, progress.meter(QStringLiteral("PDF"))))
            progress.note(QStringLiteral("PDF：%1（%2 頁）").arg(QDir::toNativeSeparators(o.pdf)).arg(report.pageCount()));
        else
            failures << error;
    }
    if (!o.xlsx.isEmpty()) {
        QStringList notices;
        if (report::writeXlsx(report, o.xlsx, &error, progress.meter(QStringLiteral("Excel")), &notices)) {
            progress.note(QStringLiteral("Excel：%1").arg(QDir::toNativeSeparators(o.xlsx)));
            // Whoever opens it expects one sheet: that the rows go on further is news.
            if (const QString sheets = report::xlsxSheetsNotice(report); !sheets.isEmpty())
                say(QStringLiteral("注意：%1").arg(sheets));
        } else
            failures << error;
        for (const QString &notice : std::as_const(notices))
            say(QStringLiteral("注意：%1").arg(notice));
    }
    if (!o.csv.isEmpty()) {
        const report::CsvOptions csv{o.csvRaw};
        if (o.csv == QLatin1String("-")) {
            if (!report::writeCsvToStandardOutput(report, &error, csv))
                failures << error;
        } else if (report::writeCsv(report, o.csv, &error, progress.meter(QStringLiteral("CSV")), csv)) {
            progress.note(QStringLiteral("CSV：%1").arg(QDir::toNativeSeparators(o.csv)));
        } else {
            failures << error;
        }
    }
    if (!o.printer.isEmpty()) {
        // Never another printer than the one named: a scheduled report on the wrong
        // paper is worse than one that says it did not print.
        const QPrinterInfo target = QPrinterInfo::printerInfo(o.printer);
        if (target.isNull()) {
            failures << QStringLiteral("找不到印表機「%1」").arg(o.printer);
        } else {
            QPrinter printer(target, QPrinter::HighResolution);
            printer.setCopyCount(o.copies);
            printer.setDocName(QStringLiteral("報表"));
            if (report.print(printer, &error, 0, -1, progress.meter(QStringLiteral("列印"))))
                progress.note(QStringLiteral("已送到印表機「%1」：%2 頁，%3 份").arg(o.printer).arg(report.pageCount()).arg(o.copies));
            else
                failures << error;
        }
    }
    return failures;
}

// A template named relatively is found beside the configuration, as the launcher's is
// found beside the program.
QString templatePathOf(TDataSet &definition, const QString &configDir)
{
    const QString path = fieldText(definition, "rpt_tempfile");
    return path.isEmpty() || !QDir::isRelativePath(path) ? path : QDir(configDir).absoluteFilePath(path);
}

// The private folder of one run's hand-off files. Its name carries the process id, so a
// later run can tell the folder of a run that no longer lives (killed, the machine
// reset) from one in use; a stop by a signal removes it with everything in it.
class WorkFolder {
public:
    WorkFolder() : m_dir(QDir::tempPath() + QStringLiteral("/rptrun-%1-XXXXXX").arg(::getpid()))
    {
        if (m_dir.isValid())
            removeOnStop(QFile::encodeName(m_dir.path()));
    }
    ~WorkFolder()
    {
        if (m_dir.isValid())
            keepOnStop(QFile::encodeName(m_dir.path()));
    }
    const QTemporaryDir &dir() const { return m_dir; }

private:
    QTemporaryDir m_dir;
};

// What runs no longer alive left: their private folders, and the temporary files beside
// this run's outputs. A live run's are never touched.
void removeLeftovers(const Options &o)
{
    static const QRegularExpression ours(QStringLiteral("^rptrun-(\\d+)-[^/]+$"));
    const QDir temp(QDir::tempPath());
    for (const QFileInfo &entry : temp.entryInfoList({QStringLiteral("rptrun-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = ours.match(entry.fileName());
        if (!m.hasMatch() || entry.isSymLink() || entry.ownerId() != ::geteuid())
            continue;
        if (!processAlive(pid_t(m.captured(1).toLongLong())))
            QDir(entry.filePath()).removeRecursively();
    }
    QStringList folders;
    for (const QString &path : {o.pdf, o.xlsx, o.csv})
        if (!path.isEmpty() && path != QLatin1String("-") && !folders.contains(QFileInfo(path).absolutePath()))
            folders << QFileInfo(path).absolutePath();
    for (const QString &folder : std::as_const(folders))
        ReplacingFile::removeAbandoned(folder);
}

[[noreturn]] void cannotWriteWorkFiles(const Exception &e)
{
    throw Failure(Exit::Output, QStringLiteral("無法寫入暫存檔：%1").arg(e.message()));
}

// The print module's way in: the same hand-off files, read back by the same reader, in
// a private folder that is gone again once they are read (a stopped run leaves little
// behind). The result's rows went into it while they were fetched, none of them held.
std::unique_ptr<report::ReportRenderer> layOut(const RunComponents &business, const QString &templatePath,
                                               const QTemporaryDir &work)
{
    HandOffFiles files;
    try {
        files = writeHandOffFiles(work.path(), templatePath, *business.CDS_RPT, *business.CDS);
    } catch (const Exception &e) {
        cannotWriteWorkFiles(e);
    }
    business.CDS_RPT->Close();
    try {
        return report::prepareReport(report::readHandOffFile(files.ini));
    } catch (const report::HandOffError &e) {
        throw Failure(Exit::Output, e.message());
    }
}

int runReport(const Options &o)
{
    const Progress progress;
    removeLeftovers(o);
    Catalogue cat(o.configDir);
    cat.select(o.index, o.report);
    cat.openParameters();
    cat.applyValues(o.params);
    const QString id = fieldText(cat.list, "rpt_id");
    progress.note(QStringLiteral("報表 %1 %2：查詢中…").arg(id, fieldText(cat.list, "rpt_name")));

    QObject owner;
    const RunComponents business = createRunComponents(&owner, o.configDir);
    createHeaderRecord(*business.CDS);
    const WorkFolder folder;
    const QTemporaryDir &work = folder.dir();
    if (!work.isValid())
        throw Failure(Exit::Output, QStringLiteral("無法建立暫存資料夾：%1").arg(systemReason(work.errorString())));
    business.CDS_RPT->StreamNextOpenTo(handOffFiles(work.path()).rows);
    try {
        ReportQuery(business, id + u' ' + fieldText(cat.list, "rpt_name")).Run({fieldText(cat.list, "rpt_SQLScript"),
                                   cat.list.FieldByName(QStringLiteral("rpt_footer"))->Value(), &cat.params,
                                   QDir(o.configDir).filePath(QStringLiteral("Bramwix.dat"))});
    } catch (const EStreamWriteError &e) {
        cannotWriteWorkFiles(e);
    }
    const qint64 rows = business.CDS_RPT->StreamedRowCount();
    progress.note(QStringLiteral("查詢結果 %1 筆").arg(rows));
    if (rows == 0 && o.failOnEmpty)
        throw Failure(Exit::Empty, QStringLiteral("報表 %1 查無資料").arg(id));

    const auto report = layOut(business, templatePathOf(cat.list, o.configDir), work);
    for (const QString &notice : report->notices())
        say(QStringLiteral("注意：%1").arg(notice));

    const QStringList failures = writeOutputs(*report, o, progress);
    if (!failures.isEmpty())
        throw Failure(Exit::Output, failures.join(QStringLiteral("；")));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    keepPageBuffersInHeap();
    endOnStopSignals("rptrun: stopped by a signal\n");
    Options o;
    try {
        o = rptrun::parseOptions(argc, argv);
    } catch (const Failure &f) {
        say(f.message);
        return int(f.code);
    }
    if (o.help) {
        const QByteArray text = rptrun::helpText().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    // It never shows a window; laying pages out and writing PDF still want a GUI
    // application, which the offscreen platform gives without a display (cron).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes about the session it runs in (no runtime folder under cron, say) are
    // not the report's business and would make cron mail every run; someone at a
    // terminal still sees them.
    if (::isatty(2) != 1)
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                say(text);
        });
    QGuiApplication app(argc, argv);
    if (o.configDir.isEmpty())
        o.configDir = executableDir();
    try {
        return o.listIndex ? listDefinitions(o) : runReport(o);
    } catch (const Failure &f) {
        say(f.message);
        return int(f.code);
    } catch (const Exception &e) {
        // The catalogue's and the business database's own errors, and the run's.
        say(e.message());
        return int(Exit::Database);
    } catch (const std::exception &e) {
        say(QString::fromUtf8(e.what()));
        return int(Exit::Internal);
    }
}
