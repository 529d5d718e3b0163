/*
 * Writes a file by replacing it as a whole. ReplacingFile::open creates a new sibling named
 * target.pid-random.tmp and hands its descriptor to a CheckedFile. CheckedFile buffers writes
 * itself and keeps the first errno, so every later write fails too. commit flushes, fsyncs and
 * closes the file, checks the target again, renames the temporary file over it and fsyncs the
 * folder. discard, which the destructor calls, unlinks the temporary file instead, and
 * removeAbandoned clears temporary files left by processes that have ended.
 */
#include "platform/core/ReplacingFile.h"

#include "platform/core/StopCleanup.h"
#include "platform/core/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpt {

namespace {

// Size of CheckedFile's own buffer; a write this large or larger skips the buffer and goes
// straight to the descriptor.
constexpr qint64 kBufferBytes = 1 << 16;

// <target>.<pid>-<random>.tmp: the process id tells a later run whether its maker is gone.
const QRegularExpression &temporaryPattern()
{
    // Group 1 captures the process id that removeAbandoned checks; the random part is base 36, so
    // digits and lowercase letters.
    static const QRegularExpression re(QStringLiteral("^.+\\.(\\d+)-[0-9a-z]+\\.tmp$"));
    return re;
}

} // namespace

CheckedFile::~CheckedFile()
{
    close();
}

bool CheckedFile::openDescriptor(int fd, bool owned)
{
    m_fd = fd;
    m_owned = owned;
    m_failure = 0;
    m_buffer.clear();
    struct stat st {};
    // Pipes, sockets and descriptors fstat cannot read count as sequential: their position is not
    // tracked and seek is refused.
    m_sequential = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    // Starts at the descriptor's current offset, so size() stays right for a file opened mid-way.
    m_written = m_sequential ? 0 : qint64(::lseek(fd, 0, SEEK_CUR));
    // Unbuffered, so each QIODevice write reaches writeData, which does the buffering.
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool CheckedFile::writeOut(const char *data, qint64 len)
{
    // Loops over partial writes and retries EINTR; a write that returns 0 is recorded as EIO so
    // the loop cannot spin, and a recorded failure stops every later write.
    while (len > 0 && m_failure == 0) {
        const ssize_t n = ::write(m_fd, data, size_t(len));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failure = n < 0 ? errno : EIO;
            setErrorString(systemReason(m_failure));
            break;
        }
        data += n;
        len -= n;
        m_written += n;
    }
    return m_failure == 0;
}

qint64 CheckedFile::writeData(const char *data, qint64 len)
{
    if (m_failure != 0)
        return -1;
    // With 60000 bytes buffered, a 10000-byte write flushes first (70000 > 65536) and is then
    // buffered; a 70000-byte write is flushed through and written directly.
    if (m_buffer.size() + len > kBufferBytes && !flush())
        return -1;
    if (len >= kBufferBytes)
        return writeOut(data, len) ? len : -1;
    m_buffer.append(data, len);
    return len;
}

bool CheckedFile::flush()
{
    if (m_failure == 0 && !m_buffer.isEmpty()) {
        // The buffer is cleared even when the write fails; m_failure keeps the error.
        writeOut(m_buffer.constData(), m_buffer.size());
        m_buffer.clear();
    }
    return m_failure == 0;
}

bool CheckedFile::seek(qint64 pos)
{
    // Flushes before moving, so buffered bytes land at the old position.
    if (m_sequential || !flush())
        return false;
    if (::lseek(m_fd, off_t(pos), SEEK_SET) < 0) {
        m_failure = errno;
        setErrorString(systemReason(m_failure));
        return false;
    }
    m_written = pos;
    return QIODevice::seek(pos);
}

qint64 CheckedFile::size() const
{
    struct stat st {};
    const qint64 onDisk = m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : 0;
    // The larger figure also counts bytes still in the buffer and a file already longer than the
    // current position.
    return std::max(onDisk, m_written + m_buffer.size());
}

void CheckedFile::close()
{
    if (m_fd < 0)
        return;
    flush();
    if (isOpen())
        QIODevice::close();
    // A close error is kept only when nothing failed before, so the first cause is the one
    // reported.
    if (m_owned && ::close(m_fd) != 0 && m_failure == 0) {
        m_failure = errno;
        setErrorString(systemReason(m_failure));
    }
    m_fd = -1;
}

ReplacingFile::ReplacingFile(const QString &path) : m_path(QFileInfo(path).absoluteFilePath()) {}

ReplacingFile::~ReplacingFile()
{
    discard();
}

bool ReplacingFile::fail(const QString &why)
{
    m_error = why;
    discard();
    return false;
}

QString ReplacingFile::refusal(const QString &path)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    // A missing path, or a plain file, refuses nothing.
    if (::lstat(target.constData(), &st) != 0 || S_ISREG(st.st_mode))
        return QString();
    const bool link = S_ISLNK(st.st_mode);
    // A link is replaced, not followed; but one to a device or folder was put there on
    // purpose (a report thrown away into /dev/null), and is left to whoever made it.
    if (link && ::stat(target.constData(), &st) != 0)
        return QString();
    // After stat through a link, st describes the link's target.
    if (S_ISREG(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode))
        return link ? QStringLiteral("這是指向資料夾的連結，不是檔案") : systemReason(EISDIR);
    return link ? QStringLiteral("這是指向裝置、管線或通訊端的連結，不是一般檔案")
                : QStringLiteral("這不是一般檔案（裝置、管線或通訊端）");
}

bool ReplacingFile::open()
{
    if (const QString why = refusal(m_path); !why.isEmpty())
        return fail(why);
    const QByteArray target = QFile::encodeName(m_path);
    struct stat old {};
    // Only an existing plain file passes its permissions on; a link to a plain file is replaced by
    // the new file itself.
    const bool replacesFile = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    int fd = -1;
    // O_EXCL never opens an existing file; a name collision (EEXIST) draws a new random name, for
    // about a hundred tries.
    for (int attempt = 0; fd < 0; ++attempt) {
        m_tempName = target + '.' + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        // Registered before the file exists, so a stop during creation still removes it, and
        // unregistered when creation fails.
        removeOnStop(m_tempName);
        fd = ::open(m_tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            keepOnStop(m_tempName);
            if (err != EEXIST || attempt > 100) {
                m_tempName.clear();
                return fail(systemReason(err));
            }
        }
    }
    // The new file keeps the old one's permissions (and owner, where allowed).
    if (replacesFile) {
        ::fchmod(fd, old.st_mode & 07777);
        // The result is ignored, since changing the owner is often not allowed.
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
    }
    // On success m_file owns the descriptor and closes it; on failure it is closed here.
    if (!m_file.openDescriptor(fd, true)) {
        ::close(fd);
        return fail(systemReason(m_file.errorString()));
    }
    return true;
}

bool ReplacingFile::commit()
{
    // An empty name means open failed or commit or discard already ran; the earlier error, if any,
    // is reported.
    if (m_tempName.isEmpty())
        return fail(m_error.isEmpty() ? QStringLiteral("檔案沒有開啟") : m_error);
    // A full disk shows as a failed write somewhere along the way, or at the flush.
    if (m_file.descriptor() >= 0) {
        if (!m_file.flush())
            return fail(systemReason(m_file.failure()));
        if (::fsync(m_file.descriptor()) != 0)
            return fail(systemReason(errno));
        m_file.close();
        // Close can still report an error from its final flush or from close().
        if (m_file.failure() != 0)
            return fail(systemReason(m_file.failure()));
    } else {
        // Written by name by someone else: what they left must reach the disk too.
        const int fd = ::open(m_tempName.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(systemReason(errno));
        const bool synced = ::fsync(fd) == 0;
        // errno is saved before close can change it.
        const int err = errno;
        ::close(fd);
        if (!synced)
            return fail(systemReason(err));
    }
    // Checked again: something may have taken the name while the file was written.
    if (const QString why = refusal(m_path); !why.isEmpty())
        return fail(why);
    // rename swaps the name in one step, so readers see the whole old file or the whole new one.
    if (::rename(m_tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(systemReason(errno));
    // The temporary name is now the target, so a stop must no longer remove it.
    keepOnStop(m_tempName);
    m_tempName.clear();
    // Makes the rename itself durable; a failure here no longer endangers the content.
    const int dirFd = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void ReplacingFile::discard()
{
    m_file.close();
    if (!m_tempName.isEmpty()) {
        ::unlink(m_tempName.constData());
        keepOnStop(m_tempName);
        m_tempName.clear();
    }
}

int ReplacingFile::removeAbandoned(const QString &folder)
{
    int removed = 0;
    const QDir dir(folder);
    // Hidden files are included, because the temporary name starts with the target's name, which
    // may begin with a dot.
    const QStringList names = dir.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = temporaryPattern().match(name);
        if (!m.hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        // Only plain files of our own, from a process that is gone.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (processAlive(pid_t(m.captured(1).toLongLong())))
            continue;
        // Each successful unlink adds one.
        removed += ::unlink(path.constData()) == 0;
    }
    return removed;
}

} // namespace rpt
