// The PDF a report prints, as text: the demo templates on demo-shaped results and
// multi-page reports, each compared with the text and page count it printed before.
// Changes to layout, text shaping or the row storage must not move a single cell.
//
// RPT_UPDATE_PDFTEXT=1 rewrites the expected files (only after checking that the new
// output is right).

#include "modules/ReportFixtures.h"
#include "modules/report/ReportRenderer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;
using namespace rpt::report;
using namespace rpt::report::fixtures;

namespace {

// A fixed print time, so the print date and time placeholders give the same text on every run and
// the expected files stay comparable from one run to the next.
const QDateTime kPrintTime(QDate(2024, 12, 1), QTime(9, 15));

// Expected text lives under the test data folder, one file per data row, named after the row's
// name column with ".txt" added.
QString expectedDir() { return QStringLiteral(RPT_TEST_DATA "/pdftext"); }
// Templates are read from the demo folder itself, so any edit to a shipped template shows up here
// as a changed expected file.
QString demoTemplate(const QString &name) { return QStringLiteral(RPT_TEST_DATA "/../../demo/templates/") + name; }

// One demo product: UTF-16 literals for the text fields and prices held as whole cents.
struct Product {
    const char16_t *id, *name, *category, *unit;
    // Cents, not currency units: through money(), 2500 prints as 25.00.
    qint64 priceCents, costCents;
};

// The demo shop's products, and one name too long for its column.
const Product kProducts[] = {
    {u"A001", u"統一肉燥麵", u"泡麵", u"包", 2500, 1750},
    {u"A002", u"維力炸醬麵", u"泡麵", u"包", 2800, 1960},
    {u"A003", u"來一客鮮蝦魚板", u"泡麵", u"杯", 3200, 2240},
    {u"B001", u"御茶園冰釀綠茶", u"飲料", u"瓶", 2500, 1500},
    {u"B002", u"光泉鮮乳 936ml", u"飲料", u"瓶", 8500, 6200},
    {u"B003", u"伯朗咖啡", u"飲料", u"罐", 2000, 1280},
    {u"C001", u"乖乖 玉米脆條", u"零食", u"包", 3000, 2000},
    {u"C002", u"可樂果 豌豆酥", u"零食", u"包", 2500, 1650},
    {u"D001", u"舒潔衛生紙 110抽", u"日用品", u"串", 16900, 12800},
    {u"D002", u"白蘭洗衣精 2.7kg 超濃縮抗菌防蚊洗衣精補充包家庭號特大容量組合", u"日用品", u"瓶", 21900, 16500},
    {u"E001", u"鮪魚飯糰", u"鮮食", u"個", 3500, 2400},
    {u"E002", u"茶葉蛋", u"鮮食", u"顆", 1300, 650},
};

// A two-decimal BCD column with precision 15, the column shape the demo results use for money.
TFieldDef decimalField(const char *name)
{
    // The third argument is the field size, which for a BCD field is its number of decimals.
    TFieldDef f(QString::fromLatin1(name), ftBCD, 2);
    f.Precision = 15;
    return f;
}

// Wraps an integer count of cents as a Decimal of scale 2, so 2500 is 25.00 and no binary floating
// point touches the amount on its way into the row.
QVariant money(qint64 cents) { return QVariant::fromValue(Decimal(cents, 2)); }

// SALE_DATE, TICKETS, QTY, AMOUNT, PROFIT: one row a day.
ReportData demoSalesByDay(int days)
{
    // fillHeader supplies the report header fields; here the two period values are the November
    // dates the rows cover.
    ReportData d;
    fillHeader(d, QStringLiteral("2024/11/01"), QStringLiteral("2024/11/30"));
    TFieldDefs cols;
    cols.Add(QStringLiteral("SALE_DATE"), ftDate);
    cols.Add(QStringLiteral("TICKETS"), ftInteger);
    cols.Add(QStringLiteral("QTY"), ftLargeint);
    cols.append(decimalField("AMOUNT"));
    cols.append(decimalField("PROFIT"));
    d.setColumns(cols);
    for (int i = 0; i < days; ++i) {
        // The amount grows by 7919 cents a day but is pulled down on every third day: day 0 is
        // 512345 (5,123.45), day 1 is 520264 (5,202.64), day 3 is 512345 − 23757 = 488588
        // (4,885.88). Over 30 days it stays positive; day 27 is 298532.
        const qint64 amount = 512345 + qint64(i) * 7919 * (i % 3 == 0 ? -1 : 1);
        // TICKETS runs through 18 to 30, since 7 and 13 share no factor and (i × 7) mod 13 takes
        // every value from 0 to 12. QTY grows by 3 a day from 40. PROFIT is the amount divided by
        // three with integer division: 520264 / 3 gives 173421 cents, 1,734.21.
        d.appendRow({QDate(2024, 11, 1).addDays(i), 18 + (i * 7) % 13, qlonglong(40 + i * 3), money(amount),
                     money(amount / 3)});
    }
    // The result is returned by value and moved into the renderer by the caller.
    return d;
}

// PROD_ID, PROD_NAME, CATEGORY, UNIT, QTY_ON_HAND, SAFETY_QTY, STOCK_VALUE, LAST_IN.
ReportData stockOnHand(int copies)
{
    // Both header values are empty: the stock report has no period.
    ReportData d;
    fillHeader(d, QString(), QString());
    TFieldDefs cols;
    cols.Add(QStringLiteral("PROD_ID"), ftString, 10);
    cols.Add(QStringLiteral("PROD_NAME"), ftString, 80);
    cols.Add(QStringLiteral("CATEGORY"), ftString, 10);
    // UNIT is the only wide-string column of the set, so the template meets both string kinds in
    // one result.
    cols.Add(QStringLiteral("UNIT"), ftWideString, 4);
    cols.Add(QStringLiteral("QTY_ON_HAND"), ftInteger);
    cols.Add(QStringLiteral("SAFETY_QTY"), ftInteger);
    cols.append(decimalField("STOCK_VALUE"));
    cols.Add(QStringLiteral("LAST_IN"), ftDate);
    d.setColumns(cols);
    // Each copy repeats all twelve products; stockOnHand(7) in the data rows gives 84 rows for the
    // three-page built-in layout.
    for (int c = 0; c < copies; ++c)
        for (const Product &p : kProducts) {
            // The product's index in kProducts, recovered by pointer arithmetic on the array.
            const int i = int(&p - kProducts);
            // Quantities run from 6 to 185 and differ per copy: product 9 in copy 0 is 333 mod 180
            // + 6 = 159, in copy 1 it is 344 mod 180 + 6 = 170.
            const int qty = (i * 37 + c * 11) % 180 + 6;
            // Product ids get the copy number appended ("A0010", "A0011") so rows of different
            // copies stay apart. Products 0, 4 and 8 have a NULL safety quantity; stock value is
            // cost × quantity (product 0, copy 0: 1750 × 6 = 10500 cents, 105.00); LAST_IN goes
            // back up to eight days from 2024/11/30.
            d.appendRow({QString::fromUtf16(p.id) + QString::number(c), QString::fromUtf16(p.name),
                         QString::fromUtf16(p.category), QString::fromUtf16(p.unit), qty,
                         i % 4 == 0 ? QVariant() : QVariant(12), money(p.costCents * qty),
                         QDate(2024, 11, 30).addDays(-(i % 9))});
        }
    return d;
}

// SALE_DATE, SALE_NO, CASHIER, QTY, AMOUNT: the tickets of one product.
ReportData productSales(int rows)
{
    // The header names one product code; every row is a ticket of that product.
    ReportData d;
    fillHeader(d, QStringLiteral("A001"), QString());
    TFieldDefs cols;
    cols.Add(QStringLiteral("SALE_DATE"), ftDate);
    cols.Add(QStringLiteral("SALE_NO"), ftString, 14);
    cols.Add(QStringLiteral("CASHIER"), ftString, 10);
    cols.Add(QStringLiteral("QTY"), ftInteger);
    cols.append(decimalField("AMOUNT"));
    d.setColumns(cols);
    // The three cashiers take the tickets in turn, chosen by i % 3.
    static const char16_t *cashiers[] = {u"王小華", u"李佩珊", u"張家豪"};
    for (int i = 0; i < rows; ++i) {
        // Three tickets a day: rows 0 to 2 fall on 2024/10/01, rows 3 to 5 on 10/02, so 110 rows
        // span 37 days.
        const QDate day = QDate(2024, 10, 1).addDays(i / 3);
        const int qty = 1 + i % 4;
        // SALE_NO is the date followed by a four-digit ticket number 0001 to 0003, so row 4 reads
        // "20241002" + "0002". Each ticket sells 1 to 4 units at 25.00, so AMOUNT is 2500 × qty
        // cents.
        d.appendRow({day, day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("%1").arg(i % 3 + 1, 4, 10, QLatin1Char('0')),
                     QString::fromUtf16(cashiers[i % 3]), qty, money(2500 * qty)});
    }
    return d;
}

// CATEGORY, PROD_ID, PROD_NAME, SALE_DATE, TICKETS, QTY, AMOUNT, PROFIT, ordered as the
// grouped query orders them.
ReportData salesByCategory(int days)
{
    ReportData d;
    fillHeader(d, QStringLiteral("2024/11/01"), QStringLiteral("2024/11/30"));
    TFieldDefs cols;
    cols.Add(QStringLiteral("CATEGORY"), ftString, 10);
    cols.Add(QStringLiteral("PROD_ID"), ftString, 10);
    cols.Add(QStringLiteral("PROD_NAME"), ftString, 80);
    cols.Add(QStringLiteral("SALE_DATE"), ftDate);
    cols.Add(QStringLiteral("TICKETS"), ftInteger);
    cols.Add(QStringLiteral("QTY"), ftInteger);
    cols.append(decimalField("AMOUNT"));
    cols.append(decimalField("PROFIT"));
    d.setColumns(cols);
    // Pointers into kProducts, so sorting moves no product records and the array index can still
    // be recovered from each pointer.
    std::vector<const Product *> order;
    for (const Product &p : kProducts)
        order.push_back(&p);
    // stable_sort keeps the products of one category in their kProducts order; QString's operator<
    // orders categories by UTF-16 code units, not by any locale collation.
    std::stable_sort(order.begin(), order.end(), [](const Product *a, const Product *b) {
        return QString::fromUtf16(a->category) < QString::fromUtf16(b->category);
    });
    for (const Product *p : order) {
        // The index in the unsorted array, so quantities depend on the product and not on its
        // place after sorting.
        const int i = int(p - kProducts);
        for (int day = 0; day < days; ++day) {
            // One day in four per product has no row, and which day shifts with the product:
            // product 0 misses days 3 and 7, product 1 misses days 2 and 6.
            if ((i + day) % 4 == 3)
                continue;   // not sold that day
            // Quantity from 1 to 9: product 0 sells 1 on day 0 and 6 on day 1; product 1 sells 4
            // on day 0.
            const int qty = 1 + (i * 3 + day * 5) % 9;
            // AMOUNT is price × qty and PROFIT is (price − cost) × qty, both in cents: product 0
            // on day 1 gives 15000 and 4500, printed 150.00 and 45.00. TICKETS is 1 + (i + day) %
            // 5.
            d.appendRow({QString::fromUtf16(p->category), QString::fromUtf16(p->id), QString::fromUtf16(p->name),
                         QDate(2024, 11, 1).addDays(day), 1 + (i + day) % 5, qty, money(p->priceCents * qty),
                         money((p->priceCents - p->costCents) * qty)});
        }
    }
    return d;
}

// Runs pdftotext with -layout, which keeps columns in their places, and "-" as output so the text
// comes back on standard output. The wait allows up to two minutes for the larger reports;
// whatever the tool wrote by then is returned.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("pdftotext")), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Lets ReportData be a data-row column, carried through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(rpt::report::ReportData)

class TestPdfText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every row needs pdftotext, so without it the whole test is skipped instead of failing
        // row by row.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext not installed");
    }

    // Each row names its expected file, the template to load and the data to print.
    void sameTextAndPages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("templateFile");   // empty = the built-in layout
        QTest::addColumn<ReportData>("data");

        // Thirty days of demo data on the daily sales template: one page.
        QTest::newRow("sales by day") << "sales_by_day" << demoTemplate("sales_by_day.rtm") << demoSalesByDay(30);
        // One copy of the products; the long D002 name must be shortened to fit its column.
        QTest::newRow("stock, long name elided") << "stock_on_hand" << demoTemplate("stock_on_hand.rtm")
                                                 << stockOnHand(1);
        // 110 tickets fill three pages of the product sales template.
        QTest::newRow("product sales, 3 pages") << "product_sales" << demoTemplate("product_sales.rtm")
                                                << productSales(110);
        // Eight days per product, grouped by category with subtotals and a ruled line.
        QTest::newRow("groups, subtotals, bold rule") << "sales_by_category" << demoTemplate("sales_by_category.rtm")
                                                      << salesByCategory(8);
        // An empty template path takes the built-in layout; seven copies of the products make
        // three pages.
        QTest::newRow("built-in layout, 3 pages") << "builtin_stock" << QString() << stockOnHand(7);
        // A wide result on the built-in layout, which turns it sideways.
        QTest::newRow("built-in layout, wide") << "builtin_wide" << QString() << wideSales(140);
    }

    void sameTextAndPages()
    {
        QFETCH(QString, name);
        QFETCH(QString, templateFile);
        QFETCH(ReportData, data);

        // loadTemplate is called for the empty path too; its failed load is what leads the
        // renderer to the built-in layout.
        const TemplateLoad load = loadTemplate(templateFile);
        // A failed load is an error only when a template was named; for the built-in rows it is
        // expected.
        QVERIFY2(templateFile.isEmpty() || load.ok, qPrintable(load.error));
        // data is moved into the renderer and is not used after this line.
        ReportRenderer report(std::move(data), load, kPrintTime);

        // The PDF goes to a temporary folder that is removed when dir goes out of scope.
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        QVERIFY2(report.writePdf(pdf, &error), qPrintable(error));
        const QString text = pdfText(pdf);
        // The page count read from the file must equal the renderer's own count.
        const int pages = pdfPageCount(pdf);
        QCOMPARE(pages, report.pageCount());
        // The count heads the compared text, so a lost or added page fails even when the text of
        // the pages is the same.
        const QString got = QStringLiteral("pages: %1\n").arg(pages) + text;

        const QString file = expectedDir() + u'/' + name + QStringLiteral(".txt");
        // Update mode: the output becomes the new expected file and nothing is compared; mkpath
        // creates the folder on the first run.
        if (qEnvironmentVariableIsSet("RPT_UPDATE_PDFTEXT")) {
            QDir().mkpath(expectedDir());
            QFile out(file);
            // Truncate, so a shorter new output leaves no tail of the old file behind.
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(got.toUtf8());
            return;
        }
        QFile in(file);
        // A missing expected file fails with its path, the same file update mode would write.
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(file));
        const QString want = QString::fromUtf8(in.readAll());
        // Equal texts pass at once; only a difference pays for the line-by-line search.
        if (got != want) {
            // The first differing line says more than two pages of text.
            const QStringList a = got.split(u'\n'), b = want.split(u'\n');
            // Runs to the longer of the two lists; QStringList::value returns an empty string past
            // the end, so an extra or missing trailing line shows against an empty one.
            for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
                const QString x = a.value(i), y = b.value(i);
                if (x != y)
                    QFAIL(qPrintable(QStringLiteral("line %1 differs:\n got: %2\nwant: %3").arg(i + 1).arg(x, y)));
            }
        }
    }
};

// The test's main function; the moc include below supplies the meta-object code for the slots.
QTEST_MAIN(TestPdfText)
#include "tst_pdftext.moc"
