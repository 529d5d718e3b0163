// Memory mapped ahead on another thread: the owner may write it while it is mapped, and
// rows kept in an arena that maps its blocks ahead must read back exactly.
#include "platform/core/MemoryPrimer.h"
#include "platform/core/RecordStore.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>

using namespace rpt;

class TestMemoryPrimer : public QObject {
    Q_OBJECT
private slots:
    void writesDuringPrimingStay();
    void cancelThenFree();
    void arenaRowsAcrossBlocks();
};

// Priming must never change a byte: the owner writes the region while the thread is
// still mapping it.
void TestMemoryPrimer::writesDuringPrimingStay()
{
    constexpr qsizetype size = 24 << 20;
    char *p = static_cast<char *>(std::aligned_alloc(2 << 20, size_t(size)));
    QVERIFY(p);
    {
        MemoryPrimer primer;
        primer.prime(p, size);
        for (qsizetype i = size - 1; i >= 0; i -= 61)
            p[i] = char(i * 7);
        primer.waitIdle();
    }
    for (qsizetype i = size - 1; i >= 0; i -= 61)
        QCOMPARE(p[i], char(i * 7));
    std::free(p);
}

// Memory handed over may be freed once cancel() returns or the primer is gone, and a
// primer goes on working after a cancel.
void TestMemoryPrimer::cancelThenFree()
{
    MemoryPrimer primer;
    for (int round = 0; round < 3; ++round) {
        char *a = static_cast<char *>(std::malloc(16 << 20));
        QVERIFY(a);
        primer.prime(a, 16 << 20);
        primer.cancel();
        std::free(a);
    }
    char *last = static_cast<char *>(std::malloc(16 << 20));
    QVERIFY(last);
    {
        MemoryPrimer other;
        other.prime(last, 16 << 20);
    }
    std::free(last);
}

// Rows built in place across many blocks (each next one mapped ahead), then the spare
// given back and the arena moved: every row reads back as written.
void TestMemoryPrimer::arenaRowsAcrossBlocks()
{
    TFieldDefs defs;
    defs.Add("ID", ftInteger);
    defs.Add("NAME", ftString, 40);
    const RecordLayout layout(defs);
    RecordBuilder b(layout);
    auto arena = std::make_unique<RowArena>();
    std::vector<QByteArray> rows;
    const int n = 400000; // about 20 blocks
    for (int i = 0; i < n; ++i) {
        b.beginIn(*arena);
        b.setInt(0, i);
        const QByteArray name = "row " + QByteArray::number(i * 31);
        b.setBytes(1, name.constData(), name.size());
        rows.push_back(b.finishInto(*arena));
    }
    QVERIFY(arena->bytesReserved() >= 3 * (4 << 20));
    arena->releaseSpare();
    RowArena moved(std::move(*arena));
    arena.reset();
    for (int i = 0; i < n; i += 7) {
        QCOMPARE(layout.intValue(rows[size_t(i)], 0), qint64(i));
        QCOMPARE(layout.raw(rows[size_t(i)], 1), QByteArrayView("row " + QByteArray::number(i * 31)));
    }
}

QTEST_GUILESS_MAIN(TestMemoryPrimer)
#include "tst_memoryprimer.moc"
