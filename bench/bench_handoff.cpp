// Writing the hand-off file temp.cds from a large result, against the disk's floor.
//
//   bench_handoff [rows]      (default 1,000,000)
//
// Fills CDS_RPT with `rows` rows of the six mixed columns that bench_fetch fetches
// (built in memory: the database plays no part here), then, interleaved, three times each:
//   - SaveToFile, the launcher's hand-off write;
//   - the same file through a value-at-a-time source (one variant per cell, text decoded
//     from code page 950 and encoded again), the way any generic source is written;
//   - the floor: the finished file's bytes written again in 1 MB chunks, which is all a
//     writer cannot avoid.
// Prints the best time of each and the ratios to the floor.

#include "platform/cds/CdsFile.h"
#include "platform/core/CodePage.h"
#include "platform/db/ClientDataSet.h"
#include "BenchRows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdio>

using namespace rpt;

namespace {

// Values one at a time, as a source that knows nothing of records gives them.
class VariantSource : public cds::RecordSource {
public:
    explicit VariantSource(const TDataSet &ds) : m_ds(ds) {}
    const TFieldDefs &fields() const override { return m_ds.FieldDefs(); }
    qsizetype rowCount() const override { return m_ds.RecordCount(); }
    QVariant value(qsizetype row, int field) const override { return m_ds.RowValue(int(row), field); }

private:
    const TDataSet &m_ds;
};

qint64 floorWrite(const QByteArray &bytes, const QString &path)
{
    QElapsedTimer t;
    t.start();
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (qsizetype at = 0; at < bytes.size(); at += 1 << 20)
        f.write(bytes.constData() + at, std::min<qsizetype>(1 << 20, bytes.size() - at));
    f.close();
    return t.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = args.size() >= 2 ? args[1].toInt() : 1000000;
    QTemporaryDir dir;
    const QString ours = dir.filePath("temp.cds");
    const QString generic = dir.filePath("generic.cds");
    const QString floor = dir.filePath("floor.cds");

    TClientDataSet cds(nullptr, "CDS_RPT");
    std::printf("building %d rows...\n", rows);
    std::fflush(stdout);
    bench::fillSixColumns(cds, rows);

    qint64 best[3] = {LLONG_MAX, LLONG_MAX, LLONG_MAX};
    QByteArray written;
    for (int rep = 0; rep < 3; ++rep) {
        QElapsedTimer t;
        t.start();
        cds.SaveToFile(ours);
        best[0] = std::min(best[0], t.elapsed());

        t.restart();
        cds::writeFile(generic, VariantSource(cds), cds::Format::Binary);
        best[1] = std::min(best[1], t.elapsed());

        if (written.isEmpty()) {
            QFile f(ours);
            f.open(QIODevice::ReadOnly);
            written = f.readAll();
        }
        best[2] = std::min(best[2], floorWrite(written, floor));
    }
    QFile g(generic);
    g.open(QIODevice::ReadOnly);
    const bool same = g.readAll() == written;

    std::printf("\nrows: %d, temp.cds: %.1f MB%s\n", rows, written.size() / 1e6,
                same ? "" : "  (THE TWO WRITERS DISAGREE)");
    std::printf("%-36s %10s %8s\n", "", "best (ms)", "x floor");
    const char *names[3] = {"SaveToFile (temp.cds)", "one variant per value", "floor: the bytes written again"};
    for (int i = 0; i < 3; ++i)
        std::printf("%-36s %10lld %8.2f\n", names[i], best[i], double(best[i]) / double(std::max<qint64>(best[2], 1)));
    return same ? 0 : 1;
}
