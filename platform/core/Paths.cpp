/*
 * Resolves the folder from the /proc/self/exe link, falling back on Qt's application path when
 * that link cannot be resolved.
 */
#include "platform/core/Paths.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace rpt {

QString executableDir()
{
    QString dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    dir = dir.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(dir).absolutePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

} // namespace rpt
