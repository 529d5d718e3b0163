/*
 * Forms the launcher's file names from its program folder, and captures the running process's
 * arguments and executable folder.
 */
#include "app/LauncherEnvironment.h"

#include "platform/core/Paths.h"

#include <QCoreApplication>

namespace rpt {

QString LauncherEnvironment::file(const QString &name) const
{
    return folder(programDir) + name;
}

QString LauncherEnvironment::folder(const QString &dir)
{
    // "/opt/rpt" becomes "/opt/rpt/", while an empty folder stays empty, so file("Rpt.udl") is
    // then just "Rpt.udl".
    return dir.isEmpty() || dir.endsWith(u'/') ? dir : dir + u'/';
}

LauncherEnvironment LauncherEnvironment::ofProcess()
{
    return {QCoreApplication::arguments(), executableDir()};
}

} // namespace rpt
