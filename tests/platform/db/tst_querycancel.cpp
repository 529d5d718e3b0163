// A query that the user stops: the statement ends on the server, the command fails as a
// cancelled query with no result kept, and the connection serves the next query.
#include "FbTestDb.h"
#include "Fixtures.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/SqlExpr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace rpt;

namespace {

struct Chain {
    QObject owner;
    TSQLConnection *conn;
    TClientDataSet *cds;
    explicit Chain(const QString &iniDir)
    {
        conn = new TSQLConnection(&owner, "SQLConnection1");
        conn->SetConnectionName("Tormel");
        conn->SetLoadParamsOnConnect(true);
        conn->SetSearchDirs({iniDir});
        auto *sql = new TSQLDataSet(&owner, "SQL_RPT");
        sql->SetSQLConnection(conn);
        auto *dsp = new TDataSetProvider(&owner, "DSP_RPT");
        dsp->SetDataSet(sql);
        dsp->SetAllowCommandText(true);
        cds = new TClientDataSet(&owner, "CDS_RPT");
        cds->SetProviderName("DSP_RPT");
    }
    void run(const QString &script)
    {
        cds->Close();
        cds->Params().Clear();
        cds->SetCommandText(script);
        cds->FetchParams();
        cds->Open();
    }
};

// Stands in for the progress window: presses Cancel once `afterRows` rows have come in
// and `afterMs` have passed (never, with -1), and notes what it saw.
class PressCancel : public IFetchMonitor {
public:
    PressCancel(qint64 afterRows, qint64 afterMs) : m_afterRows(afterRows), m_afterMs(afterMs) {}
    void waitFor(FetchProgress &p) override
    {
        ++waits;
        for (;;) {
            const bool done = p.finished();
            look(p);
            if (done)
                return;
            QThread::msleep(10);
        }
    }
    void poll(FetchProgress &p) override
    {
        ++polls;
        look(p);
    }
    int waits = 0;
    int polls = 0;
    qint64 rowsSeen = 0;
    bool pressed = false;

private:
    void look(FetchProgress &p)
    {
        rowsSeen = std::max(rowsSeen, p.rows());
        if (m_afterMs >= 0 && p.rows() >= m_afterRows && p.elapsedMs() >= m_afterMs) {
            pressed = true;
            p.cancel(); // pressed again while the fetch goes on, as the window does
        }
    }
    qint64 m_afterRows, m_afterMs;
};

void expectCancelled(Chain &c, const QString &script)
{
    try {
        c.run(script);
        QFAIL("the query was not stopped");
    } catch (const EQueryCancelled &e) {
        QCOMPARE(e.message(), QStringLiteral("已取消查詢"));
    }
    QVERIFY(!c.cds->Active());
}

const char *kCount = "select count(*) from rdb$types";

} // namespace

class TestQueryCancel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::createFbTestDb(m_dir.path(), QString(), {}, "biz.fdb");
        fixtures::writeDbxConnections(m_dir.path(), m_dir.filePath("biz.fdb"));
    }

    // Four copies of the type list joined give billions of rows to count: without the
    // stop on the server this test would not end. The three-way join hands rows over
    // while it runs, and stops between them.
    void firebirdStatementStops_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("afterRows");
        QTest::newRow("no row yet")
            << "select count(*) from rdb$types a, rdb$types b, rdb$types c, rdb$types d" << qint64(0);
        QTest::newRow("rows arriving")
            << "select a.rdb$type, b.rdb$type, c.rdb$type from rdb$types a, rdb$types b, rdb$types c, rdb$types d"
            << qint64(1000);
    }
    void firebirdStatementStops()
    {
        QFETCH(QString, script);
        QFETCH(qint64, afterRows);
        Chain c(m_dir.path());
        c.run(kCount);
        QVERIFY(c.cds->Active()); // an old result, which the stopped run drops
        PressCancel press(afterRows, 300);
        c.conn->SetFetchMonitor(&press);
        expectCancelled(c, script);
        QCOMPARE(press.waits, 1);
        QVERIFY(press.pressed);
        QVERIFY(press.rowsSeen >= afterRows);

        // The same connection runs the next query, watched or not.
        PressCancel never(0, -1);
        c.conn->SetFetchMonitor(&never);
        c.run(kCount);
        QVERIFY(c.cds->Fields(0)->AsInteger() > 100);
        QVERIFY(never.rowsSeen <= 1);
        c.conn->SetFetchMonitor(nullptr);
        c.run("select rdb$type from rdb$types");
        QVERIFY(c.cds->RecordCount() > 100);
    }

    // A result on its way into a file, stopped: the file it was to replace stays as it
    // was and nothing of the stopped one is left.
    void stoppedStreamKeepsTheEarlierFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("temp.cds");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the earlier result");
        old.close();
        Chain c(m_dir.path());
        PressCancel press(20000, 300);
        c.conn->SetFetchMonitor(&press);
        c.cds->StreamNextOpenTo(path);
        expectCancelled(c, "select a.rdb$type, b.rdb$type_name, c.rdb$type from rdb$types a, rdb$types b, rdb$types c, "
                           "rdb$types d");
        QVERIFY(press.rowsSeen >= 20000);
        QVERIFY(c.cds->StreamedFile().isEmpty());
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the earlier result"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"temp.cds"});
    }

    // A watched query that nobody stops gives its rows and the server's errors as ever.
    void watchedQueryAsEver()
    {
        Chain c(m_dir.path());
        PressCancel never(0, -1);
        c.conn->SetFetchMonitor(&never);
        c.run("select rdb$type, rdb$type_name from rdb$types");
        QVERIFY(c.cds->RecordCount() > 100);
        QCOMPARE(never.rowsSeen, qint64(c.cds->RecordCount()));
        try {
            c.run("select nothing from nowhere");
            QFAIL("a bad script ran");
        } catch (const EQueryCancelled &) {
            QFAIL("a failure shown as a stop");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().contains("NOWHERE"), qPrintable(e.message()));
        }
        QVERIFY(!c.cds->Active());
    }

    // A session that cannot be stopped from another thread stops between rows; the
    // monitor looks in on the same thread.
    void sqliteStopsBetweenRows()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("biz.db");
        fixtures::sqliteExec(db, {"CREATE TABLE t (x INTEGER)", "INSERT INTO t VALUES (1)"});
        QFile ini(dir.filePath("dbxconnections.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(("[Tormel]\r\nDriverName=Sqlite\r\nDatabase=" + db + "\r\n").toUtf8());
        ini.close();

        Chain c(dir.path());
        PressCancel press(500, 0);
        c.conn->SetFetchMonitor(&press);
        // Counts for ever.
        expectCancelled(c, "with recursive n(x) as (select 1 union all select x + 1 from n) select x from n");
        QCOMPARE(press.waits, 1); // only told that the fetch is over
        QVERIFY(press.polls >= 500);
        c.run("select x from t");
        QCOMPARE(c.cds->RecordCount(), 1);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestQueryCancel)
#include "tst_querycancel.moc"
