// A run without a window: a sample of the first rows of a definition's result, which
// stops reading there and leaves the header record alone, and a full run after it.
#include "FbTestDb.h"
#include "Fixtures.h"
#include "run/ReportQuery.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;

class TestReportQuery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sampleOfTheFirstRows_data();
    void sampleOfTheFirstRows();
    void oversizedCompanyFileIsRefused_data();
    void oversizedCompanyFileIsRefused();

private:
    QTemporaryDir m_dir;
};

void TestReportQuery::initTestCase()
{
    QList<test::FbStatement> script{"CREATE TABLE sales (n INTEGER, store VARCHAR(20))"};
    for (int i = 1; i <= 5; ++i)
        script << test::FbStatement(QString("INSERT INTO sales VALUES (%1, 'A')").arg(i));
    script << test::FbStatement("CREATE TABLE store_choise (store_no VARCHAR(6), STORE_NAME VARCHAR(40), c2 INTEGER, "
                                "c3 INTEGER, c4 INTEGER, c5 INTEGER, c6 INTEGER, c7 INTEGER, c8 INTEGER, c9 INTEGER, "
                                "c10 INTEGER, c11 INTEGER, c12 INTEGER, c13 INTEGER, c14 INTEGER, c15 INTEGER, "
                                "c16 INTEGER)");
    test::createFbTestDb(m_dir.path(), QString(), script, "posdata.fdb");
    fixtures::writeDbxConnections(m_dir.path(), m_dir.filePath("posdata.fdb"));
    fixtures::writeCompanyFile(m_dir.path(), "Co");
}

void TestReportQuery::sampleOfTheFirstRows_data()
{
    QTest::addColumn<qint64>("maxRows");
    QTest::addColumn<int>("rows");
    QTest::newRow("none") << qint64(0) << 0;
    QTest::newRow("first two") << qint64(2) << 2;
    QTest::newRow("more than there are") << qint64(50) << 4;
    QTest::newRow("all") << qint64(-1) << 4;
}

void TestReportQuery::sampleOfTheFirstRows()
{
    QFETCH(qint64, maxRows);
    QFETCH(int, rows);
    QObject owner;
    const RunComponents c = createRunComponents(&owner, m_dir.path());
    createHeaderRecord(*c.CDS);
    TClientDataSet params(nullptr, "ADODataSet2");
    params.FieldDefs().Add("params_item", ftWideString, 10);
    params.FieldDefs().Add("params_label", ftWideString, 30);
    params.FieldDefs().Add("default_value", ftWideString, 50);
    params.CreateDataSet();
    params.Append();
    params.FieldByName("params_item")->SetAsString("FROM_N");
    params.FieldByName("default_value")->SetAsString("2");
    params.Post();

    const QString script = "select n, store from sales where n >= :from_n order by n";
    ReportQuery q(c);
    q.OpenScript(script, params, maxRows);
    QCOMPARE(c.CDS_RPT->RecordCount(), rows);
    QCOMPARE(c.CDS_RPT->FieldCount(), 2); // the columns come also without rows
    if (rows > 0)
        QCOMPARE(c.CDS_RPT->FieldByName("N")->AsString(), QString("2"));
    QVERIFY(c.CDS->IsEmpty()); // a sample writes no header

    // The limit was for that opening: a full run after it gets every row.
    q.Run({script, QVariant(), &params, m_dir.filePath("Bramwix.dat")});
    QCOMPARE(c.CDS_RPT->RecordCount(), 4);
    QCOMPARE(c.CDS->Fields(1)->AsString(), QString("2"));
    QCOMPARE(c.CDS->Fields(12)->AsString(), QString("Co"));
}

void TestReportQuery::oversizedCompanyFileIsRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refusedForItsSize");
    // Zeros, so a file that is read is refused for what it holds instead.
    QTest::newRow("at the limit, read") << MaxCompanyFileBytes << false;
    QTest::newRow("one byte over") << MaxCompanyFileBytes + 1 << true;
    QTest::newRow("200 MB") << qint64(200) * 1024 * 1024 << true;
}

// A company file far larger than a company file is refused by its size before it is
// read, with a message that names it; the header keeps no company of it.
void TestReportQuery::oversizedCompanyFileIsRefused()
{
    QFETCH(qint64, size);
    QFETCH(bool, refusedForItsSize);
    QTemporaryDir dir;
    const QString company = dir.filePath("Bramwix.dat");
    {
        QFile f(company);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size)); // sparse: takes no disk space
    }
    QObject owner;
    const RunComponents c = createRunComponents(&owner, m_dir.path());
    createHeaderRecord(*c.CDS);
    TClientDataSet params(nullptr, "ADODataSet2");
    params.FieldDefs().Add("params_item", ftWideString, 10);
    params.FieldDefs().Add("default_value", ftWideString, 50);
    params.CreateDataSet();
    QString message;
    try {
        ReportQuery(c).Run({"select n from sales", QVariant(), &params, company});
    } catch (const Exception &e) {
        message = e.message();
    }
    QVERIFY(!message.isEmpty());
    QVERIFY2(message.contains(company), qPrintable(message));
    QCOMPARE(message.contains(QString::number(MaxCompanyFileBytes)), refusedForItsSize);
    QVERIFY(!c.CDS_RPT->Active());
    QCOMPARE(c.CDS->Fields(12)->AsString(), QString());
}

QTEST_GUILESS_MAIN(TestReportQuery)
#include "tst_reportquery.moc"
