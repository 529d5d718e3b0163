/*
 * Converts between the template's JSON and the forms the designer edits, and fills in the values
 * the renderer falls back to. The text bands are read as lists of lines and written back in their
 * stored shape. Paper size, margins and body font size are read with range checks and defaults.
 * Column entries, conditional style rules and the logo are turned into objects and back. Logo
 * files are kept as paths relative to the template's folder.
 */
#include "designer/TemplateEdit.h"

#include "platform/handoff/HandOffContract.h"

#include <QDir>
#include <QFileInfo>
#include <QPageSize>
#include <QRegularExpression>

#include <cmath>

namespace rpt::designer {

// The four text bands in page order, with their display labels. The third field is set only for
// pageFooter.
const QVector<TextBand> &textBands()
{
    static const QVector<TextBand> bands = {
        {QStringLiteral("title"), QStringLiteral("標題"), false},
        {QStringLiteral("pageHeader"), QStringLiteral("頁首"), false},
        {QStringLiteral("footer"), QStringLiteral("表尾"), false},
        {QStringLiteral("pageFooter"), QStringLiteral("頁尾"), true},
    };
    return bands;
}

QJsonArray bandLines(const QJsonObject &root, const QString &band, bool *isDefault)
{
    // `isDefault` only says whether the key is absent; an explicit null counts as present.
    if (isDefault)
        *isDefault = !root.contains(band);
    QJsonValue v = root.value(band);
    // An absent footer or pageFooter shows the default lines; any other absent band has none.
    if (v.isUndefined()) {
        if (band == u"footer")
            v = QJsonObject{{"text", u'{' + handoff::headerFieldName(handoff::HeaderFooter) + u'}'}};
        else if (band == u"pageFooter")
            v = QJsonObject{{"left", QStringLiteral("列印日期：{printDate} {printTime}")},
                            {"right", QStringLiteral("第 {page} 頁 / 共 {pages} 頁")}};
        else
            return {};
    }
    // A single value counts as a one-line list and null as no lines. A string line becomes
    // {"text": s}, and any other entry becomes a line with empty text.
    const QJsonArray raw = v.isArray() ? v.toArray() : v.isNull() ? QJsonArray() : QJsonArray{v};
    QJsonArray lines;
    for (const QJsonValue &l : raw) {
        if (l.isObject())
            lines.append(l);
        else if (l.isString())
            lines.append(QJsonObject{{"text", l.toString()}});
        else
            lines.append(QJsonObject{{"text", QString()}});
    }
    return lines;
}

// pageFooter is written back as its first line alone. When it has no lines it becomes null, not
// undefined, so the key stays and bandLines() does not bring back the default lines.
QJsonValue bandValue(const QString &band, const QJsonArray &lines)
{
    if (band == u"pageFooter")
        return lines.isEmpty() ? QJsonValue(QJsonValue::Null) : lines.first();
    return lines;
}

QStringList paperNames()
{
    return {QStringLiteral("A4"), QStringLiteral("A3"), QStringLiteral("A5"),
            QStringLiteral("B5"), QStringLiteral("Letter"), QStringLiteral("Legal")};
}

// Names are trimmed and matched without regard to case; an unknown name gives A4.
QSizeF paperSizeMm(const QString &name)
{
    static const QHash<QString, QPageSize::PageSizeId> ids = {
        {"a4", QPageSize::A4}, {"a3", QPageSize::A3},         {"a5", QPageSize::A5},
        {"b5", QPageSize::B5}, {"letter", QPageSize::Letter}, {"legal", QPageSize::Legal}};
    const auto it = ids.find(name.trimmed().toLower());
    return QPageSize(it == ids.end() ? QPageSize::A4 : *it).size(QPageSize::Millimeter);
}

// An explicit width and height replace the named size only when both are between 50 and 2000 mm;
// for example, 300 by 40 is ignored as a pair. Landscape then swaps them, so A4 becomes 297 by
// 210.
QSizeF pageSizeMm(const QJsonObject &root)
{
    const QJsonObject page = root.value("page").toObject();
    QSizeF mm = paperSizeMm(page.value("size").toString(QStringLiteral("A4")));
    const double w = page.value("width").toDouble(), h = page.value("height").toDouble();
    if (w >= 50 && w <= 2000 && h >= 50 && h <= 2000)
        mm = QSizeF(w, h);
    if (page.value("orientation").toString().trimmed().toLower() == u"landscape")
        mm.transpose();
    return mm;
}

// A single number sets all four sides. Otherwise each side is read from an object, and any side
// that is not a number from 0 to 100 becomes 12 mm, so a margin of 150 gives 12 on every side.
QMarginsF marginsMm(const QJsonObject &root)
{
    const QJsonValue m = root.value("page").toObject().value("margins");
    auto side = [](const QJsonValue &v) {
        const double d = v.toDouble(12);
        return v.isDouble() && d >= 0 && d <= 100 ? d : 12.0;
    };
    if (m.isDouble())
        return QMarginsF(side(m), side(m), side(m), side(m));
    const QJsonObject o = m.toObject();
    return QMarginsF(side(o.value("left")), side(o.value("top")), side(o.value("right")), side(o.value("bottom")));
}

// Sizes outside 5 to 36 pt, and values that are not numbers, fall back to 10 pt.
double bodySizePt(const QJsonObject &root)
{
    const QJsonValue v = root.value("font").toObject().value("size");
    return v.isDouble() && v.toDouble() >= 5 && v.toDouble() <= 36 ? v.toDouble() : 10.0;
}

// A column given as a bare string becomes {"field": s}. Any entry that is neither an object nor a
// string gives an empty field name.
QJsonObject columnObject(const QJsonValue &entry)
{
    if (entry.isObject())
        return entry.toObject();
    return QJsonObject{{"field", entry.toString()}};
}

QStringList styleTests()
{
    return {QStringLiteral("negative"), QStringLiteral("positive"), QStringLiteral("zero"),
            QStringLiteral("empty"),    QStringLiteral("notEmpty"), QStringLiteral("equals"),
            QStringLiteral("notEquals"), QStringLiteral("below"),   QStringLiteral("above")};
}

bool styleTestTakesValue(const QString &test)
{
    return test == u"equals" || test == u"notEquals" || test == u"below" || test == u"above";
}

// A string "when" matches one of the tests that take no value, without regard to case, and returns
// the listed spelling, so "NOTEMPTY" gives "notEmpty". An object must have exactly one key, and
// that key must be a test that takes a value, matched exactly. Anything else gives an empty
// string.
QString styleTest(const QJsonObject &rule)
{
    const QJsonValue when = rule.value("when");
    if (when.isString()) {
        const QString w = when.toString().trimmed().toLower();
        for (const QString &t : styleTests())
            if (!styleTestTakesValue(t) && t.toLower() == w)
                return t;
        return QString();
    }
    const QJsonObject o = when.toObject();
    return o.size() == 1 && styleTestTakesValue(o.begin().key()) ? o.begin().key() : QString();
}

QString styleValueText(const QJsonObject &rule)
{
    const QJsonObject o = rule.value("when").toObject();
    if (o.size() != 1)
        return QString();
    const QJsonValue v = o.begin().value();
    // Numbers are shown with up to 15 significant digits; a value that is neither a number nor a
    // string shows as empty.
    return v.isDouble() ? QString::number(v.toDouble(), 'g', 15) : v.toString();
}

// The value is stored as a number only when the trimmed text is a plain decimal. "12.50" becomes
// 12.5, while "01", "+5", "1e3" and "1,000" stay strings; a string keeps the untrimmed text.
QJsonValue styleWhen(const QString &test, const QString &valueText)
{
    if (!styleTestTakesValue(test))
        return test;
    static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?$"));
    const QString t = valueText.trimmed();
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (ok && number.match(t).hasMatch())
        return QJsonObject{{test, d}};
    return QJsonObject{{test, valueText}};
}

// Builds "field test value → effects". An unknown test gets a placeholder label, and a rule with
// no color, background or bold gets a no-effect note.
QString styleRuleSummary(const QJsonObject &rule)
{
    static const QHash<QString, QString> names = {
        {"negative", QStringLiteral("負數")},  {"positive", QStringLiteral("正數")},
        {"zero", QStringLiteral("零")},        {"empty", QStringLiteral("空白")},
        {"notEmpty", QStringLiteral("非空白")}, {"equals", QStringLiteral("等於")},
        {"notEquals", QStringLiteral("不等於")}, {"below", QStringLiteral("小於")},
        {"above", QStringLiteral("大於")}};
    const QString test = styleTest(rule);
    QString when = names.value(test, QStringLiteral("（條件不明）"));
    if (styleTestTakesValue(test))
        when += u' ' + styleValueText(rule);
    if (!rule.value("field").toString().trimmed().isEmpty())
        when = rule.value("field").toString().trimmed() + u' ' + when;
    QStringList effects;
    if (rule.contains("color"))
        effects << QStringLiteral("文字 %1").arg(rule.value("color").toString());
    if (rule.contains("background"))
        effects << QStringLiteral("底色 %1").arg(rule.value("background").toString());
    if (rule.contains("bold"))
        effects << (rule.value("bold").toBool() ? QStringLiteral("粗體") : QStringLiteral("不粗體"));
    return when + QStringLiteral(" → ") + (effects.isEmpty() ? QStringLiteral("（沒有效果）") : effects.join(u'、'));
}

// Accepts both the short form, a file name string, and the object form; anything else, including
// an empty string, gives an empty object.
QJsonObject logoObject(const QJsonValue &logo)
{
    if (logo.isObject())
        return logo.toObject();
    if (logo.isString() && !logo.toString().isEmpty())
        return QJsonObject{{"file", logo.toString()}};
    return {};
}

// An empty file name gives Undefined, which setValueAt() treats as removing the logo key. An
// object with only a file, replacing a string, stays a string, so the short form survives an edit.
QJsonValue logoValue(const QJsonObject &logo, const QJsonValue &before)
{
    if (logo.value("file").toString().trimmed().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    if (logo.size() == 1 && before.isString())
        return logo.value("file");
    return logo;
}

// Without a template path the picture is kept absolute. Otherwise it is made relative to the
// template's folder: for /a/r/t.rtm and /a/img/l.png this gives ../img/l.png.
QString logoPathFor(const QString &templatePath, const QString &picture)
{
    if (templatePath.isEmpty())
        return QFileInfo(picture).absoluteFilePath();
    return QDir(QFileInfo(templatePath).absolutePath()).relativeFilePath(QFileInfo(picture).absoluteFilePath());
}

// Empty and absolute paths are returned unchanged. A relative path is resolved against the old
// template's folder, or the working folder when there is none, and then made relative to the new
// one: "l.png" moved from /a/t.rtm to /a/sub/t.rtm becomes ../l.png.
QString rebasedLogoPath(const QString &file, const QString &fromTemplate, const QString &toTemplate)
{
    if (file.isEmpty() || QFileInfo(file).isAbsolute())
        return file;
    const QString picture = fromTemplate.isEmpty()
                                ? QFileInfo(file).absoluteFilePath()
                                : QDir(QFileInfo(fromTemplate).absolutePath()).absoluteFilePath(file);
    return logoPathFor(toTemplate, QDir::cleanPath(picture));
}

} // namespace rpt::designer
