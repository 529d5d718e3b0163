#pragma once
// Small in-memory reports for the renderer tests and the render benchmark, and the
// helpers the module tests share.

#include "modules/report/ReportData.h"
#include "platform/cds/CdsFile.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QDateTime>
#include <QTemporaryFile>
#include <QTime>

#include <unistd.h>

#include <cstdio>
#include <functional>

namespace rpt::report::fixtures {

// The header record as the launcher fills it: parameter values, store, company, footer.
inline void fillHeader(ReportData &d, const QString &from = QStringLiteral("2024/03/01"),
                       const QString &to = QStringLiteral("2024/03/31"))
{
    d.headerFields = ReportData::standardHeaderFields();
    d.header = QVector<QVariant>(d.headerFields.size(), QVariant());
    d.header[1] = from;
    d.header[2] = to;
    d.header[11] = QStringLiteral("台北忠孝門市");
    d.header[12] = QStringLiteral("大同生活百貨股份有限公司");
    d.header[13] = QStringLiteral("本報表金額均含稅。\n如有疑問請洽總公司會計部（分機 215）。");
    d.header[14] = QStringLiteral("台北市大安區忠孝東路四段 100 號");
    d.header[15] = QStringLiteral("02-2771-0000");
}

// Adds a column to a report that has no rows yet.
inline void addColumn(ReportData &d, const QString &name, TFieldType type, int size = 0)
{
    TFieldDefs defs = d.columns();
    defs.Add(name, type, size);
    d.setColumns(defs);
}

// The rows of a report as a client-dataset file, as the launcher leaves temp.cds.
inline void writeRowsFile(const QString &path, const ReportData &d)
{
    struct Source : cds::RecordSource {
        const ReportData &data;
        explicit Source(const ReportData &d) : data(d) {}
        const TFieldDefs &fields() const override { return data.columns(); }
        qsizetype rowCount() const override { return data.rowCount(); }
        QVariant value(qsizetype row, int field) const override { return data.value(row, field); }
    };
    cds::writeFile(path, Source(d));
}

inline Decimal dec(const char *text)
{
    return *Decimal::fromString(QString::fromLatin1(text));
}

// Daily sales: date, integer count, exact amounts.
inline ReportData salesByDay(int days = 31)
{
    ReportData d;
    fillHeader(d);
    TFieldDefs cols;
    cols.Add(QStringLiteral("SALE_DATE"), ftDate);
    cols.Add(QStringLiteral("TRANS_COUNT"), ftInteger);
    cols.Add(QStringLiteral("QTY"), ftInteger);
    TFieldDef amount(QStringLiteral("AMOUNT"), ftBCD, 2);
    amount.Precision = 15;
    cols.append(amount);
    TFieldDef discount(QStringLiteral("DISCOUNT"), ftBCD, 2);
    discount.Precision = 15;
    cols.append(discount);
    TFieldDef net(QStringLiteral("NET_AMOUNT"), ftBCD, 2);
    net.Precision = 15;
    cols.append(net);
    d.setColumns(cols);
    for (int i = 0; i < days; ++i) {
        const qint64 cents = 1234567 + qint64(i) * 98765 + (i % 7) * 3;
        const qint64 disc = (i % 5) * 1005;
        d.appendRow({QDate(2024, 3, 1).addDays(i), 120 + i * 3, 450 + i * 11,
                     QVariant::fromValue(Decimal(cents, 2)), QVariant::fromValue(Decimal(disc, 2)),
                     QVariant::fromValue(Decimal(cents - disc, 2))});
    }
    return d;
}

// The benchmark's shape: integer, exact decimal, date, two CJK texts, timestamp.
inline ReportData wideSales(int rows)
{
    ReportData d;
    fillHeader(d);
    TFieldDefs cols;
    cols.Add(QStringLiteral("LINE_NO"), ftInteger);
    cols.Add(QStringLiteral("AMOUNT"), ftBCD, 2);
    cols.Add(QStringLiteral("SALE_DATE"), ftDate);
    cols.Add(QStringLiteral("ITEM_NAME"), ftString, 40);
    cols.Add(QStringLiteral("CASHIER"), ftWideString, 20);
    cols.Add(QStringLiteral("SOLD_AT"), ftTimeStamp);
    d.setColumns(cols);
    static const char16_t *items[] = {u"統一麵包 葡萄口味", u"光泉鮮乳 936ml", u"舒潔衛生紙 12 捲",
                                      u"義美小泡芙（巧克力）", u"黑松沙士 600ml", u"立頓奶茶粉 10 入"};
    static const char16_t *cashiers[] = {u"王小明", u"陳美玲", u"林志豪", u"張雅婷"};
    d.reserve(rows);
    const QDateTime start(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < rows; ++i) {
        d.appendRow({i + 1, QVariant::fromValue(Decimal(qint64(i % 997) * 137 + 2500, 2)),
                     QDate(2024, 3, 1).addDays(i / 400), QString::fromUtf16(items[i % 6]),
                     QString::fromUtf16(cashiers[i % 4]), start.addSecs(qint64(i) * 53)});
    }
    return d;
}

// Sales by region and store, ordered as a grouped report's SQL orders them. Store 001
// has a refund (a negative amount); item codes keep their leading zeros.
//   北區 001 台北忠孝: 100.50, -20.25, 300.00 (qty 1, 2, 3)
//   北區 002 台北信義: 50.10, 60.20 (qty 4, 5)
//   南區 101 高雄左營: 999.99, 0.01, 1000.00, 12.34 (qty 1 each)
inline ReportData groupedSales()
{
    ReportData d;
    fillHeader(d);
    TFieldDefs cols;
    cols.Add(QStringLiteral("REGION"), ftWideString, 10);
    cols.Add(QStringLiteral("STORE_NO"), ftString, 3);
    cols.Add(QStringLiteral("STORE_NAME"), ftWideString, 20);
    cols.Add(QStringLiteral("SALE_DATE"), ftDate);
    cols.Add(QStringLiteral("ITEM_CODE"), ftString, 8);
    cols.Add(QStringLiteral("QTY"), ftInteger);
    TFieldDef amount(QStringLiteral("AMOUNT"), ftBCD, 2);
    amount.Precision = 15;
    cols.append(amount);
    d.setColumns(cols);
    struct Line {
        const char16_t *region, *storeNo, *storeName;
        int day;
        const char *code;
        int qty;
        const char *amount;
    };
    static const Line lines[] = {
        {u"北區", u"001", u"台北忠孝", 1, "00123", 1, "100.50"},
        {u"北區", u"001", u"台北忠孝", 2, "00456", 2, "-20.25"},
        {u"北區", u"001", u"台北忠孝", 3, "00123", 3, "300.00"},
        {u"北區", u"002", u"台北信義", 1, "00789", 4, "50.10"},
        {u"北區", u"002", u"台北信義", 2, "00123", 5, "60.20"},
        {u"南區", u"101", u"高雄左營", 1, "00123", 1, "999.99"},
        {u"南區", u"101", u"高雄左營", 2, "00456", 1, "0.01"},
        {u"南區", u"101", u"高雄左營", 3, "00789", 1, "1000.00"},
        {u"南區", u"101", u"高雄左營", 4, "01000", 1, "12.34"},
    };
    for (const Line &l : lines)
        d.appendRow({QString::fromUtf16(l.region), QString::fromUtf16(l.storeNo), QString::fromUtf16(l.storeName),
                     QDate(2024, 3, l.day), QString::fromLatin1(l.code), l.qty,
                     QVariant::fromValue(dec(l.amount))});
    return d;
}

inline const char *groupedSalesTemplate()
{
    return R"({
  "rtm": 1,
  "title": [{"text": "區域門市銷售表", "align": "center"}],
  "groups": [
    {"field": "REGION", "header": "區域：{value}", "footer": "{value} 小計", "newPage": true},
    {"field": ["STORE_NO", "STORE_NAME"], "header": "門市：{value}（{count} 筆）", "footer": "{STORE_NAME} 小計",
     "repeatHeader": true}
  ],
  "columns": [
    {"field": "ITEM_CODE", "caption": "商品", "width": 40},
    {"field": "STORE_NAME", "caption": "門市", "width": 24, "total": "count"},
    {"field": "SALE_DATE", "caption": "日期", "width": 26, "total": "max"},
    {"field": "QTY", "caption": "數量", "width": 16, "total": "sum"},
    {"field": "AMOUNT", "caption": "金額", "width": 28, "total": "sum",
     "styles": [{"when": "negative", "color": "#C00000"}, {"when": {"above": 999}, "bold": true}]},
    {"field": "AMOUNT", "caption": "平均", "width": 28, "total": "avg"}
  ],
  "totals": {"label": "總計"}
})";
}

inline const char *wideSalesTemplate()
{
    return R"({
  "rtm": 1,
  "page": {"size": "A4", "orientation": "portrait", "margins": {"left": 12, "right": 12, "top": 12, "bottom": 12}},
  "title": [{"text": "銷售明細表", "align": "center", "size": 16, "bold": true}],
  "pageHeader": [
    {"left": "門市：{Field11}", "right": "期間：{Field1} ~ {Field2}"},
    {"left": "{Field12}"}
  ],
  "columns": [
    {"field": "LINE_NO", "caption": "序號", "width": 14},
    {"field": "SALE_DATE", "caption": "日期", "width": 24},
    {"field": "ITEM_NAME", "caption": "商品名稱", "width": 48},
    {"field": "CASHIER", "caption": "收銀員", "width": 20},
    {"field": "SOLD_AT", "caption": "交易時間", "width": 38, "format": "yyyy/MM/dd HH:mm"},
    {"field": "AMOUNT", "caption": "金額", "width": 26, "thousands": true, "total": "sum"}
  ],
  "zebra": true
})";
}

// The template the module tests print salesByDay with.
inline const char *salesTemplate()
{
    return R"({
  "rtm": 1,
  "title": [{"text": "每日銷售彙總表", "align": "center", "size": 16, "bold": true}],
  "pageHeader": [{"left": "門市：{Field11}", "right": "期間：{Field1} ~ {Field2}"}],
  "columns": [
    {"field": "SALE_DATE", "caption": "營業日", "width": 30},
    {"field": "AMOUNT", "caption": "銷售金額", "width": 40, "thousands": true, "total": "sum"}
  ]
})";
}

// rpttemp.ini as the launcher leaves it in `folder`: the template named, temp.cds and
// temp2.cds beside it, then `extra` (further sections such as [print]).
inline bool writeRpttempIni(const QString &folder, const QString &templatePath, const QString &extra = QString())
{
    const QString dir = folder + u'/';
    QFile f(dir + QStringLiteral("rpttemp.ini"));
    return f.open(QIODevice::WriteOnly)
           && f.write(QStringLiteral("[rpttemp]\r\npath=%1\r\ntempfile=%2\r\ntempfile2=%3\r\n%4")
                          .arg(templatePath, dir + QStringLiteral("temp.cds"), dir + QStringLiteral("temp2.cds"), extra)
                          .toUtf8())
                  >= 0;
}

// Pages of a PDF file as its page objects count them; -1 when it cannot be read.
inline int pdfPageCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
    return int(QString::fromLatin1(f.readAll()).count(page));
}

// What a call wrote on stderr: the modules report there, and a test must not let it
// reach its own log.
inline QString captureStderr(const std::function<void()> &call)
{
    std::fflush(stderr);
    QTemporaryFile file;
    if (!file.open())
        qFatal("no temporary file");
    const int saved = dup(2);
    dup2(file.handle(), 2);
    call();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

// A client-dataset file with these fields and rows, such as the header record temp2.cds.
inline void writeTable(const QString &path, const TFieldDefs &fields, const std::vector<QVector<QVariant>> &rows)
{
    cds::CdsTable t;
    t.fieldDefs = fields;
    t.rows = rows;
    cds::writeFile(path, t);
}

} // namespace rpt::report::fixtures
