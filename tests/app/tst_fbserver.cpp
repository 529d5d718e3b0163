// The launcher against a Firebird server started for this program on loopback, as a
// shop with several tills runs it: the business database at localhost/<port>:<path>,
// and the catalogue on the same server.
#include "LauncherWorld.h"
#include "TestServices.h"

#include "platform/cds/CdsFile.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/Form.h"
#include "platform/text/IniFile.h"

#include <signal.h>

#include <chrono>
#include <thread>

using namespace rpt;
using world::World;

namespace {

// The two named parameters are filled from the definition's sdate and edate rows.
const QString kByRange =
    "select sale_date, store, amount from sales where sale_date between :sdate and :edate order by sale_date";

QList<world::Report> reports()
{
    // A single definition whose footer comes back as header field 13.
    return {{"A", "10001", QString::fromUtf8("銷售日報"), kByRange, "1", "", QString::fromUtf8("製表：王小明")}};
}

QList<world::Param> params()
{
    return {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-12-31"}};
}

QString header(TFormRptDlg *f, int i)
{
    // Reads field i of the main window's CDS. After a query, queryHeaderAndHandOff reads fields 1
    // and 11 to 14.
    return f->CDS->Fields(i)->AsString();
}

} // namespace

class TestFbServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void queryHeaderAndHandOff();
    void wrongPasswordNamesTheConnection();
    void catalogueOnTheServer();
    void serverGoneInTheMiddleOfAFetch();

private:
    std::unique_ptr<TApplication> m_app;
    // Started once in initTestCase and used through prefix() by every test except
    // serverGoneInTheMiddleOfAFetch, which starts its own server.
    test::FirebirdServer m_server;
};

void TestFbServer::initTestCase()
{
    m_app = std::make_unique<TApplication>();
    QString error;
    // start reports why it failed through error, so a server that cannot start fails initTestCase
    // with that text.
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TestFbServer::queryHeaderAndHandOff()
{
    World w(reports(), params());
    // Points the business database at the shared server through its connection prefix.
    w.business({}, 17, true, m_server.prefix());
    w.module("RptPrint.so", World::builtModule("RptPrint.so"));
    const QString pdf = w.dir.filePath("out.pdf");
    // The PDF output path is set in rpttemp.ini under the print section.
    TIniFile(w.dir.filePath("rpttemp.ini")).WriteString("print", "pdf", pdf);

    TFormRptDlg *f = w.start({"A"});
    // Runs the query with the stored default dates, which cover two sales rows.
    f->SpeedButton1Click(f->SpeedButton1);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(f->CDS_RPT->RecordCount(), 2);
    QCOMPARE(f->CDS_RPT->FieldByName("amount")->AsString(), QString("100.50"));
    f->CDS_RPT->Last();
    QCOMPARE(f->CDS_RPT->FieldByName("store")->AsString(), QString("B"));
    // Field 1 holds the start date taken from sdate.
    QCOMPARE(header(f, 1), QString("2024-01-01"));
    QCOMPARE(header(f, 11), QString::fromUtf8("民生店"));
    QCOMPARE(header(f, 12), QString::fromUtf8("好運來股份有限公司"));
    QCOMPARE(header(f, 13), QString::fromUtf8("製表：王小明"));
    QCOMPARE(header(f, 14), QString("v6"));

    guarded([&] { f->SpeedButton4Click(f->SpeedButton4); });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // The hand-off closes the main window. It leaves the rows in temp.cds and the header in
    // temp2.cds, and the print module writes the PDF to the configured path.
    QVERIFY(f->IsClosed());
    const cds::CdsTable rows = cds::readFile(w.dir.filePath("temp.cds"));
    QCOMPARE(int(rows.rows.size()), 2);
    // Column 2 of the second row, the amount, reads back as the decimal 20.25.
    QCOMPARE(rows.rows[1][2].value<Decimal>().toString(), QString("20.25"));
    const cds::CdsTable head = cds::readFile(w.dir.filePath("temp2.cds"));
    QCOMPARE(head.rows[0][11].toString(), QString::fromUtf8("民生店"));
    QFile out(pdf);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // A PDF file begins with "%PDF-".
    QVERIFY(out.read(5) == "%PDF-");
}

void TestFbServer::wrongPasswordNamesTheConnection()
{
    World w(reports(), params());
    w.business({}, 17, true, m_server.prefix());
    // Replaces the password in the connection string so that the login is refused.
    w.changeConnection("Password=masterkey", "Password=not-the-one");

    TFormRptDlg *f = w.start({"A"});
    guarded([&] { f->SpeedButton1Click(f->SpeedButton1); });
    QCOMPARE(w.errors.size(), 1);
    // Said in Chinese with the report, the user, the connection and its database; the
    // server's own text below it.
    const QStringList lines = w.errors[0].split('\n');
    QVERIFY2(lines[0].contains(QString::fromUtf8("報表「10001 銷售日報」：無法以使用者「sysdba」登入連線「Tormel」的資料庫 ")
                               + m_server.prefix() + w.dir.filePath("posdata.fdb")),
             qPrintable(w.errors[0]));
    QVERIFY2(lines.mid(1).join('\n').contains("Your user name and password are not defined"), qPrintable(w.errors[0]));
    // No result set is left open, and the main window stays up.
    QVERIFY(!f->CDS_RPT->Active());
    QVERIFY(!f->IsClosed());
}

void TestFbServer::catalogueOnTheServer()
{
    // The World holds no definitions; the catalogue is created as a database on the same server
    // below.
    World w({}, {});
    w.business({}, 17, true, m_server.prefix());
    // Column sizes follow the editor's limits: rpt_id 5, rpt_tempfile 100.
    test::createFbTestDb(
        w.dir.path(), "UTF8",
        {"CREATE TABLE RPT_MASTER (rpt_index VARCHAR(50), rpt_id VARCHAR(5), rpt_name VARCHAR(50), "
         "rpt_Table VARCHAR(50), rpt_SQLScript BLOB SUB_TYPE TEXT, rpt_order VARCHAR(50), "
         "rpt_tempfile VARCHAR(100), rpt_footer BLOB SUB_TYPE TEXT)",
         "CREATE TABLE RPT_SUB (rpt_id VARCHAR(5), params_item VARCHAR(10), params_label VARCHAR(30), "
         "params_type VARCHAR(10), default_value VARCHAR(50))",
         test::FbStatement("INSERT INTO RPT_MASTER VALUES ('A', '10001', ?, NULL, ?, '1', NULL, NULL)",
                           {QString::fromUtf8("銷售日報"), kByRange}),
         "INSERT INTO RPT_SUB VALUES ('10001', 'sdate', NULL, NULL, '2024-02-01')",
         "INSERT INTO RPT_SUB VALUES ('10001', 'edate', NULL, NULL, '2024-02-28')"},
        "cat.fdb", m_server.prefix());
    // The UDL file points the catalogue at cat.fdb on the server.
    fixtures::writeUdl(w.dir.path(), "Provider=LCPI.IBProvider.1;Data Source=" + m_server.prefix()
                                         + w.dir.filePath("cat.fdb") + ";User ID=SYSDBA;Password=masterkey;ctype=UTF8");

    TFormRptDlg *f = w.start({"A"});
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(world::column(f->ADODataSet1, "rpt_name"), QStringList{QString::fromUtf8("銷售日報")});
    // The defaults read from the server cover February.
    QCOMPARE(world::column(f->ADODataSet2, "default_value"), (QStringList{"2024-02-01", "2024-02-28"}));
    f->SpeedButton1Click(f->SpeedButton1);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // Only one sales row falls in February, with amount 20.25.
    QCOMPARE(f->CDS_RPT->RecordCount(), 1);
    QCOMPARE(f->CDS_RPT->FieldByName("amount")->AsString(), QString("20.25"));
}

void TestFbServer::serverGoneInTheMiddleOfAFetch()
{
    // A server of its own: this one is killed.
    test::FirebirdServer doomed;
    QString error;
    QVERIFY2(doomed.start(&error), qPrintable(error));
    // Millions of rows from the system tables: seconds of fetching.
    const QString endless = "select a.rdb$relation_id as x, b.rdb$relation_id as y, c.rdb$relation_id as z "
                            "from rdb$relations a, rdb$relations b, rdb$relations c, rdb$relations d "
                            "where :sdate is not null and :edate is not null";
    // Only Endless uses the four-way join; Sales gives a quick result first.
    World w({{"A", "10001", "Sales", kByRange, "1", "", ""}, {"A", "10002", "Endless", endless, "2", "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-12-31"},
             {"10002", "sdate", "", "", "2024-01-01"}, {"10002", "edate", "", "", "2024-12-31"}});
    w.business({}, 17, true, doomed.prefix());
    TFormRptDlg *f = w.start({"A"});
    // A first query finishes before the kill and leaves a result that must not survive the
    // failure.
    f->SpeedButton1Click(f->SpeedButton1);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(f->CDS_RPT->RecordCount(), 2);

    // Moves to Endless.
    f->ADODataSet1->Next();
    const pid_t pid = pid_t(doomed.pid());
    // The thread sends SIGKILL after 1.5 seconds, while this thread is fetching.
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(pid, SIGKILL);
    });
    guarded([&] { f->SpeedButton1Click(f->SpeedButton1); });
    // Joined before any check can return from the test, since a joinable std::thread destroyed
    // without a join calls std::terminate.
    killer.join();
    QCOMPARE(w.errors.size(), 1);
    // The wording comes from the client library, so either word is accepted.
    QVERIFY2(w.errors[0].contains("connection", Qt::CaseInsensitive) || w.errors[0].contains("network", Qt::CaseInsensitive),
             qPrintable(w.errors[0]));
    // Neither the earlier result nor part of this one is left to hand off.
    QVERIFY(!f->CDS_RPT->Active());
    QVERIFY(!f->IsClosed());
}

QTEST_MAIN(TestFbServer)
#include "tst_fbserver.moc"
