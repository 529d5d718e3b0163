/*
 * Finds rpttemp.ini, reads its [rpttemp] and [print] keys into a HandOff, and builds the laid-out
 * report from it. readHandOff tries each folder in turn and passes the first ini it finds to
 * readHandOffFile, which resolves relative paths against the ini's own folder. prepareReport then
 * loads the rows, the header record and the template. A failure the user must see leaves as
 * HandOffError, while an unreadable header only becomes a notice on the renderer.
 */
#include "modules/report/HandOff.h"

#include "platform/handoff/HandOffContract.h"

#include "platform/cds/CdsFile.h"
#include "platform/core/Errors.h"
#include "platform/text/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace rpt::report {

namespace {

const QString kIniName = QString::fromLatin1(handoff::IniFileName);
const QString kSection = QString::fromLatin1(handoff::Section);

// An empty value stays empty so callers can still tell that a key was missing. For example, base
// "/opt/rpt" with "../data/r.cds" gives "/opt/data/r.cds".
QString resolved(const QString &baseDir, const QString &value)
{
    if (value.isEmpty())
        return value;
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir(baseDir).absoluteFilePath(value));
}

} // namespace

QString HandOff::outputDirectory() const
{
    // After readHandOffFile, rowsPath is never empty, so the ini's folder is used only for a
    // HandOff filled in some other way.
    if (!rowsPath.isEmpty())
        return QFileInfo(rowsPath).absolutePath();
    return QFileInfo(iniPath).absolutePath();
}

int HandOff::copyCount(QString *warning) const
{
    // " 3 " gives 3; "0", "1000" or "two" give 1 with a warning; a blank value gives 1 with no
    // warning.
    const QString t = copies.trimmed();
    if (t.isEmpty())
        return 1;
    bool ok = false;
    const int n = t.toInt(&ok);
    if (ok && n >= 1 && n <= 999)
        return n;
    if (warning)
        *warning = QStringLiteral("份數「%1」不正確（應為 1 到 999），只印 1 份").arg(copies);
    return 1;
}

QString moduleDirectory(const void *address)
{
    Dl_info info{};
    // An empty result makes readHandOff skip this folder instead of failing.
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return QString();
    // The name the module was loaded by, not its symlink target: the hand-off files lie
    // next to where the program found the module.
    const QString file = QFile::decodeName(info.dli_fname);
    return QFileInfo(file).absolutePath();
}

HandOff readHandOffFile(const QString &iniPath)
{
    HandOff h;
    h.iniPath = QFileInfo(iniPath).absoluteFilePath();
    // Relative paths in the ini are taken from the ini's own folder, not from the current
    // directory.
    const QString base = QFileInfo(iniPath).absolutePath();
    try {
        const TIniFile ini(iniPath);
        if (!ini.SectionExists(kSection))
            throw HandOffError(QStringLiteral("交接檔 %1 沒有 [rpttemp] 段落").arg(h.iniPath));
        h.templatePath = resolved(base, ini.ReadString(kSection, QString::fromLatin1(handoff::KeyTemplate), QString()));
        h.rowsPath = resolved(base, ini.ReadString(kSection, QString::fromLatin1(handoff::KeyRows), QString()));
        h.headerPath = resolved(base, ini.ReadString(kSection, QString::fromLatin1(handoff::KeyHeader), QString()));
        h.printer = ini.ReadString(QStringLiteral("print"), QStringLiteral("printer"), QString());
        h.copies = ini.ReadString(QStringLiteral("print"), QStringLiteral("copies"), QString());
        h.pdfPath = resolved(base, ini.ReadString(QStringLiteral("print"), QStringLiteral("pdf"), QString()));
        h.xlsxPath = resolved(base, ini.ReadString(QStringLiteral("print"), QStringLiteral("xlsx"), QString()));
        h.csvPath = resolved(base, ini.ReadString(QStringLiteral("print"), QStringLiteral("csv"), QString()));
    } catch (const Exception &e) {
        throw HandOffError(QStringLiteral("無法讀取交接檔 %1：%2").arg(h.iniPath, e.message()));
    }
    // Only the rows file is required; an empty template or header path is left for the loaders to
    // handle.
    if (h.rowsPath.isEmpty())
        throw HandOffError(QStringLiteral("交接檔 %1 沒有指定查詢結果檔（tempfile）").arg(h.iniPath));
    return h;
}

HandOff readHandOff(const QStringList &folders)
{
    QStringList tried;
    for (const QString &dir : folders) {
        if (dir.isEmpty())
            continue;
        const QString path = QDir(dir).absoluteFilePath(kIniName);
        // When the module folder and the program folder are the same, the file is checked once and
        // listed once in the error message.
        if (tried.contains(path))
            continue;
        tried << path;
        if (QFileInfo(path).isFile())
            return readHandOffFile(path);
    }
    throw HandOffError(QStringLiteral("找不到交接檔 rpttemp.ini（找過：%1）")
                           .arg(tried.isEmpty() ? QStringLiteral("無") : tried.join(QStringLiteral("、"))));
}

std::unique_ptr<ReportRenderer> prepareReport(const HandOff &h, const QDateTime &printTime)
{
    QString headerError;
    ReportData data;
    try {
        // Only a CdsError from the rows file stops the report; header problems come back through
        // headerError.
        data = loadReportData(h.rowsPath, h.headerPath, &headerError);
    } catch (const cds::CdsError &e) {
        throw HandOffError(QStringLiteral("無法讀取查詢結果：%1").arg(e.message()));
    }
    auto renderer = std::make_unique<ReportRenderer>(std::move(data), loadTemplate(h.templatePath), printTime);
    if (!headerError.isEmpty())
        renderer->addNotice(QStringLiteral("無法讀取表頭資料，門市、公司與頁尾文字從缺：%1").arg(headerError));
    return renderer;
}

} // namespace rpt::report
