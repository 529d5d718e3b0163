// The template designer's fields from the business database: a definition's script with
// the editor's parameter rows on the launcher's connection, first rows only; a failing
// script falling back to the last result; a SQL text on a connection the user picks; and
// the editor's button opening the designer on those fields.
#include "LauncherWorld.h"

#include "app/DesignerSamples.h"
#include "app/TemplateDesigner.h"
#include "designer/DesignerWindow.h"
#include "maintenance/FrmRptEdit.h"
#include "maintenance/ImageControls.h"
#include "platform/cds/CdsFile.h"
#include "platform/core/Errors.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/Form.h"

#include <QJsonArray>

using namespace rpt;
using world::World;

namespace {

// Both parameters are bound by name: :sdate and :edate.
const QString kSalesByRange =
    "select sale_date, store, amount from sales where sale_date between :sdate and :edate order by sale_date";
// 250 rows; fetching the 201st divides by zero, so a sample that reads past 200 fails.
const QString kTrapAfter200 = "with recursive n(i) as (select 1 from rdb$database union all "
                              "select i + 1 from n where i < 250) select i, 1000 / (201 - i) as q from n";

// Builds the two date parameters kSalesByRange binds, labelled From and To, with the given values.
QList<TTemplateDesignParameter> range(const QString &from, const QString &to)
{
    return {{"sdate", "From", "date", from}, {"edate", "To", "date", to}};
}

// Names are upper-cased so the comparison does not depend on how the provider cases column names.
QStringList names(const TFieldDefs &defs)
{
    QStringList out;
    for (const TFieldDef &d : defs)
        out << d.Name.toUpper();
    return out;
}

} // namespace

class TestDesignerSamples : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void scriptSample_data();
    void scriptSample();
    void failingScriptFallsBackToTheLastResult_data();
    void failingScriptFallsBackToTheLastResult();
    void connectionTheUserPicks();
    void editorButtonDesignsAgainstTheScriptsFields();

private:
    std::unique_ptr<TApplication> m_app;
};

void TestDesignerSamples::scriptSample_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<TTemplateDesignParameter>>("parameters");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("rows");
    // Otherwise the exception message must contain this text, ignoring case.
    QTest::addColumn<QString>("error");   // "" = none expected
    QTest::newRow("parameters bound by name") << kSalesByRange << range("2024-01-01", "2024-12-31")
                                              << QStringList{"SALE_DATE", "STORE", "AMOUNT"} << 2 << "";
    // A later start date drops the expected rows from 2 to 1, so the values passed in decide the
    // result, not the stored ones.
    QTest::newRow("the typed values decide") << kSalesByRange << range("2024-02-01", "2024-12-31")
                                             << QStringList{"SALE_DATE", "STORE", "AMOUNT"} << 1 << "";
    // Exactly 200 rows and no error: reading the 201st would have raised the division error.
    QTest::newRow("reading stops at 200 rows") << kTrapAfter200 << QList<TTemplateDesignParameter>()
                                               << QStringList{"I", "Q"} << 200 << "";
    QTest::newRow("script refused") << "select nothing from nowhere" << QList<TTemplateDesignParameter>()
                                    << QStringList() << 0 << "NOWHERE";
    // A value with a character the connection cannot carry must fail with an error naming the
    // parameter's label.
    QTest::newRow("value the connection cannot carry")
        << kSalesByRange << range(QString::fromUtf8("2024-01-01😀"), "2024-12-31") << QStringList() << 0 << "From";
}

void TestDesignerSamples::scriptSample()
{
    QFETCH(QString, script);
    QFETCH(QList<TTemplateDesignParameter>, parameters);
    QFETCH(QStringList, fields);
    QFETCH(int, rows);
    QFETCH(QString, error);
    // One definition, 10001, whose stored parameters cover January only.
    World w({{"A", "10001", "Sales", kSalesByRange, "1", "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-01-31"}});
    w.business();
    TFormRptDlg *f = w.start({"A"});
    // The launcher's own query runs first, so there is a result in CDS_RPT for the checks at the
    // end.
    f->SpeedButton1Click(f->SpeedButton1);   // the launcher's own result
    QCOMPARE(f->CDS_RPT->RecordCount(), 1);
    try {
        // The sample runs on the launcher's connection, capped at designer::kSampleRows rows.
        const designer::SampleData s = rpt::scriptSample(*f->SQLConnection1, script, parameters, designer::kSampleRows);
        QVERIFY2(error.isEmpty(), "no error raised");
        QCOMPARE(names(s.data.columns()), fields);
        QCOMPARE(int(s.data.rowCount()), rows);
        // The sample's header text for "Field1" must equal the value the first parameter was
        // given.
        if (!parameters.isEmpty())
            QCOMPARE(s.data.headerText("Field1"), parameters[0].value);
    } catch (const Exception &e) {
        QVERIFY2(!error.isEmpty() && e.message().contains(error, Qt::CaseInsensitive), qPrintable(e.message()));
    }
    // The sample ran beside the launcher's result, not in its place.
    QVERIFY(f->CDS_RPT->Active());
    QCOMPARE(f->CDS_RPT->RecordCount(), 1);
    // Still the January row from the stored parameters, not the sample's rows.
    QCOMPARE(f->CDS_RPT->FieldByName("amount")->AsString(), QString("100.50"));
}

void TestDesignerSamples::failingScriptFallsBackToTheLastResult_data()
{
    QTest::addColumn<bool>("databaseUp");
    QTest::addColumn<QString>("script");
    QTest::newRow("script refused") << true << "select broken from";
    QTest::newRow("database down") << false << kSalesByRange;
}

void TestDesignerSamples::failingScriptFallsBackToTheLastResult()
{
    QFETCH(bool, databaseUp);
    QFETCH(QString, script);
    World w({{"A", "10001", "Sales", kSalesByRange, "1", "", ""}}, {});
    // With the database down, dbxconnections.ini points to a file that does not exist.
    if (databaseUp)
        w.business();
    else
        fixtures::writeDbxConnections(w.dir.path(), w.dir.filePath("missing.fdb"));
    w.start({"A"});
    // A one-column result with the value 7 stands in as the last result saved in temp.cds.
    cds::CdsTable last;
    last.fieldDefs.Add("OLD_FIELD", ftInteger);
    last.rows = {{7}};
    cds::writeFile(w.dir.filePath("temp.cds"), last);
    const designer::SampleData s = sampleForDefinition({"", "Sales", script, range("2024-01-01", "2024-12-31")});
    // The sample's fields come from temp.cds rather than from the script.
    QCOMPARE(names(s.data.columns()), QStringList{"OLD_FIELD"});
    const QString notes = s.notes.join('\n');
    // The notes must name temp.cds and contain the note text the test checks for.
    QVERIFY2(notes.contains("temp.cds") && notes.contains(QString::fromUtf8("無法取得")), qPrintable(notes));
}

void TestDesignerSamples::connectionTheUserPicks()
{
    World w({}, {});
    w.business();
    // Any file name: the definition is read from the file the user opened.
    const QString ini = w.dir.filePath("shop.conf");
    // Copies the connection definitions under another name, so the sample must read the file it is
    // handed.
    QVERIFY(QFile::copy(w.dir.filePath("dbxconnections.ini"), ini));
    // The sample is capped at 200 rows; the query returns 2.
    const designer::SampleData s = connectionSample(ini, "tormel", "select store, amount from sales", 200);
    QCOMPARE(names(s.data.columns()), (QStringList{"STORE", "AMOUNT"}));
    QCOMPARE(int(s.data.rowCount()), 2);
    // Asking for the "Backup" connection in the same file must raise EDatabaseError.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, connectionSample(ini, "Backup", "select 1 from rdb$database", 200));
}

void TestDesignerSamples::editorButtonDesignsAgainstTheScriptsFields()
{
    World w({{"A", "10001", "Sales", kSalesByRange, "1", "", ""}},
            {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-12-31"}});
    w.business();
    TFormRptDlg *f = w.start({"A"});
    f->show();
    InstallTemplateDesigner();
    QStringList columns;
    // -1 stays if no visible designer window was ever found.
    int sampleRows = -1;
    // This runs once the event loop turns, which is while N2Click has the editor open.
    QTimer::singleShot(0, [&] {
        auto *e = qobject_cast<TFormRptEdit *>(FindForm("FormRptEdit"));
        QVERIFY(e);
        // Queued again, so it runs while the button's click has the designer window open.
        QTimer::singleShot(0, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<designer::DesignerWindow *>(top); d && d->isVisible()) {
                    // The template's columns are read from the document's "columns" array, one
                    // field name each.
                    for (const QJsonValue &c : d->document()->value({"columns"}).toArray())
                        columns << c.toObject().value("field").toString().toUpper();
                    sampleRows = int(d->sample().data.rowCount());
                    d->close();   // a new, untouched template: nothing to save
                }
        });
        // Opens the designer on the definition's script fields, then closes the editor so N2Click
        // can return.
        e->fcImageBtn3Click(e->fcImageBtn3);
        e->Close();
    });
    f->N2Click(nullptr);
    // Resets the designer set up by InstallTemplateDesigner once the run is over.
    SetTemplateDesigner({});
    QCOMPARE(columns, (QStringList{"SALE_DATE", "STORE", "AMOUNT"}));
    // The designer got both rows of the script run with the stored full-year range.
    QCOMPARE(sampleRows, 2);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
}

QTEST_MAIN(TestDesignerSamples)
#include "tst_designersamples.moc"
