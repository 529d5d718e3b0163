/*
 * Builds the report definition editor entirely in code. Its data-aware controls are bound to two
 * data sources of the launcher window, looked up by name each time a control is wired. DataSource1
 * holds the definition (name, order, template path, SQL script, footer) and DataSource2 holds its
 * parameter rows. The save, discard, file and designer buttons act on the dataset behind
 * DataSource1. Every template path that enters the definition goes through assignTemplatePath.
 * Closing the window always frees it. An optional template designer can be installed through
 * SetTemplateDesigner; while none is set, the design button falls back to the built-in
 * TReportDesigner component.
 */
#include "maintenance/FrmRptEdit.h"

#include "controls/DBSBtn.h"
#include "maintenance/ImageControls.h"
#include "platform/core/CodePage.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/ExtCtrls.h"

#include <utility>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the resource registration is wrapped at
// file scope.
static void initMaintenanceResources() { Q_INIT_RESOURCE(maintenance); }

namespace rpt {

namespace {

// A colour given as a plain integer. It is used for the definition panel, the parameter title and
// button bars, and the parameter grid.
const TColor paleBlue = 16771304; // panels and grid of the editor

QImage picture(const char *name)
{
    // A function-local static is initialised once, on the first call. The resources are therefore
    // registered just before the first picture is loaded, and never again.
    static const bool loaded = (initMaintenanceResources(), true);
    Q_UNUSED(loaded);
    // A name with no matching bitmap in the resources gives a null QImage; no error is raised.
    return QImage(QStringLiteral(":/rptdlg/maintenance/pictures/%1.bmp").arg(QLatin1String(name)));
}

TPanel *panel(QWidget *parent, const char *name, TAlign align, QRect bounds, TColor color)
{
    auto *p = new TPanel(parent, QString::fromLatin1(name));
    p->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    p->SetAlign(align);
    p->SetColor(color);
    return p;
}

// AutoSize is turned off so the label keeps the bounds given here rather than sizing itself to its
// caption.
TLabel *fixedLabel(QWidget *parent, const char *name, const QString &caption, QRect bounds)
{
    auto *l = new TLabel(parent, QString::fromLatin1(name));
    l->SetAutoSize(false);
    l->SetCaption(caption);
    l->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    return l;
}

// The dataset behind a definition control; an editor opened without the launcher
// window has none.
TDataSet *definitionDataSet(TDataSource *ds)
{
    // Throwing here, rather than returning null, stops every handler before it touches any data.
    if (!ds || !ds->DataSet())
        throw Exception(QString::fromUtf8("找不到報表主檔 (FormRptDlg.DataSource1)"));
    return ds->DataSet();
}

// Puts a chosen or designed template path into the definition. A path longer than the
// field would be stored cut, naming a file that does not exist: it is refused, and the
// definition keeps the path it had.
void assignTemplatePath(TDataSet *ds, const QString &path)
{
    TField *field = ds->FieldByName(QStringLiteral("rpt_tempfile"));
    // A Size of 0 or less disables the check at the next step.
    const int limit = field->Size();
    // The length is counted in CP950 bytes, where a Chinese character takes 2. For example, 30
    // ASCII characters plus 12 Chinese characters make 54 bytes, so that path is refused by a
    // field of size 50.
    const qsizetype bytes = cp950::byteLength(path);
    if (limit > 0 && bytes > limit)
        throw Exception(QString::fromUtf8("報表檔路徑最長 %1 個字元（中文字算 2 個），這個路徑有 %2 個，未採用：%3")
                            .arg(limit)
                            .arg(bytes)
                            .arg(path));
    field->SetAsString(path);
}

} // namespace

namespace {
TTemplateDesigner &templateDesigner()
{
    // The designer starts as an empty std::function, so the design button takes its fallback path
    // until SetTemplateDesigner installs one.
    static TTemplateDesigner designer;
    return designer;
}
} // namespace

TTemplateDesigner SetTemplateDesigner(TTemplateDesigner designer)
{
    // std::exchange stores the new designer and hands back the old one, so a caller can restore it
    // later. Passing an empty function switches back to the fallback.
    return std::exchange(templateDesigner(), std::move(designer));
}

void TReportDesigner::Show()
{
    // Without a report, Show returns early and Shown stays false.
    if (!m_report)
        return;
    m_shown = true;
}

TDataSource *LauncherDataSource(const QString &name)
{
    // The lookup key is the launcher form's name, a dot, then the component name. qobject_cast
    // gives null both when nothing is found and when the component is not a data source; controls
    // then get a null source.
    return qobject_cast<TDataSource *>(FindGlobalComponent(QStringLiteral("FormRptDlg.") + name));
}

void ShowReportEditor()
{
    auto *editor = new TFormRptEdit();
    // The editor may free itself during the modal run because of caFree, so the guard is a
    // QPointer. If the editor is already gone, the delete below receives null and does nothing.
    QPointer<TFormRptEdit> alive(editor);
    try {
        editor->ShowModal();
    } catch (...) {
        // On normal return nothing is deleted here: closing the editor already freed it.
        delete alive.data();
        throw;
    }
}

TFormRptEdit::TFormRptEdit(QWidget *owner) : TForm(owner)
{
    using namespace std::placeholders;
    setObjectName(QStringLiteral("FormRptEdit"));
    SetCaption(QString::fromUtf8("報表編輯"));
    SetPosition(poDesigned);
    SetBounds(244, 287, 777, 498);
    SetColor(clBtnFace);
    SetFont(TFont::msSansSerif(-11));

    // Children keep their designed bounds until everything is there, then take their
    // places in the designed order.
    DisableAlign();
    CreateCommandBar();
    CreateFooter();
    // Panel3 and Panel4 are plain white strips that pad the left and right edges between the
    // command bar and the footer.
    Panel3 = panel(this, "Panel3", alLeft, {0, 41, 10, 348}, clWhite);
    Panel3->SetBevelOuter(bvNone);
    Panel4 = panel(this, "Panel4", alRight, {767, 41, 10, 348}, clWhite);
    Panel4->SetBevelOuter(bvNone);
    CreateParameterArea();
    CreateDefinitionPanel();
    EnableAlign();

    OpenDialog1 = new TOpenDialog(this, QStringLiteral("OpenDialog1"));
    OpenDialog1->Filter = QStringLiteral("*.rtm|*.rtm");

    // These settings are stored as fields on the component; nothing in this file reads them back.
    ppDesigner1 = new TReportDesigner(this, QStringLiteral("ppDesigner1"));
    ppDesigner1->Caption = QStringLiteral("ReportBuilder");
    ppDesigner1->IniStorageType = QStringLiteral("IniFile");
    ppDesigner1->IniStorageName = QStringLiteral("($WINSYS)\\RBuilder.ini");

    // Tab order: the template path comes before the order box.
    QWidget::setTabOrder(DBEdit1, DBEdit2);
    QWidget::setTabOrder(DBEdit2, DBComboBox1);
    QWidget::setTabOrder(DBComboBox1, DBMemo1);
    QWidget::setTabOrder(DBMemo1, DBGrid1);
    QWidget::setTabOrder(DBGrid1, fcImageBtn1);
    QWidget::setTabOrder(fcImageBtn1, fcImageBtn2);
    QWidget::setTabOrder(fcImageBtn2, fcImageBtn3);
    QWidget::setTabOrder(fcImageBtn3, DBMemo2);
    SetActiveControl(DBEdit1);

    // FormClose sets caFree on every close, so the editor deletes itself however it is closed.
    OnClose = std::bind(&TFormRptEdit::FormClose, this, _1, _2);
}

void TFormRptEdit::CreateCommandBar()
{
    using namespace std::placeholders;
    Panel1 = panel(this, "Panel1", alTop, {0, 0, 777, 41}, clWhite);
    Panel1->SetBevelOuter(bvNone);

    auto imageButton = [this](const char *name, QRect bounds, const QString &hint, const char *pic,
                              void (TFormRptEdit::*handler)(QObject *)) {
        auto *b = new TImageButton(Panel1, QString::fromLatin1(name));
        b->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
        // Each button loads two bitmaps, named after the picture with _up and _down appended. If
        // the _down bitmap is missing, SetPictures falls back to the up picture.
        b->SetPictures(picture((QByteArray(pic) + "_up").constData()), picture((QByteArray(pic) + "_down").constData()));
        b->SetCursor(crHandPoint);
        b->SetHint(hint);
        b->SetShowHint(true);
        // The member-function handler is bound to this editor, so every image button calls back
        // into the form.
        b->OnClick = std::bind(handler, this, std::placeholders::_1);
        return b;
    };
    fcImageBtn1 = imageButton("fcImageBtn1", {24, 8, 33, 25}, QString::fromUtf8("存檔後離開"), "floppy",
                              &TFormRptEdit::fcImageBtn1Click);
    fcImageBtn2 = imageButton("fcImageBtn2", {72, 8, 28, 25}, QString::fromUtf8("放棄編輯"), "pen",
                              &TFormRptEdit::fcImageBtn2Click);
    fcImageBtn3 = imageButton("fcImageBtn3", {120, 8, 33, 25}, QString::fromUtf8("報表設計"), "designer",
                              &TFormRptEdit::fcImageBtn3Click);

    // The record buttons have no data source: they stay disabled for the whole run.
    auto recordButton = [this](const char *name, int left, const char *caption, const char *hint, const char *pic,
                               int glyphs, TDBButtonType type, TDBBDisableReasons reasons) {
        auto *b = new TDBSpeedButton(Panel1, QString::fromLatin1(name));
        b->SetBounds(left, -4, 45, 45);
        b->SetFlat(true);
        b->SetLayout(blGlyphTop);
        b->SetCaption(QString::fromUtf8(caption));
        b->SetHint(QString::fromUtf8(hint));
        b->SetShowHint(true);
        // The type brings its standard picture and reasons; ours replace them.
        b->SetDataButtonType(type);
        b->SetDisableReasons(reasons);
        b->SetGlyph(picture(pic));
        b->SetNumGlyphs(glyphs);
        return b;
    };
    // First and Last are disabled at the beginning or end of the data, and Prior and Next
    // likewise. All four are also disabled while editing or when the data is empty.
    dbSBtnFirst1 = recordButton("dbSBtnFirst1", 273, "首筆", "首筆記錄", "first", 2, nbFirst, {drBOF, drEditing, drEmpty});
    dbSBtnPrior1 = recordButton("dbSBtnPrior1", 318, "前筆", "前筆記錄", "prior", 1, nbPrior, {drBOF, drEditing, drEmpty});
    dbSBtnNext1 = recordButton("dbSBtnNext1", 363, "次筆", "次筆記錄", "next", 1, nbNext, {drEOF, drEditing, drEmpty});
    dbSBtnLast1 = recordButton("dbSBtnLast1", 408, "末筆", "末筆記錄", "last", 2, nbLast, {drEOF, drEditing, drEmpty});

    DBText1 = new TDBText(Panel1, QStringLiteral("DBText1"));
    DBText1->SetAutoSize(false);
    DBText1->SetBounds(464, 16, 65, 17);
    DBText1->SetDataField(QStringLiteral("rpt_id"));
    // This field shows the current definition's rpt_id and cannot be edited.
    DBText1->SetDataSource(LauncherDataSource(QStringLiteral("DataSource1")));
}

void TFormRptEdit::CreateFooter()
{
    Panel2 = panel(this, "Panel2", alBottom, {0, 389, 777, 109}, clWhite);
    Panel2->SetBevelOuter(bvNone);
    Panel9 = new TPanel(Panel2, QStringLiteral("Panel9"));
    Panel9->SetBounds(0, 0, 777, 25);
    Panel9->SetAlign(alTop);
    Panel9->SetCaption(QString::fromUtf8("表尾條文"));
    DBMemo2 = new TDBMemo(Panel2, QStringLiteral("DBMemo2"));
    DBMemo2->SetBounds(0, 25, 777, 84);
    // alClient makes the memo fill the footer below its caption strip.
    DBMemo2->SetAlign(alClient);
    DBMemo2->SetDataField(QStringLiteral("rpt_footer"));
    DBMemo2->SetDataSource(LauncherDataSource(QStringLiteral("DataSource1")));
}

void TFormRptEdit::CreateParameterArea()
{
    Panel5 = panel(this, "Panel5", alRight, {440, 41, 327, 348}, clWhite);
    Panel5->SetFont(TFont::mingLiU(-13));
    // Alignment inside the parameter area is paused while its parts are added, and EnableAlign at
    // the end of this method resumes it.
    Panel5->DisableAlign();

    Panel7 = panel(Panel5, "Panel7", alTop, {1, 1, 325, 32}, paleBlue);
    Panel7->SetBevelInner(bvLowered);
    fcLabel1 = new TShadowLabel(Panel7, QStringLiteral("fcLabel1"));
    fcLabel1->SetAutoSize(false);
    fcLabel1->SetBounds(11, 6, 81, 19);
    fcLabel1->SetTransparent(true);
    fcLabel1->SetCaption(QString::fromUtf8("參數資料"));
    TFont caption = TFont::mingLiU(-13);
    caption.Color = clBlue;
    // This font is built separately from the panel's font so that only the title becomes blue and
    // bold.
    caption.Style = fsBold;
    fcLabel1->SetFont(caption);
    fcLabel1->ShadowColor = clSilver;
    fcLabel1->ShadowOffset = {3, 3};

    Panel8 = panel(Panel5, "Panel8", alBottom, {1, 306, 325, 41}, paleBlue);
    Panel8->SetBevelInner(bvLowered);
    auto paramButton = [this](const char *name, int left, const char *hint, const char *pic, TDBButtonType type,
                              TDBBDisableReasons reasons) {
        auto *b = new TDBSpeedButton(Panel8, QString::fromLatin1(name));
        b->SetBounds(left, 7, 32, 29);
        b->SetFlat(true);
        b->SetHint(QString::fromUtf8(hint));
        b->SetShowHint(true);
        b->SetDataButtonType(type);
        b->SetDisableReasons(reasons);
        b->SetGlyph(picture(pic));
        b->SetNumGlyphs(1);
        // The parameter buttons and the grid share DataSource2, which holds the definition's
        // parameter rows.
        b->SetDataSource(LauncherDataSource(QStringLiteral("DataSource2")));
        return b;
    };
    // Insert is disabled when the data is read-only or already being edited. Delete is
    // additionally disabled when there are no rows.
    dbSBtnNew = paramButton("dbSBtnNew", 9, "參數新增", "newparam", nbInsert, {drReadonly, drEditing});
    dbSBtnDelete = paramButton("dbSBtnDelete", 41, "參數刪除", "bin", nbDelete, {drReadonly, drEditing, drEmpty});

    DBGrid1 = new TDBGrid(Panel5);
    DBGrid1->SetName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(1, 33, 325, 273);
    DBGrid1->SetAlign(alClient);
    DBGrid1->SetBorderStyle(bsNone);
    DBGrid1->SetColor(paleBlue);
    DBGrid1->SetTitleFont(TFont::mingLiU(-13));
    struct ColumnDef {
        const char *field;
        int width;
        const char *title; // none: the field's display label
    };
    // The column order matters: index 2 below must be params_type. A null title leaves the field's
    // own display label as the header.
    for (const ColumnDef &c : {ColumnDef{"params_item", 72, nullptr}, ColumnDef{"params_label", 93, "參數說明"},
                               ColumnDef{"params_type", 63, nullptr}, ColumnDef{"default_value", 80, nullptr}}) {
        TColumn *col = DBGrid1->Columns().Add();
        col->SetFieldName(QString::fromLatin1(c.field));
        col->SetWidth(c.width);
        if (c.title)
            col->Title().SetCaption(QString::fromUtf8(c.title));
    }
    // This pick list offers the allowed type names in the params_type column. It relies on the
    // column order in the list above.
    DBGrid1->Columns()[2]->SetPickList({"string", "integer", "datetime", "date", "float"});
    DBGrid1->SetDataSource(LauncherDataSource(QStringLiteral("DataSource2")));
    Panel5->EnableAlign();
}

void TFormRptEdit::CreateDefinitionPanel()
{
    using namespace std::placeholders;
    // The definitions source is looked up once and shared by every control in this panel.
    TDataSource *definitions = LauncherDataSource(QStringLiteral("DataSource1"));
    Panel6 = panel(this, "Panel6", alClient, {10, 41, 430, 348}, paleBlue);
    Panel6->SetBevelInner(bvLowered);
    Panel6->SetFont(TFont::mingLiU(-13));
    Panel6->DisableAlign();

    Label1 = fixedLabel(Panel6, "Label1", QString::fromUtf8("報表名稱"), {12, 12, 62, 13});
    DBEdit1 = new TDBEdit(Panel6, QStringLiteral("DBEdit1"));
    DBEdit1->SetBounds(84, 8, 169, 21);
    DBEdit1->SetDataField(QStringLiteral("rpt_name"));
    DBEdit1->SetDataSource(definitions);

    Label3 = fixedLabel(Panel6, "Label3", QString::fromUtf8("報表旗標"), {260, 12, 62, 13});
    DBComboBox1 = new TDBComboBox(Panel6, QStringLiteral("DBComboBox1"));
    DBComboBox1->SetBounds(316, 8, 57, 21);
    // rpt_order is chosen from the single digits 0 to 9.
    DBComboBox1->SetItems({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    DBComboBox1->ItemHeight = 13;
    DBComboBox1->SetDataField(QStringLiteral("rpt_order"));
    DBComboBox1->SetDataSource(definitions);

    Label2 = fixedLabel(Panel6, "Label2", QString::fromUtf8("報表檔路徑"), {12, 36, 74, 13});
    DBEdit2 = new TDBEdit(Panel6, QStringLiteral("DBEdit2"));
    DBEdit2->SetBounds(12, 56, 334, 21);
    DBEdit2->SetDataField(QStringLiteral("rpt_tempfile"));
    DBEdit2->SetDataSource(definitions);

    SpeedButton1 = new TSpeedButton(Panel6, QStringLiteral("SpeedButton1"));
    SpeedButton1->SetBounds(345, 55, 23, 22);
    SpeedButton1->SetGlyph(picture("folder"));
    SpeedButton1->OnClick = std::bind(&TFormRptEdit::SpeedButton1Click, this, _1);

    Label4 = fixedLabel(Panel6, "Label4", QString::fromUtf8("SQL敘述"), {12, 84, 59, 13});
    DBMemo1 = new TDBMemo(Panel6, QStringLiteral("DBMemo1"));
    DBMemo1->SetBounds(2, 102, 426, 244);
    // alBottom makes the SQL memo take the lower part of the panel, under the fixed fields.
    DBMemo1->SetAlign(alBottom);
    DBMemo1->SetDataField(QStringLiteral("rpt_SQLScript"));
    DBMemo1->SetDataSource(definitions);
    Panel6->EnableAlign();
}

// ---------------------------------------------------------------------------------------
// Handlers

void TFormRptEdit::fcImageBtn1Click(QObject *)
{
    // A refused write raises here and the window stays open.
    definitionDataSet(DBEdit1->DataSource())->Post();
    // Close is reached only when Post did not throw.
    Close();
}

void TFormRptEdit::fcImageBtn2Click(QObject *)
{
    // Cancel discards unposted edits to the definition before the window closes.
    definitionDataSet(DBEdit1->DataSource())->Cancel();
    Close();
}

void TFormRptEdit::SpeedButton1Click(QObject *)
{
    // Execute returns false when the file dialog is dismissed, and the path is then left as it
    // was.
    if (!OpenDialog1->Execute())
        return;
    // A path that is too long throws from here, and the field keeps its previous value.
    assignTemplatePath(definitionDataSet(DBEdit2->DataSource()), OpenDialog1->FileName);
}

void TFormRptEdit::fcImageBtn3Click(QObject *)
{
    // An empty std::function converts to false, which selects the built-in designer fallback
    // further down.
    if (const TTemplateDesigner &designer = templateDesigner()) {
        // The designer works on this definition's template. A path it hands back is
        // assigned like a chosen template file: posted or dropped with the definition.
        TDataSet *ds = definitionDataSet(DBEdit2->DataSource());
        // Text still in a control goes into its field first; nothing is posted.
        if (ds->State() == dsEdit || ds->State() == dsInsert)
            ds->UpdateRecord();
        // These fields are read after UpdateRecord, so they include text still being typed in the
        // controls.
        TTemplateDesignRequest request{ds->FieldByName(QStringLiteral("rpt_tempfile"))->AsString(),
                                       ds->FieldByName(QStringLiteral("rpt_name"))->AsString(),
                                       ds->FieldByName(QStringLiteral("rpt_SQLScript"))->AsString(),
                                       {}};
        // Parameters are sent only when the grid has an active dataset; otherwise the request
        // carries an empty list.
        if (TDataSource *src = DBGrid1->DataSource(); src && src->DataSet() && src->DataSet()->Active()) {
            TDataSet *params = src->DataSet();
            if (params->State() == dsEdit || params->State() == dsInsert)
                params->UpdateRecord();
            // Read in place: moving through the rows would post the row being edited.
            const int item = params->FieldByName(QStringLiteral("params_item"))->Index();
            const int label = params->FieldByName(QStringLiteral("params_label"))->Index();
            const int type = params->FieldByName(QStringLiteral("params_type"))->Index();
            const int value = params->FieldByName(QStringLiteral("default_value"))->Index();
            // Rows are read by position, from 0 up to RecordCount, using column indexes looked up
            // once before the loop.
            for (int r = 0; r < params->RecordCount(); ++r)
                request.parameters.append({params->RowValue(r, item).toString(), params->RowValue(r, label).toString(),
                                           params->RowValue(r, type).toString(), params->RowValue(r, value).toString()});
        }
        // The installed designer runs modally with the editor as its parent.
        const QString path = designer(this, request);
        // An empty path or an unchanged path leaves the field untouched. Any other path can still
        // be refused for its length.
        if (!path.isEmpty() && path != request.templatePath)
            assignTemplatePath(ds, path);
        // Returning here keeps the fallback steps below from running after an installed designer
        // has finished.
        return;
    }
    // Which report the designer edits is not settled yet; with none attached these
    // steps open nothing.
    if (TReportDesigner::Report *report = ppDesigner1->AttachedReport()) {
        // The attached report's template name is cleared, and then its generation state is reset.
        report->SetTemplateFileName(QString());
        report->Reset();
    }
    ppDesigner1->Show();
}

void TFormRptEdit::FormClose(QObject *, TCloseAction &Action)
{
    // caFree makes the form delete itself once it has closed.
    Action = caFree;
}

} // namespace rpt
