#pragma once
// Reading the parts of a template tree that the designer edits, with the format's
// defaults filled in where a key is absent, and writing them back as whole values so
// that each edit is one undo step. Invalid values read as their defaults: the preview's
// notices say what is wrong with them.

#include <QJsonArray>
#include <QJsonObject>
#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace rpt::designer {

// The bands made of text lines, in print order: key and name.
struct TextBand {
    QString key;
    QString label;
    bool singleLine;   // pageFooter: one line, null for none
};
const QVector<TextBand> &textBands();

// The lines of a band, each as an object ({"text"...} or {"left"...}). A band the
// template leaves out gives the format's default, with *isDefault set.
QJsonArray bandLines(const QJsonObject &root, const QString &band, bool *isDefault = nullptr);
// The value to store for these lines: pageFooter holds one line (null when empty).
QJsonValue bandValue(const QString &band, const QJsonArray &lines);

// Page size in mm after the orientation, and the margins.
QSizeF pageSizeMm(const QJsonObject &root);
QMarginsF marginsMm(const QJsonObject &root);
double bodySizePt(const QJsonObject &root);

// A column entry as an object ("QTY" -> {"field": "QTY"}).
QJsonObject columnObject(const QJsonValue &entry);

// Paper names the format knows, and their size in mm (portrait).
QStringList paperNames();
QSizeF paperSizeMm(const QString &name);

} // namespace rpt::designer
