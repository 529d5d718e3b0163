#pragma once
// Compact row storage for datasets. A result of a million rows is held in memory, so a
// row is one byte block: a NULL bitmap, one fixed slot per field, then the bytes of the
// variable-length values (strings, memos, blobs). ANSI text is kept as code page 950
// bytes, wide text as UTF-16; numbers, dates and decimals in binary form.
//
// Rows are QByteArrays, so copies (original values kept for optimistic writes, the edit
// buffer) share memory until one side changes.

#include "platform/core/FieldType.h"
#include "platform/core/MessagePlan.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVector>

#include <memory>
#include <vector>

namespace rpt {

class RecordLayout {
public:
    RecordLayout() = default;
    explicit RecordLayout(const TFieldDefs &defs) { build(defs); }
    void build(const TFieldDefs &defs);

    int fieldCount() const { return int(m_defs.size()); }
    const TFieldDefs &defs() const { return m_defs; }
    int fixedSize() const { return m_fixedSize; }

    QByteArray blank() const; // every field NULL
    bool isNull(const QByteArray &rec, int f) const;
    QVariant get(const QByteArray &rec, int f) const;
    // Stores v (already in the field's representation or convertible by coerceValue);
    // text longer than the field is cut (ANSI: by code page 950 bytes on a character
    // boundary; wide: by characters). Returns false when v cannot be read as the type.
    bool set(QByteArray &rec, int f, const QVariant &v) const;
    // Bytes of a string/memo/blob field as stored (cp950, UTF-16LE or raw).
    QByteArrayView raw(const QByteArray &rec, int f) const;
    // Values straight from a record's bytes, for bulk readers (file writers) that must not
    // pay a variant per value. The field must be non-NULL and of the matching kind:
    // integer and boolean fields for intValue, floating point for doubleValue, decimals
    // for decimalValue; dates give their Julian day, times their milliseconds since
    // midnight, timestamps Julian day * 86400000 + milliseconds.
    qint64 intValue(const QByteArray &rec, int f) const;
    double doubleValue(const QByteArray &rec, int f) const;
    Decimal decimalValue(const QByteArray &rec, int f) const;
    qint32 julianDay(const QByteArray &rec, int f) const;
    qint32 msecsOfDay(const QByteArray &rec, int f) const;
    qint64 dateTimeMsecs(const QByteArray &rec, int f) const;
    // Bytes the values take (for memory figures).
    static qsizetype footprint(const QByteArray &rec);

private:
    friend class RecordBuilder;
    enum Kind : quint8 { KInt32, KInt64, KBool, KDouble, KDecimal, KDecimal64, KDate, KTime, KDateTime, KAnsi, KWide, KBytes };
    struct Slot {
        Kind kind;
        int offset;
        int size;   // the field's declared size (bytes for ANSI, characters for wide), 0 = unlimited;
                    // 4 for a single-precision float
    };
    static Kind kindOf(const TFieldDef &d);
    static int slotWidth(Kind k);

    TFieldDefs m_defs;
    QVector<Slot> m_slots;
    int m_nullBytes = 0;
    int m_fixedSize = 0;
};

class MemoryPrimer;

// Owns the bytes of rows fetched in bulk: rows are views into large blocks instead of
// one allocation each, which keeps a million-row result close to its raw size.
class RowArena {
public:
    RowArena();
    ~RowArena();
    RowArena(RowArena &&) noexcept;
    RowArena &operator=(RowArena &&) noexcept;
    // A row whose bytes live in the arena; valid while the arena lives.
    QByteArray store(const char *data, qsizetype size);
    // Rows larger than this get no share of a block.
    static constexpr qsizetype kLargeRow = (4 << 20) / 4;
    qsizetype bytesReserved() const { return m_reserved; }
    // A result that outgrows its first block keeps the next one mapped ahead, on a
    // thread of its own; call when no more rows are coming to give that block back.
    void releaseSpare();

private:
    friend class RecordBuilder;
    // For a row built in place: where it starts, with at least `need` bytes free there
    // and `*room` in all (null when a row of that size gets no share of a block). Nothing
    // is taken until commit() with the row's final size.
    char *tail(qsizetype need, qsizetype *room);
    QByteArray commit(const char *p, qsizetype size);
    void newBlock();

    static constexpr qsizetype kBlock = 4 << 20;
    struct Free {
        void operator()(char *p) const;
    };
    using Block = std::unique_ptr<char[], Free>;
    static Block allocateBlock();
    void prepareSpare();
    std::vector<Block> m_blocks;
    qsizetype m_used = kBlock;
    qsizetype m_reserved = 0;
    // Declared after the memory it maps: destroyed (and its thread stopped) first.
    Block m_spare;
    qsizetype m_spareAt = 0;     // the fill of the current block at which to map the next
    std::unique_ptr<MemoryPrimer> m_primer;
};

// Builds rows one after the other with no per-value allocation; used by fetch paths
// (database cursors, file readers) that fill a dataset in bulk.
class RecordBuilder {
public:
    explicit RecordBuilder(const RecordLayout &layout);
    void begin();
    // Builds the row straight in the arena's current block, saving the copy from the
    // builder's buffer; finishInto(arena) then only takes it. A row that outgrows the
    // room there goes on in the buffer, as begin() would.
    void beginIn(RowArena &arena);
    void setNull(int f);
    void setInt(int f, qint64 v);
    void setDouble(int f, double v);
    void setDecimal(int f, const Decimal &v);
    void setBool(int f, bool v);
    void setDate(int f, const QDate &d);
    void setTime(int f, const QTime &t);
    void setDateTime(int f, const QDateTime &dt);
    // ANSI fields: code page 950 bytes; wide fields: UTF-16LE bytes; blobs: raw bytes.
    void setBytes(int f, const char *data, qsizetype len);
    void setText(int f, QStringView text);
    void setValue(int f, const QVariant &v);
    // For rows read out of a database client's message buffer: the plan's columns are
    // the layout's fields in order. Afterwards setMessage() fills the planned fields
    // from `from` up to `to` (excluded) of the row begun, converted exactly as the typed
    // setters above would; fields the plan leaves to calls (MessageColumn::Call) are set
    // through them as before. Filled in field order, a row has the bytes it would have
    // had value by value.
    void usePlan(const MessagePlan &plan);
    void setMessage(const unsigned char *msg, int from, int to);
    QByteArray finish();
    // The row as built so far, in the builder's own buffer, for a caller that is done
    // with it before the next begin() (a row written to a file) and so needs no copy.
    const QByteArray &built();
    // The row's bytes kept in an arena instead of an allocation of their own. A row too
    // large to share a block (a blob of many megabytes) keeps the builder's buffer,
    // handed over instead of copied.
    QByteArray finishInto(RowArena &arena);

private:
    friend class RecordLayout;
    void clear();
    // setBytes without the field's limit: stored values carried over unchanged.
    void putBytes(int f, const char *data, qsizetype len);
    void spill();
    struct Step {
        quint8 op;
        MessageColumn::Kind kind;
        int field;
        int slot;         // offset of the field's slot in the record
        quint32 offset;   // of the value in the message
        quint32 nullOffset;
        quint32 length;
        int scale;
        int size;         // the field's limit, as in its slot
    };
    void setFromMessage(const Step &s, const unsigned char *v);

    const RecordLayout &m_layout;
    QByteArray m_buf;
    char *m_p = nullptr;          // the row being built: in m_buf, or in m_in's block
    RowArena *m_in = nullptr;
    qsizetype m_room = 0;         // bytes the row may take at m_p while in the arena
    qsizetype m_varSize = 0;
    std::vector<Step> m_steps;
    std::vector<int> m_firstStep; // by field: index of the first step for it or a later field
    qint64 m_dayZero = 0;
    quint32 m_ticksPerMs = 1;
};

} // namespace rpt
