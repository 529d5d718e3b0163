#include "platform/core/StopCleanup.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <mutex>
#include <utility>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpt {

namespace {

std::mutex &registryLock()
{
    static std::mutex lock;
    return lock;
}

QList<QByteArray> &registry()
{
    static QList<QByteArray> paths;
    return paths;
}

} // namespace

void removeOnStop(const QByteArray &path)
{
    const std::lock_guard guard(registryLock());
    registry().append(path);
}

void keepOnStop(const QByteArray &path)
{
    const std::lock_guard guard(registryLock());
    registry().removeOne(path);
}

void removeUnfinished()
{
    // Never unlocked: the process ends right after, and whoever wants to register a new
    // file waits for that end instead of making one nobody removes.
    registryLock().lock();
    for (const QByteArray &path : std::as_const(registry())) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            QDir(QFile::decodeName(path)).removeRecursively();
        else
            ::unlink(path.constData());
    }
    registry().clear();
}

bool processAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace rpt
