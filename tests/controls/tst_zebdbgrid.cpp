// The zebra grid: stripes by screen row through scrolling, titles off, the highlight
// rule with and without stripes, a closed dataset, the cell-style hook with a failure
// that must leave the record where it was, the owner-draw events and the repainting
// setters.
#include "controls/zebdbgrid.h"
#include "platform/db/ClientDataSet.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/FormFile.h"

#include <QtTest>

using namespace rpt;

namespace {

// Counts painted cells, so a test can tell a synchronous repaint from none.
class CountingGrid : public Tzebdbgrid {
public:
    using Tzebdbgrid::Tzebdbgrid;
    // Incremented by every DrawCell call, including cells painted synchronously inside a setter,
    // so a test can compare the count before and after a change.
    int cells = 0;

protected:
    void DrawCell(int col, int row, const QRect &rect, TGridDrawState state) override
    {
        ++cells;
        Tzebdbgrid::DrawCell(col, row, rect, state);
    }
};

// Swaps in a dialog hook for its lifetime: each request is recorded and answered with mrOk, so no
// box waits for a user, and the destructor restores the previous hook. Declared after the Fixture
// in a test, it is destroyed first.
struct DialogSpy {
    QList<TDialogRequest> seen;
    TDialogHook previous;
    DialogSpy()
    {
        previous = SetDialogHook([this](TDialogRequest &r) {
            seen.append(r);
            return mrOk;
        });
    }
    ~DialogSpy() { SetDialogHook(previous); }
};

// 30 records (name, n) in a grid with room for six data rows under the titles.
struct Fixture {
    QWidget window;
    CountingGrid *grid;
    TClientDataSet cds{nullptr, "CDS1"};
    TDataSource src{nullptr, "DataSource1"};

    explicit Fixture(bool persistentColumns = false)
    {
        cds.FieldDefs().Add("name", ftString, 20);
        cds.FieldDefs().Add("n", ftInteger);
        cds.CreateDataSet();
        for (int i = 1; i <= 30; ++i) {
            cds.Append();
            cds.FieldByName("name")->SetAsString(QStringLiteral("row %1").arg(i));
            cds.FieldByName("n")->SetAsInteger(i);
            cds.Post();
        }
        cds.First();
        src.SetDataSet(&cds);
        grid = new CountingGrid(&window, "zebdbgrid1");
        if (persistentColumns) {
            grid->Columns().Add()->SetFieldName("name");
            grid->Columns().Add()->SetFieldName("n");
        }
        grid->SetDataSource(&src);
        // 17 for the title row plus 6 × 17 for the data rows at the default row height, plus 2 +
        // 20 more, gives 141 pixels. Without titles, the freed 17 pixels fit a seventh data row.
        grid->setGeometry(0, 0, 260, 17 + 6 * 17 + 2 + 20);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    QImage shot() const { return grid->viewport()->grab().toImage(); }
    // The background of a data cell, at a pixel the text never reaches.
    QColor cell(const QImage &img, int dataCol, int dataRow) const
    {
        // CellRect takes grid coordinates, so the indicator column and the title row are added to
        // turn a data column and row into a grid cell.
        const QRect r = grid->CellRect(grid->IndicatorOffset() + dataCol, grid->TitleOffset() + dataRow);
        return img.pixelColor(r.left() + 1, r.top() + 1);
    }
    QColor color(TColor c) const
    {
        const QPalette pal = grid->palette();
        return toQColor(c, &pal);
    }
};

} // namespace

class TestZebDBGrid : public QObject {
    Q_OBJECT
private slots:
    void stripesByScreenRow_data();
    void stripesByScreenRow();
    void highlight_data();
    void highlight();
    void closedDataset();
    void disabledTextNotGreyed();
    void cellStyleHook();
    void failingCellStyleKeepsRecord();
    void ownerDrawEvents_data();
    void ownerDrawEvents();
    void settersAndScrollRepaintAtOnce();
    void defaults();
    void loadingPaintsPlainColour();
    void formDescription();
};

void TestZebDBGrid::stripesByScreenRow_data()
{
    QTest::addColumn<bool>("titles");
    QTest::addColumn<int>("moveBy");
    QTest::addColumn<int>("top");
    QTest::newRow("start") << true << 0 << 0;
    // The first record is on screen row 0. Moving 6 reaches the seventh record, one past the six
    // rows shown, so the grid scrolls by one and TopRecord becomes 1. Moving 11 reaches the
    // twelfth, which ends up on the last row with TopRecord 6.
    QTest::newRow("scroll by one") << true << 6 << 1;
    QTest::newRow("scroll by a page") << true << 11 << 6;
    QTest::newRow("titles off") << false << 0 << 0;
    // With titles off there is room for seven data rows, so it takes a move of 7, not 6, to scroll
    // by one.
    QTest::newRow("titles off, by one") << false << 7 << 1;
}

void TestZebDBGrid::stripesByScreenRow()
{
    QFETCH(bool, titles);
    QFETCH(int, moveBy);
    QFETCH(int, top);
    Fixture f;
    if (!titles)
        f.grid->SetOptions(f.grid->Options() & ~TDBGridOptions(dgTitles));
    f.grid->SetZebra(true);
    const QImage before = f.shot();
    f.cds.MoveBy(moveBy);
    QCOMPARE(f.grid->TopRecord(), top);
    const QImage img = f.shot();
    const QColor aqua = f.color(clAqua);
    const QColor plain = f.color(clWindow);
    // Stripes follow the screen row, not the record: odd rows take the zebra colour and even rows
    // the window colour, whatever TopRecord is.
    for (int r = 0; r < 6; ++r) {
        if (f.grid->Row() == f.grid->TitleOffset() + r)
            continue;   // the current cell of the first column may show the focus mark
        for (int c = 0; c < 2; ++c)
            QCOMPARE(f.cell(img, c, r), r % 2 ? aqua : plain);
    }
    // The title row and the indicator column are never striped.
    if (titles)
        QCOMPARE(img.pixelColor(f.grid->CellRect(1, 0).topLeft() + QPoint(3, 3)), f.color(clBtnFace));
    // Data row 1 is a striped row, yet its indicator cell keeps the button face colour.
    QCOMPARE(img.pixelColor(f.grid->CellRect(0, f.grid->TitleOffset() + 1).topLeft() + QPoint(1, 1)),
             f.color(clBtnFace));
    // Scrolled by an odd number of rows, the record on a row took the other colour.
    if (top % 2 == 1)
        QCOMPARE(f.cell(before, 1, 2), plain);   // record 3 plain at row 2, striped at row 1
}

void TestZebDBGrid::highlight_data()
{
    QTest::addColumn<bool>("zebra");
    QTest::addColumn<bool>("rowSelect");
    QTest::newRow("plain cell") << false << false;
    QTest::newRow("plain row select") << false << true;
    QTest::newRow("zebra cell") << true << false;
    QTest::newRow("zebra row select") << true << true;
}

void TestZebDBGrid::highlight()
{
    QFETCH(bool, zebra);
    QFETCH(bool, rowSelect);
    Fixture f;
    TDBGridOptions o = f.grid->Options() | dgAlwaysShowSelection;
    if (rowSelect)
        o |= dgRowSelect;
    f.grid->SetOptions(o);
    f.grid->SetZebra(zebra);
    // Next moves from the first record to the second, which is on data row 1.
    f.cds.Next();   // current record on data row 1, a striped row
    const QImage img = f.shot();
    const QColor highlight = f.color(clHighlight);
    const QColor own = zebra ? f.color(clAqua) : f.color(clWindow);
    // With striping on, the current cell shows its stripe colour instead of the highlight, even
    // with dgAlwaysShowSelection.
    QCOMPARE(f.cell(img, 0, 1), zebra ? own : highlight);
    // The second column is highlighted only with the whole row selected.
    QCOMPARE(f.cell(img, 1, 1), (!zebra && rowSelect) ? highlight : own);
    // Data row 2 is an even row and not current, so it is plain in all four cases.
    QCOMPARE(f.cell(img, 0, 2), f.color(clWindow));
}

void TestZebDBGrid::closedDataset()
{
    Fixture f(true);
    f.grid->Columns()[1]->SetColor(clYellow);
    f.grid->SetZebra(true);
    f.cds.Close();
    const QImage img = f.shot();
    // The one data row a closed grid shows is only filled with the column colour: no
    // text, no focus mark.
    QCOMPARE(f.grid->ShownRowCount(), 1);
    // Grid column 2 is the second data column, the one given clYellow, because column 0 is the
    // indicator. Row 1 is the first row under the titles.
    const QRect rect = f.grid->CellRect(2, 1);
    // Every pixel of the cell is checked, so any text or focus rectangle would fail the test.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            QCOMPARE(img.pixelColor(x, y), f.color(clYellow));
}

void TestZebDBGrid::disabledTextNotGreyed()
{
    Fixture f;
    f.grid->setEnabled(false);
    const QImage img = f.shot();
    // Grid cell (1, 2) is the first data column on the second data row, which holds a record name.
    const QRect r = f.grid->CellRect(1, 2);
    int darkest = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            darkest = qMin(darkest, qGray(img.pixel(x, y)));
    // qGray runs from 0 to 255. A value under 60 means some text pixel was drawn dark and not in a
    // greyed colour.
    QVERIFY2(darkest < 60, qPrintable(QString::number(darkest)));
}

void TestZebDBGrid::cellStyleHook()
{
    Fixture f(true);
    // This third column names a field the dataset lacks, so it has no field and the hook must not
    // be called for it.
    TColumn *noField = f.grid->Columns().Add();
    noField->SetFieldName("missing");
    f.grid->SetZebra(true);
    struct Call {
        QString field;
        TColor color;
        int row;
    };
    QList<Call> calls;
    // The hook receives the colour after striping. On screen row 2 it recolours only the name
    // column and hands back a font object different from the one it was given.
    f.grid->OnCellStyle = [&](QObject *sender, TField *field, TColor &color, TFont &font, int row) {
        QCOMPARE(sender, f.grid);
        calls.append({field->FieldName(), color, row});
        if (row == 2 && field->FieldName() == "name") {
            color = clRed;
            font = TFont::msSansSerif();   // another font handed back
            font.Color = clWhite;
        }
    };
    const QImage img = f.shot();
    // Once per cell with a field, with the stripe colour already applied; row = screen row.
    QCOMPARE(calls.size(), 6 * 2);
    for (const Call &c : calls) {
        QVERIFY(c.field == "name" || c.field == "n");
        QCOMPARE(c.color, c.row % 2 ? clAqua : clWindow);
    }
    QCOMPARE(f.cell(img, 0, 2), f.color(clRed));
    // The "n" cell on row 2 keeps the plain colour: the hook's change for "name" must not leak
    // into the next cell.
    QCOMPARE(f.cell(img, 1, 2), f.color(clWindow));
}

void TestZebDBGrid::failingCellStyleKeepsRecord()
{
    Fixture f;
    DialogSpy spy;
    // From record 1, moving by 2 makes record 3 current, which is what the assertions below expect
    // after the paint.
    f.cds.MoveBy(2);
    // Painting moves the data link through the records of each screen row. Throwing on row 4
    // interrupts that, and afterwards both the dataset and the link must be back on record 3.
    f.grid->OnCellStyle = [](QObject *, TField *, TColor &, TFont &, int row) {
        if (row == 4)
            throw Exception("style failed");
    };
    f.shot();
    QCOMPARE(f.cds.RecNo(), 3);
    QCOMPARE(f.grid->DataLink()->ActiveRecord(), f.cds.CurrentRow());
    QCOMPARE(f.cds.FieldByName("n")->AsInteger(), 3);
    // The error box is polled for with QTRY_COMPARE because it may be raised after the paint
    // returns.
    QTRY_COMPARE(spy.seen.size(), 1);
    QCOMPARE(spy.seen[0].kind, TDialogRequest::ErrorBox);
    QVERIFY(spy.seen[0].text.startsWith("style failed"));
}

void TestZebDBGrid::ownerDrawEvents_data()
{
    QTest::addColumn<bool>("persistent");
    QTest::addColumn<bool>("defaultDrawing");
    QTest::newRow("default columns") << false << true;
    QTest::newRow("persistent columns") << true << true;
    QTest::newRow("no default drawing") << false << false;
}

void TestZebDBGrid::ownerDrawEvents()
{
    QFETCH(bool, persistent);
    QFETCH(bool, defaultDrawing);
    Fixture f(persistent);
    f.grid->SetZebra(true);
    f.grid->SetDefaultDrawing(defaultDrawing);
    int dataCells = 0;
    QList<int> columnRows;
    // OnDrawDataCell fires only for default columns (6 rows × 2 fields = 12). With persistent
    // columns only OnDrawColumnCell is used.
    f.grid->OnDrawDataCell = [&](TCustomDBGrid *, const QRect &, TField *, TGridDrawState) { ++dataCells; };
    f.grid->OnDrawColumnCell = [&](TCustomDBGrid *g, const QRect &rect, int dataCol, TColumn *, TGridDrawState) {
        if (dataCol == 0)
            columnRows << (rect.top() - g->CellRect(1, 1).top()) / 17;
    };
    const QImage img = f.shot();
    QCOMPARE(dataCells, persistent ? 0 : 12);
    QCOMPARE(columnRows, (QList<int>{0, 1, 2, 3, 4, 5}));
    // Without default drawing the cells are left to the handlers: no text, no fill.
    if (!defaultDrawing)
        QCOMPARE(f.cell(img, 1, 1), f.color(clWindow));
}

void TestZebDBGrid::settersAndScrollRepaintAtOnce()
{
    Fixture f;
    // Delivers the paints still pending from showing the window, so the counter only grows because
    // of the change under test.
    QCoreApplication::processEvents();
    auto painted = [&](const std::function<void()> &change) {
        const int before = f.grid->cells;
        change();   // no event processing: the paint must have happened inside
        return f.grid->cells > before;
    };
    // SetZebra(false) on a grid where it is already false still repaints at once.
    QVERIFY(painted([&] { f.grid->SetZebra(false); }));            // unchanged value
    QVERIFY(painted([&] { f.grid->SetZebraColor(clYellow); }));    // striping off
    QVERIFY(painted([&] { f.grid->SetZebraFontColor(clRed); }));
    // On a plain grid, scrolling by 8 queues its repaint for the event loop. The events are then
    // processed so the next check starts from a settled grid.
    QVERIFY(!painted([&] { f.cds.MoveBy(8); }));                   // plain grid: paints later
    QCoreApplication::processEvents();
    f.grid->SetZebra(true);
    QVERIFY(painted([&] { f.cds.MoveBy(1); }));
    // Row 1 is striped in the yellow set earlier while striping was off, so that setter kept its
    // value.
    QCOMPARE(f.cell(f.shot(), 1, 1), f.color(clYellow));
}

void TestZebDBGrid::defaults()
{
    Tzebdbgrid g;
    QCOMPARE(g.Zebra(), false);
    QCOMPARE(g.ZebraColor(), TColor(0x00FFFF00));
    QCOMPARE(g.ZebraFontColor(), TColor(0xFF000008));
    // The zebra grid adds no options of its own over the standard grid defaults.
    QCOMPARE(g.Options(), DefaultDBGridOptions);
    QCOMPARE(g.DefaultRowHeight(), 17);
}

void TestZebDBGrid::loadingPaintsPlainColour()
{
    Fixture f;
    f.grid->SetColor(clYellow);
    f.grid->SetZebra(true);
    // While the loading flag is set, every cell, striped rows and title cells included, is filled
    // with the grid's Color.
    f.grid->SetComponentStateFlags(csLoading, true);
    const QImage img = f.shot();
    for (int r = 0; r < 3; ++r)
        QCOMPARE(f.cell(img, 0, r), f.color(clYellow));
    QCOMPARE(img.pixelColor(f.grid->CellRect(1, 0).topLeft() + QPoint(3, 3)), f.color(clYellow));
    // Loaded clears the loading state, and the next paint shows the stripe on row 1 again.
    f.grid->Loaded();
    QCOMPARE(f.cell(f.shot(), 0, 1), f.color(clAqua));
}

void TestZebDBGrid::formDescription()
{
    Fixture f(true);
    f.grid->Columns()[0]->SetReadOnly(true);
    f.grid->Columns()[0]->Title().SetCaption(QString::fromUtf8("名稱"));
    f.grid->Columns()[1]->SetWidth(40);
    // Each call serialises the grid's current state, so the same lambda checks the description
    // both before and after the setters below.
    auto stored = [&] { return WriteComponent(f.grid); };
    // Defaults are not written; Zebra and its colours only where they differ.
    QString text = stored();
    // The pattern needs exactly two spaces of indent, so it matches only properties of the grid
    // itself. Column properties such as ReadOnly, indented by six spaces, can still appear.
    for (const char *absent : {"Zebra", "Options", "Color", "DefaultDrawing", "ReadOnly", "Align"})
        QVERIFY2(!text.contains(QString("\n  %1 =").arg(absent)), qPrintable(text));
    QVERIFY(text.contains("  DataSource = DataSource1\n"));
    QVERIFY2(text.contains("  Columns = <\n    item\n      FieldName = 'name'\n      ReadOnly = True\n"
                           "      Title.Caption = #21517#31281\n      Width = "),
             qPrintable(text));
    QVERIFY(text.contains("    item\n      FieldName = 'n'\n      Width = 40\n    end>\n"));
    f.grid->SetZebra(true);
    f.grid->SetZebraFontColor(clRed);
    f.grid->SetOptions(f.grid->Options() & ~TDBGridOptions(dgIndicator | dgConfirmDelete));
    // 8454143 is 0x0080FFFF, which is why it is written back in hex form.
    f.grid->SetColor(8454143);
    TFont title = TFont::mingLiU();
    title.Style = fsBold;
    f.grid->SetTitleFont(title);
    text = stored();
    QVERIFY2(text.contains("  TitleFont.Charset = CHINESEBIG5_CHARSET\n  TitleFont.Color = clWindowText\n"
                           "  TitleFont.Height = -13\n  TitleFont.Name = #32048#26126#39636\n"
                           "  TitleFont.Style = [fsBold]\n"),
             qPrintable(text));
    QVERIFY(!text.contains("  Font."));
    QVERIFY2(text.contains("  Zebra = True\n"), qPrintable(text));
    // ZebraColor was never changed from its default, so it is left out even though Zebra is now
    // on.
    QVERIFY(!text.contains("  ZebraColor"));
    QVERIFY(text.contains("  ZebraFontColor = clRed\n"));
    QVERIFY(text.contains("  Color = $0080FFFF\n"));
    QVERIFY(text.contains("  Options = [dgEditing, dgTitles, dgColumnResize, dgColLines, dgRowLines, dgTabs, "
                          "dgCancelOnExit]\n"));

    QWidget form2;
    TReader reader;
    // The text names its data source only by name, so the reader maps that name back to the
    // fixture's source object.
    reader.ResolveReference = [&](const QString &n) -> QObject * { return n == "DataSource1" ? &f.src : nullptr; };
    auto *g = qobject_cast<Tzebdbgrid *>(reader.ReadComponent(text, &form2));
    QVERIFY(g);
    QVERIFY(!g->Loading());
    QCOMPARE(g->Zebra(), true);
    QCOMPARE(g->ZebraColor(), clAqua);
    QCOMPARE(g->ZebraFontColor(), clRed);
    QCOMPARE(g->Color(), TColor(8454143));
    QCOMPARE(g->Options(), f.grid->Options());
    QCOMPARE(g->DataSource(), &f.src);
    QCOMPARE(g->TitleFont(), title);
    QCOMPARE(g->Columns().State(), csCustomized);
    QCOMPARE(g->Columns().Count(), 2);
    QVERIFY(g->Columns()[0]->ReadOnly());
    QCOMPARE(g->Columns()[0]->Title().Caption(), QString::fromUtf8("名稱"));
    QCOMPARE(g->Columns()[1]->Width(), 40);
    // Writing the read grid again gives identical text, so every property survives the round trip
    // unchanged.
    QCOMPARE(WriteComponent(g), text);
}

QTEST_MAIN(TestZebDBGrid)
#include "tst_zebdbgrid.moc"
