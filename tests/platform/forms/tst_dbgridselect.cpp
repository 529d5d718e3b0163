// Multi-selected rows of the data grid: picking with the mouse and keys, the highlight
// and indicator they get, deleting them behind one question, and a selection that must
// not outlive the records it names.
#include "platform/db/ClientDataSet.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/Dialogs.h"

#include <QtTest>

using namespace rpt;

namespace {

struct DialogSpy {
    QList<TDialogRequest> seen;
    TModalResult answer = mrOk;
    TDialogHook previous;
    DialogSpy()
    {
        previous = SetDialogHook([this](TDialogRequest &r) {
            seen.append(r);
            return r.kind == TDialogRequest::ErrorBox ? mrOk : answer;
        });
    }
    ~DialogSpy() { SetDialogHook(previous); }
};

// Ten records n = 1..10 in a multi-select grid.
struct Fixture {
    QWidget window;
    TDBGrid *grid;
    TClientDataSet cds{nullptr, "CDS1"};
    TDataSource src{nullptr, "DataSource1"};

    Fixture()
    {
        cds.FieldDefs().Add("n", ftInteger);
        cds.CreateDataSet();
        for (int i = 1; i <= 10; ++i) {
            cds.Append();
            cds.FieldByName("n")->SetAsInteger(i);
            cds.Post();
        }
        cds.First();
        src.SetDataSet(&cds);
        grid = new TDBGrid(&window);
        grid->SetOptions(grid->Options() | dgMultiSelect);
        grid->SetDataSource(&src);
        grid->setGeometry(0, 0, 200, 220);
        window.resize(220, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        grid->setFocus();
    }
    QList<int> selected() const
    {
        QList<int> out;
        for (int i = 0; i < grid->SelectedRows().Count(); ++i)
            out << grid->SelectedRows().Items(i) + 1;   // as n
        return out;
    }
    void click(int dataRow, Qt::KeyboardModifiers mods = {})
    {
        const QRect r = grid->CellRect(1, 1 + dataRow);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, r.center());
    }
    void key(int k, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(grid, Qt::Key(k), mods);
    }
    int n() const { return cds.FieldByName("n")->AsInteger(); }
};

} // namespace

class TestDBGridSelect : public QObject {
    Q_OBJECT
private slots:
    void picking_data();
    void picking();
    void highlightAndIndicator();
    void deleteSelected_data();
    void deleteSelected();
    void selectionDoesNotOutliveRecords();
};

void TestDBGridSelect::picking_data()
{
    // Each row is a space-separated step script run on a fresh Fixture, where n=1 is current.
    // `expected` lists the selected n in ascending order and `current` is n afterwards. For
    // example, in "ctrl toggles" C1 picks n=2, C3 picks n=4 and a second C1 unpicks n=2. That
    // leaves {4}, with n=2 still current because a Ctrl+click moves the cursor.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("current");
    // c<row> click, C<row> Ctrl+click, S<row> Shift+click, d/u Down/Up, D/U with Shift, P PgDn with Shift.
    QTest::newRow("ctrl toggles") << "C1 C3 C1" << QList<int>{4} << 2;
    // c1 makes n=2 current and is the anchor; Shift+click on row 4 selects every row from the
    // anchor through n=5, and the cursor ends on n=5.
    QTest::newRow("shift click range") << "c1 S4" << QList<int>{2, 3, 4, 5} << 5;
    // The same range picked from the other end gives the same ascending list, but the cursor ends
    // on n=2, where the Shift+click landed.
    QTest::newRow("shift click upwards") << "c4 S1" << QList<int>{2, 3, 4, 5} << 2;
    // A plain click drops all Ctrl picks, including the row it lands on, so nothing is selected
    // and n=4 is current.
    QTest::newRow("plain click clears") << "C1 C2 c3" << QList<int>{} << 4;
    // Each Shift+Down extends the selection from n=1: two steps give 1..3 and leave the cursor on
    // n=3.
    QTest::newRow("shift arrows") << "D D" << QList<int>{1, 2, 3} << 3;
    // Going to n=4 and back with Shift+Up shrinks the range again rather than adding or toggling
    // rows.
    QTest::newRow("shift arrows back") << "D D D U" << QList<int>{1, 2, 3} << 3;
    // An unshifted Down after a keyboard range clears the selection and only moves the cursor.
    QTest::newRow("arrow clears") << "D D d" << QList<int>{} << 4;
    // The Ctrl+click on n=3 also sets the anchor, so the Shift+click extends from it to give 3..5.
    QTest::newRow("ctrl then shift from it") << "C2 S4" << QList<int>{3, 4, 5} << 5;
    // Shift+PgDn from n=1 must reach the last record and select all ten.
    QTest::newRow("shift page") << "P" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << 10;
}

void TestDBGridSelect::picking()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, expected);
    QFETCH(int, current);
    Fixture f;
    // The first char of a token is the operation and the rest is the row; key tokens have no
    // digits, so `row` is 0 and unused, and unknown letters do nothing.
    for (const QString &s : steps.split(' ')) {
        const QChar op = s[0];
        const int row = s.mid(1).toInt();
        if (op == 'c')
            f.click(row);
        else if (op == 'C')
            f.click(row, Qt::ControlModifier);
        else if (op == 'S')
            f.click(row, Qt::ShiftModifier);
        else if (op == 'd')
            f.key(Qt::Key_Down);
        else if (op == 'u')
            f.key(Qt::Key_Up);
        else if (op == 'D')
            f.key(Qt::Key_Down, Qt::ShiftModifier);
        else if (op == 'U')
            f.key(Qt::Key_Up, Qt::ShiftModifier);
        else if (op == 'P')
            f.key(Qt::Key_PageDown, Qt::ShiftModifier);
    }
    QCOMPARE(f.selected(), expected);
    QCOMPARE(f.n(), current);
    // The grid's own current-row test must agree with whether the current n is among the expected
    // picks.
    QCOMPARE(f.grid->SelectedRows().CurrentRowSelected(), expected.contains(current));
}

void TestDBGridSelect::highlightAndIndicator()
{
    Fixture f;
    f.click(2, Qt::ControlModifier);
    f.click(4, Qt::ControlModifier);
    f.click(0);   // current on row 0, selection cleared...
    // The picks are made again after the cursor has moved to n=1, so the selected rows n=3 and n=5
    // are not current and are painted as plain selected rows.
    f.click(2, Qt::ControlModifier);
    f.click(4, Qt::ControlModifier);
    QCOMPARE(f.selected(), (QList<int>{3, 5}));
    // The viewport is sampled one pixel inside each cell's top-left corner, away from the grid
    // lines, and colours are resolved through the grid's palette.
    const QImage img = f.grid->viewport()->grab().toImage();
    const QPalette pal = f.grid->palette();
    auto bg = [&](int dataRow) { return img.pixelColor(f.grid->CellRect(1, 1 + dataRow).topLeft() + QPoint(1, 1)); };
    QCOMPARE(bg(2), toQColor(clHighlight, &pal));
    QCOMPARE(bg(3), toQColor(clWindow, &pal));
    // A dot in the indicator of a selected row that is not the current one.
    const QRect ind = f.grid->CellRect(0, 1 + 2);
    // The indicator cell of row 2 (n=3) is scanned for pixels with gray below 60; four or more
    // count as the dot.
    int dark = 0;
    for (int y = ind.top(); y <= ind.bottom(); ++y)
        for (int x = ind.left(); x <= ind.right(); ++x)
            dark += qGray(img.pixel(x, y)) < 60;
    QVERIFY(dark >= 4);
    // Clearing the option drops the selection.
    f.grid->SetOptions(f.grid->Options() & ~TDBGridOptions(dgMultiSelect));
    QCOMPARE(f.grid->SelectedRows().Count(), 0);
}

void TestDBGridSelect::deleteSelected_data()
{
    QTest::addColumn<QString>("picks");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QList<int>>("left");
    // Picks on rows 1, 3 and 4 are n=2, 4 and 5, and OK deletes exactly those.
    QTest::newRow("several, OK") << "1 3 4" << mrOk << "Delete all selected records?" << QList<int>{1, 3, 6, 7, 8, 9, 10};
    // Cancel deletes nothing and keeps both picks selected, which the selection-count check at the
    // end relies on.
    QTest::newRow("several, Cancel") << "1 3" << mrCancel << "Delete all selected records?"
                                     << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // A single pick on row 5 (n=6) gets the one-record question and deletes n=6, not the current
    // n=1.
    QTest::newRow("one picked elsewhere") << "5" << mrOk << "Delete record?" << QList<int>{1, 2, 3, 4, 5, 7, 8, 9, 10};
    // With no picks, click(1) makes n=2 current, and Ctrl+Delete deletes only that record.
    QTest::newRow("none: current") << "" << mrOk << "Delete record?" << QList<int>{1, 3, 4, 5, 6, 7, 8, 9, 10};
}

void TestDBGridSelect::deleteSelected()
{
    QFETCH(QString, picks);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QList<int>, left);
    Fixture f;
    DialogSpy spy;
    spy.answer = answer;
    for (const QString &p : picks.split(' ', Qt::SkipEmptyParts))
        f.click(p.toInt(), Qt::ControlModifier);
    // Ctrl+clicks leave the cursor on the last pick, so First moves it to n=1; the deletion must
    // then follow the selection and not the cursor.
    if (picks.isEmpty())
        f.click(1);
    else
        f.cds.First();   // the current record is not among the picked ones
    f.key(Qt::Key_Delete, Qt::ControlModifier);
    // However many rows are picked, exactly one question is asked.
    QCOMPARE(spy.seen.size(), 1);
    QCOMPARE(spy.seen[0].text, question);
    QList<int> rows;
    for (int r = 0; r < f.cds.RecordCount(); ++r)
        rows << f.cds.RowValue(r, 0).toInt();
    QCOMPARE(rows, left);
    // After OK, or a single delete, the selection is empty; after Cancel the two picks remain.
    QCOMPARE(f.grid->SelectedRows().Count(), answer == mrCancel ? 2 : 0);
}

void TestDBGridSelect::selectionDoesNotOutliveRecords()
{
    Fixture f;
    f.click(1, Qt::ControlModifier);
    f.click(2, Qt::ControlModifier);
    f.cds.Edit();
    f.cds.FieldByName("n")->SetAsInteger(30);
    // Changing a field value leaves every record at its position, so the selected positions stay
    // valid.
    f.cds.Post();   // same records: kept
    QCOMPARE(f.grid->SelectedRows().Count(), 2);
    f.cds.Insert();   // positions shift: dropped
    QCOMPARE(f.grid->SelectedRows().Count(), 0);
    f.cds.Cancel();
    f.click(1, Qt::ControlModifier);
    f.cds.Close();
    QCOMPARE(f.grid->SelectedRows().Count(), 0);
    // Items on an empty list throws EListError instead of returning a stale position.
    QVERIFY_THROWS_EXCEPTION(EListError, f.grid->SelectedRows().Items(0));
}

QTEST_MAIN(TestDBGridSelect)
#include "tst_dbgridselect.moc"
