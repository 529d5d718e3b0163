// Firebird access layer against real embedded databases made by the tests.

#include "support/FbTestDb.h"

#include "platform/firebird/FbConnection.h"
#include "platform/core/CodePage.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rpt;
using namespace rpt::fb;
using rpt::test::createFbTestDb;

namespace {

// What a row sink was handed for one cell: the setter that was called and the value.
struct Cell {
    // Records which sink setter filled a cell. Null is also the state of every cell in a freshly
    // begun row, and put() relies on that state to tell a cell being filled a second time.
    enum How { Null, Int, Double, Dec, Bool, Date, Time, DateTime, Text, Ansi, Blob } how = Null;
    QVariant v;
    // The value as the program would show it; ANSI bytes decoded from code page 950.
    QString text() const
    {
        // Turns each kind into one fixed string so tests can compare text. For example, a Time of
        // 1:02:03.004 becomes "01:02:03.004". A Double is printed with 15 significant digits, so
        // 0.1 shows as "0.1". A Blob shows as lowercase hex, so bytes 0x01 0xAB give "01ab". Int
        // and Text fall through to QVariant::toString().
        switch (how) {
        case Null: return QStringLiteral("<null>");
        case Ansi: return cp950::toUnicode(v.toByteArray());
        case Blob: return QString::fromLatin1(v.toByteArray().toHex());
        case Dec: return v.value<Decimal>().toString();
        case Date: return v.toDate().toString(u"yyyy-MM-dd");
        case Time: return v.toTime().toString(u"HH:mm:ss.zzz");
        case DateTime: return v.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz");
        case Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case Double: return QString::number(v.toDouble(), 'g', 15);
        default: return v.toString();
        }
    }
};
using Row = QList<Cell>;

// A RowSink that keeps the column list and every cell it is handed, so a test can inspect a whole
// result after execute() returns. Setters write into rows.last(), so beginRow must have been
// called for the current row before any setter runs.
class RecordingSink : public RowSink {
public:
    QList<Column> columns;
    QList<Row> rows;
    // Counts how often the connection announced columns; setColumns replaces the list each time
    // rather than appending.
    int setColumnsCalls = 0;
    // Row index at which beginRow throws. The default of -1 never equals a list size, so by
    // default the sink never throws. With a value of 1, one row is recorded and the second
    // beginRow throws.
    int throwAtRow = -1;

    void setColumns(const QList<Column> &c) override
    {
        columns = c;
        ++setColumnsCalls;
    }
    // The check comes before the append, so after the throw rows.size() still equals throwAtRow.
    // The new row is sized to the current column count, and every cell in it starts as Null.
    void beginRow() override
    {
        if (rows.size() == throwAtRow)
            throw std::runtime_error("sink gave up");
        rows.append(Row(columns.size()));
    }
    // QVERIFY and QCOMPARE return from this void function on failure. The failure is then recorded
    // for the test, the cell is left unstored, and control goes back to the connection's code. The
    // second check catches a setter hitting a cell that already holds a non-Null kind.
    void put(int col, Cell::How how, const QVariant &v)
    {
        QVERIFY(col >= 0 && col < columns.size());
        QCOMPARE(rows.last()[col].how, Cell::Null); // each cell set once
        rows.last()[col] = Cell{how, v};
    }
    void setNull(int col) override { put(col, Cell::Null, {}); }
    void setInt(int col, qint64 v) override { put(col, Cell::Int, v); }
    void setDouble(int col, double v) override { put(col, Cell::Double, v); }
    void setDecimal(int col, const Decimal &v) override { put(col, Cell::Dec, QVariant::fromValue(v)); }
    void setBool(int col, bool v) override { put(col, Cell::Bool, v); }
    void setDate(int col, const QDate &v) override { put(col, Cell::Date, v); }
    void setTime(int col, const QTime &v) override { put(col, Cell::Time, v); }
    // Insists on UTC so that text() formats the wall-clock value as stored. Without it, the result
    // could shift by the local time zone of the machine running the tests.
    void setDateTime(int col, const QDateTime &v) override
    {
        QCOMPARE(v.timeSpec(), Qt::UTC);
        put(col, Cell::DateTime, v);
    }
    void setText(int col, const QString &v) override { put(col, Cell::Text, v); }
    // Copies exactly len bytes into a QByteArray so the cell owns its data. Embedded zero bytes in
    // blobs are kept, because the length is given rather than searched for.
    void setAnsi(int col, const char *p, qsizetype len) override { put(col, Cell::Ansi, QByteArray(p, len)); }
    void setBlob(int col, const char *p, qsizetype len) override { put(col, Cell::Blob, QByteArray(p, len)); }
    void endRow() override {}
};

// Runs one statement with a fresh sink and hands the sink back by value. Any FbError from execute
// propagates to the caller unchanged.
RecordingSink query(Connection &c, const QString &sql, const QList<QVariant> &params = {})
{
    RecordingSink s;
    c.execute(sql, params, &s);
    return s;
}

// The sample Big5 text that the code-page tests store and read back. Its two-character prefix is
// also used by trimChar.
QString big5Text() { return QStringLiteral("中文報表"); }

} // namespace

// QtTest runs the private slots in the order they are declared, after initTestCase. Most slots
// open their own Connection on the shared m_none database, so tables they create stay visible to
// later slots.
class TestFirebird : public QObject {
    Q_OBJECT

private:
    // Holds the shared database file for the whole run; the directory is removed when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    ConnectParams m_none; // charset NONE database shared by the type tests
    // Shared counter giving each data row of typedColumns and explicitTransaction a new table
    // name, such as T1, T2 or TX7. Rows all use the one m_none database, so reusing a name would
    // make the create fail.
    int m_tableNo = 0;

private slots:
    void initTestCase();

    void dbxParams_data();
    void dbxParams();
    void dbxParamsBadDialect();
    void opensWithStoredDefinition();

    void typedColumns_data();
    void typedColumns();
    void exactDecimals();
    void nulls();
    void trimChar();

    void wholeBlobsAndMemos();
    void big5InNoneDatabase();
    void big5AndUtf8Databases_data();
    void big5AndUtf8Databases();
    void utf8FixedChar();

    void refusedStatements_data();
    void refusedStatements();
    void failedStatementIsRolledBack();
    void sinkFailureRollsBack();
    void explicitTransaction_data();
    void explicitTransaction();
    void transactionMisuse();
    void unreachableDatabase_data();
    void unreachableDatabase();
    void silentServer_data();
    void silentServer();
    void createRefusesExistingFile();

    void describeAndAffectedRows();
    void isqlReadsOurDatabase();
};

// If the temporary directory could not be made, QVERIFY fails initTestCase and QtTest runs none of
// the other slots. The database is created with an empty charset and no setup statements.
void TestFirebird::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_none = createFbTestDb(m_dir.path(), QString(), {}, QStringLiteral("none.fdb"));
}

// ---------------------------------------------------------------------------------------

void TestFirebird::dbxParams_data()
{
    using Iso = ConnectParams::Isolation;
    using KV = QList<QPair<QString, QString>>;
    // Each row pairs a list of definition keys and values with the fields expected after parsing.
    // The isolation enum is carried as an int so QTest can store and compare it.
    QTest::addColumn<KV>("params");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<int>("dialect");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<int>("isolation");
    QTest::addColumn<bool>("trim");

    // A complete definition as it is stored. The misspelt "ReadCommited" must map to
    // ReadCommitted, an empty ServerCharSet gives an empty charset, and "False" for Trim Char
    // leaves trimming off.
    const KV stored = {{"DriverName", "Interbase"},  {"Database", "c:\\Tormel\\Data\\posdata.gdb"},
                       {"RoleName", "RoleName"},     {"User_Name", "sysdba"},
                       {"Password", "plumbgate"},    {"ServerCharSet", ""},
                       {"SQLDialect", "3"},          {"BlobSize", "-1"},
                       {"CommitRetain", "False"},    {"WaitOnLocks", "True"},
                       {"ErrorResourceFile", ""},    {"LocaleCode", "0000"},
                       {"Interbase TransIsolation", "ReadCommited"}, {"Trim Char", "False"}};
    QTest::newRow("stored definition") << stored << "c:\\Tormel\\Data\\posdata.gdb" << "" << 3 << true
                                       << int(Iso::ReadCommitted) << false;
    // Keys are matched without regard to case, and values are trimmed. So " 1 " gives dialect 1,
    // "false" turns waiting off, and "TRUE" turns trimming on.
    QTest::newRow("keys in other case, padded values")
        << KV{{"DATABASE", " srv/3050:/data/pos.fdb "}, {"servercharset", "BIG_5"}, {"sqldialect", " 1 "},
              {"waitonlocks", "false"}, {"INTERBASE TRANSISOLATION", "RepeatableRead"}, {"trim char", "TRUE"}}
        << "srv/3050:/data/pos.fdb" << "BIG_5" << 1 << false << int(Iso::RepeatableRead) << true;
    // With only the isolation key given, every other field keeps its default: empty database and
    // charset, dialect 3, waiting on locks, and no trimming.
    QTest::newRow("dirty read") << KV{{"Interbase TransIsolation", "DirtyRead"}} << "" << "" << 3 << true
                                << int(Iso::DirtyRead) << false;
    // Only the driver's own (misspelt) constants are known; the right spelling is "anything else".
    QTest::newRow("unknown isolation") << KV{{"Interbase TransIsolation", "Serializable"}} << "" << "" << 3
                                       << true << int(Iso::ReadCommitted) << false;
    // An empty dialect value is treated as absent and keeps dialect 3. A non-empty non-number such
    // as "three" is an error instead; see dbxParamsBadDialect.
    QTest::newRow("empty dialect keeps default") << KV{{"SQLDialect", ""}} << "" << "" << 3 << true
                                                 << int(Iso::ReadCommitted) << false;
}

// QTEST compares each parsed field against the data column of the same name. Credentials and role
// are checked only for the row whose tag is "stored definition", the one row that supplies them.
void TestFirebird::dbxParams()
{
    using KV = QList<QPair<QString, QString>>;
    QFETCH(KV, params);
    const ConnectParams p = ConnectParams::fromDbxParams(params);
    QTEST(p.database, "database");
    QTEST(p.charset, "charset");
    QTEST(p.dialect, "dialect");
    QTEST(p.waitOnLocks, "wait");
    QTEST(int(p.isolation), "isolation");
    QTEST(p.trimChar, "trim");
    if (QByteArray(QTest::currentDataTag()) == "stored definition") {
        QCOMPARE(p.user, QStringLiteral("sysdba"));
        QCOMPARE(p.password, QStringLiteral("plumbgate"));
        QCOMPARE(p.role, QStringLiteral("RoleName"));
    }
}

// Parsing rejects a dialect that is not a number, and its message quotes the bad text. A numeric
// dialect such as 7 is set directly, so parsing is bypassed and the value is only refused by
// open(). After that refusal, the connection must still report closed.
void TestFirebird::dbxParamsBadDialect()
{
    try {
        ConnectParams::fromDbxParams({{"SQLDialect", "three"}});
        QFAIL("no error");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains(u"three"), qPrintable(e.message()));
    }
    ConnectParams p = m_none;
    p.dialect = 7;
    Connection c;
    QVERIFY_THROWS_EXCEPTION(FbError, c.open(p));
    QVERIFY(!c.isOpen());
}

// The definition as shipped (a role nobody created, a password the embedded engine does
// not check) opens a local database.
void TestFirebird::opensWithStoredDefinition()
{
    // Only the Database key is changed, to point at the test file; the other keys are as shipped.
    // The role and password are accepted by the embedded engine.
    const ConnectParams p = ConnectParams::fromDbxParams(
        {{"Database", m_none.database}, {"RoleName", "RoleName"}, {"User_Name", "sysdba"},
         {"Password", "plumbgate"}, {"ServerCharSet", ""}, {"SQLDialect", "3"},
         {"WaitOnLocks", "True"}, {"Interbase TransIsolation", "ReadCommited"}});
    Connection c;
    c.open(p);
    RecordingSink s = query(c, "select current_user from rdb$database");
    QCOMPARE(s.rows.size(), 1);
    // trimmed() keeps the check independent of any trailing padding in how the user name comes
    // back.
    QCOMPARE(s.rows[0][0].text().trimmed(), QStringLiteral("SYSDBA"));
}

// ---------------------------------------------------------------------------------------

void TestFirebird::typedColumns_data()
{
    // size and precision carry the metadata the column should report. For numeric and decimal
    // rows, size holds the scale and precision the digit count, so numeric(9,2) gives 2 and 9. For
    // character rows, size is the declared length. For float, size is 4.
    QTest::addColumn<QString>("decl");
    QTest::addColumn<QVariant>("param");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("shown");

    // Values bound as strings, as the report scripts bind every parameter.
    QTest::newRow("smallint") << "smallint" << QVariant("-32768") << int(ftSmallint) << 0 << 0 << int(Cell::Int)
                              << "-32768";
    // The leading space in the parameter must be accepted when converting text to integer.
    QTest::newRow("integer") << "integer" << QVariant(" 2147483647") << int(ftInteger) << 0 << 0
                             << int(Cell::Int) << "2147483647";
    QTest::newRow("bigint") << "bigint" << QVariant("-9223372036854775808") << int(ftLargeint) << 0 << 0
                            << int(Cell::Int) << "-9223372036854775808";
    // The value uses all nine digits of numeric(9,2): seven before the point and two after.
    QTest::newRow("numeric(9,2)") << "numeric(9,2)" << QVariant("-1234567.89") << int(ftFMTBcd) << 2 << 9
                                  << int(Cell::Dec) << "-1234567.89";
    QTest::newRow("decimal(4,1)") << "decimal(4,1)" << QVariant("12.3") << int(ftFMTBcd) << 1 << 4
                                  << int(Cell::Dec) << "12.3";
    QTest::newRow("numeric(10,0)") << "numeric(10,0)" << QVariant("42") << int(ftFMTBcd) << 0 << 10
                                   << int(Cell::Dec) << "42";
    QTest::newRow("double") << "double precision" << QVariant("0.1") << int(ftFloat) << 0 << 0
                            << int(Cell::Double) << "0.1";
    // Size 4 marks single precision, so that 0.1 shows as 0.1 and not as its double.
    QTest::newRow("float") << "float" << QVariant("2.5") << int(ftFloat) << 4 << 0 << int(Cell::Double) << "2.5";
    // 2024-02-29 is a leap day, so the date conversion must handle February 29.
    QTest::newRow("date") << "date" << QVariant("2024-02-29") << int(ftDate) << 0 << 0 << int(Cell::Date)
                          << "2024-02-29";
    // The engine counts dates from 1858-11-17. A date before that base gives a negative day
    // number, and it must still convert both ways.
    QTest::newRow("date before 1858") << "date" << QVariant("1800-01-02") << int(ftDate) << 0 << 0
                                      << int(Cell::Date) << "1800-01-02";
    QTest::newRow("time keeps ms") << "time" << QVariant("23:59:58.123") << int(ftTime) << 0 << 0
                                   << int(Cell::Time) << "23:59:58.123";
    // A fraction of .5 is half a second. text() formats milliseconds with three digits, so the
    // expected text ends in ".500".
    QTest::newRow("timestamp") << "timestamp" << QVariant("2023-12-31 08:09:10.5") << int(ftDateTime) << 0 << 0
                               << int(Cell::DateTime) << "2023-12-31 08:09:10.500";
    // The last millisecond before the 1858-11-17 base date. It checks that a negative day combined
    // with a time close to midnight converts correctly.
    QTest::newRow("timestamp before 1970") << "timestamp" << QVariant("1858-11-16 23:59:59.999") << int(ftDateTime)
                                           << 0 << 0 << int(Cell::DateTime) << "1858-11-16 23:59:59.999";
    QTest::newRow("timestamp in year 1") << "timestamp" << QVariant("0001-01-01 00:00:00.001") << int(ftDateTime)
                                         << 0 << 0 << int(Cell::DateTime) << "0001-01-01 00:00:00.001";
    QTest::newRow("boolean") << "boolean" << QVariant("true") << int(ftBoolean) << 0 << 0 << int(Cell::Bool)
                             << "true";
    QTest::newRow("varchar") << "varchar(20)" << QVariant("abc") << int(ftString) << 20 << 0 << int(Cell::Ansi)
                             << "abc";
    // m_none connections do not trim, so "ab" in char(5) comes back padded with three spaces to
    // the declared length.
    QTest::newRow("char pads") << "char(5)" << QVariant("ab") << int(ftFixedChar) << 5 << 0 << int(Cell::Ansi)
                               << "ab   ";

    // Values of their own kinds.
    QTest::newRow("int to numeric") << "numeric(18,4)" << QVariant(7) << int(ftFMTBcd) << 4 << 18
                                    << int(Cell::Dec) << "7.0000";
    // An unscaled value of -123456789012345678 at scale 4 is -12345678901234.5678. This uses the
    // full 18 digits of the column.
    QTest::newRow("decimal value") << "numeric(18,4)"
                                   << QVariant::fromValue(Decimal(Decimal::Int(-123456789012345678), 4))
                                   << int(ftFMTBcd) << 4 << 18 << int(Cell::Dec) << "-12345678901234.5678";
    QTest::newRow("double value") << "double precision" << QVariant(-1.25) << int(ftFloat) << 0 << 0
                                  << int(Cell::Double) << "-1.25";
    QTest::newRow("bool value") << "boolean" << QVariant(false) << int(ftBoolean) << 0 << 0 << int(Cell::Bool)
                                << "false";
    QTest::newRow("date value") << "date" << QVariant(QDate(1999, 12, 31)) << int(ftDate) << 0 << 0
                                << int(Cell::Date) << "1999-12-31";
    QTest::newRow("time value") << "time" << QVariant(QTime(1, 2, 3, 4)) << int(ftTime) << 0 << 0
                                << int(Cell::Time) << "01:02:03.004";
    QTest::newRow("timestamp value") << "timestamp"
                                     << QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1, 999), Qt::UTC))
                                     << int(ftDateTime) << 0 << 0 << int(Cell::DateTime)
                                     << "2000-01-01 00:00:01.999";
    // The integer 12345 becomes five characters, which exactly fills varchar(5).
    QTest::newRow("int to varchar") << "varchar(5)" << QVariant(12345) << int(ftString) << 5 << 0
                                    << int(Cell::Ansi) << "12345";
}

// Each data row gets a new one-column table. execute without a sink returns the affected row
// count, so the insert must report 1. The column's metadata and the cell's setter kind are then
// checked against the row's expectations.
void TestFirebird::typedColumns()
{
    QFETCH(QString, decl);
    QFETCH(QVariant, param);
    QFETCH(int, how);
    QFETCH(QString, shown);

    Connection c;
    c.open(m_none);
    const QString table = QStringLiteral("T%1").arg(++m_tableNo);
    c.execute(QStringLiteral("create table %1 (v %2)").arg(table, decl));
    QCOMPARE(c.execute(QStringLiteral("insert into %1 values (?)").arg(table), {param}), 1);

    RecordingSink s = query(c, QStringLiteral("select v from %1").arg(table));
    QCOMPARE(s.columns.size(), 1);
    QCOMPARE(s.columns[0].name, QStringLiteral("V"));
    QTEST(int(s.columns[0].type), "type");
    QTEST(s.columns[0].size, "size");
    QTEST(s.columns[0].precision, "precision");
    QCOMPARE(s.rows.size(), 1);
    QCOMPARE(int(s.rows[0][0].how), how);
    QCOMPARE(s.rows[0][0].text(), shown);

    // The stored value is found again by the same string: the parameter really was
    // converted to the column's type, not compared as text.
    RecordingSink found = query(c, QStringLiteral("select count(*) from %1 where v = ?").arg(table), {param});
    QCOMPARE(found.rows[0][0].v.toLongLong(), 1);
}

// Two columns are used: amount, a numeric(18,4) holding edge values at both ends and near zero,
// and small, which always gets "-0.05". The select also adds a computed product and a window sum,
// so derived decimals are checked too.
void TestFirebird::exactDecimals()
{
    Connection c;
    c.open(m_none);
    c.execute(QStringLiteral("create table money (id integer, amount numeric(18,4), small numeric(4,2))"));
    const QStringList values = {"-99999999999999.9999", "99999999999999.9999", "-0.0001", "0.0001",
                                "123456789012345.6789", "0", "-1.5"};
    for (int i = 0; i < values.size(); ++i)
        c.execute(QStringLiteral("insert into money values (?, ?, ?)"), {i, values[i], "-0.05"});

    RecordingSink s = query(c, QStringLiteral("select amount, small, amount * 2 as dbl, sum(amount) over () as total "
                                              "from money order by id"));
    QCOMPARE(s.columns[0].type, ftFMTBcd);
    QCOMPARE(s.columns[0].precision, 18);
    QCOMPARE(s.columns[0].scale, 4);
    QCOMPARE(s.columns[1].precision, 4);
    QCOMPARE(s.columns[1].size, 2);
    QCOMPARE(s.columns[2].type, ftFMTBcd); // computed: precision from the storage width
    QCOMPARE(s.rows.size(), values.size());
    // Rebuilds the expected window sum by adding unscaled integers at scale 4. The seven values
    // add up to 123456789012344.1789, and sum() over () repeats that in every row.
    Decimal total;
    for (int i = 0; i < values.size(); ++i) {
        const Decimal d = s.rows[i][0].v.value<Decimal>();
        QCOMPARE(d.scale(), 4);
        QCOMPARE(d, *Decimal::fromString(values[i]));
        // "-0.05" in numeric(4,2) is stored as the unscaled integer -5 at scale 2.
        QCOMPARE(s.rows[i][1].v.value<Decimal>().unscaled(), Decimal::Int(-5));
        total = Decimal(total.unscaled() + d.unscaled(), 4);
    }
    QCOMPARE(s.rows[0][3].v.value<Decimal>(), total);
    // Row 4 holds 123456789012345.6789, and doubling it gives 246913578024691.3578 with no digits
    // lost.
    QCOMPARE(s.rows[4][2].text(), QStringLiteral("246913578024691.3578"));

    // Values that do not fit are refused by the server, not silently rounded.
    QVERIFY_THROWS_EXCEPTION(FbError, c.execute(QStringLiteral("insert into money values (99, 0, ?)"), {"1000"}));
}

// Covers null binding and reading for every kind of column, including both blob subtypes, boolean
// and double.
void TestFirebird::nulls()
{
    Connection c;
    c.open(m_none);
    c.execute(QStringLiteral("create table nulls (a integer, b numeric(9,2), c varchar(5), d date, e timestamp, "
                             "f blob sub_type text, g blob, h boolean, i double precision)"));
    // An invalid QVariant binds SQL NULL whatever the target column type is, so nine of them fill
    // every column of the first row with NULL.
    QList<QVariant> params(9); // every one an invalid QVariant
    c.execute(QStringLiteral("insert into nulls values (?,?,?,?,?,?,?,?,?)"), params);
    c.execute(QStringLiteral("insert into nulls (a, c) values (?, ?)"), {QVariant(QMetaType(QMetaType::Int)), ""});

    // "nulls first" on c puts the all-NULL row first; the other row's c is an empty string. The
    // literal null column brings the count to 10 and must also arrive through setNull.
    RecordingSink s = query(c, QStringLiteral("select n.*, null as nothing from nulls n order by c nulls first"));
    QCOMPARE(s.rows.size(), 2);
    QCOMPARE(s.columns.size(), 10);
    for (const Cell &cell : s.rows[0])
        QCOMPARE(cell.how, Cell::Null);
    // A null QVariant of a known type is still NULL; an empty string is not.
    QCOMPARE(s.rows[1][0].how, Cell::Null);
    QCOMPARE(s.rows[1][2].how, Cell::Ansi);
    QCOMPARE(s.rows[1][2].v.toByteArray(), QByteArray());
    QVERIFY(s.columns[0].nullable);
}

// char(6) holds the two-character prefix as 4 bytes in code page 950, plus 2 padding spaces.
// Without trimChar the padding comes back; after reopening with trimChar set, only the 4 bytes
// remain.
void TestFirebird::trimChar()
{
    Connection c;
    c.open(m_none);
    c.execute(QStringLiteral("create table codes (code char(6))"));
    c.execute(QStringLiteral("insert into codes values (?)"), {big5Text().left(2)});
    QCOMPARE(query(c, "select code from codes").rows[0][0].v.toByteArray(), cp950::fromUnicode(u"中文  "));
    c.close();

    ConnectParams p = m_none;
    p.trimChar = true;
    c.open(p);
    QCOMPARE(query(c, "select code from codes").rows[0][0].v.toByteArray(), cp950::fromUnicode(u"中文"));
}

// ---------------------------------------------------------------------------------------

void TestFirebird::wholeBlobsAndMemos()
{
    Connection c;
    c.open(m_none);
    // Covers a large text blob, a large binary blob and a short text blob, then a second row with
    // an empty string, an empty byte array and NULL.
    c.execute(QStringLiteral("create table docs (id integer, body blob sub_type text, image blob, short_note blob sub_type text)"));

    // A 1 MiB buffer filled with a fixed arithmetic pattern, so any misplaced or lost segment
    // breaks the byte-for-byte comparison.
    QByteArray image(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + i / 251) & 0xFF);
    QString body;
    // The loop stops once the text passes 2^19 + 3 UTF-16 units, which is 524,291. Each line adds
    // the four sample characters, a counter and a newline.
    for (int i = 0; body.size() < (1 << 19) + 3; ++i)
        body += big5Text() + QString::number(i) + u'\n'; // over 1 MB in code page 950
    c.execute(QStringLiteral("insert into docs values (1, ?, ?, ?)"), {body, image, "short"});
    // An empty string and an empty byte array must come back as empty values, not NULL. Only the
    // invalid QVariant gives NULL.
    c.execute(QStringLiteral("insert into docs values (2, ?, ?, ?)"), {"", QByteArray(), QVariant()});

    RecordingSink s = query(c, QStringLiteral("select body, image, short_note from docs order by id"));
    QCOMPARE(s.columns[0].type, ftMemo);
    QCOMPARE(s.columns[1].type, ftBlob);
    QCOMPARE(s.rows.size(), 2);
    QCOMPARE(s.rows[0][0].how, Cell::Ansi);
    QCOMPARE(s.rows[0][0].v.toByteArray(), cp950::fromUnicode(body));
    QCOMPARE(s.rows[0][1].how, Cell::Blob);
    QCOMPARE(s.rows[0][1].v.toByteArray().size(), image.size());
    QVERIFY(s.rows[0][1].v.toByteArray() == image);
    QCOMPARE(s.rows[0][2].text(), QStringLiteral("short"));
    // A later, shorter blob is not polluted by the buffer of the earlier, longer one.
    QCOMPARE(s.rows[1][0].v.toByteArray(), QByteArray());
    QCOMPARE(s.rows[1][1].v.toByteArray(), QByteArray());
    QCOMPARE(s.rows[1][2].how, Cell::Null);

    // Text too long for a non-blob parameter gets a clear error, not a truncation.
    try {
        // 40000 characters bound against a comparison with varchar(100) must fail with a message
        // containing "too long".
        c.execute(QStringLiteral("select count(*) from docs where cast(body as varchar(100)) = ?"),
                  {QString(40000, u'x')});
        QFAIL("no error");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains(u"too long"), qPrintable(e.message()));
    }
}

// In a charset NONE database, the connection encodes text in code page 950 both for parameters and
// for literals inside the SQL text. A quoted alias in Big5 also comes back as the column name.
void TestFirebird::big5InNoneDatabase()
{
    Connection c;
    c.open(m_none);
    c.execute(QStringLiteral("create table stores (id integer, name varchar(20), note varchar(20))"));
    // One value as a parameter, one as a literal in the SQL text itself.
    c.execute(QStringLiteral("insert into stores values (1, ?, '總店')"), {big5Text()});

    RecordingSink s = query(c, QStringLiteral("select name, note, name || '門市' as \"名稱\" from stores where name = ?"),
                            {big5Text()});
    QCOMPARE(s.rows.size(), 1);
    QCOMPARE(s.columns[0].type, ftString);
    // The declared size is reported as 20, the length given in the create statement.
    QCOMPARE(s.columns[0].size, 20);
    QCOMPARE(s.columns[2].name, QStringLiteral("名稱"));
    QCOMPARE(s.rows[0][0].how, Cell::Ansi);
    QCOMPARE(s.rows[0][0].v.toByteArray(), cp950::fromUnicode(big5Text()));
    QCOMPARE(s.rows[0][0].text(), big5Text());
    QCOMPARE(s.rows[0][1].text(), QStringLiteral("總店"));
    QCOMPARE(s.rows[0][2].text(), big5Text() + QStringLiteral("門市"));
    // The database holds the Big5 bytes themselves: 4 characters, 8 bytes.
    QCOMPARE(query(c, "select octet_length(name) from stores").rows[0][0].v.toLongLong(), 8);
}

void TestFirebird::big5AndUtf8Databases_data()
{
    // stringSize is in bytes for Ansi columns and in characters for wide columns. So varchar(10)
    // reports 20 when read through Big5 (two bytes per character) and 10 through UTF8 or WIN1252.
    QTest::addColumn<QString>("dbCharset");
    QTest::addColumn<QString>("connCharset");
    QTest::addColumn<int>("stringType");
    QTest::addColumn<int>("stringSize");
    QTest::addColumn<int>("memoType");
    QTest::addColumn<int>("how");

    // The expected column types and cell kinds follow the connection charset, not the database
    // charset. BIG_5 or NONE connections give Ansi cells decoded from code page 950, while UTF8
    // and WIN1252 give Text.
    QTest::newRow("BIG_5 db, BIG_5 connection") << "BIG_5" << "BIG_5" << int(ftString) << 20 << int(ftMemo)
                                                << int(Cell::Ansi);
    QTest::newRow("BIG_5 db, NONE connection") << "BIG_5" << "" << int(ftString) << 20 << int(ftMemo)
                                               << int(Cell::Ansi);
    QTest::newRow("UTF8 db, UTF8 connection") << "UTF8" << "UTF8" << int(ftWideString) << 10 << int(ftWideMemo)
                                              << int(Cell::Text);
    QTest::newRow("UTF8 db, BIG_5 connection") << "UTF8" << "BIG_5" << int(ftString) << 20 << int(ftMemo)
                                               << int(Cell::Ansi);
    QTest::newRow("BIG_5 db, UTF8 connection") << "BIG_5" << "UTF8" << int(ftWideString) << 10 << int(ftWideMemo)
                                               << int(Cell::Text);
    QTest::newRow("WIN1252 connection") << "UTF8" << "WIN1252" << int(ftWideString) << 10 << int(ftWideMemo)
                                        << int(Cell::Text);
}

void TestFirebird::big5AndUtf8Databases()
{
    QFETCH(QString, dbCharset);
    QFETCH(QString, connCharset);
    QFETCH(int, how);
    // The WIN1252 row uses Latin text because the Big5 sample cannot be written in that charset.
    const bool latin = connCharset == u"WIN1252";
    const QString text = latin ? QStringLiteral("Café ÿ") : big5Text();

    // A fresh database per row, removed when dir goes out of scope at the end of the slot.
    QTemporaryDir dir;
    ConnectParams p = createFbTestDb(dir.path(), dbCharset,
                                     {"create table t (s varchar(10), m blob sub_type text)"});
    p.charset = connCharset;
    Connection c;
    c.open(p);
    c.execute(QStringLiteral("insert into t values (?, ?)"), {text, text + text});
    // A second row inserted as a literal in the SQL text, with a NULL memo. "order by m nulls
    // last" therefore puts it after the parameter row.
    c.execute(latin ? QStringLiteral("insert into t values ('ÿ', null)") : QStringLiteral("insert into t values ('表', null)"));

    RecordingSink s = query(c, QStringLiteral("select s, m from t order by m nulls last"));
    QTEST(int(s.columns[0].type), "stringType");
    QTEST(s.columns[0].size, "stringSize");
    QTEST(int(s.columns[1].type), "memoType");
    QCOMPARE(s.rows.size(), 2);
    QCOMPARE(int(s.rows[0][0].how), how);
    QCOMPARE(s.rows[0][0].text(), text);
    QCOMPARE(s.rows[0][1].text(), text + text);
    QCOMPARE(s.rows[1][0].text(), latin ? QStringLiteral("ÿ") : QStringLiteral("表"));
    // The characters are stored as such, whatever the connection spoke.
    QCOMPARE(query(c, "select char_length(s) from t where m is not null").rows[0][0].v.toLongLong(),
             text.size());
}

void TestFirebird::utf8FixedChar()
{
    QTemporaryDir dir;
    // "中a" in char(3) is padded with one space to three characters.
    ConnectParams p = createFbTestDb(dir.path(), "UTF8", {"create table t (c char(3))", "insert into t values ('中a')"});
    p.charset = QStringLiteral("UTF8");
    Connection c;
    c.open(p);
    RecordingSink s = query(c, "select c from t");
    QCOMPARE(s.columns[0].type, ftWideString);
    QCOMPARE(s.columns[0].size, 3);
    QCOMPARE(s.rows[0][0].v.toString(), QStringLiteral("中a ")); // three characters, not 12 bytes
}

// ---------------------------------------------------------------------------------------

void TestFirebird::refusedStatements_data()
{
    // expected is a substring matched without regard to case, so the checks do not depend on the
    // full server wording.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QList<QVariant>>("params");
    QTest::addColumn<QString>("expected");

    QTest::newRow("syntax error") << "selec * from rdb$database" << QList<QVariant>() << "Token unknown";
    QTest::newRow("unknown table") << "select * from no_such_table" << QList<QVariant>() << "NO_SUCH_TABLE";
    QTest::newRow("unknown column") << "select nope from rdb$database" << QList<QVariant>() << "NOPE";
    QTest::newRow("bad number text") << "select 1 from rdb$database where 1 = ?" << QList<QVariant>{"x1"}
                                     << "conversion error";
    // A statement with one marker and no values is refused with a count message, and the statement
    // is not run.
    QTest::newRow("too few parameters") << "select 1 from rdb$database where 1 = ?" << QList<QVariant>()
                                        << "1 parameter(s) but 0 value(s)";
    // The connection refuses transaction statements in SQL; transactions are ended only through
    // its own methods.
    QTest::newRow("transaction statement") << "commit" << QList<QVariant>() << "Transaction statements";
    QTest::newRow("empty") << "" << QList<QVariant>() << "Unexpected end of command";
}

// After a refused statement, the sink must hold no rows, and what() must equal message(). The same
// connection must then still run a statement.
void TestFirebird::refusedStatements()
{
    QFETCH(QString, sql);
    QFETCH(QList<QVariant>, params);
    QFETCH(QString, expected);
    Connection c;
    c.open(m_none);
    RecordingSink s;
    try {
        c.execute(sql, params, &s);
        QFAIL("no error");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains(expected, Qt::CaseInsensitive), qPrintable(e.message()));
        QCOMPARE(QString::fromStdString(e.what()), e.message());
    }
    QVERIFY(s.rows.isEmpty());
    // The connection stays usable.
    QCOMPARE(query(c, "select 1 from rdb$database").rows.size(), 1);
}

// The first insert adds id 2 and then hits the duplicate key 1. The second statement puts "too
// long" into varchar(3). Both fail, and the final select must show only the original row, so the
// partial id 2 must not remain.
void TestFirebird::failedStatementIsRolledBack()
{
    Connection c;
    c.open(m_none);
    c.execute(QStringLiteral("create table uniq (id integer not null primary key, name varchar(3))"));
    c.execute(QStringLiteral("insert into uniq values (1, 'a')"));
    // A statement that fails half way leaves nothing behind.
    QVERIFY_THROWS_EXCEPTION(FbError, c.execute(QStringLiteral("insert into uniq select 2, 'b' from rdb$database "
                                                               "union all select 1, 'c' from rdb$database")));
    QVERIFY_THROWS_EXCEPTION(FbError, c.execute(QStringLiteral("update uniq set name = ?"), {"too long"}));
    RecordingSink s = query(c, "select id, name from uniq");
    QCOMPARE(s.rows.size(), 1);
    QCOMPARE(s.rows[0][1].text(), QStringLiteral("a"));
}

// With throwAtRow at 1, the first row is recorded and the second beginRow throws. The
// std::runtime_error must come out of execute as itself, not wrapped in FbError.
void TestFirebird::sinkFailureRollsBack()
{
    Connection c;
    c.open(m_none);
    c.execute(QStringLiteral("create table seq (n integer)"));
    c.execute(QStringLiteral("insert into seq select 1 from rdb$database union all select 2 from rdb$database"));
    RecordingSink s;
    s.throwAtRow = 1;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, c.execute(QStringLiteral("select n from seq"), {}, &s));
    QCOMPARE(s.rows.size(), 1);
    // Nothing leaked: the connection still runs statements and can close cleanly.
    QCOMPARE(c.execute(QStringLiteral("delete from seq")), 2);
    c.close();
    QVERIFY(!c.isOpen());
    QVERIFY_THROWS_EXCEPTION(FbError, c.execute(QStringLiteral("select 1 from rdb$database")));
}

// stored lists the ids the second connection sees after the ending. Closing the connection, or
// opening it again, with a transaction running loses the transaction's rows, just like a rollback.
void TestFirebird::explicitTransaction_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("failInside");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("rollback") << "rollback" << false << QStringList();
    QTest::newRow("commit") << "commit" << false << QStringList{"1", "2"};
    QTest::newRow("rollback after a failed statement") << "rollback" << true << QStringList();
    // The failed statement is undone on its own; the rest of the transaction stands.
    QTest::newRow("commit after a failed statement") << "commit" << true << QStringList{"1", "2"};
    QTest::newRow("close") << "close" << false << QStringList();
    QTest::newRow("open again") << "open" << false << QStringList();
}

// Each row uses its own TX table and a second connection on the same database. The second
// connection must see nothing before the ending and exactly stored after it.
void TestFirebird::explicitTransaction()
{
    QFETCH(QString, ending);
    QFETCH(bool, failInside);
    QFETCH(QStringList, stored);
    const QString table = QStringLiteral("TX%1").arg(++m_tableNo);
    const QString select = QStringLiteral("select id from %1 order by id").arg(table);
    Connection c;
    c.open(m_none);
    c.execute(QStringLiteral("create table %1 (id integer not null primary key)").arg(table));
    Connection other;
    other.open(m_none);

    c.beginTransaction();
    QVERIFY(c.inTransaction());
    QCOMPARE(c.execute(QStringLiteral("insert into %1 values (?)").arg(table), {1}), 1);
    // The failing insert adds 3 and then collides with 1. Only that statement is undone, and the
    // transaction must stay active.
    if (failInside) {
        // Fails on its second row, after the first (3) went in.
        QVERIFY_THROWS_EXCEPTION(FbError, c.execute(QStringLiteral("insert into %1 select 3 from rdb$database "
                                                                   "union all select 1 from rdb$database")
                                                        .arg(table)));
        QVERIFY(c.inTransaction());
    }
    QCOMPARE(c.execute(QStringLiteral("insert into %1 values (?)").arg(table), {2}), 1);
    // The transaction sees its own rows; nobody else does before the commit.
    QCOMPARE(query(c, select).rows.size(), 2);
    QVERIFY(query(other, select).rows.isEmpty());

    if (ending == u"rollback")
        c.rollback();
    else if (ending == u"commit")
        c.commit();
    else if (ending == u"close")
        c.close();
    else
        c.open(m_none);
    QVERIFY(!c.inTransaction());

    QStringList ids;
    for (const Row &r : query(other, select).rows)
        ids << r[0].text();
    QCOMPARE(ids, stored);
    // Without a transaction of the caller's, statements commit on their own again.
    if (c.isOpen()) {
        c.execute(QStringLiteral("insert into %1 values (9)").arg(table));
        QCOMPARE(query(other, select).rows.size(), stored.size() + 1);
    }
}

// Misuse cases: beginning a transaction on a closed connection, committing with nothing begun, and
// beginning a second transaction all throw, while a rollback with nothing begun does not. Inside a
// transaction, query, describe and parameterCount must still work.
void TestFirebird::transactionMisuse()
{
    Connection c;
    QVERIFY_THROWS_EXCEPTION(FbError, c.beginTransaction()); // not open
    c.open(m_none);
    QVERIFY_THROWS_EXCEPTION(FbError, c.commit());
    c.rollback(); // nothing to roll back is not an error
    c.beginTransaction();
    try {
        c.beginTransaction();
        QFAIL("a second transaction was begun");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains("already open"), qPrintable(e.message()));
    }
    // SQL cannot end the transaction behind the connection's back.
    QVERIFY_THROWS_EXCEPTION(FbError, c.execute(QStringLiteral("commit")));
    QVERIFY(c.inTransaction());
    QCOMPARE(query(c, "select 1 from rdb$database").rows.size(), 1);
    QCOMPARE(c.describe(QStringLiteral("select 1 as one from rdb$database")).size(), 1);
    QCOMPARE(c.parameterCount(QStringLiteral("select 1 from rdb$database where 1 = ?")), 1);
    c.commit();
    QVERIFY(!c.inTransaction());
}

void TestFirebird::unreachableDatabase_data()
{
    // expected must appear in the error message. The "not a database" row uses an empty expected
    // text, so for that row only a non-empty message is required.
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing file") << QDir(m_dir.path()).filePath("missing.fdb") << "missing.fdb";
    QTest::newRow("missing folder") << "/nonexistent-folder/x.fdb" << "/nonexistent-folder/x.fdb";
    // Port 1 on loopback is expected to have no database server listening.
    QTest::newRow("no server") << "127.0.0.1/1:/x.fdb" << "127.0.0.1";
    QTest::newRow("not a database") << QString(RPT_TEST_DATA) << "";
    QTest::newRow("empty name") << "" << "No database";
    // A Windows drive path is refused with its own message instead of being passed to the engine.
    QTest::newRow("Windows drive path") << "c:\\Tormel\\Data\\posdata.gdb" << "Windows drive path";
}

// After a failed open, the connection must report closed, and execute must throw rather than use a
// half-opened handle.
void TestFirebird::unreachableDatabase()
{
    QFETCH(QString, database);
    QFETCH(QString, expected);
    ConnectParams p = m_none;
    p.database = database;
    Connection c;
    try {
        c.open(p);
        QFAIL("no error");
    } catch (const FbError &e) {
        QVERIFY2(!e.message().isEmpty() && e.message().contains(expected), qPrintable(e.message()));
    }
    QVERIFY(!c.isOpen());
    QVERIFY_THROWS_EXCEPTION(FbError, c.execute(QStringLiteral("select 1 from rdb$database")));
}

void TestFirebird::silentServer_data()
{
    // A ConnectTimeout of 0 does not mean waiting forever; the attach gives up after 15 seconds.
    QTest::addColumn<QString>("timeout"); // the definition's ConnectTimeout
    QTest::addColumn<int>("seconds");     // how long the attach waits
    QTest::newRow("2 seconds") << "2" << 2;
    QTest::newRow("0: the default, never endless") << "0" << 15;
}

// A server that takes the connection and never answers: the attach gives up after the
// definition's ConnectTimeout and says the server did not answer.
void TestFirebird::silentServer()
{
    QFETCH(QString, timeout);
    QFETCH(int, seconds);
    // The address is zeroed, so the port is 0 and the kernel picks a free loopback port;
    // getsockname then reads it back. SOCK_CLOEXEC closes the descriptor in any program started
    // with exec, and the scope guard closes it when the slot ends, even on an early return.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    auto closeListener = qScopeGuard([&] { ::close(listener); });
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(listener, 4), 0); // the kernel completes connections; nobody accepts them
    socklen_t len = sizeof addr;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    // The host/port:path form directs the attach to the silent listener.
    const QString database = QStringLiteral("127.0.0.1/%1:/x.fdb").arg(ntohs(addr.sin_port));

    // Only Database and ConnectTimeout come from the definition, so the user and password are
    // copied from m_none.
    ConnectParams p = ConnectParams::fromDbxParams({{"Database", database}, {"ConnectTimeout", timeout}});
    p.user = m_none.user;
    p.password = m_none.password;
    Connection c;
    try {
        c.open(p);
        QFAIL("a silent server was attached");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("did not answer within %1 seconds").arg(seconds))
                     && e.message().contains(database),
                 qPrintable(e.message()));
    }
    QVERIFY(!c.isOpen());
}

// createDatabase on a file that already exists must throw. The table and value written at creation
// must still be readable afterwards.
void TestFirebird::createRefusesExistingFile()
{
    QTemporaryDir dir;
    ConnectParams p = createFbTestDb(dir.path(), "", {"create table keep (x integer)", "insert into keep values (5)"});
    QVERIFY_THROWS_EXCEPTION(FbError, Connection::createDatabase(p));
    Connection c;
    c.open(p);
    QCOMPARE(query(c, "select x from keep").rows[0][0].v.toLongLong(), 5);
}

// ---------------------------------------------------------------------------------------

void TestFirebird::describeAndAffectedRows()
{
    Connection c;
    c.open(m_none);
    // execute returns affected rows: 1 for each insert, 2 for the update of both rows, 0 for a
    // delete that matches nothing, and -1 for a statement such as create index.
    c.execute(QStringLiteral("create table items (id integer not null, price numeric(12,3), name varchar(8))"));
    QCOMPARE(c.execute(QStringLiteral("insert into items values (?, ?, ?)"), {"1", "1.5", "a"}), 1);
    QCOMPARE(c.execute(QStringLiteral("insert into items values (?, ?, ?)"), {"2", "2.5", "b"}), 1);
    QCOMPARE(c.execute(QStringLiteral("update items set price = price * 2")), 2);
    QCOMPARE(c.execute(QStringLiteral("delete from items where id = ?"), {"99"}), 0);
    QCOMPARE(c.execute(QStringLiteral("create index items_name on items (name)")), -1);

    // describe reports the result columns without running the statement. The alias cost comes back
    // upper-cased, numeric(12,3) reports precision 12 and scale 3, and varchar(8) reports size 8.
    const QList<Column> cols = c.describe(QStringLiteral("select id, price as cost, name from items where id > ?"));
    QCOMPARE(cols.size(), 3);
    QCOMPARE(cols[0].type, ftInteger);
    QVERIFY(!cols[0].nullable);
    QCOMPARE(cols[1].name, QStringLiteral("COST"));
    QCOMPARE(cols[1].precision, 12);
    QCOMPARE(cols[1].scale, 3);
    QCOMPARE(cols[2].size, 8);
    QCOMPARE(c.parameterCount(QStringLiteral("select id from items where id > ? and name = ?")), 2);

    // Singleton output (RETURNING, EXECUTE PROCEDURE) arrives as one row.
    RecordingSink s = query(c, QStringLiteral("insert into items values (?, 0, 'c') returning id * 10, name"), {"4"});
    QCOMPARE(s.rows.size(), 1);
    QCOMPARE(s.rows[0][0].v.toLongLong(), 40);
    QCOMPARE(s.rows[0][1].text(), QStringLiteral("c"));
    c.execute(QStringLiteral("create procedure twice (x integer) returns (y integer) as begin y = x * 2; end"));
    s = query(c, QStringLiteral("execute procedure twice ?"), {21});
    QCOMPARE(s.rows.size(), 1);
    QCOMPARE(s.rows[0][0].v.toLongLong(), 42);
}

void TestFirebird::isqlReadsOurDatabase()
{
    // The test is skipped when the isql-fb tool cannot be found on PATH.
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty())
        QSKIP("isql-fb not installed");
    QTemporaryDir dir;
    // A separate charset NONE database, so the tool reads exactly the bytes the connection stored.
    ConnectParams p = createFbTestDb(dir.path(), "", {"create table t (name varchar(10))"});
    {
        Connection c;
        c.open(p);
        c.execute(QStringLiteral("insert into t values (?)"), {big5Text()});
    } // the embedded engine holds the file while it is open
    QProcess proc;
    // "-ch NONE" makes the tool print the stored bytes unconverted, so its output must contain the
    // code page 950 encoding of the sample. Errors from the tool are appended to the failure
    // message.
    proc.start(isql, {"-q", "-ch", "NONE", "-user", "SYSDBA", p.database});
    QVERIFY(proc.waitForStarted());
    proc.write("set heading off; select name from t;\n");
    proc.closeWriteChannel();
    // Allows the tool up to 30 seconds to run the query and exit.
    QVERIFY(proc.waitForFinished(30000));
    const QByteArray out = proc.readAllStandardOutput();
    QVERIFY2(out.contains(cp950::fromUnicode(big5Text())), out + proc.readAllStandardError());
}

// Builds a main() with a QCoreApplication for this test object. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFirebird)
#include "tst_firebird.moc"
