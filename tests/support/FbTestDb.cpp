/*
 * Builds connection parameters from the folder, the optional server prefix and the character set,
 * creates the database with them, then runs any script over one connection opened with those same
 * parameters before returning them.
 */
#include "FbTestDb.h"

#include <QDir>

namespace rpt::test {

rpt::fb::ConnectParams createFbTestDb(const QString &dir, const QString &charset,
                                      const QList<FbStatement> &script, const QString &fileName,
                                      const QString &server)
{
    rpt::fb::ConnectParams p;
    p.database = server + QDir(dir).absoluteFilePath(fileName);
    p.user = QStringLiteral("SYSDBA");
    p.password = QStringLiteral("masterkey");
    p.charset = charset;
    rpt::fb::Connection::createDatabase(p);
    if (!script.isEmpty()) {
        rpt::fb::Connection c;
        c.open(p);
        for (const FbStatement &s : script)
            c.execute(s.sql, s.params);
        c.close();
    }
    return p;
}

} // namespace rpt::test
