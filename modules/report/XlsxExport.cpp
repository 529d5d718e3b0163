#include "modules/report/XlsxExport.h"

#include "modules/report/ReportRenderer.h"
#include "platform/core/ReplacingFile.h"
#include "platform/core/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <xlsxwriter.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rpt::report {

namespace {

// Spreadsheet numbers are doubles shown with 15 significant digits.
constexpr int kExactDigits = 15;
constexpr double kMmPerCharWidth = 1.9;   // one character of the default font
constexpr int kMaxCellText = 32767;   // a cell's limit, in UTF-16 units
int g_sheetRows = int(LXW_ROW_MAX);

// Rows above the body on the first sheet: title and page header lines, a blank row
// after them, and the column headings.
int firstBodyRow(const ReportRenderer &report)
{
    const int lines = int(report.titleTexts().size() + report.pageHeaderTexts().size());
    return lines + (lines > 0 ? 1 : 0) + 1;
}

// The body rows (items, then the grand totals row) spread over sheets of g_sheetRows,
// every sheet after the first giving one row to the headings.
int sheetsFor(qint64 bodyRows, int firstRow)
{
    const qint64 first = std::max<qint64>(0, g_sheetRows - firstRow);
    if (bodyRows <= first)
        return 1;
    const qint64 perSheet = std::max(1, g_sheetRows - 1);
    return int(1 + (bodyRows - first + perSheet - 1) / perSheet);
}

// libxlsxwriter tells of a failure on stderr as well as by its return code, in lines of
// its own beside the one line our programs write there. While a workbook is written its
// lines are taken instead, and what they say goes into our message.
class LibraryLines {
public:
    LibraryLines()
    {
        std::fflush(stderr);
        m_stream = open_memstream(&m_buf, &m_size);
        if (m_stream) {
            m_saved = stderr;
            stderr = m_stream;
        }
    }
    ~LibraryLines()
    {
        restore();
        std::free(m_buf);
    }
    LibraryLines(const LibraryLines &) = delete;
    LibraryLines &operator=(const LibraryLines &) = delete;

    // The system's reason when a line gives one ("System error = ..."), otherwise the
    // lines themselves without their markers.
    QString reason()
    {
        restore();
        const QString text = m_buf ? QString::fromLocal8Bit(m_buf, qsizetype(m_size)) : QString();
        static const QRegularExpression system(QStringLiteral("System error = ([^\\n]*)"));
        if (const auto m = system.match(text); m.hasMatch()) {
            QString why = m.captured(1).trimmed();
            if (why.endsWith(u'.'))
                why.chop(1);
            return systemReason(why);
        }
        static const QRegularExpression marker(QStringLiteral("^\\[[A-Z]+\\](\\[[^\\]]*\\])?:?\\s*"));
        QStringList lines;
        for (QString line : text.split(u'\n')) {
            line = line.remove(marker).trimmed();
            if (!line.isEmpty())
                lines << line;
        }
        return lines.join(QStringLiteral(" / "));
    }

private:
    void restore()
    {
        if (!m_saved)
            return;
        std::fflush(m_stream);
        stderr = m_saved;
        m_saved = nullptr;
        std::fclose(m_stream);
        m_stream = nullptr;
    }

    FILE *m_stream = nullptr;
    FILE *m_saved = nullptr;
    char *m_buf = nullptr;
    size_t m_size = 0;
};

// libxlsxwriter's failures in the user's words.
QString lxwReason(lxw_error e)
{
    switch (e) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("記憶體不足");
    case LXW_ERROR_CREATING_XLSX_FILE:
        return QStringLiteral("無法建立檔案");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return QStringLiteral("無法使用暫存檔");
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return QStringLiteral("寫入檔案時失敗");
    default:
        return QString::fromUtf8(lxw_strerror(e));
    }
}

QString sheetName(int n)
{
    return n <= 1 ? QStringLiteral("報表") : QStringLiteral("報表 (%1)").arg(n);
}

} // namespace

QString cellText(const QString &value, bool *cut)
{
    *cut = value.size() > kMaxCellText;
    if (!*cut)
        return value;
    // Room for the mark, at a character's boundary: never half a surrogate pair or a
    // letter without its accent.
    const qsizetype window = kMaxCellText + 8;
    QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, value.constData(), std::min(value.size(), window));
    chars.setPosition(kMaxCellText - 1);
    qsizetype end = chars.isAtBoundary() ? kMaxCellText - 1 : chars.toPreviousBoundary();
    if (end <= 0)
        end = kMaxCellText - 1;
    return value.left(end) + QChar(0x2026);
}

namespace {

lxw_color_t lxwColor(QRgb c)
{
    return lxw_color_t(c & 0xFFFFFF);
}

QString numberFormat(int decimals, bool thousands)
{
    QString f = thousands ? QStringLiteral("#,##0") : QStringLiteral("0");
    if (decimals > 0)
        f += u'.' + QString(decimals, u'0');
    return f;
}

QString defaultDatePattern(TFieldType type)
{
    if (type == ftDate)
        return QStringLiteral("yyyy/MM/dd");
    if (type == ftTime)
        return QStringLiteral("HH:mm:ss");
    return QStringLiteral("yyyy/MM/dd HH:mm:ss");
}

class SheetWriter {
public:
    SheetWriter(const ReportRenderer &report, lxw_workbook *book, lxw_worksheet *sheet)
        : m_report(report), m_book(book), m_sheet(sheet)
    {
    }

    struct Style {
        QString numFormat;
        bool bold = false;
        bool right = false;
        QRgb color = 0;
        QRgb background = 0;
        bool hasBackground = false;
        double size = 0;
        int indent = 0;
        bool operator==(const Style &) const = default;
    };

    // Cells of a column mostly share one style: the last one per column is kept at hand,
    // so a million rows do not build a million lookup keys.
    lxw_format *format(const Style &s, int col)
    {
        if (col >= 0 && col < kRecentColumns) {
            Recent &r = m_recent[size_t(col)];
            if (r.format && r.style == s)
                return r.format;
            r.style = s;
            r.format = format(s);
            return r.format;
        }
        return format(s);
    }

    lxw_format *format(const Style &s)
    {
        const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                                .arg(s.numFormat)
                                .arg(s.bold)
                                .arg(s.right)
                                .arg(s.color)
                                .arg(s.hasBackground ? qint64(s.background) : -1)
                                .arg(s.size)
                                .arg(s.indent);
        if (lxw_format *f = m_formats.value(key))
            return f;
        lxw_format *f = workbook_add_format(m_book);
        if (!s.numFormat.isEmpty())
            format_set_num_format(f, s.numFormat.toUtf8().constData());
        if (s.bold)
            format_set_bold(f);
        if (s.right)
            format_set_align(f, LXW_ALIGN_RIGHT);
        if (s.color != 0)
            format_set_font_color(f, lxwColor(s.color));
        if (s.hasBackground) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, lxwColor(s.background));
        }
        if (s.size > 0)
            format_set_font_size(f, s.size);
        if (s.indent > 0)
            format_set_indent(f, uint8_t(s.indent));
        m_formats.insert(key, f);
        return f;
    }

    bool text(int row, int col, const QString &value, const Style &style)
    {
        if (value.isEmpty())
            return true;
        bool cut = false;
        const QByteArray utf8 = cellText(value, &cut).toUtf8();
        if (cut && m_cuts++ == 0)
            m_firstCut = {row, col};
        return check(worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(),
                                            format(style, col)));
    }

    void setSheet(lxw_worksheet *sheet) { m_sheet = sheet; }

    bool number(int row, int col, double value, const Style &style)
    {
        return check(worksheet_write_number(m_sheet, lxw_row_t(row), lxw_col_t(col), value, format(style, col)));
    }

    // One value of a column, typed as the spreadsheet understands it.
    bool value(int row, int col, const QVariant &v, const ColumnLayout &c, Style style, bool count = false)
    {
        if (!v.isValid() || v.isNull())
            return true;
        const int tid = v.userType();
        const CellFormat &cf = c.format;
        if (count) {
            style.numFormat = QStringLiteral("#,##0");
            return number(row, col, double(v.toLongLong()), style);
        }
        if (tid == qMetaTypeId<Decimal>()) {
            const Decimal d = v.value<Decimal>();
            const int decimals = cf.decimals >= 0 ? cf.decimals : d.scale();
            style.numFormat = numberFormat(decimals, cf.thousands);
            // strtod of the digits gives the double nearest to the decimal, which the
            // writer prints back as the same digits.
            if (!number(row, col, std::strtod(d.toString().toLatin1().constData(), nullptr), style))
                return false;
            return d.digits() > kExactDigits ? exactDigits(row, col, d.toString()) : true;
        }
        switch (tid) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULongLong: {
            const bool unsignedBig = tid == QMetaType::ULongLong && v.toULongLong() > (1ULL << 53);
            const qint64 n = v.toLongLong();
            style.numFormat = numberFormat(std::max(0, cf.decimals), cf.thousands);
            if (unsignedBig || n > (qint64(1) << 53) || n < -(qint64(1) << 53)) {
                const QString digits = v.toString();
                if (!number(row, col, digits.toDouble(), style))
                    return false;
                return exactDigits(row, col, digits);
            }
            return number(row, col, double(n), style);
        }
        case QMetaType::Bool:
            return check(worksheet_write_boolean(m_sheet, lxw_row_t(row), lxw_col_t(col), v.toBool() ? 1 : 0,
                                                 format(style, col)));
        case QMetaType::Double:
        case QMetaType::Float: {
            // A float goes in as the double nearest its own shortest text, so the
            // sheet shows 0.1 and not 0.100000001.
            const double x = tid == QMetaType::Float ? floatText(v.toFloat()).toDouble() : v.toDouble();
            if (!std::isfinite(x))
                return text(row, col, QString::number(x), style);
            int decimals = cf.decimals;
            if (decimals < 0 && c.type == ftCurrency)
                decimals = 2;
            style.numFormat = decimals < 0 ? (cf.thousands ? QStringLiteral("#,##0.##########") : QString())
                                           : numberFormat(decimals, cf.thousands);
            return number(row, col, x, style);
        }
        case QMetaType::QDate:
        case QMetaType::QDateTime:
        case QMetaType::QTime: {
            const QDateTime when = tid == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0), Qt::UTC)
                                 : tid == QMetaType::QTime ? QDateTime(QDate(1900, 1, 1), v.toTime(), Qt::UTC)
                                                           : v.toDateTime();
            const QDate d = when.date();
            const QTime t = when.time();
            const QString pattern = tid == QMetaType::QDate && cf.dateFormat.isEmpty()
                ? defaultDatePattern(c.type)
                : timePattern(cf, c.type, t.msec() != 0);
            // A spreadsheet rounds what its format does not show: 23:59:59.75 under
            // "hh:mm:ss" would read as the next day. The fraction goes in only where the
            // format shows it, so a cell never shows a later second than the value.
            const double seconds = t.second() + (pattern.contains(u'z') ? t.msec() / 1000.0 : 0.0);
            lxw_datetime dt{};
            if (tid == QMetaType::QTime) {
                dt = lxw_datetime{0, 0, 0, t.hour(), t.minute(), seconds};
            } else {
                if (!d.isValid() || d.year() < 1900 || d.year() > 9999)
                    return text(row, col, formatValue(v, c.type, cf), style);   // before the sheet's calendar
                dt = lxw_datetime{d.year(), d.month(), d.day(), t.hour(), t.minute(), seconds};
            }
            style.numFormat = excelDateFormat(pattern);
            return check(worksheet_write_datetime(m_sheet, lxw_row_t(row), lxw_col_t(col), &dt, format(style, col)));
        }
        default:
            break;
        }
        if (tid == QMetaType::QString)
            return text(row, col, c.type == ftFixedChar ? withoutPad(v.toString()) : v.toString(), style);
        if (tid == QMetaType::QByteArray && c.type == ftFixedChar)
            return text(row, col, withoutPad(valueToText(v, c.type)), style);
        if (tid == QMetaType::QByteArray && (isAnsiType(c.type) || isMemoType(c.type)))
            return text(row, col, valueToText(v, c.type), style);
        if (tid == QMetaType::QByteArray)
            return text(row, col, binaryHex(*static_cast<const QByteArray *>(v.constData())), style);
        return text(row, col, formatValue(v, c.type, cf), style);
    }

    // The exact digits of a number the sheet keeps only to 15 significant digits, as the
    // cell's comment: the cell stays a number that sums and counts with its column.
    bool exactDigits(int row, int col, const QString &digits)
    {
        const QByteArray note = QStringLiteral("精確值：%1").arg(digits).toUtf8();
        return check(worksheet_write_comment(m_sheet, lxw_row_t(row), lxw_col_t(col), note.constData()));
    }

    // A subtotal or grand total row as the report lays it out.
    bool totalsRow(int row, const QString &label, const std::vector<TotalCell> &cells)
    {
        const auto &columns = m_report.columns();
        Style bold;
        bold.bold = true;
        bool labelPlaced = false;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].total == TotalKind::None || c >= cells.size()) {
                if (!labelPlaced) {
                    labelPlaced = true;
                    if (!text(row, int(c), label, bold))
                        return false;
                }
                continue;
            }
            if (!value(row, int(c), cells[c].value, columns[c], bold, columns[c].total == TotalKind::Count))
                return false;
        }
        // Every column has a total: the label goes in a column of its own at the end.
        if (!labelPlaced && !label.isEmpty())
            return text(row, int(columns.size()), label, bold);
        return true;
    }

    bool check(lxw_error e)
    {
        if (e == LXW_NO_ERROR)
            return true;
        m_error = lxwReason(e);
        return false;
    }
    QString error() const { return m_error; }
    // Texts cut to a cell's limit, and the first of them (sheet row and column, from 0).
    int cuts() const { return m_cuts; }
    QPair<int, int> firstCut() const { return m_firstCut; }

private:
    int m_cuts = 0;
    QPair<int, int> m_firstCut;
    const ReportRenderer &m_report;
    lxw_workbook *m_book;
    lxw_worksheet *m_sheet;
    QHash<QString, lxw_format *> m_formats;
    static constexpr int kRecentColumns = 64;
    struct Recent {
        Style style;
        lxw_format *format = nullptr;
    };
    std::array<Recent, kRecentColumns> m_recent{};
    QString m_error;
};

} // namespace

QString excelDateFormat(const QString &qt)
{
    QString out;
    auto literal = [&](const QString &s) {
        if (s.isEmpty())
            return;
        QString e = s;
        e.replace(u'"', QStringLiteral("\\\""));
        out += u'"' + e + u'"';
    };
    for (qsizetype i = 0; i < qt.size();) {
        const QChar c = qt[i];
        qsizetype run = 1;
        while (i + run < qt.size() && qt[i + run] == c)
            ++run;
        if (c == u'\'') {
            // Quoted text; '' is a quote.
            if (run >= 2 && run % 2 == 0) {
                literal(QString(run / 2, u'\''));
                i += run;
                continue;
            }
            const qsizetype end = qt.indexOf(u'\'', i + 1);
            literal(qt.mid(i + 1, (end < 0 ? qt.size() : end) - i - 1));
            i = end < 0 ? qt.size() : end + 1;
            continue;
        }
        if ((c == u'A' || c == u'a') && i + 1 < qt.size() && (qt[i + 1] == u'P' || qt[i + 1] == u'p')) {
            out += QStringLiteral("AM/PM");
            i += 2;
            continue;
        }
        switch (c.unicode()) {
        case u'd':
        case u'y':
        case u's':
            out += QString(run, c);
            break;
        case u'M':
        case u'm':
            out += QString(run, u'm');
            break;
        case u'H':
        case u'h':
            out += QString(std::min<qsizetype>(run, 2), u'h');
            break;
        case u'z':
            out += QString(run == 1 ? 3 : std::min<qsizetype>(run, 3), u'0');
            break;
        case u'/':
        case u':':
        case u'-':
        case u'.':
        case u',':
        case u' ':
            out += QString(run, c);
            break;
        default:
            literal(QString(run, c));
            break;
        }
        i += run;
    }
    return out;
}

int xlsxSheetCount(const ReportRenderer &report)
{
    report.layOutAll();
    return sheetsFor(report.itemCount() + (report.hasGrandTotals() ? 1 : 0), firstBodyRow(report));
}

QString xlsxSheetsNotice(const ReportRenderer &report)
{
    const int sheets = xlsxSheetCount(report);
    if (sheets <= 1)
        return QString();
    return QStringLiteral("結果有 %1 筆資料，一張工作表放不下（每張最多 %2 列），Excel 檔分成 %3 張工作表：%4 到 %5")
        .arg(QLocale::c().toString(qlonglong(report.data().rowCount())), QLocale::c().toString(g_sheetRows))
        .arg(sheets)
        .arg(sheetName(1), sheetName(sheets));
}

void setXlsxSheetRows(int rows)
{
    g_sheetRows = rows > 2 ? std::min(rows, int(LXW_ROW_MAX)) : int(LXW_ROW_MAX);
}

bool writeXlsx(const ReportRenderer &report, const QString &path, QString *error, const ExportProgress &progress,
               QStringList *notices)
{
    // Titles and group headers may print {pages}: the count must be known first.
    report.layOutAll();
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("無法寫入 Excel 檔 %1：%2").arg(path, why);
        return false;
    };
    // Written next to the target and renamed over it at the end, so a failed export
    // never leaves a broken workbook under the name asked for, nor loses the old one.
    ReplacingFile file(path);
    if (!file.open())
        return fail(file.errorString());
    file.device()->close();
    const QByteArray tmpName = file.temporaryName();
    LibraryLines library;
    auto failed = [&](const QString &why) {
        const QString detail = library.reason();
        return fail(detail.isEmpty() ? why : QStringLiteral("%1（%2）").arg(why, detail));
    };
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(tmpName.constData(), &options);
    if (!book)
        return failed(QStringLiteral("無法建立活頁簿"));
    const auto &columns = report.columns();
    int sheetNo = 1;
    auto addSheet = [&] {
        lxw_worksheet *sheet = workbook_add_worksheet(book, sheetName(sheetNo).toUtf8().constData());
        for (size_t c = 0; sheet && c < columns.size(); ++c) {
            const double chars = std::clamp(columns[c].width / kUnitsPerMm / kMmPerCharWidth, 2.0, 255.0);
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), chars, nullptr);
        }
        return sheet;
    };
    lxw_worksheet *sheet = addSheet();
    SheetWriter w(report, book, sheet);
    auto abandon = [&](const QString &why) {
        workbook_close(book);
        return failed(why);
    };

    int row = 0;
    SheetWriter::Style titleStyle;
    titleStyle.bold = true;
    titleStyle.size = 14;
    const QStringList title = report.titleTexts();
    for (const QString &t : title)
        if (!w.text(row++, 0, t, titleStyle))
            return abandon(w.error());
    const QStringList header = report.pageHeaderTexts();
    for (const QString &t : header)
        if (!w.text(row++, 0, t, {}))
            return abandon(w.error());
    if (!title.isEmpty() || !header.isEmpty())
        ++row;

    SheetWriter::Style heading;
    heading.bold = true;
    heading.hasBackground = true;
    heading.background = qRgb(0xDD, 0xE3, 0xEA);
    auto headings = [&] {
        for (size_t c = 0; c < columns.size(); ++c) {
            SheetWriter::Style h = heading;
            h.right = columns[c].align == Align::Right;
            if (!w.text(row, int(c), columns[c].caption, h))
                return false;
        }
        worksheet_freeze_panes(sheet, lxw_row_t(row + 1), 0);
        ++row;
        return true;
    };
    if (!headings())
        return abandon(w.error());
    // A full sheet goes on on the next one, under the headings again.
    auto roomForARow = [&] {
        if (row < g_sheetRows)
            return true;
        ++sheetNo;
        sheet = addSheet();
        if (!sheet) {
            w.check(LXW_ERROR_MEMORY_MALLOC_FAILED);
            return false;
        }
        w.setSheet(sheet);
        row = 0;
        return headings();
    };

    const ReportData &data = report.data();
    const auto &groups = report.groups();
    const qint64 items = report.itemCount();
    for (qint64 i = 0; i < items; ++i, ++row) {
        if (!roomForARow())
            return abandon(w.error());
        const BodyItem it = report.item(int(i));
        if (it.kind == BodyItem::GroupHeader) {
            const GroupRun &g = groups[size_t(it.index)];
            SheetWriter::Style s;
            s.bold = true;
            s.indent = g.level;
            if (!w.text(row, 0, report.expand(g.header, 0), s))
                return abandon(w.error());
        } else if (it.kind == BodyItem::GroupFooter) {
            const GroupRun &g = groups[size_t(it.index)];
            if (!w.totalsRow(row, report.expand(g.footerLabel, 0), g.totals))
                return abandon(w.error());
        } else {
            for (size_t c = 0; c < columns.size(); ++c) {
                const ColumnLayout &col = columns[c];
                SheetWriter::Style s;
                if (!col.rules.empty()) {
                    const CellLook look = report.cellLook(it.index, col);
                    s.bold = look.bold;
                    s.color = look.color == qRgb(0, 0, 0) ? 0 : look.color;
                    s.hasBackground = look.hasBackground;
                    s.background = look.background;
                }
                // A cell holds kMaxCellText characters: of a longer text no more than
                // one past that is decoded, however large the value.
                const bool text = isStringType(col.type) || isMemoType(col.type);
                const QVariant v = text && !data.isNull(it.index, col.field)
                        && data.rawText(it.index, col.field).size() > 2 * kMaxCellText
                    ? QVariant(data.textPrefix(it.index, col.field, kMaxCellText + 1))
                    : data.value(it.index, col.field);
                if (!w.value(row, int(c), v, col, s))
                    return abandon(w.error());
            }
        }
        if (progress && (i & 0xFFF) == 0xFFF && !progress(i + 1, items))
            return abandon(QStringLiteral("已取消"));
    }
    if (report.hasGrandTotals() && (!roomForARow() || !w.totalsRow(row, report.totalsLabelText(), report.grandTotals())))
        return abandon(w.error());
    // Rows that could not be read came out blank: such a workbook must not pass for the result.
    if (const QString why = report.data().readError(); !why.isEmpty())
        return abandon(why);

    const lxw_error e = workbook_close(book);
    if (e != LXW_NO_ERROR)
        return failed(lxwReason(e));
    // Whatever it said when all went well (nothing, as a rule) is of no interest.
    library.reason();
    if (!file.commit())
        return fail(file.errorString());
    if (w.cuts() > 0 && notices)
        *notices << QStringLiteral("Excel 的儲存格最多放 %1 個字：%2 格較長的文字已截斷並以「…」標示（第一格在第 %3 列第 %4 欄）")
                        .arg(kMaxCellText)
                        .arg(w.cuts())
                        .arg(w.firstCut().first + 1)
                        .arg(w.firstCut().second + 1);
    if (progress)
        progress(items, items);
    return true;
}

} // namespace rpt::report
