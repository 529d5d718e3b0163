#include "run/ReportQuery.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/handoff/HandOffContract.h"
#include "platform/text/DbxConnections.h"
#include "platform/text/IniFile.h"

#include <QFile>
#include <QScopeGuard>

namespace rpt {

RunComponents createRunComponents(QObject *owner, const QString &programDir)
{
    RunComponents c;
    c.SQLConnection1 = new TSQLConnection(owner, QStringLiteral("SQLConnection1"));
    TSQLConnection *conn = c.SQLConnection1;
    conn->SetConnectionName(QStringLiteral("Tormel"));
    conn->SetDriverName(QStringLiteral("Interbase"));
    conn->SetGetDriverFunc(QStringLiteral("getSQLDriverINTERBASE"));
    conn->SetLibraryName(QStringLiteral("dbexpint.dll"));
    conn->SetVendorLib(QStringLiteral("gds32.dll"));
    conn->SetLoadParamsOnConnect(true);
    conn->SetLoginPrompt(false);
    conn->SetSearchDirs(defaultDbxSearchDirs(programDir));
    conn->Params() = QStringList{
        QStringLiteral("DriverName=Interbase"),
        QStringLiteral("Database=c:\\Tormel\\Data\\posdata.gdb"),
        QStringLiteral("RoleName=RoleName"),
        QStringLiteral("User_Name=sysdba"),
        QStringLiteral("Password=plumbgate"),
        QStringLiteral("ServerCharSet="),
        QStringLiteral("SQLDialect=3"),
        QStringLiteral("BlobSize=-1"),
        QStringLiteral("CommitRetain=False"),
        QStringLiteral("WaitOnLocks=True"),
        QStringLiteral("ErrorResourceFile="),
        QStringLiteral("LocaleCode=0000"),
        QStringLiteral("Interbase TransIsolation=ReadCommited"),
        QStringLiteral("Trim Char=False"),
    };

    c.SQL_RPT = new TSQLDataSet(owner, QStringLiteral("SQL_RPT"));
    c.SQL_RPT->SetSQLConnection(conn);
    c.SQL_RPT->SetMaxBlobSize(-1);
    c.DSP_RPT = new TDataSetProvider(owner, QStringLiteral("DSP_RPT"));
    c.DSP_RPT->SetDataSet(c.SQL_RPT);
    c.DSP_RPT->SetAllowCommandText(true);
    c.CDS_RPT = new TClientDataSet(owner, QStringLiteral("CDS_RPT"));
    c.CDS_RPT->SetProviderName(QStringLiteral("DSP_RPT"));
    c.SQLQuery1 = new TSQLQuery(owner, QStringLiteral("SQLQuery1"));
    c.SQLQuery1->SetSQLConnection(conn);
    c.SQLQuery1->SetMaxBlobSize(-1);
    c.CDS = new TClientDataSet(owner, QStringLiteral("CDS"));
    return c;
}

void createHeaderRecord(TClientDataSet &header)
{
    header.Close();
    if (header.FieldDefs().isEmpty())
        header.FieldDefs() = handoff::headerRecordFields();
    header.CreateDataSet();
}

void ReportQuery::Run(const RunInput &in)
{
    EditHeader();
    PrepareScript(in.script);
    RefuseUncarriedValues(*in.parameterRows);
    BindParameters(*in.parameterRows, true);
    OpenResult(-1);
    // Preview and print take an open CDS_RPT for a finished run: one that fails from
    // here on must not leave its rows open beside a half-filled header.
    auto unfinished = qScopeGuard([this] { m_c.CDS_RPT->Close(); });
    ReadStore();
    ReadCompany(in.companyFile);
    WriteFooter(in.footer);
    CopyStoreColumns();
    m_c.CDS->Post();
    unfinished.dismiss();
}

void ReportQuery::OpenScript(const QString &script, TDataSet &parameterRows, qint64 maxRows)
{
    PrepareScript(script);
    RefuseUncarriedValues(parameterRows);
    BindParameters(parameterRows, false);
    OpenResult(maxRows);
}

void ReportQuery::EditHeader()
{
    // The first run inserts the one record; a run after a failed one goes on editing it.
    if (!m_c.CDS->Active())
        m_c.CDS->Open();
    m_c.CDS->Edit();
}

void ReportQuery::PrepareScript(const QString &script)
{
    m_c.CDS_RPT->Close();
    // Emptied completely, so names of an earlier script never linger.
    m_c.CDS_RPT->Params().Clear();
    m_c.CDS_RPT->SetCommandText(script);
    m_c.CDS_RPT->FetchParams();
}

void ReportQuery::RefuseUncarriedValues(TDataSet &rows)
{
    // Before anything is bound or run: a character that the business database's
    // connection, or the header's code page, cannot hold would arrive as '?', and the
    // script would select on another value than the one typed.
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const QString value = rows.FieldByName(QStringLiteral("default_value"))->AsString();
        qsizetype at = m_c.SQLConnection1->FirstUncarried(value);
        if (at < 0 && m_c.CDS && rows.RecNo() < m_c.CDS->FieldCount())
            at = cp950::firstUnmapped(value);
        if (at < 0)
            continue;
        const QString item = rows.FieldByName(QStringLiteral("params_item"))->AsString();
        const QString label = rows.FieldByName(QStringLiteral("params_label"))->AsString();
        throw EConvertError(QString::fromUtf8("參數 %1 的值含有無法傳送的字元 %2，請改用其他字元")
                                .arg(label.isEmpty() || label == item ? item : label + QStringLiteral("（") + item + QStringLiteral("）"),
                                     cp950::describeCharacter(value, at)));
    }
}

void ReportQuery::BindParameters(TDataSet &rows, bool intoHeader)
{
    rows.First();
    while (!rows.Eof()) {
        const QString item = rows.FieldByName(QStringLiteral("params_item"))->AsString();
        const QString value = rows.FieldByName(QStringLiteral("default_value"))->AsString();
        m_c.CDS_RPT->Params().ParamByName(item).SetAsString(value);
        // Rows past the 25th are bound to the script but have no header field.
        const int pos = handoff::headerPositionOfParameterRow(rows.RecNo());
        if (intoHeader && pos >= 0)
            m_c.CDS->Fields(pos)->SetAsString(value);
        rows.Next();
    }
}

void ReportQuery::OpenResult(qint64 maxRows)
{
    m_c.CDS_RPT->SetMaxRows(maxRows);
    // The limit belongs to this opening only: a later full run must not inherit it.
    auto reset = qScopeGuard([this] { m_c.CDS_RPT->SetMaxRows(-1); });
    m_c.CDS_RPT->Open();
}

void ReportQuery::ReadStore()
{
    m_c.SQLQuery1->Close();
    m_c.SQLQuery1->SetSQL(QStringLiteral("select * from store_choise"));
    m_c.SQLQuery1->Open();
    m_c.CDS->Fields(handoff::HeaderStoreName)->SetAsString(m_c.SQLQuery1->FieldByName(QStringLiteral("STORE_NAME"))->AsString());
}

void ReportQuery::ReadCompany(const QString &companyFile)
{
    TClientDataSet company(nullptr, QStringLiteral("ClientDataSet1"));
    company.LoadFromFile(companyFile);
    m_c.CDS->Fields(handoff::HeaderCompany)->SetAsString(company.Fields(1)->AsString());
}

void ReportQuery::WriteFooter(const QVariant &footer)
{
    m_c.CDS->Fields(handoff::HeaderFooter)->SetValue(footer);
}

void ReportQuery::CopyStoreColumns()
{
    for (int c = handoff::FirstStoreColumn; c <= handoff::LastStoreColumn; ++c)
        m_c.CDS->Fields(c + handoff::StoreColumnOffset)->SetAsString(m_c.SQLQuery1->Fields(c)->AsString());
}

HandOffFiles handOffFiles(const QString &folder)
{
    const QString dir = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
    return {dir + QLatin1String(handoff::IniFileName), dir + QLatin1String(handoff::RowsFileName),
            dir + QLatin1String(handoff::HeaderFileName)};
}

HandOffFiles writeHandOffFiles(const QString &folder, const QString &templatePath, TClientDataSet &rows,
                               const TClientDataSet &header)
{
    const HandOffFiles f = handOffFiles(folder);
    const QString streamed = rows.StreamedFile();
    if (!streamed.isEmpty() && streamed != f.rows)
        throw Exception(QStringLiteral("The result was written to %1, not to %2").arg(streamed, f.rows));
    // Streamed rows wait beside temp.cds and replace it below; until then the old one
    // stays, so a failure before that loses nothing.
    if (streamed.isEmpty())
        QFile::remove(f.rows);
    QFile::remove(f.header);
    {
        // A link here is replaced, never written through to whatever it points at.
        TIniFile ini(f.ini, LinkHandling::Replace);
        const QString section = QString::fromLatin1(handoff::Section);
        ini.WriteString(section, QString::fromLatin1(handoff::KeyTemplate), templatePath);
        ini.WriteString(section, QString::fromLatin1(handoff::KeyRows), f.rows);
        ini.WriteString(section, QString::fromLatin1(handoff::KeyHeader), f.header);
    }
    if (streamed.isEmpty())
        rows.SaveToFile(f.rows);
    else
        rows.CommitStream();
    header.SaveToFile(f.header);
    return f;
}

} // namespace rpt
