// The business-database chain: named connection from the connection definitions,
// SQL dataset -> provider -> client dataset, parameters by marker name, exact values
// all the way into a client-dataset file.
#include "FbTestDb.h"
#include "Fixtures.h"
#include "platform/cds/CdsFile.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/SqlExpr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;

namespace {

// Every component is parented to owner, so all of them are destroyed with the Chain. The client
// dataset finds its provider only through the name "DSP_RPT".
struct Chain {
    QObject owner;
    TSQLConnection *conn;
    TSQLDataSet *sql;
    TDataSetProvider *dsp;
    TClientDataSet *cds;
    // The connection named "Tormel" loads its parameters from the connection definitions found in
    // iniDir when it connects. Nothing connects until run opens the client dataset.
    explicit Chain(const QString &iniDir)
    {
        conn = new TSQLConnection(&owner, "SQLConnection1");
        conn->SetConnectionName("Tormel");
        conn->SetDriverName("Interbase");
        conn->SetLoadParamsOnConnect(true);
        conn->SetSearchDirs({iniDir});
        sql = new TSQLDataSet(&owner, "SQL_RPT");
        sql->SetSQLConnection(conn);
        dsp = new TDataSetProvider(&owner, "DSP_RPT");
        dsp->SetDataSet(sql);
        dsp->SetAllowCommandText(true);
        cds = new TClientDataSet(&owner, "CDS_RPT");
        cds->SetProviderName("DSP_RPT");
    }
    // Params are cleared and rebuilt by FetchParams from the new script's markers before any value
    // is set. A name the script lacks makes ParamByName throw before Open, and every value is
    // assigned as a string.
    void run(const QString &script, const QList<std::pair<QString, QString>> &values)
    {
        cds->Close();
        cds->Params().Clear();
        cds->SetCommandText(script);
        cds->FetchParams();
        for (const auto &[name, value] : values)
            cds->Params().ParamByName(name).SetAsString(value);
        cds->Open();
    }
};

// Stored into the Firebird table as a bound parameter and later searched for by the same text.
const QString big5Name = QString::fromUtf8("台北旗艦店");

} // namespace

class TestSqlChain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parametersFollowTheCurrentScript();
    void exactValuesReachTheFile();
    void legacyBig5TextSurvives();
    void errorsKeepTheirTexts();
    void missingConnectionDefinition();
    void sqliteScriptsOnlyRead_data();
    void sqliteScriptsOnlyRead();
    void sqliteExpressionColumnsReachTheFile();
    void streamedResultIsTheSavedFile_data();
    void streamedResultIsTheSavedFile();
    void failedStreamKeepsTheEarlierFile_data();
    void failedStreamKeepsTheEarlierFile();

private:
    QTemporaryDir m_dir;
};

// Creates a sales table with two rows in m_dir, shared by every Firebird test. The January row has
// the Big5 store, a 13+4 digit amount and a 5000-character note; the February row has -0.0001 and
// a NULL note.
void TestSqlChain::initTestCase()
{
    test::createFbTestDb(m_dir.path(), QString(),
                         {"CREATE TABLE sales (sale_date DATE, store VARCHAR(20), amount NUMERIC(18,4), qty INTEGER, note BLOB SUB_TYPE TEXT)",
                          test::FbStatement("INSERT INTO sales VALUES ('2024-01-05', ?, 1234567890123.4567, 3, ?)",
                                            {big5Name, QString(5000, QChar(0x9EDE))}),
                          "INSERT INTO sales VALUES ('2024-02-01', 'B', -0.0001, 1, NULL)"},
                         "biz.fdb");
    // Writes the connection definitions that point the name "Tormel" at biz.fdb.
    fixtures::writeDbxConnections(m_dir.path(), m_dir.filePath("biz.fdb"));
}

void TestSqlChain::parametersFollowTheCurrentScript()
{
    Chain c(m_dir.path());
    const QString byDate = "select * from sales where sale_date between :sdate and :edate";
    // The January range matches only 2024-01-05. The whole-year range below also takes 2024-02-01,
    // giving 2.
    c.run(byDate, {{"SDATE", "2024-01-01"}, {"edate", "2024-01-31"}}); // names bind ignoring case
    QCOMPARE(c.cds->RecordCount(), 1);
    c.run(byDate, {{"sdate", "2024-01-01"}, {"edate", "2024-12-31"}}); // the same script again
    QCOMPARE(c.cds->RecordCount(), 2);

    // Another script never sees the previous one's names.
    c.run("select * from sales where qty = :qty and store <> ':notamarker'", {{"qty", "1"}});
    // ':notamarker' sits inside quotes, so qty is the only marker, and only the February row has
    // qty 1.
    QCOMPARE(c.cds->RecordCount(), 1);
    QCOMPARE(c.cds->Params().Count(), 1);
    try {
        c.cds->Params().ParamByName("sdate");
        QFAIL("stale parameter");
    } catch (const EDatabaseError &e) {
        // The message is the client dataset's name followed by the missing parameter name.
        QCOMPARE(e.message(), QString("CDS_RPT: Parameter 'sdate' not found"));
    }

    // A script without markers runs unchanged.
    c.run("select count(*) from sales", {});
    QCOMPARE(c.cds->Fields(0)->AsInteger(), 2);
}

void TestSqlChain::exactValuesReachTheFile()
{
    Chain c(m_dir.path());
    // Ordering by date makes row 0 the January row in both the dataset and the saved file.
    c.run("select amount, sale_date, note, qty from sales order by sale_date", {});
    // AsString keeps all four decimal places of the NUMERIC(18,4) value.
    QCOMPARE(c.cds->FieldByName("amount")->AsString(), QString("1234567890123.4567"));
    QCOMPARE(c.cds->FieldByName("note")->AsString().size(), 5000);
    const QString file = m_dir.filePath("temp.cds");
    c.cds->SaveToFile(file);
    // The file is read by the file reader, independent of the dataset, so the values are checked
    // as stored.
    const cds::CdsTable t = cds::readFile(file);
    QCOMPARE(int(t.rows.size()), 2);
    QCOMPARE(t.rows[0][0].value<Decimal>(), *Decimal::fromString(u"1234567890123.4567"));
    QCOMPARE(t.rows[1][0].value<Decimal>(), *Decimal::fromString(u"-0.0001"));
    QCOMPARE(t.rows[0][1].toDate(), QDate(2024, 1, 5));
    QVERIFY(!t.rows[1][2].isValid()); // NULL stays NULL

    // LoadFromFile leaves the dataset on its first record, the January row with qty 3.
    TClientDataSet back(nullptr, "Back");
    back.LoadFromFile(file);
    QCOMPARE(back.FieldByName("qty")->AsInteger(), 3);
    QCOMPARE(back.FieldByName("note")->AsString(), QString(5000, QChar(0x9EDE)));
}

void TestSqlChain::legacyBig5TextSurvives()
{
    Chain c(m_dir.path());
    // A character-set NONE database holds Big5 bytes; a Big5 value bound to a marker
    // finds them, and they come back as the same text.
    c.run("select store from sales where store = :store", {{"store", big5Name}});
    // A Big5 literal inside the script text itself also comes back unchanged.
    QCOMPARE(c.cds->RecordCount(), 1);
    QCOMPARE(c.cds->Fields(0)->AsString(), big5Name);
    c.run(QString::fromUtf8("select '總店' as label from rdb$database"), {});
    QCOMPARE(c.cds->Fields(0)->AsString(), QString::fromUtf8("總店"));
}

void TestSqlChain::errorsKeepTheirTexts()
{
    Chain c(m_dir.path());
    try {
        c.run("select * from no_such_table", {});
        QFAIL("refused script ran");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains("NO_SUCH_TABLE", Qt::CaseInsensitive), qPrintable(e.message()));
    }
    // A failed open leaves the dataset closed.
    QVERIFY(!c.cds->Active());
    // A character the connection's set (NONE: code page 950) lacks is refused, not sent as '?'.
    try {
        c.run("select store from sales where store = :store", {{"store", QString::fromUtf8("店😀")}});
        QFAIL("an uncarried character was sent");
    } catch (const EDatabaseError &e) {
        // The message names the dataset, the parameter, the character and its code point.
        QCOMPARE(e.message(), QString::fromUtf8("SQL_RPT: Parameter 'store': the character '😀' (U+1F600) cannot be sent "
                                                "in the connection's character set"));
    }
    // Neither failure leaves the connection unusable.
    c.run("select qty from sales where qty = :qty", {{"qty", "3"}}); // the connection is still usable
    QCOMPARE(c.cds->RecordCount(), 1);
}

void TestSqlChain::missingConnectionDefinition()
{
    // The empty folder holds no connection definitions, and the error must name both the
    // connection and the folder searched.
    QTemporaryDir empty;
    Chain c(empty.path());
    try {
        c.run("select 1 from rdb$database", {});
        QFAIL("connected without a definition");
    } catch (const Exception &e) {
        QVERIFY2(e.message().contains("Tormel") && e.message().contains(empty.path()), qPrintable(e.message()));
    }
}

// A business database on the Sqlite driver, named by dbxconnections.ini in dir.
QString sqliteBusiness(const QTemporaryDir &dir)
{
    // Creates biz.db with two rows and writes dbxconnections.ini, with CR LF lines, that points
    // "Tormel" at it. If the file cannot be written the run stops with qFatal, and the database
    // path is returned.
    const QString db = dir.filePath("biz.db");
    fixtures::sqliteExec(db, {"CREATE TABLE sales (store VARCHAR(20), amount NUMERIC(12,2))",
                              "INSERT INTO sales VALUES ('A', 100.5)", "INSERT INTO sales VALUES ('B', 20.25)"});
    QFile ini(dir.filePath("dbxconnections.ini"));
    if (!ini.open(QIODevice::WriteOnly) || ini.write(("[Tormel]\r\nDriverName=Sqlite\r\nDatabase=" + db + "\r\n").toUtf8()) < 0)
        qFatal("cannot write dbxconnections.ini");
    return db;
}

void TestSqlChain::sqliteScriptsOnlyRead_data()
{
    // Each row is a statement that would change or remove the table.
    QTest::addColumn<QString>("script");
    QTest::newRow("delete") << "delete from sales";
    QTest::newRow("update") << "update sales set amount = 0";
    QTest::newRow("drop table") << "drop table sales";
    QTest::newRow("insert") << "insert into sales values ('C', 1)";
}

void TestSqlChain::sqliteScriptsOnlyRead()
{
    QFETCH(QString, script);
    QTemporaryDir dir;
    const QString db = sqliteBusiness(dir);
    Chain c(dir.path());
    // Any exception is swallowed: the test checks only that the data is unchanged, whether the
    // script was refused or failed.
    try {
        c.run(script, {});
    } catch (const Exception &) {
    }
    // The connection is closed before the database is read through the fixture helper.
    c.conn->Close();
    QCOMPARE(fixtures::sqliteRows(db, "select store, amount from sales order by store"), (QStringList{"A|100.5", "B|20.25"}));
}

void TestSqlChain::sqliteExpressionColumnsReachTheFile()
{
    QTemporaryDir dir;
    sqliteBusiness(dir);
    Chain c(dir.path());
    // Expressions have no declared type or width; one value is longer than a string
    // field may be.
    c.run("select 'store ' || store as label, amount * 2 as doubled, "
          "case when store = 'B' then printf('%.40000c', 'x') else '' end as wide from sales order by store", {});
    const QString file = dir.filePath("temp.cds");
    c.cds->SaveToFile(file);
    TClientDataSet back(nullptr, "Back");
    back.LoadFromFile(file);
    QCOMPARE(back.FieldByName("label")->AsString(), QString("store A"));
    back.Next();
    QCOMPARE(back.FieldByName("label")->AsString(), QString("store B"));
    QCOMPARE(back.FieldByName("wide")->AsString(), QString(40000, 'x'));
}

// An absent file reads as "(missing)", so it never compares equal to an empty one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Over 2 MB of rows, so that the file is written in several pieces before the end.
const char *kManyRows = "select rn, pad, amount from (select row_number() over () as rn, lpad(b.rdb$type, 400, 'x') as pad, "
                        "cast(a.rdb$type * 1.25 as numeric(18, 2)) as amount from rdb$types a, rdb$types b) "
                        "where rn <= 6000 order by rn";

void TestSqlChain::streamedResultIsTheSavedFile_data()
{
    QTest::addColumn<bool>("sqlite");
    QTest::addColumn<QString>("script");
    QTest::newRow("Big5, decimals, memo, NULL")
        << false << "select sale_date, store, amount, qty, note from sales order by sale_date";
    QTest::newRow("several write pieces") << false << kManyRows;
    // No row matches qty < 0, so only the columns reach the file.
    QTest::newRow("no rows") << false << "select * from sales where qty < 0";
    // The driver gives no widths: they come from the rows, which are then all read first.
    QTest::newRow("sqlite expressions")
        << true << "select 'store ' || store as label, amount * 2 as doubled, "
                   "case when store = 'B' then printf('%.40000c', 'x') else '' end as wide from sales order by store";
}

// Rows streamed to the file as they are fetched make the file that saving the held
// result makes, and the dataset holds none of them.
void TestSqlChain::streamedResultIsTheSavedFile()
{
    QFETCH(bool, sqlite);
    QFETCH(QString, script);
    QTemporaryDir dir;
    if (sqlite)
        sqliteBusiness(dir);
    Chain c(sqlite ? dir.path() : m_dir.path());
    c.run(script, {});
    // The first run holds its rows, and saving them gives the reference file.
    const int rows = c.cds->RecordCount();
    c.cds->SaveToFile(dir.filePath("saved.cds"));

    const QString path = dir.filePath("temp.cds");
    // The stream target applies to the next open only: that run keeps no rows, counts the streamed
    // ones, and writes nothing under path until commit.
    c.cds->StreamNextOpenTo(path);
    c.run(script, {});
    QVERIFY(c.cds->Active());
    QCOMPARE(c.cds->RecordCount(), 0);
    QCOMPARE(c.cds->StreamedRowCount(), qint64(rows));
    QCOMPARE(c.cds->StreamedFile(), path);
    QVERIFY(!QFile::exists(path)); // not before the commit
    // Commit is what makes the streamed file appear, with the same bytes as saved.cds and no
    // leftover .tmp file.
    c.cds->CommitStream();
    QVERIFY(contents(path) == contents(dir.filePath("saved.cds")));
    QCOMPARE(QDir(dir.path()).entryList({"*.tmp"}, QDir::Files), QStringList());

    // The next opening keeps its rows again.
    c.run(script, {});
    // The stream request was used up, so this run holds its rows again.
    QCOMPARE(c.cds->RecordCount(), rows);
}

void TestSqlChain::failedStreamKeepsTheEarlierFile_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("said");
    // rn = 5900 divides by zero, so 5899 rows have been streamed before the error.
    QTest::newRow("a late row divides by zero")
        << "select rn, pad, 1 / (5900 - rn) from (select row_number() over () as rn, lpad('', 400, 'x') as pad "
           "from rdb$types a, rdb$types b) where rn <= 6000"
        << "temp.cds" << "divide";
    // The target folder does not exist, so creating the file fails.
    QTest::newRow("folder missing") << kManyRows << "missing/temp.cds" << "Cannot create file";
    // An empty "said" means the run succeeds and the dataset is then closed without CommitStream.
    QTest::newRow("closed before the commit") << kManyRows << "temp.cds" << "";
}

// Whatever stops a streamed result on its way, the file it was to replace stays as it
// was and no temporary file is left.
void TestSqlChain::failedStreamKeepsTheEarlierFile()
{
    QFETCH(QString, script);
    QFETCH(QString, target);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString old = dir.filePath("temp.cds");
    {
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the earlier result");
    }
    // Uses the Firebird database from m_dir, while the target files live in this test's own
    // folder.
    Chain c(m_dir.path());
    c.cds->StreamNextOpenTo(dir.filePath(target));
    try {
        c.run(script, {});
        // Only the row with no expected error reaches here. StreamedFile is set while uncommitted,
        // and Close then abandons it.
        QVERIFY(said.isEmpty());
        QVERIFY(!c.cds->StreamedFile().isEmpty());
        c.cds->Close();
    } catch (const EDatabaseError &e) {
        QVERIFY2(!said.isEmpty() && e.message().contains(said, Qt::CaseInsensitive), qPrintable(e.message()));
        QVERIFY(!c.cds->Active());
    }
    // Every path ends with the earlier bytes untouched, only temp.cds in the folder, and no stream
    // target left.
    QCOMPARE(contents(old), QByteArray("the earlier result"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"temp.cds"});
    QVERIFY(c.cds->StreamedFile().isEmpty());
    // The connection serves the next query, whose rows are kept as ever.
    c.run("select qty from sales", {});
    // Both sales rows come back held, so streaming is off again for this open.
    QCOMPARE(c.cds->RecordCount(), 2);
}

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestSqlChain)
#include "tst_sqlchain.moc"
