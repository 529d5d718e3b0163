/*
 * Builds the components a run works on, runs one report script on the business database, and
 * writes the hand-off files. Run and OpenScript share one sequence: Connect, PrepareScript,
 * RefuseUncarriedValues, BindParameters and OpenResult. Run also opens the header record for
 * editing first, and afterwards writes the store row, the company entry and the footer into it
 * before posting. Each failure on the way is reworded by Explain into an EReportError naming the
 * report. writeHandOffFiles runs separately and puts the opened result and the header on disk,
 * beside an ini that names them.
 */
#include "run/ReportQuery.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/ReplacingFile.h"
#include "platform/db/FetchProgress.h"
#include "platform/firebird/FbConnection.h"
#include "platform/handoff/HandOffContract.h"
#include "platform/text/DbxConnections.h"
#include "platform/text/IniFile.h"
#include "platform/text/SqlParams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace rpt {

// CDS_RPT finds its provider by the string DSP_RPT, the object name given to the provider just
// before it. SQL_RPT and SQLQuery1 share the one connection. CDS gets no fields here.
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

// Closing first lets a header that already has fields be created again, empty, with the same
// fields. Field definitions that are already set are kept; only an empty list gets the hand-off's
// fields.
void createHeaderRecord(TClientDataSet &header)
{
    header.Close();
    if (header.FieldDefs().isEmpty())
        header.FieldDefs() = handoff::headerRecordFields();
    header.CreateDataSet();
}

namespace {

const QLatin1String kStoreTable("STORE_CHOISE");
const QLatin1String kStoreName("STORE_NAME");

// Names the type a refused value should have had. Any type not listed falls back to the word for a
// number.
QString typeWord(TFieldType t)
{
    switch (t) {
    case ftDate: return QStringLiteral("日期");
    case ftTime: return QStringLiteral("時間");
    case ftDateTime:
    case ftTimeStamp: return QStringLiteral("日期時間");
    case ftBoolean: return QStringLiteral("是非值（TRUE 或 FALSE）");
    case ftLargeint:
    case ftInteger:
    case ftSmallint: return QStringLiteral("整數");
    default: return QStringLiteral("數字");
    }
}

// A parameter row as the user knows it: its label, or its name when it has none.
QString parameterNamed(TDataSet &rows, const QString &marker)
{
    // params_item is matched without regard to case, so marker FROM finds a row named from. The
    // first match wins, and the cursor is left on that row.
    for (rows.First(); !rows.Eof(); rows.Next()) {
        if (rows.FieldByName(QStringLiteral("params_item"))->AsString().compare(marker, Qt::CaseInsensitive) != 0)
            continue;
        const QString label = rows.FieldByName(QStringLiteral("params_label"))->AsString().trimmed();
        return label.isEmpty() ? marker : label;
    }
    // With no matching row, the marker itself names the parameter.
    return marker;
}

} // namespace

void ReportQuery::Run(const RunInput &in)
{
    // The header is put into edit mode before anything can fail. Values from this run then go into
    // the same pending record that an earlier failed run left.
    EditHeader();
    Connect();
    try {
        PrepareScript(in.script);
        RefuseUncarriedValues(*in.parameterRows);
        BindParameters(*in.parameterRows, true);
    } catch (...) {
        Explain(QStringLiteral("無法執行"));
    }
    // This call sits outside the try because OpenResult words its own failures and names the
    // parameter that was refused.
    OpenResult(-1, in.script, *in.parameterRows);
    // Preview and print take an open CDS_RPT for a finished run: one that fails from
    // here on must not leave its rows open beside a half-filled header.
    auto unfinished = qScopeGuard([this] { m_c.CDS_RPT->Close(); });
    ReadStore();
    try {
        ReadCompany(in.companyFile);
    } catch (...) {
        Explain(QStringLiteral("讀不到公司資料檔 %1").arg(in.companyFile));
    }
    WriteFooter(in.footer);
    CopyStoreColumns();
    // Post comes before dismiss, so a Post that throws still closes the result through the guard.
    m_c.CDS->Post();
    unfinished.dismiss();
}

// The same steps as Run, but the header record is never edited: values are bound with intoHeader
// false.
void ReportQuery::OpenScript(const QString &script, TDataSet &parameterRows, qint64 maxRows)
{
    Connect();
    try {
        PrepareScript(script);
        RefuseUncarriedValues(parameterRows);
        BindParameters(parameterRows, false);
    } catch (...) {
        Explain(QStringLiteral("無法執行"));
    }
    OpenResult(maxRows, script, parameterRows);
}

QString ReportQuery::Named() const
{
    // An empty m_report gives just 報表. Callers append `what` directly, so `what` starts with
    // punctuation or a particle.
    return m_report.isEmpty() ? QStringLiteral("報表") : QStringLiteral("報表「%1」").arg(m_report);
}

// A blank Database parameter leaves out the database part and names only the connection.
QString ReportQuery::ConnectionNamed() const
{
    const TSQLConnection *conn = m_c.SQLConnection1;
    const QString database = conn->ParamValue(QStringLiteral("Database")).trimmed();
    QString out = QStringLiteral("連線「%1」").arg(conn->ConnectionName());
    if (!database.isEmpty())
        out += QStringLiteral("的資料庫 %1").arg(database);
    return out;
}

// `throw;` rethrows the exception currently being handled, so Explain is only called inside a
// catch block. The pass-through types come before the general Exception handler so they leave
// unchanged. bad_alloc comes before std::exception, which it derives from.
void ReportQuery::Explain(const QString &what) const
{
    try {
        throw;
    } catch (const EReportError &) {
        throw;
    } catch (const EQueryCancelled &) {
        throw;
    } catch (const EStreamWriteError &) {
        throw;
    } catch (const Exception &e) {
        throw EReportError(Named() + what, e.message());
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        throw EReportError(Named() + what, QString::fromUtf8(e.what()));
    }
}

void ReportQuery::Connect()
{
    TSQLConnection *conn = m_c.SQLConnection1;
    try {
        conn->Open();
    } catch (const fb::FbError &e) {
        // Read only for the login message, which names the user that was refused.
        const QString user = conn->ParamValue(QStringLiteral("User_Name")).trimmed();
        // Every case ends in Explain, which never returns, so the cases without break do not fall
        // through.
        switch (e.kind()) {
        case fb::FbError::Kind::Login:
            Explain(QStringLiteral("：無法以使用者「%1」登入%2，使用者名稱或密碼不對").arg(user, ConnectionNamed()));
        case fb::FbError::Kind::Lock:
            Explain(QStringLiteral("：無法開啟%1，它正被其他程式鎖住").arg(ConnectionNamed()));
        case fb::FbError::Kind::Network:
            Explain(QStringLiteral("：連不上%1所在的伺服器").arg(ConnectionNamed()));
        default:
            Explain(QStringLiteral("：無法開啟%1").arg(ConnectionNamed()));
        }
    } catch (...) {
        Explain(QStringLiteral("：無法開啟%1").arg(ConnectionNamed()));
    }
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
    // Closed before the command text changes, so the next Open runs the new script.
    m_c.CDS_RPT->Close();
    // Emptied completely, so names of an earlier script never linger.
    m_c.CDS_RPT->Params().Clear();
    m_c.CDS_RPT->SetCommandText(script);
    // Fills the parameter list from the new script's markers. BindParameters then requires each
    // parameter row to name one of them.
    m_c.CDS_RPT->FetchParams();
}

void ReportQuery::RefuseUncarriedValues(TDataSet &rows)
{
    // Before anything is bound or run: a character that the business database's
    // connection, or the header's code page, cannot hold would arrive as '?', and the
    // script would select on another value than the one typed.
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const QString value = rows.FieldByName(QStringLiteral("default_value"))->AsString();
        // Negative means the connection carries every character; otherwise it is the index passed
        // to describeCharacter.
        qsizetype at = m_c.SQLConnection1->FirstUncarried(value);
        // The code-page check runs only when there is a header record and the row's record number
        // is below the header's field count.
        if (at < 0 && m_c.CDS && rows.RecNo() < m_c.CDS->FieldCount())
            at = cp950::firstUnmapped(value);
        if (at < 0)
            continue;
        const QString item = rows.FieldByName(QStringLiteral("params_item"))->AsString();
        const QString label = rows.FieldByName(QStringLiteral("params_label"))->AsString();
        // The label is shown as label（item）, for example 起日（d1）; when the label is empty or equal
        // to the item, the item appears alone.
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
        // A row the script has no marker for is a fault of the definition, not of the value.
        if (!m_c.CDS_RPT->Params().FindParam(item))
            throw EReportError(Named() + QStringLiteral("的參數「%1」在查詢指令裡沒有對應的 :%1").arg(item),
                               prefixed(QString::fromLatin1(msg::ParameterNotFound).arg(item), m_c.CDS_RPT->Name()));
        // Bound as text; a value the database cannot convert is refused when OpenResult opens the
        // result.
        m_c.CDS_RPT->Params().ParamByName(item).SetAsString(value);
        // Rows past the 25th are bound to the script but have no header field.
        const int pos = handoff::headerPositionOfParameterRow(rows.RecNo());
        if (intoHeader && pos >= 0)
            m_c.CDS->Fields(pos)->SetAsString(value);
        rows.Next();
    }
}

void ReportQuery::OpenResult(qint64 maxRows, const QString &script, TDataSet &parameterRows)
{
    // -1 means no limit.
    m_c.CDS_RPT->SetMaxRows(maxRows);
    // The limit belongs to this opening only: a later full run must not inherit it.
    auto reset = qScopeGuard([this] { m_c.CDS_RPT->SetMaxRows(-1); });
    try {
        m_c.CDS_RPT->Open();
    } catch (const fb::FbError &e) {
        using Kind = fb::FbError::Kind;
        // refusedParameter is a position among the script's markers. It is used only if it falls
        // inside the marker list parsed from the same script. Otherwise the general Conversion
        // message below is used.
        const int at = e.refusedParameter();
        const QStringList markers = ParseSQL(script).names;
        if (e.kind() == Kind::Conversion && at >= 0 && at < markers.size()) {
            const QString marker = markers[at];
            const QString value = m_c.CDS_RPT->Params().ParamByName(marker).AsString();
            // Explain never returns, so the switch below is skipped.
            Explain(QStringLiteral("：參數「%1」的值「%2」不是%3")
                        .arg(parameterNamed(parameterRows, marker), value, typeWord(e.refusedType())));
        }
        // The cases have no break because each Explain throws.
        switch (e.kind()) {
        case Kind::Conversion:
            Explain(QStringLiteral("：查詢時有值無法轉換成資料庫要的型別"));
        case Kind::Lock:
            Explain(QStringLiteral("：%1有資料正被其他使用者鎖住，請稍後再試").arg(ConnectionNamed()));
        case Kind::Login:
        case Kind::Network:
            Explain(QStringLiteral("：與%1的連線中斷").arg(ConnectionNamed()));
        case Kind::Syntax:
            Explain(QStringLiteral("的查詢指令有語法錯誤"));
        case Kind::UnknownObject:
            Explain(QStringLiteral("的查詢指令用到資料庫沒有的資料表、欄位或程序"));
        default:
            Explain(QStringLiteral("的查詢指令，資料庫無法執行"));
        }
    } catch (...) {
        Explain(QStringLiteral("的查詢指令，資料庫無法執行"));
    }
    // An UPDATE, or a procedure executed without outputs, runs and returns nothing: an
    // empty report would pass for a result.
    if (m_c.CDS_RPT->FieldCount() == 0) {
        // Closed before throwing, so an empty result is never left open as if it were a finished
        // run.
        m_c.CDS_RPT->Close();
        throw EReportError(Named() + QStringLiteral("的查詢指令沒有傳回結果集：報表要用 SELECT，或有輸出欄位的程序"),
                           QString());
    }
}

void ReportQuery::ReadStore()
{
    try {
        m_c.SQLQuery1->Close();
        // All columns are selected, because CopyStoreColumns takes them by position.
        m_c.SQLQuery1->SetSQL(QStringLiteral("select * from store_choise"));
        m_c.SQLQuery1->Open();
    } catch (const fb::FbError &e) {
        // A missing table gets its own message; any other database error falls through to the
        // general one.
        if (e.kind() == fb::FbError::Kind::UnknownObject)
            Explain(QStringLiteral("：業務資料庫沒有門市資料表 %1，報表表頭的門市資料從這個表讀").arg(kStoreTable));
        Explain(QStringLiteral("：無法讀取門市資料表 %1").arg(kStoreTable));
    } catch (...) {
        Explain(QStringLiteral("：無法讀取門市資料表 %1").arg(kStoreTable));
    }
    // Only the record that is current after Open is read, normally the first row.
    const TField *name = m_c.SQLQuery1->FindField(kStoreName);
    if (!name)
        throw EReportError(Named() + QStringLiteral("：門市資料表 %1 沒有欄位 %2").arg(kStoreTable, kStoreName),
                           prefixed(QString::fromLatin1(msg::FieldNotFound).arg(kStoreName), m_c.SQLQuery1->Name()));
    m_c.CDS->Fields(handoff::HeaderStoreName)->SetAsString(name->AsString());
}

void ReportQuery::ReadCompany(const QString &companyFile)
{
    const QFileInfo info(companyFile);
    // Checked only for a regular file; a missing path is left to LoadFromFile. The limit is
    // 16,777,216 bytes, so a file one byte larger is refused before anything is read.
    if (info.isFile() && info.size() > MaxCompanyFileBytes)
        throw EDatabaseError(QStringLiteral("公司資料檔 %1 太大（%2 位元組，上限 %3 位元組），不予讀取")
                                 .arg(QDir::toNativeSeparators(companyFile))
                                 .arg(info.size())
                                 .arg(MaxCompanyFileBytes));
    // A local dataset, freed when the function returns.
    TClientDataSet company(nullptr, QStringLiteral("ClientDataSet1"));
    company.LoadFromFile(companyFile);
    // Takes the second column of the record that is current after loading.
    m_c.CDS->Fields(handoff::HeaderCompany)->SetAsString(company.Fields(1)->AsString());
}

void ReportQuery::WriteFooter(const QVariant &footer)
{
    // Set as a variant, so a null footer stays null.
    m_c.CDS->Fields(handoff::HeaderFooter)->SetValue(footer);
}

void ReportQuery::CopyStoreColumns()
{
    const int have = m_c.SQLQuery1->FieldCount();
    // Positions FirstStoreColumn to LastStoreColumn must exist, so LastStoreColumn + 1 columns are
    // needed. The message shows both bounds 1-based and lists the columns that exist.
    if (have <= handoff::LastStoreColumn) {
        QStringList names;
        for (int c = 0; c < have; ++c)
            names << m_c.SQLQuery1->Fields(c)->FieldName();
        throw EReportError(Named() + QStringLiteral("：門市資料表 %1 只有 %2 個欄位，報表表頭要用到第 %3 到第 %4 個欄位")
                                         .arg(kStoreTable)
                                         .arg(have)
                                         .arg(handoff::FirstStoreColumn + 1)
                                         .arg(handoff::LastStoreColumn + 1),
                           QStringLiteral("現有欄位：%1").arg(names.join(QStringLiteral("、"))));
    }
    // Header field = store column + StoreColumnOffset.
    for (int c = handoff::FirstStoreColumn; c <= handoff::LastStoreColumn; ++c)
        m_c.CDS->Fields(c + handoff::StoreColumnOffset)->SetAsString(m_c.SQLQuery1->Fields(c)->AsString());
}

HandOffFiles handOffFiles(const QString &folder)
{
    // Folder out becomes out/ before each name, and out/ stays as it is. An empty folder gives the
    // bare names, which are relative to the working directory.
    const QString dir = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
    return {dir + QLatin1String(handoff::IniFileName), dir + QLatin1String(handoff::RowsFileName),
            dir + QLatin1String(handoff::HeaderFileName)};
}

HandOffFiles writeHandOffFiles(const QString &folder, const QString &templatePath, TClientDataSet &rows,
                               const TClientDataSet &header)
{
    const HandOffFiles f = handOffFiles(folder);
    // Empty means the rows are held in memory and are saved below.
    const QString streamed = rows.StreamedFile();
    // Refused before any file is touched.
    if (!streamed.isEmpty() && streamed != f.rows)
        throw Exception(QStringLiteral("The result was written to %1, not to %2").arg(streamed, f.rows));
    // Streamed rows wait beside temp.cds and replace it below; until then the old one
    // stays, so a failure before that loses nothing.
    // Only what may be replaced is removed: a device, pipe or folder at the name (or a
    // link to one) stays, and writing there fails below, naming it.
    auto removeStale = [](const QString &path) {
        // An empty refusal means the path can be replaced.
        if (ReplacingFile::refusal(path).isEmpty())
            QFile::remove(path);
    };
    // A streamed temp.cds is not removed: the streamed rows replace it when committed.
    if (streamed.isEmpty())
        removeStale(f.rows);
    removeStale(f.header);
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
    // The header is written last; a failure before this point leaves the old header already
    // removed.
    header.SaveToFile(f.header);
    return f;
}

} // namespace rpt
