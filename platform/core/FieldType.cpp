/*
 * Converts values into the QVariant form each field kind uses and renders them as the text a field
 * shows. coerceValue is the entry point: it checks for NULL, then switches on the target kind and,
 * within each case, on the variant's own type. Strings are parsed by parseDate, parseTime and
 * parseDateTime, which try a fixed list of formats in turn. For string kinds, any other source is
 * rendered by valueToText. valueToText picks its format from the variant's stored type, and
 * floatText gives single-precision values their shortest text.
 */
#include "platform/core/FieldType.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <charconv>
#include <cmath>

namespace rpt {

// Any value outside the enumerators falls through the switch to the final "ftUnknown".
const char *fieldTypeName(TFieldType t)
{
    switch (t) {
    case ftUnknown: return "ftUnknown";
    case ftString: return "ftString";
    case ftFixedChar: return "ftFixedChar";
    case ftWideString: return "ftWideString";
    case ftMemo: return "ftMemo";
    case ftWideMemo: return "ftWideMemo";
    case ftSmallint: return "ftSmallint";
    case ftInteger: return "ftInteger";
    case ftWord: return "ftWord";
    case ftAutoInc: return "ftAutoInc";
    case ftLargeint: return "ftLargeint";
    case ftBoolean: return "ftBoolean";
    case ftFloat: return "ftFloat";
    case ftCurrency: return "ftCurrency";
    case ftBCD: return "ftBCD";
    case ftFMTBcd: return "ftFMTBcd";
    case ftDate: return "ftDate";
    case ftTime: return "ftTime";
    case ftDateTime: return "ftDateTime";
    case ftTimeStamp: return "ftTimeStamp";
    case ftBlob: return "ftBlob";
    case ftBytes: return "ftBytes";
    case ftVarBytes: return "ftVarBytes";
    }
    return "ftUnknown";
}

bool isStringType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }
// ftMemo counts as ANSI but ftWideString does not, so a memo is stored as code page bytes like
// ftString.
bool isAnsiType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftMemo; }
bool isMemoType(TFieldType t) { return t == ftMemo || t == ftWideMemo; }
// Only memos and ftBlob count; ftBytes and ftVarBytes are not blobs here.
bool isBlobType(TFieldType t) { return isMemoType(t) || t == ftBlob; }
bool isIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}
bool isDecimalType(TFieldType t) { return t == ftBCD || t == ftFMTBcd; }

// Linear scan, so with duplicate names the first match wins: for names "ID" and "id",
// IndexOf("Id") is 0.
int TFieldDefs::IndexOf(const QString &name) const
{
    for (int i = 0; i < size(); ++i)
        if (at(i).Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

namespace {

QDate parseDate(const QString &s)
{
    // Formats are tried in order and the first valid result wins, so a text with a one-digit month
    // fails the two "MM" forms and is read by a later one. Text that matches no format gives an
    // invalid QDate, which callers treat as a failure.
    for (const char *f : {"yyyy-MM-dd", "yyyy/MM/dd", "yyyy/M/d", "yyyy-M-d", "yyyyMMdd"}) {
        QDate d = QDate::fromString(s, QLatin1String(f));
        if (d.isValid())
            return d;
    }
    return QDate();
}

QTime parseTime(const QString &s)
{
    // The longest form comes first so milliseconds are kept; the "H" forms accept an hour without
    // its leading zero.
    for (const char *f : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm", "H:mm:ss", "H:mm"}) {
        QTime t = QTime::fromString(s, QLatin1String(f));
        if (t.isValid())
            return t;
    }
    return QTime();
}

QDateTime parseDateTime(const QString &s)
{
    const QString t = s.trimmed();
    // Only the first blank or 'T' splits date from time; any further blanks belong to the time
    // part.
    const qsizetype sep = t.indexOf(QRegularExpression(QStringLiteral("[ T]")));
    if (sep < 0) {
        QDate d = parseDate(t);
        // A text with no separator is a date alone and becomes midnight of that day, in UTC like
        // every timestamp here.
        return d.isValid() ? QDateTime(d, QTime(0, 0), Qt::UTC) : QDateTime();
    }
    QDate d = parseDate(t.left(sep));
    // The time part is trimmed, so two blanks between date and time still parse.
    QTime tm = parseTime(t.mid(sep + 1).trimmed());
    if (!d.isValid() || !tm.isValid())
        return QDateTime();
    return QDateTime(d, tm, Qt::UTC);
}

} // namespace

// NULL is checked before the kind, so NULL input of any kind gives an invalid variant with ok
// still true.
QVariant coerceValue(const QVariant &v, TFieldType type, bool *ok)
{
    if (ok)
        *ok = true;
    if (!v.isValid() || v.isNull())
        return QVariant();
    // A failure also returns an invalid variant, the same as NULL, so only ok tells the two apart.
    auto fail = [&]() {
        if (ok)
            *ok = false;
        return QVariant();
    };
    const int tid = v.userType();
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
        if (tid == QMetaType::QString)
            return v;
        if (tid == QMetaType::QByteArray)
            return QString::fromUtf8(v.toByteArray());
        // Other sources take their display text: a bool becomes "True", a QDate "yyyy/MM/dd".
        return valueToText(v, ftUnknown);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
        bool good = false;
        qlonglong n = 0;
        if (tid == QMetaType::QString) {
            // Text is trimmed first, so " 42 " reads as 42, while "4.2" fails.
            n = v.toString().trimmed().toLongLong(&good);
        } else if (tid == qMetaTypeId<Decimal>()) {
            // good is false when the Decimal yields no 64-bit integer.
            auto i = v.value<Decimal>().toInt64();
            good = i.has_value();
            n = i.value_or(0);
        } else {
            n = v.toLongLong(&good);
        }
        // ftLargeint keeps the full 64-bit range. Every other integer kind must fit an int:
        // 3000000000 fails for ftInteger, and ftSmallint and ftWord are not narrowed any further
        // than that.
        if (type == ftLargeint)
            return good ? QVariant(n) : fail();
        if (!good || n < INT_MIN || n > INT_MAX)
            return fail();
        return QVariant(int(n));
    }
    case ftBoolean:
        if (tid == QMetaType::QString) {
            const QString s = v.toString().trimmed().toLower();
            // Matching is case-insensitive after toLower, so "YES" is true. Empty text reads as
            // false, not NULL.
            if (s == u"true" || s == u"1" || s == u"t" || s == u"yes")
                return QVariant(true);
            if (s == u"false" || s == u"0" || s == u"f" || s == u"no" || s.isEmpty())
                return QVariant(false);
            return fail();
        }
        // Non-text sources use QVariant's own bool conversion.
        return QVariant(v.toBool());
    case ftFloat:
    case ftCurrency: {
        bool good = false;
        double d = 0;
        if (tid == qMetaTypeId<Decimal>()) {
            // A Decimal always converts, so good is set without a check.
            d = v.value<Decimal>().toDouble();
            good = true;
        } else if (tid == QMetaType::QString)
            d = v.toString().trimmed().toDouble(&good);
        else
            d = v.toDouble(&good);
        if (!good)
            return fail();
        return QVariant(d);
    }
    case ftBCD:
    case ftFMTBcd: {
        if (tid == qMetaTypeId<Decimal>())
            return v;
        std::optional<Decimal> d;
        // A double is printed with 17 significant digits, which read back as the same double, so
        // 0.1 becomes the Decimal 0.10000000000000001.
        if (tid == QMetaType::Double || tid == QMetaType::Float)
            d = Decimal::fromString(QString::number(v.toDouble(), 'g', 17));
        else
            d = Decimal::fromString(v.toString());
        if (!d)
            return fail();
        return QVariant::fromValue(*d);
    }
    case ftDate: {
        QDate d;
        // A QDateTime source keeps only its date; anything else is read as text.
        if (tid == QMetaType::QDate)
            d = v.toDate();
        else if (tid == QMetaType::QDateTime)
            d = v.toDateTime().date();
        else
            d = parseDate(v.toString().trimmed());
        if (!d.isValid())
            return fail();
        return QVariant(d);
    }
    case ftTime: {
        QTime t;
        if (tid == QMetaType::QTime)
            t = v.toTime();
        else if (tid == QMetaType::QDateTime)
            t = v.toDateTime().time();
        else
            t = parseTime(v.toString().trimmed());
        if (!t.isValid())
            return fail();
        return QVariant(t);
    }
    case ftDateTime:
    case ftTimeStamp: {
        QDateTime dt;
        if (tid == QMetaType::QDateTime) {
            const QDateTime in = v.toDateTime();
            // Date and time are reattached in UTC without a shift, so a local wall-clock value
            // keeps its figures.
            dt = QDateTime(in.date(), in.time(), Qt::UTC);
        } else if (tid == QMetaType::QDate)
            dt = QDateTime(v.toDate(), QTime(0, 0), Qt::UTC);
        else
            dt = parseDateTime(v.toString());
        if (!dt.isValid())
            return fail();
        return QVariant(dt);
    }
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        // Text becomes its UTF-8 bytes.
        if (tid == QMetaType::QString)
            return QVariant(v.toString().toUtf8());
        return QVariant(v.toByteArray());
    case ftUnknown:
        // ftUnknown passes the value through untouched.
        return v;
    }
    return v;
}

QString floatText(float f)
{
    // Infinity and NaN are printed through QString::number as a double.
    if (!std::isfinite(f))
        return QString::number(double(f));
    // to_chars gives the fewest digits that read back as this very float; printed through
    // a double, 0.1f would show as 0.100000001490116.
    // Plain digits where a person reads them so; very large and very small magnitudes
    // in exponent form rather than as dozens of zeros.
    const float a = std::fabs(f);
    // Zero is excluded from the exponent test, so it prints as "0". A value of 1e20f takes the
    // general form "1e+20", while 1234567.0f stays fixed as "1234567".
    const auto form = a != 0 && (a >= 1e15f || a < 1e-6f) ? std::chars_format::general : std::chars_format::fixed;
    // Fixed form is used only for magnitudes from 1e-6 to below 1e15, so the text stays far
    // shorter than the buffer.
    char buf[128];
    const auto r = std::to_chars(buf, buf + sizeof buf, f, form);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// The format follows the variant's stored type; type matters only for byte arrays.
QString valueToText(const QVariant &v, TFieldType type)
{
    if (!v.isValid() || v.isNull())
        return QString();
    const int tid = v.userType();
    // Decimal is tested before the switch because its id is a registered user type, not a
    // QMetaType constant.
    if (tid == qMetaTypeId<Decimal>())
        return v.value<Decimal>().toString();
    switch (tid) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        // Fifteen significant digits print 0.1 as "0.1", not as its 17-digit form.
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::Float:
        return floatText(v.toFloat());
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy/MM/dd"));
    case QMetaType::QTime:
        // Milliseconds appear only when they are non-zero: "10:05:00.250", but "10:05:00".
        return v.toTime().toString(v.toTime().msec() ? QStringLiteral("HH:mm:ss.zzz")
                                                    : QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")
                                            : QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    }
    case QMetaType::QByteArray:
        // Bytes of the ANSI kinds are decoded as UTF-8; any other byte field shows as lowercase
        // hex, so bytes 0x0A 0xFF give "0aff".
        if (type == ftMemo || type == ftString || type == ftFixedChar)
            return QString::fromUtf8(v.toByteArray());
        return QString::fromLatin1(v.toByteArray().toHex());
    default:
        return v.toString();
    }
}

} // namespace rpt
