// The main window as a user meets it: where the keyboard starts, the report list's
// keys and scroll bars, resizing, and the frame the window draws itself.
#include "LauncherWorld.h"

#include "controls/zebdbgrid.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/Form.h"
#include "platform/forms/SkinGrid.h"

#include <QLineEdit>
#include <QScrollBar>

using namespace rpt;
using world::World;

namespace {

// Builds `count` reports in group "A` with ids counting up from 10001, so 3 gives 10001, 10002 and
// 10003, each named from its index. Every template path is `dir` plus "/r.rtm"; an empty `dir`
// gives "/r.rtm".
QList<world::Report> reports(int count, const QString &dir)
{
    QList<world::Report> out;
    for (int i = 0; i < count; ++i)
        out << world::Report{"A", QString::number(10001 + i), QString::fromUtf8("報表%1").arg(i),
                             "select 1 from rdb$database", QString::number(i), dir + "/r.rtm", ""};
    return out;
}

// Both parameters belong to report 10001, the first id that reports() hands out, so only the first
// report in the list has parameter rows.
QList<world::Param> params()
{
    return {{"10001", "a", QString::fromUtf8("起始"), "", "a-stored"}, {"10001", "b", QString::fromUtf8("截止"), "", "b-stored"}};
}

// Waits until the window is both exposed and active, so that focus checks and simulated keys reach
// it rather than some other window.
void showAndActivate(TForm *f)
{
    f->show();
    QVERIFY(QTest::qWaitForWindowExposed(f));
    f->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // One application object serves every test case and is created before any of them runs.
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void typingAtStartChangesAParameterNotAReport();
    void enterWalksTheValues_data();
    void enterWalksTheValues();
    void ctrlDeleteAsksTheSkinQuestion_data();
    void ctrlDeleteAsksTheSkinQuestion();
    void verticalBarFollowsTheRowCount_data();
    void verticalBarFollowsTheRowCount();
    void horizontalBarScrollsTheList();
    void resizingMovesOnlyWhatFollows();
    void frameKeepsTheClientArea();
    void frameCloseButtonAndAltF4CloseTheWindow_data();
    void frameCloseButtonAndAltF4CloseTheWindow();
    void captionDragMovesAndBorderDragResizes();

private:
    std::unique_ptr<TApplication> m_app;
};

// Nothing is clicked after start-up, so the first keystroke goes wherever start-up put the focus.
// The check passes when the report names are still 報表0 and 報表1 after typing "x", posting the edit
// and moving in the report list.
void TestMainWindow::typingAtStartChangesAParameterNotAReport()
{
    World w(reports(2, {}), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    // Where the keyboard is after start-up, without any click.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    // The focus may sit on an editor inside the parameter grid rather than on the grid itself, so
    // a child of the grid also counts.
    QVERIFY2(focus == f->zebdbgrid2 || f->zebdbgrid2->isAncestorOf(focus), qPrintable(focus->objectName()));
    QTest::keyClicks(focus, "x");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);   // leave the row: the edit is posted
    f->ADODataSet1->Next();                                       // and move in the report list
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select rpt_name from RPT_MASTER order by rpt_id"),
             (QStringList{QString::fromUtf8("報表0"), QString::fromUtf8("報表1")}));
    QVERIFY(w.errors.isEmpty());
}

void TestMainWindow::enterWalksTheValues_data()
{
    QTest::addColumn<int>("row");      // record the Enter is pressed on (1-based)
    QTest::addColumn<int>("column");   // 0 label, 1 value
    QTest::addColumn<int>("toRow");
    QTest::addColumn<int>("rows");     // parameter rows while the cursor is there
    // Enter on row 1's value goes to row 2's value. On the label cell it stays on row 1 and moves
    // to the value column. On the last value (row 2 of 2) it appends row 3.
    QTest::newRow("value cell") << 1 << 1 << 2 << 2;
    QTest::newRow("label cell") << 1 << 0 << 1 << 2;
    QTest::newRow("last value appends a row") << 2 << 1 << 3 << 3;
}

void TestMainWindow::enterWalksTheValues()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, toRow);
    QFETCH(int, rows);
    World w(reports(1, {}), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    Tzebdbgrid *grid = f->zebdbgrid2;
    grid->setFocus();
    // The record and column are set directly, so the Enter starts from a known cell rather than
    // from wherever the focus landed.
    f->ADODataSet2->SetRecNo(row);
    grid->SetSelectedIndex(column);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The Tab arrives through the event queue, after the grid is done with the Enter.
    QTRY_VERIFY(f->ADODataSet2->RecNo() == toRow && grid->SelectedIndex() == 1);
    QCOMPARE(f->ADODataSet2->RecordCount(), rows);
    // Only the appending case has more than the two stored parameters. Pressing Up leaves the new
    // blank row, and the count must drop back from 3 to 2.
    if (rows > 2) {
        // A blank row left untouched goes again.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTRY_COMPARE(f->ADODataSet2->RecordCount(), 2);
    }
    QVERIFY(w.errors.isEmpty());
}

void TestMainWindow::ctrlDeleteAsksTheSkinQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("left");
    // Cancel keeps both of the 2 reports; OK leaves 1.
    QTest::newRow("Cancel keeps it") << int(mrCancel) << 2;
    QTest::newRow("OK deletes it") << int(mrOk) << 1;
}

void TestMainWindow::ctrlDeleteAsksTheSkinQuestion()
{
    QFETCH(int, answer);
    QFETCH(int, left);
    // An empty file is enough: the reports point their template at this directory, so the file's
    // survival can be checked after the delete.
    QTemporaryDir templates;
    QFile tpl(templates.filePath("r.rtm"));
    QVERIFY(tpl.open(QIODevice::WriteOnly));
    tpl.close();
    World w(reports(2, templates.path()), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    // The answer is queued before the key press, so the "Delete record?" prompt takes it instead
    // of waiting for a user.
    w.answers.push_back(TModalResult(answer));
    f->bsSkinDBGrid1->setFocus();
    QTest::keyClick(f->bsSkinDBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(w.questions, QStringList{"Delete record?"});
    QCOMPARE(fixtures::sqliteRows(w.catalogue, "select count(*) from RPT_MASTER"), QStringList{QString::number(left)});
    // Unlike the menu's delete, the grid's leaves template files alone.
    QVERIFY(QFile::exists(templates.filePath("r.rtm")));
    QVERIFY(w.errors.isEmpty());
}

void TestMainWindow::verticalBarFollowsTheRowCount_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("closeList");
    QTest::addColumn<bool>("shown");
    // 3 rows fit without a vertical bar and 40 do not. Closing the data set hides the bar even
    // with 40 rows.
    QTest::newRow("few rows") << 3 << false << false;
    QTest::newRow("more rows than fit") << 40 << false << true;
    QTest::newRow("list closed") << 40 << true << false;
}

void TestMainWindow::verticalBarFollowsTheRowCount()
{
    QFETCH(int, rows);
    QFETCH(bool, closeList);
    QFETCH(bool, shown);
    World w(reports(rows, {}), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    if (closeList)
        f->ADODataSet1->Close();
    QTRY_COMPARE(f->bsSkinScrollBar2->isVisible(), shown);
    // A hidden bar gives its room back to the list.
    QCOMPARE(f->bsSkinDBGrid1->width(), shown ? 308 : 326);
    // The horizontal bar's place does not depend on the row count or on whether the list is open.
    QCOMPARE(f->bsSkinScrollBar1->geometry(), QRect(1, 274, 326, 20));
    // Neither bar may take the focus, so clicking them leaves the keyboard in the grid.
    for (QWidget *bar : {static_cast<QWidget *>(f->bsSkinScrollBar1), static_cast<QWidget *>(f->bsSkinScrollBar2)})
        QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
    if (shown) {
        QCOMPARE(f->bsSkinScrollBar2->geometry(), QRect(309, 1, 18, 273));
        // Dragging to the bottom moves the report cursor to the last record, which is record 40 in
        // the "more rows than fit" case.
        f->bsSkinScrollBar2->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(f->ADODataSet1->RecNo(), rows);
    }
}

void TestMainWindow::horizontalBarScrollsTheList()
{
    World w(reports(3, {}), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    TbsSkinDBGrid *grid = f->bsSkinDBGrid1;
    TbsSkinScrollBar *bar = f->bsSkinScrollBar1;
    // The one shown column is wider than the list: the bar has somewhere to go.
    QVERIFY(bar->maximum() > 0);
    // This is the x of the first data column in row 1, past any indicator column. It is measured
    // again after each scroll.
    const int before = grid->CellRect(grid->IndicatorOffset() + 1, 1).x();
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const int stepped = grid->CellRect(grid->IndicatorOffset() + 1, 1).x();
    QVERIFY2(stepped < before, qPrintable(QString("%1 -> %2").arg(before).arg(stepped)));
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // At the end, the column's right edge is in view.
    const QRect cell = grid->CellRect(grid->IndicatorOffset() + 1, 1);
    QVERIFY(cell.right() < grid->viewport()->width());
    QCOMPARE(bar->value(), bar->maximum());
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    // Going back to the minimum must restore the exact starting x, not just any position to the
    // left.
    QCOMPARE(grid->CellRect(grid->IndicatorOffset() + 1, 1).x(), before);
}

void TestMainWindow::resizingMovesOnlyWhatFollows()
{
    World w(reports(2, {}), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    // This 673 by 309 client size is the baseline that the growth amounts below are measured from.
    QCOMPARE(QSize(f->ClientWidth(), f->ClientHeight()), QSize(673, 309));
    const auto sizeOf = [](QWidget *c) { return c->size(); };
    QWidget *watched[] = {f->bsSkinPanel1, f->zebdbgrid2, f->Panel8, f->DBGrid1, f->Panel1, f->Panel3};
    QList<QSize> before;
    for (QWidget *c : watched)
        before << sizeOf(c);
    const QRect button = f->SpeedButton3->geometry();
    f->SetClientSize(673 + 100, 309 + 50);
    // For a resize of +100 wide and +50 high, bsSkinPanel1 and Panel3 only grow taller,
    // zebdbgrid2, Panel8 and Panel1 only grow wider, and DBGrid1 takes both. SpeedButton3 keeps
    // its exact geometry.
    const QList<QSize> grow{{0, 50}, {100, 0}, {100, 0}, {100, 50}, {100, 0}, {0, 50}};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(sizeOf(watched[i]) - before[i], grow[i]);
    QCOMPARE(f->SpeedButton3->geometry(), button);
}

void TestMainWindow::frameKeepsTheClientArea()
{
    World w(reports(2, {}), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    QVERIFY(f->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(f->windowFlags() & Qt::WindowStaysOnTopHint);
    // Designer coordinates count from the client area, inside the frame.
    QCOMPARE(f->Panel1->Left(), 0);
    QCOMPARE(f->Panel1->Top(), 0);
    // Panel4 starts at x 667 and is 6 wide, which ends exactly at the client width of 673.
    QCOMPARE(f->Panel4->BoundsRect(), QRect(667, 6, 6, 297));
    QCOMPARE(f->Panel5->BoundsRect(), QRect(6, 6, 661, 297));
    const QMargins m = f->NonClientMargins();
    QCOMPARE(m, QMargins(3, 19, 3, 3));
    // Margins of 3 on each side and 19+3 vertically make 679 by 331.
    QCOMPARE(f->size(), QSize(673 + 6, 309 + 22));
    // The frame's parts are not controls of the window.
    for (QWidget *c : f->Controls())
        QVERIFY(!isNonClient(c));
    QCOMPARE(f->bsSkinData1->ResourceStr("CLOSEBUTTON_HINT"), QString("Close"));
    QCOMPARE(f->bsCompressedStoredSkin1->FileName(), QString("tool.in1"));
    // Look at it: the whole window, frame included.
    const QString shot = QDir::temp().filePath("rptdlg-mainwindow.png");
    f->grab().save(shot);
    qInfo("main window: %s", qPrintable(shot));
}

void TestMainWindow::frameCloseButtonAndAltF4CloseTheWindow_data()
{
    QTest::addColumn<bool>("useButton");
    QTest::newRow("close button") << true;
    QTest::newRow("Alt+F4") << false;
}

void TestMainWindow::frameCloseButtonAndAltF4CloseTheWindow()
{
    QFETCH(bool, useButton);
    World w(reports(2, {}), params());
    // Closing may delete the window. QPointer then turns null, which is why the check below
    // accepts either deletion or IsClosed().
    QPointer<TFormRptDlg> f = w.start({"A"});
    showAndActivate(f);
    if (useButton) {
        QWidget *caption = f->bsBusinessSkinForm1->FrameWidget("caption");
        QVERIFY(caption);
        // The mouse hovers first, so the tooltip can be checked against the "Close" resource
        // string read in frameKeepsTheClientArea.
        const QPoint centre = f->bsBusinessSkinForm1->ButtonRect(0).center();
        QTest::mouseMove(caption, centre);
        QCOMPARE(caption->toolTip(), QString("Close"));
        QTest::mouseClick(caption, Qt::LeftButton, {}, centre);
    } else {
        QTest::keyClick(f, Qt::Key_F4, Qt::AltModifier);
    }
    QTRY_VERIFY(!f || f->IsClosed());
    QVERIFY(w.errors.isEmpty());
}

void TestMainWindow::captionDragMovesAndBorderDragResizes()
{
    World w(reports(2, {}), params());
    TFormRptDlg *f = w.start({"A"});
    showAndActivate(f);
    QWidget *caption = f->bsBusinessSkinForm1->FrameWidget("caption");
    const QPoint start = f->pos();
    // Pressing at (60,8) and releasing at (100,28) is a move of (40,20), and the window's position
    // must shift by exactly that.
    QTest::mousePress(caption, Qt::LeftButton, {}, QPoint(60, 8));
    QTest::mouseMove(caption, QPoint(100, 28));
    QTest::mouseRelease(caption, Qt::LeftButton, {}, QPoint(100, 28));
    QCOMPARE(f->pos(), start + QPoint(40, 20));

    QWidget *right = f->bsBusinessSkinForm1->FrameWidget("right");
    // Dragging the right border 30 pixels widens the client area to 703. bsSkinPanel1 keeps its
    // 328 width, since it only grows in height.
    QTest::mousePress(right, Qt::LeftButton, {}, QPoint(1, 50));
    QTest::mouseMove(right, QPoint(31, 50));
    QTest::mouseRelease(right, Qt::LeftButton, {}, QPoint(31, 50));
    QCOMPARE(f->ClientWidth(), 673 + 30);
    QCOMPARE(f->bsSkinPanel1->width(), 328);
}

// The .moc include is needed because the Q_OBJECT test class is declared in this .cpp file rather
// than in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
