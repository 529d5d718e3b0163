#pragma once
// Lays a report out on pages and paints them.
//
// Layout works in hundredths of a millimetre, independent of any device; each page is
// built on request as a small display list (texts, lines, fills), which the tests read
// and which painting replays on a PDF writer, a printer or a preview image. Column
// positions, fonts and metrics are fixed once in the constructor, so a page costs only
// the formatting and drawing of its own cells.
//
// Page breaks are found front to back as pages are first needed, so the preview can
// show page 1 of a long report before the rest is counted. However the work is sliced,
// the pages come out the same. A renderer belongs to one thread.

#include "modules/report/ReportData.h"
#include "modules/report/ReportTemplate.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPageLayout>
#include <QRawFont>
#include <QRectF>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace rpt::report {

// Called now and then during a long job with how far it is (done of total); returning
// false stops the job, which then fails as cancelled and leaves nothing half done.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// What a cancelled job reports as its reason.
QString cancelledText();

// Layout units per millimetre.
constexpr double kUnitsPerMm = 100.0;
// Layout units per font pixel.
constexpr double kFontUnit = 4.0;

enum class Role {
    Title,
    PageHeader,
    Notice,
    Heading,
    Cell,
    NoRows,
    GroupHeader,
    Subtotal,
    Total,
    Footer,
    PageFooter,
};

struct TextItem {
    QRectF rect;         // the box the text belongs to (a cell, a line of a band)
    QPointF origin;      // baseline start where it is drawn
    QString text;        // as drawn (elided if it did not fit)
    int font = 0;        // index into the renderer's fonts
    Align align = Align::Left;
    QRgb color = qRgb(0, 0, 0);
    Role role = Role::Cell;
    int row = -1;        // result row of a cell
    int column = -1;     // layout column of a cell, heading or total
};

struct LineItem {
    QLineF line;
    double width = 0;    // units
    QRgb color = qRgb(0, 0, 0);
};

struct FillItem {
    QRectF rect;
    QRgb color = qRgb(255, 255, 255);
};

struct ImageItem {
    QRectF rect;         // where the logo goes
};

struct PageContent {
    std::vector<FillItem> fills;
    std::vector<ImageItem> images;
    std::vector<LineItem> lines;
    std::vector<TextItem> texts;

    // Texts of one role, in drawing order (for checks and tests).
    QStringList texts_of(Role role) const;
};

// Where a page's share of the report starts and ends.
struct PageSlice {
    int firstRow = 0;
    int rowCount = 0;            // result rows on the page
    int firstItem = 0;           // body items: rows, group headers and subtotal rows
    int itemCount = 0;
    std::vector<int> repeatedGroups;   // groups whose header is printed again on top
    bool totals = false;
    int firstFooterLine = 0;
    int footerLineCount = 0;
};

// A style rule with its tested field found in the result.
struct CellRule {
    StyleRule rule;
    int field = -1;
};

struct ColumnLayout {
    int field = -1;             // index into ReportData::columns
    QString caption;
    TFieldType type = ftUnknown;
    double x = 0;               // left edge, units from the left margin
    double width = 0;
    Align align = Align::Left;
    bool numeric = false;
    CellFormat format;
    TotalKind total = TotalKind::None;
    std::vector<CellRule> rules;
};

// A total as printed and as a value (for exports that keep numbers as numbers).
struct TotalCell {
    QString text;
    QVariant value;
};

// One group: a run of consecutive rows with the same values in a level's fields.
struct GroupRun {
    int level = 0;
    int firstRow = 0, lastRow = 0;
    int headerItem = 0, endItem = 0;   // its header and its last item (the subtotal row)
    QString value;                     // the group's field values as printed
    QString header;                    // header text, page placeholders still open
    QString footerLabel;
    std::vector<TotalCell> totals;     // per layout column
};

// One line of the report's body, in order.
struct BodyItem {
    enum Kind : quint8 { Row, GroupHeader, GroupFooter };
    Kind kind = Row;
    int index = 0;   // result row, or group
};

// What a cell looks like after the column's style rules.
struct CellLook {
    QRgb color = qRgb(0, 0, 0);
    QRgb background = 0;
    bool hasBackground = false;
    bool bold = false;
};

class ReportRenderer {
public:
    // printTime is printed as the print date; an invalid value means now.
    ReportRenderer(ReportData data, TemplateLoad tpl, QDateTime printTime = QDateTime());
    ~ReportRenderer();
    ReportRenderer(const ReportRenderer &) = delete;
    ReportRenderer &operator=(const ReportRenderer &) = delete;

    // Notes shown on page 1: why the template was not used, columns it names that the
    // result lacks, a header file that could not be read...
    QStringList notices() const { return m_notices; }
    void addNotice(const QString &notice);

    const ReportData &data() const { return m_data; }
    const TemplateLoad &templateLoad() const { return m_load; }
    const std::vector<ColumnLayout> &columns() const { return m_columns; }
    // All pages' slices (lays out whatever is still open).
    const std::vector<PageSlice> &slices() const;

    QPageLayout pageLayout() const;   // size, orientation; margins are drawn by the renderer
    QSizeF pageSizeUnits() const { return m_page; }
    // The number of pages; lays out whatever is still open to know it.
    int pageCount() const;
    // Pages found so far, without laying out any more.
    int pagesLaidOut() const { return int(m_slices.size()); }
    bool layoutComplete() const { return m_cursor.complete; }
    // Lays out up to the given page (0-based); false when the report is shorter.
    bool layOutUntil(int pageIndex) const;
    // Lays out at least one more page, then more until the deadline; true once every
    // page is known.
    bool layOutSome(const QDeadlineTimer &deadline) const;
    // Lays out every page; false when progress asked to stop (what was laid out stays
    // and the next call goes on from there).
    bool layOutAll(const Progress &progress = {}) const;
    int rowsPerFullPage() const;

    // The body in order: rows, and with groups their header and subtotal rows.
    int itemCount() const { return m_items.empty() ? int(m_data.rowCount()) : int(m_items.size()); }
    BodyItem item(int index) const
    {
        return m_items.empty() ? BodyItem{BodyItem::Row, index} : m_items[size_t(index)];
    }
    const std::vector<GroupRun> &groups() const { return m_groups; }
    // The template's group levels that are in use (a level naming a field the result
    // lacks is left out).
    const QVector<GroupLevel> &groupLevels() const { return m_levels; }
    // Added up on first use: it takes every row, which page 1 does not need to wait for.
    const std::vector<TotalCell> &grandTotals() const;
    bool hasGrandTotals() const;
    QString totalsLabelText() const { return expand(m_tpl.totalsLabel, 0); }
    CellLook cellLook(int row, const ColumnLayout &column) const;
    // Texts of the title and page header bands, one per line, parts joined by blanks.
    QStringList titleTexts() const;
    QStringList pageHeaderTexts() const;

    QFont font(int index) const { return m_fonts[size_t(index)].font; }

    // The display list of one page (0-based). Until every page is known, {pages}
    // shows as "…".
    PageContent page(int index) const;

    // Paints one page with the painter mapped so that 1 unit = 0.01 mm at the painter's
    // origin (the caller sets that up, e.g. through paintPageOnDevice).
    void paintPage(QPainter &painter, int index) const;
    // Paints one page on a device whose origin is the paper's corner.
    void paintPageOnDevice(QPainter &painter, int index, double deviceDpi) const;

    // The page as an image at the given resolution, white background.
    QImage pageImage(int index, double dpi, double devicePixelRatio = 1.0) const;

    // Pages [from, to] (0-based, inclusive; to < 0 = last) on a device that is ready but
    // not yet painted on. Returns false with *error on failure. progress hears of each
    // page painted (pages done of the range).
    bool paintDocument(QPagedPaintDevice &device, QString *error, int from = 0, int to = -1,
                       const Progress &progress = {}) const;
    // Writes a PDF file; the file is replaced only when the whole document was written,
    // so a failed or cancelled export leaves an earlier file of that name as it was.
    bool writePdf(const QString &path, QString *error, int from = 0, int to = -1,
                  const Progress &progress = {}) const;
    // Sends pages to a printer that has been chosen and set up by the caller. A
    // cancelled job is aborted where the printer allows it.
    bool print(QPrinter &printer, QString *error, int from = 0, int to = -1, const Progress &progress = {}) const;

    // Replaces {Field..}, {page}, {pages}, {printDate}, {printTime}, {rowCount}, and for
    // a group {value}, {count} and the result's fields from the group's first row.
    QString expand(const QString &text, int pageIndex, const GroupRun *group = nullptr) const;

private:
    struct FontStyle {
        QFont font;
        QFontMetricsF metrics;
        double ascent, height;   // layout units
        double sizePt;
        bool bold;
        QRawFont raw;   // the face that draws the font's own glyphs
        double advance(const QString &s) const { return metrics.horizontalAdvance(s) * kFontUnit; }
        QString elide(const QString &s, double width) const
        {
            return metrics.elidedText(s, Qt::ElideRight, width / kFontUnit);
        }
    };
    struct BandLine {
        QString left, center, right;   // expanded except page placeholders
        int font = 0;
        double height = 0;
        bool pagePlaceholders = false;
    };

    int fontFor(double sizePt, bool bold);
    void setupColumns();
    // Column widths of the built-in layout from the columns' natural widths (heading
    // included) and their values' widths alone; notes the amounts that cannot be shown.
    std::vector<double> builtInWidths(const std::vector<double> &natural, const std::vector<double> &dataWidth,
                                      double avail);
    void computeTotals() const;
    void setupGroups();
    void setupLogo();
    double titleHeight() const;
    double itemHeight(const BodyItem &item) const;
    std::vector<int> continuedGroups(int itemIndex) const;
    void emitTotalsRow(PageContent &pc, double y, double height, const QString &label,
                       const std::vector<TotalCell> &cells, Role role, bool grand) const;
    // `what` names the band in the notice of a text cut to what the page can show.
    std::vector<BandLine> buildBand(const QVector<TemplateLine> &lines, double defaultPt, bool defaultBold,
                                    bool dropBlank, const QString &what);
    void buildFallbackHeader();
    // Where page breaking stands: the next body item, row and footer line to place.
    struct LayoutCursor {
        int item = 0, row = 0, footer = 0;
        bool totalsDone = false;
        bool complete = false;
    };
    void restartLayout();
    void layOutNextPage() const;
    double bandHeight(const std::vector<BandLine> &band) const;
    double noticeHeight() const;
    QStringList wrap(const QString &text, int font, double width) const;
    void emitBand(PageContent &pc, const std::vector<BandLine> &band, double &y, Role role, int pageIndex) const;
    void emitText(PageContent &pc, const QRectF &rect, const QString &text, int font, Align align, Role role,
                  QRgb color = qRgb(0, 0, 0), int row = -1, int column = -1, bool number = false) const;
    // A cell's text; a text longer than a line can show is cut there and ends in "…"
    // (*cut says so).
    QString cellText(int row, const ColumnLayout &c, bool *cut = nullptr) const;
    // No text is laid out beyond what the page can show: a line across the page holds at
    // most lineChars characters of a font, a page at most pageChars.
    qsizetype lineChars(int font) const;
    qsizetype pageChars(int font) const;
    // The text cut to `most` characters with "…", and a notice on page 1 naming `what`.
    QString capped(const QString &text, qsizetype most, const QString &what);
    // Rows at either end of the result that tell whether a column's texts are cut.
    static constexpr qsizetype kCheckedRows = 2000;
    // Rows whose cells decide the natural width of a column sized from its data.
    std::vector<qsizetype> widthSampleRows(const ColumnLayout &c) const;

    // A text shaped once in one of the renderer's fonts: its glyphs, ready to paint, and
    // its advance, which decides alignment and elision. Texts with line or tab controls
    // are left to the painter (no glyphs).
    struct Shaped {
        QList<QGlyphRun> runs;
        double advance = 0;   // layout units
        double ascent = 0;    // font pixels from the runs' top to the baseline
    };
    std::shared_ptr<const Shaped> shaped(int font, const QString &text) const;

    ReportData m_data;
    TemplateLoad m_load;
    ReportTemplate m_tpl;
    QDateTime m_printTime;
    QStringList m_notices;

    std::vector<FontStyle> m_fonts;
    int m_bodyFont = 0, m_headingFont = 0, m_totalFont = 0, m_smallFont = 0, m_noticeFont = 0;

    QSizeF m_page;          // units
    QRectF m_content;       // units, inside the margins
    QPageLayout::Orientation m_orientation = QPageLayout::Portrait;
    double m_rowHeight = 0, m_headingHeight = 0, m_pageFooterHeight = 0, m_totalsHeight = 0;
    double m_cellPad = 0;
    qsizetype m_cellChars = 0;   // characters of a cell laid out at most
    double m_tableWidth = 0;

    std::vector<ColumnLayout> m_columns;
    mutable std::vector<TotalCell> m_totals;     // per layout column, once added up
    mutable bool m_totalsReady = false;
    QVector<GroupLevel> m_levels;
    std::vector<std::vector<int>> m_levelFields;
    std::vector<GroupRun> m_groups;
    std::vector<BodyItem> m_items;       // empty without groups: the rows themselves
    double m_groupHeaderHeight = 0;
    QImage m_logo;
    QSizeF m_logoSize;                   // units
    Align m_logoAlign = Align::Left;
    std::vector<BandLine> m_title, m_pageHeader, m_footer;
    BandLine m_pageFooter;
    // Laid out on demand by const callers: the page breaks are a cache of what the
    // data and template already decide.
    mutable std::vector<PageSlice> m_slices;
    mutable LayoutCursor m_cursor;
    mutable std::vector<QStringList> m_noticeLines;

    // Shaped texts by font and text. Cells repeat a great deal (dates, names, codes),
    // so most are shaped once per report; the cache is emptied when it grows past its
    // bound so a report of unique texts does not keep them all.
    struct ShapeKey {
        int font;
        QString text;
        bool operator==(const ShapeKey &o) const { return font == o.font && text == o.text; }
    };
    friend size_t qHash(const ShapeKey &k, size_t seed) { return qHashMulti(seed, k.font, k.text); }
    static constexpr qsizetype kMaxShapes = 4096;
    mutable QHash<ShapeKey, std::shared_ptr<const Shaped>> m_shapes;
    mutable QMutex m_shapesLock;
};

} // namespace rpt::report
