// The report renderer: templates, the built-in layout, page breaking, totals, value
// formats and the PDF it writes.

#include "BlockingPipe.h"
#include "modules/ReportFixtures.h"
#include "modules/report/ReportRenderer.h"
#include "platform/core/CodePage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace rpt;
using namespace rpt::report;
using namespace rpt::report::fixtures;
using namespace Qt::StringLiterals;

namespace {

// Fixed print time: the placeholder test expects "2024/04/01 10:30" from {printDate} {printTime}.
const QDateTime kPrintTime(QDate(2024, 4, 1), QTime(10, 30));

// Parses a template from JSON and hands it to the renderer as if it had been loaded from a file
// named fixture.rtm.
std::unique_ptr<ReportRenderer> render(ReportData data, const QByteArray &json)
{
    QString error;
    auto tpl = parseTemplate(json, &error);
    // A fixture that does not parse stops the whole test run, as every test built on it would
    // check nothing.
    if (!tpl)
        qFatal("fixture template does not parse: %s", qPrintable(error));
    TemplateLoad load;
    load.tpl = *tpl;
    // ok must be true here: a failed load is what makes the renderer fall back to the built-in
    // layout, as unusableTemplateFile checks.
    load.ok = true;
    load.path = QStringLiteral("fixture.rtm");
    return std::make_unique<ReportRenderer>(std::move(data), load, kPrintTime);
}

// Goes through loadTemplate, so missing, empty, folder and pipe paths reach the renderer with
// their reasons; an empty path takes the built-in layout.
std::unique_ptr<ReportRenderer> renderFile(ReportData data, const QString &path)
{
    return std::make_unique<ReportRenderer>(std::move(data), loadTemplate(path), kPrintTime);
}

// Returns an empty string when pdftotext is not on the path; the tests that read text then skip
// their text checks instead of failing.
QString pdfText(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return QString();
    QProcess p;
    // -layout keeps columns in place and "-" sends the text to standard output; the wait is at
    // most a minute.
    p.start(tool, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The daily sales template most tests share: A4 with 15 mm margins, a title, a page header
// expanding header fields 11, 1 and 2, and four columns, three of them summed. The 15 mm margin is
// what the page-bottom and right-edge checks subtract.
const char *kSalesTemplate = R"({
  "rtm": 1,
  "page": {"size": "A4", "margins": 15},
  "title": [{"text": "每日銷售彙總表", "align": "center", "size": 16, "bold": true}],
  "pageHeader": [{"left": "門市：{Field11}", "right": "期間：{Field1} ~ {Field2}"}],
  "columns": [
    {"field": "SALE_DATE", "caption": "營業日", "width": 30},
    {"field": "QTY", "caption": "數量", "width": 25, "thousands": true, "total": "sum"},
    {"field": "AMOUNT", "caption": "銷售金額", "width": 40, "thousands": true, "total": "sum"},
    {"field": "NET_AMOUNT", "caption": "實收金額", "width": 40, "thousands": true, "total": "sum"}
  ]
})";

// One result column: name, field type, and size, which for BCD types is the number of decimals.
struct Col {
    const char *name;
    TFieldType type;
    int size;
};

// A result of the given columns and rows, as a query hands it over.
ReportData table(std::initializer_list<Col> cols, const QList<QVector<QVariant>> &rows)
{
    ReportData d;
    fillHeader(d);
    TFieldDefs defs;
    for (const Col &c : cols) {
        TFieldDef f(QString::fromLatin1(c.name), c.type, c.size);
        // Decimal columns get precision 18; their size is taken as the scale.
        if (isDecimalType(c.type))
            f.Precision = 18;
        defs.append(f);
    }
    d.setColumns(defs);
    // Rows are appended in the order given and must match the columns one for one.
    for (const QVector<QVariant> &r : rows)
        d.appendRow(r);
    return d;
}

// Parses decimal text through dec, keeping every digit, which a double literal would not for
// values such as 1234567890123.45.
QVariant amount(const char *text)
{
    return QVariant::fromValue(dec(text));
}

QDateTime stamp(int y, int m, int d, int h = 0, int min = 0)
{
    // UTC, so the timestamp holds exactly the wall-clock time given with no time-zone shift.
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC);
}

// Each cell of the named columns on every page, beside the text its value prints as.
QList<QPair<QString, QString>> cellsOf(const ReportRenderer &r, const QStringList &captions)
{
    QList<QPair<QString, QString>> out;
    // page(p) lays out pages as it reaches them, so this walks the whole report.
    for (int p = 0; p < r.pageCount(); ++p)
        for (const TextItem &t : r.page(p).texts) {
            // Only cells of the listed captions; t.column indexes the laid-out columns, not the
            // result's columns.
            if (t.role != Role::Cell || !captions.contains(r.columns()[size_t(t.column)].caption))
                continue;
            const ColumnLayout &c = r.columns()[size_t(t.column)];
            // Pairs the printed text with the full formatted value, so any pair that differs marks
            // a cut or masked cell.
            out.append({t.text, formatValue(r.data().value(t.row, c.field), c.type, c.format)});
        }
    return out;
}

} // namespace

// Lets ReportData be a data-row column for QFETCH.
Q_DECLARE_METATYPE(rpt::report::ReportData)

class TestRenderer : public QObject {
    Q_OBJECT

private slots:
    // ---- templates ---------------------------------------------------------------

    void parseTemplate_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");   // empty = must parse

        // An empty object is a valid template.
        QTest::newRow("empty object") << QByteArray("{}") << "";
        QTest::newRow("full") << QByteArray(kSalesTemplate) << "";
        QTest::newRow("custom page, landscape, one margin")
            << QByteArray(R"({"page": {"width": 240, "height": 140, "orientation": "landscape", "margins": 8}})") << "";
        // A UTF-8 byte-order mark before the JSON is accepted.
        QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF{\"title\": \"日報\"}") << "";
        // Whitespace alone counts as an empty file.
        QTest::newRow("blank file") << QByteArray(" \n\t ") << "範本檔是空的";
        // A binary file is refused as not JSON.
        QTest::newRow("binary designer file") << QByteArray("TPF0\x0bTppReport") << "不是 JSON";
        QTest::newRow("syntax error names the line")
            << QByteArray("{\n  \"title\": \"x\",\n  \"zebra\": tru\n}") << "第 3 行";
        // The top level must be an object, not an array.
        QTest::newRow("array at the top") << QByteArray("[1, 2]") << "最外層";
        // Unknown keys are refused with the key quoted in the message.
        QTest::newRow("misspelt key") << QByteArray(R"({"colums": []})") << "「colums」";
        QTest::newRow("columns not an array") << QByteArray(R"({"columns": {"field": "A"}})") << "「columns」";
        QTest::newRow("column without field") << QByteArray(R"({"columns": [{"caption": "A"}]})") << "缺少 field";
        QTest::newRow("bad alignment") << QByteArray(R"({"columns": [{"field": "A", "align": "rigth"}]})") << "align";
        // decimals must be a whole number.
        QTest::newRow("fractional decimals") << QByteArray(R"({"columns": [{"field": "A", "decimals": 1.5}]})")
                                             << "整數";
        QTest::newRow("unknown total") << QByteArray(R"({"columns": [{"field": "A", "total": "median"}]})") << "total";
        QTest::newRow("unknown paper") << QByteArray(R"({"page": {"size": "B7"}})") << "不支援的紙張";
        // Margins of 70 mm each side leave only 8 mm of A5's 148 mm width, which is refused.
        QTest::newRow("margins eat the page") << QByteArray(R"({"page": {"size": "A5", "margins": 70}})") << "邊界";
        // A template with rtm version 2 is refused; the fixtures here carry version 1.
        QTest::newRow("newer version") << QByteArray(R"({"rtm": 2})") << "版本";
        QTest::newRow("font size out of range") << QByteArray(R"({"font": {"size": 300}})") << "size";
        // A title line may hold text or left/right parts, never both.
        QTest::newRow("title with text and parts")
            << QByteArray(R"({"title": [{"text": "a", "left": "b"}]})") << "不能同時";
    }
    void parseTemplate()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString why;
        // An empty expected error means the parse must succeed; otherwise it must fail and its
        // message must contain the expected part.
        const auto t = rpt::report::parseTemplate(json, &why);
        if (error.isEmpty()) {
            QVERIFY2(t.has_value(), qPrintable(why));
        } else {
            QVERIFY(!t.has_value());
            QVERIFY2(why.contains(error), qPrintable(why));
        }
    }

    void templateSettingsAreRead()
    {
        QString why;
        // One template with every kind of setting: margins given per side, a column as a bare
        // field name, a column with every option, and a null page footer.
        const auto t = rpt::report::parseTemplate(
            R"({"page": {"size": "Letter", "orientation": "landscape", "margins": {"left": 20, "top": 5}},
                "columns": ["QTY", {"field": "AMOUNT", "width": 30, "align": "center", "decimals": 1,
                                    "thousands": false, "format": "yyyy", "total": "count"}],
                "totals": {"label": "總計"}, "zebra": "#FF0000", "pageFooter": null})",
            &why);
        QVERIFY2(t, qPrintable(why));
        QCOMPARE(t->pageSize.id(), QPageSize::Letter);
        QCOMPARE(t->orientation, QPageLayout::Landscape);
        // Only left and top were given; right and bottom keep 12 mm.
        QCOMPARE(t->marginsMm, QMarginsF(20, 5, 12, 12));
        QCOMPARE(t->columns.size(), 2);
        QCOMPARE(t->columns[0].field, QStringLiteral("QTY"));
        QCOMPARE(t->columns[1].widthMm, 30.0);
        // align, decimals and thousands are optional values, dereferenced here because the
        // template set them.
        QCOMPARE(*t->columns[1].align, Align::Center);
        QCOMPARE(*t->columns[1].decimals, 1);
        QCOMPARE(*t->columns[1].thousands, false);
        QCOMPARE(t->columns[1].total, TotalKind::Count);
        QCOMPARE(t->totalsLabel, QStringLiteral("總計"));
        QCOMPARE(t->zebraColor, qRgb(255, 0, 0));
        // null clears the default page footer on both sides.
        QVERIFY(t->pageFooter.left.isEmpty() && t->pageFooter.right.isEmpty());
    }

    void templateInBig5IsAccepted()
    {
        // The template bytes in code page 950 are not valid UTF-8, and must still be read with the
        // right characters.
        const QByteArray big5 = cp950::fromUnicode(u"{\"title\": \"每日銷售\"}");
        QString why;
        const auto t = rpt::report::parseTemplate(big5, &why);
        QVERIFY2(t, qPrintable(why));
        QCOMPARE(t->title.value(0).text, QStringLiteral("每日銷售"));
    }

    void unusableTemplateFile_data()
    {
        QTest::addColumn<QString>("name");       // file in the temp dir; "" = no path at all
        QTest::addColumn<QByteArray>("content"); // null = do not create
        QTest::addColumn<QString>("reason");

        // No path at all.
        QTest::newRow("no path") << "" << QByteArray() << "沒有指定範本";
        // A path to a file never created.
        QTest::newRow("missing") << "gone.rtm" << QByteArray() << "找不到檔案";
        QTest::newRow("empty") << "empty.rtm" << QByteArray("") << "範本檔是空的";
        QTest::newRow("malformed") << "bad.rtm" << QByteArray("{\"title\": ") << "JSON 格式錯誤";
        // The "<dir>" content stands for making a folder of that name instead of a file.
        QTest::newRow("a folder") << "folder.rtm" << QByteArray("<dir>") << "資料夾";
    }
    void unusableTemplateFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // An empty name gives an empty path, not the temporary folder itself.
        const QString path = name.isEmpty() ? QString() : dir.filePath(name);
        if (content == "<dir>") {
            QVERIFY(QDir().mkpath(path));
        } else if (!content.isNull()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // 40 rows, so the total line "共 40 筆" can be checked.
        auto r = renderFile(salesByDay(40), path);
        QVERIFY(!r->templateLoad().ok);

        // Page 1 says why, in the words the shop sees; the report is still complete.
        const QStringList notice = r->page(0).texts_of(Role::Notice);
        // The notice pieces are joined, as one notice may be split over several text items.
        QVERIFY(!notice.isEmpty());
        const QString said = notice.join(QString());
        QVERIFY2(said.contains(QStringLiteral("無法使用報表範本")) && said.contains(reason)
                     && said.contains(QStringLiteral("已使用預設版面")),
                 qPrintable(said));
        // The notice also names the file, except where there was no path.
        if (!path.isEmpty())
            QVERIFY2(said.contains(QFileInfo(path).fileName()), qPrintable(said));
        // Only page 1 carries the notice.
        for (int p = 1; p < r->pageCount(); ++p)
            QVERIFY(r->page(p).texts_of(Role::Notice).isEmpty());

        // The built-in layout: every result column, the store and company, footer, page numbers.
        QCOMPARE(int(r->columns().size()), r->data().columns().size());
        // The fallback header shows the header fields: the store name and the start of the period.
        const PageContent first = r->page(0);
        QVERIFY(first.texts_of(Role::Title).contains(QStringLiteral("大同生活百貨股份有限公司")));
        QVERIFY(first.texts_of(Role::PageHeader).join(u'|').contains(QStringLiteral("台北忠孝門市")));
        QVERIFY(first.texts_of(Role::PageHeader).join(u'|').contains(QStringLiteral("2024/03/01")));
        const PageContent last = r->page(r->pageCount() - 1);
        QVERIFY(last.texts_of(Role::Footer).contains(QStringLiteral("本報表金額均含稅。")));
        // The total line counts the 40 rows.
        QVERIFY(last.texts_of(Role::Total).join(QString()).contains(QStringLiteral("共 40 筆")));
        // Page 1's footer already shows the final page count, as pageCount() in the loop above
        // forced the whole layout.
        QVERIFY(first.texts_of(Role::PageFooter)
                    .contains(QStringLiteral("第 1 頁 / 共 %1 頁").arg(r->pageCount())));
    }

    // Opening a pipe would wait for a writer forever: the built-in layout is used and
    // says why.
    void templateThatIsAPipeFallsBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sales.rtm"));
        // A FIFO readable and writable by the owner; nothing ever opens it for writing, so a plain
        // open for reading would block.
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        // loadTemplate must come back at once with a reason instead of waiting.
        const TemplateLoad load = loadTemplate(path);
        QVERIFY(!load.ok);
        QVERIFY2(load.error.contains(QStringLiteral("不是一般檔案")), qPrintable(load.error));
        // No template columns were read, so the built-in layout is used.
        QVERIFY(!load.tpl.columnsGiven);
    }

    void demoTemplatesParse()
    {
        // The shipped demo templates, found relative to the test data folder.
        const QDir dir(QStringLiteral(RPT_TEST_DATA "/../../demo/templates"));
        const QStringList files = dir.entryList({QStringLiteral("*.rtm")}, QDir::Files);
        // At least three files, so a moved folder cannot pass with nothing to check.
        QVERIFY(files.size() >= 3);
        for (const QString &f : files) {
            const TemplateLoad load = loadTemplate(dir.filePath(f));
            QVERIFY2(load.ok, qPrintable(f + QStringLiteral(": ") + load.error));
            QVERIFY2(load.tpl.columnsGiven, qPrintable(f));
            // A warning in a shipped template fails too, with the warnings joined into the
            // message.
            QVERIFY2(load.tpl.warnings.isEmpty(), qPrintable(f + QStringLiteral(": ") + load.tpl.warnings.join(u'|')));
        }
    }

    void wideResultTurnsTheBuiltInLayoutSideways()
    {
        ReportData d;
        fillHeader(d);
        // Twelve wide-string columns of size 30, too wide for a portrait page.
        for (int c = 0; c < 12; ++c)
            addColumn(d, QStringLiteral("COLUMN_%1").arg(c), ftWideString, 30);
        for (int r = 0; r < 5; ++r) {
            QVector<QVariant> row;
            for (int c = 0; c < 12; ++c)
                row << QStringLiteral("第 %1 列第 %2 欄的內容").arg(r).arg(c);
            d.appendRow(row);
        }
        auto r = renderFile(std::move(d), QString());
        // Landscape is chosen for a result this wide.
        QCOMPARE(r->pageLayout().orientation(), QPageLayout::Landscape);
        // Squeezed to the paper: nothing runs past the right margin.
        const ColumnLayout &lastCol = r->columns().back();
        // The last column ends within the page width less 12 mm on each side, with one unit of
        // slack for rounding.
        QVERIFY(lastCol.x + lastCol.width <= r->pageSizeUnits().width() - 2 * 12 * kUnitsPerMm + 1);
    }

    // The built-in layout over wide results: amounts, dates and codes print in full
    // while long texts give way.
    void builtInLayoutKeepsNumbersAndCodesWhole_data()
    {
        QTest::addColumn<ReportData>("data");
        QTest::addColumn<QStringList>("whole");   // captions of the columns never cut
        QTest::addColumn<QString>("givesWay");    // a text column that is shortened

        // A long mixed-language text repeated three times, so it must give way at any page width.
        const QString requirement = QStringLiteral(
            "應徵者需具備大學以上學歷，五年以上門市管理經驗，熟悉進銷存系統與報表分析，"
            "能夠帶領十人以上團隊並處理顧客申訴。Fluent English and Mandarin required; "
            "knowledge of retail accounting, stock control and scheduling is a plus. ").repeated(3);
        const QString remarks = QStringLiteral("每年考核兩次，績效優良者另發獎金；試用期三個月，期滿考核通過後正式任用。").repeated(4);
        // One amount beside a memo and a wide memo; the amount must print in full.
        QTest::newRow("an amount beside two long texts")
            << (table(
                   {{"JOB_REQUIREMENT", ftMemo, 0}, {"REMARKS", ftWideMemo, 0}, {"SALARY", ftBCD, 2}},
                   {{requirement, remarks, amount("105900.00")},
                    {requirement.left(40), remarks, amount("53793.00")},
                    {requirement, remarks.left(10), amount("99000.00")}}))
            << QStringList{QStringLiteral("SALARY")} << u"JOB_REQUIREMENT"_s;

        // Orders: codes, integers, timestamps with NULLs, a small and a nine-decimal scale, one
        // negative amount. givesWay is empty, so no column is checked for shortening.
        QTest::newRow("orders")
            << (table(
                   {{"PO_NUMBER", ftFixedChar, 8}, {"CUST_NO", ftInteger, 0}, {"SALES_REP", ftSmallint, 0},
                    {"ORDER_STATUS", ftString, 7}, {"ORDER_DATE", ftTimeStamp, 0}, {"SHIP_DATE", ftTimeStamp, 0},
                    {"DATE_NEEDED", ftTimeStamp, 0}, {"PAID", ftFixedChar, 1}, {"QTY_ORDERED", ftInteger, 0},
                    {"TOTAL_VALUE", ftBCD, 2}, {"DISCOUNT", ftFloat, 0}, {"ITEM_TYPE", ftString, 12},
                    {"AGED", ftBCD, 9}},
                   {{u"V91E0210"_s, 1004, 11, u"shipped"_s, stamp(1991, 3, 4), stamp(1991, 3, 5, 14, 30),
                     QVariant(), u"y"_s, 10, amount("5000.00"), 0.1, u"hardware"_s, amount("1.000000000")},
                    {u"V92E0340"_s, 1004, 11, u"shipped"_s, stamp(1992, 10, 15), stamp(1992, 10, 16),
                     stamp(1992, 10, 17), u"y"_s, 7, amount("70000.00"), 0.0, u"hardware"_s,
                     amount("1.000000000")},
                    {u"V9333005"_s, 1002, 11, u"shipped"_s, stamp(1993, 2, 3), stamp(1993, 3, 3), QVariant(),
                     u"y"_s, 2, amount("600.50"), 0.0, u"software"_s, amount("28.041666666")},
                    {u"V93N5822"_s, 1015, 137, u"shipped"_s, stamp(1993, 12, 18), stamp(1994, 1, 14),
                     QVariant(), u"n"_s, 2, amount("20000.00"), 0.1, u"software"_s, amount("-27.041666666")}}))
            << QStringList{u"PO_NUMBER"_s, u"CUST_NO"_s, u"QTY_ORDERED"_s, u"TOTAL_VALUE"_s, u"DISCOUNT"_s,
                           u"AGED"_s, u"ORDER_DATE"_s, u"SHIP_DATE"_s, u"ITEM_TYPE"_s}
            << QString();

        // Employees: the ADDRESS column holds one long address and is the column that must be
        // shortened.
        QTest::newRow("employees")
            << (table(
                   {{"EMP_NO", ftSmallint, 0}, {"FIRST_NAME", ftString, 15}, {"LAST_NAME", ftString, 20},
                    {"PHONE_EXT", ftString, 4}, {"HIRE_DATE", ftTimeStamp, 0}, {"DEPT_NO", ftFixedChar, 3},
                    {"JOB_CODE", ftString, 5}, {"JOB_GRADE", ftSmallint, 0}, {"JOB_COUNTRY", ftString, 15},
                    {"SALARY", ftBCD, 2}, {"FULL_NAME", ftString, 37}, {"ADDRESS", ftWideString, 80}},
                   {{2, u"Robert"_s, u"Nelson"_s, u"250"_s, stamp(1988, 12, 28), u"600"_s, u"VP"_s, 2, u"USA"_s,
                     amount("105900.00"), u"Nelson, Robert"_s,
                     u"桃園市中壢區中大路 300 號 工程二館 4 樓 412 室（請由側門進入，警衛室登記後上樓）"_s},
                    {4, u"Bruce"_s, u"Young"_s, u"233"_s, stamp(1988, 12, 28), u"621"_s, u"Eng"_s, 2, u"USA"_s,
                     amount("97500.00"), u"Young, Bruce"_s, u"新竹市東區光復路二段 101 號"_s},
                    {145, u"Mark"_s, u"Guckenheimer"_s, u"221"_s, stamp(1994, 5, 2), u"622"_s, u"Eng"_s, 5,
                     u"USA"_s, amount("32000.00"), u"Guckenheimer, Mark"_s, u"台南市東區大學路 1 號"_s}}))
            << QStringList{u"EMP_NO"_s, u"HIRE_DATE"_s, u"SALARY"_s, u"DEPT_NO"_s,
                           u"JOB_COUNTRY"_s, u"LAST_NAME"_s}
            << u"ADDRESS"_s;
    }
    void builtInLayoutKeepsNumbersAndCodesWhole()
    {
        QFETCH(ReportData, data);
        QFETCH(QStringList, whole);
        QFETCH(QString, givesWay);
        // data is copied, not moved, as its rowCount is used below.
        auto r = renderFile(data, QString());
        QCOMPARE(r->pageLayout().orientation(), QPageLayout::Landscape);
        const auto cells = cellsOf(*r, whole);
        // Every row of every kept column appears once: 9 columns × 4 rows = 36 cells for the
        // orders row.
        QCOMPARE(cells.size(), whole.size() * data.rowCount());
        // Each printed cell equals the full formatted value, so none was cut or masked.
        for (const auto &[shown, value] : cells)
            QCOMPARE(shown, value);
        const QString notes = r->notices().join(u'\n');
        // No "###" mask was needed in any column.
        QVERIFY2(!notes.contains(u"###"_s), qPrintable(notes));
        // The texts that gave way are shortened, and the table still ends at the margin.
        if (!givesWay.isEmpty()) {
            const auto shortened = cellsOf(*r, {givesWay});
            // At least one cell of that column ends in an ellipsis.
            QVERIFY(std::any_of(shortened.begin(), shortened.end(), [](const auto &c) { return c.first.endsWith(u'…'); }));
        }
        const ColumnLayout &last = r->columns().back();
        // The table still ends within 12 mm of the right edge.
        QVERIFY(last.x + last.width <= r->pageSizeUnits().width() - 2 * 12 * kUnitsPerMm + 1);
    }

    void amountsThatCannotFitAreMaskedAndNamed()
    {
        // Eighteen columns of thirteen-digit amounts: no A4 page holds them all.
        QList<QVector<QVariant>> rows;
        // Three rows: a store name, then amounts alternating 5.00 in even columns and
        // 1234567890123.45 in odd ones.
        for (int r = 0; r < 3; ++r) {
            QVector<QVariant> row{u"店 %1"_s.arg(r)};
            for (int c = 0; c < 18; ++c)
                row << amount(c % 2 ? "1234567890123.45" : "5.00");
            rows << row;
        }
        // The STORE column alone first, with no rows, so the amount columns can be added before
        // any row exists.
        ReportData d = table({{"STORE", ftWideString, 10}}, {});
        TFieldDefs defs = d.columns();
        for (int c = 0; c < 18; ++c)
            defs.Add(u"AMOUNT_%1"_s.arg(c, 2, 10, QChar(u'0')), ftBCD, 2);
        d.setColumns(defs);
        for (const QVector<QVariant> &row : rows)
            d.appendRow(row);
        auto r = renderFile(std::move(d), QString());

        QStringList masked;
        // Collects the captions of the masked cells on page 1.
        for (const TextItem &t : r->page(0).texts)
            if (t.role == Role::Cell && t.text == u"###"_s)
                masked << r->columns()[size_t(t.column)].caption;
        QVERIFY(!masked.isEmpty());
        const QString notes = r->notices().join(u'\n');
        QVERIFY2(notes.contains(u"###"_s), qPrintable(notes));
        for (const QString &caption : masked)
            QVERIFY2(notes.contains(caption), qPrintable(caption + u": "_s + notes));
        // The notice is on page 1, and a small amount still prints where it fits.
        QVERIFY(r->page(0).texts_of(Role::Notice).join(QString()).contains(u"###"_s));
        // A small amount still prints where its column is wide enough.
        QVERIFY(r->page(0).texts_of(Role::Cell).contains(u"5.00"_s));
    }

    void templateColumnsMissingFromResult()
    {
        // Four template columns, one of them a field the result lacks and one a second SALE_DATE
        // in lower case with a sum.
        auto r = render(salesByDay(3), R"({"columns": [
            {"field": "SALE_DATE"}, {"field": "NO_SUCH"}, {"field": "AMOUNT", "total": "sum"},
            {"field": "sale_date", "caption": "again", "total": "sum"}]})");
        // NO_SUCH is dropped and sale_date matches SALE_DATE, leaving three.
        QCOMPARE(int(r->columns().size()), 3);   // field names match ignoring case
        const QString notes = r->notices().join(u'\n');
        QVERIFY2(notes.contains(QStringLiteral("NO_SUCH")), qPrintable(notes));
        // A sum on the date column is refused with a notice.
        QVERIFY2(notes.contains(QStringLiteral("無法加總")), qPrintable(notes));
        QCOMPARE(r->page(0).texts_of(Role::Notice).isEmpty(), false);

        // When no template column matches, every result column is shown instead.
        auto none = render(salesByDay(3), R"({"columns": [{"field": "X"}, {"field": "Y"}]})");
        QCOMPARE(int(none->columns().size()), none->data().columns().size());
    }

    // ---- page breaking -----------------------------------------------------------

    void pagesCoverEveryRowOnce_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("one page") << 30;
        // 400 rows run over many pages.
        QTest::newRow("many pages") << 400;
    }
    void pagesCoverEveryRowOnce()
    {
        QFETCH(int, rows);
        auto r = render(salesByDay(rows), kSalesTemplate);
        const int n = r->pageCount();
        QVERIFY(n >= 1);
        // next is the row expected next across all pages, so rows must come in order, none skipped
        // or repeated.
        int next = 0;
        // The page height less the 15 mm template margin.
        const double bottom = r->pageSizeUnits().height() - 15 * kUnitsPerMm;
        for (int p = 0; p < n; ++p) {
            const PageContent pc = r->page(p);
            QList<int> seen;
            for (const TextItem &t : pc.texts) {
                // Column 0 cells stand for their row, one per row.
                if (t.role == Role::Cell && t.column == 0)
                    seen << t.row;
                // Nothing is drawn below the bottom margin.
                QVERIFY2(t.rect.bottom() <= bottom + 1, qPrintable(QStringLiteral("page %1: %2").arg(p + 1).arg(t.text)));
            }
            for (int row : seen)
                QCOMPARE(row, next++);
            // Header, headings and page number on every page; title only on the first.
            QCOMPARE(pc.texts_of(Role::PageHeader).join(u'|'),
                     QStringLiteral("門市：台北忠孝門市|期間：2024/03/01 ~ 2024/03/31"));
            QVERIFY(pc.texts_of(Role::Heading).contains(QStringLiteral("銷售金額")));
            QCOMPARE(pc.texts_of(Role::Title).isEmpty(), p != 0);
            QVERIFY(pc.texts_of(Role::PageFooter).contains(QStringLiteral("第 %1 頁 / 共 %2 頁").arg(p + 1).arg(n)));
            // Totals only at the very end.
            QCOMPARE(pc.texts_of(Role::Total).isEmpty(), p != n - 1);
        }
        // Every row was seen exactly once.
        QCOMPARE(next, rows);
        // An empty result still gives one page, carrying a no-data text.
        if (rows == 0)
            QVERIFY(r->page(0).texts_of(Role::NoRows).contains(QStringLiteral("（查無資料）")));
    }

    void fullPagesHoldTheSameNumberOfRows()
    {
        auto r = render(salesByDay(500), kSalesTemplate);
        const int perPage = r->rowsPerFullPage();
        // More than 20 rows fit a full page of this template.
        QVERIFY(perPage > 20);
        const auto &s = r->slices();
        // Only the middle pages are held to perPage; the first carries the title and the last two
        // are left out of the check.
        for (size_t p = 1; p + 2 < s.size(); ++p)
            QCOMPARE(s[p].rowCount, perPage);
        QVERIFY(s[0].rowCount < perPage);   // the title takes room on page 1
        int total = 0;
        for (const PageSlice &x : s)
            total += x.rowCount;
        // The slices together hold all 500 rows.
        QCOMPARE(total, 500);
    }

    void endOfReportNeverStandsAlone()
    {
        // Row counts around the point where the first page fills up exactly.
        for (int rows = 30; rows <= 80; ++rows) {
            // Row counts from 30 to 80 cross the point where page 1 fills up exactly, where the
            // totals could be pushed alone onto a new page.
            auto r = render(salesByDay(rows), kSalesTemplate);
            const PageSlice &last = r->slices().back();
            // The last page has the totals and at least one row beside them.
            QVERIFY2(last.totals, qPrintable(QString::number(rows)));
            QVERIFY2(last.rowCount > 0, qPrintable(QStringLiteral("%1 rows: totals alone on the last page").arg(rows)));
        }
    }

    void pagesLaidOutInSlicesMatchOneFullLayout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("plain") << u"plain"_s;
        QTest::newRow("groups over pages") << u"grouped"_s;
        QTest::newRow("built-in layout") << u"built-in"_s;
        QTest::newRow("footer over pages") << u"footer"_s;
    }
    void pagesLaidOutInSlicesMatchOneFullLayout()
    {
        QFETCH(QString, kind);
        // Builds the same report afresh each time, so all three renderers start from the same
        // state.
        const auto make = [&] {
            // Groups by SALE_DATE with repeated headers and a footer; {pages} in the page footer
            // makes page text depend on the final count.
            if (kind == u"grouped")
                return render(wideSales(1000), R"({"groups": [{"field": "SALE_DATE", "repeatHeader": true,
                    "footer": true}], "columns": [{"field": "LINE_NO"}, {"field": "AMOUNT", "total": "sum"}],
                    "pageFooter": {"right": "{page}/{pages}"}})");
            // A path that does not exist takes the built-in layout.
            if (kind == u"built-in")
                return renderFile(wideSales(300), u"/no/such/template.rtm"_s);
            // 500 rows for the plain kind; 40 for the footer kind, where the footer supplies the
            // extra pages.
            ReportData d = salesByDay(kind == u"plain" ? 500 : 40);
            if (kind == u"footer") {
                QStringList lines;
                for (int i = 1; i <= 120; ++i)
                    lines << QStringLiteral("第 %1 條注意事項").arg(i);
                // Header field 13 is the footer text, here 120 lines.
                d.header[13] = lines.join(u'\n');
            }
            return render(std::move(d), kSalesTemplate);
        };
        // Laid out in one go by slices(), the reference for both partial ways.
        auto whole = make();
        const std::vector<PageSlice> expected = whole->slices();
        // At least three pages, so both partial ways have pages between start and end.
        QVERIFY(expected.size() >= 3);

        // One page per slice of time, with pages drawn between the slices.
        auto sliced = make();
        int calls = 0;
        // With a zero deadline each call lays out exactly one page and returns false until the
        // call that finishes the last page, which returns true.
        while (!sliced->layOutSome(QDeadlineTimer(0))) {
            ++calls;
            // Drawing the page just laid out, between slices, must not change what the later
            // slices lay out.
            QCOMPARE(sliced->pagesLaidOut(), calls);
            (void)sliced->page(sliced->pagesLaidOut() - 1);
        }
        // One call per page, the last one counted by the +1.
        QCOMPARE(calls + 1, int(expected.size()));

        auto jumped = make();
        // Layout is asked for page 1 first and then for every page; the test expects true and then
        // false from the two calls.
        QVERIFY(jumped->layOutUntil(1));
        QVERIFY(!jumped->layOutUntil(int(expected.size())));

        // Both partial layouts must match the whole one slice by slice: items, rows, repeated
        // groups, totals and footer lines.
        for (const auto *r : {sliced.get(), jumped.get()}) {
            QCOMPARE(r->pageCount(), whole->pageCount());
            for (size_t p = 0; p < expected.size(); ++p) {
                const PageSlice &a = r->slices()[p], &b = expected[p];
                QVERIFY2(a.firstItem == b.firstItem && a.itemCount == b.itemCount && a.firstRow == b.firstRow
                             && a.rowCount == b.rowCount && a.repeatedGroups == b.repeatedGroups
                             && a.totals == b.totals && a.firstFooterLine == b.firstFooterLine
                             && a.footerLineCount == b.footerLineCount,
                         qPrintable(QStringLiteral("page %1").arg(p + 1)));
                // The texts of the content roles must match page by page too; headers and notices
                // are left out of this comparison.
                const PageContent x = r->page(int(p)), y = whole->page(int(p));
                for (Role role : {Role::Cell, Role::GroupHeader, Role::Subtotal, Role::Total, Role::Footer,
                                  Role::PageFooter})
                    QCOMPARE(x.texts_of(role), y.texts_of(role));
            }
        }
    }

    void pageTotalWaitsForTheCount()
    {
        auto r = render(salesByDay(500), kSalesTemplate);
        // Page 1 alone is laid out to draw it; the total is not known yet.
        QVERIFY(r->page(0).texts_of(Role::PageFooter).contains(u"第 1 頁 / 共 … 頁"_s));
        // Only page 1 is laid out, and {pages} shows an ellipsis until the count is known.
        QCOMPARE(r->pagesLaidOut(), 1);
        QVERIFY(!r->layoutComplete());
        // The same holds for {pages} in any text expanded now.
        QCOMPARE(r->expand(u"{page}/{pages}"_s, 0), u"1/…"_s);
        // pageCount() finishes the layout.
        const int n = r->pageCount();
        QVERIFY(r->layoutComplete());
        // Page 1 drawn again now shows the real count.
        QVERIFY(r->page(0).texts_of(Role::PageFooter).contains(QStringLiteral("第 1 頁 / 共 %1 頁").arg(n)));
    }

    void longFooterFlowsOverPages()
    {
        ReportData d = salesByDay(10);
        QStringList lines;
        // 150 footer lines, far more than one page holds.
        for (int i = 1; i <= 150; ++i)
            lines << QStringLiteral("第 %1 條注意事項").arg(i);
        d.header[13] = lines.join(u'\n');
        auto r = render(std::move(d), kSalesTemplate);
        QStringList printed;
        for (int p = 0; p < r->pageCount(); ++p)
            printed << r->page(p).texts_of(Role::Footer);
        // Every footer line printed once, in order, across the pages.
        QCOMPARE(printed, lines);
        // The footer alone pushes the report to at least three pages.
        QVERIFY(r->pageCount() >= 3);
    }

    // A value of megabytes lays out no more than a line across the page can show, in the
    // built-in layout (measured) and in a template's fixed width (not measured).
    void hugeCellIsCutToWhatALineShows_data()
    {
        // The field type is kept as int so it can be a data-row column.
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("json");   // empty: the built-in layout
        QTest::newRow("ansi memo, built-in layout") << int(ftMemo) << QByteArray();
        QTest::newRow("wide memo, built-in layout") << int(ftWideMemo) << QByteArray();
        QTest::newRow("ansi memo, template width")
            << int(ftMemo) << QByteArray(R"({"columns": [{"field": "NOTE", "width": 60}, "ID"]})");
        QTest::newRow("wide memo, template width")
            << int(ftWideMemo) << QByteArray(R"({"columns": [{"field": "NOTE", "width": 60}, "ID"]})");
    }
    void hugeCellIsCutToWhatALineShows()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, json);
        // A NOTE column of the row's memo type and an ID column beside it.
        ReportData d;
        fillHeader(d);
        addColumn(d, u"NOTE"_s, TFieldType(type));
        addColumn(d, u"ID"_s, ftInteger);
        const QString huge = u"退貨須附發票 returned goods need the invoice, "_s.repeated(100000);   // 4 MB
        // One huge value and one short value.
        d.appendRow({huge, 1});
        d.appendRow({u"短"_s, 2});
        // Empty json takes the built-in layout; otherwise the template's 60 mm NOTE column.
        auto r = json.isEmpty() ? renderFile(std::move(d), QString()) : render(std::move(d), json);
        const PageContent pc = r->page(0);
        QStringList notes;
        for (const TextItem &t : pc.texts)
            if (t.role == Role::Cell && r->columns()[size_t(t.column)].caption == u"NOTE"_s)
                notes << t.text;
        // Both rows' NOTE cells are there.
        QCOMPARE(notes.size(), 2);
        // The huge one is shortened, with an ellipsis, to under 1000 characters.
        QVERIFY2(notes[0].endsWith(u'…') && notes[0].size() < 1000, qPrintable(notes[0].left(80)));
        // What is shown is the start of the value, ellipsis removed.
        QVERIFY(huge.startsWith(notes[0].chopped(1)));
        QCOMPARE(notes[1], u"短"_s);
        // The ID column beside it still prints.
        QVERIFY(pc.texts_of(Role::Cell).contains(u"2"_s));
        const QString notice = pc.texts_of(Role::Notice).join(QString());
        // The notice names the column and shows the ellipsis.
        QVERIFY2(notice.contains(u"NOTE"_s) && notice.contains(u'…'), qPrintable(notice));
    }

    // A footer memo of 300,000 characters: wrapped to the page in full lines, no more of
    // it than a page can show, and the cut said on page 1.
    void hugeFooterIsWrappedAndCut()
    {
        ReportData d = salesByDay(3);
        const QString memo = u"退貨須附發票，整箱退回者另附出貨單。Returned goods need the invoice and the packing list. "_s
                                 .repeated(5000);
        // 5000 repeats give at least 300,000 characters.
        QVERIFY(memo.size() >= 300000);
        // Header field 13 is the footer text.
        d.header[13] = memo;
        auto r = render(std::move(d), kSalesTemplate);
        QStringList lines;
        for (int p = 0; p < r->pageCount(); ++p)
            lines << r->page(p).texts_of(Role::Footer);
        // More than 100 lines print, the last ending in an ellipsis to say the rest was cut.
        QVERIFY(lines.size() > 100);
        QVERIFY(lines.last().endsWith(u'…'));
        QString printed = lines.join(QString());
        // Drops the ellipsis before comparing.
        printed.chop(1);
        QString whole = memo;
        // Spaces are removed from both sides, as a wrap at a word break may drop a space.
        whole.remove(u' ');
        // Less than half the memo prints, so it was cut, and what prints is its start.
        QVERIFY(printed.remove(u' ').size() < whole.size() / 2);
        QVERIFY(whole.startsWith(printed));
        // Lines fill the width, and Latin words are never split.
        QFontMetricsF fm(r->font(0));
        const double width = r->pageSizeUnits().width() - 2 * 15 * kUnitsPerMm;
        // Every line but the last, which carries the ellipsis.
        for (const QString &l : lines.mid(0, lines.size() - 1)) {
            // No line is wider than the page less 15 mm margins each side, with one unit of slack.
            QVERIFY(fm.horizontalAdvance(l) * kFontUnit <= width + 1);
            // A line ending on a letter must end on CJK (0x2E80 and above) or on a whole word of
            // the memo, so no Latin word is broken across lines.
            QVERIFY2(!l.back().isLetter() || l.back().unicode() >= 0x2E80 || l.endsWith(u"invoice"_s)
                         || l.endsWith(u"Returned"_s) || l.endsWith(u"goods"_s) || l.endsWith(u"need"_s)
                         || l.endsWith(u"the"_s) || l.endsWith(u"and"_s) || l.endsWith(u"packing"_s) || l.endsWith(u"list"_s),
                     qPrintable(l));
        }
        const QString notice = r->page(0).texts_of(Role::Notice).join(QString());
        // Page 1's notice says the footer was cut.
        QVERIFY2(notice.contains(u"表尾"_s) && notice.contains(u'…'), qPrintable(notice));
    }

    void totalsAreExact()
    {
        ReportData d;
        fillHeader(d);
        addColumn(d, QStringLiteral("AMOUNT"), ftBCD, 2);
        addColumn(d, QStringLiteral("QTY"), ftLargeint);
        addColumn(d, QStringLiteral("NOTE"), ftWideString, 10);
        // 10,000 × 0.01 plus an amount beyond double precision: a double would lose the cents.
        d.appendRow({QVariant::fromValue(dec("12345678901234567.89")), qlonglong(1), QStringLiteral("x")});
        // 10,000 × 0.01 adds exactly 100.00: 12345678901234567.89 + 100.00 =
        // 12,345,678,901,234,667.89.
        for (int i = 0; i < 10000; ++i)
            d.appendRow({QVariant::fromValue(dec("0.01")), qlonglong(2), i % 2 ? QVariant() : QVariant("y")});
        d.appendRow({QVariant(), QVariant(), QVariant()});   // NULLs add nothing
        auto r = render(std::move(d), R"({"columns": [
            {"field": "AMOUNT", "thousands": true, "total": "sum"},
            {"field": "QTY", "total": "sum"},
            {"field": "NOTE", "total": "count"}]})");
        const QStringList totals = r->page(r->pageCount() - 1).texts_of(Role::Total);
        QVERIFY2(totals.contains(QStringLiteral("12,345,678,901,234,667.89")), qPrintable(totals.join(u'|')));
        // QTY: 1 + 10,000 × 2 = 20001, printed without grouping as that column sets no thousands.
        QVERIFY2(totals.contains(QStringLiteral("20001")), qPrintable(totals.join(u'|')));
        QVERIFY2(totals.contains(QStringLiteral("5,001")), qPrintable(totals.join(u'|')));
    }

    // ---- groups, totals of every kind, styles, logo --------------------------------

    void groupsWithSubtotalsAndAPagePerRegion()
    {
        auto r = render(groupedSales(), groupedSalesTemplate());
        // A clean template run: no notices at all.
        QVERIFY2(r->notices().isEmpty(), qPrintable(r->notices().join(u'|')));
        // Two pages, one per region.
        QCOMPARE(r->pageCount(), 2);   // one page per region
        const PageContent p1 = r->page(0), p2 = r->page(1);
        QCOMPARE(p1.texts_of(Role::GroupHeader),
                 (QStringList{u"區域：北區"_s, u"門市：001 台北忠孝（3 筆）"_s, u"門市：002 台北信義（2 筆）"_s}));
        QCOMPARE(p2.texts_of(Role::GroupHeader), (QStringList{u"區域：南區"_s, u"門市：101 高雄左營（4 筆）"_s}));
        // Subtotal rows: label, count, latest date, quantity, amount, exact average
        // (503.085 rounds half away from zero).
        QCOMPARE(p1.texts_of(Role::Subtotal),
                 (QStringList{u"台北忠孝 小計"_s, u"3"_s, u"2024/03/03"_s, u"6"_s, u"380.25"_s, u"126.75"_s,
                              u"台北信義 小計"_s, u"2"_s, u"2024/03/02"_s, u"9"_s, u"110.30"_s, u"55.15"_s,
                              u"北區 小計"_s, u"5"_s, u"2024/03/03"_s, u"15"_s, u"490.55"_s, u"98.11"_s}));
        // South: 2,012.34 / 4 = 503.085, printed 503.09.
        QCOMPARE(p2.texts_of(Role::Subtotal),
                 (QStringList{u"高雄左營 小計"_s, u"4"_s, u"2024/03/04"_s, u"4"_s, u"2,012.34"_s, u"503.09"_s,
                              u"南區 小計"_s, u"4"_s, u"2024/03/04"_s, u"4"_s, u"2,012.34"_s, u"503.09"_s}));
        QVERIFY(p1.texts_of(Role::Total).isEmpty());
        // All nine rows: 2,502.89 / 9 = 278.0988…, printed 278.10; north above is 490.55 / 5 =
        // 98.11.
        QCOMPARE(p2.texts_of(Role::Total),
                 (QStringList{u"總計"_s, u"9"_s, u"2024/03/04"_s, u"19"_s, u"2,502.89"_s, u"278.10"_s}));

        // The styles: the refund in red, the amounts above 999 bold, the rest plain.
        const int amountColumn = 4;
        // Column 4 is AMOUNT among the laid-out columns.
        for (const PageContent *pc : {&p1, &p2})
            for (const TextItem &t : pc->texts) {
                if (t.role != Role::Cell || t.column != amountColumn)
                    continue;
                const bool refund = t.text == u"-20.25", big = t.text == u"999.99" || t.text == u"1,000.00";
                // Colour and boldness come from the column's style rules.
                QCOMPARE(t.color, refund ? qRgb(0xC0, 0, 0) : qRgb(0, 0, 0));
                QCOMPARE(r->font(t.font).bold(), big);
            }

        QTemporaryDir dir;
        const QString path = dir.filePath(u"grouped.pdf"_s);
        QString error;
        QVERIFY2(r->writePdf(path, &error), qPrintable(error));
        const QString text = pdfText(path);
        if (text.isEmpty())
            QSKIP("pdftotext not installed: text content not checked");
        // pdftotext separates pages with form feeds.
        const QStringList pages = text.split(u'\f');
        QVERIFY(pages.size() >= 2);
        for (const QString &want : {u"區域：北區"_s, u"門市：001 台北忠孝"_s, u"台北信義 小計"_s, u"490.55"_s, u"00123"_s})
            QVERIFY2(pages[0].contains(want), qPrintable(want));
        for (const QString &want : {u"區域：南區"_s, u"南區 小計"_s, u"2,012.34"_s, u"總計"_s, u"2,502.89"_s, u"278.10"_s})
            QVERIFY2(pages[1].contains(want), qPrintable(want));
        // Nothing of the south appears on page 1.
        QVERIFY(!pages[0].contains(u"南區"_s));
    }

    void groupHeaderRepeatsOnContinuedPages()
    {
        // 400 rows a day: every day's group runs over several pages.
        auto r = render(wideSales(1000), R"({"groups": [{"field": "SALE_DATE", "repeatHeader": true}],
            "columns": [{"field": "LINE_NO"}, {"field": "AMOUNT", "total": "sum"}]})");
        // More than four pages, so several days run past a page end.
        QVERIFY(r->pageCount() > 4);
        int rows = 0, continued = 0;
        for (int p = 0; p < r->pageCount(); ++p) {
            const PageSlice &s = r->slices()[size_t(p)];
            rows += s.rowCount;
            const QStringList heads = r->page(p).texts_of(Role::GroupHeader);
            // A page that opens with a new group needs no continued header.
            const bool startsWithGroup = s.itemCount > 0 && r->item(s.firstItem).kind == BodyItem::GroupHeader;
            // Every other page past the first that has rows must start with the group header
            // marked "（續）".
            if (p > 0 && s.rowCount > 0 && !startsWithGroup) {
                QVERIFY2(!heads.isEmpty() && heads.first().endsWith(u"（續）"_s), qPrintable(heads.join(u'|')));
                ++continued;
            }
        }
        QCOMPARE(rows, 1000);
        // At least three pages carry a continued header.
        QVERIFY(continued >= 3);
        // 1000 rows at 400 a day make three days.
        QCOMPARE(r->groups().size(), size_t(3));
        // The last subtotal on the last page is the last group's second total, its AMOUNT sum.
        QCOMPARE(r->page(r->pageCount() - 1).texts_of(Role::Subtotal).last(),
                 QString(r->groups().back().totals[1].text));
    }

    void columnLinesStopAtGroupHeaders()
    {
        QJsonObject json = QJsonDocument::fromJson(groupedSalesTemplate()).object();
        // The grouped template with grid lines turned on.
        json[u"gridLines"_s] = true;
        auto r = render(groupedSales(), QJsonDocument(json).toJson());
        const PageContent p = r->page(0);
        int headers = 0, verticals = 0;
        for (const TextItem &t : p.texts) {
            if (t.role != Role::GroupHeader)
                continue;
            ++headers;
            // For each group header, no vertical line (x1 == x2) may cross its rectangle, allowing
            // half a unit.
            for (const LineItem &l : p.lines)
                if (l.line.x1() == l.line.x2())
                    QVERIFY2(l.line.y2() <= t.rect.top() + 0.5 || l.line.y1() >= t.rect.bottom() - 0.5,
                             qPrintable(t.text));
        }
        for (const LineItem &l : p.lines)
            verticals += l.line.x1() == l.line.x2();
        QCOMPARE(headers, 3);
        // Five column lines in each of three places: over the headings and under each store
        // header.
        QCOMPARE(verticals, 5 * 3);   // five column lines: over the headings, under each store header
    }

    void subtotalWiderThanCellsAndTotalFits()
    {
        // Refunds cancel out in the grand total; only the subtotals are wide.
        ReportData d;
        addColumn(d, u"KIND"_s, ftWideString, 10);
        addColumn(d, u"AMOUNT"_s, ftBCD, 0);
        // Two sales of 600,000 and two refunds of −600,000: each subtotal is ±1,200,000 while the
        // grand total is 0.
        for (const auto &[kind, amount] : {std::pair{u"銷售"_s, 600000}, {u"銷售"_s, 600000}, {u"退貨"_s, -600000},
                                           {u"退貨"_s, -600000}})
            d.appendRow({kind, QVariant::fromValue(Decimal(amount, 0))});
        auto r = render(std::move(d), R"({"groups": [{"field": "KIND", "footer": ""}],
            "columns": [{"field": "AMOUNT", "total": "sum"}]})");
        // Both subtotals print in full, wider than any cell of the column.
        QCOMPARE(r->page(0).texts_of(Role::Subtotal), (QStringList{u"1,200,000"_s, u"-1,200,000"_s}));
    }

    void badGroupsAndRulesAreReported_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("levels");   // group levels still in use

        // Only the REGION level survives.
        QTest::newRow("group field not in the result")
            << QByteArray(R"({"groups": ["REGION", "NO_SUCH"], "columns": ["STORE_NAME", "AMOUNT"]})")
            << u"NO_SUCH"_s << 1;
        // An unknown key makes the level unusable, so no level is left.
        QTest::newRow("unknown key in a level")
            << QByteArray(R"({"groups": [{"field": "REGION", "newpage": true}], "columns": ["AMOUNT"]})")
            << u"「newpage」"_s << 0;
        QTest::newRow("level without field") << QByteArray(R"({"groups": [{"header": "x"}]})") << u"field"_s << 0;
        // An unknown style test is reported; the group level stays.
        QTest::newRow("unknown style test")
            << QByteArray(R"({"groups": ["REGION"], "columns": [{"field": "AMOUNT", "styles": [{"when": "odd", "bold": true}]}]})")
            << u"樣式規則"_s << 1;
        QTest::newRow("style on a missing field")
            << QByteArray(R"({"columns": [{"field": "AMOUNT", "styles": [{"when": "empty", "field": "NOPE", "bold": true}]}]})")
            << u"NOPE"_s << 0;
        // min on a text column is refused.
        QTest::newRow("min of text")
            << QByteArray(R"({"columns": [{"field": "STORE_NAME", "total": "min"}, "AMOUNT"]})") << u"最小值"_s << 0;
        // A number where the logo setting is expected.
        QTest::newRow("logo of the wrong kind") << QByteArray(R"({"logo": 12})") << u"標誌圖片"_s << 0;
    }
    void badGroupsAndRulesAreReported()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, notice);
        QFETCH(int, levels);
        auto r = render(groupedSales(), json);
        QVERIFY2(r->notices().join(u'|').contains(notice), qPrintable(r->notices().join(u'|')));
        QVERIFY(r->templateLoad().ok);   // the rest of the template is used
        // The number of group levels still in use.
        QCOMPARE(r->groupLevels().size(), levels);
        // The first two characters of the notice appear on page 1.
        QVERIFY(r->page(0).texts_of(Role::Notice).join(QString()).contains(notice.left(2)));
        int rows = 0;
        for (const PageSlice &s : r->slices())
            rows += s.rowCount;
        // All nine rows of the grouped data still print.
        QCOMPARE(rows, 9);
    }

    void totalKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");

        // Decimals from text, keeping their exact scale.
        auto d = [](const char *t) { return QVariant::fromValue(dec(t)); };
        const int avg = int(TotalKind::Avg), mn = int(TotalKind::Min), mx = int(TotalKind::Max);
        // (0.01 + 0.02) / 2 = 0.015, rounded away from zero to 0.02.
        QTest::newRow("average rounds half away from zero") << avg << QVariantList{d("0.01"), d("0.02")} << 2 << "0.02";
        // (−0.01 − 0.02) / 2 = −0.015, rounded to −0.02.
        QTest::newRow("negative average") << avg << QVariantList{d("-0.01"), d("-0.02")} << 2 << "-0.02";
        // The NULL is skipped: (1 + 2) / 2 = 1.5, and with decimals −1 it prints 1.50.
        QTest::newRow("average of integers gets decimals") << avg << QVariantList{1, 2, QVariant()} << -1 << "1.50";
        // The average of two values past double precision stays exact.
        QTest::newRow("average beyond double precision")
            << avg << QVariantList{d("12345678901234567.89"), d("12345678901234567.91")} << 2 << "12345678901234567.90";
        // With no values there is no average, only an empty text.
        QTest::newRow("average of nothing") << avg << QVariantList{QVariant()} << 2 << "";
        // The integer 2 compares with the decimals; 1.25 is smallest.
        QTest::newRow("min across scales") << mn << QVariantList{d("1.5"), d("1.25"), 2} << 2 << "1.25";
        QTest::newRow("max mixes integers and decimals") << mx << QVariantList{d("1.5"), qlonglong(2), d("-3")} << 0
                                                         << "2";
        QTest::newRow("max of dates") << mx << QVariantList{QDate(2024, 1, 5), QDate(2024, 3, 1), QDate(2023, 12, 31)}
                                      << -1 << "2024/03/01";
    }
    void totalKinds()
    {
        QFETCH(int, kind);
        QFETCH(QVariantList, values);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        // A total of the row's kind, fed every value.
        ColumnTotal t{TotalKind(kind)};
        for (const QVariant &v : values)
            t.add(v);
        CellFormat f;
        f.decimals = decimals;
        // Date values are typed ftDate, everything else ftBCD.
        const TFieldType type = values.first().userType() == QMetaType::QDate ? ftDate : ftBCD;
        QCOMPARE(t.text(type, f), text);
    }

    void logoInTheTitleBand_data()
    {
        QTest::addColumn<QString>("file");     // written next to the template
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("notice");   // empty = the logo is printed

        QTest::newRow("png") << u"logo.png"_s << QByteArray("PNG") << QString();
        QTest::newRow("jpeg in a subfolder") << u"img/logo.jpg"_s << QByteArray("JPEG") << QString();
        QTest::newRow("missing") << u"gone.png"_s << QByteArray() << u"找不到檔案"_s;
        QTest::newRow("bmp") << u"logo.bmp"_s << QByteArray("BMP") << u"PNG 或 JPEG"_s;
        // A pipe at the logo path.
        QTest::newRow("pipe") << u"logo.png"_s << QByteArray("pipe") << u"不是一般檔案"_s;
    }
    void logoInTheTitleBand()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, format);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        // The img folder for the JPEG row.
        QDir().mkpath(dir.filePath(u"img"_s));
        std::unique_ptr<BlockingPipe> pipe;
        if (format == "pipe") {
            pipe = std::make_unique<BlockingPipe>(dir.filePath(file));
            QVERIFY(pipe->made());
        } else if (!format.isEmpty() && file != u"gone.png") {
            // A 120 × 40 dark blue image.
            QImage img(120, 40, QImage::Format_RGB32);
            img.fill(Qt::darkBlue);
            QVERIFY(img.save(dir.filePath(file), format.constData()));
        }
        const QString tplPath = dir.filePath(u"report.rtm"_s);
        {
            QFile f(tplPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A logo 12 mm high above the title.
            f.write(QStringLiteral(R"({"logo": {"file": "%1", "height": 12}, "title": "銷售表"})").arg(file).toUtf8());
        }
        auto r = renderFile(salesByDay(3), tplPath);
        // A true return would mean the pipe was opened; loading must not open it.
        if (pipe)
            QVERIFY2(!pipe->finish(), "the pipe was opened");
        QVERIFY(r->templateLoad().ok);
        const PageContent p1 = r->page(0);
        if (notice.isEmpty()) {
            QVERIFY2(r->notices().isEmpty(), qPrintable(r->notices().join(u'|')));
            QCOMPARE(p1.images.size(), size_t(1));
            // 12 mm at 100 units per mm is 1200 units, and the 3:1 image becomes 3600 wide.
            QCOMPARE(qRound(p1.images[0].rect.height()), 1200);
            QCOMPARE(qRound(p1.images[0].rect.width()), 3600);   // keeps its shape
            // The table starts under the logo.
            for (const TextItem &t : p1.texts)
                if (t.role == Role::Heading)
                    QVERIFY(t.rect.top() >= p1.images[0].rect.bottom());
            const QImage page = r->pageImage(0, 50);
            // Units to pixels at 50 dpi: 2540 units per inch.
            const QColor c = page.pixelColor(int(p1.images[0].rect.center().x() * 50 / 2540),
                                             int(p1.images[0].rect.center().y() * 50 / 2540));
            // The pixel at the logo's centre is dark blue.
            QVERIFY(c.blue() > 100 && c.red() < 60);
        } else {
            QVERIFY(p1.images.empty());
            QVERIFY2(r->notices().join(u'|').contains(notice), qPrintable(r->notices().join(u'|')));
        }
    }

    void columnSum_data()
    {
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");

        auto D = [](const char *s) { return QVariant::fromValue(dec(s)); };
        // 1.5 + 2.25 − 0.75 = 3.00, at the widest scale of the three.
        QTest::newRow("mixed scales") << QVariantList{D("1.5"), D("2.25"), D("-0.75")} << int(ftBCD) << -1 << "3.00";
        // An empty sum prints zero.
        QTest::newRow("nothing is zero") << QVariantList{} << int(ftBCD) << 2 << "0.00";
        // Doubles in a currency column: 0.1 + 0.2 + 0.3 prints 0.60, no binary remainder.
        QTest::newRow("money doubles") << QVariantList{0.1, 0.2, 0.3} << int(ftCurrency) << -1 << "0.60";
        // Two 38-digit nines overflow, and the text says so instead of wrapping.
        QTest::newRow("overflow is said, not wrapped")
            << QVariantList{D("99999999999999999999999999999999999999"), D("99999999999999999999999999999999999999")}
            << int(ftBCD) << -1 << "溢位";
        // The NULL adds nothing: 1 + 2 + 3 = 6.
        QTest::newRow("integers") << QVariantList{1, 2, qlonglong(3), QVariant()} << int(ftInteger) << -1 << "6";
    }
    void columnSum()
    {
        QFETCH(QVariantList, values);
        QFETCH(int, type);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        ColumnSum sum;
        for (const QVariant &v : values)
            sum.add(v);
        // The type's default format; decimals −1 keeps its decimals, and grouping is off so texts
        // compare plainly.
        CellFormat f = defaultFormat(TFieldType(type));
        f.decimals = decimals >= 0 ? decimals : f.decimals;
        f.thousands = false;
        QCOMPARE(sum.text(TFieldType(type), f), text);
    }

    // ---- values ------------------------------------------------------------------

    void formatValue_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("thousands");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");

        auto D = [](const char *s) { return QVariant::fromValue(dec(s)); };
        QTest::newRow("decimal keeps its scale") << D("1234567.50") << int(ftBCD) << -1 << true << "" << "1,234,567.50";
        // 2.675 rounds half up to 2.68.
        QTest::newRow("decimal rounds half up") << D("2.675") << int(ftBCD) << 2 << false << "" << "2.68";
        QTest::newRow("negative rounds away") << D("-1234.565") << int(ftBCD) << 2 << true << "" << "-1,234.57";
        // −0.004 rounds to zero, printed with no minus.
        QTest::newRow("no minus on zero") << D("-0.004") << int(ftBCD) << 2 << false << "" << "0.00";
        QTest::newRow("more decimals pads") << D("7") << int(ftFMTBcd) << 3 << false << "" << "7.000";
        QTest::newRow("huge decimal") << D("12345678901234567890123.45") << int(ftFMTBcd) << 0 << true << ""
                                      << "12,345,678,901,234,567,890,123";
        QTest::newRow("integer plain") << QVariant(1234567) << int(ftInteger) << -1 << false << "" << "1234567";
        QTest::newRow("integer grouped") << QVariant(-1234567) << int(ftInteger) << -1 << true << "" << "-1,234,567";
        // The smallest int64 prints in full with grouping.
        QTest::newRow("int64 minimum") << QVariant(std::numeric_limits<qlonglong>::min()) << int(ftLargeint) << -1
                                       << true << "" << "-9,223,372,036,854,775,808";
        // The double 2.675 rounds as its decimal text reads, to 2.68.
        QTest::newRow("double as a person rounds") << QVariant(2.675) << int(ftFloat) << 2 << false << "" << "2.68";
        // With decimals −1, the shortest text that gives the double back.
        QTest::newRow("double shortest") << QVariant(0.1 + 0.2) << int(ftFloat) << -1 << false << ""
                                         << "0.30000000000000004";
        QTest::newRow("currency two places") << QVariant(1500.0) << int(ftCurrency) << -1 << true << "" << "1,500.00";
        QTest::newRow("date default") << QVariant(QDate(2024, 3, 5)) << int(ftDate) << -1 << false << ""
                                      << "2024/03/05";
        QTest::newRow("date pattern") << QVariant(QDate(2024, 3, 5)) << int(ftDate) << -1 << false << "MM-dd"
                                      << "03-05";
        // A UTC timestamp prints its own time, no shift.
        QTest::newRow("timestamp is wall clock")
            << QVariant(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 58), Qt::UTC)) << int(ftTimeStamp) << -1 << false
            << "" << "2024/03/05 23:59:58";
        QTest::newRow("time") << QVariant(QTime(7, 5)) << int(ftTime) << -1 << false << "" << "07:05:00";
        QTest::newRow("boolean") << QVariant(true) << int(ftBoolean) << -1 << false << "" << "是";
        QTest::newRow("null") << QVariant() << int(ftBCD) << 2 << true << "" << "";
        // CR LF becomes two spaces, keeping the value on one line.
        QTest::newRow("line breaks stay on the row") << QVariant(QStringLiteral("甲\r\n乙")) << int(ftMemo) << -1
                                                     << false << "" << "甲  乙";
        QTest::newRow("bytes as hexadecimal") << QVariant(QByteArray("\x01\x02", 2)) << int(ftBlob) << -1 << false
                                              << "" << "0102";
        // 40 bytes of 0xab: the first 32 as hex, "ab" 32 times, then an ellipsis; replacing each
        // "aa" in 64 a's builds that string.
        QTest::newRow("long bytes cut after 32") << QVariant(QByteArray(40, '\xab')) << int(ftBlob) << -1 << false << ""
                                                 << QString(64, u'a').replace(QStringLiteral("aa"), QStringLiteral("ab")) + QStringLiteral("…");
    }
    void formatValue()
    {
        QFETCH(QVariant, value);
        QFETCH(int, type);
        QFETCH(int, decimals);
        QFETCH(bool, thousands);
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        CellFormat f;
        f.decimals = decimals;
        f.thousands = thousands;
        f.dateFormat = pattern;
        QCOMPARE(rpt::report::formatValue(value, TFieldType(type), f), text);
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("header field") << "門市：{Field11}" << "門市：台北忠孝門市";
        QTest::newRow("any letter case") << "{field1}~{FIELD2}" << "2024/03/01~2024/03/31";
        QTest::newRow("page numbers") << "第 {page} 頁 / 共 {pages} 頁" << "第 2 頁 / 共 3 頁";
        QTest::newRow("print date and rows") << "{printDate} {printTime} {rowCount}" << "2024/04/01 10:30 1,200";
        QTest::newRow("escaped braces") << "{{Field11}} {{page}}" << "{Field11} {page}";
        QTest::newRow("unknown stays") << "{nothing} {" << "{nothing} {";
        QTest::newRow("empty header field") << "[{Field7}]" << "[]";
        // Header field 16 holds "{page} 折扣"; text put in by the first pass is not expanded again.
        QTest::newRow("data is not a placeholder") << "{Field16}" << "{page} 折扣";
    }
    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        ReportData d = salesByDay(1200);
        d.header[16] = QStringLiteral("{page} 折扣");
        auto r = render(std::move(d), kSalesTemplate);
        // 1200 rows give at least three pages, so page index 1 is page 2.
        QVERIFY(r->pageCount() >= 3);
        // Both passes, as the bands use them: header values first, page numbers when drawn.
        QString once = r->expand(text, -1);
        // Index −1 above fills the header values only; index 1 then fills the page numbers.
        QString shown = r->expand(once, 1);
        // The real count is replaced with 3, so the expectation holds whatever the page count.
        shown.replace(QStringLiteral("共 %1 頁").arg(r->pageCount()), QStringLiteral("共 3 頁"));
        QCOMPARE(shown, expanded);
    }

    void numbersLineUpOnTheRight()
    {
        auto r = render(salesByDay(31), kSalesTemplate);
        const PageContent pc = r->page(0);
        // Column 2 is AMOUNT.
        const ColumnLayout &amount = r->columns()[2];
        QFontMetricsF fm(r->font(0));
        QList<double> rightEdges;
        // Right edge: origin x plus the text's advance in layout units.
        for (const TextItem &t : pc.texts)
            if (t.role == Role::Cell && t.column == 2)
                rightEdges << t.origin.x() + fm.horizontalAdvance(t.text) * kFontUnit;
        QVERIFY(rightEdges.size() > 20);
        // All within 2 units, 0.02 mm.
        for (double x : rightEdges)
            QVERIFY(std::abs(x - rightEdges.first()) < 2);   // 0.02 mm
        // Column x counts from the left margin, so the edge may not pass 15 mm + x + width.
        QVERIFY(rightEdges.first() <= 15 * kUnitsPerMm + amount.x + amount.width);
    }

    void numberTooWideIsNotCut()
    {
        ReportData d;
        addColumn(d, QStringLiteral("AMOUNT"), ftBCD, 2);
        d.appendRow({QVariant::fromValue(dec("123456789012.34"))});
        d.appendRow({QVariant::fromValue(dec("5.00"))});
        // A 14 mm column holds 5.00 but not the twelve-digit amount.
        auto r = render(std::move(d), R"({"columns": [{"field": "AMOUNT", "width": 14, "thousands": true}]})");
        const QStringList cells = r->page(0).texts_of(Role::Cell);
        // A truncated amount reads as another amount: it is masked instead.
        QCOMPARE(cells, (QStringList{QStringLiteral("###"), QStringLiteral("5.00")}));
    }

    // ---- output ------------------------------------------------------------------

    void writesPdfWithEveryPage()
    {
        auto r = render(wideSales(300), wideSalesTemplate());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        QVERIFY2(r->writePdf(path, &error), qPrintable(error));
        // Every page reaches the file.
        QCOMPARE(pdfPageCount(path), r->pageCount());
        const QString text = pdfText(path);
        if (text.isEmpty())
            QSKIP("pdftotext not installed: text content not checked");
        QVERIFY(text.contains(QStringLiteral("銷售明細表")));
        QVERIFY(text.contains(QStringLiteral("光泉鮮乳")));
        // The pattern lets pdftotext's spacing vary.
        QVERIFY(text.contains(QRegularExpression(QStringLiteral("第\\s*%1\\s*頁\\s*/\\s*共\\s*%1\\s*頁").arg(r->pageCount()))));
    }

    void failedPdfLeavesNoFileBehind()
    {
        auto r = render(salesByDay(5), kSalesTemplate);
        QTemporaryDir dir;
        QString error;
        // A missing folder fails, and the error names the file.
        QVERIFY(!r->writePdf(dir.filePath(QStringLiteral("no/such/folder/out.pdf")), &error));
        QVERIFY2(error.contains(QStringLiteral("out.pdf")), qPrintable(error));

        // An existing file is replaced only by a complete document.
        const QString path = dir.filePath(QStringLiteral("keep.pdf"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        QVERIFY(r->writePdf(path, &error));
        // The old three-byte file is replaced by the full document.
        QCOMPARE(pdfPageCount(path), r->pageCount());
    }

    void cancelledOutputLeavesNothingBehind()
    {
        auto r = render(salesByDay(500), kSalesTemplate);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"keep.pdf"_s);
        QString error;
        // First a good file, kept as the reference.
        QVERIFY2(r->writePdf(path, &error, 0, 0), qPrintable(error));
        const QByteArray before = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(before.startsWith("%PDF"));

        qint64 lastDone = 0, lastTotal = 0;
        // Returns false once three pages are done, which cancels the output.
        const Progress stopOnPage3 = [&](qint64 done, qint64 total) {
            lastDone = done;
            lastTotal = total;
            return done < 3;
        };
        // Replacing a good file and writing a new one: neither leaves a half document.
        for (const QString &name : {u"keep.pdf"_s, u"new.pdf"_s}) {
            error.clear();
            QVERIFY(!r->writePdf(dir.filePath(name), &error, 0, -1, stopOnPage3));
            QVERIFY2(error.contains(cancelledText()), qPrintable(error));
            // The callback saw page 3 of the full count.
            QCOMPARE(lastDone, 3);
            QCOMPARE(lastTotal, qint64(r->pageCount()));
        }
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
        // Hidden files too: no temporary file is left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"keep.pdf"_s});

        // A cancelled print job is a failure, never a job done.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(u"printed.pdf"_s));
        error.clear();
        // A cancelled print must fail with the same cancelled text.
        QVERIFY(!r->print(printer, &error, 0, -1, stopOnPage3));
        QVERIFY2(error.contains(cancelledText()), qPrintable(error));
    }

    void pageImageShowsThePage()
    {
        // A missing template, so page 1 carries the notice.
        auto r = renderFile(salesByDay(5), QStringLiteral("/no/such/template.rtm"));
        const QImage img = r->pageImage(0, 50);
        // A4's 210 mm at 50 dpi: 210 / 25.4 × 50 = 413.4, rounded up to 414 pixels.
        QCOMPARE(img.width(), int(std::ceil(210 / 25.4 * 50)));
        // The notice box is red-tinted, the text dark: both are there.
        int dark = 0, red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.lightness() < 80)
                    ++dark;
                if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                    ++red;
            }
        QVERIFY(dark > 500);
        QVERIFY(red > 20);
    }
};

QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
