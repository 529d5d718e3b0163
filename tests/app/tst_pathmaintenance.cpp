// The two template path commands of the main window: the drive switch ("C"/"D") and
// find-and-replace through the path dialog, over every definition of the catalogue.
#include "LauncherWorld.h"

#include "maintenance/FrmPathReplace.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/Form.h"
#include "platform/forms/Menus.h"
#include "platform/forms/StdCtrls.h"
#include "platform/text/IniFile.h"

#include <QMenu>

using namespace rpt;
using world::World;

namespace {

// The window shows index A; the definition under test (10003) is filed under B, so the
// commands must reach beyond the list.
QList<world::Report> reports(const QString &path = "C:\\Reports\\sales.rtm")
{
    // Each row lists the index, id, name, script, a further field, the template path and the
    // footer text; only the third row takes the caller's path, so 10001 and 10002 keep fixed paths
    // the tests can also check.
    return {{"A", "10001", "One", "select 1 from rdb$database", "1", "C:\\A\\one.rtm", ""},
            {"A", "10002", "Two", "select 1 from rdb$database", "2", "C:\\A\\two.rtm", ""},
            {"B", "10003", "Other", "select 1 from rdb$database", "1", path, ""}};
}

// Reads one template path straight from the catalogue rather than through the window, so it shows
// what was really posted.
QString pathOf(const World &w, const QString &id)
{
    // coalesce turns a NULL column into the text "<null>", so a null path and an empty path
    // compare differently as strings.
    const QStringList rows = fixtures::sqliteRows(w.catalogue, "select coalesce(rpt_tempfile, '<null>') from RPT_MASTER "
                                                               "where rpt_id = '" + id + "'");
    // value(0) gives an empty string when no row has that id.
    return rows.value(0);
}

QStringList allPaths(const World &w)
{
    // Ordered by id so comparisons are stable; each row comes back with its columns joined by "|",
    // as in "10002|C".
    return fixtures::sqliteRows(w.catalogue, "select rpt_id, coalesce(rpt_tempfile, '<null>') from RPT_MASTER order by rpt_id");
}

// A shown main window whose path walks are counted.
struct Launcher {
    // The window under test; the Launcher keeps the pointer and does not delete it.
    TFormRptDlg *f;
    // Counts every post on ADODataSet3, the dataset the path commands walk, including posts that
    // change nothing.
    int posts = 0;
    explicit Launcher(World &w)
    {
        // Only index A is listed, so ADODataSet1 holds 10001 and 10002, while 10003 exists only in
        // the catalogue.
        f = w.start({"A"});
        // The hook captures this, so the Launcher must not be copied or outlive the test body
        // while the window can still post.
        f->ADODataSet3->AfterPost = [this](TDataSet *) { ++posts; };
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
    }
    void click(TSpeedButton *b, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseClick(b, button); }
    // Runs ReplaceFilePath as the menu does; `leave` answers the dialog once it is up.
    void replace(const std::function<void(TFormPathReplace *)> &leave)
    {
        // The dialog is modal and trigger() blocks in its event loop, so the answer has to be
        // queued first; the zero-delay timer fires inside that nested loop once the dialog is up.
        QTimer::singleShot(0, [leave] {
            // A QVERIFY inside this lambda could not stop the test function, so a missing dialog
            // aborts the run with qFatal instead.
            auto *d = qobject_cast<TFormPathReplace *>(FindForm("FormPathReplace"));
            if (!d || !d->isVisible())
                qFatal("the path dialog is not up");
            leave(d);
        });
        // Goes through the menu item's action, the same path a user's menu choice takes.
        f->Replace1->action()->trigger();
    }
};

// Each edit gets focus before typing so the keys land in the intended field.
void typeAndPressEnter(TFormPathReplace *d, const QString &find, const QString &with)
{
    d->Ed_OText->setFocus();
    QTest::keyClicks(d->Ed_OText, find);
    d->Ed_NText->setFocus();
    QTest::keyClicks(d->Ed_NText, with);
    // Return in the new-text edit, not a click on OK, is what accepts the dialog here, so the
    // keyboard path to OK is covered.
    QTest::keyClick(d->Ed_NText, Qt::Key_Return);
}

} // namespace

class TestPathMaintenance : public QObject {
    Q_OBJECT
private slots:
    // One application object serves every test and data row; the forms need it to exist before any
    // window is created.
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void driveSwitch_data();
    void driveSwitch();
    void driveSwitchPostsEveryRowAndKeepsTheList();
    void rightClickOpensTheMenuOnly();
    void findAndReplace_data();
    void findAndReplace();
    void dialogLeftWithoutOk_data();
    void dialogLeftWithoutOk();
    void dialogThatCannotBeShownChangesNothing();
    void refusedPostStopsTheWalk();
    void unreachableCatalogueChangesNothing();
    void previewAfterAWalkHandsOffTheOldPath();

private:
    std::unique_ptr<TApplication> m_app;
};

void TestPathMaintenance::driveSwitch_data()
{
    // reports() cannot store NULL, so the marker is passed through and the column is nulled after
    // the catalogue is built.
    QTest::addColumn<QString>("path");   // "<null>" for a null path
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::newRow("D on a C path") << "C:\\Reports\\sales.rtm" << "D" << "D:\\Reports\\sales.rtm";
    QTest::newRow("C back") << "D:\\Reports\\sales.rtm" << "C" << "C:\\Reports\\sales.rtm";
    // Only the first character is swapped for the letter; an empty path has none, so the result is
    // the letter alone.
    QTest::newRow("empty path") << "" << "D" << "D";
    QTest::newRow("null path") << "<null>" << "D" << "D";
    // The first backslash is what gets replaced: "\\server\rpt\a.rtm" becomes
    // "D\server\rpt\a.rtm", with one backslash left.
    QTest::newRow("UNC path") << "\\\\server\\rpt\\a.rtm" << "D" << "D\\server\\rpt\\a.rtm";
    // The first character is swapped as one whole character, not as one byte, so the second
    // character stays intact.
    QTest::newRow("double-byte first character") << QString::fromUtf8("報表\\a.rtm") << "D"
                                                  << QString::fromUtf8("D表\\a.rtm");
}

void TestPathMaintenance::driveSwitch()
{
    QFETCH(QString, path);
    QFETCH(QString, button);
    QFETCH(QString, expected);
    // The catalogue starts with the row's path for 10003 and the fixed paths for the rows under
    // index A.
    World w(reports(path), {});
    if (path == "<null>")
        fixtures::sqliteExec(w.catalogue, {"update RPT_MASTER set rpt_tempfile = NULL where rpt_id = '10003'"});
    Launcher l(w);
    // SpeedButton5 is the "C" command and SpeedButton6 is the "D" command.
    l.click(button == "C" ? l.f->SpeedButton5 : l.f->SpeedButton6);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(pathOf(w, "10003"), expected);
    // 10001 changes as well, so the walk covers the listed rows too, not only the row filed under
    // B.
    QCOMPARE(pathOf(w, "10001"), button + ":\\A\\one.rtm");
}

void TestPathMaintenance::driveSwitchPostsEveryRowAndKeepsTheList()
{
    World w(reports(), {});
    // A null path in a listed row; pressing "C" turns it into the bare letter "C", as for 10003 in
    // driveSwitch.
    fixtures::sqliteExec(w.catalogue, {"update RPT_MASTER set rpt_tempfile = NULL where rpt_id = '10002'"});
    Launcher l(w);
    l.click(l.f->SpeedButton5); // "C": nothing changes, every row is still posted
    // Three posts for three rows, even though the two C paths already had the letter.
    QCOMPARE(l.posts, 3);
    QCOMPARE(allPaths(w), (QStringList{"10001|C:\\A\\one.rtm", "10002|C", "10003|C:\\Reports\\sales.rtm"}));
    l.click(l.f->SpeedButton5);
    // A second press posts all three rows again, and the "C" path stays "C".
    QCOMPARE(l.posts, 6);
    // After the walk the dataset is back in browse and left at its end rather than repositioned.
    QCOMPARE(l.f->ADODataSet3->State(), dsBrowse);
    QVERIFY(l.f->ADODataSet3->Eof());
    // The report list is not re-read.
    QCOMPARE(world::column(l.f->ADODataSet1, "rpt_tempfile"), (QStringList{"C:\\A\\one.rtm", ""}));
    QVERIFY(w.errors.isEmpty());
}

// A right click must open the button's menu and never run the "D" walk.
void TestPathMaintenance::rightClickOpensTheMenuOnly()
{
    World w(reports(), {});
    Launcher l(w);
    // Under QTest a right click does not by itself produce a context-menu event, so one is sent
    // explicitly next.
    l.click(l.f->SpeedButton6, Qt::RightButton);
    QContextMenuEvent menuKey(QContextMenuEvent::Mouse, QPoint(5, 5), l.f->SpeedButton6->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(l.f->SpeedButton6, &menuKey);
    // QTRY_VERIFY polls, because the popup can become visible only after further event processing.
    QTRY_VERIFY(l.f->PopupMenu2->menu()->isVisible());
    // Hidden so an open popup does not take the input of later steps.
    l.f->PopupMenu2->menu()->hide();
    QCOMPARE(l.posts, 0);
    QCOMPARE(pathOf(w, "10003"), QString("C:\\Reports\\sales.rtm"));
    // The menu's replace entry is this item, the same one replace() triggers.
    QCOMPARE(l.f->Replace1->Caption(), QString("ReplaceFilePath"));
}

void TestPathMaintenance::findAndReplace_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("with");
    QTest::addColumn<QString>("expected");
    // "c:\old" matches "C:\OLD" despite the case, and "D:\New" goes in exactly as typed.
    QTest::newRow("case ignored, replacement as typed") << "C:\\OLD\\a.rtm" << "c:\\old" << "D:\\New" << "D:\\New\\a.rtm";
    // Both "rpt" in "C:\rpt\rpt.rtm" are replaced and the inserted "rpt2" is not searched again;
    // otherwise "rpt22" would appear.
    QTest::newRow("each occurrence once") << "C:\\rpt\\rpt.rtm" << "rpt" << "rpt2" << "C:\\rpt2\\rpt2.rtm";
    // 乙 is A4 41: its second byte is "A".
    QTest::newRow("trail byte equal to a letter") << QString::fromUtf8("C:\\報表\\乙a.rtm") << "a" << "x"
                                                 << QString::fromUtf8("C:\\報表\\乙x.rtm");
    // 功 is A5 5C: its second byte is "\".
    QTest::newRow("trail byte equal to a backslash") << QString::fromUtf8("C:\\功\\a.rtm") << "\\" << "/"
                                                    << QString::fromUtf8("C:/功/a.rtm");
    // An empty find text matches nothing, and the path is still posted unchanged.
    QTest::newRow("empty find text") << "C:\\a.rtm" << "" << "X" << "C:\\a.rtm";
    // Unlike the drive switch, which writes the bare letter, a null path stays null here.
    QTest::newRow("null path stays null") << "<null>" << "C" << "D" << "<null>";
}

void TestPathMaintenance::findAndReplace()
{
    QFETCH(QString, path);
    QFETCH(QString, find);
    QFETCH(QString, with);
    QFETCH(QString, expected);
    World w(reports(path), {});
    if (path == "<null>")
        fixtures::sqliteExec(w.catalogue, {"update RPT_MASTER set rpt_tempfile = NULL where rpt_id = '10003'"});
    Launcher l(w);
    l.replace([&](TFormPathReplace *d) {
        // The dialog opens with OK as the active control, before anything is typed.
        QCOMPARE(d->ActiveControl(), d->OKBtn);
        typeAndPressEnter(d, find, with);
    });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(pathOf(w, "10003"), expected);
    // Every row is posted, whether or not the text was found in it.
    QCOMPARE(l.posts, 3);
    // The dialog is freed on close rather than kept hidden for the next use.
    QVERIFY(!FindForm("FormPathReplace")); // freed
    // The typed texts are kept in the unit's state for the next use of the dialog.
    QCOMPARE(rptDlgUnit().OldPathText, find);
    QCOMPARE(rptDlgUnit().NewPathText, with);
}

void TestPathMaintenance::dialogLeftWithoutOk_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close box") << 2;
}

void TestPathMaintenance::dialogLeftWithoutOk()
{
    QFETCH(int, way);
    // "C:\rpt\a.rtm" holds both texts the two uses type: "a.rtm" and "rpt".
    World w(reports("C:\\rpt\\a.rtm"), {});
    Launcher l(w);
    // A first use leaves texts behind; leaving the next dialog without OK must not apply them.
    l.replace([](TFormPathReplace *d) { typeAndPressEnter(d, "a.rtm", "b.rtm"); });
    QCOMPARE(pathOf(w, "10003"), QString("C:\\rpt\\b.rtm"));
    // Counting restarts so only the second use's posts are seen.
    l.posts = 0;
    l.replace([way](TFormPathReplace *d) {
        // Typing "rpt" first checks that text typed in the dialog is not applied either; it would
        // match the path.
        QTest::keyClicks(d->Ed_OText, "rpt");
        // 0 clicks Cancel, 1 presses Esc in the find edit, and any other value closes the window
        // directly.
        switch (way) {
        case 0: QTest::mouseClick(d->CancelBtn, Qt::LeftButton); break;
        case 1: QTest::keyClick(d->Ed_OText, Qt::Key_Escape); break;
        default: d->close(); break;
        }
    });
    QVERIFY(w.errors.isEmpty());
    QCOMPARE(pathOf(w, "10003"), QString("C:\\rpt\\b.rtm"));
    // The walk still runs and posts all three rows, but it writes each path back unchanged.
    QCOMPARE(l.posts, 3);
    // Leaving without OK clears the remembered find text, so "a.rtm" from the first use is not
    // applied again.
    QVERIFY(rptDlgUnit().OldPathText.isEmpty());
}

void TestPathMaintenance::dialogThatCannotBeShownChangesNothing()
{
    World w(reports(), {});
    Launcher l(w);
    // Stale texts that would change 10003 if a walk used them.
    rptDlgUnit().OldPathText = "Reports"; // as an earlier use would leave them
    rptDlgUnit().NewPathText = "Stale";
    // The hook stands in for showing the dialog; throwing from it makes showing fail.
    l.f->ShowPathDialog = [](TFormPathReplace &d) {
        // The texts the previous use left are back, as when creation stopped early.
        rptDlgUnit().OldPathText = "Reports";
        rptDlgUnit().NewPathText = "Stale";
        throw Exception("Cannot create window");
    };
    l.f->Replace1->action()->trigger();
    // The failure reaches the user once, with a full stop added to the exception text.
    QCOMPARE(w.errors, QStringList{"Cannot create window."});
    // No row is posted, so the stale texts never reach the catalogue.
    QCOMPARE(l.posts, 0);
    QCOMPARE(pathOf(w, "10003"), QString("C:\\Reports\\sales.rtm"));
}

void TestPathMaintenance::refusedPostStopsTheWalk()
{
    World w(reports(), {});
    // The trigger refuses only the update of 10002, so the walk fails on its second row.
    fixtures::sqliteExec(w.catalogue, {"CREATE TRIGGER refuse BEFORE UPDATE ON RPT_MASTER WHEN OLD.rpt_id = '10002' "
                                       "BEGIN SELECT RAISE(ABORT, 'locked by another user'); END"});
    Launcher l(w);
    // The "D" walk: 10001 is written before the refusal, 10002 is refused, and 10003 is never
    // reached.
    l.click(l.f->SpeedButton6);
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains("locked by another user"), qPrintable(w.errors[0]));
    QCOMPARE(allPaths(w), (QStringList{"10001|D:\\A\\one.rtm", "10002|C:\\A\\two.rtm", "10003|C:\\Reports\\sales.rtm"}));
    // The refused row stays in edit on record 2; the walk neither cancels it nor moves on.
    QCOMPARE(l.f->ADODataSet3->State(), dsEdit);
    QCOMPARE(l.f->ADODataSet3->RecNo(), 2);
    QVERIFY(l.f->isVisible()); // still usable
}

void TestPathMaintenance::unreachableCatalogueChangesNothing()
{
    World w(reports(), {});
    Launcher l(w);
    // The table is renamed after the window is up, so opening the walked dataset fails when the
    // button is pressed.
    fixtures::sqliteExec(w.catalogue, {"ALTER TABLE RPT_MASTER RENAME TO RPT_MASTER_OLD"});
    l.click(l.f->SpeedButton6);
    QCOMPARE(w.errors.size(), 1);
    QCOMPARE(l.posts, 0);
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select rpt_tempfile from RPT_MASTER_OLD where rpt_id = '10003'"),
             QStringList{"C:\\Reports\\sales.rtm"});
    // The walked dataset stays closed, which is why no post is counted.
    QVERIFY(!l.f->ADODataSet3->Active());
}

void TestPathMaintenance::previewAfterAWalkHandsOffTheOldPath()
{
    World w(reports(), {});
    // The business database is set up so the preview can get as far as writing its hand-off files.
    w.business();
    Launcher l(w);
    // The list's current row decides which report the preview hands off.
    l.f->ADODataSet1->First(); // "One", under index A
    l.click(l.f->SpeedButton6);
    QCOMPARE(pathOf(w, "10001"), QString("D:\\A\\one.rtm"));
    // No preview module here: the hand-off files are written, then loading it fails.
    guarded([&] { l.f->SpeedButton2Click(l.f->SpeedButton2); });
    // The missing preview module is reported with exactly this text.
    QCOMPARE(w.errors.value(0), QString("Unable to Load DLL."));
    TIniFile ini(w.dir.filePath("rpttemp.ini"));
    // The ini file gets the C path the list still shows, not the D path now in the catalogue,
    // because the list is not re-read after the walk.
    QCOMPARE(ini.ReadString("rpttemp", "path", ""), QString("C:\\A\\one.rtm"));
}

QTEST_MAIN(TestPathMaintenance)
#include "tst_pathmaintenance.moc"
