// rptrun, run as a program on a catalogue and an embedded Firebird database: values
// given on the command line, several outputs of one run, --list, every exit status, and
// what each output does with what it finds at its name, a failed write and a stop.

#include "FbTestDb.h"
#include "Fixtures.h"
#include "TestServices.h"
#include "platform/firebird/FbEmbedded.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct Run {
    int exitCode = -1;
    QString out, err;
    QByteArray outBytes;
};

const QString kSales = "select sale_date, store, amount from sales where sale_date between :sdate and :edate "
                       "order by sale_date";

QString builtTool() { return QCoreApplication::applicationDirPath() + "/rptrun"; }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QByteArray &path, const QByteArray &bytes)
{
    // By the bytes: the name may be one Qt cannot decode.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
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

// What a name is now: "file:<content>", "link", "fifo", "device", or "none".
QString kindOf(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return "none";
    if (S_ISLNK(st.st_mode))
        return "link";
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    if (S_ISCHR(st.st_mode))
        return "device";
    if (!S_ISREG(st.st_mode))
        return "other";
    const int fd = ::open(path.constData(), O_RDONLY);
    QByteArray content(4096, '\0');
    const ssize_t n = fd >= 0 ? ::read(fd, content.data(), size_t(content.size())) : -1;
    if (fd >= 0)
        ::close(fd);
    content.resize(std::max<ssize_t>(n, 0));
    return "file:" + QString::fromLatin1(content.left(16));
}

// Names in a folder (hidden ones too, and those Qt cannot decode), sorted.
QStringList namesIn(const QString &folder, const QString &pattern = "*")
{
    QStringList names;
    const QRegularExpression wanted(QRegularExpression::wildcardToRegularExpression(pattern));
    if (DIR *d = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *e = ::readdir(d)) {
            const QString name = QString::fromUtf8(e->d_name);
            if (name != "." && name != ".." && wanted.match(name).hasMatch())
                names << name;
        }
        ::closedir(d);
    }
    names.sort();
    return names;
}

// The lines rptrun itself wrote (libraries may add their own).
QStringList ownLines(const QString &err)
{
    return err.split('\n').filter(QRegularExpression("^rptrun: "));
}

} // namespace

class TstRptRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void severalOutputsOfOneRun();
    void exitStatuses_data();
    void exitStatuses();
    void databaseFailuresInOneLine_data();
    void databaseFailuresInOneLine();
    void oneFailedOutputKeepsTheOthers();
    void listsDefinitionsFoundBesideTheProgram();
    void printsCopiesOnTheNamedQueue();
    void stopSignalEndsARunningQuery();
    void runsShareALocalDatabase();
    void outputTargets_data();
    void outputTargets();
    void stopLeavesNothingBehind_data();
    void stopLeavesNothingBehind();
    void leftoversOfStoppedRunsAreRemoved();
    void csvOnStandardOutput();

private:
    Run rptrun(const QStringList &args, const QString &program = builtTool());
    void startIn(QProcess &p, const QString &program, const QStringList &args);
    QString out(const QString &name) const { return m_out.filePath(name); }
    // The private folders of runs in rptrun's TMPDIR.
    QStringList workFolders() const { return namesIn(m_tmp.path(), "rptrun-*"); }

    QTemporaryDir m_world;   // the configuration folder
    QTemporaryDir m_out;     // where the reports go
    QTemporaryDir m_tmp;     // rptrun's TMPDIR, where its private folders go
};

void TstRptRun::initTestCase()
{
    QVERIFY2(QFile::exists(builtTool()), "rptrun is not built next to the test");
    const QString dir = m_world.path();
    fixtures::makeCatalogue(
        dir,
        {{"A", "10001", "Sales", kSales, "1", "sales.rtm", QString::fromUtf8("製表：王小明")},
         {"A", "10002", "Twin", "select 1 as n from rdb$database", "2", "", ""},
         {"A", "10003", "Twin", "select 2 as n from rdb$database", "3", "", ""},
         {"A", "10004", "Broken", "select * from no_such_table", "4", "", ""},
         {"A", "10005", "Touch", "update sales set amount = amount", "5", "", ""},
         {"S", "20001", "Slow", "select count(*) from rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d", "1", "",
          ""},
         {"B", "30001", "Big",
          "select rn, rn * 7919 as code, lpad(rn, 40, 'x') as pad from (select row_number() over () as rn "
          "from rdb$types a, rdb$types b) where rn <= :n",
          "1", "big.rtm", ""},
         {"F", "40001", "Formula", "select cast('=1+2' as varchar(10)) as f, -5 as n from rdb$database", "1", "", ""}},
        {{"10001", "sdate", QString::fromUtf8("起始日期"), "", "2024-01-01"},
         {"10001", "edate", QString::fromUtf8("截止日期"), "", "2024-01-31"},
         {"30001", "n", "rows", "", "3000"}});
    QList<rpt::test::FbStatement> script{
        "CREATE TABLE sales (sale_date DATE, store VARCHAR(20), amount NUMERIC(12,2))",
        "INSERT INTO sales VALUES ('2024-01-05', 'A', 100.50)",
        "INSERT INTO sales VALUES ('2024-02-07', '00123', 20.25)",
        "CREATE TABLE store_choise (store_no VARCHAR(6), STORE_NAME VARCHAR(40), c2 VARCHAR(9), c3 VARCHAR(9), "
        "c4 VARCHAR(9), c5 VARCHAR(9), c6 VARCHAR(9), c7 VARCHAR(9), c8 VARCHAR(9), c9 VARCHAR(9), c10 VARCHAR(9), "
        "c11 VARCHAR(9), c12 VARCHAR(9), c13 VARCHAR(9), c14 VARCHAR(9), c15 VARCHAR(9), c16 VARCHAR(9))",
        rpt::test::FbStatement(QString::fromUtf8("INSERT INTO store_choise (store_no, STORE_NAME, c6) "
                                                 "VALUES ('S001', '民生店', 'TEL-123')"))};
    rpt::test::createFbTestDb(dir, "UTF8", script, "posdata.fdb");
    fixtures::writeDbxConnections(dir, m_world.filePath("posdata.fdb"), "UTF8");
    fixtures::writeCompanyFile(dir, QString::fromUtf8("好運來股份有限公司"));
    QFile tpl(m_world.filePath("sales.rtm"));
    QVERIFY(tpl.open(QIODevice::WriteOnly));
    tpl.write(R"({"rtm": 1,
  "title": [{"text": "{Field12}"}, {"text": "Period {Field1} to {Field2}"}],
  "pageHeader": [{"left": "Store {Field11} {Field14}"}],
  "columns": [{"field": "SALE_DATE", "caption": "Day", "format": "yyyy/MM/dd"},
              {"field": "STORE", "caption": "Store"},
              {"field": "AMOUNT", "caption": "Amount", "decimals": 2, "total": "sum"}],
  "footer": [{"text": "{Field13}"}]})");
    QFile big(m_world.filePath("big.rtm"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(R"({"rtm": 1, "columns": [{"field": "RN"}, {"field": "CODE"}, {"field": "PAD"}]})");
}

void TstRptRun::startIn(QProcess &p, const QString &program, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", m_tmp.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_out.path());
    p.start(program, args);
}

Run TstRptRun::rptrun(const QStringList &args, const QString &program)
{
    QProcess p;
    startIn(p, program, args);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        r.err = "rptrun did not run or crashed: " + p.errorString();
        return r;
    }
    r.exitCode = p.exitCode();
    r.outBytes = p.readAllStandardOutput();
    r.out = QString::fromUtf8(r.outBytes);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void TstRptRun::severalOutputsOfOneRun()
{
    // Relative output paths are taken from the working folder; the parameter name is
    // matched whatever its letter case.
    const Run r = rptrun({"A", "10001", "--config-dir", m_world.path(), "--param", "EDATE=2024-02-29", "--pdf",
                          "r.pdf", "--csv", "r.csv", "--xlsx", "r.xlsx"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString()); // stderr is no terminal: nothing but failures goes there

    QCOMPARE(readAll(out("r.csv")), QByteArray("\xEF\xBB\xBF" "Day,Store,Amount\r\n"
                                               "2024/01/05,A,100.50\r\n"
                                               "2024/02/07,00123,20.25\r\n"));

    QProcess text;
    text.start("pdftotext", {"-layout", out("r.pdf"), "-"});
    QVERIFY(text.waitForFinished(30000));
    const QString pdf = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    // The header record as the launcher fills it: parameter values, company, store
    // name and a store column, the footer.
    for (const QString &expected : {QString::fromUtf8("好運來股份有限公司"), QString("Period 2024-01-01 to 2024-02-29"),
                                    QString::fromUtf8("Store 民生店 TEL-123"), QString("120.75"),
                                    QString::fromUtf8("製表：王小明")})
        QVERIFY2(pdf.contains(expected), qPrintable(expected + " not in: " + pdf));

    QProcess unzip;
    unzip.start("unzip", {"-p", out("r.xlsx"), "xl/worksheets/sheet1.xml"});
    QVERIFY(unzip.waitForFinished(30000));
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    QVERIFY2(sheet.contains("<v>100.5</v>") && sheet.contains("<v>20.25</v>"), qPrintable(sheet));
    QVERIFY(sheet.contains("<t>00123</t>")); // a code stays text
    QVERIFY(sheet.contains(QString::fromUtf8("好運來股份有限公司")));

    // The value given was for this run only.
    QCOMPARE(fixtures::sqliteRows(m_world.filePath("rpt.db"), "select default_value from RPT_SUB where params_item = 'edate'"),
             QStringList{"2024-01-31"});
}

void TstRptRun::exitStatuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");    // part of the one line on stderr
    QTest::addColumn<bool>("written");       // whether the CSV exists afterwards

    const QString cfg = m_world.path();
    const QStringList csv{"--csv", "e.csv"};
    QTest::newRow("by name, stored values") << (QStringList{"A", "Sales", "--config-dir", cfg} + csv) << 0 << "" << true;
    QTest::newRow("no rows") << (QStringList{"A", "10001", "--config-dir", cfg, "--param", "sdate=2030-01-01",
                                             "--param", "edate=2030-12-31"} + csv)
                             << 0 << "" << true;
    QTest::newRow("nothing to run") << QStringList{} << 2 << "" << false;
    QTest::newRow("unknown option") << (QStringList{"A", "10001", "--config-dir", cfg, "--pfd", "x.pdf"} + csv) << 2
                                    << "--pfd" << false;
    QTest::newRow("no output") << QStringList{"A", "10001", "--config-dir", cfg} << 2 << "--pdf" << false;
    QTest::newRow("copies without printer") << (QStringList{"A", "10001", "--copies", "2", "--config-dir", cfg} + csv)
                                            << 2 << "--copies" << false;
    QTest::newRow("parameter of no such name")
        << (QStringList{"A", "10001", "--config-dir", cfg, "--param", "month=2024-01"} + csv) << 2 << "month" << false;
    QTest::newRow("value longer than a parameter holds")
        << (QStringList{"A", "10001", "--config-dir", cfg, "--param", "edate=" + QString(51, 'x')} + csv) << 2 << "edate"
        << false;
    QTest::newRow("parameter without value sign") << (QStringList{"A", "10001", "--param", "sdate"} + csv) << 2
                                                  << "--param" << false;
    QTest::newRow("two definitions of that name") << (QStringList{"A", "Twin", "--config-dir", cfg} + csv) << 2
                                                  << "10002" << false;
    QTest::newRow("no such number or name") << (QStringList{"A", "10009", "--config-dir", cfg} + csv) << 3 << "10009"
                                            << false;
    QTest::newRow("no such index") << (QStringList{"Z", "10001", "--config-dir", cfg} + csv) << 3 << "Z" << false;
    QTest::newRow("script the database refuses") << (QStringList{"A", "Broken", "--config-dir", cfg} + csv) << 4
                                                 << "NO_SUCH_TABLE" << false;
    QTest::newRow("no catalogue there") << (QStringList{"A", "10001", "--config-dir", m_out.path()} + csv) << 4
                                        << "Rpt.udl" << false;
    QTest::newRow("empty result refused")
        << (QStringList{"A", "10001", "--fail-on-empty", "--config-dir", cfg, "--param", "sdate=2030-01-01", "--param",
                        "edate=2030-12-31"} + csv)
        << 5 << "10001" << false;
    QTest::newRow("printer not installed") << (QStringList{"A", "10001", "--config-dir", cfg, "--printer", "NoSuchPrinter"})
                                           << 6 << "NoSuchPrinter" << false;
    QTest::newRow("folder missing") << QStringList{"A", "10001", "--config-dir", cfg, "--csv", "missing/e.csv"} << 6
                                    << "missing" << false;
}

void TstRptRun::exitStatuses()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, written);
    QFile::remove(out("e.csv"));
    const Run r = rptrun(args);
    QCOMPARE(r.exitCode, status);
    if (status == 0) {
        QCOMPARE(r.err, QString());
    } else {
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith("rptrun: ") && r.err.contains(message, Qt::CaseInsensitive), qPrintable(r.err));
    }
    QCOMPARE(QFile::exists(out("e.csv")), written);
}

// One line for cron's mail: the report and what went wrong in Chinese first, the
// database's text after it, and no file.
void TstRptRun::databaseFailuresInOneLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("detail");
    const QStringList cfg{"--config-dir", m_world.path(), "--csv", "w.csv"};
    QTest::newRow("value that is no date")
        << (QStringList{"A", "10001", "--param", "sdate=31/12/1993"} + cfg)
        << QString::fromUtf8("報表「10001 Sales」：參數「起始日期」的值「31/12/1993」不是日期")
        << "conversion error from string \"31/12/1993\"";
    QTest::newRow("script the database refuses") << (QStringList{"A", "Broken"} + cfg)
                                                 << QString::fromUtf8("報表「10004 Broken」的查詢指令用到資料庫沒有的資料表")
                                                 << "NO_SUCH_TABLE";
    QTest::newRow("no result set") << (QStringList{"A", "Touch"} + cfg)
                                   << QString::fromUtf8("報表「10005 Touch」的查詢指令沒有傳回結果集") << "";
    // A data link to a catalogue that is not there.
    const QString lost = m_out.filePath("lost-catalogue");
    QDir().mkpath(lost);
    fixtures::writeUdl(lost, "Provider=SQLite;Data Source=" + lost + "/gone/rpt.db");
    QTest::newRow("catalogue that does not open")
        << QStringList{"A", "10001", "--config-dir", lost, "--csv", "w.csv"}
        << QString::fromUtf8("無法開啟 ") + lost + QString::fromUtf8("/Rpt.udl 指的報表目錄") << "rpt.db";
}

void TstRptRun::databaseFailuresInOneLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, sentence);
    QFETCH(QString, detail);
    QFile::remove(out("w.csv"));
    const Run r = rptrun(args);
    QCOMPARE(r.exitCode, 4);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith("rptrun: " + sentence), qPrintable(r.err));
    QVERIFY2(r.err.mid(sentence.size()).contains(detail), qPrintable(r.err));
    QVERIFY(!QFile::exists(out("w.csv")));
}

void TstRptRun::oneFailedOutputKeepsTheOthers()
{
    const Run r = rptrun({"A", "10001", "--config-dir", m_world.path(), "--csv", "k.csv", "--pdf", "gone/k.pdf",
                          "--xlsx", "k.xlsx"});
    QCOMPARE(r.exitCode, 6);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains("gone") && r.err.contains(QStringLiteral("找不到指定的資料夾或檔案")), qPrintable(r.err));
    QVERIFY(QFile::exists(out("k.csv")));
    QVERIFY(QFile::exists(out("k.xlsx")));
    QVERIFY(!QFile::exists(out("gone/k.pdf")));
}

void TstRptRun::listsDefinitionsFoundBesideTheProgram()
{
    // Without --config-dir the files are looked for beside the program, as the
    // launcher looks for them, wherever it is started from.
    const QString program = m_world.filePath("rptrun");
    QVERIFY(QFile::copy(builtTool(), program));
    QFile(program).setPermissions(QFile::permissions(builtTool()));
    const Run r = rptrun({"--list", "A"}, program);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString::fromUtf8("10001  Sales\n"
                                      "    sdate=2024-01-01  (起始日期)\n"
                                      "    edate=2024-01-31  (截止日期)\n"
                                      "10002  Twin\n"
                                      "10003  Twin\n"
                                      "10004  Broken\n"
                                      "10005  Touch\n"));
    QCOMPARE(rptrun({"--list", "Z"}, program).exitCode, 3);
    QFile::remove(program);
}

void TstRptRun::printsCopiesOnTheNamedQueue()
{
    if (::geteuid() != 0)
        QSKIP("a CUPS daemon with cups-pdf queues needs root");
    rpt::test::CupsServer cups;
    QString error;
    // The first queue is the default printer: the job must not land there.
    QVERIFY2(cups.start({"rpt_front", "rpt_office"}, &error), qPrintable(error));
    qputenv("CUPS_SERVER", cups.address().toLatin1());
    auto unset = qScopeGuard([] { qunsetenv("CUPS_SERVER"); });

    const Run r = rptrun({"A", "10001", "--config-dir", m_world.path(), "--printer", "rpt_office", "--copies", "2"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    // The page log's line for the finished job: queue, user, job, time, "total", pages.
    static const QRegularExpression total("^(\\S+) \\S+ \\d+ \\[[^]]*\\] total (\\d+)",
                                          QRegularExpression::MultilineOption);
    QRegularExpressionMatch job;
    QTRY_VERIFY2_WITH_TIMEOUT((job = total.match(cups.pageLog())).hasMatch(),
                              qPrintable(cups.pageLog() + "\n" + cups.log()), 90000);
    QCOMPARE(job.captured(1), QString("rpt_office"));
    QCOMPARE(job.captured(2).toInt(), 2); // one page, two copies
    QTRY_COMPARE_WITH_TIMEOUT(QDir(cups.outputFolder("rpt_office")).entryList({"*.pdf"}, QDir::Files).size(), 1, 10000);
    QVERIFY(QDir(cups.outputFolder("rpt_front")).entryList({"*.pdf"}, QDir::Files).isEmpty());
}

// The database engine installs signal handlers of its own that do not end the process;
// `timeout` in a crontab must still stop a run, and leave no output behind.
void TstRptRun::stopSignalEndsARunningQuery()
{
    QProcess p;
    startIn(p, builtTool(), {"S", "Slow", "--config-dir", m_world.path(), "--csv", "slow.csv"});
    QVERIFY(p.waitForStarted());
    // The embedded engine is loaded once the business database is attached.
    const QString maps = QString("/proc/%1/maps").arg(p.processId());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(maps).contains("Engine12"), 30000);
    QTest::qWait(300);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY2(p.waitForFinished(20000), "rptrun ignored the signal");
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("stopped by a signal"));
    QVERIFY(!QFile::exists(out("slow.csv")));
}

// One local database file serves several programs at once: a run goes through while
// another holds a long query on the same file, and this process reads it meanwhile too.
void TstRptRun::runsShareALocalDatabase()
{
    if (!rpt::fb::sharesDatabaseFiles())
        QSKIP("the engine's lock folder /tmp/firebird is not usable by this account");
    QProcess slow;
    slow.setWorkingDirectory(m_out.path());
    slow.start(builtTool(), {"S", "Slow", "--config-dir", m_world.path(), "--csv", "held.csv"});
    QVERIFY(slow.waitForStarted());
    auto stop = qScopeGuard([&] {
        slow.kill();
        slow.waitForFinished(20000);
    });
    const QString maps = QString("/proc/%1/maps").arg(slow.processId());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(maps).contains("Engine12"), 30000);
    QTest::qWait(300);
    QCOMPARE(slow.state(), QProcess::Running);

    const Run r = rptrun({"A", "10001", "--config-dir", m_world.path(), "--csv", "beside.csv"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(readAll(out("beside.csv")).contains("2024"));

    rpt::fb::ConnectParams here;
    here.database = m_world.filePath("posdata.fdb");
    here.charset = "UTF8";
    rpt::fb::Connection reader;
    reader.open(here);
    reader.execute("select * from sales");
    reader.close();
    QCOMPARE(slow.state(), QProcess::Running);
}

void TstRptRun::outputTargets_data()
{
    QTest::addColumn<QString>("kind");     // pdf, csv or xlsx
    QTest::addColumn<QString>("target");   // what stands at the output's name
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");     // part of the message; "" when written
    const bool root = ::geteuid() == 0;
    for (const char *kind : {"pdf", "csv", "xlsx"}) {
        auto row = [&](const char *what, const char *target, int status, const QString &said) {
            QTest::addRow("%s: %s", kind, what) << QString(kind) << QString(target) << status << said;
        };
        row("full disk", "full", 6, QString::fromUtf8("磁碟空間不足"));
        row("read-only folder", "read-only", 6,
            root ? QString::fromUtf8("唯讀") : QString::fromUtf8("沒有存取權限"));
        row("device node", "device", 6, QString::fromUtf8("不是一般檔案"));
        row("FIFO", "fifo", 6, QString::fromUtf8("不是一般檔案"));
        row("symlink to a file", "link-file", 0, "");
        row("symlink to a device", "link-device", 6, QString::fromUtf8("連結"));
        row("name not in UTF-8", "non-utf8", 2, "\\xff\\xfe");
    }
}

// Whatever stands at an output's name: a failed write (full disk, read-only folder)
// exits 6 naming the file and the reason and leaves the old file as it was; a device or
// pipe, or a link to one, is refused and stays; a link to a file is replaced, never
// written through; a name the system cannot decode is refused before anything is made.
void TstRptRun::outputTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, said);
    const QString folder = out(kind + "-" + target);
    QVERIFY(QDir().mkpath(folder));
    const QByteArray name = target == "non-utf8" ? QByteArray("\xff\xfe.") + kind.toLatin1() : "o." + kind.toLatin1();
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const QByteArray victim = QFile::encodeName(folder) + "/victim.txt";
    struct Mount {
        QByteArray at;
        ~Mount()
        {
            if (!at.isEmpty())
                ::umount2(at.constData(), MNT_DETACH);
        }
    } mounted;
    if (target == "full" || (target == "read-only" && ::geteuid() == 0)) {
        // Root writes into any folder: a read-only disk stands for the read-only folder.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=16k") != 0)
            QSKIP(qPrintable("a tmpfs cannot be mounted here, so there is no small disk to fill: "
                             + QString::fromLocal8Bit(strerror(errno))));
        mounted.at = QFile::encodeName(folder);
    }
    QStringList names{QString::fromUtf8(name)};
    // A name Qt cannot decode is one QTemporaryDir cannot remove either.
    auto unlinkUndecodable = qScopeGuard([&] {
        if (target == "non-utf8")
            ::unlink(path.constData());
    });
    if (target == "full" || target == "read-only" || target == "non-utf8") {
        put(path, "old report");
    } else if (target == "device") {
        if (::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("device nodes can only be made as root");
    } else if (target == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (target == "link-file" || target == "link-device") {
        put(victim, "victim");
        names << "victim.txt";
        const QByteArray pointed = target == "link-file" ? victim : ownDevice(QFile::encodeName(folder));
        if (target == "link-device")
            names << "device";
        QCOMPARE(::symlink(pointed.constData(), path.constData()), 0);
    }
    if (target == "read-only") {
        if (::geteuid() == 0)
            QCOMPARE(::mount("tmpfs", mounted.at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        else
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString before = kindOf(path);

    const QStringList args{"B", "Big", "--config-dir", m_world.path()};
    Run r;
    if (target == "non-utf8") {
        // QProcess passes text; the shell passes the bytes.
        QProcess p;
        startIn(p, "/bin/sh", QStringList{"-c", QString("exec \"$@\" \"$(printf '%1/\\377\\376.%2')\"").arg(folder, kind),
                                          "sh", builtTool()} + args + QStringList{"--" + kind});
        QVERIFY(p.waitForFinished(60000));
        r.exitCode = p.exitCode();
        r.err = QString::fromUtf8(p.readAllStandardError());
    } else {
        r = rptrun(args + QStringList{"--" + kind, QFile::decodeName(path)});
    }
    if (target == "read-only" && ::geteuid() != 0)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(r.exitCode, status);
    if (status == 0) {
        QCOMPARE(r.err, QString());
        QVERIFY(kindOf(path).startsWith("file:"));
        QVERIFY(kindOf(path) != kindOf(victim));
        QCOMPARE(kindOf(victim), QString("file:victim")); // never written through
    } else {
        QCOMPARE(ownLines(r.err).size(), 1);
        QVERIFY2(ownLines(r.err)[0].contains(said), qPrintable(r.err));
        if (status == 6)
            QVERIFY2(r.err.contains(folder + "/o." + kind), qPrintable(r.err));
        QCOMPARE(kindOf(path), before);
        if (target.startsWith("link"))
            QCOMPARE(kindOf(victim), QString("file:victim"));
    }
    // No temporary file beside it, no private folder of the run.
    names.sort();
    QCOMPARE(namesIn(folder), names);
    QCOMPARE(workFolders(), QStringList());
}

void TstRptRun::stopLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("when");
    QTest::newRow("while the query runs") << "csv" << "query";
    QTest::newRow("while the PDF is written") << "pdf" << "output";
    QTest::newRow("while the workbook is written") << "xlsx" << "output";
}

// The README's `timeout 30m` in a crontab: a stopped run removes its private folder with
// temp.cds and the half-written output, and the earlier output stays as it was.
void TstRptRun::stopLeavesNothingBehind()
{
    QFETCH(QString, kind);
    QFETCH(QString, when);
    const QString folder = out("stop-" + kind);
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + "/s." + kind;
    put(QFile::encodeName(target), "old report");
    QProcess p;
    if (when == "query")
        startIn(p, builtTool(), {"S", "Slow", "--config-dir", m_world.path(), "--" + kind, target});
    else
        startIn(p, builtTool(), {"B", "Big", "--param", "n=40000", "--config-dir", m_world.path(), "--" + kind, target});
    QVERIFY(p.waitForStarted());
    if (when == "query") {
        const QString maps = QString("/proc/%1/maps").arg(p.processId());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(maps).contains("Engine12") && !workFolders().isEmpty(), 30000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(namesIn(folder).size() > 1 || p.state() != QProcess::Running, 60000);
    }
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(workFolders().size(), 1); // the run's private folder
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY2(p.waitForFinished(20000), "rptrun ignored the signal");
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("stopped by a signal"));
    QCOMPARE(namesIn(folder), QStringList{"s." + kind});
    QCOMPARE(readAll(target), QByteArray("old report"));
    QCOMPARE(workFolders(), QStringList());
}

// A run killed outright (SIGKILL, a reset) cannot clean up: the next run removes what
// it left, by the process id in the names, and leaves a live run's alone.
void TstRptRun::leftoversOfStoppedRunsAreRemoved()
{
    QProcess gone;
    gone.start("true");
    QVERIFY(gone.waitForStarted());
    const qint64 dead = gone.processId();
    QVERIFY(gone.waitForFinished());
    const QString folder = out("leftovers");
    QVERIFY(QDir().mkpath(folder));
    const QString deadWork = m_tmp.filePath(QString("rptrun-%1-AbC123").arg(dead));
    const QString liveWork = m_tmp.filePath(QString("rptrun-%1-XyZ789").arg(::getpid()));
    for (const QString &dir : {deadWork, liveWork}) {
        QVERIFY(QDir().mkpath(dir));
        put(QFile::encodeName(dir + "/temp.cds"), QByteArray(1000, 'r'));
    }
    const QString deadPart = QString("l.csv.%1-q1.tmp").arg(dead);
    const QString livePart = QString("l.pdf.%1-q2.tmp").arg(::getpid());
    put(QFile::encodeName(folder + "/" + deadPart), "half");
    put(QFile::encodeName(folder + "/" + livePart), "half");

    const Run r = rptrun({"A", "10001", "--config-dir", m_world.path(), "--csv", folder + "/l.csv"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(workFolders(), QStringList{QFileInfo(liveWork).fileName()});
    QCOMPARE(namesIn(folder), (QStringList{"l.csv", livePart}));
    QDir(liveWork).removeRecursively();
}

// `--csv -` writes the rows to standard output; a formula-like text is quoted unless
// --csv-raw asks for the bytes.
void TstRptRun::csvOnStandardOutput()
{
    const QStringList args{"A", "10001", "--config-dir", m_world.path(), "--param", "sdate=2024-02-01", "--param",
                           "edate=2024-02-29", "--csv", "-"};
    const QByteArray head("\xEF\xBB\xBF" "Day,Store,Amount\r\n");
    Run r = rptrun(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.outBytes, head + "2024/02/07,00123,20.25\r\n");
    QVERIFY(!QFile::exists(out("-")));

    r = rptrun({"F", "Formula", "--config-dir", m_world.path(), "--csv", "-"});
    QCOMPARE(r.outBytes, QByteArray("\xEF\xBB\xBF" "F,N\r\n'=1+2,-5\r\n"));
    r = rptrun({"F", "Formula", "--config-dir", m_world.path(), "--csv", "-", "--csv-raw"});
    QCOMPARE(r.outBytes, QByteArray("\xEF\xBB\xBF" "F,N\r\n=1+2,-5\r\n"));
    QCOMPARE(rptrun({"A", "10001", "--config-dir", m_world.path(), "--csv-raw", "--pdf", "x.pdf"}).exitCode, 2);
}

QTEST_GUILESS_MAIN(TstRptRun)
#include "tst_rptrun.moc"
