// CSV and Excel exports of a laid-out report, checked on the bytes and on the sheet XML
// inside the workbook.

#include "modules/ReportFixtures.h"
#include "modules/report/CsvExport.h"
#include "modules/report/ReportRenderer.h"
#include "modules/report/XlsxExport.h"
#include "XlsxReading.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <QScopeGuard>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <map>
#include <memory>

using namespace rpt;
using namespace rpt::report;
using namespace rpt::report::fixtures;
using namespace Qt::StringLiterals;

namespace {

// Parses the JSON template and stops the whole run if a fixture does not parse. The result is
// wrapped as a successful load with a fixed path. The renderer gets a fixed print time of
// 2024-04-01 10:30, so every output is repeatable.
std::unique_ptr<ReportRenderer> render(ReportData data, const QByteArray &json)
{
    QString error;
    auto tpl = parseTemplate(json, &error);
    if (!tpl)
        qFatal("fixture template does not parse: %s", qPrintable(error));
    TemplateLoad load;
    load.tpl = *tpl;
    load.ok = true;
    load.path = QStringLiteral("fixture.rtm");
    return std::make_unique<ReportRenderer>(std::move(data), load, QDateTime(QDate(2024, 4, 1), QTime(10, 30)));
}

using rpt::test::cellNumberFormats;
using rpt::test::readSheet;
using rpt::test::unzip;
using Sheet = rpt::test::XlsxSheet;
using Cell = rpt::test::XlsxCell;

// The spreadsheet's day number counts days from 1899-12-30. For example, 2024-03-01 gives 45352,
// and 2024-03-03 gives 45354.
int excelSerial(const QDate &d)
{
    return int(QDate(1899, 12, 30).daysTo(d));
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT

private slots:
    // A single row set covers the quoting rules, nulls, exact decimals and tiny floats.
    void csvBytes()
    {
        ReportData d;
        addColumn(d, u"CODE"_s, ftString, 8);
        addColumn(d, u"NAME"_s, ftWideString, 40);
        addColumn(d, u"SALE_DATE"_s, ftDate);
        addColumn(d, u"QTY"_s, ftInteger);
        addColumn(d, u"AMOUNT"_s, ftBCD, 2);
        addColumn(d, u"RATE"_s, ftFloat);
        d.appendRow({u"00123"_s, u"統一麵包, 葡萄"_s, QDate(2024, 3, 1), 1234,
                     QVariant::fromValue(dec("1234567.89")), 0.1});
        // This row holds an embedded quote, an embedded line break, and null date and rate values.
        d.appendRow({u"A\"1"_s, u"第一行\n第二行"_s, QVariant(), -5, QVariant::fromValue(dec("-0.05")), QVariant()});
        // A 22-digit decimal is beyond a double's precision, so the expected bytes show that its
        // digits are written from the decimal itself.
        d.appendRow({u" 7 "_s, QVariant(), QDate(2024, 12, 31), QVariant(),
                     QVariant::fromValue(dec("12345678901234567890.12")), 1e-7});
        // Groups, totals and titles are for the printed page; CSV carries the rows only.
        auto r = render(std::move(d), R"({"title": "標題", "groups": ["CODE"], "columns": [
            "CODE", {"field": "NAME", "caption": "品名"}, {"field": "SALE_DATE", "format": "yyyy-MM-dd"},
            {"field": "QTY", "thousands": true, "total": "sum"}, {"field": "AMOUNT", "decimals": 0}, "RATE"]})");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"out.csv"_s);
        QString error;
        QVERIFY2(writeCsv(*r, path, &error), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The header uses a caption where one is given and the field name otherwise. The
        // template's thousands and decimals settings do not reach the file: 1234 stays 1234 and
        // 1234567.89 is not rounded. Fields with a comma, quote or line break are quoted, with
        // quotes doubled. A null is an empty field. Blanks around " 7 " stay unquoted. 1e-7 is
        // written without an exponent. Rows end in CRLF, while the line break inside a field stays
        // a bare LF.
        const QByteArray expected = "\xEF\xBB\xBF"
                                    "CODE,品名,SALE_DATE,QTY,AMOUNT,RATE\r\n"
                                    "00123,\"統一麵包, 葡萄\",2024-03-01,1234,1234567.89,0.1\r\n"
                                    "\"A\"\"1\",\"第一行\n第二行\",,-5,-0.05,\r\n"
                                    " 7 ,,2024-12-31,,12345678901234567890.12,0.0000001\r\n";
        QCOMPARE(f.readAll(), expected);
    }

    // Texts of megabytes go to the file in pieces: the bytes must be those of the text
    // written whole, across every piece boundary.
    void csvLongTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");

        // A double-byte character and a surrogate pair straddle the 64 KB piece
        // boundaries; commas, quotes and line breaks make the field quoted.
        QString ansi = u"ab"_s + u"門市,\"退貨\"\r\n"_s.repeated(200000);
        QString plain = u"x"_s.repeated(65535) + u"統一麵包葡萄口味"_s.repeated(150000);
        QString wide = u"y"_s.repeated(65535) + u"😀,\"茶\"\n"_s.repeated(150000);
        // The same plain text is used for both memo types, so the ANSI and wide paths are checked
        // on identical input.
        QTest::newRow("ansi memo, quoted") << int(ftMemo) << ansi;
        QTest::newRow("ansi memo, not quoted") << int(ftMemo) << plain;
        QTest::newRow("wide memo with surrogate pairs, quoted") << int(ftWideMemo) << wide;
        QTest::newRow("wide memo, not quoted") << int(ftWideMemo) << plain;
    }
    void csvLongTexts()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        ReportData d;
        addColumn(d, u"ID"_s, ftInteger);
        addColumn(d, u"NOTE"_s, TFieldType(type));
        addColumn(d, u"TAIL"_s, ftString, 8);
        d.appendRow({1, text, u"end"_s});
        d.appendRow({2, u"short, one"_s, u"end"_s});
        // This guards the fixture: the text must exceed 1 MiB (1048576 units), so it crosses many
        // piece boundaries.
        QVERIFY(d.rawText(0, 1).size() > (1 << 20));
        auto r = render(std::move(d), "{}");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"long.csv"_s);
        QString error;
        QVERIFY2(writeCsv(*r, path, &error), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The expected bytes quote the whole text in one csvField call. They are the reference the
        // piecewise writer must match.
        const QByteArray expected = "\xEF\xBB\xBF" "ID,NOTE,TAIL\r\n1," + csvField(text).toUtf8()
            + ",end\r\n2,\"short, one\",end\r\n";
        const QByteArray got = f.readAll();
        // Sizes are compared first, so a failure reports two lengths. The content check then uses
        // QVERIFY instead of printing megabytes.
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
    }

    void csvFailureLeavesNoFile()
    {
        auto r = render(salesByDay(3), "{}");
        QTemporaryDir dir;
        QString error;
        // A missing directory makes the write fail, and the message names the file.
        QVERIFY(!writeCsv(*r, dir.filePath(u"no/such/dir/out.csv"_s), &error));
        QVERIFY2(error.contains(u"out.csv"_s), qPrintable(error));
        // Stopped half way: the old file stays as it was.
        const QString path = dir.filePath(u"keep.csv"_s);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        auto big = render(wideSales(10000), "{}");
        // The progress callback returns false once its first argument reaches 5000. That cancels
        // the write of this 10,000-row report.
        QVERIFY(!writeCsv(*big, path, &error, [](qint64 done, qint64) { return done < 5000; }));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }

    // A text a spreadsheet would run as a formula is quoted in text columns only; a
    // number keeps its sign, and the raw option gives the bytes as they are.
    void csvFormulasAreGuarded_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("guarded");
        QTest::addColumn<QByteArray>("raw");
        const int text = int(ftWideString);
        // The apostrophe goes in front of the text. Because the text holds quotes, the whole field
        // is then quoted with every quote doubled. The raw form is only quoted.
        QTest::newRow("equals") << QVariant(u"=HYPERLINK(\"http://x\",\"y\")"_s) << text
                                << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"")
                                << QByteArray("\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
        QTest::newRow("plus") << QVariant(u"+886 2 1234"_s) << text << QByteArray("'+886 2 1234")
                              << QByteArray("+886 2 1234");
        // The text "-5" gets the guard. The integer -5 further down does not, so the guard depends
        // on the column type, not the characters.
        QTest::newRow("minus in a text") << QVariant(u"-5"_s) << text << QByteArray("'-5") << QByteArray("-5");
        QTest::newRow("at") << QVariant(u"@SUM(A1)"_s) << text << QByteArray("'@SUM(A1)") << QByteArray("@SUM(A1)");
        QTest::newRow("tab") << QVariant(u"\t=1"_s) << text << QByteArray("'\t=1") << QByteArray("\t=1");
        // A leading carriage return both triggers the guard and forces quoting.
        QTest::newRow("carriage return") << QVariant(u"\r=1"_s) << text << QByteArray("\"'\r=1\"")
                                         << QByteArray("\"\r=1\"");
        QTest::newRow("ANSI text") << QVariant(u"=1+2"_s) << int(ftString) << QByteArray("'=1+2") << QByteArray("=1+2");
        // Only the first character counts, so a sign later in the text is left alone.
        QTest::newRow("sign inside") << QVariant(u"a=b"_s) << text << QByteArray("a=b") << QByteArray("a=b");
        QTest::newRow("negative integer") << QVariant(-5) << int(ftInteger) << QByteArray("-5") << QByteArray("-5");
        QTest::newRow("negative decimal") << QVariant::fromValue(dec("-0.05")) << int(ftBCD) << QByteArray("-0.05")
                                          << QByteArray("-0.05");
    }
    void csvFormulasAreGuarded()
    {
        QFETCH(QVariant, value);
        QFETCH(int, type);
        QFETCH(QByteArray, guarded);
        QFETCH(QByteArray, raw);
        QTemporaryDir dir;
        // The same value is written twice to the same path, guarded first and then raw. The second
        // write replaces the first.
        for (const bool asRaw : {false, true}) {
            ReportData d;
            // The size is 2 decimals for BCD and a width of 40 for the other types.
            addColumn(d, u"V"_s, TFieldType(type), type == ftBCD ? 2 : 40);
            d.appendRow({value});
            auto r = render(std::move(d), R"({"columns": ["V"]})");
            const QString path = dir.filePath(u"f.csv"_s);
            QString error;
            // The empty braces mean no progress callback. The option's first member switches the
            // guard off.
            QVERIFY2(writeCsv(*r, path, &error, {}, CsvOptions{asRaw}), qPrintable(error));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("\xEF\xBB\xBFV\r\n") + (asRaw ? raw : guarded) + "\r\n");
        }
    }

    void xlsxGroupedReport()
    {
        auto r = render(groupedSales(), groupedSalesTemplate());
        QTemporaryDir dir;
        const QString path = dir.filePath(u"grouped.xlsx"_s);
        QString error;
        // The umask is forced to 022 so the readability check below does not depend on the
        // runner's umask. It is restored right after the write.
        const mode_t savedMask = ::umask(022);
        const bool written = writeXlsx(*r, path, &error);
        ::umask(savedMask);
        QVERIFY2(written, qPrintable(error));
        const QByteArray xml = unzip(path, u"xl/worksheets/sheet1.xml"_s);
        // An empty result means either that the unzip helper could not run or that the workbook
        // has no first sheet.
        QVERIFY2(!xml.isEmpty(), "no sheet in the workbook (unzip missing?)");
        const Sheet s = readSheet(xml);
        const QStringList formats = cellNumberFormats(unzip(path, u"xl/styles.xml"_s));
        // Each lambda looks the cell up by reference and yields an empty or false result when the
        // cell is absent.
        auto text = [&](const QString &ref) {
            const auto it = s.cells.find(ref);
            return it == s.cells.end() ? QString() : it->second.value;
        };
        auto isText = [&](const QString &ref) {
            const auto it = s.cells.find(ref);
            // Text cells carry type inlineStr or str. A number cell has no type at all.
            return it != s.cells.end() && (it->second.type == u"inlineStr" || it->second.type == u"str");
        };
        auto isNumber = [&](const QString &ref) {
            const auto it = s.cells.find(ref);
            return it != s.cells.end() && it->second.type.isEmpty();
        };
        auto format = [&](const QString &ref) {
            const auto it = s.cells.find(ref);
            // The cell's style index is mapped through the number formats read from styles.xml.
            return it == s.cells.end() ? QString() : formats.value(it->second.style);
        };

        // Title, a blank row, the frozen headings.
        QCOMPARE(text(u"A1"_s), u"區域門市銷售表"_s);
        QCOMPARE(text(u"A3"_s), u"商品"_s);
        QCOMPARE(text(u"E3"_s), u"金額"_s);
        // Row 1 holds the title and row 2 is blank, so freezing 3 rows keeps the headings in view.
        QCOMPARE(s.frozenRows, u"3"_s);
        // Readable like any new file, not private as the temporary one it was written to.
        QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOther);
        QCOMPARE(s.columnWidths.size(), 6);
        QCOMPARE(qRound(s.columnWidths[0].toDouble() * 1.9), 40 + 1);   // 40 mm (and the sheet's padding)
        // Group headers as laid out, then the rows with their types.
        QCOMPARE(text(u"A4"_s), u"區域：北區"_s);
        // The store group joins STORE_NO and STORE_NAME with a space. The {count} is 3, the rows
        // of store 001.
        QCOMPARE(text(u"A5"_s), u"門市：001 台北忠孝（3 筆）"_s);
        QVERIFY(isText(u"A6"_s));
        QCOMPARE(text(u"A6"_s), u"00123"_s);   // a code stays text
        QCOMPARE(text(u"B6"_s), u"台北忠孝"_s);
        QVERIFY(isNumber(u"C6"_s));
        // Dates are stored as day numbers (45352 here) with a date format, not as text.
        QCOMPARE(text(u"C6"_s), QString::number(excelSerial(QDate(2024, 3, 1))));
        QCOMPARE(format(u"C6"_s), u"yyyy/mm/dd"_s);
        QCOMPARE(text(u"D6"_s), u"1"_s);
        QVERIFY(isNumber(u"E6"_s));
        // The decimal 100.50 is stored as 100.5. The format #,##0.00 shows the two decimals again.
        QCOMPARE(text(u"E6"_s), u"100.5"_s);
        QCOMPARE(format(u"E6"_s), u"#,##0.00"_s);
        QCOMPARE(text(u"E7"_s), u"-20.25"_s);
        // Store subtotal row: label, count, latest date, sums and the exact average.
        QCOMPARE(text(u"A9"_s), u"台北忠孝 小計"_s);
        // Store 001 subtotals: count 3, latest date March 3, quantity 1+2+3=6, amount
        // 100.50-20.25+300.00=380.25, and average 380.25/3=126.75.
        QCOMPARE(text(u"B9"_s), u"3"_s);
        QCOMPARE(text(u"C9"_s), QString::number(excelSerial(QDate(2024, 3, 3))));
        QCOMPARE(text(u"D9"_s), u"6"_s);
        QCOMPARE(text(u"E9"_s), u"380.25"_s);
        QCOMPARE(text(u"F9"_s), u"126.75"_s);
        // ...the region's subtotal after the second store, the other region, the grand total.
        QCOMPARE(text(u"A13"_s), u"台北信義 小計"_s);
        // Store 002 runs from its header in row 10, through rows 11-12, to its subtotal in row 13.
        // The region total is then 380.25+50.10+60.20=490.55.
        QCOMPARE(text(u"A14"_s), u"北區 小計"_s);
        QCOMPARE(text(u"E14"_s), u"490.55"_s);
        // The region's newPage does not start a new sheet here: the second region continues at row
        // 15.
        QCOMPARE(text(u"A15"_s), u"區域：南區"_s);
        QCOMPARE(text(u"A23"_s), u"總計"_s);
        QCOMPARE(text(u"E23"_s), u"2502.89"_s);
        // The grand total adds 2012.34 from the south region. The average over 9 rows is
        // 2502.89/9=278.0988…, kept to the column's two decimals as 278.1.
        QCOMPARE(text(u"F23"_s), u"278.1"_s);
    }

    void xlsxValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("format");     // the column's date format, if any
        QTest::addColumn<bool>("number");        // a number cell (else text)
        QTest::addColumn<QString>("cell");       // <v> or the text
        QTest::addColumn<QString>("numFormat");  // empty = not checked

        auto d = [](const char *t) { return QVariant::fromValue(dec(t)); };
        QTest::newRow("decimal from its digits") << d("1234567.89") << int(ftBCD) << "" << true << "1234567.89"
                                                 << "#,##0.00";
        QTest::newRow("decimal 0.1 stays 0.1") << d("0.10") << int(ftBCD) << "" << true << "0.1" << "#,##0.00";
        // A spreadsheet number holds 15 digits; the cell stays a number so the column sums
        // whole, and the comment keeps every digit.
        QTest::newRow("decimal beyond 15 digits stays a number")
            << d("12345678901234567.89") << int(ftBCD) << "" << true << "1.234567890123457E+16" << "#,##0.00";
        QTest::newRow("integer") << QVariant(qlonglong(-42)) << int(ftLargeint) << "" << true << "-42" << "0";
        QTest::newRow("leading zeros stay text") << QVariant(u"00123"_s) << int(ftString) << "" << false << "00123" << "";
        // Control character 0x01 is escaped as _x0001_, while the tab is kept as it is.
        QTest::newRow("control characters") << QVariant(u"a\x01" u"b\tc"_s) << int(ftWideString) << "" << false
                                            << "a_x0001_b\tc" << "";
        QTest::newRow("chinese text") << QVariant(u"光泉鮮乳 936ml"_s) << int(ftWideString) << "" << false
                                      << "光泉鮮乳 936ml" << "";
        QTest::newRow("timestamp with the template's format")
            << QVariant(QDateTime(QDate(2024, 3, 1), QTime(18, 0), Qt::UTC)) << int(ftTimeStamp) << "yyyy年MM月dd日 HH:mm"
            << true << QString::number(excelSerial(QDate(2024, 3, 1)) + 0.75, 'g', 16) << "yyyy\"年\"mm\"月\"dd\"日\" hh:mm";
        // The sheet rounds what its format hides: a fraction it would round into the next
        // minute, day or year is left out.
        QTest::newRow("fraction the format hides")
            << QVariant(QDateTime(QDate(2024, 3, 1), QTime(18, 0, 0, 750), Qt::UTC)) << int(ftTimeStamp)
            << "yyyy/MM/dd HH:mm" << true << QString::number(excelSerial(QDate(2024, 3, 1)) + 0.75, 'g', 16)
            << "yyyy/mm/dd hh:mm";
        // A float is written from its own shortest text, 0.1, not from the longer digits of its
        // double value.
        QTest::newRow("float by its own shortest text") << QVariant(0.1f) << int(ftFloat) << "" << true << "0.1" << "";
        // A boolean cell has type b, so it counts as not a number, and its value is 1.
        QTest::newRow("boolean") << QVariant(true) << int(ftBoolean) << "" << false << "1" << "";
        QTest::newRow("binary as hexadecimal") << QVariant(QByteArray("\xde\xad\x00\x01", 4)) << int(ftBlob) << ""
                                               << false << "dead0001" << "";
        // Trailing pad is stripped only for fixed CHAR, while a string column keeps its blanks.
        QTest::newRow("CHAR without its pad") << QVariant(u"HQ   "_s) << int(ftFixedChar) << "" << false << "HQ" << "";
        QTest::newRow("VARCHAR keeps its blanks") << QVariant(u"HQ   "_s) << int(ftString) << "" << false << "HQ   "
                                                  << "";
        // 1899-01-01 falls before day zero (1899-12-30), so it is written as text.
        QTest::newRow("date before the sheet's calendar")
            << QVariant(QDate(1899, 1, 1)) << int(ftDate) << "" << false << "1899/01/01" << "";
    }
    void xlsxValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, type);
        QFETCH(QString, format);
        QFETCH(bool, number);
        QFETCH(QString, cell);
        QFETCH(QString, numFormat);
        ReportData data;
        // The size is 2 decimals for BCD, 4 for float, and 40 for everything else.
        addColumn(data, u"V"_s, TFieldType(type), type == ftBCD ? 2 : type == ftFloat ? 4 : 40);
        data.appendRow({value});
        QJsonObject col{{u"field"_s, u"V"_s}};
        if (!format.isEmpty())
            col[u"format"_s] = format;
        auto r = render(std::move(data), QJsonDocument(QJsonObject{{u"columns"_s, QJsonArray{col}}}).toJson());
        QTemporaryDir dir;
        const QString path = dir.filePath(u"v.xlsx"_s);
        QString error;
        QVERIFY2(writeXlsx(*r, path, &error), qPrintable(error));
        const Sheet s = readSheet(unzip(path, u"xl/worksheets/sheet1.xml"_s));
        // The template has no title, so row 1 holds the heading and the value is in A2.
        QVERIFY(s.cells.count(u"A2"_s));
        const Cell &c = s.cells.at(u"A2"_s);
        QCOMPARE(c.type.isEmpty(), number);
        QCOMPARE(c.type == u"b"_s, TFieldType(type) == ftBoolean);
        QCOMPARE(c.value, cell);
        // Only the row beyond 15 digits checks that the comments part keeps every digit.
        if (QByteArrayLiteral("12345678901234567.89") == value.value<Decimal>().toString().toLatin1())
            QVERIFY(unzip(path, u"xl/comments1.xml"_s).contains("12345678901234567.89"));
        if (!numFormat.isEmpty())
            QCOMPARE(cellNumberFormats(unzip(path, u"xl/styles.xml"_s)).value(c.style), numFormat);
    }

    // A cell holds 32,767 UTF-16 units: a longer text is cut at a character's boundary,
    // marked with "…", and the export says so.
    void xlsxLongTextIsCut_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("cell");
        const QString full(32767, u'a');
        QTest::newRow("at the limit") << full << full;
        // 32766 letters plus the ellipsis come to exactly 32767 units.
        QTest::newRow("one over") << full + u'b' << QString(32766, u'a') + u'…';
        // U+20BB7 is two units; the pair would straddle the cut.
        const QString pair = QString(32765, u'a') + QString::fromUcs4(U"\U00020BB7") + u"bcd"_s;
        // The cut at unit 32766 would fall inside the pair, so the pair is dropped along with the
        // rest.
        QTest::newRow("a surrogate pair at the cut") << pair << QString(32765, u'a') + u'…';
        const QString accent = QString(32765, u'a') + u"e\u0301xyz"_s;
        // Keeping the e would leave its combining accent behind. The cut therefore goes before the
        // whole character, not just before a code unit.
        QTest::newRow("an accent at the cut") << accent << QString(32765, u'a') + u'…';
    }
    void xlsxLongTextIsCut()
    {
        QFETCH(QString, value);
        QFETCH(QString, cell);
        ReportData data;
        addColumn(data, u"V"_s, ftWideMemo);
        data.appendRow({value});
        // The second row shows that cutting touches only the long cell.
        data.appendRow({u"short"_s});
        auto r = render(std::move(data), R"({"columns": ["V"]})");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"long.xlsx"_s);
        QString error;
        QStringList notices;
        QVERIFY2(writeXlsx(*r, path, &error, {}, &notices), qPrintable(error));
        const Sheet s = readSheet(unzip(path, u"xl/worksheets/sheet1.xml"_s));
        QCOMPARE(s.cells.at(u"A2"_s).value, cell);
        QCOMPARE(s.cells.at(u"A3"_s).value, u"short"_s);
        if (cell == value) {
            QCOMPARE(notices, QStringList());
        } else {
            QCOMPARE(notices.size(), 1);
            // The notice names the limit and the sheet row, which is 2 for the first data row.
            QVERIFY2(notices[0].contains(u"32767"_s) && notices[0].contains(u"第 2 列"_s), qPrintable(notices[0]));
        }
    }

    void excelDateFormats_data()
    {
        QTest::addColumn<QString>("qt");
        QTest::addColumn<QString>("excel");
        // In the conversion, MM becomes mm and HH becomes hh. Minutes keep mm, CJK and quoted
        // literals get double quotes, AP becomes AM/PM, and zzz becomes 000.
        QTest::newRow("date") << "yyyy/MM/dd" << "yyyy/mm/dd";
        QTest::newRow("time") << "HH:mm:ss" << "hh:mm:ss";
        QTest::newRow("short month and day") << "M-d" << "m-d";
        QTest::newRow("chinese literals") << "yyyy年M月d日" << "yyyy\"年\"m\"月\"d\"日\"";
        QTest::newRow("quoted text") << "'Week' d" << "\"Week\" d";
        QTest::newRow("twelve hours") << "h:mm AP" << "h:mm AM/PM";
        QTest::newRow("milliseconds") << "ss.zzz" << "ss.000";
    }
    void excelDateFormats()
    {
        QFETCH(QString, qt);
        QFETCH(QString, excel);
        QCOMPARE(excelDateFormat(qt), excel);
    }

    // More rows than a sheet holds go on over further sheets under the headings again,
    // the grand total last; a lowered row limit stands in for the spreadsheet's million.
    void xlsxRowsOverSeveralSheets()
    {
        ReportData data;
        addColumn(data, u"N"_s, ftInteger);
        for (int i = 1; i <= 7; ++i)
            data.appendRow({QVariant(i)});
        auto r = render(std::move(data), R"({"title": [{"text": "T"}],
            "columns": [{"field": "N", "caption": "No", "total": "sum"}]})");
        // With the default row limit, seven rows fit one sheet and no notice is given.
        QCOMPARE(xlsxSheetCount(*r), 1);
        QCOMPARE(xlsxSheetsNotice(*r), QString());

        // Sheet 1: title, blank, headings and one row; then three rows a sheet, and the
        // total alone on the fourth.
        setXlsxSheetRows(4);
        // Puts the limit back to 0 on any return, including an early return from a failed check.
        auto restore = qScopeGuard([] { setXlsxSheetRows(0); });
        QCOMPARE(xlsxSheetCount(*r), 4);
        const QString notice = xlsxSheetsNotice(*r);
        QVERIFY2(notice.contains(u"7 筆"_s) && notice.contains(u"4 張工作表"_s) && notice.contains(u"報表 (4)"_s),
                 qPrintable(notice));
        QTemporaryDir dir;
        const QString path = dir.filePath(u"many.xlsx"_s);
        QString error;
        QVERIFY2(writeXlsx(*r, path, &error), qPrintable(error));

        const QString book = QString::fromUtf8(unzip(path, u"xl/workbook.xml"_s));
        // Each further sheet is named with the suffix (2), (3) and so on.
        for (const QString name : {u"\"報表\""_s, u"\"報表 (2)\""_s, u"\"報表 (3)\""_s, u"\"報表 (4)\""_s})
            QVERIFY2(book.contains(name), qPrintable(book));
        QVERIFY(!book.contains(u"報表 (5)"_s));
        QStringList values;
        for (int n = 1; n <= 4; ++n) {
            const Sheet s = readSheet(unzip(path, u"xl/worksheets/sheet%1.xml"_s.arg(n)));
            // Only the first sheet has the title and blank rows above its headings.
            const int headingRow = n == 1 ? 3 : 1;
            QCOMPARE(s.cells.at(u"A%1"_s.arg(headingRow)).value, u"No"_s);
            QCOMPARE(s.frozenRows, QString::number(headingRow));
            // Rows after the heading up to row 4 are read, and absent cells are skipped. That
            // gives 1 on sheet 1, 2-4, 5-7, and then the total alone.
            for (int row = headingRow + 1; row <= 4; ++row)
                if (s.cells.count(u"A%1"_s.arg(row)))
                    values << s.cells.at(u"A%1"_s.arg(row)).value;
        }
        // The last value, 28, is the sum 1+2+…+7.
        QCOMPARE(values, (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"28"_s}));
    }

    // The spreadsheet library tells of a failed write on stderr too, in lines of its own
    // ([ERROR]...) beside the one line our programs write there: they are taken into the
    // message, with the system's reason in Chinese. Here the workbook outgrows the file
    // size the process may write.
    void xlsxLibraryLinesGoIntoTheMessage()
    {
        // 3000 rows make a workbook far larger than the 4096-byte limit set below.
        auto r = render(wideSales(3000), "{}");
        QTemporaryDir dir;
        QTemporaryFile captured;
        QVERIFY(captured.open());
        // Flushing first keeps earlier buffered output out of the captured file.
        std::fflush(stderr);
        const int savedErr = ::dup(2);
        ::dup2(captured.handle(), 2);
        // Writing past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. Ignoring it
        // makes the write fail with an error instead.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit low = old;
        // Only the soft limit is lowered, so the old limit can be set back afterwards.
        low.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &low);
        QString error;
        const bool written = writeXlsx(*r, dir.filePath(u"limited.xlsx"_s), &error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);

        // On failure, the message shows how large the file grew.
        QVERIFY2(!written, qPrintable(QString::number(QFileInfo(dir.filePath(u"limited.xlsx"_s)).size())));
        QVERIFY2(error.startsWith(u"無法寫入 Excel 檔"_s) && error.contains(u"檔案超過系統允許的大小"_s), qPrintable(error));
        QVERIFY2(!error.contains(u"[ERROR]"_s), qPrintable(error));
        // The library's lines went into the error message, and nothing was left on stderr.
        QCOMPARE(captured.readAll(), QByteArray());
        // The failed write leaves no partial file.
        QVERIFY(!QFile::exists(dir.filePath(u"limited.xlsx"_s)));
    }

    void xlsxFailureLeavesNoFile()
    {
        auto r = render(salesByDay(3), "{}");
        QTemporaryDir dir;
        QString error;
        QVERIFY(!writeXlsx(*r, dir.filePath(u"no/such/dir/out.xlsx"_s), &error));
        QVERIFY2(error.contains(u"out.xlsx"_s), qPrintable(error));
        const QString path = dir.filePath(u"keep.xlsx"_s);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        auto big = render(wideSales(10000), "{}");
        // This cancels the same way as the CSV test, after 5000 of the 10,000-row report.
        QVERIFY(!writeXlsx(*big, path, &error, [](qint64 done, qint64) { return done < 5000; }));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
        // No temporary file is left beside keep.xlsx, hidden ones included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"keep.xlsx"_s});
    }
};

QTEST_MAIN(TestExport)
#include "tst_export.moc"
