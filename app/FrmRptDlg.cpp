#include "app/FrmRptDlg.h"

#include "maintenance/FrmPathReplace.h"
#include "maintenance/FrmRptEdit.h"

#include "platform/forms/Buttons.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/Menus.h"
#include "platform/core/OneLine.h"
#include "platform/core/SystemReason.h"
#include "platform/handoff/HandOffContract.h"
#include "platform/text/AnsiString.h"
#include "platform/text/DataLink.h"
#include "run/Catalogue.h"
#include "run/ReportQuery.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rpt {

RptDlgUnitState &rptDlgUnit()
{
    static RptDlgUnitState s;
    return s;
}

namespace {

// The run-time library's StrToInt: optional blanks and sign, decimal digits.
int StrToInt(const QString &s)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok, 10);
    if (!ok || s.isEmpty() || s.back().isSpace())
        throw EConvertError(QString::fromLatin1(msg::InvalidInteger).arg(s));
    return v;
}

// An unattended run has nobody to read a box: its caller reads stderr.
void tellCaller(const QString &message)
{
    // One line, as for rptrun: a sentence with the database's lines below it included.
    const QByteArray line = (QStringLiteral("RptDlg: ") + oneLine(message) + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// The hand-off files have fixed names beside the program, so two runs from one folder
// would mix their results: each holds this lock from replacing the data files until its
// module has returned. Closing the descriptor releases it, also when the process dies.
class HandOffLock {
public:
    HandOffLock(const QString &path, const std::function<void()> &waitingTooLong)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            fail(path, errno);
        QElapsedTimer waited;
        waited.start();
        bool told = false;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                const int err = errno;
                ::close(m_fd);
                fail(path, err);
            }
            if (!told && waited.elapsed() >= 2000) {
                told = true;
                waitingTooLong();
            }
            QThread::msleep(50);
        }
    }
    ~HandOffLock() { ::close(m_fd); }
    HandOffLock(const HandOffLock &) = delete;
    HandOffLock &operator=(const HandOffLock &) = delete;

private:
    [[noreturn]] static void fail(const QString &path, int err)
    {
        throw Exception(QStringLiteral("無法鎖定交接檔 %1：%2").arg(path, systemReason(err)));
    }
    int m_fd = -1;
};

// Whether a box reaches someone who can answer it: a hook that answers for the user, or
// a screen. On a headless platform it would only be written to stderr.
bool someoneCanAnswer()
{
    if (HasDialogHook())
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Ends an "auto" start that failed, whether in the print or in the start-up before it:
// a scheduler waits for the run to end. Non-zero status, the message on stderr, the
// business database let go (a box may wait for hours), the error box only where someone
// can answer it, and the window closed, which ends the program.
void endFailedUnattendedRun(TFormRptDlg &form, const TExceptionInfo &e)
{
    if (rptDlgUnit().exitStatus == 0) {
        rptDlgUnit().exitStatus = 1;
        tellCaller(e.message);
    }
    try {
        form.SQLConnection1->Close();
    } catch (...) {
        // The run ends all the same, and with it the connection.
    }
    if (someoneCanAnswer())
        Application->HandleException(&form, e);
    form.Close();
}

// A long run blocks the window; the cursor says so.
struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

TFormRptDlg::TFormRptDlg(const LauncherEnvironment &env, QWidget *parent) : TForm(parent), m_env(env)
{
    setObjectName(QStringLiteral("FormRptDlg"));
    CreateDataComponents();
    CreateControls();
    FormCreate(this);
}

TFormRptDlg::~TFormRptDlg() = default;

void TFormRptDlg::CreateDataComponents()
{
    using namespace std::placeholders;
    ADOConnection1 = new TADOConnection(this, QStringLiteral("ADOConnection1"));
    ADOConnection1->SetConnectionString(QStringLiteral("FILE NAME=C:\\Tormel\\Rpt.udl"));
    ADOConnection1->SetProvider(QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    ADOConnection1->SetLoginPrompt(false);
    ADOConnection1->SetIsolationLevel(ilReadCommitted);
    ADOConnection1->SetMode(cmShareDenyNone);

    ADODataSet1 = new TADODataSet(this, QStringLiteral("ADODataSet1"));
    ADODataSet1->SetConnection(ADOConnection1);
    ADODataSet1->SetCursorType(ctStatic);
    ADODataSet1->SetLockType(ltBatchOptimistic);
    ADODataSet1->SetCommandText(QString::fromLatin1(ReportListCommand));
    ADODataSet1->DeclareFields(reportListFields());
    // Found by the key and the columns an edit changed: a path walk changes every row's
    // template path underneath the list, which must not make its rows unwritable.
    ADODataSet1->SetKeyFields(definitionKey());
    ADODataSet1->AfterOpen = std::bind(&TFormRptDlg::ADODataSet1AfterOpen, this, _1);
    ADODataSet1->AfterScroll = std::bind(&TFormRptDlg::ADODataSet1AfterScroll, this, _1);
    ADODataSet1->OnNewRecord = std::bind(&TFormRptDlg::ADODataSet1NewRecord, this, _1);
    ADODataSet1->BeforePost = std::bind(&TFormRptDlg::ADODataSet1BeforePost, this, _1);
    ADODataSet1->AfterPost = std::bind(&TFormRptDlg::ADODataSet1AfterPost, this, _1);
    ADODataSet1->BeforeDelete = std::bind(&TFormRptDlg::ADODataSet1BeforeDelete, this, _1);
    ADODataSet1->AfterDelete = std::bind(&TFormRptDlg::ADODataSet1AfterDelete, this, _1);
    ADODataSet1->BeforeRowWrite = std::bind(&TFormRptDlg::DefinitionRowWrite, this, _1, _2, _3);
    // Not among the original handlers: parameter rows written for a definition that is
    // then abandoned would otherwise stay behind and be inherited by the next new
    // definition, which takes the same number.
    ADODataSet1->BeforeCancel = [this](TDataSet *ds) {
        m_insertingId = ds->State() == dsInsert ? ds->FieldByName(QStringLiteral("rpt_id"))->AsString() : QString();
    };
    ADODataSet1->AfterCancel = [this](TDataSet *ds) {
        const QString id = std::exchange(m_insertingId, QString());
        if (id.isEmpty())
            return;
        try {
            DropAbandonedParameters(id);
        } catch (...) {
            // The reload that follows a cancelled insert happens whatever the clean-up
            // did: the grid must not show, nor a query bind, the abandoned rows under
            // the definition that is current again.
            ADODataSet1AfterScroll(ds);
            throw;
        }
    };

    ADODataSet2 = new TADODataSet(this, QStringLiteral("ADODataSet2"));
    ADODataSet2->SetConnection(ADOConnection1);
    ADODataSet2->SetCursorType(ctStatic);
    ADODataSet2->SetLockType(ltBatchOptimistic);
    ADODataSet2->SetCommandText(QString::fromLatin1(ParameterRowsCommand));
    ADODataSet2->DeclareFields(parameterRowFields());
    ADODataSet2->AfterOpen = std::bind(&TFormRptDlg::ADODataSet2AfterOpen, this, _1);
    ADODataSet2->OnNewRecord = std::bind(&TFormRptDlg::ADODataSet2NewRecord, this, _1);
    ADODataSet2->AfterDelete = std::bind(&TFormRptDlg::ADODataSet2AfterDelete, this, _1);
    ADODataSet2->BeforeRowWrite = std::bind(&TFormRptDlg::ParameterRowWrite, this, _1, _2, _3);

    ADODataSet3 = new TADODataSet(this, QStringLiteral("ADODataSet3"));
    ADODataSet3->SetConnection(ADOConnection1);
    ADODataSet3->SetCursorType(ctStatic);
    ADODataSet3->SetLockType(ltOptimistic);
    ADODataSet3->SetCommandText(QStringLiteral("select * from RPT_MASTER"));
    ADODataSet3->SetKeyFields(definitionKey());

    DataSource1 = new TDataSource(this, QStringLiteral("DataSource1"));
    DataSource1->SetDataSet(ADODataSet1);
    DataSource2 = new TDataSource(this, QStringLiteral("DataSource2"));
    DataSource2->SetDataSet(ADODataSet2);

    const RunComponents business = createRunComponents(this, m_env.programDir);
    SQLConnection1 = business.SQLConnection1;
    SQL_RPT = business.SQL_RPT;
    DSP_RPT = business.DSP_RPT;
    CDS_RPT = business.CDS_RPT;
    SQLQuery1 = business.SQLQuery1;
    CDS = business.CDS;

    DataSource3 = new TDataSource(this, QStringLiteral("DataSource3"));
    DataSource3->SetDataSet(CDS_RPT);

    // A long query can be watched and stopped. An "auto" run shows no window: nobody
    // is there to press its button.
    m_queryProgress = std::make_unique<QueryProgress>(this);
    if (!m_env.autoRun())
        SQLConnection1->SetFetchMonitor(m_queryProgress.get());
}

// ---------------------------------------------------------------------------------------
// Start-up and close

void TFormRptDlg::FormCreate(QObject *)
{
    rptDlgUnit().exitStatus = 0;
    const auto startUp = [this] {
        ADOConnection1->Close();
        // Quoted when the folder needs it: a ";" in it would end the file name.
        ADOConnection1->SetConnectionString(adoFileNameConnectionString(m_env.file(QStringLiteral("Rpt.udl"))));
        ADOConnection1->Open();
        EnsureDefinitionKey();

        rptDlgUnit().reportIndex = m_env.argument(1);
        rptDlgUnit().singleParamValue = m_env.argument(2);

        ADODataSet1->Close();
        ADODataSet1->Parameters().ParamByName(QStringLiteral("rpt_index")).SetAsString(rptDlgUnit().reportIndex);
        ADODataSet1->Open();

        createHeaderRecord(*CDS);

        if (m_env.autoRun())
            RunUnattended();
    };
    if (!m_env.autoRun()) {
        // Each step may fail; the window then opens in the state the earlier steps left.
        guarded(startUp);
        return;
    }
    try {
        startUp();
    } catch (...) {
        endFailedUnattendedRun(*this, describeCurrentException());
    }
}

void TFormRptDlg::FormActivate(QObject *)
{
    SetWindowState(wsNormal);
}

void TFormRptDlg::FormClose(QObject *, TCloseAction &Action)
{
    DataSource3->DataSet()->Close();
    DataSource2->DataSet()->Close();
    DataSource1->DataSet()->Close();
    Action = caFree;
}

void TFormRptDlg::closeEvent(QCloseEvent *e)
{
    TForm::closeEvent(e);
    m_closed = e->isAccepted();
}

void TFormRptDlg::SpeedButton3Click(QObject *)
{
    Close();
}

// ---------------------------------------------------------------------------------------
// Catalogue rules

void TFormRptDlg::ADODataSet1AfterOpen(TDataSet *)
{
    ADODataSet2->Close();
    ADODataSet2->Parameters().ParamByName(QStringLiteral("rpt_id")).SetAsString(
        ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->AsString());
    ADODataSet2->Open();
}

void TFormRptDlg::ADODataSet1AfterScroll(TDataSet *DataSet)
{
    ADODataSet1AfterOpen(DataSet);
}

void TFormRptDlg::ADODataSet2AfterOpen(TDataSet *)
{
    const QString value = rptDlgUnit().singleParamValue;
    if (!value.isEmpty() && ADODataSet2->RecordCount() == 1) {
        ADODataSet2->Edit();
        ADODataSet2->FieldByName(QStringLiteral("default_value"))->SetAsString(value);
    }
}

void TFormRptDlg::ADODataSet1NewRecord(TDataSet *)
{
    ADODataSet1->FieldByName(QStringLiteral("rpt_index"))->SetAsString(rptDlgUnit().reportIndex);
    ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->SetAsString(NextReportNumber());
}

QString TFormRptDlg::NextReportNumber()
{
    TADOQuery q(nullptr, QStringLiteral("ADOQuery1"));
    q.SetConnection(ADOConnection1);
    q.SetSQL(QStringLiteral("SELECT MAX(RPT_ID) FROM RPT_MASTER "));
    q.Open();
    const QString top = q.Fields(0)->AsString();
    // A number also stays taken while parameter rows carry it (rows written for a
    // definition that was then abandoned) or while a definition that holds it waits in
    // the list to be written: a new definition never starts with rows it was not given.
    const int next = std::max(top.isEmpty() ? 10000 : StrToInt(top), LargestNumberInUse()) + 1;
    // The number has five characters in the catalogue; a sixth digit would not fit.
    if (next > 99999)
        throw EConvertError(QString::fromUtf8("報表代號已用到 %1，無法再新增報表").arg(next - 1));
    return QString::asprintf("%.5d", next);
}

void TFormRptDlg::ADODataSet2NewRecord(TDataSet *)
{
    ADODataSet2->FieldByName(QStringLiteral("rpt_id"))->SetAsString(
        ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->AsString());
}

void TFormRptDlg::ADODataSet1BeforePost(TDataSet *)
{
    ClaimInsertedNumber();
    WriteParameterRows();
}

void TFormRptDlg::ADODataSet1AfterPost(TDataSet *)
{
    ADODataSet1->UpdateBatch(arAll);
}

void TFormRptDlg::ADODataSet1BeforeDelete(TDataSet *)
{
    while (ADODataSet2->RecordCount() > 0)
        ADODataSet2->Delete();
}

void TFormRptDlg::ADODataSet1AfterDelete(TDataSet *)
{
    ADODataSet1->UpdateBatch(arAll);
}

void TFormRptDlg::ADODataSet2AfterDelete(TDataSet *)
{
    ClaimInsertedNumber();
    WriteParameterRows();
}

void TFormRptDlg::EnsureDefinitionKey()
{
    // Where the catalogue's schema may be changed, it refuses a second definition with
    // the same index and number itself. A catalogue that cannot take the key (no right
    // to change it, numbers already doubled, an engine without this statement) goes on
    // without it: the checks below still hold.
    const ConnectionKind kind = describeAdoConnectionString(ADOConnection1->ConnectionString()).kind;
    if (kind != ConnectionKind::Sqlite && kind != ConnectionKind::Postgres)
        return;
    try {
        ADOConnection1->Session().exec(
            QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS rpt_master_key ON RPT_MASTER (rpt_index, rpt_id)"), {});
    } catch (const EDatabaseError &) {
    }
}

bool TFormRptDlg::NumberInUse(ISqlSession &s, const QString &rptId, bool parameterRowsCount)
{
    auto count = [&s, &rptId](const char *table) {
        TFieldDefs defs;
        RowVector rows;
        s.query(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE rpt_id = ?").arg(QLatin1String(table)), {rptId}, defs, rows);
        return rows.empty() ? 0 : RecordLayout(defs).get(rows[0], 0).toLongLong();
    };
    return count("RPT_MASTER") > 0 || (parameterRowsCount && count("RPT_SUB") > 0);
}

void TFormRptDlg::ClaimInsertedNumber()
{
    if (ADODataSet1->State() != dsInsert)
        return;
    TField *id = ADODataSet1->FieldByName(QStringLiteral("rpt_id"));
    const QString taken = id->AsString();
    if (m_claimed.contains(taken) || !NumberInUse(ADOConnection1->Session(), taken, true))
        return;
    // Another program wrote this number since the insert began: the definition and its
    // parameter rows, none of them written yet, move to a free one.
    const QString fresh = NextReportNumber();
    id->SetAsString(fresh);
    ADODataSet2->CheckBrowseMode();
    TField *rowId = ADODataSet2->FieldByName(QStringLiteral("rpt_id"));
    for (int r = 1; r <= ADODataSet2->RecordCount(); ++r) {
        ADODataSet2->SetRecNo(r);
        ADODataSet2->Edit();
        rowId->SetAsString(fresh);
        ADODataSet2->Post();
    }
    ADODataSet2->Parameters().ParamByName(QStringLiteral("rpt_id")).SetAsString(fresh);
}

void TFormRptDlg::WriteParameterRows()
{
    m_claimingInBatch.clear();
    try {
        ADODataSet2->UpdateBatch(arAll);
    } catch (...) {
        m_claimingInBatch.clear();
        throw;
    }
    m_claimed.unite(m_claimingInBatch);
    m_claimingInBatch.clear();
}

void TFormRptDlg::ParameterRowWrite(ISqlSession &s, const QByteArray &row, bool inserted)
{
    // The first row written under a new definition's number claims it, in the same
    // transaction: a number another program wrote meanwhile is refused, never shared.
    if (!inserted || ADODataSet1->State() != dsInsert)
        return;
    const QString n = ADODataSet2->Layout().get(row, ADODataSet2->FieldByName(QStringLiteral("rpt_id"))->Index()).toString();
    if (n != ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->AsString() || m_claimed.contains(n)
        || m_claimingInBatch.contains(n))
        return;
    if (NumberInUse(s, n, true))
        throw EDatabaseError(QString::fromUtf8("報表代號 %1 已被另一個程式使用，參數沒有存檔，請再存一次").arg(n));
    m_claimingInBatch.insert(n);
}

void TFormRptDlg::DefinitionRowWrite(ISqlSession &s, const QByteArray &row, bool inserted)
{
    if (!inserted)
        return;
    // Checked again where the definition is written: no other definition may hold the
    // number, under any index, nor may another program's parameter rows.
    const QString n = ADODataSet1->Layout().get(row, ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->Index()).toString();
    if (NumberInUse(s, n, !m_claimed.contains(n)))
        throw EDatabaseError(QString::fromUtf8("報表代號 %1 已被另一個程式使用，這份報表沒有存檔").arg(n));
}

bool TFormRptDlg::ListHolds(const QString &rptId) const
{
    const int field = ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->Index();
    for (int r = 0; r < ADODataSet1->RecordCount(); ++r)
        if (ADODataSet1->RowValue(r, field).toString() == rptId)
            return true;
    return false;
}

int TFormRptDlg::LargestNumberInUse()
{
    int top = 0;
    auto consider = [&top](const QString &id) {
        bool ok = false;
        const int n = id.toInt(&ok, 10);
        if (ok)
            top = std::max(top, n);
    };
    TFieldDefs defs;
    RowVector rows;
    ADOConnection1->Session().query(QStringLiteral("SELECT DISTINCT rpt_id FROM RPT_SUB"), {}, defs, rows);
    const RecordLayout layout(defs);
    for (const QByteArray &r : rows)
        consider(layout.get(r, 0).toString());
    const int field = ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->Index();
    for (int r = 0; r < ADODataSet1->RecordCount(); ++r)
        consider(ADODataSet1->RowValue(r, field).toString());
    return top;
}

qint64 TFormRptDlg::CountDefinitions(const QString &column, const QString &value)
{
    TFieldDefs defs;
    RowVector rows;
    ADOConnection1->Session().query(QStringLiteral("SELECT COUNT(*) FROM RPT_MASTER WHERE %1 = ?").arg(column), {value},
                                    defs, rows);
    return rows.empty() ? 0 : RecordLayout(defs).get(rows[0], 0).toLongLong();
}

void TFormRptDlg::DropAbandonedParameters(const QString &rptId)
{
    // Only rows this program wrote, and that belong to no definition, stored or waiting
    // in the list, are removed: another program may have written rows under the same
    // number, which it took at the same time.
    if (!m_claimed.contains(rptId) || CountDefinitions(QStringLiteral("rpt_id"), rptId) != 0 || ListHolds(rptId))
        return;
    ISqlSession &s = ADOConnection1->Session();
    SqlTransaction t(s);
    s.exec(QStringLiteral("DELETE FROM RPT_SUB WHERE rpt_id = ?"), {rptId});
    t.commit();
}

void TFormRptDlg::N1Click(QObject *)
{
    ADODataSet1->Insert();
    if (ShowEditor)
        ShowEditor();
    else
        ShowReportEditor();
}

void TFormRptDlg::N2Click(QObject *)
{
    ADODataSet1->Edit();
    if (ShowEditor)
        ShowEditor();
    else
        ShowReportEditor();
}

void TFormRptDlg::N3Click(QObject *)
{
    if (MessageDlg(QString::fromUtf8("確定刪除該張報表. now?"), mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    const QString path = ADODataSet1->FieldByName(QStringLiteral("rpt_tempfile"))->AsString();
    // The catalogue rows go first: the template is removed only once they are written,
    // and only when no other definition still names it.
    ADODataSet1->Delete();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (CountDefinitions(QStringLiteral("rpt_tempfile"), path) == 0)
        QFile::remove(path); // a failure here is not reported
}

// ---------------------------------------------------------------------------------------
// Query

RunComponents TFormRptDlg::BusinessComponents() const
{
    return {SQLConnection1, SQL_RPT, DSP_RPT, CDS_RPT, SQLQuery1, CDS};
}

void TFormRptDlg::SpeedButton1Click(QObject *)
{
    BusyCursor busy;
    // The list's current definition, with the values typed into its parameter rows.
    const QString report = ADODataSet1->FieldByName(QStringLiteral("rpt_id"))->AsString() + u' '
        + ADODataSet1->FieldByName(QStringLiteral("rpt_name"))->AsString();
    ReportQuery(BusinessComponents(), report.trimmed())
        .Run({ADODataSet1->FieldByName(QStringLiteral("rpt_SQLScript"))->AsString(),
              ADODataSet1->FieldByName(QStringLiteral("rpt_footer"))->Value(), ADODataSet2,
              m_env.file(QStringLiteral("Bramwix.dat"))});
}

// ---------------------------------------------------------------------------------------
// Preview and print

void TFormRptDlg::SpeedButton2Click(QObject *)
{
    SetWindowState(wsMinimized);
    HandOff(QString::fromLatin1(handoff::PreviewModule));
}

void TFormRptDlg::SpeedButton4Click(QObject *)
{
    HandOff(QString::fromLatin1(handoff::PrintModule));
}

void TFormRptDlg::HandOff(const QString &libraryName)
{
    // Unattended, nobody looks at the result grid: the rows go straight into temp.cds as
    // they are fetched and none is held, so a large result costs the launcher no memory
    // beside the module's. That writes the hand-off folder, so the lock comes first.
    const bool streamed = m_unattended && !CDS_RPT->Active();
    if (!CDS_RPT->Active() && !streamed)
        SpeedButton1Click(SpeedButton1);
    const QString dir = LauncherEnvironment::folder(m_env.programDir);
    const QString caption = Caption();
    HandOffLock lock(dir + QLatin1String(handoff::LockFileName), [&] {
        const QString note = QStringLiteral("另一個報表正在使用 %1 的交接檔，等它完成…").arg(QDir::toNativeSeparators(dir));
        tellCaller(note);
        if (!m_unattended) {
            SetCaption(caption + QStringLiteral(" — ") + note);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    });
    SetCaption(caption);
    if (streamed) {
        CDS_RPT->StreamNextOpenTo(handOffFiles(dir).rows);
        // A query that fails leaves nothing waiting for the next opening.
        auto unarmed = qScopeGuard([this] { CDS_RPT->StreamNextOpenTo(QString()); });
        SpeedButton1Click(SpeedButton1);
    }
    const QString templatePath = ADODataSet1->FieldByName(QStringLiteral("rpt_tempfile"))->AsString();
    {
        // Streamed rows that never take temp.cds's place go at once, not when the window
        // that shows the error closes.
        auto unplaced = qScopeGuard([&] {
            if (streamed)
                CDS_RPT->Close();
        });
        writeHandOffFiles(dir, templatePath, *CDS_RPT, *CDS);
        unplaced.dismiss();
    }
    // Unattended, nobody looks at the result grid again: the window closes once the
    // module returns. The rows go now, so that they do not sit beside the module's own
    // copy of them while it prints.
    if (m_unattended)
        CDS_RPT->Close();

    // The executable's folder comes first, then the system's library search.
    const QString local = dir + libraryName;
    void *h = dlopen(QFile::encodeName(QFileInfo::exists(local) ? local : libraryName).constData(), RTLD_NOW | RTLD_LOCAL);
    rptDlgUnit().moduleHandle = h;
    auto finish = qScopeGuard([this, h] {
        if (h)
            dlclose(h);
        rptDlgUnit().moduleHandle = nullptr;
        Close();
    });
    if (!h) {
        // Told before the window closes: closing ends the program, and a box opened
        // after that would be gone at once.
        const QString why = QString::fromLocal8Bit(dlerror());
        rptDlgUnit().exitStatus = 1;
        if (m_unattended)
            tellCaller(EDLLLoadError().message() + QStringLiteral(": ") + why);
        else
            Application->ShowException(EDLLLoadError());
        return;
    }
    auto fn = reinterpret_cast<handoff::ShowFormFn>(dlsym(h, handoff::EntryShowForm));
    if (!fn) {
        // Nothing was shown or printed; the window says nothing about it, but the exit
        // status and an unattended run's caller do.
        rptDlgUnit().exitStatus = 1;
        if (m_unattended)
            tellCaller(QStringLiteral("%1 has no entry %2").arg(libraryName, QLatin1String(handoff::EntryShowForm)));
        return;
    }
    fn();
    auto result = reinterpret_cast<handoff::ShowFormResultFn>(dlsym(h, handoff::EntryResult));
    if (result && result() != handoff::ModuleDone)
        rptDlgUnit().exitStatus = 1; // the module has told the user why
}

void TFormRptDlg::RunUnattended()
{
    m_unattended = true;
    IFetchMonitor *monitor = SQLConnection1->FetchMonitor();
    SQLConnection1->SetFetchMonitor(nullptr);
    auto attended = qScopeGuard([this, monitor] {
        m_unattended = false;
        SQLConnection1->SetFetchMonitor(monitor);
    });
    try {
        SpeedButton4Click(SpeedButton4);
    } catch (...) {
        // Whoever started the run learns of it; what follows is the caller's to decide
        // (an "auto" start ends, see endFailedUnattendedRun).
        rptDlgUnit().exitStatus = 1;
        tellCaller(describeCurrentException().message);
        throw;
    }
}

// ---------------------------------------------------------------------------------------
// Template path maintenance

void TFormRptDlg::WalkTemplatePaths(const std::function<QString(const QString &)> &rule)
{
    BusyCursor busy;
    // Read afresh for every walk: definitions added or paths changed through the list
    // since the last one are walked as the catalogue holds them now.
    ADODataSet3->Close();
    ADODataSet3->Open();
    ADODataSet3->First();
    while (!ADODataSet3->Eof()) {
        ADODataSet3->Edit();
        TField *path = ADODataSet3->FieldByName(QStringLiteral("RPT_TEMPFILE"));
        const QString oldPath = path->AsString();
        const QString newPath = rule(oldPath);
        // An unchanged path is written back as it was, so a null stays null.
        if (newPath == oldPath)
            path->SetValue(path->Value());
        else
            path->SetAsString(newPath);
        ADODataSet3->Post();
        ADODataSet3->Next();
    }
}

void TFormRptDlg::SpeedButton5Click(QObject *Sender)
{
    auto *button = qobject_cast<TSpeedButton *>(Sender);
    if (!button)
        throw Exception(QStringLiteral("Invalid class typecast"));
    WalkTemplatePaths([button](const QString &oldPath) {
        // The whole first character goes, also when it is a double-byte one or a
        // surrogate pair: cutting it in half would leave a broken path behind.
        const qsizetype first = oldPath.isEmpty() ? 0 : (oldPath.front().isHighSurrogate() && oldPath.size() > 1 ? 2 : 1);
        return button->Caption() + oldPath.mid(first);
    });
}

void TFormRptDlg::Replace1Click(QObject *)
{
    RptDlgUnitState &unit = rptDlgUnit();
    {
        // When the dialog cannot be created or shown, the exception ends the command
        // here: the texts of an earlier use must not be applied again.
        TFormPathReplace dialog(unit.OldPathText, unit.NewPathText);
        if (ShowPathDialog)
            ShowPathDialog(dialog);
        else
            dialog.ShowModal();
    }
    WalkTemplatePaths([&unit](const QString &oldPath) {
        return AnsiStringReplace(oldPath, unit.OldPathText, unit.NewPathText, true, true);
    });
}

} // namespace rpt
