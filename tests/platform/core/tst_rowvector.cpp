#include "platform/core/RowVector.h"

#include <QtTest>

#include <algorithm>
#include <vector>

using namespace rpt;

namespace {

// Rows as a fetch makes them: most are views into a buffer that outlives them (the
// arena's case), some own their bytes, so that a row moved wrongly shows up as wrong
// bytes, a leak or a double free (under AddressSanitizer too).
class RowMaker {
public:
    explicit RowMaker(qsizetype n) : m_buffer(n * 8, Qt::Uninitialized)
    {
        for (qsizetype i = 0; i < n; ++i)
            std::memcpy(m_buffer.data() + i * 8, QByteArray::number(i).rightJustified(8, '0').constData(), 8);
    }
    QByteArray row(qsizetype i) const
    {
        if (i % 5 == 0)
            return "own:" + QByteArray::number(i);
        return QByteArray::fromRawData(m_buffer.constData() + i * 8, 8);
    }

private:
    QByteArray m_buffer;
};

// About this many rows make the index leave the heap for a mapping.
constexpr qsizetype kMappedRows = qsizetype(RowVector::kMappedBytes / sizeof(QByteArray));

std::vector<QByteArray> asVector(const RowVector &rows)
{
    return std::vector<QByteArray>(rows.begin(), rows.end());
}

} // namespace

class TestRowVector : public QObject {
    Q_OBJECT

private slots:
    // Growing from the heap into a mapping and through several larger mappings moves
    // rows as bytes: every row must come out whole, in order.
    void growthKeepsEveryRow()
    {
        const qsizetype n = 12 * kMappedRows;
        const RowMaker make(n);
        RowVector rows;
        int growths = 0;
        bool mappedSeen = false;
        for (qsizetype i = 0; i < n; ++i) {
            const size_t before = rows.capacity();
            if (i % 2)
                rows.push_back(make.row(i));
            else
                rows.emplace_back(make.row(i));
            growths += rows.capacity() != before;
            if (rows.isMapped() && !mappedSeen) {
                mappedSeen = true;
                growths = 0;
            }
        }
        QVERIFY(rows.isMapped());
        QVERIFY2(growths >= 3, qPrintable(QString::number(growths))); // several remaps
        QCOMPARE(rows.size(), size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            QVERIFY2(rows[size_t(i)] == make.row(i), qPrintable(QString::number(i)));

        QVERIFY_THROWS_EXCEPTION(std::out_of_range, rows.at(rows.size()));

        // Appending or inserting one of its own rows while full copies it before the move.
        RowVector few;
        for (qsizetype i = 0; i < 3; ++i)
            few.push_back(make.row(i));
        few.shrink_to_fit();
        QCOMPARE(few.capacity(), few.size());
        few.push_back(few.front());
        few.shrink_to_fit();
        few.insert(few.begin(), few.back());
        QVERIFY(asVector(few) == (std::vector<QByteArray>{make.row(0), make.row(0), make.row(1), make.row(2), make.row(0)}));
    }

    // Edits in the middle behave as a std::vector's would, in the heap and in a mapping.
    void editsMatchAVector_data()
    {
        QTest::addColumn<qsizetype>("n");
        QTest::newRow("heap") << qsizetype(40);
        QTest::newRow("mapped") << 2 * kMappedRows;
    }
    void editsMatchAVector()
    {
        QFETCH(qsizetype, n);
        const RowMaker make(n + 10);
        RowVector rows;
        std::vector<QByteArray> model;
        for (qsizetype i = 0; i < n; ++i) {
            rows.push_back(make.row(i));
            model.push_back(make.row(i));
        }
        const auto both = [&](auto edit) {
            edit(rows);
            edit(model);
            QVERIFY(asVector(rows) == model);
        };
        const qsizetype mid = n / 2;
        both([&](auto &v) { v.insert(v.begin() + mid, make.row(n)); });
        both([&](auto &v) { v.insert(v.begin(), "first"); });
        both([&](auto &v) { v.insert(v.end(), "last"); });
        const std::vector<QByteArray> some{make.row(n + 1), make.row(n + 2), "own"};
        both([&](auto &v) { v.insert(v.begin() + mid, some.begin(), some.end()); });
        both([&](auto &v) { v.erase(v.begin() + mid + 1); });
        both([&](auto &v) { v.erase(v.begin() + 3, v.begin() + mid); });
        both([&](auto &v) { v.erase(v.begin(), v.begin()); });
        both([&](auto &v) { v.pop_back(); });
        both([&](auto &v) { v.resize(v.size() + 3); });
        both([&](auto &v) { v.resize(5); });
        // An insert returns where the new row is.
        const auto at = rows.insert(rows.begin() + 2, "here");
        QCOMPARE(at - rows.begin(), 2);
        QCOMPARE(*at, QByteArray("here"));
    }

    // Iterators are plain pointers: the standard algorithms run on the rows.
    void standardAlgorithms()
    {
        const qsizetype n = kMappedRows + 1000;
        RowVector rows;
        std::vector<QByteArray> model;
        for (qsizetype i = 0; i < n; ++i) {
            const QByteArray r = QByteArray::number((i * 7919) % 1000) + (i % 3 ? "" : "-own");
            rows.push_back(r);
            model.push_back(r);
        }
        std::stable_sort(rows.begin(), rows.end(), [](const QByteArray &a, const QByteArray &b) { return a.left(2) < b.left(2); });
        std::stable_sort(model.begin(), model.end(), [](const QByteArray &a, const QByteArray &b) { return a.left(2) < b.left(2); });
        QVERIFY(asVector(rows) == model);
        std::sort(rows.begin(), rows.end());
        std::sort(model.begin(), model.end());
        QVERIFY(asVector(rows) == model);
        const auto hit = std::lower_bound(rows.begin(), rows.end(), QByteArray("500"));
        QCOMPARE(hit - rows.begin(), std::lower_bound(model.begin(), model.end(), QByteArray("500")) - model.begin());
        QCOMPARE(*hit, QByteArray("500"));
    }

    // A copy is a list of its own; a move takes the storage and leaves the source empty.
    void copiesAndMoves_data()
    {
        QTest::addColumn<qsizetype>("n");
        QTest::newRow("heap") << qsizetype(10);
        QTest::newRow("mapped") << kMappedRows + 10;
    }
    void copiesAndMoves()
    {
        QFETCH(qsizetype, n);
        const RowMaker make(n);
        RowVector rows;
        for (qsizetype i = 0; i < n; ++i)
            rows.push_back(make.row(i));
        const std::vector<QByteArray> before = asVector(rows);

        RowVector copy(rows);
        copy[0] = "changed";
        copy[5].append('x'); // an owning row: the original's bytes must stay
        copy.push_back("more");
        copy.erase(copy.begin() + 1);
        QVERIFY(asVector(rows) == before);
        RowVector assigned;
        assigned.push_back("old");
        assigned = rows;
        QVERIFY(assigned == rows);
        const RowVector &self = assigned;
        assigned = self; // self-assignment keeps the rows
        QVERIFY(assigned == rows);

        const QByteArray *storage = rows.data();
        RowVector moved(std::move(rows));
        QCOMPARE(moved.data(), storage);
        QVERIFY(rows.empty());
        QCOMPARE(rows.capacity(), size_t(0));
        rows = std::move(moved);
        QCOMPARE(rows.data(), storage);
        QVERIFY(asVector(rows) == before);
    }

    // Emptied and shrunk, the index gives its memory back and can be filled again.
    void clearShrinkAndReuse()
    {
        const qsizetype n = 3 * kMappedRows;
        const RowMaker make(n);
        RowVector rows;
        for (qsizetype i = 0; i < n; ++i)
            rows.push_back(make.row(i));
        QVERIFY(rows.isMapped());

        // Few rows left: shrinking brings them back into the heap.
        rows.erase(rows.begin() + 100, rows.end());
        rows.shrink_to_fit();
        QVERIFY(!rows.isMapped());
        QCOMPARE(rows.capacity(), size_t(100));
        for (qsizetype i = 0; i < 100; ++i)
            QCOMPARE(rows[size_t(i)], make.row(i));

        rows.clear();
        QVERIFY(rows.empty());
        QCOMPARE(rows.capacity(), size_t(100));
        rows.shrink_to_fit();
        QCOMPARE(rows.capacity(), size_t(0));
        QVERIFY(rows.data() == nullptr);

        rows.reserve(size_t(n));
        QVERIFY(rows.isMapped());
        QVERIFY(rows.capacity() >= size_t(n));
        for (qsizetype i = n; i-- > 0;)
            rows.push_back(make.row(i));
        QCOMPARE(rows.front(), make.row(n - 1));
        QCOMPARE(rows.back(), make.row(0));
        rows.clear();
        QVERIFY(rows.isMapped()); // the room stays for the next fill, as a vector's does
        rows.push_back("again");
        QCOMPARE(rows.size(), size_t(1));
    }
};

QTEST_APPLESS_MAIN(TestRowVector)
#include "tst_rowvector.moc"
