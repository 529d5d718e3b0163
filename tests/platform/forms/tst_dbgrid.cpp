// The data grid: cursor kept in step with the dataset, keyboard and editing rules,
// appended and inserted rows, delete with its question, leaving rows and the grid,
// errors reaching the error box, and the cells it asks a subclass to paint.
#include "platform/db/ClientDataSet.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/DBGrid.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QListWidget>
#include <QtTest>

using namespace rpt;

namespace {

// A grid that records what it is asked to paint and how far the dataset scrolled.
class RecordingGrid : public TDBGrid {
public:
    using TDBGrid::TDBGrid;
    // One entry per DrawCell call: drawCellForEachVisibleCell checks each rect against CellRect
    // and each state's fixed and selected flags against the cell's position.
    struct Call {
        int col, row;
        QRect rect;
        TGridDrawState state;
    };
    // Appended in paint order and never cleared by the grid itself, so tests clear it before a
    // grab to count the cells of that one paint.
    QList<Call> calls;
    // Distances handed to Scroll, in order; pageKeysAndScrollDistance expects the last one after
    // PageDown to equal the visible row count.
    QList<int> scrolls;
    using TCustomDBGrid::CanEditShow;

protected:
    // Records before forwarding, so the call is listed even when the base paint throws from an
    // owner-draw handler.
    void DrawCell(int col, int row, const QRect &rect, TGridDrawState state) override
    {
        calls.append({col, row, rect, state});
        TDBGrid::DrawCell(col, row, rect, state);
    }
    // Records then forwards, so the grid still scrolls exactly as an unrecorded grid would.
    void Scroll(int distance) override
    {
        scrolls.append(distance);
        TDBGrid::Scroll(distance);
    }
};

// Answers every box the grid shows and remembers what it showed.
struct DialogSpy {
    // Every request in the order it was shown, error boxes included; use errors() to count only
    // the error boxes.
    QList<TDialogRequest> seen;
    // Returned for confirmation-style boxes; error boxes always get mrOk whatever this holds.
    TModalResult answer = mrOk;
    // The hook that was in place before this spy, put back by the destructor so the next test
    // starts with it.
    TDialogHook previous;
    DialogSpy()
    {
        // The lambda captures this, so the spy must stay at one address while installed; the
        // destructor removes it before the pointer can dangle.
        previous = SetDialogHook([this](TDialogRequest &r) {
            seen.append(r);
            return r.kind == TDialogRequest::ErrorBox ? mrOk : answer;
        });
    }
    ~DialogSpy() { SetDialogHook(previous); }
    // Adds the bool of each comparison, 0 or 1, so two error boxes and one confirmation give 2.
    int errors() const
    {
        int n = 0;
        for (const auto &r : seen)
            n += r.kind == TDialogRequest::ErrorBox;
        return n;
    }
};

// A window with the grid and a second control to move the focus to; the dataset holds
// parameter-like rows: a read-only label and a value the user types.
struct Fixture {
    // Parent of the grid and the line edit, which it deletes with itself; its layout stacks them
    // so the grid gets the window's width.
    QWidget window;
    RecordingGrid *grid;
    // Focus target outside the grid, used to test what happens when the grid loses focus.
    QLineEdit *other;
    TClientDataSet cds{nullptr, "CDS1"};
    TDataSource src{nullptr, "DataSource1"};

    // rows sets the record count, height the window height and so how many rows fit;
    // persistentColumns declares two columns and leaves the integer field n out, otherwise the
    // grid builds default columns from all three fields.
    explicit Fixture(int rows = 3, bool persistentColumns = true, int height = 200)
    {
        // Both string fields are 20 characters, which textLongerThanFieldIsRefused and the default
        // column width check rely on.
        cds.FieldDefs().Add("params_label", ftWideString, 20);
        cds.FieldDefs().Add("default_value", ftWideString, 20);
        cds.FieldDefs().Add("n", ftInteger);
        cds.CreateDataSet();
        // Record i holds "label<i>", "v<i>" and i, so value(2) is "v2" and "v2".mid(1) reads back
        // 2.
        for (int i = 1; i <= rows; ++i) {
            cds.Append();
            cds.FieldByName("params_label")->SetAsString(QStringLiteral("label%1").arg(i));
            cds.FieldByName("default_value")->SetAsString(QStringLiteral("v%1").arg(i));
            cds.FieldByName("n")->SetAsInteger(i);
            cds.Post();
        }
        // Back to record 1 so each test starts with the cursor on the first data row.
        cds.First();
        src.SetDataSet(&cds);

        auto *lay = new QVBoxLayout(&window);
        grid = new RecordingGrid(&window);
        other = new QLineEdit(&window);
        lay->addWidget(grid);
        lay->addWidget(other);
        // Columns are declared before the data source is attached, so the grid starts with these
        // two columns rather than building default ones. The label column is read-only, which the
        // Tab and typing tests depend on.
        if (persistentColumns) {
            TColumn *c = grid->Columns().Add();
            c->SetFieldName("params_label");
            c->SetReadOnly(true);
            c->SetWidth(89);
            c = grid->Columns().Add();
            c->SetFieldName("default_value");
            c->SetWidth(121);
        }
        grid->SetDataSource(&src);
        window.resize(400, height);
        window.show();
        window.activateWindow();
        // Focus-dependent tests need an active window; when it is not active, this only warns and
        // the tests still run.
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("window not active; focus-dependent checks may fail");
        // Keys sent by key() and type() go to the focus widget, so the grid must hold the focus
        // before the first one.
        grid->setFocus();
        QCoreApplication::processEvents();
    }

    // After typing starts, this is the in-place editor rather than the grid, so keys follow the
    // editor.
    QWidget *focus() const { return QApplication::focusWidget(); }
    // Takes a plain int so data-driven rows can store key codes; modifiers come separately.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(focus(), Qt::Key(k), mods);
        QCoreApplication::processEvents();
    }
    // Types text one character at a time into whatever has the focus (grid, then editor).
    void type(const QString &text)
    {
        // toLatin1 gives the key code for the ASCII text the tests type.
        for (QChar ch : text)
            QTest::keyClick(focus(), ch.toLatin1());
        QCoreApplication::processEvents();
    }
    // recNo is 1-based and RowValue takes a 0-based row, so value(2) reads row index 1 of the
    // stored rows, not the edit buffer under the cursor.
    QString value(int recNo, const char *field = "default_value")
    {
        return cds.RowValue(recNo - 1, cds.FieldByName(field)->Index()).toString();
    }
    // col and row are grid coordinates: with the indicator and title row shown, (2, 1) is the
    // value column of the first record.
    void clickCell(int col, int row)
    {
        const QRect r = grid->CellRect(col, row);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QCoreApplication::processEvents();
    }
};

} // namespace

// Each slot builds its own Fixture, so no dataset or grid state carries from one test to the next.
class TestDBGrid : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the font metrics in the painting tests are taken after
    // the aliases are installed.
    void initTestCase() { installFontAliases(); }

    // --- cursor ---------------------------------------------------------------------

    void gridFollowsDataSet()
    {
        // Fifty records are more than a 200-pixel window shows, so moving to the last one must
        // scroll.
        Fixture f(50);
        // Row 0 is the title row, so record 1 sits on grid row 1.
        QCOMPARE(f.grid->Row(), 1);
        f.cds.Next();
        f.cds.Next();
        // Two Next calls from record 1 reach record 3; it is still in view, so TopRecord stays 0.
        QCOMPARE(f.grid->Row(), 3);
        QCOMPARE(f.grid->TopRecord(), 0);
        f.cds.Last();
        const int vis = f.grid->VisibleRowCount();
        QVERIFY(vis > 2 && vis < 50);
        // The last record sits on the last full row, the view filled above it.
        QCOMPARE(f.grid->TopRecord(), 50 - vis);
        QCOMPARE(f.grid->Row(), vis);
        // The scroll bar tracks the 0-based current record, 49 for record 50, not the top record.
        QCOMPARE(f.grid->verticalScrollBar()->value(), 49);
        f.cds.First();
        QCOMPARE(f.grid->TopRecord(), 0);
        QCOMPARE(f.grid->Row(), 1);
    }

    void clickMovesDataSet()
    {
        Fixture f(20);
        f.clickCell(2, 4); // value column, 4th data row
        QCOMPARE(f.cds.RecNo(), 4);
        // SelectedIndex counts data columns only: grid column 2 minus the indicator column gives
        // 1.
        QCOMPARE(f.grid->SelectedIndex(), 1);
        f.clickCell(0, 2); // indicator: row only
        QCOMPARE(f.cds.RecNo(), 2);
        // An indicator click changes only the record, so the value column chosen by the previous
        // click stays selected.
        QCOMPARE(f.grid->SelectedIndex(), 1);
        // A click on the current cell opens the editor on it.
        QVERIFY(!f.grid->EditorMode());
        // The earlier clicks made (2, 2) the current cell, so this click on it opens the editor on
        // "v2".
        f.clickCell(2, 2);
        QVERIFY(f.grid->EditorMode());
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("v2"));
    }

    void clickLeavingModifiedRowPostsIt()
    {
        Fixture f(5);
        f.clickCell(2, 1);
        // Typing replaces the cell text rather than appending to it: the stored value ends up
        // "new", not "v1new".
        f.type("new");
        QCOMPARE(f.cds.State(), dsEdit);
        f.clickCell(2, 3);
        QCOMPARE(f.cds.State(), dsBrowse);
        // The value read from the stored rows shows that the edit was posted, not only kept in the
        // buffer.
        QCOMPARE(f.value(1), QStringLiteral("new"));
        QCOMPARE(f.cds.RecNo(), 3);
    }

    void wheelMovesOneRecordPerNotch()
    {
        Fixture f(30);
        const QPoint at = f.grid->CellRect(1, 2).center();
        // An angle delta of -240 is two notches of 120 downward; one record per notch takes record
        // 1 to record 3.
        QWheelEvent down(at, f.grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.grid->viewport(), &down);
        QCOMPARE(f.cds.RecNo(), 3);
    }

    void pageKeysAndScrollDistance()
    {
        // A thousand records with default columns, far more than fit, so paging and jumps must
        // scroll.
        Fixture f(1000, false);
        const int vis = f.grid->VisibleRowCount();
        f.key(Qt::Key_PageDown);
        // PageDown moves by one screen: from record 1 to 1 + vis, and Scroll receives vis.
        QCOMPARE(f.cds.RecNo(), 1 + vis);
        QCOMPARE(f.grid->scrolls.last(), vis);
        f.key(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(f.cds.RecNo(), 1000);
        QCOMPARE(f.grid->TopRecord(), 1000 - vis);
        f.key(Qt::Key_Up, Qt::ControlModifier); // top of the view
        // The top of the view is 0-based TopRecord 1000 - vis, which is record 1000 - vis + 1.
        QCOMPARE(f.cds.RecNo(), 1000 - vis + 1);
        f.key(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(f.cds.RecNo(), 1);
        QCOMPARE(f.grid->TopRecord(), 0);
    }

    // --- Tab, Enter and the injected Tab ---------------------------------------------

    void tabMoves_data()
    {
        QTest::addColumn<int>("startRec");
        QTest::addColumn<int>("startCol"); // data column
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<int>("rec");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("count");
        // The label column is read-only, so Tab goes from value to value.
        QTest::newRow("value to next value") << 1 << 1 << false << 2 << 1 << 3;
        QTest::newRow("label to its value") << 2 << 0 << false << 2 << 1 << 3;
        // Shift+Tab from record 3's value skips record 3's read-only label and lands on record 2's
        // value.
        QTest::newRow("shift+tab to prior value") << 3 << 1 << true << 2 << 1 << 3;
        QTest::newRow("shift+tab at the top stays") << 1 << 1 << true << 1 << 1 << 3;
        // Tab from the last value cell appends a fourth record and keeps the value column.
        QTest::newRow("past the last cell appends") << 3 << 1 << false << 4 << 1 << 4;
    }
    void tabMoves()
    {
        QFETCH(int, startRec);
        QFETCH(int, startCol);
        QFETCH(bool, backwards);
        Fixture f(3);
        f.cds.SetRecNo(startRec);
        f.grid->SetSelectedIndex(startCol);
        f.key(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        // While a row is being inserted RecNo is negative, so the position is taken from
        // CurrentRow: appended row index 3 gives 4.
        QTEST(f.cds.RecNo() < 0 ? f.cds.CurrentRow() + 1 : f.cds.RecNo(), "rec");
        QTEST(f.grid->SelectedIndex(), "col");
        QTEST(f.cds.RecordCount(), "count");
    }

    void enterStoresTextWithoutPosting()
    {
        Fixture f(3);
        f.grid->SetSelectedIndex(1);
        // Typing into an editable cell opens the editor and puts the dataset in edit state.
        f.type("abc");
        QVERIFY(f.grid->EditorMode());
        f.key(Qt::Key_Return);
        QVERIFY(!f.grid->EditorMode());
        QCOMPARE(f.cds.State(), dsEdit); // stored, not posted
        QCOMPARE(f.cds.FieldByName("default_value")->AsString(), QStringLiteral("abc"));
        f.key(Qt::Key_Return); // toggles the editor back
        QVERIFY(f.grid->EditorMode());
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("abc"));
        // Cancel drops the edit buffer; the stored row still shows "v1", proving Enter never
        // posted.
        f.cds.Cancel(); // nothing was posted
        QCOMPARE(f.value(1), QStringLiteral("v1"));
    }

    // The parameter grid's handler: Enter injects a Tab through the event queue.
    void enterWithInjectedTab_data()
    {
        QTest::addColumn<int>("startRec");
        QTest::addColumn<int>("startCol");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("rec");
        QTest::addColumn<int>("count");
        QTest::newRow("value cell, typed") << 1 << 1 << "x" << 2 << 3;
        // Enter on the read-only label, then the injected Tab moves to the value of the same
        // record.
        QTest::newRow("label cell") << 2 << 0 << "" << 2 << 3;
        QTest::newRow("last value appends") << 3 << 1 << "" << 4 << 4;
    }
    void enterWithInjectedTab()
    {
        QFETCH(int, startRec);
        QFETCH(int, startCol);
        QFETCH(QString, typed);
        Fixture f(3);
        QList<QChar> seen;
        QString fieldAtEnter;
        // The handler sees each character the grid receives; Enter arrives as character 13.
        f.grid->OnKeyPress = [&](QObject *, QChar &k) {
            seen << k;
            if (k == QChar(13))
                fieldAtEnter = f.cds.FieldByName("default_value")->AsString();
            if (k == QChar(13))
                QCoreApplication::postEvent(QApplication::focusWidget(),
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        };
        f.cds.SetRecNo(startRec);
        f.grid->SetSelectedIndex(startCol);
        f.type(typed);
        f.key(Qt::Key_Return);
        QCoreApplication::processEvents();
        QTEST(f.cds.CurrentRow() + 1, "rec");
        // Every case ends on the value column, whether it started on a label or a value.
        QCOMPARE(f.grid->SelectedIndex(), 1);
        QTEST(f.cds.RecordCount(), "count");
        QVERIFY(seen.contains(QChar(13)));
        if (!typed.isEmpty()) {
            QCOMPARE(fieldAtEnter, typed); // stored before the handler ran
            QCOMPARE(f.value(startRec), typed); // the typed value was posted on leaving
            QCOMPARE(f.cds.State(), dsBrowse);
        }
    }

    void postedTabMovesLikeTypedTab()
    {
        Fixture f(3);
        f.grid->SetSelectedIndex(1);
        // Posted straight to the grid with no editor open: from record 1's value it goes to record
        // 2's value.
        QCoreApplication::postEvent(f.grid, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        QCoreApplication::processEvents();
        QCOMPARE(f.cds.RecNo(), 2);
        // Also when the editor holds the focus.
        f.type("q");
        QCOMPARE(f.focus(), f.grid->InplaceEditor());
        // This time the editor has the focus, so the Tab passes through the editor and posts "q"
        // into record 2 on leaving it.
        QCoreApplication::postEvent(f.focus(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        QCoreApplication::processEvents();
        QCOMPARE(f.cds.RecNo(), 3);
        QCOMPARE(f.value(2), QStringLiteral("q"));
        // After the move, the focus stays in the grid or its editor.
        QVERIFY(f.grid->isAncestorOf(f.focus()) || f.focus() == f.grid);
    }

    // --- appended and inserted rows ----------------------------------------------------

    void appendedRowDroppedWhenLeftUntouched_data()
    {
        QTest::addColumn<int>("appendKey");
        QTest::addColumn<int>("leaveKey");
        QTest::newRow("down, then up") << int(Qt::Key_Down) << int(Qt::Key_Up);
        QTest::newRow("tab, then up") << int(Qt::Key_Tab) << int(Qt::Key_Up);
        // toCombined packs the key and Ctrl into one int; the test splits them again with
        // KeyboardModifierMask.
        QTest::newRow("down, then ctrl+home") << int(Qt::Key_Down) << (Qt::Key_Home | Qt::ControlModifier).toCombined();
        QTest::newRow("down, then pgup") << int(Qt::Key_Down) << int(Qt::Key_PageUp);
    }
    void appendedRowDroppedWhenLeftUntouched()
    {
        QFETCH(int, appendKey);
        QFETCH(int, leaveKey);
        Fixture f(3);
        f.cds.Last();
        f.grid->SetSelectedIndex(1);
        // From the value column of the last record, Down or Tab appends a blank row: insert state,
        // 4 records, grid row 4.
        f.key(appendKey);
        QCOMPARE(f.cds.State(), dsInsert);
        QCOMPARE(f.cds.RecordCount(), 4);
        QCOMPARE(f.grid->Row(), 4);
        // Down on the blank row adds nothing more.
        f.key(Qt::Key_Down);
        QCOMPARE(f.cds.RecordCount(), 4);
        // Key code and modifiers separated, e.g. Ctrl+Home becomes Key_Home with ControlModifier.
        f.key(leaveKey & ~Qt::KeyboardModifierMask, Qt::KeyboardModifiers(leaveKey & Qt::KeyboardModifierMask));
        QCOMPARE(f.cds.State(), dsBrowse);
        // Leaving an untouched appended row cancels it, back to 3 records.
        QCOMPARE(f.cds.RecordCount(), 3);
    }

    void appendedRowKeptWhenTyped()
    {
        Fixture f(3);
        f.cds.Last();
        f.grid->SetSelectedIndex(1);
        f.key(Qt::Key_Down);
        // Typing modifies the appended row, so leaving it with Up posts it instead of dropping it.
        f.type("v4");
        f.key(Qt::Key_Up);
        QCOMPARE(f.cds.RecordCount(), 4);
        QCOMPARE(f.value(4), QStringLiteral("v4"));
    }

    void insertKeyInsertsAboveAndDownDropsIt()
    {
        Fixture f(3);
        f.cds.SetRecNo(2);
        // Insert puts the new row above the current one: 0-based CurrentRow 1, grid row 2, and the
        // old record 2 moves down.
        f.key(Qt::Key_Insert);
        QCOMPARE(f.cds.State(), dsInsert);
        QCOMPARE(f.cds.RecordCount(), 4);
        QCOMPARE(f.cds.CurrentRow(), 1);
        QCOMPARE(f.grid->Row(), 2);
        f.key(Qt::Key_Down); // untouched and not at the end: cancelled, not moved past
        QCOMPARE(f.cds.State(), dsBrowse);
        QCOMPARE(f.cds.RecordCount(), 3);
        QCOMPARE(f.cds.RecNo(), 2);
        // "label2" back at record 2 shows that the inserted row is gone, not kept above it.
        QCOMPARE(f.value(2, "params_label"), QStringLiteral("label2"));
    }

    void noAppendOnReadOnlyGrid()
    {
        Fixture f(3);
        // A read-only grid refuses appending by Down, inserting by Insert, and editing by typing.
        f.grid->SetReadOnly(true);
        f.cds.Last();
        f.key(Qt::Key_Down);
        f.key(Qt::Key_Insert);
        QCOMPARE(f.cds.RecordCount(), 3);
        QCOMPARE(f.cds.State(), dsBrowse);
        f.grid->SetSelectedIndex(1);
        f.type("z");
        QCOMPARE(f.cds.State(), dsBrowse);
    }

    // --- delete, Esc, typing -----------------------------------------------------------

    void ctrlDeleteAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("count");
        // OK deletes record 2, leaving 2 records with "label3" moved up to record 2.
        QTest::newRow("OK deletes") << int(mrOk) << 2;
        QTest::newRow("Cancel keeps") << int(mrCancel) << 3;
    }
    void ctrlDeleteAsksFirst()
    {
        QFETCH(int, answer);
        Fixture f(3);
        DialogSpy spy;
        spy.answer = answer;
        f.cds.SetRecNo(2);
        f.key(Qt::Key_Delete, Qt::ControlModifier);
        // Exactly one box: the confirmation, with the text, type and buttons checked below.
        QCOMPARE(spy.seen.size(), 1);
        QCOMPARE(spy.seen[0].text, QStringLiteral("Delete record?"));
        QCOMPARE(spy.seen[0].type, mtConfirmation);
        QCOMPARE(spy.seen[0].buttons, mbOKCancel);
        QTEST(f.cds.RecordCount(), "count");
        QCOMPARE(f.value(2, "params_label"), answer == mrOk ? QStringLiteral("label3") : QStringLiteral("label2"));
    }

    void ctrlDeleteWithoutConfirmOption()
    {
        Fixture f(3);
        DialogSpy spy;
        // Clearing dgConfirmDelete makes Ctrl+Delete delete at once, with no box.
        f.grid->SetOptions(f.grid->Options() & ~TDBGridOptions(dgConfirmDelete));
        f.key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(spy.seen.size(), 0);
        QCOMPARE(f.cds.RecordCount(), 2);
    }

    void escRevertsTextThenCancels()
    {
        Fixture f(3);
        f.grid->SetSelectedIndex(1);
        f.type("xyz");
        QCOMPARE(f.cds.State(), dsEdit);
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("xyz"));
        // The first Esc puts the field's text back into the editor and closes editor mode, but
        // leaves the record in edit.
        f.key(Qt::Key_Escape);
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("v1"));
        QCOMPARE(f.cds.State(), dsEdit); // first Esc: only the text
        QVERIFY(!f.grid->EditorMode());
        // The second Esc cancels the record edit, so the stored value stays "v1".
        f.key(Qt::Key_Escape);
        QCOMPARE(f.cds.State(), dsBrowse);
        QCOMPARE(f.value(1), QStringLiteral("v1"));
    }

    void typingRespectsColumnAndField_data()
    {
        QTest::addColumn<bool>("defaultColumns");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("editorText");
        // Declared columns: column 0 is read-only, so typing changes nothing and the editor shows
        // the label unchanged.
        QTest::newRow("read-only column") << false << 0 << "abc" << int(dsBrowse) << "label1";
        QTest::newRow("editable column") << false << 1 << "abc" << int(dsEdit) << "abc";
        // Default columns include the integer field n at index 2: the letter is refused, so "4x2"
        // gives "42".
        QTest::newRow("integer takes digits only") << true << 2 << "4x2" << int(dsEdit) << "42";
    }
    void typingRespectsColumnAndField()
    {
        QFETCH(bool, defaultColumns);
        QFETCH(int, col);
        QFETCH(QString, typed);
        // The data column is inverted here: defaultColumns true means no declared columns.
        Fixture f(3, !defaultColumns);
        f.grid->SetSelectedIndex(col);
        f.type(typed);
        QTEST(int(f.cds.State()), "state");
        QTEST(f.grid->InplaceEditor()->text(), "editorText");
    }

    void textLongerThanFieldIsRefused()
    {
        Fixture f(1);
        f.grid->SetSelectedIndex(1);
        // 25 characters typed into a 20-character field leave exactly 20 in the editor.
        f.type(QString(25, u'a'));
        QCOMPARE(f.grid->InplaceEditor()->text(), QString(20, u'a'));
    }

    void badNumberStaysInEditorWithError()
    {
        // Default columns, so data column 2 is the integer field n.
        Fixture f(2, false);
        DialogSpy spy;
        f.grid->SetSelectedIndex(2);
        f.type("12");
        QVERIFY(f.grid->EditorMode());
        // Text put there some other way than typing (the keys refuse letters).
        f.grid->InplaceEditor()->setText("12x");
        // Down tries to store "12x" in the integer field; it fails, raises one error box and the
        // cursor stays put.
        f.key(Qt::Key_Down);
        QCOMPARE(spy.errors(), 1);
        QVERIFY(spy.seen[0].text.contains("12x"));
        QCOMPARE(f.cds.RecNo(), 1); // did not move on with a value it could not store
        QCOMPARE(f.cds.State(), dsEdit);
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("12x"));
    }

    void pickListOffersItemsAndKeepsTyping()
    {
        Fixture f(3);
        f.grid->Columns()[0]->SetPickList({"never"}); // read-only column: no list
        f.grid->Columns()[1]->SetPickList({"string", "integer", "date"});
        f.grid->SetSelectedIndex(0);
        // No pick list drops down for the read-only column even though one is set.
        QVERIFY(!f.grid->DropDownPickList());

        // Alt+Down opens the list on the current value; Esc closes it and changes nothing.
        f.grid->SetSelectedIndex(1);
        // F2 opens the editor without changing its text, so the list below opens on the unedited
        // value.
        f.key(Qt::Key_F2);
        f.key(Qt::Key_Down, Qt::AltModifier);
        // The popup exists only while open; after Esc it is null.
        auto *list = qobject_cast<QListWidget *>(f.grid->PickListPopup());
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->count(), 3);
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!f.grid->PickListPopup());
        QCOMPARE(f.cds.State(), dsBrowse);

        // The editor's button opens it; the chosen item goes into the cell as typed text.
        QAction *button = f.grid->InplaceEditor()->actions().value(0);
        QVERIFY(button && button->isVisible());
        button->trigger();
        list = qobject_cast<QListWidget *>(f.grid->PickListPopup());
        QVERIFY(list);
        QTest::keyClick(list, Qt::Key_Down);
        // Down then Return chooses "integer", which lands in the editor as if typed and puts the
        // record in edit.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(f.grid->InplaceEditor()->text(), QString("integer"));
        QCOMPARE(f.cds.State(), dsEdit);
        // Leaving the row posts the chosen item into record 1.
        f.key(Qt::Key_Down);
        QCOMPARE(f.value(1), QString("integer"));

        // Text outside the list is still accepted.
        f.key(Qt::Key_F2);
        // The value column still takes free text: "money" is not in the list but is posted when Up
        // leaves record 2.
        f.type("money");
        f.key(Qt::Key_Up);
        QCOMPARE(f.value(2), QString("money"));
    }

    // --- leaving the grid --------------------------------------------------------------

    void focusLeavingTheGrid_data()
    {
        QTest::addColumn<bool>("typeSomething");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("count");
        // An untouched appended row is cancelled when the focus leaves the grid.
        QTest::newRow("untouched append cancelled") << false << int(dsBrowse) << 3;
        // Typed text is written to the field but the row stays in insert state, so the count
        // includes it.
        QTest::newRow("typed text written, not posted") << true << int(dsInsert) << 4;
    }
    void focusLeavingTheGrid()
    {
        QFETCH(bool, typeSomething);
        Fixture f(3);
        f.cds.Last();
        f.grid->SetSelectedIndex(1);
        f.key(Qt::Key_Down);
        if (typeSomething)
            f.type("w");
        // Gives the focus to the line edit outside the grid, which triggers the grid's leave
        // handling.
        f.other->setFocus();
        QCoreApplication::processEvents();
        QTEST(int(f.cds.State()), "state");
        QTEST(f.cds.RecordCount(), "count");
        if (typeSomething)
            QCOMPARE(f.cds.FieldByName("default_value")->AsString(), QStringLiteral("w"));
    }

    // --- errors ------------------------------------------------------------------------

    void exceptionInKeyPressReachesErrorBox()
    {
        Fixture f(3);
        DialogSpy spy;
        // An exception thrown from the key handler must not escape the event loop: the grid shows
        // it in an error box.
        f.grid->OnKeyPress = [](QObject *, QChar &k) {
            if (k == u'!')
                throw EDatabaseError("CDS1: handler failed");
        };
        f.grid->SetSelectedIndex(1);
        f.type("!");
        QCOMPARE(spy.errors(), 1);
        // The box shows the exception message with a closing period added.
        QCOMPARE(spy.seen[0].text, QStringLiteral("CDS1: handler failed."));
        // The grid goes on working.
        f.key(Qt::Key_Down);
        // Afterwards the grid still moves: Down from record 1 reaches record 2.
        QCOMPARE(f.cds.RecNo(), 2);
    }

    void exceptionWhilePaintingRestoresActiveRecord()
    {
        Fixture f(5, false);
        DialogSpy spy;
        f.cds.SetRecNo(3);
        // Every column cell paint throws, so each paint fails partway through.
        f.grid->OnDrawColumnCell = [](TCustomDBGrid *, const QRect &, int, TColumn *, TGridDrawState) {
            throw EDatabaseError("draw failed");
        };
        // Two paints: the record the painting moved to must be undone each time, and the error
        // must not be repeated.
        f.grid->grab();
        f.grid->grab();
        // -1 means no painting row override is left active, and field n reads record 3 again.
        QCOMPARE(f.cds.ActiveRowOverride(), -1);
        QCOMPARE(f.cds.FieldByName("n")->AsInteger(), 3);
        QTRY_COMPARE(spy.errors(), 1); // reported once, not on every paint
    }

    // --- painting ----------------------------------------------------------------------

    void drawCellForEachVisibleCell_data()
    {
        QTest::addColumn<int>("options");
        QTest::newRow("titles and indicator") << int(DefaultDBGridOptions);
        // Without titles or indicator both offsets are 0, so only the three data columns and three
        // rows are painted.
        QTest::newRow("bare") << int(dgColumnResize | dgTabs);
    }
    void drawCellForEachVisibleCell()
    {
        QFETCH(int, options);
        Fixture f(3, false);
        f.grid->SetOptions(TDBGridOptions(options));
        f.cds.SetRecNo(2);
        f.grid->calls.clear();
        f.grid->grab();
        const int cols = f.grid->ColCount();
        const int rows = f.grid->TitleOffset() + 3;
        QCOMPARE(cols, f.grid->IndicatorOffset() + 3);
        // Each cell is painted exactly once: with titles and indicator that is 4 columns by 4
        // rows, 16 calls; bare, 9.
        QCOMPARE(f.grid->calls.size(), cols * rows);
        for (const auto &c : std::as_const(f.grid->calls)) {
            QCOMPARE(c.rect, f.grid->CellRect(c.col, c.row));
            // A cell is fixed when it lies in the indicator column or the title row.
            const bool fixed = c.col < f.grid->IndicatorOffset() || c.row < f.grid->TitleOffset();
            QCOMPARE(c.state.testFlag(gdFixed), fixed);
            const bool current = c.col == f.grid->Col() && c.row == f.grid->Row();
            QCOMPARE(c.state.testFlag(gdSelected), current);
        }
        QCOMPARE(f.grid->Row(), f.grid->TitleOffset() + 1);
    }

    void ownerDrawEventsByColumnsState_data()
    {
        QTest::addColumn<bool>("persistent");
        QTest::addColumn<int>("dataCells");
        // Default columns also fire OnDrawDataCell for each of the 3×3 data cells; declared
        // columns fire only OnDrawColumnCell.
        QTest::newRow("default columns") << false << 3 * 3;
        QTest::newRow("declared columns") << true << 0;
    }
    void ownerDrawEventsByColumnsState()
    {
        QFETCH(bool, persistent);
        Fixture f(3, persistent);
        int dataCells = 0, columnCells = 0;
        QList<int> seenRecords;
        f.grid->OnDrawDataCell = [&](TCustomDBGrid *, const QRect &, TField *, TGridDrawState) { ++dataCells; };
        f.grid->OnDrawColumnCell = [&](TCustomDBGrid *, const QRect &, int col, TColumn *c, TGridDrawState) {
            ++columnCells;
            if (col == 1) // fields read the row being painted
                seenRecords << c->Field()->AsString().mid(1).toInt();
        };
        f.grid->grab();
        QTEST(dataCells, "dataCells");
        QCOMPARE(columnCells, 3 * f.grid->Columns().Count());
        QCOMPARE(seenRecords, (QList<int>{1, 2, 3}));
        // The row override used for painting is cleared once the paint ends.
        QCOMPARE(f.cds.ActiveRowOverride(), -1);
    }

    void defaultColumnsFollowFields()
    {
        Fixture f(2, false);
        // With no declared columns the grid keeps default columns, one per field.
        QCOMPARE(f.grid->Columns().State(), csDefault);
        QCOMPARE(f.grid->Columns().Count(), 3);
        TField *label = f.cds.FieldByName("params_label");
        // Changing a field's display label updates its column title at once.
        label->SetDisplayLabel(QStringLiteral("欄位說明"));
        QCOMPARE(f.grid->Columns()[0]->Title().Caption(), QStringLiteral("欄位說明"));
        // Hiding a field removes its default column: 3 becomes 2.
        f.cds.FieldByName("n")->SetVisible(false);
        QCOMPARE(f.grid->Columns().Count(), 2);
        // Width: display width in digits + 4, at least the title.
        const QFontMetrics fm(f.grid->Font().toQFont());
        // A 20-character field whose '0' is 6 pixels wide gives 20 × 6 + 4 = 124 pixels.
        QCOMPARE(f.grid->Columns()[1]->Width(), 20 * fm.horizontalAdvance('0') + 4);
        // Closing drops the default columns; opening brings them back.
        f.cds.Close();
        QCOMPARE(f.grid->Columns().Count(), 0);
        // A paint with no columns and a closed dataset runs between the close and the reopen.
        f.grid->grab();
        f.cds.Open();
        QCOMPARE(f.grid->Columns().Count(), 3);
    }

    void rowHeightFromFont()
    {
        Fixture f(1);
        QFont qf = f.grid->Font().toQFont();
        // Font height plus 3, plus 1 for the row line; the 17-pixel check below means a font
        // height of 13.
        QCOMPARE(f.grid->DefaultRowHeight(), QFontMetrics(qf).height() + 3 + 1);
        TDBGridOptions o = f.grid->Options();
        f.grid->SetOptions(o & ~TDBGridOptions(dgRowLines));
        QCOMPARE(f.grid->DefaultRowHeight(), QFontMetrics(qf).height() + 3);
        QCOMPARE(f.grid->DefaultColWidth(), 64);
        // The default font is MS Sans Serif 8 (through its installed stand-in): 17-pixel rows.
        f.grid->SetOptions(o);
        QCOMPARE(f.grid->DefaultRowHeight(), 17);
    }

    void closedDataSetPaintsAndIgnoresKeys()
    {
        Fixture f(3);
        f.cds.Close();
        f.grid->calls.clear();
        f.grid->grab();
        // Indicator plus two declared columns, times the title row plus one blank row: 6 cells.
        QCOMPARE(f.grid->calls.size(), 3 * 2); // titles + one blank row
        f.key(Qt::Key_Down);
        f.type("a");
        // None of these keys may open the editor while the dataset is closed.
        f.key(Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(!f.grid->EditorMode());
    }
};

// Creates the application object and runs each private slot in order, data rows first where
// present.
QTEST_MAIN(TestDBGrid)
#include "tst_dbgrid.moc"
