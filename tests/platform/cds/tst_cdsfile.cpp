// Client-dataset files: byte-exact known encodings, round trips of every field kind
// through both formats, change logs, hostile input and file errors.

#include "platform/cds/CdsFile.h"
#include "platform/core/CodePage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <cmath>

using namespace rpt;
using namespace rpt::cds;

// Tests the client-dataset reader and writer in both the binary and the XML format. It checks
// byte-exact output against stored fixtures and single values, round trips of a table holding
// every field kind, change-log resolution, the writer's refusals and coercions, and the rejection
// of cut, patched, hand-assembled and special-file input. Helpers in the anonymous namespace build
// tables (def, table, everyKind), read them back from memory (readBack) or in place through
// RecordFile (readInPlace, inPlaceError), and assemble raw binary packets (Packet, patched).
// Failures are expected as CdsError, and many tests require the same message whether the bytes
// come from memory, from readFile or from an in-place open. The two metatype declarations let
// Format and TFieldType serve as QFETCH columns.
Q_DECLARE_METATYPE(rpt::cds::Format)
Q_DECLARE_METATYPE(rpt::TFieldType)

namespace {

// Directory of the stored fixtures; the trailing slash lets file names be appended directly.
const QString kData = QStringLiteral(RPT_TEST_DATA "/cds/");

// Whole contents of a stored fixture, used as expected bytes or as input to corrupt.
QByteArray fixture(const QString &name)
{
    QFile f(kData + name);
    // A missing fixture aborts the whole run with qFatal rather than failing one test, so later
    // comparisons never run against empty bytes.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

// The parse result is dereferenced unchecked, so every literal passed here must be a valid
// decimal. compareTables compares decimals by their text, so the number of places written is part
// of the expectation.
QVariant dec(const char *text) { return QVariant::fromValue(*Decimal::fromString(QString::fromLatin1(text))); }
// Builds a UTC QDateTime; the time parts default to midnight, so utc(1899, 12, 30) is that day at
// 00:00:00.000.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Precision is set after construction because the TFieldDef constructor used here takes only name,
// type and size.
TFieldDef def(const QString &name, TFieldType t, int size = 0, int precision = 0)
{
    TFieldDef d(name, t, size);
    d.Precision = precision;
    return d;
}

// Field definitions are appended in order and rows are copied as given; nothing checks that each
// row has one value per field.
CdsTable table(const QList<TFieldDef> &defs, const std::vector<QVector<QVariant>> &rows)
{
    CdsTable t;
    for (const TFieldDef &d : defs)
        t.fieldDefs.append(d);
    t.rows = rows;
    return t;
}

// The name handed to readBytes is the one its error messages begin with, as corruptInput checks.
CdsTable readBack(const QByteArray &bytes)
{
    CdsTable t;
    readBytes(bytes, t, QStringLiteral("test.cds"));
    return t;
}

// Exact comparison: same QVariant type, same value, decimals with the same scale.
void compareTables(const CdsTable &got, const CdsTable &want)
{
    // A failing QCOMPARE here returns only from this helper, so tests that go on afterwards check
    // QTest::currentTestFailed() first.
    QCOMPARE(got.fieldDefs.size(), want.fieldDefs.size());
    for (int i = 0; i < want.fieldDefs.size(); ++i) {
        const TFieldDef &g = got.fieldDefs[i], &w = want.fieldDefs[i];
        QCOMPARE(g.Name, w.Name);
        // Types are compared through their names so a mismatch prints readable names instead of
        // enum numbers.
        QCOMPARE(fieldTypeName(g.DataType), fieldTypeName(w.DataType));
        QCOMPARE(g.Size, w.Size);
        // Precision is compared only for decimal types; for other kinds the reader's value is not
        // checked.
        if (isDecimalType(w.DataType))
            QCOMPARE(g.Precision, w.Precision);
        QCOMPARE(g.Required, w.Required);
        QCOMPARE(g.ReadOnly, w.ReadOnly);
    }
    QCOMPARE(got.rows.size(), want.rows.size());
    // Values are walked by the expected table's field count; a row shorter than that in either
    // table is indexed past its end.
    for (size_t r = 0; r < want.rows.size(); ++r) {
        for (int i = 0; i < want.fieldDefs.size(); ++i) {
            const QVariant &g = got.rows[r][i], &w = want.rows[r][i];
            const QByteArray where = QStringLiteral("row %1 field %2").arg(r).arg(want.fieldDefs[i].Name).toUtf8();
            // An invalid QVariant is NULL; a valid empty string or empty byte array must stay
            // non-NULL, and the reverse.
            if (!w.isValid()) {
                QVERIFY2(!g.isValid(), where + " should be NULL, got " + g.toString().toUtf8());
                continue;
            }
            QVERIFY2(g.isValid(), where + " is NULL");
            QVERIFY2(g.userType() == w.userType(),
                     where + ": type " + g.typeName() + " instead of " + w.typeName());
            // Decimals compare by text so scale counts ("5" differs from "5.00"); NaN needs its
            // own test because NaN never equals itself.
            if (w.userType() == qMetaTypeId<Decimal>())
                QCOMPARE(g.value<Decimal>().toString(), w.value<Decimal>().toString());
            else if (w.userType() == QMetaType::Double && std::isnan(w.toDouble()))
                QVERIFY2(std::isnan(g.toDouble()), where);
            else
                QVERIFY2(g == w, where + ": " + g.toString().toUtf8() + " instead of " + w.toString().toUtf8());
        }
    }
}

// A file's rows read in place, a block at a time; nullopt when it is not read in place.
std::optional<CdsTable> readInPlace(const QString &path, int blockRows)
{
    // A null RecordFile means the file is not read in place (changelog.cds in the in-place data,
    // for example) and gives nullopt.
    const std::unique_ptr<RecordFile> file = RecordFile::open(path, blockRows);
    if (!file)
        return std::nullopt;
    CdsTable t;
    // The table takes its fields from the open file before any block is read, since readBlock
    // appends rows shaped by them.
    t.setFields(file->fields());
    for (qint64 b = 0; b < file->blockCount(); ++b)
        file->readBlock(b, t);
    if (qint64(t.rows.size()) != file->rowCount())
        t.rows.clear();   // a wrong count shows as a difference
    return t;
}

// The message opening a file in place gives, or for a file it leaves to the reader, the
// reader's (as the modules load it); "" when it opens.
QString inPlaceError(const QString &path)
{
    // A throw from RecordFile::open itself is caught as well; a successful open returns "" without
    // reading any block, so only errors found at open time show here.
    try {
        if (!RecordFile::open(path))
            readFile(path);
    } catch (const CdsError &e) {
        return e.message();
    }
    return QString();
}

// Always the same name, temp.cds, so a second call in one directory truncates and rewrites the
// same path; an empty return means the open or the write failed.
QString writeTemp(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("temp.cds"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A hand-assembled binary packet, for records and metadata that our writer never produces.
struct Packet {
    // Field descriptors in order: each is a name with a one-byte length, u16 size, u16 raw type
    // word, a zero u16, the u16 count of its properties, then those properties' bytes.
    QByteArray meta;
    // Number of descriptors in meta, written as the header's u16 field count.
    int fields = 0;
    QByteArray props;
    // Packet-level properties, written after the descriptors behind their u16 count propCount.
    int propCount = 0;
    QByteArray records;
    // Written as the header's record count; it counts record() calls, not bytes.
    quint32 recordCount = 0;

    // Little-endian encoders; all multi-byte numbers in the packet use this byte order.
    static QByteArray u16(quint16 v) { QByteArray b(2, 0); qToLittleEndian(v, b.data()); return b; }
    static QByteArray u32(quint32 v) { QByteArray b(4, 0); qToLittleEndian(v, b.data()); return b; }
    // One length byte and then the bytes, so a name must stay under 256 bytes.
    static QByteArray name(const QByteArray &n) { return char(n.size()) + n; }

    // The size and type word go out unchecked, so a test can declare widths and type words that
    // the writer would never use.
    Packet &field(const QByteArray &n, quint16 size, quint16 type, const QByteArray &fieldProps = {}, int nprops = 0)
    {
        meta += name(n) + u16(size) + u16(type) + u16(0) + u16(quint16(nprops)) + fieldProps;
        ++fields;
        return *this;
    }
    static QByteArray widthProp(quint16 w) { return name("WIDTH") + u16(2) + u16(2) + u16(w); }
    // A CHANGE_LOG property: u16 4 and type word 0x0082, then a u32 count of entries and the
    // entries as u32s; corruptInput relies on the entries being read as triples.
    Packet &changeLog(const std::vector<quint32> &entries)
    {
        props += name("CHANGE_LOG") + u16(4) + u16(0x0082) + u32(quint32(entries.size()));
        for (quint32 e : entries)
            props += u32(e);
        ++propCount;
        return *this;
    }
    // Records are raw hex with spaces allowed; each call adds one to recordCount whatever the byte
    // length.
    Packet &record(const char *hex)
    {
        records += QByteArray::fromHex(hex);
        ++recordCount;
        return *this;
    }
    // Header layout built here: u32 signature at 0, u16 1 at 4, u16 0 at 6, u32 header size 24 at
    // 8, u16 field count at 12, u32 record count at 14, u32 3 at 18, u16 data offset at 22.
    QByteArray bytes() const
    {
        // Metadata is the descriptors, then the packet property count and properties.
        const QByteArray m = meta + u16(quint16(propCount)) + props;
        // The data offset is 24 plus the metadata size: one field "A" with no properties gives a
        // 10-byte descriptor, 12 bytes of metadata with the count, and offset 36.
        return u32(0xBDE01996) + u16(1) + u16(0) + u32(24) + u16(quint16(fields)) + u32(recordCount)
               + u32(3) + u16(quint16(24 + m.size())) + m + records;
    }
};

// Overwrites bytes at offset with the decoded hex and keeps the length, so one header field can be
// spoiled while the rest stays valid.
QByteArray patched(QByteArray b, int offset, const char *hex)
{
    const QByteArray p = QByteArray::fromHex(hex);
    b.replace(offset, p.size(), p);
    return b;
}

// Every field kind, with the edge values of each; row 1 is all NULL.
CdsTable everyKind()
{
    // Twenty-two fields and five rows: row 0 holds minima, row 1 all NULL, row 2 maxima with empty
    // texts and byte arrays, row 3 ordinary values, row 4 zeros and special values such as
    // infinity.
    TFieldDef autoInc = def(QStringLiteral("AUTO"), ftAutoInc);
    autoInc.ReadOnly = true; // an auto-increment field always reads back read-only
    TFieldDef required = def(QStringLiteral("I32"), ftInteger);
    required.Required = true;
    // Every byte value from 0 to 255 once, so a blob must keep bytes that text handling would
    // change.
    QByteArray allBytes(256, 0);
    for (int i = 0; i < 256; ++i)
        allBytes[i] = char(i);
    // Line breaks, a tab and XML-special characters check that memos keep them exactly in both
    // formats.
    const QString big5Memo = QStringLiteral("第一行\r\n第二行\n\t結束 &<>\"'");
    // Several values fill their fields exactly: "1234567890" in S of size 10, "12345678" in WS of
    // size 8, four bytes in BY of size 4 and 300 in VB of size 300.
    return table(
        {def("I16", ftSmallint), required, def("W16", ftWord), autoInc, def("I64", ftLargeint),
         def("B", ftBoolean), def("F", ftFloat), def("CUR", ftCurrency), def("DEC", ftBCD, 4, 18),
         def("FMT", ftFMTBcd, 10, 38), def("D", ftDate), def("T", ftTime), def("DT", ftDateTime),
         def("TS", ftTimeStamp), def("S", ftString, 10), def("FC", ftFixedChar, 6),
         def("WS", ftWideString, 8), def("M", ftMemo), def("WM", ftWideMemo), def("BL", ftBlob),
         def("BY", ftBytes, 4), def("VB", ftVarBytes, 300)},
        {
            {QVariant(-32768), QVariant(INT_MIN), QVariant(0), QVariant(1), QVariant(qlonglong(LLONG_MIN)),
             QVariant(false), QVariant(-1.5e-300), QVariant(-0.01), dec("-12345678901234.5678"),
             dec("-0.0000000001"), QVariant(QDate(1, 1, 1)), QVariant(QTime(0, 0)),
             QVariant(utc(1899, 12, 30)), QVariant(utc(1752, 9, 14, 0, 0, 0, 1)),
             QVariant(QStringLiteral("中文字五個")), QVariant(QStringLiteral("ab")),
             QVariant(QStringLiteral("\U0001D11E中")), QVariant(big5Memo),
             QVariant(QStringLiteral("寬字 memo \U0001F600")), QVariant(allBytes),
             QVariant(QByteArray("\x00\x01\x02\x03", 4)), QVariant(QByteArray(300, 'v'))},
            QVector<QVariant>(22),
            {QVariant(32767), QVariant(INT_MAX), QVariant(65535), QVariant(INT_MAX), QVariant(qlonglong(LLONG_MAX)),
             QVariant(true), QVariant(DBL_MAX), QVariant(1e15), dec("99999999999999.9999"),
             dec("9999999999999999999999999999.9999999999"), QVariant(QDate(9999, 12, 31)),
             QVariant(QTime(23, 59, 59, 999)), QVariant(utc(9999, 12, 31, 23, 59, 59, 999)),
             QVariant(utc(1600, 2, 29, 12, 34, 56, 789)), QVariant(QLatin1String("")),
             QVariant(QLatin1String("")), QVariant(QLatin1String("")), QVariant(QLatin1String("")),
             QVariant(QLatin1String("")), QVariant(QByteArray("")), QVariant(QByteArray("\xff\xff\xff\xff")),
             QVariant(QByteArray(""))},
            {QVariant(7), QVariant(-7), QVariant(7), QVariant(7), QVariant(qlonglong(7)), QVariant(true),
             QVariant(134.85000000000002), QVariant(0.1), dec("0.0000"), dec("7.0000000000"),
             QVariant(QDate(1993, 1, 1)), QVariant(QTime(10, 0)), QVariant(utc(1995, 2, 2, 1, 5, 3)),
             QVariant(utc(2024, 2, 29, 23, 0)), QVariant(QStringLiteral("<&\"'>,;")),
             QVariant(QStringLiteral("x y")), QVariant(QStringLiteral("a\r\nb\tc")),
             QVariant(QStringLiteral("&#013; is text")), QVariant(QStringLiteral("\r\n")),
             QVariant(QByteArray("\r\n")), QVariant(QByteArray("\0\0\0\0", 4)),
             QVariant(QByteArray(254, '\0'))},
            {QVariant(0), QVariant(0), QVariant(0), QVariant(0), QVariant(qlonglong(0)), QVariant(false),
             QVariant(std::numeric_limits<double>::infinity()), QVariant(-2.5), dec("-0.0001"),
             dec("0.0000000000"), QVariant(QDate(1600, 2, 29)), QVariant(QTime(0, 0, 0, 1)),
             QVariant(utc(1, 1, 1, 0, 0, 0, 1)), QVariant(utc(9999, 12, 31, 23, 59, 59, 999)),
             QVariant(QStringLiteral("1234567890")), QVariant(QStringLiteral("六字")),
             QVariant(QStringLiteral("12345678")), QVariant(QString(QChar(0x3000))),
             QVariant(QString(QChar(0xFFFD))), QVariant(QByteArray(1, '\0')),
             QVariant(QByteArray("abcd")), QVariant(QByteArray(1, 'z'))},
        });
}

} // namespace

// A QObject whose private slots QtTest runs as test functions; each name_data slot supplies rows
// for the slot of the same name.
class TstCdsFile : public QObject {
    Q_OBJECT

private slots:
    // ---- the worked example file and its XML twin
    void workedExample_data()
    {
        // Both fixtures must read to the same table: ID 1 with "Ann", ID 2 with a NULL name.
        QTest::addColumn<QString>("file");
        QTest::newRow("binary") << "tiny.cds";
        QTest::newRow("xml") << "tiny.xml";
    }
    void workedExample()
    {
        QFETCH(QString, file);
        // readFile takes the file path; the format is found from the content, since both fixtures
        // go through the same call.
        const CdsTable t = readFile(kData + file);
        compareTables(t, table({def("ID", ftInteger), def("NAME", ftString, 10)},
                               {{QVariant(1), QVariant(QStringLiteral("Ann"))}, {QVariant(2), QVariant()}}));
    }

    void writerReproducesWorkedExample()
    {
        // The same table as workedExample, so writing it must reproduce the fixture byte for byte.
        const CdsTable t = table({def("ID", ftInteger), def("NAME", ftString, 10)},
                                 {{QVariant(1), QVariant(QStringLiteral("Ann"))}, {QVariant(2), QVariant()}});
        WriteOptions us;
        // The fixture carries this locale, so it must be set to match; without options the writer
        // uses another one, checked below.
        us.lcid = 1033;
        QCOMPARE(writeBytes(t, Format::Binary, us).toHex(' '), fixture("tiny.cds").toHex(' '));
        // The XML twin, with the encoding named because our XML is UTF-8.
        QByteArray xml = fixture("tiny.xml");
        // Inserting the attribute before standalone= gives the exact bytes the writer emits.
        xml.replace("standalone=", "encoding=\"UTF-8\" standalone=");
        QCOMPARE(writeBytes(t, Format::Xml, us), xml);
        // Without options the packet carries the Traditional Chinese locale.
        QVERIFY(writeBytes(t).contains(QByteArray::fromHex("044C4349440400010004040000")));
    }

    void autoIncDescriptor()
    {
        // An auto-increment field with no rows; its descriptor begins right after the 24-byte
        // header.
        const QByteArray b = writeBytes(table({def("CustNo", ftAutoInc)}, {}));
        // The 37 bytes after the header are the field's whole descriptor, including the property
        // the writer adds for this kind, compared against a fixed sequence.
        QCOMPARE(b.mid(24, 37).toHex(' '),
                 QByteArray::fromHex("06437573744E6F 0400 0100 0200 0100 0753554254595045 0200 4900 "
                                     "0800 4175746F696E6300")
                     .toHex(' '));
    }

    // ---- single values whose bytes are known
    void knownEncodings_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QVariant>("expected"); // when it differs from the value written
        // Each row writes one value into a one-field table; expected is left invalid when the
        // value should read back unchanged.
        auto add = [](const char *name, TFieldType t, int size, int prec, const QVariant &v, const char *hex,
                      const QVariant &back = QVariant()) {
            QTest::newRow(name) << t << size << prec << v << QByteArray::fromHex(hex) << back;
        };
        // The hex strings are the exact value bytes the writer must put after a record's two
        // leading bytes.
        add("date 1993-01-01", ftDate, 0, 0, QDate(1993, 1, 1), "0C1A0B00");
        add("time 10:00", ftTime, 0, 0, QTime(10, 0), "00512502");
        add("timestamp", ftDateTime, 0, 0, utc(1995, 2, 2, 1, 5, 3), "000CDBC6B59DCC42");
        add("timestamp at midnight", ftDateTime, 0, 0, utc(1988, 4, 18), "00004648C184CC42");
        add("float", ftFloat, 0, 0, 2777815.0, "000000806B314541");
        add("boolean true", ftBoolean, 0, 0, true, "0100");
        add("boolean false", ftBoolean, 0, 0, false, "0000");
        add("string", ftString, 24, 0, QStringLiteral("Argentina"), "09417267656E74696E61");
        add("big5 string", ftString, 24, 0, QStringLiteral("中文"), "04A4A4A4E5");
        add("string of width 255", ftString, 255, 0, QStringLiteral("ab"), "02006162");
        add("bcd right-aligned", ftBCD, 2, 10, dec("-123.45"), "0A82000001234500");
        // The value reads back with the field's two places, "5.00", because the stored form
        // carries the field scale.
        add("bcd positive takes the field scale", ftBCD, 2, 10, dec("5"), "0A02000000050000", dec("5.00"));
        add("bcd odd precision keeps every digit", ftBCD, 0, 5, dec("12345"), "050012345000");
        add("fmtbcd", ftFMTBcd, 1, 3, dec("-0.5"), "03810050");
        add("wide string", ftWideString, 10, 0, QStringLiteral("A中"), "0441002D4E");
        add("memo", ftMemo, 0, 0, QStringLiteral("a\r\n"), "03000000610D0A");
        add("sql timestamp", ftTimeStamp, 0, 0, utc(2001, 2, 3, 4, 5, 6, 7),
            "D107 0200 0300 0400 0500 0600 C0CF6A00");
        add("largeint", ftLargeint, 0, 0, qlonglong(-2), "FEFFFFFFFFFFFFFF");
        add("word", ftWord, 0, 0, 65535, "FFFF");
        // Fixed-width bytes are padded with zeros to the size or cut to it: "a" in 3 bytes reads
        // back as "a\0\0" and "abc" in 2 as "ab".
        add("fixed bytes padded", ftBytes, 3, 0, QByteArray("a"), "610000", QByteArray("a\0\0", 3));
        add("fixed bytes cut", ftBytes, 2, 0, QByteArray("abc"), "6162", QByteArray("ab"));
        add("var bytes", ftVarBytes, 10, 0, QByteArray("ab"), "026162");
    }
    void knownEncodings()
    {
        QFETCH(TFieldType, type);
        QFETCH(int, size);
        QFETCH(int, precision);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, bytes);
        QFETCH(QVariant, expected);
        const CdsTable t = table({def("V", type, size, precision)}, {{value}});
        // writeBytes without a format is used, so these encodings are those of the binary form.
        const QByteArray out = writeBytes(t);
        // The record is the last thing in the file: status 0, bitmap 0, the value.
        QCOMPARE(out.right(bytes.size() + 2).toHex(' '), (QByteArray(2, '\0') + bytes).toHex(' '));
        // Reading the bytes back must give the expected value as well, which also checks the
        // decoder's side of each row.
        const CdsTable back = readBack(out);
        QCOMPARE(back.rows.size(), size_t(1));
        // expected stands in only when the written value is not the one read back.
        const QVariant want = expected.isValid() ? expected : value;
        if (want.userType() == qMetaTypeId<Decimal>())
            QCOMPARE(back.rows[0][0].value<Decimal>().toString(), want.value<Decimal>().toString());
        else
            QCOMPARE(back.rows[0][0], want);
    }

    // ---- every field kind through both formats
    void roundTrip_data()
    {
        // Shared by several tests below, whose _data slots call this one.
        QTest::addColumn<Format>("format");
        QTest::newRow("binary") << Format::Binary;
        QTest::newRow("xml") << Format::Xml;
    }
    void roundTrip()
    {
        // Binary or XML, chosen by the data row.
        QFETCH(Format, format);
        const CdsTable t = everyKind();
        // The rows must come back with the same QVariant types and values, decimals with the same
        // scale.
        compareTables(readBack(writeBytes(t, format)), t);
        // Stops here so a failed comparison is not followed by a second, less clear one.
        if (QTest::currentTestFailed())
            return;
        // Reading gives back a table that writes to the very same bytes.
        QCOMPARE(writeBytes(readBack(writeBytes(t, format)), format), writeBytes(t, format));
    }

    // Fixed files of every kind: reading them must keep giving the same table, and the
    // writer must keep producing them byte for byte.
    void everyKindFixtures_data()
    {
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("file");
        QTest::newRow("binary") << Format::Binary << "allkinds.cds";
        QTest::newRow("xml") << Format::Xml << "allkinds.xml";
    }
    void everyKindFixtures()
    {
        QFETCH(Format, format);
        QFETCH(QString, file);
        // With the variable set, the fixtures are rewritten from everyKind first, so the byte
        // check below then only confirms the writer is stable.
        if (qEnvironmentVariableIsSet("RPT_WRITE_CDS_FIXTURES"))
            writeFile(kData + file, everyKind(), format);
        // The fixed file must still read to everyKind's table, catching reader changes that round
        // trips alone would hide.
        compareTables(readFile(kData + file), everyKind());
        // QVERIFY rather than QCOMPARE, so a mismatch does not print two large byte arrays.
        QVERIFY(writeBytes(everyKind(), format) == fixture(file));
    }

    // The same binary and XML rows as roundTrip.
    void largeValues_data() { roundTrip_data(); }
    void largeValues()
    {
        QFETCH(Format, format);
        QString memo;
        // Each line holds the memo's length so far, so lines differ and a shift or dropped chunk
        // shows; the loop stops at the first length of at least 1 MiB.
        while (memo.size() < 1024 * 1024)
            memo += QStringLiteral("報表第%1行 <&>\r\n").arg(memo.size());
        // 1 MiB plus 3 bytes, so the blob is not a round size; char(i * 7) repeats with a period
        // of 256 bytes.
        QByteArray blob(1024 * 1024 + 3, '\0');
        for (int i = 0; i < blob.size(); ++i)
            blob[i] = char(i * 7);
        // The second row has NULL memos beside a large blob, so NULLs must survive next to large
        // values.
        const CdsTable t = table({def("M", ftMemo), def("B", ftBlob), def("W", ftWideMemo)},
                                 {{memo, blob, memo}, {QVariant(), blob, QVariant()}});
        compareTables(readBack(writeBytes(t, format)), t);
    }

    // ---- ANSI text is cut to the field size in bytes, never inside a character
    void ansiTruncation_data()
    {
        QTest::addColumn<Format>("format");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        // Every case runs once per format; the data tag is prefixed with the format name.
        for (Format f : {Format::Binary, Format::Xml}) {
            const char *fn = f == Format::Binary ? "binary" : "xml";
            QTest::addRow("%s: ascii cut", fn) << f << 3 << "abcdef" << "abc";
            QTest::addRow("%s: big5 at the limit", fn) << f << 6 << "中文字" << "中文字";
            // Each character takes two bytes, so three need 6; with 5 bytes the third would be
            // split and is dropped whole, leaving 4 bytes.
            QTest::addRow("%s: big5 cut on a boundary", fn) << f << 5 << "中文字" << "中文";
            // 'a' takes 1 byte and '中' 2, so with 2 bytes only "a" fits and "b" is not placed
            // after the dropped character.
            QTest::addRow("%s: mixed cut before a lead byte", fn) << f << 2 << "a中b" << "a";
            QTest::addRow("%s: 25 characters fill 50 bytes", fn) << f << 50 << QString(25, QChar(0x5831))
                                                                << QString(25, QChar(0x5831));
            // 26 two-byte characters need 52 bytes, two past the 50-byte field, so exactly one is
            // lost.
            QTest::addRow("%s: 26 characters lose the last", fn) << f << 50 << QString(26, QChar(0x5831))
                                                                << QString(25, QChar(0x5831));
            // A character with no code-page mapping is stored as one "?" and the text after it is
            // kept.
            QTest::addRow("%s: unmappable becomes ?", fn) << f << 10 << QStringLiteral("\U0001F600x") << "?x";
        }
    }
    void ansiTruncation()
    {
        QFETCH(Format, format);
        QFETCH(int, size);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        // Each row writes a single value into a one-field table and reads it back from memory.
        const CdsTable back = readBack(writeBytes(table({def("S", ftString, size)}, {{value}}), format));
        QCOMPARE(back.rows[0][0].toString(), stored);
    }

    void wideTruncationKeepsSurrogatePairs()
    {
        for (Format f : {Format::Binary, Format::Xml}) {
            // The width counts UTF-16 units: "abcd" keeps 3, while "ab" plus a surrogate pair
            // would need 4 and loses the whole pair rather than half of it.
            const CdsTable back = readBack(
                writeBytes(table({def("W", ftWideString, 3)}, {{QStringLiteral("ab\U0001F600")}, {QStringLiteral("abcd")}}), f));
            QCOMPARE(back.rows[0][0].toString(), QStringLiteral("ab"));
            QCOMPARE(back.rows[1][0].toString(), QStringLiteral("abc"));
        }
        // 200 characters are 400 bytes: more than a 1-byte length prefix can count.
        const QString full(200, QChar(0x4E2D));
        // Written in the default binary form, whose length prefix is under test here.
        const CdsTable wide = table({def("W", ftWideString, 200)}, {{full}});
        QCOMPARE(readBack(writeBytes(wide)).rows[0][0].toString(), full);
    }

    // ---- the header record handed to the print modules
    void headerRecordShape()
    {
        QTemporaryDir dir;
        TFieldDefs defs;
        // Twenty-six fields, all strings of 50 except Field13, which is a memo.
        for (int i = 0; i < 26; ++i)
            defs.Add(QStringLiteral("Field%1").arg(i), i == 13 ? ftMemo : ftString, i == 13 ? 0 : 50);
        CdsTable header;
        header.fieldDefs = defs;
        QVector<QVariant> row(26);
        row[1] = QStringLiteral("2024/01/01");
        row[11] = QString(26, QChar(0x5E97)); // 52 bytes in a 50-byte field
        row[12] = QStringLiteral("寶明國際股份有限公司");
        row[13] = QStringLiteral("頁尾第一行\r\n頁尾第二行");
        // An empty string, unlike the unset values, must come back as a valid, non-NULL value.
        row[25] = QStringLiteral("");
        header.rows.push_back(row);
        const QString path = dir.filePath(QStringLiteral("temp2.cds"));
        // Written to and read from a real file, not from memory.
        writeFile(path, header);
        const CdsTable back = readFile(path);
        QCOMPARE(back.fieldDefs.size(), 26);
        for (int i = 0; i < 26; ++i) {
            QCOMPARE(back.fieldDefs[i].Name, QStringLiteral("Field%1").arg(i));
            QCOMPARE(back.fieldDefs[i].DataType, i == 13 ? ftMemo : ftString);
            QCOMPARE(back.fieldDefs[i].Size, i == 13 ? 0 : 50);
        }
        QCOMPARE(back.rows.size(), size_t(1));
        // The expectation is shortened to the 25 characters that fit 50 bytes; the other values
        // must come back unchanged.
        row[11] = QString(25, QChar(0x5E97));
        for (int i = 0; i < 26; ++i)
            QCOMPARE(back.rows[0][i], row[i]);
        // row[0] was never set, so it must read back NULL.
        QVERIFY(!back.rows[0][0].isValid());
        QVERIFY(back.rows[0][25].isValid());
    }

    void fieldNamesAndOrder_data() { roundTrip_data(); }
    void fieldNamesAndOrder()
    {
        QFETCH(Format, format);
        // A 301-character name, longer than one length byte can count.
        const QString longName = QStringLiteral("欄") + QString(300, u'n');
        // Names with spaces, punctuation, non-ASCII text, a duplicate "ID", a leading digit, an
        // empty name, a tab and "RowState" (also the name of a row attribute in XML) must all keep
        // their values in position.
        const CdsTable t = table({def("Species No", ftInteger), def("Length (cm)", ftFloat), def("State/Prov", ftString, 5),
                                  def("金額", ftInteger), def("RowState", ftInteger), def("ID", ftInteger),
                                  def("ID", ftInteger), def("1st", ftInteger), def(longName, ftInteger), def("", ftInteger),
                                  def("１號", ftInteger), def("a\tb", ftInteger)},
                                 {{1, 2.5, "AB", 3, 4, 5, 6, 7, 8, 9, 10, 11}});
        // Values are compared by position, so the duplicate names must not be merged.
        compareTables(readBack(writeBytes(t, format)), t);
    }

    void hugeMetadataGoesWithoutDataOffset()
    {
        TFieldDefs defs;
        QVector<QVariant> row;
        for (int i = 0; i < 400; ++i) {
            // About 205 characters per name over 400 fields makes the metadata far larger than the
            // u16 data offset can hold.
            defs.Add(QStringLiteral("F%1_").arg(i) + QString(200, u'x'), ftInteger);
            row.append(i);
        }
        CdsTable t;
        t.fieldDefs = defs;
        t.rows.push_back(row);
        const QByteArray b = writeBytes(t);
        // Confirms the output really is beyond what a 16-bit offset reaches.
        QVERIFY(b.size() > 65535);
        // The u32 at 18 is 1 instead of the 3 Packet writes, and the u16 data offset at 22 is
        // zero; the reader must still find the records.
        QCOMPARE(b.mid(18, 6).toHex(), QByteArray("010000000000"));
        compareTables(readBack(b), t);
    }

    // ---- change logs load as their current rows
    void changeLogFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("binary") << "changelog.cds";
        QTest::newRow("xml") << "changelog.xml";
    }
    void changeLogFiles()
    {
        QFETCH(QString, file);
        // An auto-increment field reads back read-only, so the expected definition has to say so.
        TFieldDef id = def("ID", ftAutoInc);
        id.ReadOnly = true;
        // Only the current rows are expected; versions the change log replaced or removed do not
        // appear.
        compareTables(readFile(kData + file),
                      table({id, def("NAME", ftString, 20), def("AMOUNT", ftInteger)},
                            {{1, QStringLiteral("Annie"), 10}, {2, QStringLiteral("Bob"), 20}}));
    }

    void changeLogNullVersusUnchanged()
    {
        // A modified version: field A "not changed" (2), field B NULL (1).
        Packet linked;
        // Two triples in the log; their meaning is given by the comment above.
        linked.field("A", 4, 1).field("B", 4, 1).changeLog({1, 0, 4, 2, 1, 8});
        // Each record begins with its status byte and null-bitmap byte before the field values.
        linked.record("05 00 01000000 02000000").record("0C 06");
        compareTables(readBack(linked.bytes()), table({def("A", ftInteger), def("B", ftInteger)}, {{1, QVariant()}}));

        // Without an earlier version "not changed" and "not seen" both read as NULL, and
        // superseded or deleted versions stay hidden.
        Packet loose;
        // No change log here: each record's status byte alone decides whether it shows.
        loose.field("A", 4, 1).field("B", 4, 1);
        loose.record("00 0E").record("01 00 01000000 02000000").record("02 00 01000000 02000000").record("08 00 03000000 04000000");
        compareTables(readBack(loose.bytes()),
                      table({def("A", ftInteger), def("B", ftInteger)}, {{QVariant(), QVariant()}, {3, 4}}));
    }

    // ---- decimals in both encodings the format allows
    void bcdFixture()
    {
        // A stored binary file with a ten-digit, two-place BCD field.
        const CdsTable t = readFile(kData + QStringLiteral("bcd.cds"));
        QCOMPARE(t.fieldDefs[0].DataType, ftBCD);
        QCOMPARE(t.fieldDefs[0].Precision, 10);
        QCOMPARE(t.fieldDefs[0].Size, 2);
        QStringList values;
        for (const auto &r : t.rows)
            values << r[0].value<Decimal>().toString();
        // All four values are shown with the field's two places, "0.00" included.
        QCOMPARE(values, QStringList({"-123.45", "-123.45", "0.00", "99999999.99"}));
    }

    void bcdValuesBeyondTheFieldKeepTheirDigits()
    {
        // More places than the field's scale, or more digits than its precision, are
        // stored exactly while the field's bytes can hold them.
        const CdsTable t = table({def("D", ftBCD, 2, 10)}, {{dec("1.005")}, {dec("123456789.5")}});
        const CdsTable back = readBack(writeBytes(t));
        QCOMPARE(back.rows[0][0].value<Decimal>().toString(), QStringLiteral("1.005"));
        // The second value has 11 digits, one more than the precision, yet it is kept and padded
        // to the field's two places: 123456789.5 becomes "123456789.50".
        QCOMPARE(back.rows[1][0].value<Decimal>().toString(), QStringLiteral("123456789.50"));
    }

    // ---- the writer refuses what it cannot store, naming field and row
    void writerRejects_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("message");
        QTest::newRow("string without size") << ftString << 0 << QVariant("x") << Format::Binary
                                             << "Cannot write field \"V\": a ftString field needs a size from 1 to 65535, not 0";
        QTest::newRow("unknown type") << ftUnknown << 0 << QVariant(1) << Format::Binary
                                      << "Cannot write field \"V\": the field type is unknown";
        QTest::newRow("smallint overflow") << ftSmallint << 0 << QVariant(40000) << Format::Binary
                                           << "Cannot write field \"V\" of row 1: 40000 is out of range for ftSmallint";
        QTest::newRow("word negative") << ftWord << 0 << QVariant(-1) << Format::Xml
                                       << "Cannot write field \"V\" of row 1: -1 is out of range for ftWord";
        QTest::newRow("text in an integer") << ftInteger << 0 << QVariant("abc") << Format::Binary
                                            << "Cannot write field \"V\" of row 1: \"abc\" is not a valid ftInteger value";
        // The test gives BCD fields precision 4, so this 20-digit value cannot fit.
        QTest::newRow("decimal too large") << ftBCD << 0 << dec("12345678901234567890") << Format::Binary
                                           << "Cannot write field \"V\" of row 1: 12345678901234567890 does not fit precision 4, scale 0";
        QTest::newRow("date before year 1") << ftDate << 0 << QVariant(QDate(-5, 1, 1)) << Format::Binary
                                            << "Cannot write field \"V\" of row 1: the date -0005-01-01 is outside 0001-01-01 to 9999-12-31";
        // The data tag holds "field name", so writerRejects names this field "V\x02"; the error
        // then concerns the name, not the value.
        QTest::newRow("control character in an xml field name") << ftString << 10 << QVariant("a") << Format::Xml
                                                               << "Cannot write field \"V\x02\": the character U+0002 of its name cannot be stored in an XML file";
        QTest::newRow("control character in xml") << ftString << 10 << QVariant("a\x01") << Format::Xml
                                                  << "Cannot write field \"V\" of row 1: the character U+0001 cannot be stored in an XML file";
    }
    void writerRejects()
    {
        QFETCH(TFieldType, type);
        QFETCH(int, size);
        QFETCH(QVariant, value);
        QFETCH(Format, format);
        QFETCH(QString, message);
        // Only the field-name case uses a control character in the name; every other case uses
        // "V".
        const QString name = QString::fromUtf8(QTest::currentDataTag()).contains(QLatin1String("field name"))
                                 ? QStringLiteral("V\x02")
                                 : QStringLiteral("V");
        // The data rows have no precision column, so the BCD case gets 4 here and every other case
        // 0.
        const CdsTable t = table({def(name, type, size, type == ftBCD ? 4 : 0)}, {{value}});
        try {
            // A thrown CdsError is expected; returning normally fails the test.
            writeBytes(t, format);
            QFAIL("no error");
        } catch (const CdsError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void writerCoercesOtherValueTypes()
    {
        // Each value is of another type than its field: text for an integer and a date, a double
        // for a string, an integer for a BCD.
        const CdsTable t = table({def("I", ftInteger), def("D", ftDate), def("S", ftString, 8), def("N", ftBCD, 2, 6)},
                                 {{QVariant("42"), QVariant("2024-01-02"), QVariant(12.5), QVariant(3)}});
        const CdsTable back = readBack(writeBytes(t));
        QCOMPARE(back.rows[0][0], QVariant(42));
        QCOMPARE(back.rows[0][1], QVariant(QDate(2024, 1, 2)));
        // A double in a string field is stored as its text.
        QCOMPARE(back.rows[0][2], QVariant(QStringLiteral("12.5")));
        // An integer in a two-place BCD field reads back with the scale applied: 3 becomes "3.00".
        QCOMPARE(back.rows[0][3].value<Decimal>().toString(), QStringLiteral("3.00"));
    }

    // ---- hostile and broken input
    // A pipe would wait for a writer forever and a device would fill memory: neither is
    // opened.
    void specialFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << QStringLiteral("fifo");
        QTest::newRow("endless device") << QStringLiteral("/dev/zero");
    }
    void specialFilesAreRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        // Any kind other than "fifo" is used as the path itself.
        QString path = kind;
        if (kind == QLatin1String("fifo")) {
            // A named pipe made in the temporary directory; mkfifo makes this test POSIX-only.
            path = dir.filePath(QStringLiteral("Bramwix.dat"));
            QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        }
        try {
            readFile(path);
            QFAIL("a special file was read");
        } catch (const CdsError &e) {
            // The message must name the path and say the file is not a regular one.
            QVERIFY2(e.message().contains(path) && e.message().contains(QStringLiteral("not a regular file")),
                     qPrintable(e.message()));
        }
    }

    void corruptInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray tiny = fixture("tiny.cds");
        // Every prefix from 1 byte to one short of the whole file; the empty input is added
        // separately.
        for (int n = 1; n < tiny.size(); ++n)
            QTest::addRow("binary cut to %d bytes", n) << tiny.left(n);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("neither format") << QByteArray("hello");
        // The header offsets patched here follow the layout Packet::bytes builds: version at 4,
        // header size at 8, field count at 0x0C, record count at 0x0E, the u32 at 0x12 and the
        // data offset at 0x16.
        QTest::newRow("bad signature") << patched(tiny, 0, "00");
        QTest::newRow("version 2") << patched(tiny, 4, "0200");
        QTest::newRow("header size past the end") << patched(tiny, 8, "FFFF0000");
        QTest::newRow("header size too small") << patched(tiny, 8, "04000000");
        QTest::newRow("no metadata flag") << patched(tiny, 0x12, "00000000");
        QTest::newRow("one field too many") << patched(tiny, 0x0C, "0300");
        QTest::newRow("65535 fields") << patched(tiny, 0x0C, "FFFF");
        QTest::newRow("one record too many") << patched(tiny, 0x0E, "03000000");
        QTest::newRow("4 billion records") << patched(tiny, 0x0E, "FFFFFFFF");
        QTest::newRow("one record too few") << patched(tiny, 0x0E, "01000000");
        QTest::newRow("wrong data offset") << patched(tiny, 0x16, "4C00");
        // 0x18 is the first byte after the 24-byte header, where the first field's name length
        // lies.
        QTest::newRow("name length past the end") << patched(tiny, 0x18, "FF");
        QTest::newRow("string length past the end") << patched(tiny, 0x51, "FF");
        QTest::newRow("unknown type word") << patched(tiny, 0x1D, "3F00");
        QTest::newRow("composite type") << patched(tiny, 0x1D, "0101");
        QTest::newRow("integer of 3 bytes") << patched(tiny, 0x1B, "0300");
        QTest::newRow("length prefix of 3 bytes") << patched(tiny, 0x28, "0300");
        QTest::newRow("field property count huge") << patched(tiny, 0x2E, "FFFF");
        QTest::newRow("packet property count huge") << patched(tiny, 0x3C, "FFFF");
        QTest::newRow("property array past the end") << patched(tiny, 0x38, "8200 FFFFFFFF");
        // One byte after an otherwise valid file must be refused, not ignored.
        QTest::newRow("trailing byte") << tiny + '\0';

        // A packet with one field V of the given size and raw type word and one record, where
        // "0000" is the status and bitmap before the value bytes.
        auto one = [](quint16 size, quint16 type, const char *value) {
            Packet p;
            p.field("V", size, type).record((QByteArray("0000") + value).constData());
            return p.bytes();
        };
        QTest::newRow("day number 0") << one(4, 6, "00000000");
        QTest::newRow("day number after 9999") << one(4, 6, "DCB93700");
        QTest::newRow("time of 24 hours") << one(4, 7, "005C2605");
        QTest::newRow("timestamp NaN") << one(8, 8, "000000000000F87F");
        QTest::newRow("timestamp negative") << one(8, 8, "000000000000F0BF");
        QTest::newRow("bcd digit over 9") << one(8, 5, "02000A0000000000");
        QTest::newRow("bcd more digits than room") << one(8, 5, "0D00000000000000");
        QTest::newRow("bcd 63 places") << one(8, 5, "023F010000000000");
        QTest::newRow("bcd of 1 byte") << one(1, 5, "00");
        QTest::newRow("wide text of odd length") << one(1, 0x4A, "03414243");
        QTest::newRow("sql timestamp month 13") << one(16, 17, "D1070D000100000000000000 00000000");
        QTest::newRow("unsigned too large") << one(8, 2, "FFFFFFFFFFFFFFFF");
        QTest::newRow("memo length past the end") << one(4, 0x4B, "FFFFFF7F41");
        {
            // A two-entry change log, which cannot be split into triples.
            Packet p;
            p.field("A", 4, 1).changeLog({1, 0}).record("0000 01000000");
            QTest::newRow("change log not in triples") << p.bytes();
        }
        {
            Packet p;
            p.field("A", 4, 1).changeLog({1, 2, 8, 2, 0, 4}).record("0000 01000000").record("0000 02000000");
            QTest::newRow("change log points forward") << p.bytes();
        }
        {
            Packet p;
            p.field("A", 4, 1).changeLog({5, 0, 4}).record("0000 01000000");
            QTest::newRow("change log names a missing record") << p.bytes();
        }
        {
            Packet p;
            // Two log triples giving two earlier versions; the reader must refuse this.
            p.field("A", 4, 1).changeLog({3, 1, 8, 3, 2, 8}).record("0000 01000000").record("0000 02000000").record("0C00");
            QTest::newRow("change log gives two earlier versions") << p.bytes();
        }

        const QByteArray xml = fixture("tiny.xml");
        // Wraps a body in a declaration and a DATAPACKET root, so each row isolates one defect.
        auto x = [](const char *body) {
            return QByteArray("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">") + body + "</DATAPACKET>";
        };
        // A single two-byte integer field ID, reused by the row-level XML cases.
        const char *fields = "<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i2\"/></FIELDS></METADATA>";
        QTest::newRow("xml cut in half") << xml.left(xml.size() / 2);
        QTest::newRow("xml cut before the end tag") << xml.left(xml.size() - 5);
        QTest::newRow("xml unclosed declaration") << QByteArray("<?xml version=\"1.0\"");
        QTest::newRow("xml other root") << QByteArray("<FOO/>");
        QTest::newRow("xml no metadata") << x("");
        QTest::newRow("xml rows before metadata") << x("<ROWDATA/><METADATA><FIELDS/></METADATA>");
        QTest::newRow("xml unknown fieldtype") << x("<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"blob\"/></FIELDS></METADATA>");
        QTest::newRow("xml field without attrname") << x("<METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA>");
        QTest::newRow("xml duplicate attrname") << x("<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA>");
        QTest::newRow("xml nested table") << x("<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"nested\"><FIELDS/></FIELD></FIELDS></METADATA>");
        QTest::newRow("xml child fields") << x("<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"><FIELDS/></FIELD></FIELDS></METADATA>");
        QTest::newRow("xml bad integer") << x(QByteArray(fields) + "<ROWDATA><ROW ID=\"x\"/></ROWDATA>");
        QTest::newRow("xml integer out of range") << x(QByteArray(fields) + "<ROWDATA><ROW ID=\"40000\"/></ROWDATA>");
        QTest::newRow("xml unknown attribute") << x(QByteArray(fields) + "<ROWDATA><ROW ID=\"1\" X=\"2\"/></ROWDATA>");
        QTest::newRow("xml bad date") << x("<METADATA><FIELDS><FIELD attrname=\"D\" fieldtype=\"date\"/></FIELDS></METADATA><ROWDATA><ROW D=\"19941340\"/></ROWDATA>");
        QTest::newRow("xml bad base64") << x("<METADATA><FIELDS><FIELD attrname=\"B\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/></FIELDS></METADATA><ROWDATA><ROW B=\"**\"/></ROWDATA>");
        QTest::newRow("xml bad RowState") << x(QByteArray(fields) + "<ROWDATA><ROW RowState=\"300\"/></ROWDATA>");
        QTest::newRow("xml change log points forward") << x("<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i2\"/></FIELDS><PARAMS CHANGE_LOG=\"1 2 8\"/></METADATA><ROWDATA><ROW ID=\"1\"/><ROW ID=\"2\"/></ROWDATA>");
        QTest::newRow("xml change log names a missing row") << x("<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i2\"/></FIELDS><PARAMS CHANGE_LOG=\"9 0 4\"/></METADATA><ROWDATA><ROW ID=\"1\"/></ROWDATA>");
        // A DTD with nested entities must be refused, not expanded.
        QTest::newRow("xml DTD with entities")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE DATAPACKET [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                          "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS></METADATA>"
                          "<ROWDATA><ROW S=\"&b;\"/></ROWDATA></DATAPACKET>");
        // Anything after the root element makes the document invalid.
        QTest::newRow("xml text after the root") << xml + "<more/>";
    }
    void corruptInput()
    {
        // Every row must be refused; a normal return fails the test.
        QFETCH(QByteArray, bytes);
        CdsTable t;
        try {
            readBytes(bytes, t, QStringLiteral("corrupt.cds"));
            QFAIL("accepted");
        } catch (const CdsError &e) {
            // Each message starts with the name given to readBytes and a fixed phrase.
            QVERIFY2(e.message().startsWith(QLatin1String("corrupt.cds is not a valid client dataset file: ")),
                     qPrintable(e.message()));
            // The prefix with "corrupt.cds" is 48 characters, so more than 50 means at least three
            // characters of reason follow.
            QVERIFY2(e.message().size() > 50, qPrintable(e.message()));
            // Read in place from a file, the same bytes fail the same way.
            QTemporaryDir dir;
            const QString path = writeTemp(dir, bytes);
            QVERIFY(!path.isEmpty());
            // The same bytes are written to a file and opened in place; an empty result means the
            // open did not detect the defect, and nothing is compared.
            const QString inPlace = inPlaceError(path);
            // The parts after the names are compared, since the in-place message starts with the
            // full path instead of "corrupt.cds".
            if (!inPlace.isEmpty())
                QCOMPARE(inPlace.mid(path.size()), e.message().mid(qstrlen("corrupt.cds")));
        }
    }

    // Malformed files, and inputs that once broke the reader (found by fuzzing), are
    // refused with a CdsError, never a crash, whether read from memory or from the file.
    void crashRegressions()
    {
        // Every file in the crashes directory is one case; the directory must not be empty, so a
        // missing directory cannot pass unnoticed.
        const QDir dir(kData + QStringLiteral("crashes"));
        const QStringList names = dir.entryList(QDir::Files);
        QVERIFY(!names.isEmpty());
        for (const QString &name : names) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            CdsTable t;
            QString fromBytes, fromFile;
            try {
                // The file's bare name is passed as the name, so the message starts with it.
                readBytes(bytes, t, name);
                QFAIL(qPrintable(name + QLatin1String(" was accepted from memory")));
            } catch (const CdsError &e) {
                QVERIFY2(e.message().startsWith(name + QLatin1String(" is not a valid client dataset file: ")),
                         qPrintable(e.message()));
                // The message without its leading name, to compare with the file readers'
                // messages.
                fromBytes = e.message().mid(name.size());
            }
            // The file reader takes another road for the binary form; it must end the same way.
            try {
                readFile(f.fileName());
                QFAIL(qPrintable(name + QLatin1String(" was accepted from the file")));
            } catch (const CdsError &e) {
                // readFile's message starts with the full path, so that many characters are
                // removed instead.
                fromFile = e.message().mid(f.fileName().size());
            }
            // All three reading paths must give the same reason after the name.
            QCOMPARE(fromFile, fromBytes);
            QCOMPARE(inPlaceError(f.fileName()).mid(f.fileName().size()), fromBytes);
        }
    }

    // ---- XML text encodings
    void xmlEncodings()
    {
        // One string field of width 20; the value is spliced in between body and end.
        const QByteArray body = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"20\"/>"
                                "</FIELDS></METADATA><ROWDATA><ROW S=\"";
        const QByteArray end = "\"/></ROWDATA></DATAPACKET>";
        const QString text = QStringLiteral("中文 &<>");
        // The same text in the code page's bytes and in UTF-8, with the XML-special characters
        // written as entities.
        const QByteArray big5 = cp950::fromUnicode(QStringLiteral("中文 ")) + "&amp;&lt;&gt;";
        const QByteArray utf8 = QStringLiteral("中文 ").toUtf8() + "&amp;&lt;&gt;";
        // No encoding named: the ANSI code page.
        QCOMPARE(readBack("<?xml version=\"1.0\" standalone=\"yes\"?>  " + body + big5 + end).rows[0][0].toString(), text);
        // No declaration at all, so the code page is used as well.
        QCOMPARE(readBack(body + big5 + end).rows[0][0].toString(), text);
        // Named explicitly, the same code-page bytes must decode the same way.
        QCOMPARE(readBack("<?xml version=\"1.0\" encoding=\"big5\"?>" + body + big5 + end).rows[0][0].toString(), text);
        // UTF-8 when the declaration names it.
        QCOMPARE(readBack("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body + utf8 + end).rows[0][0].toString(), text);
        // A byte-order mark before a declaration without an encoding selects UTF-8.
        QCOMPARE(readBack("\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body + utf8 + end).rows[0][0].toString(), text);
    }

    // ---- files
    void missingFile()
    {
        // A directory that does not exist; the message must name the path and add the system's
        // reason text.
        const QString path = QStringLiteral("/nonexistent-dir/Bramwix.dat");
        try {
            readFile(path);
            QFAIL("no error");
        } catch (const CdsError &e) {
            // Expected exactly, including the reason text after the quoted path.
            QCOMPARE(e.message(), QStringLiteral("Cannot open file \"/nonexistent-dir/Bramwix.dat\". 找不到指定的資料夾或檔案"));
        }
        QTemporaryDir dir;
        try {
            // A directory is refused with a different reason from a missing path.
            readFile(dir.path());
            QFAIL("no error");
        } catch (const CdsError &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot open file \"%1\". 這是資料夾，不是檔案").arg(dir.path()));
        }
    }

    void writeFailures()
    {
        // A valid one-field table used for every write attempt here.
        const CdsTable good = table({def("S", ftString, 5)}, {{QStringLiteral("old")}});
        try {
            writeFile(QStringLiteral("/nonexistent-dir/temp.cds"), good);
            QFAIL("no error");
        } catch (const CdsError &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot create file \"/nonexistent-dir/temp.cds\". 找不到指定的資料夾或檔案"));
        }
        QTemporaryDir dir;
        try {
            // Writing to a directory's path fails with its own reason.
            writeFile(dir.path(), good);
            QFAIL("no error");
        } catch (const CdsError &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot create file \"%1\". 這是資料夾，不是檔案").arg(dir.path()));
        }
        // A value that cannot be written leaves the earlier file whole and no debris.
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        // A valid file that the failed write below must not damage.
        writeFile(path, good);
        // The first row is valid and the second is out of range for ftSmallint, so the failure
        // comes after writing has begun.
        const CdsTable bad = table({def("I", ftSmallint)}, {{1}, {99999}});
        QVERIFY_THROWS_EXCEPTION(CdsError, writeFile(path, bad));
        // The earlier file must still read as the good table.
        compareTables(readFile(path), good);
        // The directory must hold only temp.cds, so no partial or temporary file was left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("temp.cds")});
    }

    void streamedFileMatchesBytes_data() { roundTrip_data(); }
    void streamedFileMatchesBytes()
    {
        QFETCH(Format, format);
        // Enough rows that the file goes out in several chunks.
        CdsTable t;
        // An integer and a 40-byte string; the string holds non-ASCII text and each row's number.
        t.fieldDefs.Add(QStringLiteral("N"), ftInteger);
        t.fieldDefs.Add(QStringLiteral("S"), ftString, 40);
        // 60000 rows give a file large enough to be written in several chunks.
        for (int i = 0; i < 60000; ++i)
            t.rows.push_back({i, QStringLiteral("第%1列 row").arg(i)});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.cds"));
        // writeFile goes to disk, which may differ in path from writeBytes; the two outputs are
        // compared next.
        writeFile(path, t, format);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // QVERIFY instead of QCOMPARE keeps a failure from printing megabytes.
        QVERIFY(f.readAll() == writeBytes(t, format));
        const CdsTable back = readFile(path);
        // The row count and the last row's text check that the read reached the end.
        QCOMPARE(back.rows.size(), t.rows.size());
        QCOMPARE(back.rows.back()[1], t.rows.back()[1]);
    }

    // ---- a binary file is read through a window, never whole
    // Rows around the window's edges and values larger than the window.
    static QByteArray windowedFixture()
    {
        // Three fields, the last a blob, so single values can exceed the reader's window.
        CdsTable t;
        t.fieldDefs.Add(QStringLiteral("N"), ftInteger);
        t.fieldDefs.Add(QStringLiteral("S"), ftString, 40);
        t.fieldDefs.Add(QStringLiteral("B"), ftBlob);
        // A blob of 1.5 MiB plus 5 bytes and one of 900 KiB, filled with patterns that repeat
        // every 256 bytes.
        QByteArray big(1536 * 1024 + 5, '\0'), mid(900 * 1024, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 13);
        for (int i = 0; i < mid.size(); ++i)
            mid[i] = char(i * 5);
        for (int i = 0; i < 30000; ++i) {
            // Only rows 7000, 7001 and 20000 carry blobs; the rest are NULL, so large values sit
            // beside small rows.
            const QVariant blob = i == 7000 ? QVariant(big) : i == 7001 || i == 20000 ? QVariant(mid) : QVariant();
            t.rows.push_back({i, QStringLiteral("第%1列").arg(i), blob});
        }
        // The result is over 3 MiB, as windowedReadMatchesBytes checks.
        return writeBytes(t);
    }

    void windowedReadMatchesBytes()
    {
        const QByteArray bytes = windowedFixture();
        // The file must be larger than the three 1 MiB boundaries cutFilesFailLikeTheirBytes cuts
        // around.
        QVERIFY(bytes.size() > 3 * 1024 * 1024);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        // Reading the file must give the table that reading the same bytes from memory gives.
        compareTables(readFile(path), readBack(bytes));
        // Every stored file too: change logs, blobs, every field kind.
        for (const QString &name : QDir(kData).entryList({QStringLiteral("*.cds")}, QDir::Files)) {
            // Each stored binary fixture must also read the same from disk as from memory.
            compareTables(readFile(kData + name), readBack(fixture(name)));
            // Names the fixture that failed, since compareTables's messages do not.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(name));
        }
    }

    // A file cut anywhere fails with the message the whole bytes give: every offset of a
    // small file, and cuts around the window's edges and inside large values of a big one.
    void cutFilesFailLikeTheirBytes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        // Writes the first cut bytes of whole to the file and requires the memory reader, readFile
        // and the in-place open to give the same message.
        auto check = [&](const QByteArray &whole, qsizetype cut) {
            const QByteArray part = whole.left(cut);
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(part) != part.size())
                QFAIL("cannot write the cut file");
            f.close();
            QString want, got;
            // The path is passed as the name, so the memory message matches the file messages in
            // full.
            try {
                CdsTable t;
                readBytes(part, t, path);
            } catch (const CdsError &e) {
                want = e.message();
            }
            try {
                readFile(path);
            } catch (const CdsError &e) {
                got = e.message();
            }
            // Every cut must be refused; an empty message means the memory reader accepted it.
            QVERIFY2(!want.isEmpty(), qPrintable(QStringLiteral("cut at %1 was accepted").arg(cut)));
            QCOMPARE(got, want);
            QCOMPARE(inPlaceError(path), want);
        };
        // Every length from 0 up to one short of the whole fixture.
        const QByteArray small = fixture(QStringLiteral("allkinds.cds"));
        // QFAIL inside check returns only from the lambda, so the loop stops on the first failure
        // itself.
        for (qsizetype cut = 0; cut < small.size(); ++cut) {
            check(small, cut);
            if (QTest::currentTestFailed())
                return;
        }
        // The big file for cuts around the window's edges and inside its large values.
        const QByteArray big = windowedFixture();
        QList<qsizetype> cuts;
        // At 1, 2 and 3 MiB, cuts at -9, -6, -3, 0, 3, 6 and 9 bytes: seven per edge.
        for (qsizetype edge : {qsizetype(1) << 20, qsizetype(2) << 20, qsizetype(3) << 20})
            for (qsizetype d = -9; d <= 9; d += 3)
                cuts << edge + d;
        // A spread of cuts from offset 100 in steps of a twenty-third of the size.
        for (qsizetype at = 100; at < big.size(); at += big.size() / 23)
            cuts << at;
        // One byte short of the whole file is the last cut.
        cuts << big.size() - 1;
        for (qsizetype cut : cuts) {
            check(big, cut);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A file that shrinks under the reader (another program rewriting it) is an error,
    // never a short table.
    void fileCutWhileReading()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        const QByteArray bytes = windowedFixture();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        // A table whose setFields shrinks the file, so the cut happens after the fields are known
        // and before the rows are read.
        struct Cutter : CdsTable {
            QString path;
            void setFields(const TFieldDefs &f) override
            {
                CdsTable::setFields(f);
                // 2 MiB is inside the data, which is over 3 MiB.
                QFile::resize(path, 2 << 20);
            }
        } sink;
        // readFile is given this sink, so its setFields override is called during the read.
        sink.path = path;
        try {
            readFile(path, sink);
            QFAIL("a cut file was accepted");
        } catch (const CdsError &e) {
            // The error must report the early end of the file, not return a shorter table.
            QVERIFY2(e.message().startsWith(path + QLatin1String(" is not a valid client dataset file: the file ends at")),
                     qPrintable(e.message()));
        }
    }

    // Read in place a block at a time, a file gives the rows the reader gives: blocks of
    // one row, blocks that end inside the rows, values larger than the reader's window,
    // and records a change log has dropped (without linked versions).
    void inPlaceReadsWhatTheReaderReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("blockRows");
        QTest::addColumn<bool>("inPlace");
        // Each stored binary fixture with one and with three rows per block; only changelog.cds is
        // expected not to open in place.
        for (const QString &name : QDir(kData).entryList({QStringLiteral("*.cds")}, QDir::Files))
            for (int rows : {1, 3})
                QTest::addRow("%s, %d a block", qPrintable(name), rows)
                    << fixture(name) << rows << (name != QLatin1String("changelog.cds"));
        // The windowed file with 256 and with 7000 rows per block, so blocks end around the rows
        // with large blobs.
        QTest::newRow("large values, 256 a block") << windowedFixture() << 256 << true;
        QTest::newRow("large values, 7000 a block") << windowedFixture() << 7000 << true;
        // The status bytes here come from a file with no change log, so dropped records are
        // skipped in place without linked versions.
        Packet dropped;
        dropped.field("A", 4, 1)
            .record("0000 01000000")
            .record("0200 02000000")   // deleted
            .record("0100 03000000")   // superseded
            .record("0000 04000000")
            .record("0200 05000000")
            .record("0000 06000000");
        // Blocks of one and two rows place the dropped records at block ends and inside blocks.
        QTest::newRow("dropped records, 1 a block") << dropped.bytes() << 1 << true;
        QTest::newRow("dropped records, 2 a block") << dropped.bytes() << 2 << true;
    }
    void inPlaceReadsWhatTheReaderReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, blockRows);
        QFETCH(bool, inPlace);
        QTemporaryDir dir;
        const QString path = writeTemp(dir, bytes);
        QVERIFY(!path.isEmpty());
        // Written to disk first, since RecordFile reads from a path.
        const std::optional<CdsTable> got = readInPlace(path, blockRows);
        // Whether the file opened in place must match the row's expectation.
        QCOMPARE(got.has_value(), inPlace);
        if (got)
            compareTables(*got, readFile(path));
    }

    // The file stays open: one renamed over it (how every hand-off file is replaced) or
    // removed does not change what is read, and one cut short in place is an error.
    void inPlaceKeepsTheFileItOpened()
    {
        QTemporaryDir dir;
        const QByteArray first = windowedFixture();
        const QString path = writeTemp(dir, first);
        // Opened before the path is overwritten; its fields and blocks must still be those of the
        // first file.
        const std::unique_ptr<RecordFile> file = RecordFile::open(path, 256);
        QVERIFY(file);
        CdsTable other;
        other.fieldDefs.Add(QStringLiteral("X"), ftInteger);
        other.rows.push_back({1});
        // The new table goes to the same path, and the reads below still come from the file opened
        // above.
        writeFile(path, other);
        CdsTable t;
        // Reads every block of the file opened first, not of what is now at the path.
        t.setFields(file->fields());
        for (qint64 b = 0; b < file->blockCount(); ++b)
            file->readBlock(b, t);
        compareTables(t, readBack(first));

        // writeTemp reuses temp.cds, so cut opens the same path, which now holds the windowed
        // bytes again.
        const std::unique_ptr<RecordFile> cut = RecordFile::open(writeTemp(dir, first), 256);
        QVERIFY(cut);
        // Shrinking the file that cut holds open makes its last block lie past the end.
        QVERIFY(QFile::resize(path, 2 << 20));
        CdsTable none;
        none.setFields(cut->fields());
        try {
            // Reading the last block must fail with the early-end message, which names the path.
            cut->readBlock(cut->blockCount() - 1, none);
            QFAIL("a block past the cut was read");
        } catch (const CdsError &e) {
            QVERIFY2(e.message().startsWith(path + QLatin1String(" is not a valid client dataset file: the file ends at")),
                     qPrintable(e.message()));
        }
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this file.
QTEST_GUILESS_MAIN(TstCdsFile)
#include "tst_cdsfile.moc"
