#pragma once
// What a template is designed against: the result's fields with up to 200 sample rows,
// and the header record (Field0..Field25) that the placeholders read.

#include "modules/report/ReportData.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace rpt::designer {

constexpr int kSampleRows = 200;

struct SampleData {
    report::ReportData data;   // columns, up to kSampleRows rows, header record
    QString source;            // where the fields came from, for the window's title
    QStringList notes;         // why they are not what was asked for, shown with the notices
};

// Fetches a result's fields and at most `maxRows` of its rows, with its header record
// when the fetcher can make one. Throws rpt::Exception saying why when it cannot.
using SampleFetch = std::function<SampleData(int maxRows)>;

// Holds a fetched sample to kSampleRows rows and gives it a made-up header record when
// the fetcher made none.
void holdToSample(SampleData &s);

// The sample a design is made against: from `fetch` when it works; otherwise from the
// client-dataset file `fallbackCds` ("" = none); otherwise no fields at all, so the
// preview makes rows up. Never throws: every failure becomes a line of `notes`.
SampleData fetchSample(const SampleFetch &fetch, const QString &fallbackCds);

// Reads the fields and the first kSampleRows rows of a client-dataset file (temp.cds).
// The header record is taken from temp2.cds beside it when there is one, otherwise a
// made-up one. Throws cds::CdsError when the file cannot be read.
SampleData loadSample(const QString &cdsPath);

// Rows made up from the field types, for designing without data.
void fillMadeUpRows(report::ReportData &data, int rows = 12);
// A header record that shows what each placeholder holds.
void fillMadeUpHeader(report::ReportData &data);

// What each header field holds, e.g. "Field11" -> "門市名稱".
QString headerFieldMeaning(int position);
// The special placeholders with a short explanation: {"{page}", "頁次"}, ...
QList<QPair<QString, QString>> specialPlaceholders();
// A short Chinese name of a field type: "文字", "整數", "金額"...
QString fieldTypeText(TFieldType type);

// A first template for a result: the company and report name as title, the store and
// the print date in the page header, one column per printable field with sums on the
// amounts, turned to landscape when the columns need it.
QJsonObject newTemplate(const TFieldDefs &fields, const QString &reportName = QString());

} // namespace rpt::designer
