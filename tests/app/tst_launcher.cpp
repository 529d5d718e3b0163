// Start-up, the report list and the catalogue rules of the main window, on real SQLite
// catalogues.
#include "LauncherWorld.h"

#include "controls/zebdbgrid.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/Form.h"
#include "platform/text/IniFile.h"

using namespace rpt;
using world::World;

namespace {

QList<world::Report> threeReports(const QString &tempDir = QString())
{
    // rpt_order is text: "10" sorts before "9".
    return {{"A", "10001", "Nine", "select 1 from rdb$database", "9", tempDir + "/nine.rtm", ""},
            {"A", "10002", "Ten", "select cast(:a as varchar(20)) as a, cast(:B as varchar(20)) as b from rdb$database",
             "10", tempDir + "/ten.rtm", ""},
            {"B", "10003", "Other", "select 1 from rdb$database", "1", tempDir + "/ten.rtm", ""}};
}

QList<world::Param> params()
{
    return {{"10001", "only", QString::fromUtf8("唯一"), "", "stored"},
            {"10002", "a", "A", "", "a-stored"},
            {"10002", "b", "B", "", "b-stored"}};
}

} // namespace

class TestLauncher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void startupListsTheIndex();
    void autoSwitchIsExact_data();
    void autoSwitchIsExact();
    void missingDataLinkLeavesAnEmptyWindow();
    void failedUnattendedRunEnds_data();
    void failedUnattendedRunEnds();
    void failedUnattendedRunWithAScreen();
    void programRunsFromAnyFolder_data();
    void programRunsFromAnyFolder();
    void singleParameterPreset();
    void numberingIsGlobal();
    void numberingLimits_data();
    void numberingLimits();
    void savingWritesParametersThenDefinition();
    void abandonedNewDefinitionLeavesNoParameters();
    void newDefinitionAfterAnEditorClosedByItsFrame();
    void pendingDefinitionKeepsItsParameters();
    void twoWindowsNeverShareANumber();
    void twoProgramsNeverShareANumber();
    void otherProgramAddsADefinition();
    void failedCleanUpStillReloadsTheParameters();
    void catalogueValuesAreReadWhole();
    void deleteAsksAndKeepsSharedTemplates();
    void failingBatchWritesNothing();
    void enterMovesToTheNextValue();

private:
    std::unique_ptr<TApplication> m_app;
};

void TestLauncher::startupListsTheIndex()
{
    World w(threeReports(), params());
    TFormRptDlg *f = w.start({"A"});
    QVERIFY(w.errors.isEmpty());
    QCOMPARE(world::column(f->ADODataSet1, "rpt_name"), (QStringList{"Ten", "Nine"}));
    QCOMPARE(world::column(f->ADODataSet2, "params_item"), (QStringList{"a", "b"}));
    f->ADODataSet1->Next(); // every move reloads the parameters
    QCOMPARE(world::column(f->ADODataSet2, "params_item"), QStringList{"only"});
    QCOMPARE(f->ADODataSet1->FieldByName("rpt_name")->DisplayLabel(), QString::fromUtf8("報表名稱"));

    // The header record: open, 26 fields, Field13 a memo, no record yet.
    QVERIFY(f->CDS->Active());
    QCOMPARE(f->CDS->FieldCount(), 26);
    QCOMPARE(f->CDS->RecordCount(), 0);
    for (int i = 0; i < 26; ++i) {
        QCOMPARE(f->CDS->Fields(i)->FieldName(), QString("Field%1").arg(i));
        QCOMPARE(f->CDS->Fields(i)->DataType(), i == 13 ? ftMemo : ftString);
        QCOMPARE(f->CDS->Fields(i)->Size(), i == 13 ? 0 : 50);
    }

    World none(threeReports(), params());
    TFormRptDlg *g = none.start({});
    QVERIFY(g->ADODataSet1->IsEmpty()); // no index given: no definition has an empty one
    QVERIFY(g->ADODataSet2->IsEmpty());
}

void TestLauncher::autoSwitchIsExact_data()
{
    QTest::addColumn<QString>("sw");
    QTest::addColumn<bool>("prints");
    QTest::newRow("auto") << "auto" << true;
    QTest::newRow("Auto") << "Auto" << false;
    QTest::newRow("trailing blank") << "auto " << false;
    QTest::newRow("none") << "" << false;
}

void TestLauncher::autoSwitchIsExact()
{
    QFETCH(QString, sw);
    QFETCH(bool, prints);
    World w(threeReports(), params());
    w.business();
    // No print module here: an auto run says so on stderr, not in a box nobody
    // reads, fails, and the window closes.
    TFormRptDlg *f = w.start({"A", "", sw});
    QCOMPARE(w.errors, QStringList{});
    QCOMPARE(rptDlgUnit().exitStatus, prints ? 1 : 0);
    QCOMPARE(f->IsClosed(), prints);
    QCOMPARE(QFile::exists(w.dir.filePath("temp.cds")), prints);
}

void TestLauncher::missingDataLinkLeavesAnEmptyWindow()
{
    World w(threeReports(), params());
    QFile::remove(w.dir.filePath("Rpt.udl"));
    TFormRptDlg *f = w.start({"A"});
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains("Rpt.udl"), qPrintable(w.errors[0]));
    QVERIFY(!f->IsClosed());
    QVERIFY(!f->ADODataSet1->Active());
    QCOMPARE(f->CDS->FieldCount(), 0);
    // A query afterwards fails with the data layer's error instead of crashing.
    guarded([&] { f->SpeedButton1Click(f->SpeedButton1); });
    QCOMPARE(w.errors.size(), 2);

    World broken(threeReports(), params());
    fixtures::writeUdl(broken.dir.path(), "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb");
    broken.start({"A"});
    QCOMPARE(broken.errors.size(), 1);
    QVERIFY2(broken.errors[0].contains("Microsoft.Jet.OLEDB.4.0"), qPrintable(broken.errors[0]));
}

void TestLauncher::failedUnattendedRunEnds_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("removed"); // a file taken from the program's folder
    QTest::addColumn<bool>("screenless"); // started with no display and no Qt platform named
    QTest::addColumn<QString>("said");
    QTest::newRow("syntax error") << "select * frobnicate sales" << "" << false << "frobnicate";
    QTest::newRow("conversion error") << "select cast('abc' as integer) as n from rdb$database" << "" << false
                                      << "abc";
    QTest::newRow("no company file, after the rows") << "select * from sales" << "Bramwix.dat" << false
                                                     << "Bramwix.dat";
    QTest::newRow("no catalogue, before the print") << "select * from sales" << "Rpt.udl" << false << "Rpt.udl";
    QTest::newRow("no screen at all") << "select * frobnicate sales" << "" << true << "frobnicate";
}

// The real program started with "auto" by a scheduler: a run that fails ends at once
// with a non-zero status and says why on stderr; it never waits for anyone.
void TestLauncher::failedUnattendedRunEnds()
{
    QFETCH(QString, script);
    QFETCH(QString, removed);
    QFETCH(bool, screenless);
    QFETCH(QString, said);
    World w({{"A", "10001", "R", script, "1", "", ""}}, {});
    w.business();
    const QString home = w.installProgram("bin");
    if (!removed.isEmpty())
        QVERIFY(QFile::remove(home + "/" + removed));
    TIniFile(home + "/rpttemp.ini").WriteString("print", "pdf", home + "/out.pdf");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (screenless)
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(name);

    const World::Outcome run = w.runProgram(home, {"A", "", "auto"}, env);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.stderrText.contains(said, Qt::CaseInsensitive), qPrintable(run.stderrText));
    QVERIFY2(!run.stderrText.contains("box not shown"), qPrintable(run.stderrText));
    QVERIFY(!QFile::exists(home + "/out.pdf"));
}

// With someone at the screen the failed unattended run shows its box, holds no database
// while the box waits, and ends once it is closed.
void TestLauncher::failedUnattendedRunWithAScreen()
{
    World w({{"A", "10001", "R", "select * frobnicate sales", "1", "", ""}}, {});
    w.business();
    bool connectedWhileShown = true;
    SetDialogHook([&](TDialogRequest &r) {
        w.errors << r.text;
        if (auto *form = qobject_cast<TFormRptDlg *>(FindForm("FormRptDlg")))
            connectedWhileShown = form->SQLConnection1->Connected();
        return mrOk;
    });
    TFormRptDlg *f = w.start({"A", "", "auto"});
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains("frobnicate", Qt::CaseInsensitive), qPrintable(w.errors[0]));
    QVERIFY(!connectedWhileShown);
    QVERIFY(f->IsClosed());
    QCOMPARE(rptDlgUnit().exitStatus, 1);
}

void TestLauncher::programRunsFromAnyFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("semicolon") << "a;b";
    QTest::newRow("quotes") << "it's \"here\"";
    QTest::newRow("both, equals and blanks") << " x=1; 'y' ";
}

// The real program, copied into a folder whose name the connection string must quote,
// prints its first report unattended.
void TestLauncher::programRunsFromAnyFolder()
{
    QFETCH(QString, folder);
    World w(threeReports(), params());
    w.business();
    const QString home = w.installProgram(folder);
    const QString pdf = home + "/out.pdf";
    TIniFile(home + "/rpttemp.ini").WriteString("print", "pdf", pdf);

    const World::Outcome run = w.runProgram(home, {"A", "", "auto"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(QFileInfo(pdf).size() > 0, qPrintable(run.stderrText));
    QCOMPARE(TIniFile(home + "/rpttemp.ini").ReadString("rpttemp", "tempfile", ""), home + "/temp.cds");
}

void TestLauncher::singleParameterPreset()
{
    World w(threeReports(), params());
    TFormRptDlg *f = w.start({"A", "2024/01"});
    // "Ten" has two parameters: they keep their stored values.
    QCOMPARE(world::column(f->ADODataSet2, "default_value"), (QStringList{"a-stored", "b-stored"}));
    f->ADODataSet1->Next();
    QCOMPARE(f->ADODataSet2->State(), dsEdit); // the preset is an unposted edit
    QCOMPARE(f->ADODataSet2->FieldByName("default_value")->AsString(), QString("2024/01"));
    // Moving away and back reloads it; nothing reached the catalogue.
    f->ADODataSet1->Prior();
    f->ADODataSet1->Next();
    QCOMPARE(f->ADODataSet2->FieldByName("default_value")->AsString(), QString("2024/01"));
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select default_value from RPT_SUB where rpt_id='10001'"),
             QStringList{"stored"});
}

void TestLauncher::numberingIsGlobal()
{
    World w(threeReports(), params());
    TFormRptDlg *f = w.start({"A"});
    QCOMPARE(f->NextReportNumber(), QString("10004")); // 10003 lives under index B
    World empty({}, {});
    TFormRptDlg *g = empty.start({"A"});
    g->ADODataSet1->Insert();
    QCOMPARE(g->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10001"));
    QCOMPARE(g->ADODataSet1->FieldByName("rpt_index")->AsString(), QString("A"));
}

void TestLauncher::numberingLimits_data()
{
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("error");
    QTest::newRow("99999 has no five-digit successor") << "99999" << QString::fromUtf8("報表代號已用到 99999，無法再新增報表");
    QTest::newRow("not a number") << "1000A" << "'1000A' is not a valid integer value";
}

void TestLauncher::numberingLimits()
{
    QFETCH(QString, top);
    QFETCH(QString, error);
    World w({{"A", top, "Top", "", "1", "", ""}}, {});
    TFormRptDlg *f = w.start({"A"});
    bool editorOpened = false;
    f->ShowEditor = [&] { editorOpened = true; };
    try {
        f->N1Click(nullptr);
        QFAIL("a new definition was started");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), error);
    }
    QVERIFY(!editorOpened);
    QCOMPARE(f->ADODataSet1->State(), dsBrowse);
    QCOMPARE(f->ADODataSet1->RecordCount(), 1);
}

void TestLauncher::savingWritesParametersThenDefinition()
{
    World w(threeReports(), params());
    // The catalogue refuses a definition whose parameters are not there yet.
    fixtures::sqliteExec(w.catalogue, {"CREATE TRIGGER order_check BEFORE INSERT ON RPT_MASTER "
                                       "WHEN (SELECT COUNT(*) FROM RPT_SUB WHERE rpt_id = NEW.rpt_id) = 0 "
                                       "BEGIN SELECT RAISE(ABORT, 'parameters first'); END"});
    TFormRptDlg *f = w.start({"A"});
    f->ShowEditor = [f] {
        f->ADODataSet1->FieldByName("rpt_name")->SetAsString(QString::fromUtf8("新報表"));
        f->ADODataSet1->FieldByName("rpt_order")->SetAsString("5");
        f->ADODataSet2->Append();
        f->ADODataSet2->FieldByName("params_item")->SetAsString("p1");
        f->ADODataSet2->FieldByName("default_value")->SetAsString("v1");
        f->ADODataSet1->Post();
    };
    f->N1Click(nullptr);
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select rpt_index, rpt_name from RPT_MASTER where rpt_id='10004'"),
             QStringList{QString::fromUtf8("A|新報表")});
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select params_item, default_value from RPT_SUB where rpt_id='10004'"),
             QStringList{"p1|v1"});
    QCOMPARE(f->ADODataSet1->State(), dsBrowse);
}

void TestLauncher::abandonedNewDefinitionLeavesNoParameters()
{
    World w(threeReports(), params());
    TFormRptDlg *f = w.start({"A"});
    f->ShowEditor = [f] {
        for (const char *item : {"p1", "p2"}) {
            f->ADODataSet2->Append();
            f->ADODataSet2->FieldByName("params_item")->SetAsString(item);
            f->ADODataSet2->Post();
        }
        f->ADODataSet2->Delete(); // writes every pending parameter change at once
        f->ADODataSet1->Cancel();
    };
    f->N1Click(nullptr);
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select count(*) from RPT_SUB where rpt_id='10004'"), QStringList{"0"});
    // The next new definition takes the same number and inherits nothing.
    f->ShowEditor = [f] {
        QCOMPARE(f->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10004"));
        QVERIFY(f->ADODataSet2->IsEmpty());
        f->ADODataSet1->Cancel();
    };
    f->N1Click(nullptr);
    // Rows of a stored definition are never touched by a cancel.
    f->ShowEditor = [f] { f->ADODataSet1->Cancel(); };
    f->N2Click(nullptr);
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select count(*) from RPT_SUB where rpt_id='10002'"), QStringList{"2"});
}

void TestLauncher::newDefinitionAfterAnEditorClosedByItsFrame()
{
    World w(threeReports(), params());
    TFormRptDlg *f = w.start({"A"});
    // Parameter rows written for the new definition, then the editor is closed by its
    // frame (neither saved nor cancelled) and the program ends.
    f->ShowEditor = [f] {
        for (const char *item : {"p1", "p2"}) {
            f->ADODataSet2->Append();
            f->ADODataSet2->FieldByName("params_item")->SetAsString(item);
            f->ADODataSet2->Post();
        }
        f->ADODataSet2->Delete();
    };
    f->N1Click(nullptr);
    f->Close();
    QVERIFY(f->IsClosed());
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select count(*) from RPT_MASTER"), QStringList{"3"});

    TFormRptDlg *next = w.start({"A"});
    QString id;
    next->ShowEditor = [next, &id] {
        id = next->ADODataSet1->FieldByName("rpt_id")->AsString();
        QVERIFY(next->ADODataSet2->IsEmpty());
        next->ADODataSet1->Cancel();
    };
    next->N1Click(nullptr);
    QCOMPARE(id, QString("10005"));
    QVERIFY(w.errors.isEmpty());
}

void TestLauncher::pendingDefinitionKeepsItsParameters()
{
    World w(threeReports(), params());
    // The definition's parameters are written, the definition itself is refused: it
    // stays posted in the list only, pending the next write.
    fixtures::sqliteExec(w.catalogue, {"CREATE TRIGGER refuse BEFORE INSERT ON RPT_MASTER WHEN NEW.rpt_name = 'Pending' "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"});
    TFormRptDlg *f = w.start({"A"});
    f->ShowEditor = [f] {
        f->ADODataSet1->FieldByName("rpt_name")->SetAsString("Pending");
        f->ADODataSet2->Append();
        f->ADODataSet2->FieldByName("params_item")->SetAsString("p1");
        f->ADODataSet1->Post();
    };
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, f->N1Click(nullptr));
    QCOMPARE(f->ADODataSet1->State(), dsBrowse);
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select params_item from RPT_SUB where rpt_id='10004'"), QStringList{"p1"});

    // Another new definition, abandoned: it neither takes the pending one's number and
    // rows, nor removes them.
    QString id;
    f->ShowEditor = [f, &id] {
        id = f->ADODataSet1->FieldByName("rpt_id")->AsString();
        QVERIFY(f->ADODataSet2->IsEmpty());
        f->ADODataSet1->Cancel();
    };
    f->N1Click(nullptr);
    QCOMPARE(id, QString("10005"));
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select params_item from RPT_SUB where rpt_id='10004'"), QStringList{"p1"});
}

namespace {

// Starts a new definition and leaves it pending, as an editor still open would.
void startNew(TFormRptDlg *f)
{
    f->ShowEditor = [] {};
    f->N1Click(nullptr);
}

void addParameter(TFormRptDlg *f, const QString &item)
{
    f->ADODataSet2->Append();
    f->ADODataSet2->FieldByName("params_item")->SetAsString(item);
    f->ADODataSet2->Post();
}

// A parameter row deleted in the editor writes the others at once.
void writeParametersNow(TFormRptDlg *f, const QString &item)
{
    addParameter(f, item);
    addParameter(f, "scratch");
    f->ADODataSet2->Delete();
}

void save(TFormRptDlg *f, const QString &name)
{
    f->ADODataSet1->FieldByName("rpt_name")->SetAsString(name);
    f->ADODataSet1->Post();
}

} // namespace

void TestLauncher::twoWindowsNeverShareANumber()
{
    World w(threeReports(), params());
    TFormRptDlg *a = w.start({"A"});
    TFormRptDlg *b = w.start({"A"});
    auto rows = [&w](const QString &sql) { return fixtures::sqliteRows(w.catalogue, sql); };

    // Both start a new definition under 10004; A writes parameter rows under it first.
    startNew(b);
    startNew(a);
    QCOMPARE(b->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10004"));
    QCOMPARE(a->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10004"));
    writeParametersNow(a, "a1");
    // B saves: its definition and its rows move to a free number.
    addParameter(b, "b1");
    save(b, "B first");
    QCOMPARE(b->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10005"));
    save(a, "A first");

    // Again, and now B abandons its definition after A wrote rows under the number.
    startNew(b);
    startNew(a);
    writeParametersNow(a, "a2");
    b->ADODataSet1->Cancel();
    save(a, "A second");
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));

    QCOMPARE(rows("select rpt_id, rpt_name from RPT_MASTER where rpt_id > '10003' order by rpt_id"),
             (QStringList{"10004|A first", "10005|B first", "10006|A second"}));
    QCOMPARE(rows("select rpt_id, params_item from RPT_SUB where rpt_id > '10003' order by rpt_id"),
             (QStringList{"10004|a1", "10005|b1", "10006|a2"}));
    // Where the catalogue can be changed, it refuses a doubled number itself.
    QCOMPARE(rows("select count(*) from sqlite_master where type = 'index' and name = 'rpt_master_key'"), QStringList{"1"});
}

void TestLauncher::twoProgramsNeverShareANumber()
{
    World w(threeReports(), params());
    TFormRptDlg *b = w.start({"A"});
    startNew(b);
    QCOMPARE(b->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10004"));
    // Another launcher on the same folder adds a definition while B's waits.
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RPT_OTHER_PROGRAM_FOLDER", w.dir.path());
    other.setProcessEnvironment(env);
    other.start(QCoreApplication::applicationFilePath(), {"otherProgramAddsADefinition"});
    QVERIFY(other.waitForFinished(60000));
    QVERIFY2(other.exitCode() == 0, other.readAllStandardOutput().constData());
    addParameter(b, "b1");
    save(b, "Mine");
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select m.rpt_id, m.rpt_name, s.params_item from RPT_MASTER m "
                                               "join RPT_SUB s on s.rpt_id = m.rpt_id where m.rpt_id > '10003' "
                                               "order by m.rpt_id"),
             (QStringList{"10004|Theirs|o1", "10005|Mine|b1"}));
}

// The other program of twoProgramsNeverShareANumber; skipped in a run of its own.
void TestLauncher::otherProgramAddsADefinition()
{
    const QString folder = qEnvironmentVariable("RPT_OTHER_PROGRAM_FOLDER");
    if (folder.isEmpty())
        QSKIP("run by twoProgramsNeverShareANumber");
    QStringList errors;
    SetDialogHook([&errors](TDialogRequest &r) {
        errors << r.text;
        return mrOk;
    });
    auto *f = new TFormRptDlg(LauncherEnvironment{{"RptDlg", "A"}, folder});
    startNew(f);
    QCOMPARE(f->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10004"));
    addParameter(f, "o1");
    save(f, "Theirs");
    delete f;
    SetDialogHook({});
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
}

void TestLauncher::failedCleanUpStillReloadsTheParameters()
{
    World w(threeReports(), params());
    fixtures::sqliteExec(w.catalogue, {"CREATE TRIGGER keep BEFORE DELETE ON RPT_SUB BEGIN SELECT RAISE(ABORT, 'kept'); END"});
    TFormRptDlg *f = w.start({"A"});
    f->ShowEditor = [f] {
        f->ADODataSet2->Append();
        f->ADODataSet2->FieldByName("params_item")->SetAsString("p1");
        f->ADODataSet2->Post();
        f->ADODataSet2->Append();
        f->ADODataSet2->FieldByName("params_item")->SetAsString("p2");
        f->ADODataSet2->Post();
        f->ADODataSet2->Delete(); // p1 is written
        f->ADODataSet1->Cancel();
    };
    try {
        f->N1Click(nullptr);
        QFAIL("the refused clean-up passed");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains("kept"), qPrintable(e.message()));
    }
    // The list is back on "Ten", and the grid shows its rows, not the abandoned ones.
    QCOMPARE(f->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("10002"));
    QCOMPARE(world::column(f->ADODataSet2, "params_item"), (QStringList{"a", "b"}));
}

void TestLauncher::catalogueValuesAreReadWhole()
{
    const QString longPath = "/reports/" + QString(116, 'x') + ".rtm";
    QCOMPARE(longPath.size(), 129);
    // Nothing in the catalogue enforces the sizes: a six-character number whose first
    // five name another definition, and a template path past 100 characters.
    World w({{"A", "10001", "Short", "select 1 from rdb$database", "2", "", ""},
             {"A", "100011", "Long", "select 1 from rdb$database", "1", longPath, ""}},
            {{"10001", "p", "", "", "v"}});
    TFormRptDlg *f = w.start({"A"});
    QCOMPARE(f->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("100011"));
    QCOMPARE(f->ADODataSet1->FieldByName("rpt_tempfile")->AsString(), longPath);
    QVERIFY(f->ADODataSet2->IsEmpty());
    // Typing is still held to the field's size.
    f->ADODataSet1->Edit();
    f->ADODataSet1->FieldByName("rpt_id")->SetAsString("123456");
    QCOMPARE(f->ADODataSet1->FieldByName("rpt_id")->AsString(), QString("12345"));
    f->ADODataSet1->Cancel();
}

void TestLauncher::deleteAsksAndKeepsSharedTemplates()
{
    World w(threeReports(), params());
    // Re-make the catalogue with template paths in the world's folder.
    QFile::remove(w.catalogue);
    w.catalogue = fixtures::makeCatalogue(w.dir.path(), threeReports(w.dir.path()), params());
    for (const char *name : {"nine.rtm", "ten.rtm"}) {
        QFile t(w.dir.filePath(name));
        QVERIFY(t.open(QIODevice::WriteOnly));
    }
    TFormRptDlg *f = w.start({"A"});

    w.answers = {mrNo};
    f->N3Click(nullptr);
    QCOMPARE(w.questions, QStringList{QString::fromUtf8("確定刪除該張報表. now?")});
    QCOMPARE(f->ADODataSet1->RecordCount(), 2);

    // "Ten" goes with its parameters; its template stays because "Other" still uses it.
    w.answers = {mrYes};
    f->N3Click(nullptr);
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select rpt_name from RPT_MASTER order by rpt_id"), (QStringList{"Nine", "Other"}));
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select count(*) from RPT_SUB where rpt_id='10002'"), QStringList{"0"});
    QVERIFY(QFile::exists(w.dir.filePath("ten.rtm")));
    QCOMPARE(world::column(f->ADODataSet2, "params_item"), QStringList{"only"}); // reloaded for "Nine"

    // The last one: rows and its own template go; the list and parameters are empty.
    w.answers = {mrYes};
    f->N3Click(nullptr);
    QVERIFY(!QFile::exists(w.dir.filePath("nine.rtm")));
    QVERIFY(f->ADODataSet1->IsEmpty());
    QVERIFY(f->ADODataSet2->IsEmpty());

    // Confirmed on an empty list: the data layer's message.
    w.answers = {mrYes};
    try {
        f->N3Click(nullptr);
        QFAIL("deleted from an empty list");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), QString("ADODataSet1: Cannot perform this operation on an empty dataset"));
    }
}

void TestLauncher::failingBatchWritesNothing()
{
    World w(threeReports(), params());
    fixtures::sqliteExec(w.catalogue, {"CREATE TRIGGER refuse BEFORE UPDATE ON RPT_SUB WHEN NEW.default_value = 'bad' "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"});
    TFormRptDlg *f = w.start({"A"});
    f->ShowEditor = [f] {
        f->ADODataSet1->FieldByName("rpt_name")->SetAsString("Renamed");
        f->ADODataSet2->First();
        f->ADODataSet2->Edit();
        f->ADODataSet2->FieldByName("default_value")->SetAsString("good");
        f->ADODataSet2->Next();
        f->ADODataSet2->Edit();
        f->ADODataSet2->FieldByName("default_value")->SetAsString("bad");
        f->ADODataSet1->Post();
    };
    try {
        f->N2Click(nullptr);
        QFAIL("the refused batch passed");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains("refused"), qPrintable(e.message()));
    }
    QCOMPARE(f->ADODataSet1->State(), dsEdit); // the definition was not posted
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select default_value from RPT_SUB where rpt_id='10002' order by params_item"),
             (QStringList{"a-stored", "b-stored"}));
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select rpt_name from RPT_MASTER where rpt_id='10002'"), QStringList{"Ten"});
}

void TestLauncher::enterMovesToTheNextValue()
{
    World w(threeReports(), params());
    TFormRptDlg *f = w.start({"A"});
    f->show();
    QVERIFY(QTest::qWaitForWindowExposed(f));
    TCustomDBGrid *grid = f->zebdbgrid2;
    grid->setFocus();
    grid->SetSelectedIndex(1); // the value column
    QTest::keyClicks(grid->focusWidget(), "x");
    QTest::keyClick(grid->focusWidget(), Qt::Key_Return);
    // The Tab the handler posts arrives after the grid has finished with the Enter.
    QTRY_COMPARE(f->ADODataSet2->RecNo(), 2);
    QCOMPARE(grid->SelectedIndex(), 1);
    QCOMPARE(f->ADODataSet2->RowValue(0, 4).toString(), QString("x")); // typed value kept (posted locally)
    QVERIFY(w.errors.isEmpty());
}

QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
