#pragma once
// A folder that plays the executable's folder for one launcher window: catalogue behind
// Rpt.udl, business database behind dbxconnections.ini, company file, and (on request)
// the preview/print modules. Error boxes and questions are captured, not shown.

#include "FbTestDb.h"
#include "Fixtures.h"
#include "app/FrmRptDlg.h"
#include "platform/forms/Dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <memory>

namespace world {

using fixtures::Param;
using fixtures::Report;

// store_choise needs STORE_NAME and 17 columns; columns 6..16 go to the header.
inline QString storeTable(int columns = 17)
{
    QStringList cols{"store_no VARCHAR(6)", "STORE_NAME VARCHAR(40)"};
    for (int i = 2; i < columns; ++i)
        cols << QString("c%1 VARCHAR(20)").arg(i);
    return "CREATE TABLE store_choise (" + cols.join(", ") + ")";
}

inline QString storeRow(int columns = 17)
{
    QStringList vals{"'S001'", QString::fromUtf8("'民生店'")};
    for (int i = 2; i < columns; ++i)
        vals << QString("'v%1'").arg(i);
    return "INSERT INTO store_choise VALUES (" + vals.join(", ") + ")";
}

struct World {
    QTemporaryDir dir;
    QString catalogue;
    QStringList errors;                  // error boxes shown, in order
    QStringList questions;               // MessageDlg texts asked
    std::deque<rpt::TModalResult> answers; // replies to MessageDlg, mrYes when none left

    World(const QList<Report> &reports, const QList<Param> &params)
    {
        catalogue = fixtures::makeCatalogue(dir.path(), reports, params);
        rpt::SetDialogHook([this](rpt::TDialogRequest &r) -> rpt::TModalResult {
            if (r.kind == rpt::TDialogRequest::ErrorBox) {
                errors << r.text;
                return rpt::mrOk;
            }
            questions << r.text;
            if (answers.empty())
                return rpt::mrYes;
            const rpt::TModalResult a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    QList<QPointer<rpt::TFormRptDlg>> forms;

    ~World()
    {
        for (const auto &f : forms)
            delete f.data();
        rpt::SetDialogHook({});
    }

    // Business database with a sales table and the store table, plus the company file.
    // With `server` ("host/port:") the database lives on that Firebird server.
    void business(const QList<rpt::test::FbStatement> &extra = {}, int storeColumns = 17, bool storeRowPresent = true,
                  const QString &server = QString())
    {
        QList<rpt::test::FbStatement> script{
            "CREATE TABLE sales (sale_date DATE, store VARCHAR(20), amount NUMERIC(12,2))",
            "INSERT INTO sales VALUES ('2024-01-05', 'A', 100.50)",
            "INSERT INTO sales VALUES ('2024-02-07', 'B', 20.25)",
            rpt::test::FbStatement(storeTable(storeColumns))};
        if (storeRowPresent)
            script << rpt::test::FbStatement(storeRow(storeColumns));
        script << extra;
        rpt::test::createFbTestDb(dir.path(), QString(), script, "posdata.fdb", server);
        fixtures::writeDbxConnections(dir.path(), server + dir.filePath("posdata.fdb"));
        fixtures::writeCompanyFile(dir.path(), QString::fromUtf8("好運來股份有限公司"));
    }

    // Changes one setting of the connection definitions that business() wrote.
    void changeConnection(const QByteArray &from, const QByteArray &to)
    {
        QFile ini(dir.filePath("dbxconnections.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY2(text.contains(from), from.constData());
        ini.close();
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(ini.write(QByteArray(text).replace(from, to)) > 0);
    }

    // Puts a module under the name the launcher loads, next to "the executable".
    // A copy, not a link: a module finds rpttemp.ini beside the file it was loaded from.
    void module(const QString &name, const QString &target)
    {
        QFile::remove(dir.filePath(name));
        QVERIFY(QFile::copy(target, dir.filePath(name)));
    }
    static QString builtModule(const QString &name)
    {
        return QCoreApplication::applicationDirPath() + "/" + name;
    }

    // The real program and print module in a folder of this world (created as needed),
    // with copies of the catalogue, connection definitions and company file. Returns the
    // folder. Call business() first.
    QString installProgram(const QString &folder)
    {
        const QString home = dir.filePath(folder);
        if (!QDir().mkpath(home))
            qFatal("cannot make %s", qPrintable(home));
        for (const char *name : {"Rpt.udl", "rpt.db", "dbxconnections.ini", "Bramwix.dat"})
            if (!QFile::copy(dir.filePath(name), home + "/" + name))
                qFatal("cannot copy %s", name);
        for (const QString name : {"RptDlg", "RptPrint.so"}) {
            if (!QFile::copy(builtModule(name), home + "/" + name))
                qFatal("cannot copy %s", qPrintable(name));
            QFile(home + "/" + name).setPermissions(QFile::permissions(builtModule(name)));
        }
        return home;
    }
    struct Outcome {
        int exitCode = -1;
        QString stderrText;
    };
    // Runs the program in `home` from another folder and waits for it to end.
    Outcome runProgram(const QString &home, const QStringList &args,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setProcessEnvironment(env);
        p.start(home + "/RptDlg", args);
        Outcome out;
        if (!p.waitForFinished(30000))
            return out;
        out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        out.stderrText = QString::fromUtf8(p.readAllStandardError());
        return out;
    }

    // The window frees itself when it closes; the world frees what is left.
    rpt::TFormRptDlg *start(const QStringList &args)
    {
        auto *f = new rpt::TFormRptDlg(rpt::LauncherEnvironment{QStringList{"RptDlg"} + args, dir.path()});
        forms << f;
        return f;
    }
};

inline QStringList column(rpt::TDataSet *ds, const QString &field)
{
    QStringList out;
    const int keep = ds->RecNo();
    for (int r = 0; r < ds->RecordCount(); ++r)
        out << ds->RowValue(r, ds->FieldByName(field)->Index()).toString();
    Q_UNUSED(keep);
    return out;
}

} // namespace world
