// Catalogue datasets against real SQLite files: declared fields, bound parameters,
// immediate and batch writes, the all-or-nothing batch, and conflicts.
#include "platform/core/RecordStore.h"
#include "platform/db/Ado.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;

namespace {

// Each test builds its own Catalogue, so no file or row carries over between tests. The temporary
// folder lives as long as the struct and holds an SQLite file seeded with three RPT_SUB rows: two
// for '10001' (sdate, edate) and one for '10002'. The INTEGER column extra is never declared by
// the datasets, so it shows what happens to columns a query returns but nobody asked for.
struct Catalogue {
    QTemporaryDir dir;
    QString path;
    Catalogue()
    {
        path = dir.filePath("cat.db");
        exec({"CREATE TABLE RPT_SUB (rpt_id VARCHAR(5), params_item VARCHAR(10), default_value VARCHAR(50), extra INTEGER)",
              "INSERT INTO RPT_SUB VALUES ('10001','sdate','2024/01/01',7)",
              "INSERT INTO RPT_SUB VALUES ('10001','edate','2024/01/31',7)",
              "INSERT INTO RPT_SUB VALUES ('10002','x','one',7)"});
    }
    // Writes straight to the file, bypassing the datasets. The QSqlDatabase and its queries live
    // in an inner block so they are destroyed before removeDatabase; otherwise Qt reports the
    // connection as still in use. A statement that fails stops the whole run with qFatal rather
    // than letting a test run on a half-built fixture.
    void exec(const QStringList &sqls) const
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            for (const QString &s : sqls) {
                QSqlQuery q(db);
                if (!q.exec(s))
                    qFatal("fixture: %s", qPrintable(s));
            }
        }
        QSqlDatabase::removeDatabase("fixture");
    }
    // Reads the file behind the datasets' backs under its own connection name, so it cannot
    // collide with "fixture" or a dataset's session. It returns "rpt_id|params_item|default_value"
    // strings sorted by the first two columns, so comparisons do not depend on storage order. A
    // NULL default_value comes out empty, as in "10001|zz|". The where text is spliced in as it
    // stands; callers pass fixed literals.
    QStringList rows(const QString &where = "1=1") const
    {
        QStringList out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
            db.setDatabaseName(path);
            db.open();
            QSqlQuery q(db);
            q.exec("SELECT rpt_id, params_item, default_value FROM RPT_SUB WHERE " + where + " ORDER BY rpt_id, params_item");
            while (q.next())
                out << q.value(0).toString() + "|" + q.value(1).toString() + "|" + q.value(2).toString();
        }
        QSqlDatabase::removeDatabase("peek");
        return out;
    }
    // Several tests create connections that share the Name "ADOConnection1", and one test opens
    // two at once. Adding the object's address to the Qt connection name keeps each session
    // distinct. The callback points each new QSqlDatabase at this catalogue's file.
    void connect(TADOConnection &c) const
    {
        c.OpenWithSession(makeQtSqlSession("QSQLITE", "ado-" + c.Name() + QString::number(quintptr(&c)),
                                           [this](QSqlDatabase &db) { db.setDatabaseName(path); }));
    }
};

// Declares three of the table's four columns and binds :rpt_id to "10001". The command text keeps
// CRLF line breaks around the parameter. After Open the dataset holds the two '10001' rows, and
// the tests below treat the sdate row as the first one.
void setUp(TADODataSet &ds, TADOConnection &c, TLockType lock)
{
    ds.SetConnection(&c);
    ds.SetLockType(lock);
    ds.DeclareFields({{"rpt_id", ftWideString, 5}, {"params_item", ftWideString, 10}, {"default_value", ftWideString, 50}});
    ds.SetCommandText("select * from RPT_SUB\r\nwhere rpt_id = :rpt_id\r\n");
    ds.Parameters().ParamByName("rpt_id").SetAsString("10001");
    ds.Open();
}

} // namespace

class TestAdo : public QObject {
    Q_OBJECT
private slots:
    void declaredFieldsAndParameters();
    void missingDeclaredColumn();
    void parameterValuesAreNeverSpliced();
    void immediateWrites();
    void batchStaysLocalUntilUpdateBatch();
    void failingBatchWritesNothingAndStaysPending();
    void concurrentChangeIsDetected();
    void duplicateRowsAreNotGuessed();
    void closeDropsPendingChanges();
    void dataLinkFileOpensSqlite();
    void valuesThatChangeTypeKeepTheirValue_data();
    void valuesThatChangeTypeKeepTheirValue();
};

// Two rows match the bound parameter. extra is dropped because it was not declared, and
// FieldByName finds default_value under an upper-case spelling. An unknown parameter raises
// EDatabaseError, and its text is prefixed with the dataset's name.
void TestAdo::declaredFieldsAndParameters()
{
    Catalogue cat;
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet2");
    setUp(ds, c, ltBatchOptimistic);
    QCOMPARE(ds.RecordCount(), 2);
    QCOMPARE(ds.FieldCount(), 3); // "extra" is not declared, so it is ignored
    QCOMPARE(ds.Fields(2)->FieldName(), QString("default_value"));
    QCOMPARE(ds.FieldByName("DEFAULT_VALUE")->AsString(), QString("2024/01/01"));
    QVERIFY(!ds.FindField("extra"));
    try {
        ds.Parameters().ParamByName("nope");
        QFAIL("no exception");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), QString("ADODataSet2: Parameter 'nope' not found"));
    }
}

// A declared field that the result lacks makes Open throw, and the dataset stays closed instead of
// opening half-built.
void TestAdo::missingDeclaredColumn()
{
    Catalogue cat;
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet2");
    ds.SetConnection(&c);
    ds.DeclareFields({{"rpt_id", ftWideString, 5}, {"params_label", ftWideString, 30}});
    ds.SetCommandText("select * from RPT_SUB");
    try {
        ds.Open();
        QFAIL("opened");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), QString("ADODataSet2: Field 'params_label' not found"));
    }
    QVERIFY(!ds.Active());
}

// The parameter is reopened with a value that would match every row if its quotes reached the SQL
// text. Binding keeps it a plain string that equals no rpt_id, so the result is empty. Close comes
// first so the new value is used by a fresh Open.
void TestAdo::parameterValuesAreNeverSpliced()
{
    Catalogue cat;
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet2");
    setUp(ds, c, ltBatchOptimistic);
    ds.Close();
    ds.Parameters().ParamByName("rpt_id").SetAsString("x' OR '1'='1");
    ds.Open();
    QVERIFY(ds.IsEmpty());
}

// With ltOptimistic, every Post and Delete reaches the file at once, which cat.rows confirms
// between steps. The Chinese text is stored unchanged. The appended row never sets default_value,
// so it reads back empty. First then Delete removes sdate, which leaves edate and zz.
void TestAdo::immediateWrites()
{
    Catalogue cat;
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet3");
    setUp(ds, c, ltOptimistic);
    ds.Edit();
    ds.FieldByName("default_value")->SetAsString(QString::fromUtf8("二〇二四"));
    ds.Post();
    QCOMPARE(cat.rows("params_item='sdate'"), QStringList{QString::fromUtf8("10001|sdate|二〇二四")});
    ds.Append();
    ds.FieldByName("rpt_id")->SetAsString("10001");
    ds.FieldByName("params_item")->SetAsString("zz");
    ds.Post();
    ds.First();
    ds.Delete();
    QCOMPARE(cat.rows("rpt_id='10001'"), (QStringList{"10001|edate|2024/01/31", "10001|zz|"}));
}

// Under ltBatchOptimistic, the edit of sdate, the deletion of the last row (edate) and the open
// append all stay local, so the file still matches before. One UpdateBatch then writes all three
// and returns the dataset to browse with nothing pending.
void TestAdo::batchStaysLocalUntilUpdateBatch()
{
    Catalogue cat;
    const QStringList before = cat.rows();
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet2");
    setUp(ds, c, ltBatchOptimistic);
    ds.Edit();
    ds.FieldByName("default_value")->SetAsString("2025/01/01");
    ds.Post();
    ds.Last();
    ds.Delete();
    ds.Append();
    ds.FieldByName("rpt_id")->SetAsString("10001");
    ds.FieldByName("params_item")->SetAsString("store");
    // Left open on purpose: UpdateBatch posts a changed edit itself.
    QCOMPARE(cat.rows(), before);
    ds.UpdateBatch(arAll);
    QCOMPARE(ds.State(), dsBrowse);
    QVERIFY(!ds.HasPendingUpdates());
    QCOMPARE(cat.rows("rpt_id='10001'"), (QStringList{"10001|sdate|2025/01/01", "10001|store|"}));

    // An untouched open edit is cancelled, and nothing is written.
    ds.Edit();
    // The second Edit changed no field, so UpdateBatch only cancels it and the file is left as it
    // was.
    ds.UpdateBatch(arAll);
    QCOMPARE(ds.State(), dsBrowse);
    QCOMPARE(cat.rows("rpt_id='10001'"), (QStringList{"10001|sdate|2025/01/01", "10001|store|"}));
}

// The trigger refuses only the insert of params_item 'bad'. The batch applies its three changes as
// a single unit: the delete and update, which would succeed on their own, are undone with it. The
// file equals before, and every change is still pending for another try.
void TestAdo::failingBatchWritesNothingAndStaysPending()
{
    Catalogue cat;
    cat.exec({"CREATE TRIGGER refuse BEFORE INSERT ON RPT_SUB WHEN NEW.params_item = 'bad' "
              "BEGIN SELECT RAISE(ABORT, 'refused by the catalogue'); END"});
    const QStringList before = cat.rows();
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet2");
    setUp(ds, c, ltBatchOptimistic);
    ds.First();
    ds.Delete();                                   // would succeed on its own
    ds.Edit();
    ds.FieldByName("default_value")->SetAsString("changed");
    ds.Post();                                     // would succeed on its own
    ds.Append();
    ds.FieldByName("rpt_id")->SetAsString("10001");
    ds.FieldByName("params_item")->SetAsString("bad");
    ds.Post();                                     // refused
    try {
        ds.UpdateBatch(arAll);
        QFAIL("the batch was accepted");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains("refused by the catalogue"), qPrintable(e.message()));
    }
    QCOMPARE(cat.rows(), before);
    QVERIFY(ds.HasPendingUpdates());

    // Mend the refused row and try again: everything arrives once.
    ds.Last();
    ds.Edit();
    ds.FieldByName("params_item")->SetAsString("good");
    ds.Post();
    ds.UpdateBatch(arAll);
    QCOMPARE(cat.rows("rpt_id='10001'"), (QStringList{"10001|edate|changed", "10001|good|"}));
}

// Two connections open the same file. theirs writes "theirs" to sdate at once. mine still holds
// the value it read, 2024/01/01, so its batch update finds no row with those values. It throws
// instead of overwriting, and the file keeps theirs.
void TestAdo::concurrentChangeIsDetected()
{
    Catalogue cat;
    TADOConnection c1(nullptr, "ADOConnection1"), c2(nullptr, "ADOConnection2");
    cat.connect(c1);
    cat.connect(c2);
    TADODataSet mine(nullptr, "ADODataSet2"), theirs(nullptr, "Other");
    setUp(mine, c1, ltBatchOptimistic);
    setUp(theirs, c2, ltOptimistic);
    theirs.Edit();
    theirs.FieldByName("default_value")->SetAsString("theirs");
    theirs.Post();
    mine.Edit();
    mine.FieldByName("default_value")->SetAsString("mine");
    mine.Post();
    try {
        mine.UpdateBatch();
        QFAIL("conflict not seen");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), QString("ADODataSet2: Row cannot be located for updating. "
                                      "Some values may have been changed since it was last read."));
    }
    QCOMPARE(cat.rows("params_item='sdate'"), QStringList{"10001|sdate|theirs"});
}

// The added row equals the sdate row in all three declared columns and differs only in the
// undeclared extra (8 against 7). No single row can be located, so Post throws. The dataset stays
// in edit mode, and neither row changes.
void TestAdo::duplicateRowsAreNotGuessed()
{
    Catalogue cat;
    cat.exec({"INSERT INTO RPT_SUB VALUES ('10001','sdate','2024/01/01',8)"});
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet2");
    setUp(ds, c, ltOptimistic);
    ds.First();
    ds.Edit();
    ds.FieldByName("default_value")->SetAsString("only one");
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Post());
    QCOMPARE(ds.State(), dsEdit); // the post did not happen
    QCOMPARE(cat.rows("params_item='sdate'"), (QStringList{"10001|sdate|2024/01/01", "10001|sdate|2024/01/01"}));
}

// The pending Delete is dropped by Close. After reopening, UpdateBatch has nothing to write: both
// rows are back and the file is unchanged.
void TestAdo::closeDropsPendingChanges()
{
    Catalogue cat;
    const QStringList before = cat.rows();
    TADOConnection c(nullptr, "ADOConnection1");
    cat.connect(c);
    TADODataSet ds(nullptr, "ADODataSet2");
    setUp(ds, c, ltBatchOptimistic);
    ds.Delete();
    ds.Close();
    ds.Open();
    ds.UpdateBatch();
    QCOMPARE(ds.RecordCount(), 2);
    QCOMPARE(cat.rows(), before);
}

void TestAdo::dataLinkFileOpensSqlite()
{
    Catalogue cat;
    // Windows writes data-link files as UTF-16LE with a byte-order mark; the path is
    // relative to the file's folder.
    const QString udl = cat.dir.filePath("Rpt.udl");
    QFile f(udl);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QString text = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                         "Provider=SQLite;Data Source=cat.db\r\n";
    // FF FE is the UTF-16LE byte-order mark.
    f.write("\xFF\xFE");
    // Writes the QString's UTF-16 code units as raw bytes in host order, which matches the mark on
    // a little-endian machine. The relative Data Source cat.db must resolve against the .udl
    // file's folder.
    f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    f.close();
    TADOConnection c(nullptr, "ADOConnection1");
    c.SetConnectionString("FILE NAME=" + udl);
    c.Open();
    TADODataSet ds(nullptr, "ADODataSet2");
    setUp(ds, c, ltBatchOptimistic);
    QCOMPARE(ds.RecordCount(), 2);

    // A Data Source that is some other kind of file: the message names it and the link.
    QFile other(cat.dir.filePath("notes.txt"));
    // This file is 4096 bytes of 'n', which is not an SQLite database.
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(4096, 'n'));
    other.close();
    const QString otherUdl = cat.dir.filePath("Other.udl");
    QFile o(otherUdl);
    QVERIFY(o.open(QIODevice::WriteOnly));
    // This link file is plain 8-bit text with no byte-order mark. The error must still name
    // notes.txt, so the link has to be read far enough to find it.
    o.write("[oledb]\r\nProvider=SQLite;Data Source=notes.txt\r\n");
    o.close();
    TADOConnection wrong(nullptr, "ADOConnection1");
    wrong.SetConnectionString("FILE NAME=" + otherUdl);
    try {
        wrong.Open();
        QFAIL("opened a file that is not a database");
    } catch (const Exception &e) {
        QVERIFY2(e.message().contains("notes.txt") && e.message().contains("Other.udl"), qPrintable(e.message()));
    }
    QVERIFY(!wrong.Connected());

    // A link file that does not exist: the error names it, and the connection stays closed.
    TADOConnection missing(nullptr, "ADOConnection1");
    missing.SetConnectionString("FILE NAME=" + cat.dir.filePath("nope.udl"));
    try {
        missing.Open();
        QFAIL("opened");
    } catch (const Exception &e) {
        QVERIFY2(e.message().contains("nope.udl"), qPrintable(e.message()));
    }
    QVERIFY(!missing.Connected());
}

void TestAdo::valuesThatChangeTypeKeepTheirValue_data()
{
    // A column is typed by its declaration or by its first row; later rows of another kind
    // must neither be emptied nor rounded.
    QTest::addColumn<QString>("expression");
    // The type is carried as an int so the data table needs no registered enum type. values holds
    // the rendered rows joined by '|', with NULL rendered empty.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("values");
    // id 1 and 3 give 1.5 and 4.5 and id 2 gives 'abc', so a text column keeps all three values.
    // In the next row, 1, 2.5 and 3 become a float column so 2.5 is not rounded. big holds
    // 5000000000, which is past 32 bits, so its column is 64-bit.
    QTest::newRow("real, text, real") << "case id when 2 then 'abc' else id * 1.5 end" << int(ftWideString)
                                      << "1.5|abc|4.5";
    QTest::newRow("integer, real") << "case id when 2 then 2.5 else id end" << int(ftFloat) << "1|2.5|3";
    QTest::newRow("column without a type") << "loose" << int(ftWideString) << "7|x|";
    QTest::newRow("INTEGER holding text") << "n" << int(ftWideString) << "1|abc|3";
    QTest::newRow("INTEGER beyond 32 bits") << "big" << int(ftLargeint) << "1|5000000000|";
    QTest::newRow("one kind throughout") << "id * 2" << int(ftInteger) << "2|4|6";
}

void TestAdo::valuesThatChangeTypeKeepTheirValue()
{
    QFETCH(QString, expression);
    QFETCH(int, type);
    QFETCH(QString, values);
    Catalogue cat;
    cat.exec({"CREATE TABLE t (id INTEGER, loose, n INTEGER, big INTEGER)", "INSERT INTO t VALUES (1, 7, 1, 1)",
              "INSERT INTO t VALUES (2, 'x', 'abc', 5000000000)", "INSERT INTO t VALUES (3, NULL, 3, NULL)"});
    // Uses the query session directly, without a dataset, under the connection name "mixed", apart
    // from the fixture's names.
    auto session = makeQtSqlSession("QSQLITE", "mixed", [&](QSqlDatabase &db) { db.setDatabaseName(cat.path); });
    TFieldDefs defs;
    RowVector rows;
    // The session fills defs with one field per result column and rows with encoded records. The
    // empty braces mean no parameters are bound.
    session->query("select " + expression + " as v from t order by id", {}, defs, rows, nullptr, -1, nullptr);
    QCOMPARE(defs.size(), 1);
    QCOMPARE(fieldTypeName(defs[0].DataType), fieldTypeName(TFieldType(type)));
    // The layout built from the same defs decodes field 0 of each row, and valueToText renders it
    // for the joined comparison.
    const RecordLayout layout(defs);
    QStringList got;
    for (std::size_t r = 0; r < rows.size(); ++r)
        got << valueToText(layout.get(rows[r], 0), defs[0].DataType);
    QCOMPARE(got.join('|'), values);
}

QTEST_GUILESS_MAIN(TestAdo)
#include "tst_ado.moc"
