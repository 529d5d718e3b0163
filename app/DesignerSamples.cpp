/*
 * Runs a report script or a SQL text against a business database and copies the result into a
 * `designer::SampleData` for the template designer. The parameter list is first turned into a
 * client dataset with the catalogue's column names. `sampleOf` then runs the query in run
 * components built for that one call but bound to the given connection. It copies the column
 * definitions and at most `maxRows` rows. `scriptSample` also makes up a header record and writes
 * the parameter values into it, while `connectionSample` first builds its connection from an INI
 * section.
 */
#include "app/DesignerSamples.h"

#include "platform/core/Errors.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/SqlExpr.h"
#include "platform/handoff/HandOffContract.h"
#include "platform/text/IniFile.h"
#include "run/ReportQuery.h"

#include <QDir>
#include <QFileInfo>

namespace rpt {

namespace {

// The parameter rows as the query reads them, with the catalogue's column names.
void fillParameterRows(TClientDataSet &rows, const QList<TTemplateDesignParameter> &parameters)
{
    // Four string columns of width 255, declared before `CreateDataSet`, which builds the dataset
    // from these definitions.
    for (const char *name : {"params_item", "params_label", "params_type", "default_value"})
        rows.FieldDefs().Add(QString::fromLatin1(name), ftString, 255);
    rows.CreateDataSet();
    for (const TTemplateDesignParameter &p : parameters) {
        rows.Append();
        rows.FieldByName(QStringLiteral("params_item"))->SetAsString(p.item);
        rows.FieldByName(QStringLiteral("params_label"))->SetAsString(p.label);
        rows.FieldByName(QStringLiteral("params_type"))->SetAsString(p.type);
        rows.FieldByName(QStringLiteral("default_value"))->SetAsString(p.value);
        rows.Post();
    }
}

designer::SampleData sampleOf(TSQLConnection &connection, const QString &script, TDataSet &parameterRows, int maxRows)
{
    // Components of our own around the shared connection, so a sample never takes the
    // place of the launcher's last result.
    QObject owner;
    // The components are created under a local owner that lives only for this call.
    RunComponents c = createRunComponents(&owner, QString());
    // These three lines replace the connection `createRunComponents` set up, so the script runs on
    // the caller's connection.
    c.SQLConnection1 = &connection;
    c.SQL_RPT->SetSQLConnection(&connection);
    c.SQLQuery1->SetSQLConnection(&connection);
    createHeaderRecord(*c.CDS);   // lets the query refuse what the header could not hold
    ReportQuery(c).OpenScript(script, parameterRows, maxRows);

    designer::SampleData s;
    const TClientDataSet &result = *c.CDS_RPT;
    TFieldDefs columns;
    for (int f = 0; f < result.FieldCount(); ++f) {
        const TField *field = result.Fields(f);
        TFieldDef def(field->FieldName(), field->DataType(), field->Size());
        def.Precision = field->Precision();
        columns.append(def);
    }
    s.data.setColumns(columns);
    // For example, 250 records with `maxRows` 100 copies 100 rows; `std::max` below keeps the
    // reservation from going negative when `maxRows` is negative.
    const int rows = std::min(result.RecordCount(), maxRows);
    s.data.reserve(std::max(rows, 0));
    for (int r = 0; r < rows; ++r) {
        QVector<QVariant> row(result.FieldCount());
        for (int f = 0; f < result.FieldCount(); ++f)
            row[f] = result.RowValue(r, f);
        s.data.appendRow(row);
    }
    return s;
}

} // namespace

designer::SampleData scriptSample(TSQLConnection &connection, const QString &script,
                                  const QList<TTemplateDesignParameter> &parameters, int maxRows)
{
    TClientDataSet rows(nullptr, QStringLiteral("ADODataSet2"));
    fillParameterRows(rows, parameters);
    designer::SampleData s = sampleOf(connection, script, rows, maxRows);
    s.source = QStringLiteral("報表的 SQL 敘述（%1）").arg(connection.ParamValue(QStringLiteral("Database")));
    designer::fillMadeUpHeader(s.data);
    for (int r = 0; r < parameters.size(); ++r) {
        // Parameter rows are numbered from 1 here, so index 0 asks for row 1; a negative position
        // means that row has no header slot and its value is skipped.
        const int pos = handoff::headerPositionOfParameterRow(r + 1);
        if (pos >= 0)
            s.data.header[pos] = parameters[r].value;
    }
    return s;
}

designer::SampleData connectionSample(const QString &iniFile, const QString &connectionName, const QString &sql,
                                      int maxRows)
{
    const TIniFile ini(iniFile);
    // A missing section throws before any connection object is built.
    if (!ini.SectionExists(connectionName))
        throw EDatabaseError(QStringLiteral("%1 裡沒有連線 %2").arg(QDir::toNativeSeparators(iniFile), connectionName));
    // The definition is read from the file the user chose, whatever its name.
    TSQLConnection connection(nullptr, QStringLiteral("SQLConnection1"));
    connection.SetConnectionName(connectionName);
    connection.SetLoginPrompt(false);
    connection.SetDriverName(ini.ReadString(connectionName, QStringLiteral("DriverName"), QString()));
    // The whole section becomes the connection's parameters, `DriverName` line included.
    connection.Params() = ini.ReadSectionValues(connectionName);
    TClientDataSet none(nullptr, QStringLiteral("ADODataSet2"));
    // An empty list still declares the four columns, so the query gets a parameter dataset of the
    // expected shape with no rows.
    fillParameterRows(none, {});
    designer::SampleData s = sampleOf(connection, sql, none, maxRows);
    s.source = QStringLiteral("連線 %1（%2）").arg(connectionName, QFileInfo(iniFile).fileName());
    return s;
}

} // namespace rpt
