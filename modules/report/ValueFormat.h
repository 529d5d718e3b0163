#pragma once
// Turning result values into the text a printed report shows, and adding them up.
//
// Numbers use "." for decimals and "," between thousands, as shop staff read them.
// Exact decimals are rounded on their digits (half away from zero), never through a
// double, so a printed 0.15 with one decimal is 0.2 and not 0.1.

#include "platform/core/Decimal.h"
#include "platform/core/FieldType.h"

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <optional>

namespace rpt::report {

struct CellFormat {
    // -1: as many decimals as the value carries (an exact decimal's scale, the shortest
    // text of a double, 2 for money).
    int decimals = -1;
    bool thousands = false;
    // Qt date/time pattern for dates, times and timestamps; empty = the type's default.
    QString dateFormat;
};

// The format a column gets when the template says nothing about it.
CellFormat defaultFormat(TFieldType type);
bool isNumericType(TFieldType type);

// "1234567.891" with 2 decimals and thousands -> "1,234,567.89".
QString formatDecimal(const Decimal &value, int decimals, bool thousands);
QString formatInteger(qint64 value, bool thousands);
QString formatDouble(double value, int decimals, bool thousands);

// A float by its own shortest text ("0.1"), rounded and grouped as formatDecimal does.
QString formatFloat(float value, int decimals, bool thousands);

// The Qt pattern a time or timestamp prints with: the template's, else the type's
// default, with milliseconds when the value has a fraction of a second.
QString timePattern(const CellFormat &format, TFieldType type, bool hasFraction);

// A CHAR value without the blanks that pad it to its width (data files keep only the
// value; a VARCHAR keeps its blanks, which were stored).
QString withoutPad(QString text);

// Raw bytes (binary columns) as lower-case hexadecimal, every byte.
QString binaryHex(QByteArrayView bytes);
// On a page only the first kPageBinaryBytes bytes are shown, and "…" says there is more.
constexpr int kPageBinaryBytes = 32;
QString binaryPageText(QByteArrayView bytes);

// Text of one cell. NULL gives an empty text; line breaks become blanks so a cell
// stays on its row.
QString formatValue(const QVariant &value, TFieldType type, const CellFormat &format);

// How a value compares with a number: <0, 0, >0; nullopt when the value is NULL or not
// a number. Exact values compare exactly.
std::optional<int> compareNumber(const QVariant &value, const Decimal &number);

// Running total of one column. Exact decimals and integers are added exactly; doubles
// are added apart and only mixed in at the end if a column really holds both.
class ColumnSum {
public:
    void add(const QVariant &value);
    qint64 count() const { return m_count; }   // values that were not NULL
    bool overflowed() const { return m_overflow; }
    bool hasDouble() const { return m_hasDouble; }
    bool hasValue() const { return m_count > 0; }
    // The exact part (decimals and integers) of the total.
    Decimal exact() const { return Decimal(m_value, m_scale); }
    // The whole total as a double, for columns that really hold doubles.
    double exactAndDouble() const;
    // The total formatted like the column's cells; "" when nothing was added and no
    // text can be trusted ("溢位" when the exact total does not fit 38 digits).
    QString text(TFieldType type, const CellFormat &format) const;

private:
    void addExact(Decimal::Int unscaled, int scale);

    Decimal::Int m_value = 0;
    int m_scale = 0;
    double m_double = 0;
    double m_compensation = 0;
    qint64 m_count = 0;
    bool m_hasDouble = false;
    bool m_overflow = false;
};

enum class TotalKind { None, Sum, Count, Avg, Min, Max };

// Whether a total of this kind means something for a column of this type: sums and
// averages need numbers, the smallest and largest numbers or dates, counts anything.
bool totalFits(TotalKind kind, TFieldType type);

// One total of a column over a run of rows (the whole report or one group). Sums and
// averages of exact decimals and integers stay exact; an average is rounded half away
// from zero to the column's decimals (2 when the column has none).
class ColumnTotal {
public:
    explicit ColumnTotal(TotalKind kind = TotalKind::None) : m_kind(kind) {}
    void add(const QVariant &value);
    TotalKind kind() const { return m_kind; }
    qint64 count() const { return m_count; }
    // Printed like the column's cells; "" when there is nothing to show.
    QString text(TFieldType type, const CellFormat &format) const;
    // The total as a value (Decimal, qint64, double or the extreme cell itself), for
    // exports that keep numbers as numbers; invalid when there is none or it overflowed.
    QVariant value(TFieldType type, const CellFormat &format) const;

private:
    std::optional<Decimal> average(TFieldType type, const CellFormat &format) const;
    int averageDecimals(const CellFormat &format) const;

    TotalKind m_kind;
    ColumnSum m_sum;
    qint64 m_count = 0;   // cells that are not NULL
    QVariant m_extreme;   // Min/Max
};

} // namespace rpt::report
