// Where a design's fields come from: a fetch that may fail (the database down, a script
// that fails), the last result file as the fallback, and a connection the user picks.

#include "designer/ConnectionSampleDialog.h"
#include "designer/DesignerWindow.h"
#include "designer/FieldSource.h"

#include "platform/cds/CdsFile.h"
#include "platform/core/Errors.h"

#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace rpt;
using namespace rpt::designer;

namespace {

// Builds a sample with a string STORE column and a two-decimal BCD AMOUNT column, then count rows
// such as "S0" with Decimal(0, 2), and marks its source "db". The count is free, so a caller can
// return more rows than the sample limit.
SampleData rowsOf(int count)
{
    SampleData s;
    TFieldDefs columns;
    columns.Add("STORE", ftString, 20);
    columns.Add("AMOUNT", ftBCD, 2);
    s.data.setColumns(columns);
    for (int i = 0; i < count; ++i)
        s.data.appendRow({QStringLiteral("S%1").arg(i), QVariant::fromValue(Decimal(i, 2))});
    s.source = QStringLiteral("db");
    return s;
}

} // namespace

// Qt Test object where each private slot is one test. fetchSample_data supplies the rows, and
// fetchSample runs once for each.
class TestFieldSource : public QObject {
    Q_OBJECT
private slots:
    void fetchSample_data();
    void fetchSample();
    void notesShownWithTheNotices();
    void connectionDialog();
};

// Each row pairs a fetch behaviour with a state of temp.cds and gives the fields, row count and
// note fragments expected. "rows" returns 250 rows but expects 200. A failing script falls back to
// the file's OLD column with 3 rows, and a missing or broken file leaves no fields. An empty
// notesMention means no note may appear at all.
void TestFieldSource::fetchSample_data()
{
    QTest::addColumn<QString>("fetch");      // "rows", "fails", "none"
    QTest::addColumn<QString>("fallback");   // "good", "broken", "missing"
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("notesMention");
    QTest::newRow("fetched, held to 200 rows") << "rows" << "good" << QStringList{"STORE", "AMOUNT"} << 200
                                               << QStringList();
    QTest::newRow("script fails: last result") << "fails" << "good" << QStringList{"OLD"} << 3
                                               << QStringList{"server down", "temp.cds"};
    QTest::newRow("script fails, no result file: none") << "fails" << "missing" << QStringList() << 0
                                                        << QStringList{"server down"};
    QTest::newRow("script fails, broken result file") << "fails" << "broken" << QStringList() << 0
                                                      << QStringList{"server down", "temp.cds"};
    QTest::newRow("nothing to fetch: last result") << "none" << "good" << QStringList{"OLD"} << 3
                                                   << QStringList{"temp.cds"};
}

void TestFieldSource::fetchSample()
{
    QFETCH(QString, fetch);
    QFETCH(QString, fallback);
    QFETCH(QStringList, fields);
    QFETCH(int, rows);
    QFETCH(QStringList, notesMention);
    // A fresh temporary folder per row, so the "missing" row really has no temp.cds.
    QTemporaryDir dir;
    const QString cds = dir.filePath("temp.cds");
    // "good" writes a client dataset with one integer column OLD and three rows. "broken" writes
    // text that is not one. "missing" writes nothing.
    if (fallback == u"good") {
        cds::CdsTable t;
        t.fieldDefs.Add("OLD", ftInteger);
        t.rows = {{1}, {2}, {3}};
        cds::writeFile(cds, t);
    } else if (fallback == u"broken") {
        QFile f(cds);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a client dataset");
    }
    // -1 shows the fetcher was never called; only the "rows" case overwrites it with the limit it
    // was given.
    int asked = -1;
    // Left empty for the "none" row, so fetchSample has nothing to call and must go straight to
    // the file.
    SampleFetch fetcher;
    if (fetch == u"rows")
        fetcher = [&](int max) {
            asked = max;
            return rowsOf(250);   // a fetcher that ignores the limit is held to it
        };
    else if (fetch == u"fails")
        fetcher = [](int) -> SampleData { throw EDatabaseError(QStringLiteral("server down")); };
    // The error of a throwing fetcher must come back in the notes, because an exception escaping
    // here would end the test run.
    const SampleData s = rpt::designer::fetchSample(fetcher, cds);
    QStringList names;
    for (const TFieldDef &f : s.data.columns())
        names << f.Name;
    QCOMPARE(names, fields);
    QCOMPARE(int(s.data.rowCount()), rows);
    if (fetch == u"rows")
        QCOMPARE(asked, kSampleRows);
    // Joining lets each expected fragment match any note. The emptiness check keeps a clean fetch
    // from adding a note.
    const QString notes = s.notes.join('\n');
    QCOMPARE(s.notes.isEmpty(), notesMention.isEmpty());
    for (const QString &m : notesMention)
        QVERIFY2(notes.contains(m), qPrintable(notes));
    // Whenever fields are found, header fields must be filled as well.
    if (!fields.isEmpty())
        QVERIFY(!s.data.headerFields.isEmpty());   // the placeholders have something to show
}

// The test searches every QListWidget child of the window rather than a named one. The note only
// has to reach some list after the forced preview refresh.
void TestFieldSource::notesShownWithTheNotices()
{
    DesignerWindow window;
    SampleData s;
    s.notes << QStringLiteral("無法取得查詢結果的欄位：server down");
    window.setSample(s);
    window.refreshPreviewNow();
    bool shown = false;
    for (QListWidget *list : window.findChildren<QListWidget *>())
        shown = shown || !list->findItems(QStringLiteral("server down"), Qt::MatchContains).isEmpty();
    QVERIFY(shown);
}

// The dialog lists the file's connections and runs the SQL on the one picked; a failure
// keeps it open with the reason.
void TestFieldSource::connectionDialog()
{
    QTemporaryDir dir;
    // Written with Windows line ends and two sections; only Tormel has a Database key.
    const QString ini = dir.filePath("dbxconnections.ini");
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Tormel]\r\nDriverName=Interbase\r\nDatabase=/srv/pos.fdb\r\n[Backup]\r\nDriverName=Interbase\r\n");
    }
    QString ranOn, ranSql;
    int maxRows = -1;
    // Records the file, connection, SQL and row limit of each call. SQL containing "broken" throws
    // a database error, and any other SQL returns five rows.
    ConnectionSampleDialog dialog([&](const QString &file, const QString &connection, const QString &sql, int max) {
        ranOn = file + u'|' + connection;
        ranSql = sql;
        maxRows = max;
        if (sql.contains(u"broken"))
            throw EDatabaseError(QStringLiteral("Token unknown"));
        return rowsOf(5);
    });
    // Replaced so no file picker opens; it always answers with the written ini.
    dialog.askForFile = [&](QWidget *) { return ini; };
    // A file that does not exist is refused with an error, before the real file is loaded.
    QVERIFY(dialog.setConnectionsFile(dir.filePath("missing.ini")) == false);
    QVERIFY(!dialog.error().isEmpty());
    QVERIFY(dialog.setConnectionsFile(ini));
    QCOMPARE(dialog.connections(), QStringList({"Tormel", "Backup"}));
    // The name is given in lowercase while the file spells it "Backup". The later check on ranOn
    // shows the match ignores case and that the runner receives the file's spelling.
    dialog.setConnection("backup");
    dialog.setSql("select broken");
    // A failed run returns false and keeps the runner's message. It leaves the dialog's result at
    // 0, so the dialog is not accepted.
    QVERIFY(!dialog.run());
    QVERIFY2(dialog.error().contains(u"Token unknown"), qPrintable(dialog.error()));
    QCOMPARE(ranOn, ini + "|Backup");
    QCOMPARE(dialog.result(), 0);
    dialog.setSql("select * from sales");
    // A good run accepts the dialog, passes kSampleRows as the limit and keeps the runner's two
    // columns. It also clears the earlier error.
    QVERIFY(dialog.run());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(maxRows, kSampleRows);
    QCOMPARE(dialog.sample().data.columns().size(), 2);
    QVERIFY(dialog.error().isEmpty());
}

QTEST_MAIN(TestFieldSource)
#include "tst_fieldsource.moc"
