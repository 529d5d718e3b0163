// The main window's controls: layout, grids, buttons, menus and the keyboard rules of
// the parameter grid. The data components and the commands are in FrmRptDlg.cpp.
#include "app/FrmRptDlg.h"

#include "controls/zebdbgrid.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/Menus.h"
#include "platform/forms/SkinGrid.h"

#include <QApplication>
#include <QKeyEvent>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the registration is wrapped in a
// file-scope function that picture() can call from inside rpt.
static void initLauncherResources() { Q_INIT_RESOURCE(rptdlg); }

namespace rpt {

namespace {
// Loads one of the window's bitmaps by base name: picture("exit") reads
// :/rptdlg/app/pictures/exit.bmp, and a file that is not there gives a null pixmap.
QPixmap picture(const char *name)
{
    // Called on every load, so the resource is registered before the first picture is read,
    // whichever caller comes first.
    initLauncherResources();
    return QPixmap(QStringLiteral(":/rptdlg/app/pictures/%1.bmp").arg(QLatin1String(name)));
}
} // namespace

// ---------------------------------------------------------------------------------------
// Keyboard

void TFormRptDlg::zebdbgrid2KeyPress(QObject *, QChar &Key)
{
    // Enter moves on to the next value: a Tab goes through the input queue, so it is
    // handled after the grid has finished with the Enter.
    if (Key == QChar(13)) {
        // Key is left as it is, so the grid still handles the Enter itself; with no focused widget
        // nothing is posted, and other keys pass through untouched.
        if (QWidget *target = QApplication::focusWidget())
            QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
    }
}

// Builds the whole control tree with design-time bounds; the grids take DataSource1, DataSource2
// and DataSource3 by pointer, so the data components must already exist when this runs.
void TFormRptDlg::CreateControls()
{
    using namespace std::placeholders;
    const TColor lightYellow = 8454143; // the window's frame strips and result grid
    SetCaption(QString::fromUtf8("報表印製"));
    SetClientSize(673, 309);
    SetPosition(poScreenCenter);
    SetFormStyle(fsStayOnTop);
    SetBorderIcons(0);
    SetColor(clBtnFace);
    // Runs after SetBorderIcons(0) so that its fallback, which gives the frame a system menu when
    // the skin fails to load, is not undone.
    CreateSkin();

    auto panel = [](QWidget *parent, const char *name, TAlign align, int l, int t, int w, int h) {
        auto *p = new TPanel(parent, QString::fromLatin1(name));
        p->SetBounds(l, t, w, h);
        p->SetAlign(align);
        return p;
    };
    // Four 6-pixel strips ring the 673×309 client area: the bottom one starts at 309 - 6 = 303 and
    // the sides are 309 - 12 = 297 high, leaving Panel5 661 by 297.
    Panel1 = panel(this, "Panel1", alTop, 0, 0, 673, 6);
    Panel2 = panel(this, "Panel2", alBottom, 0, 303, 673, 6);
    Panel3 = panel(this, "Panel3", alLeft, 0, 6, 6, 297);
    Panel4 = panel(this, "Panel4", alRight, 667, 6, 6, 297);
    for (TPanel *p : {Panel1, Panel2, Panel3, Panel4}) {
        p->SetBevelOuter(bvNone);
        p->SetColor(lightYellow);
    }
    Panel5 = panel(this, "Panel5", alClient, 6, 6, 661, 297);
    Panel5->SetColor(clWhite);
    Panel5->SetBevelOuter(bvRaised);

    // Tab order: the right side (parameter grid first) before the report list.
    Panel6 = panel(Panel5, "Panel6", alClient, 332, 1, 328, 295);
    Panel6->SetBevelOuter(bvRaised);
    bsSkinPanel1 = panel(Panel5, "bsSkinPanel1", alLeft, 1, 1, 328, 295);
    bsSkinPanel1->SetBorderStyle(bsSingle);
    bsSkinPanel1->SetBevelOuter(bvNone);
    // Inside Panel5's 1-pixel bevel, the list takes x 1 to 328, the splitter 329 to 331 and Panel6
    // starts at 332; each side is 328 wide.
    Splitter1 = new TSplitter(Panel5, QStringLiteral("Splitter1"));
    Splitter1->SetBounds(329, 1, 3, 295);
    Splitter1->SetAlign(alLeft);
    Splitter1->SetMinSize(30);

    // The zebra grid with its stripes off paints as a plain data grid.
    zebdbgrid2 = new Tzebdbgrid(Panel6, QStringLiteral("zebdbgrid2"));
    zebdbgrid2->SetZebra(false);
    zebdbgrid2->setGeometry(1, 1, 326, 104);
    zebdbgrid2->SetAlign(alTop);
    zebdbgrid2->SetBorderStyle(bsNone);
    // The parameter grid shows the rows behind DataSource2 in two columns; the label column is
    // read-only, so editing only ever changes default_value.
    zebdbgrid2->SetDataSource(DataSource2);
    {
        TColumn *label = zebdbgrid2->Columns().Add();
        label->SetFieldName(QStringLiteral("params_label"));
        label->SetReadOnly(true);
        label->SetWidth(89);
        label->Title().SetCaption(QString::fromUtf8("欄位說明"));
        TColumn *value = zebdbgrid2->Columns().Add();
        value->SetFieldName(QStringLiteral("default_value"));
        value->SetWidth(121);
        value->Title().SetCaption(QString::fromUtf8("查詢值"));
    }
    // Each key typed in the parameter grid reaches zebdbgrid2KeyPress, which turns an Enter into a
    // posted Tab.
    zebdbgrid2->OnKeyPress = std::bind(&TFormRptDlg::zebdbgrid2KeyPress, this, _1, _2);

    Panel7 = panel(Panel6, "Panel7", alClient, 1, 105, 326, 189);
    Panel7->SetColor(clWhite);
    Panel7->SetBevelOuter(bvRaised);
    Panel8 = panel(Panel7, "Panel8", alTop, 1, 1, 324, 34);
    Panel8->SetColor(clWhite);
    Panel8->SetBevelOuter(bvRaised);
    DBGrid1 = new TDBGrid(Panel7);
    DBGrid1->SetName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(1, 35, 324, 153);
    DBGrid1->SetAlign(alClient);
    DBGrid1->SetColor(lightYellow);
    DBGrid1->SetOptions(TDBGridOptions(dgColumnResize) | dgTabs | dgConfirmDelete | dgCancelOnExit);
    // Read-only and out of the tab order: the result behind DataSource3 is only viewed, and Tab
    // from the parameter grid does not stop in it.
    DBGrid1->SetReadOnly(true);
    DBGrid1->SetTabStop(false);
    DBGrid1->SetDataSource(DataSource3);

    // The report list, created after the parameter grid so that the keyboard starts
    // there: typing at start-up must change a parameter value, not a report's name.
    bsSkinScrollBar2 = new TbsSkinScrollBar(bsSkinPanel1, Qt::Vertical, QStringLiteral("bsSkinScrollBar2"));
    bsSkinScrollBar2->SetBounds(309, 1, 18, 273);
    bsSkinScrollBar2->SetAlign(alRight);
    bsSkinScrollBar2->SetVisible(false);
    bsSkinScrollBar1 = new TbsSkinScrollBar(bsSkinPanel1, Qt::Horizontal, QStringLiteral("bsSkinScrollBar1"));
    bsSkinScrollBar1->SetBounds(1, 274, 326, 20);
    bsSkinScrollBar1->SetAlign(alBottom);
    bsSkinDBGrid1 = new TbsSkinDBGrid(bsSkinPanel1);
    bsSkinDBGrid1->SetName(QStringLiteral("bsSkinDBGrid1"));
    bsSkinDBGrid1->SetBounds(1, 1, 308, 273);
    bsSkinDBGrid1->SetAlign(alClient);
    // bsSkinData1 is created before CreateSkin's try block, so the grid and both bars get a valid
    // skin object even when the skin file did not load.
    bsSkinDBGrid1->SetSkinData(bsSkinData1);
    bsSkinScrollBar1->SetSkinData(bsSkinData1);
    bsSkinScrollBar2->SetSkinData(bsSkinData1);
    bsSkinDBGrid1->SetHScrollBar(bsSkinScrollBar1);
    bsSkinDBGrid1->SetVScrollBar(bsSkinScrollBar2);
    bsSkinDBGrid1->SetDataSource(DataSource1);
    {
        // The definition number is a hidden column, so the list shows names only while rpt_id
        // stays among the grid's columns.
        TColumn *id = bsSkinDBGrid1->Columns().Add();
        id->SetFieldName(QStringLiteral("rpt_id"));
        id->SetVisible(false);
        bsSkinDBGrid1->Columns().Add()->SetFieldName(QStringLiteral("rpt_name"));
    }

    // Every command button goes on Panel8, flat and transparent, with its handler bound to this
    // window; hand selects the pointing-hand cursor.
    auto button = [this](const char *name, const QString &caption, int l, int t, int w, int h, bool hand,
                         void (TFormRptDlg::*handler)(QObject *)) {
        auto *b = new TSpeedButton(Panel8, QString::fromLatin1(name));
        b->SetBounds(l, t, w, h);
        b->SetCaption(caption);
        b->SetFlat(true);
        b->SetTransparent(true);
        b->SetSpacing(4);
        if (hand)
            b->SetCursor(crHandPoint);
        b->OnClick = std::bind(handler, this, std::placeholders::_1);
        return b;
    };
    // Left to right across Panel8: query at x 3, preview at 73, print at 143 and exit at 214, each
    // 70 wide; C and D stack at the right end with tops 1 and 16.
    SpeedButton1 = button("SpeedButton1", QString::fromUtf8("查詢"), 3, 2, 70, 31, true, &TFormRptDlg::SpeedButton1Click);
    SpeedButton2 = button("SpeedButton2", QString::fromUtf8("預覽"), 73, 2, 70, 31, true, &TFormRptDlg::SpeedButton2Click);
    SpeedButton4 = button("SpeedButton4", QString::fromUtf8("列印"), 143, 2, 70, 31, true, &TFormRptDlg::SpeedButton4Click);
    SpeedButton3 = button("SpeedButton3", QString::fromUtf8("離開"), 214, 1, 70, 32, true, &TFormRptDlg::SpeedButton3Click);
    SpeedButton5 = button("SpeedButton5", QStringLiteral("C"), 285, 1, 36, 16, false, &TFormRptDlg::SpeedButton5Click);
    // D is bound to SpeedButton5Click as well, and both small buttons open PopupMenu2, so C and D
    // behave alike.
    SpeedButton6 = button("SpeedButton6", QStringLiteral("D"), 286, 16, 36, 16, false, &TFormRptDlg::SpeedButton5Click);
    SpeedButton1->SetGlyph(picture("query"));
    const QPixmap printer = picture("printer");
    SpeedButton2->SetGlyph(printer);
    SpeedButton4->SetGlyph(printer);
    SpeedButton3->SetGlyph(picture("exit"));

    PopupMenu1 = new TPopupMenu(this, QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->AddItem(QStringLiteral("N1"), QString::fromUtf8("報表新增"), std::bind(&TFormRptDlg::N1Click, this, _1));
    N2 = PopupMenu1->AddItem(QStringLiteral("N2"), QString::fromUtf8("報表修改"), std::bind(&TFormRptDlg::N2Click, this, _1));
    N3 = PopupMenu1->AddItem(QStringLiteral("N3"), QString::fromUtf8("報表刪除"), std::bind(&TFormRptDlg::N3Click, this, _1));
    bsSkinDBGrid1->SetPopupMenu(PopupMenu1);
    PopupMenu2 = new TPopupMenu(this, QStringLiteral("PopupMenu2"));
    Replace1 = PopupMenu2->AddItem(QStringLiteral("Replace1"), QStringLiteral("ReplaceFilePath"),
                                   std::bind(&TFormRptDlg::Replace1Click, this, _1));
    SpeedButton5->SetPopupMenu(PopupMenu2);
    SpeedButton6->SetPopupMenu(PopupMenu2);

    OnActivate = std::bind(&TFormRptDlg::FormActivate, this, _1);
    OnClose = std::bind(&TFormRptDlg::FormClose, this, _1, _2);
}

// The window owns all four skin components; they are created before the skin file is read, so they
// exist whatever the load does.
void TFormRptDlg::CreateSkin()
{
    bsResourceStrData1 = new TbsResourceStrData(this, QStringLiteral("bsResourceStrData1"));
    bsCompressedStoredSkin1 = new TbsCompressedStoredSkin(this, QStringLiteral("bsCompressedStoredSkin1"));
    bsSkinData1 = new TbsSkinData(this, QStringLiteral("bsSkinData1"));
    bsSkinData1->SetEnableSkinEffects(true);
    bsSkinData1->SetResourceStrData(bsResourceStrData1);
    bsBusinessSkinForm1 = new TbsBusinessSkinForm(this, QStringLiteral("bsBusinessSkinForm1"));
    // A throw from any of these steps skips the links that follow it; only the platform's
    // Exception is caught, and other exceptions pass on to the caller.
    try {
        bsCompressedStoredSkin1->LoadFromCompressedFile(QStringLiteral(":/rptdlg/skin/tool.in1"));
        bsSkinData1->SetCompressedStoredSkin(bsCompressedStoredSkin1);
        bsBusinessSkinForm1->SetSkinData(bsSkinData1);
    } catch (const Exception &) {
        // Without its skin the window keeps a plain frame that can still be closed.
        SetBorderIcons(biSystemMenu);
    }
}

} // namespace rpt
