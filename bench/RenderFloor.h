#pragma once
// The rendering floor the benchmarks compare with: a bare QPainter + QPdfWriter loop
// that draws given texts at given places in the renderer's fonts with plain drawText,
// nothing computed while it runs.

#include "modules/report/ReportRenderer.h"

#include <QPainter>
#include <QPdfWriter>

#include <vector>

namespace rpt::bench {

// Pages go in one at a time, so a caller can prepare the next texts between pages
// without holding every page of a long report at once.
class FloorPdf {
public:
    FloorPdf(const report::ReportRenderer &report, const QString &path) : m_report(report), m_writer(path)
    {
        m_writer.setResolution(1200);
        m_writer.setPageLayout(report.pageLayout());
    }
    bool begin()
    {
        m_scale = m_writer.logicalDpiX() / 25.4 / report::kUnitsPerMm * report::kFontUnit;
        return m_painter.begin(&m_writer);
    }
    void page(const std::vector<report::TextItem> &texts)
    {
        if (m_pages++ > 0)
            m_writer.newPage();
        m_painter.save();
        m_painter.scale(m_scale, m_scale);
        int font = -1;
        QRgb color = 1;
        for (const report::TextItem &t : texts) {
            if (t.font != font) {
                font = t.font;
                m_painter.setFont(m_report.font(font));
            }
            if (t.color != color) {
                color = t.color;
                m_painter.setPen(QColor::fromRgb(color));
            }
            m_painter.drawText(t.origin / report::kFontUnit, t.text);
        }
        m_painter.restore();
    }
    bool end() { return m_painter.end(); }

private:
    const report::ReportRenderer &m_report;
    QPdfWriter m_writer;
    QPainter m_painter;
    double m_scale = 1;
    int m_pages = 0;
};

// Every text of every page, where and how the renderer draws it.
struct FloorPage {
    std::vector<report::TextItem> texts;
};

inline bool floorPdf(const report::ReportRenderer &report, const std::vector<FloorPage> &pages, const QString &path)
{
    FloorPdf floor(report, path);
    if (!floor.begin())
        return false;
    for (const FloorPage &p : pages)
        floor.page(p.texts);
    return floor.end();
}

} // namespace rpt::bench
