// The dataset state machine: event order, settle-on-move, end flags, error texts,
// field storage, and what data links are told.
#include "platform/db/DataSet.h"

#include <QtTest>

using namespace rpt;

namespace {

// The smallest concrete dataset: rows given up front, writes only in memory.
class MemDataSet : public TDataSet {
public:
    // Keeps the field definitions and the rows to load. InternalOpen turns them into records, so
    // no database is involved.
    MemDataSet(const TFieldDefs &defs, QList<QVariantList> rows, const QString &name = "Mem1")
        : TDataSet(nullptr, name), m_defs(defs), m_initial(std::move(rows)) {}
    // Event names in the order the handlers ran.
    QStringList log;
    void record()
    {
        // Each handler appends its own name to log. Capturing n by pointer is sound because every
        // argument is a string literal.
        const auto hook = [this](const char *n) { return [this, n](TDataSet *) { log << QString::fromLatin1(n); }; };
        BeforeOpen = hook("BeforeOpen");
        AfterOpen = hook("AfterOpen");
        BeforeClose = hook("BeforeClose");
        AfterClose = hook("AfterClose");
        BeforeInsert = hook("BeforeInsert");
        AfterInsert = hook("AfterInsert");
        BeforeEdit = hook("BeforeEdit");
        AfterEdit = hook("AfterEdit");
        BeforePost = hook("BeforePost");
        AfterPost = hook("AfterPost");
        BeforeCancel = hook("BeforeCancel");
        AfterCancel = hook("AfterCancel");
        BeforeDelete = hook("BeforeDelete");
        AfterDelete = hook("AfterDelete");
        BeforeScroll = hook("BeforeScroll");
        AfterScroll = hook("AfterScroll");
        OnNewRecord = hook("OnNewRecord");
    }

protected:
    void InternalOpen() override
    {
        // The definitions are installed before any row is appended, so the rows are built against
        // the same layout the fields will read. Each value is set by its index in field order.
        FieldDefsRef() = m_defs;
        RecordLayout layout(m_defs);
        RecordBuilder b(layout);
        for (const QVariantList &r : m_initial) {
            b.begin();
            for (int i = 0; i < r.size(); ++i)
                b.setValue(i, r[i]);
            AppendRow(b.finish());
        }
    }

private:
    TFieldDefs m_defs;
    QList<QVariantList> m_initial;
};

// id is an integer; name is a string of width 10.
TFieldDefs twoFields()
{
    TFieldDefs d;
    d.Add("id", ftInteger);
    d.Add("name", ftString, 10);
    return d;
}

QList<QVariantList> threeRows()
{
    return {{1, "a"}, {2, "b"}, {3, "c"}};
}

// Reads every name from first to Eof. Moving the cursor also settles any open edit, and the
// dataset is left at Eof.
QStringList names(TDataSet &ds)
{
    QStringList out;
    ds.First();
    while (!ds.Eof()) {
        out << ds.FieldByName("name")->AsString();
        ds.Next();
    }
    return out;
}

// Logs every notification. Active() and Editing() print as 1 or 0, and a RecordChanged without a
// field is logged as "record".
class RecordingLink : public TDataLink {
public:
    QStringList log;
    void ActiveChanged() override { log << QStringLiteral("active:%1").arg(Active()); }
    void EditingChanged() override { log << QStringLiteral("editing:%1").arg(Editing()); }
    void RecordChanged(TField *f) override { log << (f ? "field:" + f->FieldName() : QStringLiteral("record")); }
    void DataSetChanged() override { log << QStringLiteral("changed"); }
};

} // namespace

class TestDataSet : public QObject {
    Q_OBJECT
private slots:
    void eventOrder_data();
    void eventOrder();
    void settleOnMove();
    void endFlags();
    void errorTexts_data();
    void errorTexts();
    void ansiFieldCutOnCharacterBoundary_data();
    void ansiFieldCutOnCharacterBoundary();
    void exactValuesStored();
    void rowsBuiltInArena();
    void linksAreTold();
    void newRecordValuesAreNotModifications();
};

// An empty dataset fires no AfterScroll on Open. Next on the last row fires only BeforeScroll.
// Edit on an empty dataset fires the insert sequence.
void TestDataSet::eventOrder_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("open") << "open" << false << QStringList{"BeforeOpen", "AfterOpen", "AfterScroll"};
    QTest::newRow("open empty") << "open" << true << QStringList{"BeforeOpen", "AfterOpen"};
    QTest::newRow("insert") << "insert" << false
                            << QStringList{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"};
    QTest::newRow("edit+post") << "editpost" << false
                               << QStringList{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"};
    QTest::newRow("cancel insert") << "cancelinsert" << false
                                   << QStringList{"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"};
    QTest::newRow("cancel edit") << "canceledit" << false << QStringList{"BeforeCancel", "AfterCancel"};
    QTest::newRow("delete") << "delete" << false
                            << QStringList{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"};
    QTest::newRow("next") << "next" << false << QStringList{"BeforeScroll", "AfterScroll"};
    QTest::newRow("next at eof") << "nextateof" << false << QStringList{"BeforeScroll"};
    QTest::newRow("close") << "close" << false << QStringList{"BeforeClose", "AfterClose"};
    QTest::newRow("edit on empty inserts") << "edit" << true
                                           << QStringList{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"};
}

// The setup steps (Open, Last, Insert, Edit) run before the log is cleared. Only the operation
// under test is compared.
void TestDataSet::eventOrder()
{
    QFETCH(QString, op);
    QFETCH(bool, empty);
    QFETCH(QStringList, expected);
    MemDataSet ds(twoFields(), empty ? QList<QVariantList>{} : threeRows());
    ds.record();
    if (op != "open")
        ds.Open();
    if (op == "nextateof")
        ds.Last();
    if (op == "cancelinsert")
        ds.Insert();
    if (op == "canceledit")
        ds.Edit();
    ds.log.clear();
    if (op == "open")
        ds.Open();
    else if (op == "insert")
        ds.Insert();
    else if (op == "editpost") {
        ds.Edit();
        ds.FieldByName("name")->SetAsString("x");
        ds.Post();
    } else if (op == "cancelinsert" || op == "canceledit")
        ds.Cancel();
    else if (op == "delete")
        ds.Delete();
    else if (op == "next" || op == "nextateof")
        ds.Next();
    else if (op == "close")
        ds.Close();
    else if (op == "edit")
        ds.Edit();
    QCOMPARE(ds.log, expected);
}

void TestDataSet::settleOnMove()
{
    MemDataSet ds(twoFields(), threeRows());
    ds.Open();

    // A changed record is posted by a move...
    ds.Edit();
    ds.FieldByName("name")->SetAsString("A");
    ds.Next();
    QCOMPARE(ds.State(), dsBrowse);
    QCOMPARE(names(ds), (QStringList{"A", "b", "c"}));

    // ...an untouched one is cancelled.
    ds.First();
    ds.Edit();
    ds.Next();
    QCOMPARE(ds.State(), dsBrowse);
    QCOMPARE(ds.RecordCount(), 3);

    // An appended row nobody typed into disappears when the cursor leaves it.
    ds.Append();
    QCOMPARE(ds.RecordCount(), 4);
    ds.First();
    QCOMPARE(ds.RecordCount(), 3);

    // Insert goes in front of the current record; Post keeps it there.
    ds.First();
    ds.Next();
    ds.Insert();
    ds.FieldByName("name")->SetAsString("new");
    ds.Post();
    QCOMPARE(ds.RecNo(), 2);
    QCOMPARE(names(ds), (QStringList{"A", "new", "b", "c"}));

    // Delete lands on the next record, or the previous one at the end.
    ds.SetRecNo(2);
    ds.Delete();
    QCOMPARE(ds.FieldByName("name")->AsString(), QString("b"));
    ds.Last();
    ds.Delete();
    QCOMPARE(ds.FieldByName("name")->AsString(), QString("b"));
}

void TestDataSet::endFlags()
{
    MemDataSet ds(twoFields(), threeRows());
    ds.Open();
    QVERIFY(ds.BOF() && !ds.Eof());
    ds.Next();
    ds.Next();
    QVERIFY(!ds.BOF() && !ds.Eof()); // on the last row, but EOF only after a failed Next
    // On row 3 of 3, MoveBy(1) moves 0 rows and only sets Eof. MoveBy(-5) from row 3 can move just
    // two rows to row 1, so it returns -2 and sets BOF.
    QCOMPARE(ds.MoveBy(1), 0);
    QVERIFY(ds.Eof());
    QCOMPARE(ds.RecNo(), 3);
    QCOMPARE(ds.MoveBy(-5), -2);
    QVERIFY(ds.BOF() && !ds.Eof());

    MemDataSet empty(twoFields(), {});
    empty.Open();
    QVERIFY(empty.BOF() && empty.Eof() && empty.IsEmpty());
    empty.Insert();
    QVERIFY(!empty.IsEmpty());
    // Cancelling the insert on an empty dataset restores both end flags and emptiness.
    empty.Cancel();
    QVERIFY(empty.BOF() && empty.Eof() && empty.IsEmpty());
}

void TestDataSet::errorTexts_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("message");
    // Dataset errors carry the default name Mem1 as a prefix. The index and conversion messages
    // carry none.
    QTest::newRow("delete empty") << "delete" << "Mem1: Cannot perform this operation on an empty dataset";
    QTest::newRow("missing field") << "field" << "Mem1: Field 'nope' not found";
    QTest::newRow("write in browse") << "write" << "Mem1: Dataset not in edit or insert mode";
    QTest::newRow("post in browse") << "post" << "Mem1: Dataset not in edit or insert mode";
    QTest::newRow("closed") << "closed" << "Mem1: Cannot perform this operation on a closed dataset";
    QTest::newRow("field index") << "index" << "List index out of bounds (7)";
    QTest::newRow("bad integer") << "int" << "'x1' is not a valid integer value for field 'id'";
}

void TestDataSet::errorTexts()
{
    QFETCH(QString, op);
    QFETCH(QString, message);
    // The delete case opens with no rows, and the closed case never opens. Every operation must
    // throw something caught as Exception.
    MemDataSet ds(twoFields(), op == "delete" ? QList<QVariantList>{} : threeRows());
    if (op != "closed")
        ds.Open();
    try {
        if (op == "delete")
            ds.Delete();
        else if (op == "field")
            ds.FieldByName("nope");
        else if (op == "write")
            ds.Fields(1)->SetAsString("z");
        else if (op == "post")
            ds.Post();
        else if (op == "closed")
            ds.Next();
        else if (op == "index")
            ds.Fields(7);
        else if (op == "int") {
            ds.Edit();
            ds.Fields(0)->SetAsString("x1");
        }
        QFAIL("no exception");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), message);
    }
}

// The ANSI field s is 5 bytes wide, and each of these Chinese characters takes 2. "中文" is 4 bytes
// and fits. "中文字" would be 6 bytes and is cut to 4 rather than splitting the third character.
// "a中文字" keeps a+2+2 = 5 bytes.
void TestDataSet::ansiFieldCutOnCharacterBoundary_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stored");
    QTest::newRow("fits") << QString::fromUtf8("中文") << QString::fromUtf8("中文");
    QTest::newRow("cut before a double-byte char") << QString::fromUtf8("中文字") << QString::fromUtf8("中文");
    QTest::newRow("odd width") << QString::fromUtf8("a中文字") << QString::fromUtf8("a中文");
    QTest::newRow("ascii") << "abcdefg" << "abcde";
}

void TestDataSet::ansiFieldCutOnCharacterBoundary()
{
    QFETCH(QString, input);
    QFETCH(QString, stored);
    TFieldDefs d;
    d.Add("s", ftString, 5);
    d.Add("w", ftWideString, 5);
    MemDataSet ds(d, {});
    ds.Open();
    ds.Insert();
    ds.Fields(0)->SetAsString(input);
    ds.Fields(1)->SetAsString(input + input);
    ds.Post();
    QCOMPARE(ds.Fields(0)->AsString(), stored);
    // The wide field w counts characters, so the doubled input is cut to its first 5.
    QCOMPARE(ds.Fields(1)->AsString(), (input + input).left(5));
}

// The values are ones a lossy store would change: a decimal with 18 digits at scale 4, a date and
// a datetime with milliseconds, both before 1900, a 100000-character memo, and -9007199254740993.
// That number is one beyond 2^53, so a double cannot hold it exactly.
void TestDataSet::exactValuesStored()
{
    TFieldDefs d;
    d.Add("amount", ftFMTBcd, 4);
    d.Add("day", ftDate);
    d.Add("at", ftDateTime);
    d.Add("memo", ftMemo);
    d.Add("n", ftLargeint);
    const auto dec = *Decimal::fromString(u"-12345678901234.5678");
    const QString memo = QString(100000, QChar(0x4E2D)); // 200 kB of Big5
    MemDataSet ds(d, {{QVariant::fromValue(dec), QDate(1899, 12, 30), QDateTime(QDate(1850, 1, 2), QTime(3, 4, 5, 678), Qt::UTC),
                       memo, Q_INT64_C(-9007199254740993)}});
    ds.Open();
    QCOMPARE(ds.Fields(0)->Value().value<Decimal>(), dec);
    QCOMPARE(ds.Fields(0)->AsString(), QString("-12345678901234.5678"));
    QCOMPARE(ds.Fields(1)->Value().toDate(), QDate(1899, 12, 30));
    QCOMPARE(ds.Fields(2)->Value().toDateTime(), QDateTime(QDate(1850, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
    QCOMPARE(ds.Fields(3)->AsString(), memo);
    QCOMPARE(ds.Fields(4)->Value().toLongLong(), Q_INT64_C(-9007199254740993));
    ds.Edit();
    // Clearing one field and posting rewrites the record. The check afterwards shows the decimal
    // is not disturbed.
    ds.Fields(1)->Clear();
    ds.Post();
    QVERIFY(ds.Fields(1)->IsNull());
    QCOMPARE(ds.Fields(0)->Value().value<Decimal>(), dec); // other values survive a rewrite
}

// Fetches build rows in place in an arena's blocks: every row must come out as the
// buffered builder makes it, whether it fits the block's rest, spills past it, is too
// large for a block or was abandoned half-built by a failing value.
void TestDataSet::rowsBuiltInArena()
{
    // amount allows 15 digits at scale 2. tooWide has 21 integer digits, so setDecimal must refuse
    // it.
    TFieldDefs d;
    d.Add("id", ftInteger);
    TFieldDef amount("amount", ftFMTBcd, 2);
    amount.Precision = 15;
    d.append(amount);
    d.Add("memo", ftMemo);
    const RecordLayout layout(d);
    const auto tooWide = *Decimal::fromString(u"123456789012345678901.25");
    // The memo is \xA4\xA4 repeated n/2+1 times, so its length is always even. For example, i=3
    // gives n=3 and 4 bytes. i=0 and i=97 give 1500002 bytes, and i=13 gives 700002.
    const auto fill = [&](RecordBuilder &b, int i) {
        b.setInt(0, i);
        b.setDecimal(1, Decimal(qint64(i) * 125, 2));
        // Mostly short texts; now and then one that cannot fit a block's rest or any
        // share of a block (1 MB and more), in Big5 so a cut would show.
        const qsizetype n = i % 97 == 0 ? 1500000 : i % 13 == 0 ? 700000 : i % 7;
        const QByteArray memo = QByteArray("\xA4\xA4", 2).repeated(n / 2 + 1);
        b.setBytes(2, memo.constData(), memo.size());
    };
    RowArena arena;
    RecordBuilder inPlace(layout), buffered(layout);
    std::vector<QByteArray> rows, expected;
    for (int i = 0; i < 400; ++i) {
        // For i = 1, 51, 101 and so on, a row is begun and abandoned after the throw. The next
        // beginIn must start clean, so nothing of it shows in the following row.
        if (i % 50 == 1) {
            // A row whose value does not fit its field fails half-built and leaves nothing.
            inPlace.beginIn(arena);
            inPlace.setInt(0, -1);
            QVERIFY_THROWS_EXCEPTION(EConvertError, inPlace.setDecimal(1, tooWide));
        }
        inPlace.beginIn(arena);
        fill(inPlace, i);
        rows.push_back(inPlace.finishInto(arena));
        buffered.begin();
        fill(buffered, i);
        expected.push_back(buffered.finish());
    }
    // More than 3 * 4 MiB must have been reserved.
    QVERIFY(arena.bytesReserved() > 3 * (4 << 20)); // several blocks were filled
    for (size_t i = 0; i < rows.size(); ++i) {
        QVERIFY2(rows[i] == expected[i], qPrintable(QString::number(i)));
        QCOMPARE(layout.intValue(rows[i], 0), qint64(i));
    }
}

// Open reports active. A scroll reports a data-set change. Edit reports editing, and each field
// write reports the record and then the field. Post reports the end of editing and a change. Close
// reports inactive.
void TestDataSet::linksAreTold()
{
    MemDataSet ds(twoFields(), threeRows());
    TDataSource src;
    src.SetDataSet(&ds);
    RecordingLink link;
    link.SetDataSource(&src);
    ds.Open();
    QCOMPARE(link.log, QStringList{"active:1"});
    link.log.clear();
    ds.Next(); // a scroll is reported as a data-set change
    QCOMPARE(link.log, QStringList{"changed"});
    link.log.clear();
    ds.Edit();
    ds.Fields(1)->SetAsString("q");
    QCOMPARE(link.log, (QStringList{"editing:1", "record", "field:name"}));
    link.log.clear();
    ds.Post();
    QCOMPARE(link.log, (QStringList{"editing:0", "changed"}));

    // A link painting another row reads that row; putting it back follows the cursor again.
    link.SetActiveRecord(0);
    QCOMPARE(ds.Fields(1)->AsString(), QString("a"));
    link.SetActiveRecord(1);
    ds.Next();
    QCOMPARE(ds.Fields(1)->AsString(), QString("c"));

    link.log.clear();
    ds.Close();
    QCOMPARE(link.log, QStringList{"active:0"});
}

// A value set by OnNewRecord does not mark the record as modified. The appended row counts as
// untouched, and First drops it, so the count is back to 3.
void TestDataSet::newRecordValuesAreNotModifications()
{
    MemDataSet ds(twoFields(), threeRows());
    ds.OnNewRecord = [](TDataSet *d) { d->FieldByName("id")->SetAsInteger(99); };
    ds.Open();
    ds.Append();
    QCOMPARE(ds.FieldByName("id")->AsInteger(), 99);
    QVERIFY(!ds.Modified());
    ds.First(); // untouched: dropped although OnNewRecord filled it
    QCOMPARE(ds.RecordCount(), 3);
}

QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
