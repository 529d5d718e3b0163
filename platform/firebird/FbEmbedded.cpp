#include "platform/firebird/FbEmbedded.h"

#include "platform/core/ReplacingFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <ibase.h>

namespace rpt::fb {

namespace {

// The engine's lock directory when FIREBIRD_LOCK is not set.
constexpr const char *kDefaultLockDir = "/tmp/firebird";

// The engine takes its mode from the firebird.conf of its root folder, which the
// installation keeps for its server; the programs hand their engine a root of their own
// with this file. The cache and sort memory stay what the exclusive mode gave.
constexpr const char kEngineSettings[] = "# The report programs' embedded database engine (see docs/deployment.md).\n"
                                         "ServerMode = SuperClassic\n"
                                         "DefaultDbCachePages = 2048\n"
                                         "TempCacheLimit = 67108864\n";

bool g_shared = false;

// True when we can work inside dir: the directory itself and every file the engine
// already keeps there (fb_init, fb_rename_guard, per-database lock and event files) can
// be read and written by this process. A directory left by another user (root runs the
// demo, a plain user the tests) passes the first test but fails the second.
bool lockDirUsable(const QByteArray &dir)
{
    struct stat st;
    if (::stat(dir.constData(), &st) != 0)
        return ::access(QFile::encodeName(QDir::tempPath()).constData(), W_OK | X_OK) == 0;
    if (!S_ISDIR(st.st_mode) || ::access(dir.constData(), R_OK | W_OK | X_OK) != 0)
        return false;
    DIR *dp = ::opendir(dir.constData());
    if (!dp)
        return false;
    bool ok = true;
    while (dirent *e = ::readdir(dp)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray path = dir + '/' + e->d_name;
        if (::access(path.constData(), R_OK | W_OK) != 0) {
            ok = false;
            break;
        }
    }
    ::closedir(dp);
    return ok;
}

// A directory of our own, not one somebody else prepared for us.
bool ownPrivateDir(const QByteArray &dir)
{
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 0077) == 0;
}

// The installed engine's root folder (plugins, messages, character sets), found beside
// the client library this process runs with: <libdir>/firebird/<version> as Debian lays
// it out, or the library folder's parent for an installation of its own (/opt/firebird).
QString installedRoot()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&isc_attach_database), &info) == 0 || !info.dli_fname)
        return QString();
    const QDir libDir = QFileInfo(QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath()).absoluteDir();
    auto isRoot = [](const QString &dir) {
        return QFileInfo::exists(dir + QStringLiteral("/firebird.msg")) && QFileInfo(dir + QStringLiteral("/plugins")).isDir();
    };
    const QDir versions(libDir.filePath(QStringLiteral("firebird")));
    for (const QString &v : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed))
        if (isRoot(versions.filePath(v)))
            return versions.filePath(v);
    const QString parent = QDir::cleanPath(libDir.filePath(QStringLiteral("..")));
    return isRoot(parent) ? parent : QString();
}

// `link` made a symbolic link to `target`, replacing whatever had the name.
bool placeLink(const QString &target, const QString &link)
{
    if (QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == target)
        return true;
    const QString temp = link + QStringLiteral(".%1.new").arg(::getpid());
    QFile::remove(temp);
    if (!QFile::link(target, temp))
        return false;
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(link).constData()) == 0)
        return true;
    QFile::remove(temp);
    return false;
}

// `dest` made a copy of `source` unless it is one already (same size and time).
bool placeCopy(const QString &source, const QString &dest)
{
    const QFileInfo from(source);
    const QFileInfo to(dest);
    if (to.isFile() && !to.isSymLink() && to.size() == from.size() && to.lastModified() == from.lastModified())
        return true;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    ReplacingFile out(dest);
    if (!out.open() || out.device()->write(in.readAll()) != from.size() || !out.commit())
        return false;
    QFile stamp(dest);
    return stamp.open(QIODevice::ReadWrite)
        && stamp.setFileTime(from.lastModified(), QFileDevice::FileModificationTime);
}

bool writeSettings(const QString &path)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == kEngineSettings)
        return true;
    ReplacingFile out(path);
    return out.open() && out.device()->write(kEngineSettings) == qint64(sizeof kEngineSettings - 1) && out.commit();
}

// The engine maps its character-set module from the root, so the root must be on a
// file system that lets programs run.
bool runsPrograms(const QByteArray &dir)
{
    struct statvfs fs;
    return ::statvfs(dir.constData(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0;
}

// Lays out the engine root of this user: our firebird.conf, links to the installation's
// messages and other settings files, and a copy of its character-set module (reached
// through a link it loads but serves no character set). Empty when that fails.
QByteArray makeEngineRoot()
{
    const QString installed = installedRoot();
    if (installed.isEmpty())
        return QByteArray();
    const QByteArray uid = QByteArray::number(::geteuid());
    QList<QByteArray> candidates;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache))
        candidates << QFile::encodeName(cache) + "/rptdlg-firebird-" + uid;
    candidates << QFile::encodeName(QDir::tempPath()) + "/rptdlg-firebird-" + uid;
    for (const QByteArray &dir : candidates) {
        if (!ownPrivateDir(dir) || !runsPrograms(dir))
            continue;
        const QString root = QFile::decodeName(dir);
        bool ok = writeSettings(root + QStringLiteral("/firebird.conf"));
        for (const char *name : {"firebird.msg", "plugins.conf", "databases.conf", "fbtrace.conf"}) {
            const QString target = installed + u'/' + QLatin1String(name);
            if (ok && QFileInfo::exists(target))
                ok = placeLink(target, root + u'/' + QLatin1String(name));
        }
        const QString intl = installed + QStringLiteral("/intl/libfbintl.so");
        if (ok && QFileInfo::exists(intl))
            ok = QDir().mkpath(root + QStringLiteral("/intl")) && placeCopy(intl, root + QStringLiteral("/intl/libfbintl.so"));
        if (ok)
            return dir;
    }
    return QByteArray();
}

void shutdownEngine()
{
    // The embedded engine runs threads of its own; stopping it before the C++ runtime
    // tears down static objects lets it flush and close databases in order.
    fb_shutdown(0, fb_shutrsn_app_stopped);
}

} // namespace

void prepareClientEnvironment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The embedded engine keeps lock tables in a directory shared by every process on
        // the machine. When that directory belongs to someone we cannot write for, the
        // first attach fails with an obscure lock-manager error; a private directory
        // avoids that.
        bool machineWideLocks = true;
        if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK") && !lockDirUsable(kDefaultLockDir)) {
            machineWideLocks = false;
            QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/firebird-" + QByteArray::number(::geteuid());
            if (!ownPrivateDir(dir)) {
                QByteArray tmpl = QFile::encodeName(QDir::tempPath()) + "/firebird-XXXXXX";
                if (::mkdtemp(tmpl.data()))
                    dir = tmpl;
            }
            qputenv("FIREBIRD_LOCK", dir);
        }
        // Processes share a database file safely only through one lock directory: two
        // with different ones would both open the file and overwrite each other's pages.
        // With a private directory the engine keeps its exclusive mode, and a second
        // process gets a clear "in use" error instead. A root folder named in FIREBIRD
        // is the administrator's, settings and all.
        if (machineWideLocks && qEnvironmentVariableIsEmpty("FIREBIRD")) {
            const QByteArray root = makeEngineRoot();
            if (!root.isEmpty()) {
                qputenv("FIREBIRD", root);
                g_shared = true;
            }
        }
        std::atexit(shutdownEngine);
    });
}

bool sharesDatabaseFiles()
{
    prepareClientEnvironment();
    return g_shared;
}

} // namespace rpt::fb
