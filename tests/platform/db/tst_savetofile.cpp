// A dataset saved to a client-dataset file (temp.cds is one) holds exactly what its
// records hold. The fixtures under data/cds/dataset-*.cds are the bytes this writer has
// always produced; run with RPT_WRITE_CDS_FIXTURES=1 only after a deliberate change of
// the written form.
#include "platform/cds/CdsFile.h"
#include "platform/core/CodePage.h"
#include "platform/db/ClientDataSet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cfloat>
#include <climits>
#include <variant>

using namespace rpt;

namespace {

// Fixture names are appended directly to this prefix, so it must end in a slash, for example
// "dataset-text.cds".
const QString kData = QStringLiteral(RPT_TEST_DATA "/cds/");

// Builds a field definition from a Latin-1 name, so only plain ASCII names go through this helper;
// the Big5 names in the "names" table build TFieldDef directly. Size defaults to 0 for fixed-width
// types, and precision is set after construction because the constructor takes only name, type and
// size.
TFieldDef def(const char *name, TFieldType t, int size = 0, int precision = 0)
{
    TFieldDef d(QString::fromLatin1(name), t, size);
    d.Precision = precision;
    return d;
}

// Callers pass only literals that parse, because the result of Decimal::fromString is dereferenced
// directly. Trailing zeros such as "0.0000" stay in the text, so the value's own scale reaches the
// field.
QVariant dec(const char *text) { return QVariant::fromValue(*Decimal::fromString(QString::fromLatin1(text))); }

// Every date-time is built in UTC, so the saved bytes are the same whatever the local time zone of
// the machine running the test.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Raw code page 950 bytes, as a fetch stores them.
struct Ansi {
    // Passed to the record builder with setBytes exactly as held, with no conversion through
    // QString on the way.
    QByteArray bytes;
};

using Cell = std::variant<QVariant, Ansi>;
using Rows = QList<QList<Cell>>;

// Each row holds one Cell per field, in field order; records() pairs cells with fields by position
// only.
struct Table {
    QList<TFieldDef> fields;
    Rows rows;
    // Copies the list into the TFieldDefs type that the layout, LoadRows and the record writer all
    // take.
    TFieldDefs defs() const
    {
        TFieldDefs d;
        d.append(fields);
        return d;
    }
};

// Encodes a UTF-8 literal to code page 950 bytes, so the cell enters as raw text the way a fetch
// stores it rather than as a QVariant string. big5("") gives an empty, non-NULL value.
Ansi big5(const char *utf8) { return Ansi{cp950::fromUnicode(QString::fromUtf8(utf8))}; }

// Rows go in the way a fetch puts them: through the record builder, text as bytes.
RowVector records(const Table &t)
{
    // The layout is derived from the same definitions as the table, so each row must have exactly
    // one cell per field.
    const RecordLayout layout(t.defs());
    // One builder serves every row: begin starts a fresh record and finish hands back its bytes.
    RecordBuilder b(layout);
    RowVector out;
    for (const auto &row : t.rows) {
        b.begin();
        for (int f = 0; f < row.size(); ++f) {
            // Ansi cells go in as raw bytes with their length. Every other cell, including an
            // invalid QVariant that stands for NULL, goes through setValue.
            if (const auto *a = std::get_if<Ansi>(&row[f]))
                b.setBytes(f, a->bytes.constData(), a->bytes.size());
            else
                b.setValue(f, std::get<QVariant>(row[f]));
        }
        // Records are pushed in table order, so table row index 1 is the record that error
        // messages call "row 2".
        out.push_back(b.finish());
    }
    return out;
}

// Always writes to temp.cds inside dir. An unreadable result returns an empty array, which the
// callers reject.
QByteArray saved(TClientDataSet &ds, const QString &dir)
{
    const QString path = dir + QStringLiteral("/temp.cds");
    ds.SaveToFile(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The same records written one at a time, as a fetch streams them.
QByteArray streamed(const TFieldDefs &defs, const RowVector &recs, const QString &path)
{
    // The writer is handed the final path at once, but it must not create that name until commit.
    const RecordLayout layout(defs);
    // add takes records one by one, the same byte form that records() produces for LoadRows.
    cds::RecordFileWriter w(path, defs, layout);
    for (const QByteArray &r : recs)
        w.add(r);
    // Nothing under the real name before the commit.
    if (QFile::exists(path))
        return "written before the commit";
    // commit is the only step that puts the file under its real name. The returned marker string
    // above can never equal the saved bytes, so an early file fails the comparison.
    w.commit();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The map is rebuilt on every call. The data function takes its keys, in QMap's sorted order, as
// row names, and the test calls this again to fetch its table by that name.
QMap<QString, Table> tables()
{
    QMap<QString, Table> t;
    // A default QVariant is invalid, and every cell set to it is a NULL.
    const QVariant null;
    // Every byte value from 0 to 255 once each, for the BL blob in the first row.
    QByteArray allBytes(256, 0);
    for (int i = 0; i < 256; ++i)
        allBytes[i] = char(i);

    // The text rows cover values that fit, that exactly fill (10 bytes in S, 300 'x' in LONG) and
    // that run past the declared size, plus an empty string, an all-NULL row, and a wide string
    // holding a character outside the Basic Multilingual Plane.
    t["text"] = {{def("S", ftString, 10), def("FC", ftFixedChar, 6), def("WS", ftWideString, 8),
                  def("LONG", ftString, 300)},
                 {{big5("中文字五個"), big5("ab"), QVariant(QStringLiteral("\U0001D11E中")), big5("報表")},
                  {big5("1234567890"), big5("六字"), QVariant(QStringLiteral("12345678")),
                   Ansi{QByteArray(300, 'x')}},
                  {big5(""), big5("a中b"), QVariant(QString()), big5("許功蓋")},
                  {null, null, null, null},
                  {big5("超過十個位元組的文字"), big5("x y"), QVariant(QStringLiteral("寬字元太長了啊啊")),
                   big5("碁銹裏墉")}}};

    // Rows one and three hold the lowest and highest value of each width, for example -32768 and
    // 32767 in I16 and 0 and 65535 in W16. Row two is all NULL.
    t["integers"] = {{def("I16", ftSmallint), def("I32", ftInteger), def("W16", ftWord), def("AUTO", ftAutoInc),
                      def("I64", ftLargeint), def("B", ftBoolean)},
                     {{QVariant(-32768), QVariant(INT_MIN), QVariant(0), QVariant(1), QVariant(qlonglong(LLONG_MIN)),
                       QVariant(false)},
                      {null, null, null, null, null, null},
                      {QVariant(32767), QVariant(INT_MAX), QVariant(65535), QVariant(INT_MAX),
                       QVariant(qlonglong(LLONG_MAX)), QVariant(true)},
                      {QVariant(0), QVariant(-7), QVariant(7), QVariant(7), QVariant(qlonglong(-1)), QVariant(true)}}};

    // Covers a tiny negative double, DBL_MAX, positive infinity and a value carrying noise in its
    // last digits, next to small currency amounts.
    t["floats"] = {{def("F", ftFloat), def("CUR", ftCurrency)},
                   {{QVariant(-1.5e-300), QVariant(-0.01)},
                    {QVariant(DBL_MAX), QVariant(1e15)},
                    {null, null},
                    {QVariant(134.85000000000002), QVariant(0.1)},
                    {QVariant(std::numeric_limits<double>::infinity()), QVariant(-2.5)}}};

    // The 18-digit field keeps its values in 64 bits, the 38-digit one in 128; values in
    // another scale than the field's take the field's when they fit, else their own.
    t["decimals"] = {{def("DEC", ftBCD, 4, 18), def("FMT", ftFMTBcd, 10, 38), def("P9", ftFMTBcd, 2, 9),
                      def("NOPREC", ftBCD, 2)},
                     {{dec("-12345678901234.5678"), dec("-0.0000000001"), dec("-1234567.89"), dec("-1.50")},
                      {dec("99999999999999.9999"), dec("9999999999999999999999999999.9999999999"),
                       dec("9999999.99"), dec("123456789012345678901234567890.12")},
                      {null, null, null, null},
                      {dec("0.0000"), dec("7.0000000000"), dec("0.00"), dec("0")},
                      {dec("1.5"), dec("-0.000000000000000000000000001"), dec("1.2345"), dec("-7.125")},
                      {dec("-0.0001"), dec("12"), dec("-0.5"), dec("100")}}};

    // Covers the first and last representable days, 1899-12-30, leap days in 1600 and 2024,
    // 1752-09-14, and times down to the millisecond.
    t["dates"] = {{def("D", ftDate), def("T", ftTime), def("DT", ftDateTime), def("TS", ftTimeStamp)},
                  {{QVariant(QDate(1, 1, 1)), QVariant(QTime(0, 0)), QVariant(utc(1899, 12, 30)),
                    QVariant(utc(1752, 9, 14, 0, 0, 0, 1))},
                   {QVariant(QDate(9999, 12, 31)), QVariant(QTime(23, 59, 59, 999)),
                    QVariant(utc(9999, 12, 31, 23, 59, 59, 999)), QVariant(utc(1600, 2, 29, 12, 34, 56, 789))},
                   {null, null, null, null},
                   {QVariant(QDate(2024, 2, 29)), QVariant(QTime(10, 0)), QVariant(utc(1, 1, 1, 0, 0, 0, 1)),
                    QVariant(utc(2024, 2, 29, 23, 0))},
                   {QVariant(QDate(1899, 12, 30)), QVariant(QTime(0, 0, 0, 1)), QVariant(utc(1995, 2, 2, 1, 5, 3)),
                    QVariant(utc(1, 1, 1))}}};

    // BY is 4 bytes wide and gets 4, 2 and 6 bytes. VB is declared 300 and gets 300, 0 and 254
    // bytes. The memo mixes CR LF, tab, quotes and markup characters.
    t["blobs"] = {{def("M", ftMemo), def("WM", ftWideMemo), def("BL", ftBlob), def("BY", ftBytes, 4),
                   def("VB", ftVarBytes, 300)},
                  {{big5("第一行\r\n第二行\n\t結束 &<>\"'"), QVariant(QStringLiteral("寬字 memo \U0001F600")),
                    QVariant(allBytes), QVariant(QByteArray("\x00\x01\x02\x03", 4)), QVariant(QByteArray(300, 'v'))},
                   {null, null, null, null, null},
                   {big5(""), QVariant(QString()), QVariant(QByteArray("")), QVariant(QByteArray("ab")),
                    QVariant(QByteArray(""))},
                   {Ansi{cp950::fromUnicode(QString(300, QChar(0x5831)))}, QVariant(QString(QChar(0x3000))),
                    QVariant(QByteArray(1, '\0')), QVariant(QByteArray("abcdef")), QVariant(QByteArray(254, '\0'))}}};

    // A result with columns and no rows still carries its columns.
    t["empty"] = {{def("NAME", ftString, 20), def("QTY", ftInteger), def("AMOUNT", ftBCD, 2, 18),
                   def("AT", ftTimeStamp), def("NOTE", ftMemo)},
                  {}};

    // Field names in Big5, and one longer than a descriptor's 255 bytes.
    t["names"] = {{TFieldDef(QStringLiteral("品名"), ftString, 20),
                   TFieldDef(QString(130, QChar(0x5831)), ftInteger)},
                  {{big5("茶葉蛋"), QVariant(3)}}};
    // Tables with fewer fields than their rows are not allowed: records() and the NULL check both
    // walk the field list by position.
    return t;
}

} // namespace

// Checks that saving is byte-exact against stored fixtures, that streaming matches saving, and
// that writes are refused or abandoned without damaging an earlier file.
class TestSaveToFile : public QObject {
    Q_OBJECT
private slots:
    void sameBytesAsAlways_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &n : tables().keys())
            QTest::newRow(qPrintable(n)) << n;
    }
    void sameBytesAsAlways()
    {
        QFETCH(QString, name);
        // value() returns a default Table for an unknown name, but every name comes from the same
        // tables() keys.
        const Table t = tables().value(name);
        TClientDataSet ds(nullptr, QStringLiteral("CDS_RPT"));
        // LoadRows takes the prebuilt records, then Open makes them the dataset's content before
        // saving.
        ds.LoadRows(t.defs(), records(t));
        ds.Open();
        QTemporaryDir dir;
        const QByteArray bytes = saved(ds, dir.path());
        QVERIFY(!bytes.isEmpty());
        const QString fixture = kData + QStringLiteral("dataset-%1.cds").arg(name);
        // With the variable set, the fixture is overwritten by the current bytes before the
        // comparison, so that comparison passes by construction. Only the streamed check and the
        // NULL check below still test anything.
        if (qEnvironmentVariableIsSet("RPT_WRITE_CDS_FIXTURES")) {
            QFile out(fixture);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes);
        }
        QFile in(fixture);
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(fixture));
        // A byte-exact match, so any change in field descriptors, ordering or value encoding fails
        // here.
        QVERIFY(bytes == in.readAll());
        // The same records written one at a time must give exactly the bytes that SaveToFile
        // wrote.
        QVERIFY(streamed(t.defs(), records(t), dir.filePath(QStringLiteral("streamed.cds"))) == bytes);
        // The fixture itself holds every row, with NULL exactly where the table has one.
        const cds::CdsTable back = cds::readFile(fixture);
        QCOMPARE(back.rows.size(), size_t(t.rows.size()));
        for (int r = 0; r < t.rows.size(); ++r)
            for (int f = 0; f < t.fields.size(); ++f) {
                const auto *v = std::get_if<QVariant>(&t.rows[r][f]);
                // A cell reads back as NULL exactly when the table holds an invalid QVariant. An
                // Ansi cell, even an empty one, counts as not NULL.
                QCOMPARE(!back.rows[size_t(r)][f].isValid(), v && !v->isValid());
            }
    }

    // Thousands of rows over several write chunks, every kind of value and NULLs among
    // them: streamed record by record, the file is the one SaveToFile writes.
    void streamedOverManyChunks()
    {
        // Nine fields cover integer, narrow and wide text, decimal, float, both date-time kinds,
        // memo and blob, so every value kind crosses chunk borders.
        Table t{{def("N", ftInteger), def("S", ftString, 40), def("WS", ftWideString, 10), def("D", ftBCD, 4, 18),
                 def("F", ftFloat), def("DT", ftDateTime), def("TS", ftTimeStamp), def("M", ftMemo), def("BL", ftBlob)},
                {}};
        // 6000 rows, each built from i so that every row differs.
        for (int i = 0; i < 6000; ++i) {
            const QVariant null;
            // True for i = 3, 10, 17 and so on, which puts NULLs in WS and D on every seventh row.
            const bool gap = i % 7 == 3;
            // For the decimal, i = 0 gives "-7.0125" and i = 2 gives "1995.0125". Row 4321 carries
            // a 3 MiB blob (3 << 20 = 3,145,728 bytes); the other blobs hold i % 50 bytes.
            t.rows.append({QVariant(i * 37 - 5000), big5(i % 2 ? "台北市信義區" : "ab"),
                           gap ? null : QVariant(QStringLiteral("寬%1").arg(i)),
                           gap ? null : dec(QByteArray::number(i * 1001 - 7).append(".0125").constData()),
                           QVariant(i / 3.0), QVariant(utc(2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0, i % 1000)),
                           QVariant(utc(1999, 12, 31, 23, 59, 59, i % 1000)),
                           Ansi{cp950::fromUnicode(QString(i % 300, QChar(0x4E2D)))},
                           i == 4321 ? QVariant(QByteArray(3 << 20, 'z')) : QVariant(QByteArray(i % 50, char(i)))});
        }
        TClientDataSet ds(nullptr, QStringLiteral("CDS_RPT"));
        ds.LoadRows(t.defs(), records(t));
        ds.Open();
        QTemporaryDir dir;
        const QByteArray bytes = saved(ds, dir.path());
        // Requires more than 4 MiB in total: the 3 MiB blob plus over 1 MiB from the other rows.
        QVERIFY(bytes.size() > 3 * (1 << 20) + (1 << 20));
        QVERIFY(streamed(t.defs(), records(t), dir.filePath(QStringLiteral("streamed.cds"))) == bytes);
    }

    // A writer that goes without its commit leaves the earlier file and nothing else.
    void uncommittedStreamLeavesNoTrace()
    {
        // Two rows that are valid for the field, so the writer fails only because it is never
        // committed.
        Table t{{def("S", ftString, 10)}, {{big5("甲")}, {big5("乙")}}};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous");
        old.close();
        {
            const RecordLayout layout(t.defs());
            // The writer opens inside this scope and is destroyed at its end without commit.
            cds::RecordFileWriter w(path, t.defs(), layout);
            for (const QByteArray &r : records(t))
                w.add(r);
            // While the writer is open there are two files: the earlier temp.cds and the writer's
            // own working file.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
        }
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("previous"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("temp.cds")});
    }

    // Text goes to the file as the database gave it, even bytes that code page 950 cannot
    // decode: nothing is replaced on the way.
    void textBytesPassThrough()
    {
        // Five bytes, including some that code page 950 cannot decode on their own.
        const QByteArray odd("a\x80" "b\xFF" "\xA4", 5);
        Table t{{def("S", ftString, 10), def("M", ftMemo)}, {{Ansi{odd}, Ansi{odd}}}};
        TClientDataSet ds(nullptr, QStringLiteral("CDS_RPT"));
        ds.LoadRows(t.defs(), records(t));
        ds.Open();
        QTemporaryDir dir;
        const QByteArray bytes = saved(ds, dir.path());
        // Each count must be exactly 1. The 4-byte form puts zero bytes between 0x05 and the text,
        // so neither pattern matches inside the other and each count sees its own field only.
        QCOMPARE(bytes.count(QByteArray("\x05") + odd), 1);               // 1-byte length prefix
        QCOMPARE(bytes.count(QByteArray("\x05\0\0\0", 4) + odd), 1);      // memo: 4-byte prefix
    }

    // A value the file cannot hold fails the save, names the field and row, and leaves
    // the previous file as it was.
    void valuesTheFileCannotHold_data()
    {
        // The type is carried as an int and cast back to TFieldType in the test.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("reason");
        // 70000 is above smallint's top of 32767, and -1 is below word's lowest value of 0.
        QTest::newRow("smallint") << int(ftSmallint) << 0 << 0 << QVariant(70000) << "out of range";
        QTest::newRow("word") << int(ftWord) << 0 << 0 << QVariant(-1) << "out of range";
        // Precision 9 with 2 places leaves 7 integer digits, and the value has 13.
        QTest::newRow("decimal") << int(ftFMTBcd) << 2 << 9 << dec("1234567890123.5") << "does not fit";
        // Year 10000 is past the last day that the dates table saves, and year -5 is before the
        // first.
        QTest::newRow("date") << int(ftDate) << 0 << 0 << QVariant(QDate(10000, 1, 1)) << "outside";
        QTest::newRow("timestamp") << int(ftTimeStamp) << 0 << 0 << QVariant(utc(-5, 3, 1)) << "outside";
    }
    void valuesTheFileCannotHold()
    {
        QFETCH(int, type);
        QFETCH(int, size);
        QFETCH(int, precision);
        QFETCH(QVariant, value);
        QFETCH(QString, reason);
        TFieldDef d(QStringLiteral("V"), TFieldType(type), size);
        d.Precision = precision;
        // Row one is NULL and row two holds the bad value, so the error must name row 2: rows are
        // counted from 1.
        Table t{{d}, {{QVariant()}, {value}}};
        TClientDataSet ds(nullptr, QStringLiteral("CDS_RPT"));
        ds.LoadRows(t.defs(), records(t));
        ds.Open();
        // The value is held by the dataset before the save, so the refusal comes from writing the
        // file.
        QVERIFY(!ds.RowIsNull(1, 0));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous");
        old.close();
        try {
            ds.SaveToFile(path);
            QFAIL("saved a value the file cannot hold");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Cannot write field \"V\" of row 2")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
        // Record by record, the same refusal; the writer takes nothing more after it.
        {
            const RecordLayout layout(t.defs());
            cds::RecordFileWriter w(path, t.defs(), layout);
            const RowVector recs = records(t);
            // The NULL first record is accepted; only the second add fails.
            w.add(recs[0]);
            try {
                w.add(recs[1]);
                QFAIL("streamed a value the file cannot hold");
            } catch (const cds::CdsError &e) {
                QVERIFY2(e.message().contains(QStringLiteral("Cannot write field \"V\" of row 2")), qPrintable(e.message()));
            }
            // After a refused add, commit also throws, so the stream can never put a partial file
            // under the real name.
            QVERIFY_THROWS_EXCEPTION(cds::CdsError, w.commit());
        }
        // Both the failed save and the abandoned stream leave the earlier bytes and no other file.
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("previous"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("temp.cds")});
    }

    // The row being edited goes to the file as it reads now, unposted values included.
    void rowBeingEdited()
    {
        Table t{{def("S", ftString, 10), def("N", ftInteger)}, {{big5("甲"), QVariant(1)}, {big5("乙"), QVariant(2)}}};
        TClientDataSet ds(nullptr, QStringLiteral("CDS"));
        ds.LoadRows(t.defs(), records(t));
        ds.Open();
        // Next moves to the second row, which Edit then opens for editing.
        ds.Next();
        ds.Edit();
        // The new value is never posted, so the save happens while the row is still in edit state.
        ds.FieldByName(QStringLiteral("S"))->SetAsString(QStringLiteral("丙"));
        QTemporaryDir dir;
        ds.SaveToFile(dir.filePath(QStringLiteral("temp2.cds")));
        const cds::CdsTable back = cds::readFile(dir.filePath(QStringLiteral("temp2.cds")));
        QCOMPARE(back.rows.size(), size_t(2));
        QCOMPARE(back.rows[0][0].toString(), QStringLiteral("甲"));
        // The edited row carries the unposted text, and its untouched integer field keeps 2.
        QCOMPARE(back.rows[1][0].toString(), QStringLiteral("丙"));
        QCOMPARE(back.rows[1][1].toInt(), 2);
    }
};

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestSaveToFile)
#include "tst_savetofile.moc"
