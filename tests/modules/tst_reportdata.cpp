// The rows a module reads from temp.cds: compact records that give back every cell as
// the file holds it, copies that do not disturb each other, and the reading errors.

#include "modules/ReportFixtures.h"
#include "modules/report/ReportData.h"
#include "platform/cds/CdsFile.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;
using namespace rpt::report;

class TestReportData : public QObject {
    Q_OBJECT

private slots:
    void cellsReadAsTheFileHoldsThem_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("binary, every field kind") << "allkinds.cds";
        QTest::newRow("XML, every field kind") << "allkinds.xml";
        QTest::newRow("binary with a change log") << "changelog.cds";
        QTest::newRow("exact decimals") << "bcd.cds";
        QTest::newRow("Big5 in every ANSI kind") << "";   // written below
    }
    void cellsReadAsTheFileHoldsThem()
    {
        QFETCH(QString, file);
        QTemporaryDir dir;
        QString path = QStringLiteral(RPT_TEST_DATA "/cds/") + file;
        if (file.isEmpty()) {
            // The module keeps ANSI text as the file's code page 950 bytes: what it
            // decodes must be what the file's own decoding gives.
            cds::CdsTable t;
            t.fieldDefs.Add(QStringLiteral("NAME"), ftString, 12);
            t.fieldDefs.Add(QStringLiteral("CODE"), ftFixedChar, 6);
            t.fieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
            t.rows.push_back({QStringLiteral("台北忠孝門市"), QStringLiteral("A01"), QStringLiteral("含稅\r\n第二行")});
            t.rows.push_back({QStringLiteral(""), QStringLiteral("碁"), QVariant()});
            t.rows.push_back({QVariant(), QVariant(), QStringLiteral("ASCII only")});
            path = dir.filePath(QStringLiteral("big5.cds"));
            cds::writeFile(path, t);
        }
        const cds::CdsTable table = cds::readFile(path);
        QString headerError;
        const ReportData data = loadReportData(path, path, &headerError);
        QVERIFY(headerError.isEmpty());
        QCOMPARE(data.columns().size(), table.fieldDefs.size());
        QCOMPARE(data.rowCount(), qsizetype(table.rows.size()));
        for (qsizetype r = 0; r < data.rowCount(); ++r)
            for (int f = 0; f < data.columns().size(); ++f) {
                const QVariant want = table.rows[size_t(r)][f];
                const QVariant got = data.value(r, f);
                QVERIFY2(got == want || (got.isValid() == want.isValid() && got.toString() == want.toString()),
                         qPrintable(QStringLiteral("row %1 field %2: %3 / %4")
                                        .arg(r)
                                        .arg(table.fieldDefs[f].Name, got.toString(), want.toString())));
                QCOMPARE(data.isNull(r, f), !want.isValid());
            }
    }

    void copiesKeepTheirOwnRows()
    {
        ReportData a = fixtures::salesByDay(3);
        ReportData b = a;
        b.setValue(1, 1, 999);
        b.appendRow({QDate(2024, 4, 1), 1, 2});
        QCOMPARE(a.rowCount(), qsizetype(3));
        QCOMPARE(a.value(1, 1).toInt(), 123);
        QCOMPARE(b.value(1, 1).toInt(), 999);
        QCOMPARE(b.value(3, 2).toInt(), 2);
        QVERIFY(b.isNull(3, 3));   // a value left out is NULL
        QVERIFY(a.value(0, 99).isNull() && a.isNull(0, -1));   // outside the columns
    }

    void groupsCompareStoredValues()
    {
        ReportData d;
        TFieldDefs cols;
        cols.Add(QStringLiteral("NAME"), ftString, 20);
        TFieldDef amount(QStringLiteral("AMOUNT"), ftBCD, 2);
        amount.Precision = 10;
        cols.append(amount);
        d.setColumns(cols);
        d.appendRow({QStringLiteral("台北"), QVariant::fromValue(fixtures::dec("1.50"))});
        d.appendRow({QStringLiteral("台北"), QVariant::fromValue(fixtures::dec("1.5"))});
        d.appendRow({QVariant(), QVariant()});
        d.appendRow({QStringLiteral("台中"), QVariant()});
        QVERIFY(d.sameValue(0, 1, 0) && d.sameValue(0, 1, 1));
        QVERIFY(!d.sameValue(1, 2, 0) && !d.sameValue(2, 3, 0));
        QVERIFY(d.sameValue(2, 3, 1));   // NULL and NULL
        QCOMPARE(d.text(0, 0), QStringLiteral("台北"));
        QCOMPARE(d.rawText(0, 0).size(), 4);   // code page 950 bytes, as the file has them
    }

    void rowsAreCompact()
    {
        // Six columns of about 60 bytes of values: near the launcher's records (blocks
        // included), far from the 500 bytes of a variant per cell.
        const ReportData d = fixtures::wideSales(100000);
        const double perRow = double(d.rowBytes()) / d.rowCount();
        QVERIFY2(perRow < 200, qPrintable(QString::number(perRow)));
    }

    void readingErrors()
    {
        QTemporaryDir dir;
        QString headerError;
        QVERIFY_THROWS_EXCEPTION(cds::CdsError, loadReportData(dir.filePath(QStringLiteral("none.cds")),
                                                                 dir.filePath(QStringLiteral("none2.cds")), &headerError));
        const QString rows = dir.filePath(QStringLiteral("temp.cds"));
        fixtures::writeRowsFile(rows, fixtures::salesByDay(5));
        const ReportData d = loadReportData(rows, dir.filePath(QStringLiteral("missing.cds")), &headerError);
        QCOMPARE(d.rowCount(), qsizetype(5));   // a report without its header still prints
        QVERIFY(headerError.contains(QStringLiteral("missing.cds")));
        QFile broken(dir.filePath(QStringLiteral("broken.cds")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray("\x96\x19\xE0\xBD", 4) + QByteArray(40, '\x7F'));
        broken.close();
        QVERIFY_THROWS_EXCEPTION(cds::CdsError, loadReportData(broken.fileName(), rows, &headerError));
    }
};

QTEST_MAIN(TestReportData)
#include "tst_reportdata.moc"
