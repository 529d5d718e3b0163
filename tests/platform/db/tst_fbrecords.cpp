// Fetched Firebird rows read straight out of the client library's message buffer hold
// the same record bytes as rows built value by value through the typed setters.
#include "FbTestDb.h"
#include "platform/core/CodePage.h"
#include "platform/db/FbRowBuilder.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;

namespace {

// Refuses the message plan, so the connection hands every value over by a call.
class ValueByValue : public FbRowBuilder {
public:
    using FbRowBuilder::FbRowBuilder;
    // Returning false makes FbRowBuilder take every value through the typed setters, the path the
    // direct rows are compared against.
    bool takesMessage(const MessagePlan &) override { return false; }
};

// Everything one fetch produces; the arena stays beside the rows built in it.
struct Fetched {
    TFieldDefs defs;
    RowVector rows;
    RowArena arena;
};

// direct lets FbRowBuilder read rows from the message buffer. inArena false passes no arena, so
// each row gets an allocation of its own.
void fetch(fb::Connection &c, const QString &sql, bool direct, bool inArena, Fetched &out)
{
    RowArena *arena = inArena ? &out.arena : nullptr;
    if (direct) {
        FbRowBuilder sink(out.defs, out.rows, arena);
        c.execute(sql, {}, &sink);
    } else {
        ValueByValue sink(out.defs, out.rows, arena);
        c.execute(sql, {}, &sink);
    }
}

// Turns field f of a record into the text the test rows list. Decimal is checked first, and dates
// and times use fixed formats, so a time of 23:59:59.9999 shows as "23:59:59.999".
QString shown(const RecordLayout &layout, const QByteArray &rec, int f)
{
    const QVariant v = layout.get(rec, f);
    if (v.isNull())
        return QStringLiteral("<null>");
    if (v.metaType() == QMetaType::fromType<Decimal>())
        return v.value<Decimal>().toString();
    if (v.metaType().id() == QMetaType::QDate)
        return v.toDate().toString(u"yyyy-MM-dd");
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz");
    if (v.metaType().id() == QMetaType::QTime)
        return v.toTime().toString(u"HH:mm:ss.zzz");
    if (v.metaType().id() == QMetaType::QByteArray)
        return QString::fromLatin1(v.toByteArray().toHex());
    return v.toString();
}

} // namespace

class TestFbRecords : public QObject {
    Q_OBJECT

private:
    // Holds both databases for the whole run, so every data row reuses them.
    QTemporaryDir m_dir;
    fb::ConnectParams m_params;
    fb::ConnectParams m_dialect1;

private slots:
    void initTestCase();
    void sameBytesAsValueByValue_data();
    void sameBytesAsValueByValue();
};

void TestFbRecords::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // kinds gets three rows. Under "order by s nulls first" the all-NULL row sorts first and the
    // value row (s = 1) sorts after -32768, so that row is last. In many, row 49999 has name "row
    // " plus 85 stars plus "49999", and code 49999 mod 1000 = 999.
    m_params = test::createFbTestDb(
        m_dir.path(), QString(),
        {"create table kinds (s smallint, i integer, b bigint, n4 numeric(4,1), n9 numeric(9,2), "
         "n18 numeric(18,4), d15 decimal(15,2), f float, dp double precision, ok boolean, dd date, "
         "tt time, ts timestamp, fc char(6), vc varchar(20), oc char(4) character set octets, "
         "ov varchar(6) character set octets, wu varchar(8) character set utf8, wc char(3) character set utf8, "
         "memo blob sub_type text, bin blob)",
         "insert into kinds values (-32768, -2147483648, -9223372036854775808, -999.9, 9999999.99, "
         "-99999999999999.9999, 0, 0, 0, false, '0001-01-01', '00:00:00', '9999-12-31 00:00:00.0001', "
         "'', '', x'', x'', '', '', '', null)",
         "insert into kinds (s) values (null)",
         test::FbStatement(
             "insert into kinds values (1, 2, 3, 123.4, -1234567.89, 12345678901234.5678, 0.05, 1.5, "
             "-2.25e300, true, '2024-02-29', '23:59:59.9999', '2024-12-31 23:59:59.9990', ?, ?, x'00FF', "
             "x'0102', ?, ?, ?, ?)",
             {QStringLiteral("中文"), QStringLiteral("中文報表 abc"), QStringLiteral("wide"), QStringLiteral("w"),
              QStringLiteral("長備註：中文報表"), QByteArray("\x00\x01\xfe\xff", 4)}),
         // More rows than one arena block holds: some start near a block's end.
         "create table many (id integer, name varchar(100), code char(7))",
         "execute block as declare i integer = 0; begin while (i < 50000) do begin "
         "insert into many values (:i, 'row ' || lpad(:i, 90, '*'), mod(:i, 1000)); i = i + 1; end end"},
        QStringLiteral("kinds.fdb"));

    // An old database keeps NUMERIC(15,2) in a double.
    m_dialect1.database = m_dir.filePath(QStringLiteral("dialect1.fdb"));
    m_dialect1.user = QStringLiteral("SYSDBA");
    m_dialect1.password = QStringLiteral("masterkey");
    m_dialect1.dialect = 1;
    // The dialect-1 database is created before the connection opens it.
    fb::Connection::createDatabase(m_dialect1);
    fb::Connection c;
    c.open(m_dialect1);
    c.execute(QStringLiteral("create table money (amount numeric(15,2), small numeric(4,2))"));
    c.execute(QStringLiteral("insert into money values (1234567.89, -12.34)"));
    c.execute(QStringLiteral("insert into money values (-0.01, null)"));

    // The single row a procedure returns comes through the same plan.
    c.close();
    // The procedure goes into kinds.fdb, so "execute procedure totals" runs on m_params.
    c.open(m_params);
    c.execute(QStringLiteral("create procedure totals returns (n integer, note blob sub_type text, amount numeric(9,2)) "
                             "as begin n = 7; note = 'memo'; amount = 12.5; end"));
}

void TestFbRecords::sameBytesAsValueByValue_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<bool>("trimChar");
    // Rows built in an arena's blocks, or each in an allocation of its own.
    QTest::addColumn<bool>("inArena");
    QTest::addColumn<QString>("sql");
    // Row 0 of the result, as the program shows it; "" to skip a column.
    QTest::addColumn<QStringList>("lastRow");

    // "nothing" is a constant NULL column with no table behind it; it reads "<null>".
    const QString all = QStringLiteral("select k.*, null as nothing from kinds k order by k.s nulls first");
    // Expected text for the first thirteen kinds columns of the value row; the double -2.25e300
    // shows as "-2.25e+300".
    const QStringList shown{"1", "2", "3", "123.4", "-1234567.89", "12345678901234.5678", "0.05", "1.5",
                            "-2.25e+300", "true", "2024-02-29", "23:59:59.999", "2024-12-31 23:59:59.999"};
    // Untrimmed CHAR keeps its padding: oc is padded with zero bytes to four ("00ff0000"), and wc
    // is padded with spaces to three characters ("w  ").
    QTest::newRow("every kind") << "kinds" << false << true << all
                                << (shown + QStringList{QStringLiteral("中文  "), QStringLiteral("中文報表 abc"),
                                                        "00ff0000", "0102", "wide", "w  ",
                                                        QStringLiteral("長備註：中文報表"), "0001feff", "<null>"});
    // Trimming removes trailing spaces from fc and wc, but oc keeps its zero bytes; each row is
    // also allocated on its own here.
    QTest::newRow("CHAR trimmed, rows of their own") << "kinds" << true << false << all
                                  << (shown + QStringList{QStringLiteral("中文"), QStringLiteral("中文報表 abc"),
                                                          "00ff0000", "0102", "wide", "w",
                                                          QStringLiteral("長備註：中文報表"), "0001feff", "<null>"});
    // A column order unlike the table's checks that the message plan does not assume table order.
    QTest::newRow("columns in another order")
        << "kinds" << false << true << QStringLiteral("select bin, wu, ts, fc, b, memo, n4 from kinds order by s nulls first")
        << QStringList{"0001feff", "wide", "2024-12-31 23:59:59.999", QStringLiteral("中文  "), "3",
                       QStringLiteral("長備註：中文報表"), "123.4"};
    QTest::newRow("rows across arena blocks")
        << "kinds" << true << true << QStringLiteral("select code, id, name from many order by id")
        << QStringList{"999", "49999", "row " + QString(85, u'*') + "49999"};
    // amount keeps its scale: 12.5 reads back as "12.50".
    QTest::newRow("a procedure's output")
        << "kinds" << false << true << QStringLiteral("execute procedure totals") << QStringList{"7", "memo", "12.50"};
    // Ordered by amount, so -0.01 is first and 1234567.89 is last, with small at -12.34.
    QTest::newRow("decimals in a double")
        << "dialect1" << false << false << QStringLiteral("select amount, small from money order by amount")
        << QStringList{"1234567.89", "-12.34"};
}

void TestFbRecords::sameBytesAsValueByValue()
{
    QFETCH(QString, db);
    QFETCH(bool, trimChar);
    QFETCH(bool, inArena);
    QFETCH(QString, sql);
    QFETCH(QStringList, lastRow);

    // A copy, so setting trimChar for one row never changes the stored parameters.
    fb::ConnectParams p = db == u"dialect1" ? m_dialect1 : m_params;
    p.trimChar = trimChar;
    fb::Connection c;
    c.open(p);
    Fetched direct, byValue;
    // The same connection and statement go through both paths, so any difference comes from how
    // rows are built.
    fetch(c, sql, true, inArena, direct);
    fetch(c, sql, false, inArena, byValue);

    QCOMPARE(direct.defs.size(), byValue.defs.size());
    for (int f = 0; f < direct.defs.size(); ++f) {
        QCOMPARE(direct.defs[f].Name, byValue.defs[f].Name);
        QCOMPARE(direct.defs[f].DataType, byValue.defs[f].DataType);
        QCOMPARE(direct.defs[f].Size, byValue.defs[f].Size);
    }
    QCOMPARE(direct.rows.size(), byValue.rows.size());
    QVERIFY(!direct.rows.empty());
    // The row counts are checked equal first, so mismatch never reads past byValue's end. The
    // first differing row is then compared as hex to show where its bytes differ.
    const auto differ = std::mismatch(direct.rows.begin(), direct.rows.end(), byValue.rows.begin());
    if (differ.first != direct.rows.end())
        QCOMPARE(differ.first->toHex(), differ.second->toHex());

    // The last row holds ordinary values: what they read back as.
    const RecordLayout layout(direct.defs);
    const QByteArray &rec = direct.rows.back();
    // Each data row lists every column, using "" for those it skips.
    QCOMPARE(lastRow.size(), layout.fieldCount());
    for (int f = 0; f < layout.fieldCount(); ++f)
        if (!lastRow[f].isEmpty())
            QCOMPARE(shown(layout, rec, f), lastRow[f]);
}

QTEST_GUILESS_MAIN(TestFbRecords)
#include "tst_fbrecords.moc"
