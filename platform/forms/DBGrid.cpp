/*
 * Draws a scrollable grid of a dataset's records and edits the current cell through one line edit
 * placed over it. A TGridDataLink forwards the dataset's notifications to the grid: activation,
 * scrolling, data and record changes, and requests to update data. The grid then recomputes
 * metrics, keeps the current record and selected column on screen, and shows, reloads or hides the
 * editor. Columns either follow the dataset's visible fields (csDefault) or are declared
 * (csCustomized) and rebind by name. Keys go through KeyDown for navigation and editorChar for
 * typing, which asks for edit state before the first change. Painting moves the link's active
 * record row by row and restores it afterwards.
 */
#include "platform/forms/DBGrid.h"

#include "platform/forms/Dialogs.h"
#include "platform/forms/Menus.h"
#include "platform/core/CodePage.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QValidator>
#include <QWheelEvent>

namespace rpt {

namespace {

// Rejects edits that would not fit the field: ANSI fields count code page 950 bytes, wide
// fields characters. Without it the store would silently cut what the user typed.
class FieldTextValidator : public QValidator {
public:
    explicit FieldTextValidator(QObject *parent) : QValidator(parent) {}
    TFieldType type = ftUnknown;
    int size = 0;
    State validate(QString &input, int &) const override
    {
        // A size of 0 or less means no limit.
        if (size <= 0)
            return Acceptable;
        // ANSI string fields count bytes rather than characters, so a double-byte character uses
        // two of the size; memo types are left unlimited.
        if (isAnsiType(type) && !isMemoType(type))
            return cp950::byteLength(input) <= size ? Acceptable : Invalid;
        // Wide string fields count QChar units.
        if (type == ftWideString)
            return input.size() <= size ? Acceptable : Invalid;
        // Every other type is accepted at any length here.
        return Acceptable;
    }
};

bool isNumericType(TFieldType t)
{
    return isIntegerType(t) || isDecimalType(t) || t == ftFloat || t == ftCurrency;
}

// Characters a field takes from the keyboard (numbers take digits and signs only).
bool isValidChar(const TField *f, QChar ch)
{
    // Control characters and an unbound column pass, so backspace, Enter and Esc are never refused
    // here.
    if (!f || ch.unicode() < 32)
        return true;
    const TFieldType t = f->DataType();
    if (isIntegerType(t))
        return ch.isDigit() || ch == u'+' || ch == u'-';
    if (isNumericType(t))
        return ch.isDigit() || ch == u'+' || ch == u'-' || ch == u'.' || ch == u'e' || ch == u'E';
    return true;
}

QString exceptionText(std::exception_ptr ep)
{
    try {
        // The stored exception is rethrown to reach its message; the Exception type is caught
        // before std::exception so its own message is used.
        std::rethrow_exception(ep);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Puts a data link's active record back however the code between leaves.
class ActiveRecordGuard {
public:
    ActiveRecordGuard(TDataLink *link, int row) : m_link(link), m_old(link->ActiveRecord())
    {
        // The link points at the given buffer row for the guard's lifetime, and the destructor
        // restores the old row even when drawing a cell throws.
        m_link->SetActiveRecord(row);
    }
    ~ActiveRecordGuard() { m_link->SetActiveRecord(m_old); }
    ActiveRecordGuard(const ActiveRecordGuard &) = delete;
    ActiveRecordGuard &operator=(const ActiveRecordGuard &) = delete;

private:
    TDataLink *m_link;
    int m_old;
};

} // namespace

// =======================================================================================
// TCanvas

void TCanvas::begin(QPainter *p, const QPalette *palette)
{
    // Drawing works only between begin and end; outside them the painter is null and FillRect,
    // TextRect, TextOut and DrawFocusRect do nothing.
    m_painter = p;
    m_palette = palette;
}

void TCanvas::end()
{
    m_painter = nullptr;
    m_palette = nullptr;
}

QFont TCanvas::qFont() const
{
    // The Qt font and its ascent are cached for the last TFont, because cells set Font before each
    // draw; they are rebuilt only when Font differs.
    if (!m_haveCache || !(m_cachedFor == Font)) {
        m_cachedFor = Font;
        m_cached = Font.toQFont();
        m_cachedAscent = QFontMetrics(m_cached).ascent();
        m_haveCache = true;
    }
    return m_cached;
}

void TCanvas::FillRect(const QRect &r)
{
    // A brush colour of clNone leaves the cell unfilled.
    if (m_painter && Brush.Color != clNone)
        m_painter->fillRect(r, toColor(Brush.Color));
}

void TCanvas::TextRect(const QRect &r, int x, int y, const QString &text)
{
    if (!m_painter)
        return;
    FillRect(r);
    if (text.isEmpty())
        return;
    // The text is clipped to the cell, intersected with any clip already set, and the earlier clip
    // comes back afterwards, so long text never spills into the next cell.
    const bool clipped = m_painter->hasClipping();
    const QRegion oldClip = clipped ? m_painter->clipRegion() : QRegion();
    m_painter->setClipRect(r, clipped ? Qt::IntersectClip : Qt::ReplaceClip);
    // qFont() runs before m_cachedAscent is read below, so the ascent belongs to the current font.
    m_painter->setFont(qFont());
    m_painter->setPen(toColor(Font.Color));
    // y is the top of the text; adding the ascent turns it into the baseline.
    m_painter->drawText(QPoint(x, y + m_cachedAscent), text);
    if (clipped)
        m_painter->setClipRegion(oldClip);
    else
        m_painter->setClipping(false);
}

void TCanvas::TextOut(int x, int y, const QString &text)
{
    if (!m_painter)
        return;
    m_painter->setFont(qFont());
    m_painter->setPen(toColor(Font.Color));
    m_painter->drawText(QPoint(x, y + m_cachedAscent), text);
}

int TCanvas::TextWidth(const QString &text) const
{
    return QFontMetrics(qFont()).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString &) const
{
    // The height depends only on the font, not on the text.
    return QFontMetrics(qFont()).height();
}

void TCanvas::DrawFocusRect(const QRect &r)
{
    if (m_painter)
        rpt::DrawFocusRect(*m_painter, r);
}

// =======================================================================================
// Columns

QString TColumnTitle::Caption() const
{
    // An explicit caption wins, then the field's display label, and then the bare field name while
    // no field is bound.
    if (m_caption)
        return *m_caption;
    if (TField *f = m_column->Field())
        return f->DisplayLabel();
    return m_column->FieldName();
}

void TColumnTitle::SetCaption(const QString &c)
{
    m_caption = c;
    m_column->changed();
}

void TColumnTitle::SetAlignment(TAlignment a)
{
    m_alignment = a;
    m_column->changed();
}

TColor TColumnTitle::Color() const
{
    // An unset colour follows the grid's fixed colour, or clBtnFace when the column has no grid.
    if (m_color)
        return *m_color;
    TCustomDBGrid *g = m_column->Grid();
    return g ? g->FixedColor() : clBtnFace;
}

void TColumnTitle::SetColor(TColor c)
{
    m_color = c;
    m_column->changed();
}

TFont TColumnTitle::Font() const
{
    if (m_font)
        return *m_font;
    TCustomDBGrid *g = m_column->Grid();
    return g ? g->TitleFont() : TFont();
}

void TColumnTitle::SetFont(const TFont &f)
{
    m_font = f;
    m_column->changed();
}

// The title keeps a pointer back to its column, which it uses for its defaults and to report
// changes.
TColumn::TColumn(TDBGridColumns *owner) : m_owner(owner), m_title(this) {}

TCustomDBGrid *TColumn::Grid() const
{
    return m_owner ? m_owner->Grid() : nullptr;
}

int TColumn::Index() const
{
    return m_owner ? m_owner->IndexOf(this) : -1;
}

void TColumn::SetFieldName(const QString &name)
{
    // The column rebinds at once against the grid's open dataset; an unknown name or a closed
    // dataset leaves the field null.
    m_fieldName = name;
    TCustomDBGrid *g = Grid();
    bindField(g ? g->activeDataSet() : nullptr);
    changed();
}

void TColumn::bindField(TDataSet *ds)
{
    m_field = (ds && ds->Active() && !m_fieldName.isEmpty()) ? ds->FindField(m_fieldName) : nullptr;
}

int TColumn::Width() const
{
    // An unset width follows DefaultWidth, so it tracks font and field changes until a width is
    // set.
    return m_width ? *m_width : DefaultWidth();
}

void TColumn::SetWidth(int w)
{
    // A negative width becomes 0, and the layout skips columns of width 0.
    m_width = qMax(0, w);
    changed();
}

int TColumn::DefaultWidth() const
{
    TCustomDBGrid *g = Grid();
    // 64 pixels when the column has no grid.
    if (!g)
        return 64;
    TField *f = Field();
    if (!f)
        return g->DefaultColWidth();
    // The width is DisplayWidth times the width of '0', plus 4; DisplayWidth 10 with a 7-pixel
    // zero gives 74 pixels.
    int w = f->DisplayWidth() * QFontMetrics(Font().toQFont()).horizontalAdvance(QLatin1Char('0')) + 4;
    // When titles are shown, the caption's width plus 4 is the least width, so a long caption
    // widens a narrow field.
    if (g->Options().testFlag(dgTitles))
        w = qMax(w, QFontMetrics(m_title.Font().toQFont()).horizontalAdvance(m_title.Caption()) + 4);
    return w;
}

void TColumn::SetVisible(bool v)
{
    m_visible = v;
    changed();
}

TAlignment TColumn::Alignment() const
{
    if (m_alignment)
        return *m_alignment;
    // An unset alignment follows the bound field, or left when no field is bound.
    return m_field ? m_field->Alignment() : taLeftJustify;
}

void TColumn::SetAlignment(TAlignment a)
{
    m_alignment = a;
    changed();
}

TColor TColumn::Color() const
{
    if (m_color)
        return *m_color;
    TCustomDBGrid *g = Grid();
    return g ? g->Color() : clWindow;
}

void TColumn::SetColor(TColor c)
{
    m_color = c;
    changed();
}

TFont TColumn::Font() const
{
    if (m_font)
        return *m_font;
    TCustomDBGrid *g = Grid();
    return g ? g->Font() : TFont();
}

void TColumn::SetFont(const TFont &f)
{
    m_font = f;
    changed();
}

void TColumn::changed()
{
    // Every column setting makes the grid rebind, remeasure and relayout all its columns.
    if (TCustomDBGrid *g = Grid())
        g->columnsChanged();
}

TColumn *TDBGridColumns::Items(int i) const
{
    // An index outside 0..Count-1 throws EListError that names the index.
    if (i < 0 || i >= Count())
        throw EListError(QString::fromLatin1(msg::ListIndexError).arg(i));
    return m_items[size_t(i)].get();
}

int TDBGridColumns::IndexOf(const TColumn *c) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)].get() == c)
            return i;
    return -1;
}

TColumn *TDBGridColumns::Add()
{
    // The first Add on default columns drops the generated ones, so declared columns start from an
    // empty list.
    if (m_state == csDefault) {
        m_items.clear();
        m_state = csCustomized;
    }
    m_items.push_back(std::make_unique<TColumn>(this));
    m_grid->columnsChanged();
    return m_items.back().get();
}

void TDBGridColumns::Clear()
{
    m_items.clear();
    // Clearing returns to default columns, rebuilt from the open dataset's visible fields.
    m_state = csDefault;
    rebuildDefault(m_grid->activeDataSet());
    m_grid->columnsChanged();
}

void TDBGridColumns::SetState(TColumnsState s)
{
    if (s == m_state)
        return;
    // Switching to csDefault goes through Clear; switching to customized keeps the columns shown
    // now.
    if (s == csDefault) {
        Clear();
        return;
    }
    m_state = csCustomized; // the columns shown now become declared ones
    m_grid->columnsChanged();
}

void TDBGridColumns::RebuildColumns()
{
    TDataSet *ds = m_grid->activeDataSet();
    m_items.clear();
    // Unlike the default list, this takes every field, hidden ones too, and copies each field's
    // Visible into its column.
    if (ds)
        for (int i = 0; i < ds->FieldCount(); ++i) {
            auto c = std::make_unique<TColumn>(this);
            c->m_fieldName = ds->Fields(i)->FieldName();
            c->m_visible = ds->Fields(i)->Visible();
            c->bindField(ds);
            m_items.push_back(std::move(c));
        }
    m_state = csCustomized;
    m_grid->columnsChanged();
}

// Default columns take only the visible fields and bind them directly, and the state is left
// unchanged. No relayout happens here, so callers run columnsChanged afterwards.
void TDBGridColumns::rebuildDefault(TDataSet *ds)
{
    m_items.clear();
    if (!ds)
        return;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField *f = ds->Fields(i);
        if (!f->Visible())
            continue;
        auto c = std::make_unique<TColumn>(this);
        c->m_fieldName = f->FieldName();
        c->m_field = f;
        m_items.push_back(std::move(c));
    }
}

// =======================================================================================
// TGridDataLink

void TGridDataLink::Reset()
{
    // With typed text pending, the field's value is reloaded and the typing dropped; with none,
    // the dataset's edit or insert is cancelled.
    if (m_modified)
        RecordChanged(nullptr);
    else if (TDataSet *ds = DataSet())
        ds->Cancel();
}

void TGridDataLink::ActiveChanged()
{
    // A new activation drops any pending typed text before the grid resets.
    m_modified = false;
    m_grid->LinkActive(Active());
}

void TGridDataLink::EditingChanged()
{
    m_grid->EditingChanged();
}

void TGridDataLink::DataSetChanged()
{
    m_grid->DataChanged();
    // The flag clears after the grid has reloaded, so the shown text counts as untouched.
    m_modified = false;
}

void TGridDataLink::DataSetScrolled(int distance)
{
    m_grid->Scroll(distance);
}

void TGridDataLink::LayoutChanged()
{
    m_grid->LayoutChanged();
    // A layout change also refreshes the data, which clears pending text.
    DataSetChanged();
}

void TGridDataLink::RecordChanged(TField *field)
{
    m_grid->RecordChanged(field);
    m_modified = false;
}

void TGridDataLink::UpdateData()
{
    // Returns at once when nothing was typed, or when a nested call arrives while the grid is
    // already writing.
    if (!m_modified || m_inUpdateData)
        return;
    m_inUpdateData = true;
    try {
        // If the field refuses the text, the flag is reset and the exception goes on to the caller
        // that asked for the update.
        m_grid->UpdateData();
    } catch (...) {
        // The typed text stays pending (and visible) so the user can correct it.
        m_inUpdateData = false;
        throw;
    }
    m_inUpdateData = false;
    // With dgAlwaysShowEditor the flag stays set, so later updates keep offering the editor text;
    // the grid's UpdateData skips the write while the text equals the field's.
    if (!m_grid->Options().testFlag(dgAlwaysShowEditor))
        m_modified = false;
}

void TGridDataLink::FocusControl(TField *field)
{
    // The grid moves to the first showing column bound to that field and takes the focus; a field
    // without such a column is ignored.
    if (!field)
        return;
    TDBGridColumns &cols = m_grid->Columns();
    for (int i = 0; i < cols.Count(); ++i)
        if (cols[i]->Field() == field && cols[i]->Showing()) {
            m_grid->SetSelectedIndex(i);
            m_grid->setFocus();
            return;
        }
}

// =======================================================================================
// TCustomDBGrid

TCustomDBGrid::TCustomDBGrid(QWidget *parent)
    : QAbstractScrollArea(parent), TComponentCore(this), m_link(std::make_unique<TGridDataLink>(this)), m_columns(this)
{
    // The title font starts as a copy of the grid font.
    m_titleFont = m_font;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setAutoFillBackground(false);
    // The viewport is opaque because paintEvent fills the whole area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking lets mouseMoveEvent change the cursor over column edges without a button
    // held.
    viewport()->setMouseTracking(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SetBorderStyle(bsSingle);
    QWidget::setFont(m_font.toQFont());

    // One line edit, a child of the viewport, serves every cell; it is moved over the current cell
    // and set up again for each column.
    m_editor = new QLineEdit(viewport());
    m_editor->setFrame(false);
    m_editor->hide();
    m_editor->setContextMenuPolicy(Qt::NoContextMenu); // edits come through the keys we see
    m_editor->setDragEnabled(false);
    m_editor->setAcceptDrops(false);
    m_editor->setValidator(new FieldTextValidator(m_editor));
    // The editor's key presses, shortcut overrides and focus loss pass through eventFilter first.
    m_editor->installEventFilter(this);
    // m_editText follows every change of the editor, typed or loaded; it is the text that
    // UpdateData writes.
    connect(m_editor, &QLineEdit::textChanged, this, [this](const QString &t) { m_editText = t; });
    connect(m_editor, &QLineEdit::textEdited, this, [this](const QString &) {
        // Loads, and changes made after permission was already granted, need no check.
        if (m_settingEditorText || m_link->IsModified())
            return;
        // An edit that did not come through a key (input method): it needs the same
        // permission as a typed character, else the cell goes back to the field's text.
        guard([this] {
            if (!CanEditModify())
                loadEditorText();
        });
    });

    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int a) { vScrollAction(a); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this](int a) { hScrollAction(a); });
    computeMetrics();
}

TCustomDBGrid::~TCustomDBGrid()
{
    // No notifications into a grid that is going away.
    m_editor->removeEventFilter(this);
    // The link is destroyed inside the grid's destructor, so it ends before the columns and the
    // editor it reaches are destroyed.
    m_link.reset();
}

TDataSet *TCustomDBGrid::activeDataSet() const
{
    // Null unless the link is active and the dataset open; most methods treat null as nothing to
    // show.
    if (!m_link || !m_link->Active())
        return nullptr;
    TDataSet *ds = m_link->DataSet();
    return (ds && ds->Active()) ? ds : nullptr;
}

TDataSource *TCustomDBGrid::DataSource() const
{
    return m_link->DataSource();
}

void TCustomDBGrid::SetDataSource(TDataSource *ds)
{
    m_link->SetDataSource(ds);
    // With no source left, the grid resets the way it does for a closed dataset.
    if (!ds)
        LinkActive(false);
}

TColumn *TCustomDBGrid::SelectedColumn() const
{
    if (m_selIndex < 0 || m_selIndex >= m_columns.Count())
        return nullptr;
    return m_columns[m_selIndex];
}

TField *TCustomDBGrid::SelectedField() const
{
    TColumn *c = SelectedColumn();
    return c ? c->Field() : nullptr;
}

void TCustomDBGrid::SetSelectedIndex(int dataCol)
{
    // dataCol is a column index, and the offset turns it into a grid column. Direction 0 means a
    // hidden column is not skipped, and the move is dropped.
    MoveCol(IndicatorOffset() + dataCol, 0);
}

int TCustomDBGrid::FieldCount() const
{
    return m_columns.Count();
}

TField *TCustomDBGrid::Fields(int i) const
{
    return m_columns[i]->Field();
}

// --- options and look ------------------------------------------------------------------

void TCustomDBGrid::SetOptions(TDBGridOptions o)
{
    // Row selection rules out an always-shown editor: dgRowSelect with dgAlwaysShowEditor keeps
    // only dgRowSelect.
    if (o.testFlag(dgRowSelect))
        o &= ~TDBGridOptions(dgAlwaysShowEditor);
    m_options = o;
    // Leaving multi-select drops the selected rows.
    if (!o.testFlag(dgMultiSelect))
        m_selectedRows.Clear();
    if (!o.testFlag(dgEditing) || o.testFlag(dgRowSelect))
        HideEditor();
    // The relayout runs before the editor shows, because the row line options change the cell
    // geometry.
    columnsChanged();
    if (o.testFlag(dgAlwaysShowEditor))
        ShowEditor();
}

void TCustomDBGrid::SetReadOnly(bool r)
{
    m_readOnly = r;
    // A shown editor picks up the new read-only state at once.
    if (m_editorShown)
        setEditorColumn();
}

void TCustomDBGrid::SetTabStop(bool t)
{
    m_tabStop = t;
    // Without a tab stop the grid can still take the focus by click.
    setFocusPolicy(t ? Qt::StrongFocus : Qt::ClickFocus);
}

void TCustomDBGrid::SetColor(TColor c)
{
    m_color = c;
    if (m_editorShown)
        setEditorColumn();
    Invalidate();
}

void TCustomDBGrid::SetFixedColor(TColor c)
{
    m_fixedColor = c;
    Invalidate();
}

void TCustomDBGrid::SetGridLineColor(TColor c)
{
    m_lineColor = c;
    Invalidate();
}

void TCustomDBGrid::SetFont(const TFont &f)
{
    m_font = f;
    QWidget::setFont(f.toQFont());
    columnsChanged();
}

void TCustomDBGrid::SetTitleFont(const TFont &f)
{
    m_titleFont = f;
    columnsChanged();
}

void TCustomDBGrid::SetBorderStyle(TBorderStyle b)
{
    m_borderStyle = b;
    setFrameStyle(b == bsSingle ? (QFrame::WinPanel | QFrame::Sunken) : QFrame::NoFrame);
}

void TCustomDBGrid::SetDefaultColWidth(int w)
{
    m_defaultColWidth = qMax(0, w);
    columnsChanged();
}

void TCustomDBGrid::Loaded()
{
    TComponentCore::Loaded();
    // Ending the load triggers the relayout that was held back while loading.
    SetLoading(false);
}

void TCustomDBGrid::SetLoading(bool l)
{
    m_loading = l;
    SetComponentStateFlags(csLoading, l);
    // The layout is redone only when loading ends; during loading, cells paint blank.
    if (!l)
        columnsChanged();
    Invalidate();
}

// --- geometry ---------------------------------------------------------------------------

void TCustomDBGrid::computeMetrics()
{
    const int lines = m_options.testFlag(dgRowLines) ? 1 : 0;
    // The row height is the font height plus 3, plus 1 with row lines; a 13-pixel font with row
    // lines gives 17.
    m_rowHeight = QFontMetrics(m_font.toQFont()).height() + 3 + lines;
    int title = 0;
    // The title height is the tallest column title font plus 4; with no columns, the grid's title
    // font decides.
    for (int i = 0; i < m_columns.Count(); ++i)
        title = qMax(title, QFontMetrics(m_columns[i]->Title().Font().toQFont()).height() + 4);
    if (title == 0)
        title = QFontMetrics(m_titleFont.toQFont()).height() + 4;
    m_titleHeight = title;
    // m_widths holds one entry per column, 0 for hidden ones, and all geometry below skips entries
    // of 0 or less.
    m_widths.assign(size_t(m_columns.Count()), 0);
    for (int i = 0; i < m_columns.Count(); ++i)
        m_widths[size_t(i)] = m_columns[i]->Showing() ? m_columns[i]->Width() : 0;
}

int TCustomDBGrid::rowPitch() const
{
    // The pitch adds the row line below the row, so a 17-pixel row with lines steps by 18.
    return m_rowHeight + (m_options.testFlag(dgRowLines) ? 1 : 0);
}

int TCustomDBGrid::titlePitch() const
{
    // 0 when the title row is off, so data rows start at the top.
    return TitleOffset() ? m_titleHeight + (m_options.testFlag(dgRowLines) ? 1 : 0) : 0;
}

int TCustomDBGrid::dataAreaLeft() const
{
    // The indicator's width plus its column line; 0 without the indicator.
    return IndicatorOffset() ? IndicatorWidth + (m_options.testFlag(dgColLines) ? 1 : 0) : 0;
}

int TCustomDBGrid::VisibleRowCount() const
{
    const int lines = m_options.testFlag(dgRowLines) ? 1 : 0;
    // Adding one line lets the last row's separator fall outside the view. A 200-pixel view with
    // title pitch 18 and pitch 18 gives (200-18+1)/18 = 10 rows.
    const int h = viewport()->height() - titlePitch() + lines;
    return qMax(0, h / qMax(1, rowPitch()));
}

int TCustomDBGrid::ShownRowCount() const
{
    TDataSet *ds = activeDataSet();
    if (!ds)
        return 1;
    const int count = ds->RecordCount();
    // At least one row, even when the dataset is empty. At most the rows that fit, and no more
    // than the records from m_top on: 50 records, m_top 45 and 10 visible give 5.
    return qMax(1, qMin(qMax(1, VisibleRowCount()), count - m_top));
}

int TCustomDBGrid::RecordOfRow(int dataRow) const
{
    TDataSet *ds = activeDataSet();
    if (!ds || dataRow < 0)
        return -1;
    const int rec = m_top + dataRow;
    // -1 for a screen row past the last record.
    return rec < ds->RecordCount() ? rec : -1;
}

int TCustomDBGrid::currentScreenRow() const
{
    TDataSet *ds = activeDataSet();
    // 0 when there is no current record, so the first screen row serves.
    if (!ds || ds->CurrentRow() < 0)
        return 0;
    return ds->CurrentRow() - m_top;
}

int TCustomDBGrid::Row() const
{
    // The grid row counts the title row; the screen row does not.
    return TitleOffset() + currentScreenRow();
}

int TCustomDBGrid::columnX(int dataCol) const
{
    // Returns -1 for columns left of m_leftCol, hidden or out of range. Otherwise x starts at the
    // data area, shifted left by the pixels of a partly scrolled column.
    if (dataCol < m_leftCol || dataCol >= int(m_widths.size()) || m_widths[size_t(dataCol)] <= 0)
        return -1;
    const int line = m_options.testFlag(dgColLines) ? 1 : 0;
    int x = dataAreaLeft() - m_leftOffset;
    // For example, with m_leftCol 0, no offset, widths 80, 0 and 60, and column lines, column 2
    // starts 81 pixels into the data area.
    for (int i = m_leftCol; i < dataCol; ++i)
        if (m_widths[size_t(i)] > 0)
            x += m_widths[size_t(i)] + line;
    return x;
}

int TCustomDBGrid::columnStart(int dataCol) const
{
    const int line = m_options.testFlag(dgColLines) ? 1 : 0;
    // The unscrolled start of a column within the data area, in the same pixels as the scroll
    // position; widths 80, 0 and 60 with lines give starts 0, 81 and 81.
    int x = 0;
    for (int i = 0; i < dataCol && i < int(m_widths.size()); ++i)
        if (m_widths[size_t(i)] > 0)
            x += m_widths[size_t(i)] + line;
    return x;
}

int TCustomDBGrid::maxScrollX() const
{
    // By columns as far as the rest then fits (the platform's rule), and on in pixels
    // when a column alone is wider than the view, so its end can be brought in.
    const int line = m_options.testFlag(dgColLines) ? 1 : 0;
    const int avail = viewport()->width() - dataAreaLeft();
    int maxLeft = 0;
    int used = 0;
    // Walks leftward from the last column, adding widths until they overflow the view; the next
    // column on is the leftmost that keeps the tail fully visible.
    for (int i = int(m_widths.size()) - 1; i >= 0; --i) {
        if (m_widths[size_t(i)] <= 0)
            continue;
        used += m_widths[size_t(i)] + line;
        // The extra line lets the last separator overhang. With 150 pixels and widths 80, 60 and
        // 70: 71, 132, then 213 > 151, so maxLeft is 1 and the scroll is at most 81 by columns.
        if (used > avail + line) {
            maxLeft = i + 1;
            break;
        }
    }
    // Hidden columns are skipped, so maxLeft names a column that is on screen.
    while (maxLeft < int(m_widths.size()) && m_widths[size_t(maxLeft)] <= 0)
        ++maxLeft;
    const int byColumns = maxLeft < int(m_widths.size()) ? columnStart(maxLeft) : 0;
    // The pixel bound covers a column wider than the view: one column of 300 in a 200-pixel view
    // gives byColumns 0 and byPixels 101.
    const int byPixels = columnStart(int(m_widths.size())) - avail;
    return qMax(0, qMax(byColumns, byPixels));
}

void TCustomDBGrid::setScrollX(int x)
{
    // The pixel position becomes the leftmost column and an offset within it: with starts 0, 81
    // and 142 and x 100, that is column 1 with offset 19.
    x = qBound(0, x, maxScrollX());
    int col = 0;
    for (int i = 0; i < int(m_widths.size()); ++i) {
        if (m_widths[size_t(i)] <= 0)
            continue;
        if (columnStart(i) > x)
            break;
        col = i;
    }
    m_leftCol = col;
    m_leftOffset = qMax(0, x - columnStart(col));
}

QRect TCustomDBGrid::CellRect(int col, int row) const
{
    int x, w;
    // Grid column 0 is the indicator when it is shown.
    if (col < IndicatorOffset()) {
        if (col < 0)
            return {};
        x = 0;
        w = IndicatorWidth;
    } else {
        const int dc = col - IndicatorOffset();
        x = columnX(dc);
        // Columns scrolled off or hidden get an empty rect, and callers skip empty rects.
        if (x < 0)
            return {};
        w = m_widths[size_t(dc)];
    }
    int y, h;
    if (row < TitleOffset()) {
        if (row < 0)
            return {};
        y = 0;
        h = m_titleHeight;
    } else {
        // With title pitch 18 and pitch 18, grid row 3 starts at 18 + 2*18 = 54.
        y = titlePitch() + (row - TitleOffset()) * rowPitch();
        h = m_rowHeight;
    }
    return QRect(x, y, w, h);
}

TGridCoord TCustomDBGrid::MouseCoord(int x, int y) const
{
    TGridCoord c;
    if (x < 0 || y < 0)
        return c;
    const int colLine = m_options.testFlag(dgColLines) ? 1 : 0;
    // The indicator's hit zone includes its separator line.
    if (IndicatorOffset() && x < IndicatorWidth + colLine) {
        c.X = 0;
    } else {
        int left = dataAreaLeft() - m_leftOffset;
        for (int i = m_leftCol; i < int(m_widths.size()); ++i) {
            if (m_widths[size_t(i)] <= 0)
                continue;
            // Each column's hit zone includes its right separator line.
            const int right = left + m_widths[size_t(i)] + colLine;
            if (x < right) {
                c.X = IndicatorOffset() + i;
                break;
            }
            left = right;
        }
        // A click right of the last column hits no cell.
        if (c.X < 0)
            return TGridCoord{};
    }
    if (TitleOffset() && y < titlePitch()) {
        c.Y = 0;
    } else {
        const int r = (y - titlePitch()) / qMax(1, rowPitch());
        // Below the shown rows there is no cell, not even on an empty dataset's single row.
        if (r >= ShownRowCount())
            return TGridCoord{};
        c.Y = TitleOffset() + r;
    }
    return c;
}

void TCustomDBGrid::SetLeftCol(int gridCol)
{
    // The column is clamped to the existing ones, and any pixel offset inside a wide column is
    // dropped.
    const int dc = qBound(0, gridCol - IndicatorOffset(), qMax(0, m_columns.Count() - 1));
    if (dc == m_leftCol && m_leftOffset == 0)
        return;
    m_leftCol = dc;
    m_leftOffset = 0;
    updateScrollBars();
    placeEditor();
    Invalidate();
    emit viewChanged();
}

void TCustomDBGrid::ensureCurrentVisible()
{
    TDataSet *ds = activeDataSet();
    if (!ds) {
        m_top = 0;
    } else {
        const int count = ds->RecordCount();
        const int cur = ds->CurrentRow();
        const int vis = qMax(1, VisibleRowCount());
        if (cur >= 0) {
            // The rows scroll just enough: a current record above the view becomes the top row,
            // one below it the bottom row. With 10 visible, m_top 0 and current 14, m_top becomes
            // 5.
            if (cur < m_top)
                m_top = cur;
            else if (cur >= m_top + vis)
                m_top = cur - vis + 1;
        }
        // The view then stays full to the end: 12 records with 10 visible cap m_top at 2.
        m_top = qBound(0, m_top, qMax(0, count - vis));
    }
    // Columns: the current one fully on screen when it fits.
    const int n = int(m_widths.size());
    // The columns shrank below the scroll position.
    if (m_leftCol >= n) {
        m_leftCol = qMax(0, n - 1);
        m_leftOffset = 0;
    }
    if (m_selIndex >= 0 && m_selIndex < n) {
        if (m_selIndex < m_leftCol) {
            m_leftCol = m_selIndex;
            m_leftOffset = 0;
        }
        const int avail = viewport()->width();
        // Whole columns step right until the selected column's right edge fits; a column wider
        // than the view stops only once it is the left column.
        while (m_leftCol < m_selIndex) {
            const int x = columnX(m_selIndex);
            if (x >= 0 && x + m_widths[size_t(m_selIndex)] <= avail)
                break;
            ++m_leftCol;
            m_leftOffset = 0;
        }
    }
    if (scrollX() > maxScrollX())
        setScrollX(maxScrollX());
}

void TCustomDBGrid::updateScrollBars()
{
    QScrollBar *vb = verticalScrollBar();
    TDataSet *ds = activeDataSet();
    const int vis = qMax(1, VisibleRowCount());
    // The vertical bar spans records and follows the current record, not the top row; while all
    // records fit it collapses to a single position.
    if (ds && ds->RecordCount() > vis) {
        vb->setRange(0, ds->RecordCount() - 1);
        vb->setPageStep(vis);
        vb->setSingleStep(1);
        vb->setValue(qMax(0, ds->CurrentRow()));
    } else {
        vb->setRange(0, 0);
    }

    // Horizontal: in pixels; the arrows step by columns (hScrollAction).
    QScrollBar *hb = horizontalScrollBar();
    hb->setRange(0, maxScrollX());
    // A page is the width of the data area, beside the indicator.
    hb->setPageStep(qMax(1, viewport()->width() - dataAreaLeft()));
    hb->setSingleStep(1);
    hb->setValue(scrollX());
}

void TCustomDBGrid::layoutAndScroll()
{
    // A nested call during layout, such as resizeEvent when a scroll bar appears, only asks for
    // another round.
    if (m_inLayout) {
        m_layoutAgain = true;
        return;
    }
    m_inLayout = true;
    // Showing or hiding a scroll bar changes the room for rows; settle in a few rounds.
    for (int round = 0; round < 3; ++round) {
        m_layoutAgain = false;
        ensureCurrentVisible();
        updateScrollBars();
        if (!m_layoutAgain)
            break;
    }
    m_inLayout = false;
    // The editor is placed only after the view has settled, so it lands on the final cell
    // position.
    placeEditor();
    emit viewChanged();
}

int TCustomDBGrid::firstShowingColumn() const
{
    for (int i = 0; i < m_columns.Count(); ++i)
        if (m_columns[i]->Showing())
            return i;
    return 0;
}

void TCustomDBGrid::columnsChanged()
{
    TDataSet *ds = activeDataSet();
    for (int i = 0; i < m_columns.Count(); ++i)
        if (m_columns.State() == csCustomized)
            m_columns[i]->bindField(ds);
    computeMetrics();
    // A selection out of range or on a hidden column moves to the first showing column, or to 0
    // when none shows.
    if (m_selIndex >= m_columns.Count() || m_selIndex < 0 || !m_columns[m_selIndex]->Showing())
        m_selIndex = firstShowingColumn();
    layoutAndScroll();
    // A shown editor takes on the new column, or hides when editing is no longer possible.
    if (m_editorShown) {
        if (CanEditShow())
            setEditorColumn();
        else
            HideEditor();
    }
    Invalidate();
}

// --- multi-selected rows -----------------------------------------------------------------

int TBookmarkList::Items(int i) const
{
    if (i < 0 || i >= m_rows.size())
        throw EListError(QString::fromLatin1(msg::ListIndexError).arg(i));
    return m_rows[i];
}

bool TBookmarkList::CurrentRowSelected() const
{
    TDataSet *ds = m_grid->activeDataSet();
    // False while no dataset is open.
    return ds && IsSelected(ds->CurrentRow());
}

void TBookmarkList::SetCurrentRowSelected(bool selected)
{
    TDataSet *ds = m_grid->activeDataSet();
    if (!ds || ds->CurrentRow() < 0)
        return;
    // A changed record count first empties the selection, since the row numbers may no longer
    // match the records.
    m_grid->checkSelection();
    select(ds->CurrentRow(), selected);
}

void TBookmarkList::select(int record, bool on)
{
    if (record < 0)
        return;
    // m_rows stays sorted and free of duplicates; setting a state that is already there returns
    // before repainting.
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), record);
    const bool present = it != m_rows.end() && *it == record;
    if (on && !present)
        m_rows.insert(it, record);
    else if (!on && present)
        m_rows.erase(it);
    else
        return;
    m_grid->Invalidate();
}

void TBookmarkList::Clear()
{
    if (m_rows.isEmpty())
        return;
    m_rows.clear();
    m_grid->Invalidate();
}

void TBookmarkList::Delete()
{
    TDataSet *ds = m_grid->activeDataSet();
    if (!ds)
        return;
    // The list is copied and cleared first, so the deletes below work from a fixed set.
    const QList<int> rows = m_rows;
    m_rows.clear();
    // Controls stay disabled for the whole loop and are enabled again even when a delete throws.
    ds->DisableControls();
    try {
        // Rows are deleted from the highest down, so earlier deletes do not shift the numbers
        // still to come. Rows 2 and 5 delete record 6 first, then 3, since SetRecNo counts from 1.
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            if (*it < ds->RecordCount()) {
                ds->SetRecNo(*it + 1);
                ds->Delete();
            }
    } catch (...) {
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();
    // The new count is recorded, so the next checkSelection does not take this shrink for an
    // outside change.
    m_grid->m_knownRecordCount = ds->RecordCount();
    m_grid->Invalidate();
}

void TCustomDBGrid::checkSelection()
{
    TDataSet *ds = activeDataSet();
    // A closed dataset counts as -1.
    const int count = ds ? ds->RecordCount() : -1;
    if (count != m_knownRecordCount) {
        m_selectedRows.Clear();
        m_selectAnchor = -1;
        m_knownRecordCount = count;
    }
}

void TCustomDBGrid::selectRange(int from, int to)
{
    if (from < 0 || to < 0)
        return;
    // The whole selection is replaced by the inclusive range, ascending in either direction: 7 to
    // 4 selects 4, 5, 6 and 7.
    m_selectedRows.m_rows.clear();
    for (int r = qMin(from, to); r <= qMax(from, to); ++r)
        m_selectedRows.m_rows.append(r);
    Invalidate();
}

// --- link notifications ------------------------------------------------------------------

void TCustomDBGrid::LinkActive(bool active)
{
    // Opening or closing drops the selection and anchor; -1 makes the next checkSelection accept
    // whatever count comes.
    m_selectedRows.m_rows.clear();
    m_selectAnchor = -1;
    m_knownRecordCount = -1;
    TDataSet *ds = active ? activeDataSet() : nullptr;
    // Default columns follow the fields of the dataset just opened, or become empty when it
    // closed.
    if (m_columns.State() == csDefault)
        m_columns.rebuildDefault(ds);
    m_top = 0;
    m_leftCol = 0;
    m_leftOffset = 0;
    // The screen row is -1 during the relayout and is then taken afresh, so the next DataChanged
    // compares against the new position.
    m_lastScreenRow = -1;
    if (!ds)
        HideEditor();
    columnsChanged();
    m_lastScreenRow = currentScreenRow();
    if (ds && m_options.testFlag(dgAlwaysShowEditor))
        ShowEditor();
}

void TCustomDBGrid::LayoutChanged()
{
    TDataSet *ds = activeDataSet();
    if (m_columns.State() == csDefault)
        m_columns.rebuildDefault(ds);
    columnsChanged();
}

void TCustomDBGrid::DataChanged()
{
    if (!activeDataSet())
        return;
    checkSelection();
    // Moving to another screen row closes the editor unless it is always shown; before any row is
    // known (-1) it never closes.
    const int before = m_lastScreenRow;
    layoutAndScroll();
    const int now = currentScreenRow();
    if (before >= 0 && now != before && !m_options.testFlag(dgAlwaysShowEditor))
        HideEditor();
    m_lastScreenRow = now;
    // A shown editor takes the current field's text, so a reload drops typed text.
    if (m_editorShown) {
        loadEditorText();
        placeEditor();
    } else if (m_options.testFlag(dgAlwaysShowEditor)) {
        ShowEditor();
    }
    Invalidate();
}

void TCustomDBGrid::Scroll(int distance)
{
    if (!activeDataSet())
        return;
    layoutAndScroll();
    m_lastScreenRow = currentScreenRow();
    // Any record scroll closes the editor, and with dgAlwaysShowEditor it reopens on the new
    // record.
    if (distance != 0) {
        HideEditor();
        if (m_options.testFlag(dgAlwaysShowEditor))
            ShowEditor();
    }
    Invalidate();
}

void TCustomDBGrid::EditingChanged()
{
    Invalidate();
}

void TCustomDBGrid::RecordChanged(TField *field)
{
    TField *sel = SelectedField();
    // The editor reloads only when the field's text differs from the editor's, so a change that
    // leaves the text equal keeps the cursor and selection.
    if (m_editorShown && sel && (!field || field == sel) && sel->Text() != m_editText) {
        loadEditorText();
        m_editor->deselect();
    }
    Invalidate();
}

void TCustomDBGrid::UpdateData()
{
    TField *f = SelectedField();
    // The field is written only when the text differs, so unchanged text never triggers a
    // conversion.
    if (f && f->Text() != m_editText)
        f->SetText(m_editText);
    Invalidate();
}

// --- editing -----------------------------------------------------------------------------

bool TCustomDBGrid::columnEditable(int dataCol) const
{
    // The grid's own read-only state, an inactive link or a read-only link makes every column
    // uneditable.
    if (m_readOnly || !m_link->Active() || m_link->ReadOnly())
        return false;
    if (dataCol < 0 || dataCol >= m_columns.Count())
        return false;
    TColumn *c = m_columns[dataCol];
    return !c->ReadOnly() && c->Field() && c->Field()->CanModify();
}

bool TCustomDBGrid::CanEditModify()
{
    if (!columnEditable(m_selIndex))
        return false;
    // The link is asked for edit state; if the dataset is not editing afterwards, the change is
    // refused.
    m_link->Edit();
    if (!m_link->Editing())
        return false;
    // Marks the typed text as pending, so the next UpdateData writes it.
    m_link->Modified();
    return true;
}

bool TCustomDBGrid::CanEditShow() const
{
    // No editor with editing off, with row select, or while designing or loading.
    if (!m_options.testFlag(dgEditing) || m_options.testFlag(dgRowSelect) || Designing() || Loading())
        return false;
    if (!activeDataSet() || !SelectedColumn() || !SelectedColumn()->Showing())
        return false;
    // Without dgAlwaysShowEditor, the editor shows only while the grid or its editor holds the
    // window's focus.
    return m_options.testFlag(dgAlwaysShowEditor) || IsActiveControl() || m_editor->hasFocus()
        || (window() && window()->focusWidget() == m_editor);
}

bool TCustomDBGrid::IsTabStop(int gridCol) const
{
    const int dc = gridCol - IndicatorOffset();
    if (dc < 0 || dc >= m_columns.Count() || !m_link->Active())
        return false;
    TColumn *c = m_columns[dc];
    // A tab stop needs a bound field that is not read-only; the read-only state of the link is not
    // checked here.
    return c->Showing() && !c->ReadOnly() && c->Field() && !c->Field()->ReadOnly();
}

void TCustomDBGrid::setEditorColumn()
{
    TColumn *c = SelectedColumn();
    if (!c)
        return;
    m_editor->setFont(c->Font().toQFont());
    QPalette pal = m_editor->palette();
    // The editor takes the column's colours and font, so it matches the cell it covers.
    pal.setColor(QPalette::Base, toQColor(c->Color(), &palette()));
    pal.setColor(QPalette::Text, toQColor(c->Font().Color, &palette()));
    m_editor->setPalette(pal);
    m_editor->setReadOnly(!columnEditable(m_selIndex));
    // The validator is the FieldTextValidator installed by the constructor, so the cast holds; its
    // limits follow the column's field.
    auto *v = static_cast<FieldTextValidator *>(const_cast<QValidator *>(m_editor->validator()));
    TField *f = c->Field();
    v->type = f ? f->DataType() : ftUnknown;
    v->size = f ? f->Size() : 0;
    updatePickButton();
}

void TCustomDBGrid::loadEditorText()
{
    TField *f = SelectedField();
    // The flag marks the load as not typed for the textEdited handler.
    m_settingEditorText = true;
    m_editor->setText(f ? f->Text() : QString());
    m_settingEditorText = false;
    m_editText = m_editor->text();
}

void TCustomDBGrid::placeEditor()
{
    if (!m_editorShown)
        return;
    const QRect r = CellRect(Col(), Row());
    // An empty rect means the current cell is off screen. The editor is parked outside the
    // viewport rather than hidden, so its shown state stays as it is.
    if (r.isEmpty()) {
        m_editor->setGeometry(QRect(-1000, -1000, 10, 10)); // scrolled out of sight
        return;
    }
    m_editor->setGeometry(r);
    m_editor->setTextMargins(0, 0, 0, 0);
}

void TCustomDBGrid::ShowEditor()
{
    if (!CanEditShow())
        return;
    // The focus goes into the editor only when the grid already has it, so an editor opened by a
    // data change does not take the focus from another control.
    const bool focusIt = IsActiveControl() || hasFocus();
    // Column settings and text load only on the first show, so showing again keeps typed text.
    if (!m_editorShown) {
        m_editorShown = true;
        setEditorColumn();
        loadEditorText();
    }
    placeEditor();
    m_editor->show();
    m_editor->selectAll();
    if (focusIt)
        m_editor->setFocus(Qt::OtherFocusReason);
}

void TCustomDBGrid::HideEditor()
{
    if (!m_editorShown)
        return;
    m_editorShown = false;
    // Keep the keyboard in the grid rather than letting it wander to the next control.
    if (m_editor->hasFocus() || (window() && window()->focusWidget() == m_editor && window()->isActiveWindow()))
        setFocus(Qt::OtherFocusReason);
    // The editor hides only after the focus has been moved into the grid.
    m_editor->hide();
    Invalidate();
}

void TCustomDBGrid::SetEditorMode(bool on)
{
    if (on)
        ShowEditor();
    else
        HideEditor();
}

void TCustomDBGrid::MoveCol(int gridCol, int direction)
{
    // Typed text goes into the field first; if the field refuses it, the exception leaves here and
    // the column stays.
    if (activeDataSet())
        m_link->UpdateRecord();
    const int lo = IndicatorOffset();
    const int hi = ColCount() - 1;
    if (hi < lo)
        return;
    // Hidden columns are skipped in the given direction: with column 3 hidden, moving right from 2
    // lands on 4. Running off either end drops the move.
    int raw = qBound(lo, gridCol, hi);
    if (direction != 0) {
        while (raw >= lo && raw <= hi && !m_columns[raw - lo]->Showing())
            raw += direction;
        if (raw < lo || raw > hi)
            return;
    } else if (!m_columns[raw - lo]->Showing()) {
        return;
    }
    const int old = Col();
    if (raw == old)
        return;
    // OnColExit may move the column itself; that move then wins and this one is dropped. The flag
    // keeps such a nested move from firing OnColExit again.
    if (!m_inColExit) {
        m_inColExit = true;
        try {
            if (OnColExit)
                OnColExit(this);
        } catch (...) {
            m_inColExit = false;
            throw;
        }
        m_inColExit = false;
        if (Col() != old)
            return;
    }
    // The editor closes on a column change unless it is always shown.
    if (!m_options.testFlag(dgAlwaysShowEditor))
        HideEditor();
    m_selIndex = raw - lo;
    layoutAndScroll();
    if (m_editorShown) {
        setEditorColumn();
        loadEditorText();
        placeEditor();
        m_editor->selectAll();
    }
    Invalidate();
    // OnColEnter fires after the new column is laid out and the editor has its text.
    if (OnColEnter)
        OnColEnter(this);
}

// --- painting ----------------------------------------------------------------------------

void TCustomDBGrid::Invalidate()
{
    viewport()->update();
}

void TCustomDBGrid::InvalidateAndRepaint()
{
    viewport()->repaint();
}

void TCustomDBGrid::EndUpdate()
{
    // Extra EndUpdate calls leave the count at 0, and only the last balanced call repaints.
    if (m_updateLock > 0 && --m_updateLock == 0)
        Invalidate();
}

bool TCustomDBGrid::Focused() const
{
    return hasFocus();
}

bool TCustomDBGrid::IsActiveControl() const
{
    const QWidget *w = window();
    // Only the grid itself counts, not its editor, and the window need not be active.
    return w && w->focusWidget() == this;
}

void TCustomDBGrid::DrawFocusRect(const QRect &rect)
{
    m_canvas.DrawFocusRect(rect);
}

void TCustomDBGrid::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const QPalette pal = palette();
    m_canvas.begin(&p, &pal);
    const int vw = viewport()->width();
    const int vh = viewport()->height();
    // The whole viewport is filled first, so the area beyond the last row and column shows the
    // grid colour.
    p.fillRect(0, 0, vw, vh, toQColor(m_color, &pal));

    const bool colLines = m_options.testFlag(dgColLines);
    const bool rowLines = m_options.testFlag(dgRowLines);
    const int rows = TitleOffset() + ShownRowCount();

    // The grid columns on screen, left to right.
    // The indicator goes last, over a column that is scrolled partly off to the left.
    std::vector<int> cols;
    int right = dataAreaLeft() - m_leftOffset;
    // Only columns up to the view's right edge are collected, and the indicator is added last so
    // it paints over a column scrolled partly to the left.
    for (int i = m_leftCol; i < int(m_widths.size()) && right < vw; ++i) {
        if (m_widths[size_t(i)] <= 0)
            continue;
        cols.push_back(IndicatorOffset() + i);
        right += m_widths[size_t(i)] + (colLines ? 1 : 0);
    }
    if (IndicatorOffset())
        cols.push_back(0);
    // The lines stop at the bottom of the shown rows, not at the bottom of the viewport.
    const int bottom = titlePitch() + ShownRowCount() * rowPitch();

    // Lines first: fixed cells draw their raised edges over them.
    if (colLines || rowLines) {
        p.setPen(toQColor(m_lineColor, &pal));
        if (colLines)
            for (int c : cols) {
                const QRect r = CellRect(c, 0);
                // Each on-screen column, the indicator included, gets its vertical line at its
                // right edge.
                p.drawLine(r.x() + r.width(), 0, r.x() + r.width(), bottom - 1);
            }
        if (rowLines)
            for (int r = 0; r < rows; ++r) {
                // The y of each row line comes from a cell of that row; the line runs to the last
                // collected column's right edge.
                const QRect cr = CellRect(IndicatorOffset() ? 0 : (cols.empty() ? 0 : cols.front()), r);
                p.drawLine(0, cr.y() + cr.height(), right - 1, cr.y() + cr.height());
            }
    }

    // Drawing cells moves the link's active record, so it is saved here and put back after all
    // cells, even when a draw throws.
    const int keepActive = m_link->ActiveRecord();
    try {
        for (int r = 0; r < rows; ++r) {
            for (int c : cols) {
                const QRect rect = CellRect(c, r);
                if (rect.isEmpty() || rect.top() >= vh)
                    continue;
                TGridDrawState state;
                const bool fixed = r < TitleOffset() || c < IndicatorOffset();
                if (fixed) {
                    state |= gdFixed;
                } else if (r == Row() && (c == Col() || m_options.testFlag(dgRowSelect))) {
                    state |= gdSelected;
                    if (Focused())
                        state |= gdFocused;
                }
                m_canvas.Font = m_font;
                m_canvas.Brush.Color = fixed ? m_fixedColor : m_color;
                // A column scrolled partly off stays right of the indicator column.
                const bool clip = m_leftOffset > 0 && c >= IndicatorOffset() && m_canvas.Painter();
                if (clip)
                    m_canvas.Painter()->setClipRect(QRect(dataAreaLeft(), 0, vw, vh));
                DrawCell(c, r, rect, state);
                if (clip && m_canvas.Painter())
                    m_canvas.Painter()->setClipping(false);
            }
        }
        // A clean paint forgets the last error, so a later identical failure is reported again.
        m_lastPaintError.clear();
    } catch (...) {
        reportPaintError(exceptionText(std::current_exception()));
    }
    if (m_link->Active())
        m_link->SetActiveRecord(keepActive);
    m_canvas.end();
}

void TCustomDBGrid::reportPaintError(const QString &message)
{
    // A paint that fails fails again on the next paint: report it once, after the paint.
    if (message == m_lastPaintError)
        return;
    m_lastPaintError = message;
    // The report waits for the next turn of the event loop, so the error box never opens inside
    // the paint event.
    QTimer::singleShot(0, this, [this, message] {
        guard([&] { throw Exception(message); });
    });
}

void TCustomDBGrid::drawIndicator(const QRect &rect, int dataRow)
{
    TDataSet *ds = activeDataSet();
    if (!ds || !m_canvas.Painter())
        return;
    const bool current = dataRow == currentScreenRow();
    // A row is marked as picked only under dgMultiSelect.
    const bool picked = m_options.testFlag(dgMultiSelect) && m_selectedRows.IsSelected(RecordOfRow(dataRow));
    if (!current && !picked)
        return;
    QPainter &p = *m_canvas.Painter();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink = m_canvas.toColor(clBlack);
    p.setPen(ink);
    p.setBrush(ink);
    // A 9-pixel glyph, right-aligned and centred vertically like the platform's bitmaps.
    const int x = rect.x() + rect.width() - 9;
    const int y = rect.y() + (rect.height() - 9) / 2;
    if (picked) // a dot; beside the arrow on the current row
        p.fillRect(current ? x + 7 : x + 3, y + 3, current ? 2 : 3, 3, ink);
    if (!current) {
        p.restore();
        return;
    }
    // The glyph shows the dataset's state on the current row: an I-beam while editing, an asterisk
    // while inserting, otherwise an arrow.
    switch (ds->State()) {
    case dsEdit: // I-beam
        p.drawLine(x + 2, y, x + 6, y);
        p.drawLine(x + 4, y, x + 4, y + 8);
        p.drawLine(x + 2, y + 8, x + 6, y + 8);
        break;
    case dsInsert: // asterisk
        p.drawLine(x + 4, y + 1, x + 4, y + 7);
        p.drawLine(x + 1, y + 4, x + 7, y + 4);
        p.drawLine(x + 2, y + 2, x + 6, y + 6);
        p.drawLine(x + 6, y + 2, x + 2, y + 6);
        break;
    default: { // arrow
        const QPoint tri[3] = {QPoint(x + 2, y), QPoint(x + 6, y + 4), QPoint(x + 2, y + 8)};
        p.drawPolygon(tri, 3);
        break;
    }
    }
    p.restore();
}

void TCustomDBGrid::writeText(const QRect &rect, int dx, int dy, const QString &whole, TAlignment alignment)
{
    // A cell shows at most a few characters per pixel of its width: laying out the rest
    // of a long value (a blob of many megabytes) would cost gigabytes for nothing seen.
    const qsizetype room = 4 * qsizetype(std::max(rect.width(), 0)) + 64;
    QString text = whole;
    // A 100-pixel cell keeps at most 464 characters: the last ones when right-justified, the
    // middle ones when centred, the first ones otherwise.
    if (text.size() > room) {
        if (alignment == taRightJustify)
            text = whole.right(room);
        else if (alignment == taCenter)
            text = whole.mid((whole.size() - room) / 2, room);
        else
            text = whole.left(room);
    }
    int x;
    switch (alignment) {
    case taRightJustify:
        // Right-aligned text ends 3 pixels short of the edge and centred text centres on the cell;
        // dx applies only to left alignment.
        x = rect.x() + rect.width() - m_canvas.TextWidth(text) - 3;
        break;
    case taCenter:
        x = rect.x() + rect.width() / 2 - m_canvas.TextWidth(text) / 2;
        break;
    default:
        x = rect.x() + dx;
        break;
    }
    // TextRect fills the cell and clips the text to it.
    m_canvas.TextRect(rect, x, rect.y() + dy, text);
}

void TCustomDBGrid::drawTitleCell(int dataCol, const QRect &rect, TGridDrawState)
{
    TColumn *column = m_columns[dataCol];
    m_canvas.Font = column->Title().Font();
    m_canvas.Brush.Color = column->Title().Color();
    // With both kinds of line, the title text is inset by a pixel, leaving room for the raised
    // edge drawn afterwards.
    const bool both = m_options.testFlag(dgRowLines) && m_options.testFlag(dgColLines);
    m_canvas.FillRect(rect);
    writeText(both ? rect.adjusted(1, 1, -1, -1) : rect, 2, both ? 1 : 2, column->Title().Caption(),
              column->Title().Alignment());
}

void TCustomDBGrid::DrawCell(int col, int row, const QRect &rect, TGridDrawState state)
{
    // While loading, every cell paints as a blank background.
    if (Loading()) {
        m_canvas.Brush.Color = m_color;
        m_canvas.FillRect(rect);
        return;
    }
    const int dataRow = row - TitleOffset();
    const int dataCol = col - IndicatorOffset();
    const bool fixed = state.testFlag(gdFixed);
    // Indicator cells: the title corner stays blank, and data rows get the glyph.
    if (fixed && dataCol < 0) {
        m_canvas.Brush.Color = m_fixedColor;
        m_canvas.FillRect(rect);
        if (dataRow >= 0)
            drawIndicator(rect, dataRow);
    } else {
        if (dataCol < 0 || dataCol >= m_columns.Count())
            return;
        TColumn *column = m_columns[dataCol];
        if (!column->Showing())
            return;
        // Fixed cells keep the fixed colour set by the paint loop until drawTitleCell sets the
        // title's own.
        if (!fixed) {
            m_canvas.Font = column->Font();
            m_canvas.Brush.Color = column->Color();
        }
        if (dataRow < 0) {
            drawTitleCell(dataCol, rect, state);
        } else if (!activeDataSet()) {
            m_canvas.FillRect(rect);
        } else {
            {
                // The link's active record points at this screen row's record, so the field reads
                // that record's value; the guard restores it at the end of the block.
                ActiveRecordGuard active(m_link.get(), RecordOfRow(dataRow));
                QString value;
                if (TField *f = column->Field())
                    value = f->DisplayText();
                // Highlight colours apply only with default drawing, and the draw handlers below
                // still get the cell to draw over.
                if (HighlightCell(dataCol, dataRow, value, state) && m_defaultDrawing) {
                    m_canvas.Brush.Color = clHighlight;
                    m_canvas.Font.Color = clHighlightText;
                }
                if (!isEnabled())
                    m_canvas.Font.Color = clGrayText;
                if (m_defaultDrawing)
                    writeText(rect, 2, 2, value, column->Alignment());
                // OnDrawDataCell fires only for default columns, while OnDrawColumnCell fires for
                // every column.
                if (m_columns.State() == csDefault)
                    DrawDataCell(rect, column->Field(), state);
                DrawColumnCell(rect, dataCol, column, state);
            }
            // The focus rectangle needs the grid itself to hold the window's focus, no update lock
            // and no row select.
            if (m_defaultDrawing && state.testFlag(gdSelected)
                && (m_options.testFlag(dgAlwaysShowSelection) || Focused()) && !Designing()
                && !m_options.testFlag(dgRowSelect) && m_updateLock == 0 && IsActiveControl())
                DrawFocusRect(rect);
        }
    }
    if (fixed && m_options.testFlag(dgRowLines) && m_options.testFlag(dgColLines) && m_canvas.Painter()) {
        // Raised look of the fixed cells, drawn over the grid lines around them.
        QPainter &p = *m_canvas.Painter();
        // The rect grows by a pixel on each side, so the edges cover the grid lines around the
        // cell.
        const QRect r = rect.adjusted(-1, -1, 1, 1);
        p.setPen(m_canvas.toColor(clBtnHighlight));
        p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        p.setPen(m_canvas.toColor(clBtnShadow));
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    }
}

bool TCustomDBGrid::HighlightCell(int, int dataRow, const QString &, TGridDrawState state) const
{
    // Rows picked under multi-select are highlighted whatever the focus is.
    if (m_options.testFlag(dgMultiSelect) && m_selectedRows.Count() > 0
        && m_selectedRows.IsSelected(RecordOfRow(dataRow)))
        return true;
    // Otherwise the selected cell is highlighted when the grid is focused or with
    // dgAlwaysShowSelection; under an update lock only row select still highlights.
    return state.testFlag(gdSelected) && (m_options.testFlag(dgAlwaysShowSelection) || Focused())
        && (m_updateLock == 0 || m_options.testFlag(dgRowSelect));
}

void TCustomDBGrid::DefaultDrawColumnCell(const QRect &rect, int, TColumn *column, TGridDrawState)
{
    // Draws the standard cell text, for OnDrawColumnCell handlers that want it.
    QString value;
    if (column && column->Field())
        value = column->Field()->DisplayText();
    writeText(rect, 2, 2, value, column ? column->Alignment() : taLeftJustify);
}

void TCustomDBGrid::DefaultDrawDataCell(const QRect &rect, TField *field, TGridDrawState)
{
    // The same for OnDrawDataCell handlers, aligned by the field.
    writeText(rect, 2, 2, field ? field->DisplayText() : QString(), field ? field->Alignment() : taLeftJustify);
}

void TCustomDBGrid::DrawDataCell(const QRect &rect, TField *field, TGridDrawState state)
{
    if (OnDrawDataCell)
        OnDrawDataCell(this, rect, field, state);
}

void TCustomDBGrid::DrawColumnCell(const QRect &rect, int dataCol, TColumn *column, TGridDrawState state)
{
    if (OnDrawColumnCell)
        OnDrawColumnCell(this, rect, dataCol, column, state);
}

// --- keyboard ----------------------------------------------------------------------------

QChar TCustomDBGrid::charOf(const QKeyEvent *e) const
{
    // Delete yields no character, so it acts only as a key.
    if (e->key() == Qt::Key_Delete)
        return QChar();
    const QChar ch = keyCharOf(e);
    // With Ctrl or Alt a printable text is a shortcut, not a character.
    if (!ch.isNull() && ch.unicode() >= 32
        && (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return QChar();
    return ch;
}

void TCustomDBGrid::fireKeyDown(int &key, Qt::KeyboardModifiers shift)
{
    if (!OnKeyDown)
        return;
    // The handler sees a virtual key and may change it. 0 swallows the key, another value maps
    // back to a Qt key, and the unchanged value leaves the Qt key as it was.
    int vk = virtualKeyOf(key);
    const int original = vk;
    OnKeyDown(this, vk, shiftStateOf(shift));
    if (vk == 0)
        key = 0;
    else if (vk != original)
        key = qtKeyOf(vk);
}

void TCustomDBGrid::KeyPress(QChar &key)
{
    // Enter toggles the editor only when it is not always shown.
    const bool toggles = !m_options.testFlag(dgAlwaysShowEditor) && key == u'\r';
    // Enter stores the typed text first, so a handler that moves on finds it in the field.
    if (toggles && activeDataSet())
        m_link->UpdateRecord();
    if (OnKeyPress)
        OnKeyPress(this, key);
    // The key is checked again after the handler, which may have cleared or replaced it; the
    // toggle uses up the Enter.
    if (!m_options.testFlag(dgAlwaysShowEditor) && key == u'\r') {
        if (m_editorShown)
            HideEditor();
        else
            ShowEditor();
        key = QChar();
    }
}

void TCustomDBGrid::KeyDown(int &key, Qt::KeyboardModifiers shift)
{
    fireKeyDown(key, shift);
    if (key == 0)
        return;
    TDataSet *ds = activeDataSet();
    if (!ds)
        return;
    const bool rowSelect = m_options.testFlag(dgRowSelect);
    // Home and End count as navigation only when they move rows, that is with row select or Ctrl.
    const bool navigation = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp
        || key == Qt::Key_PageDown || ((key == Qt::Key_Home || key == Qt::Key_End) && (rowSelect || (shift & Qt::ControlModifier)));
    // Navigation without Shift drops the multi-selection; the first Shift move anchors at the
    // record it starts from.
    if (m_options.testFlag(dgMultiSelect) && navigation) {
        checkSelection();
        const int from = ds->CurrentRow();
        if (!(shift & Qt::ShiftModifier)) {
            m_selectedRows.Clear();
            m_selectAnchor = -1;
        } else if (m_selectAnchor < 0) {
            m_selectAnchor = from;
        }
    }
    // The destructor runs after the move below, on every return and on an exception, so the range
    // from the anchor to the record landed on is selected.
    struct ExtendSelection {
        TCustomDBGrid *grid;
        bool on;
        ~ExtendSelection()
        {
            TDataSet *d = grid->activeDataSet();
            if (on && d && grid->m_selectAnchor >= 0)
                grid->selectRange(grid->m_selectAnchor, d->CurrentRow());
        }
    } extend{this, m_options.testFlag(dgMultiSelect) && navigation && (shift & Qt::ShiftModifier)};
    if (shift & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_PageUp:
            // Ctrl+Up goes to the top screen row and Ctrl+Down to the bottom shown row: screen row
            // 3 of 10 shown moves by -3 or by +6.
            ds->MoveBy(-currentScreenRow());
            break;
        case Qt::Key_Down:
        case Qt::Key_PageDown:
            ds->MoveBy(ShownRowCount() - currentScreenRow() - 1);
            break;
        case Qt::Key_Left:
            // Ctrl+Left and Ctrl+Right go to the first or last showing column.
            MoveCol(IndicatorOffset(), 1);
            break;
        case Qt::Key_Right:
            MoveCol(ColCount() - 1, -1);
            break;
        case Qt::Key_Home:
            ds->First();
            break;
        case Qt::Key_End:
            ds->Last();
            break;
        case Qt::Key_Delete:
            deleteRecord();
            break;
        default:
            break;
        }
        return;
    }
    // With a single column, Home and End move records instead of columns.
    const bool oneColumn = ColCount() == IndicatorOffset() + 1;
    switch (key) {
    case Qt::Key_Up:
        priorRow();
        break;
    case Qt::Key_Down:
        nextRow();
        break;
    case Qt::Key_Left:
        if (rowSelect)
            priorRow();
        else
            MoveCol(Col() - 1, -1);
        break;
    case Qt::Key_Right:
        if (rowSelect)
            nextRow();
        else
            MoveCol(Col() + 1, 1);
        break;
    case Qt::Key_Home:
        if (oneColumn || rowSelect)
            ds->First();
        else
            MoveCol(IndicatorOffset(), 1);
        break;
    case Qt::Key_End:
        if (oneColumn || rowSelect)
            ds->Last();
        else
            MoveCol(ColCount() - 1, -1);
        break;
    case Qt::Key_PageDown:
        // A page moves by the rows that fit the view, at least one.
        ds->MoveBy(qMax(1, VisibleRowCount()));
        break;
    case Qt::Key_PageUp:
        ds->MoveBy(-qMax(1, VisibleRowCount()));
        break;
    case Qt::Key_Insert:
        // Insert adds a record only when the dataset, the grid and the options all allow editing.
        if (ds->CanModify() && !m_readOnly && m_options.testFlag(dgEditing))
            ds->Insert();
        break;
    case Qt::Key_Tab:
        // Shift+Tab, and Backtab mapped in handleKey, go backward; with Alt, Tab does nothing
        // here.
        if (!(shift & Qt::AltModifier))
            tab(!(shift & Qt::ShiftModifier));
        break;
    case Qt::Key_Escape:
        // Esc drops typed text or cancels the edit, through TGridDataLink::Reset.
        m_link->Reset();
        if (!m_options.testFlag(dgAlwaysShowEditor))
            HideEditor();
        break;
    case Qt::Key_F2:
        SetEditorMode(true);
        break;
    default:
        break;
    }
}

void TCustomDBGrid::nextRow()
{
    TDataSet *ds = activeDataSet();
    if (!ds)
        return;
    if (ds->State() == dsInsert && !ds->Modified() && !m_link->IsModified()) {
        // A blank new row the user never typed into: at the end it stays, elsewhere it goes.
        if (m_link->Eof())
            return;
        ds->Cancel();
    } else {
        // Past the last record the dataset stays put and the link's Eof turns true, which leads to
        // the append below.
        ds->MoveBy(1);
    }
    // Moving down from the last record appends a new one when the grid may edit.
    if (m_link->Eof() && ds->CanModify() && !m_readOnly && m_options.testFlag(dgEditing))
        ds->Append();
}

void TCustomDBGrid::priorRow()
{
    TDataSet *ds = activeDataSet();
    if (!ds)
        return;
    // Up from an untouched new row at the end cancels it instead of moving.
    if (ds->State() == dsInsert && !ds->Modified() && ds->Eof() && !m_link->IsModified())
        ds->Cancel();
    else
        ds->MoveBy(-1);
}

void TCustomDBGrid::tab(bool forward)
{
    bool any = false;
    // The move is given up when no column is a tab stop at all.
    for (int c = IndicatorOffset(); c < ColCount() && !any; ++c)
        any = IsTabStop(c);
    if (!any)
        return; // nothing to tab to: the cursor stays where it is
    // The update lock keeps the focus rectangle and highlight off while moving, and Unlock ends it
    // on every return.
    BeginUpdate();
    struct Unlock {
        TCustomDBGrid *g;
        ~Unlock() { g->EndUpdate(); }
    } unlock{this};
    int col = Col();
    const int original = col;
    // Each turn moves one cell; two full rounds are more than any layout needs.
    for (int turns = 0; turns < 2 * ColCount() + 2; ++turns) {
        col += forward ? 1 : -1;
        // Passing the last column goes on to the next row's first column, and passing the first
        // goes to the previous row's last.
        if (col >= ColCount()) {
            nextRow();
            col = IndicatorOffset();
        } else if (col < IndicatorOffset()) {
            priorRow();
            col = ColCount() - 1;
        }
        // Coming back to the start column means there is no other stop, although the row may
        // already have changed.
        if (col == original)
            return;
        if (IsTabStop(col)) {
            MoveCol(col, 0);
            return;
        }
    }
}

void TCustomDBGrid::deleteRecord()
{
    TDataSet *ds = activeDataSet();
    if (!ds || m_readOnly || ds->IsEmpty() || !ds->CanModify())
        return;
    checkSelection();
    // Records whether a multi-selection existed before the question is asked.
    const bool picked = m_options.testFlag(dgMultiSelect) && m_selectedRows.Count() > 0;
    if (m_options.testFlag(dgConfirmDelete)) {
        const QString question = picked && m_selectedRows.Count() > 1
            ? QStringLiteral("Delete all selected records?")
            : DeleteQuestion();
        // Any answer but Cancel deletes, as the platform's grid has it.
        if (MessageDlg(question, mtConfirmation, mbOKCancel) == mrCancel)
            return;
    }
    // The question may have taken long enough for the record to go (or the dataset to close).
    ds = activeDataSet();
    if (!ds || ds->IsEmpty())
        return;
    checkSelection();
    // If the selection vanished while asking because the count changed, nothing is deleted, rather
    // than deleting the current record.
    if (picked && m_selectedRows.Count() > 0)
        m_selectedRows.Delete();
    else if (!picked)
        ds->Delete();
}

void TCustomDBGrid::handleKey(QKeyEvent *e)
{
    int key = e->key();
    Qt::KeyboardModifiers mods = e->modifiers();
    // Backtab is handled as Shift+Tab.
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        mods |= Qt::ShiftModifier;
    }
    const QChar ch = charOf(e);
    guard([&] {
        KeyDown(key, mods);
        if (ch.isNull())
            return;
        // A character typed on a cell opens the editor and goes into it.
        if (m_options.testFlag(dgEditing) && !m_options.testFlag(dgRowSelect)
            && (ch == u'\b' || ch.unicode() >= 32))
            showEditorChar(ch);
        else {
            QChar c = ch;
            KeyPress(c);
        }
    });
}

void TCustomDBGrid::showEditorChar(QChar ch)
{
    ShowEditor();
    bool pass = false;
    editorChar(ch, &pass);
    // false means the handler, the character check or a refused edit took the character, or the
    // editor closed in the meantime.
    if (!pass || !m_editorShown)
        return;
    if (ch == u'\b')
        m_editor->backspace();
    else
        m_editor->insert(QString(ch));
}

// The editor's side of a character: the grid (and its OnKeyPress) sees it first; then
// it goes into the text only where the column may be changed.
void TCustomDBGrid::editorChar(QChar ch, bool *passToEditor)
{
    *passToEditor = false;
    QChar key = ch;
    KeyPress(key);
    if (key.isNull())
        return;
    const ushort k = key.unicode();
    // A character a numeric field does not take beeps and is dropped.
    if (k >= 32 && !isValidChar(SelectedField(), key)) {
        QApplication::beep();
        return;
    }
    // Tab, Esc and Enter never enter the text; Enter in the editor toggles between the whole text
    // selected and just the cursor.
    if (k == 9 || k == 27 || k == 13) {
        if (k == 13 && m_editorShown) {
            if (m_editor->selectedText() == m_editor->text())
                m_editor->deselect();
            else
                m_editor->selectAll();
        }
        return;
    }
    // Backspace, Ctrl+V (0x16), Ctrl+X (0x18) and printable characters change the text, so they
    // need edit state first.
    if (k == 8 || k == 0x16 || k == 0x18 || k >= 32) {
        if (!CanEditModify())
            return;
    }
    // The handler replaced the character, so the editor must not also insert the original.
    if (key != ch) {
        // The handler changed the character: type the new one ourselves.
        if (m_editorShown) {
            if (k == 8)
                m_editor->backspace();
            else if (k >= 32)
                m_editor->insert(QString(key));
        }
        return;
    }
    *passToEditor = true;
}

bool TCustomDBGrid::handleEditorKey(QKeyEvent *e)
{
    // Alt+Down opens the pick list when the column has one.
    if (e->key() == Qt::Key_Down && (e->modifiers() & Qt::AltModifier) && DropDownPickList())
        return true;
    int key = e->key();
    Qt::KeyboardModifiers mods = e->modifiers();
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        mods |= Qt::ShiftModifier;
    }
    const bool ctrl = mods & Qt::ControlModifier;
    const bool always = m_options.testFlag(dgAlwaysShowEditor);
    const int pos = m_editor->cursorPosition();
    // The cursor is at either end of the text with nothing selected.
    const bool atLeft = pos == 0 && !m_editor->hasSelectedText();
    const bool atRight = pos == m_editor->text().size() && !m_editor->hasSelectedText();
    bool toGrid = false;
    // toGrid keys leave the text for the grid: vertical moves, Esc, Insert and Tab. Left, Home,
    // Right and End do so only with an always-shown editor, when Ctrl is held or the cursor is
    // already at that end.
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Escape:
        toGrid = true;
        break;
    case Qt::Key_Insert:
        toGrid = mods == Qt::NoModifier;
        break;
    case Qt::Key_Tab:
        toGrid = !(mods & Qt::AltModifier);
        break;
    case Qt::Key_Left:
    case Qt::Key_Home:
        toGrid = always && (ctrl || atLeft);
        break;
    case Qt::Key_Right:
    case Qt::Key_End:
        toGrid = always && (ctrl || atRight);
        break;
    case Qt::Key_Delete:
        toGrid = ctrl;
        break;
    default:
        break;
    }
    const QChar ch = charOf(e);
    bool consumed = true;
    guard([&] {
        if (toGrid) {
            KeyDown(key, mods);
        } else {
            // Keys the editor keeps still reach OnKeyDown, which may swallow them.
            fireKeyDown(key, mods);
            if (key == 0)
                return;
            // Delete and Shift+Insert change the text, so they need edit state too.
            if (key == Qt::Key_Delete || (key == Qt::Key_Insert && mods == Qt::ShiftModifier)) {
                if (!CanEditModify())
                    return;
            }
            // F2 inside the editor drops the selection and leaves the cursor.
            if (key == Qt::Key_F2) {
                m_editor->deselect();
                return;
            }
        }
        // With no character, only grid keys are used up; the rest, such as Left inside the text,
        // go on to the line edit.
        if (ch.isNull()) {
            consumed = toGrid;
            return;
        }
        bool pass = false;
        editorChar(ch, &pass);
        consumed = !pass || toGrid;
    });
    return consumed;
}

bool TCustomDBGrid::event(QEvent *e)
{
    // Tab reaches the grid only with dgTabs; taking it before QWidget's own handling keeps Tab
    // from moving the focus to the next control.
    if (e->type() == QEvent::KeyPress && m_options.testFlag(dgTabs)) {
        auto *k = static_cast<QKeyEvent *>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)
            && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            handleKey(k);
            k->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

bool TCustomDBGrid::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_editor) {
        switch (e->type()) {
        case QEvent::KeyPress: {
            auto *k = static_cast<QKeyEvent *>(e);
            if (handleEditorKey(k)) {
                k->accept();
                return true;
            }
            return false;
        }
        case QEvent::ShortcutOverride: {
            // Keys the grid handles must not be taken by window shortcuts.
            auto *k = static_cast<QKeyEvent *>(e);
            if (k->key() == Qt::Key_Escape || k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter
                || k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
                k->accept();
                return true;
            }
            return false;
        }
        case QEvent::FocusOut:
            // The editor losing the focus runs the grid's focus-out logic as well, and the event
            // still goes on to the editor.
            focusOutEvent(static_cast<QFocusEvent *>(e));
            return false;
        default:
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, e);
}

void TCustomDBGrid::keyPressEvent(QKeyEvent *e)
{
    handleKey(e);
    e->accept();
}

void TCustomDBGrid::keyReleaseEvent(QKeyEvent *e)
{
    if (OnKeyUp) {
        int key = virtualKeyOf(e->key());
        guard([&] { OnKeyUp(this, key, shiftStateOf(e->modifiers())); });
    }
    e->accept();
}

// --- focus -------------------------------------------------------------------------------

void TCustomDBGrid::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // m_inside makes OnEnter fire once for each entry, not each time the focus moves between the
    // grid and its editor.
    if (!m_inside) {
        m_inside = true;
        if (OnEnter)
            guard([this] { OnEnter(this); });
    }
    if (m_options.testFlag(dgAlwaysShowEditor))
        ShowEditor();
    Invalidate();
}

void TCustomDBGrid::focusOutEvent(QFocusEvent *e)
{
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason) {
        Invalidate(); // another window (a message box, a menu) took the keyboard for a while
        return;
    }
    QWidget *now = QApplication::focusWidget();
    // The focus moving to the editor or another child stays inside the grid.
    if (now && (now == this || isAncestorOf(now))) {
        Invalidate();
        return;
    }
    if (!m_inside)
        return;
    m_inside = false;
    // Leaving writes the row; if that fails, the focus comes back on the next turn of the event
    // loop and the editor stays.
    const bool ok = guard([this] { exitGrid(); });
    if (!ok) {
        // The row could not be written: bring the user back to it.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    } else if (!m_options.testFlag(dgAlwaysShowEditor) && m_editorShown) {
        // The editor is hidden directly, because HideEditor would pull the focus back into the
        // grid.
        m_editorShown = false;
        m_editor->hide();
    }
    if (OnExit)
        guard([this] { OnExit(this); });
    Invalidate();
}

void TCustomDBGrid::exitGrid()
{
    TDataSet *ds = activeDataSet();
    if (!ds)
        return;
    // With dgCancelOnExit an untouched new row is dropped; otherwise the typed text is written,
    // which may throw.
    if (m_options.testFlag(dgCancelOnExit) && ds->State() == dsInsert && !ds->Modified()
        && !m_link->IsModified())
        ds->Cancel();
    else
        m_link->UpdateRecord();
}

void TCustomDBGrid::contextMenuEvent(QContextMenuEvent *e)
{
    if (m_popup) {
        controlPopupAt(m_popup, this, e->globalPos());
        e->accept();
        return;
    }
    QAbstractScrollArea::contextMenuEvent(e);
}

void TCustomDBGrid::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::PaletteChange)
        Invalidate();
}

// --- mouse -------------------------------------------------------------------------------

int TCustomDBGrid::resizeHandleAt(const QPoint &pos) const
{
    // Resize handles exist only in the title row, within 2 pixels of a column's right edge, and
    // the first match from the left wins.
    if (!m_options.testFlag(dgColumnResize) || !TitleOffset() || pos.y() >= titlePitch())
        return -1;
    for (int i = m_leftCol; i < int(m_widths.size()); ++i) {
        const int x = columnX(i);
        if (x < 0)
            continue;
        const int edge = x + m_widths[size_t(i)];
        if (qAbs(pos.x() - edge) <= 2)
            return i;
    }
    return -1;
}

void TCustomDBGrid::mousePressEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        const int handle = resizeHandleAt(pos);
        if (handle >= 0) {
            m_resizeCol = handle;
            m_resizeStartX = pos.x();
            // The drag starts from the width the column has now.
            m_resizeStartWidth = m_widths[size_t(handle)];
            return;
        }
    }
    const TGridCoord cell = MouseCoord(pos.x(), pos.y());
    if (cell.X < 0 || cell.Y < 0)
        return;
    guard([&] {
        // A click on the title row only reports the column; the indicator corner does nothing.
        if (cell.Y < TitleOffset()) {
            if (cell.X >= IndicatorOffset() && OnTitleClick)
                OnTitleClick(m_columns[cell.X - IndicatorOffset()]);
            return;
        }
        TDataSet *ds = activeDataSet();
        if (!ds)
            return;
        // Typed text is written before moving; a refusal throws, and the click changes nothing.
        m_link->UpdateRecord();
        const int oldCol = Col();
        const int oldRow = Row();
        const bool wasShown = m_editorShown;
        const int fromRecord = ds->CurrentRow();
        HideEditor();
        // The move counts screen rows: clicking grid row 5 while on row 2 moves 3 records.
        if (cell.Y != Row())
            ds->MoveBy(cell.Y - Row());
        if (m_options.testFlag(dgMultiSelect) && e->button() == Qt::LeftButton) {
            checkSelection();
            const int record = ds->CurrentRow();
            // Ctrl toggles the record and anchors there, Shift selects from the anchor (or from
            // the record before the click), and a plain click clears the selection.
            if (e->modifiers() & Qt::ControlModifier) {
                m_selectedRows.select(record, !m_selectedRows.IsSelected(record));
                m_selectAnchor = record;
            } else if (e->modifiers() & Qt::ShiftModifier) {
                if (m_selectAnchor < 0)
                    m_selectAnchor = fromRecord;
                selectRange(m_selectAnchor, record);
            } else {
                m_selectedRows.Clear();
                m_selectAnchor = record;
            }
        }
        if (cell.X >= IndicatorOffset())
            MoveCol(cell.X, 0);
        // A click on the current cell while the editor was closed opens it; other clicks open it
        // only with dgAlwaysShowEditor.
        if (e->button() == Qt::LeftButton
            && ((cell.X == oldCol && cell.Y == oldRow && !wasShown) || m_options.testFlag(dgAlwaysShowEditor)))
            ShowEditor();
        if (cell.X >= IndicatorOffset() && OnCellClick)
            OnCellClick(m_columns[cell.X - IndicatorOffset()]);
    });
}

void TCustomDBGrid::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if (m_resizeCol >= 0) {
        // The width follows the drag from where it began and is at least 1 pixel; SetWidth relays
        // out the grid.
        const int w = qMax(1, m_resizeStartWidth + pos.x() - m_resizeStartX);
        if (m_resizeCol < m_columns.Count())
            m_columns[m_resizeCol]->SetWidth(w);
        return;
    }
    viewport()->setCursor(resizeHandleAt(pos) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TCustomDBGrid::mouseReleaseEvent(QMouseEvent *)
{
    // Releasing any button ends a column drag.
    m_resizeCol = -1;
}

void TCustomDBGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (OnDblClick)
        guard([this] { OnDblClick(this); });
    e->accept();
}

void TCustomDBGrid::wheelEvent(QWheelEvent *e)
{
    e->accept();
    TDataSet *ds = activeDataSet();
    if (!ds)
        return;
    // Deltas add up across events, so fine-grained wheels reach whole notches. Each 120 is one
    // record, and scrolling up moves back.
    m_wheelRest += e->angleDelta().y();
    guard([&] {
        // One record per notch, as the platform's grid moves.
        while (qAbs(m_wheelRest) >= 120) {
            const int step = m_wheelRest > 0 ? -1 : 1;
            m_wheelRest += step * 120;
            ds->MoveBy(step);
        }
    });
}

void TCustomDBGrid::vScrollAction(int)
{
    QScrollBar *vb = verticalScrollBar();
    TDataSet *ds = activeDataSet();
    if (!ds || ds->CurrentRow() < 0) {
        vb->setSliderPosition(0);
        return;
    }
    // The slider position is a record number; the dataset moves by the difference, and the slider
    // then snaps to where the dataset actually landed.
    const int target = vb->sliderPosition();
    guard([&] {
        if (target != ds->CurrentRow())
            ds->MoveBy(target - ds->CurrentRow());
    });
    if (TDataSet *d = activeDataSet())
        vb->setSliderPosition(qMax(0, d->CurrentRow()));
}

void TCustomDBGrid::hScrollAction(int action)
{
    QScrollBar *hb = horizontalScrollBar();
    const int from = scrollX();
    int target = hb->sliderPosition();
    // An arrow moves to the next or previous column edge, as the platform's grid scrolls;
    // past the last edge it goes on to the end of a column wider than the view.
    if (action == QAbstractSlider::SliderSingleStepAdd) {
        // A step right goes to the next column start beyond the current position, capped at the
        // maximum. Inside a wide last column, it steps by the default column width instead.
        target = maxScrollX();
        for (int i = m_leftCol + 1; i < int(m_widths.size()); ++i)
            if (m_widths[size_t(i)] > 0 && columnStart(i) > from) {
                target = qMin(columnStart(i), maxScrollX());
                break;
            }
        if (target == from)
            target = qMin(from + qMax(1, m_defaultColWidth), maxScrollX());
    } else if (action == QAbstractSlider::SliderSingleStepSub) {
        // A step left goes back to the nearest column start before the current position, or to 0.
        target = 0;
        for (int i = int(m_widths.size()) - 1; i >= 0; --i)
            if (m_widths[size_t(i)] > 0 && columnStart(i) < from) {
                target = columnStart(i);
                break;
            }
        // Inside a wide column, a step back goes at most a default width, not all the way to the
        // column's start.
        if (m_leftOffset > 0)
            target = qMax(target, from - qMax(1, m_defaultColWidth));
    }
    setScrollX(target);
    hb->setSliderPosition(scrollX());
    // Redraws only when the position actually changed.
    if (scrollX() != from) {
        placeEditor();
        Invalidate();
        emit viewChanged();
    }
}

void TCustomDBGrid::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    layoutAndScroll();
    // The screen row is taken again after the resize, so the next DataChanged does not take the
    // new layout for a row move.
    m_lastScreenRow = currentScreenRow();
    Invalidate();
}

} // namespace rpt
