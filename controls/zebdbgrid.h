#pragma once
// The zebra grid: the data grid with every second data row on screen painted in its own
// background and text colour.
//
//   auto *g = new Tzebdbgrid(panel, "zebdbgrid2");
//   g->SetDataSource(DataSource2);
//   g->SetZebra(true);                      // off by default
//   g->SetZebraColor(clAqua);               // default clAqua, text clWindowText
//
// Stripes follow screen rows, not records: data row 0 (the first one shown) is plain,
// rows 1, 3, 5 ... are striped, so a record changes colour when the grid scrolls by an
// odd number of rows. With Zebra on, highlighted cells keep their stripe or column
// colours (only the indicator marks the current row under dgRowSelect), and every
// scroll repaints the whole grid. Everything else (titles, indicator, editing, keys,
// 17-pixel rows) is the base grid's.

#include "platform/forms/DBGrid.h"

#include <functional>

namespace rpt {

// Per-cell hook: may change the background colour and the font (or hand back another).
// Row is the data row on screen, 0 for the first one shown.
using TCellStyleEvent = std::function<void(QObject *Sender, TField *Field, TColor &Color, TFont &Font, int Row)>;

class Tzebdbgrid : public TCustomDBGrid {
    Q_OBJECT
public:
    explicit Tzebdbgrid(QWidget *parent = nullptr, const QString &name = QString());
    ~Tzebdbgrid() override;

    // Each setter repaints the whole grid at once, also when the value is unchanged.
    bool Zebra() const { return m_zebra; }
    void SetZebra(bool z);
    TColor ZebraColor() const { return m_zebraColor; }
    void SetZebraColor(TColor c);
    TColor ZebraFontColor() const { return m_zebraFontColor; }
    void SetZebraFontColor(TColor c);

    // Assigned in code only; never stored with a form.
    TCellStyleEvent OnCellStyle;

    // The base grid's published subset with its defaults, then Zebra, ZebraColor and
    // ZebraFontColor, each stored only where it differs from its default.
    void GetPublishedProperties(TPropertyList &list) override;

protected:
    void DrawCell(int col, int row, const QRect &rect, TGridDrawState state) override;
    void Scroll(int distance) override;

private:
    TPropertyInfo columnsProperty();
    bool m_zebra = false;
    TColor m_zebraColor = clAqua;
    TColor m_zebraFontColor = clWindowText;
};

} // namespace rpt
