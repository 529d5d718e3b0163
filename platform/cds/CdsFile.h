#pragma once
// Client-dataset files: the binary packet format and the XML datapacket format.
// The hand-off files temp.cds / temp2.cds and the company file Bramwix.dat use them.
//
// Reading trusts nothing: every count and length is checked against the bytes that
// remain, and a bad file raises CdsError "<file> is not a valid client dataset file: <reason>".
// A file that carries a change log loads as its current rows.

#include "platform/core/Errors.h"
#include "platform/core/FieldType.h"
#include "platform/core/RecordStore.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace rpt::cds {

// Under the platform's one exception root, so a caller that does not tell kinds apart
// shows it like any other failure.
class CdsError : public Exception {
public:
    using Exception::Exception;
    const char *className() const override { return "CdsError"; }
};

// Receives what a reader finds: first the fields, then each current row in order.
// Row values follow the QVariant conventions of FieldType.h (invalid QVariant = NULL).
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void setFields(const TFieldDefs &fields) = 0;
    virtual void addRow(const QVector<QVariant> &values) = 0;
    // A sink that keeps ANSI text as code page 950 bytes takes those fields' values as
    // the bytes the file holds (a QByteArray) rather than decoded and encoded again.
    // Only the binary reader offers them; the XML one always gives text.
    virtual bool takesAnsiBytes() const { return false; }
};

// Gives a writer its rows.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual const TFieldDefs &fields() const = 0;
    virtual qsizetype rowCount() const = 0;
    virtual QVariant value(qsizetype row, int field) const = 0;
    // A source whose rows are compact records may hand them over whole: the binary
    // writer then copies each value from the record's bytes (text stays the code page
    // 950 bytes it was fetched as) instead of asking value() for it. The layout must
    // describe fields(); record() is only asked for when recordLayout() is given.
    virtual const RecordLayout *recordLayout() const { return nullptr; }
    virtual const QByteArray &record(qsizetype row) const;
};

// A whole file in memory: for tools, tests and small files (Bramwix.dat, temp2.cds).
struct CdsTable : RecordSink, RecordSource {
    TFieldDefs fieldDefs;
    std::vector<QVector<QVariant>> rows;

    void setFields(const TFieldDefs &f) override { fieldDefs = f; }
    void addRow(const QVector<QVariant> &values) override { rows.push_back(values); }
    const TFieldDefs &fields() const override { return fieldDefs; }
    qsizetype rowCount() const override { return qsizetype(rows.size()); }
    QVariant value(qsizetype row, int field) const override { return rows[size_t(row)][field]; }
};

// A binary packet read in place, for readers that cannot afford to hold a large file's
// rows: open() checks every record once, exactly as readFile() would (the same CdsError
// for a file it refuses), and keeps only where every `blockRows`-th row starts; rows are
// then read again from the file a block at a time. The file stays open, so a file that
// is later replaced by another of the same name (the hand-off files are written under a
// temporary name and renamed over the old one) goes on being read as it was.
// Reading a block leaves the object unchanged and is safe from several threads.
class RecordFile {
public:
    // nullptr for a file that is not read in place (XML, or a change log whose rows must
    // be put in order first): read it with readFile().
    static std::unique_ptr<RecordFile> open(const QString &path, int blockRows = 256);
    ~RecordFile();

    const QString &path() const;
    const TFieldDefs &fields() const;
    qint64 rowCount() const;
    int blockRows() const;
    qint64 blockCount() const { return (rowCount() + blockRows() - 1) / blockRows(); }
    // Hands the rows of one block to the sink (addRow only; ANSI text as bytes when the
    // sink takes them). CdsError when they can no longer be read: an I/O error, or a file
    // that was changed in place.
    void readBlock(qint64 block, RecordSink &sink) const;
    // Bytes the index of block starts takes.
    qsizetype indexBytes() const;

    struct Impl;
    explicit RecordFile(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> d;
};

enum class Format { Binary, Xml };

// Choices a writer makes that the data itself does not fix.
struct WriteOptions {
    // Windows locale id stored as the packet's LCID: 1028 = Chinese (Taiwan), the
    // locale of the systems this program runs for.
    quint32 lcid = 1028;
};

// Reads binary or XML, told apart by content. `nameForErrors` names the file in messages.
void readBytes(const QByteArray &data, RecordSink &sink, const QString &nameForErrors);
// Opens and reads a file. A missing or unreadable file raises CdsError with the text
// `Cannot open file "<path>". <system reason>`.
void readFile(const QString &path, RecordSink &sink);
CdsTable readFile(const QString &path);

QByteArray writeBytes(const RecordSource &source, Format format = Format::Binary);
QByteArray writeBytes(const RecordSource &source, Format format, const WriteOptions &options);
// Replaces the file; raises CdsError `Cannot create file "<path>". <system reason>` on failure.
void writeFile(const QString &path, const RecordSource &source, Format format = Format::Binary);
void writeFile(const QString &path, const RecordSource &source, Format format,
               const WriteOptions &options);

// Writes the binary form one record at a time, for rows that are never all in memory
// together (a fetch that sends its result straight to the hand-off file). The bytes are
// those writeFile() gives for the same records. They go to a temporary file beside
// `path`, which takes that name only in commit(): until then, and whenever the writer
// goes without commit(), a file already at `path` stays as it was, and the temporary
// one is removed. Errors are CdsError with writeFile()'s texts; after one, commit()
// refuses.
class RecordFileWriter {
public:
    // `layout` describes the records add() takes and is built for `fields`.
    RecordFileWriter(const QString &path, const TFieldDefs &fields, const RecordLayout &layout,
                     const WriteOptions &options = WriteOptions());
    ~RecordFileWriter();
    RecordFileWriter(const RecordFileWriter &) = delete;
    RecordFileWriter &operator=(const RecordFileWriter &) = delete;

    void add(const QByteArray &record);
    qint64 rowCount() const;
    const QString &path() const;
    void commit();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace rpt::cds
