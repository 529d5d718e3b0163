/*
 * Starts real database and print servers as child processes for tests, each inside its object's
 * temporary folder and on a loopback port from freeLoopbackPort. ServiceProcess owns one
 * long-running QProcess, while runProgram runs a set-up tool to its end. Both go through
 * lookUpAccount and prepareChild, so a root test program can hand the child to another account and
 * have it killed when the parent dies. Each server's start writes its configuration, launches the
 * daemon and polls until it answers. On failure a local fail helper puts the reason and the log
 * tail in *error and stops the process.
 */
#include "TestServices.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace rpt::test {

namespace {

// What lookUpAccount found; uid and gid mean something only when change is true.
struct Account {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Resets *account first, then succeeds without a change when asUser is empty or this process is
// not root, because only root can switch accounts. Otherwise the name is looked up with getpwnam;
// an unknown name fails with a message in *error, so callers return before starting anything.
bool lookUpAccount(const QString &user, Account *account, QString *error)
{
    *account = Account();
    if (user.isEmpty() || ::geteuid() != 0)
        return true;
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    if (!pw) {
        *error = QStringLiteral("there is no account \"%1\" to run it as").arg(user);
        return false;
    }
    account->change = true;
    account->uid = pw->pw_uid;
    account->gid = pw->pw_gid;
    return true;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void prepareChild(QProcess &p, const Account &account)
{
    // The account is captured by value, so the modifier does not depend on the caller's local.
    // Groups are set before gid and gid before uid, because once setuid has run the child may no
    // longer change its groups. Any failure ends the child with status 126 instead of running the
    // program as root.
    p.setChildProcessModifier([account] {
        if (account.change
            && (::setgroups(1, &account.gid) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0))
            ::_exit(126);
        // Set after the change of user, which would clear it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address both go in network byte order.
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Truncates earlier content, so a configuration rewritten on a retry replaces the old one. An open
// or write failure throws std::runtime_error, which each start method catches and turns into a
// fail message.
void writeText(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
        throw std::runtime_error(("cannot write " + path).toStdString());
}

// The highest-numbered folder matching `pattern` under `parent` that holds `probe`.
QString newestInstalled(const QString &parent, const QString &pattern, const QString &probe)
{
    // Only folders directly under parent that match the pattern are candidates.
    QStringList found = QDir(parent).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Sorts in descending order with a numeric collator, so a folder named 10 comes before 9
    // rather than after it. The first folder holding probe wins, and an empty result means none
    // does.
    std::sort(found.begin(), found.end(), [&](const QString &a, const QString &b) { return numeric.compare(a, b) > 0; });
    for (const QString &d : found)
        if (QFileInfo::exists(parent + u'/' + d + u'/' + probe))
            return parent + u'/' + d;
    return QString();
}

// Starts from this process's environment and drops the variables that could point a Firebird or
// PostgreSQL tool at another server, account or data folder, so the children see only what each
// start adds.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"ISC_USER", "ISC_PASSWORD", "FIREBIRD", "FIREBIRD_LOCK", "FIREBIRD_TMP", "PGDATA",
                             "PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

// Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back
// before the socket is closed. The port is free only at that moment, which is why the start
// methods retry on a new one. Returns 0 when the socket, bind or lookup fails.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A file longer than maxBytes is read from its last maxBytes; for example, 10000 bytes with the
// default 4000 are read from offset 6000. An unreadable file gives a short note instead of an
// error, because the result only feeds failure messages.
QString fileTail(const QString &path, qint64 maxBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(%1 cannot be read)").arg(path);
    if (f.size() > maxBytes)
        f.seek(f.size() - maxBytes);
    return QString::fromUtf8(f.readAll());
}

// ---- processes ---------------------------------------------------------------------

ServiceProcess::ServiceProcess() = default;

// Stopping here means a destroyed service never leaves its program running.
ServiceProcess::~ServiceProcess()
{
    stop();
}

bool ServiceProcess::start(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                           const QString &logFile, const QString &asUser, QString *error)
{
    // Makes start repeatable: any previous child is terminated and released before a new QProcess
    // is made.
    stop();
    Account account;
    if (!lookUpAccount(asUser, &account, error))
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(program);
    m_process->setArguments(args);
    m_process->setProcessEnvironment(env);
    // Both streams append to one log file, so the output of earlier attempts on the same log stays
    // in the failure text.
    m_process->setStandardOutputFile(logFile, QIODevice::Append);
    m_process->setStandardErrorFile(logFile, QIODevice::Append);
    // The child's standard input is the null device, so a daemon that reads it sees end of file.
    m_process->setStandardInputFile(QProcess::nullDevice());
    prepareChild(*m_process, account);
    m_process->start();
    // Waits up to 10 s for the launch. On failure the QProcess is dropped, so running() reports
    // false.
    if (!m_process->waitForStarted(10000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(program, m_process->errorString());
        m_process.reset();
        return false;
    }
    return true;
}

// Sends terminate, waits graceMs, then kills and waits up to 5 s more; a child that has already
// finished skips both. The QProcess is released in every case, so running() is false afterwards.
void ServiceProcess::stop(int graceMs)
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(graceMs)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool ServiceProcess::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ServiceProcess::pid() const
{
    return running() ? m_process->processId() : 0;
}

// Merged channels put stderr into the same buffer as stdout, so messages carry both in order.
bool runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                const QString &asUser, QString *error, const QByteArray &input, int timeoutMs)
{
    Account account;
    if (!lookUpAccount(asUser, &account, error))
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    prepareChild(p, account);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(program, p.errorString());
        return false;
    }
    // Any input is written, then the write channel is closed, so a tool reading stdin reaches end
    // of file.
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(timeoutMs);
    // The output is read before the checks, so both the timeout and the failure messages include
    // it.
    const QString output = QString::fromLocal8Bit(p.readAll());
    if (!finished) {
        // A tool that outlives timeoutMs is killed and reaped. The message gives the limit in
        // whole seconds; for example, the default 120000 ms shows as 120.
        p.kill();
        p.waitForFinished(5000);
        *error = QStringLiteral("%1 %2 did not finish within %3 s:\n%4")
                     .arg(program, args.join(u' ')).arg(timeoutMs / 1000).arg(output);
        return false;
    }
    // A crash counts as failure, and so does a non-zero exit code.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed (exit code %3):\n%4")
                     .arg(program, args.join(u' ')).arg(p.exitCode()).arg(output);
        return false;
    }
    *error = output;
    // On success *error holds the tool's output, which FirebirdServer::start searches for failed
    // statements.
    return true;
}

// ---- Firebird ----------------------------------------------------------------------

namespace {

// Finds the installed engine by the engine plugin file. It tries the newest version folder under
// two fixed library folders first, then under a multiarch library folder that holds a firebird
// folder, and last the fixed folder under /opt. An empty result means none was found.
QString firebirdInstallation()
{
    const QString probe = QStringLiteral("plugins/libEngine12.so");
    for (const QString &parent : {QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird"), QStringLiteral("/usr/lib/firebird")}) {
        const QString d = newestInstalled(parent, QStringLiteral("*"), probe);
        if (!d.isEmpty())
            return d;
    }
    const QString multiarch = newestInstalled(QStringLiteral("/usr/lib"), QStringLiteral("*-linux-gnu*"),
                                              QStringLiteral("firebird"));
    if (!multiarch.isEmpty()) {
        const QString d = newestInstalled(multiarch + QStringLiteral("/firebird"), QStringLiteral("*"), probe);
        if (!d.isEmpty())
            return d;
    }
    return QFileInfo::exists(QStringLiteral("/opt/firebird/") + probe) ? QStringLiteral("/opt/firebird") : QString();
}

} // namespace

FirebirdServer::FirebirdServer() = default;

FirebirdServer::~FirebirdServer()
{
    stop();
}

QString FirebirdServer::folder() const
{
    return m_dir.filePath(QStringLiteral("db"));
}

QString FirebirdServer::prefix() const
{
    return QStringLiteral("localhost/%1:").arg(m_port);
}

QString FirebirdServer::database(const QString &fileName) const
{
    return prefix() + QDir(folder()).absoluteFilePath(fileName);
}

QString FirebirdServer::log() const
{
    // The server's own log lives in the private root, beside the files that start writes.
    QString text = fileTail(m_dir.filePath(QStringLiteral("root/server.log")));
    // The server also writes to its system log, whose place is fixed when it is built.
    for (const QString &system : {QStringLiteral("/var/log/firebird/firebird3.0.log"),
                                  QStringLiteral("/var/log/firebird/firebird.log")})
        if (QFileInfo::exists(system))
            text += QStringLiteral("\n--- %1 ---\n").arg(system) + fileTail(system, 1500);
    return text;
}

void FirebirdServer::stop()
{
    m_process.stop();
}

bool FirebirdServer::start(QString *error)
{
    // Every failure path goes through this helper, which attaches the log tail and stops any
    // server already started.
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("The Firebird server could not be started: %1\n--- server log ---\n%2").arg(why, log());
        m_process.stop();
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // All three are required. isql-fb is searched on PATH first, then isql in the /opt folder.
    const QString installed = firebirdInstallation();
    const QString server = QStandardPaths::findExecutable(
        QStringLiteral("firebird"), {QStringLiteral("/usr/sbin"), QStringLiteral("/opt/firebird/bin")});
    QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty())
        isql = QStandardPaths::findExecutable(QStringLiteral("isql"), {QStringLiteral("/opt/firebird/bin")});
    if (installed.isEmpty() || server.isEmpty() || isql.isEmpty())
        return fail(QStringLiteral("the server is not installed (Debian: firebird3.0-server, firebird3.0-utils)"));

    // A root folder of our own: the installed engine, plugins and messages, with our
    // configuration, security database and lock folder beside them.
    const QString root = m_dir.filePath(QStringLiteral("root"));
    // These folders are what FIREBIRD_LOCK and FIREBIRD_TMP point to below.
    QDir().mkpath(root + QStringLiteral("/lock"));
    QDir().mkpath(root + QStringLiteral("/tmp"));
    QDir().mkpath(folder());
    // Links the installation's read-only parts into the root, skipping entries that do not exist.
    for (const char *name : {"UDF", "lib", "plugins", "firebird.msg"}) {
        const QString from = installed + u'/' + QLatin1String(name);
        if (QFileInfo::exists(from))
            QFile::link(from, root + u'/' + QLatin1String(name));
    }
    // The character-set module is found through our root; reached through a link it
    // loads but serves no character set, so it is copied.
    QDir().mkpath(root + QStringLiteral("/intl"));
    QFile::copy(installed + QStringLiteral("/intl/libfbintl.so"), root + QStringLiteral("/intl/libfbintl.so"));
    // plugins.conf is resolved to its real file first, so the copy holds the target's content
    // rather than a link.
    QFile::copy(QFileInfo(installed + QStringLiteral("/plugins.conf")).canonicalFilePath(),
                root + QStringLiteral("/plugins.conf"));
    const QString security = root + QStringLiteral("/security.fdb");
    QProcessEnvironment env = cleanEnvironment();
    // FIREBIRD makes the engine take root as its installation folder, so it reads the
    // configuration written below.
    env.insert(QStringLiteral("FIREBIRD"), root);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), root + QStringLiteral("/lock"));
    env.insert(QStringLiteral("FIREBIRD_TMP"), root + QStringLiteral("/tmp"));

    // Up to three attempts, each on a newly chosen port. firebird.conf is rewritten every time
    // because it names that port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        try {
            writeText(root + QStringLiteral("/databases.conf"), QString());
            writeText(root + QStringLiteral("/firebird.conf"),
                      QStringLiteral("RemoteServicePort = %1\nRemoteBindAddress = 127.0.0.1\n"
                                     "SecurityDatabase = %2\nServerMode = Super\nUdfAccess = None\n")
                          .arg(m_port)
                          .arg(security));
            // The security script is written and run only on the first attempt; the database it
            // creates is kept for later attempts.
            if (attempt == 0) {
                writeText(root + QStringLiteral("/security.sql"),
                          QStringLiteral("create database '%1';\n"
                                         "create user SYSDBA password 'masterkey' using plugin Srp;\n"
                                         "commit;\n")
                              .arg(security));
            }
        } catch (const std::exception &e) {
            return fail(QString::fromLocal8Bit(e.what()));
        }
        QString output;
        // isql runs as the current account. Besides a non-zero exit, any "Statement failed" in its
        // output counts as failure.
        if (attempt == 0
            && (!runProgram(isql, {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                   QStringLiteral("-i"), root + QStringLiteral("/security.sql")},
                            env, QString(), &output)
                || output.contains(QLatin1String("Statement failed"))))
            return fail(QStringLiteral("the security database was not made:\n") + output);
        // The server takes no arguments; its settings come from the environment and the files in
        // root.
        if (!m_process.start(server, {}, env, root + QStringLiteral("/server.log"), QString(), &output))
            return fail(output);
        const QDeadlineTimer deadline(30000);
        // Polls every 50 ms until the port answers, the server exits or 30 s pass.
        while (m_process.running() && !acceptsConnections(m_port) && !deadline.hasExpired())
            QThread::msleep(50);
        // Both conditions are checked again because the loop also ends on exit or timeout.
        if (m_process.running() && acceptsConnections(m_port))
            return true;
        // A server that is alive but not listening fails at once. Only a server that has exited
        // leads to another attempt, on a new port.
        if (m_process.running())
            return fail(QStringLiteral("nothing listens on port %1 after 30 s").arg(m_port));
        // Most likely somebody took the port between our look and the server's bind.
    }
    return fail(QStringLiteral("the server stopped at once, three times"));
}

// ---- PostgreSQL --------------------------------------------------------------------

PostgresCluster::PostgresCluster() = default;

PostgresCluster::~PostgresCluster()
{
    stop();
}

QString PostgresCluster::log() const
{
    return fileTail(m_dir.filePath(QStringLiteral("server.log")));
}

void PostgresCluster::stop()
{
    m_process.stop();
}

bool PostgresCluster::start(QString *error)
{
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("The PostgreSQL cluster could not be started: %1\n--- server log ---\n%2").arg(why, log());
        m_process.stop();
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // Prefers the newest versioned folder under /usr/lib/postgresql that holds initdb, otherwise
    // the folder of initdb found on PATH. The postgres program is expected beside initdb.
    QString bin = newestInstalled(QStringLiteral("/usr/lib/postgresql"), QStringLiteral("*"), QStringLiteral("bin/initdb"));
    if (!bin.isEmpty())
        bin += QStringLiteral("/bin");
    else if (const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb")); !initdb.isEmpty())
        bin = QFileInfo(initdb).absolutePath();
    else
        return fail(QStringLiteral("initdb is not installed (Debian: postgresql)"));

    // The server refuses to run as root.
    QString account;
    // As root, the server account is postgres, or nobody when there is no postgres account.
    // Otherwise the current uid and gid are kept and account stays empty, so runProgram and start
    // do not switch accounts.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        const passwd *pw = ::getpwnam("postgres");
        if (!pw)
            pw = ::getpwnam("nobody");
        if (!pw)
            return fail(QStringLiteral("running as root, and there is neither a \"postgres\" nor a \"nobody\" account"));
        account = QString::fromLocal8Bit(pw->pw_name);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    const QString base = m_dir.path();
    const QString passwordFile = m_dir.filePath(QStringLiteral("password"));
    try {
        // initdb reads the superuser's password from this file through --pwfile.
        writeText(passwordFile, password() + u'\n');
    } catch (const std::exception &e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
    // The folder becomes private (mode 0700) and owned by the server account, and so does the
    // password file, so initdb running as that account can create the data folder inside it and
    // read the password.
    if (::chmod(QFile::encodeName(base).constData(), 0700) != 0
        || ::chown(QFile::encodeName(base).constData(), uid, gid) != 0
        || ::chown(QFile::encodeName(passwordFile).constData(), uid, gid) != 0)
        return fail(QStringLiteral("cannot hand the folder %1 to the account %2").arg(base, account));

    const QProcessEnvironment env = cleanEnvironment();
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QString output;
    // Creates the cluster with user() as superuser, scram-sha-256 password authentication, UTF8
    // encoding and the C locale. -N skips waiting for files to reach the disk.
    if (!runProgram(bin + QStringLiteral("/initdb"),
                    {QStringLiteral("-D"), data, QStringLiteral("-U"), user(), QStringLiteral("--pwfile=") + passwordFile,
                     QStringLiteral("-A"), QStringLiteral("scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                     QStringLiteral("--locale=C"), QStringLiteral("-N")},
                    env, account, &output))
        return fail(output);

    // Up to three attempts, each on a new port; the cluster made by initdb is reused by every
    // attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        // The Unix socket goes into the private folder, and TCP listens on loopback only.
        if (!m_process.start(bin + QStringLiteral("/postgres"),
                             {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(m_port),
                              QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                              QStringLiteral("-c"), QStringLiteral("unix_socket_directories=") + base,
                              // A throwaway cluster: nothing needs to survive a crash.
                              QStringLiteral("-c"), QStringLiteral("fsync=off"),
                              QStringLiteral("-c"), QStringLiteral("full_page_writes=off"),
                              QStringLiteral("-c"), QStringLiteral("synchronous_commit=off")},
                             env, m_dir.filePath(QStringLiteral("server.log")), account, &output))
            return fail(output);
        const QDeadlineTimer deadline(60000);
        QString lastError;
        const QString probe = QStringLiteral("rpt-pg-probe");
        // Readiness means a real login to the postgres database with the superuser's credentials,
        // tried every 100 ms for up to 60 s. The last error is kept for the failure message.
        while (m_process.running() && !deadline.hasExpired()) {
            bool ok = false;
            {
                // The handle lives in an inner scope, so it is destroyed before removeDatabase,
                // which expects no handle to the connection to remain.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), probe);
                db.setHostName(host());
                db.setPort(m_port);
                db.setDatabaseName(QStringLiteral("postgres"));
                db.setUserName(user());
                db.setPassword(password());
                ok = db.open();
                lastError = db.lastError().text();
                db.close();
            }
            QSqlDatabase::removeDatabase(probe);
            if (ok)
                return true;
            QThread::msleep(100);
        }
        // Only a server that has exited leads to a new port. A server still running that refuses
        // logins for 60 s fails.
        if (m_process.running())
            return fail(QStringLiteral("no connection after 60 s: ") + lastError);
    }
    return fail(QStringLiteral("the server stopped at once, three times"));
}

// Opens an admin connection to the postgres database and creates the new database from template0,
// which accepts any encoding. It throws with the driver's error text when opening or creating
// fails.
void PostgresCluster::createDatabase(const QString &name)
{
    const QString connection = QStringLiteral("rpt-pg-admin");
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(host());
        db.setPort(m_port);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(user());
        db.setPassword(password());
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("CREATE DATABASE \"%1\" ENCODING 'UTF8' TEMPLATE template0").arg(name)))
                failure = q.lastError().text();
        }
    }
    // Removal follows the end of the inner scope for the same reason as in start.
    QSqlDatabase::removeDatabase(connection);
    if (!failure.isEmpty())
        throw std::runtime_error(QStringLiteral("cannot create the database %1: %2").arg(name, failure).toStdString());
}

// ---- CUPS --------------------------------------------------------------------------

CupsServer::CupsServer() = default;

CupsServer::~CupsServer()
{
    stop();
}

QString CupsServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString CupsServer::outputFolder(const QString &queue) const
{
    return m_dir.filePath(QStringLiteral("out/") + queue);
}

QString CupsServer::pageLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("log/page_log")));
    // A missing or unreadable page log gives an empty string, not a note, so tests can compare it
    // directly.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString CupsServer::log() const
{
    QString text = fileTail(m_dir.filePath(QStringLiteral("log/stdout")), 2000) + QStringLiteral("\n--- error_log ---\n")
                   + fileTail(m_dir.filePath(QStringLiteral("log/error_log")));
    // Also appends any cups-pdf logs that the backend wrote into the log folder.
    const QStringList pdfLogs = QDir(m_dir.filePath(QStringLiteral("log"))).entryList({QStringLiteral("cups-pdf*")});
    for (const QString &l : pdfLogs)
        text += QStringLiteral("\n--- %1 ---\n").arg(l) + fileTail(m_dir.filePath(QStringLiteral("log/") + l), 2000);
    return text;
}

// Removes the per-queue settings files from /etc/cups after the daemon stops, then forgets them,
// so a second stop removes nothing.
void CupsServer::stop()
{
    m_process.stop();
    for (const QString &f : std::as_const(m_systemFiles))
        QFile::remove(f);
    m_systemFiles.clear();
}

bool CupsServer::start(const QStringList &queues, QString *error)
{
    // This helper calls stop, so settings files already placed in /etc/cups are removed on every
    // failure path.
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("The CUPS daemon could not be started: %1\n--- daemon log ---\n%2").arg(why, log());
        stop();
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin")});
    const QString backend = QStringLiteral("/usr/lib/cups/backend/cups-pdf");
    const QString ppd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
    if (cupsd.isEmpty() || !QFileInfo::exists(backend) || !QFileInfo::exists(ppd))
        return fail(QStringLiteral("cupsd or cups-pdf is not installed (Debian: cups-daemon, printer-driver-cups-pdf)"));
    // Both the backend and the writes to /etc/cups need root, so starting fails here without it.
    if (::geteuid() != 0)
        return fail(QStringLiteral("cups-pdf runs only as a backend of a daemon started by root, and its settings "
                                   "live in /etc/cups; run the tests as root (as CI does)"));
    const QString systemFolder = QStringLiteral("/etc/cups");

    const QString base = m_dir.path();
    // The filters run as "lp" and must reach the spool.
    ::chmod(QFile::encodeName(base).constData(), 0755);
    for (const char *sub : {"etc/ppd", "spool/tmp", "cache", "state", "log", "out"})
        QDir().mkpath(base + u'/' + QLatin1String(sub));
    // A single port with no retry, unlike the database servers.
    m_port = freeLoopbackPort();
    QString printers;
    try {
        // Points every root, spool, cache, state and log path into the private folder and runs
        // filters as lp.
        writeText(base + QStringLiteral("/etc/cups-files.conf"),
                  QStringLiteral("ServerRoot %1/etc\nRequestRoot %1/spool\nTempDir %1/spool/tmp\nCacheDir %1/cache\n"
                                 "StateDir %1/state\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                                 "PageLog %1/log/page_log\nPrintcap %1/printcap\nUser lp\nGroup lp\n"
                                 "SystemGroup root\nSandboxing Relaxed\n")
                      .arg(base));
        writeText(base + QStringLiteral("/etc/cupsd.conf"),
                  QStringLiteral("Listen 127.0.0.1:%1\nLogLevel info\nBrowsing Off\nBrowseLocalProtocols none\n"
                                 "WebInterface No\nDefaultAuthType None\nMaxJobs 0\nPreserveJobHistory Yes\n"
                                 "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                      .arg(m_port));
        for (const QString &queue : queues) {
            // For example, pid 1234 and queue pdf give rpttest-1234-pdf. The pid keeps the files
            // of test programs running at the same time apart in the shared /etc/cups.
            const QString uriName = QStringLiteral("rpttest-%1-%2").arg(::getpid()).arg(queue);
            const QString settings = systemFolder + QStringLiteral("/cups-pdf-") + uriName + QStringLiteral(".conf");
            // The path is recorded before the write, so stop removes the file even if writing it
            // throws.
            m_systemFiles << settings;
            writeText(settings, QStringLiteral("Out %1\nSpool %2/spool/pdf-%3\nLog %2/log\nLogType 7\n")
                                    .arg(outputFolder(queue), base, queue));
            if (!QFile::copy(ppd, base + QStringLiteral("/etc/ppd/") + queue + QStringLiteral(".ppd")))
                return fail(QStringLiteral("cannot copy ") + ppd);
            // The first queue in the list becomes the default printer.
            const QString tag = queue == queues.first() ? QStringLiteral("DefaultPrinter") : QStringLiteral("Printer");
            printers += QStringLiteral("<%1 %2>\nInfo %2\nDeviceURI cups-pdf:/%3\nState Idle\nAccepting Yes\n"
                                       "Shared No\n</%1>\n")
                            .arg(tag, queue, uriName);
        }
        writeText(base + QStringLiteral("/etc/printers.conf"), printers);
    } catch (const std::exception &e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
    QString output;
    // -f keeps cupsd in the foreground so ServiceProcess can track it. -c and -s point it at the
    // private configuration.
    if (!m_process.start(cupsd,
                         {QStringLiteral("-f"), QStringLiteral("-c"), base + QStringLiteral("/etc/cupsd.conf"),
                          QStringLiteral("-s"), base + QStringLiteral("/etc/cups-files.conf")},
                         cleanEnvironment(), base + QStringLiteral("/log/stdout"), QString(), &output))
        return fail(output);
    const QDeadlineTimer deadline(30000);
    // Polls every 50 ms until the port answers, the daemon exits or 30 s pass.
    while (m_process.running() && !acceptsConnections(m_port) && !deadline.hasExpired())
        QThread::msleep(50);
    // An exit is checked first, so a crashed daemon is reported as stopped rather than as silent.
    if (!m_process.running())
        return fail(QStringLiteral("the daemon stopped at once"));
    if (!acceptsConnections(m_port))
        return fail(QStringLiteral("nothing listens on port %1 after 30 s").arg(m_port));
    return true;
}

} // namespace rpt::test
