// A large blob on its way from the business database to temp.cds: how many copies of
// the value the fetch and the file writer hold at once.
//
//   bench_blob [megabytes]      (default 46)
//
// Builds an embedded Firebird database with one row holding a binary blob of that
// size, then in a child process (so the peak memory figure is its own)
// fetches it into CDS_RPT through the provider chain and saves temp.cds. Prints the
// peak resident memory the fetch and the save added, as a multiple of the value;
// exits 1 when that is above the target.

#include "FbTestDb.h"
#include "Fixtures.h"
#include "ProcStatus.h"
#include "platform/db/ClientDataSet.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/Form.h"
#include "run/ReportQuery.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace rpt;
using rpt::bench::statusMb;

namespace {

constexpr double kTarget = 4.0; // copies of the value held at once, at most

int fetchAndSave(const QString &dir)
{
    QObject owner;
    const RunComponents c = createRunComponents(&owner, dir);
    TClientDataSet *cds = c.CDS_RPT;
    cds->SetCommandText("select id, picture from pictures");
    auto *source = new TDataSource(&owner, "DataSource3");
    source->SetDataSet(cds);
    TDBGrid grid;
    grid.resize(600, 200);
    grid.SetDataSource(source);
    c.SQLConnection1->Open();
    const double baseMb = statusMb("VmRSS:");
    cds->Open();
    grid.show();
    grid.grab(); // paints every cell
    const double afterOpenMb = statusMb("VmHWM:");
    cds->SaveToFile(dir + "/temp.cds");
    std::printf("%.1f %.1f %.1f\n", baseMb, afterOpenMb, statusMb("VmHWM:"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--fetch-and-save") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        TApplication app(argc, argv);
        return fetchAndSave(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int mb = args.size() >= 2 ? args[1].toInt() : 46;

    QTemporaryDir dir;
    const qsizetype size = qsizetype(mb) << 20;
    QByteArray picture(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        picture[i] = char(i * 7 + (i >> 11));
    test::createFbTestDb(dir.path(), QString(),
                         {"CREATE TABLE pictures (id INTEGER, picture BLOB SUB_TYPE 0)",
                          test::FbStatement("INSERT INTO pictures VALUES (1, ?)", {picture})},
                         "blob.fdb");
    fixtures::writeDbxConnections(dir.path(), dir.filePath("blob.fdb"));
    picture.clear();
    picture.squeeze();

    QProcess child;
    child.start(app.applicationFilePath(), {"--fetch-and-save", dir.path()});
    child.waitForFinished(-1);
    const QStringList out = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
    if (child.exitCode() != 0 || out.size() < 3) {
        std::printf("the fetch failed: %s\n", child.readAllStandardError().constData());
        return 1;
    }
    const double valuesMb = mb;
    const double openGrowth = out[1].toDouble() - out[0].toDouble();
    const double growth = out[2].toDouble() - out[0].toDouble();
    std::printf("blob: %d MB\n", mb);
    std::printf("peak RSS growth, fetch and grid: %.1f MB; with the save: %.1f MB = %.2f x the value (target <= %.1f)\n",
                openGrowth, growth, growth / valuesMb, kTarget);
    return growth / valuesMb <= kTarget ? 0 : 1;
}
