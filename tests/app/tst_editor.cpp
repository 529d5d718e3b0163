// The report definition editor as the main window opens it: its layout, its bindings to
// the main window's data sources, and what save, cancel and the frame leave behind in
// the catalogue.
#include "LauncherWorld.h"

#include "controls/DBSBtn.h"
#include "maintenance/FrmRptEdit.h"
#include "maintenance/ImageControls.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/core/CodePage.h"
#include "platform/forms/Form.h"

#include <QClipboard>

using namespace rpt;
using world::World;

namespace {

// Two definitions under index "A". Only 10001 has a footer and parameters, and 10002 has an empty
// footer. Tests that add a definition expect it to get number 10003.
QList<world::Report> reports()
{
    return {{"A", "10001", "Sales", "select 1 from rdb$database", "1", "C:\\rpt\\sales.rtm", "foot"},
            {"A", "10002", "Stock", "select 1 from rdb$database", "2", "C:\\rpt\\stock.rtm", ""}};
}

// Both rows belong to 10001, with sdate before edate. The designer request lists them in that
// order after a new half-typed row.
QList<world::Param> params()
{
    return {{"10001", "sdate", "From", "date", "2024-01-01"}, {"10001", "edate", "To", "date", "2024-12-31"}};
}

// Each result row comes back as one string with its columns joined by '|', as in
// "sdate|2025-01-01".
QStringList rows(const World &w, const QString &sql) { return fixtures::sqliteRows(w.catalogue, sql); }

// A point of an image button that its picture covers.
QPoint onPicture(TImageButton *b)
{
    const QImage img = b->Picture();
    // The picture is placed centred in the button: a 33x25 button with a 21x13 picture gives an
    // origin of (6, 6).
    const QPoint origin((b->width() - img.width()) / 2, (b->height() - img.height()) / 2);
    // Scans from the picture's middle row downwards for the first pixel that is not white,
    // ignoring alpha. The click then lands on drawn content rather than a blank margin.
    for (int y = img.height() / 2; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return origin + QPoint(x, y);
    // A picture whose lower half is all white falls back to the button's centre.
    return b->rect().center();
}

// Clicks where onPicture found drawn content instead of at the geometric centre.
void press(TImageButton *b) { QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, onPicture(b)); }

// Types text as key presses that carry it, CJK characters included.
void type(QWidget *w, const QString &text)
{
    for (QChar ch : text) {
        // The key code is 0 and the character is carried only as event text. Characters that have
        // no key code, such as CJK ones, still reach the widget's text input, which
        // QTest::keyClicks cannot do.
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &down);
        QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &up);
    }
}

// The editor frees itself once it has closed.
bool editorGone()
{
    // Pending DeferredDelete events are delivered first, so an editor that scheduled its own
    // deletion is really destroyed before the lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // True once no form named FormRptEdit can be found.
    return !FindForm("FormRptEdit");
}

// Types into the grid's current cell of the given column.
void typeInGrid(TFormRptEdit *e, int column, const QString &text)
{
    // Focus and the selected column are set before any key, so the typing lands in that column of
    // the grid's current row.
    e->DBGrid1->setFocus();
    // The tests use column 0 for the parameter item, 2 for its type and 3 for its value.
    e->DBGrid1->SetSelectedIndex(column);
    for (QChar ch : text) // the first key opens the cell's editor, which takes the rest
        QTest::keyClick(e->focusWidget(), ch.toLatin1());
}

// Runs a main-window command that opens the editor; `act` works in the open editor. An
// editor that `act` leaves open is closed through its frame afterwards, so a failing
// check never leaves the modal run waiting.
void withEditor(const std::function<void()> &command, const std::function<void(TFormRptEdit *)> &act)
{
    // The zero-delay timer fires only when an event loop runs. The command's modal run of the
    // editor provides that loop, so act runs while the editor is showing.
    QTimer::singleShot(0, [act] {
        auto *e = qobject_cast<TFormRptEdit *>(FindForm("FormRptEdit"));
        // qFatal ends the whole run. A failing check here could not return control, because the
        // modal loop would keep waiting.
        if (!e || !e->isVisible())
            qFatal("the editor is not up");
        // act may close the editor, which then deletes itself. The QPointer becomes null, so the
        // frame close below is skipped instead of touching a freed form.
        QPointer<TFormRptEdit> alive(e);
        act(e);
        if (alive && alive->isVisible())
            alive->Close();
    });
    // Blocks until the editor has closed, either through act or through the frame close in the
    // timer.
    command();
}

// Answers file dialogs with `chosen` (an empty string cancels); everything else goes to
// the world's hook.
struct FileChoice {
    // Returned as the file name of an open dialog; left empty, the dialog is cancelled and
    // fileName is not set.
    QString chosen;
    // Collects the filter of every open dialog, in order, so a test can tell how many were shown.
    QStringList filters;
    // The hook installed before this one. Requests other than open dialogs are passed to it, and
    // the destructor puts it back.
    TDialogHook previous;
    FileChoice()
    {
        // The lambda captures this, so the hook is only valid while the object lives; the
        // destructor ties it to the test's scope.
        previous = SetDialogHook([this](TDialogRequest &r) {
            if (r.kind != TDialogRequest::OpenDialog)
                return previous(r);
            filters << r.filter;
            if (chosen.isEmpty())
                return mrCancel;
            r.fileName = chosen;
            return mrOk;
        });
    }
    ~FileChoice() { SetDialogHook(previous); }
};

// The four record-move buttons of the editor. The tests expect all of them disabled while it is
// open.
QList<TDBSpeedButton *> recordButtons(TFormRptEdit *e)
{
    return {e->dbSBtnFirst1, e->dbSBtnPrior1, e->dbSBtnNext1, e->dbSBtnLast1};
}

struct Launcher {
    TFormRptDlg *f;
    explicit Launcher(World &w)
    {
        // The main window is started for index "A" and must be exposed before the editor commands
        // run against it.
        f = w.start({"A"});
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
    }
};

} // namespace

class TestEditor : public QObject {
    Q_OBJECT
private slots:
    // One TApplication for the whole run, created before any form. Each test builds its own World
    // and catalogue.
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void layoutAndBindings();
    void savingWritesAHalfTypedParameterFirst();
    void deletedParameterStaysAfterCancel();
    void cancellingANewDefinitionWritesNothing();
    void closeBoxLeavesTheChangePending();
    void freeTextInOrderAndTypeBoxes();
    void templateChoice();
    void refusedSaveKeepsTheWindowOpen();
    void byteLimitsCountBig5();
    void eachOpeningStartsFresh();
    void designerButtonAssignsTheDesignedPath();
    void savesAndDeletesAfterAPathWalk();
    void conflictIsRefusedAndBlocksNoOtherSave();
    void editKeepsOverlongValuesItDidNotTouch();
    void templatePathOverTheLimit_data();
    void templatePathOverTheLimit();
    void orderBoxStopsAtItsLimit();

private:
    // Keeps the application alive across every test function.
    std::unique_ptr<TApplication> m_app;
};

// The list opens on its first row, so the editor shows definition 10001 and its two parameter rows
// from reports() and params().
void TestEditor::layoutAndBindings()
{
    World w(reports(), params());
    Launcher l(w);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QCOMPARE(e->Caption(), QString::fromUtf8("報表編輯"));
        // Size and position are fixed values, checked exactly.
        QCOMPARE(e->size(), QSize(777, 498));
        QCOMPARE(e->pos(), QPoint(244, 287));
        QCOMPARE(e->BorderStyle(), bsSizeable);
        // Each rectangle is x, y, width, height in the parent. Panel2 starts at y 389 and is 109
        // high, ending at 498, the window height. Panel4 at x 767 with width 10 ends at 777, the
        // window width. Panel6 (10 to 440) and Panel5 (440 to 767) fill the space between the side
        // panels.
        const QList<std::pair<QWidget *, QRect>> bounds{
            {e->Panel1, {0, 0, 777, 41}},        {e->Panel2, {0, 389, 777, 109}},
            {e->Panel3, {0, 41, 10, 348}},       {e->Panel4, {767, 41, 10, 348}},
            {e->Panel5, {440, 41, 327, 348}},    {e->Panel6, {10, 41, 430, 348}},
            {e->fcImageBtn1, {24, 8, 33, 25}},   {e->fcImageBtn2, {72, 8, 28, 25}},
            {e->fcImageBtn3, {120, 8, 33, 25}},  {e->dbSBtnFirst1, {273, -4, 45, 45}},
            {e->dbSBtnLast1, {408, -4, 45, 45}}, {e->DBText1, {464, 16, 65, 17}},
            {e->DBEdit1, {84, 8, 169, 21}},      {e->DBComboBox1, {316, 8, 57, 21}},
            {e->DBEdit2, {12, 56, 334, 21}},     {e->SpeedButton1, {345, 55, 23, 22}},
            {e->DBMemo1, {2, 102, 426, 244}},    {e->Panel7, {1, 1, 325, 32}},
            {e->fcLabel1, {11, 6, 81, 19}},      {e->Panel8, {1, 306, 325, 41}},
            {e->dbSBtnNew, {9, 7, 32, 29}},      {e->dbSBtnDelete, {41, 7, 32, 29}},
            {e->Panel9, {0, 0, 777, 25}},        {e->DBMemo2, {0, 25, 777, 84}},
        };
        // The failure message names the widget, since the rectangle alone would not say which one
        // differs.
        for (const auto &[widget, r] : bounds)
            QVERIFY2(widget->geometry() == r, qPrintable(widget->objectName()));
        QCOMPARE(e->DBEdit1->font().family(), QString::fromUtf8("細明體"));
        QCOMPARE(e->Panel1->font().family(), QString("MS Sans Serif"));

        // Bound to the main window's data: the definition being edited and its rows.
        QCOMPARE(e->DBEdit1->DataSource(), l.f->DataSource1);
        // The grid and the new-row button use the main window's parameter data source,
        // DataSource2, while the name box uses the definition source, DataSource1.
        QCOMPARE(e->DBGrid1->DataSource(), l.f->DataSource2);
        QCOMPARE(e->dbSBtnNew->DataSource(), l.f->DataSource2);
        // The editor shows 10001's number, template path and footer as stored.
        QCOMPARE(e->DBText1->Text(), QString("10001"));
        QCOMPARE(e->DBEdit2->Text(), QString("C:\\rpt\\sales.rtm"));
        QCOMPARE(e->DBMemo2->Text(), QString("foot"));
        QCOMPARE(e->DBGrid1->Columns()[1]->Title().Caption(), QString::fromUtf8("參數說明"));
        QCOMPARE(e->DBGrid1->Columns()[3]->Title().Caption(), QString::fromUtf8("查詢值"));
        // The type column offers a fixed pick list. freeTextInOrderAndTypeBoxes shows that a value
        // outside it is still stored.
        QCOMPARE(e->DBGrid1->Columns()[2]->PickList(), (QStringList{"string", "integer", "datetime", "date", "float"}));

        // Focus starts in the name box; the template path comes before the order box.
        QTRY_COMPARE(e->ActiveControl(), static_cast<QWidget *>(e->DBEdit1));
        // Records the focused widget, then its successor after each of four Tab presses, giving
        // five widgets in tab order.
        QList<QWidget *> order{e->focusWidget()};
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(e->focusWidget(), Qt::Key_Tab);
            order << e->focusWidget();
        }
        QCOMPARE(order, (QList<QWidget *>{e->DBEdit1, e->DBEdit2, e->DBComboBox1, e->DBMemo1, e->DBGrid1}));
        // The buttons stay disabled even though the parameter set has two rows to move through.
        for (TDBSpeedButton *b : recordButtons(e))
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        // fcImageBtn2 closes the editor without writing. The later tests show that nothing it left
        // unposted reaches the catalogue.
        press(e->fcImageBtn2);
    });
    QVERIFY(editorGone());
    // After closing this way, the definition set is back in browse state with no edit pending.
    QCOMPARE(l.f->ADODataSet1->State(), dsBrowse);
    // w.errors collects the error messages the program showed; none are expected here.
    QVERIFY(w.errors.isEmpty());
}

void TestEditor::savingWritesAHalfTypedParameterFirst()
{
    World w(reports(), params());
    // The catalogue refuses a definition whose parameters are not there yet.
    fixtures::sqliteExec(w.catalogue, {"CREATE TRIGGER order_check BEFORE INSERT ON RPT_MASTER "
                                       "WHEN (SELECT COUNT(*) FROM RPT_SUB WHERE rpt_id = NEW.rpt_id) = 0 "
                                       "BEGIN SELECT RAISE(ABORT, 'parameters first'); END"});
    Launcher l(w);
    // N1Click opens the editor on a new definition instead of the current one.
    withEditor([&] { l.f->N1Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, "Margins");
        // Adds a parameter row and types only its item, leaving the row half filled in the grid's
        // editor.
        QTest::mouseClick(e->dbSBtnNew, Qt::LeftButton);
        typeInGrid(e, 0, "p1");
        // The record buttons stay disabled while a parameter row is being typed, too.
        for (TDBSpeedButton *b : recordButtons(e))
            QVERIFY(!b->isEnabled());
        // fcImageBtn1 saves. The trigger aborts inserting a definition that has no parameter rows
        // yet, so this succeeds only if the half-typed row is written before the definition.
        press(e->fcImageBtn1);
    });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // The new definition is stored as 10003 with the typed name and its one parameter.
    QCOMPARE(rows(w, "select rpt_name from RPT_MASTER where rpt_id = '10003'"), QStringList{"Margins"});
    QCOMPARE(rows(w, "select params_item from RPT_SUB where rpt_id = '10003'"), QStringList{"p1"});
    QCOMPARE(l.f->ADODataSet1->State(), dsBrowse);
}

void TestEditor::deletedParameterStaysAfterCancel()
{
    World w(reports(), params());
    Launcher l(w);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, " renamed");
        // An earlier change of a parameter row, then a deletion of the other one.
        l.f->ADODataSet2->First();
        l.f->ADODataSet2->Edit();
        // The first parameter row is changed and posted through the main window's data set before
        // the editor deletes the other row.
        l.f->ADODataSet2->FieldByName("default_value")->SetAsString("2025-01-01");
        l.f->ADODataSet2->Post();
        l.f->ADODataSet2->Last();
        // The delete button asks first. w.questions records the prompt, and the row is deleted, as
        // the check after the cancel shows.
        QTest::mouseClick(e->dbSBtnDelete, Qt::LeftButton);
        QCOMPARE(w.questions.value(0), QString("Delete record?"));
        press(e->fcImageBtn2);
    });
    // After the cancel, both the posted change and the deletion remain: only sdate with its new
    // value is left. The unposted rename on the next check is dropped.
    QCOMPARE(rows(w, "select params_item, default_value from RPT_SUB where rpt_id = '10001'"),
             QStringList{"sdate|2025-01-01"});
    QCOMPARE(rows(w, "select rpt_name from RPT_MASTER where rpt_id = '10001'"), QStringList{"Sales"});
}

void TestEditor::cancellingANewDefinitionWritesNothing()
{
    World w(reports(), params());
    Launcher l(w);
    withEditor([&] { l.f->N1Click(nullptr); }, [&](TFormRptEdit *e) {
        // The new definition shows number 10003 before anything is saved.
        QCOMPARE(e->DBText1->Text(), QString("10003"));
        QTest::keyClicks(e->DBEdit1, "Draft");
        press(e->fcImageBtn2);
    });
    // Neither the main window's list nor the catalogue gains a row: still two names and a count of
    // 2.
    QCOMPARE(world::column(l.f->ADODataSet1, "rpt_name"), (QStringList{"Sales", "Stock"}));
    QCOMPARE(rows(w, "select count(*) from RPT_MASTER"), QStringList{"2"});
}

void TestEditor::closeBoxLeavesTheChangePending()
{
    World w(reports(), params());
    Launcher l(w);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, " v2");
        // Closed through the window frame rather than fcImageBtn2.
        e->close();
    });
    QVERIFY(editorGone());
    // The definition set stays in edit state. The catalogue still holds the old name, because
    // nothing has been posted.
    QCOMPARE(l.f->ADODataSet1->State(), dsEdit);
    QCOMPARE(rows(w, "select rpt_name from RPT_MASTER where rpt_id = '10001'"), QStringList{"Sales"});
    l.f->ADODataSet1->Next(); // a move posts it
    // The pending " v2" is written only once the record is left.
    QCOMPARE(rows(w, "select rpt_name from RPT_MASTER where rpt_id = '10001'"), QStringList{"Sales v2"});
}

void TestEditor::freeTextInOrderAndTypeBoxes()
{
    World w(reports(), params());
    Launcher l(w);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        // The order box offers the digits 0 to 9 as items.
        QCOMPARE(e->DBComboBox1->Items(), (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        e->DBComboBox1->setFocus();
        // Selecting all first makes "12" replace the stored order 1 instead of being added to it.
        e->DBComboBox1->lineEdit()->selectAll();
        QTest::keyClicks(e->DBComboBox1, "12");
        typeInGrid(e, 2, "money"); // params_type
        // Saves both the order box and the grid edit.
        press(e->fcImageBtn1);
    });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // "12" is not among the box's items but is stored as typed.
    QCOMPARE(rows(w, "select rpt_order from RPT_MASTER where rpt_id = '10001'"), QStringList{"12"});
    // Sorted by item, edate comes first and keeps "date". So "money" went to sdate, the row
    // current when typing.
    QCOMPARE(rows(w, "select params_type from RPT_SUB where rpt_id = '10001' order by params_item"),
             (QStringList{"date", "money"}));
}

void TestEditor::templateChoice()
{
    World w(reports(), params());
    Launcher l(w);
    // chosen starts empty, so the first dialog below is cancelled.
    FileChoice files;
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::mouseClick(e->SpeedButton1, Qt::LeftButton); // cancelled
        // A cancelled dialog leaves the path box as it was.
        QCOMPARE(e->DBEdit2->Text(), QString("C:\\rpt\\sales.rtm"));
        files.chosen = QString::fromUtf8("/srv/報表/新範本.rtm");
        QTest::mouseClick(e->SpeedButton1, Qt::LeftButton);
        // The chosen path, with non-ASCII characters, shows in the box at once.
        QCOMPARE(e->DBEdit2->Text(), files.chosen);
        QCOMPARE(rows(w, "select rpt_tempfile from RPT_MASTER where rpt_id = '10001'"),
                 QStringList{"C:\\rpt\\sales.rtm"}); // nothing posted yet
        press(e->fcImageBtn1);
    });
    // Both clicks showed a dialog, each with the same filter.
    QCOMPARE(files.filters, (QStringList{"*.rtm|*.rtm", "*.rtm|*.rtm"}));
    // Saving stores the chosen path unchanged.
    QCOMPARE(rows(w, "select rpt_tempfile from RPT_MASTER where rpt_id = '10001'"), QStringList{files.chosen});
}

void TestEditor::refusedSaveKeepsTheWindowOpen()
{
    World w(reports(), params());
    // Every update of a definition is aborted with this message.
    fixtures::sqliteExec(w.catalogue, {"CREATE TRIGGER refuse BEFORE UPDATE ON RPT_MASTER "
                                       "BEGIN SELECT RAISE(ABORT, 'catalogue is read-only'); END"});
    Launcher l(w);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, "!");
        press(e->fcImageBtn1);
        // The failed save shows exactly one error carrying the catalogue's message, and the editor
        // stays open.
        QCOMPARE(w.errors.size(), 1);
        QVERIFY2(w.errors[0].contains("catalogue is read-only"), qPrintable(w.errors[0]));
        QVERIFY(e->isVisible());
        // The cancel button still closes the editor after a refused save.
        press(e->fcImageBtn2);
    });
    QVERIFY(editorGone());
    // The catalogue keeps the name as it was.
    QCOMPARE(rows(w, "select rpt_name from RPT_MASTER where rpt_id = '10001'"), QStringList{"Sales"});
}

void TestEditor::byteLimitsCountBig5()
{
    World w(reports(), params());
    Launcher l(w);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        // The limits count bytes: 50 for the name, 100 for the template path.
        QCOMPARE(e->DBEdit1->EffectiveMaxLength(), 50);
        QCOMPARE(e->DBEdit2->EffectiveMaxLength(), 100);
        e->DBEdit1->selectAll();
        type(e->DBEdit1, QString::fromUtf8("報表").repeated(13)); // 26 characters, 52 bytes
        // Each CJK character takes two bytes in code page 950, so 25 characters fill 50 bytes and
        // the 26th is dropped. That leaves 12 pairs and one more character.
        QCOMPARE(e->DBEdit1->Text(), QString::fromUtf8("報表").repeated(12) + QString::fromUtf8("報"));
        e->DBEdit2->selectAll();
        type(e->DBEdit2, "C:\\" + QString::fromUtf8("範本").repeated(30)); // 3 + 120 bytes
        // "C:\" takes 3 bytes and each character 2, so 3 + 48 * 2 = 99 is the most that fits in
        // 100. A 49th character would make 101.
        QCOMPARE(cp950::byteLength(e->DBEdit2->Text()), 99);
        press(e->fcImageBtn2);
    });
}

void TestEditor::eachOpeningStartsFresh()
{
    World w(reports(), params());
    Launcher l(w);
    FileChoice files;
    // The first editor's dialog returns this path, which is never saved.
    files.chosen = "/srv/first.rtm";
    QPointer<TFormRptEdit> first;
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        first = e;
        QTest::mouseClick(e->SpeedButton1, Qt::LeftButton);
        press(e->fcImageBtn3); // no report attached: opens nothing
        // With no report attached, the designer is not shown.
        QVERIFY(!e->ppDesigner1->Shown());
        press(e->fcImageBtn2);
    });
    // Runs the pending deletion, so the first editor is destroyed and first becomes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        // The second opening has a dialog with no file name and shows the stored path, not the
        // path chosen before.
        QVERIFY(e->OpenDialog1->FileName.isEmpty());
        QCOMPARE(e->DBEdit2->Text(), QString("C:\\rpt\\sales.rtm"));
        press(e->fcImageBtn2);
    });
    QVERIFY(w.errors.isEmpty());
}

void TestEditor::designerButtonAssignsTheDesignedPath()
{
    World w(reports(), params());
    Launcher l(w);
    // Holds the last request the designer received.
    TTemplateDesignRequest seen;
    const QString designed = QString::fromUtf8("/srv/報表/設計.rtm");
    // The designer's return value. The editor puts a non-empty answer into the path box.
    QString answer = designed;
    // Restore keeps the designer that SetTemplateDesigner replaced and puts it back at scope end,
    // even after a failed check.
    struct Restore {
        TTemplateDesigner previous;
        ~Restore() { SetTemplateDesigner(previous); }
    } restore{SetTemplateDesigner([&](QWidget *, const TTemplateDesignRequest &r) {
        seen = r;
        return answer;
    })};
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        // The script and parameter rows go as shown, a half-typed new row included.
        e->DBMemo1->setFocus();
        // Focus is set first so the keys reach the script memo.
        QTest::keyClicks(e->DBMemo1, " where 1 = 1");
        QTest::mouseClick(e->dbSBtnNew, Qt::LeftButton);
        typeInGrid(e, 0, "store");
        press(e->fcImageBtn3);
        // The request carries the path from the box, the definition's name and the script as
        // currently typed.
        QCOMPARE(seen.templatePath, QString("C:\\rpt\\sales.rtm"));
        QCOMPARE(seen.reportName, QString("Sales"));
        QVERIFY2(seen.sqlScript.contains(" where 1 = 1"), qPrintable(seen.sqlScript));
        QStringList shown;
        for (const TTemplateDesignParameter &p : seen.parameters)
            shown << p.item + '=' + p.value;
        // The half-typed new row comes first with an empty value, then the stored rows in their
        // order.
        QCOMPARE(shown, (QStringList{"store=", "sdate=2024-01-01", "edate=2024-12-31"}));
        // Each parameter's label is passed too.
        QCOMPARE(seen.parameters[1].label, QString("From"));
        // Opening the designer writes no parameter: the catalogue still holds only the two stored
        // items.
        QCOMPARE(rows(w, "select params_item from RPT_SUB where rpt_id = '10001' order by params_item"),
                 (QStringList{"edate", "sdate"}));
        // The returned path fills the box but is not posted.
        QCOMPARE(e->DBEdit2->Text(), designed);
        QCOMPARE(rows(w, "select rpt_tempfile from RPT_MASTER where rpt_id = '10001'"),
                 QStringList{"C:\\rpt\\sales.rtm"}); // nothing posted
        answer.clear();                           // closed without saving: the path stays
        press(e->fcImageBtn3);
        // The second request starts from the path the first answer put in the box.
        QCOMPARE(seen.templatePath, designed);
        QCOMPARE(e->DBEdit2->Text(), designed);
        press(e->fcImageBtn2); // cancelled with the rest of the definition
    });
    // The cancel drops the designed path along with the rest of the edit.
    QCOMPARE(rows(w, "select rpt_tempfile from RPT_MASTER where rpt_id = '10001'"), QStringList{"C:\\rpt\\sales.rtm"});
    QVERIFY(w.errors.isEmpty());
}

void TestEditor::savesAndDeletesAfterAPathWalk()
{
    World w(reports(), params());
    Launcher l(w);
    // "D" rewrites every stored path; the list still holds the paths it read.
    QTest::mouseClick(l.f->SpeedButton6, Qt::LeftButton);
    // Both stored paths now start with D:, while the main window's list still holds the C: paths
    // it read.
    QCOMPARE(rows(w, "select rpt_tempfile from RPT_MASTER order by rpt_id"),
             (QStringList{"D:\\rpt\\sales.rtm", "D:\\rpt\\stock.rtm"}));

    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, " renamed");
        typeInGrid(e, 3, "x"); // a parameter value too
        press(e->fcImageBtn1);
    });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // The save closes the editor.
    QVERIFY(editorGone());
    // Only what the edit changed is written: the walked path stays.
    QCOMPARE(rows(w, "select rpt_name, rpt_tempfile from RPT_MASTER where rpt_id = '10001'"),
             QStringList{"Sales renamed|D:\\rpt\\sales.rtm"});
    // Exactly one parameter row of 10001 has a value ending in the typed "x".
    QCOMPARE(rows(w, "select count(*) from RPT_SUB where rpt_id = '10001' and default_value like '%x'"), QStringList{"1"});

    // A second walk reads the catalogue again and meets the renamed row as it is now.
    QTest::mouseClick(l.f->SpeedButton5, Qt::LeftButton);
    // SpeedButton5 turns the path back to C: and keeps the name as saved, so it read the row's
    // current contents.
    QCOMPARE(rows(w, "select rpt_name, rpt_tempfile from RPT_MASTER where rpt_id = '10001'"),
             QStringList{"Sales renamed|C:\\rpt\\sales.rtm"});

    // Moves to Stock, so the next opening of the editor shows 10002.
    l.f->ADODataSet1->Last(); // "Stock"
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        e->DBComboBox1->setFocus();
        e->DBComboBox1->lineEdit()->selectAll();
        QTest::keyClicks(e->DBComboBox1, "7");
        press(e->fcImageBtn1);
    });
    // Stock's order is stored as 7.
    QCOMPARE(rows(w, "select rpt_order from RPT_MASTER where rpt_id = '10002'"), QStringList{"7"});

    l.f->ADODataSet1->First();
    // w.answers queues the reply to the next question; mrYes confirms the deletion.
    w.answers = {mrYes};
    // N3Click deletes the current definition, 10001.
    l.f->N3Click(nullptr);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // The definition and every one of its parameter rows are gone.
    QCOMPARE(rows(w, "select rpt_id from RPT_MASTER"), QStringList{"10002"});
    QCOMPARE(rows(w, "select count(*) from RPT_SUB where rpt_id = '10001'"), QStringList{"0"});
}

void TestEditor::conflictIsRefusedAndBlocksNoOtherSave()
{
    World w(reports(), params());
    Launcher l(w);
    // Someone else renames "Sales" after the list was read.
    fixtures::sqliteExec(w.catalogue, {"update RPT_MASTER set rpt_name = 'Theirs' where rpt_id = '10001'"});
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, " mine");
        // The save fails because the row as read no longer matches the catalogue. The error names
        // both key fields, rpt_index and rpt_id.
        press(e->fcImageBtn1);
        QCOMPARE(w.errors.size(), 1);
        QVERIFY2(w.errors[0].contains("Row cannot be located for updating (rpt_index = 'A', rpt_id = '10001')"),
                 qPrintable(w.errors[0]));
        press(e->fcImageBtn2);
    });
    // The other writer's name stays in the catalogue.
    QCOMPARE(rows(w, "select rpt_name from RPT_MASTER where rpt_id = '10001'"), QStringList{"Theirs"});
    // The refused change is still there to see, and the next definition's save is stored.
    QCOMPARE(world::column(l.f->ADODataSet1, "rpt_name").value(0), QString("Sales mine"));
    // Moves on to Stock while the refused change is still held in the list.
    l.f->ADODataSet1->Last();
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, " v2");
        press(e->fcImageBtn1);
    });
    // Stock's save is stored although the conflicting row is still pending.
    QCOMPARE(rows(w, "select rpt_name from RPT_MASTER order by rpt_id"), (QStringList{"Theirs", "Stock v2"}));
    // The unsaved one is told again rather than silently dropped.
    QCOMPARE(w.errors.size(), 2);
    // The second error names 10001 again, so the pending change was reported once more rather than
    // dropped.
    QVERIFY2(w.errors[1].contains("rpt_id = '10001'"), qPrintable(w.errors[1]));
}

void TestEditor::editKeepsOverlongValuesItDidNotTouch()
{
    // Nothing in the catalogue enforces the sizes: a six-character number whose first
    // five name another definition, and a template path past 100 characters.
    const QString longPath = "/reports/" + QString(116, 'x') + ".rtm";
    // 100011 comes first, so the editor opens on it. Its path is 9 + 116 + 4 = 129 characters, and
    // neither key nor path is clipped on the way in.
    World w({{"A", "100011", "Long", "select 1 from rdb$database", "1", longPath, "foot"},
             {"A", "10001", "Short", "select 1 from rdb$database", "2", "", ""}},
            {});
    Launcher l(w);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        QTest::keyClicks(e->DBEdit1, " v2");
        press(e->fcImageBtn1);
    });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // Only the name changes; the six-character number and the 129-character path are written back
    // as they were.
    QCOMPARE(rows(w, "select rpt_id, rpt_name, rpt_tempfile from RPT_MASTER where rpt_name like 'Long%'"),
             QStringList{"100011|Long v2|" + longPath});
    // The list keeps both numbers, 100011 and 10001, as separate rows.
    QCOMPARE(world::column(l.f->ADODataSet1, "rpt_id"), (QStringList{"100011", "10001"}));
}

void TestEditor::templatePathOverTheLimit_data()
{
    QTest::addColumn<bool>("designed"); // from the designer, or the folder button
    QTest::addColumn<QString>("path");
    // Whether the path is accepted into the box and the catalogue.
    QTest::addColumn<bool>("taken");
    // 5 + 91 + 4 = 100 characters, exactly the limit.
    const QString hundred = "/srv/" + QString(91, 'x') + ".rtm";
    QCOMPARE(hundred.size(), 100);
    const QString big5 = "/srv/" + QString::fromUtf8("範").repeated(46) + ".rtm"; // 5 + 92 + 4 bytes
    for (bool designed : {false, true}) {
        const char *from = designed ? "designer: " : "folder: ";
        // Each case runs once through the folder button and once through the designer, with the
        // source as the row-name prefix.
        QTest::addRow("%s100 characters", from) << designed << hundred << true;
        // Inserting 'y' after "/srv/" makes 101 characters.
        QTest::addRow("%s101 characters", from) << designed << QString(hundred).insert(5, 'y') << false;
        QTest::addRow("%s101 bytes of Big5", from) << designed << big5 << false;
    }
}

void TestEditor::templatePathOverTheLimit()
{
    QFETCH(bool, designed);
    QFETCH(QString, path);
    QFETCH(bool, taken);
    World w(reports(), params());
    Launcher l(w);
    // The folder button's dialog returns the case's path.
    FileChoice files;
    files.chosen = path;
    struct Restore {
        TTemplateDesigner previous;
        ~Restore() { SetTemplateDesigner(previous); }
    } restore{SetTemplateDesigner(designed ? TTemplateDesigner([&](QWidget *, const TTemplateDesignRequest &) {
                                      return path;
                                  })
                                           : TTemplateDesigner())};
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        if (designed)
            press(e->fcImageBtn3);
        else
            QTest::mouseClick(e->SpeedButton1, Qt::LeftButton);
        // An accepted path shows in the box; a refused one leaves the stored path there.
        QCOMPARE(e->DBEdit2->Text(), taken ? path : QString("C:\\rpt\\sales.rtm"));
        press(e->fcImageBtn1);
    });
    // Only an accepted path reaches the catalogue after the save.
    QCOMPARE(rows(w, "select rpt_tempfile from RPT_MASTER where rpt_id = '10001'"),
             QStringList{taken ? path : QString("C:\\rpt\\sales.rtm")});
    if (taken) {
        QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    } else {
        // A refused path gives exactly one error that states the limit and quotes the path.
        QCOMPARE(w.errors.size(), 1);
        QVERIFY2(w.errors[0].contains(QString::fromUtf8("最長 100 個")) && w.errors[0].contains(path),
                 qPrintable(w.errors[0]));
    }
}

void TestEditor::orderBoxStopsAtItsLimit()
{
    World w(reports(), params());
    Launcher l(w);
    // 60 digits, 10 past the box's limit.
    const QString typed = QString("0123456789").repeated(6);
    withEditor([&] { l.f->N2Click(nullptr); }, [&](TFormRptEdit *e) {
        e->DBComboBox1->setFocus();
        e->DBComboBox1->lineEdit()->selectAll();
        QTest::keyClicks(e->DBComboBox1, typed);
        // Typing stops after 50 characters, keeping the first 50 of the 60.
        QCOMPARE(e->DBComboBox1->currentText(), typed.left(50));
        // Pasted text is held to the same limit, double-byte characters counting two.
        QApplication::clipboard()->setText(QString::fromUtf8("排序").repeated(20));
        e->DBComboBox1->lineEdit()->selectAll();
        QTest::keyClick(e->DBComboBox1->lineEdit(), Qt::Key_V, Qt::ControlModifier);
        // At two bytes each, 25 characters fill 50 bytes: 12 pairs and one more character.
        QCOMPARE(e->DBComboBox1->currentText(), QString::fromUtf8("排序").repeated(12) + QString::fromUtf8("排"));
        press(e->fcImageBtn1);
    });
    // The clipped value saves without error and is stored as shown.
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(rows(w, "select rpt_order from RPT_MASTER where rpt_id = '10001'"),
             QStringList{QString::fromUtf8("排序").repeated(12) + QString::fromUtf8("排")});
}

// Generates main, which runs every private slot of TestEditor in declaration order.
QTEST_MAIN(TestEditor)
#include "tst_editor.moc"
