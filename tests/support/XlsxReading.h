#pragma once
// Reading back what the Excel export wrote, through the system's unzip, so that tests
// check the cells a spreadsheet program would see rather than what the writer was told.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <map>

namespace rpt::test {

inline QByteArray unzip(const QString &file, const QString &member)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, member});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

struct XlsxCell {
    QString type;    // "" (number), "inlineStr", "s", "b", ...
    QString value;   // <v> or the inline text
    int style = 0;
};

struct XlsxSheet {
    std::map<QString, XlsxCell> cells; // by reference ("A5")
    QString frozenRows;                // ySplit of the frozen pane
    QStringList columnWidths;
};

inline XlsxSheet readSheet(const QByteArray &xml)
{
    XlsxSheet s;
    QXmlStreamReader r(xml);
    QString ref;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        const auto a = r.attributes();
        if (r.name() == u"c") {
            ref = a.value(QLatin1String("r")).toString();
            s.cells[ref] = XlsxCell{a.value(QLatin1String("t")).toString(), QString(), a.value(QLatin1String("s")).toInt()};
        } else if (r.name() == u"v" || r.name() == u"t") {
            s.cells[ref].value = r.readElementText();
        } else if (r.name() == u"pane") {
            s.frozenRows = a.value(QLatin1String("ySplit")).toString();
        } else if (r.name() == u"col") {
            s.columnWidths << a.value(QLatin1String("width")).toString();
        }
    }
    return s;
}

// The number formats of the cell styles, by style index.
inline QStringList cellNumberFormats(const QByteArray &stylesXml)
{
    std::map<int, QString> custom;
    QStringList out;
    QXmlStreamReader r(stylesXml);
    bool inCellXfs = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isEndElement() && r.name() == u"cellXfs")
            inCellXfs = false;
        if (!r.isStartElement())
            continue;
        const auto a = r.attributes();
        if (r.name() == u"numFmt")
            custom[a.value(QLatin1String("numFmtId")).toInt()] = a.value(QLatin1String("formatCode")).toString();
        else if (r.name() == u"cellXfs")
            inCellXfs = true;
        else if (inCellXfs && r.name() == u"xf") {
            const int id = a.value(QLatin1String("numFmtId")).toInt();
            out << (custom.count(id) ? custom[id] : QString::number(id));
        }
    }
    return out;
}

} // namespace rpt::test
