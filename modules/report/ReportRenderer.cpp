/*
 * Lays out and paints a report from ReportData and a loaded template. The constructor settles
 * fonts, columns and their widths, group runs, the logo and the header and footer bands once.
 * layOutNextPage then cuts pages lazily into PageSlice records, each saying which body items,
 * totals and footer lines its page holds. page() turns one slice into PageContent (fills, lines,
 * images and positioned texts), and paintPage draws that through cached glyph shapes. Positions
 * are in layout units (mm() converts millimetres), while fonts work in pixels of kFontUnit units
 * each. Notices gathered on the way print in a box on page 1, so adding one restarts the layout.
 */
#include "modules/report/ReportRenderer.h"

#include "platform/core/ReplacingFile.h"
#include "platform/handoff/HandOffContract.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace rpt::report {

namespace {

// Millimetres to layout units. This is the unit of every position, width and height the layout
// keeps, so page geometry is worked out once for every output device.
constexpr double mm(double v) { return v * kUnitsPerMm; }

// Private-use stand-ins for "{{" and "}}" between the two expansion passes, so an
// escaped "{{page}}" never turns into a page number.
constexpr char16_t kOpenBrace = 0xE000;
constexpr char16_t kCloseBrace = 0xE001;

// Colours of the drawn items. Each is stored as the QRgb of a FillItem, LineItem or TextItem, and
// paintPage turns it into a QColor only when drawing.
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRuleColor = qRgb(0x40, 0x40, 0x40);
const QRgb kHeadingFill = qRgb(0xDD, 0xE3, 0xEA);
const QRgb kGridColor = qRgb(0xB0, 0xB0, 0xB0);
const QRgb kNoticeColor = qRgb(0xB0, 0x00, 0x00);
const QRgb kNoticeFill = qRgb(0xFD, 0xEC, 0xEC);
const QRgb kGrey = qRgb(0x55, 0x55, 0x55);
const QRgb kGroupFill = qRgb(0xF2, 0xF4, 0xF7);

// Matches, ignoring case, the two names that only the page pass can fill. expand leaves both
// untouched in the static pass and fills them once the page index is known.
bool isPagePlaceholder(QStringView name)
{
    return name.compare(u"page", Qt::CaseInsensitive) == 0 || name.compare(u"pages", Qt::CaseInsensitive) == 0;
}

} // namespace

// The error text paintDocument and print give when a progress callback asks them to stop.
QString cancelledText()
{
    return QStringLiteral("已取消");
}

// Collects the texts of one role in the order they were emitted (for example every Role::Cell text
// of a page); texts of other roles are skipped.
QStringList PageContent::texts_of(Role role) const
{
    QStringList out;
    for (const TextItem &t : texts)
        if (t.role == role)
            out << t.text;
    return out;
}

// The order of steps matters. Fonts come first because every height is taken from them, and
// m_cellChars is set before setupColumns because cellText cuts cells with it. setupColumns runs
// before the logo and the bands because it sets m_content: the logo is clamped to it and wrap
// breaks lines at its width. restartLayout comes last because hasGrandTotals reads the columns. A
// template that failed to load contributes its notice and the built-in header instead of its own
// bands.
ReportRenderer::ReportRenderer(ReportData data, TemplateLoad load, QDateTime printTime)
    : m_data(std::move(data)), m_load(std::move(load)), m_tpl(m_load.tpl),
      m_printTime(printTime.isValid() ? printTime : QDateTime::currentDateTime())
{
    if (!m_load.ok)
        m_notices << templateNotice(m_load);
    else
        m_notices << m_tpl.warnings;

    m_bodyFont = fontFor(m_tpl.fontSizePt, false);
    m_headingFont = fontFor(m_tpl.fontSizePt, true);
    m_totalFont = m_headingFont;
    // The small font is 85% of the body size but never under 6 pt: a 6.5 pt template gives 6 pt
    // rather than 5.5.
    m_smallFont = fontFor(std::max(6.0, m_tpl.fontSizePt * 0.85), false);
    m_noticeFont = fontFor(m_tpl.fontSizePt, true);

    const FontStyle &body = m_fonts[size_t(m_bodyFont)];
    m_cellPad = mm(1.2);
    // A row height from the template wins; otherwise it is 1.45 times the body font's line height,
    // rounded up to whole layout units.
    m_rowHeight = m_tpl.rowHeightMm > 0 ? mm(m_tpl.rowHeightMm) : std::ceil(body.height * 1.45);
    m_headingHeight = std::ceil(m_fonts[size_t(m_headingFont)].height * 1.7);
    m_totalsHeight = std::ceil(m_fonts[size_t(m_totalFont)].height * 1.7);
    m_groupHeaderHeight = std::ceil(m_fonts[size_t(m_headingFont)].height * 1.5);

    m_cellChars = lineChars(m_bodyFont);
    setupColumns();   // also groups the rows and settles the page
    if (m_load.ok)
        setupLogo();

    if (!m_load.ok)
        buildFallbackHeader();
    else {
        m_title = buildBand(m_tpl.title, m_tpl.fontSizePt * 1.6, true, true, QStringLiteral("標題"));
        m_pageHeader = buildBand(m_tpl.pageHeader, m_tpl.fontSizePt, false, true, QStringLiteral("頁首"));
    }
    // The footer band is built for both layouts; only the title and the page header depend on
    // whether the template loaded.
    m_footer = buildBand(m_tpl.footer, m_tpl.fontSizePt, false, true, QStringLiteral("表尾文字"));
    {
        // The page footer is a single template line. If it held a placeholder and expands to
        // blanks, buildBand drops it, m_pageFooter stays empty and m_pageFooterHeight becomes 0,
        // so no rule or room is kept for it at the foot of any page.
        const auto pf = buildBand({m_tpl.pageFooter}, m_tpl.fontSizePt * 0.85, false, true, QStringLiteral("頁尾"));
        if (!pf.empty())
            m_pageFooter = pf.front();
    }
    const FontStyle &small = m_fonts[size_t(m_smallFont)];
    m_pageFooterHeight = (m_pageFooter.left.isEmpty() && m_pageFooter.center.isEmpty() && m_pageFooter.right.isEmpty())
        ? 0
        : std::ceil(small.height * 1.5 + mm(1.5));
    restartLayout();
}

ReportRenderer::~ReportRenderer() = default;

// Empty notices and ones already present are ignored, so adding the same text twice changes
// nothing. Otherwise the wrapped notice lines are thrown away and every page is laid out again,
// because the box on page 1 grows and can push rows to later pages.
void ReportRenderer::addNotice(const QString &notice)
{
    if (notice.isEmpty() || m_notices.contains(notice))
        return;
    m_notices << notice;
    m_noticeLines.clear();
    restartLayout();   // page 1 has less room now
}

// Returns an index into m_fonts, reusing a font of the same size (within 0.01 pt) and weight. The
// indexes kept in BandLine and TextItem therefore stay stable, and equal fonts share their metrics
// and their shape cache entries. The template's families come first, followed by the default
// families it does not already list, compared ignoring case.
int ReportRenderer::fontFor(double sizePt, bool bold)
{
    for (size_t i = 0; i < m_fonts.size(); ++i)
        if (std::abs(m_fonts[i].sizePt - sizePt) < 0.01 && m_fonts[i].bold == bold)
            return int(i);
    QFont f;
    QStringList families = m_tpl.fontFamilies;
    for (const QString &fam : defaultFontFamilies())
        if (!families.contains(fam, Qt::CaseInsensitive))
            families << fam;
    f.setFamilies(families);
    // Pixel sizes in fixed units keep text metrics the same on every device. They are
    // kept moderate (one font pixel = kFontUnit layout units): at very large pixel
    // sizes the font engine stops caching glyph metrics and measuring gets slow.
    f.setPixelSize(std::max(1, int(std::lround(sizePt * 25.4 / 72.0 * kUnitsPerMm / kFontUnit))));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    QFontMetricsF fm(f);
    // Ascent and height are kept in layout units (font pixels times kFontUnit), so they add
    // directly to positions. The point size goes through 25.4 / 72 to millimetres before scaling;
    // 12 pt, for instance, is about 4.23 mm. The raw font serves the direct glyph path in
    // shaped().
    m_fonts.push_back(FontStyle{f, fm, fm.ascent() * kFontUnit, fm.height() * kFontUnit, sizePt, bold,
                                QRawFont::fromFont(f)});
    return int(m_fonts.size() - 1);
}

// One cell as printed. Text and memo cells are read through textPrefix up to m_cellChars
// characters, so a value of any length is decoded only as far as one line. With m_cellChars 500, a
// memo of megabytes yields its first 500 characters plus "…", and *cut is set. A NULL text shows
// as an empty string. Other types format the whole value. *cut is reset first, so callers may pass
// one flag over and over.
QString ReportRenderer::cellText(int row, const ColumnLayout &c, bool *cut) const
{
    if (cut)
        *cut = false;
    if (isStringType(c.type) || isMemoType(c.type)) {
        // A cell shows one line: of a long text only what a line across the page can
        // hold is decoded and laid out, however large the value.
        if (m_data.isNull(row, c.field))
            return QString();
        bool longer = false;
        QString text = formatValue(m_data.textPrefix(row, c.field, m_cellChars, &longer), c.type, c.format);
        if (longer)
            text += u'…';
        if (cut)
            *cut = longer;
        return text;
    }
    return formatValue(m_data.value(row, c.field), c.type, c.format);
}

qsizetype ReportRenderer::lineChars(int font) const
{
    // The printable width of the page turned either way, at a tenth of the font's size
    // a character: narrower than any letter, figure or blank of the faces used.
    const QSizeF s = m_tpl.pageSize.size(QPageSize::Millimeter);
    // The longer page side is used whatever the orientation, so the bound still holds after the
    // page is turned; only the side margins are taken off.
    const double widest = mm(std::max(s.width(), s.height()) - m_tpl.marginsMm.left() - m_tpl.marginsMm.right());
    const double narrowest = m_fonts[size_t(font)].font.pixelSize() * kFontUnit * 0.1;
    // At least 1, so even a page narrower than one assumed character allows one character per
    // line.
    return std::max<qsizetype>(1, qsizetype(std::ceil(widest / narrowest)));
}

// An upper bound on the characters one page could show in a font: lineChars times the number of
// lines on the longer side, less the top and bottom margins. buildBand caps a text with it before
// wrapping, so a huge memo costs no more wrapping than a page can hold.
qsizetype ReportRenderer::pageChars(int font) const
{
    const QSizeF s = m_tpl.pageSize.size(QPageSize::Millimeter);
    const double tallest = mm(std::max(s.width(), s.height()) - m_tpl.marginsMm.top() - m_tpl.marginsMm.bottom());
    // The font height is taken as at least one unit so the line count cannot come from a division
    // by zero.
    const double lines = std::ceil(tallest / std::max(1.0, m_fonts[size_t(font)].height));
    return lineChars(font) * std::max<qsizetype>(1, qsizetype(lines));
}

// Cuts a text to `most` UTF-16 units and ends it with "…", adding a notice that names `what`, the
// full length and the kept length. A surrogate pair split at the end is dropped whole: with most
// 300 and a high surrogate at index 299, 299 units are kept. The same notice text is added only
// once. It appends to m_notices without restarting the layout; its callers in this file all run
// from the constructor, before restartLayout.
QString ReportRenderer::capped(const QString &text, qsizetype most, const QString &what)
{
    if (text.size() <= most)
        return text;
    qsizetype keep = most;
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    const QString notice = QStringLiteral("%1有 %2 字，超過頁面能印出的，只印出前 %3 字（以 … 結尾）")
                               .arg(what, formatInteger(text.size(), true), formatInteger(most, true));
    if (!m_notices.contains(notice))
        m_notices << notice;
    return text.left(keep) + u'…';
}

// Builds m_columns from the template's column list. When no list is given, or none of its entries
// matches the result, it builds them from every result field instead. It then groups the rows,
// measures each column, picks the page and its content rectangle, and sets each column's width and
// x. Template entries that cannot be used are left out and reported together in notices rather
// than stopping the report.
void ReportRenderer::setupColumns()
{
    m_columns.clear();
    const TFieldDefs &defs = m_data.columns();
    // Defaults for one result field: the caption is the field name, numbers align right, and the
    // format is the type's default. Template settings override these afterwards.
    auto makeAuto = [&](int field) {
        ColumnLayout c;
        c.field = field;
        c.caption = defs[field].Name;
        c.type = defs[field].DataType;
        c.numeric = isNumericType(c.type);
        c.align = c.numeric ? Align::Right : Align::Left;
        c.format = defaultFormat(c.type);
        return c;
    };
    std::vector<double> fixedWidth;   // 0 = auto

    if (m_tpl.columnsGiven) {
        QStringList missing, notSummable, noExtremes, noRuleField;
        for (const TemplateColumn &tc : m_tpl.columns) {
            const int idx = defs.IndexOf(tc.field);
            if (idx < 0) {
                missing << tc.field;
                continue;
            }
            ColumnLayout c = makeAuto(idx);
            if (!tc.caption.isEmpty())
                c.caption = tc.caption;
            if (tc.align)
                c.align = *tc.align;
            if (tc.decimals)
                c.format.decimals = *tc.decimals;
            if (tc.thousands)
                c.format.thousands = *tc.thousands;
            c.format.dateFormat = tc.dateFormat;
            c.total = tc.total;
            // A total kind that totalFits rejects for the column's type is dropped: Min and Max go
            // to one notice list and the other kinds to another. The rest of the column's template
            // settings still apply.
            if (!totalFits(c.total, c.type)) {
                (c.total == TotalKind::Min || c.total == TotalKind::Max ? noExtremes : notSummable) << c.caption;
                c.total = TotalKind::None;
            }
            for (const StyleRule &rule : tc.styles) {
                // A rule without a field tests the column's own field. A named field may be any
                // result field, shown or not, and an unknown name drops only that rule.
                const int f = rule.field.isEmpty() ? idx : defs.IndexOf(rule.field);
                if (f < 0)
                    noRuleField << rule.field;
                else
                    c.rules.push_back(CellRule{rule, f});
            }
            m_columns.push_back(c);
            // A width of 0 from the template stays 0 here, and the measuring loop below reads it
            // as a column sized from its data.
            fixedWidth.push_back(mm(tc.widthMm));
        }
        // If no template column matched but the result has fields, the fallback below lists every
        // field and one notice names all the missing ones. If some matched, only the missing ones
        // are named.
        if (m_columns.empty() && !defs.isEmpty()) {
            m_notices << QStringLiteral("查詢結果沒有範本指定的任何欄位（%1），已列出查詢結果的所有欄位")
                             .arg(missing.join(QStringLiteral("、")));
        } else if (!missing.isEmpty()) {
            m_notices << QStringLiteral("查詢結果沒有範本指定的欄位：%1").arg(missing.join(QStringLiteral("、")));
        }
        if (!notSummable.isEmpty())
            m_notices << QStringLiteral("不是數值的欄位無法加總：%1").arg(notSummable.join(QStringLiteral("、")));
        if (!noExtremes.isEmpty())
            m_notices << QStringLiteral("不是數值或日期的欄位無法取最小值或最大值：%1")
                             .arg(noExtremes.join(QStringLiteral("、")));
        if (!noRuleField.isEmpty())
            m_notices << QStringLiteral("查詢結果沒有樣式規則指定的欄位，規則未使用：%1")
                             .arg(noRuleField.join(QStringLiteral("、")));
    }
    if (m_columns.empty()) {
        fixedWidth.clear();
        // Every column, binary ones too (as hexadecimal): a column left out without a
        // word would pass for one the query never had.
        for (int i = 0; i < defs.size(); ++i) {
            m_columns.push_back(makeAuto(i));
            fixedWidth.push_back(0);
        }
    }
    // A decimal column whose format has no decimals yet takes them from the field's defined Size,
    // when that is positive.
    for (ColumnLayout &c : m_columns)
        if (isDecimalType(c.type) && c.format.decimals < 0 && defs[c.field].Size > 0)
            c.format.decimals = defs[c.field].Size;

    // Groups are built here, and only for a loaded template, because group subtotals take part in
    // the width measuring below.
    if (m_load.ok)
        setupGroups();

    // Natural widths of the columns sized from their data, their total and subtotals;
    // apart from the heading too, since a heading may be shortened where a value may not.
    const FontStyle &body = m_fonts[size_t(m_bodyFont)];
    const FontStyle &heading = m_fonts[size_t(m_headingFont)];
    std::vector<double> natural(m_columns.size(), 0), dataWidth(m_columns.size(), 0);
    const double slack = 2 * m_cellPad + mm(0.5);
    QStringList cutColumns;   // texts longer than a line can show
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (fixedWidth[i] > 0) {
            natural[i] = dataWidth[i] = fixedWidth[i];
            // Not measured; the first and last rows still tell whether page 1 should say
            // that texts are cut.
            const ColumnLayout &c = m_columns[i];
            if (isStringType(c.type) || isMemoType(c.type)) {
                const qsizetype n = m_data.rowCount();
                auto cutAt = [&](qsizetype r) {
                    bool cut = false;
                    // A cell whose stored bytes number no more than m_cellChars is passed over
                    // without decoding. Longer cells go through cellText to learn whether
                    // textPrefix cut them.
                    if (m_data.rawText(r, c.field).size() > m_cellChars)
                        cellText(int(r), c, &cut);
                    return cut;
                };
                bool cut = false;
                // Checks the first kCheckedRows rows, then the last ones starting no earlier than
                // kCheckedRows, so no row is checked twice. The search stops at the first cut
                // cell.
                for (qsizetype r = 0; r < std::min(n, kCheckedRows) && !cut; ++r)
                    cut = cutAt(r);
                for (qsizetype r = std::max(kCheckedRows, n - kCheckedRows); r < n && !cut; ++r)
                    cut = cutAt(r);
                if (cut)
                    cutColumns << c.caption;
            }
            continue;
        }
        const ColumnLayout &c = m_columns[i];
        double w = 0;
        // The grand total's text counts toward the width, so this first call to grandTotals
        // computes the totals over all rows during setup.
        if (c.total != TotalKind::None)
            w = std::max(w, m_fonts[size_t(m_totalFont)].advance(grandTotals()[i].text));
        // Only the sampled rows are measured (see widthSampleRows). A wider value elsewhere is
        // fitted when drawn: emitText elides texts and prints numbers as ###.
        for (qsizetype r : widthSampleRows(c)) {
            bool cut = false;
            w = std::max(w, body.advance(cellText(int(r), c, &cut)));
            if (cut && !cutColumns.contains(c.caption))
                cutColumns << c.caption;
        }
        if (c.total != TotalKind::None)
            for (const GroupRun &g : m_groups)
                w = std::max(w, m_fonts[size_t(m_totalFont)].advance(g.totals[i].text));
        // dataWidth leaves out the caption and natural includes it, so builtInWidths may narrow a
        // column down to its values and shorten only its heading. Both widths include the padding
        // on each side plus half a millimetre.
        dataWidth[i] = std::ceil(w + slack);
        natural[i] = std::ceil(std::max(w, heading.advance(c.caption)) + slack);
    }
    if (!cutColumns.isEmpty())
        m_notices << QStringLiteral("欄位 %1 有超過一行能印出的內容，每格只排出前 %2 字（以 … 結尾）")
                         .arg(cutColumns.join(QStringLiteral("、")), formatInteger(m_cellChars, true));
    double total = 0;
    for (double w : natural)
        total += w;

    // Page: the template's, or for the built-in layout the orientation that fits.
    m_orientation = m_tpl.orientation;
    auto contentWidth = [&](QPageLayout::Orientation o) {
        QSizeF s = m_tpl.pageSize.size(QPageSize::Millimeter);
        if (o == QPageLayout::Landscape)
            s.transpose();
        return mm(s.width() - m_tpl.marginsMm.left() - m_tpl.marginsMm.right());
    };
    // Only the built-in layout turns the page, and only when the template set no orientation and
    // the natural widths exceed the portrait content width.
    if (!m_load.ok && !m_tpl.orientationSet && total > contentWidth(QPageLayout::Portrait))
        m_orientation = QPageLayout::Landscape;
    // The page layout has zero margins (see pageLayout), so fullRect is the whole sheet. The
    // content rectangle is cut from it by the template margins, in layout units.
    const QRectF full = pageLayout().fullRect(QPageLayout::Millimeter);
    m_page = QSizeF(mm(full.width()), mm(full.height()));
    m_content = QRectF(mm(m_tpl.marginsMm.left()), mm(m_tpl.marginsMm.top()),
                       m_page.width() - mm(m_tpl.marginsMm.left() + m_tpl.marginsMm.right()),
                       m_page.height() - mm(m_tpl.marginsMm.top() + m_tpl.marginsMm.bottom()));

    const double avail = m_content.width();
    std::vector<double> width = natural;
    if (!m_load.ok) {
        width = builtInWidths(natural, dataWidth, avail);
    } else if (total > avail && total > 0) {
        // A designed layout keeps its proportions.
        const double k = avail / total;
        for (double &w : width)
            w = std::floor(w * k);
    }
    // Columns sit edge to edge from 0, measured from the content's left. m_tableWidth is their sum
    // and may be less than the content width for a designed layout that fits.
    double x = 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        m_columns[i].x = x;
        m_columns[i].width = width[i];
        x += width[i];
    }
    m_tableWidth = x;
}

// Widths for the built-in layout, worked out from each column's natural width (caption included)
// and data width (values only). The sum never exceeds avail, and any numeric column too narrow for
// its values is reported.
std::vector<double> ReportRenderer::builtInWidths(const std::vector<double> &natural,
                                                  const std::vector<double> &dataWidth, double avail)
{
    const size_t n = m_columns.size();
    double total = 0;
    for (double w : natural)
        total += w;
    std::vector<double> width = natural;
    // Example: natural widths 50 and 100 with 300 available become 100 and 200.
    if (total <= avail) {
        // Spare room is spread over all the columns, so the table spans the page like a
        // designed one.
        if (total > 0)
            for (double &w : width)
                w = std::floor(w * avail / total);
        return width;
    }

    // Too wide: amounts, dates and short codes keep their width, and long texts give way
    // (they are shortened with "…"). A cut amount would read as another amount, and a
    // cut code as another code.
    const FontStyle &body = m_fonts[size_t(m_bodyFont)];
    const double slack = 2 * m_cellPad + mm(0.5);
    // A text column whose data fits in the width of sixteen figures counts as a code, and it is
    // never cut below its data width while room remains.
    const double codeWidth = std::ceil(body.advance(QStringLiteral("0000000000000000")) + slack);
    const double textFloor = std::ceil(body.advance(QStringLiteral("0000")) + slack);   // two Chinese characters
    const double leastFloor = std::ceil(body.advance(QStringLiteral("…")) + slack);     // "…" alone
    enum Kind { Kept, Code, Text };
    std::vector<Kind> kind(n);
    for (size_t i = 0; i < n; ++i) {
        const TFieldType t = m_columns[i].type;
        if (m_columns[i].numeric || t == ftBoolean || t == ftDate || t == ftTime || t == ftDateTime
            || t == ftTimeStamp)
            kind[i] = Kept;
        else
            kind[i] = dataWidth[i] <= codeWidth ? Code : Text;
    }
    // The starting widths are 0 for kept columns and, for codes and texts, no more than the width
    // of "…" alone. The room left over is what the raise steps below share out.
    double room = avail;
    for (size_t i = 0; i < n; ++i) {
        width[i] = kind[i] == Kept ? 0 : std::min(kind[i] == Code ? dataWidth[i] : natural[i], leastFloor);
        room -= width[i];
    }
    if (room <= 0) {
        // Not even the texts' shortest widths fit: everything narrows alike.
        for (size_t i = 0; i < n; ++i)
            width[i] = std::floor(natural[i] * avail / total);
    } else {
        // Raises the columns of a kind towards a target width as far as the room goes,
        // the narrowest first, so a column that needs little gets all it needs.
        auto raise = [&](auto &&member, const std::vector<double> &target) {
            double want = 0, top = 0;
            for (size_t i = 0; i < n; ++i)
                if (member(kind[i]) && target[i] > width[i]) {
                    want += target[i] - width[i];
                    top = std::max(top, target[i]);
                }
            if (want <= 0)
                return;
            if (want <= room) {
                for (size_t i = 0; i < n; ++i)
                    if (member(kind[i]))
                        width[i] = std::max(width[i], target[i]);
                room -= want;
                return;
            }
            // When the room does not cover the whole want, a binary search of 60 halvings over
            // 0..top finds the highest common level L whose raises still fit. Each column then
            // goes to min(target, L). Example: widths 10 and 10, targets 20 and 100, room 60: L =
            // 60 uses 10 + 50, so the first column gets its full 20 and the second gets 60. All
            // the room is then spent.
            double lo = 0, hi = top;   // the level up to which every column can be raised
            for (int k = 0; k < 60; ++k) {
                const double level = (lo + hi) / 2;
                double used = 0;
                for (size_t i = 0; i < n; ++i)
                    if (member(kind[i]))
                        used += std::max(0.0, std::min(target[i], level) - width[i]);
                (used <= room ? lo : hi) = level;
            }
            for (size_t i = 0; i < n; ++i)
                if (member(kind[i]))
                    width[i] = std::max(width[i], std::min(target[i], lo));
            room = 0;
        };
        // Each text column's natural width capped at the two-character floor, so every text gets a
        // readable minimum before any heading or text gets more.
        std::vector<double> someText(n);
        for (size_t i = 0; i < n; ++i)
            someText[i] = std::min(natural[i], textFloor);
        // The order of the raises decides who gets room first. Amounts and dates rise to their
        // data width, then codes to theirs, then texts to their floor, then the headings of the
        // other columns, and finally texts to their natural width.
        raise([](Kind k) { return k == Kept; }, dataWidth);
        raise([](Kind k) { return k == Code; }, dataWidth);
        raise([](Kind k) { return k == Text; }, someText);
        raise([](Kind k) { return k != Text; }, natural);   // then their headings
        raise([](Kind k) { return k == Text; }, natural);
        for (double &w : width)
            w = std::floor(w);
    }

    // A numeric column left more than one unit narrower than its widest sampled value will show
    // some values as ###. One notice names all such columns.
    QStringList masked;
    for (size_t i = 0; i < n; ++i)
        if (m_columns[i].numeric && width[i] + 1 < dataWidth[i])
            masked << m_columns[i].caption;
    if (!masked.isEmpty())
        m_notices << QStringLiteral("紙張寬度放不下欄位 %1 的完整數字，放不下的數字印成 ###")
                         .arg(masked.join(QStringLiteral("、")));
    return width;
}

std::vector<qsizetype> ReportRenderer::widthSampleRows(const ColumnLayout &c) const
{
    // Measuring every cell of a million rows takes seconds before page 1. The first and
    // last rows are measured; of the rows between, only those that can be the widest:
    // the smallest and largest numbers, and the texts that take the most bytes.
    constexpr qsizetype kEdge = 2000;
    constexpr int kLongTexts = 4;
    const qsizetype n = m_data.rowCount();
    std::vector<qsizetype> rows;
    // Up to 4000 rows, every row is measured. For 10,000 rows the sample is rows 0–1999 and
    // 8000–9999, plus the extreme rows found among 2000–7999.
    if (n <= 2 * kEdge) {
        rows.resize(size_t(n));
        for (qsizetype r = 0; r < n; ++r)
            rows[size_t(r)] = r;
        return rows;
    }
    rows.reserve(size_t(2 * kEdge + kLongTexts));
    for (qsizetype r = 0; r < kEdge; ++r)
        rows.push_back(r);
    for (qsizetype r = n - kEdge; r < n; ++r)
        rows.push_back(r);
    const int f = c.field;
    if (isStringType(c.type) || isMemoType(c.type)) {
        // A short list of at most four (bytes, row) pairs, longest first. Once the list is full, a
        // text no longer than the shortest kept one is skipped, and among equal lengths the
        // earlier row stays ahead.
        std::vector<std::pair<qsizetype, qsizetype>> longest;   // bytes, row
        for (qsizetype r = kEdge; r < n - kEdge; ++r) {
            // Lengths are compared on stored bytes rather than drawn width, so this scan decodes
            // no text.
            const qsizetype len = m_data.rawText(r, f).size();
            if (longest.size() == size_t(kLongTexts) && len <= longest.back().first)
                continue;
            if (longest.size() == size_t(kLongTexts))
                longest.pop_back();
            longest.insert(std::upper_bound(longest.begin(), longest.end(), std::pair{len, r},
                                            [](const auto &a, const auto &b) { return a.first > b.first; }),
                           std::pair{len, r});
        }
        for (const auto &[len, r] : longest)
            rows.push_back(r);
    } else if (isNumericType(c.type)) {
        qsizetype lo = -1, hi = -1;
        QVariant low, high;
        // Values are compared in the column's own kind: Decimal, 64-bit integer or double.
        auto less = [&](const QVariant &a, const QVariant &b) {
            if (isDecimalType(c.type))
                return a.value<Decimal>() < b.value<Decimal>();
            if (isIntegerType(c.type))
                return a.toLongLong() < b.toLongLong();
            return a.toDouble() < b.toDouble();
        };
        // NULLs are skipped. If every middle value is NULL, lo and hi stay -1 and no extra row is
        // added.
        for (qsizetype r = kEdge; r < n - kEdge; ++r) {
            if (m_data.isNull(r, f))
                continue;
            const QVariant v = m_data.value(r, f);
            if (lo < 0 || less(v, low)) {
                lo = r;
                low = v;
            }
            if (hi < 0 || less(high, v)) {
                hi = r;
                high = v;
            }
        }
        for (qsizetype r : {lo, hi})
            if (r >= 0)
                rows.push_back(r);
    }
    return rows;
}

// Computed on first use and kept afterwards. m_totalsReady and m_totals change from const code, so
// the first caller, whether setupColumns or page(), pays for the pass over all rows.
const std::vector<TotalCell> &ReportRenderer::grandTotals() const
{
    if (!m_totalsReady)
        computeTotals();
    return m_totals;
}

// One pass over all rows that reads only the columns with a total. Cells of the other columns stay
// default TotalCell values, so the vector lines up with m_columns by index.
void ReportRenderer::computeTotals() const
{
    m_totalsReady = true;
    m_totals.assign(m_columns.size(), TotalCell{});
    std::vector<size_t> wanted;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].total != TotalKind::None)
            wanted.push_back(i);
    if (wanted.empty())
        return;
    std::vector<ColumnTotal> totals;
    for (size_t i : wanted)
        totals.emplace_back(m_columns[i].total);
    const qsizetype n = m_data.rowCount();
    for (qsizetype r = 0; r < n; ++r)
        for (size_t k = 0; k < wanted.size(); ++k)
            totals[k].add(m_data.value(r, m_columns[wanted[k]].field));
    for (size_t k = 0; k < wanted.size(); ++k) {
        const ColumnLayout &c = m_columns[wanted[k]];
        m_totals[wanted[k]] = TotalCell{totals[k].text(c.type, c.format), totals[k].value(c.type, c.format)};
    }
}

bool ReportRenderer::hasGrandTotals() const
{
    // The built-in layout always has a totals row, which shows the row count through its label.
    if (!m_load.ok)
        return true;   // the built-in layout's row count
    for (const ColumnLayout &c : m_columns)
        if (c.total != TotalKind::None)
            return true;
    return false;
}

// Reads the template's group levels and walks the rows once. This builds m_items (group headers,
// rows and group footers in print order), m_groups (one GroupRun per group, in header order) and
// each group's subtotals. A level naming any field the result lacks is skipped with a notice, and
// the deeper levels move up one. Rows are taken in the order given, so a value that comes back
// later opens a new group.
void ReportRenderer::setupGroups()
{
    const TFieldDefs &defs = m_data.columns();
    for (int l = 0; l < m_tpl.groups.size(); ++l) {
        const GroupLevel &level = m_tpl.groups[l];
        std::vector<int> fields;
        QStringList missing;
        for (const QString &name : level.fields) {
            const int f = defs.IndexOf(name);
            if (f < 0)
                missing << name;
            else
                fields.push_back(f);
        }
        if (!missing.isEmpty()) {
            m_notices << QStringLiteral("查詢結果沒有群組欄位 %1，第 %2 層群組未使用")
                             .arg(missing.join(QStringLiteral("、")))
                             .arg(l + 1);
            continue;
        }
        m_levels.append(level);
        m_levelFields.push_back(fields);
    }
    const int levels = int(m_levels.size());
    if (levels == 0)
        return;

    std::vector<size_t> wanted;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].total != TotalKind::None)
            wanted.push_back(i);

    // A group's value prints like the column showing its field, if there is one.
    auto valueText = [&](int row, int field) {
        const QVariant v = m_data.value(row, field);
        for (const ColumnLayout &c : m_columns)
            if (c.field == field)
                return formatValue(v, c.type, c.format).trimmed();
        return formatValue(v, defs[field].DataType, defaultFormat(defs[field].DataType)).trimmed();
    };

    // Example with the levels Region and Store and the rows (N,A), (N,A), (N,B), (S,C). Row 0
    // opens N and A. Row 2 closes A (rows 0–1) and opens B. Row 3 closes B and then N, and opens S
    // and C. The final close ends C and S at row 3.
    const int n = int(m_data.rowCount());
    m_items.reserve(size_t(n) + 16);
    std::vector<int> open(size_t(levels), -1);
    std::vector<std::vector<ColumnTotal>> acc{size_t(levels)};
    // Closes the open groups from the deepest level up to fromLevel, so an inner group's footer
    // item comes before its outer group's. Each closed group gets its last row, its subtotals and
    // its expanded header. Its endItem is the last item pushed so far, which is its own footer
    // when it has one.
    auto close = [&](int fromLevel, int lastRow) {
        for (int l = levels - 1; l >= fromLevel; --l) {
            const int gi = open[size_t(l)];
            if (gi < 0)
                continue;
            GroupRun &g = m_groups[size_t(gi)];
            g.lastRow = lastRow;
            g.totals.assign(m_columns.size(), TotalCell{});
            for (size_t k = 0; k < wanted.size(); ++k) {
                const ColumnLayout &c = m_columns[wanted[k]];
                const ColumnTotal &t = acc[size_t(l)][k];
                g.totals[wanted[k]] = TotalCell{t.text(c.type, c.format), t.value(c.type, c.format)};
            }
            const GroupLevel &def = m_levels[l];
            const TemplateLine &h = def.header;
            // Headers and footer labels are expanded with the group (value, count and fields of
            // its first row) but with no page. Newlines become blanks because a group header
            // prints as one line.
            auto flat = [&](const QString &text) {
                QString e = expand(text, -1, &g);
                e.replace(u'\n', u' ').remove(u'\r');
                return e;
            };
            if (h.parts) {
                QStringList parts;
                for (const QString &p : {h.left, h.center, h.right})
                    if (!p.isEmpty())
                        parts << flat(p);
                g.header = parts.join(QStringLiteral("　"));
            } else {
                g.header = flat(h.text);
            }
            // The header is capped to what one line in the heading font can show, with a notice
            // when it is cut.
            g.header = capped(g.header, lineChars(m_headingFont), QStringLiteral("群組標題"));
            if (def.footer) {
                g.footerLabel = flat(def.footerLabel);
                m_items.push_back(BodyItem{BodyItem::GroupFooter, gi});
            }
            g.endItem = int(m_items.size()) - 1;
            open[size_t(l)] = -1;
        }
    };
    for (int r = 0; r < n; ++r) {
        // Row 0 opens every level. After that, `changed` is the outermost level with a field that
        // differs from the previous row, compared on stored bytes; every level from there inwards
        // closes and reopens.
        int changed = r == 0 ? 0 : -1;
        for (int l = 0; l < levels && changed < 0; ++l)
            for (int f : m_levelFields[size_t(l)]) {
                if (!m_data.sameValue(r, r - 1, f)) {
                    changed = l;
                    break;
                }
            }
        if (changed >= 0) {
            close(changed, r - 1);
            for (int l = changed; l < levels; ++l) {
                GroupRun g;
                g.level = l;
                g.firstRow = r;
                g.headerItem = int(m_items.size());
                QStringList values;
                for (int f : m_levelFields[size_t(l)])
                    values << valueText(r, f);
                g.value = values.join(u' ');
                open[size_t(l)] = int(m_groups.size());
                m_items.push_back(BodyItem{BodyItem::GroupHeader, int(m_groups.size())});
                m_groups.push_back(std::move(g));
                acc[size_t(l)].clear();
                for (size_t i : wanted)
                    acc[size_t(l)].emplace_back(m_columns[i].total);
            }
        }
        m_items.push_back(BodyItem{BodyItem::Row, r});
        // Each row counts toward the open group of every level, so an outer subtotal covers all of
        // its inner groups.
        for (size_t k = 0; k < wanted.size(); ++k) {
            const QVariant v = m_data.value(r, m_columns[wanted[k]].field);
            for (int l = 0; l < levels; ++l)
                acc[size_t(l)][k].add(v);
        }
    }
    // For an empty result n - 1 is -1, but no group was ever opened, so close finds nothing to
    // end.
    close(0, n - 1);
}

// Loads the template's logo and sizes it. Any failure leaves m_logo null and adds a notice naming
// the file and the reason, and the report then prints without a logo.
void ReportRenderer::setupLogo()
{
    if (!m_tpl.logo)
        return;
    const TemplateLogo &logo = *m_tpl.logo;
    QString file = logo.file;
    // A relative logo path is resolved against the template file's folder.
    if (QFileInfo(file).isRelative())
        file = QFileInfo(m_load.path).absoluteDir().filePath(file);
    QImage img;
    QString why;
    const QFileInfo info(file);
    // The reader opens the file to learn its format: a pipe would hold the print until a
    // writer came, a device would never end. Only a plain file is opened, as a template.
    const bool plain = info.isFile();
    QImageReader reader(plain ? file : QString());
    const QByteArray format = plain ? reader.format().toLower() : QByteArray();
    if (!info.exists())
        why = QStringLiteral("找不到檔案");
    else if (!plain)
        why = QStringLiteral("這不是一般檔案（裝置、管線或通訊端）");
    else if (format != "png" && format != "jpeg" && format != "jpg")
        why = QStringLiteral("只能使用 PNG 或 JPEG 圖檔");
    else if (!reader.read(&img) || img.isNull())
        why = QStringLiteral("無法讀取圖檔（%1）").arg(reader.errorString());
    if (!why.isEmpty()) {
        m_notices << QStringLiteral("無法使用標誌圖片 %1：%2").arg(file, why);
        return;
    }
    // With no size given the height is 15 mm, so a 400×200 image (aspect 2) becomes 30 mm wide. A
    // width alone sets the height from the aspect, and a height alone sets the width. The size is
    // then limited to the content width and a third of the content height.
    const double aspect = double(img.width()) / std::max(1, img.height());
    double w = logo.widthMm, h = logo.heightMm;
    if (w <= 0 && h <= 0)
        h = 15;
    if (w <= 0)
        w = h * aspect;
    if (h <= 0)
        h = w / aspect;
    w = std::min(mm(w), m_content.width());
    h = std::min(mm(h), m_content.height() / 3);
    m_logo = img;
    m_logoSize = QSizeF(w, h);
    m_logoAlign = logo.align;
}

double ReportRenderer::titleHeight() const
{
    // The logo sits beside the title, so the taller of the two counts, plus 1 mm below. The result
    // is 0 when there is neither.
    const double h = std::max(bandHeight(m_title), m_logo.isNull() ? 0.0 : m_logoSize.height());
    return h > 0 ? h + mm(1) : 0;
}

double ReportRenderer::itemHeight(const BodyItem &item) const
{
    switch (item.kind) {
    case BodyItem::GroupHeader:
        return m_groupHeaderHeight;
    case BodyItem::GroupFooter:
        return m_totalsHeight;
    default:
        return m_rowHeight;
    }
}

// Finds the groups that go on at item itemIndex after their header appeared earlier, for levels
// with repeatHeader, listed outermost level first. layOutNextPage keeps room for them at the top
// of a later page, and page() draws them marked as continued. A header or footer item is first
// mapped to its group's first or last row.
std::vector<int> ReportRenderer::continuedGroups(int itemIndex) const
{
    std::vector<int> out;
    if (m_groups.empty() || itemIndex >= itemCount())
        return out;
    const BodyItem it = item(itemIndex);
    int row = it.index;
    if (it.kind == BodyItem::GroupHeader)
        row = m_groups[size_t(it.index)].firstRow;
    else if (it.kind == BodyItem::GroupFooter)
        row = m_groups[size_t(it.index)].lastRow;
    // Groups are stored in the order their headers come; the ones holding the row are
    // found by a search on the first row, level by level.
    for (int l = 0; l < m_levels.size(); ++l) {
        if (!m_levels[l].repeatHeader)
            continue;
        // upper_bound finds the first group starting after the row. Walking back from there, the
        // first group of level l is the latest one started at or before the row, and only it can
        // hold the row. The headerItem and endItem test keeps out a group whose header is this
        // very item or which closed already.
        auto hit = std::upper_bound(m_groups.begin(), m_groups.end(), row,
                                    [](int r, const GroupRun &g) { return r < g.firstRow; });
        while (hit != m_groups.begin()) {
            --hit;
            if (hit->level != l)
                continue;
            if (hit->firstRow <= row && row <= hit->lastRow && hit->headerItem < itemIndex
                && itemIndex <= hit->endItem)
                out.push_back(int(hit - m_groups.begin()));
            break;
        }
    }
    return out;
}

// Fills the placeholders of a text in one of two passes. The static pass (pageIndex < 0) runs
// once, when bands and group headers are built. It fills everything known before paging, turns
// "{{", "}}" and braces in inserted data into the private characters, and leaves {page} and
// {pages} as written. The page pass turns those characters back into braces and fills {page} and
// {pages}. "{{page}} {page}" thus prints on page 3 as "{page} 3". Unknown names stay as written in
// both passes.
QString ReportRenderer::expand(const QString &text, int pageIndex, const GroupRun *group) const
{
    // Quick exit when nothing could change: the text has no brace and neither private character.
    if (!text.contains(u'{') && !text.contains(u'}') && !text.contains(QChar(kOpenBrace))
        && !text.contains(QChar(kCloseBrace)))
        return text;
    const bool staticPass = pageIndex < 0;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'{' && i + 1 < text.size() && text[i + 1] == u'{') {
            out += staticPass ? QChar(kOpenBrace) : QChar(u'{');
            ++i;
            continue;
        }
        if (c == u'}' && i + 1 < text.size() && text[i + 1] == u'}') {
            out += staticPass ? QChar(kCloseBrace) : QChar(u'}');
            ++i;
            continue;
        }
        if (c == u'{') {
            // A '{' with no '}' after it falls through and is copied as an ordinary character.
            const qsizetype end = text.indexOf(u'}', i + 1);
            if (end > i) {
                const QStringView name = QStringView(text).mid(i + 1, end - i - 1).trimmed();
                bool known = true;
                QString value;
                int groupField = -1;
                // With a group, the names value and count, and then any result field, are tried
                // before the page, print and header names. A result field therefore wins over a
                // header field of the same name.
                if (group && name.compare(u"value", Qt::CaseInsensitive) == 0) {
                    value = group->value;
                    if (staticPass)
                        value.replace(u'{', QChar(kOpenBrace)).replace(u'}', QChar(kCloseBrace));
                } else if (group && name.compare(u"count", Qt::CaseInsensitive) == 0) {
                    // The count is lastRow − firstRow + 1, so rows 10 to 14 give 5.
                    value = formatInteger(qint64(group->lastRow) - group->firstRow + 1, true);
                } else if (group && (groupField = m_data.columns().IndexOf(name.toString())) >= 0) {
                    // A field of the result, from the group's first row.
                    const TFieldType type = m_data.columns()[groupField].DataType;
                    CellFormat format = defaultFormat(type);
                    for (const ColumnLayout &c : m_columns)
                        if (c.field == groupField)
                            format = c.format;
                    value = formatValue(m_data.value(group->firstRow, groupField), type, format).trimmed();
                    if (staticPass)
                        value.replace(u'{', QChar(kOpenBrace)).replace(u'}', QChar(kCloseBrace));
                } else if (isPagePlaceholder(name)) {
                    if (staticPass) {
                        known = false;   // filled in when the page is drawn
                    } else if (name.compare(u"page", Qt::CaseInsensitive) == 0) {
                        value = QString::number(pageIndex + 1);
                    } else {
                        // Not counted yet: the page is drawn again once it is.
                        value = m_cursor.complete ? QString::number(m_slices.size()) : QStringLiteral("…");
                    }
                } else if (name.compare(u"printDate", Qt::CaseInsensitive) == 0) {
                    value = m_printTime.toString(QStringLiteral("yyyy/MM/dd"));
                } else if (name.compare(u"printTime", Qt::CaseInsensitive) == 0) {
                    value = m_printTime.toString(QStringLiteral("HH:mm"));
                } else if (name.compare(u"rowCount", Qt::CaseInsensitive) == 0) {
                    value = formatInteger(qint64(m_data.rowCount()), true);
                } else if (m_data.hasHeaderField(name.toString())) {
                    // Data may hold braces; they must not become placeholders later.
                    value = m_data.headerText(name.toString());
                    if (staticPass)
                        value.replace(u'{', QChar(kOpenBrace)).replace(u'}', QChar(kCloseBrace));
                } else if (name.size() > 5 && name.startsWith(u"Field", Qt::CaseInsensitive)) {
                    // A header field the record lacks prints as nothing, like an empty one.
                    bool isNum = false;
                    (void)name.mid(5).toInt(&isNum);
                    known = isNum;
                } else {
                    known = false;
                }
                if (known) {
                    out += value;
                    i = end;
                    continue;
                }
                // Unknown names, and {page}/{pages} in the static pass, are copied whole here so
                // their closing brace is not read again. Any other unknown name in the static pass
                // falls through and is copied one character at a time.
                if (!staticPass || isPagePlaceholder(name)) {
                    out += text.mid(i, end - i + 1);
                    i = end;
                    continue;
                }
            }
        }
        // Only the page pass turns the private characters back into braces, so after both passes
        // "{{" prints as "{" and "}}" as "}".
        if (!staticPass && c == QChar(kOpenBrace))
            out += u'{';
        else if (!staticPass && c == QChar(kCloseBrace))
            out += u'}';
        else
            out += c;
    }
    return out;
}

// Breaks a text into lines no wider than `width` in `font` and no longer than lineChars, first at
// its own newlines, dropping a trailing '\r'. A line that fits passes through whole; others are
// cut greedily, and blanks at the start of each following piece are skipped. An empty line stays
// as an empty entry, so blank lines of a memo keep their place.
QStringList ReportRenderer::wrap(const QString &text, int font, double width) const
{
    const FontStyle &fm = m_fonts[size_t(font)];
    const qsizetype most = lineChars(font);   // no line holds more
    auto advance = [&](QStringView s) { return fm.advance(s.toString()); };
    QStringList out;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.size() <= most && advance(line) <= width) {
            out << line.toString();
            continue;
        }
        // Chinese breaks between any two characters; Latin words are kept whole where
        // a blank allows it. Each line is found from its characters' own advances and
        // checked once as a whole, so the work grows with the text, not its square.
        qsizetype start = 0;
        while (start < line.size()) {
            qsizetype end = start;
            double x = 0;
            // Advances are summed per character, with a surrogate pair measured together. The
            // first character is always taken even when it is wider than the line, so each piece
            // moves forward.
            while (end < line.size() && end - start < most) {
                const qsizetype step = line[end].isHighSurrogate() && end + 1 < line.size() ? 2 : 1;
                const double a = step == 1 ? fm.metrics.horizontalAdvance(line[end]) * kFontUnit
                                           : advance(line.mid(end, 2));
                if (end > start && x + a > width)
                    break;
                x += a;
                end += step;
            }
            // Summed advances can differ from the measured whole string, so the piece is shortened
            // until the whole fits, keeping at least one character.
            while (end > start + 1 && advance(line.mid(start, end - start)) > width)
                --end;
            auto latin = [&](qsizetype i) { return line[i].isLetterOrNumber() && line[i].unicode() < 0x2E80; };
            if (end < line.size() && latin(end) && latin(end - 1)) {
                // Back to where the word starts (after a blank, a sign or a Chinese
                // character), unless the word is too long to move whole.
                qsizetype word = end - 1;
                // Example: a break inside "amount" moves back to where that word starts, so the
                // word goes whole to the next line. A run of 20 or more Latin characters is split
                // where it falls.
                while (word > start && end - word < 20 && latin(word - 1))
                    --word;
                if (word > start && end - word < 20)
                    end = word;
            }
            if (end > start + 1 && end < line.size() && line[end].isLowSurrogate())
                --end;   // never split a surrogate pair
            if (end <= start)
                end = start + 1;
            // Trimmed, so the blank at a word break prints at neither line end.
            out << line.mid(start, end - start).trimmed().toString();
            start = end;
            while (start < line.size() && line[start] == u' ')
                ++start;
        }
    }
    return out;
}

// Turns template lines into BandLines, each with its font and a height of 1.3 times the font
// height, expanding the static placeholders now; {page} and {pages} are left for emitBand. A
// three-part line stays one line, each part flattened and capped to one line. A single text is
// capped to what a page can hold and wrapped to the content width, each piece keeping the line's
// alignment. With dropBlank, a line that had a placeholder and expands to blanks is left out,
// while a line blank as written stays as a spacer.
std::vector<ReportRenderer::BandLine> ReportRenderer::buildBand(const QVector<TemplateLine> &lines,
                                                                double defaultPt, bool defaultBold, bool dropBlank,
                                                                const QString &what)
{
    std::vector<BandLine> band;
    for (const TemplateLine &tl : lines) {
        const double pt = tl.sizePt > 0 ? tl.sizePt : defaultPt;
        const bool bold = tl.boldSet ? tl.bold : defaultBold;
        const int font = fontFor(pt, bold);
        const double height = std::ceil(m_fonts[size_t(font)].height * 1.3);
        auto hasPlaceholder = [](const QString &s) { return s.contains(u'{'); };
        auto blank = [](const QString &s) { return s.trimmed().isEmpty(); };
        if (tl.parts) {
            BandLine bl;
            auto flat = [&](const QString &s) {
                QString e = expand(s, -1);
                e.replace(u'\n', u' ').remove(u'\r');
                return capped(e, lineChars(font), what);
            };
            bl.left = flat(tl.left);
            bl.center = flat(tl.center);
            bl.right = flat(tl.right);
            bl.font = font;
            bl.height = height;
            const bool literal = !hasPlaceholder(tl.left) && !hasPlaceholder(tl.center) && !hasPlaceholder(tl.right);
            if (dropBlank && !literal && blank(bl.left) && blank(bl.center) && blank(bl.right))
                continue;
            band.push_back(bl);
            continue;
        }
        const QString e = capped(expand(tl.text, -1), pageChars(font), what);
        if (dropBlank && hasPlaceholder(tl.text) && blank(e))
            continue;
        // Long or multi-line texts (the footer memo) wrap to the width of the page.
        for (const QString &piece : wrap(e, font, m_content.width())) {
            BandLine bl;
            (tl.align == Align::Left ? bl.left : tl.align == Align::Center ? bl.center : bl.right) = piece;
            bl.font = font;
            bl.height = height;
            band.push_back(bl);
        }
    }
    return band;
}

// Header for a template that did not load, built from the hand-off header record. The title is the
// company name, centred, or a fixed word when that is empty. A line follows with the store name at
// left and the non-empty parameter fields 1–10 and 25 at right. The non-empty store data fields
// 14–24 share one smaller line. The totals row of this layout shows the row count through
// {rowCount}.
void ReportRenderer::buildFallbackHeader()
{
    QVector<TemplateLine> title, header;
    TemplateLine company;
    company.text = m_data.headerText(handoff::headerFieldName(handoff::HeaderCompany)).trimmed();
    company.align = Align::Center;
    if (company.text.isEmpty())
        company.text = QStringLiteral("報表");
    title << company;

    TemplateLine store;
    store.parts = true;
    const QString storeName = m_data.headerText(handoff::headerFieldName(handoff::HeaderStoreName)).trimmed();
    if (!storeName.isEmpty())
        store.left = QStringLiteral("門市：") + storeName;
    QStringList params;
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25}) {
        const QString v = m_data.headerText(QStringLiteral("Field%1").arg(i)).trimmed();
        if (!v.isEmpty())
            params << v;
    }
    if (!params.isEmpty())
        store.right = QStringLiteral("條件：") + params.join(QStringLiteral("／"));
    if (!store.left.isEmpty() || !store.right.isEmpty())
        header << store;
    QStringList storeData;
    for (int i = 14; i <= 24; ++i) {
        const QString v = m_data.headerText(QStringLiteral("Field%1").arg(i)).trimmed();
        if (!v.isEmpty())
            storeData << v;
    }
    if (!storeData.isEmpty()) {
        TemplateLine l;
        l.text = storeData.join(QStringLiteral("　"));
        l.sizePt = m_tpl.fontSizePt * 0.85;
        header << l;
    }
    // The values come from data, not from the template: keep their braces literal.
    auto escape = [](QString s) { return s.replace(u'{', QStringLiteral("{{")).replace(u'}', QStringLiteral("}}")); };
    for (TemplateLine &l : title)
        l.text = escape(l.text);
    for (TemplateLine &l : header) {
        l.text = escape(l.text);
        l.left = escape(l.left);
        l.right = escape(l.right);
    }
    m_title = buildBand(title, m_tpl.fontSizePt * 1.6, true, true, QStringLiteral("標題"));
    m_pageHeader = buildBand(header, m_tpl.fontSizePt, false, true, QStringLiteral("頁首"));
    m_tpl.totalsLabel = QStringLiteral("共 {rowCount} 筆");
}

// Sum of the line heights. An empty band gives 0, and callers then also leave out the 2 mm gap
// under the page header.
double ReportRenderer::bandHeight(const std::vector<BandLine> &band) const
{
    double h = 0;
    for (const BandLine &l : band)
        h += l.height;
    return h;
}

// Height of the notice box on page 1, plus the 2 mm gap under it. The notices are wrapped once and
// kept in m_noticeLines; when their count no longer matches (capped or setupLogo added one since),
// all of them are wrapped again. page() draws the box from the same lines and line height, so the
// layout and the drawing agree.
double ReportRenderer::noticeHeight() const
{
    if (m_notices.isEmpty())
        return 0;
    if (m_noticeLines.size() != size_t(m_notices.size())) {
        m_noticeLines.clear();
        for (const QString &n : m_notices)
            m_noticeLines.push_back(wrap(n, m_noticeFont, m_content.width() - 2 * m_cellPad));
    }
    int lines = 0;
    for (const QStringList &l : m_noticeLines)
        lines += int(l.size());
    const double lh = std::ceil(m_fonts[size_t(m_noticeFont)].height * 1.25);
    return lines * lh + 2 * m_cellPad + mm(2);   // box plus the gap under it
}

// Forgets every laid-out page. totalsDone starts true when no totals row will print, so the layout
// never waits to place one.
void ReportRenderer::restartLayout()
{
    m_slices.clear();
    m_cursor = LayoutCursor{};
    m_cursor.totalsDone = !hasGrandTotals();
}

// Lays out one more page and appends its slice, going on from m_cursor. Body items (rows, group
// headers and group footers) come first, then the grand totals, then the footer lines. Page 1 also
// carries the title and the notice box, every page carries the page header, and the headings
// appear only where rows or totals follow. The cursor and the slices are cache state changed from
// const code.
void ReportRenderer::layOutNextPage() const
{
    if (m_cursor.complete)
        return;
    const int n = itemCount();
    const int rows = int(m_data.rowCount());
    const int footerLines = int(m_footer.size());
    // Every page keeps free, at its foot, the page footer's height plus a 1 mm gap.
    const double bottom = m_content.bottom() - (m_pageFooterHeight > 0 ? m_pageFooterHeight + mm(1) : 0);
    const double footerGap = mm(3);

    // The end of the report (totals and footer) should not stand alone on its page:
    // when it does not fit under the last rows, a few rows go over with it.
    constexpr int kRowsKeptWithEnd = 3;
    double endHeight = hasGrandTotals() ? m_totalsHeight : 0;
    if (footerLines > 0)
        endHeight += footerGap + bandHeight(m_footer);
    // Where rows start on a page without title, notices or repeated groups. It is used to test
    // whether rows carried over would fit on the next page together with the end.
    const double freshTop = m_content.top() + bandHeight(m_pageHeader) + (m_pageHeader.empty() ? 0 : mm(2))
        + m_headingHeight;

    int &item = m_cursor.item, &row = m_cursor.row, &footer = m_cursor.footer;
    bool &totalsDone = m_cursor.totalsDone;
    const int index = int(m_slices.size());
    PageSlice s;
    double y = m_content.top();
    if (index == 0) {
        y += titleHeight();
        y += noticeHeight();
    }
    y += bandHeight(m_pageHeader);
    if (!m_pageHeader.empty())
        y += mm(2);
    // Column headings only over rows or totals, not over a page of footer text.
    if (item < n || !totalsDone || (rows == 0 && index == 0))
        y += m_headingHeight;
    bool placed = false;
    // An empty result still gets its headings and one line saying there is no data on page 1.
    if (rows == 0 && index == 0) {
        y += m_rowHeight;   // "no data" line
        placed = true;
    }
    s.firstRow = row;
    s.firstItem = item;
    if (item < n) {
        if (index > 0) {
            s.repeatedGroups = continuedGroups(item);
            y += double(s.repeatedGroups.size()) * m_groupHeaderHeight;
        }
        std::vector<double> heights;
        while (item < n) {
            const BodyItem it = this->item(item);
            const double h = itemHeight(it);
            double need = h;
            // A group header of a newPage level ends the page unless it is the page's first item.
            // It also needs room for one row after it.
            if (it.kind == BodyItem::GroupHeader) {
                if (s.itemCount > 0 && m_levels[m_groups[size_t(it.index)].level].newPage)
                    break;
                need += m_rowHeight;   // a header never stays alone at the foot of a page
            }
            // A page always takes at least one item.
            if (s.itemCount > 0 && y + need > bottom + 1e-6)
                break;
            y += h;
            heights.push_back(h);
            ++s.itemCount;
            ++item;
            if (it.kind == BodyItem::Row) {
                ++s.rowCount;
                ++row;
            }
        }
        // If the last items fit but the totals and footer do not, up to three items (never all the
        // page's items) move on with the end, but only when a fresh page holds them and the end
        // together. A page whose last 40 rows leave no room for the totals thus hands its last 3
        // rows to the next page, which prints them with the totals and footer.
        if (item == n && s.itemCount > 1 && endHeight > 0 && y + endHeight > bottom + 1e-6) {
            const int carry = std::min(kRowsKeptWithEnd, s.itemCount - 1);
            double carried = 0;
            for (int k = 0; k < carry; ++k)
                carried += heights[heights.size() - 1 - size_t(k)];
            if (freshTop + carried + endHeight <= bottom + 1e-6) {
                for (int k = 0; k < carry; ++k) {
                    --item;
                    --s.itemCount;
                    y -= heights[heights.size() - 1 - size_t(k)];
                    if (this->item(item).kind == BodyItem::Row) {
                        --row;
                        --s.rowCount;
                    }
                }
            }
        }
        placed = true;
    }
    // The totals go on this page when room is left, or on any page that placed nothing else, so
    // such a page is never empty.
    if (item == n && !totalsDone) {
        if (!placed || y + m_totalsHeight <= bottom + 1e-6) {
            s.totals = true;
            totalsDone = true;
            y += m_totalsHeight;
            placed = true;
        }
    }
    // Footer lines follow once the totals are placed, 3 mm lower if anything is on the page, and
    // continue while they fit. A page with nothing else takes at least one line even if it is too
    // tall.
    if (item == n && totalsDone && footer < footerLines) {
        s.firstFooterLine = footer;
        double fy = y + (placed ? footerGap : 0);
        while (footer < footerLines) {
            const double h = m_footer[size_t(footer)].height;
            if (fy + h > bottom + 1e-6 && (placed || s.footerLineCount > 0))
                break;
            fy += h;
            ++footer;
            ++s.footerLineCount;
        }
    }
    m_slices.push_back(std::move(s));
    // Complete once every item, the totals and every footer line are placed. A report with no
    // rows, no totals row and no footer still gets this one page.
    m_cursor.complete = !(item < n || !totalsDone || footer < footerLines);
}

// Lays out only as far as page pageIndex. Returns false for a negative index or one past the last
// page.
bool ReportRenderer::layOutUntil(int pageIndex) const
{
    while (int(m_slices.size()) <= pageIndex && !m_cursor.complete)
        layOutNextPage();
    return pageIndex >= 0 && pageIndex < int(m_slices.size());
}

// Lays out at least one page per call, then more until the report is done or the deadline passes,
// so the layout can be spread over several calls.
bool ReportRenderer::layOutSome(const QDeadlineTimer &deadline) const
{
    do
        layOutNextPage();
    while (!m_cursor.complete && !deadline.hasExpired());
    return m_cursor.complete;
}

// Progress receives the body items placed so far against all items, every 64 pages and once at the
// end with both equal. A false answer stops the layout and returns false unless that page ended
// the report. The pages laid out so far are kept, and a later call goes on from there.
bool ReportRenderer::layOutAll(const Progress &progress) const
{
    // Asking after every page would cost more than a page's layout.
    constexpr int kPagesPerReport = 64;
    int sinceReport = 0;
    while (!m_cursor.complete) {
        layOutNextPage();
        if (progress && ++sinceReport == kPagesPerReport) {
            sinceReport = 0;
            if (!progress(m_cursor.item, itemCount()))
                return m_cursor.complete;
        }
    }
    if (progress)
        progress(itemCount(), itemCount());
    return true;
}

// Lays out every page first, without progress.
int ReportRenderer::pageCount() const
{
    layOutAll();
    return int(m_slices.size());
}

const std::vector<PageSlice> &ReportRenderer::slices() const
{
    layOutAll();
    return m_slices;
}

// Rows a page without title, notices or groups can hold. With 250 units between the first row and
// the bottom and a row height of 10, that is 25; the 1e-9 keeps a quotient computed as 24.9999…
// from dropping to 24. The result is at least 1.
int ReportRenderer::rowsPerFullPage() const
{
    const double bottom = m_content.bottom() - (m_pageFooterHeight > 0 ? m_pageFooterHeight + mm(1) : 0);
    double y = m_content.top() + bandHeight(m_pageHeader) + (m_pageHeader.empty() ? 0 : mm(2)) + m_headingHeight;
    return std::max(1, int(std::floor((bottom - y) / m_rowHeight + 1e-9)));
}

// Zero margins: positions from page() are measured from the sheet's corner, since the margins are
// already part of m_content. print sets full-page mode to match.
QPageLayout ReportRenderer::pageLayout() const
{
    return QPageLayout(m_tpl.pageSize, m_orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Places one text in a rectangle and adds it to the page. Cell, heading and total texts keep
// m_cellPad on each side. A text too wide for the space is elided, but a number becomes ###. The
// baseline centres the font's line height in the rectangle. An empty text adds nothing.
void ReportRenderer::emitText(PageContent &pc, const QRectF &rect, const QString &text, int font, Align align,
                              Role role, QRgb color, int row, int column, bool number) const
{
    if (text.isEmpty())
        return;
    const FontStyle &fs = m_fonts[size_t(font)];
    const double pad = (role == Role::Cell || role == Role::Heading || role == Role::Total) ? m_cellPad : 0;
    const double avail = rect.width() - 2 * pad;
    QString shown = text;
    double w = shaped(font, shown)->advance;
    if (w > avail) {
        if (number) {
            // A cut-off number would be read as a different amount.
            shown = QStringLiteral("###");
        } else {
            shown = fs.elide(text, avail);
        }
        w = shaped(font, shown)->advance;
    }
    double x = rect.left() + pad;
    if (align == Align::Right)
        x = rect.right() - pad - w;
    else if (align == Align::Center)
        x = rect.left() + (rect.width() - w) / 2;
    const double baseline = rect.top() + (rect.height() - fs.height) / 2 + fs.ascent;
    pc.texts.push_back(TextItem{rect, QPointF(x, baseline), shown, font, align, color, role, row, column});
}

// Glyph runs and advance of a text in a font, cached by (font, text) in a map guarded by
// m_shapesLock. The lock is released while the shape is made, and the whole map is cleared once it
// reaches kMaxShapes entries.
std::shared_ptr<const ReportRenderer::Shaped> ReportRenderer::shaped(int font, const QString &text) const
{
    const ShapeKey key{font, text};
    {
        QMutexLocker lock(&m_shapesLock);
        const auto it = m_shapes.constFind(key);
        if (it != m_shapes.constEnd())
            return it.value();
    }
    auto s = std::make_shared<Shaped>();
    const FontStyle &fs = m_fonts[size_t(font)];
    bool plain = true, simple = fs.raw.isValid();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters and line or paragraph separators rule out both shaping paths. Such a
        // text is measured with fs.advance and drawn by paintPage with plain drawText.
        if (u < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            plain = false;
            break;
        }
        // Figures, signs and CJK characters take one glyph each at the face's own
        // advance (kerning is off); letters may form ligatures and other scripts need
        // the shaper.
        if ((!(u < 0x80 && !c.isLetter()) && !(u >= 0x3000 && u <= 0x9FFF) && !(u >= 0xFF01 && u <= 0xFF5E))
            || c.isMark())   // the kana voicing and ideographic tone marks combine
            simple = false;
    }
    if (plain && simple && !text.isEmpty()) {
        const QList<quint32> glyphs = fs.raw.glyphIndexesForString(text);
        // The direct path needs one glyph per UTF-16 unit and no glyph index 0, the index for a
        // character the face lacks. Otherwise the text goes to QTextLayout.
        if (glyphs.size() == text.size() && !glyphs.contains(0u)) {
            const QList<QPointF> advances = fs.raw.advancesForGlyphIndexes(glyphs);
            QList<QPointF> positions;
            positions.reserve(glyphs.size());
            double x = 0;
            for (const QPointF &a : advances) {
                positions.append(QPointF(x, 0));
                x += a.x();
            }
            QGlyphRun run;
            run.setRawFont(fs.raw);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            s->runs.append(run);
            // Raw font advances are in font pixels; kFontUnit turns them into layout units.
            s->advance = x * kFontUnit;
            plain = false;   // done
        }
    }
    if (plain) {
        QTextLayout layout(text, fs.font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (line.isValid()) {
            s->runs = layout.glyphRuns();
            s->ascent = line.ascent();
            s->advance = line.horizontalAdvance() * kFontUnit;
        }
    }
    if (s->runs.isEmpty())
        s->advance = fs.advance(text);
    QMutexLocker lock(&m_shapesLock);
    if (m_shapes.size() >= kMaxShapes)
        m_shapes.clear();
    m_shapes.insert(key, s);
    return s;
}

// Each band line spans the content width. Its left, centre and right parts are expanded for this
// page, which fills {page} and {pages}, and placed in the same rectangle. y moves down by each
// line's height.
void ReportRenderer::emitBand(PageContent &pc, const std::vector<BandLine> &band, double &y, Role role,
                              int pageIndex) const
{
    const QRgb color = role == Role::PageFooter ? kGrey : kBlack;
    for (const BandLine &l : band) {
        const QRectF r(m_content.left(), y, m_content.width(), l.height);
        emitText(pc, r, expand(l.left, pageIndex), l.font, Align::Left, role, color);
        emitText(pc, r, expand(l.center, pageIndex), l.font, Align::Center, role, color);
        emitText(pc, r, expand(l.right, pageIndex), l.font, Align::Right, role, color);
        y += l.height;
    }
}

// Builds the content of one page in layout units from its slice. Page 1 gets the logo, title and
// notice box first; then come the page header, the headings, repeated group headers, the body
// items, the grid, the totals and the footer part, with the page footer at the bottom of the
// content. An index past the last page gives an empty PageContent. Each y step here must match the
// heights layOutNextPage counted for the slice.
PageContent ReportRenderer::page(int index) const
{
    PageContent pc;
    if (!layOutUntil(index))
        return pc;
    const PageSlice &s = m_slices[size_t(index)];
    const double left = m_content.left();
    const double thin = mm(0.15), thick = mm(0.35);
    pc.texts.reserve(size_t(s.itemCount) * m_columns.size() + 32);
    pc.fills.reserve(size_t(s.itemCount) / 2 + 4);

    double y = m_content.top();
    if (index == 0) {
        const double titleTop = y;
        if (!m_logo.isNull()) {
            const double w = m_logoSize.width();
            const double x = m_logoAlign == Align::Left ? left
                : m_logoAlign == Align::Right           ? m_content.right() - w
                                                        : left + (m_content.width() - w) / 2;
            pc.images.push_back(ImageItem{QRectF(x, y, w, m_logoSize.height())});
        }
        emitBand(pc, m_title, y, Role::Title, index);
        y = titleTop + titleHeight();
        if (!m_notices.isEmpty()) {
            noticeHeight();   // makes sure the wrapped lines exist
            const double lh = std::ceil(m_fonts[size_t(m_noticeFont)].height * 1.25);
            int lines = 0;
            for (const QStringList &l : m_noticeLines)
                lines += int(l.size());
            const QRectF box(left, y, m_content.width(), lines * lh + 2 * m_cellPad);
            pc.fills.push_back(FillItem{box, kNoticeFill});
            pc.lines.push_back(LineItem{QLineF(box.topLeft(), box.topRight()), thin, kNoticeColor});
            pc.lines.push_back(LineItem{QLineF(box.bottomLeft(), box.bottomRight()), thin, kNoticeColor});
            pc.lines.push_back(LineItem{QLineF(box.topLeft(), box.bottomLeft()), thin, kNoticeColor});
            pc.lines.push_back(LineItem{QLineF(box.topRight(), box.bottomRight()), thin, kNoticeColor});
            double ny = y + m_cellPad;
            for (const QStringList &notice : m_noticeLines)
                for (const QString &line : notice) {
                    emitText(pc, QRectF(left + m_cellPad, ny, m_content.width() - 2 * m_cellPad, lh), line,
                             m_noticeFont, Align::Left, Role::Notice, kNoticeColor);
                    ny += lh;
                }
            y += box.height() + mm(2);
        }
    }
    emitBand(pc, m_pageHeader, y, Role::PageHeader, index);
    if (!m_pageHeader.empty())
        y += mm(2);

    // Column headings, repeated on every page that has rows or the totals.
    const bool table = s.itemCount > 0 || s.totals || (m_data.isEmpty() && index == 0);
    const QRectF headRect(left, y, m_tableWidth, table ? m_headingHeight : 0);
    if (table) {
        pc.fills.push_back(FillItem{headRect, kHeadingFill});
        pc.lines.push_back(LineItem{QLineF(headRect.topLeft(), headRect.topRight()), thick, kRuleColor});
        pc.lines.push_back(LineItem{QLineF(headRect.bottomLeft(), headRect.bottomRight()), thin, kRuleColor});
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const ColumnLayout &col = m_columns[c];
            emitText(pc, QRectF(left + col.x, y, col.width, m_headingHeight), col.caption, m_headingFont, col.align,
                     Role::Heading, kBlack, -1, int(c));
        }
        y += m_headingHeight;
    }

    if (m_data.isEmpty() && index == 0) {
        emitText(pc, QRectF(left, y, m_tableWidth, m_rowHeight), QStringLiteral("（查無資料）"), m_bodyFont,
                 Align::Center, Role::NoRows, kGrey);
        y += m_rowHeight;
    }
    std::vector<std::pair<double, double>> groupLines;   // top and bottom of each group header
    auto groupHeader = [&](int g, bool continued) {
        const GroupRun &run = m_groups[size_t(g)];
        const QRectF r(left, y, m_tableWidth, m_groupHeaderHeight);
        groupLines.emplace_back(y, y + m_groupHeaderHeight);
        pc.fills.push_back(FillItem{r, kGroupFill});
        QString text = expand(run.header, index);
        if (continued)
            text += QStringLiteral("（續）");
        const double indent = mm(3) * run.level;
        emitText(pc, QRectF(left + indent, y, m_tableWidth - indent, m_groupHeaderHeight), text, m_headingFont,
                 Align::Left, Role::GroupHeader, kBlack, run.firstRow);
        y += m_groupHeaderHeight;
    };
    for (int g : s.repeatedGroups)
        groupHeader(g, true);
    for (int i = s.firstItem; i < s.firstItem + s.itemCount; ++i) {
        const BodyItem it = item(i);
        if (it.kind == BodyItem::GroupHeader) {
            groupHeader(it.index, false);
            continue;
        }
        if (it.kind == BodyItem::GroupFooter) {
            const GroupRun &run = m_groups[size_t(it.index)];
            emitTotalsRow(pc, y, m_totalsHeight, expand(run.footerLabel, index), run.totals, Role::Subtotal, false);
            y += m_totalsHeight;
            continue;
        }
        const int r = it.index;
        // The zebra fill goes by row number, not by position on the page, so the stripes continue
        // across pages and group headers.
        if (m_tpl.zebra && (r % 2) == 1)
            pc.fills.push_back(FillItem{QRectF(left, y, m_tableWidth, m_rowHeight), m_tpl.zebraColor});
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const ColumnLayout &col = m_columns[c];
            const QRectF cell(left + col.x, y, col.width, m_rowHeight);
            int font = m_bodyFont;
            QRgb color = kBlack;
            if (!col.rules.empty()) {
                const CellLook look = cellLook(r, col);
                if (look.hasBackground)
                    pc.fills.push_back(FillItem{cell, look.background});
                // Bold from a rule uses the heading font, which is bold at the same size.
                if (look.bold)
                    font = m_headingFont;
                color = look.color;
            }
            emitText(pc, cell, cellText(r, col), font, col.align, Role::Cell, color, r, int(c), col.numeric);
        }
        y += m_rowHeight;
        if (m_tpl.gridLines)
            pc.lines.push_back(LineItem{QLineF(left, y, left + m_tableWidth, y), thin, kGridColor});
    }
    if (s.itemCount > 0 || (m_data.isEmpty() && index == 0))
        pc.lines.push_back(LineItem{QLineF(left, y, left + m_tableWidth, y), thin, kRuleColor});
    if (m_tpl.gridLines && !m_columns.empty()) {
        // Group header lines span the table: the column lines stop at them.
        std::vector<std::pair<double, double>> spans{{headRect.top(), y}};
        for (const auto &[from, to] : groupLines) {
            const double end = spans.back().second;
            spans.back().second = from;
            spans.emplace_back(to, end);
        }
        for (size_t c = 1; c < m_columns.size(); ++c) {
            const double x = left + m_columns[c].x;
            for (const auto &[from, to] : spans)
                if (to > from)
                    pc.lines.push_back(LineItem{QLineF(x, from, x, to), thin, kGridColor});
        }
    }

    if (s.totals) {
        emitTotalsRow(pc, y, m_totalsHeight, expand(m_tpl.totalsLabel, index), grandTotals(), Role::Total, true);
        y += m_totalsHeight;
    }

    if (s.footerLineCount > 0) {
        // The 3 mm gap matches footerGap in layOutNextPage. A footer carried alone onto a later
        // page starts right under the page header.
        if (s.itemCount > 0 || s.totals || index == 0)
            y += mm(3);
        std::vector<BandLine> part(m_footer.begin() + s.firstFooterLine,
                                   m_footer.begin() + s.firstFooterLine + s.footerLineCount);
        emitBand(pc, part, y, Role::Footer, index);
    }

    if (m_pageFooterHeight > 0) {
        // The page footer sits at the bottom of the content, under a thin rule, in the room
        // layOutNextPage kept free on every page.
        const double top = m_content.bottom() - m_pageFooterHeight;
        pc.lines.push_back(LineItem{QLineF(left, top + mm(0.5), m_content.right(), top + mm(0.5)), thin, kGrey});
        double fy = top + mm(1.5);
        BandLine l = m_pageFooter;
        l.height = m_pageFooterHeight - mm(1.5);
        emitBand(pc, {l}, fy, Role::PageFooter, index);
    }
    return pc;
}

// Draws a totals or subtotal row: a thin rule near its top, and a thick one under it for the grand
// totals. The label takes the leading columns without a total. Example: A (0–30) and B (30–70)
// without totals followed by C with one give a label 70 wide.
void ReportRenderer::emitTotalsRow(PageContent &pc, double y, double height, const QString &label,
                                   const std::vector<TotalCell> &cells, Role role, bool grand) const
{
    const double left = m_content.left();
    const QRectF tr(left, y, m_tableWidth, height);
    pc.lines.push_back(LineItem{QLineF(tr.left(), tr.top() + mm(0.4), tr.right(), tr.top() + mm(0.4)), mm(0.15),
                                kRuleColor});
    if (grand)
        pc.lines.push_back(LineItem{QLineF(tr.bottomLeft(), tr.bottomRight()), mm(0.35), kRuleColor});
    // The label takes the leading columns that carry no total; without any total
    // column (the built-in layout's row count) it has the whole row.
    bool anyTotal = false;
    double labelRight = 0;
    for (const ColumnLayout &c : m_columns) {
        if (c.total != TotalKind::None) {
            anyTotal = true;
            break;
        }
        labelRight = c.x + c.width;
    }
    if (!anyTotal)
        labelRight = m_tableWidth;
    if (labelRight > 0)
        emitText(pc, QRectF(left, y, labelRight, height), label, m_totalFont, Align::Left, role);
    // A total is usually wider than the cells above it: a right-aligned one may use
    // the free room to its left, up to the label or the previous total.
    double freeFrom = left + std::min(labelRight, label.isEmpty() ? 0.0
                                                                  : m_fonts[size_t(m_totalFont)].advance(label) + 3 * m_cellPad);
    for (size_t c = 0; c < m_columns.size() && c < cells.size(); ++c) {
        const ColumnLayout &col = m_columns[c];
        if (col.total == TotalKind::None)
            continue;
        const double colLeft = left + col.x, colRight = colLeft + col.width;
        const double boxLeft = col.align == Align::Right ? std::min(colLeft, freeFrom) : colLeft;
        emitText(pc, QRectF(boxLeft, y, colRight - boxLeft, height), cells[c].text, m_totalFont, col.align, role,
                 kBlack, -1, int(c), true);
        freeFrom = colRight;
    }
}

// Applies the column's rules in order. Each rule that holds sets its colour, background or bold,
// so a later hit overrides an earlier one. Numeric tests hold only when compareNumber gives a
// result, so a value it cannot compare fails Below, Above, Negative, Positive and Zero. NotEquals
// holds whenever equality could not be shown.
CellLook ReportRenderer::cellLook(int row, const ColumnLayout &column) const
{
    CellLook look;
    for (const CellRule &cr : column.rules) {
        const StyleRule &rule = cr.rule;
        const QVariant v = m_data.value(row, cr.field);
        const bool null = !v.isValid() || v.isNull();
        bool hit = false;
        using T = StyleRule::Test;
        switch (rule.test) {
        case T::Negative:
        case T::Positive:
        case T::Zero: {
            const auto c = compareNumber(v, Decimal(0, 0));
            hit = c && (rule.test == T::Negative ? *c < 0 : rule.test == T::Positive ? *c > 0 : *c == 0);
            break;
        }
        case T::Empty:
        case T::NotEmpty: {
            // Empty means NULL or text of blanks only; a number 0 is not empty.
            const bool empty = null || (v.userType() == QMetaType::QString && v.toString().trimmed().isEmpty());
            hit = empty == (rule.test == T::Empty);
            break;
        }
        case T::Equals:
        case T::NotEquals: {
            bool equal = false;
            if (rule.number) {
                const auto c = compareNumber(v, *rule.number);
                equal = c && *c == 0;
            } else if (!null) {
                const TFieldType type = m_data.columns()[cr.field].DataType;
                const QString text = v.userType() == QMetaType::QString
                    ? v.toString()
                    : formatValue(v, type, defaultFormat(type));
                // Text equality ignores case and surrounding blanks of the cell; other types are
                // compared through their default formatted text.
                equal = text.trimmed().compare(rule.text, Qt::CaseInsensitive) == 0;
            }
            hit = equal == (rule.test == T::Equals);
            break;
        }
        case T::Below:
        case T::Above: {
            const auto c = rule.number ? compareNumber(v, *rule.number) : std::nullopt;
            hit = c && (rule.test == T::Below ? *c < 0 : *c > 0);
            break;
        }
        }
        if (!hit)
            continue;
        if (rule.color)
            look.color = *rule.color;
        if (rule.background) {
            look.background = *rule.background;
            look.hasBackground = true;
        }
        if (rule.bold)
            look.bold = *rule.bold;
    }
    return look;
}

// The title lines as plain text, their parts joined by an ideographic space and expanded as for
// page 1.
QStringList ReportRenderer::titleTexts() const
{
    QStringList out;
    for (const BandLine &l : m_title) {
        QStringList parts;
        for (const QString &p : {l.left, l.center, l.right})
            if (!p.isEmpty())
                parts << expand(p, 0);
        out << parts.join(QStringLiteral("　"));
    }
    return out;
}

// The page header lines as plain text, expanded as for page 1, so {page} reads 1 and {pages} reads
// "…" until the layout is complete.
QStringList ReportRenderer::pageHeaderTexts() const
{
    QStringList out;
    for (const BandLine &l : m_pageHeader) {
        QStringList parts;
        for (const QString &p : {l.left, l.center, l.right})
            if (!p.isEmpty())
                parts << expand(p, 0);
        out << parts.join(QStringLiteral("　"));
    }
    return out;
}

// Draws one page's content, given in layout units: fills first, then the logo, then lines, and
// texts last, so text stays above fills and rules. Texts are drawn in a space scaled by kFontUnit,
// where the fonts' pixel sizes apply, so each origin is divided by kFontUnit. Font and pen change
// only when the next text needs a different one.
void ReportRenderer::paintPage(QPainter &painter, int index) const
{
    const PageContent pc = page(index);
    painter.save();
    for (const FillItem &f : pc.fills)
        painter.fillRect(f.rect, QColor::fromRgb(f.color));
    if (!pc.images.empty()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const ImageItem &im : pc.images)
            painter.drawImage(im.rect, m_logo);
        painter.restore();
    }
    for (const LineItem &l : pc.lines) {
        QPen pen(QColor::fromRgb(l.color));
        pen.setWidthF(l.width);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(l.line);
    }
    int font = -1;
    QRgb color = 0x1;
    painter.scale(kFontUnit, kFontUnit);
    const double toFont = 1.0 / kFontUnit;
    double boldOffset = 0;
    for (const TextItem &t : pc.texts) {
        if (t.font != font) {
            font = t.font;
            const FontStyle &fs = m_fonts[size_t(font)];
            painter.setFont(fs.font);
            // The Chinese faces come in one weight only; a second pass a hair to the
            // right gives bold headings and totals their weight.
            boldOffset = fs.bold ? fs.font.pixelSize() * 0.035 : 0;
        }
        if (t.color != color) {
            color = t.color;
            painter.setPen(QColor::fromRgb(color));
        }
        const QPointF at = t.origin * toFont;
        const auto sh = shaped(t.font, t.text);
        // A text without glyph runs is drawn as plain text at its baseline, with the same second
        // pass when bold.
        if (sh->runs.isEmpty()) {
            painter.drawText(at, t.text);
            if (boldOffset > 0)
                painter.drawText(at + QPointF(boldOffset, 0), t.text);
            continue;
        }
        // The runs are drawn from a point moved up from the baseline origin by the shape's ascent.
        const QPointF top = at - QPointF(0, sh->ascent);
        for (const QGlyphRun &run : sh->runs) {
            painter.drawGlyphRun(top, run);
            if (boldOffset > 0)
                painter.drawGlyphRun(top + QPointF(boldOffset, 0), run);
        }
    }
    painter.restore();
}

// k turns layout units into device pixels: dpi / 25.4 pixels per millimetre over kUnitsPerMm units
// per millimetre.
void ReportRenderer::paintPageOnDevice(QPainter &painter, int index, double deviceDpi) const
{
    painter.save();
    const double k = deviceDpi / 25.4 / kUnitsPerMm;
    painter.scale(k, k);
    paintPage(painter, index);
    painter.restore();
}

// Example: a portrait A4 page at 300 dpi and ratio 1 is 210 × 300 / 25.4 ≈ 2480.3 pixels wide,
// rounded up to 2481.
QImage ReportRenderer::pageImage(int index, double dpi, double devicePixelRatio) const
{
    const double k = dpi / 25.4 / kUnitsPerMm;
    const QSize size(int(std::ceil(m_page.width() * k * devicePixelRatio)),
                     int(std::ceil(m_page.height() * k * devicePixelRatio)));
    QImage img(size, QImage::Format_RGB32);
    img.setDevicePixelRatio(devicePixelRatio);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintPageOnDevice(p, index, dpi);
    p.end();
    return img;
}

// Paints pages from..to inclusive, calling newPage between pages. A negative or too large `to`
// means the last page, and `from` is clamped into range. During the layout, progress hears only
// (0, 1); after that it hears (pages done, pages in range) after each page. On any failure the
// painter is ended and *error, when given, holds the reason.
bool ReportRenderer::paintDocument(QPagedPaintDevice &device, QString *error, int from, int to,
                                   const Progress &progress) const
{
    // Every page must be known before the first is painted: it may print {pages}.
    if (!layOutAll(progress ? Progress([&](qint64, qint64) { return progress(0, 1); }) : Progress())) {
        if (error)
            *error = cancelledText();
        return false;
    }
    if (to < 0 || to >= pageCount())
        to = pageCount() - 1;
    from = std::clamp(from, 0, std::max(0, pageCount() - 1));
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error)
            *error = QStringLiteral("無法開始輸出頁面");
        return false;
    }
    const double dpi = device.logicalDpiX();
    const qint64 total = qint64(to) - from + 1;
    for (int i = from; i <= to; ++i) {
        // newPage only before the second and later pages, because beginning the painter already
        // starts the first.
        if (i > from && !device.newPage()) {
            if (error)
                *error = QStringLiteral("無法開始新的一頁（第 %1 頁）").arg(i + 1);
            painter.end();
            return false;
        }
        paintPageOnDevice(painter, i, dpi);
        // A page whose rows could not be read would go out blank.
        if (const QString why = m_data.readError(); !why.isEmpty()) {
            if (error)
                *error = why;
            // Ending the painter would send the pages so far to the printer.
            if (auto *printer = dynamic_cast<QPrinter *>(&device))
                printer->abort();
            painter.end();
            return false;
        }
        if (progress && !progress(qint64(i) - from + 1, total)) {
            if (error)
                *error = cancelledText();
            painter.end();
            return false;
        }
    }
    if (!painter.end()) {
        if (error)
            *error = QStringLiteral("無法完成輸出");
        return false;
    }
    return true;
}

bool ReportRenderer::writePdf(const QString &path, QString *error, int from, int to, const Progress &progress) const
{
    // Renamed into place only when complete: an earlier report under that name never
    // passes for this one, and a link there is replaced rather than written through.
    ReplacingFile file(path);
    if (!file.open()) {
        if (error)
            *error = QStringLiteral("無法建立 PDF 檔 %1：%2").arg(path, file.errorString());
        return false;
    }
    {
        // The writer lives in its own block, so it is destroyed before the file is committed.
        QPdfWriter writer(file.device());
        // Sets the device's logical resolution, which paintPageOnDevice scales layout units to.
        writer.setResolution(1200);
        writer.setPageLayout(pageLayout());
        writer.setCreator(QStringLiteral("rptdlg"));
        const QString title = m_data.headerText(handoff::headerFieldName(handoff::HeaderCompany));
        // The PDF title is the company name from the header record, or the file's base name when
        // that is empty.
        writer.setTitle(title.isEmpty() ? QFileInfo(path).completeBaseName() : title);
        QString why;
        if (!paintDocument(writer, &why, from, to, progress)) {
            file.discard();
            if (error)
                *error = QStringLiteral("無法寫入 PDF 檔 %1：%2").arg(path, why);
            return false;
        }
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("無法寫入 PDF 檔 %1：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Prints with the renderer's page layout in full-page mode, so page coordinates start at the
// paper's corner as page() assumes. If the caller cancels while painting is still active, the
// wrapped progress aborts the job and records whether the printer accepted the abort. A printer in
// the Error state fails the print even when painting went through.
bool ReportRenderer::print(QPrinter &printer, QString *error, int from, int to, const Progress &progress) const
{
    printer.setFullPage(true);
    printer.setPageLayout(pageLayout());
    bool cancelled = false, aborted = false;
    Progress watch;
    if (progress)
        watch = [&](qint64 done, qint64 total) {
            if (progress(done, total))
                return true;
            // While the painter is still open: once it ends, the job goes to the printer.
            if (printer.paintingActive()) {
                cancelled = true;
                aborted = printer.abort();
            }
            return false;
        };
    QString why;
    if (!paintDocument(printer, &why, from, to, watch) || printer.printerState() == QPrinter::Error) {
        // A cancel the printer did not accept adds a remark that pages already sent may still
        // print.
        if (cancelled && !aborted)
            why += QStringLiteral("（印表機不接受中止，已送出的頁面可能仍會印出）");
        // The error names the printer, or the output file when there is no printer name. When
        // paintDocument gave no reason, it falls back to a general printer error text.
        if (error)
            *error = QStringLiteral("列印失敗（%1）：%2")
                         .arg(printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName(),
                              why.isEmpty() ? QStringLiteral("印表機回報錯誤") : why);
        return false;
    }
    return true;
}

} // namespace rpt::report
