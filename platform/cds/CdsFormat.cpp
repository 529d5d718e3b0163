/*
 * Turns field definitions into write plans, turns each value into the form a plan stores, and
 * rebuilds the current rows of a packet that carries a change log. planFields() checks every
 * definition and fixes its binary type word, byte size, length limit and XML type name;
 * normalise() then uses one plan per value, and raises CdsError naming the field and the 1-based
 * row when a value cannot be stored. On reading, a RowResolver takes each decoded record from
 * add() in file order and passes only current rows to the sink. setChangeLog() must come before
 * the first add(), because add() consults the map it builds, and finish() comes after the last
 * record.
 */
#include "platform/cds/CdsFormat.h"

#include "platform/core/CodePage.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace rpt::cds::detail {

// Every rejection of a file a reader decodes goes through here, so all such errors share one
// message form; it always throws.
void invalid(const QString &file, const QString &reason)
{
    throw CdsError(QStringLiteral("%1 is not a valid client dataset file: %2").arg(file, reason));
}

// Byte size of a BCD value for a precision. Precision 5: h = 6/2 = 3, odd so 4, result 6.
// Precision 32: h = 16, result 18. Precision 64 gives 34.
int bcdSize(int precision)
{
    // Two digits a byte, rounded to an even number of bytes, plus the precision and
    // sign/places bytes. Rounding the digit count up (not down) keeps room for every
    // digit of an odd precision such as 5 or 9.
    int h = (precision + 1) / 2;
    if (h % 2)
        ++h;
    return h + 2;
}

// Groups field types by how normalise() treats their values. ftUnknown, and any value outside the
// listed cases, falls back to Blob; planFields() refuses ftUnknown itself.
Kind kindOf(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return Kind::Int;
    case ftBoolean: return Kind::Bool;
    case ftFloat:
    case ftCurrency: return Kind::Float;
    case ftBCD:
    case ftFMTBcd: return Kind::Bcd;
    case ftDate: return Kind::Date;
    case ftTime: return Kind::Time;
    case ftDateTime: return Kind::DateTime;
    case ftTimeStamp: return Kind::SqlTimeStamp;
    case ftString:
    case ftFixedChar: return Kind::Ansi;
    case ftWideString: return Kind::Wide;
    case ftMemo: return Kind::AnsiMemo;
    case ftWideMemo: return Kind::WideMemo;
    case ftBlob: return Kind::Blob;
    case ftBytes: return Kind::FixedBytes;
    case ftVarBytes: return Kind::VarBytes;
    case ftUnknown: break;
    }
    return Kind::Blob;
}

std::vector<FieldPlan> planFields(const TFieldDefs &defs)
{
    // More than 0xFFFF definitions are refused before any plan is built.
    if (defs.size() > 0xFFFF)
        throw CdsError(QStringLiteral("A client dataset holds at most 65535 fields, not %1.")
                           .arg(defs.size()));
    std::vector<FieldPlan> plans;
    plans.reserve(size_t(defs.size()));
    for (const TFieldDef &d : defs) {
        FieldPlan p;
        p.def = d;
        // Both helpers throw with the field's name; needSize() checks an inclusive range against
        // the definition's Size.
        auto bad = [&](const QString &why) {
            throw CdsError(QStringLiteral("Cannot write field \"%1\": %2").arg(d.Name, why));
        };
        auto needSize = [&](int lo, int hi) {
            if (d.Size < lo || d.Size > hi)
                bad(QStringLiteral("a %1 field needs a size from %2 to %3, not %4")
                        .arg(QLatin1String(fieldTypeName(d.DataType)))
                        .arg(lo)
                        .arg(hi)
                        .arg(d.Size));
        };
        // The name is stored as code page 950 bytes cut to 255; longName is true exactly when that
        // cut dropped bytes.
        const QByteArray name = cp950::fromUnicode(d.Name);
        p.nameBytes = cp950::truncateBytes(name, 255);
        p.longName = p.nameBytes.size() != name.size();
        if (d.Required)
            p.attrs |= attrRequired;
        if (d.ReadOnly)
            p.attrs |= attrReadOnly;
        p.kind = kindOf(d.DataType);

        switch (d.DataType) {
        case ftString:
        case ftFixedChar:
            needSize(1, 0xFFFF);
            p.typeWord = btAnsi | kVarying;
            // Length prefix of one byte below 255 bytes, otherwise two: Size 254 gives 1, Size 255
            // gives 2.
            p.size = d.Size < 255 ? 1 : 2;
            p.width = d.Size;
            p.limit = d.Size;
            if (d.DataType == ftFixedChar)
                p.subtype = "FixedChar";
            p.xmlType = "string";
            break;
        case ftWideString:
            needSize(1, 0x7FFF);
            p.typeWord = btWide | kVarying;
            // The prefix counts bytes, two per character: choose it from the byte
            // width so that a full-width value always fits its prefix.
            p.size = d.Size * 2 < 255 ? 1 : 2;
            // Example: Size 127 is 254 bytes and takes a one-byte prefix; Size 128 is 256 bytes
            // and takes two.
            p.width = d.Size;
            p.limit = d.Size;
            p.xmlType = "string.uni";
            break;
        case ftMemo:
        case ftWideMemo:
        case ftBlob:
            p.typeWord = btBytes | kVarying;
            p.size = 4;
            p.subtype = d.DataType == ftMemo ? "Text" : d.DataType == ftWideMemo ? "WideText" : "Binary";
            // A memo or blob records its size as width only when that size is from 1 to 0xFFFF;
            // otherwise width keeps its default.
            if (d.Size > 0 && d.Size <= 0xFFFF)
                p.width = d.Size;
            p.xmlType = "bin.hex";
            break;
        case ftSmallint:
            p.typeWord = btInt;
            p.size = 2;
            p.intMin = std::numeric_limits<qint16>::min();
            p.intMax = std::numeric_limits<qint16>::max();
            p.xmlType = "i2";
            break;
        case ftInteger:
        case ftAutoInc:
            p.typeWord = btInt;
            p.size = 4;
            p.intMin = std::numeric_limits<qint32>::min();
            p.intMax = std::numeric_limits<qint32>::max();
            p.xmlType = "i4";
            // An auto-increment field is always marked read-only, whatever the definition says.
            if (d.DataType == ftAutoInc) {
                p.subtype = "Autoinc";
                p.attrs |= attrReadOnly;
            }
            break;
        case ftWord:
            p.typeWord = btUInt;
            p.size = 2;
            p.intMin = 0;
            p.intMax = 0xFFFF;
            p.xmlType = "ui2";
            break;
        case ftLargeint:
            p.typeWord = btInt;
            p.size = 8;
            p.intMin = std::numeric_limits<qint64>::min();
            p.intMax = std::numeric_limits<qint64>::max();
            p.xmlType = "i8";
            break;
        case ftBoolean:
            p.typeWord = btBool;
            p.size = 2;
            p.xmlType = "boolean";
            break;
        case ftFloat:
        case ftCurrency:
            // Only ftFloat with Size 4 takes the single-precision type; ftCurrency and every other
            // float size are stored as eight-byte doubles.
            if (d.DataType == ftFloat && d.Size == 4) {
                // Single precision keeps its own type, so that a reader shows the float's
                // own shortest text and not that of the double it widens to.
                p.typeWord = btSingle;
                p.size = 4;
                p.xmlType = "r4";
                break;
            }
            p.typeWord = btFloat;
            p.size = 8;
            if (d.DataType == ftCurrency)
                p.subtype = "Money";
            p.xmlType = "r8";
            break;
        case ftBCD:
        case ftFMTBcd: {
            // No known precision: the widest the data layer assumes.
            const int prec = d.Precision > 0 ? d.Precision : 32;
            // Size is the scale here. It may not exceed the precision or 63: precision 10 with
            // scale 2 passes, scale 11 is refused.
            if (prec > 64)
                bad(QStringLiteral("a decimal precision of %1 digits is more than 64").arg(prec));
            if (d.Size < 0 || d.Size > prec || d.Size > 63)
                bad(QStringLiteral("a decimal scale of %1 does not suit precision %2")
                        .arg(d.Size)
                        .arg(prec));
            p.typeWord = d.DataType == ftBCD ? btBcd : btFmtBcd;
            p.size = quint16(bcdSize(prec));
            p.width = prec;
            // decimals is set only for a non-zero scale, so an integer-valued decimal keeps its
            // default.
            if (d.Size != 0)
                p.decimals = d.Size;
            p.bcdPrecision = prec;
            p.bcdScale = d.Size;
            p.xmlType = d.DataType == ftBCD ? "fixed" : "fixedFMT";
            break;
        }
        case ftDate:
            p.typeWord = btDate;
            p.size = 4;
            p.xmlType = "date";
            break;
        case ftTime:
            p.typeWord = btTime;
            p.size = 4;
            p.xmlType = "time";
            break;
        case ftDateTime:
            p.typeWord = btDateTime;
            p.size = 8;
            p.xmlType = "dateTime";
            break;
        case ftTimeStamp:
            p.typeWord = btSqlTimeStamp;
            p.size = 16;
            p.xmlType = "SQLdateTime";
            break;
        case ftBytes:
            needSize(1, 0xFFFF);
            p.typeWord = btBytes;
            p.size = quint16(d.Size);
            p.limit = d.Size;
            p.xmlType = "bin.hex";
            break;
        case ftVarBytes:
            needSize(1, 0xFFFF);
            p.typeWord = btBytes | kVarying;
            p.size = d.Size < 255 ? 1 : 2;
            p.subtype = "Binary";
            p.width = d.Size;
            p.limit = d.Size;
            p.xmlType = "bin.hex";
            break;
        case ftUnknown:
            // bad() throws, so an unknown field never reaches plans.
            bad(QStringLiteral("the field type is unknown"));
        }
        plans.push_back(std::move(p));
    }
    return plans;
}

namespace {

[[noreturn]] void badValue(const FieldPlan &plan, qsizetype row, const QString &why)
{
    throw CdsError(QStringLiteral("Cannot write field \"%1\" of row %2: %3")
                       .arg(plan.def.Name)
                       .arg(row + 1)
                       .arg(why));
}

// Falls back to the shared coercion for types with no direct path. A failed conversion, or one
// that yields an invalid value, becomes a row error that quotes the original value's text.
QVariant coerced(const FieldPlan &plan, const QVariant &v, qsizetype row, TFieldType as)
{
    bool ok = false;
    QVariant c = coerceValue(v, as, &ok);
    if (!ok || !c.isValid())
        badValue(plan, row,
                 QStringLiteral("\"%1\" is not a valid %2 value")
                     .arg(valueToText(v, ftUnknown), QLatin1String(fieldTypeName(plan.def.DataType))));
    return c;
}

// Drops zeros from the fraction only: 1.2300 (unscaled 12300, scale 4) becomes 1.23 (123, scale
// 2), while 100 at scale 0 stays 100.
Decimal stripTrailingZeros(Decimal d)
{
    Decimal::Int u = d.unscaled();
    int s = d.scale();
    while (s > 0 && u % 10 == 0) {
        u /= 10;
        --s;
    }
    return Decimal(u, s);
}

} // namespace

// Refuses dates outside what dayInRange() allows, and prints the year with its sign and four
// digits so a year before 1 still reads clearly.
void checkDate(const FieldPlan &plan, qsizetype row, const QDate &d)
{
    if (!dayInRange(dayNumber(d)))
        badValue(plan, row,
                 QStringLiteral("the date %1%2 is outside 0001-01-01 to 9999-12-31")
                     .arg(d.year() < 0 ? QStringLiteral("-") : QString())
                     .arg(QString::asprintf("%04d-%02d-%02d", std::abs(d.year()), d.month(), d.day())));
}

void checkInt(const FieldPlan &plan, qsizetype row, qint64 n)
{
    if (n < plan.intMin || n > plan.intMax)
        badValue(plan, row,
                 QStringLiteral("%1 is out of range for %2")
                     .arg(n)
                     .arg(QLatin1String(fieldTypeName(plan.def.DataType))));
}

// Example: precision 5, scale 2 gives 6 bytes, room for 2 × (6 − 2) = 8 digits. 1.5 rescales to
// 1.50 and is returned as that. 123456.7 does not fit precision 5 at scale 2, so it is stripped to
// 123456.7 (scale 1), counts max(7, 1) = 7 digits, and passes because 7 ≤ 8.
Decimal fitDecimal(const FieldPlan &plan, const Decimal &d, qsizetype row)
{
    // The field's own precision and scale when the value fits them; otherwise the
    // value's exact digits, as long as the field's bytes can hold them.
    if (auto r = d.rescaled(plan.bcdScale); r && r->digits() <= plan.bcdPrecision)
        return *r;
    const Decimal n = stripTrailingZeros(d);
    // Taking the larger of digit count and scale means a small fraction such as 0.005 counts its
    // three places and not just its one significant digit.
    const int digits = std::max(n.digits(), n.scale());
    if (digits > 2 * (plan.size - 2))
        badValue(plan, row,
                 QStringLiteral("%1 does not fit precision %2, scale %3")
                     .arg(d.toString())
                     .arg(plan.bcdPrecision)
                     .arg(plan.bcdScale));
    return n;
}

// An invalid or null input always stays NULL. Otherwise the result has one type per kind:
// qlonglong for integers, Decimal, QDate, QTime, a UTC QDateTime, code page 950 bytes for ANSI
// text, QString for wide text, and QByteArray for bytes.
QVariant normalise(const FieldPlan &plan, const QVariant &v, qsizetype row)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    const int tid = v.userType();
    switch (plan.kind) {
    case Kind::Int: {
        qint64 n;
        // Int and LongLong skip coercion; every other type goes through the ftLargeint conversion
        // before the range check.
        if (tid == QMetaType::Int)
            n = v.toInt();
        else if (tid == QMetaType::LongLong)
            n = v.toLongLong();
        else
            n = coerced(plan, v, row, ftLargeint).toLongLong();
        checkInt(plan, row, n);
        return QVariant(qlonglong(n));
    }
    case Kind::Bool:
        return tid == QMetaType::Bool ? v : coerced(plan, v, row, ftBoolean);
    case Kind::Float:
        return tid == QMetaType::Double ? v : coerced(plan, v, row, ftFloat);
    case Kind::Bcd: {
        const Decimal d = tid == qMetaTypeId<Decimal>()
                              ? v.value<Decimal>()
                              : coerced(plan, v, row, plan.def.DataType).value<Decimal>();
        return QVariant::fromValue(fitDecimal(plan, d, row));
    }
    case Kind::Date: {
        QDate d;
        if (tid == QMetaType::QDate)
            d = v.toDate();
        else if (tid == QMetaType::QDateTime)
            d = v.toDateTime().date();
        else
            d = coerced(plan, v, row, ftDate).toDate();
        // An invalid QDate passed in directly is stored as NULL rather than refused.
        if (!d.isValid())
            return QVariant();
        checkDate(plan, row, d);
        return QVariant(d);
    }
    case Kind::Time: {
        QTime t;
        if (tid == QMetaType::QTime)
            t = v.toTime();
        else if (tid == QMetaType::QDateTime)
            t = v.toDateTime().time();
        else
            t = coerced(plan, v, row, ftTime).toTime();
        return t.isValid() ? QVariant(t) : QVariant();
    }
    case Kind::DateTime:
    case Kind::SqlTimeStamp: {
        QDate d;
        QTime t;
        if (tid == QMetaType::QDateTime) {
            // The wall-clock reading whatever zone the value carries.
            const QDateTime dt = v.toDateTime();
            d = dt.date();
            t = dt.time();
        } else if (tid == QMetaType::QDate) {
            d = v.toDate();
            t = QTime(0, 0);
        } else {
            const QDateTime dt = coerced(plan, v, row, ftDateTime).toDateTime();
            d = dt.date();
            t = dt.time();
        }
        // As with dates, an invalid date gives NULL; a missing or invalid time becomes midnight.
        if (!d.isValid())
            return QVariant();
        if (!t.isValid())
            t = QTime(0, 0);
        checkDate(plan, row, d);
        // The wall-clock digits are rebuilt as UTC, dropping whatever zone the input carried.
        return QVariant(QDateTime(d, t, Qt::UTC));
    }
    case Kind::Ansi:
    case Kind::AnsiMemo: {
        const QString s = tid == QMetaType::QString ? v.toString()
                                                    : coerced(plan, v, row, ftString).toString();
        // ANSI limits count bytes after encoding, and a cut uses truncateBytes(). Memo text
        // (AnsiMemo) is never cut.
        QByteArray bytes = cp950::fromUnicode(s);
        if (plan.kind == Kind::Ansi && bytes.size() > plan.limit)
            bytes = cp950::truncateBytes(bytes, plan.limit);
        return QVariant(bytes);
    }
    case Kind::Wide:
    case Kind::WideMemo: {
        QString s = tid == QMetaType::QString ? v.toString()
                                              : coerced(plan, v, row, ftWideString).toString();
        // Wide limits count UTF-16 units. With limit 3 and a high surrogate at index 2, only 2
        // units are kept.
        if (plan.kind == Kind::Wide && s.size() > plan.limit) {
            qsizetype n = plan.limit;
            if (s.at(n - 1).isHighSurrogate())
                --n; // never leave half a surrogate pair
            s.truncate(n);
        }
        return QVariant(s);
    }
    case Kind::Blob:
    case Kind::VarBytes:
    case Kind::FixedBytes: {
        QByteArray b = tid == QMetaType::QByteArray ? v.toByteArray()
                                                    : coerced(plan, v, row, ftBlob).toByteArray();
        if (plan.kind == Kind::VarBytes && b.size() > plan.limit)
            b.truncate(plan.limit);
        // Fixed bytes are always exactly limit long: longer values are cut, shorter ones padded
        // with zero bytes.
        if (plan.kind == Kind::FixedBytes && b.size() != plan.limit) {
            if (b.size() > plan.limit)
                b.truncate(plan.limit);
            else
                b.append(QByteArray(plan.limit - b.size(), '\0'));
        }
        return QVariant(b);
    }
    }
    return QVariant();
}

// ---------------------------------------------------------------- RowResolver

RowResolver::RowResolver(RecordSink &sink, int fieldCount, const QString &file)
    : m_sink(sink), m_fields(fieldCount), m_file(file)
{
}

// The log is read as triples whose first two numbers are a 1-based record and its earlier version
// (0 for none), e.g. (3, 1, …) means record 3 replaces record 1. A negative recordCount skips the
// upper bound here; finish() checks it against the records actually added. A record listed twice
// with the same earlier version is accepted.
void RowResolver::setChangeLog(const std::vector<quint32> &entries, qint64 recordCount)
{
    if (entries.size() % 3 != 0)
        invalid(m_file, QStringLiteral("the change log holds %1 numbers, not a multiple of 3")
                            .arg(entries.size()));
    for (size_t i = 0; i < entries.size(); i += 3) {
        const quint32 rec = entries[i], earlier = entries[i + 1];
        if (rec == 0 || (recordCount >= 0 && rec > recordCount))
            invalid(m_file, QStringLiteral("the change log names record %1, which does not exist")
                                .arg(rec));
        // An earlier version always precedes its replacement, which also rules out cycles.
        if (earlier >= rec)
            invalid(m_file, QStringLiteral("the change log gives record %1 the earlier version %2")
                                .arg(rec)
                                .arg(earlier));
        m_maxReferenced = std::max(m_maxReferenced, rec);
        if (earlier == 0)
            continue;
        auto [it, added] = m_earlier.emplace(rec, earlier);
        if (!added && it->second != earlier)
            invalid(m_file, QStringLiteral("the change log gives record %1 two earlier versions")
                                .arg(rec));
    }
    // Without a single link, add() passes rows straight through and stores nothing.
    m_linked = !m_earlier.empty();
}

// Earlier version of the record that the next add() will number (m_count + 1), or 0 if it has none
// or the log has no links.
quint32 RowResolver::earlierOfNext() const
{
    if (!m_linked)
        return 0;
    auto it = m_earlier.find(m_count + 1);
    return it == m_earlier.end() ? 0 : it->second;
}

// Records are numbered from 1 in arrival order. Since an earlier version is always numbered below
// its replacement, it is already stored, and taking its root carries the first version's number
// down a chain in one step. Fields marked unchanged are copied from that earlier version; the
// index is it->second − 1 because numbering starts at 1.
void RowResolver::add(quint8 status, QVector<QVariant> &&values, const std::vector<bool> *unchanged)
{
    const quint32 rec = ++m_count;
    if (!m_linked) {
        // No earlier versions to consult: "not changed" fields have already been read
        // as NULL, and only the visible records matter.
        if (!(status & (kStatusSuperseded | kStatusDeleted)))
            m_sink.addRow(values);
        return;
    }
    quint32 root = rec;
    auto it = m_earlier.find(rec);
    if (it != m_earlier.end()) {
        const Stored &prev = m_stored[it->second - 1];
        root = prev.root;
        if (unchanged)
            for (int i = 0; i < m_fields; ++i)
                if ((*unchanged)[size_t(i)])
                    values[i] = prev.values[i];
    }
    m_stored.push_back(Stored{status, root, std::move(values)});
}

// Example: records 1, 2, 3, where 3 replaces 1 and 1 is superseded. Visible are 2 (root 2) and 3
// (root 1), so the sink gets 3 and then 2. The stable sort keeps file order among rows with the
// same root.
void RowResolver::finish()
{
    if (m_maxReferenced > m_count)
        invalid(m_file, QStringLiteral("the change log names record %1, but there are only %2")
                            .arg(m_maxReferenced)
                            .arg(m_count));
    if (!m_linked)
        return;
    // A current version shows where the record it replaces stood.
    std::vector<quint32> visible;
    for (quint32 i = 0; i < m_stored.size(); ++i)
        if (!(m_stored[i].status & (kStatusSuperseded | kStatusDeleted)))
            visible.push_back(i);
    std::stable_sort(visible.begin(), visible.end(),
                     [&](quint32 a, quint32 b) { return m_stored[a].root < m_stored[b].root; });
    for (quint32 i : visible)
        m_sink.addRow(m_stored[i].values);
    // The stored rows are released once handed over.
    m_stored.clear();
}

} // namespace rpt::cds::detail
