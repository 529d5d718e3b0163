// ReplacingFile, under which every report, export and hand-off file is written: what is
// at the name before (a file, links, special files), what a failed write leaves, and
// what a stopped run's leftovers become.

#include "platform/core/ReplacingFile.h"
#include "platform/core/StopCleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace rpt;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// What a name is now: "file", "link", "fifo", "device", "folder" or "none".
QString kindOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("none");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link");
    if (S_ISREG(st.st_mode))
        return QStringLiteral("file");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("fifo");
    if (S_ISCHR(st.st_mode))
        return QStringLiteral("device");
    return S_ISDIR(st.st_mode) ? QStringLiteral("folder") : QStringLiteral("other");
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

// Writes `bytes` in pieces the way the PDF writer does: never looking at what write() says.
QString writeIgnoringResults(ReplacingFile &file, const QByteArray &bytes)
{
    if (!file.open())
        return file.errorString();
    for (qsizetype at = 0; at < bytes.size(); at += 1000)
        file.device()->write(bytes.mid(at, 1000));
    return file.commit() ? QString() : file.errorString();
}

// A small tmpfs of its own, or a reason why there is none.
struct SmallDisk {
    QString path;
    QString missing;
    explicit SmallDisk(const QString &at, const char *options = "size=64k")
    {
        QDir().mkpath(at);
        if (::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options) != 0)
            missing = QStringLiteral("a tmpfs cannot be mounted here (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        else
            path = at;
    }
    ~SmallDisk()
    {
        if (!path.isEmpty())
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
};

} // namespace

class TestReplacingFile : public QObject {
    Q_OBJECT

private slots:
    void whatIsAtTheName_data();
    void whatIsAtTheName();
    void failedWritesKeepTheOldFile_data();
    void failedWritesKeepTheOldFile();
    void stopRemovesTheUnfinished();
    void leftoversOfDeadRunsAreRemoved();
};

void TestReplacingFile::whatIsAtTheName_data()
{
    QTest::addColumn<QString>("before");  // what stands at the name
    QTest::addColumn<QString>("refused"); // part of the reason, empty when written
    QTest::addColumn<QString>("after");   // what the name is afterwards
    QTest::newRow("nothing") << "none" << "" << "file";
    QTest::newRow("a file") << "file" << "" << "file";
    QTest::newRow("a link to a file") << "link-file" << "" << "file";
    QTest::newRow("a link to nothing") << "link-none" << "" << "file";
    QTest::newRow("a FIFO") << "fifo" << QString::fromUtf8("不是一般檔案") << "fifo";
    QTest::newRow("a device node") << "device" << QString::fromUtf8("不是一般檔案") << "device";
    QTest::newRow("a link to a device") << "link-device" << QString::fromUtf8("連結") << "link";
    QTest::newRow("a folder") << "folder" << QString::fromUtf8("資料夾") << "folder";
    QTest::newRow("a link to a folder") << "link-folder" << QString::fromUtf8("連結") << "link";
}

// A link is replaced and what it points at never touched; a special file, or a link to
// one, is refused and stays as it is (an export onto a device must not destroy it).
void TestReplacingFile::whatIsAtTheName()
{
    QFETCH(QString, before);
    QFETCH(QString, refused);
    QFETCH(QString, after);
    QTemporaryDir dir;
    const QString target = dir.filePath("out.pdf");
    const QString victim = dir.filePath("victim.txt");
    put(victim, "victim");
    if (before == "file") {
        put(target, "old");
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    } else if (before == "link-file") {
        QVERIFY(QFile::link(victim, target));
    } else if (before == "link-none") {
        QVERIFY(QFile::link(dir.filePath("nowhere"), target));
    } else if (before == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (before == "device") {
        if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("device nodes can only be made as root");
    } else if (before == "link-device") {
        QCOMPARE(::symlink(ownDevice(QFile::encodeName(dir.path())).constData(), QFile::encodeName(target).constData()), 0);
    } else if (before == "folder") {
        QVERIFY(QDir().mkdir(target));
    } else if (before == "link-folder") {
        QVERIFY(QFile::link(dir.path(), target));
    }

    ReplacingFile file(target);
    const QString error = writeIgnoringResults(file, "new");
    if (refused.isEmpty()) {
        QCOMPARE(error, QString());
        QCOMPARE(contents(target), QByteArray("new"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        if (before == "file") // the old file's permissions are kept
            QCOMPARE(st.st_mode & 0777, mode_t(0640));
    } else {
        QVERIFY2(error.contains(refused), qPrintable(error));
    }
    QCOMPARE(kindOf(target), after);
    QCOMPARE(contents(victim), QByteArray("victim"));
    QCOMPARE(QDir(dir.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

void TestReplacingFile::failedWritesKeepTheOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("said");
    QTest::newRow("full disk") << "tmpfs" << QString::fromUtf8("磁碟空間不足");
    QTest::newRow("file size limit") << "rlimit" << QString::fromUtf8("檔案超過系統允許的大小");
    QTest::newRow("read-only disk") << "ro" << QString::fromUtf8("唯讀");
    QTest::newRow("read-only folder") << "chmod" << QString::fromUtf8("沒有存取權限");
}

// A write that fails anywhere, even one the writer never checks, fails the commit with
// the system's reason in Chinese; the old file stays, and no temporary file is left.
void TestReplacingFile::failedWritesKeepTheOldFile()
{
    QFETCH(QString, how);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QByteArray big(200 * 1024, 'x');
    QString folder = dir.filePath("out");
    QVERIFY(QDir().mkpath(folder));
    std::unique_ptr<SmallDisk> disk;
    rlimit oldLimit {};
    if (how == "tmpfs" || how == "ro") {
        disk = std::make_unique<SmallDisk>(folder);
        if (disk->path.isEmpty())
            QSKIP(qPrintable(disk->missing));
    }
    const QString target = QDir(folder).filePath("report.pdf");
    put(target, "the old report");
    if (how == "ro")
        QCOMPARE(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    if (how == "chmod") {
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder (the read-only disk row stands for it)");
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    if (how == "rlimit") {
        // The limit sends SIGXFSZ unless that is ignored; the write then fails with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        rlimit small = oldLimit;
        small.rlim_cur = 50 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ReplacingFile file(target);
    const QString error = writeIgnoringResults(file, big);
    if (how == "rlimit")
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    QVERIFY2(error.contains(said), qPrintable(error));
    QCOMPARE(contents(target), QByteArray("the old report"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"report.pdf"});
    if (how == "chmod")
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the stop-signal thread removes: temporary files not yet renamed, and registered
// folders with what is in them. A committed file is the user's and stays.
void TestReplacingFile::stopRemovesTheUnfinished()
{
    // In a child process: after removeUnfinished() nothing can register again.
    if (qEnvironmentVariableIsSet("RPT_STOP_CHILD")) {
        const QString dir = qEnvironmentVariable("RPT_STOP_CHILD");
        ReplacingFile done(dir + "/done.csv");
        done.open();
        done.device()->write("kept");
        done.commit();
        ReplacingFile half(dir + "/half.pdf");
        half.open();
        half.device()->write("half");
        QDir().mkpath(dir + "/work/sub");
        put(dir + "/work/sub/temp.cds", "rows");
        removeOnStop(QFile::encodeName(dir + "/work"));
        removeUnfinished();
        ::_exit(0);
    }
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RPT_STOP_CHILD", dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"stopRemovesTheUnfinished"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"done.csv"});
    QCOMPARE(contents(dir.filePath("done.csv")), QByteArray("kept"));
}

// Temporary files of a process that is gone are removed; a live one's, a file of
// another pattern and one of another kind are not.
void TestReplacingFile::leftoversOfDeadRunsAreRemoved()
{
    QProcess shortLived;
    shortLived.start("true");
    QVERIFY(shortLived.waitForStarted());
    const qint64 deadPid = shortLived.processId();
    QVERIFY(shortLived.waitForFinished());
    QTemporaryDir dir;
    const QString live = QString("a.pdf.%1-abc.tmp").arg(::getpid());
    const QString stale = QString("a.pdf.%1-abc.tmp").arg(deadPid);
    const QString staleHidden = QString(".b.xlsx.%1-x1.tmp").arg(deadPid);
    for (const QString &name : {live, stale, staleHidden, QString("notes.tmp"), QString("a.pdf")})
        put(dir.filePath(name), "x");
    QVERIFY(QDir().mkdir(dir.filePath(QString("c.csv.%1-zz.tmp").arg(deadPid))));
    QCOMPARE(ReplacingFile::removeAbandoned(dir.path()), 2);
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QStringList want{live, QString("a.pdf"), QString("c.csv.%1-zz.tmp").arg(deadPid), QString("notes.tmp")};
    want.sort();
    QCOMPARE(left, want);
}

QTEST_GUILESS_MAIN(TestReplacingFile)
#include "tst_replacingfile.moc"
