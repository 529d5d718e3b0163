#include "controls/zebdbgrid.h"

namespace rpt {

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

void Tzebdbgrid::DrawCell(int col, int row, const QRect &rect, TGridDrawState state)
{
    TCanvas &canvas = *Canvas();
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
    if (options.testFlag(dgTitles) && row == 0) {
        TCustomDBGrid::DrawCell(col, row, rect, state);
        return;
    }
    const int dataRow = row - TitleOffset();
    const int dataCol = col - IndicatorOffset();
    if (dataCol < 0 || dataCol >= Columns().Count())
        return;
    TColumn *column = Columns()[dataCol];
    if (!column->Showing())
        return;

    canvas.Font = column->Font();
    canvas.Brush.Color = column->Color();
    if (m_zebra && dataRow % 2 == 1) {
        canvas.Brush.Color = m_zebraColor;
        canvas.Font.Color = m_zebraFontColor;
    }
    TGridDataLink *link = DataLink();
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
        link->SetActiveRecord(RecordOfRow(dataRow));

        QString text;
        if (TField *field = column->Field()) {
            text = field->DisplayText();
            if (OnCellStyle) {
                TColor color = canvas.Brush.Color;
                TFont font = canvas.Font;
                OnCellStyle(this, field, color, font, dataRow);
                canvas.Brush.Color = color;
                canvas.Font = font;
            }
        }
        if (HighlightCell(dataCol, dataRow, text, state) && !m_zebra) {
            canvas.Brush.Color = clHighlight;
            canvas.Font.Color = clHighlightText;
        }
        if (DefaultDrawing())
            DefaultDrawColumnCell(rect, dataCol, column, state);
        if (Columns().State() == csDefault)
            DrawDataCell(rect, column->Field(), state);
        DrawColumnCell(rect, dataCol, column, state);
    }

    if (DefaultDrawing() && state.testFlag(gdSelected)
        && (options.testFlag(dgAlwaysShowSelection) || Focused()) && !Designing()
        && !options.testFlag(dgRowSelect) && UpdateLock() == 0 && IsActiveControl())
        DrawFocusRect(rect);
}

void Tzebdbgrid::Scroll(int distance)
{
    TCustomDBGrid::Scroll(distance);
    // The stripes belong to screen rows: after a scroll every row may change colour.
    if (m_zebra)
        InvalidateAndRepaint();
}

} // namespace rpt
