// A large blob on its way from the business database to temp.cds, and a large text on
// its way to every output: how many copies of the value each holds at once.
//
//   bench_blob [megabytes]      (default 46)
//
// Builds an embedded Firebird database with one row holding a binary blob of that
// size, then in a child process (so the peak memory figure is its own)
// fetches it into CDS_RPT through the provider chain and saves temp.cds. Prints the
// peak resident memory the fetch and the save added, as a multiple of the value.
//
// Then a text blob of the same size goes through every output: rptrun's PDF, CSV and
// Excel, and the launcher's unattended print (RptDlg ... auto with RptPrint.so, to a
// PDF), each a program of its own. Each prints its peak resident memory as the kernel
// counts it, beside the same program's peak on a one-line value (its floor, measured
// in the same run), and what the value added as a multiple of its size, as the figure
// above counts it. Exits 1 when a figure is above its target.

#include "FbTestDb.h"
#include "Fixtures.h"
#include "ProcStatus.h"
#include "platform/db/ClientDataSet.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/Form.h"
#include "run/ReportQuery.h"

#include "platform/core/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

extern char **environ;

using namespace rpt;
using rpt::bench::statusMb;

namespace {

constexpr double kTarget = 4.0; // copies of the value held at once, at most
constexpr double kOutputTarget = 5.0; // what an output's peak adds, in sizes of the value

struct Peak {
    double mb = -1;   // the program's peak resident memory
    double seconds = 0;
    int status = -1;
};

// Runs a program in dir and waits for it; the kernel's high-water mark of that one
// process comes back with it.
Peak runMeasured(const QString &dir, const QString &program, const QStringList &args)
{
    std::vector<QByteArray> argv8{QFile::encodeName(program)};
    for (const QString &a : args)
        argv8.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argv8)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray err = QFile::encodeName(dir + QStringLiteral("/stderr.txt"));
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const QByteArray cwd = QDir::currentPath().toLocal8Bit();
    QDir::setCurrent(dir);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    Peak p;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    QDir::setCurrent(QString::fromLocal8Bit(cwd));
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return p;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return p;
    p.seconds = t.nsecsElapsed() / 1e9;
    p.mb = ru.ru_maxrss / 1024.0;
    p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return p;
}

// The text: Chinese and Latin lines in code page 950, with the commas, quotes and line
// breaks that a CSV must quote.
QByteArray bigText(qsizetype size)
{
    const QByteArray line = rpt::cp950::fromUnicode(
        u"第 N 項：商品退貨說明，\"整箱\"退回者須附發票 / Returned goods, \"whole cases\", need the invoice.\r\n");
    QByteArray text;
    text.reserve(size);
    while (text.size() + line.size() <= size)
        text += line;
    text += QByteArray(size - text.size(), 'x');
    return text;
}

// Every output of a large text value, each beside the same output of a one-line value.
int textOutputs(int mb)
{
    const QString bin = QCoreApplication::applicationDirPath();
    for (const char *name : {"rptrun", "RptDlg", "RptPrint.so"})
        if (!QFileInfo::exists(bin + u'/' + QLatin1String(name))) {
            std::printf("%s is not built next to the benchmark: the outputs are not measured\n", name);
            return 1;
        }
    QTemporaryDir dir;
    const QString home = dir.path();
    QStringList store{QStringLiteral("store_no VARCHAR(6)"), QStringLiteral("STORE_NAME VARCHAR(40)")};
    for (int i = 2; i < 17; ++i)
        store << QStringLiteral("c%1 VARCHAR(20)").arg(i);
    test::createFbTestDb(home, QString(),
                         {"CREATE TABLE notes (id INTEGER, body BLOB SUB_TYPE TEXT)",
                          test::FbStatement("INSERT INTO notes VALUES (1, ?)", {bigText(qsizetype(mb) << 20)}),
                          "INSERT INTO notes VALUES (2, 'one line')",
                          test::FbStatement(QStringLiteral("CREATE TABLE store_choise (%1)").arg(store.join(u", "))),
                          "INSERT INTO store_choise (store_no, STORE_NAME) VALUES ('S001', 'Store 1')"},
                         "text.fdb");
    fixtures::writeDbxConnections(home, home + QStringLiteral("/text.fdb"));
    fixtures::writeCompanyFile(home, QStringLiteral("Bench Company"));
    fixtures::makeCatalogue(home,
                            {fixtures::Report{QStringLiteral("BIG"), QStringLiteral("1"), QStringLiteral("Big"),
                                              QStringLiteral("select id, body from notes where id = 1"),
                                              QStringLiteral("1"), QString(), QString()},
                             fixtures::Report{QStringLiteral("SMALL"), QStringLiteral("2"), QStringLiteral("Small"),
                                              QStringLiteral("select id, body from notes where id = 2"),
                                              QStringLiteral("1"), QString(), QString()}},
                            {});
    for (const QString name : {QStringLiteral("RptDlg"), QStringLiteral("RptPrint.so")}) {
        QFile::copy(bin + u'/' + name, home + u'/' + name);
        QFile(home + u'/' + name).setPermissions(QFile::permissions(bin + u'/' + name));
    }
    {
        QFile ini(home + QStringLiteral("/rpttemp.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            qFatal("cannot write rpttemp.ini");
        ini.write(QStringLiteral("[print]\r\npdf=%1/auto.pdf\r\n").arg(home).toUtf8());
    }

    struct Output {
        const char *name;
        QString program;
        QStringList args;   // the index goes first
    };
    const QString rptrun = bin + QStringLiteral("/rptrun");
    const QList<Output> outputs{
        {"rptrun --pdf", rptrun, {QStringLiteral("--config-dir"), home, QStringLiteral("--pdf"), QStringLiteral("o.pdf")}},
        {"rptrun --csv", rptrun, {QStringLiteral("--config-dir"), home, QStringLiteral("--csv"), QStringLiteral("o.csv")}},
        {"rptrun --xlsx", rptrun, {QStringLiteral("--config-dir"), home, QStringLiteral("--xlsx"), QStringLiteral("o.xlsx")}},
        {"RptDlg auto (print to PDF)", home + QStringLiteral("/RptDlg"), {}},
    };
    std::printf("\ntext value: %d MB, through every output (peak resident memory of the program)\n", mb);
    bool met = true;
    for (const Output &o : outputs) {
        const bool launcher = o.args.isEmpty();
        auto argsFor = [&](const QString &index, const QString &id) {
            return launcher ? QStringList{index, QString(), QStringLiteral("auto")}
                            : QStringList{index, id} + o.args;
        };
        const Peak floor = runMeasured(home, o.program, argsFor(QStringLiteral("SMALL"), QStringLiteral("2")));
        const Peak big = runMeasured(home, o.program, argsFor(QStringLiteral("BIG"), QStringLiteral("1")));
        if (floor.status != 0 || big.status != 0) {
            QFile err(home + QStringLiteral("/stderr.txt"));
            err.open(QIODevice::ReadOnly);
            std::printf("%-28s failed (exit %d / %d): %s\n", o.name, floor.status, big.status,
                        err.readAll().constData());
            met = false;
            continue;
        }
        const double growth = (big.mb - floor.mb) / mb;
        met = met && growth < kOutputTarget;
        std::printf("%-28s peak %6.1f MB, one-line value %5.1f MB: growth %.2f x the value (target < %.0f x); "
                    "whole peak %.2f x; %.1f s\n",
                    o.name, big.mb, floor.mb, growth, kOutputTarget, big.mb / mb, big.seconds);
        std::fflush(stdout);
    }
    return met ? 0 : 1;
}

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
    std::fflush(stdout);
    const int outputs = textOutputs(mb);
    return growth / valuesMb <= kTarget && outputs == 0 ? 0 : 1;
}
