// The rows a module reads from temp.cds: compact records that give back every cell as
// the file holds it, copies that do not disturb each other, and the reading errors.

#include "modules/ReportFixtures.h"
#include "modules/report/ReportData.h"
#include "platform/cds/CdsFile.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;
using namespace rpt::report;

namespace {

// Rows of every kind the hand-off carries: a NULL in each column now and then, Big5 text,
// exact decimals, and a memo larger than the reader's 1 MB window in `bigRow`.
cds::CdsTable mixedRows(int rows, int bigRow = -1)
{
    cds::CdsTable t;
    t.fieldDefs.Add(QStringLiteral("ID"), ftInteger);
    TFieldDef amount(QStringLiteral("AMOUNT"), ftBCD, 2);
    amount.Precision = 15;
    t.fieldDefs.append(amount);
    t.fieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    t.fieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
    t.fieldDefs.Add(QStringLiteral("DAY"), ftDate);
    t.fieldDefs.Add(QStringLiteral("AT"), ftTimeStamp);
    const QDateTime start(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < rows; ++i) {
        auto nullEvery = [&](int n, const QVariant &v) { return i % n == n - 1 ? QVariant() : v; };
        const QVariant note = i == bigRow ? QVariant(QString(700 * 1024, QChar(u'碁')))
                                          : QVariant(QStringLiteral("第%1列").arg(i));
        t.rows.push_back({i, nullEvery(5, QVariant::fromValue(Decimal(qint64(i) * 1001 - 50000, 2))),
                          nullEvery(7, QStringLiteral("台北%1號").arg(i % 3)), nullEvery(11, note),
                          QDate(2024, 3, 1).addDays(i / 300), nullEvery(13, start.addSecs(qint64(i) * 53))});
    }
    return t;
}

// Every cell of `data` against the table the file reader gives, rows visited in `order`;
// neighbouring rows compare as their values do.
void compareCells(const ReportData &data, const cds::CdsTable &want, const std::vector<qsizetype> &order)
{
    QCOMPARE(data.rowCount(), qsizetype(want.rows.size()));
    for (qsizetype r : order)
        for (int f = 0; f < want.fieldDefs.size(); ++f) {
            const QVariant w = want.rows[size_t(r)][f];
            const QVariant got = data.value(r, f);
            QVERIFY2(got == w || (got.isValid() == w.isValid() && got.toString() == w.toString()),
                     qPrintable(QStringLiteral("row %1 field %2: %3 / %4").arg(r).arg(f).arg(got.toString(), w.toString())));
            QCOMPARE(data.isNull(r, f), !w.isValid());
            if (w.userType() == QMetaType::QString)
                QCOMPARE(data.text(r, f), w.toString());
            if (r > 0) {
                const QVariant prev = want.rows[size_t(r - 1)][f];
                const bool same = prev.isValid() == w.isValid() && (!w.isValid() || prev == w);
                QCOMPARE(data.sameValue(r, r - 1, f), same);
            }
        }
}

std::vector<qsizetype> everyRow(qsizetype n, bool backwards = false)
{
    std::vector<qsizetype> rows(static_cast<size_t>(n));
    for (qsizetype r = 0; r < n; ++r)
        rows[size_t(r)] = backwards ? n - 1 - r : r;
    return rows;
}

} // namespace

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

    // Rows read from the file as pages need them give what the whole file's reader gives,
    // in any order: first and last block, across a block boundary, a value larger than
    // the reader's window, and more blocks than the cache keeps, read again after they left.
    void fileRowsReadAsTheReaderReads_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("bigRow");
        QTest::addColumn<QString>("order");
        constexpr int kBlock = ReportData::kBlockRows;
        QTest::newRow("a part block") << kBlock / 2 << -1 << "forwards";
        QTest::newRow("block edges, last first") << 2 * kBlock + 88 << -1 << "edges";
        QTest::newRow("a value larger than the window") << kBlock + 10 << kBlock << "backwards";
        QTest::newRow("more blocks than the cache") << 40 * kBlock + 1 << -1 << "twice";
    }
    void fileRowsReadAsTheReaderReads()
    {
        QFETCH(int, rows);
        QFETCH(int, bigRow);
        QFETCH(QString, order);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        cds::writeFile(path, mixedRows(rows, bigRow));
        const cds::CdsTable want = cds::readFile(path);
        QString headerError;
        const ReportData data = loadReportData(path, path, &headerError);
        QVERIFY(data.readsFromFile());
        std::vector<qsizetype> visit;
        if (order == QLatin1String("edges")) {
            const qsizetype k = ReportData::kBlockRows;
            visit = {rows - 1, k, k - 1, 0, 2 * k, 2 * k - 1, rows - 2, 1};
        } else {
            visit = everyRow(rows, order == QLatin1String("backwards"));
            if (order == QLatin1String("twice"))
                for (qsizetype r = rows - 1; r >= 0; r -= 97)
                    visit.push_back(r);
        }
        compareCells(data, want, visit);
        QVERIFY(data.readError().isEmpty());
        if (bigRow < 0)   // the index and a few blocks, never the rows
            QVERIFY2(data.rowBytes() < 2 << 20, qPrintable(QString::number(data.rowBytes())));
    }

    // The launcher writes temp.cds under another name and renames it over the old one:
    // rows already loaded go on reading the file they were loaded from.
    void fileRowsOutliveARenamedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        cds::writeFile(path, mixedRows(600));
        QString headerError;
        const ReportData data = loadReportData(path, path, &headerError);
        cds::writeFile(path, mixedRows(3));
        compareCells(data, mixedRows(600), everyRow(600));
    }

    // A change to rows read from the file brings them into memory for that copy only;
    // keeping the first rows of a copy leaves the others as they were.
    void fileRowsChangeInACopy()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        const cds::CdsTable table = mixedRows(600);
        cds::writeFile(path, table);
        QString headerError;
        const ReportData data = loadReportData(path, path, &headerError);
        ReportData changed = data;
        changed.setValue(300, 0, 7);
        QVERIFY(!changed.readsFromFile() && data.readsFromFile());
        QCOMPARE(changed.value(300, 0).toInt(), 7);
        QCOMPARE(data.value(300, 0).toInt(), 300);
        cds::CdsTable want = table;
        want.rows[300][0] = 7;
        compareCells(changed, want, everyRow(600));
        ReportData fewer = data;
        fewer.keepFirstRows(10);
        QCOMPARE(fewer.rowCount(), qsizetype(10));
        QCOMPARE(data.rowCount(), qsizetype(600));
        QCOMPARE(fewer.value(9, 0).toInt(), 9);
    }

    // Rows that can no longer be read (the file cut short in place, as an I/O error would
    // leave them) read as NULL and say why, instead of crashing or passing for data.
    void unreadableFileRowsSayWhy()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp.cds"));
        cds::writeFile(path, mixedRows(2000));
        QString headerError;
        const ReportData data = loadReportData(path, path, &headerError);
        QCOMPARE(data.value(0, 0).toInt(), 0);
        QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
        QVERIFY(data.readError().isEmpty());
        QVERIFY(data.isNull(1999, 0));
        QVERIFY2(data.readError().contains(path), qPrintable(data.readError()));
        QCOMPARE(data.value(1, 0).toInt(), 1);   // the block read before stays good
        ReportData copy = data;
        copy.appendRow({1});
        QCOMPARE(copy.readError(), data.readError());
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

        // A decimal of 20 digits in a field declared 15 wide, in the second row: the file
        // reader takes it, but a record cannot hold it, so the load refuses it naming the row.
        auto le = [](quint64 v, int n) {
            QByteArray b(n, '\0');
            for (int i = 0; i < n; ++i, v >>= 8)
                b[i] = char(v & 0xFF);
            return b;
        };
        const QByteArray width = QByteArray("\x05WIDTH", 6) + le(2, 2) + le(2, 2) + le(15, 2);
        const QByteArray meta = QByteArray("\x01" "A", 2) + le(34, 2) + le(5, 2) + le(0, 2) + le(1, 2) + width + le(0, 2);
        QByteArray bcdOk(34, '\0'), bcdHuge(34, '\0');
        bcdOk[0] = 2;
        bcdOk[2] = 0x12;
        bcdHuge[0] = 20;
        for (int i = 2; i < 12; ++i)
            bcdHuge[i] = 0x99;
        const QByteArray records = QByteArray(2, '\0') + bcdOk + QByteArray(2, '\0') + bcdHuge;
        QFile wide(dir.filePath(QStringLiteral("wide.cds")));
        QVERIFY(wide.open(QIODevice::WriteOnly));
        wide.write(le(0xBDE01996u, 4) + le(1, 2) + le(0, 2) + le(24, 4) + le(1, 2) + le(2, 4) + le(3, 4)
                   + le(24 + meta.size(), 2) + meta + records);
        wide.close();
        QCOMPARE(cds::readFile(wide.fileName()).rows.size(), size_t(2));
        try {
            loadReportData(wide.fileName(), rows, &headerError);
            QFAIL("a decimal too large for its record was loaded");
        } catch (const cds::CdsError &e) {
            QVERIFY2(e.message().startsWith(wide.fileName() + QLatin1String(" is not a valid client dataset file: row 2: ")),
                     qPrintable(e.message()));
        }
    }
};

QTEST_MAIN(TestReportData)
#include "tst_reportdata.moc"
