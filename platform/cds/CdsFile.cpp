#include "platform/cds/CdsFile.h"

#include "platform/cds/CdsFormat.h"
#include "platform/core/SystemReason.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rpt::cds {

namespace {

bool looksLikeXml(const QByteArray &data)
{
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
        return true;
    qsizetype i = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    return i < data.size() && data[i] == '<';
}

// The reason may come from QFile in the system's English; the user reads it in Chinese.
[[noreturn]] void cannotOpen(const QString &path, const QString &reason)
{
    throw CdsError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, systemReason(reason)));
}

[[noreturn]] void cannotCreate(const QString &path, const QString &reason)
{
    throw CdsError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, systemReason(reason)));
}

bool startsLikeBinary(const QByteArray &data)
{
    static const char signature[] = "\x96\x19\xE0\xBD";
    return data.startsWith(QByteArray::fromRawData(signature, 4))
           || (data.size() < 4 && QByteArray::fromRawData(signature, 4).startsWith(data));
}

} // namespace

const QByteArray &RecordSource::record(qsizetype) const
{
    static const QByteArray none;
    return none;
}

void readBytes(const QByteArray &data, RecordSink &sink, const QString &nameForErrors)
{
    if (data.isEmpty())
        detail::invalid(nameForErrors, QStringLiteral("the file is empty"));
    if (startsLikeBinary(data))
        detail::readBinary(data, sink, nameForErrors);
    else if (looksLikeXml(data))
        detail::readXml(data, sink, nameForErrors);
    else
        detail::invalid(nameForErrors,
                        QStringLiteral("it is neither a binary packet nor an XML datapacket"));
}

void readFile(const QString &path, RecordSink &sink)
{
    const QFileInfo info(path);
    if (info.isDir())
        cannotOpen(path, systemReason(EISDIR));
    // A device never ends and a pipe may never deliver: only a plain file is read.
    if (info.exists() && !info.isFile())
        cannotOpen(path, QStringLiteral("It is not a regular file (a device, pipe or socket)."));
    // Unbuffered: the binary reader keeps its own window, and a second buffer would only copy.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        cannotOpen(path, f.errorString());
    const qint64 size = f.size();
    const QByteArray head = f.read(4);
    if (f.error() != QFileDevice::NoError)
        cannotOpen(path, f.errorString());
    // The binary packet (the hand-off's form) is read in pieces, so that a file of a
    // million rows never sits in memory beside the rows built from it. The XML form
    // and anything unrecognised are read whole, as they always were.
    if (!head.isEmpty() && startsLikeBinary(head)) {
        if (!f.seek(0))
            cannotOpen(path, f.errorString());
        detail::readBinary(f, size, sink, path);
        return;
    }
    const QByteArray data = head + f.readAll();
    if (f.error() != QFileDevice::NoError)
        cannotOpen(path, f.errorString());
    f.close();
    readBytes(data, sink, path);
}

CdsTable readFile(const QString &path)
{
    CdsTable t;
    readFile(path, t);
    return t;
}

QByteArray writeBytes(const RecordSource &source, Format format)
{
    return writeBytes(source, format, WriteOptions());
}

QByteArray writeBytes(const RecordSource &source, Format format, const WriteOptions &options)
{
    QByteArray out;
    if (format == Format::Binary)
        detail::writeBinary(source, options, out, {});
    else
        detail::writeXml(source, options, out, {});
    return out;
}

void writeFile(const QString &path, const RecordSource &source, Format format)
{
    writeFile(path, source, format, WriteOptions());
}

void writeFile(const QString &path, const RecordSource &source, Format format,
               const WriteOptions &options)
{
    const QFileInfo info(path);
    if (info.isDir())
        cannotCreate(path, systemReason(EISDIR));
    if (info.exists() && !info.isWritable())
        cannotCreate(path, systemReason(EACCES));

    // Written beside the target and renamed over it at the end, so that a failure
    // (bad value, full disk) never leaves a half-written file under the real name
    // nor destroys the previous one.
    QString tmpPath;
    QFile tmp;
    for (int attempt = 0;; ++attempt) {
        tmpPath = QStringLiteral("%1.%2.tmp").arg(path).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                            QLatin1Char('0'));
        tmp.setFileName(tmpPath);
        if (tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (tmp.error() != QFileDevice::OpenError || !QFileInfo::exists(tmpPath) || attempt > 20)
            cannotCreate(path, tmp.errorString());
    }
    try {
        // One chunk's worth, reused: the writers hand over about a megabyte at a time.
        QByteArray buffer;
        buffer.reserve((1 << 20) + (64 << 10));
        const detail::ChunkFlush flush = [&](QByteArray &chunk) {
            if (tmp.write(chunk) != chunk.size())
                cannotCreate(path, tmp.errorString());
            chunk.resize(0); // keeps the capacity
        };
        if (format == Format::Binary)
            detail::writeBinary(source, options, buffer, flush);
        else
            detail::writeXml(source, options, buffer, flush);
        if (!tmp.flush())
            cannotCreate(path, tmp.errorString());
        tmp.close();
        if (tmp.error() != QFileDevice::NoError)
            cannotCreate(path, tmp.errorString());
        if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(path).constData()) != 0)
            cannotCreate(path, systemReason(errno));
    } catch (...) {
        tmp.close();
        QFile::remove(tmpPath);
        throw;
    }
}

} // namespace rpt::cds
