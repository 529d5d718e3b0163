/*
 * Tzebdbgrid is the data grid with striped rows, plus a published property list for form files.
 * Loading this file registers the class under the name Tzebdbgrid so forms can create it. DrawCell
 * hands fixed and title cells to the base grid. For data cells it sets the column colours, then
 * the stripe on odd screen rows, then the OnCellStyle hook, then the highlight when not striping.
 * While it draws, it moves the data link's active record to the painted row. The setters and
 * Scroll repaint the whole grid.
 */
#include "controls/zebdbgrid.h"

#include "platform/forms/FormFile.h"

namespace rpt {

namespace {
// Runs at static initialisation. The factory's qobject_cast turns a parent that is not a widget
// into null, so such a parent yields a grid with no parent.
const bool registered = [] {
    RegisterComponentClass(QStringLiteral("Tzebdbgrid"),
                           [](QObject *parent) { return new Tzebdbgrid(qobject_cast<QWidget *>(parent)); });
    return true;
}();

// Index i names the flag 1u << i, both in optionItems and in the Options setter, so the order must
// follow bit positions. For example, dgTitles is index 2, flag 4. There are 13 entries, matching
// the loop bound in optionItems.
const char *const optionNames[] = {"dgEditing", "dgAlwaysShowEditor", "dgTitles", "dgIndicator", "dgColumnResize",
                                   "dgColLines", "dgRowLines", "dgTabs", "dgRowSelect", "dgAlwaysShowSelection",
                                   "dgConfirmDelete", "dgCancelOnExit", "dgMultiSelect"};
// The Align getter indexes this array by the TAlign value, and the setter turns a found index back
// into TAlign, so the order must follow the enum.
const char *const alignNames[] = {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"};
// Index 0 is bsNone. Every other border style is written as bsSingle.
const char *const borderNames[] = {"bsNone", "bsSingle"};

// Tests bits 0 to 12 in order, so names come out in bit order and higher bits are never written.
// For example, flags 4 | 256 give {"dgTitles", "dgRowSelect"}.
QStringList optionItems(TDBGridOptions o)
{
    QStringList items;
    for (int i = 0; i < 13; ++i)
        if (o.testFlag(TDBGridOption(1u << i)))
            items << QString::fromLatin1(optionNames[i]);
    return items;
}

// A case-insensitive linear search that returns -1 when the name is absent. For example, "ALTOP"
// in alignNames gives 1.
template <size_t N>
int nameIndex(const char *const (&names)[N], const QString &n)
{
    for (size_t i = 0; i < N; ++i)
        if (n.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}
} // namespace

// With the default empty name, the object name stays empty.
Tzebdbgrid::Tzebdbgrid(QWidget *parent, const QString &name) : TCustomDBGrid(parent)
{
    setObjectName(name);
}

Tzebdbgrid::~Tzebdbgrid() = default;

void Tzebdbgrid::SetZebra(bool z)
{
    m_zebra = z;
    InvalidateAndRepaint();
}

void Tzebdbgrid::SetZebraColor(TColor c)
{
    m_zebraColor = c;
    InvalidateAndRepaint();
}

void Tzebdbgrid::SetZebraFontColor(TColor c)
{
    m_zebraFontColor = c;
    InvalidateAndRepaint();
}

// Declared columns, each with its field, width and what differs from the field's own.
TPropertyInfo Tzebdbgrid::columnsProperty()
{
    TPropertyInfo p;
    p.Name = QStringLiteral("Columns");
    p.kind = TPropertyInfo::Collection;
    // The collection is written only when the columns are in the csCustomized state.
    p.Stored = [this] { return Columns().State() == csCustomized; };
    // Each column becomes its own list of name/value pairs. FieldName is written only when
    // non-empty, ReadOnly only when true, Title.Caption only when it differs from the field name,
    // and Visible only when false. Width is always written. For example, a column on "Qty"
    // captioned "Qty" and 64 wide writes only FieldName and Width.
    p.WriteItems = [this] {
        QList<QList<QPair<QString, QString>>> items;
        for (int i = 0; i < Columns().Count(); ++i) {
            TColumn *c = Columns()[i];
            QList<QPair<QString, QString>> item;
            if (!c->FieldName().isEmpty())
                item.append({QStringLiteral("FieldName"), formString(c->FieldName())});
            if (c->ReadOnly())
                item.append({QStringLiteral("ReadOnly"), formBool(true)});
            if (c->Title().Caption() != c->FieldName())
                item.append({QStringLiteral("Title.Caption"), formString(c->Title().Caption())});
            if (!c->Visible())
                item.append({QStringLiteral("Visible"), formBool(false)});
            item.append({QStringLiteral("Width"), formInteger(c->Width())});
            items.append(item);
        }
        return items;
    };
    // Existing columns are cleared first, then one column is added per item. Names match ignoring
    // case. An unknown name throws EReadError, leaving the columns read so far in place.
    p.ReadItems = [this](const QList<QList<QPair<QString, TFormValue>>> &items) {
        Columns().Clear();
        for (const auto &item : items) {
            TColumn *c = Columns().Add();
            for (const auto &[name, v] : item) {
                if (name.compare(QLatin1String("FieldName"), Qt::CaseInsensitive) == 0)
                    c->SetFieldName(v.toString());
                else if (name.compare(QLatin1String("ReadOnly"), Qt::CaseInsensitive) == 0)
                    c->SetReadOnly(v.toBool());
                else if (name.compare(QLatin1String("Title.Caption"), Qt::CaseInsensitive) == 0)
                    c->Title().SetCaption(v.toString());
                else if (name.compare(QLatin1String("Visible"), Qt::CaseInsensitive) == 0)
                    c->SetVisible(v.toBool());
                else if (name.compare(QLatin1String("Width"), Qt::CaseInsensitive) == 0)
                    c->SetWidth(int(v.toInt()));
                else
                    throw EReadError(QStringLiteral("Property %1 does not exist").arg(name));
            }
        }
    };
    return p;
}

void Tzebdbgrid::GetPublishedProperties(TPropertyList &list)
{
    // Mentions the registration variable so it counts as used.
    Q_UNUSED(registered);
    TCustomDBGrid::GetPublishedProperties(list);
    // Each geometry setter changes one coordinate and keeps the other through move or resize.
    list << intProperty(QStringLiteral("Left"), [this] { return x(); }, [this](qint64 v) { move(int(v), y()); })
         << intProperty(QStringLiteral("Top"), [this] { return y(); }, [this](qint64 v) { move(x(), int(v)); })
         << intProperty(QStringLiteral("Width"), [this] { return width(); }, [this](qint64 v) { resize(int(v), height()); })
         << intProperty(QStringLiteral("Height"), [this] { return height(); },
                        [this](qint64 v) { resize(width(), int(v)); })
         << identProperty(
                QStringLiteral("Align"), [this] { return QString::fromLatin1(alignNames[Align()]); },
                [this](const QString &n) {
                    // An unknown name leaves Align unchanged and returns false.
                    const int i = nameIndex(alignNames, n);
                    if (i >= 0)
                        SetAlign(TAlign(i));
                    return i >= 0;
                },
                QStringLiteral("alNone"))
         << identProperty(
                QStringLiteral("BorderStyle"),
                [this] { return QString::fromLatin1(borderNames[BorderStyle() == bsNone ? 0 : 1]); },
                [this](const QString &n) {
                    const int i = nameIndex(borderNames, n);
                    if (i >= 0)
                        SetBorderStyle(i == 0 ? bsNone : bsSingle);
                    return i >= 0;
                },
                QStringLiteral("bsSingle"))
         << colorProperty(QStringLiteral("Color"), [this] { return Color(); }, [this](quint32 c) { SetColor(c); },
                          clWindow)
         << columnsProperty()
         << referenceProperty(QStringLiteral("DataSource"), [this] { return DataSource(); },
                              [this](QObject *o) {
                                  // A null reference clears the data source. Any other
                                  // non-data-source object is rejected with its object name in the
                                  // message.
                                  auto *ds = qobject_cast<TDataSource *>(o);
                                  if (o && !ds)
                                      throw EReadError(QStringLiteral("%1 is not a data source").arg(o->objectName()));
                                  SetDataSource(ds);
                              })
         << boolProperty(QStringLiteral("DefaultDrawing"), [this] { return DefaultDrawing(); },
                         [this](bool d) { SetDefaultDrawing(d); }, true)
         << boolProperty(QStringLiteral("Enabled"), [this] { return !testAttribute(Qt::WA_ForceDisabled); },
                         [this](bool e) { setEnabled(e); }, true)
         << colorProperty(QStringLiteral("FixedColor"), [this] { return FixedColor(); },
                          [this](quint32 c) { SetFixedColor(c); }, clBtnFace);
    // The font is written only when it differs from a default-constructed TFont.
    list << fontProperties(QStringLiteral("Font"), [this] { return Font(); }, [this](const TFont &f) { SetFont(f); },
                           [this] { return !(Font() == TFont()); });
    list
         << setOfProperty(
                QStringLiteral("Options"), [this] { return optionItems(Options()); },
                [this](const QStringList &items) {
                    // Builds the set from empty. One unknown name rejects the whole list and
                    // returns false before SetOptions, so the options stay unchanged.
                    TDBGridOptions o;
                    for (const QString &n : items) {
                        const int i = nameIndex(optionNames, n);
                        if (i < 0)
                            return false;
                        o |= TDBGridOption(1u << i);
                    }
                    SetOptions(o);
                    return true;
                },
                optionItems(DefaultDBGridOptions))
         << boolProperty(QStringLiteral("ReadOnly"), [this] { return ReadOnly(); }, [this](bool r) { SetReadOnly(r); },
                         false)
         << boolProperty(QStringLiteral("TabStop"), [this] { return TabStop(); }, [this](bool t) { SetTabStop(t); },
                         true);
    list << fontProperties(QStringLiteral("TitleFont"), [this] { return TitleFont(); },
                           [this](const TFont &f) { SetTitleFont(f); }, [this] { return !(TitleFont() == TFont()); });
    list
         << boolProperty(QStringLiteral("Visible"), [this] { return !isHidden(); }, [this](bool v) { setVisible(v); },
                         true)
         << eventProperty(QStringLiteral("OnColEnter"), &OnColEnter)
         << eventProperty(QStringLiteral("OnColExit"), &OnColExit)
         << eventProperty(QStringLiteral("OnDrawDataCell"), &OnDrawDataCell)
         << eventProperty(QStringLiteral("OnDrawColumnCell"), &OnDrawColumnCell)
         << eventProperty(QStringLiteral("OnDblClick"), &OnDblClick)
         << eventProperty(QStringLiteral("OnEnter"), &OnEnter)
         << eventProperty(QStringLiteral("OnExit"), &OnExit)
         << eventProperty(QStringLiteral("OnKeyDown"), &OnKeyDown)
         << eventProperty(QStringLiteral("OnKeyPress"), &OnKeyPress)
         << eventProperty(QStringLiteral("OnKeyUp"), &OnKeyUp)
         << eventProperty(QStringLiteral("OnCellClick"), &OnCellClick)
         << eventProperty(QStringLiteral("OnTitleClick"), &OnTitleClick)
         << boolProperty(QStringLiteral("Zebra"), [this] { return m_zebra; }, [this](bool z) { SetZebra(z); }, false)
         << colorProperty(QStringLiteral("ZebraColor"), [this] { return m_zebraColor; },
                          [this](quint32 c) { SetZebraColor(c); }, clAqua)
         << colorProperty(QStringLiteral("ZebraFontColor"), [this] { return m_zebraFontColor; },
                          [this](quint32 c) { SetZebraFontColor(c); }, clWindowText);
}

void Tzebdbgrid::DrawCell(int col, int row, const QRect &rect, TGridDrawState state)
{
    TCanvas &canvas = *Canvas();
    // During form loading the cell is only filled with the grid colour, and no field is read.
    if (Loading()) {
        canvas.Brush.Color = Color();
        canvas.FillRect(rect);
        return;
    }
    const TDBGridOptions options = Options();
    // Indicator column, corner and titles are the base grid's.
    if (state.testFlag(gdFixed) && col < IndicatorOffset()) {
        TCustomDBGrid::DrawCell(col, row, rect, state);
        return;
    }
    // With titles shown, screen row 0 is the title row and goes to the base grid.
    if (options.testFlag(dgTitles) && row == 0) {
        TCustomDBGrid::DrawCell(col, row, rect, state);
        return;
    }
    // Converts screen positions to data positions. With titles and an indicator, screen cell (1,
    // 1) is data column 0, data row 0.
    const int dataRow = row - TitleOffset();
    const int dataCol = col - IndicatorOffset();
    // Cells beyond the last declared column stay unpainted.
    if (dataCol < 0 || dataCol >= Columns().Count())
        return;
    TColumn *column = Columns()[dataCol];
    if (!column->Showing())
        return;

    // Column colours come first and the stripe overrides them. For example, with titles on, screen
    // row 2 is data row 1, which is odd, so it gets the stripe colours.
    canvas.Font = column->Font();
    canvas.Brush.Color = column->Color();
    if (m_zebra && dataRow % 2 == 1) {
        canvas.Brush.Color = m_zebraColor;
        canvas.Font.Color = m_zebraFontColor;
    }
    TGridDataLink *link = DataLink();
    // Without an active link, the cell is filled in the colour chosen so far, stripe included,
    // with no text.
    if (!link->Active()) {
        canvas.FillRect(rect);
        return;
    }

    {
        // Fields read the painted row; the current record comes back however this ends.
        struct ActiveRecordGuard {
            TGridDataLink *link;
            int old;
            ~ActiveRecordGuard() { link->SetActiveRecord(old); }
        } guard{link, link->ActiveRecord()};
        // Points the link at the record shown on this screen row.
        link->SetActiveRecord(RecordOfRow(dataRow));

        QString text;
        if (TField *field = column->Field()) {
            text = field->DisplayText();
            // The hook works on copies of the brush colour and font, which are copied back
            // afterwards. It runs only for columns with a field and receives the data row, not the
            // screen row.
            if (OnCellStyle) {
                TColor color = canvas.Brush.Color;
                TFont font = canvas.Font;
                OnCellStyle(this, field, color, font, dataRow);
                canvas.Brush.Color = color;
                canvas.Font = font;
            }
        }
        // HighlightCell runs for every cell, but its colours apply only when striping is off, so
        // stripes stay visible on highlighted cells.
        if (HighlightCell(dataCol, dataRow, text, state) && !m_zebra) {
            canvas.Brush.Color = clHighlight;
            canvas.Font.Color = clHighlightText;
        }
        // The draw steps run in this order: default column drawing when enabled, data-cell drawing
        // only for columns in the csDefault state, then column drawing always.
        if (DefaultDrawing())
            DefaultDrawColumnCell(rect, dataCol, column, state);
        if (Columns().State() == csDefault)
            DrawDataCell(rect, column->Field(), state);
        DrawColumnCell(rect, dataCol, column, state);
    }

    // Runs after the guard has restored the current record. The focus rectangle needs all these:
    // default drawing, a selected cell, focus or dgAlwaysShowSelection, not designing, no
    // dgRowSelect, no update lock, and being the active control.
    if (DefaultDrawing() && state.testFlag(gdSelected)
        && (options.testFlag(dgAlwaysShowSelection) || Focused()) && !Designing()
        && !options.testFlag(dgRowSelect) && UpdateLock() == 0 && IsActiveControl())
        DrawFocusRect(rect);
}

void Tzebdbgrid::Scroll(int distance)
{
    // The base grid scrolls first, so the full repaint sees the new top row.
    TCustomDBGrid::Scroll(distance);
    // The stripes belong to screen rows: after a scroll every row may change colour.
    if (m_zebra)
        InvalidateAndRepaint();
}

} // namespace rpt
