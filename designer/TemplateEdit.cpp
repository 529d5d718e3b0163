#include "designer/TemplateEdit.h"

#include "platform/handoff/HandOffContract.h"

#include <QPageSize>

#include <cmath>

namespace rpt::designer {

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
    if (isDefault)
        *isDefault = !root.contains(band);
    QJsonValue v = root.value(band);
    if (v.isUndefined()) {
        if (band == u"footer")
            v = QJsonObject{{"text", u'{' + handoff::headerFieldName(handoff::HeaderFooter) + u'}'}};
        else if (band == u"pageFooter")
            v = QJsonObject{{"left", QStringLiteral("列印日期：{printDate} {printTime}")},
                            {"right", QStringLiteral("第 {page} 頁 / 共 {pages} 頁")}};
        else
            return {};
    }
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

QSizeF paperSizeMm(const QString &name)
{
    static const QHash<QString, QPageSize::PageSizeId> ids = {
        {"a4", QPageSize::A4}, {"a3", QPageSize::A3},         {"a5", QPageSize::A5},
        {"b5", QPageSize::B5}, {"letter", QPageSize::Letter}, {"legal", QPageSize::Legal}};
    const auto it = ids.find(name.trimmed().toLower());
    return QPageSize(it == ids.end() ? QPageSize::A4 : *it).size(QPageSize::Millimeter);
}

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

double bodySizePt(const QJsonObject &root)
{
    const QJsonValue v = root.value("font").toObject().value("size");
    return v.isDouble() && v.toDouble() >= 5 && v.toDouble() <= 36 ? v.toDouble() : 10.0;
}

QJsonObject columnObject(const QJsonValue &entry)
{
    if (entry.isObject())
        return entry.toObject();
    return QJsonObject{{"field", entry.toString()}};
}

} // namespace rpt::designer
