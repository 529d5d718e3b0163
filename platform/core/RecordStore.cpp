/*
 * Keeps rows as packed byte records. RecordLayout gives each field a fixed-width slot after a null
 * bitmap; text and bytes go in a variable area after the fixed part, which the slot addresses by
 * offset and length. RecordBuilder fills one record at a time, either in its own buffer or
 * straight at the tail of a RowArena block, and spills to its buffer when the row outgrows the
 * room left. RowArena packs rows into large blocks and returns them as QByteArray views without
 * allocations of their own. usePlan and setMessage copy whole rows from a client message buffer
 * through precomputed steps.
 */
#include "platform/core/RecordStore.h"

#include "platform/core/Errors.h"
#include "platform/core/CodePage.h"
#include "platform/core/MemoryAdvice.h"
#include "platform/core/MemoryPrimer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <iterator>
#include <limits>
#include <utility>

namespace rpt {

namespace {

// Reads and writes go through memcpy, so a value needs no alignment at its offset.
template <typename T>
T load(const QByteArray &rec, int off)
{
    T v;
    std::memcpy(&v, rec.constData() + off, sizeof(T));
    return v;
}

template <typename T>
void store(char *base, int off, T v)
{
    std::memcpy(base + off, &v, sizeof(T));
}

// Date slots hold the Julian day; 0 is reserved for "invalid" and never written for a
// valid date (Julian day 0 is in 4713 BC).
constexpr qint64 kMsPerDay = 86400000;

} // namespace

// Every integer kind except ftLargeint gets a 32-bit slot; ftUnknown is kept as bytes.
RecordLayout::Kind RecordLayout::kindOf(const TFieldDef &d)
{
    switch (d.DataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return KInt32;
    case ftLargeint:
        return KInt64;
    case ftBoolean:
        return KBool;
    case ftFloat:
    case ftCurrency:
        return KDouble;
    case ftBCD:
    case ftFMTBcd:
        // Up to 18 declared digits always fit a 64-bit mantissa.
        return d.Precision > 0 && d.Precision <= 18 ? KDecimal64 : KDecimal;
    case ftDate:
        return KDate;
    case ftTime:
        return KTime;
    case ftDateTime:
    case ftTimeStamp:
        return KDateTime;
    case ftString:
    case ftFixedChar:
    case ftMemo:
        return KAnsi;
    case ftWideString:
    case ftWideMemo:
        return KWide;
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
    case ftUnknown:
        return KBytes;
    }
    return KBytes;
}

// KDecimal is a 16-byte mantissa plus a scale byte (17) and KDecimal64 is 8 plus 1 (9). The
// variable kinds hold a 32-bit offset and a 32-bit length (8).
int RecordLayout::slotWidth(Kind k)
{
    switch (k) {
    case KInt32: return 4;
    case KInt64: return 8;
    case KBool: return 1;
    case KDouble: return 8;
    case KDecimal: return 17;
    case KDecimal64: return 9;
    case KDate: return 4;
    case KTime: return 4;
    case KDateTime: return 8;
    case KAnsi:
    case KWide:
    case KBytes: return 8;
    }
    return 8;
}

void RecordLayout::build(const TFieldDefs &defs)
{
    m_defs = defs;
    m_slots.clear();
    // One bit per field, rounded up: 10 fields take 2 bytes.
    m_nullBytes = (int(defs.size()) + 7) / 8;
    int off = m_nullBytes;
    for (const TFieldDef &d : defs) {
        Slot s;
        s.kind = kindOf(d);
        s.offset = off;
        // The size is kept only for non-memo text kinds, where setBytes cuts values to it; 0 means
        // no limit.
        s.size = (s.kind == KAnsi || s.kind == KWide) && !isMemoType(d.DataType) ? d.Size : 0;
        // The value is still stored as an 8-byte double; the 4 only makes get() return a float.
        if (d.DataType == ftFloat && d.Size == 4)
            s.size = 4;   // single precision, given back as float
        off += slotWidth(s.kind);
        m_slots.append(s);
    }
    m_fixedSize = off;
}

// Every null bit is set, including the unused bits of the last byte, so a blank record reads as
// all NULL.
QByteArray RecordLayout::blank() const
{
    QByteArray rec(m_fixedSize, '\0');
    for (int i = 0; i < m_nullBytes; ++i)
        rec[i] = char(0xFF);
    return rec;
}

bool RecordLayout::isNull(const QByteArray &rec, int f) const
{
    // A record shorter than the fixed part, such as an empty QByteArray, reads as NULL in every
    // field.
    if (rec.size() < m_fixedSize)
        return true;
    // Field f uses bit f & 7 of byte f >> 3: field 10 is bit 2 of byte 1.
    return (uchar(rec[f >> 3]) >> (f & 7)) & 1;
}

QByteArrayView RecordLayout::raw(const QByteArray &rec, int f) const
{
    const Slot &s = m_slots[f];
    if (isNull(rec, f) || (s.kind != KAnsi && s.kind != KWide && s.kind != KBytes))
        return {};
    // The offset counts from the start of the record, so it stays valid when the record is copied
    // or moved.
    const quint32 off = load<quint32>(rec, s.offset);
    const quint32 len = load<quint32>(rec, s.offset + 4);
    return QByteArrayView(rec.constData() + off, len);
}

qint64 RecordLayout::intValue(const QByteArray &rec, int f) const
{
    const Slot &s = m_slots[f];
    switch (s.kind) {
    case KInt32: return load<qint32>(rec, s.offset);
    case KInt64: return load<qint64>(rec, s.offset);
    // The accessors below do not test the null bit; callers check isNull first.
    case KBool: return rec[s.offset] != 0;
    default: return 0;
    }
}

double RecordLayout::doubleValue(const QByteArray &rec, int f) const
{
    return load<double>(rec, m_slots[f].offset);
}

Decimal RecordLayout::decimalValue(const QByteArray &rec, int f) const
{
    const Slot &s = m_slots[f];
    if (s.kind == KDecimal64)
        return Decimal(load<qint64>(rec, s.offset), uchar(rec[s.offset + 8]));
    return Decimal(load<Decimal::Int>(rec, s.offset), uchar(rec[s.offset + 16]));
}

qint32 RecordLayout::julianDay(const QByteArray &rec, int f) const
{
    return load<qint32>(rec, m_slots[f].offset);
}

qint32 RecordLayout::msecsOfDay(const QByteArray &rec, int f) const
{
    return load<qint32>(rec, m_slots[f].offset);
}

qint64 RecordLayout::dateTimeMsecs(const QByteArray &rec, int f) const
{
    return load<qint64>(rec, m_slots[f].offset);
}

QVariant RecordLayout::get(const QByteArray &rec, int f) const
{
    if (isNull(rec, f))
        return QVariant();
    const Slot &s = m_slots[f];
    switch (s.kind) {
    case KInt32:
        return QVariant(load<qint32>(rec, s.offset));
    case KInt64:
        return QVariant(qlonglong(load<qint64>(rec, s.offset)));
    case KBool:
        return QVariant(rec[s.offset] != 0);
    case KDouble:
        if (s.size == 4)
            return QVariant(float(load<double>(rec, s.offset)));
        return QVariant(load<double>(rec, s.offset));
    case KDecimal: {
        const auto v = load<Decimal::Int>(rec, s.offset);
        return QVariant::fromValue(Decimal(v, uchar(rec[s.offset + 16])));
    }
    case KDecimal64:
        return QVariant::fromValue(Decimal(load<qint64>(rec, s.offset), uchar(rec[s.offset + 8])));
    case KDate:
        return QVariant(QDate::fromJulianDay(load<qint32>(rec, s.offset)));
    case KTime:
        return QVariant(QTime::fromMSecsSinceStartOfDay(load<qint32>(rec, s.offset)));
    case KDateTime: {
        const qint64 v = load<qint64>(rec, s.offset);
        // Splits the count into a day and a time of day with floor division: -1 ms gives day -1 at
        // 86399999 ms.
        qint64 day = v / kMsPerDay, ms = v % kMsPerDay;
        if (ms < 0) {
            ms += kMsPerDay;
            --day;
        }
        return QVariant(QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC));
    }
    case KAnsi: {
        const QByteArrayView b = raw(rec, f);
        return QVariant(cp950::toUnicode(b.data(), b.size()));
    }
    case KWide: {
        const QByteArrayView b = raw(rec, f);
        // A wide value is stored as UTF-16 units, so its length in characters is half its byte
        // count.
        return QVariant(QString(reinterpret_cast<const QChar *>(b.data()), b.size() / 2));
    }
    case KBytes: {
        const QByteArrayView b = raw(rec, f);
        return QVariant(QByteArray(b.data(), b.size()));
    }
    }
    return QVariant();
}

// Rebuilds the whole record with field f replaced. rec is assigned only at the end, so a failed
// coercion returns false and leaves rec unchanged.
bool RecordLayout::set(QByteArray &rec, int f, const QVariant &v) const
{
    // Rebuild through the builder: keeps the variable area compact after edits.
    RecordBuilder b(*this);
    b.begin();
    for (int i = 0; i < fieldCount(); ++i) {
        if (i == f)
            continue;
        if (isNull(rec, i)) {
            b.setNull(i);
            continue;
        }
        const Slot &s = m_slots[i];
        if (s.kind == KAnsi || s.kind == KWide || s.kind == KBytes) {
            // Copied as stored: a value read longer than its field (nothing in some
            // catalogues enforces the sizes) must not be cut by an edit of another one.
            const QByteArrayView r = raw(rec, i);
            // putBytes, unlike setBytes, applies no size cut.
            b.putBytes(i, r.data(), r.size());
        } else {
            // A fixed slot is copied raw, and its null bit is cleared to mark it as set.
            std::memcpy(b.m_p + s.offset, rec.constData() + s.offset, size_t(slotWidth(s.kind)));
            b.m_p[i >> 3] = char(uchar(b.m_p[i >> 3]) & ~(1u << (i & 7)));
        }
    }
    bool ok = true;
    const QVariant c = coerceValue(v, m_defs[f].DataType, &ok);
    if (!ok)
        return false;
    // A NULL v gives an invalid c, and setValue then leaves the field NULL.
    b.setValue(f, c);
    rec = b.finish();
    return true;
}

qsizetype RecordLayout::footprint(const QByteArray &rec)
{
    // A row kept in an arena has no allocation of its own (capacity 0).
    const qsizetype own = rec.capacity() ? rec.capacity() + 32 : rec.size();
    return own + qsizetype(sizeof(QByteArray));
}

// ---------------------------------------------------------------------------------------

RecordBuilder::RecordBuilder(const RecordLayout &layout) : m_layout(layout) {}

void RecordBuilder::begin()
{
    // A null m_in means the row is built in m_buf.
    m_in = nullptr;
    m_buf.resize(m_layout.m_fixedSize);
    m_p = m_buf.data();
    clear();
}

void RecordBuilder::beginIn(RowArena &arena)
{
    // tail returns nullptr when even the fixed part is too large for the arena, and the row is
    // then built in the buffer.
    m_p = arena.tail(m_layout.m_fixedSize, &m_room);
    if (!m_p) {
        begin();
        return;
    }
    m_in = &arena;
    clear();
}

void RecordBuilder::clear()
{
    // The fixed part is zeroed, then the bitmap is set, so every field starts out NULL with an
    // empty variable area.
    std::memset(m_p, 0, size_t(m_layout.m_fixedSize));
    std::memset(m_p, 0xFF, size_t(m_layout.m_nullBytes));
    m_varSize = 0;
}

void RecordBuilder::spill()
{
    // The row outgrew the room left in the arena's block: it goes on in the buffer and
    // is stored as a whole at the end.
    const qsizetype size = m_layout.m_fixedSize + m_varSize;
    m_buf.resize(size);
    // Both the fixed part and the variable bytes written so far are copied. Slot offsets are
    // relative to the record, so they stay valid in the buffer.
    std::memcpy(m_buf.data(), m_p, size_t(size));
    m_p = m_buf.data();
    m_in = nullptr;
}

void RecordBuilder::setNull(int f)
{
    m_p[f >> 3] = char(uchar(m_p[f >> 3]) | (1u << (f & 7)));
}

// Clears the field's null bit. Each typed setter applies it after writing the slot.
#define RPT_MARK_SET(f) (m_p[(f) >> 3] = char(uchar(m_p[(f) >> 3]) & ~(1u << ((f) & 7))))

void RecordBuilder::setInt(int f, qint64 v)
{
    const auto &s = m_layout.m_slots[f];
    switch (s.kind) {
    // The value is cast to 32 bits here; range checks happen in coerceValue when the value comes
    // through setValue.
    case RecordLayout::KInt32: store<qint32>(m_p, s.offset, qint32(v)); break;
    case RecordLayout::KInt64: store<qint64>(m_p, s.offset, v); break;
    case RecordLayout::KBool: m_p[s.offset] = v != 0; break;
    case RecordLayout::KDouble: store<double>(m_p, s.offset, double(v)); break;
    case RecordLayout::KDecimal:
    // An integer goes into a decimal slot with scale 0.
    case RecordLayout::KDecimal64: setDecimal(f, Decimal(v, 0)); return;
    // Any other slot kind coerces the number through setValue, so 42 in a text slot becomes "42".
    default: setValue(f, QVariant(qlonglong(v))); return;
    }
    RPT_MARK_SET(f);
}

void RecordBuilder::setDouble(int f, double v)
{
    const auto &s = m_layout.m_slots[f];
    if (s.kind != RecordLayout::KDouble) {
        setValue(f, QVariant(v));
        return;
    }
    store<double>(m_p, s.offset, v);
    RPT_MARK_SET(f);
}

void RecordBuilder::setDecimal(int f, const Decimal &v)
{
    const auto &s = m_layout.m_slots[f];
    if (s.kind == RecordLayout::KDecimal64) {
        // Raises EConvertError naming the value, the field and its declared precision when the
        // mantissa does not fit 64 bits.
        if (v.unscaled() > std::numeric_limits<qint64>::max() || v.unscaled() < std::numeric_limits<qint64>::min())
            throw EConvertError(QStringLiteral("'%1' does not fit field '%2' (%3 digits)")
                                    .arg(v.toString(), m_layout.m_defs[f].Name)
                                    .arg(m_layout.m_defs[f].Precision));
        store<qint64>(m_p, s.offset, qint64(v.unscaled()));
        m_p[s.offset + 8] = char(v.scale());
        RPT_MARK_SET(f);
        return;
    }
    if (s.kind != RecordLayout::KDecimal) {
        setValue(f, QVariant::fromValue(v));
        return;
    }
    store<Decimal::Int>(m_p, s.offset, v.unscaled());
    m_p[s.offset + 16] = char(v.scale());
    RPT_MARK_SET(f);
}

void RecordBuilder::setBool(int f, bool v)
{
    const auto &s = m_layout.m_slots[f];
    if (s.kind != RecordLayout::KBool) {
        setValue(f, QVariant(v));
        return;
    }
    m_p[s.offset] = v;
    RPT_MARK_SET(f);
}

void RecordBuilder::setDate(int f, const QDate &d)
{
    const auto &s = m_layout.m_slots[f];
    // An invalid date makes the field NULL rather than raising; setTime and setDateTime do the
    // same.
    if (!d.isValid()) {
        setNull(f);
        return;
    }
    if (s.kind == RecordLayout::KDate) {
        store<qint32>(m_p, s.offset, qint32(d.toJulianDay()));
        RPT_MARK_SET(f);
    } else {
        setValue(f, QVariant(d));
    }
}

void RecordBuilder::setTime(int f, const QTime &t)
{
    const auto &s = m_layout.m_slots[f];
    if (!t.isValid()) {
        setNull(f);
        return;
    }
    if (s.kind == RecordLayout::KTime) {
        store<qint32>(m_p, s.offset, t.msecsSinceStartOfDay());
        RPT_MARK_SET(f);
    } else {
        setValue(f, QVariant(t));
    }
}

void RecordBuilder::setDateTime(int f, const QDateTime &dt)
{
    const auto &s = m_layout.m_slots[f];
    if (!dt.isValid()) {
        setNull(f);
        return;
    }
    if (s.kind == RecordLayout::KDateTime) {
        // A UTC value already holds its milliseconds: no calendar conversion needed.
        constexpr qint64 kUnixEpochJulianDay = 2440588;
        // The slot holds milliseconds since Julian day 0. For a UTC value, epoch milliseconds are
        // shifted by 2440588 days, so epoch 0 becomes 2440588 × 86400000. Any other spec uses its
        // own date and time-of-day figures.
        const qint64 v = dt.timeSpec() == Qt::UTC
                             ? dt.toMSecsSinceEpoch() + kUnixEpochJulianDay * kMsPerDay
                             : dt.date().toJulianDay() * kMsPerDay + dt.time().msecsSinceStartOfDay();
        store<qint64>(m_p, s.offset, v);
        RPT_MARK_SET(f);
    } else {
        setValue(f, QVariant(dt));
    }
}

void RecordBuilder::setBytes(int f, const char *data, qsizetype len)
{
    const auto &s = m_layout.m_slots[f];
    if (s.kind != RecordLayout::KAnsi && s.kind != RecordLayout::KWide && s.kind != RecordLayout::KBytes) {
        setValue(f, QVariant(QByteArray(data, len)));
        return;
    }
    // A size of 0 means no limit.
    if (s.size > 0) {
        if (s.kind == RecordLayout::KAnsi && len > s.size) {
            // Cut on a character boundary of code page 950.
            qsizetype i = 0;
            while (i < s.size) {
                // A lead byte takes two bytes unless it is the last byte of the data. With size 3
                // and two double-byte characters, i reaches 2, the next step would reach 4, and
                // the value is cut to 2 bytes.
                const qsizetype w = cp950::isLeadByte(uchar(data[i])) && i + 1 < len ? 2 : 1;
                if (i + w > s.size)
                    break;
                i += w;
            }
            len = i;
        } else if (s.kind == RecordLayout::KWide && len > qsizetype(s.size) * 2) {
            // Wide sizes count characters, so the limit in bytes is twice the size.
            len = qsizetype(s.size) * 2;
        }
    }
    putBytes(f, data, len);
}

void RecordBuilder::putBytes(int f, const char *data, qsizetype len)
{
    const auto &s = m_layout.m_slots[f];
    const qsizetype off = m_layout.m_fixedSize + m_varSize;
    // When the value would pass the room left in the arena block, the row moves to the buffer
    // first, and the buffer then grows to hold the value.
    if (m_in && off + len > m_room)
        spill();
    if (!m_in) {
        m_buf.resize(off + len);
        m_p = m_buf.data();
    }
    if (len)
        std::memcpy(m_p + off, data, size_t(len));
    m_varSize += len;
    // The slot records where the bytes start relative to the record and how many there are.
    store<quint32>(m_p, s.offset, quint32(off));
    store<quint32>(m_p, s.offset + 4, quint32(len));
    RPT_MARK_SET(f);
}

// Encodes by slot kind: code page 950 for ANSI, raw UTF-16 for wide, and UTF-8 for bytes.
void RecordBuilder::setText(int f, QStringView text)
{
    const auto &s = m_layout.m_slots[f];
    if (s.kind == RecordLayout::KAnsi) {
        const QByteArray b = cp950::fromUnicode(text);
        setBytes(f, b.constData(), b.size());
    } else if (s.kind == RecordLayout::KWide) {
        setBytes(f, reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    } else if (s.kind == RecordLayout::KBytes) {
        const QByteArray b = text.toUtf8();
        setBytes(f, b.constData(), b.size());
    } else {
        setValue(f, QVariant(text.toString()));
    }
}

// Coerces the value to the field's type and hands it to the typed setter. That setter's kind
// matches the slot, so it stores directly instead of coming back here. A coercion that fails
// yields an invalid value, which leaves the field NULL just as a NULL input does.
void RecordBuilder::setValue(int f, const QVariant &v)
{
    bool ok = true;
    const QVariant c = coerceValue(v, m_layout.m_defs[f].DataType, &ok);
    if (!c.isValid()) {
        setNull(f);
        return;
    }
    const auto &s = m_layout.m_slots[f];
    switch (s.kind) {
    case RecordLayout::KInt32:
    case RecordLayout::KInt64:
        setInt(f, c.toLongLong());
        break;
    case RecordLayout::KBool:
        setBool(f, c.toBool());
        break;
    case RecordLayout::KDouble:
        setDouble(f, c.toDouble());
        break;
    case RecordLayout::KDecimal:
    case RecordLayout::KDecimal64:
        setDecimal(f, c.value<Decimal>());
        break;
    case RecordLayout::KDate:
        setDate(f, c.toDate());
        break;
    case RecordLayout::KTime:
        setTime(f, c.toTime());
        break;
    case RecordLayout::KDateTime:
        setDateTime(f, c.toDateTime());
        break;
    case RecordLayout::KAnsi:
    case RecordLayout::KWide:
        setText(f, c.toString());
        break;
    case RecordLayout::KBytes: {
        const QByteArray b = c.toByteArray();
        setBytes(f, b.constData(), b.size());
        break;
    }
    }
}

QByteArray RecordBuilder::finishInto(RowArena &arena)
{
    // A row built in place in this arena only needs its bytes counted as used.
    if (m_in == &arena)
        return arena.commit(m_p, m_layout.m_fixedSize + m_varSize);
    if (m_in)
        spill();
    // A row built in the buffer that exceeds kLargeRow is handed over as its own QByteArray; a
    // smaller one is copied into the arena.
    if (m_buf.size() > RowArena::kLargeRow)
        return std::exchange(m_buf, QByteArray());
    return arena.store(m_buf.constData(), m_buf.size());
}

char *RowArena::tail(qsizetype need, qsizetype *room)
{
    // The caller then builds the row in its own buffer.
    if (need > kLargeRow)
        return nullptr;
    if (m_used + need > kBlock)
        newBlock();
    // A row that grows past a share of a block is finished outside it, as store() would.
    *room = std::min(kBlock - m_used, kLargeRow);
    return m_blocks.back().get() + m_used;
}

QByteArray RowArena::commit(const char *p, qsizetype size)
{
    // Rows are packed with no padding: every value is read and written through memcpy,
    // so a row needs no alignment, and padding was 3 % of a large result's memory.
    m_used += size;
    // Crossing m_spareAt starts preparing the next block.
    if (m_used >= m_spareAt)
        prepareSpare();
    // The QByteArray does not own its bytes; it stays valid only while the arena keeps the block.
    return QByteArray::fromRawData(p, size);
}

void RowArena::Free::operator()(char *p) const
{
    std::free(p);
}

RowArena::RowArena() = default;
RowArena::~RowArena() = default;
RowArena::RowArena(RowArena &&) noexcept = default;
RowArena &RowArena::operator=(RowArena &&) noexcept = default;

RowArena::Block RowArena::allocateBlock()
{
    // Aligned to a huge page, a block can be mapped as two of them: far fewer faults and
    // TLB entries for a large result. Only a hint, like the prefault.
    constexpr size_t kHugePage = 2 << 20;
    // Throws std::bad_alloc when the aligned allocation fails.
    Block block(static_cast<char *>(std::aligned_alloc(kHugePage, size_t(kBlock))));
    if (!block)
        throw std::bad_alloc();
    adviseHugePages(block.get(), kBlock);
    return block;
}

void RowArena::newBlock()
{
    if (m_spare) {
        // Mapped ahead by the primer (or still being mapped: the rows' own faults and the
        // primer's meet without harm).
        m_blocks.push_back(std::move(m_spare));
    } else {
        m_blocks.push_back(allocateBlock());
        // Without a spare block, the new block is prefaulted on the calling thread.
        prefault(m_blocks.back().get(), kBlock);
    }
    m_used = 0;
    m_reserved += kBlock;
    // A result that fills half its first block is taken for a large one: from then on the
    // next block is mapped while the current one fills. A small result never pays for a
    // spare block or a thread.
    m_spareAt = m_blocks.size() == 1 ? kBlock / 2 : 0;
    if (m_spareAt == 0)
        prepareSpare();
}

void RowArena::prepareSpare()
{
    // Setting m_spareAt to its maximum keeps commit and store from calling this again until
    // newBlock resets it.
    m_spareAt = std::numeric_limits<qsizetype>::max();
    if (m_spare || !MemoryPrimer::supported())
        return;
    m_spare = allocateBlock();
    if (!m_primer)
        m_primer = std::make_unique<MemoryPrimer>();
    m_primer->prime(m_spare.get(), kBlock);
}

void RowArena::releaseSpare()
{
    // The primer may be mapping the spare block right now: stop it before freeing.
    m_primer.reset();
    m_spare.reset();
}

QByteArray RowArena::store(const char *data, qsizetype size)
{
    if (size > kLargeRow) {
        // A large row (a whole memo) gets a block of its own.
        std::unique_ptr<char[], Free> big(static_cast<char *>(std::malloc(size_t(size))));
        if (!big)
            throw std::bad_alloc();
        m_blocks.push_back(std::move(big));
        std::memcpy(m_blocks.back().get(), data, size_t(size));
        m_reserved += size;
        const char *p = m_blocks.back().get();
        // Keep filling the previous block: put the big one before it.
        if (m_blocks.size() >= 2)
            std::swap(m_blocks[m_blocks.size() - 1], m_blocks[m_blocks.size() - 2]);
        return QByteArray::fromRawData(p, size);
    }
    if (m_used + size > kBlock)
        newBlock();
    char *p = m_blocks.back().get() + m_used;
    std::memcpy(p, data, size_t(size));
    m_used += size;
    // As in commit, crossing the threshold prepares the spare.
    if (m_used >= m_spareAt)
        prepareSpare();
    return QByteArray::fromRawData(p, size);
}

namespace {

// Direct stores that setMessage makes itself; OpGeneric and OpBytes go through setFromMessage.
enum MessageOp : quint8 {
    OpGeneric,
    OpInt32From16,
    OpInt32From32,
    OpInt64From64,
    OpDecimal64From16,
    OpDecimal64From32,
    OpDecimal64From64,
    OpFloat,
    OpDouble,
    OpBool,
    OpDate,
    OpTime,
    OpTimestamp,
    OpBytes,
    OpVaryingText, // into a code page 950 or byte field
    OpFixedText,
};

template <typename T>
T loadAt(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

} // namespace

void RecordBuilder::usePlan(const MessagePlan &plan)
{
    m_steps.clear();
    m_dayZero = plan.dayZero;
    // Clamped to at least 1 so the time divisions below never divide by zero.
    m_ticksPerMs = std::max<quint32>(plan.ticksPerMs, 1);
    // Columns or fields beyond the shorter of the two lists get no step.
    const int n = std::min(int(plan.columns.size()), m_layout.fieldCount());
    for (int f = 0; f < n; ++f) {
        const MessageColumn &c = plan.columns[size_t(f)];
        // A NULL stays as begin() left it.
        if (c.kind == MessageColumn::Call || c.kind == MessageColumn::Null)
            continue;
        const RecordLayout::Slot &slot = m_layout.m_slots[f];
        using K = RecordLayout;
        quint8 op = OpGeneric;
        // The usual pairs are stored straight; any other goes through the typed setter.
        switch (c.kind) {
        case MessageColumn::Int16: op = slot.kind == K::KInt32 ? OpInt32From16 : OpGeneric; break;
        case MessageColumn::Int32: op = slot.kind == K::KInt32 ? OpInt32From32 : OpGeneric; break;
        case MessageColumn::Int64: op = slot.kind == K::KInt64 ? OpInt64From64 : OpGeneric; break;
        case MessageColumn::Scaled16: op = slot.kind == K::KDecimal64 ? OpDecimal64From16 : OpGeneric; break;
        case MessageColumn::Scaled32: op = slot.kind == K::KDecimal64 ? OpDecimal64From32 : OpGeneric; break;
        case MessageColumn::Scaled64: op = slot.kind == K::KDecimal64 ? OpDecimal64From64 : OpGeneric; break;
        case MessageColumn::Float: op = slot.kind == K::KDouble ? OpFloat : OpGeneric; break;
        case MessageColumn::Double: op = slot.kind == K::KDouble ? OpDouble : OpGeneric; break;
        case MessageColumn::Bool: op = slot.kind == K::KBool ? OpBool : OpGeneric; break;
        case MessageColumn::Date: op = slot.kind == K::KDate ? OpDate : OpGeneric; break;
        case MessageColumn::Time: op = slot.kind == K::KTime ? OpTime : OpGeneric; break;
        case MessageColumn::Timestamp: op = slot.kind == K::KDateTime ? OpTimestamp : OpGeneric; break;
        case MessageColumn::Varying:
            // Varying and Fixed values are copied straight only into code page 950 or byte slots;
            // a wide slot takes them through setBytes.
            op = slot.kind == K::KAnsi || slot.kind == K::KBytes ? OpVaryingText : OpBytes;
            break;
        case MessageColumn::Fixed:
            op = slot.kind == K::KAnsi || slot.kind == K::KBytes ? OpFixedText : OpBytes;
            break;
        case MessageColumn::FixedTrimmed: op = OpBytes; break;
        default: op = OpGeneric; break;
        }
        m_steps.push_back(Step{op, c.kind, f, slot.offset, c.offset, c.nullOffset, c.length, c.scale, slot.size});
    }
    // m_firstStep holds the index of the first step of each field plus an end entry, so a field
    // range maps to a step range. Steps for fields 0, 2 and 3 of 4 give [0, 1, 1, 2, 3].
    m_firstStep.resize(size_t(m_layout.fieldCount()) + 1);
    size_t i = 0;
    for (int f = 0; f <= m_layout.fieldCount(); ++f) {
        while (i < m_steps.size() && m_steps[i].field < f)
            ++i;
        m_firstStep[size_t(f)] = int(i);
    }
}

// One value as the typed setters take it: the reference for the stores in setMessage().
void RecordBuilder::setFromMessage(const Step &s, const unsigned char *v)
{
    const int f = s.field;
    switch (s.kind) {
    case MessageColumn::Call:
    case MessageColumn::Null:
        break;
    case MessageColumn::Int16: setInt(f, loadAt<qint16>(v)); break;
    case MessageColumn::Int32: setInt(f, loadAt<qint32>(v)); break;
    case MessageColumn::Int64: setInt(f, loadAt<qint64>(v)); break;
    case MessageColumn::Scaled16: setDecimal(f, Decimal(loadAt<qint16>(v), s.scale)); break;
    case MessageColumn::Scaled32: setDecimal(f, Decimal(loadAt<qint32>(v), s.scale)); break;
    case MessageColumn::Scaled64: setDecimal(f, Decimal(loadAt<qint64>(v), s.scale)); break;
    case MessageColumn::ScaledDouble: {
        // The double is scaled to an integer mantissa and rounded half away from zero: 0.125 with
        // scale 2 gives 12.5, then 13, which is 0.13.
        const double x = loadAt<double>(v) * std::pow(10.0, s.scale);
        setDecimal(f, Decimal(Decimal::Int(std::llround(x)), s.scale));
        break;
    }
    case MessageColumn::Float: setDouble(f, double(loadAt<float>(v))); break;
    case MessageColumn::Double: setDouble(f, loadAt<double>(v)); break;
    case MessageColumn::Bool: setBool(f, *v != 0); break;
    // The message's day count is shifted by dayZero into a Julian day.
    case MessageColumn::Date: setDate(f, QDate::fromJulianDay(qint64(loadAt<qint32>(v)) + m_dayZero)); break;
    case MessageColumn::Time:
        setTime(f, QTime::fromMSecsSinceStartOfDay(int(loadAt<quint32>(v) / m_ticksPerMs)));
        break;
    case MessageColumn::Timestamp: {
        const qint64 day = qint64(loadAt<qint32>(v)) + m_dayZero;
        const quint32 t = loadAt<quint32>(v + 4);
        // A tick count under one day converts through epoch milliseconds; a larger one builds the
        // date and time separately, with the time taken from a count past one day.
        if (qint64(t) < qint64(m_ticksPerMs) * kMsPerDay) {
            constexpr qint64 kUnixEpochJulianDay = 2440588;
            setDateTime(f, QDateTime::fromMSecsSinceEpoch((day - kUnixEpochJulianDay) * kMsPerDay + t / m_ticksPerMs,
                                                          Qt::UTC));
        } else {
            setDateTime(f, QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(t / m_ticksPerMs)),
                                     Qt::UTC));
        }
        break;
    }
    case MessageColumn::Varying:
        // A Varying value is a 16-bit length followed by the bytes.
        setBytes(f, reinterpret_cast<const char *>(v + 2), loadAt<quint16>(v));
        break;
    case MessageColumn::Fixed:
        setBytes(f, reinterpret_cast<const char *>(v), s.length);
        break;
    case MessageColumn::FixedTrimmed: {
        const char *p = reinterpret_cast<const char *>(v);
        qsizetype len = s.length;
        // A trail byte of code page 950 is never a blank, so this cannot cut a character.
        while (len > 0 && p[len - 1] == ' ')
            --len;
        setBytes(f, p, len);
        break;
    }
    }
}

// Fills fields [from, to), with both bounds clamped to the field count. It requires usePlan and
// begin() or beginIn() to have been called first. A non-zero NULL indicator skips the field, which
// then keeps the NULL that begin() set.
void RecordBuilder::setMessage(const unsigned char *msg, int from, int to)
{
    if (m_firstStep.empty())
        return;
    const auto clamp = [this](int f) { return size_t(std::clamp(f, 0, m_layout.fieldCount())); };
    const Step *const end = m_steps.data() + m_firstStep[clamp(to)];
    for (const Step *p = m_steps.data() + m_firstStep[clamp(from)]; p < end; ++p) {
        const Step &s = *p;
        if (loadAt<qint16>(msg + s.nullOffset) != 0)
            continue;
        const unsigned char *v = msg + s.offset;
        switch (s.op) {
        // These stores mirror what the typed setters write for the same pairs.
        case OpInt32From16: store<qint32>(m_p, s.slot, loadAt<qint16>(v)); break;
        case OpInt32From32: store<qint32>(m_p, s.slot, loadAt<qint32>(v)); break;
        case OpInt64From64: store<qint64>(m_p, s.slot, loadAt<qint64>(v)); break;
        case OpDecimal64From16:
            store<qint64>(m_p, s.slot, loadAt<qint16>(v));
            m_p[s.slot + 8] = char(s.scale);
            break;
        case OpDecimal64From32:
            store<qint64>(m_p, s.slot, loadAt<qint32>(v));
            m_p[s.slot + 8] = char(s.scale);
            break;
        case OpDecimal64From64:
            store<qint64>(m_p, s.slot, loadAt<qint64>(v));
            m_p[s.slot + 8] = char(s.scale);
            break;
        case OpFloat: store<double>(m_p, s.slot, double(loadAt<float>(v))); break;
        case OpDouble: store<double>(m_p, s.slot, loadAt<double>(v)); break;
        case OpBool: m_p[s.slot] = *v != 0; break;
        case OpDate: store<qint32>(m_p, s.slot, qint32(qint64(loadAt<qint32>(v)) + m_dayZero)); break;
        case OpTime: {
            const quint32 ms = loadAt<quint32>(v) / m_ticksPerMs;
            // skipping with continue also skips setting the null bit.
            if (ms >= quint32(kMsPerDay))
                continue; // not a time of day: NULL, as setTime() makes it
            store<qint32>(m_p, s.slot, qint32(ms));
            break;
        }
        case OpTimestamp: {
            const quint32 t = loadAt<quint32>(v + 4);
            // A tick count past one day takes the setDateTime path in setFromMessage instead.
            if (qint64(t) >= qint64(m_ticksPerMs) * kMsPerDay) {
                setFromMessage(s, v);
                continue;
            }
            store<qint64>(m_p, s.slot, (qint64(loadAt<qint32>(v)) + m_dayZero) * kMsPerDay + t / m_ticksPerMs);
            break;
        }
        case OpVaryingText:
        case OpFixedText: {
            const bool varying = s.op == OpVaryingText;
            const qsizetype len = varying ? loadAt<quint16>(v) : s.length;
            const qsizetype off = m_layout.m_fixedSize + m_varSize;
            // Only what needs no cut and fits the room left is copied here; setBytes()
            // cuts and moves rows.
            if ((s.size > 0 && len > s.size) || (m_in && off + len > m_room)) {
                setFromMessage(s, v);
                continue;
            }
            if (!m_in) {
                m_buf.resize(off + len);
                m_p = m_buf.data();
            }
            std::memcpy(m_p + off, v + (varying ? 2 : 0), size_t(len));
            m_varSize += len;
            store<quint32>(m_p, s.slot, quint32(off));
            store<quint32>(m_p, s.slot + 4, quint32(len));
            break;
        }
        default:
            setFromMessage(s, v);
            continue;
        }
        // Only the direct stores reach this line; the fallback paths set their own bit.
        RPT_MARK_SET(s.field);
    }
}

const QByteArray &RecordBuilder::built()
{
    // The reference stays valid only until the builder next changes its buffer.
    if (m_in)
        spill();
    return m_buf;
}

QByteArray RecordBuilder::finish()
{
    if (m_in)
        spill();
    // A row of megabytes (a large blob or memo) is handed over instead of copied, and the
    // next row does not keep its buffer.
    constexpr qsizetype kHandOverBytes = 1 << 20;
    // A row of 1 MiB or more is moved out, leaving m_buf empty. A smaller one is copied, so the
    // buffer is reused for the next row.
    if (m_buf.size() >= kHandOverBytes)
        return std::exchange(m_buf, QByteArray());
    return QByteArray(m_buf.constData(), m_buf.size());
}

} // namespace rpt
