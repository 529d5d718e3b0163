/*
 * Reads a JSON report template and turns it into a ReportTemplate, keeping a usable layout even
 * when the template cannot be used. loadTemplate checks the path and file, reads up to 4 MiB and
 * passes the bytes to parseTemplate. parseTemplate strips a byte-order mark, rejects empty or
 * non-JSON text, converts code page 950 text to UTF-8, parses the JSON and calls parseObject.
 * parseObject walks the top-level keys and hands each one to a helper; every helper reports the
 * first bad value through fail, which parseTemplate turns into an error string. Style rules, group
 * levels and the logo catch their own errors and add a warning instead, and templateNotice turns a
 * failed load into a message for the user.
 */
#include "modules/report/ReportTemplate.h"

#include "platform/handoff/HandOffContract.h"

#include "platform/core/CodePage.h"
#include "platform/core/SystemReason.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSizeF>
#include <QStringDecoder>

#include <cmath>

namespace rpt::report {

namespace {

// Thrown inside the parser only; loadTemplate turns it into a reason.
struct TemplateError {
    QString message;
};

// Marked noreturn so helpers such as alignment and namedPageSize can end on a fail call without a
// return statement.
[[noreturn]] void fail(const QString &message)
{
    throw TemplateError{message};
}

QString quoted(const QString &s)
{
    return QStringLiteral("「%1」").arg(s);
}

// Key names are matched exactly and case-sensitively, so "Size" is rejected even though most
// values are lowercased before use. An empty where starts the message with the complaint itself;
// the callers that pass one add their own context later, as warnings or at the top level.
void checkKeys(const QJsonObject &o, std::initializer_list<const char *> allowed, const QString &where)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        for (const char *k : allowed)
            if (it.key() == QLatin1String(k))
                known = true;
        if (!known)
            fail(QStringLiteral("%1有不認得的設定 %2").arg(where, quoted(it.key())));
    }
}

// Accepts only JSON numbers, so a quoted "12" fails. Both bounds are inclusive: with 4..72, a
// value of 72 passes and 72.5 fails. NaN and infinity are rejected as well.
double number(const QJsonValue &v, const QString &what, double min, double max)
{
    if (!v.isDouble())
        fail(QStringLiteral("%1 必須是數字").arg(quoted(what)));
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < min || d > max)
        fail(QStringLiteral("%1 必須介於 %2 與 %3 之間").arg(quoted(what)).arg(min).arg(max));
    return d;
}

QString string(const QJsonValue &v, const QString &what)
{
    if (!v.isString())
        fail(QStringLiteral("%1 必須是文字").arg(quoted(what)));
    return v.toString();
}

bool boolean(const QJsonValue &v, const QString &what)
{
    if (!v.isBool())
        fail(QStringLiteral("%1 必須是 true 或 false").arg(quoted(what)));
    return v.toBool();
}

// Ignores case and surrounding spaces, so " Center " gives Align::Center.
Align alignment(const QJsonValue &v, const QString &what)
{
    const QString s = string(v, what).trimmed().toLower();
    if (s == u"left")
        return Align::Left;
    if (s == u"center")
        return Align::Center;
    if (s == u"right")
        return Align::Right;
    fail(QStringLiteral("%1 必須是 left、center 或 right").arg(quoted(what)));
}

// A bare string is shorthand for a line of plain text with every other setting left at its
// default. An object may use text or left/center/right, but not both.
TemplateLine parseLine(const QJsonValue &v, const QString &where)
{
    TemplateLine line;
    if (v.isString()) {
        line.text = v.toString();
        return line;
    }
    if (!v.isObject())
        fail(QStringLiteral("%1的每一行必須是文字或物件").arg(where));
    const QJsonObject o = v.toObject();
    checkKeys(o, {"text", "align", "left", "center", "right", "size", "bold"}, where);
    const bool hasText = o.contains(u"text");
    // parts is set when any one of the three slots is given, so {"left":"x"} is a three-part line
    // with empty center and right.
    line.parts = o.contains(u"left") || o.contains(u"center") || o.contains(u"right");
    if (hasText && line.parts)
        fail(QStringLiteral("%1的一行不能同時有 text 與 left/center/right").arg(where));
    if (hasText)
        line.text = string(o[u"text"], QStringLiteral("text"));
    if (o.contains(u"align"))
        line.align = alignment(o[u"align"], QStringLiteral("align"));
    if (o.contains(u"left"))
        line.left = string(o[u"left"], QStringLiteral("left"));
    if (o.contains(u"center"))
        line.center = string(o[u"center"], QStringLiteral("center"));
    if (o.contains(u"right"))
        line.right = string(o[u"right"], QStringLiteral("right"));
    if (o.contains(u"size"))
        line.sizePt = number(o[u"size"], QStringLiteral("size"), 4, 72);
    // boldSet records that bold was written out, so an explicit false can be told apart from the
    // default.
    if (o.contains(u"bold")) {
        line.bold = boolean(o[u"bold"], QStringLiteral("bold"));
        line.boldSet = true;
    }
    return line;
}

// A single string or object becomes a one-line band. An array gives one line per element, and an
// empty array gives an empty band.
QVector<TemplateLine> parseBand(const QJsonValue &v, const QString &name)
{
    const QString where = quoted(name);
    QVector<TemplateLine> lines;
    if (v.isString() || v.isObject()) {
        lines.append(parseLine(v, where));
        return lines;
    }
    if (!v.isArray())
        fail(QStringLiteral("%1 必須是一行或多行的陣列").arg(where));
    for (const QJsonValue &l : v.toArray())
        lines.append(parseLine(l, where));
    return lines;
}

QPageSize namedPageSize(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == u"a4")
        return QPageSize(QPageSize::A4);
    if (n == u"a3")
        return QPageSize(QPageSize::A3);
    if (n == u"a5")
        return QPageSize(QPageSize::A5);
    if (n == u"b5")
        return QPageSize(QPageSize::B5);
    if (n == u"letter")
        return QPageSize(QPageSize::Letter);
    if (n == u"legal")
        return QPageSize(QPageSize::Legal);
    fail(QStringLiteral("不支援的紙張 %1（可用 A4、A3、A5、B5、Letter、Legal，或以 width/height 指定公釐）")
             .arg(quoted(name)));
}

// Writing width or height switches to a custom page size. With a custom size, a size key may only
// say "custom", and both dimensions in millimetres are required.
void parsePage(const QJsonValue &v, ReportTemplate &t)
{
    if (!v.isObject())
        fail(QStringLiteral("「page」必須是物件"));
    const QJsonObject o = v.toObject();
    checkKeys(o, {"size", "width", "height", "orientation", "margins"}, QStringLiteral("「page」"));
    const bool custom = o.contains(u"width") || o.contains(u"height");
    if (custom) {
        if (o.contains(u"size") && string(o[u"size"], QStringLiteral("size")).trimmed().toLower() != u"custom")
            fail(QStringLiteral("「page」不能同時指定 size 與 width/height"));
        if (!o.contains(u"width") || !o.contains(u"height"))
            fail(QStringLiteral("自訂紙張需要 width 與 height（公釐）"));
        const double w = number(o[u"width"], QStringLiteral("width"), 50, 2000);
        const double h = number(o[u"height"], QStringLiteral("height"), 50, 2000);
        t.pageSize = QPageSize(QSizeF(w, h), QPageSize::Millimeter, QStringLiteral("自訂"),
                               QPageSize::ExactMatch);
    } else if (o.contains(u"size")) {
        t.pageSize = namedPageSize(string(o[u"size"], QStringLiteral("size")));
    }
    if (o.contains(u"orientation")) {
        const QString s = string(o[u"orientation"], QStringLiteral("orientation")).trimmed().toLower();
        if (s == u"portrait")
            t.orientation = QPageLayout::Portrait;
        else if (s == u"landscape")
            t.orientation = QPageLayout::Landscape;
        else
            fail(QStringLiteral("「orientation」必須是 portrait 或 landscape"));
        t.orientationSet = true;
    }
    // A bare number sets all four margins. An object overrides only the sides it names, and the
    // other sides keep their current values in t.
    if (o.contains(u"margins")) {
        const QJsonValue m = o[u"margins"];
        if (m.isDouble()) {
            const double all = number(m, QStringLiteral("margins"), 0, 100);
            t.marginsMm = QMarginsF(all, all, all, all);
        } else if (m.isObject()) {
            const QJsonObject mo = m.toObject();
            checkKeys(mo, {"left", "top", "right", "bottom"}, QStringLiteral("「margins」"));
            auto side = [&](const char *k, double def) {
                return mo.contains(QLatin1String(k)) ? number(mo[QLatin1String(k)], QLatin1String(k), 0, 100) : def;
            };
            t.marginsMm = QMarginsF(side("left", t.marginsMm.left()), side("top", t.marginsMm.top()),
                                    side("right", t.marginsMm.right()), side("bottom", t.marginsMm.bottom()));
        } else {
            fail(QStringLiteral("「margins」必須是數字或物件"));
        }
    }
    // The printable-area check uses the page as it will be turned. Example: portrait A4 is 210 mm
    // wide, so left and right margins of 100 mm leave 10 mm, which is under 30 and fails.
    QSizeF mm = t.pageSize.size(QPageSize::Millimeter);
    if (t.orientation == QPageLayout::Landscape)
        mm.transpose();
    if (mm.width() - t.marginsMm.left() - t.marginsMm.right() < 30
        || mm.height() - t.marginsMm.top() - t.marginsMm.bottom() < 30)
        fail(QStringLiteral("邊界太寬，紙張上沒有足夠的列印範圍"));
}

// Declared ahead because parseStyleRule needs it and its definition comes after parseColumn.
QRgb parseColor(const QJsonValue &v, const QString &what);

// A rule needs when plus at least one of color, background or bold. Word tests are matched after
// lowercasing, so "notEmpty" matches the string "notempty".
StyleRule parseStyleRule(const QJsonValue &v)
{
    if (!v.isObject())
        fail(QStringLiteral("每條規則必須是物件"));
    const QJsonObject o = v.toObject();
    checkKeys(o, {"when", "field", "color", "background", "bold"}, QString());
    if (!o.contains(u"when"))
        fail(QStringLiteral("缺少 when"));
    StyleRule r;
    const QJsonValue when = o[u"when"];
    if (when.isString()) {
        const QString w = when.toString().trimmed().toLower();
        if (w == u"negative")
            r.test = StyleRule::Test::Negative;
        else if (w == u"positive")
            r.test = StyleRule::Test::Positive;
        else if (w == u"zero")
            r.test = StyleRule::Test::Zero;
        else if (w == u"empty")
            r.test = StyleRule::Test::Empty;
        else if (w == u"notempty")
            r.test = StyleRule::Test::NotEmpty;
        else
            fail(QStringLiteral("「when」必須是 negative、positive、zero、empty、notEmpty 或物件"));
    } else if (when.isObject()) {
        // The object form has exactly one key, matched case-sensitively; its value is the test's
        // argument.
        const QJsonObject w = when.toObject();
        if (w.size() != 1)
            fail(QStringLiteral("「when」的物件只能有一個條件"));
        const QString key = w.begin().key();
        const QJsonValue arg = w.begin().value();
        if (key == u"equals")
            r.test = StyleRule::Test::Equals;
        else if (key == u"notEquals")
            r.test = StyleRule::Test::NotEquals;
        else if (key == u"below")
            r.test = StyleRule::Test::Below;
        else if (key == u"above")
            r.test = StyleRule::Test::Above;
        else
            fail(QStringLiteral("不認得的條件 %1（可用 equals、notEquals、below、above）").arg(quoted(key)));
        // below and above take only a number, while equals and notEquals also accept trimmed text.
        const bool compare = r.test == StyleRule::Test::Below || r.test == StyleRule::Test::Above;
        if (arg.isDouble()) {
            // Through 15 significant digits, so 0.1 is the decimal 0.1 and not its double.
            r.number = Decimal::fromString(QString::number(arg.toDouble(), 'g', 15));
            // An empty result means Decimal::fromString rejected the digit string, which is
            // reported as a number that is too large.
            if (!r.number)
                fail(QStringLiteral("%1 的數字太大").arg(quoted(key)));
        } else if (arg.isString() && !compare) {
            r.text = arg.toString().trimmed();
        } else {
            fail(compare ? QStringLiteral("%1 必須是數字").arg(quoted(key))
                         : QStringLiteral("%1 必須是文字或數字").arg(quoted(key)));
        }
    } else {
        fail(QStringLiteral("「when」必須是文字或物件"));
    }
    if (o.contains(u"field"))
        r.field = string(o[u"field"], QStringLiteral("field")).trimmed();
    if (o.contains(u"color"))
        r.color = parseColor(o[u"color"], QStringLiteral("color"));
    if (o.contains(u"background"))
        r.background = parseColor(o[u"background"], QStringLiteral("background"));
    if (o.contains(u"bold"))
        r.bold = boolean(o[u"bold"], QStringLiteral("bold"));
    if (!r.color && !r.background && !r.bold)
        fail(QStringLiteral("規則沒有 color、background 或 bold"));
    return r;
}

// A bare string is only the field name. where uses index + 1, so the first column is reported as
// number 1.
TemplateColumn parseColumn(const QJsonValue &v, int index, QStringList &warnings)
{
    const QString where = QStringLiteral("第 %1 個欄位").arg(index + 1);
    TemplateColumn c;
    if (v.isString()) {
        c.field = v.toString().trimmed();
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        checkKeys(o, {"field", "caption", "width", "align", "decimals", "thousands", "format", "total", "styles"},
                  where);
        if (!o.contains(u"field"))
            fail(QStringLiteral("%1缺少 field").arg(where));
        c.field = string(o[u"field"], QStringLiteral("field")).trimmed();
        if (o.contains(u"caption"))
            c.caption = string(o[u"caption"], QStringLiteral("caption"));
        if (o.contains(u"width")) {
            const QJsonValue w = o[u"width"];
            // A width of "auto" (any case) leaves widthMm at its default. Any other string reaches
            // number and fails there.
            if (!(w.isString() && w.toString().trimmed().toLower() == u"auto"))
                c.widthMm = number(w, QStringLiteral("width"), 3, 1000);
        }
        if (o.contains(u"align"))
            c.align = alignment(o[u"align"], QStringLiteral("align"));
        if (o.contains(u"decimals")) {
            const double d = number(o[u"decimals"], QStringLiteral("decimals"), 0, 10);
            // Rejects fractions, so 2.5 fails, while 2 and 2.0 both give 2.
            if (d != std::floor(d))
                fail(QStringLiteral("「decimals」必須是整數"));
            c.decimals = int(d);
        }
        if (o.contains(u"thousands"))
            c.thousands = boolean(o[u"thousands"], QStringLiteral("thousands"));
        if (o.contains(u"format"))
            c.dateFormat = string(o[u"format"], QStringLiteral("format"));
        // "none" or an empty string keeps the column's default total.
        if (o.contains(u"total")) {
            const QString s = string(o[u"total"], QStringLiteral("total")).trimmed().toLower();
            if (s == u"sum")
                c.total = TotalKind::Sum;
            else if (s == u"count")
                c.total = TotalKind::Count;
            else if (s == u"avg")
                c.total = TotalKind::Avg;
            else if (s == u"min")
                c.total = TotalKind::Min;
            else if (s == u"max")
                c.total = TotalKind::Max;
            else if (s != u"none" && !s.isEmpty())
                fail(QStringLiteral("「total」必須是 sum、count、avg、min、max 或 none"));
        }
        if (o.contains(u"styles")) {
            // A wrong rule loses only itself: the column still prints.
            const QJsonValue st = o[u"styles"];
            // A single rule may be written without an array; it is wrapped so the loop handles
            // both forms the same way.
            const QJsonArray rules = st.isArray() ? st.toArray() : QJsonArray{st};
            for (int i = 0; i < rules.size(); ++i) {
                try {
                    c.styles.append(parseStyleRule(rules[i]));
                } catch (const TemplateError &e) {
                    warnings << QStringLiteral("%1的第 %2 條樣式規則未使用：%3").arg(where).arg(i + 1).arg(e.message);
                }
            }
        }
    } else {
        fail(QStringLiteral("%1必須是欄位名稱或物件").arg(where));
    }
    // Also catches a field of only spaces, which trimming has made empty.
    if (c.field.isEmpty())
        fail(QStringLiteral("%1的 field 是空的").arg(where));
    return c;
}

// Takes any text QColor::fromString accepts, such as "#EEF3F8", and stores it as a QRgb.
QRgb parseColor(const QJsonValue &v, const QString &what)
{
    const QString s = string(v, what).trimmed();
    const QColor c = QColor::fromString(s);
    if (!c.isValid())
        fail(QStringLiteral("%1 不是顏色（例如 \"#EEF3F8\"）").arg(quoted(what)));
    return c.rgb();
}

// The field may be one name or an array of names, each trimmed. A missing header defaults to a
// line holding the {value} placeholder.
GroupLevel parseGroupLevel(const QJsonValue &v)
{
    GroupLevel g;
    auto addFields = [&](const QJsonValue &f) {
        if (f.isString()) {
            g.fields << f.toString().trimmed();
        } else if (f.isArray()) {
            for (const QJsonValue &x : f.toArray())
                g.fields << string(x, QStringLiteral("field")).trimmed();
        } else {
            fail(QStringLiteral("「field」必須是欄位名稱或名稱的陣列"));
        }
    };
    if (v.isString()) {
        addFields(v);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        checkKeys(o, {"field", "header", "footer", "newPage", "repeatHeader"}, QString());
        if (!o.contains(u"field"))
            fail(QStringLiteral("缺少 field"));
        addFields(o[u"field"]);
        if (o.contains(u"header")) {
            g.header = parseLine(o[u"header"], QStringLiteral("「header」"));
            g.headerGiven = true;
        }
        if (o.contains(u"footer")) {
            // false turns the group footer off. Any other value must be text and becomes the
            // footer label, so true fails.
            const QJsonValue f = o[u"footer"];
            if (f.isBool() && !f.toBool())
                g.footer = false;
            else
                g.footerLabel = string(f, QStringLiteral("footer"));
        }
        if (o.contains(u"newPage"))
            g.newPage = boolean(o[u"newPage"], QStringLiteral("newPage"));
        if (o.contains(u"repeatHeader"))
            g.repeatHeader = boolean(o[u"repeatHeader"], QStringLiteral("repeatHeader"));
    } else {
        fail(QStringLiteral("必須是欄位名稱或物件"));
    }
    // Drops names that trimming left empty, so ["", " "] ends with no fields and fails below.
    g.fields.removeAll(QString());
    if (g.fields.isEmpty())
        fail(QStringLiteral("沒有指定欄位"));
    if (!g.headerGiven)
        g.header.text = QStringLiteral("{value}");
    return g;
}

// A bare string is the file path. If given, width must be within 2..300 mm and height within
// 2..100 mm.
TemplateLogo parseLogo(const QJsonValue &v)
{
    TemplateLogo logo;
    if (v.isString()) {
        logo.file = v.toString().trimmed();
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        checkKeys(o, {"file", "width", "height", "align"}, QString());
        if (!o.contains(u"file"))
            fail(QStringLiteral("缺少 file"));
        logo.file = string(o[u"file"], QStringLiteral("file")).trimmed();
        if (o.contains(u"width"))
            logo.widthMm = number(o[u"width"], QStringLiteral("width"), 2, 300);
        if (o.contains(u"height"))
            logo.heightMm = number(o[u"height"], QStringLiteral("height"), 2, 100);
        if (o.contains(u"align"))
            logo.align = alignment(o[u"align"], QStringLiteral("align"));
    } else {
        fail(QStringLiteral("必須是檔案路徑或物件"));
    }
    if (logo.file.isEmpty())
        fail(QStringLiteral("沒有指定檔案"));
    return logo;
}

// Keys are applied in a fixed order, and page is parsed before anything else. footer and
// pageFooter fall back to ReportTemplate::fallback when absent, while title and pageHeader stay
// empty.
ReportTemplate parseObject(const QJsonObject &root)
{
    checkKeys(root,
              {"rtm", "page", "font", "title", "pageHeader", "columns", "totals", "footer", "pageFooter",
               "zebra", "gridLines", "rowHeight", "comment", "groups", "logo"},
              QStringLiteral("範本"));
    if (root.contains(u"rtm")) {
        // The wide range only makes sure the value is a number. Only version 1 (or 1.0) is
        // accepted, and a template without rtm is also accepted.
        const double v = number(root[u"rtm"], QStringLiteral("rtm"), 0, 1e9);
        if (v != 1)
            fail(QStringLiteral("不支援的範本版本 %1").arg(v));
    }
    ReportTemplate t;
    if (root.contains(u"page"))
        parsePage(root[u"page"], t);
    if (root.contains(u"font")) {
        const QJsonValue f = root[u"font"];
        if (!f.isObject())
            fail(QStringLiteral("「font」必須是物件"));
        const QJsonObject o = f.toObject();
        checkKeys(o, {"families", "size"}, QStringLiteral("「font」"));
        if (o.contains(u"families")) {
            const QJsonValue fam = o[u"families"];
            if (fam.isString())
                t.fontFamilies << fam.toString();
            else if (fam.isArray())
                for (const QJsonValue &x : fam.toArray())
                    t.fontFamilies << string(x, QStringLiteral("families"));
            else
                fail(QStringLiteral("「families」必須是文字或文字陣列"));
        }
        if (o.contains(u"size"))
            t.fontSizePt = number(o[u"size"], QStringLiteral("size"), 5, 36);
    }
    if (root.contains(u"title"))
        t.title = parseBand(root[u"title"], QStringLiteral("title"));
    if (root.contains(u"pageHeader"))
        t.pageHeader = parseBand(root[u"pageHeader"], QStringLiteral("pageHeader"));
    if (root.contains(u"footer"))
        t.footer = parseBand(root[u"footer"], QStringLiteral("footer"));
    else
        t.footer = ReportTemplate::fallback().footer;
    if (root.contains(u"pageFooter")) {
        const QJsonValue pf = root[u"pageFooter"];
        // null removes the page footer by leaving an empty three-part line.
        if (pf.isNull()) {
            t.pageFooter = TemplateLine{};
            t.pageFooter.parts = true;
        } else {
            TemplateLine l = parseLine(pf, QStringLiteral("「pageFooter」"));
            // A plain line moves into the slot its align names, so the page footer is always
            // three-part. Example: {"text":"x","align":"right"} gives right = "x".
            if (!l.parts) {
                l.parts = true;
                (l.align == Align::Left ? l.left : l.align == Align::Center ? l.center : l.right) = l.text;
                l.text.clear();
            }
            t.pageFooter = l;
        }
    } else {
        t.pageFooter = ReportTemplate::fallback().pageFooter;
    }
    if (root.contains(u"columns")) {
        const QJsonValue cols = root[u"columns"];
        if (!cols.isArray())
            fail(QStringLiteral("「columns」必須是陣列"));
        const QJsonArray a = cols.toArray();
        for (int i = 0; i < a.size(); ++i)
            t.columns.append(parseColumn(a[i], i, t.warnings));
        // An empty array counts as no columns given.
        t.columnsGiven = !t.columns.isEmpty();
    }
    if (root.contains(u"totals")) {
        const QJsonValue tv = root[u"totals"];
        if (!tv.isObject())
            fail(QStringLiteral("「totals」必須是物件"));
        const QJsonObject o = tv.toObject();
        checkKeys(o, {"label"}, QStringLiteral("「totals」"));
        if (o.contains(u"label"))
            t.totalsLabel = string(o[u"label"], QStringLiteral("label"));
    }
    if (root.contains(u"zebra")) {
        const QJsonValue z = root[u"zebra"];
        // A color string turns zebra striping on and sets its color; a boolean only switches it.
        if (z.isBool()) {
            t.zebra = z.toBool();
        } else {
            t.zebraColor = parseColor(z, QStringLiteral("zebra"));
            t.zebra = true;
        }
    }
    if (root.contains(u"gridLines"))
        t.gridLines = boolean(root[u"gridLines"], QStringLiteral("gridLines"));
    if (root.contains(u"rowHeight"))
        t.rowHeightMm = number(root[u"rowHeight"], QStringLiteral("rowHeight"), 2, 50);
    // Groups and the logo are extras: a wrong one is left out and reported, and the
    // report is still printed with the rest of its template.
    if (root.contains(u"groups")) {
        const QJsonValue gv = root[u"groups"];
        // A single level may be written without an array; the warning numbers levels starting at
        // 1.
        const QJsonArray levels = gv.isArray() ? gv.toArray() : QJsonArray{gv};
        for (int i = 0; i < levels.size(); ++i) {
            try {
                t.groups.append(parseGroupLevel(levels[i]));
            } catch (const TemplateError &e) {
                t.warnings << QStringLiteral("第 %1 層群組未使用：%2").arg(i + 1).arg(e.message);
            }
        }
    }
    if (root.contains(u"logo")) {
        try {
            t.logo = parseLogo(root[u"logo"]);
        } catch (const TemplateError &e) {
            t.warnings << QStringLiteral("標誌圖片未使用：%1").arg(e.message);
        }
    }
    return t;
}

// Templates saved by Windows editors may be in code page 950 rather than UTF-8.
QByteArray toUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8(bytes);
    if (!utf8.hasError())
        return bytes;
    return cp950::toUnicode(bytes).toUtf8();
}

// The line of a parse error. The parser stops after the offending token, often on the
// next line; the last non-blank character before that point is where the fix goes.
int lineOf(const QByteArray &bytes, int offset)
{
    int at = std::min<int>(offset, int(bytes.size())) - 1;
    while (at > 0 && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n'))
        --at;
    return int(bytes.left(at + 1).count('\n')) + 1;
}

} // namespace

QStringList defaultFontFamilies()
{
    // Latin letters and digits from a sans face with even digit widths, so number
    // columns line up; Chinese from the Ming faces that carry Big5 completely.
    return {QStringLiteral("DejaVu Sans"),       QStringLiteral("AR PL UMing TW"),
            QStringLiteral("AR PL UMing TW MBE"), QStringLiteral("Noto Sans CJK TC"),
            QStringLiteral("Noto Serif CJK TC"),  QStringLiteral("Microsoft JhengHei"),
            QStringLiteral("PMingLiU"),           QStringLiteral("WenQuanYi Zen Hei"),
            QStringLiteral("AR PL UKai TW"),      QStringLiteral("Droid Sans Fallback")};
}

// Used when loading fails, and as the source of footer and pageFooter for templates that leave
// them out.
ReportTemplate ReportTemplate::fallback()
{
    ReportTemplate t;
    TemplateLine footer;
    // Braces make the handoff footer field name a placeholder, like {page}.
    footer.text = u'{' + handoff::headerFieldName(handoff::HeaderFooter) + u'}';
    t.footer = {footer};
    // The page footer is three-part: print date and time on the left and the page count on the
    // right, with the center empty.
    t.pageFooter.parts = true;
    t.pageFooter.left = QStringLiteral("列印日期：{printDate} {printTime}");
    t.pageFooter.right = QStringLiteral("第 {page} 頁 / 共 {pages} 頁");
    t.zebra = true;
    return t;
}

// error may be null; the caller then learns only that parsing failed. Every failure returns
// nullopt and never a partial template.
std::optional<ReportTemplate> parseTemplate(const QByteArray &raw, QString *error)
{
    QByteArray bytes = raw;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QByteArray trimmed = bytes.trimmed();
    if (trimmed.isEmpty()) {
        if (error)
            *error = QStringLiteral("範本檔是空的");
        return std::nullopt;
    }
    // '[' passes this cheap check so that a top-level array gets the more specific "must be an
    // object" message below.
    if (!trimmed.startsWith('{') && !trimmed.startsWith('[')) {
        if (error)
            *error = QStringLiteral("不是 JSON 格式的報表範本");
        return std::nullopt;
    }
    // Transcoded before parsing, and lineOf counts on these same bytes, so the reported line
    // matches the parser's offset.
    bytes = toUtf8(bytes);
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("JSON 格式錯誤（第 %1 行）：%2").arg(lineOf(bytes, pe.offset)).arg(pe.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("範本的最外層必須是物件");
        return std::nullopt;
    }
    // Only TemplateError is caught; warnings gathered during parsing travel inside the returned
    // template.
    try {
        return parseObject(doc.object());
    } catch (const TemplateError &e) {
        if (error)
            *error = e.message;
        return std::nullopt;
    }
}

// load.tpl starts as the fallback, so every early return still carries a printable layout, and ok
// is set only on success.
TemplateLoad loadTemplate(const QString &path)
{
    TemplateLoad load;
    load.path = path;
    load.tpl = ReportTemplate::fallback();
    if (path.trimmed().isEmpty()) {
        load.error = QStringLiteral("報表沒有指定範本");
        return load;
    }
    QFileInfo info(path);
    if (!info.exists()) {
        load.error = QStringLiteral("找不到檔案");
        return load;
    }
    if (info.isDir()) {
        load.error = QStringLiteral("這是資料夾，不是檔案");
        return load;
    }
    // Opening a pipe waits for a writer that may never come, and a device never ends.
    if (!info.isFile()) {
        load.error = QStringLiteral("這不是一般檔案（裝置、管線或通訊端）");
        return load;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        load.error = QStringLiteral("無法讀取檔案（%1）").arg(systemReason(f.errorString()));
        return load;
    }
    // Templates are a few kilobytes; anything huge is not one and must not eat memory.
    constexpr qint64 kMaxTemplate = 4 * 1024 * 1024;
    // Checked before readAll, so an oversized file is never read into memory.
    if (f.size() > kMaxTemplate) {
        load.error = QStringLiteral("檔案太大，不是報表範本");
        return load;
    }
    const QByteArray bytes = f.readAll();
    // readAll can stop early on an I/O error, so the device error is checked before the bytes are
    // parsed.
    if (f.error() != QFileDevice::NoError) {
        load.error = QStringLiteral("無法讀取檔案（%1）").arg(systemReason(f.errorString()));
        return load;
    }
    QString error;
    if (auto t = parseTemplate(bytes, &error)) {
        load.tpl = *t;
        load.ok = true;
    } else {
        load.error = error;
    }
    return load;
}

// Returns an empty string on success. Otherwise it names the path when one was given and says the
// default layout was used.
QString templateNotice(const TemplateLoad &load)
{
    if (load.ok)
        return QString();
    if (load.path.trimmed().isEmpty())
        return QStringLiteral("無法使用報表範本：%1，已使用預設版面").arg(load.error);
    return QStringLiteral("無法使用報表範本 %1：%2，已使用預設版面").arg(load.path, load.error);
}

} // namespace rpt::report
