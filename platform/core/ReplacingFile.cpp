#include "platform/core/ReplacingFile.h"

#include "platform/core/SystemReason.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpt {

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

bool ReplacingFile::open()
{
    const QByteArray target = QFile::encodeName(m_path);
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? systemReason(EISDIR) : QStringLiteral("這不是一般檔案（裝置、管線或通訊端）"));
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        m_tempName = target + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(m_tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) {
            const int err = errno;
            m_tempName.clear();
            return fail(systemReason(err));
        }
    }
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(systemReason(m_file.errorString()));
    }
    return true;
}

bool ReplacingFile::commit()
{
    if (!m_file.isOpen())
        return fail(m_error.isEmpty() ? QStringLiteral("檔案沒有開啟") : m_error);
    // A full disk shows as a failed write somewhere along the way, or at the flush.
    if (m_file.error() != QFileDevice::NoError || !m_file.flush())
        return fail(systemReason(m_file.errorString()));
    if (::fsync(m_file.handle()) != 0)
        return fail(systemReason(errno));
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        return fail(systemReason(m_file.errorString()));
    if (::rename(m_tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(systemReason(errno));
    m_tempName.clear();
    return true;
}

void ReplacingFile::discard()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_tempName.isEmpty()) {
        ::unlink(m_tempName.constData());
        m_tempName.clear();
    }
}

} // namespace rpt
