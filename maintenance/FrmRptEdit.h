#pragma once
// The report definition editor: one definition of the launcher's report list with its
// parameter rows and template file. It owns no data: its controls are bound to the
// launcher window's data sources, found through that window's form name, and it either
// posts the definition or cancels it and closes.

#include "platform/forms/Form.h"

#include <functional>

namespace rpt {

class TPanel;
class TLabel;
class TDBEdit;
class TDBComboBox;
class TDBMemo;
class TDBText;
class TDBGrid;
class TSpeedButton;
class TDBSpeedButton;
class TDataSource;
class TImageButton;
class TShadowLabel;

// The end-user report designer as the editor is configured with it: no report is
// attached, so there is nothing for it to open.
class TReportDesigner : public TComponent {
    Q_OBJECT
public:
    explicit TReportDesigner(QObject *owner = nullptr, const QString &name = QString()) : TComponent(owner, name) {}

    // What the designer window would be opened with.
    QString Caption;
    TPosition Position = poScreenCenter;
    QRect InitialBounds{100, 50, 600, 400};
    QString IniStorageType;
    QString IniStorageName;

    // A report the designer edits: its template file and its generation state.
    class Report {
    public:
        virtual ~Report() = default;
        virtual void SetTemplateFileName(const QString &fileName) = 0;
        virtual void Reset() = 0;
    };
    Report *AttachedReport() const { return m_report; }
    void SetReport(Report *r) { m_report = r; }

    // Shows the designer without waiting; without a report it opens nothing.
    void Show();
    bool Shown() const { return m_shown; }

private:
    Report *m_report = nullptr;
    bool m_shown = false;
};

class TFormRptEdit : public TForm {
    Q_OBJECT
public:
    // `owner`: none for a window the application owns, as the launcher opens it.
    explicit TFormRptEdit(QWidget *owner = nullptr);

    // Command bar
    TPanel *Panel1;
    TImageButton *fcImageBtn1, *fcImageBtn2, *fcImageBtn3;
    TDBSpeedButton *dbSBtnFirst1, *dbSBtnPrior1, *dbSBtnNext1, *dbSBtnLast1;
    TDBText *DBText1;
    // Footer and margins
    TPanel *Panel2, *Panel3, *Panel4, *Panel9;
    TDBMemo *DBMemo2;
    // Parameter area
    TPanel *Panel5, *Panel7, *Panel8;
    TShadowLabel *fcLabel1;
    TDBGrid *DBGrid1;
    TDBSpeedButton *dbSBtnNew, *dbSBtnDelete;
    // Definition panel
    TPanel *Panel6;
    TLabel *Label1, *Label2, *Label3, *Label4;
    TDBEdit *DBEdit1, *DBEdit2;
    TDBComboBox *DBComboBox1;
    TSpeedButton *SpeedButton1;
    TDBMemo *DBMemo1;
    // Non-visual
    TOpenDialog *OpenDialog1;
    TReportDesigner *ppDesigner1;

    void fcImageBtn3Click(QObject *Sender);
    void fcImageBtn1Click(QObject *Sender);
    void fcImageBtn2Click(QObject *Sender);
    void FormClose(QObject *Sender, TCloseAction &Action);
    void SpeedButton1Click(QObject *Sender);

private:
    void CreateCommandBar();
    void CreateFooter();
    void CreateParameterArea();
    void CreateDefinitionPanel();
};

// The launcher window's data source of that name (DataSource1, DataSource2...), found
// through its form name; null while that window does not exist.
TDataSource *LauncherDataSource(const QString &name);

// Opens a fresh editor owned by the application, modally; it frees itself when closed.
void ShowReportEditor();

// The template designer the "報表設計" button opens, set by a program that has one: it
// runs modally over the editor on the definition's template and returns the path to put
// into rpt_tempfile ("" leaves it). Without one the button keeps its old, empty steps.
struct TTemplateDesignParameter {
    QString item, label, type, value;   // params_item, params_label, params_type, default_value
};
struct TTemplateDesignRequest {
    QString templatePath, reportName, sqlScript;
    // The definition's parameter rows in their order, as the editor shows them: edits
    // not posted yet included, so the designer runs the script the user is looking at.
    QList<TTemplateDesignParameter> parameters;
};
using TTemplateDesigner = std::function<QString(QWidget *parent, const TTemplateDesignRequest &)>;
// Returns the designer set before.
TTemplateDesigner SetTemplateDesigner(TTemplateDesigner designer);

} // namespace rpt
