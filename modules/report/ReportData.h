#pragma once
// What a report prints: the header record (Field0..Field25: parameter values, store and
// company data, the footer memo) and the result rows with their columns.
//
// Rows are kept as the launcher keeps them, one compact record each (platform/core
// RecordStore), and cells are decoded when they are asked for: a million-row result
// costs about its raw size, not a variant per cell. Copies share the rows until one of
// them changes.

#include "platform/core/FieldType.h"
#include "platform/core/RecordStore.h"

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

    qsizetype rowCount() const { return m_rows ? qsizetype(m_rows->records.size()) : 0; }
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
    // Stored bytes of a text cell (code page 950 for ANSI fields), no decoding.
    QByteArrayView rawText(qsizetype row, int field) const;

    // Values in column order; missing ones are NULL, extra ones are ignored. A value
    // that does not fit its field's type is stored as NULL.
    void appendRow(const QVector<QVariant> &values);
    void setValue(qsizetype row, int field, const QVariant &value);
    void reserve(qsizetype rows);
    void clearRows();
    // Drops the rows after the first `count`.
    void keepFirstRows(qsizetype count);

    // Bytes the rows take in memory (records, their blocks and the row index).
    qsizetype rowBytes() const;

    // Text of a header field by name, ignoring case; "" when absent or NULL.
    QString headerText(const QString &name) const;
    bool hasHeaderField(const QString &name) const { return headerFields.IndexOf(name) >= 0; }

    // The usual header record: Field0..Field25, Field13 a memo, the rest 50-byte strings.
    static TFieldDefs standardHeaderFields();

private:
    friend class RowsReader;
    struct Rows {
        RecordLayout layout;
        RowArena arena;
        std::vector<QByteArray> records;
    };
    Rows &mutableRows();
    bool inRange(int field) const { return m_rows && field >= 0 && field < m_rows->layout.fieldCount(); }

    std::shared_ptr<Rows> m_rows;
};

// Reads the hand-off files: the result rows (required) and the header record.
// A missing or broken rows file raises rpt::cds::CdsError. A header file that cannot be
// read leaves the header empty and returns the reason in *headerError, because a
// report without its store name is still worth printing.
ReportData loadReportData(const QString &rowsPath, const QString &headerPath, QString *headerError);

} // namespace rpt::report
