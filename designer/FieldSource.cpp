/*
 * Turns a data file, or a query run through a fetcher, into the fields and sample rows a template
 * is designed against, capped at kSampleRows rows and always with a header record. When a file has
 * no readable header record beside it, or a fetch leaves none, one is made up with bracketed
 * labels. fetchSample tries the fetcher first, then the fallback file, and finally returns an
 * empty sample carrying only the notes it collected. The file also builds a starting template from
 * a field list and supplies the texts the designer shows for field types, header positions and
 * special placeholders.
 */
#include "designer/FieldSource.h"

#include "modules/report/ValueFormat.h"
#include "platform/cds/CdsFile.h"
#include "platform/core/Errors.h"
#include "platform/handoff/HandOffContract.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTime>

namespace rpt::designer {

namespace {

// Keeps the fields and the first rows only: a design needs a page or two of rows, and a
// big result must not be held whole.
struct FirstRows : cds::RecordSink {
    // Must point at the target before the reader starts; loadSample sets it just before reading.
    report::ReportData *data;
    void setFields(const TFieldDefs &f) override { data->setColumns(f); }
    void addRow(const QVector<QVariant> &values) override
    {
        // Rows past the limit are still read from the file but dropped here, so memory stays
        // bounded while the whole file is scanned.
        if (data->rowCount() < kSampleRows)
            data->appendRow(values);
    }
};

// Rough printed width of a field in mm, only to choose the orientation.
double estimatedWidthMm(const TFieldDef &f)
{
    if (report::isNumericType(f.DataType))
        return 24;
    switch (f.DataType) {
    case ftDate: return 24;
    case ftTime: return 18;
    case ftDateTime:
    case ftTimeStamp: return 38;
    default: break;
    }
    // A 50-byte name rarely prints at full length.
    return std::clamp(f.Size * 1.6, 14.0, 60.0);
}

// Blob, byte and unknown types get no column in a new template.
bool printable(TFieldType t)
{
    return t != ftBlob && t != ftBytes && t != ftVarBytes && t != ftUnknown;
}

} // namespace

SampleData loadSample(const QString &cdsPath)
{
    SampleData s;
    FirstRows sink;
    sink.data = &s.data;
    // The main file is read without a local catch, so a failure to read it leaves this function
    // through the exception.
    cds::readFile(cdsPath, sink);
    s.source = QFileInfo(cdsPath).absoluteFilePath();
    const QString header = QFileInfo(cdsPath).dir().filePath(QString::fromLatin1(handoff::HeaderFileName));
    bool headerRead = false;
    // The header file sits in the same folder as the data file. It is skipped when the data file
    // itself has the header's name, so that file is not read twice as both rows and header.
    if (QFileInfo(header).isFile() && QFileInfo(header) != QFileInfo(cdsPath)) {
        try {
            cds::CdsTable h = cds::readFile(header);
            // A header file with no rows counts as unread and falls through to the made-up header.
            if (!h.rows.empty()) {
                s.data.headerFields = h.fieldDefs;
                s.data.header = h.rows.front();
                headerRead = true;
            }
        } catch (const cds::CdsError &) {
            // A broken header record only costs the placeholders their sample values.
        }
    }
    if (!headerRead)
        fillMadeUpHeader(s.data);
    return s;
}

void holdToSample(SampleData &s)
{
    // A fetcher that hands back more than asked is held to the limit here, so a design
    // never keeps a whole large result.
    s.data.keepFirstRows(kSampleRows);
    // A fetcher that supplies no header fields gets the made-up header, so placeholders still have
    // values to show.
    if (s.data.headerFields.isEmpty())
        fillMadeUpHeader(s.data);
}

SampleData fetchSample(const SampleFetch &fetch, const QString &fallbackCds)
{
    QStringList notes;
    if (fetch) {
        try {
            // Any exception other than Exception or std::exception passes straight through to the
            // caller.
            SampleData s = fetch(kSampleRows);
            holdToSample(s);
            return s;
        } catch (const Exception &e) {
            notes << QStringLiteral("無法取得查詢結果的欄位：%1").arg(e.message());
        } catch (const std::exception &e) {
            notes << QStringLiteral("無法取得查詢結果的欄位：%1").arg(QString::fromLocal8Bit(e.what()));
        }
    }
    if (!fallbackCds.isEmpty() && QFileInfo(fallbackCds).isFile()) {
        try {
            SampleData s = loadSample(fallbackCds);
            notes << QStringLiteral("欄位與範例資料取自上次的查詢結果 %1，可能與目前的 SQL 敘述不同。")
                         .arg(QDir::toNativeSeparators(s.source));
            // The fallback notes go before the notes the loaded sample already carries.
            s.notes = notes + s.notes;
            return s;
        } catch (const Exception &e) {
            notes << QStringLiteral("無法讀取 %1：%2").arg(QDir::toNativeSeparators(fallbackCds), e.message());
        }
    }
    SampleData none;
    none.notes = notes;
    // The closing note is added only after a failure. With no fetcher and no fallback file the
    // result is empty and carries no notes at all.
    if (!notes.isEmpty())
        none.notes << QStringLiteral("預覽使用範本欄位的假資料。");
    return none;
}

void fillMadeUpHeader(report::ReportData &data)
{
    data.headerFields = handoff::headerRecordFields();
    // The vector is sized to every header field. Positions outside the ranges and indices set
    // below stay null.
    data.header = QVector<QVariant>(data.headerFields.size());
    for (int i = handoff::HeaderFirstParameter; i <= handoff::HeaderLastParameter; ++i)
        data.header[i] = QStringLiteral("〔參數 %1〕").arg(i);
    data.header[handoff::HeaderStoreName] = QStringLiteral("〔門市名稱〕");
    data.header[handoff::HeaderCompany] = QStringLiteral("〔公司名稱〕");
    data.header[handoff::HeaderFooter] = QStringLiteral("〔表尾條文〕");
    for (int i = handoff::HeaderFirstStoreColumn; i <= handoff::HeaderLastStoreColumn; ++i)
        data.header[i] = QStringLiteral("〔門市資料 %1〕").arg(i);
}

void fillMadeUpRows(report::ReportData &data, int rows)
{
    data.clearRows();
    for (int r = 0; r < rows; ++r) {
        QVector<QVariant> row;
        for (const TFieldDef &f : data.columns()) {
            const TFieldType t = f.DataType;
            // For r = 2 this gives 24 for integers, 1877 for float or currency, false for boolean,
            // 10:00 for a time and 12:00 UTC for a date-time. Text fields get the field name
            // followed by 3.
            if (isIntegerType(t))
                row << QVariant(10 + r * 7);
            else if (isDecimalType(t))
                row << QVariant::fromValue(Decimal(123456 + qint64(r) * 98765, std::max(f.Size, 0)));
            else if (t == ftFloat || t == ftCurrency)
                row << QVariant(1234.5 + r * 321.25);
            else if (t == ftBoolean)
                row << QVariant(r % 2 == 0);
            else if (t == ftDate)
                row << QVariant(QDate(2024, 3, 1).addDays(r));
            else if (t == ftTime)
                row << QVariant(QTime(9, 0).addSecs(r * 1800));
            else if (t == ftDateTime || t == ftTimeStamp)
                row << QVariant(QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC).addSecs(qint64(r) * 5400));
            else if (isStringType(t) || isMemoType(t))
                row << QVariant(QStringLiteral("%1 %2").arg(f.Name).arg(r + 1));
            else
                row << QVariant();
        }
        data.appendRow(row);
    }
}

QString headerFieldMeaning(int position)
{
    using namespace handoff;
    if (position >= HeaderFirstParameter && position <= HeaderLastParameter)
        return QStringLiteral("參數 %1 的查詢值").arg(position);
    // This position lies outside the parameter range but is reported as parameter 25.
    if (position == HeaderLastParameterRow)
        return QStringLiteral("參數 25 的查詢值");
    if (position >= HeaderFirstStoreColumn && position <= HeaderLastStoreColumn)
        return QStringLiteral("門市資料第 %1 欄").arg(position - StoreColumnOffset);
    switch (position) {
    case HeaderUnused: return QStringLiteral("（未使用）");
    case HeaderStoreName: return QStringLiteral("門市名稱");
    case HeaderCompany: return QStringLiteral("公司名稱");
    case HeaderFooter: return QStringLiteral("表尾條文");
    // An unknown position yields an empty string.
    default: return QString();
    }
}

QList<QPair<QString, QString>> specialPlaceholders()
{
    return {{QStringLiteral("{page}"), QStringLiteral("頁次")},
            {QStringLiteral("{pages}"), QStringLiteral("總頁數")},
            {QStringLiteral("{printDate}"), QStringLiteral("列印日期")},
            {QStringLiteral("{printTime}"), QStringLiteral("列印時間")},
            {QStringLiteral("{rowCount}"), QStringLiteral("資料筆數")},
            {QStringLiteral("{value}"), QStringLiteral("群組的值（群組首、小計列）")},
            {QStringLiteral("{count}"), QStringLiteral("群組筆數（群組首、小計列）")}};
}

QString fieldTypeText(TFieldType t)
{
    if (isIntegerType(t))
        return QStringLiteral("整數");
    if (isDecimalType(t))
        return QStringLiteral("數值");
    switch (t) {
    case ftFloat: return QStringLiteral("浮點數");
    case ftCurrency: return QStringLiteral("金額");
    case ftBoolean: return QStringLiteral("是非");
    case ftDate: return QStringLiteral("日期");
    case ftTime: return QStringLiteral("時間");
    case ftDateTime:
    case ftTimeStamp: return QStringLiteral("日期時間");
    case ftMemo:
    case ftWideMemo: return QStringLiteral("備註");
    case ftBlob:
    case ftBytes:
    case ftVarBytes: return QStringLiteral("二進位");
    default: break;
    }
    return isStringType(t) ? QStringLiteral("文字") : QStringLiteral("其他");
}

QJsonObject newTemplate(const TFieldDefs &fields, const QString &reportName)
{
    // Braces around the header field's name make the title and page header placeholders that are
    // filled from the header record.
    const QString company = u'{' + handoff::headerFieldName(handoff::HeaderCompany) + u'}';
    const QString store = u'{' + handoff::headerFieldName(handoff::HeaderStoreName) + u'}';
    QJsonArray columns;
    double width = 0;
    for (const TFieldDef &f : fields) {
        // Unprintable fields add neither a column nor any width.
        if (!printable(f.DataType))
            continue;
        QJsonObject c{{"field", f.Name}, {"caption", f.Name}};
        // Counts of pieces are integers too, but an integer column is as often a code;
        // only amounts are summed unasked.
        if (isDecimalType(f.DataType) || f.DataType == ftFloat || f.DataType == ftCurrency)
            c.insert("total", "sum");
        columns.append(c);
        width += estimatedWidthMm(f);
    }
    // The estimated widths are compared with 186 mm, which is 210 − 2 × 12. The 300 mm example
    // above goes landscape; the 72 mm one stays portrait.
    const bool landscape = width > 210 - 2 * 12;
    QJsonObject root{
        {"rtm", 1},
        {"page", QJsonObject{{"size", "A4"}, {"orientation", landscape ? "landscape" : "portrait"}}},
        {"title",
         QJsonArray{QJsonObject{{"text", company}, {"align", "center"}, {"size", 12}},
                    QJsonObject{{"text", reportName.isEmpty() ? QStringLiteral("報表名稱") : reportName},
                                {"align", "center"},
                                {"size", 16},
                                {"bold", true}}}},
        {"pageHeader", QJsonArray{QJsonObject{{"left", QStringLiteral("門市：") + store},
                                              {"right", QStringLiteral("列印日期：{printDate}")}}}},
        {"totals", QJsonObject{{"label", QStringLiteral("合計（{rowCount} 筆）")}}},
        {"zebra", true},
    };
    // When no field is printable the "columns" key is left out instead of being stored as an empty
    // array.
    if (!columns.isEmpty())
        root.insert("columns", columns);
    return root;
}

} // namespace rpt::designer
