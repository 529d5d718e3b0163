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

// The tests a conditional style rule can make, in the order the editor lists them.
QStringList styleTests();   // "negative", "positive", "zero", "empty", "notEmpty", "equals", ...
// Whether a test compares with a value ({"equals": ...}) rather than standing alone.
bool styleTestTakesValue(const QString &test);
// A rule's test and the value it compares with, as typed ("" for the plain tests). An
// unknown test reads as "".
QString styleTest(const QJsonObject &rule);
QString styleValueText(const QJsonObject &rule);
// The "when" of a rule: a plain test, or {"equals": value}. The typed value is stored
// as a number when it reads as one, except a code with leading zeros ("0012"), which a
// number would no longer match.
QJsonValue styleWhen(const QString &test, const QString &valueText);
// A line of the rule list: "負數 → 文字 red、粗體".
QString styleRuleSummary(const QJsonObject &rule);

// The logo as an object ({"file": ...}), whichever form the template uses; empty when none.
QJsonObject logoObject(const QJsonValue &logo);
// The value to store: the short string form when only the file is left and the template
// used it, nothing when there is no file.
QJsonValue logoValue(const QJsonObject &logo, const QJsonValue &before);
// A picture's path as the template holds it: relative to the template's folder when
// the template has one, so the two can be moved together.
QString logoPathFor(const QString &templatePath, const QString &picture);
// A relative logo path re-aimed at the same picture from a template saved elsewhere.
QString rebasedLogoPath(const QString &file, const QString &fromTemplate, const QString &toTemplate);

// Paper names the format knows, and their size in mm (portrait).
QStringList paperNames();
QSizeF paperSizeMm(const QString &name);

} // namespace rpt::designer
