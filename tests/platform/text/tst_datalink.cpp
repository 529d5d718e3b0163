/*
 * Tests connection-string parsing, reading of data link (.udl) files and their translation into a
 * ConnectionDescription. Parsed properties are compared as an ordered "key|value" string, and
 * every string is also written back and parsed again. Files are written into one temporary folder
 * in several encodings, in the layout Windows uses, and read through the public functions. Error
 * cases check that the message names both the cause and the file. SQLite paths that are relative
 * resolve against the .udl folder.
 */
#include "platform/core/CodePage.h"
#include "platform/text/DataLink.h"
#include "platform/text/Errors.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace rpt;

namespace {

// "key|value;key|value" so a table row shows order, spelling and values at once.
QString flatten(const ConnectionProperties &p)
{
    // Properties are joined in stored order, so a single string shows order, spelling and values
    // together.
    QStringList parts;
    for (const auto &kv : p.items())
        parts.append(kv.first + u'|' + kv.second);
    return parts.join(u';');
}

// The optional FF FE mark comes before the UTF-16LE bytes, as a file saved with a byte-order mark
// has it.
QByteArray utf16le(const QString &s, bool bom = true)
{
    QStringEncoder enc(QStringConverter::Utf16LE);
    return (bom ? QByteArray("\xFF\xFE", 2) : QByteArray()) + QByteArray(enc(s));
}

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

// The section line plus one comment line, with CRLF endings, put before an init string to form a
// complete file.
const QString WindowsHead = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n");

} // namespace

class TestDataLink : public QObject {
    Q_OBJECT

private:
    // One folder is shared by all slots, so files written by earlier rows stay; writeFile
    // truncates when a name is reused.
    QTemporaryDir m_dir;

    // Parent folders are created first, since some names include a subfolder. A failed write
    // aborts the whole run instead of leaving a test on stale bytes.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString p = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(p));
        return p;
    }

    // Returns the message of the Exception thrown by f. If nothing is thrown, it returns a marker
    // that contains none of the expected fragments, so the check fails.
    template <typename F>
    QString errorOf(F &&f)
    {
        try {
            f();
        } catch (const Exception &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

private slots:
    // Runs before every test function.
    void init() { QVERIFY(m_dir.isValid()); }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Provider=SQLite;Data Source=c.db" << "Provider|SQLite;Data Source|c.db";
        // Blanks around keys and unquoted values are trimmed.
        QTest::newRow("blanks around keys and values") << "  Provider = SQLite ;  User ID =  sa  "
                                                       << "Provider|SQLite;User ID|sa";
        // A ';' inside double quotes belongs to the value.
        QTest::newRow("double-quoted with ';'") << "Password=\"a;b\";X=1" << "Password|a;b;X|1";
        // A doubled quote inside double quotes stands for one quote character.
        QTest::newRow("doubled quotes") << "Password=\"a\"\"b\"" << "Password|a\"b";
        QTest::newRow("single quotes hold '\"'") << "Password='say \"hi\"'" << "Password|say \"hi\"";
        // Blanks inside quotes are kept.
        QTest::newRow("quoted blanks kept") << "Password=' x '" << "Password| x ";
        QTest::newRow("empty quoted value") << "Extended Properties=\"\"" << "Extended Properties|";
        // In a key, "==" stands for a literal '=', and the first single '=' ends the key.
        QTest::newRow("'==' in a key") << "a==b=c" << "a=b|c";
        // After the key's '=', any further '=' is part of an unquoted value.
        QTest::newRow("'=' in an unquoted value") << "Extended Properties=DSN=x" << "Extended Properties|DSN=x";
        // Keys match without regard to case. A later value replaces the earlier one, but the first
        // spelling and position are kept.
        QTest::newRow("repeated key: last wins, first place") << "User ID=a;x=1;USER ID=b" << "User ID|b;x|1";
        // Provider is the exception: its first value is the one kept.
        QTest::newRow("Provider: first wins") << "Provider=SQLite;provider=MSDASQL" << "Provider|SQLite";
        // Empty pairs and a trailing ';' produce no property.
        QTest::newRow("empty pairs and trailing ';'") << ";;a=1;;b=2;" << "a|1;b|2";
        QTest::newRow("empty value") << "Password=;User ID=x" << "Password|;User ID|x";
        QTest::newRow("Big5 text") << u"Password=報表;Data Source=許功蓋.db"_qs << u"Password|報表;Data Source|許功蓋.db"_qs;
        // An empty string yields no properties and flattens to "".
        QTest::newRow("empty string") << "" << "";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const ConnectionProperties p = parseConnectionString(text);
        // Comparing the round trip checks that toString quotes whatever the parser needs quoted.
        QCOMPARE(flatten(p), expected);
        // Writing it back gives a string that parses to the same properties.
        QCOMPARE(flatten(parseConnectionString(p.toString())), expected);
    }

    void parseErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mentions");
        // Each message must contain the given fragment, which names what is wrong.
        QTest::newRow("unterminated quote") << "Provider=SQLite;Password=\"abc;x=1" << "closing";
        QTest::newRow("missing '='") << "Provider=SQLite;Data Source" << "Data Source";
        QTest::newRow("text after a quoted value") << "Password=\"a\"b" << "after the quoted value";
        QTest::newRow("value without a key") << "=x" << "without a key";
    }

    void parseErrors()
    {
        QFETCH(QString, text);
        QFETCH(QString, mentions);
        QString msg;
        try {
            parseConnectionString(text);
        } catch (const EDataLinkError &e) {
            msg = e.message();
        }
        // The message is printed on failure; if nothing was thrown, it stays empty and the check
        // fails.
        QVERIFY2(msg.contains(mentions), qPrintable(msg));
    }

    void readUdl_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The password holds a ';' and non-ASCII text, so it must come back unquoted and undamaged
        // from every encoding.
        const QString init = u"Provider=SQLite;Password=\"報;表\";Data Source=cat.db"_qs;
        QTest::newRow("as Windows writes it (UTF-16LE, mark, CRLF)") << utf16le(WindowsHead + init + "\r\n") << init;
        QTest::newRow("UTF-16LE without a final line end") << utf16le(WindowsHead + init) << init;
        QTest::newRow("UTF-16LE without mark") << utf16le(WindowsHead + init + "\r\n", false) << init;
        QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") + utf8(WindowsHead + init) << init;
        QTest::newRow("UTF-8, LF, blank lines, extra comments")
            << utf8("\n\n[oledb]\n; comment\n\n;another\n" + init + "\n\n") << init;
        // A legacy code-page file with no mark, which must still decode to the same text.
        QTest::newRow("code page 950") << cp950::fromUnicode(WindowsHead + init + "\r\n") << init;
        QTest::newRow("section name ignores case") << utf8("[OLEDB]\r\n" + init) << init;
    }

    void readUdl()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString file = writeFile("Rpt.udl", bytes);
        QCOMPARE(readDataLinkInitString(file), expected);
        // The lookup uses a lower-case key, so property lookup must ignore case.
        QCOMPARE(readDataLinkFile(file).value("password"), u"報;表"_qs);
    }

    void udlErrors_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // "<none>" = no file
        QTest::addColumn<QString>("mentions");
        // This file is never written, so the path does not exist.
        QTest::newRow("missing file") << QByteArray("<none>") << "does not exist";
        QTest::newRow("empty file") << QByteArray() << "not a data link file";
        QTest::newRow("settings file, no [oledb]") << QByteArray("[rpttemp]\r\npath=x\r\n") << "not a data link file";
        QTest::newRow("binary junk") << QByteArray("\x00\x01\x02\xFF\xFE\x00", 6) << "not a data link file";
        // The section and comment are present, but there is no init line.
        QTest::newRow("no connection string") << utf16le(WindowsHead) << "no connection string";
        // Another section starts before any init line, so the provider line after it does not
        // count.
        QTest::newRow("another section instead") << utf8("[oledb]\r\n[x]\r\nProvider=SQLite\r\n") << "no connection string";
        QTest::newRow("unterminated quote") << utf16le(WindowsHead + "Provider=SQLite;Password='abc") << "closing";
        QTest::newRow("missing '='") << utf16le(WindowsHead + "Provider=SQLite;Data Source") << "no '='";
        QTest::newRow("unsupported provider")
            << utf16le(WindowsHead + "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Tormel\\rpt.mdb")
            << "provider 'Microsoft.Jet.OLEDB.4.0' is not supported";
    }

    void udlErrors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mentions);
        const QString file = bytes == "<none>" ? m_dir.filePath("none.udl") : writeFile("bad.udl", bytes);
        const QString msg = errorOf([&] { describeDataLinkFile(file); });
        QVERIFY2(msg.contains(mentions), qPrintable(msg));
        // Each message must also name the file it is about.
        QVERIFY2(msg.contains(file), qPrintable(msg)); // the user learns which file
    }

    void describe_data()
    {
        QTest::addColumn<QString>("init");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("database"); // "@/" = the .udl folder
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Kinds are stored as int so the table can hold them.
        const int sqlite = int(ConnectionKind::Sqlite), odbc = int(ConnectionKind::Odbc),
                  pg = int(ConnectionKind::Postgres), fb = int(ConnectionKind::Firebird);

        // "@/" in the database column stands for the .udl folder, which is where a relative Data
        // Source resolves.
        QTest::newRow("SQLite, relative file") << "Provider=SQLite;Data Source=cat.db" << sqlite << "@/cat.db" << "" << 0 << ""
                                               << "";
        // Backslashes in a relative path become '/'.
        QTest::newRow("SQLite3, Windows-style relative path") << "Provider=SQLite3;Data Source=sub\\cat.db" << sqlite
                                                              << "@/sub/cat.db" << "" << 0 << "" << "";
        // Provider names match without regard to case; "@/" in the init string is expanded to an
        // absolute path before the file is written.
        QTest::newRow("SQLiteOLEDB.1, absolute path") << "Provider=sqliteoledb.1;Data Source=@/cat.db" << sqlite
                                                      << "@/cat.db" << "" << 0 << "" << "";
        // For ODBC, Data Source becomes "DSN=..."; Persist Security Info does not appear in the
        // result.
        QTest::newRow("MSDASQL.1 with a DSN") << "Provider=MSDASQL.1;Persist Security Info=False;User ID=rpt;Data Source=RptDsn"
                                              << odbc << "DSN=RptDsn" << "" << 0 << "rpt" << "";
        // Extended Properties is passed on as the ODBC string when there is no Data Source.
        QTest::newRow("MSDASQL with Extended Properties")
            << "Provider=MSDASQL;Extended Properties=\"DRIVER={SQLite3};Database=/srv/cat.db\"" << odbc
            << "DRIVER={SQLite3};Database=/srv/cat.db" << "" << 0 << "" << "";
        // A DSN and Extended Properties are joined with ';'.
        QTest::newRow("MSDASQL, DSN and extra ODBC keys") << "Provider=MSDASQL;Data Source=My Dsn;Extended Properties=\"TIMEOUT=5\""
                                                          << odbc << "DSN=My Dsn;TIMEOUT=5" << "" << 0 << "" << "";
        // Without a Provider key, the ODBC branch is taken.
        QTest::newRow("no provider means MSDASQL") << "Data Source=RptDsn;Password=p" << odbc << "DSN=RptDsn" << "" << 0
                                                   << "" << "p";
        // "host:port" is split into parts, Initial Catalog is the database, and the quoted
        // password loses its quotes.
        QTest::newRow("PGNP.1, host:port") << "Provider=PGNP.1;Data Source=db.example:5433;Initial Catalog=rpt;User ID=u;Password=\"p;w\""
                                           << pg << "rpt" << "db.example" << 5433 << "u" << "p;w";
        // A bracketed IPv6 host is unwrapped, and a lower-case "location" key serves as the
        // database.
        QTest::newRow("PostgreSQL OLE DB Provider, Location, IPv6")
            << "Provider=PostgreSQL OLE DB Provider;Data Source=[::1]:5432;location=rpt" << pg << "rpt" << "::1" << 5432
            << "" << "";
        // With no host, the Port key supplies the port.
        QTest::newRow("PostgreSQL, Port key, no host") << "Provider=PostgreSQL.1;Location=rpt;Port=6000" << pg << "rpt" << ""
                                                       << 6000 << "" << "";
        // Text before the first colon is a host when it is longer than one letter; the path after
        // it keeps its backslashes, and port 0 means none.
        QTest::newRow("LCPI.IBProvider, host:Windows path")
            << "Provider=LCPI.IBProvider.1;Data Source=srv:C:\\Tormel\\Data\\posdata.gdb;User ID=sysdba;Password=pw" << fb
            << "C:\\Tormel\\Data\\posdata.gdb" << "srv" << 0 << "sysdba" << "pw";
        // A single letter before the colon is a drive, so there is no host.
        QTest::newRow("LCPI.IBProvider, drive letter is not a host")
            << "Provider=LCPI.IBProvider;Data Source=C:\\Tormel\\Data\\posdata.gdb" << fb << "C:\\Tormel\\Data\\posdata.gdb"
            << "" << 0 << "" << "";
        // "location=host/port:" gives the host and port, and the data source gives the path on the
        // server.
        QTest::newRow("SIBProvider, location=host/port:") << "Provider=SIBPROvider.2;location=srv/3051:;data source=/data/pos.fdb"
                                                          << fb << "/data/pos.fdb" << "srv" << 3051 << "" << "";
        // A local relative Firebird file resolves against the .udl folder, as SQLite files do.
        QTest::newRow("Firebird, local relative file") << "Provider=Firebird;Data Source=data/pos.fdb" << fb
                                                       << "@/data/pos.fdb" << "" << 0 << "" << "";
        // A name with no path separator is kept as an alias.
        QTest::newRow("InterBase, alias") << "Provider=Interbase;Data Source=employee" << fb << "employee" << "" << 0 << ""
                                          << "";
    }

    void describe()
    {
        QFETCH(QString, init);
        QFETCH(int, kind);
        QFETCH(QString, database);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        // These files exist so that the SQLite existence checks pass for the relative-path rows.
        writeFile("cat.db", "");
        writeFile("sub/cat.db", "");
        const QString dir = m_dir.path();
        // "@/" is expanded in both the input and the expected database.
        init.replace("@/", dir + '/');
        const QString file = writeFile("Rpt.udl", utf16le(WindowsHead + init + "\r\n"));
        const ConnectionDescription d = describeDataLinkFile(file);
        QCOMPARE(int(d.kind), kind);
        QCOMPARE(d.database, QString(database).replace("@/", dir + '/'));
        QCOMPARE(d.host, host);
        QCOMPARE(d.port, port);
        QCOMPARE(d.user, user);
        QCOMPARE(d.password, password);
        // The description records which .udl file it came from.
        QCOMPARE(d.dataLinkFile, file);
    }

    void describeErrors_data()
    {
        QTest::addColumn<QString>("init");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("Jet") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=rpt.mdb"
                             << "provider 'Microsoft.Jet.OLEDB.4.0' is not supported";
        QTest::newRow("SQL Server") << "Provider=SQLOLEDB.1;Data Source=srv" << "provider 'SQLOLEDB.1' is not supported";
        QTest::newRow("SQLite without Data Source") << "Provider=SQLite" << "Data Source";
        // SQLite files must already exist; the message quotes the resolved path.
        QTest::newRow("SQLite file missing") << "Provider=SQLite;Data Source=missing.db" << "missing.db\" does not exist";
        QTest::newRow("SQLite Windows path") << "Provider=SQLite;Data Source=C:\\Tormel\\rpt.db" << "does not exist";
        QTest::newRow("ODBC without source") << "Provider=MSDASQL;User ID=x" << "no ODBC data source";
        QTest::newRow("PostgreSQL bad port") << "Provider=PGNP;Data Source=h:54x;Initial Catalog=d" << "54x";
        // 70000 is above the largest TCP port, 65535.
        QTest::newRow("PostgreSQL port out of range") << "Provider=PGNP;Data Source=h:70000;Initial Catalog=d" << "70000";
        QTest::newRow("PostgreSQL without database") << "Provider=PGNP;Data Source=h" << "no database name";
        // A host with nothing after the colon has no path.
        QTest::newRow("Firebird host without path") << "Provider=LCPI.IBProvider;Data Source=srv:" << "no path";
        QTest::newRow("Firebird without database") << "Provider=LCPI.IBProvider;User ID=x" << "Data Source";
    }

    void describeErrors()
    {
        QFETCH(QString, init);
        QFETCH(QString, mentions);
        const QString file = writeFile("Rpt.udl", utf16le(WindowsHead + init + "\r\n"));
        const QString msg = errorOf([&] { describeDataLinkFile(file); });
        QVERIFY2(msg.contains(mentions), qPrintable(msg));
        QVERIFY2(msg.contains(file), qPrintable(msg));
        // Checking a SQLite path must never create the database as a side effect.
        QVERIFY(!QFile::exists(m_dir.filePath("missing.db")));
    }

    void adoConnectionString()
    {
        // A folder name with ';' and a leading blank: the built string must quote it.
        writeFile(" odd;dir/cat.db", "");
        const QString udl = writeFile(" odd;dir/Rpt.udl", utf16le(WindowsHead + "Provider=SQLite;Data Source=cat.db;Password=a\r\n"));
        // adoFileNameConnectionString wraps the .udl path in a File Name string. The path has to
        // be quoted because of the ';' and leading blank; reading it back yields the file's
        // description.
        const ConnectionDescription d = describeAdoConnectionString(adoFileNameConnectionString(udl));
        QCOMPARE(d.kind, ConnectionKind::Sqlite);
        // Data Source resolves against the folder holding the .udl, not the working directory.
        QCOMPARE(d.database, m_dir.filePath(" odd;dir/cat.db"));
        QCOMPARE(d.dataLinkFile, udl);

        // Keys given with File Name override the file's.
        const QString withPassword = "file name=" + quoteConnectionValue(udl) + ";Password=b";
        QCOMPARE(describeAdoConnectionString(withPassword).password, QStringLiteral("b"));

        // A File Name combined with a Provider key is refused.
        QVERIFY(errorOf([&] { describeAdoConnectionString("Provider=SQLite;File Name=" + quoteConnectionValue(udl)); })
                    .contains("cannot be combined"));
        // A missing file named through File Name is reported with its path.
        const QString missing = errorOf([&] { describeAdoConnectionString("FILE NAME=" + m_dir.filePath("nope.udl")); });
        QVERIFY2(missing.contains(m_dir.filePath("nope.udl")), qPrintable(missing));
    }
};

// Runs without a GUI application, since no widgets are created.
QTEST_GUILESS_MAIN(TestDataLink)
#include "tst_datalink.moc"
