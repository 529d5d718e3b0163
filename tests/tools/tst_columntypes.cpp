// Every kind of column a shop's database holds, through every output: the launcher's grid,
// the printed page (PDF), CSV and Excel, checked against one table of expected values.
// The page, CSV and Excel come from rptrun, which reads the rows back from temp.cds as the
// print module does.

#include "app/LauncherWorld.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/Form.h"
#include "XlsxReading.h"

#include <QProcess>
#include <QXmlStreamReader>

#include <ibase.h>

#include <map>

using namespace rpt;
using world::World;

namespace {

QString builtTool() { return QCoreApplication::applicationDirPath() + "/rptrun"; }

// One column of the fixture table, with its value in the one row.
struct ColumnCase {
    const char *column;   // in table coltypes
    const char *grid;     // the launcher's grid
    const char *page;     // PDF text
    const char *csv;      // the CSV field
    const char *xlsxType; // the cell's t attribute: "" number, "b" boolean, "inlineStr"/"s" text
    const char *xlsx;     // <v> or the text
};

const char *const kHex40 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627";

const ColumnCase kCases[] = {
    {"FLOAT_VAL", "0.1", "0.1", "0.1", "", "0.1"},
    {"DOUBLE_VAL", "0.1", "0.1", "0.1", "", "0.1"},
    // Sub-second timestamps: the fraction shows, and nothing rounds into the next day
    // or year; Excel's value sits inside the same day (checked below).
    {"TS_FRACTION", "2024/12/31 23:59:59.750", "2024/12/31 23:59:59.750", "2024/12/31 23:59:59.750", "", "45657"},
    {"TS_LAST", "9999/12/31 23:59:59.999", "9999/12/31 23:59:59.999", "9999/12/31 23:59:59.999", "", "2958465"},
    {"TS_WHOLE", "2024/03/01 10:00:00", "2024/03/01 10:00:00", "2024/03/01 10:00:00", "", "45352"},
    {"OCTETS_VAL", "deadbeef", "deadbeef", "deadbeef", "inlineStr", "deadbeef"},
    // The page shows the first 32 bytes of a longer value and says there is more.
    {"BINARY_VAL", kHex40, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f…", kHex40, "inlineStr",
     kHex40},
    // More digits than a spreadsheet number keeps: still a number (the comment holds
    // every digit, checked below).
    {"BIG_NUMERIC", "123456789012345678", "123,456,789,012,345,678", "123456789012345678", "", "1.234567890123457E+17"},
    {"BIG_INT", "9007199254740993", "9007199254740993", "9007199254740993", "", "9007199254740992"},
    {"BOOL_VAL", "True", "是", "是", "b", "1"},
    {"CHAR_VAL", "Corporate Headquarters   ", "Corporate Headquarters", "Corporate Headquarters", "inlineStr",
     "Corporate Headquarters"},
    {"VARCHAR_VAL", "kept  ", "kept", "kept  ", "inlineStr", "kept  "},
    {"LANGUAGES", "{English, Italian, French}", "{English, Italian, French}", "\"{English, Italian, French}\"",
     "inlineStr", "{English, Italian, French}"},
    {"GRID_VAL", "{{1, 2}, {3, 4}}", "{{1, 2}, {3, 4}}", "\"{{1, 2}, {3, 4}}\"", "inlineStr", "{{1, 2}, {3, 4}}"},
    {"PRICES", "{1.50, 20.05}", "{1.50, 20.05}", "\"{1.50, 20.05}\"", "inlineStr", "{1.50, 20.05}"},
};

QList<rpt::test::FbStatement> fixtureTable()
{
    return {"CREATE TABLE coltypes (id INTEGER, float_val FLOAT, double_val DOUBLE PRECISION, "
            "ts_fraction TIMESTAMP, ts_last TIMESTAMP, ts_whole TIMESTAMP, "
            "octets_val CHAR(4) CHARACTER SET OCTETS, binary_val BLOB SUB_TYPE BINARY, "
            "big_numeric NUMERIC(18,0), big_int BIGINT, bool_val BOOLEAN, "
            "char_val CHAR(25), varchar_val VARCHAR(25), "
            "languages VARCHAR(10)[1:3], grid_val INTEGER[1:2, 0:1], prices NUMERIC(9,2)[2])",
            rpt::test::FbStatement("INSERT INTO coltypes (id, float_val, double_val, ts_fraction, ts_last, ts_whole, "
                                   "octets_val, binary_val, big_numeric, big_int, bool_val, char_val, varchar_val) "
                                   "VALUES (1, 0.1, 0.1, '2024-12-31 23:59:59.7500', '9999-12-31 23:59:59.9999', "
                                   "'2024-03-01 10:00:00', x'DEADBEEF', ?, 123456789012345678, 9007199254740993, "
                                   "TRUE, 'Corporate Headquarters', 'kept  ')",
                                   {QByteArray::fromHex(kHex40)})};
}

// Firebird's SQL cannot write array elements: the client library's slice calls do.
void putArrays(const QString &database)
{
    ISC_STATUS_ARRAY st{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    auto check = [&](ISC_STATUS r, const char *what) {
        if (r) {
            char line[512];
            const ISC_STATUS *p = st;
            fb_interpret(line, sizeof line, &p);
            qFatal("%s: %s", what, line);
        }
    };
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
    const QByteArray path = database.toLocal8Bit();
    check(isc_attach_database(st, 0, path.constData(), &db, sizeof dpb, dpb), "attach");
    check(isc_start_transaction(st, &tr, 1, &db, 0, nullptr), "start");

    struct Column {
        const char *name;
        QByteArray slice;
        ISC_QUAD id{};
    };
    // VARCHAR elements travel NUL-ended in their width plus two; numbers as the engine
    // keeps them (NUMERIC(9,2) as hundredths).
    QByteArray words(3 * 12, '\0');
    std::memcpy(words.data(), "English", 7);
    std::memcpy(words.data() + 12, "Italian", 7);
    std::memcpy(words.data() + 24, "French", 6);
    const qint32 grid[] = {1, 2, 3, 4};
    const qint32 prices[] = {150, 2005};
    Column cols[] = {{"LANGUAGES", words, {}},
                     {"GRID_VAL", QByteArray(reinterpret_cast<const char *>(grid), sizeof grid), {}},
                     {"PRICES", QByteArray(reinterpret_cast<const char *>(prices), sizeof prices), {}}};
    for (Column &c : cols) {
        ISC_ARRAY_DESC desc{};
        check(isc_array_lookup_bounds(st, &db, &tr, "COLTYPES", c.name, &desc), "bounds");
        ISC_LONG len = ISC_LONG(c.slice.size());
        check(isc_array_put_slice(st, &db, &tr, &c.id, &desc, c.slice.data(), &len), "put slice");
    }
    XSQLDA *in = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(3)));
    in->version = SQLDA_VERSION1;
    in->sqln = in->sqld = 3;
    for (int i = 0; i < 3; ++i) {
        in->sqlvar[i].sqltype = SQL_ARRAY;
        in->sqlvar[i].sqllen = sizeof(ISC_QUAD);
        in->sqlvar[i].sqldata = reinterpret_cast<char *>(&cols[i].id);
    }
    check(isc_dsql_execute_immediate(st, &db, &tr, 0,
                                     "UPDATE coltypes SET languages = ?, grid_val = ?, prices = ? WHERE id = 1", 3, in),
          "update");
    free(in);
    check(isc_commit_transaction(st, &tr), "commit");
    check(isc_detach_database(st, &db), "detach");
}

using rpt::test::cellNumberFormats;
using rpt::test::unzip;
using Cell = rpt::test::XlsxCell;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestColumnTypes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyOutputShowsTheValue_data();
    void everyOutputShowsTheValue();
    void anArrayColumnWithNoRows();

private:
    struct Outputs {
        QString pdf;
        QByteArray csv;
        std::map<QString, Cell> cells;
        QStringList formats;
        QByteArray comments;
        QString xlsxTextOf(const Cell &c) const { return c.value; }
    };
    Outputs runReport(const QString &id);

    std::unique_ptr<TApplication> m_app;
    std::unique_ptr<World> m_world;
    std::map<QString, QString> m_grid;   // column -> the grid's text of the one row
};

void TestColumnTypes::initTestCase()
{
    QVERIFY2(QFile::exists(builtTool()), "rptrun is not built next to the test");
    m_app = std::make_unique<TApplication>();
    // Report 10000 shows the whole table in the launcher; one report per column, for
    // a page of that column alone.
    QList<world::Report> reports{{"A", "10000", "All", "select * from coltypes", "1", "", ""},
                                 {"A", "10099", "Empty", "select id, languages from coltypes where id < 0", "99", "", ""}};
    int n = 1;
    for (const ColumnCase &c : kCases) {
        reports.append({"A", QString::number(10000 + n), c.column, QString("select %1 from coltypes").arg(c.column),
                        QString::number(n + 1), "", ""});
        ++n;
    }
    m_world = std::make_unique<World>(reports, QList<world::Param>{});
    m_world->business(fixtureTable());
    putArrays(m_world->dir.filePath("posdata.fdb"));

    TFormRptDlg *f = m_world->start({"A"});
    f->SpeedButton1Click(f->SpeedButton1);
    QVERIFY2(m_world->errors.isEmpty(), qPrintable(m_world->errors.join('\n')));
    TCustomDBGrid *grid = f->DBGrid1;   // the result grid
    QCOMPARE(f->CDS_RPT->RecordCount(), 1);
    f->CDS_RPT->First();
    for (int c = 0; c < grid->Columns().Count(); ++c) {
        TField *field = grid->Columns()[c]->Field();
        QVERIFY(field);
        m_grid[field->FieldName()] = field->DisplayText();
    }
    // The window holds the embedded database; rptrun needs it to itself.
    delete f;
}

TestColumnTypes::Outputs TestColumnTypes::runReport(const QString &id)
{
    Outputs out;
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(builtTool(), {"A", id, "--config-dir", m_world->dir.path(), "--pdf", "r.pdf", "--csv", "r.csv", "--xlsx",
                          "r.xlsx"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("rptrun %s failed: %s", qPrintable(id), p.readAllStandardError().constData());
        return out;
    }
    QProcess text;
    text.start("pdftotext", {"-layout", dir.filePath("r.pdf"), "-"});
    text.waitForFinished(30000);
    out.pdf = QString::fromUtf8(text.readAllStandardOutput());
    out.csv = readAll(dir.filePath("r.csv"));
    out.cells = rpt::test::readSheet(unzip(dir.filePath("r.xlsx"), "xl/worksheets/sheet1.xml")).cells;
    out.formats = cellNumberFormats(unzip(dir.filePath("r.xlsx"), "xl/styles.xml"));
    out.comments = unzip(dir.filePath("r.xlsx"), "xl/comments1.xml");
    return out;
}

void TestColumnTypes::everyOutputShowsTheValue_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kCases)); ++i)
        QTest::newRow(kCases[i].column) << i;
}

void TestColumnTypes::everyOutputShowsTheValue()
{
    QFETCH(int, index);
    const ColumnCase &c = kCases[index];
    const QString column = QString::fromLatin1(c.column);

    QVERIFY2(m_grid.count(column), "the grid has no such column");
    QCOMPARE(m_grid[column], QString::fromUtf8(c.grid));

    const Outputs out = runReport(QString::number(10001 + index));
    // The page: the heading, and the value on a line of its own below it.
    const QStringList lines = out.pdf.split('\n');
    const qsizetype heading = lines.indexOf(QRegularExpression("^\\s*" + column + "\\s*$"));
    QVERIFY2(heading >= 0, qPrintable(out.pdf));
    QVERIFY2(heading + 1 < lines.size(), qPrintable(out.pdf));
    QCOMPARE(lines[heading + 1].trimmed(), QString::fromUtf8(c.page));

    QCOMPARE(out.csv, QByteArray("\xEF\xBB\xBF") + column.toUtf8() + "\r\n" + QByteArray(c.csv) + "\r\n");

    // Excel: the cell under the heading in column A.
    QString headingRef;
    for (const auto &[ref, cell] : out.cells)
        if (ref.startsWith('A') && cell.value == column)
            headingRef = ref;
    QVERIFY2(!headingRef.isEmpty(), "no heading on the sheet");
    const QString ref = "A" + QString::number(headingRef.mid(1).toInt() + 1);
    QVERIFY2(out.cells.count(ref), qPrintable(ref));
    const Cell &cell = out.cells.at(ref);
    const QString type = QString::fromLatin1(c.xlsxType);
    if (type == "inlineStr" || type == "s") {
        QVERIFY2(cell.type == "inlineStr" || cell.type == "s" || cell.type == "str", qPrintable(cell.type));
        if (cell.type != "s")
            QCOMPARE(cell.value, QString::fromUtf8(c.xlsx));
        return;
    }
    QCOMPARE(cell.type, type);
    const QString format = cell.style < out.formats.size() ? out.formats[cell.style] : QString();
    if (column.startsWith("TS_")) {
        // The day is the value's, and a fraction is shown exactly where the value has one.
        const double serial = cell.value.toDouble();
        QCOMPARE(qint64(std::floor(serial)), QString::fromLatin1(c.xlsx).toLongLong());
        const bool fraction = column != "TS_WHOLE";
        QVERIFY2(format.contains(".000") == fraction, qPrintable(format));
        return;
    }
    QCOMPARE(cell.value, QString::fromLatin1(c.xlsx));
    if (column.startsWith("BIG_"))
        QVERIFY2(out.comments.contains(QByteArray(c.csv)), out.comments.constData());
}

void TestColumnTypes::anArrayColumnWithNoRows()
{
    QProcess p;
    QTemporaryDir dir;
    p.setWorkingDirectory(dir.path());
    p.start(builtTool(), {"A", "10099", "--config-dir", m_world->dir.path(), "--csv", "r.csv"});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QCOMPARE(readAll(dir.filePath("r.csv")), QByteArray("\xEF\xBB\xBF" "ID,LANGUAGES\r\n"));
}

QTEST_MAIN(TestColumnTypes)
#include "tst_columntypes.moc"
