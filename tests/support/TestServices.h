#pragma once
// Real servers for the tests: each runs as a child of the test program, in a private
// temporary folder, listening on a free port of 127.0.0.1 only, and is stopped (its
// folder removed) when its object goes. A child also receives SIGTERM when the test
// program dies, so a crashed test leaves nothing running.
//
// Start each service once per test program (initTestCase): they take a second or
// two. A service that cannot start says why, with its log, and the test is meant to
// fail with that text, never to skip.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace rpt::test {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int freeLoopbackPort();

// The last `maxBytes` of a text file, for failure messages.
QString fileTail(const QString &path, qint64 maxBytes = 4000);

// One long-running child program.
class ServiceProcess {
public:
    ServiceProcess();
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // Starts `program`; its stdout and stderr go to `logFile`. When this process runs as
    // root and `asUser` is not empty, the child runs as that account.
    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &env,
               const QString &logFile, const QString &asUser, QString *error);
    // SIGTERM, then SIGKILL after `graceMs`.
    void stop(int graceMs = 15000);
    bool running() const;
    // 0 when not running.
    qint64 pid() const;

private:
    std::unique_ptr<QProcess> m_process;
};

// Runs a set-up program to its end (same rules as ServiceProcess::start); false with
// its output in *error when it fails or outlives `timeoutMs`.
bool runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                const QString &asUser, QString *error, const QByteArray &input = QByteArray(),
                int timeoutMs = 120000);

// A Firebird server (SuperServer) with its own configuration, security database
// (SYSDBA / masterkey) and lock folder.
class FirebirdServer {
public:
    FirebirdServer();
    ~FirebirdServer();
    bool start(QString *error);
    void stop();
    bool running() const { return m_process.running(); }
    qint64 pid() const { return m_process.pid(); }
    int port() const { return m_port; }
    // A folder the server may create databases in.
    QString folder() const;
    // The connection path of `fileName` in folder(): "localhost/<port>:/abs/path".
    QString database(const QString &fileName) const;
    // "localhost/<port>:", to put in front of an absolute path.
    QString prefix() const;
    QString log() const;

private:
    QTemporaryDir m_dir;
    ServiceProcess m_process;
    int m_port = 0;
};

// A throwaway PostgreSQL cluster. Its superuser is user() with password(); as root
// the cluster runs as the "postgres" account (or "nobody" without one), because the
// server refuses to run as root.
class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();
    bool start(QString *error);
    void stop();
    bool running() const { return m_process.running(); }
    int port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString user() const { return QStringLiteral("rpt"); }
    QString password() const { return QStringLiteral("rpt-secret"); }
    // A new, empty UTF8 database; throws std::runtime_error on failure.
    void createDatabase(const QString &name);
    QString log() const;

private:
    QTemporaryDir m_dir;
    ServiceProcess m_process;
    int m_port = 0;
};

// A CUPS daemon of its own with cups-pdf queues; each queue's PDFs land in a folder of
// the test's. cups-pdf reads its settings only from the system's CUPS folder, so one
// small settings file per queue goes there, named after this process and removed on
// stop; that, and cups-pdf itself, needs root.
class CupsServer {
public:
    CupsServer();
    ~CupsServer();
    // Creates the queues; the first is the default printer.
    bool start(const QStringList &queues, QString *error);
    void stop();
    bool running() const { return m_process.running(); }
    // "127.0.0.1:<port>", for CUPS_SERVER.
    QString address() const;
    // Where the queue's PDFs land.
    QString outputFolder(const QString &queue) const;
    // The daemon's page log: one "total" line per finished job.
    QString pageLog() const;
    QString log() const;

private:
    QTemporaryDir m_dir;
    ServiceProcess m_process;
    int m_port = 0;
    QStringList m_systemFiles;
};

} // namespace rpt::test
