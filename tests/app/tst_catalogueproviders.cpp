// The catalogue rules of the main window on every kind of catalogue Rpt.udl can name:
// a SQLite file, a PostgreSQL database, Firebird embedded and on a server (with a
// UTF8 and a BIG_5 connection), and ODBC through unixODBC's SQLite driver. One body per
// rule, run over the table of providers; the servers are started once for the program.
#include "LauncherWorld.h"
#include "TestServices.h"

#include "platform/firebird/FbConnection.h"
#include "platform/forms/Form.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QSqlRecord>

using namespace rpt;
using world::World;

namespace {

enum class Kind { Sqlite, Postgres, FirebirdEmbedded, FirebirdServer, Odbc };

test::FirebirdServer *g_firebird = nullptr;
test::PostgresCluster *g_postgres = nullptr;

// Every cell as text, NULL as "".
class TextRows : public fb::RowSink {
public:
    QStringList rows;
    void setColumns(const QList<fb::Column> &) override {}
    void beginRow() override { m_cells.clear(); }
    void setNull(int) override { m_cells << QString(); }
    void setInt(int, qint64 v) override { m_cells << QString::number(v); }
    void setDouble(int, double v) override { m_cells << QString::number(v); }
    void setDecimal(int, const Decimal &v) override { m_cells << v.toString(); }
    void setBool(int, bool v) override { m_cells << QString::number(v); }
    void setDate(int, const QDate &v) override { m_cells << v.toString(Qt::ISODate); }
    void setTime(int, const QTime &v) override { m_cells << v.toString(Qt::ISODate); }
    void setDateTime(int, const QDateTime &v) override { m_cells << v.toString(Qt::ISODate); }
    void setText(int, const QString &v) override { m_cells << v; }
    void setAnsi(int, const char *p, qsizetype n) override { m_cells << QString::fromUtf8(p, n); }
    void setBlob(int, const char *p, qsizetype n) override { m_cells << QString::fromUtf8(p, n); }
    void endRow() override { rows << m_cells.join(u'|'); }

private:
    QStringList m_cells;
};

// One catalogue of one provider, made for one test in the world's folder, and a side
// door to it that does not go through the launcher's own code.
class Catalogue {
public:
    // Builds the catalogue for one provider and writes Rpt.udl into the world's folder. Afterwards
    // `exec` and `rows` reach the same tables without the launcher, so tests can seed data and
    // check what the launcher wrote.
    Catalogue(Kind kind, const QString &udlExtra, World &w) : m_kind(kind)
    {
        // This counter is shared by every Catalogue in the process and only the PostgreSQL branch
        // advances it. Each test therefore gets a new database on the one shared cluster:
        // catalogue_1, then catalogue_2, and so on.
        static int serial = 0;
        // On Firebird the script and footer columns are text BLOBs; the other providers use TEXT.
        const QString text = isFirebird() ? QStringLiteral("BLOB SUB_TYPE TEXT") : QStringLiteral("TEXT");
        const QStringList schema{
            "CREATE TABLE RPT_MASTER (rpt_index VARCHAR(50), rpt_id VARCHAR(5), rpt_name VARCHAR(50), "
            "rpt_Table VARCHAR(50), rpt_SQLScript " + text + ", rpt_order VARCHAR(50), rpt_tempfile VARCHAR(100), "
            "rpt_footer " + text + ")",
            "CREATE TABLE RPT_SUB (rpt_id VARCHAR(5), params_item VARCHAR(10), params_label VARCHAR(30), "
            "params_type VARCHAR(10), default_value VARCHAR(50))"};
        QString init;
        switch (kind) {
        case Kind::Sqlite:
        case Kind::Odbc:
            // The SQLite and ODBC rows share one file, catalogue.db. The SQLite init string names
            // it relative to the world's folder, while the ODBC string carries the full path in
            // the driver properties.
            m_file = w.dir.filePath("catalogue.db");
            fixtures::sqliteExec(m_file, schema);
            init = kind == Kind::Sqlite ? "Provider=SQLite;Data Source=catalogue.db"
                                        : "Provider=MSDASQL.1;Extended Properties=\"Driver=SQLite3;Database=" + m_file
                                              + "\"";
            break;
        case Kind::Postgres:
            // m_pgDatabase must be set before `exec`, because `pg()` opens that database by name.
            m_pgDatabase = QStringLiteral("catalogue_%1").arg(++serial);
            g_postgres->createDatabase(m_pgDatabase);
            exec(schema);
            init = QStringLiteral("Provider=PostgreSQL OLE DB Provider;Data Source=%1;Port=%2;Location=%3;"
                                  "User ID=%4;Password=%5")
                       .arg(g_postgres->host())
                       .arg(g_postgres->port())
                       .arg(m_pgDatabase, g_postgres->user(), g_postgres->password());
            break;
        case Kind::FirebirdEmbedded:
        case Kind::FirebirdServer: {
            QList<test::FbStatement> script;
            for (const QString &s : schema)
                script << test::FbStatement(s);
            // The database is created with a UTF8 character set. Only the server kind passes the
            // server's prefix; embedded passes an empty one. m_fb keeps the connect parameters
            // that `exec` and `rows` reuse later.
            m_fb = test::createFbTestDb(w.dir.path(), "UTF8", script, "catalogue.fdb",
                                        kind == Kind::FirebirdServer ? g_firebird->prefix() : QString());
            init = "Provider=LCPI.IBProvider.1;Data Source=" + m_fb.database + ";User ID=SYSDBA;Password=masterkey";
            break;
        }
        }
        // udlExtra is appended as it stands. For example, ";ctype=BIG_5" ends up after the
        // password. m_init keeps the exact text written to Rpt.udl, so `initString` returns what
        // the file says.
        m_init = init + udlExtra;
        fixtures::writeUdl(w.dir.path(), m_init);
    }

    // `pg()` reuses a registered "peek" connection without resetting its database name. Dropping
    // it here makes the next PostgreSQL Catalogue connect to its own database instead of the
    // previous one.
    ~Catalogue()
    {
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    }

    bool isFirebird() const { return m_kind == Kind::FirebirdEmbedded || m_kind == Kind::FirebirdServer; }
    // What Rpt.udl says.
    QString initString() const { return m_init; }

    // Runs each statement in order on the catalogue. Firebird is checked first, then every other
    // non-PostgreSQL kind goes to the SQLite file, and PostgreSQL comes last.
    void exec(const QStringList &statements)
    {
        if (isFirebird()) {
            // Each call opens its own Firebird connection from m_fb, so nothing stays open between
            // calls.
            fb::Connection c;
            c.open(m_fb);
            for (const QString &s : statements)
                c.execute(s);
            return;
        }
        // ODBC reaches here too: its catalogue is the same SQLite file, so it is written directly.
        if (m_kind != Kind::Postgres) {
            fixtures::sqliteExec(m_file, statements);
            return;
        }
        QSqlDatabase db = pg();
        for (const QString &s : statements) {
            QSqlQuery q(db);
            // A failed statement calls qFatal, which ends the whole test program, not just the
            // current data row.
            if (!q.exec(s))
                qFatal("catalogue statement failed: %s: %s", qPrintable(s), qPrintable(q.lastError().text()));
        }
    }

    // Returns one string per row, with the cells joined by '|'. A row of "A" and "x" becomes
    // "A|x", matching the shape TextRows gives on Firebird.
    QStringList rows(const QString &sql)
    {
        if (isFirebird()) {
            fb::Connection c;
            c.open(m_fb);
            TextRows sink;
            // The query runs with no parameters; the sink turns each row into text.
            c.execute(sql, {}, &sink);
            return sink.rows;
        }
        if (m_kind != Kind::Postgres)
            return fixtures::sqliteRows(m_file, sql);
        QStringList out;
        QSqlQuery q(pg());
        if (!q.exec(sql))
            qFatal("catalogue query failed: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        while (q.next()) {
            QStringList cells;
            // Every column of the record is taken in order and converted with QVariant::toString.
            for (int i = 0; i < q.record().count(); ++i)
                cells << q.value(i).toString();
            out << cells.join(u'|');
        }
        return out;
    }

    // The catalogue refuses `event` on `table` (a row-level trigger) when `condition`
    // holds, with `message`. NEW and OLD name the row as each database spells it.
    void refuse(const QString &name, const QString &event, const QString &table, const QString &condition,
                const QString &message)
    {
        // On Firebird the message lives in an exception named name_x, which the trigger raises
        // when the condition is true. The message is placed between single quotes as is, so it
        // must not contain one.
        if (isFirebird()) {
            exec({QStringLiteral("CREATE EXCEPTION %1_x '%2'").arg(name, message),
                  QStringLiteral("CREATE TRIGGER %1 FOR %2 BEFORE %3 AS BEGIN IF (%4) THEN EXCEPTION %1_x; END")
                      .arg(name, table, event, condition)});
        } else if (m_kind == Kind::Postgres) {
            // On PostgreSQL a plpgsql function with the trigger's name raises the message.
            // Otherwise it returns OLD for DELETE and NEW for INSERT or UPDATE, so the row goes
            // ahead whenever the condition is false.
            exec({QStringLiteral("CREATE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                 "IF %2 THEN RAISE EXCEPTION '%3'; END IF; "
                                 "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$")
                      .arg(name, condition, message),
                  QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 FOR EACH ROW EXECUTE FUNCTION %1()")
                      .arg(name, event, table)});
        } else {
            // On SQLite, and so on ODBC, the condition sits in the WHEN clause, and RAISE(ABORT)
            // rejects the statement with the message.
            exec({QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 WHEN %4 BEGIN SELECT RAISE(ABORT, '%5'); END")
                      .arg(name, event, table, condition, message)});
        }
    }

private:
    // Looks up the named "peek" connection without opening it. It registers a QPSQL connection to
    // this catalogue's database only if none exists, then opens it if needed; failing to open is
    // fatal.
    QSqlDatabase pg()
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("peek"), false);
        if (!db.isValid()) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("peek"));
            db.setHostName(g_postgres->host());
            db.setPort(g_postgres->port());
            db.setDatabaseName(m_pgDatabase);
            db.setUserName(g_postgres->user());
            db.setPassword(g_postgres->password());
        }
        if (!db.isOpen() && !db.open())
            qFatal("cannot open %s: %s", qPrintable(m_pgDatabase), qPrintable(db.lastError().text()));
        return db;
    }

    // Only the fields for m_kind are filled: m_file for SQLite and ODBC, m_pgDatabase for
    // PostgreSQL, m_fb for both Firebird kinds.
    Kind m_kind;
    QString m_init;
    QString m_file;
    QString m_pgDatabase;
    fb::ConnectParams m_fb;
};

// Makes an SQL string literal by doubling each quote, so O'Neil becomes 'O''Neil'.
QString quoted(const QString &s)
{
    // A copy is needed because QString::replace changes the string in place and s is const.
    QString t = s;
    return u'\'' + t.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// Three definitions (two under index A) with their parameters, written straight in.
void fill(Catalogue &cat)
{
    QStringList sql;
    // Each report gives index, id, name, script and order first; the last two fields are empty and
    // are not written.
    const QList<world::Report> reports{
        {"A", "10001", QString::fromUtf8("九月報表"), "select 1 from rdb$database", "9", "", ""},
        {"A", "10002", "Ten", "select cast(:a as varchar(20)) as a from rdb$database", "10", "", ""},
        {"B", "10003", "Other", "select 1 from rdb$database", "1", "", ""}};
    for (const world::Report &r : reports)
        sql << QStringLiteral("INSERT INTO RPT_MASTER (rpt_index, rpt_id, rpt_name, rpt_SQLScript, rpt_order) "
                              "VALUES (%1, %2, %3, %4, %5)")
                   .arg(quoted(r.index), quoted(r.id), quoted(r.name), quoted(r.script), quoted(r.order));
    // 10001 gets one parameter and 10002 gets two (a and b); 10003 gets none. params_type stays
    // NULL throughout.
    sql << QString::fromUtf8("INSERT INTO RPT_SUB VALUES ('10001', 'only', '唯一', NULL, 'stored')")
        << "INSERT INTO RPT_SUB VALUES ('10002', 'a', 'A', NULL, 'a-stored')"
        << "INSERT INTO RPT_SUB VALUES ('10002', 'b', 'B', NULL, 'b-stored')";
    // All inserts go in one `exec`, which on Firebird means one connection.
    cat.exec(sql);
}

} // namespace

// Kind must be a registered metatype so QTest::addColumn<Kind> and QFETCH can carry it.
Q_DECLARE_METATYPE(Kind)

class TestCatalogueProviders : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Each rule's data function reuses `providers()`, so every rule runs once per provider row,
    // six times in all.
    void numberingAndSavingOrder_data() { providers(); }
    void numberingAndSavingOrder();
    void failingBatchWritesNothing_data() { providers(); }
    void failingBatchWritesNothing();
    void deleteGoesParametersFirst_data() { providers(); }
    void deleteGoesParametersFirst();
    void wideTextRoundTrip_data() { providers(); }
    void wideTextRoundTrip();
    // This rule has its own table with only the server providers, since only they check a login.
    void serverRefusesTheLogin_data();
    void serverRefusesTheLogin();

private:
    void providers();
    std::unique_ptr<TApplication> m_app;
    // The servers belong to the test object and live from initTestCase until the program ends.
    // Catalogue reaches them through the two globals.
    test::FirebirdServer m_firebird;
    test::PostgresCluster m_postgres;
};

void TestCatalogueProviders::initTestCase()
{
    // The application object is created before either server is started.
    m_app = std::make_unique<TApplication>();
    QString error;
    // If a server fails to start, initTestCase stops here with its error, and the globals are
    // never set.
    QVERIFY2(m_firebird.start(&error), qPrintable(error));
    QVERIFY2(m_postgres.start(&error), qPrintable(error));
    g_firebird = &m_firebird;
    g_postgres = &m_postgres;
}

void TestCatalogueProviders::cleanupTestCase()
{
    // The globals are cleared so nothing reaches the servers after cleanup.
    g_firebird = nullptr;
    g_postgres = nullptr;
}

// Both "Firebird server" rows use the same server and differ only in the ctype added to Rpt.udl.
void TestCatalogueProviders::providers()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("udlExtra");
    QTest::newRow("SQLite") << Kind::Sqlite << QString();
    QTest::newRow("PostgreSQL") << Kind::Postgres << QString();
    QTest::newRow("Firebird embedded") << Kind::FirebirdEmbedded << QString();
    QTest::newRow("Firebird server, UTF8") << Kind::FirebirdServer << ";ctype=UTF8";
    QTest::newRow("Firebird server, BIG_5") << Kind::FirebirdServer << ";ctype=BIG_5";
    QTest::newRow("ODBC (SQLite driver)") << Kind::Odbc << QString();
}

void TestCatalogueProviders::numberingAndSavingOrder()
{
    QFETCH(Kind, kind);
    QFETCH(QString, udlExtra);
    World w({}, {});
    Catalogue cat(kind, udlExtra, w);
    fill(cat);
    // The catalogue refuses a definition whose parameters are not there yet.
    cat.refuse("params_first", "INSERT", "RPT_MASTER",
               "(SELECT COUNT(*) FROM RPT_SUB WHERE rpt_id = NEW.rpt_id) = 0", "parameters first");

    TFormRptDlg *f = w.start({"A"});
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // Only index A's two definitions are listed; "Other" under B is absent.
    QCOMPARE(world::column(f->ADODataSet1, "rpt_name"), (QStringList{"Ten", QString::fromUtf8("九月報表")}));
    // The next number is taken across all indexes, not just from A's highest id, 10002.
    QCOMPARE(f->NextReportNumber(), QString("10004")); // 10003 lives under index B

    // ShowEditor stands in for the editor and runs inside N1Click on the new record. It fills the
    // record, appends one parameter row, then posts.
    f->ShowEditor = [f] {
        QCOMPARE(f->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10004"));
        f->ADODataSet1->FieldByName("rpt_name")->SetAsString(QString::fromUtf8("新報表"));
        f->ADODataSet1->FieldByName("rpt_order")->SetAsString("5");
        f->ADODataSet2->Append();
        f->ADODataSet2->FieldByName("params_item")->SetAsString("p1");
        f->ADODataSet2->FieldByName("default_value")->SetAsString("v1");
        // Posting the definition saves it together with its parameter, which the trigger accepts
        // only in that order.
        f->ADODataSet1->Post();
    };
    f->N1Click(nullptr);
    // Back in browse state means the post went through.
    QCOMPARE(f->ADODataSet1->State(), dsBrowse);
    // The new definition was filed under the index the launcher was started with.
    QCOMPARE(cat.rows("SELECT rpt_index, rpt_name FROM RPT_MASTER WHERE rpt_id = '10004'"),
             QStringList{QString::fromUtf8("A|新報表")});
    QCOMPARE(cat.rows("SELECT params_item, default_value FROM RPT_SUB WHERE rpt_id = '10004'"), QStringList{"p1|v1"});
    // Numbering now counts the saved 10004.
    QCOMPARE(f->NextReportNumber(), QString("10005"));
}

void TestCatalogueProviders::failingBatchWritesNothing()
{
    QFETCH(Kind, kind);
    QFETCH(QString, udlExtra);
    World w({}, {});
    Catalogue cat(kind, udlExtra, w);
    fill(cat);
    // Any RPT_SUB update that sets default_value to 'bad' is refused.
    cat.refuse("refuse_bad", "UPDATE", "RPT_SUB", "NEW.default_value = 'bad'", "refused by the catalogue");

    TFormRptDlg *f = w.start({"A"});
    // Renames the current definition (10002) and edits both its parameters: 'good' for a and 'bad'
    // for b.
    f->ShowEditor = [f] {
        f->ADODataSet1->FieldByName("rpt_name")->SetAsString("Renamed");
        f->ADODataSet2->First();
        f->ADODataSet2->Edit();
        f->ADODataSet2->FieldByName("default_value")->SetAsString("good"); // would pass on its own
        f->ADODataSet2->Next();
        f->ADODataSet2->Edit();
        f->ADODataSet2->FieldByName("default_value")->SetAsString("bad");
        f->ADODataSet1->Post();
    };
    // N2Click must throw the catalogue's refusal. Reaching QFAIL would mean the batch was
    // accepted.
    try {
        f->N2Click(nullptr);
        QFAIL("the refused batch passed");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains("refused by the catalogue"), qPrintable(e.message()));
    }
    QCOMPARE(f->ADODataSet1->State(), dsEdit); // the definition was not posted
    // Parameter a is still "a-stored" even though its own edit was acceptable, so nothing from the
    // batch was written.
    QCOMPARE(cat.rows("SELECT default_value FROM RPT_SUB WHERE rpt_id = '10002' ORDER BY params_item"),
             (QStringList{"a-stored", "b-stored"}));
    // The rename was rolled back with the rest.
    QCOMPARE(cat.rows("SELECT rpt_name FROM RPT_MASTER WHERE rpt_id = '10002'"), QStringList{"Ten"});

    // Mended, the same batch goes through whole.
    f->ADODataSet2->Edit();
    // The parameter cursor is still on b, so only the refused value changes.
    f->ADODataSet2->FieldByName("default_value")->SetAsString("better");
    // The same pending edits are posted again, now without the refused value.
    f->ADODataSet1->Post();
    QCOMPARE(cat.rows("SELECT default_value FROM RPT_SUB WHERE rpt_id = '10002' ORDER BY params_item"),
             (QStringList{"good", "better"}));
    QCOMPARE(cat.rows("SELECT rpt_name FROM RPT_MASTER WHERE rpt_id = '10002'"), QStringList{"Renamed"});
}

void TestCatalogueProviders::deleteGoesParametersFirst()
{
    QFETCH(Kind, kind);
    QFETCH(QString, udlExtra);
    World w({}, {});
    Catalogue cat(kind, udlExtra, w);
    fill(cat);
    // A definition may only go once its parameters are gone.
    cat.refuse("params_gone", "DELETE", "RPT_MASTER", "(SELECT COUNT(*) FROM RPT_SUB WHERE rpt_id = OLD.rpt_id) > 0",
               "parameters still there");

    // The first definition shown under A is 10002, so that is the one deleted.
    TFormRptDlg *f = w.start({"A"});
    // Answers yes to the confirmation the delete asks for.
    w.answers = {mrYes};
    f->N3Click(nullptr);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(cat.rows("SELECT rpt_id FROM RPT_MASTER ORDER BY rpt_id"), (QStringList{"10001", "10003"}));
    // Both of 10002's parameters are gone, and 10001's single one is untouched.
    QCOMPARE(cat.rows("SELECT rpt_id, params_item FROM RPT_SUB ORDER BY rpt_id"), QStringList{"10001|only"});
    QCOMPARE(world::column(f->ADODataSet2, "params_item"), QStringList{"only"}); // reloaded for the next one
}

void TestCatalogueProviders::wideTextRoundTrip()
{
    QFETCH(Kind, kind);
    QFETCH(QString, udlExtra);
    World w({}, {});
    Catalogue cat(kind, udlExtra, w);
    fill(cat);
    // Characters Big5 holds, two-byte punctuation and bopomofo among them; the name takes
    // all 50 characters of its column, more than 50 bytes in any multi-byte encoding.
    const QString name = QString::fromUtf8("銷售月報（含稅）ㄅㄆㄇ、「門市」").repeated(4).left(50);
    // The parameter name itself is non-ASCII, so the script text has to survive as is.
    const QString script = QString::fromUtf8("select 門市, sum(金額) from 銷售 where 日期 >= :起日 group by 門市");
    // CRLF line breaks in the footer have to come back unchanged.
    const QString footer = QString::fromUtf8("製表：王小明\r\n主管：陳美玲\r\n第一行﹏第二行");
    {
        TFormRptDlg *f = w.start({"A"});
        // Captures by reference, so name, script, footer and f must outlive the call, which
        // happens inside N2Click.
        f->ShowEditor = [&] {
            f->ADODataSet1->FieldByName("rpt_name")->SetAsString(name);
            f->ADODataSet1->FieldByName("rpt_SQLScript")->SetAsString(script);
            f->ADODataSet1->FieldByName("rpt_footer")->SetAsString(footer);
            // The first parameter row of 10002 is a, which the check below reads back.
            f->ADODataSet2->First();
            f->ADODataSet2->Edit();
            f->ADODataSet2->FieldByName("params_label")->SetAsString(QString::fromUtf8("起始日期（含）"));
            f->ADODataSet1->Post();
        };
        f->N2Click(nullptr);
        QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    }
    // Stored as these characters, not as bytes only this connection reads back.
    QCOMPARE(cat.rows("SELECT rpt_name, rpt_SQLScript, rpt_footer FROM RPT_MASTER WHERE rpt_id = '10002'"),
             QStringList{name + u'|' + script + u'|' + footer});
    QCOMPARE(cat.rows("SELECT params_label FROM RPT_SUB WHERE rpt_id = '10002' AND params_item = 'a'"),
             QStringList{QString::fromUtf8("起始日期（含）")});
    // And read back by a fresh start.
    TFormRptDlg *g = w.start({"A"});
    QCOMPARE(g->ADODataSet1->FieldByName("rpt_name")->AsString(), name);
    QCOMPARE(g->ADODataSet1->FieldByName("rpt_SQLScript")->AsString(), script);
    QCOMPARE(g->ADODataSet1->FieldByName("rpt_footer")->AsString(), footer);
}

void TestCatalogueProviders::serverRefusesTheLogin_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("said");
    // The expected text is a substring of the server's refusal, checked alongside Rpt.udl.
    QTest::newRow("PostgreSQL") << Kind::Postgres << "password authentication failed";
    QTest::newRow("Firebird server") << Kind::FirebirdServer << "Your user name and password are not defined";
}

void TestCatalogueProviders::serverRefusesTheLogin()
{
    QFETCH(Kind, kind);
    QFETCH(QString, said);
    World w({}, {});
    Catalogue cat(kind, QString(), w);
    fill(cat);
    QString init = cat.initString();
    // Guards the replace below, so the test cannot pass with the password left unchanged.
    QVERIFY(init.contains(";Password="));
    // Replaces the password value up to the next ';' or the end. ";Password=x;ctype=UTF8" becomes
    // ";Password=not-the-one;ctype=UTF8".
    init.replace(QRegularExpression(";Password=[^;]*"), ";Password=not-the-one");
    fixtures::writeUdl(w.dir.path(), init);

    TFormRptDlg *f = w.start({"A", "", "auto"});
    // Exactly one error is reported, naming Rpt.udl and carrying the server's reason.
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains("Rpt.udl") && w.errors[0].contains(said), qPrintable(w.errors[0]));
    QVERIFY(!f->ADODataSet1->Active());
    // An unattended start that failed ends once the box is closed, with nothing printed.
    QVERIFY(f->IsClosed());
    QCOMPARE(rptDlgUnit().exitStatus, 1);
    QVERIFY(!QFile::exists(w.dir.filePath("temp.cds")));
}

QTEST_MAIN(TestCatalogueProviders)
#include "tst_catalogueproviders.moc"
