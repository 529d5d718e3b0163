#pragma once
// What a report prints: the header record (Field0..Field25: parameter values, store and
// company data, the footer memo) and the result rows with their columns.
//
// Rows are compact records (platform/core RecordStore), cells decoded when they are asked
// for. Rows loaded from the hand-off file stay in it: loading checks the file and notes
// where every block of rows starts, and a block is decoded into records when a page
// needs it, into a small cache. Rows built in code (appendRow) live in memory. Copies
// share the rows until one of them changes; a change to rows read from the file first
// brings them all into memory.
//
// Read on one thread: the cache of a file's blocks is not guarded.

#include "platform/core/FieldType.h"
#include "platform/core/RecordStore.h"
#include "platform/core/RowVector.h"

#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

namespace rpt::report {

class ReportData {
public:
    // The header record's fields and its one record (empty when the file had none).
    TFieldDefs headerFields;
    QVector<QVariant> header;

    const TFieldDefs &columns() const;
    // Replaces the columns; the rows are dropped.
    void setColumns(const TFieldDefs &defs);

    qsizetype rowCount() const;
    bool isEmpty() const { return rowCount() == 0; }

    // A cell as a value (QVariant conventions of FieldType.h: invalid = NULL); a field
    // outside the columns reads as NULL.
    QVariant value(qsizetype row, int field) const;
    bool isNull(qsizetype row, int field) const;
    // A text cell as stored, decoded; "" for NULL or a field that holds no text.
    QString text(qsizetype row, int field) const;
    // Whether two rows hold the same value in a field (both NULL counts as the same),
    // compared on the stored bytes.
    bool sameValue(qsizetype rowA, qsizetype rowB, int field) const;
    // The first `maxChars` characters of a text cell, decoding no more of it than that;
    // *cut says whether the cell holds more. A value of megabytes costs no more than its
    // shown part.
    QString textPrefix(qsizetype row, int field, qsizetype maxChars, bool *cut = nullptr) const;
    // Stored bytes of a text cell (code page 950 for ANSI fields), no decoding. The view
    // is good until the next call on this data: it may point into a cached block.
    QByteArrayView rawText(qsizetype row, int field) const;

    // Why rows could not be read from the file after it was loaded (an I/O error, a file
    // changed in place), empty when they could. Such rows read as NULL, so whoever prints
    // or shows them must ask here before calling the result good.
    QString readError() const;
    // Whether the rows are read from the file as they are needed.
    bool readsFromFile() const;

    // Values in column order; missing ones are NULL, extra ones are ignored. A value
    // that does not fit its field's type is stored as NULL.
    void appendRow(const QVector<QVariant> &values);
    void setValue(qsizetype row, int field, const QVariant &value);
    void reserve(qsizetype rows);
    void clearRows();
    // Drops the rows after the first `count`.
    void keepFirstRows(qsizetype count);

    // Bytes the rows take in memory (records, their blocks and the row index; for rows
    // read from the file, its index and the cached blocks).
    qsizetype rowBytes() const;

    // Text of a header field by name, ignoring case; "" when absent or NULL.
    QString headerText(const QString &name) const;
    bool hasHeaderField(const QString &name) const { return headerFields.IndexOf(name) >= 0; }

    // The usual header record: Field0..Field25, Field13 a memo, the rest 50-byte strings.
    static TFieldDefs standardHeaderFields();

    // Rows read from the file are decoded this many at a time.
    static constexpr int kBlockRows = 256;

private:
    friend class RowsReader;
    friend ReportData loadReportData(const QString &, const QString &, QString *);
    class FileRows;
    struct Rows {
        RecordLayout layout;
        RowArena arena;
        RowVector records;
        // Set when the rows are read from the file: `records` is then empty and the
        // first `fileRowCount` rows of the file are the rows.
        std::shared_ptr<FileRows> file;
        qsizetype fileRowCount = 0;
        // Why rows read from the file before they were brought into memory came out NULL.
        QString readError;
    };
    Rows &mutableRows();
    const QByteArray &record(qsizetype row) const;
    bool inRange(int field) const { return m_rows && field >= 0 && field < m_rows->layout.fieldCount(); }

    std::shared_ptr<Rows> m_rows;
};

// Reads the hand-off files: the result rows (required) and the header record.
// A missing or broken rows file raises rpt::cds::CdsError. A header file that cannot be
// read leaves the header empty and returns the reason in *headerError, because a
// report without its store name is still worth printing.
ReportData loadReportData(const QString &rowsPath, const QString &headerPath, QString *headerError);

} // namespace rpt::report
