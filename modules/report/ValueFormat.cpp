/*
 * Turns result values into the text a printed cell shows, and builds the totals printed under
 * columns and groups. Exact decimals and integers are turned into digits from their unscaled
 * magnitude by digitsOf, rounded on those digits in formatDecimal, and given a sign, grouping and
 * a decimal point by assemble. Doubles and floats are first turned into a Decimal through their
 * shortest text, so they round the same way. formatValue chooses its path by the QVariant's
 * runtime type, and uses the column type only to refine that choice. ColumnTotal feeds each
 * non-NULL cell to a ColumnSum or keeps the extreme cell, and is read through text or value once
 * every row has been added.
 */
#include "modules/report/ValueFormat.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <cmath>

namespace rpt::report {

namespace {

using Int = Decimal::Int;
using UInt = unsigned __int128;

// Adding 1 before negating, and again after widening, keeps the most negative Int from
// overflowing. For example, v = -5 gives -(-4) = 4 and then 5.
UInt magnitude(Int v)
{
    return v < 0 ? UInt(-(v + 1)) + 1 : UInt(v);
}

// Digits of a magnitude, most significant first.
QString digitsOf(UInt mag)
{
    // The buffer holds the digits least significant first. 48 places cover the 39 digits of the
    // largest unsigned 128-bit value.
    char buf[48];
    int n = 0;
    // A do-while loop, so that a magnitude of zero still yields "0".
    do {
        buf[n++] = char('0' + int(mag % 10));
        mag /= 10;
    } while (mag);
    QString out;
    out.reserve(n);
    while (n > 0)
        out += QLatin1Char(buf[--n]);
    return out;
}

// lead is the number of digits before the first comma. For "1234567", lead is 1, so commas go
// before positions 1 and 4, giving "1,234,567". For "123456", lead is 0, and the i > 0 test keeps
// a comma off the front.
QString groupThousands(const QString &intDigits)
{
    if (intDigits.size() <= 3)
        return intDigits;
    QString out;
    out.reserve(intDigits.size() + intDigits.size() / 3);
    const qsizetype lead = intDigits.size() % 3;
    for (qsizetype i = 0; i < intDigits.size(); ++i) {
        if (i > 0 && (i - lead) % 3 == 0)
            out += u',';
        out += intDigits[i];
    }
    return out;
}

// Sign, grouped integer digits and the fraction digits.
QString assemble(bool negative, const QString &digits, int scale, bool thousands)
{
    QString padded = digits;
    // Left-pads with zeros so at least one integer digit stays. For example, digits "5" at scale 3
    // become "0005" and then print as "0.005".
    if (padded.size() <= scale)
        padded = QString(scale - padded.size() + 1, u'0') + padded;
    QString intPart = padded.left(padded.size() - scale);
    QString out;
    if (negative)
        out += u'-';
    out += thousands ? groupThousands(intPart) : intPart;
    if (scale > 0) {
        out += u'.';
        out += QStringView(padded).right(scale);
    }
    return out;
}

Int pow10(int n)
{
    Int p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

QString oneLine(QString s)
{
    for (QChar &c : s)
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    return s;
}

} // namespace

bool isNumericType(TFieldType type)
{
    return isIntegerType(type) || isDecimalType(type) || type == ftFloat || type == ftCurrency;
}

CellFormat defaultFormat(TFieldType type)
{
    CellFormat f;
    if (type == ftCurrency) {
        f.decimals = 2;
        f.thousands = true;
    } else if (isDecimalType(type) || type == ftFloat) {
        f.thousands = true;
    }
    return f;
}

QString formatDecimal(const Decimal &value, int decimals, bool thousands)
{
    Int v = value.unscaled();
    int scale = value.scale();
    // Rounds half away from zero on the magnitude. For 0.15 (unscaled 15, scale 2) to 1 decimal: p
    // = 10, q = 1, r = 5, and 5*2 >= 10 gives q = 2, so the result is "0.2".
    if (decimals >= 0 && decimals < scale) {
        const Int p = pow10(scale - decimals);
        UInt mag = magnitude(v);
        UInt q = mag / UInt(p);
        const UInt r = mag % UInt(p);
        if (r * 2 >= UInt(p))
            ++q;
        // The sign is dropped when the rounded value is zero, so -0.004 to 2 decimals prints
        // "0.00" rather than "-0.00".
        const bool neg = v < 0 && q != 0;
        return assemble(neg, digitsOf(q), decimals, thousands);
    }
    QString digits = digitsOf(magnitude(v));
    // Widening only appends zeros. For example, 1.5 (digits "15", scale 1) to 3 decimals becomes
    // "1500" at scale 3, which prints "1.500". When decimals is -1, the value's own scale is kept.
    if (decimals > scale) {
        digits += QString(decimals - scale, u'0');
        scale = decimals;
    }
    return assemble(v < 0, digits, scale, thousands);
}

QString formatInteger(qint64 value, bool thousands)
{
    return assemble(value < 0, digitsOf(magnitude(value)), 0, thousands);
}

QString formatDouble(double value, int decimals, bool thousands)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // Through the shortest exact text, so 2.675 rounds to 2.68 as a person expects
    // and not to the 2.67 that its binary neighbour would give.
    const QString shortest = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (auto d = Decimal::fromString(shortest))
        return formatDecimal(*d, decimals, thousands);
    // Used only when the shortest text does not parse as a Decimal. Here Qt's fixed text is split
    // into sign, integer part and fraction, and only the integer part is grouped. A decimals value
    // of -1 gives 6 places.
    const QString plain = QString::number(value, 'f', decimals < 0 ? 6 : decimals);
    const bool neg = plain.startsWith(u'-');
    const QString body = neg ? plain.mid(1) : plain;
    const qsizetype dot = body.indexOf(u'.');
    const QString intPart = dot < 0 ? body : body.left(dot);
    return (neg ? QStringLiteral("-") : QString()) + (thousands ? groupThousands(intPart) : intPart)
        + (dot < 0 ? QString() : body.mid(dot));
}

QString formatFloat(float value, int decimals, bool thousands)
{
    // Through the float's own shortest text: 0.1 stored as a float prints as 0.1, not as
    // the 0.10000000149011612 of the double it widens to.
    if (auto d = Decimal::fromString(floatText(value)))
        return formatDecimal(*d, decimals, thousands);
    return formatDouble(double(value), decimals, thousands);
}

QString timePattern(const CellFormat &format, TFieldType type, bool hasFraction)
{
    if (!format.dateFormat.isEmpty())
        return format.dateFormat;
    QString p = type == ftTime ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy/MM/dd HH:mm:ss");
    // Milliseconds are added only to the default pattern. A pattern the template gives is returned
    // unchanged.
    if (hasFraction)
        p += QStringLiteral(".zzz");
    return p;
}

QString withoutPad(QString text)
{
    qsizetype n = text.size();
    // Only trailing spaces are stripped. Tabs and leading blanks stay.
    while (n > 0 && text[n - 1] == u' ')
        --n;
    text.truncate(n);
    return text;
}

QString binaryHex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

QString binaryPageText(QByteArrayView bytes)
{
    // A value of exactly kPageBinaryBytes bytes prints in full, with no "…".
    if (bytes.size() <= kPageBinaryBytes)
        return binaryHex(bytes);
    return binaryHex(bytes.first(kPageBinaryBytes)) + QStringLiteral("…");
}

QString formatValue(const QVariant &value, TFieldType type, const CellFormat &format)
{
    if (!value.isValid() || value.isNull())
        return QString();
    const int tid = value.userType();
    if (tid == qMetaTypeId<Decimal>())
        return formatDecimal(value.value<Decimal>(), format.decimals, format.thousands);
    switch (tid) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        // Integers with a positive decimals count go through Decimal, so 5 with 2 decimals prints
        // "5.00".
        if (format.decimals > 0)
            return formatDecimal(Decimal(value.toLongLong(), 0), format.decimals, format.thousands);
        return formatInteger(value.toLongLong(), format.thousands);
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Goes through Decimal rather than formatInteger, whose qint64 parameter cannot hold
        // values above its maximum.
        return formatDecimal(Decimal(Int(u), 0), format.decimals, format.thousands);
    }
    case QMetaType::Double: {
        int decimals = format.decimals;
        // A double in a currency column with no decimals set prints with 2. Other doubles keep
        // their shortest form.
        if (decimals < 0 && type == ftCurrency)
            decimals = 2;
        return formatDouble(value.toDouble(), decimals, format.thousands);
    }
    case QMetaType::Float:
        return formatFloat(value.toFloat(), format.decimals, format.thousands);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    case QMetaType::QDate:
        return value.toDate().toString(format.dateFormat.isEmpty() ? QStringLiteral("yyyy/MM/dd")
                                                                   : format.dateFormat);
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        // Stored as UTC but meant as the shop's wall clock: print the fields as they are.
        // Qt prints each field as it is, so no part of a value ever rounds into the next
        // second, day or year.
        return tid == QMetaType::QTime
            ? value.toTime().toString(timePattern(format, type, value.toTime().msec() != 0))
            : value.toDateTime().toString(timePattern(format, type, value.toDateTime().time().msec() != 0));
    case QMetaType::QByteArray:
        // Bytes in text-type columns are decoded as text. Any other bytes print as truncated
        // hexadecimal.
        if (isAnsiType(type) || isMemoType(type))
            return oneLine(valueToText(value, type));
        return binaryPageText(*static_cast<const QByteArray *>(value.constData()));
    case QMetaType::QString:
        return oneLine(value.toString());
    default:
        return oneLine(valueToText(value, type));
    }
}

void ColumnSum::addExact(Int unscaled, int scale)
{
    // Once overflowed, the sum ignores every later value, and text prints "溢位".
    if (m_overflow)
        return;
    // Bring both sides to the larger scale, then add; any overflow poisons the total
    // rather than printing a wrong figure.
    auto widen = [this](Int &v, int from, int to) {
        for (int i = from; i < to; ++i)
            if (__builtin_mul_overflow(v, Int(10), &v)) {
                m_overflow = true;
                return;
            }
    };
    // For example, a total of 150 at scale 2 (1.50) plus 3 at scale 0: the 3 is widened to 300,
    // giving 450 at scale 2.
    if (scale > m_scale) {
        widen(m_value, m_scale, scale);
        m_scale = scale;
    } else if (scale < m_scale) {
        widen(unscaled, scale, m_scale);
    }
    // widen may have set m_overflow part-way through. In that case the addition is skipped.
    if (m_overflow)
        return;
    if (__builtin_add_overflow(m_value, unscaled, &m_value))
        m_overflow = true;
}

void ColumnSum::add(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return;
    const int tid = value.userType();
    if (tid == qMetaTypeId<Decimal>()) {
        const Decimal d = value.value<Decimal>();
        addExact(d.unscaled(), d.scale());
    } else if (tid == QMetaType::Double || tid == QMetaType::Float) {
        // Neumaier summation keeps long columns of money close to the exact total.
        const double x = value.toDouble();
        const double t = m_double + x;
        // The branch takes the rounding error from the operand of larger magnitude, which keeps
        // the correction term exact. The compensation is added back only in exactAndDouble.
        if (std::fabs(m_double) >= std::fabs(x))
            m_compensation += (m_double - t) + x;
        else
            m_compensation += (x - t) + m_double;
        m_double = t;
        m_hasDouble = true;
    } else if (tid == QMetaType::ULongLong) {
        addExact(Int(value.toULongLong()), 0);
    } else if (tid == QMetaType::Bool) {
        // Booleans are neither summed nor counted.
        return;
    } else {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (!ok)
            return;   // text in a numeric column is counted by nobody
        addExact(n, 0);
    }
    // Reached only for values that were actually added. This is the count an average divides by.
    ++m_count;
}

double ColumnSum::exactAndDouble() const
{
    // The exact part is turned into a double only here, so a column that mixes both kinds rounds
    // its exact part once.
    return m_double + m_compensation + exact().toDouble();
}

QString ColumnSum::text(TFieldType type, const CellFormat &format) const
{
    if (m_overflow)
        return QStringLiteral("溢位");
    if (m_hasDouble) {
        const double total = exactAndDouble();
        // Whether or not the column is currency, a double sum with no decimals set prints with 2.
        int decimals = format.decimals;
        if (decimals < 0 && type == ftCurrency)
            decimals = 2;
        if (decimals < 0)
            decimals = 2;   // a sum of doubles has no meaningful shortest form
        return formatDouble(total, decimals, format.thousands);
    }
    // A sum made only of exact values keeps its widest scale when decimals is -1.
    return formatDecimal(exact(), format.decimals, format.thousands);
}

namespace {

bool isNull(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// Exact form of an integer or decimal value; nullopt for doubles and everything else.
std::optional<Decimal> exactOf(const QVariant &v)
{
    const int tid = v.userType();
    if (tid == qMetaTypeId<Decimal>())
        return v.value<Decimal>();
    switch (tid) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return Decimal(v.toLongLong(), 0);
    case QMetaType::ULongLong:
        return Decimal(Decimal::Int(v.toULongLong()), 0);
    default:
        return std::nullopt;
    }
}

// <0, 0, >0; numbers compare by value whatever their types, everything else through
// QVariant (dates, times, timestamps).
int compareValues(const QVariant &a, const QVariant &b)
{
    const auto ea = exactOf(a), eb = exactOf(b);
    // Two exact values compare by digits. For example, 5 and 5.00 compare equal.
    if (ea && eb)
        return Decimal::compare(*ea, *eb);
    const int ta = a.userType(), tb = b.userType();
    const bool fa = ta == QMetaType::Double || ta == QMetaType::Float;
    const bool fb = tb == QMetaType::Double || tb == QMetaType::Float;
    // An exact value against a double, or two doubles, compare as doubles.
    if ((fa || ea) && (fb || eb)) {
        const double x = ea ? ea->toDouble() : a.toDouble();
        const double y = eb ? eb->toDouble() : b.toDouble();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // An unordered result, like an equal one, yields 0, so a cell that cannot be compared never
    // replaces the current extreme.
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    return 0;
}

} // namespace

std::optional<int> compareNumber(const QVariant &value, const Decimal &number)
{
    if (isNull(value))
        return std::nullopt;
    // Integers and decimals compare exactly, so 5 against the rule number 5.00 gives 0.
    if (const auto e = exactOf(value))
        return Decimal::compare(*e, number);
    const int tid = value.userType();
    if (tid == QMetaType::Double || tid == QMetaType::Float) {
        const double x = value.toDouble(), y = number.toDouble();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return std::nullopt;
}

bool totalFits(TotalKind kind, TFieldType type)
{
    switch (kind) {
    case TotalKind::Sum:
    case TotalKind::Avg:
        return isNumericType(type);
    case TotalKind::Min:
    case TotalKind::Max:
        return isNumericType(type) || type == ftDate || type == ftTime || type == ftDateTime
            || type == ftTimeStamp;
    default:
        // Count and None fit any column type.
        return true;
    }
}

void ColumnTotal::add(const QVariant &value)
{
    if (isNull(value))
        return;
    // m_count counts every non-NULL cell for every kind. m_sum keeps its own count, which skips
    // booleans and non-numeric text, and averages divide by that count.
    ++m_count;
    switch (m_kind) {
    case TotalKind::Sum:
    case TotalKind::Avg:
        m_sum.add(value);
        break;
    case TotalKind::Min:
    case TotalKind::Max:
        // The first non-NULL value seeds the extreme. Because the comparison is strict, a tie
        // keeps the earlier cell.
        if (isNull(m_extreme)) {
            m_extreme = value;
        } else {
            const int c = compareValues(value, m_extreme);
            if ((m_kind == TotalKind::Min && c < 0) || (m_kind == TotalKind::Max && c > 0))
                m_extreme = value;
        }
        break;
    default:
        break;
    }
}

int ColumnTotal::averageDecimals(const CellFormat &format) const
{
    // With decimals at -1, the average gets at least 2 decimals, or more if the sum's scale is
    // larger. For example, a sum at scale 3 gives 3 decimals.
    return format.decimals >= 0 ? format.decimals : std::max(2, m_sum.exact().scale());
}

std::optional<Decimal> ColumnTotal::average(TFieldType, const CellFormat &format) const
{
    if (m_sum.count() == 0 || m_sum.overflowed() || m_sum.hasDouble())
        return std::nullopt;
    const Decimal sum = m_sum.exact();
    const int d = averageDecimals(format);
    using Int = Decimal::Int;
    Int num = sum.unscaled();
    Int den = m_sum.count();
    // The numerator is raised to scale d, or the denominator is raised when the sum's scale
    // exceeds d. For example, a sum of 10 at scale 0 with d = 2 gives num = 1000.
    for (int i = sum.scale(); i < d; ++i)
        if (__builtin_mul_overflow(num, Int(10), &num))
            return std::nullopt;
    for (int i = d; i < sum.scale(); ++i)
        if (__builtin_mul_overflow(den, Int(10), &den))
            return std::nullopt;
    Int q = num / den;
    const Int r = num % den;
    // Half away from zero, like the cells.
    if ((r < 0 ? -r : r) * 2 >= den)
        q += num < 0 ? -1 : 1;
    return Decimal(q, d);
}

QString ColumnTotal::text(TFieldType type, const CellFormat &format) const
{
    switch (m_kind) {
    case TotalKind::Sum:
        return m_sum.text(type, format);
    case TotalKind::Count:
        // Counts are always printed with thousands grouping.
        return formatInteger(m_count, true);
    case TotalKind::Avg: {
        if (m_sum.count() == 0)
            return QString();
        if (m_sum.overflowed())
            return QStringLiteral("溢位");
        if (m_sum.hasDouble()) {
            // An average of doubles prints with 2 decimals unless the column sets its own.
            const double mean = m_sum.exactAndDouble() / double(m_sum.count());
            return formatDouble(mean, format.decimals >= 0 ? format.decimals : 2, format.thousands);
        }
        const auto avg = average(type, format);
        // The average already has the column's decimals as its scale. nullopt here can only mean
        // that scaling or the sum overflowed.
        return avg ? formatDecimal(*avg, avg->scale(), format.thousands) : QStringLiteral("溢位");
    }
    case TotalKind::Min:
    case TotalKind::Max:
        return formatValue(m_extreme, type, format);
    default:
        return QString();
    }
}

QVariant ColumnTotal::value(TFieldType type, const CellFormat &format) const
{
    switch (m_kind) {
    case TotalKind::Sum:
        // An invalid QVariant leaves the exported cell empty, both for a column with nothing added
        // and for an overflowed one.
        if (m_sum.count() == 0 || m_sum.overflowed())
            return QVariant();
        if (m_sum.hasDouble())
            return m_sum.exactAndDouble();
        return QVariant::fromValue(m_sum.exact());
    case TotalKind::Count:
        return m_count;
    case TotalKind::Avg:
        if (m_sum.count() == 0 || m_sum.overflowed())
            return QVariant();
        if (m_sum.hasDouble())
            return m_sum.exactAndDouble() / double(m_sum.count());
        if (const auto avg = average(type, format))
            return QVariant::fromValue(*avg);
        return QVariant();
    case TotalKind::Min:
    case TotalKind::Max:
        // The extreme is returned as the original cell, keeping its type, such as a date.
        return m_extreme;
    default:
        return QVariant();
    }
}

} // namespace rpt::report
