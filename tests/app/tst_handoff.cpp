// The preview and print commands: the hand-off files, the module call, and the end of
// the program in every case.
#include "LauncherWorld.h"

#include "platform/cds/CdsFile.h"
#include "platform/firebird/FbEmbedded.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/Form.h"
#include "platform/text/IniFile.h"

#include <csignal>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <link.h>

using namespace rpt;
using world::World;

namespace {

const QString kByRange =
    "select sale_date, store, amount from sales where sale_date between :sdate and :edate order by sale_date";

QList<world::Report> reports(const QString &dir)
{
    return {{"A", "10001", "Sales", kByRange, "1", dir + "/sales.rtm", "foot"},
            {"A", "10002", "Stores", "select store_no, STORE_NAME from store_choise", "2", dir + "/stores.rtm", ""}};
}

QList<world::Param> params()
{
    return {{"10001", "sdate", "", "", "2024-01-01"}, {"10001", "edate", "", "", "2024-12-31"}};
}

// A shared library that is not a module: it has no ShowForm.
QString libraryWithoutShowForm()
{
    void *h = dlopen("libm.so.6", RTLD_NOW);
    link_map *map = nullptr;
    dlinfo(h, RTLD_DI_LINKMAP, &map);
    return QString::fromLocal8Bit(map->l_name);
}

// A device node of the test's own to point links at: a link to the system's /dev/null
// would let a writer that follows links replace it for the whole machine. Without the
// right to make one (not root), a FIFO stands in: another file that must not be replaced.
QByteArray ownDevice(const QByteArray &folder)
{
    const QByteArray node = folder + "/device";
    if (::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        ::mkfifo(node.constData(), 0600);
    return node;
}

} // namespace

class TestHandOff : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void filesAreWrittenAndTheProgramEnds();
    void secondRunReplacesTheDataFiles();
    void missingModule();
    void unwritableSettingsFileIsRefused_data();
    void unwritableSettingsFileIsRefused();
    void linksAreReplacedNotFollowed();
    void specialFilesAreRefusedAndKept_data();
    void specialFilesAreRefusedAndKept();
    void printToAFullDiskFails();
    void secondRunWaitsForTheFirst();
    void stopSignalsEndTheProgram_data();
    void stopSignalsEndTheProgram();
    void twoProgramsShareTheLocalDatabase();
    void unattendedRunTellsItsCaller_data();
    void unattendedRunTellsItsCaller();
    void unattendedFailureIsOneChineseLine();
    void previewAfterChoosingAnotherReport();
    void autoRunPrintsToPdf();
    void unattendedRunLetsGoOfTheRows_data();
    void unattendedRunLetsGoOfTheRows();
    void unattendedRunStreamsTheRows_data();
    void unattendedRunStreamsTheRows();

private:
    std::unique_ptr<TApplication> m_app;
};

void TestHandOff::filesAreWrittenAndTheProgramEnds()
{
    World w(reports(QString()), params());
    QFile::remove(w.catalogue);
    w.catalogue = fixtures::makeCatalogue(w.dir.path(), reports(w.dir.path()), params());
    w.business();
    w.module("RptPrint.so", libraryWithoutShowForm());
    {
        // Sections of its own that the launcher must keep.
        TIniFile ini(w.dir.filePath("rpttemp.ini"));
        ini.WriteString("print", "pdf", "/somewhere/else.pdf");
        ini.WriteString("rpttemp", "path", "old");
        ini.WriteString("rpttemp", "extra", "kept");
    }
    TFormRptDlg *f = w.start({"A"});
    guarded([&] { f->SpeedButton4Click(f->SpeedButton4); }); // no query yet: it runs first
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QVERIFY(f->IsClosed());
    QCOMPARE(f->WindowState(), wsNormal); // print does not minimise

    TIniFile ini(w.dir.filePath("rpttemp.ini"));
    QCOMPARE(ini.ReadString("rpttemp", "path", ""), w.dir.filePath("sales.rtm"));
    QCOMPARE(ini.ReadString("rpttemp", "tempfile", ""), w.dir.filePath("temp.cds"));
    QCOMPARE(ini.ReadString("rpttemp", "tempfile2", ""), w.dir.filePath("temp2.cds"));
    QCOMPARE(ini.ReadString("rpttemp", "extra", ""), QString("kept"));
    QCOMPARE(ini.ReadString("print", "pdf", ""), QString("/somewhere/else.pdf"));

    const cds::CdsTable rows = cds::readFile(w.dir.filePath("temp.cds"));
    QCOMPARE(rows.fieldDefs.size(), 3);
    QCOMPARE(int(rows.rows.size()), 2);
    QCOMPARE(rows.rows[1][2].value<Decimal>().toString(), QString("20.25"));
    const cds::CdsTable head = cds::readFile(w.dir.filePath("temp2.cds"));
    QCOMPARE(head.fieldDefs.size(), 26);
    QCOMPARE(head.fieldDefs[13].DataType, ftMemo);
    QCOMPARE(int(head.rows.size()), 1);
    QCOMPARE(head.rows[0][2].toString(), QString("2024-12-31"));
    QCOMPARE(head.rows[0][13].toString(), QString("foot"));
}

void TestHandOff::secondRunReplacesTheDataFiles()
{
    World w(reports(QString()), params());
    w.business();
    w.module("RptPrint.so", libraryWithoutShowForm());
    for (const char *name : {"temp.cds", "temp2.cds"}) {
        QFile stale(w.dir.filePath(name));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("left over from the last run");
    }
    TFormRptDlg *f = w.start({"A"});
    guarded([&] { f->SpeedButton4Click(f->SpeedButton4); });
    QVERIFY(w.errors.isEmpty());
    QCOMPARE(int(cds::readFile(w.dir.filePath("temp.cds")).rows.size()), 2);
    QCOMPARE(int(cds::readFile(w.dir.filePath("temp2.cds")).rows.size()), 1);
}

void TestHandOff::missingModule()
{
    World w(reports(QString()), params());
    w.business();
    TFormRptDlg *f = w.start({"A"});
    // Closing the window ends the program, so the box must come while it is still open.
    bool closedUnderTheBox = true;
    rpt::SetDialogHook([&](rpt::TDialogRequest &r) {
        w.errors << r.text;
        closedUnderTheBox = f->IsClosed();
        return rpt::mrOk;
    });
    guarded([&] { f->SpeedButton2Click(f->SpeedButton2); });
    QCOMPARE(w.errors, QStringList{"Unable to Load DLL."});
    QVERIFY(!closedUnderTheBox);
    QVERIFY(f->IsClosed()); // the program ends all the same
    QCOMPARE(rptDlgUnit().exitStatus, 1);
    QVERIFY(QFile::exists(w.dir.filePath("temp.cds")));
}

void TestHandOff::unwritableSettingsFileIsRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("said");
    const QByteArray utf16 = QByteArray("\xff\xfe", 2) + QByteArray("[\0o\0]\0\r\0\n\0", 10);
    QTest::newRow("read-only") << QByteArray("[other]\r\nkey=1\r\n") << true << "read-only";
    QTest::newRow("UTF-16 with an odd byte") << utf16 + 'x' << false << "UTF-16";
}

// A settings file that cannot be updated stops the hand-off before the module, and
// stays exactly as it was.
void TestHandOff::unwritableSettingsFileIsRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readOnly);
    QFETCH(QString, said);
    World w(reports(QString()), params());
    w.business();
    w.module("RptPrint.so", libraryWithoutShowForm());
    const QString ini = w.dir.filePath("rpttemp.ini");
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    if (readOnly)
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    TFormRptDlg *f = w.start({"A"});
    guarded([&] { f->SpeedButton4Click(f->SpeedButton4); });
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains("rpttemp.ini") && w.errors[0].contains(said), qPrintable(w.errors[0]));
    QVERIFY(!f->IsClosed());
    QFile after(ini);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), content);
}

// Hand-off files that are links are replaced; what they point at is left alone.
void TestHandOff::linksAreReplacedNotFollowed()
{
    World w(reports(QString()), params());
    w.business();
    w.module("RptPrint.so", libraryWithoutShowForm());
    QTemporaryDir elsewhere;
    const QByteArray kept = "[mine]\r\nsecret=1\r\n";
    for (const char *name : {"rpttemp.ini", "temp.cds", "temp2.cds"}) {
        QFile target(elsewhere.filePath(name));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(kept);
        target.close();
        QVERIFY(QFile::link(target.fileName(), w.dir.filePath(name)));
    }
    TFormRptDlg *f = w.start({"A"});
    guarded([&] { f->SpeedButton4Click(f->SpeedButton4); });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    for (const char *name : {"rpttemp.ini", "temp.cds", "temp2.cds"}) {
        QVERIFY2(!QFileInfo(w.dir.filePath(name)).isSymLink(), name);
        QFile target(elsewhere.filePath(name));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), kept);
    }
    const TIniFile ini(w.dir.filePath("rpttemp.ini"));
    QCOMPARE(ini.ReadString("rpttemp", "tempfile", ""), w.dir.filePath("temp.cds"));
    QCOMPARE(ini.ReadString("mine", "secret", ""), QString("1")); // what the file held is kept
    QCOMPARE(int(cds::readFile(w.dir.filePath("temp.cds")).rows.size()), 2);
}

void TestHandOff::specialFilesAreRefusedAndKept_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target");
    QTest::newRow("temp.cds is a FIFO") << "temp.cds" << "fifo";
    QTest::newRow("temp2.cds is a device node") << "temp2.cds" << "device";
    QTest::newRow("temp.cds links to a device") << "temp.cds" << "link-device";
    QTest::newRow("rpttemp.ini links to a device") << "rpttemp.ini" << "link-device";
}

// A pipe, a device or a link to one where a hand-off file goes is refused, named in the
// message, and left as it is; the module is not called, and nothing is left half made.
void TestHandOff::specialFilesAreRefusedAndKept()
{
    QFETCH(QString, name);
    QFETCH(QString, target);
    World w(reports(QString()), params());
    w.business();
    w.module("RptPrint.so", libraryWithoutShowForm());
    const QByteArray path = QFile::encodeName(w.dir.filePath(name));
    if (target == "fifo")
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else if (target == "device" && ::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        QSKIP("device nodes can only be made as root");
    else if (target == "link-device")
        QCOMPARE(::symlink(ownDevice(QFile::encodeName(w.dir.path())).constData(), path.constData()), 0);
    struct stat before {};
    QCOMPARE(::lstat(path.constData(), &before), 0);
    TFormRptDlg *f = w.start({"A"});
    guarded([&] { f->SpeedButton4Click(f->SpeedButton4); });
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains(name), qPrintable(w.errors[0]));
    QVERIFY(!f->IsClosed());
    struct stat after {};
    QCOMPARE(::lstat(path.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(QDir(w.dir.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// The unattended print onto a full disk: the run fails with the file and the reason,
// and the earlier PDF stays as it was (it used to end as printed over a cut file).
void TestHandOff::printToAFullDiskFails()
{
    World w(reports(QString()), params());
    w.business();
    const QString home = w.installProgram("bin");
    const QString full = home + "/full";
    QVERIFY(QDir().mkpath(full));
    if (::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=8k") != 0)
        QSKIP(qPrintable("a tmpfs cannot be mounted here, so there is no small disk to fill: "
                         + QString::fromLocal8Bit(strerror(errno))));
    auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(full).constData(), MNT_DETACH); });
    {
        QFile old(full + "/out.pdf");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the earlier report");
    }
    TIniFile(home + "/rpttemp.ini").WriteString("print", "pdf", full + "/out.pdf");
    const World::Outcome run = w.runProgram(home, {"A", "", "auto"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.stderrText.contains(QString::fromUtf8("磁碟空間不足")) && run.stderrText.contains(full + "/out.pdf"),
             qPrintable(run.stderrText));
    QFile old(full + "/out.pdf");
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the earlier report"));
    QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"out.pdf"});
}

// While one run holds the hand-off files, another from the same folder touches none of
// them, says after a while that it waits, and goes on once they are free.
void TestHandOff::secondRunWaitsForTheFirst()
{
    World w(reports(QString()), params());
    w.business();
    const QString home = w.installProgram("bin");
    TIniFile(home + "/rpttemp.ini").WriteString("print", "pdf", "out.pdf");
    {
        QFile rows(home + "/temp.cds");
        QVERIFY(rows.open(QIODevice::WriteOnly));
        rows.write("the first run's rows");
    }
    // Not inherited by the program, which would then hold the lock itself.
    const int first = ::open(QFile::encodeName(home + "/rpttemp.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    QVERIFY(first >= 0);
    QCOMPARE(::flock(first, LOCK_EX), 0);

    QProcess second;
    second.setWorkingDirectory(w.dir.path());
    second.start(home + "/RptDlg", {"A", "", "auto"});
    QString err;
    auto said = [&] {
        err += QString::fromUtf8(second.readAllStandardError());
        return err;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(said().contains(QString::fromUtf8("另一個報表正在使用")), qPrintable(err), 20000);
    QCOMPARE(second.state(), QProcess::Running);
    QFile rows(home + "/temp.cds");
    QVERIFY(rows.open(QIODevice::ReadOnly));
    QCOMPARE(rows.readAll(), QByteArray("the first run's rows"));
    rows.close();

    ::close(first);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QFileInfo(home + "/out.pdf").size() > 0);
    QCOMPARE(int(cds::readFile(home + "/temp.cds").rows.size()), 2);
}

void TestHandOff::stopSignalsEndTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// Once the database client library is loaded it installs handlers of its own; the
// program must still end when asked to, or `timeout` could never stop a run.
void TestHandOff::stopSignalsEndTheProgram()
{
    QFETCH(int, signal);
    World w({{"A", "10001", "Slow", "select count(*) from rdb$types a, rdb$types b, rdb$types c, rdb$types d", "1", "",
              ""}},
            {});
    w.business();
    const QString home = w.installProgram("bin");
    QProcess p;
    p.setWorkingDirectory(w.dir.path());
    p.start(home + "/RptDlg", {"A", "", "auto"});
    QVERIFY(p.waitForStarted());
    // The embedded engine is in once the business database is attached; the query then
    // keeps the program busy.
    auto engineLoaded = [&] {
        QFile maps(QString("/proc/%1/maps").arg(p.processId()));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("Engine12");
    };
    QTRY_VERIFY_WITH_TIMEOUT(engineLoaded(), 30000);
    QTest::qWait(300);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY2(p.waitForFinished(20000), "the program ignored the signal");
    QVERIFY(p.exitStatus() == QProcess::CrashExit || p.exitCode() != 0);
}

// Two launchers on one machine, each in a folder of its own, use one local database
// file at once: one prints while the other holds a long query, and a window of this
// process queries it meanwhile.
void TestHandOff::twoProgramsShareTheLocalDatabase()
{
    if (!fb::sharesDatabaseFiles())
        QSKIP("the engine's lock folder /tmp/firebird is not usable by this account");
    World w({{"A", "10001", "Sales", kByRange, "1", "", ""},
             {"S", "20001", "Slow", "select count(*) from rdb$types a, rdb$types b, rdb$types c, rdb$types d", "1", "",
              ""}},
            params());
    w.business();
    const QString busy = w.installProgram("busy");
    const QString other = w.installProgram("other");
    QProcess slow;
    slow.setWorkingDirectory(w.dir.path());
    slow.start(busy + "/RptDlg", {"S", "", "auto"});
    QVERIFY(slow.waitForStarted());
    auto stop = qScopeGuard([&] {
        slow.kill();
        slow.waitForFinished(20000);
    });
    auto engineLoaded = [&] {
        QFile maps(QString("/proc/%1/maps").arg(slow.processId()));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("Engine12");
    };
    QTRY_VERIFY_WITH_TIMEOUT(engineLoaded(), 30000);
    QTest::qWait(300);
    QCOMPARE(slow.state(), QProcess::Running);

    TIniFile(other + "/rpttemp.ini").WriteString("print", "pdf", other + "/out.pdf");
    const World::Outcome run = w.runProgram(other, {"A", "", "auto"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.stderrText));
    QVERIFY(QFileInfo(other + "/out.pdf").size() > 0);

    TFormRptDlg *f = w.start({"A"});
    f->SpeedButton1Click(f->SpeedButton1);
    QCOMPARE(f->CDS_RPT->RecordCount(), 2);
    QCOMPARE(slow.state(), QProcess::Running);
}

void TestHandOff::unattendedRunTellsItsCaller_data()
{
    QTest::addColumn<QString>("module");   // what RptPrint.so is: print, none, other
    QTest::addColumn<QString>("pdf");      // [print] pdf, relative to the program's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("printed") << "print" << "out.pdf" << 0 << "";
    QTest::newRow("no module") << "none" << "out.pdf" << 1 << "Unable to Load DLL";
    QTest::newRow("not a module") << "other" << "out.pdf" << 1 << "has no entry ShowForm";
    QTest::newRow("pdf not written") << "print" << "missing/out.pdf" << 1 << "無法列印";
}

// The real program started with "auto": nobody sees a box, so the exit status and
// stderr carry the outcome.
void TestHandOff::unattendedRunTellsItsCaller()
{
    QFETCH(QString, module);
    QFETCH(QString, pdf);
    QFETCH(int, status);
    QFETCH(QString, said);
    World w(reports(QString()), params());
    w.business();
    const QString home = w.installProgram("bin");
    QFile::remove(home + "/RptPrint.so");
    if (module == "print")
        QVERIFY(QFile::copy(World::builtModule("RptPrint.so"), home + "/RptPrint.so"));
    if (module == "other")
        QVERIFY(QFile::copy(libraryWithoutShowForm(), home + "/RptPrint.so"));
    TIniFile(home + "/rpttemp.ini").WriteString("print", "pdf", pdf);

    const World::Outcome run = w.runProgram(home, {"A", "", "auto"});
    QCOMPARE(run.exitCode, status);
    QVERIFY2(run.stderrText.contains(said), qPrintable(run.stderrText));
    QCOMPARE(QFile::exists(home + "/" + pdf), status == 0);
}

// The database's error comes in several lines; whoever started the run reads one line,
// the report and the refused value first, the server's words after them.
void TestHandOff::unattendedFailureIsOneChineseLine()
{
    World w(reports(QString()), {{"10001", "sdate", QString::fromUtf8("起始日期"), "", "31/12/1993"},
                                 {"10001", "edate", "", "", "2024-12-31"}});
    w.business();
    const QString home = w.installProgram("bin");
    QProcess p;
    p.setWorkingDirectory(w.dir.path());
    p.start(home + "/RptDlg", {"A", "", "auto"});
    // The failed run ends by itself; the caller has its line by then.
    QString err;
    auto said = [&] {
        err += QString::fromUtf8(p.readAllStandardError());
        return err;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(said().contains('\n'), qPrintable(err), 30000);
    QTest::qWait(200);
    said();
    p.kill();
    p.waitForFinished(20000);
    // A box that nobody could answer would only repeat the caller's line.
    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.size() <= 2 && err.endsWith('\n'), qPrintable(err));
    if (lines.size() == 2)
        QVERIFY2(lines[1].contains(lines[0].mid(QString("RptDlg: ").size())), qPrintable(err));
    QVERIFY2(err.startsWith(QString::fromUtf8("RptDlg: 報表「10001 Sales」：參數「起始日期」的值「31/12/1993」不是日期 / "))
                 && err.contains("conversion error from string"),
             qPrintable(err));
    QVERIFY(!QFile::exists(home + "/temp.cds"));
}

void TestHandOff::previewAfterChoosingAnotherReport()
{
    World w(reports(QString()), params());
    QFile::remove(w.catalogue);
    w.catalogue = fixtures::makeCatalogue(w.dir.path(), reports(w.dir.path()), params());
    w.business();
    w.module("RptPreview.so", libraryWithoutShowForm());
    TFormRptDlg *f = w.start({"A"});
    f->SpeedButton1Click(f->SpeedButton1);
    f->ADODataSet1->Next();
    guarded([&] { f->SpeedButton2Click(f->SpeedButton2); });
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    // The template is the newly chosen report's; the data are the result that was held.
    QCOMPARE(TIniFile(w.dir.filePath("rpttemp.ini")).ReadString("rpttemp", "path", ""), w.dir.filePath("stores.rtm"));
    const cds::CdsTable rows = cds::readFile(w.dir.filePath("temp.cds"));
    QCOMPARE(rows.fieldDefs[0].Name.toUpper(), QString("SALE_DATE"));
}

void TestHandOff::autoRunPrintsToPdf()
{
    World w(reports(QString()), params());
    w.business();
    w.module("RptPrint.so", World::builtModule("RptPrint.so"));
    const QString pdf = w.dir.filePath("out.pdf");
    TIniFile(w.dir.filePath("rpttemp.ini")).WriteString("print", "pdf", pdf);
    // The template does not exist: the print goes ahead with the built-in layout.
    TFormRptDlg *f = w.start({"A", "", "auto"});
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QVERIFY(f->IsClosed());
    QFile out(pdf);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QVERIFY(out.read(5) == "%PDF-");
}

void TestHandOff::unattendedRunLetsGoOfTheRows_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::newRow("auto") << true;
    QTest::newRow("print button") << false;
}

// Unattended, the launcher's rows are gone before the module reads its own copy of them
// from temp.cds; with someone at the window they stay for the grid until it closes.
void TestHandOff::unattendedRunLetsGoOfTheRows()
{
    QFETCH(bool, unattended);
    World w(reports(QString()), params());
    w.business();
    w.module("RptPrint.so", World::builtModule("RptPrint.so"));
    const QString pdf = w.dir.filePath("out.pdf");
    TIniFile(w.dir.filePath("rpttemp.ini")).WriteString("print", "pdf", pdf);
    TFormRptDlg *f = w.start({"A"});
    f->SpeedButton1Click(f->SpeedButton1);
    QVERIFY(f->CDS_RPT->Active());
    bool releasedBeforeThePrint = false;
    f->CDS_RPT->AfterClose = [&](TDataSet *) {
        releasedBeforeThePrint |= QFile::exists(w.dir.filePath("temp.cds")) && !QFile::exists(pdf);
    };
    if (unattended)
        f->RunUnattended();
    else
        f->SpeedButton4Click(f->SpeedButton4);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QVERIFY(f->IsClosed());
    QVERIFY(QFile::exists(pdf));
    QCOMPARE(releasedBeforeThePrint, unattended);
}

void TestHandOff::unattendedRunStreamsTheRows_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("iniBroken");
    QTest::addColumn<QString>("said");
    QTest::newRow("printed") << kByRange << false << "";
    QTest::newRow("the second row divides by zero")
        << "select sale_date, store, 100 / (amount - 20.25) from sales where sale_date between :sdate and :edate "
           "order by sale_date"
        << false << "divide";
    QTest::newRow("rpttemp.ini cannot be written") << kByRange << true << "rpttemp.ini";
}

// Unattended, the result goes into temp.cds while it is fetched and the launcher holds
// none of its rows; a query that fails on the way leaves the earlier temp.cds as it was.
void TestHandOff::unattendedRunStreamsTheRows()
{
    QFETCH(QString, script);
    QFETCH(bool, iniBroken);
    QFETCH(QString, said);
    World w({{"A", "10001", "Sales", script, "1", "", "foot"}}, params());
    w.business();
    w.module("RptPrint.so", World::builtModule("RptPrint.so"));
    const QString pdf = w.dir.filePath("out.pdf");
    TIniFile(w.dir.filePath("rpttemp.ini")).WriteString("print", "pdf", pdf);
    const QString rowsFile = w.dir.filePath("temp.cds");
    {
        QFile old(rowsFile);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the earlier result");
    }
    if (iniBroken) {
        // UTF-16 with an odd byte: refused as it stands, whoever runs the test.
        QFile ini(w.dir.filePath("rpttemp.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QByteArray("\xff\xfe", 2) + QByteArray("[\0o\0]\0\r\0\n\0", 10) + 'x');
    }
    TFormRptDlg *f = w.start({"A"});
    int rowsHeld = -1;
    QString streamedTo;
    f->CDS_RPT->AfterOpen = [&](TDataSet *ds) {
        rowsHeld = ds->RecordCount();
        streamedTo = f->CDS_RPT->StreamedFile();
    };
    guarded([&] { f->RunUnattended(); });
    QStringList tmp = QDir(w.dir.path()).entryList({"*.tmp"}, QDir::Files);
    QCOMPARE(tmp, QStringList());
    if (said.isEmpty()) {
        QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
        QCOMPARE(rowsHeld, 0);
        QCOMPARE(streamedTo, rowsFile);
        QCOMPARE(rptDlgUnit().exitStatus, 0);
        QVERIFY(f->IsClosed());
        QVERIFY(QFileInfo(pdf).size() > 0);
        const cds::CdsTable rows = cds::readFile(rowsFile);
        QCOMPARE(int(rows.rows.size()), 2);
        QCOMPARE(rows.rows[1][2].value<Decimal>().toString(), QString("20.25"));
        QCOMPARE(cds::readFile(w.dir.filePath("temp2.cds")).rows[0][13].toString(), QString("foot"));
        return;
    }
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors[0].contains(said, Qt::CaseInsensitive), qPrintable(w.errors[0]));
    QCOMPARE(rptDlgUnit().exitStatus, 1);
    QVERIFY(!f->IsClosed());
    QVERIFY(!f->CDS_RPT->Active());
    QFile old(rowsFile);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the earlier result"));
    QVERIFY(!QFile::exists(pdf));
    // Whoever sits at the window afterwards queries as ever: the rows are held for the grid.
    w.errors.clear();
    guarded([&] { f->SpeedButton1Click(f->SpeedButton1); });
    QCOMPARE(w.errors.size(), iniBroken ? 0 : 1); // a script that failed fails the same way
    if (iniBroken)
        QCOMPARE(f->CDS_RPT->RecordCount(), 2);
    QVERIFY(f->CDS_RPT->StreamedFile().isEmpty());
}

QTEST_MAIN(TestHandOff)
#include "tst_handoff.moc"
