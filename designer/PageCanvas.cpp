/*
 * Draws a report template as a page in millimetres scaled to pixels and lets the user edit its
 * columns with the mouse. rebuild reads the RtmDocument's JSON root into a list of columns, a
 * stack of bands and a logo box, all in millimetres, and runs again on every changed or
 * pathChanged signal from the document. paintEvent turns that layout into pixels through toPx,
 * adding a ruler, the margins and band labels in a gutter to the left. Resizing or moving a column
 * writes the result back with the document's setValue. A dropped field is only reported through
 * fieldDropped with its insertion index. While a drag runs, m_drag, m_dragColumn, m_liveWidth and
 * m_dropIndex feed the geometry methods, so the drawing follows the mouse before anything is
 * written.
 */
#include "designer/PageCanvas.h"

#include "designer/RtmDocument.h"
#include "designer/TemplateEdit.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace rpt::designer {

namespace {

// Pixel width to the left of the paper where band names are drawn; every page x position is offset
// by it.
constexpr double kGutter = 64;     // band names, left of the page
constexpr double kRulerHeight = 24;
// The paper starts 10 px below the ruler, so every page y position is offset by this.
constexpr double kTop = kRulerHeight + 10;
// edgeAt accepts a click within this many pixels of a column's right edge as a grab on that edge.
constexpr double kEdgeGrip = 4;    // pixels either side of a column edge
// Converts points to millimetres; for example 10 pt is about 3.53 mm.
constexpr double kMmPerPt = 25.4 / 72;
constexpr double kDefaultColumnMm = 25;

// A line is 1.5 times its font size; for example 10 pt gives 3.53 × 1.5 ≈ 5.29 mm.
double lineHeightMm(double pt)
{
    return pt * kMmPerPt * 1.5;
}

// Trims and lower-cases the word and maps left, center and right to 0, 1 and 2; anything else
// gives `fallback`. Columns pass -1 to keep "not set" apart from left, band lines pass 0.
int alignOf(const QString &s, int fallback)
{
    const QString a = s.trimmed().toLower();
    return a == u"left" ? 0 : a == u"center" ? 1 : a == u"right" ? 2 : fallback;
}

} // namespace

// Gives keys such as "group:0:header"; paintEvent relies on the shared "group:" prefix to pick the
// empty-band hint.
QString PageCanvas::groupBandKey(int level, bool footer)
{
    return QStringLiteral("group:%1:%2").arg(level).arg(footer ? QStringLiteral("footer") : QStringLiteral("header"));
}

PageCanvas::PageCanvas(RtmDocument *doc, QWidget *parent) : QWidget(parent), m_doc(doc)
{
    // Tracking delivers moves with no button held, so mouseMoveEvent can change the cursor over
    // edges and columns.
    setMouseTracking(true);
    setAcceptDrops(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x9a, 0xa3, 0xad));
    setPalette(p);
    connect(doc, &RtmDocument::changed, this, &PageCanvas::rebuild);
    // A relative logo is found again from the template's new folder.
    connect(doc, &RtmDocument::pathChanged, this, &PageCanvas::rebuild);
    // Builds the layout once so sizeHint and painting have data before the document first changes.
    rebuild();
}

// Keys are lower-case field names; these widths are used only for columns with no usable width of
// their own.
void PageCanvas::setMeasuredWidths(const QHash<QString, double> &widthsMm)
{
    m_measured = widthsMm;
    rebuild();
}

// An empty list turns off the missing-field marking, because rebuild then flags no column.
void PageCanvas::setResultFields(const QStringList &lowerNames)
{
    m_resultFields = lowerNames;
    rebuild();
}

void PageCanvas::setPixelsPerMm(double scale)
{
    // Scale is held to 1–8 px per mm. The millimetre layout does not depend on it, so only the
    // size and the painting are redone, not rebuild.
    m_scale = std::clamp(scale, 1.0, 8.0);
    updateGeometry();
    resize(sizeHint());
    update();
}

// An index out of range clears the column selection. Choosing a column clears the band selection,
// so only one thing is highlighted. No signal is emitted here.
void PageCanvas::selectColumn(int index)
{
    m_selectedColumn = index >= 0 && index < m_columns.size() ? index : -1;
    if (m_selectedColumn >= 0)
        m_selectedBand.clear();
    update();
}

void PageCanvas::rebuild()
{
    const QJsonObject root = m_doc->root();
    m_pageMm = pageSizeMm(root);
    m_marginsMm = marginsMm(root);
    m_bodyPt = bodySizePt(root);
    const double rh = root.value("rowHeight").toDouble();
    // A rowHeight between 2 and 50 mm is taken as given; anything else falls back to one body
    // line.
    m_rowMm = rh >= 2 && rh <= 50 ? rh : lineHeightMm(m_bodyPt);
    // Any string value turns zebra rows on, as does true.
    m_zebra = root.value("zebra").isString() || root.value("zebra").toBool();
    m_grid = root.value("gridLines").toBool();

    m_columns.clear();
    const QJsonValue cols = root.value("columns");
    // No columns array, or an empty one, means every result field prints; paintEvent then shows a
    // hint in the column area.
    m_allColumns = !cols.isArray() || cols.toArray().isEmpty();
    for (const QJsonValue &entry : cols.toArray()) {
        const QJsonObject o = columnObject(entry);
        Column c;
        c.field = o.value("field").toString();
        c.caption = o.value("caption").toString(c.field);
        const QJsonValue w = o.value("width");
        // A width that is missing, not a number or below 3 mm counts as automatic, for example 2.
        // It then takes the measured width of the lower-case field name, or 25 mm when none was
        // measured.
        c.autoWidth = !(w.isDouble() && w.toDouble() >= 3);
        c.widthMm = c.autoWidth ? m_measured.value(c.field.toLower(), kDefaultColumnMm) : w.toDouble();
        // Flags a column only when the result fields are known; the comparison is on the trimmed,
        // lower-cased name.
        c.missing = !m_resultFields.isEmpty() && !m_resultFields.contains(c.field.trimmed().toLower());
        c.align = alignOf(o.value("align").toString(), -1);
        m_columns.append(c);
    }
    // Drops a selection that points past the end after columns were removed.
    if (m_selectedColumn >= m_columns.size())
        m_selectedColumn = -1;

    // Bands top to bottom, as the first page prints them.
    m_bands.clear();
    // Every band spans the printable width. y runs down from the top margin as bands are stacked.
    const double left = m_marginsMm.left();
    const double width = m_pageMm.width() - m_marginsMm.left() - m_marginsMm.right();
    double y = m_marginsMm.top();
    // Appends a band at the running y and moves y below it. titleFactor scales the default line
    // size and makes lines bold by default when above 1. `given` replaces the lookup through
    // bandLines, which then never sets isDefault.
    auto addBand = [&](const QString &key, const QString &label, double heightMm, double titleFactor,
                       const QJsonArray *given = nullptr) {
        Band b;
        b.key = key;
        b.label = label;
        const QJsonArray lines = given ? *given : bandLines(root, key, &b.isDefault);
        for (const QJsonValue &lv : lines) {
            const QJsonObject o = lv.toObject();
            Line l;
            l.sizePt = o.value("size").toDouble(m_bodyPt * titleFactor);
            l.bold = o.value("bold").toBool(titleFactor > 1);
            // A "text" entry goes into the one slot its align picks, left when not given;
            // otherwise the three slots are read separately.
            if (o.contains("text")) {
                const QString t = o.value("text").toString();
                const int a = alignOf(o.value("align").toString(), 0);
                (a == 0 ? l.left : a == 1 ? l.center : l.right) = t;
            } else {
                l.left = o.value("left").toString();
                l.center = o.value("center").toString();
                l.right = o.value("right").toString();
            }
            b.lines.append(l);
        }
        // A height of zero or less means the sum of the line heights, at least 7 mm. For example,
        // one title line at body 10 pt × 1.6 = 16 pt is 8.47 mm, and an empty band gets 7 mm.
        if (heightMm <= 0) {
            for (const Line &l : b.lines)
                heightMm += lineHeightMm(l.sizePt);
            heightMm = std::max(heightMm, 7.0);
        }
        b.mm = QRectF(left, y, width, heightMm);
        y += heightMm;
        m_bands.append(b);
    };
    // The logo stands at the top of the title band, beside its lines, as the renderer
    // places it: one side given sets the other from the picture's shape, none is 15 mm high.
    m_logoMm = QRectF();
    const QJsonObject logo = logoObject(root.value("logo"));
    const QString logoFile = logo.value("file").toString().trimmed();
    if (!logoFile.isEmpty()) {
        // The templatePath callback, when set, decides the base folder instead of the document's
        // own path.
        const QString base = templatePath ? templatePath() : m_doc->path();
        // A relative logo file is resolved against the template's folder; with no base path it is
        // used as written.
        const QString resolved = QFileInfo(logoFile).isAbsolute() || base.isEmpty()
                                     ? logoFile
                                     : QDir(QFileInfo(base).absolutePath()).absoluteFilePath(logoFile);
        const QDateTime time = QFileInfo(resolved).lastModified();
        // The file is read again only when its resolved path or its modification time changes, so
        // the frequent rebuilds do not reload the picture each time.
        if (resolved != m_logoPath || time != m_logoTime) {
            m_logoPath = resolved;
            m_logoTime = time;
            // Only a plain file is read: a pipe would hold the window until a writer
            // came, a device would never end.
            m_logo = QFileInfo(resolved).isFile() ? QImage(resolved) : QImage();
        }
        // Width over height of the picture, or 1 when there is none, so the divisions below never
        // divide by zero.
        const double aspect = m_logo.isNull() || m_logo.height() == 0 ? 1.0 : double(m_logo.width()) / m_logo.height();
        double w = logo.value("width").toDouble(), h = logo.value("height").toDouble();
        // Out-of-range sizes count as not given. For example, width 40 with a 200×100 picture
        // gives aspect 2 and height 20 mm. With nothing given and no picture, the box is 15 × 15
        // mm.
        w = w >= 2 && w <= 300 ? w : 0;
        h = h >= 2 && h <= 100 ? h : 0;
        if (w == 0 && h == 0)
            h = 15;
        if (w == 0)
            w = h * aspect;
        if (h == 0)
            h = w / aspect;
        const QString a = logo.value("align").toString().trimmed().toLower();
        // y is still the title band's top here, because the logo is placed before that band is
        // added.
        const double x = a == u"center" ? left + (width - w) / 2 : a == u"right" ? left + width - w : left;
        m_logoMm = QRectF(x, y, w, h);
    }
    addBand(QStringLiteral("title"), QStringLiteral("標題"), 0, 1.6);
    // A logo taller than the title band stretches that band, and y moves by the difference so
    // every later band shifts down too.
    if (!m_logoMm.isEmpty() && m_logoMm.height() > m_bands.last().mm.height()) {
        y += m_logoMm.height() - m_bands.last().mm.height();
        m_bands.last().mm.setHeight(m_logoMm.height());
    }
    addBand(QStringLiteral("pageHeader"), QStringLiteral("頁首"), 0, 1);
    // The heading row is one body line plus 2 mm.
    addBand(QStringLiteral("columns"), QStringLiteral("欄名"), lineHeightMm(m_bodyPt) + 2, 1);
    // Group headers nest outside in above the rows, their subtotal rows inside out below.
    const QJsonArray groups = root.value("groups").toArray();
    // Turns a group's header or footer setting into lines. An object is used as a single line and
    // false gives no lines. A string becomes its text, and anything else, such as a missing key,
    // becomes `fallback`; a missing footer therefore shows "小計：{value}".
    auto groupLine = [](const QJsonValue &v, const QString &fallback) {
        if (v.isObject())
            return QJsonArray{v};
        if (v.isBool() && !v.toBool())
            return QJsonArray();
        return QJsonArray{QJsonObject{{"text", v.isString() ? v.toString() : fallback}}};
    };
    // Headers are stacked from the outermost group in, and are always drawn bold.
    for (int i = 0; i < groups.size(); ++i) {
        const QJsonArray l = groupLine(groups[i].toObject().value("header"), QStringLiteral("{value}"));
        addBand(groupBandKey(i, false), QStringLiteral("群組首 %1").arg(i + 1), 0, 1, &l);
        for (Line &line : m_bands.last().lines)
            line.bold = true;
    }
    // The detail band is four rows tall, matching the four sample rows that paintEvent draws in
    // it.
    addBand(QStringLiteral("detail"), QStringLiteral("明細"), m_rowMm * 4, 1);
    // Footers run in reverse, so the innermost group's subtotal comes first.
    for (int i = int(groups.size()) - 1; i >= 0; --i) {
        const QJsonArray l = groupLine(groups[i].toObject().value("footer"), QStringLiteral("小計：{value}"));
        addBand(groupBandKey(i, true), QStringLiteral("小計 %1").arg(i + 1), lineHeightMm(m_bodyPt) + 1, 1, &l);
    }
    addBand(QStringLiteral("totals"), QStringLiteral("合計"), lineHeightMm(m_bodyPt) + 2, 1);
    // Whatever bandLines gave for totals is replaced by one bold line holding totals.label, or
    // "合計" when there is none.
    if (!m_bands.isEmpty()) {
        Line l;
        l.left = root.value("totals").toObject().value("label").toString(QStringLiteral("合計"));
        l.sizePt = m_bodyPt;
        l.bold = true;
        m_bands.last().lines = {l};
    }
    addBand(QStringLiteral("footer"), QStringLiteral("表尾"), 0, 1);
    // The page footer sits on the bottom margin.
    const double bottom = m_pageMm.height() - m_marginsMm.bottom();
    // The page footer is placed against the bottom margin instead of at the running y, which is
    // restored afterwards.
    const double saveY = y;
    // For example, on 297 mm paper with a 10 mm bottom margin and a 10 pt body, a 9 pt line is
    // 4.76 mm. The band then starts at 297 − 10 − 4.76 − 1 ≈ 281.24 mm and is 5.76 mm high.
    y = bottom - lineHeightMm(m_bodyPt * 0.9) - 1;
    addBand(QStringLiteral("pageFooter"), QStringLiteral("頁尾"), lineHeightMm(m_bodyPt * 0.9) + 1, 0.9);
    y = saveY;

    // The paper size may have changed, so the widget is resized to the new hint.
    updateGeometry();
    resize(sizeHint());
    update();
}

QSize PageCanvas::sizeHint() const
{
    // The paper in pixels, plus the gutter, the ruler above and 24 px to spare for the shadow.
    return QSize(int(kGutter + m_pageMm.width() * m_scale + 24), int(kTop + m_pageMm.height() * m_scale + 24));
}

QPointF PageCanvas::toPx(double xMm, double yMm) const
{
    // The only millimetre-to-pixel mapping; every band, logo and column rectangle goes through it.
    return QPointF(kGutter + xMm * m_scale, kTop + yMm * m_scale);
}

QRectF PageCanvas::pageRect() const
{
    return QRectF(toPx(0, 0), toPx(m_pageMm.width(), m_pageMm.height()));
}

QRectF PageCanvas::rulerRect() const
{
    // The ruler sits at the top of the widget, so it is not offset by kTop, and it spans the whole
    // paper width.
    return QRectF(kGutter, 0, m_pageMm.width() * m_scale, kRulerHeight);
}

// Adds the widths of the earlier columns to the left margin. During a resize the dragged column
// counts at its live width, so the columns to its right follow the mouse.
double PageCanvas::columnLeftMm(int index) const
{
    double x = m_marginsMm.left();
    for (int i = 0; i < index && i < m_columns.size(); ++i)
        x += (m_drag == Drag::Resize && i == m_dragColumn) ? m_liveWidth : m_columns[i].widthMm;
    return x;
}

QRectF PageCanvas::bandRect(const QString &band) const
{
    // Linear search by key; an unknown key gives an empty rectangle.
    for (const Band &b : m_bands)
        if (b.key == band)
            return QRectF(toPx(b.mm.left(), b.mm.top()), toPx(b.mm.right(), b.mm.bottom()));
    return QRectF();
}

QRectF PageCanvas::logoRect() const
{
    if (m_logoMm.isEmpty())
        return QRectF();
    return QRectF(toPx(m_logoMm.left(), m_logoMm.top()), toPx(m_logoMm.right(), m_logoMm.bottom()));
}

// A column's rectangle covers only the heading band; callers stretch it down over the detail band
// themselves.
QRectF PageCanvas::columnRect(int index) const
{
    if (index < 0 || index >= m_columns.size())
        return QRectF();
    const QRectF band = bandRect(QStringLiteral("columns"));
    const double w = (m_drag == Drag::Resize && index == m_dragColumn) ? m_liveWidth : m_columns[index].widthMm;
    const double x = kGutter + columnLeftMm(index) * m_scale;
    return QRectF(x, band.top(), w * m_scale, band.height());
}

// Counts only when the point is in the ruler or within the height of the heading and detail bands.
// Edges are searched from the right, so when two grips overlap the later column wins.
int PageCanvas::edgeAt(const QPointF &pos) const
{
    const QRectF heads = bandRect(QStringLiteral("columns")).united(bandRect(QStringLiteral("detail")));
    if (!rulerRect().contains(pos) && !(pos.y() >= heads.top() && pos.y() <= heads.bottom()))
        return -1;
    for (int i = int(m_columns.size()) - 1; i >= 0; --i)
        if (std::abs(columnRect(i).right() - pos.x()) <= kEdgeGrip)
            return i;
    return -1;
}

int PageCanvas::columnAt(const QPointF &pos) const
{
    const QRectF heads = bandRect(QStringLiteral("columns")).united(bandRect(QStringLiteral("detail")));
    if (pos.y() < heads.top() || pos.y() > heads.bottom())
        return -1;
    // The x range is half open, so a point on a shared edge belongs to the column on the right.
    for (int i = 0; i < m_columns.size(); ++i) {
        const QRectF r = columnRect(i);
        if (pos.x() >= r.left() && pos.x() < r.right())
            return i;
    }
    return -1;
}

// Returns the first column whose centre lies right of x, or the column count to append. For
// example, an x just left of column 0's centre gives 0.
int PageCanvas::insertionIndexAt(double x) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (x < columnRect(i).center().x())
            return i;
    return int(m_columns.size());
}

QString PageCanvas::bandAt(const QPointF &pos) const
{
    for (const Band &b : m_bands) {
        const QRectF r = bandRect(b.key);
        // The lower x bound comes to 0, so clicking a band's name in the gutter also selects the
        // band.
        if (pos.y() >= r.top() && pos.y() < r.bottom() && pos.x() >= kGutter - kGutter && pos.x() <= pageRect().right())
            return b.key;
    }
    return QString();
}

// Paints the paper, ruler and margins, then the bands, the logo over the title band and the
// columns. The drag markers come last so they sit on top.
void PageCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRectF page = pageRect();
    p.fillRect(page.translated(3, 3), QColor(0, 0, 0, 60));
    p.fillRect(page, Qt::white);

    // Ruler: a tick per millimetre, longer every 5, numbered every 10, measured from the
    // paper's left edge; the printable width is the white part.
    const QRectF ruler = rulerRect();
    p.fillRect(ruler, QColor(0xe8, 0xe8, 0xe8));
    p.fillRect(QRectF(toPx(m_marginsMm.left(), 0).x(), 0,
                      (m_pageMm.width() - m_marginsMm.left() - m_marginsMm.right()) * m_scale, kRulerHeight),
               Qt::white);
    QFont small = font();
    small.setPixelSize(9);
    p.setFont(small);
    p.setPen(QColor(0x55, 0x55, 0x55));
    for (int mm = 0; mm <= int(m_pageMm.width()); ++mm) {
        const double x = kGutter + mm * m_scale;
        const double len = mm % 10 == 0 ? 9 : mm % 5 == 0 ? 6 : 3;
        // Below 2 px per mm only every fifth tick is drawn, which keeps the ticks from merging
        // into a block.
        if (m_scale < 2 && mm % 5 != 0)
            continue;
        p.drawLine(QPointF(x, kRulerHeight - len), QPointF(x, kRulerHeight));
        if (mm % 10 == 0 && mm > 0)
            p.drawText(QRectF(x - 15, 1, 30, 12), Qt::AlignCenter, QString::number(mm));
    }
    p.drawLine(QPointF(ruler.left(), kRulerHeight), QPointF(ruler.right(), kRulerHeight));
    // Column edges on the ruler: the handles to drag.
    p.setBrush(QColor(0x2f, 0x6f, 0xb5));
    p.setPen(Qt::NoPen);
    // A triangle on each column's right edge in the ruler marks the grip that edgeAt accepts
    // there.
    for (int i = 0; i < m_columns.size(); ++i) {
        const double x = columnRect(i).right();
        QPainterPath tri;
        tri.moveTo(x - 4, kRulerHeight - 7);
        tri.lineTo(x + 4, kRulerHeight - 7);
        tri.lineTo(x, kRulerHeight);
        tri.closeSubpath();
        p.drawPath(tri);
    }
    p.setBrush(Qt::NoBrush);

    // Margins.
    const QRectF content(toPx(m_marginsMm.left(), m_marginsMm.top()),
                         toPx(m_pageMm.width() - m_marginsMm.right(), m_pageMm.height() - m_marginsMm.bottom()));
    p.setPen(QPen(QColor(0xb0, 0xc4, 0xde), 1, Qt::DashLine));
    p.drawRect(content);

    QFont gutterFont = font();
    gutterFont.setPixelSize(11);
    for (const Band &b : m_bands) {
        const QRectF r = bandRect(b.key);
        const bool selected = b.key == m_selectedBand;
        p.fillRect(r, selected ? QColor(0xff, 0xf4, 0xc8) : QColor(0xf7, 0xf9, 0xfc));
        p.setPen(QPen(QColor(0xc8, 0xd2, 0xdc), 1));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.setFont(gutterFont);
        p.setPen(selected ? QColor(0xb0, 0x60, 0x00) : QColor(0x20, 0x2a, 0x36));
        p.drawText(QRectF(2, r.top(), kGutter - 6, r.height()), Qt::AlignRight | Qt::AlignVCenter, b.label);

        // These three bands are drawn by the column section further down.
        if (b.key == u"columns" || b.key == u"detail" || b.key == u"totals")
            continue;
        double y = r.top();
        // An empty band gets a grey hint picked by its key; both group headers and subtotals share
        // the "group:" prefix.
        if (b.lines.isEmpty()) {
            p.setPen(QColor(0xa0, 0xa0, 0xa0));
            p.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       b.key == u"pageFooter"         ? QStringLiteral("（不印頁尾）")
                       : b.key.startsWith(u"group:") ? QStringLiteral("（不印小計）")
                                                     : QStringLiteral("（空白）"));
            continue;
        }
        for (const Line &l : b.lines) {
            const double h = lineHeightMm(l.sizePt) * m_scale;
            QFont f = font();
            // Pixel size follows the point size at the current scale, with a minimum of 6 px.
            f.setPixelSize(std::max(6, int(l.sizePt * kMmPerPt * m_scale)));
            f.setBold(l.bold);
            p.setFont(f);
            // Lines that bandLines reported as defaults are drawn grey, unlike lines the template
            // sets.
            p.setPen(b.isDefault ? QColor(0x80, 0x80, 0x80) : QColor(0x10, 0x10, 0x10));
            const QRectF lr(r.left() + 2, y, r.width() - 4, h);
            p.drawText(lr, Qt::AlignLeft | Qt::AlignVCenter, l.left);
            p.drawText(lr, Qt::AlignHCenter | Qt::AlignVCenter, l.center);
            p.drawText(lr, Qt::AlignRight | Qt::AlignVCenter, l.right);
            y += h;
        }
    }

    if (!m_logoMm.isEmpty()) {
        const QRectF r = logoRect();
        // A logo file that could not be loaded shows a red dashed box in its place.
        if (m_logo.isNull()) {
            p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
            p.setFont(gutterFont);
            p.drawText(r.adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("找不到圖片"));
        } else {
            p.drawImage(r, m_logo);
        }
        if (m_selectedBand == u"logo") {
            p.setPen(QPen(QColor(0xb0, 0x60, 0x00), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
        }
    }

    // Columns: headings, a few rows and the totals row.
    const QRectF heads = bandRect(QStringLiteral("columns"));
    const QRectF detail = bandRect(QStringLiteral("detail"));
    const QRectF totals = bandRect(QStringLiteral("totals"));
    QFont body = font();
    body.setPixelSize(std::max(6, int(m_bodyPt * kMmPerPt * m_scale)));
    if (m_allColumns) {
        p.setFont(body);
        p.setPen(QColor(0x60, 0x60, 0x60));
        p.drawText(heads.united(detail).adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("範本沒有指定欄位：查詢結果的每個欄位都會印出。\n從左邊的欄位清單拖曳或按兩下加入欄位。"));
    }
    // Four rows fill the detail band, whose height rebuild set to four row heights.
    const int rows = 4;
    const double rowPx = detail.height() / rows;
    // Rows 1 and 3 are shaded, and only as far right as the last column reaches.
    if (m_zebra && !m_columns.isEmpty()) {
        const double right = columnRect(int(m_columns.size()) - 1).right();
        for (int r = 1; r < rows; r += 2)
            p.fillRect(QRectF(detail.left(), detail.top() + r * rowPx, right - detail.left(), rowPx),
                       QColor(0xee, 0xf3, 0xf8));
    }
    for (int i = 0; i < m_columns.size(); ++i) {
        const Column &c = m_columns[i];
        const QRectF h = columnRect(i);
        const bool selected = i == m_selectedColumn;
        p.fillRect(h.adjusted(0, 1, 0, -1), selected ? QColor(0xcf, 0xe3, 0xff) : QColor(0xe4, 0xea, 0xf2));
        p.setPen(QPen(c.missing ? QColor(0xd0, 0x30, 0x30) : QColor(0x70, 0x80, 0x90), selected ? 2 : 1));
        p.drawRect(h.adjusted(0, 1, 0, -1));
        p.setFont(body);
        p.setPen(c.missing ? QColor(0xc0, 0x20, 0x20) : Qt::black);
        // An alignment that is not set (-1) is drawn on the left.
        const int align = c.align < 0 ? 0 : c.align;
        const Qt::Alignment qa = align == 0 ? Qt::AlignLeft : align == 1 ? Qt::AlignHCenter : Qt::AlignRight;
        p.drawText(h.adjusted(3, 0, -3, 0), qa | Qt::AlignVCenter,
                   QFontMetrics(body).elidedText(c.caption, Qt::ElideRight, int(h.width() - 6)));
        const QRectF cells(h.left(), detail.top(), h.width(), detail.height());
        if (selected)
            p.fillRect(cells, QColor(0x2f, 0x6f, 0xb5, 28));
        p.setPen(QColor(0x7a, 0x86, 0x94));
        QFont italic = body;
        italic.setItalic(true);
        p.setFont(italic);
        for (int r = 0; r < rows; ++r) {
            const QRectF cell(cells.left() + 3, cells.top() + r * rowPx, cells.width() - 6, rowPx);
            p.drawText(cell, qa | Qt::AlignVCenter,
                       QFontMetrics(italic).elidedText(c.field, Qt::ElideRight, int(cell.width())));
        }
        if (m_grid) {
            p.setPen(QColor(0xa8, 0xb0, 0xba));
            p.drawLine(cells.topRight(), cells.bottomRight());
            for (int r = 1; r <= rows; ++r)
                p.drawLine(QPointF(cells.left(), cells.top() + r * rowPx), QPointF(cells.right(), cells.top() + r * rowPx));
        }
        // The dotted edge marks a column whose width came from the data, not from a width set in
        // the template.
        if (c.autoWidth) {
            // A width taken from the data is shown, but no edge has been set by hand.
            p.setPen(QPen(QColor(0x2f, 0x6f, 0xb5), 1, Qt::DotLine));
            p.drawLine(QPointF(h.right(), h.top()), QPointF(h.right(), detail.bottom()));
        }
    }
    // The totals label.
    for (const Band &b : m_bands)
        if (b.key == u"totals" && !b.lines.isEmpty()) {
            QFont f = body;
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::black);
            p.drawText(totals.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, b.lines.first().left);
        }

    // The drop marker goes before column `at`. At the end it goes after the last column, or at the
    // left margin when there are no columns.
    if (m_drag == Drag::Move || m_dropIndex >= 0) {
        const int at = m_dropIndex;
        const double x = at < m_columns.size() ? columnRect(at).left()
                                              : (m_columns.isEmpty() ? toPx(m_marginsMm.left(), 0).x()
                                                                     : columnRect(int(m_columns.size()) - 1).right());
        p.setPen(QPen(QColor(0xe0, 0x60, 0x00), 3));
        p.drawLine(QPointF(x, heads.top() - 4), QPointF(x, detail.bottom() + 4));
    }
    // While resizing, a line runs from the ruler down through the column, with its live width in
    // millimetres.
    if (m_drag == Drag::Resize) {
        const QRectF h = columnRect(m_dragColumn);
        p.setPen(QColor(0xe0, 0x60, 0x00));
        p.drawLine(QPointF(h.right(), 0), QPointF(h.right(), detail.bottom()));
        p.setFont(small);
        p.drawText(QRectF(h.right() + 4, kRulerHeight + 2, 80, 14), Qt::AlignLeft,
                   QStringLiteral("%1 mm").arg(m_liveWidth, 0, 'f', 1));
    }
}

// Checks in order: column edge, then column body, then logo, then band, so a grip wins over the
// column under it.
void PageCanvas::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPointF pos = e->position();
    const int edge = edgeAt(pos);
    if (edge >= 0) {
        m_drag = Drag::Resize;
        m_dragColumn = edge;
        m_dragStartX = pos.x();
        m_dragStartWidth = m_columns[edge].widthMm;
        // The live width starts at the stored width, so a release without moving writes nothing.
        m_liveWidth = m_dragStartWidth;
        update();
        return;
    }
    const int col = columnAt(pos);
    if (col >= 0) {
        // A click on a column only selects it; it becomes a move after 6 px of horizontal travel.
        m_drag = Drag::PendingMove;
        m_dragColumn = col;
        m_dragStartX = pos.x();
        selectColumn(col);
        emit columnSelected(col);
        return;
    }
    const QString band = logoRect().contains(pos) ? QStringLiteral("logo") : bandAt(pos);
    if (!band.isEmpty()) {
        m_selectedBand = band;
        m_selectedColumn = -1;
        update();
        emit bandSelected(band);
    }
}

void PageCanvas::mouseMoveEvent(QMouseEvent *e)
{
    const QPointF pos = e->position();
    switch (m_drag) {
    case Drag::None:
        setCursor(edgeAt(pos) >= 0 ? Qt::SizeHorCursor : columnAt(pos) >= 0 ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return;
    case Drag::Resize: {
        // Half millimetres: finer than anyone sees on paper, coarse enough to hit again.
        const double w = m_dragStartWidth + (pos.x() - m_dragStartX) / m_scale;
        m_liveWidth = std::clamp(std::round(w * 2) / 2, 3.0, 1000.0);
        update();
        return;
    }
    case Drag::PendingMove:
        if (std::abs(pos.x() - m_dragStartX) < 6)
            return;
        m_drag = Drag::Move;
        setCursor(Qt::ClosedHandCursor);
        // Falls through so the first move past the threshold already sets a drop index.
        [[fallthrough]];
    case Drag::Move:
        m_dropIndex = insertionIndexAt(pos.x());
        update();
        return;
    }
}

void PageCanvas::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // The drag state is cleared before writing, so any geometry computed afterwards uses stored
    // widths, not m_liveWidth.
    const Drag drag = m_drag;
    m_drag = Drag::None;
    const int col = m_dragColumn;
    const int to = m_dropIndex;
    m_dropIndex = -1;
    setCursor(Qt::ArrowCursor);
    // Writes only a width that changed; the string is the name of the edit.
    if (drag == Drag::Resize && m_liveWidth != m_dragStartWidth) {
        // A plain field name becomes an object to carry its width.
        QJsonObject o = columnObject(m_doc->value({QStringLiteral("columns"), col}));
        o.insert(QStringLiteral("width"), m_liveWidth);
        m_doc->setValue({QStringLiteral("columns"), col}, o, QStringLiteral("調整欄寬"));
    } else if (drag == Drag::Move && to >= 0 && to != col && to != col + 1) {
        QJsonArray cols = m_doc->value({QStringLiteral("columns")}).toArray();
        const QJsonValue moving = cols.takeAt(col);
        const int dest = to > col ? to - 1 : to;
        cols.insert(dest, moving);
        // The selection follows the moved column.
        m_selectedColumn = dest;
        m_doc->setValue({QStringLiteral("columns")}, cols, QStringLiteral("移動欄位"));
        emit columnSelected(dest);
    }
    update();
}

void PageCanvas::dragEnterEvent(QDragEnterEvent *e)
{
    // Only drags carrying the field mime type are accepted.
    if (e->mimeData()->hasFormat(QLatin1String(kFieldMime)))
        e->acceptProposedAction();
}

void PageCanvas::dragMoveEvent(QDragMoveEvent *e)
{
    if (!e->mimeData()->hasFormat(QLatin1String(kFieldMime)))
        return;
    m_dropIndex = insertionIndexAt(e->position().x());
    e->acceptProposedAction();
    update();
}

void PageCanvas::dropEvent(QDropEvent *e)
{
    // The index is worked out again at the drop point. The document is not edited here; whoever
    // handles fieldDropped inserts the column.
    const int at = insertionIndexAt(e->position().x());
    m_dropIndex = -1;
    update();
    const QString field = QString::fromUtf8(e->mimeData()->data(QLatin1String(kFieldMime)));
    if (field.isEmpty())
        return;
    e->acceptProposedAction();
    emit fieldDropped(field, at);
}

} // namespace rpt::designer
