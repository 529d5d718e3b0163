#pragma once
// The designer's window: the field list at the left with the property pages below it,
// the page canvas in the middle and the live preview with the renderer's notices at
// the right. Every edit goes through the document, so it can be undone and shows in the
// preview at once.

#include "designer/ConnectionSampleDialog.h"
#include "designer/FieldSource.h"
#include "designer/RtmDocument.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;
class QTimer;

namespace rpt::report {
class ReportRenderer;
}

namespace rpt::designer {

class PageCanvas;

// How the window asks the user; tests answer in place of the dialogs.
struct Prompts {
    // A question; returns the button pressed.
    std::function<QMessageBox::StandardButton(QWidget *, const QString &, QMessageBox::StandardButtons)> ask;
    std::function<void(QWidget *, const QString &)> error;
    // A file name to save under ("" = cancelled); the suggestion may be empty.
    std::function<QString(QWidget *, const QString &suggested)> savePath;
    std::function<QString(QWidget *, const QString &filter)> openPath;
    static Prompts dialogs();
};

class DesignerWindow : public QMainWindow {
    Q_OBJECT
    friend QString designForDefinition(QWidget *, const QString &, const SampleData &, const QString &,
                                       const Prompts &);

public:
    explicit DesignerWindow(QWidget *parent = nullptr);
    ~DesignerWindow() override;

    void setPrompts(Prompts prompts) { m_prompts = std::move(prompts); }

    RtmDocument *document() { return &m_doc; }
    PageCanvas *canvas() const { return m_canvas; }

    // Opens a template; an error is shown and false returned when it cannot be read.
    bool openFile(const QString &path);
    // Starts a template from the result's fields; `path` is where it will be saved ("" =
    // asked on the first save).
    void newFromFields(const TFieldDefs &fields, const QString &reportName, const QString &path = QString());
    // The fields and sample rows to design against.
    void setSample(const SampleData &sample);
    bool loadFieldsFrom(const QString &cdsPath);
    const SampleData &sample() const { return m_sample; }
    // Offers "fields from a database connection" with this runner (a program that can
    // reach a database sets one).
    void setConnectionSampleRunner(ConnectionSampleRunner runner);

    // Saves to the template's file, or asks for one. False when nothing was written.
    bool save();
    bool saveAs();

    // Asks to save unsaved changes; false when the user wants to stay.
    bool confirmClose();

    // The path the template was last saved under in this window ("" = never saved).
    QString savedPath() const { return m_savedPath; }

    QStringList notices() const;
    int previewPageCount() const;
    // Renders the preview now instead of after the short pause that follows an edit.
    void refreshPreviewNow();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void buildActions();
    QWidget *buildFieldPanel();
    QWidget *buildPagePage();
    QWidget *buildTextPage();
    QWidget *buildColumnPage();
    QWidget *buildGroupPage();
    QWidget *buildStylePage();
    QWidget *buildLogoPage();
    QWidget *buildPreviewPanel();

    void documentChanged();
    void refreshPanels();
    void refreshFieldTree();
    void refreshTitle();
    void schedulePreview();
    void renderPreview();
    void showPreviewPage();

    // Editing helpers: each call is one undoable step.
    void set(const JsonPath &path, const QJsonValue &value, const QString &what, bool typing = false);
    void setPage(const std::function<void(QJsonObject &)> &change, const QString &what, bool typing = false);
    void writePageMargins();
    QString currentBand() const;
    int currentLine() const;
    void setLines(const QJsonArray &lines, const QString &what, bool typing = false);
    void setLineKey(const QString &key, const QJsonValue &value, const QString &what, bool typing = false);
    void addLine();
    void removeLine();
    void moveLine(int delta);
    int currentColumn() const;
    void setColumnKey(const QString &key, const QJsonValue &value, const QString &what, bool typing = false);
    void addColumn(const QString &field, int at = -1);
    void removeColumn();
    void moveColumn(int delta);
    void selectColumn(int index);
    int currentGroup() const;
    void setGroupKey(const QString &key, const QJsonValue &value, const QString &what, bool typing = false);
    void addGroup(const QString &field);
    void removeGroup();
    void moveGroup(int delta);
    int currentRule() const;
    void setRules(const QJsonArray &rules, const QString &what, bool typing = false);
    void setRuleKey(const QString &key, const QJsonValue &value, const QString &what, bool typing = false);
    void setLogoKey(const QString &key, const QJsonValue &value, const QString &what, bool typing = false);
    void pickLogo();
    // Where the template is, or will be saved when the editor named a path for it.
    QString templateFolderPath() const;
    void selectBand(const QString &band);
    void fieldActivated(QTreeWidgetItem *item);
    void insertPlaceholder(const QString &placeholder);

    void openDialog();
    void newDialog();
    void loadFieldsDialog();
    void connectionFieldsDialog();

    RtmDocument m_doc;
    SampleData m_sample;
    bool m_haveFields = false;
    QString m_savedPath;
    QString m_suggestedPath;   // offered on the first save of a new template
    Prompts m_prompts;
    ConnectionSampleRunner m_connectionRunner;
    QAction *m_connectionAction = nullptr;
    QString m_lastConnectionsFile, m_lastConnection, m_lastSql;   // offered again next time
    bool m_updating = false;
    int m_typingKey = 1;
    QMetaObject::Connection m_focusWatch;   // changes when the user moves on, so separate edits stay separate

    PageCanvas *m_canvas = nullptr;
    QTreeWidget *m_fields = nullptr;
    QTabWidget *m_tabs = nullptr;

    // Page settings.
    QComboBox *m_paper = nullptr;
    QDoubleSpinBox *m_paperW = nullptr, *m_paperH = nullptr;
    QComboBox *m_orientation = nullptr;
    QDoubleSpinBox *m_margin[4] = {};
    QDoubleSpinBox *m_fontSize = nullptr;
    QLineEdit *m_families = nullptr;
    QDoubleSpinBox *m_rowHeight = nullptr;
    QCheckBox *m_zebra = nullptr;
    QToolButton *m_zebraColor = nullptr;
    QCheckBox *m_grid = nullptr;
    QLineEdit *m_totalsLabel = nullptr;
    QLineEdit *m_comment = nullptr;

    // Text lines.
    QComboBox *m_band = nullptr;
    QListWidget *m_lines = nullptr;
    QLabel *m_bandNote = nullptr;
    QComboBox *m_lineMode = nullptr;
    QLineEdit *m_lineText = nullptr;
    QComboBox *m_lineAlign = nullptr;
    QLineEdit *m_lineLeft = nullptr, *m_lineCenter = nullptr, *m_lineRight = nullptr;
    QDoubleSpinBox *m_lineSize = nullptr;
    QCheckBox *m_lineBold = nullptr;
    QWidget *m_lineEditor = nullptr;
    QPointer<QLineEdit> m_lastText;   // where a picked placeholder goes

    // Columns.
    QListWidget *m_columns = nullptr;
    QWidget *m_columnEditor = nullptr;
    QComboBox *m_colField = nullptr;
    QLineEdit *m_colCaption = nullptr;
    QDoubleSpinBox *m_colWidth = nullptr;
    QComboBox *m_colAlign = nullptr;
    QSpinBox *m_colDecimals = nullptr;
    QComboBox *m_colThousands = nullptr;
    QComboBox *m_colFormat = nullptr;
    QComboBox *m_colTotal = nullptr;

    // Groups.
    QListWidget *m_groups = nullptr;
    QWidget *m_groupEditor = nullptr;
    QComboBox *m_grpField = nullptr;
    QLineEdit *m_grpHeader = nullptr;
    QLineEdit *m_grpFooter = nullptr;
    QCheckBox *m_grpNoFooter = nullptr;
    QCheckBox *m_grpNewPage = nullptr;
    QCheckBox *m_grpRepeat = nullptr;

    // Conditional styles of the current column.
    QLabel *m_styleColumn = nullptr;
    QListWidget *m_rules = nullptr;
    QWidget *m_ruleButtons = nullptr;
    QWidget *m_ruleEditor = nullptr;
    QComboBox *m_ruleTest = nullptr;
    QLineEdit *m_ruleValue = nullptr;
    QComboBox *m_ruleField = nullptr;
    QComboBox *m_ruleColor = nullptr;
    QComboBox *m_ruleBackground = nullptr;
    QCheckBox *m_ruleBold = nullptr;

    // Logo.
    QLineEdit *m_logoFile = nullptr;
    QDoubleSpinBox *m_logoWidth = nullptr, *m_logoHeight = nullptr;
    QComboBox *m_logoAlign = nullptr;
    QWidget *m_logoEditor = nullptr;

    // Preview.
    QLabel *m_preview = nullptr;
    QLabel *m_previewPage = nullptr;
    QListWidget *m_notices = nullptr;
    QTimer *m_previewTimer = nullptr;
    std::unique_ptr<report::ReportRenderer> m_renderer;
    int m_pageIndex = 0;
};

// Runs the designer modally over `parent` for a report definition: on its template when
// the file exists, otherwise on a new template from the result's fields, which asks where
// to save it (the missing path offered). Returns the path the template was last saved
// under, "" when nothing was saved, for the caller to assign to the definition.
QString designForDefinition(QWidget *parent, const QString &templatePath, const SampleData &sample,
                            const QString &reportName, const Prompts &prompts = Prompts::dialogs());

} // namespace rpt::designer
