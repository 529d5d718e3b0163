#pragma once
// What the launcher takes from the process that runs it: the command line and the
// folder of its executable. The main window gets it whole when it is created, so the
// folder logic it runs is the same in a test as in the program.

#include <QString>
#include <QStringList>

namespace rpt {

struct LauncherEnvironment {
    QStringList arguments; // as the suite gave them, the program's name first
    QString programDir;    // where Rpt.udl, Bramwix.dat, the hand-off files and the modules are

    // The suite passes what it has and nothing else: a missing argument is "".
    QString argument(int i) const { return i >= 0 && i < arguments.size() ? arguments[i] : QString(); }
    // A file in the program's folder.
    QString file(const QString &name) const;
    // An unattended print: argument 3 exactly "auto", case and blanks included.
    bool autoRun() const { return argument(3) == QLatin1String("auto"); }

    // The running process: its arguments and the folder of its executable (wherever it
    // was started from).
    static LauncherEnvironment ofProcess();
    // The folder with a trailing separator, as every file name is formed from it.
    static QString folder(const QString &dir);
};

} // namespace rpt
