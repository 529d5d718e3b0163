// The query command: parameters bound by name, the result in CDS_RPT, and the header
// record filled in the order that decides which value wins.
#include "LauncherWorld.h"

#include "platform/forms/Buttons.h"
#include "platform/forms/Form.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

using namespace rpt;
using world::World;

namespace {

// Two named markers bound from the report's parameters; the sales fixture has one row in January
// 2024 and two in the whole year.
const QString kSalesByRange =
    "select sale_date, store, amount from sales where sale_date between :sdate and :edate order by sale_date";

// Names are zero-padded by arg(i, 2, 10, '0'): i = 7 gives "p07" with value "v7".
QList<world::Param> numbered(const QString &id, int n, const QString &prefix = "v")
{
    QList<world::Param> out;
    // n = 0 gives an empty list.
    for (int i = 1; i <= n; ++i)
        out.append({id, QString("p%1").arg(i, 2, 10, QChar('0')), "", "", prefix + QString::number(i)});
    return out;
}

// A script that takes n parameters (p01..pNN) and returns their count of non-nulls.
QString scriptFor(int n)
{
    // For n = 2 the script is "select iif(cast(:p01 as varchar(60)) is null, 0, 1) + iif(cast(:p02
    // ...)) as bound from rdb$database"; n = 0 gives "select 0 as bound ...".
    QStringList terms;
    for (int i = 1; i <= n; ++i)
        terms << QString("iif(cast(:p%1 as varchar(60)) is null, 0, 1)").arg(i, 2, 10, QChar('0'));
    // The sum equals n only if every parameter arrived bound and not null.
    return "select " + (terms.isEmpty() ? QString("0") : terms.join(" + ")) + " as bound from rdb$database";
}

QString header(TFormRptDlg *f, int i)
{
    // CDS holds the one header record; fields are read by position, since the tests check
    // positions.
    return f->CDS->Fields(i)->AsString();
}

void run(TFormRptDlg *f)
{
    // Calls the query button's handler directly, the same handler a click would run.
    f->SpeedButton1Click(f->SpeedButton1);
}

} // namespace

class TestQuery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void headerAfterARun();
    void parameterCountsDecideWhatWins_data();
    void parameterCountsDecideWhatWins();
    void sameReportTwiceAndOtherCase();
    void longValuesAreCutOnlyInTheHeader();
    void emptyStoreTable();
    void staleResultAfterChangingReport();
    void failures_data();
    void failures();
    void failuresInWords_data();
    void failuresInWords();
    void rowsLockedByAnotherUser();
    void longQueryShowsProgressAndStops();
    void scriptsNeverChangeTheDatabase_data();
    void scriptsNeverChangeTheDatabase();
    void procedureFillingATemporaryTable();
    void charactersTheConnectionCannotCarry_data();
    void charactersTheConnectionCannotCarry();

private:
    std::unique_ptr<TApplication> m_app;
};

void TestQuery::headerAfterARun()
{
    // The last report field is the footer text; the two parameters are bound to the script's
    // markers by name.
    World w({{"A", "10001", "Sales", kSalesByRange, "1", "", QString::fromUtf8("製表：王小明\n主管：")}},
            {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-01-31"}});
    w.business();
    TFormRptDlg *f = w.start({"A"});
    run(f);
    QVERIFY(w.errors.isEmpty());
    // Only the January sale falls in the range.
    QCOMPARE(f->CDS_RPT->RecordCount(), 1);
    QCOMPARE(f->CDS_RPT->FieldByName("amount")->AsString(), QString("100.50"));
    QCOMPARE(f->CDS->State(), dsBrowse); // posted
    // Field 0 is not written by the run.
    QCOMPARE(header(f, 0), QString());
    // Parameter values go to fields 1 onward in the order the parameters are listed.
    QCOMPARE(header(f, 1), QString("2024-01-01"));
    QCOMPARE(header(f, 2), QString("2024-01-31"));
    QCOMPARE(header(f, 11), QString::fromUtf8("民生店"));
    QCOMPARE(header(f, 12), QString::fromUtf8("好運來股份有限公司"));
    QCOMPARE(header(f, 13), QString::fromUtf8("製表：王小明\n主管："));
    // No further parameters exist here, so fields 14 to 24 come from the store table, which the
    // fixture fills as v6 to v16: p = 6 lands in field 14.
    for (int p = 6; p <= 16; ++p)
        QCOMPARE(header(f, p + 8), QString("v%1").arg(p));
    // Field 25 stays empty with only two parameters.
    QCOMPARE(header(f, 25), QString());
}

void TestQuery::parameterCountsDecideWhatWins_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("twelve") << 12;
    QTest::newRow("twenty-five") << 25;
    QTest::newRow("twenty-seven") << 27;
}

void TestQuery::parameterCountsDecideWhatWins()
{
    QFETCH(int, count);
    // count parameters p01..pNN feed a script that sums their non-null bindings.
    World w({{"A", "10001", "Many", scriptFor(count), "1", "", "foot"}}, numbered("10001", count));
    w.business();
    TFormRptDlg *f = w.start({"A"});
    run(f);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // With 27 parameters the script still sees all 27, even beyond the header's numbered fields.
    QCOMPARE(f->CDS_RPT->Fields(0)->AsInteger(), count); // every row reached the script
    // Fields 1 to 10 hold parameter i when it exists and are empty otherwise.
    for (int i = 1; i <= 10; ++i)
        QCOMPARE(header(f, i), i <= count ? QString("v%1").arg(i) : QString());
    // Rows 11..24 were overwritten by the store, company and footer values.
    QCOMPARE(header(f, 11), QString::fromUtf8("民生店"));
    // For count 12 the company name wins over v12, because it is written after the parameters.
    QCOMPARE(header(f, 12), QString::fromUtf8("好運來股份有限公司"));
    // The footer written afterwards wins over v13.
    QCOMPARE(header(f, 13), QString("foot"));
    // Field 14 holds the store table's v6 rather than a parameter's v14, even with 25 or more
    // parameters.
    QCOMPARE(header(f, 14), QString("v6"));
    // Field 25 is past the overwritten range, so parameter 25 keeps its place there.
    QCOMPARE(header(f, 25), count >= 25 ? QString("v25") : QString());
}

void TestQuery::sameReportTwiceAndOtherCase()
{
    // Parameter names differ in case from the markers (SDate, EDATE, :STORE), so binding ignores
    // case.
    World w({{"A", "10001", "Sales", kSalesByRange, "1", "", ""},
             {"A", "10002", "Few", "select count(*) from sales where store = :STORE", "2", "", ""}},
            {{"10001", "SDate", "", "", "2024-01-01"}, {"10001", "EDATE", "", "", "2024-12-31"},
             {"10002", "store", "", "", "A"}});
    w.business();
    TFormRptDlg *f = w.start({"A"});
    run(f);
    // A second run of the same report must not fail on parameters added twice.
    run(f); // the parameter list is emptied before each run
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // The whole-year range holds both sales.
    QCOMPARE(f->CDS_RPT->RecordCount(), 2);
    // Another report after it: the list follows the new script's markers.
    f->ADODataSet1->Next();
    // The second report counts the sales of store A.
    run(f);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // One sale is in store A.
    QCOMPARE(f->CDS_RPT->Fields(0)->AsInteger(), 1);
    // A field the second run does not write keeps the first run's value.
    QCOMPARE(header(f, 1), QString("A"));
    // The second report has no second parameter, so field 2 still shows the first run's end date.
    QCOMPARE(header(f, 2), QString("2024-12-31"));
}

void TestQuery::longValuesAreCutOnlyInTheHeader()
{
    const QString longValue = QString::fromUtf8("台北市松山區民生東路四段一百三十三號之一二樓之三（捷運站旁）");
    QVERIFY(longValue.size() > 25);
    // The script casts to varchar(200), so only the header can shorten the value.
    World w({{"A", "10001", "Echo", "select cast(:v as varchar(200)) as v from rdb$database", "1", "", ""}},
            {{"10001", "v", "", "", longValue}});
    w.business();
    TFormRptDlg *f = w.start({"A"});
    run(f);
    QCOMPARE(f->CDS_RPT->Fields(0)->AsString(), longValue);    // the script got it whole
    // The header keeps the first 25 characters, while the result keeps all of them.
    QCOMPARE(header(f, 1), longValue.left(25));                // 50 bytes of Big5
}

void TestQuery::emptyStoreTable()
{
    World w({{"A", "10001", "Sales", kSalesByRange, "1", "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-12-31"}});
    // The business database gets the standard 17 store columns, but the store table stays empty.
    w.business({}, 17, false);
    TFormRptDlg *f = w.start({"A"});
    run(f);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // With no store row, the store fields stay empty and the run raises no error.
    QCOMPARE(header(f, 11), QString());
    for (int i = 14; i <= 24; ++i)
        QCOMPARE(header(f, i), QString());
}

void TestQuery::staleResultAfterChangingReport()
{
    // The first report returns three columns, the second one column.
    World w({{"A", "10001", "Sales", kSalesByRange, "1", "", ""}, {"A", "10002", "Count", "select count(*) as n from sales", "2", "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-12-31"}});
    w.business();
    TFormRptDlg *f = w.start({"A"});
    run(f);
    // Moving to another report does not close or clear the result set.
    f->ADODataSet1->Next();
    QVERIFY(f->CDS_RPT->Active());
    // Three columns mean the first report's result is still held.
    QCOMPARE(f->CDS_RPT->FieldCount(), 3); // still the first report's result
}

void TestQuery::failures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("storeColumns");
    QTest::addColumn<bool>("company");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("field1");
    // The script has no :sdate, so binding fails before any header field is written, and field 1
    // stays empty.
    QTest::newRow("unknown parameter") << "select 1 from rdb$database" << 17 << true << "CDS_RPT: Parameter 'sdate' not found"
                                       << QString();
    // The script is refused after the parameters were written to the header, so field 1 holds the
    // start date.
    QTest::newRow("refused script") << "select * from nowhere where :sdate = :edate" << 17 << true << "NOWHERE"
                                    << "2024-01-01";
    // These two fail after the rows have arrived.
    QTest::newRow("too few store columns") << kSalesByRange << 12 << true
                                           << QString::fromUtf8("門市資料表 STORE_CHOISE 只有 12 個欄位") << "2024-01-01";
    // Removing the company file makes the run fail on that file, and the error names it.
    QTest::newRow("no company file") << kSalesByRange << 17 << false << "Bramwix.dat" << "2024-01-01";
}

// The database's own words stay below as detail; the first line says, in the user's
// terms, which report failed and what about it.
void TestQuery::failuresInWords_data()
{
    // The script runs against the business database with one parameter, sdate.
    QTest::addColumn<QString>("script");
    // The caption, not the name sdate, is what the sentence uses for the parameter.
    QTest::addColumn<QString>("value"); // of 起始日期 (sdate)
    // Statements run on the business database before the window starts.
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("sentence");
    // An empty detail means the error has no lines below the sentence.
    QTest::addColumn<QString>("detail");
    // Only :sdate is bound, so conversion problems come from its value or from the data.
    const QString inRange = "select * from sales where sale_date >= :sdate";
    // The sentence names the report by id and name, then the parameter's caption and value.
    QTest::newRow("value that is no date")
        << inRange << "31/12/1993" << QStringList{}
        << QString::fromUtf8("報表「10001 銷售日報」：參數「起始日期」的值「31/12/1993」不是日期")
        << "conversion error from string \"31/12/1993\"";
    // The value "abc" is compared against a number column, so the error calls it not a number.
    QTest::newRow("value that is no number")
        << "select * from sales where amount > :sdate" << "abc" << QStringList{}
        << QString::fromUtf8("參數「起始日期」的值「abc」不是數字") << "abc";
    // The comparison is with an integer from extract, so the error says the value is not a whole
    // number.
    QTest::newRow("value that is no whole number")
        << "select * from sales where extract(year from sale_date) = :sdate" << QString::fromUtf8("2024年")
        << QStringList{} << QString::fromUtf8("參數「起始日期」的值「2024年」不是整數") << "conversion error";
    // The value is fine; a row's data is what does not convert.
    QTest::newRow("data that does not convert")
        << "select cast(store as integer) from sales where sale_date >= :sdate" << "2024-01-01" << QStringList{}
        << QString::fromUtf8("報表「10001 銷售日報」：查詢時有值無法轉換成資料庫要的型別") << "\"A\"";
    // "form" in place of "from" makes the statement fail to parse.
    QTest::newRow("syntax") << "select * form sales where :sdate is not null" << "x" << QStringList{}
                            << QString::fromUtf8("報表「10001 銷售日報」的查詢指令有語法錯誤") << "Token unknown";
    // The table does not exist in the business database.
    QTest::newRow("unknown table") << "select * from nowhere where :sdate is not null" << "x" << QStringList{}
                                   << QString::fromUtf8("查詢指令用到資料庫沒有的資料表") << "NOWHERE";
    // The query itself works; the failure comes when the store table is read for the header.
    QTest::newRow("no store table") << inRange << "2024-01-01" << QStringList{"DROP TABLE store_choise"}
                                    << QString::fromUtf8("報表「10001 銷售日報」：業務資料庫沒有門市資料表 STORE_CHOISE")
                                    << "STORE_CHOISE";
    // Renaming the store name column leaves the table, but the header cannot find its field.
    QTest::newRow("store table without its name")
        << inRange << "2024-01-01" << QStringList{"ALTER TABLE store_choise ALTER COLUMN STORE_NAME TO shop"}
        << QString::fromUtf8("門市資料表 STORE_CHOISE 沒有欄位 STORE_NAME") << "Field 'STORE_NAME' not found";
    // An update returns no result set; the message is a single line with no database detail.
    QTest::newRow("update") << "update sales set amount = 0 where sale_date >= :sdate" << "2024-01-01" << QStringList{}
                            << QString::fromUtf8("報表「10001 銷售日報」的查詢指令沒有傳回結果集") << "";
    // A procedure with no outputs also returns no result set.
    QTest::newRow("procedure without outputs")
        << "execute procedure touch(:sdate)" << "2024-01-01"
        << QStringList{"CREATE PROCEDURE touch (d DATE) AS BEGIN END"}
        << QString::fromUtf8("報表「10001 銷售日報」的查詢指令沒有傳回結果集") << "";
}

void TestQuery::failuresInWords()
{
    QFETCH(QString, script);
    QFETCH(QString, value);
    QFETCH(QStringList, extra);
    QFETCH(QString, sentence);
    QFETCH(QString, detail);
    World w({{"A", "10001", QString::fromUtf8("銷售日報"), script, "1", "", ""}},
            {{"10001", "sdate", QString::fromUtf8("起始日期"), "", value}});
    // Each extra statement is wrapped as an FbStatement for the business database set-up.
    QList<rpt::test::FbStatement> statements;
    for (const QString &s : extra)
        statements << rpt::test::FbStatement(s);
    w.business(statements);
    TFormRptDlg *f = w.start({"A"});
    // guarded collects the failure into w.errors, so the test continues.
    guarded([&] { run(f); });
    QCOMPARE(w.errors.size(), 1);
    // The first line is the user-facing sentence; any lines after it carry the database's own
    // text.
    const QStringList lines = w.errors[0].split('\n');
    QVERIFY2(lines[0].contains(sentence), qPrintable(w.errors[0]));
    // Detail is either absent entirely or found somewhere in the lines below the first.
    if (detail.isEmpty())
        QCOMPARE(lines.size(), 1);
    else
        QVERIFY2(lines.mid(1).join('\n').contains(detail), qPrintable(w.errors[0]));
    // A failed run holds no result.
    QVERIFY(!f->CDS_RPT->Active());
}

// A row another user holds, with a connection that does not wait for locks: said as a
// lock on the connection's database, not as the server's "lock conflict".
void TestQuery::rowsLockedByAnotherUser()
{
    // "with lock" makes the query take row locks, so rows another transaction has updated cannot
    // be read.
    World w({{"A", "10001", QString::fromUtf8("銷售日報"), "select * from sales where sale_date >= :sdate with lock", "1",
              "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}});
    w.business();
    // With lock waits off, the query fails at once instead of waiting for the other transaction.
    w.changeConnection("WaitOnLocks=True", "WaitOnLocks=False");

    // A second connection to the same business database plays the other user.
    rpt::fb::Connection other;
    rpt::fb::ConnectParams p;
    p.database = w.dir.filePath("posdata.fdb");
    p.user = "sysdba";
    other.open(p);
    other.beginTransaction();
    // The update changes nothing but holds store A's rows locked until the transaction ends.
    other.execute("update sales set amount = amount where store = 'A'");

    TFormRptDlg *f = w.start({"A"});
    guarded([&] { run(f); });
    // Rolled back only after the run, so the locks are held throughout it.
    other.rollback();
    QCOMPARE(w.errors.size(), 1);
    const QStringList lines = w.errors[0].split('\n');
    // The sentence names the report, the connection and the full database path.
    QVERIFY2(lines[0].contains(QString::fromUtf8("報表「10001 銷售日報」：連線「Tormel」的資料庫 ") + w.dir.filePath("posdata.fdb")
                               + QString::fromUtf8("有資料正被其他使用者鎖住")),
             qPrintable(w.errors[0]));
    // The server's own conflict text stays below as detail.
    QVERIFY2(lines.mid(1).join('\n').contains("conflict", Qt::CaseInsensitive), qPrintable(w.errors[0]));
    QVERIFY(!f->CDS_RPT->Active());
}

// A query that would run for hours: after a second a window counts the rows and offers
// "取消"; pressing it stops the statement on the server, the run fails as cancelled with
// the earlier result dropped, and the window goes on working.
void TestQuery::longQueryShowsProgressAndStops()
{
    // Four copies of rdb$types cross-joined: a result far too large to finish during the test.
    const QString endless = "select a.rdb$type from rdb$types a, rdb$types b, rdb$types c, rdb$types d";
    // 10002 gives a quick two-row result, so there is an earlier result for the cancel to drop.
    World w({{"A", "10001", "Endless", endless, "1", "", ""},
             {"A", "10002", "Sales", "select * from sales", "2", "", ""}},
            {});
    w.business();
    TFormRptDlg *f = w.start({"A"});
    // The last listed report is Sales, run first so CDS_RPT holds two rows.
    f->ADODataSet1->Last();
    run(f);
    QCOMPARE(f->CDS_RPT->RecordCount(), 2);
    // The first listed report is the endless one.
    f->ADODataSet1->First();

    QString shown;
    // run() blocks inside the progress window, so the cancel is pressed from a timer that keeps
    // polling.
    QTimer press;
    // Each tick acts only when the progress window is the active modal and its label shows a
    // non-zero digit.
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!window || window->objectName() != "QueryProgress")
            return;
        auto *label = window->findChild<QLabel *>();
        // Wait for rows to come in, so the count is seen moving.
        if (!label || !label->text().contains(QRegularExpression("[1-9]")))
            return;
        // The label text is kept to check it afterwards, once run() has returned.
        shown = label->text();
        auto *cancel = window->findChild<QPushButton *>("Cancel");
        QCOMPARE(cancel->text(), QString("取消"));
        // Stopping the timer right after the click makes the cancel happen once.
        cancel->click();
        press.stop();
    });
    // Polls every 100 ms.
    press.start(100);
    // The cancelled run raises an error, which guarded records.
    guarded([&] { run(f); });
    QVERIFY2(shown.contains(QString("已讀取")), qPrintable(shown));
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains(QString("已取消查詢")), qPrintable(w.errors[0]));
    // The result from the earlier Sales run is dropped too.
    QVERIFY(!f->CDS_RPT->Active());
    // The progress window is gone once run() returns.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // The window still works: Sales runs again, gives two rows and adds no error.
    f->ADODataSet1->Last();
    run(f);
    QCOMPARE(f->CDS_RPT->RecordCount(), 2);
    QCOMPARE(w.errors.size(), 1);
}

// Each row sets the script, the store column count and whether the company file is present.
void TestQuery::failures()
{
    QFETCH(QString, script);
    QFETCH(int, storeColumns);
    QFETCH(bool, company);
    QFETCH(QString, message);
    QFETCH(QString, field1);
    World w({{"A", "10001", "R", script, "1", "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-12-31"}});
    // A count below 17, as in the 12-column row, leaves the store table short.
    w.business({}, storeColumns);
    // The company file is deleted before the window starts.
    if (!company)
        QFile::remove(w.dir.filePath("Bramwix.dat"));
    TFormRptDlg *f = w.start({"A"});
    // The run is guarded so its failure lands in w.errors.
    guarded([&] { run(f); });
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains(message, Qt::CaseInsensitive), qPrintable(w.errors[0]));
    // No result is held, however far the run got: a half-filled header must not be
    // handed off as if the run had worked.
    QVERIFY(!f->CDS_RPT->Active());
    // The header stays in edit, with what was written.
    QCOMPARE(f->CDS->State(), dsInsert);
    // Field 1 shows how far the run got before it failed.
    QCOMPARE(header(f, 1), field1);

    // So a preview runs the query again, fails the same way and hands nothing off.
    guarded([&] { f->SpeedButton2Click(f->SpeedButton2); });
    // The preview's own run fails the same way and adds the second error.
    QCOMPARE(w.errors.size(), 2);
    QVERIFY2(w.errors[1].contains(message, Qt::CaseInsensitive), qPrintable(w.errors[1]));
    QVERIFY(!f->IsClosed());
    // temp2.cds is not written when the preview's run fails.
    QVERIFY(!QFile::exists(w.dir.filePath("temp2.cds")));
}

// A selectable procedure that writes, and one that fills a temporary table for its report.
const QList<rpt::test::FbStatement> kWritingProcedures{
    "CREATE GLOBAL TEMPORARY TABLE tmp_totals (store VARCHAR(20), total NUMERIC(12,2)) ON COMMIT DELETE ROWS",
    "CREATE PROCEDURE purge_sales RETURNS (gone INTEGER) AS BEGIN "
    "DELETE FROM sales; gone = ROW_COUNT; SUSPEND; END",
    "CREATE PROCEDURE totals_since (sdate DATE) RETURNS (store VARCHAR(20), total NUMERIC(12,2)) AS BEGIN "
    "INSERT INTO tmp_totals SELECT store, SUM(amount) FROM sales WHERE sale_date >= :sdate GROUP BY store; "
    "FOR SELECT store, total FROM tmp_totals ORDER BY store INTO :store, :total DO SUSPEND; END"};

// Reads the sales rows through a separate connection, outside the window.
QStringList salesRows(const QString &dir)
{
    // Builds each row as "|value|value..." and keeps it without the leading "|", e.g.
    // "2024-01-05|A|100.50".
    struct Rows : rpt::fb::RowSink {
        QStringList out;
        QString cur;
        void setColumns(const QList<rpt::fb::Column> &) override {}
        void beginRow() override { cur.clear(); }
        // A null column is written as "null" so it still takes a place in the row.
        void setNull(int) override { cur += "|null"; }
        void setInt(int, qint64 v) override { cur += "|" + QString::number(v); }
        void setDouble(int, double v) override { cur += "|" + QString::number(v); }
        void setDecimal(int, const Decimal &v) override { cur += "|" + v.toString(); }
        void setBool(int, bool v) override { cur += v ? "|T" : "|F"; }
        void setDate(int, const QDate &v) override { cur += "|" + v.toString(Qt::ISODate); }
        void setTime(int, const QTime &) override {}
        void setDateTime(int, const QDateTime &) override {}
        void setText(int, const QString &v) override { cur += "|" + v; }
        void setAnsi(int, const char *p, qsizetype n) override { cur += "|" + QString::fromLatin1(p, n); }
        void setBlob(int, const char *, qsizetype) override {}
        // mid(1) drops the separator added before the first column.
        void endRow() override { out << cur.mid(1); }
    } sink;
    rpt::fb::Connection c;
    rpt::fb::ConnectParams p;
    p.database = dir + "/posdata.fdb";
    p.user = "sysdba";
    // If the table is gone or cannot be read, the error message becomes the only entry, so the
    // comparison fails and shows it.
    try {
        c.open(p);
        c.execute("select sale_date, store, amount from sales order by sale_date", {}, &sink);
    } catch (const rpt::fb::FbError &e) {
        return {e.message()};
    }
    return sink.out;
}

void TestQuery::scriptsNeverChangeTheDatabase_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("procedures"); // they would keep the table from being dropped
    // Each script would change or remove the two sales rows if it took effect.
    QTest::newRow("delete") << "delete from sales" << false;
    QTest::newRow("update") << "update sales set amount = 0" << false;
    QTest::newRow("drop table") << "drop table sales" << false;
    // Reads through a selectable procedure that deletes every sale.
    QTest::newRow("procedure that deletes") << "select gone from purge_sales" << true;
}

void TestQuery::scriptsNeverChangeTheDatabase()
{
    QFETCH(QString, script);
    QFETCH(bool, procedures);
    // No parameters; the script runs as it is.
    World w({{"A", "10001", "Harm", script, "1", "", ""}}, {});
    // The procedures are created only for the row that uses them.
    w.business(procedures ? kWritingProcedures : QList<rpt::test::FbStatement>{});
    TFormRptDlg *f = w.start({"A"});
    guarded([&] { run(f); });
    delete f; // the window's connection goes too
    // Both original sales rows must remain, whatever the script tried.
    QCOMPARE(salesRows(w.dir.path()), (QStringList{"2024-01-05|A|100.50", "2024-02-07|B|20.25"}));
}

void TestQuery::procedureFillingATemporaryTable()
{
    // The procedure fills the temporary table on each call and selects from it.
    World w({{"A", "10001", "Totals", "select store, total from totals_since(:sdate)", "1", "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}});
    w.business(kWritingProcedures);
    TFormRptDlg *f = w.start({"A"});
    // The first run inserts the grouped totals and reads them back, ordered by store.
    run(f);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QStringList rows;
    for (f->CDS_RPT->First(); !f->CDS_RPT->Eof(); f->CDS_RPT->Next())
        rows << f->CDS_RPT->Fields(0)->AsString() + "|" + f->CDS_RPT->Fields(1)->AsString();
    // One total per store: A with 100.50 and B with 20.25.
    QCOMPARE(rows, (QStringList{"A|100.50", "B|20.25"}));
    run(f); // the table starts empty again on the next run
    // Two rows, not four, so no rows from the first run remain in the temporary table.
    QCOMPARE(f->CDS_RPT->RecordCount(), 2);
}

void TestQuery::charactersTheConnectionCannotCarry_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("value");
    // The refused text is the character and its code point, as the error message shows them.
    QTest::addColumn<QString>("refused"); // empty: the value runs
    // The emoji comes first, so it is the character reported.
    const QString mixed = QString::fromUtf8("😀𠀋測試é");
    // An empty charset gives the NONE connection.
    QTest::newRow("NONE: emoji first") << "" << mixed << QString::fromUtf8("'😀' (U+1F600)");
    QTest::newRow("NONE: accented letter") << "" << QString::fromUtf8("測試é") << QString::fromUtf8("'é' (U+00E9)");
    // Characters that fit the header's code page pass.
    QTest::newRow("NONE: Big5 only") << "" << QString::fromUtf8("測試") << "";
    // The script could take it, but the header's code page cannot.
    QTest::newRow("UTF8: emoji") << "UTF8" << mixed << QString::fromUtf8("'😀' (U+1F600)");
}

// The echo script returns the value unchanged when it is accepted.
void TestQuery::charactersTheConnectionCannotCarry()
{
    QFETCH(QString, charset);
    QFETCH(QString, value);
    QFETCH(QString, refused);
    World w({{"A", "10001", "Echo", "select cast(:v as varchar(40)) as v from rdb$database", "1", "", ""}},
            {{"10001", "v", QString::fromUtf8("店名"), "", value}});
    w.business();
    // The connection settings are written again with the row's charset before the window starts.
    fixtures::writeDbxConnections(w.dir.path(), w.dir.filePath("posdata.fdb"), charset);
    TFormRptDlg *f = w.start({"A"});
    // A refused value makes the run raise an error, which guarded records.
    guarded([&] { run(f); });
    // On success the value comes back whole from the script and also lands in header field 1.
    if (refused.isEmpty()) {
        QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
        QCOMPARE(f->CDS_RPT->Fields(0)->AsString(), value);
        QCOMPARE(header(f, 1), value);
        return;
    }
    QCOMPARE(w.errors.size(), 1);
    // The error names the parameter by its caption and quotes the refused character.
    QVERIFY2(w.errors[0].contains(QString::fromUtf8("店名")) && w.errors[0].contains(refused), qPrintable(w.errors[0]));
    QVERIFY(!f->CDS_RPT->Active());
    // Nothing is written to header field 1 when the value is refused.
    QCOMPARE(header(f, 1), QString());
}

QTEST_MAIN(TestQuery)
#include "tst_query.moc"
