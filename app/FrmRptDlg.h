#pragma once
// The launcher's main window: the report list of one report index, the chosen report's
// parameters, the query result, and the commands that run, preview and print it or
// maintain the catalogue.

#include "app/LauncherEnvironment.h"
#include "app/QueryProgress.h"
#include "platform/db/Ado.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/SqlExpr.h"
#include "platform/forms/Form.h"
#include "run/ReportQuery.h"

#include <QSet>

namespace rpt {

class TPanel;
class TSplitter;
class TSpeedButton;
class TPopupMenu;
class TMenuItem;
class TDBGrid;
class Tzebdbgrid;
class TFormPathReplace;
class TbsSkinDBGrid;
class TbsSkinScrollBar;
class TbsBusinessSkinForm;
class TbsSkinData;
class TbsCompressedStoredSkin;
class TbsResourceStrData;

// Raised when a preview or print module cannot be loaded.
class EDLLLoadError : public Exception {
public:
    EDLLLoadError() : Exception(QStringLiteral("Unable to Load DLL")) {}
    const char *className() const override { return "EDLLLoadError"; }
};

// Shared state of the window's unit, kept for the whole run.
struct RptDlgUnitState {
    QString reportIndex;        // argument 1
    QString singleParamValue;   // argument 2
    void *moduleHandle = nullptr;
    int exitStatus = 0;         // non-zero once a hand-off or an unattended run failed
    QString OldPathText;        // the path dialog's text to find
    QString NewPathText;        // and its replacement
};
RptDlgUnitState &rptDlgUnit();

class TFormRptDlg : public TForm {
    Q_OBJECT
public:
    // Start-up reads the command line and finds its files through `env`; the program
    // passes LauncherEnvironment::ofProcess().
    explicit TFormRptDlg(const LauncherEnvironment &env, QWidget *parent = nullptr);
    const LauncherEnvironment &Environment() const { return m_env; }
    ~TFormRptDlg() override;

    // Catalogue
    TADOConnection *ADOConnection1;
    TADODataSet *ADODataSet1;
    TADODataSet *ADODataSet2;
    TADODataSet *ADODataSet3;
    TDataSource *DataSource1;
    TDataSource *DataSource2;
    TDataSource *DataSource3;
    // Business database and the header record
    TSQLConnection *SQLConnection1;
    TSQLDataSet *SQL_RPT;
    TDataSetProvider *DSP_RPT;
    TClientDataSet *CDS_RPT;
    TSQLQuery *SQLQuery1;
    TClientDataSet *CDS;

    // Controls
    TPanel *Panel1 = nullptr, *Panel2 = nullptr, *Panel3 = nullptr, *Panel4 = nullptr, *Panel5 = nullptr;
    TPanel *bsSkinPanel1 = nullptr, *Panel6 = nullptr, *Panel7 = nullptr, *Panel8 = nullptr;
    TSplitter *Splitter1 = nullptr;
    TbsSkinDBGrid *bsSkinDBGrid1 = nullptr;
    TbsSkinScrollBar *bsSkinScrollBar1 = nullptr, *bsSkinScrollBar2 = nullptr;
    Tzebdbgrid *zebdbgrid2 = nullptr;
    TDBGrid *DBGrid1 = nullptr;
    TSpeedButton *SpeedButton1 = nullptr, *SpeedButton2 = nullptr, *SpeedButton3 = nullptr;
    TSpeedButton *SpeedButton4 = nullptr, *SpeedButton5 = nullptr, *SpeedButton6 = nullptr;
    TPopupMenu *PopupMenu1 = nullptr, *PopupMenu2 = nullptr;
    TMenuItem *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *Replace1 = nullptr;
    // The frame
    TbsBusinessSkinForm *bsBusinessSkinForm1 = nullptr;
    TbsSkinData *bsSkinData1 = nullptr;
    TbsCompressedStoredSkin *bsCompressedStoredSkin1 = nullptr;
    TbsResourceStrData *bsResourceStrData1 = nullptr;

    // Handlers, in the order the window declares them.
    void ADODataSet1AfterOpen(TDataSet *DataSet);
    void ADODataSet1AfterScroll(TDataSet *DataSet);
    void SpeedButton1Click(QObject *Sender);
    void SpeedButton2Click(QObject *Sender);
    void FormClose(QObject *Sender, TCloseAction &Action);
    void FormCreate(QObject *Sender);
    void ADODataSet2NewRecord(TDataSet *DataSet);
    void ADODataSet1NewRecord(TDataSet *DataSet);
    void ADODataSet1AfterPost(TDataSet *DataSet);
    void ADODataSet1BeforePost(TDataSet *DataSet);
    void N1Click(QObject *Sender);
    void N2Click(QObject *Sender);
    void N3Click(QObject *Sender);
    void ADODataSet1AfterDelete(TDataSet *DataSet);
    void ADODataSet1BeforeDelete(TDataSet *DataSet);
    void ADODataSet2AfterDelete(TDataSet *DataSet);
    void ADODataSet2AfterOpen(TDataSet *DataSet);
    void zebdbgrid2KeyPress(QObject *Sender, QChar &Key);
    void SpeedButton3Click(QObject *Sender);
    void SpeedButton4Click(QObject *Sender);
    void FormActivate(QObject *Sender);
    void SpeedButton5Click(QObject *Sender);
    void Replace1Click(QObject *Sender);

    // The next free definition number ("10001" on an empty catalogue).
    QString NextReportNumber();
    // Opens the definition editor in place of the real one (tests); returns after it closes.
    std::function<void()> ShowEditor;
    // Runs the path dialog modally; replaced by tests. By default ShowModal.
    std::function<void(TFormPathReplace &)> ShowPathDialog;
    // True once the window has been closed (also when that happened during start-up,
    // as an "auto" run does).
    bool IsClosed() const { return m_closed; }
    // The print command of an "auto" start: nobody at the window, so failures are also
    // told on stderr and the exit status.
    void RunUnattended();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void CreateDataComponents();
    void CreateControls();
    void CreateSkin();
    void HandOff(const QString &libraryName);
    void DropAbandonedParameters(const QString &rptId);
    // New definition numbers. Another program may take the same number between the
    // start of an insert and its first write, so the number is checked again before
    // anything is written under it, and inside the transactions that write it.
    void EnsureDefinitionKey();
    bool NumberInUse(ISqlSession &s, const QString &rptId, bool parameterRowsCount);
    // Before parameter rows or the definition being inserted are first written: a
    // number another program has taken meanwhile is replaced by a free one.
    void ClaimInsertedNumber();
    void WriteParameterRows();
    void ParameterRowWrite(ISqlSession &s, const QByteArray &row, bool inserted);
    void DefinitionRowWrite(ISqlSession &s, const QByteArray &row, bool inserted);
    // The business-database components above, as a run works on them.
    RunComponents BusinessComponents() const;
    // Rewrites the template path of every definition of the catalogue with `rule`.
    void WalkTemplatePaths(const std::function<QString(const QString &)> &rule);
    // Stored definitions whose `column` holds `value`.
    qint64 CountDefinitions(const QString &column, const QString &value);
    // Whether a definition of the list, written or still pending, has this number.
    bool ListHolds(const QString &rptId) const;
    // The largest number that parameter rows or the list's definitions (pending ones
    // too) carry; 0 when none.
    int LargestNumberInUse();

    const LauncherEnvironment m_env;
    QString m_insertingId; // number of a definition being inserted
    // Numbers of new definitions under which this program has written parameter rows:
    // the only rows an abandoned definition's clean-up may remove.
    QSet<QString> m_claimed;
    QSet<QString> m_claimingInBatch; // checked inside the batch being written
    bool m_unattended = false;
    bool m_closed = false;
    // Shown by a query that runs longer than a second, when someone is at the window.
    std::unique_ptr<QueryProgress> m_queryProgress;
};

} // namespace rpt
