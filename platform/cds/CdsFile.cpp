#include "platform/cds/CdsFile.h"

#include "platform/cds/CdsFormat.h"
#include "platform/core/ReplacingFile.h"
#include "platform/core/SystemReason.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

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

namespace {

// Opens a file to be read, with the errors readFile() gives; `head` takes its first bytes
// and the file is left at its start.
std::unique_ptr<QFile> openToRead(const QString &path, QByteArray *head)
{
    const QFileInfo info(path);
    if (info.isDir())
        cannotOpen(path, systemReason(EISDIR));
    // A device never ends and a pipe may never deliver: only a plain file is read.
    if (info.exists() && !info.isFile())
        cannotOpen(path, QStringLiteral("It is not a regular file (a device, pipe or socket)."));
    // Unbuffered: the binary reader keeps its own window, and a second buffer would only copy.
    auto f = std::make_unique<QFile>(path);
    if (!f->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        cannotOpen(path, f->errorString());
    *head = f->read(4);
    if (f->error() != QFileDevice::NoError)
        cannotOpen(path, f->errorString());
    if (!f->seek(0))
        cannotOpen(path, f->errorString());
    return f;
}

} // namespace

void readFile(const QString &path, RecordSink &sink)
{
    QByteArray head;
    const std::unique_ptr<QFile> f = openToRead(path, &head);
    const qint64 size = f->size();
    // The binary packet (the hand-off's form) is read in pieces, so that a file of a
    // million rows never sits in memory beside the rows built from it. The XML form
    // and anything unrecognised are read whole, as they always were.
    if (!head.isEmpty() && startsLikeBinary(head)) {
        detail::readBinary(*f, size, sink, path);
        return;
    }
    const QByteArray data = f->readAll();
    if (f->error() != QFileDevice::NoError)
        cannotOpen(path, f->errorString());
    f->close();
    readBytes(data, sink, path);
}

std::unique_ptr<RecordFile> RecordFile::open(const QString &path, int blockRows)
{
    QByteArray head;
    std::unique_ptr<QFile> f = openToRead(path, &head);
    if (head.isEmpty())
        detail::invalid(path, QStringLiteral("the file is empty"));
    if (!startsLikeBinary(head))
        return nullptr;
    return detail::openInPlace(std::move(f), path, std::max(1, blockRows));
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

namespace {

// A file written beside its target and renamed over it at the end, so that a failure
// (bad value, full disk, a stopped fetch) never leaves a half-written file under the
// real name nor destroys the previous one.
class FileBeside {
public:
    explicit FileBeside(const QString &path) : m_path(path), m_file(path)
    {
        const QFileInfo info(path);
        if (info.isDir())
            cannotCreate(path, systemReason(EISDIR));
        if (info.exists() && !info.isWritable())
            cannotCreate(path, systemReason(EACCES));
        if (!m_file.open())
            cannotCreate(path, m_file.errorString());
    }

    const QString &path() const { return m_path; }

    // Hands over a chunk and empties it, keeping its capacity for the next.
    void write(QByteArray &chunk)
    {
        if (m_file.device()->write(chunk) != chunk.size())
            cannotCreate(m_path, m_file.device()->errorString());
        chunk.resize(0);
    }

    void writeAt(qint64 offset, const QByteArray &bytes)
    {
        QIODevice *d = m_file.device();
        if (!d->seek(offset) || d->write(bytes) != bytes.size())
            cannotCreate(m_path, d->errorString());
    }

    void commit()
    {
        if (!m_file.commit())
            cannotCreate(m_path, m_file.errorString());
    }

private:
    QString m_path;
    ReplacingFile m_file;
};

// One chunk's worth, reused: the writers hand over about a megabyte at a time.
QByteArray chunkBuffer()
{
    QByteArray buffer;
    buffer.reserve((1 << 20) + (64 << 10));
    return buffer;
}

} // namespace

void writeFile(const QString &path, const RecordSource &source, Format format,
               const WriteOptions &options)
{
    FileBeside file(path);
    QByteArray buffer = chunkBuffer();
    const detail::ChunkFlush flush = [&](QByteArray &chunk) { file.write(chunk); };
    if (format == Format::Binary)
        detail::writeBinary(source, options, buffer, flush);
    else
        detail::writeXml(source, options, buffer, flush);
    file.commit();
}

struct RecordFileWriter::Private {
    Private(const QString &path, const TFieldDefs &fields, const RecordLayout &layout, const WriteOptions &options)
        : encoder(fields, layout, options), file(path), buffer(chunkBuffer())
    {
        flush = [this](QByteArray &chunk) { file.write(chunk); };
        encoder.head(buffer);
    }
    detail::RecordEncoder encoder;
    FileBeside file;
    QByteArray buffer;
    detail::ChunkFlush flush;
    bool failed = false;
};

RecordFileWriter::RecordFileWriter(const QString &path, const TFieldDefs &fields, const RecordLayout &layout,
                                   const WriteOptions &options)
    : d(std::make_unique<Private>(path, fields, layout, options))
{
}

RecordFileWriter::~RecordFileWriter() = default;

void RecordFileWriter::add(const QByteArray &record)
{
    if (d->failed)
        throw CdsError(QStringLiteral("Cannot create file \"%1\". An earlier write failed.").arg(d->file.path()));
    try {
        d->encoder.add(d->buffer, d->flush, record);
    } catch (...) {
        d->failed = true;
        throw;
    }
}

qint64 RecordFileWriter::rowCount() const { return d->encoder.rowCount(); }

const QString &RecordFileWriter::path() const { return d->file.path(); }

void RecordFileWriter::commit()
{
    if (d->failed)
        throw CdsError(QStringLiteral("Cannot create file \"%1\". An earlier write failed.").arg(d->file.path()));
    d->failed = true; // whatever happens below, once is all
    if (!d->buffer.isEmpty())
        d->file.write(d->buffer);
    QByteArray count(4, '\0');
    qToLittleEndian(quint32(d->encoder.rowCount()), count.data());
    d->file.writeAt(detail::RecordEncoder::kRecordCountOffset, count);
    d->file.commit();
}

} // namespace rpt::cds
