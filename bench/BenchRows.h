#pragma once
// The six mixed columns the result benchmarks share (an integer, an exact amount, a
// date, a code, a Chinese name and a timestamp), built straight into records, and the
// template the printing benchmarks lay them out with. One definition, so that the
// figures of different benchmarks speak of the same rows.

#include "platform/core/CodePage.h"
#include "platform/db/ClientDataSet.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>

#include <utility>
#include <vector>

namespace rpt::bench {

inline void fillSixColumns(TClientDataSet &cds, int rows)
{
    TFieldDefs defs;
    defs.Add("ID", ftInteger);
    TFieldDef amount("AMOUNT", ftBCD, 2);
    amount.Precision = 15;
    defs.append(amount);
    defs.Add("SALE_DAY", ftDate);
    defs.Add("CODE", ftString, 12);
    defs.Add("NAME", ftString, 40);
    defs.Add("STAMP", ftTimeStamp);
    const RecordLayout layout(defs);
    RecordBuilder b(layout);
    RowVector out;
    out.reserve(size_t(rows));
    const QDate day0(2015, 1, 1);
    const QDateTime stamp0(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    const QByteArray product = cp950::fromUnicode(u"商品名稱第 ");
    for (int i = 0; i < rows; ++i) {
        b.begin();
        b.setInt(0, i);
        b.setDecimal(1, Decimal(Decimal::Int(i) * 125, 2));
        b.setDate(2, day0.addDays(i % 3650));
        const QByteArray code = "P" + QByteArray::number(i).rightJustified(9, '0');
        b.setBytes(3, code.constData(), code.size());
        const QByteArray name = product + QByteArray::number(i);
        b.setBytes(4, name.constData(), name.size());
        b.setDateTime(5, stamp0.addSecs(i));
        out.push_back(b.finish());
    }
    cds.LoadRows(defs, std::move(out));
    cds.Open();
}

// Lays out the six columns of the Firebird benchmark table `big` (and of the rows above).
inline constexpr const char *kSixColumnTemplate = R"({
  "rtm": 1,
  "page": {"size": "A4", "margins": 12},
  "title": [{"text": "商品銷售明細", "align": "center", "size": 16, "bold": true}],
  "pageHeader": [{"left": "門市：{Field11}", "right": "期間：{Field1} ~ {Field2}"}],
  "columns": [
    {"field": "ID", "caption": "序號", "width": 18},
    {"field": "SALE_DAY", "caption": "日期", "width": 24},
    {"field": "CODE", "caption": "代號", "width": 26},
    {"field": "NAME", "caption": "品名", "width": 50},
    {"field": "STAMP", "caption": "時間", "width": 36, "format": "yyyy/MM/dd HH:mm"},
    {"field": "AMOUNT", "caption": "金額", "width": 28, "thousands": true, "total": "sum"}
  ]
})";

} // namespace rpt::bench
