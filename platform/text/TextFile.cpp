/*
 * Detects, decodes and encodes the text encodings the settings code uses, and reads and replaces
 * whole files. detectTextEncoding picks the encoding from a byte-order mark or the bytes
 * themselves; isDecodable, decodeText and encodeText then work on the bytes after the mark, and
 * byteOrderMark gives that mark back for writing. readFileBytes loads a size-capped regular file
 * and reports a missing one through its flag. writeFileAtomically writes a uniquely named
 * temporary file, syncs it and renames it over the target, so readers see either the old content
 * or the new.
 */
#include "platform/text/TextFile.h"

#include "platform/core/CodePage.h"
#include "platform/core/StopCleanup.h"
#include "platform/core/SystemReason.h"
#include "platform/text/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpt {

namespace {

bool startsWith(QByteArrayView bytes, const char *mark, qsizetype n)
{
    return bytes.size() >= n && memcmp(bytes.data(), mark, size_t(n)) == 0;
}

// Each unit is copied as is, so surrogate pairs pass through unchecked; an odd final byte becomes
// one U+FFFD.
QString decodeUtf16(QByteArrayView bytes, bool littleEndian)
{
    QString out;
    out.reserve(bytes.size() / 2 + 1);
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size() / 2;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = littleEndian ? char16_t(p[2 * i] | (p[2 * i + 1] << 8))
                                        : char16_t((p[2 * i] << 8) | p[2 * i + 1]);
        out.append(QChar(u));
    }
    if (bytes.size() % 2)
        out.append(QChar(QChar::ReplacementCharacter));
    return out;
}

// Each UTF-16 unit becomes two bytes in the chosen order; a surrogate pair is written as its two
// units.
QByteArray encodeUtf16(QStringView text, bool littleEndian)
{
    QByteArray out;
    out.resize(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        out[2 * i + (littleEndian ? 0 : 1)] = char(u & 0xFF);
        out[2 * i + (littleEndian ? 1 : 0)] = char(u >> 8);
    }
    return out;
}

} // namespace

// Lead bytes C0, C1 and F5 to FF, and a continuation byte in lead position, are rejected at once.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The whole sequence must fit: for E2 at the second-to-last byte, i + 2 reaches n, so the
        // text is invalid.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const uchar c = p[i + k];
            if ((c & 0xC0) != 0x80)
                return false;
            // E2 82 AC builds 0x2, then 0x82, then 0x20AC, at least 0x800, so it is accepted; E0
            // 80 80 builds 0, an overlong form.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// FF FE is checked before FE FF and the UTF-8 mark. An empty or pure-ASCII file is Ansi, as is any
// non-UTF-8 text with high bytes.
TextEncoding detectTextEncoding(QByteArrayView bytes)
{
    if (startsWith(bytes, "\xFF\xFE", 2))
        return TextEncoding::Utf16LE;
    if (startsWith(bytes, "\xFE\xFF", 2))
        return TextEncoding::Utf16BE;
    if (startsWith(bytes, "\xEF\xBB\xBF", 3))
        return TextEncoding::Utf8Bom;
    bool ascii = true;
    for (char c : bytes)
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii && isValidUtf8(bytes))
        return TextEncoding::Utf8;
    return TextEncoding::Ansi;
}

QByteArray byteOrderMark(TextEncoding enc)
{
    switch (enc) {
    case TextEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF", 3);
    case TextEncoding::Utf16LE:
        return QByteArray("\xFF\xFE", 2);
    case TextEncoding::Utf16BE:
        return QByteArray("\xFE\xFF", 2);
    case TextEncoding::Ansi:
    case TextEncoding::Utf8:
        break;
    }
    return QByteArray();
}

int codeUnitSize(TextEncoding enc)
{
    return enc == TextEncoding::Utf16LE || enc == TextEncoding::Utf16BE ? 2 : 1;
}

// ASCII text needs no check; otherwise the text fits only when converting to code page 950 and
// back gives it unchanged.
bool isAnsiRepresentable(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return cp950::toUnicode(cp950::fromUnicode(text)) == text;
    return true;
}

// Unmarked UTF-8 was already validated by detection, and ANSI decoding takes any bytes.
bool isDecodable(QByteArrayView bytes, TextEncoding enc)
{
    switch (enc) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        return bytes.size() % 2 == 0;
    case TextEncoding::Utf8Bom:
        return isValidUtf8(bytes);
    case TextEncoding::Ansi:
    case TextEncoding::Utf8:
        return true;
    }
    return true;
}

QString decodeText(QByteArrayView bytes, TextEncoding enc)
{
    switch (enc) {
    case TextEncoding::Ansi:
        return cp950::toUnicode(bytes.data(), bytes.size());
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom: {
        // A mark in the middle of the text is content, not a mark: keep it.
        QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return dec.decode(bytes);
    }
    case TextEncoding::Utf16LE:
        return decodeUtf16(bytes, true);
    case TextEncoding::Utf16BE:
        return decodeUtf16(bytes, false);
    }
    return QString();
}

QByteArray encodeText(QStringView text, TextEncoding enc)
{
    switch (enc) {
    case TextEncoding::Ansi:
        return cp950::fromUnicode(text);
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
        return text.toUtf8();
    case TextEncoding::Utf16LE:
        return encodeUtf16(text, true);
    case TextEncoding::Utf16BE:
        return encodeUtf16(text, false);
    }
    return QByteArray();
}

// The flag is set before any check. With no flag pointer a missing file is not read as empty; it
// goes on to open and throws EFOpenError.
QByteArray readFileBytes(const QString &fileName, qint64 maxBytes, bool *exists)
{
    const QString native = QFileInfo(fileName).absoluteFilePath();
    QFileInfo info(fileName);
    if (exists)
        *exists = info.exists();
    if (!info.exists() && exists)
        return QByteArray();
    if (info.isDir())
        throw EFOpenError(QString::fromLatin1(msg::FOpenError).arg(native, systemReason(EISDIR)));
    // A pipe or device would block or never end; settings are always plain files.
    if (info.exists() && !info.isFile())
        throw EFOpenError(QString::fromLatin1(msg::FOpenError).arg(native, QStringLiteral("It is not a regular file.")));
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QString::fromLatin1(msg::FOpenError).arg(native, systemReason(f.errorString())));
    // The size is checked before reading, so an oversized file is refused without being loaded.
    if (f.size() > maxBytes)
        throw EFOpenError(QString::fromLatin1(msg::FOpenError)
                              .arg(native, QStringLiteral("The file is larger than %1 bytes.").arg(maxBytes)));
    // Read one byte past the limit, in case the size changed since it was asked.
    QByteArray data = f.read(maxBytes + 1);
    if (f.error() != QFileDevice::NoError)
        throw EFOpenError(QString::fromLatin1(msg::FOpenError).arg(native, systemReason(f.errorString())));
    if (data.size() > maxBytes)
        throw EFOpenError(QString::fromLatin1(msg::FOpenError)
                              .arg(native, QStringLiteral("The file is larger than %1 bytes.").arg(maxBytes)));
    return data;
}

// The data is written whole or not at all. On any failure before the rename the temporary file is
// removed, an EFCreateError is thrown and the old file stays.
void writeFileAtomically(const QString &fileName, const QByteArray &data, LinkHandling links)
{
    const QString shown = QFileInfo(fileName).absoluteFilePath();
    auto failed = [&](int err) {
        return EFCreateError(QString::fromLatin1(msg::FCreateError).arg(shown, systemReason(err)));
    };
    QFileInfo info(fileName);
    QString target = info.absoluteFilePath();
    // A dangling link has no canonical path, so its stored target is used and becomes the file
    // that is created.
    if (info.isSymLink() && links == LinkHandling::Follow)
        target = info.canonicalFilePath().isEmpty() ? info.symLinkTarget() : info.canonicalFilePath();
    const QByteArray targetName = QFile::encodeName(target);

    struct stat old {};
    // Replace uses lstat, so the link itself is examined rather than what it points to.
    bool existed = (links == LinkHandling::Follow ? ::stat(targetName.constData(), &old)
                                                  : ::lstat(targetName.constData(), &old))
        == 0;
    // A link being replaced is not the file the new one continues: it starts afresh. One
    // to a device or folder was put there on purpose and is left to whoever made it.
    if (existed && S_ISLNK(old.st_mode)) {
        struct stat pointed {};
        if (::stat(targetName.constData(), &pointed) == 0 && !S_ISREG(pointed.st_mode))
            throw EFCreateError(QString::fromLatin1(msg::FCreateError)
                                    .arg(shown, QStringLiteral("這是指向裝置、管線、通訊端或資料夾的連結，不是一般檔案")));
        existed = false;
    }
    // Renaming over a folder, a device or a pipe would destroy it rather than write it.
    if (existed && !S_ISREG(old.st_mode))
        throw EFCreateError(QString::fromLatin1(msg::FCreateError).arg(shown, QStringLiteral("這不是一般檔案（裝置、管線、通訊端或資料夾）")));

    // QSaveFile is not used: on a short write (full disk, file size limit) it commits
    // the truncated file and reports success.
    QByteArray tempName;
    // O_EXCL makes a name already taken fail with EEXIST, which only leads to a new random name;
    // any other error, or more than about a hundred clashes, throws.
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // <target>.<pid>-<random>.tmp, as ReplacingFile names them: a stopped run's are removed.
        tempName = targetName + '.' + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        // Registered before the open so a stop between creating and renaming cleans it up;
        // keepOnStop drops the entry once the name is gone or was never made.
        removeOnStop(tempName);
        // The 0666 is reduced by the umask; a file that already existed gets its old mode below.
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            keepOnStop(tempName);
            if (err != EEXIST || attempt > 100)
                throw failed(err);
        }
    }
    // Closes, unlinks and throws in one step; fd is set to -1 after the close so a close failure
    // does not close it twice.
    auto abandon = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(tempName.constData());
        keepOnStop(tempName);
        throw failed(err);
    };
    if (existed) {
        // Keep the old file's permissions and, where allowed, its owner.
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            abandon(errno);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not permitted for other users' files; the content matters more.
        }
    }
    // write may write less than asked; the loop continues from where it stopped and retries on
    // EINTR.
    const char *p = data.constData();
    size_t left = size_t(data.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        // A write that returns 0 would loop forever, so it is taken as an I/O error.
        if (n == 0)
            abandon(EIO);
        p += n;
        left -= size_t(n);
    }
    // Flushed to disk before the rename, so the name never points at content that is not yet
    // stored.
    if (::fsync(fd) != 0)
        abandon(errno);
    // A close error can report a delayed write failure, so it also abandons the file.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        abandon(errno);
    if (::rename(tempName.constData(), targetName.constData()) != 0)
        abandon(errno);
    // After the rename the temporary name no longer exists, so there is nothing for a stop to
    // remove.
    keepOnStop(tempName);
    // Make the rename itself durable; a failure here no longer endangers the content.
    const int dirFd = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace rpt
