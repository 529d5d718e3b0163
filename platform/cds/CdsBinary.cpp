// The binary packet: a 24-byte header, field descriptors, packet properties, then
// the records. All integers little-endian.

#include "platform/cds/CdsFormat.h"

#include "platform/core/CodePage.h"
#include "platform/core/SystemReason.h"

#include <QStringDecoder>
#include <QtEndian>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <unistd.h>

namespace rpt::cds::detail {

namespace {

// ================================================================ reading

// Reads the packet front to back, either from bytes already in memory or from a file
// through a window refilled as the parse advances, so that a large file is never whole
// in memory. A pointer from take() stays valid until the next take() or seek().
class Cursor {
public:
    // Size of the read window over a file. A value longer than this does not go through the
    // window; refill() reads it into a buffer of its own.
    static constexpr qint64 kWindow = 1 << 20;

    // For bytes already in memory the whole array is the window and m_base stays 0. take() checks
    // against m_size, which equals the window's length, so refill() and the device are never
    // reached on this path.
    Cursor(const QByteArray &data, const QString &file)
        : m_wbegin(reinterpret_cast<const uchar *>(data.constData())),
          m_p(m_wbegin),
          m_wend(m_wbegin + data.size()),
          m_size(data.size()),
          m_file(file)
    {
    }

    // `size` is the file's size when it was opened: every count is checked against it.
    Cursor(QIODevice &device, qint64 size, const QString &file)
        : m_device(&device), m_size(size), m_file(file)
    {
        // The window never exceeds the file. A 10 KB file gets a 10 KB window, and a 50 MB file
        // gets kWindow.
        m_window.reset(new uchar[size_t(std::min(size, kWindow))]);
        // The window starts empty (begin == end), so the first take() goes through refill().
        m_wbegin = m_p = m_wend = m_window.get();
    }

    // Window base plus distance into the window. For example, base 1048576 and 10 bytes consumed
    // give offset 1048586.
    qint64 offset() const { return m_base + (m_p - m_wbegin); }
    // Measured against the size fixed at construction, not against what the window holds.
    qint64 remaining() const { return m_size - offset(); }
    qint64 size() const { return m_size; }
    bool atEnd() const { return remaining() == 0; }
    const QString &file() const { return m_file; }

    // Moving within the bytes the window holds, including to its end, is only a pointer move.
    // Anything else repositions the device.
    void seek(qint64 offset)
    {
        // The end of the window counts as inside it, so seeking to just past the last byte read
        // costs no I/O.
        if (offset >= m_base && offset <= m_base + (m_wend - m_wbegin)) {
            m_p = m_wbegin + (offset - m_base);
            return;
        }
        // Only a file reaches here: bytes in memory are one window.
        if (!m_device->seek(offset))
            readFailed();
        // After a device seek the window is emptied at the new base, so the next take() refills
        // from there.
        m_base = offset;
        m_wbegin = m_p = m_wend = m_window.get();
    }

    // Every length in the file passes through here before it is used.
    const uchar *take(qint64 n, const char *what)
    {
        // Every count from the file is compared with what remains of the file before any memory is
        // touched or any device read is made. A negative count is refused the same way.
        if (n < 0 || n > remaining())
            invalid(m_file, QStringLiteral("the data ends inside %1 (offset %2 needs %3 bytes, %4 remain)")
                                .arg(QLatin1String(what))
                                .arg(offset())
                                .arg(n)
                                .arg(remaining()));
        // Only a file cursor can get here. In memory, the window's unread bytes always equal
        // remaining().
        if (n > m_wend - m_p)
            return refill(n);
        // The returned pointer is into the window, so it is good only until the next take() or
        // seek().
        const uchar *p = m_p;
        m_p += n;
        return p;
    }
    // Multi-byte integers are decoded little-endian from the taken bytes, whatever the machine's
    // byte order.
    quint8 u8(const char *what) { return *take(1, what); }
    quint16 u16(const char *what) { return qFromLittleEndian<quint16>(take(2, what)); }
    quint32 u32(const char *what) { return qFromLittleEndian<quint32>(take(4, what)); }
    // A length prefix of 1, 2 or 4 bytes.
    quint32 length(int prefix, const char *what)
    {
        // Any prefix other than 1 or 2 is read as 4 bytes. The callers check their prefix widths
        // before reaching here: readProperty does, and readDescriptor does for varying fields.
        switch (prefix) {
        case 1: return u8(what);
        case 2: return u16(what);
        default: return u32(what);
        }
    }

private:
    // `n` bytes that the window does not hold but the file should: the window moves on,
    // or a value larger than the window is read into a buffer of its own.
    const uchar *refill(qint64 n)
    {
        // `kept` is the unread tail of the window. It is moved to the front of the target buffer
        // so that the requested value is contiguous.
        const qint64 kept = m_wend - m_p;
        const qint64 start = offset();
        // The previous oversized buffer is released here. This is why a pointer from take() is
        // only good until the next take().
        m_big.reset();
        // Example: n is 3 MiB and 100 bytes are kept. The 100 bytes are copied into a 3 MiB
        // buffer, and the other n-100 bytes are read from start+100.
        if (n > kWindow) {
            m_big.reset(new uchar[size_t(n)]);
            std::memmove(m_big.get(), m_p, size_t(kept));
            readExactly(m_big.get() + kept, n - kept, start + kept);
            // The window is left empty at the offset just past the value, so offset() reports
            // start+n.
            m_base = start + n;
            m_wbegin = m_p = m_wend = m_window.get();
            return m_big.get();
        }
        // Otherwise the kept bytes move to the front of the window and the rest is filled from the
        // file, up to kWindow or to the end of the file.
        std::memmove(m_window.get(), m_p, size_t(kept));
        // `fill` is at least n, because take() already checked that n bytes remain. Example: 2,000
        // bytes left in the file and n = 1,500 gives fill = 2,000, and the cursor lands 1,500
        // bytes in.
        const qint64 fill = std::min(kWindow, m_size - start);
        readExactly(m_window.get() + kept, fill - kept, start + kept);
        m_base = start;
        m_wbegin = m_window.get();
        m_wend = m_wbegin + fill;
        // The cursor moves past the value, which starts at the front of the window.
        m_p = m_wbegin + n;
        return m_wbegin;
    }

    // QIODevice::read may return fewer bytes than asked, so this loops until exactly n bytes are
    // in.
    void readExactly(uchar *to, qint64 n, qint64 at)
    {
        qint64 done = 0;
        while (done < n) {
            const qint64 got = m_device->read(reinterpret_cast<char *>(to + done), n - done);
            // A negative return is a device error, reported with the device's own error string.
            if (got < 0)
                readFailed();
            // Zero bytes while the size taken at open says more should follow means the file
            // shrank after it was opened.
            if (got == 0)
                invalid(m_file, QStringLiteral("the file ends at offset %1 although it had %2 bytes when it "
                                               "was opened (it was cut short while being read)")
                                    .arg(at + done)
                                    .arg(m_size));
            // Partial reads accumulate. `done` never exceeds n, because each read asks for at most
            // n - done.
            done += got;
        }
    }

    // Always throws CdsError, so callers can treat a read failure as not returning.
    [[noreturn]] void readFailed()
    {
        throw CdsError(QStringLiteral("Cannot open file \"%1\". %2").arg(m_file, m_device->errorString()));
    }

    // Null for a cursor over memory. Only refill(), readExactly() and a seek outside the window
    // use it.
    QIODevice *m_device = nullptr;
    std::unique_ptr<uchar[]> m_window;
    // Holds a single value larger than kWindow, until the next refill.
    std::unique_ptr<uchar[]> m_big;
    const uchar *m_wbegin = nullptr; // the window's bytes start at file offset m_base
    const uchar *m_p = nullptr;
    const uchar *m_wend = nullptr;
    // File offset of m_wbegin. Together with the pointer difference it gives offset().
    qint64 m_base = 0;
    // The file size fixed when the cursor was built. Every length check and the "cut short"
    // message use it.
    qint64 m_size = 0;
    QString m_file;
};

// Little-endian: bytes are shifted in from the last one down. For example, bytes 34 12 with size 2
// give 0x1234. Any size up to 8 works.
quint64 readUnsigned(const uchar *p, int size)
{
    quint64 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Sign extension for 1, 2 or 4 bytes by the xor-subtract trick. For example, size 2 with u =
// 0xFFFE: (0xFFFE ^ 0x8000) - 0x8000 = 0x7FFE - 0x8000 = -2.
qint64 readSigned(const uchar *p, int size)
{
    const quint64 u = readUnsigned(p, size);
    // Eight bytes already fill the 64-bit word, so the bit pattern is reinterpreted unchanged.
    if (size == 8)
        return qint64(u);
    const int bits = size * 8;
    const quint64 sign = quint64(1) << (bits - 1);
    return qint64((u ^ sign) - sign);
}

// An IEEE double stored little-endian, reinterpreted from its 64 bits.
double readDouble(const uchar *p) { return std::bit_cast<double>(readUnsigned(p, 8)); }

// 80-bit extended: sign, 15-bit exponent, 64-bit mantissa with an explicit integer bit.
double readExtended(const uchar *p)
{
    // Bytes 0 to 7 are the mantissa with its integer bit. Bytes 8 and 9 hold the sign bit and the
    // 15-bit exponent.
    const quint64 mant = readUnsigned(p, 8);
    const quint16 se = qFromLittleEndian<quint16>(p + 8);
    const bool neg = se & 0x8000;
    const int exp = se & 0x7FFF;
    double v;
    // An all-ones exponent is infinity when the mantissa, without its integer bit (hence the
    // shift), is zero. Any other mantissa is NaN.
    if (exp == 0x7FFF)
        v = (mant << 1) == 0 ? std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::quiet_NaN();
    else
        v = std::ldexp(double(mant), exp - 16383 - 63);
    return neg ? -v : v;
}

// Each unit is assembled low byte first, so the result does not depend on the machine's byte
// order. Surrogates are copied as they stand.
QString fromUtf16Le(const uchar *p, qsizetype units)
{
    QString s(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i)
        s[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
    return s;
}

// Names are ANSI (code page 950) in the files this program meets; a name that is not
// valid there but is valid UTF-8 comes from a writer that uses UTF-8.
QString decodeName(const QByteArray &bytes)
{
    // A byte sequence that code page 950 cannot map shows up as U+FFFD in the result. Only then is
    // UTF-8 tried.
    QString s = cp950::toUnicode(bytes);
    if (s.contains(QChar(0xFFFD))) {
        // A stateless decoder over the whole array, so hasError() speaks for these bytes alone. If
        // UTF-8 fails too, the code page 950 text with its replacement characters is kept.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString u = utf8.decode(bytes);
        if (!utf8.hasError())
            return u;
    }
    return s;
}

// One property as laid out in the file. `data` points into the cursor, so a caller must use it
// before the next take().
struct Property {
    QByteArray name;
    quint16 size = 0;
    quint16 type = 0;
    const uchar *data = nullptr;
    qint64 length = 0;   // bytes at data
    quint32 count = 0;   // elements of an array
};

// Layout: a 1-byte name length and the name, a 2-byte size and a 2-byte type word. An array adds a
// 4-byte element count. A varying value adds a length prefix whose width is `size`. A fixed value
// is just `size` bytes.
Property readProperty(Cursor &c, const char *what)
{
    Property p;
    const quint8 n = c.u8(what);
    // The name is copied at once, because the take() for the size may move the window.
    p.name = QByteArray(reinterpret_cast<const char *>(c.take(n, what)), n);
    p.size = c.u16(what);
    p.type = c.u16(what);
    if (p.type & kArray) {
        p.count = c.u32(what);
        // Computed in 64 bits: up to 4294967295 elements × 65535 bytes cannot overflow. take()
        // then refuses anything longer than the file.
        p.length = qint64(p.count) * p.size;
    } else if (p.type & kVarying) {
        if (p.size != 1 && p.size != 2 && p.size != 4)
            invalid(c.file(), QStringLiteral("property %1 has a length prefix of %2 bytes")
                                  .arg(QString::fromLatin1(p.name))
                                  .arg(p.size));
        p.length = c.length(p.size, what);
    } else {
        p.length = p.size;
    }
    // The data is the last take() in the function, so its pointer is still valid when the caller
    // receives it.
    p.data = c.take(p.length, what);
    return p;
}

// Only a fixed, non-array signed or unsigned integer of 1, 2, 4 or 8 bytes yields a number.
// Anything else, including a negative signed value, yields nullopt.
std::optional<quint64> propertyNumber(const Property &p)
{
    const quint16 base = p.type & kTypeMask;
    if ((p.type & (kArray | kVarying)) || (base != btInt && base != btUInt))
        return std::nullopt;
    if (p.size != 1 && p.size != 2 && p.size != 4 && p.size != 8)
        return std::nullopt;
    if (base == btInt) {
        // A negative WIDTH or DECIMALS comes back as nullopt. The caller's value_or(0) turns it
        // into 0, which clampWidth treats like an absent width.
        const qint64 v = readSigned(p.data, p.size);
        return v < 0 ? std::nullopt : std::optional<quint64>(quint64(v));
    }
    return readUnsigned(p.data, p.size);
}

// Only non-array ANSI or byte values count as strings. The text stops at the first NUL, which
// drops the terminator that writeStringProperty appends.
std::optional<QByteArray> propertyString(const Property &p)
{
    const quint16 base = p.type & kTypeMask;
    if ((p.type & kArray) || (base != btAnsi && base != btBytes))
        return std::nullopt;
    QByteArray s(reinterpret_cast<const char *>(p.data), p.length);
    const qsizetype nul = s.indexOf('\0');
    if (nul >= 0)
        s.truncate(nul);
    return s;
}

// `def` is what sinks and callers see. `kind`, `base`, `size` and `varying` are what readValue
// decodes by.
struct ReadField {
    TFieldDef def;
    Kind kind = Kind::Int;
    quint16 base = 0;
    int size = 0;   // value bytes (fixed) or prefix width (varying)
    bool varying = false;
};

// Layout: a 1-byte name length and the name, then size, type word, attributes and property count
// (2 bytes each), then that many properties.
ReadField readDescriptor(Cursor &c, int index)
{
    const char *what = "a field descriptor";
    const quint8 n = c.u8(what);
    QByteArray rawName(reinterpret_cast<const char *>(c.take(n, what)), n);
    const quint16 size = c.u16(what);
    const quint16 type = c.u16(what);
    const quint16 attrs = c.u16(what);
    const quint16 propCount = c.u16(what);

    // -1 means "not given". A property present but not a usable number gives 0. clampWidth falls
    // back on both.
    qint64 width = -1, decimals = -1;
    QByteArray subtype;
    std::optional<QByteArray> fullName;
    for (int i = 0; i < propCount; ++i) {
        const Property p = readProperty(c, "a field property");
        // Properties not named here are read and skipped. With duplicates, the last one wins.
        if (p.name == "WIDTH")
            width = qint64(propertyNumber(p).value_or(0));
        else if (p.name == "DECIMALS")
            decimals = qint64(propertyNumber(p).value_or(0));
        else if (p.name == "SUBTYPE")
            subtype = propertyString(p).value_or(QByteArray());
        else if (p.name == "FIELDNAME")
            fullName = propertyString(p);
    }

    ReadField f;
    // A non-empty FIELDNAME replaces the descriptor's own name. metadata() writes FIELDNAME when
    // the plan has a long name.
    f.def.Name = decodeName(fullName && !fullName->isEmpty() ? *fullName : rawName);
    f.def.Required = attrs & attrRequired;
    f.def.ReadOnly = attrs & attrReadOnly;
    f.base = type & kTypeMask;
    f.size = size;
    f.varying = type & kVarying;

    const QString label = QStringLiteral("field %1 (\"%2\")").arg(index + 1).arg(f.def.Name);
    // Arrays and composite types are refused, as is any type word carrying either of the two other
    // listed bits.
    if (type & (kArray | kComposite | 0x0200 | 0x0400))
        invalid(c.file(), QStringLiteral("%1 has the composite type word 0x%2, which is not supported")
                              .arg(label)
                              .arg(type, 4, 16, QLatin1Char('0')));
    auto badSize = [&]() {
        invalid(c.file(), QStringLiteral("%1 has the type word 0x%2 with the unsupported size %3")
                              .arg(label)
                              .arg(type, 4, 16, QLatin1Char('0'))
                              .arg(size));
    };
    auto fixedOnly = [&]() {
        if (f.varying)
            badSize();
    };
    // A positive width is capped at INT_MAX. Zero or -1 gives the fallback: for example, a
    // 1-byte-prefix ANSI field without WIDTH gets 255.
    auto clampWidth = [](qint64 w, int fallback) {
        return w > 0 ? int(std::min<qint64>(w, std::numeric_limits<int>::max())) : fallback;
    };

    switch (f.base) {
    // Signed integers: 1 or 2 bytes become Smallint, 4 bytes become Integer (or AutoInc when
    // SUBTYPE says so), and 8 bytes become Largeint.
    case btInt:
        fixedOnly();
        if (size == 1 || size == 2)
            f.def.DataType = ftSmallint;
        else if (size == 4)
            f.def.DataType = subtype == "Autoinc" ? ftAutoInc : ftInteger;
        else if (size == 8)
            f.def.DataType = ftLargeint;
        else
            badSize();
        break;
    // Unsigned 4-byte values can exceed INT_MAX, so they are widened to Largeint. readValue
    // refuses an 8-byte value above the signed 64-bit maximum.
    case btUInt:
        fixedOnly();
        if (size == 1 || size == 2)
            f.def.DataType = ftWord;
        else if (size == 4 || size == 8)
            f.def.DataType = ftLargeint;
        else
            badSize();
        break;
    // Booleans may be 1, 2 or 4 bytes. On reading, any non-zero value is true.
    case btBool:
        fixedOnly();
        if (size != 1 && size != 2 && size != 4)
            badSize();
        f.def.DataType = ftBoolean;
        break;
    // 8-byte doubles or 10-byte extended values. SUBTYPE "Money" marks a currency field.
    case btFloat:
        fixedOnly();
        if (size != 8 && size != 10)
            badSize();
        f.def.DataType = subtype == "Money" ? ftCurrency : ftFloat;
        break;
    // A 4-byte single is kept as ftFloat. Size 4 tells it apart from the 8-byte form.
    case btSingle:
        fixedOnly();
        if (size != 4)
            badSize();
        f.def.DataType = ftFloat;
        f.def.Size = 4;
        break;
    // Two header bytes plus up to 32 bytes of packed digits, which is at most 64 digits.
    case btBcd:
    case btFmtBcd:
        fixedOnly();
        if (size < 2 || size > 2 + 32)
            badSize();
        f.def.DataType = f.base == btBcd ? ftBCD : ftFMTBcd;
        // Precision is WIDTH if given, otherwise the digit room. For example, size 10 gives 2 × 8
        // = 16.
        f.def.Precision = clampWidth(width, 2 * (size - 2));
        // Places come from DECIMALS, capped at 63 and at the precision, and are 0 when absent. For
        // example, DECIMALS 4 with precision 16 gives Size 4.
        f.def.Size = decimals > 0 ? int(std::min<qint64>({decimals, 63, f.def.Precision})) : 0;
        break;
    // A 4-byte day number for a date, or a 4-byte count of milliseconds since midnight for a time.
    case btDate:
    case btTime:
        fixedOnly();
        if (size != 4)
            badSize();
        f.def.DataType = f.base == btDate ? ftDate : ftTime;
        break;
    case btDateTime:
        fixedOnly();
        if (size != 8)
            badSize();
        f.def.DataType = ftDateTime;
        break;
    // The plain form is 16 bytes. The offset form is 20: the same fields plus an offset that
    // readValue drops.
    case btSqlTimeStamp:
    case btSqlTimeStampOffset:
        fixedOnly();
        if (size != (f.base == btSqlTimeStamp ? 16 : 20))
            badSize();
        f.def.DataType = ftTimeStamp;
        break;
    // Varying ANSI takes a 1- or 2-byte length prefix, and its Size defaults to that prefix's
    // maximum. Fixed ANSI is `size` bytes whose trailing NULs are trimmed on reading.
    case btAnsi:
        if (f.varying) {
            if (size != 1 && size != 2)
                badSize();
            f.def.DataType = subtype == "FixedChar" ? ftFixedChar : ftString;
            f.def.Size = clampWidth(width, size == 1 ? 255 : 0xFFFF);
        } else {
            if (size < 1)
                badSize();
            f.def.DataType = ftFixedChar;
            f.def.Size = size;
        }
        break;
    // Wide sizes are in UTF-16 units. A varying field defaults to 127 or 32767 units by prefix
    // width. A fixed field holds size/2 units, so its byte size must be even.
    case btWide:
        if (f.varying) {
            if (size != 1 && size != 2)
                badSize();
            f.def.Size = clampWidth(width, size == 1 ? 127 : 0x7FFF);
        } else {
            if (size < 2 || size % 2)
                badSize();
            f.def.Size = size / 2;
        }
        f.def.DataType = ftWideString;
        break;
    // A 4-byte prefix marks a memo or blob, chosen by SUBTYPE. A 1- or 2-byte prefix is VarBytes.
    // A fixed field is plain bytes.
    case btBytes:
        if (f.varying) {
            if (size == 4) {
                if (subtype == "Text" || subtype == "HMemo")
                    f.def.DataType = ftMemo;
                else if (subtype == "WideText")
                    f.def.DataType = ftWideMemo;
                else
                    f.def.DataType = ftBlob;
                f.def.Size = clampWidth(width, 0);
            } else if (size == 1 || size == 2) {
                f.def.DataType = ftVarBytes;
                f.def.Size = clampWidth(width, size == 1 ? 255 : 0xFFFF);
            } else {
                badSize();
            }
        } else {
            if (size < 1)
                badSize();
            f.def.DataType = ftBytes;
            f.def.Size = size;
        }
        break;
    default:
        invalid(c.file(), QStringLiteral("%1 has the unknown type word 0x%2")
                              .arg(label)
                              .arg(type, 4, 16, QLatin1Char('0')));
    }
    // The kind chosen from the data type is what every read and write of this field switches on.
    f.kind = kindOf(f.def.DataType);
    return f;
}

// Without `Build` the value is only checked, as the reader would check it, and nothing
// is made of it: the pass that indexes a file in place runs through every record so.
template <bool Build>
QVariant decodeBcd(Cursor &c, const ReadField &f, const uchar *p, quint32 record)
{
    // Named only when something is wrong: a million amounts must not each build it.
    auto label = [&]() { return QStringLiteral("field \"%1\" of record %2").arg(f.def.Name).arg(record); };
    // Byte 0 is the digit count. In byte 1 the low six bits are the places and the top bit is the
    // sign. Digits follow from byte 2, two per byte, high nibble first. For example, size 10
    // leaves room for 16 digits.
    const int capacity = 2 * (f.size - 2);
    const int digits = p[0];
    const int places = p[1] & 0x3F;
    const bool negative = p[1] & 0x80;
    // Refusing more digits than there is room for keeps every p[2 + i/2] below inside the f.size
    // bytes taken.
    if (digits > capacity)
        invalid(c.file(), QStringLiteral("%1 holds %2 decimal digits in room for %3")
                              .arg(label())
                              .arg(digits)
                              .arg(capacity));
    // The places must be within what Decimal can represent.
    if (places > Decimal::MaxScale)
        invalid(c.file(), QStringLiteral("%1 has %2 decimal places, more than %3")
                              .arg(label())
                              .arg(places)
                              .arg(Decimal::MaxScale));
    // The largest signed 128-bit value.
    constexpr Decimal::Int limit = (~static_cast<unsigned __int128>(0)) >> 1;
    // 38 digits always fit; only longer values need the (slow, 128-bit) bound check.
    const bool mayOverflow = digits > 38;
    Decimal::Int v = 0;
    for (int i = 0; i < digits; ++i) {
        const uchar b = p[2 + i / 2];
        const int d = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
        if (d > 9)
            invalid(c.file(), QStringLiteral("%1 holds the invalid BCD digit %2").arg(label()).arg(d));
        // v × 10 + d ≤ limit is tested as v ≤ (limit − d)/10, so the check itself cannot overflow.
        if (mayOverflow && v > (limit - d) / 10)
            invalid(c.file(), QStringLiteral("%1 holds a decimal too large to read").arg(label()));
        v = v * 10 + d;
    }
    // In the checking pass every test above has run, but no Decimal is built.
    if constexpr (!Build)
        return QVariant();
    // The sign is applied, then the value is brought to the field's places where rescaled()
    // allows. For example, 12.3 in a field with Size 2 becomes 12.30. When rescaled() gives
    // nothing, the value keeps its own places.
    Decimal dec(negative ? -v : v, places);
    if (auto r = dec.rescaled(f.def.Size))
        dec = *r;
    return QVariant::fromValue(dec);
}

// Both modes consume exactly the value's bytes, so the cursor stays on the next value even when
// nothing is built.
template <bool Build>
QVariant readValue(Cursor &c, const ReadField &f, int index, quint32 record, bool ansiBytes)
{
    auto label = [&]() {
        return QStringLiteral("field \"%1\" of record %2").arg(f.def.Name).arg(record);
    };
    const char *what = "a record";
    // Reads a length of the given width, then takes that many bytes.
    auto prefixed = [&](int prefix) -> std::pair<const uchar *, quint32> {
        const quint32 len = c.length(prefix, what);
        return {c.take(len, what), len};
    };
    switch (f.kind) {
    case Kind::Int: {
        const uchar *p = c.take(f.size, what);
        // Only an 8-byte unsigned value can exceed the signed 64-bit maximum, and such a value is
        // refused.
        if (f.base == btUInt) {
            const quint64 u = readUnsigned(p, f.size);
            if (u > quint64(std::numeric_limits<qint64>::max()))
                invalid(c.file(), QStringLiteral("%1 holds %2, too large for a 64-bit integer")
                                      .arg(label())
                                      .arg(u));
            if constexpr (!Build)
                return QVariant();
            // ftWord values are at most 16 bits, so they fit an int.
            return f.def.DataType == ftLargeint ? QVariant(qlonglong(u)) : QVariant(int(u));
        }
        if constexpr (!Build)
            return QVariant();
        const qint64 v = readSigned(p, f.size);
        // 1-, 2- and 4-byte signed values go into an int, 8-byte ones into a qlonglong.
        return f.def.DataType == ftLargeint ? QVariant(qlonglong(v)) : QVariant(int(v));
    }
    case Kind::Bool:
        if constexpr (!Build) {
            // The bytes are still taken so that the next field starts at the right offset.
            c.take(f.size, what);
            return QVariant();
        }
        return QVariant(readUnsigned(c.take(f.size, what), f.size) != 0);
    case Kind::Float: {
        const uchar *p = c.take(f.size, what);
        if constexpr (!Build)
            return QVariant();
        if (f.size == 8)
            return QVariant(readDouble(p));
        if (f.size == 10)
            return QVariant(readExtended(p));
        // The only remaining size is a 4-byte single, widened to double.
        return QVariant(double(std::bit_cast<float>(quint32(readUnsigned(p, 4)))));
    }
    case Kind::Bcd:
        // The BCD bytes are taken here. decodeBcd only interprets them.
        return decodeBcd<Build>(c, f, c.take(f.size, what), record);
    case Kind::Date: {
        // A signed 32-bit day number, which must fall within 1 to kMaxDayNumber.
        const qint64 day = readSigned(c.take(4, what), 4);
        if (!dayInRange(day))
            invalid(c.file(), QStringLiteral("%1 holds the day number %2, outside 1 to %3")
                                  .arg(label())
                                  .arg(day)
                                  .arg(kMaxDayNumber));
        if constexpr (!Build)
            return QVariant();
        return QVariant(dateOfDayNumber(day));
    }
    case Kind::Time: {
        const qint64 ms = readSigned(c.take(4, what), 4);
        // The time must lie in [0, one day).
        if (ms < 0 || ms >= kMsPerDay)
            invalid(c.file(), QStringLiteral("%1 holds the time %2 ms, outside one day")
                                  .arg(label())
                                  .arg(ms));
        if constexpr (!Build)
            return QVariant();
        return QVariant(QTime::fromMSecsSinceStartOfDay(int(ms)));
    }
    case Kind::DateTime: {
        // A double count of milliseconds since day zero. The bounds accept exactly the values that
        // round into day 1 through kMaxDayNumber, and the negated comparison also refuses NaN.
        const double v = readDouble(c.take(8, what));
        if (!(v >= double(kMsPerDay) - 0.5 && v < double(kMaxDayNumber + 1) * kMsPerDay - 0.5))
            invalid(c.file(), QStringLiteral("%1 holds the timestamp %2, outside 0001-01-01 to 9999-12-31")
                                  .arg(label())
                                  .arg(v, 0, 'g', 17));
        if constexpr (!Build)
            return QVariant();
        // Rounded to whole milliseconds, then split into day and time of day. Below the upper
        // bound the time part stays under kMsPerDay.
        const qint64 ms = std::llround(v);
        return QVariant(QDateTime(dateOfDayNumber(ms / kMsPerDay),
                                  QTime::fromMSecsSinceStartOfDay(int(ms % kMsPerDay)), Qt::UTC));
    }
    case Kind::SqlTimeStamp: {
        const uchar *p = c.take(f.size, what);
        // The year is a signed 16-bit value. Month, day, hour, minute and second are unsigned
        // 16-bit values, and the fraction is in nanoseconds.
        const int year = int(readSigned(p, 2));
        const int month = qFromLittleEndian<quint16>(p + 2), day = qFromLittleEndian<quint16>(p + 4);
        const int hour = qFromLittleEndian<quint16>(p + 6), minute = qFromLittleEndian<quint16>(p + 8);
        const int second = qFromLittleEndian<quint16>(p + 10);
        const quint32 fraction = qFromLittleEndian<quint32>(p + 12);
        const bool ok = year >= 1 && QDate::isValid(year, month, day) && hour < 24 && minute < 60 && second < 60
                        && fraction < 1000000000u;
        if (!ok)
            invalid(c.file(), QStringLiteral("%1 holds an invalid timestamp").arg(label()));
        if constexpr (!Build)
            return QVariant();
        const QDate d(year, month, day);
        // The zone offset of the 20-byte form is dropped: values are wall-clock readings.
        return QVariant(QDateTime(d, QTime(hour, minute, second, int(fraction / 1000000)), Qt::UTC));
    }
    case Kind::Ansi:
    case Kind::AnsiMemo: {
        // A fixed field is padded with NULs. Only trailing ones are trimmed, and interior bytes
        // stay.
        if (!f.varying) {
            const uchar *p = c.take(f.size, what);
            if constexpr (!Build)
                return QVariant();
            qsizetype n = f.size;
            while (n > 0 && p[n - 1] == 0)
                --n;
            // A sink that takes ANSI bytes gets them undecoded.
            if (ansiBytes)
                return QVariant(QByteArray(reinterpret_cast<const char *>(p), n));
            return QVariant(cp950::toUnicode(reinterpret_cast<const char *>(p), n));
        }
        auto [p, len] = prefixed(f.size);
        if constexpr (!Build)
            return QVariant();
        if (ansiBytes)
            return QVariant(QByteArray(reinterpret_cast<const char *>(p), len));
        QString s = cp950::toUnicode(reinterpret_cast<const char *>(p), len);
        if (s.isNull())
            s = QLatin1String(""); // present but empty, not NULL
        return QVariant(s);
    }
    case Kind::Wide:
    case Kind::WideMemo: {
        const uchar *p;
        qsizetype units;
        if (!f.varying) {
            p = c.take(f.size, what);
            units = f.size / 2;
            // Trailing zero units are trimmed, two bytes at a time, from the end.
            while (units > 0 && p[2 * units - 1] == 0 && p[2 * units - 2] == 0)
                --units;
        } else {
            auto [q, len] = prefixed(f.size);
            // Two bytes make one UTF-16 unit, so an odd count cannot be text.
            if (len % 2)
                invalid(c.file(), QStringLiteral("%1 holds %2 bytes of UTF-16 text, an odd count")
                                      .arg(label())
                                      .arg(len));
            p = q;
            units = len / 2;
        }
        if constexpr (!Build)
            return QVariant();
        QString s = fromUtf16Le(p, units);
        if (s.isNull())
            s = QLatin1String("");
        return QVariant(s);
    }
    case Kind::Blob:
    case Kind::VarBytes: {
        auto [p, len] = prefixed(f.size);
        if constexpr (!Build)
            return QVariant();
        return QVariant(QByteArray(reinterpret_cast<const char *>(p), len));
    }
    case Kind::FixedBytes:
        if constexpr (!Build) {
            c.take(f.size, what);
            return QVariant();
        }
        return QVariant(QByteArray(reinterpret_cast<const char *>(c.take(f.size, what)), f.size));
    }
    // The field index is not used in decoding.
    Q_UNUSED(index);
    return QVariant();
}

// ================================================================ writing

class Out {
public:
    // Appends little-endian values to a caller's buffer. With a flush that is set, the buffer and
    // large values go out in chunks. Without one, everything stays in the buffer.
    explicit Out(QByteArray &buf, const ChunkFlush *flush = nullptr) : m_buf(buf), m_flush(flush) {}
    void u8(quint8 v) { m_buf.append(char(v)); }
    void u16(quint16 v)
    {
        char b[2];
        qToLittleEndian(v, b);
        m_buf.append(b, 2);
    }
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_buf.append(b, 4);
    }
    void u64(quint64 v)
    {
        char b[8];
        qToLittleEndian(v, b);
        m_buf.append(b, 8);
    }
    // Writes the low `size` bytes, least significant first. For example, 0x1234 with size 3 gives
    // 34 12 00.
    void uint(quint64 v, int size)
    {
        for (int i = 0; i < size; ++i, v >>= 8)
            m_buf.append(char(v & 0xFF));
    }
    void bytes(const char *p, qsizetype n) { m_buf.append(p, n); }
    void bytes(const QByteArray &b)
    {
        // A large value (a blob) goes to the file as it is, not through another copy in
        // the buffer.
        if (m_flush && *m_flush && b.size() >= (1 << 20)) {
            // Whatever is already buffered goes out first, so the bytes reach the file in order.
            if (!m_buf.isEmpty())
                (*m_flush)(m_buf);
            // A separate QByteArray object is handed to the flush, so that `b` itself is not given
            // to it.
            QByteArray shared = b;
            (*m_flush)(shared);
            return;
        }
        m_buf.append(b);
    }
    // Bytes that belong to someone else (a record): a large run goes to the file
    // straight from there.
    void view(const char *p, qsizetype n)
    {
        if (m_flush && *m_flush && n >= (1 << 20)) {
            if (!m_buf.isEmpty())
                (*m_flush)(m_buf);
            // fromRawData wraps the record's bytes without copying them, so they must stay alive
            // for the call.
            QByteArray shared = QByteArray::fromRawData(p, n);
            (*m_flush)(shared);
            return;
        }
        m_buf.append(p, n);
    }
    void length(quint32 v, int prefix) { uint(v, prefix); }
    // Called after each record. The buffer goes out once it reaches 1 MiB, so it stays near one
    // record plus 1 MiB.
    void maybeFlush()
    {
        if (m_flush && *m_flush && m_buf.size() >= (1 << 20))
            (*m_flush)(m_buf);
    }
    // Sends whatever is left. Without a flush, the caller's buffer keeps the whole output.
    void finish()
    {
        if (m_flush && *m_flush && !m_buf.isEmpty())
            (*m_flush)(m_buf);
    }
    QByteArray &buffer() { return m_buf; }

private:
    QByteArray &m_buf;
    const ChunkFlush *m_flush;
};

// A 1-byte length followed by the name bytes, the form readProperty reads.
void writeName(QByteArray &m, const QByteArray &name)
{
    m.append(char(name.size()));
    m.append(name);
}

// A fixed property: name, size, type word, then the value in `size` little-endian bytes.
void writeNumberProperty(QByteArray &m, const char *name, quint16 typeWord, int size, quint64 value)
{
    writeName(m, QByteArray(name));
    Out o(m);
    o.u16(quint16(size));
    o.u16(typeWord);
    o.uint(value, size);
}

void writeStringProperty(QByteArray &m, const char *name, const QByteArray &value)
{
    // Counted with its terminating NUL, behind a 2-byte prefix.
    writeName(m, QByteArray(name));
    Out o(m);
    o.u16(2);
    o.u16(btAnsi | kVarying);
    // At most 0xFFFE bytes, so the length including the NUL still fits the 16-bit prefix.
    const QByteArray v = value.left(0xFFFE);
    o.u16(quint16(v.size() + 1));
    o.bytes(v);
    o.u8(0);
}

// One descriptor per field in the layout readDescriptor reads, then the packet properties: exactly
// one, the LCID.
QByteArray metadata(const std::vector<FieldPlan> &plans, const WriteOptions &options)
{
    QByteArray m;
    for (const FieldPlan &p : plans) {
        writeName(m, p.nameBytes);
        Out o(m);
        o.u16(p.size);
        o.u16(p.typeWord);
        o.u16(p.attrs);
        // The count must match the properties written below. Each term uses the same condition as
        // its write.
        const int props = int(!p.subtype.isEmpty()) + int(p.width >= 0) + int(p.decimals >= 0)
                          + int(p.longName);
        o.u16(quint16(props));
        if (!p.subtype.isEmpty())
            writeStringProperty(m, "SUBTYPE", p.subtype);
        if (p.width >= 0)
            writeNumberProperty(m, "WIDTH", btUInt, 2, quint64(p.width));
        if (p.decimals >= 0)
            writeNumberProperty(m, "DECIMALS", btUInt, 2, quint64(p.decimals));
        if (p.longName)
            writeStringProperty(m, "FIELDNAME", cp950::fromUnicode(p.def.Name));
    }
    Out o(m);
    o.u16(1);
    // Written as a 4-byte signed integer. readMetadata skips every packet property except
    // CHANGE_LOG.
    writeNumberProperty(m, "LCID", btInt, 4, options.lcid);
    return m;
}

template <typename O>
void writeBcd(O &o, const FieldPlan &p, const Decimal &d)
{
    // A negative magnitude is taken as −(x + 1) + 1, so negating the most negative 128-bit value
    // never overflows.
    unsigned __int128 mag = d.unscaled() < 0
                                ? static_cast<unsigned __int128>(-(d.unscaled() + 1)) + 1
                                : static_cast<unsigned __int128>(d.unscaled());
    // Right-aligned on the field's precision when the value is in the field's own
    // scale; otherwise just the value's digits (normalise() made sure they fit).
    int digits = (d.scale() == p.bcdScale && d.digits() <= p.bcdPrecision)
                     ? p.bcdPrecision
                     : std::max(d.digits(), d.scale());
    // At most 64 digits: 32 bytes of them behind the two header bytes.
    uchar b[2 + 32] = {};
    // The header as decodeBcd reads it: the digit count, then the sign bit with the places.
    b[0] = uchar(digits);
    b[1] = uchar((d.unscaled() < 0 ? 0x80 : 0) | d.scale());
    int i = digits - 1;
    // Digits are filled from the least significant position (digits − 1) backwards. The 128-bit
    // division runs only while the magnitude needs more than 64 bits.
    for (; i >= 0 && mag > std::numeric_limits<quint64>::max(); --i) {
        const int digit = int(mag % 10);
        mag /= 10;
        // An even position is the high nibble and an odd one the low nibble, matching decodeBcd.
        // `b` starts zeroed, so OR-ing places each digit.
        b[2 + i / 2] |= (i % 2 == 0) ? uchar(digit << 4) : uchar(digit);
    }
    // The rest in 64 bits, where a division by 10 is a multiplication.
    for (quint64 m = quint64(mag); i >= 0; --i) {
        const int digit = int(m % 10);
        m /= 10;
        b[2 + i / 2] |= (i % 2 == 0) ? uchar(digit << 4) : uchar(digit);
    }
    // Exactly the field's size goes out. Digit bytes past the count stay zero.
    o.bytes(reinterpret_cast<const char *>(b), p.size);
}

// The value-by-value path. Values arrive already normalised, and nulls never reach here.
void writeValue(Out &o, const FieldPlan &p, const QVariant &v)
{
    switch (p.kind) {
    case Kind::Int:
        // Two's complement, cut to the field's size. For example, -2 in 2 bytes is FE FF.
        o.uint(quint64(v.toLongLong()), p.size);
        break;
    case Kind::Bool:
        // A boolean is always written as 2 bytes.
        o.u16(v.toBool() ? 1 : 0);
        break;
    case Kind::Float:
        if (p.size == 4)
            o.u32(std::bit_cast<quint32>(v.toFloat()));
        else
            o.u64(std::bit_cast<quint64>(v.toDouble()));
        break;
    case Kind::Bcd:
        writeBcd(o, p, v.value<Decimal>());
        break;
    case Kind::Date:
        // Day number relative to day zero, as a signed 32-bit value.
        o.u32(quint32(qint32(dayNumber(v.toDate()))));
        break;
    case Kind::Time:
        o.u32(quint32(v.toTime().msecsSinceStartOfDay()));
        break;
    case Kind::DateTime: {
        const QDateTime dt = v.toDateTime();
        // Milliseconds since day zero as a double, the inverse of the reader's split.
        const qint64 ms = dayNumber(dt.date()) * kMsPerDay + dt.time().msecsSinceStartOfDay();
        o.u64(std::bit_cast<quint64>(double(ms)));
        break;
    }
    case Kind::SqlTimeStamp: {
        const QDateTime dt = v.toDateTime();
        const QDate d = dt.date();
        const QTime t = dt.time();
        o.u16(quint16(qint16(d.year())));
        o.u16(quint16(d.month()));
        o.u16(quint16(d.day()));
        o.u16(quint16(t.hour()));
        o.u16(quint16(t.minute()));
        o.u16(quint16(t.second()));
        // Milliseconds become nanoseconds.
        o.u32(quint32(t.msec()) * 1000000u);
        break;
    }
    case Kind::Ansi:
    // The prefix width is the field's size (1 or 2), so the bytes must already fit it.
    case Kind::VarBytes: {
        const QByteArray b = v.toByteArray();
        o.length(quint32(b.size()), p.size);
        o.bytes(b);
        break;
    }
    // Memos and blobs always take a 4-byte prefix.
    case Kind::AnsiMemo:
    case Kind::Blob: {
        const QByteArray b = v.toByteArray();
        o.u32(quint32(b.size()));
        o.bytes(b);
        break;
    }
    case Kind::Wide:
    case Kind::WideMemo: {
        const QString s = v.toString();
        // The prefix counts bytes: two per unit. A memo takes a 4-byte prefix, a short field its
        // own width.
        o.length(quint32(s.size() * 2), p.kind == Kind::Wide ? p.size : 4);
        for (QChar ch : s)
            o.u16(ch.unicode());
        break;
    }
    case Kind::FixedBytes:
        // A fixed field has no prefix. The value's bytes go out as they are.
        o.bytes(v.toByteArray());
        break;
    }
}

// ---------------------------------------------------------------- from compact records

// True when the record store keeps this field in the form the plan writes, so that the
// record's bytes can be copied; a layout built for other types goes value by value.
bool recordMatches(const RecordLayout &layout, const std::vector<FieldPlan> &plans)
{
    // Copying record bytes requires the same number of fields and the same data type at every
    // position.
    if (layout.fieldCount() != int(plans.size()))
        return false;
    for (int i = 0; i < layout.fieldCount(); ++i)
        if (layout.defs()[i].DataType != plans[size_t(i)].def.DataType)
            return false;
    return true;
}

// A stored value that the value-by-value path would also drop to NULL: a time of day
// outside the day (nothing the builder writes, but a record's bytes are not trusted).
bool storedTimeIsNull(const RecordLayout &layout, const FieldPlan &p, const QByteArray &rec, int f)
{
    if (p.kind != Kind::Time)
        return false;
    const qint32 ms = layout.msecsOfDay(rec, f);
    return ms < 0 || ms >= kMsPerDay;
}

// Converts a Julian day to the file's day number. A day outside the file's range is passed to
// checkDate with the plan and row.
QDate checkedDate(const FieldPlan &p, qsizetype row, qint64 julianDay)
{
    const qint64 day = julianDay - kJulianOfDayZero;
    const QDate d = QDate::fromJulianDay(julianDay);
    if (!dayInRange(day))
        checkDate(p, row, d);
    return d;
}

// Shared by Out and RawOut. Values are read from the compact record through the layout, not
// through QVariant.
template <typename O>
void writeRecordValue(O &o, const FieldPlan &p, const RecordLayout &layout, const QByteArray &rec, int f,
                      qsizetype row)
{
    switch (p.kind) {
    case Kind::Int: {
        const qint64 n = layout.intValue(rec, f);
        // The plan's integer range is checked with the row before any bytes are written.
        checkInt(p, row, n);
        o.uint(quint64(n), p.size);
        break;
    }
    case Kind::Bool:
        o.u16(layout.intValue(rec, f) ? 1 : 0);
        break;
    case Kind::Float:
        if (p.size == 4)
            o.u32(std::bit_cast<quint32>(float(layout.doubleValue(rec, f))));
        else
            o.u64(std::bit_cast<quint64>(layout.doubleValue(rec, f)));
        break;
    case Kind::Bcd:
        // The decimal is first fitted to the field by fitDecimal, then packed.
        writeBcd(o, p, fitDecimal(p, layout.decimalValue(rec, f), row));
        break;
    case Kind::Date: {
        const qint64 jd = layout.julianDay(rec, f);
        if (!dayInRange(jd - kJulianOfDayZero))
            checkDate(p, row, QDate::fromJulianDay(jd));
        o.u32(quint32(qint32(jd - kJulianOfDayZero)));
        break;
    }
    case Kind::Time:
        o.u32(quint32(layout.msecsOfDay(rec, f)));
        break;
    case Kind::DateTime:
    case Kind::SqlTimeStamp: {
        const qint64 v = layout.dateTimeMsecs(rec, f);
        // Floor division, so times before day zero keep a positive time of day. For example, v =
        // −1 gives jd = −1 and ms = kMsPerDay − 1.
        qint64 jd = v / kMsPerDay, ms = v % kMsPerDay;
        if (ms < 0) {
            ms += kMsPerDay;
            --jd;
        }
        if (p.kind == Kind::DateTime) {
            if (!dayInRange(jd - kJulianOfDayZero))
                checkDate(p, row, QDate::fromJulianDay(jd));
            // The same double form writeValue produces.
            o.u64(std::bit_cast<quint64>(double((jd - kJulianOfDayZero) * kMsPerDay + ms)));
            break;
        }
        const QDate d = checkedDate(p, row, jd);
        int y, m, day;
        d.getDate(&y, &m, &day);
        o.u16(quint16(qint16(y)));
        o.u16(quint16(m));
        o.u16(quint16(day));
        // Example: 45296789 ms gives 12 h, 34 min, 56 s and 789 ms, written as 789000000 ns.
        o.u16(quint16(ms / 3600000));
        o.u16(quint16(ms / 60000 % 60));
        o.u16(quint16(ms / 1000 % 60));
        o.u32(quint32(ms % 1000) * 1000000u);
        break;
    }
    case Kind::Ansi: {
        const QByteArrayView b = layout.raw(rec, f);
        // p.limit is the field's byte limit. A longer stored value is cut.
        if (b.size() > p.limit) {
            // Never split a double-byte character, as the value-by-value path cuts.
            const QByteArray cut = cp950::truncateBytes(b.toByteArray(), p.limit);
            o.length(quint32(cut.size()), p.size);
            // `cut` is local but still alive while view() writes or flushes it.
            o.view(cut.constData(), cut.size());
            break;
        }
        o.length(quint32(b.size()), p.size);
        o.view(b.data(), b.size());
        break;
    }
    case Kind::AnsiMemo:
    case Kind::Blob: {
        const QByteArrayView b = layout.raw(rec, f);
        o.u32(quint32(b.size()));
        o.view(b.data(), b.size());
        break;
    }
    case Kind::Wide:
    case Kind::WideMemo: {
        // Stored as UTF-16 in the machine's order, written little-endian.
        const QByteArrayView b = layout.raw(rec, f);
        // Only a short Wide field is limited. A memo goes out whole.
        qsizetype units = b.size() / 2;
        if (p.kind == Kind::Wide && units > p.limit) {
            units = p.limit;
            char16_t last;
            std::memcpy(&last, b.data() + 2 * (units - 1), 2);
            // If the last kept unit is a high surrogate, it is dropped as well, so the cut value
            // is one unit shorter.
            if (QChar::isHighSurrogate(last))
                --units; // never leave half a surrogate pair
        }
        o.length(quint32(units * 2), p.kind == Kind::Wide ? p.size : 4);
        // On a little-endian machine the stored units already are the file's bytes, and they are
        // copied in one run.
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            o.view(b.data(), units * 2);
        } else {
            for (qsizetype i = 0; i < units; ++i) {
                char16_t u;
                std::memcpy(&u, b.data() + 2 * i, 2);
                o.u16(u);
            }
        }
        break;
    }
    case Kind::VarBytes: {
        const QByteArrayView b = layout.raw(rec, f);
        // Extra bytes past the field's limit are dropped.
        const qsizetype n = std::min<qsizetype>(b.size(), p.limit);
        o.length(quint32(n), p.size);
        o.view(b.data(), n);
        break;
    }
    case Kind::FixedBytes: {
        const QByteArrayView b = layout.raw(rec, f);
        const qsizetype n = std::min<qsizetype>(b.size(), p.limit);
        o.view(b.data(), n);
        // A short value is padded with NULs up to the field's length.
        if (n < p.limit)
            o.bytes(QByteArray(p.limit - n, '\0'));
        break;
    }
    }
}

// Writes into memory known to be large enough: a row of ordinary size is put together
// here and handed to Out in one piece, instead of one append per value.
class RawOut {
public:
    // Offers the same calls as Out but writes into a raw buffer with no size checks. writeRecord
    // sizes the buffer with valueBound first.
    explicit RawOut(char *p) : m_begin(p), m_p(p) {}
    void u8(quint8 v) { *m_p++ = char(v); }
    void u16(quint16 v) { put(v); }
    void u32(quint32 v) { put(v); }
    void u64(quint64 v) { put(v); }
    void uint(quint64 v, int size)
    {
        for (int i = 0; i < size; ++i, v >>= 8)
            *m_p++ = char(v & 0xFF);
    }
    void bytes(const char *p, qsizetype n)
    {
        std::memcpy(m_p, p, size_t(n));
        m_p += n;
    }
    void bytes(const QByteArray &b) { bytes(b.constData(), b.size()); }
    void view(const char *p, qsizetype n) { bytes(p, n); }
    void length(quint32 v, int prefix) { uint(v, prefix); }
    // Bytes written so far, which become the length of the single append.
    qsizetype used() const { return m_p - m_begin; }

private:
    template <typename T>
    void put(T v)
    {
        qToLittleEndian(v, m_p);
        m_p += sizeof(T);
    }
    char *m_begin;
    char *m_p;
};

// At most how many bytes a field's value takes in the file.
qsizetype valueBound(const FieldPlan &p, const RecordLayout &layout, const QByteArray &rec, int f)
{
    switch (p.kind) {
    case Kind::Ansi:
    case Kind::AnsiMemo:
    case Kind::Blob:
    case Kind::Wide:
    case Kind::WideMemo:
    case Kind::VarBytes:
        // 4 covers the widest length prefix. Cutting to a field's limit only shortens a value.
        return 4 + layout.raw(rec, f).size();
    case Kind::FixedBytes:
        return p.limit;
    case Kind::SqlTimeStamp:
        return 16;
    default:
        // At least 8, which covers every fixed number, date and time. A BCD field's own size is
        // larger when it needs to be.
        return std::max<qsizetype>(p.size, 8);
    }
}

} // namespace

// Room for encoding records one after the other, kept from one to the next.
struct RecordScratch {
    // Rows whose bound fits in 64 KiB are assembled here.
    static constexpr qsizetype kRowBuffer = 64 << 10;
    // Two bits per field, four fields per byte. For example, 9 fields need 3 bytes.
    explicit RecordScratch(int fieldCount)
        : bitmap((fieldCount + 3) / 4, '\0'), rowBuffer(new char[size_t(kRowBuffer)])
    {
    }
    QByteArray bitmap;
    std::unique_ptr<char[]> rowBuffer;
};

namespace {

// One record as the file stores it; `row` (0-based) names it in errors.
void writeRecord(Out &o, const RecordLayout &layout, const std::vector<FieldPlan> &plans, const QByteArray &rec,
                 qsizetype row, RecordScratch &s)
{
    const int fieldCount = int(plans.size());
    QByteArray &bitmap = s.bitmap;
    // The scratch is reused from record to record, so the bitmap must be cleared first.
    bitmap.fill('\0');
    // The bound starts with the status byte and the bitmap.
    qsizetype bound = 1 + bitmap.size();
    for (int i = 0; i < fieldCount; ++i) {
        // A null field sets state 1 and adds nothing to the bound. For example, field 5 sets bit 2
        // of byte 1.
        if (layout.isNull(rec, i) || storedTimeIsNull(layout, plans[size_t(i)], rec, i))
            bitmap[i / 4] = char(uchar(bitmap[i / 4]) | (1 << (2 * (i % 4))));
        else
            bound += valueBound(plans[size_t(i)], layout, rec, i);
    }
    // State 0, with the low bit clear, means the value's bytes follow.
    auto present = [&](int i) { return !((uchar(bitmap[i / 4]) >> (2 * (i % 4))) & 1); };
    // A row that fits is assembled in the scratch and handed to Out in one append.
    if (bound <= RecordScratch::kRowBuffer) {
        RawOut raw(s.rowBuffer.get());
        raw.u8(0);
        raw.bytes(bitmap);
        for (int i = 0; i < fieldCount; ++i)
            if (present(i))
                writeRecordValue(raw, plans[size_t(i)], layout, rec, i, row);
        o.bytes(s.rowBuffer.get(), raw.used());
    } else {
        // A row with a large text or blob: its values go one by one, a large one
        // straight from the record to the file.
        o.u8(0);
        o.bytes(bitmap);
        for (int i = 0; i < fieldCount; ++i)
            if (present(i))
                writeRecordValue(o, plans[size_t(i)], layout, rec, i, row);
    }
    // Lets the buffer go to the file once it has grown past 1 MiB.
    o.maybeFlush();
}

void writeRecords(Out &o, const RecordSource &source, const RecordLayout &layout,
                  const std::vector<FieldPlan> &plans, qsizetype rows)
{
    // A single scratch serves every row.
    RecordScratch scratch(int(plans.size()));
    for (qsizetype r = 0; r < rows; ++r)
        writeRecord(o, layout, plans, source.record(r), r, scratch);
}

// The fixed header and the metadata; the record count sits at kRecordCountOffset.
void writeHead(Out &o, const std::vector<FieldPlan> &plans, quint32 rows, const WriteOptions &options)
{
    // The metadata is built first, because its size decides where the records start.
    const QByteArray meta = metadata(plans, options);
    const qint64 dataOffset = 24 + meta.size();
    // The data offset is 16 bits wide; a longer metadata block goes without it.
    const bool offsetFits = dataOffset <= 0xFFFF;
    // The header is signature, version 1.0, header size 24, field count, record count, flags and
    // data offset: 4+2+2+4+2+4+4+2 = 24 bytes.
    o.u32(kSignature);
    o.u16(1);
    o.u16(0);
    o.u32(24);
    o.u16(quint16(plans.size()));
    // RecordEncoder::head passes 0 here.
    o.u32(rows);
    // Bit 1 marks field descriptions present, which the reader requires. Bit 2 says the data
    // offset is valid, and the reader checks the offset only then.
    o.u32(offsetFits ? 3 : 1);
    o.u16(offsetFits ? quint16(dataOffset) : 0);
    o.bytes(meta);
}

// Throws CdsError with the refused count.
[[noreturn]] void tooManyRows(qint64 rows)
{
    throw CdsError(QStringLiteral("A client dataset file holds at most 4294967295 rows, not %1.").arg(rows));
}

} // namespace

namespace {

// What precedes the records.
struct Packet {
    std::vector<ReadField> fields;
    TFieldDefs defs;
    quint32 recordCount = 0;
    // Bytes of null bitmap per record: two bits per field.
    int bitmapBytes = 0;
};

// Reads the header, the field descriptors and the packet properties and leaves the
// cursor at the first record. The resolver is made as soon as the field count is known,
// so that a change log is checked where it stands in the file.
Packet readMetadata(Cursor &c, RecordSink &sink, std::optional<RowResolver> &resolver)
{
    const QString &file = c.file();
    // Fewer than 24 bytes cannot hold the header that follows.
    if (c.remaining() < 24)
        invalid(file, QStringLiteral("the file has %1 bytes, fewer than the 24-byte header")
                          .arg(c.remaining()));
    if (c.u32("the header") != kSignature)
        invalid(file, QStringLiteral("the signature is wrong"));
    const quint16 major = c.u16("the header");
    const quint16 minor = c.u16("the header");
    if (major != 1)
        invalid(file, QStringLiteral("the packet version %1.%2 is not supported").arg(major).arg(minor));
    const quint32 headerSize = c.u32("the header");
    const quint16 fieldCount = c.u16("the header");
    const quint32 recordCount = c.u32("the header");
    const quint32 flags = c.u32("the header");
    const quint16 dataOffset = c.u16("the header");
    // The header may be longer than 24 bytes but not longer than the file. The seek skips its
    // extra bytes.
    if (headerSize < 24 || headerSize > quint64(c.size()))
        invalid(file, QStringLiteral("the header size %1 is impossible").arg(headerSize));
    // Without bit 1 there are no field descriptors to read.
    if (!(flags & 1))
        invalid(file, QStringLiteral("the packet carries no field descriptions"));
    c.seek(headerSize);

    Packet packet;
    packet.recordCount = recordCount;
    // Each descriptor takes at least 9 bytes: no count can run past the data.
    if (qint64(fieldCount) * 9 > c.remaining())
        invalid(file, QStringLiteral("%1 field descriptors cannot fit in the %2 bytes that remain")
                          .arg(fieldCount)
                          .arg(c.remaining()));
    packet.fields.reserve(fieldCount);
    for (int i = 0; i < fieldCount; ++i) {
        packet.fields.push_back(readDescriptor(c, i));
        packet.defs.append(packet.fields.back().def);
    }

    // The resolver needs the field count before the packet properties, where a change log is
    // handed to it.
    resolver.emplace(sink, fieldCount, file);
    const quint16 propCount = c.u16("the packet properties");
    for (int i = 0; i < propCount; ++i) {
        const Property p = readProperty(c, "a packet property");
        // Packet properties other than CHANGE_LOG are read past and skipped.
        if (p.name != "CHANGE_LOG")
            continue;
        const int elem = p.size;
        // A change log must be an array of 2- or 4-byte integers.
        if (!(p.type & kArray) || ((p.type & kTypeMask) != btUInt && (p.type & kTypeMask) != btInt)
            || (elem != 2 && elem != 4))
            invalid(file, QStringLiteral("the change log has the unsupported type word 0x%1, size %2")
                              .arg(p.type, 4, 16, QLatin1Char('0'))
                              .arg(elem));
        // p.data is still valid here: no take() has happened since readProperty returned.
        std::vector<quint32> entries(p.count);
        for (quint32 k = 0; k < p.count; ++k)
            entries[k] = quint32(readUnsigned(p.data + qint64(k) * elem, elem));
        resolver->setChangeLog(entries, recordCount);
    }
    // The data offset is checked only when the flags say it is valid.
    if ((flags & 2) && c.offset() != dataOffset)
        invalid(file, QStringLiteral("the metadata ends at offset %1, but the header puts the records at %2")
                          .arg(c.offset())
                          .arg(dataOffset));

    packet.bitmapBytes = (fieldCount + 3) / 4;
    // Each record needs at least a status byte and a bitmap. For example, 10 fields need 3 bitmap
    // bytes, so at least 4 bytes per record.
    if (qint64(recordCount) * (1 + packet.bitmapBytes) > c.remaining())
        invalid(file, QStringLiteral("%1 records cannot fit in the %2 bytes that remain")
                          .arg(recordCount)
                          .arg(c.remaining()));
    return packet;
}

// A packet without fields has records without a null bitmap: nothing to copy, and an
// empty vector has no memory to copy into.
inline void copyBitmap(std::vector<uchar> &bitmap, const uchar *from)
{
    if (!bitmap.empty())
        std::memcpy(bitmap.data(), from, bitmap.size());
}

// Two bits per field. Only state 0 carries value bytes, state 1 is null and state 2 is the
// "unchanged" state that the resolver is told about.
inline int fieldState(const uchar *bitmap, int i) { return (bitmap[i / 4] >> (2 * (i % 4))) & 3; }

// Reads a whole packet into the sink through the resolver, which decides from each status and the
// change log which rows the sink gets.
void readPacket(Cursor &c, RecordSink &sink)
{
    std::optional<RowResolver> resolver;
    const Packet packet = readMetadata(c, sink, resolver);
    const int fieldCount = int(packet.fields.size());
    const int bitmapBytes = packet.bitmapBytes;

    sink.setFields(packet.defs);
    const bool ansiBytes = sink.takesAnsiBytes();
    // Reused for every record. It is passed only when some field is in state 2.
    std::vector<bool> unchanged(fieldCount);
    // Copied: the values that follow may move the window away from it.
    std::vector<uchar> bitmap(static_cast<size_t>(bitmapBytes));
    for (quint32 r = 1; r <= packet.recordCount; ++r) {
        const quint8 status = c.u8("a record");
        copyBitmap(bitmap, c.take(bitmapBytes, "a record"));
        // Fields without a value keep an invalid QVariant.
        QVector<QVariant> values(fieldCount);
        bool anyUnchanged = false;
        for (int i = 0; i < fieldCount; ++i) {
            const int st = fieldState(bitmap.data(), i);
            unchanged[size_t(i)] = st == 2;
            anyUnchanged |= st == 2;
            if (st == 0)
                values[i] = readValue<true>(c, packet.fields[size_t(i)], i, r, ansiBytes);
        }
        resolver->add(status, std::move(values), anyUnchanged ? &unchanged : nullptr);
    }
    // The records must end exactly at the end of the data.
    if (!c.atEnd())
        invalid(c.file(), QStringLiteral("%1 bytes follow the last record").arg(c.remaining()));
    // Runs after the last record, once the resolver has seen all of them.
    resolver->finish();
}

// Takes nothing: the pass that indexes a file in place only checks.
class NoRows : public RecordSink {
public:
    // Discards fields and rows. openInPlace uses it only so that readMetadata has a sink to give
    // the resolver.
    void setFields(const TFieldDefs &) override {}
    void addRow(const QVector<QVariant> &) override {}
};

} // namespace

} // namespace rpt::cds::detail

namespace rpt::cds {

// State of a file read in place: the open file, the field layout, and an index of block start
// offsets.
struct RecordFile::Impl {
    std::unique_ptr<QFile> file;
    QString path;
    std::vector<detail::ReadField> fields;
    TFieldDefs defs;
    int bitmapBytes = 0;
    // Visible rows per block. openInPlace overwrites it with the caller's value.
    int blockRows = 256;
    qint64 rows = 0;
    // Where each block's first row starts, then where the records end.
    std::vector<qint64> starts;
    // The record number of each block's first row, for messages.
    std::vector<quint32> firstRecords;
};

} // namespace rpt::cds

namespace rpt::cds::detail {

// Checks every record once and records where every blockRows-th visible row starts, so that
// readBlock can later read one block at a time. A file with a change log gets nullptr.
std::unique_ptr<RecordFile> openInPlace(std::unique_ptr<QFile> file, const QString &path, int blockRows)
{
    // The size is taken now, and every later count is checked against it.
    Cursor c(*file, file->size(), path);
    NoRows none;
    std::optional<RowResolver> resolver;
    Packet packet = readMetadata(c, none, resolver);
    if (resolver->hasChangeLog())
        return nullptr;

    auto d = std::make_unique<RecordFile::Impl>();
    const int fieldCount = int(packet.fields.size());
    const int bitmapBytes = packet.bitmapBytes;
    // Every value is checked as the reader checks it, but only a decimal is made: whether
    // it fits the record's slot is known only once it is built, and a file whose rows the
    // reader refuses must be refused here too.
    const RecordLayout layout(packet.defs);
    // A record builder used only to test whether a large decimal fits its slot.
    RecordBuilder scratch(layout);
    scratch.begin();
    std::vector<std::pair<int, QVariant>> decimals;
    std::vector<uchar> bitmap(static_cast<size_t>(bitmapBytes));
    // One entry per block, plus one for the end of the records.
    d->starts.reserve(size_t(packet.recordCount / quint32(blockRows) + 2));
    d->firstRecords.reserve(d->starts.capacity());
    qint64 visible = 0;
    for (quint32 r = 1; r <= packet.recordCount; ++r) {
        // The offset of the record's status byte, which becomes the block start when this record
        // opens a block.
        const qint64 at = c.offset();
        const quint8 status = c.u8("a record");
        copyBitmap(bitmap, c.take(bitmapBytes, "a record"));
        // Whether the resolver counts this record as a visible row.
        const bool shown = resolver->countRecord(status);
        for (int i = 0; i < fieldCount; ++i) {
            if (fieldState(bitmap.data(), i) != 0)
                continue;
            const ReadField &f = packet.fields[size_t(i)];
            if (f.kind != Kind::Bcd) {
                // Every other value is checked in place and not built.
                readValue<false>(c, f, i, r, true);
                continue;
            }
            const uchar *p = c.take(f.size, "a record");
            // Up to 18 digits, once brought to the field's places, any record holds.
            const int places = p[1] & 0x3F;
            // Example: 15 digits, 2 places and a field Size of 4 gives 15 + 2 = 17, so the value
            // is only checked. 17 digits with 0 places gives 21, so the value is built and tried
            // in the scratch record.
            if (shown && p[0] + std::max(0, f.def.Size - places) > 18)
                decimals.emplace_back(i, decodeBcd<true>(c, f, p, r));
            else
                decodeBcd<false>(c, f, p, r);
        }
        if (!shown)
            continue;
        // setValue throws when the value does not fit. The error names the visible row.
        for (const auto &[i, v] : decimals) {
            try {
                scratch.setValue(i, v);
            } catch (const Exception &e) {
                invalid(path, QStringLiteral("row %1: %2").arg(visible + 1).arg(e.message()));
            }
        }
        decimals.clear();
        // Every blockRows visible rows a new block starts. Hidden records after a block's last
        // visible row fall inside that block's byte range.
        if (visible % blockRows == 0) {
            d->starts.push_back(at);
            d->firstRecords.push_back(r);
        }
        ++visible;
    }
    if (!c.atEnd())
        invalid(path, QStringLiteral("%1 bytes follow the last record").arg(c.remaining()));
    resolver->finish();
    // An end entry, so block i always spans starts[i] to starts[i+1].
    d->starts.push_back(c.offset());
    d->starts.shrink_to_fit();
    d->firstRecords.shrink_to_fit();

    // The file stays open for readBlock.
    d->file = std::move(file);
    d->path = path;
    d->fields = std::move(packet.fields);
    d->defs = std::move(packet.defs);
    d->bitmapBytes = bitmapBytes;
    d->blockRows = blockRows;
    d->rows = visible;
    return std::make_unique<RecordFile>(std::move(d));
}

void readBinary(const QByteArray &data, RecordSink &sink, const QString &file)
{
    // A cursor over bytes in memory never refills or seeks the device.
    Cursor c(data, file);
    readPacket(c, sink);
}

void readBinary(QIODevice &device, qint64 size, RecordSink &sink, const QString &file)
{
    // A cursor over the device that reads through its window.
    Cursor c(device, size, file);
    readPacket(c, sink);
}

// Writes the header and then every row. Records are copied from a matching compact layout when
// there is one, and converted value by value otherwise.
void writeBinary(const RecordSource &source, const WriteOptions &options, QByteArray &out,
                 const ChunkFlush &flush)
{
    const std::vector<FieldPlan> plans = planFields(source.fields());
    const qsizetype rows = source.rowCount();
    // The header's record count is 32 bits, so a larger or negative count is refused before
    // anything is written.
    if (rows < 0 || quint64(rows) > 0xFFFFFFFFull)
        tooManyRows(rows);
    Out o(out, &flush);
    writeHead(o, plans, quint32(rows), options);

    // The fast path: record bytes are copied when the store already keeps each field as the plan
    // writes it.
    if (const RecordLayout *layout = source.recordLayout(); layout && recordMatches(*layout, plans)) {
        writeRecords(o, source, *layout, plans, rows);
        o.finish();
        return;
    }

    const int fieldCount = int(plans.size());
    const int bitmapBytes = (fieldCount + 3) / 4;
    QVector<QVariant> values(fieldCount);
    QByteArray bitmap(bitmapBytes, '\0');
    for (qsizetype r = 0; r < rows; ++r) {
        bitmap.fill('\0');
        for (int i = 0; i < fieldCount; ++i) {
            // normalise gives an invalid QVariant for a value to be written as NULL, which sets
            // that field's state-1 bit.
            values[i] = normalise(plans[size_t(i)], source.value(r, i), r);
            if (!values[i].isValid())
                bitmap[i / 4] = char(uchar(bitmap[i / 4]) | (1 << (2 * (i % 4))));
        }
        o.u8(0);
        o.bytes(bitmap);
        for (int i = 0; i < fieldCount; ++i)
            if (values[i].isValid())
                writeValue(o, plans[size_t(i)], values[i]);
        o.maybeFlush();
    }
    o.finish();
}

// The plans come from the fields. The scratch is sized to their count.
RecordEncoder::RecordEncoder(const TFieldDefs &fields, const RecordLayout &layout, const WriteOptions &options)
    : m_layout(layout), m_plans(planFields(fields)), m_options(options),
      m_scratch(std::make_unique<RecordScratch>(int(m_plans.size())))
{
    // Only records laid out for these fields can be copied from; anything else is a
    // caller's mistake, not something to write wrongly.
    if (!recordMatches(m_layout, m_plans))
        throw CdsError(QStringLiteral("The records do not match the fields they are written under."));
}

RecordEncoder::~RecordEncoder() = default;

// The head is written with a record count of 0.
void RecordEncoder::head(QByteArray &out) const
{
    Out o(out);
    writeHead(o, m_plans, 0, m_options);
}

void RecordEncoder::add(QByteArray &out, const ChunkFlush &flush, const QByteArray &record)
{
    // 4294967295 rows is the most the header can count.
    if (m_rows == 0xFFFFFFFFll)
        tooManyRows(m_rows + 1);
    Out o(out, &flush);
    // The current count names the row in any error.
    writeRecord(o, m_layout, m_plans, record, m_rows, *m_scratch);
    ++m_rows;
}

} // namespace rpt::cds::detail

namespace rpt::cds {

RecordFile::RecordFile(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
RecordFile::~RecordFile() = default;

const QString &RecordFile::path() const { return d->path; }
const TFieldDefs &RecordFile::fields() const { return d->defs; }
qint64 RecordFile::rowCount() const { return d->rows; }
int RecordFile::blockRows() const { return d->blockRows; }

// Index memory from capacities, after shrink_to_fit. For example, 1,000,000 rows in blocks of 256
// need about 3,908 offsets and 3,907 record numbers, roughly 47 KB.
qsizetype RecordFile::indexBytes() const
{
    return qsizetype(d->starts.capacity() * sizeof(qint64) + d->firstRecords.capacity() * sizeof(quint32));
}

void RecordFile::readBlock(qint64 block, RecordSink &sink) const
{
    using namespace detail;
    // A block outside the range reads nothing.
    if (block < 0 || block >= blockCount())
        return;
    // The block's bytes run from its own start to the next block's start, or to the end entry for
    // the last block.
    const qint64 from = d->starts[size_t(block)], to = d->starts[size_t(block) + 1];
    QByteArray bytes(to - from, Qt::Uninitialized);
    // pread: no shared file position, so readers on other threads cannot interfere.
    const int fd = d->file->handle();
    // Partial reads continue, and a read interrupted by a signal is retried.
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(from + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CdsError(QStringLiteral("Cannot read file \"%1\". %2")
                               .arg(d->path, systemReason(errno)));
        // Zero bytes means the file is now shorter than the records were when the file was opened.
        if (got == 0)
            invalid(d->path, QStringLiteral("the file ends at offset %1 although it had %2 bytes when it "
                                            "was opened (it was cut short while being read)")
                                 .arg(from + done)
                                 .arg(d->starts.back()));
        done += got;
    }

    // The bytes were checked when the file was opened; a failure here means the file was
    // changed in place since, and the reader's own checks say so.
    Cursor c(bytes, d->path);
    const int fieldCount = int(d->fields.size());
    const bool ansiBytes = sink.takesAnsiBytes();
    std::vector<uchar> bitmap(static_cast<size_t>(d->bitmapBytes));
    // The last block may be short. For example, 1000 rows in blocks of 256 leave 232 rows for
    // block 3.
    const qint64 want = std::min<qint64>(d->blockRows, d->rows - block * d->blockRows);
    quint32 record = d->firstRecords[size_t(block)];
    // `record` counts every record, hidden ones included, for messages. `n` counts only the rows
    // given to the sink.
    for (qint64 n = 0; n < want; ++record) {
        const quint8 status = c.u8("a record");
        copyBitmap(bitmap, c.take(d->bitmapBytes, "a record"));
        QVector<QVariant> values(fieldCount);
        for (int i = 0; i < fieldCount; ++i)
            if (fieldState(bitmap.data(), i) == 0)
                values[i] = readValue<true>(c, d->fields[size_t(i)], i, record, ansiBytes);
        // Superseded or deleted records are decoded only to stay aligned, and the sink never sees
        // them.
        if (status & (kStatusSuperseded | kStatusDeleted))
            continue;
        sink.addRow(values);
        ++n;
    }
}

} // namespace rpt::cds
