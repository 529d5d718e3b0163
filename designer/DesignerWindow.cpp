/*
 * Builds the report template designer window: a field tree and six tabbed property pages on the
 * left, a PageCanvas of the page in the middle, and a rendered preview with its notices on the
 * right. Every widget edit goes through set(), which writes one JSON path into the RtmDocument;
 * the document's changed signal then runs documentChanged, which reloads all panels from the
 * document root, retitles the window and restarts a short preview timer. While refreshPanels
 * pushes values into widgets it holds m_updating, and set() and the key setters return early
 * during that time, so the widget signals it causes write nothing back. A sample, loaded from a
 * cds file or through a connection dialog, supplies field names and preview rows; without one
 * madeUpData builds rows from the template's own columns. designForDefinition runs the whole
 * window modally in a local event loop and returns the path it was last saved to.
 */
#include "designer/DesignerWindow.h"

#include "designer/PageCanvas.h"
#include "designer/TemplateEdit.h"

#include "modules/report/ReportRenderer.h"
#include "modules/report/ReportTemplate.h"
#include "modules/report/ValueFormat.h"
#include "platform/cds/CdsFile.h"
#include "platform/handoff/HandOffContract.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <QVBoxLayout>

namespace rpt::designer {

namespace {

// Key of the template's column array; it is also compared with band names in selectBand, where the
// canvas reports the column area by the same word.
const QString kColumns = QStringLiteral("columns");
// Set only on items under the result-field heading; fieldActivated checks it first, and
// FieldTree::mimeData refuses to drag items without it.
constexpr int kRoleField = Qt::UserRole + 1;        // result field name
// Set on header-field and special-value items; the text stored here is what insertPlaceholder puts
// into the last focused text box.
constexpr int kRolePlaceholder = Qt::UserRole + 2;  // text to insert

// Result fields are dragged onto the page as their names.
class FieldTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    // Drags offer only the kFieldMime format, whose payload is the field name as UTF-8 bytes.
    QStringList mimeTypes() const override { return {QLatin1String(kFieldMime)}; }
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override
    {
        // Headings and placeholder items carry no field name, so returning null stops them being
        // dragged; with several items selected only the first is used.
        if (items.isEmpty() || items.first()->data(0, kRoleField).toString().isEmpty())
            return nullptr;
        // The new QMimeData is handed to Qt's drag, which takes ownership of it.
        auto *m = new QMimeData;
        m->setData(QLatin1String(kFieldMime), items.first()->data(0, kRoleField).toString().toUtf8());
        return m;
    }
};

// Builds the one-line label shown in the band's line list. A line with a "text" key shows that
// text, or a blank-line marker when it is empty; otherwise its non-empty left, center and right
// parts are joined with a full-width bar, so {"left":"A","right":"B"} lists as "A｜B". An object
// with none of these keys lists as an empty string.
QString lineSummary(const QJsonObject &o)
{
    if (o.contains("text"))
        return o.value("text").toString().isEmpty() ? QStringLiteral("（空白行）") : o.value("text").toString();
    QStringList parts;
    for (const char *k : {"left", "center", "right"})
        if (!o.value(k).toString().isEmpty())
            parts << o.value(k).toString();
    return parts.join(QStringLiteral("｜"));
}

// Refills a list only when its texts changed: a list is also refreshed from inside its
// own selection signal, where clearing it would pull the items from under Qt.
void fillList(QListWidget *list, const QStringList &texts, int row)
{
    // Collects the texts currently shown so they can be compared with the wanted ones.
    QStringList now;
    for (int i = 0; i < list->count(); ++i)
        now << list->item(i)->text();
    if (now != texts) {
        list->clear();
        list->addItems(texts);
    }
    // Setting the row only when it differs avoids an extra currentRowChanged; a row of -1 leaves
    // the list with no current item.
    if (list->currentRow() != row)
        list->setCurrentRow(row);
}

// Writing only a different text avoids a needless change signal and keeps the cursor where the
// user is typing, since setText moves it to the end.
void setText(QLineEdit *e, const QString &t)
{
    if (e->text() != t)
        e->setText(t);
}

// Same guard as setText for combo boxes, so refreshPanels does not emit index changes for values
// already shown.
void setCombo(QComboBox *c, int index)
{
    if (c->currentIndex() != index)
        c->setCurrentIndex(index);
}

// Exact comparison is enough here because the value being compared was read from the same document
// the spin box last wrote.
void setSpin(QDoubleSpinBox *s, double v)
{
    if (s->value() != v)
        s->setValue(v);
}

// Factory for the millimetre and point spin boxes. Keyboard tracking makes valueChanged fire on
// each keystroke, which is why their handlers pass typing=true so the keystrokes merge into one
// undo step.
QDoubleSpinBox *spin(double min, double max, double step, const QString &suffix, int decimals = 1)
{
    auto *s = new QDoubleSpinBox;
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setDecimals(decimals);
    s->setSuffix(suffix);
    s->setKeyboardTracking(true);
    return s;
}

// Missing, empty or unknown values give 0. Combos without a default entry (text line, logo)
// subtract 1 and clamp at 0, so absent shows as left.
int alignIndex(const QJsonValue &v)   // 0 default, 1 left, 2 center, 3 right
{
    const QString a = v.toString().trimmed().toLower();
    return a == u"left" ? 1 : a == u"center" ? 2 : a == u"right" ? 3 : 0;
}

// Index 0 gives an undefined value, which the key setters treat as "remove the key"; indexes 1 to
// 3 give "left", "center", "right". The text-line combo passes i+1 because its first entry is
// already left.
QJsonValue alignValue(int index)
{
    static const char *names[] = {nullptr, "left", "center", "right"};
    return index > 0 ? QJsonValue(QString::fromLatin1(names[index])) : QJsonValue(QJsonValue::Undefined);
}

// A group level's field, or its fields joined by commas.
QString groupFieldText(const QJsonValue &level)
{
    // A level may be an object holding "field" or the field value itself, and that value may be a
    // string or an array: {"field":["A","B"]} gives "A, B", "A" gives "A".
    const QJsonValue f = level.isObject() ? level.toObject().value("field") : level;
    if (f.isArray()) {
        QStringList names;
        for (const QJsonValue &n : f.toArray())
            names << n.toString();
        return names.join(QStringLiteral(", "));
    }
    return f.toString();
}

// The key a single text edit changes in a line object.
QString lineTextKey(const QJsonObject &line)
{
    // Returns the first of text, left, center, right that the line holds; a line with none of them
    // gets "text", so a new value lands in the single-text slot.
    for (const char *k : {"text", "left", "center", "right"})
        if (line.contains(QLatin1String(k)))
            return QLatin1String(k);
    return QStringLiteral("text");
}

// A stand-in result when none was loaded: the template's own columns, numbers where the
// template sums or rounds them, so the preview still shows the layout.
report::ReportData madeUpData(const QJsonObject &root)
{
    // Walks the template's columns in order; entries with no field or a field already added are
    // skipped, so each name appears once.
    TFieldDefs columns;
    for (const QJsonValue &entry : root.value(kColumns).toArray()) {
        const QJsonObject c = columnObject(entry);
        const QString field = c.value("field").toString().trimmed();
        if (field.isEmpty() || columns.IndexOf(field) >= 0)
            continue;
        const QString fmt = c.value("format").toString();
        // Type choice from the column's settings: a sum total, decimals or thousands gives a
        // 2-digit BCD number; a date format containing 'H' gives a timestamp, any other format a
        // date; everything else a 30-wide string.
        if (c.value("total").toString() == u"sum" || c.contains("decimals") || c.contains("thousands"))
            columns.Add(field, ftBCD, 2);
        else if (!fmt.isEmpty())
            columns.Add(field, fmt.contains(u'H') ? ftTimeStamp : ftDate);
        else
            columns.Add(field, ftString, 30);
    }
    // Group fields that are not printed as columns still need to exist in the data, so they are
    // added as 20-wide strings.
    for (const QJsonValue &level : root.value("groups").toArray())
        for (const QString &field : groupFieldText(level).split(u',', Qt::SkipEmptyParts))
            if (columns.IndexOf(field.trimmed()) < 0)
                columns.Add(field.trimmed(), ftString, 20);
    // With no columns and no groups a single string field is made up, so the renderer always has
    // one column to lay out.
    if (columns.isEmpty())
        columns.Add(QStringLiteral("FIELD1"), ftString, 30);
    report::ReportData d;
    d.setColumns(columns);
    // Rows are filled first; the loop below then overwrites the string group fields, which is why
    // it must run after this call.
    fillMadeUpRows(d);
    // Group fields repeat over a few rows, so the preview shows groups of some size.
    for (const QJsonValue &level : root.value("groups").toArray())
        for (const QString &field : groupFieldText(level).split(u',', Qt::SkipEmptyParts)) {
            // Only string-typed group fields are overwritten. Rows r/4+1 share a value: rows 0 to
            // 3 get "NAME 1", rows 4 to 7 "NAME 2", so each made-up group holds four rows.
            const int f = columns.IndexOf(field.trimmed());
            if (f >= 0 && isStringType(columns[f].DataType))
                for (qsizetype r = 0; r < d.rowCount(); ++r)
                    d.setValue(r, f, QStringLiteral("%1 %2").arg(columns[f].Name).arg(r / 4 + 1));
        }
    // Header fields are filled last, after the rows and columns are final.
    fillMadeUpHeader(d);
    return d;
}

} // namespace

// Builds the four callbacks the window uses for questions, errors, save paths and open paths as
// real modal dialogs; setPrompts can supply a different set, which every caller here reaches only
// through m_prompts.
Prompts Prompts::dialogs()
{
    Prompts p;
    p.ask = [](QWidget *parent, const QString &text, QMessageBox::StandardButtons buttons) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("報表設計"), text, buttons, parent);
        // Gives the standard buttons local labels; a button not among `buttons` does not exist in
        // the box, so box.button returns null and the label is skipped.
        const QList<QPair<QMessageBox::StandardButton, QString>> names = {
            {QMessageBox::Save, QStringLiteral("儲存")},     {QMessageBox::Discard, QStringLiteral("不儲存")},
            {QMessageBox::Cancel, QStringLiteral("取消")},   {QMessageBox::Yes, QStringLiteral("是")},
            {QMessageBox::No, QStringLiteral("否")},         {QMessageBox::SaveAll, QStringLiteral("另存新檔")},
        };
        for (const auto &[b, name] : names)
            if (QAbstractButton *btn = box.button(b))
                btn->setText(name);
        // exec returns the value of the standard button that was clicked, which the callers
        // compare with QMessageBox constants.
        return QMessageBox::StandardButton(box.exec());
    };
    p.error = [](QWidget *parent, const QString &text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("報表設計"), text, QMessageBox::Ok, parent);
        // The box was created with Ok as its only button, so button(Ok) is never null here.
        box.button(QMessageBox::Ok)->setText(QStringLiteral("確定"));
        box.exec();
    };
    p.savePath = [](QWidget *parent, const QString &suggested) {
        // An empty string means the user cancelled; saveAs treats it that way.
        return QFileDialog::getSaveFileName(parent, QStringLiteral("儲存報表範本"), suggested,
                                            QStringLiteral("報表範本 (*.rtm)"));
    };
    p.openPath = [](QWidget *parent, const QString &filter) {
        // The caller chooses the filter, so the same callback opens templates, cds files and
        // pictures.
        return QFileDialog::getOpenFileName(parent, QStringLiteral("開啟"), QString(), filter);
    };
    return p;
}

// The constructor builds all widgets before connecting the document, then resets the document, so
// the first changed signal finds every panel in place.
DesignerWindow::DesignerWindow(QWidget *parent) : QMainWindow(parent), m_prompts(Prompts::dialogs())
{
    // Roomy where the screen allows, never wider or taller than the screen it opens on
    // (with room left for the frame), or the preview beside the page would be cut off.
    QSize size(1500, 940);
    // Example: with an available area of 1366×768, the wanted 1500×940 is bounded to 1350×720.
    if (const QScreen *s = screen())
        size = size.boundedTo(s->availableGeometry().size() - QSize(16, 48));
    resize(size);
    // Each schedulePreview restarts this single-shot timer, so a burst of edits renders once, 120
    // ms after the last one.
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(120);
    connect(m_previewTimer, &QTimer::timeout, this, &DesignerWindow::renderPreview);

    // The canvas works on the same document object; its template-path callback asks the window
    // each time, so a later save or suggested path is seen without updating the canvas.
    m_canvas = new PageCanvas(&m_doc);
    m_canvas->templatePath = [this] { return templateFolderPath(); };
    auto *canvasScroll = new QScrollArea;
    canvasScroll->setWidget(m_canvas);
    canvasScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    canvasScroll->setBackgroundRole(QPalette::Dark);

    // Tab order is relied on elsewhere: index 0 page, 1 text, 2 columns, 3 groups, as used by
    // selectBand, selectColumn and addGroup.
    m_tabs = new QTabWidget;
    m_tabs->addTab(buildPagePage(), QStringLiteral("版面"));
    m_tabs->addTab(buildTextPage(), QStringLiteral("文字"));
    m_tabs->addTab(buildColumnPage(), QStringLiteral("欄位"));
    m_tabs->addTab(buildGroupPage(), QStringLiteral("群組"));
    m_tabs->addTab(buildStylePage(), QStringLiteral("條件樣式"));
    m_tabs->addTab(buildLogoPage(), QStringLiteral("圖片"));

    auto *left = new QSplitter(Qt::Vertical);
    left->addWidget(buildFieldPanel());
    left->addWidget(m_tabs);
    // Initial heights of the field panel and the property tabs.
    left->setSizes({380, 480});

    auto *main = new QSplitter(Qt::Horizontal);
    main->addWidget(left);
    main->addWidget(canvasScroll);
    main->addWidget(buildPreviewPanel());
    // Only the canvas and preview stretch, so window resizing leaves the left panel at its width.
    main->setStretchFactor(0, 0);
    main->setStretchFactor(1, 1);
    main->setStretchFactor(2, 1);
    main->setSizes({380, 640, 480});
    setCentralWidget(main);

    // Actions are built after the pages; the connection action starts hidden until
    // setConnectionSampleRunner supplies a runner.
    buildActions();
    statusBar()->showMessage(QStringLiteral("拖曳欄位的邊線可調整欄寬，拖曳欄位標題可調整順序。"));

    // Document edits refresh everything; path and clean-state changes only need the title, where
    // the modified star and the file name appear.
    connect(&m_doc, &RtmDocument::changed, this, &DesignerWindow::documentChanged);
    connect(&m_doc, &RtmDocument::pathChanged, this, &DesignerWindow::refreshTitle);
    connect(m_doc.undoStack(), &QUndoStack::cleanChanged, this, &DesignerWindow::refreshTitle);
    // Canvas clicks and drops feed the same slots the panels use, so both ways of selecting keep
    // the same state.
    connect(m_canvas, &PageCanvas::columnSelected, this, &DesignerWindow::selectColumn);
    connect(m_canvas, &PageCanvas::bandSelected, this, &DesignerWindow::selectBand);
    // A field dropped on the canvas arrives with its insert position and is added like a
    // double-clicked one.
    connect(m_canvas, &PageCanvas::fieldDropped, this, &DesignerWindow::addColumn);
    // A picked placeholder goes into the text box the user was last in.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Only these seven edits become targets for inserted placeholders; focus moving to any
        // other widget leaves the last target in place.
        if (auto *e = qobject_cast<QLineEdit *>(now))
            if (e == m_lineText || e == m_lineLeft || e == m_lineCenter || e == m_lineRight || e == m_totalsLabel
                || e == m_grpHeader || e == m_grpFooter)
                m_lastText = e;
        // Every focus change, into any widget, starts a new typing key, so the next keystrokes
        // start a new undo step.
        ++m_typingKey;
    });

    // Starts from an empty template with no path; clearing the stack afterwards keeps whatever
    // that reset pushed out of the undo history.
    m_doc.reset(newTemplate({}, QString()));
    m_doc.undoStack()->clear();
    // An empty sample shows the not-yet-loaded field tree and schedules a preview from made-up
    // data.
    setSample(SampleData{});
}

DesignerWindow::~DesignerWindow()
{
    // The child widgets outlive the members (the document among them) until QWidget's
    // destructor deletes them, and focus moves while it does: nothing may reach back here.
    // The undo stack also signals as it is destroyed, after the members it would refresh.
    disconnect(m_focusWatch);
    // The undo stack and the document are disconnected from this window only; other receivers keep
    // their connections.
    m_doc.undoStack()->disconnect(this);
    m_doc.disconnect(this);
    // A pending preview must not fire into a half-destroyed window.
    m_previewTimer->stop();
    // Deleting the central widget here destroys the canvas and panels while m_doc, the renderer
    // and the timer still exist.
    delete takeCentralWidget();
}

// Builds the File and Edit menus and the toolbar; most File actions also appear on the toolbar.
void DesignerWindow::buildActions()
{
    auto *file = menuBar()->addMenu(QStringLiteral("檔案(&F)"));
    auto *edit = menuBar()->addMenu(QStringLiteral("編輯(&E)"));
    auto *bar = addToolBar(QStringLiteral("工具列"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setMovable(false);
    // The slot may be a member pointer or a lambda; onBar false keeps an action in the menu only,
    // as for Save As and Close.
    auto add = [&](QMenu *menu, const QString &text, QStyle::StandardPixmap icon, QKeySequence key,
                   auto slot, bool onBar = true) {
        auto *a = new QAction(style()->standardIcon(icon), text, this);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        menu->addAction(a);
        if (onBar)
            bar->addAction(a);
        return a;
    };
    add(file, QStringLiteral("開新範本"), QStyle::SP_FileIcon, QKeySequence::New, &DesignerWindow::newDialog);
    add(file, QStringLiteral("開啟..."), QStyle::SP_DialogOpenButton, QKeySequence::Open, &DesignerWindow::openDialog);
    // save and saveAs return whether they saved, so they are wrapped in lambdas for the triggered
    // signal.
    add(file, QStringLiteral("儲存"), QStyle::SP_DialogSaveButton, QKeySequence::Save, [this] { save(); });
    add(file, QStringLiteral("另存新檔..."), QStyle::SP_DriveFDIcon, QKeySequence::SaveAs, [this] { saveAs(); }, false);
    file->addSeparator();
    bar->addSeparator();
    add(file, QStringLiteral("載入欄位（temp.cds）..."), QStyle::SP_FileDialogDetailedView, QKeySequence(),
        &DesignerWindow::loadFieldsDialog);
    // Kept so setConnectionSampleRunner can show or hide it.
    m_connectionAction = add(file, QStringLiteral("從資料庫連線載入欄位..."), QStyle::SP_DriveNetIcon, QKeySequence(),
                             &DesignerWindow::connectionFieldsDialog);
    m_connectionAction->setVisible(false);
    file->addSeparator();
    // Close goes through QWidget::close, so closeEvent asks about unsaved changes like the
    // window's own close button.
    add(file, QStringLiteral("關閉"), QStyle::SP_DialogCloseButton, QKeySequence::Close, &QWidget::close, false);

    // The stack's undo and redo actions enable themselves and show the text of the step they would
    // undo, after the given prefix.
    QAction *undo = m_doc.undoStack()->createUndoAction(this, QStringLiteral("復原"));
    undo->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    undo->setShortcut(QKeySequence::Undo);
    QAction *redo = m_doc.undoStack()->createRedoAction(this, QStringLiteral("重做"));
    redo->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    // Redo answers to both the platform's redo key and Ctrl+Y.
    redo->setShortcuts({QKeySequence::Redo, QKeySequence(Qt::CTRL | Qt::Key_Y)});
    edit->addAction(undo);
    edit->addAction(redo);
    bar->addSeparator();
    bar->addAction(undo);
    bar->addAction(redo);
}

// The field panel: a drag-only tree and one button that acts like a double-click on the current
// item.
QWidget *DesignerWindow::buildFieldPanel()
{
    auto *box = new QGroupBox(QStringLiteral("欄位清單"));
    auto *v = new QVBoxLayout(box);
    m_fields = new FieldTree;
    m_fields->setColumnCount(2);
    m_fields->setHeaderLabels({QStringLiteral("名稱"), QStringLiteral("說明")});
    // Drag-only: fields leave the tree through FieldTree::mimeData and are never dropped back into
    // it.
    m_fields->setDragEnabled(true);
    m_fields->setDragDropMode(QAbstractItemView::DragOnly);
    // The name column fits its contents so long names are not cut off.
    m_fields->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Double-click and the button share fieldActivated, which adds a result field as a column or
    // inserts a placeholder.
    connect(m_fields, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *i) { fieldActivated(i); });
    v->addWidget(m_fields);
    auto *h = new QHBoxLayout;
    auto *use = new QPushButton(QStringLiteral("加入欄位／插入文字"));
    use->setToolTip(QStringLiteral("查詢結果欄位加入為報表欄位；表頭欄位與特殊值插入目前的文字框"));
    // With nothing selected currentItem is null, which fieldActivated ignores.
    connect(use, &QPushButton::clicked, this, [this] { fieldActivated(m_fields->currentItem()); });
    h->addWidget(use);
    v->addLayout(h);
    return box;
}

// Page settings: paper, custom size, orientation, margins, body font, row height, zebra stripes,
// grid lines, totals label and comment.
QWidget *DesignerWindow::buildPagePage()
{
    auto *w = new QWidget;
    auto *f = new QFormLayout(w);
    m_paper = new QComboBox;
    // The paper names come first and a custom item last, so index paperNames().size() means a
    // custom size.
    m_paper->addItems(paperNames());
    m_paper->addItem(QStringLiteral("自訂"));
    // Custom width and height, enabled by refreshPanels only when the page stores a width or
    // height.
    m_paperW = spin(50, 2000, 1, QStringLiteral(" mm"));
    m_paperH = spin(50, 2000, 1, QStringLiteral(" mm"));
    auto *custom = new QHBoxLayout;
    custom->addWidget(m_paperW);
    custom->addWidget(new QLabel(QStringLiteral("×")));
    custom->addWidget(m_paperH);
    m_orientation = new QComboBox;
    m_orientation->addItems({QStringLiteral("直印"), QStringLiteral("橫印")});
    f->addRow(QStringLiteral("紙張"), m_paper);
    f->addRow(QStringLiteral("自訂大小"), custom);
    f->addRow(QStringLiteral("方向"), m_orientation);
    // Margin order left, top, right, bottom matches m_margin, writePageMargins and refreshPanels.
    // In the grid, i/2 is the row and (i%2)*2 the column: left (0,0), top (0,2), right (1,0),
    // bottom (1,2).
    static const char16_t *sides[] = {u"左邊界", u"上邊界", u"右邊界", u"下邊界"};
    auto *margins = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        m_margin[i] = spin(0, 100, 1, QStringLiteral(" mm"));
        margins->addWidget(new QLabel(QString::fromUtf16(sides[i])), i / 2, (i % 2) * 2);
        margins->addWidget(m_margin[i], i / 2, (i % 2) * 2 + 1);
        // Any one margin change rewrites all four together.
        connect(m_margin[i], &QDoubleSpinBox::valueChanged, this, [this] { writePageMargins(); });
    }
    f->addRow(QStringLiteral("邊界"), margins);
    m_fontSize = spin(5, 36, 0.5, QStringLiteral(" 點"));
    f->addRow(QStringLiteral("內文字級"), m_fontSize);
    m_families = new QLineEdit;
    m_families->setPlaceholderText(QStringLiteral("預設字型（以逗號分隔多個字型）"));
    f->addRow(QStringLiteral("字型"), m_families);
    m_rowHeight = spin(0, 50, 0.5, QStringLiteral(" mm"));
    m_rowHeight->setSpecialValueText(QStringLiteral("依字級"));
    f->addRow(QStringLiteral("明細列高"), m_rowHeight);
    auto *zebra = new QHBoxLayout;
    m_zebra = new QCheckBox(QStringLiteral("隔列底色"));
    m_zebraColor = new QToolButton;
    m_zebraColor->setText(QStringLiteral("顏色..."));
    zebra->addWidget(m_zebra);
    zebra->addWidget(m_zebraColor);
    zebra->addStretch();
    f->addRow(QStringLiteral("斑馬紋"), zebra);
    m_grid = new QCheckBox(QStringLiteral("列與欄之間畫格線"));
    f->addRow(QStringLiteral("格線"), m_grid);
    m_totalsLabel = new QLineEdit;
    f->addRow(QStringLiteral("合計列文字"), m_totalsLabel);
    m_comment = new QLineEdit;
    m_comment->setPlaceholderText(QStringLiteral("給範本作者看的說明，不會印出"));
    f->addRow(QStringLiteral("備註"), m_comment);

    // activated fires only for user choices, not for setCurrentIndex in refreshPanels. A named
    // paper stores its size and drops custom sizes; the custom item removes the size and keeps
    // existing width and height, else takes the named size's millimetres, A4 when none was stored.
    connect(m_paper, &QComboBox::activated, this, [this](int i) {
        setPage(
            [&](QJsonObject &page) {
                if (i < paperNames().size()) {
                    page.insert("size", paperNames()[i]);
                    page.remove("width");
                    page.remove("height");
                } else {
                    const QSizeF mm = paperSizeMm(page.value("size").toString(QStringLiteral("A4")));
                    page.remove("size");
                    page.insert("width", page.value("width").toDouble(mm.width()));
                    page.insert("height", page.value("height").toDouble(mm.height()));
                }
            },
            QStringLiteral("紙張"));
    });
    // valueChanged also fires when refreshPanels sets these boxes, but set() returns early while
    // m_updating is on. The key is a string literal, so capturing its pointer is fine for the
    // connection's life.
    auto customSize = [this](const char *key, QDoubleSpinBox *s) {
        connect(s, &QDoubleSpinBox::valueChanged, this, [this, key](double v) {
            setPage([&](QJsonObject &page) { page.insert(key, v); }, QStringLiteral("紙張大小"), true);
        });
    };
    customSize("width", m_paperW);
    customSize("height", m_paperH);
    // Combo index 1 stores landscape, 0 portrait.
    connect(m_orientation, &QComboBox::activated, this, [this](int i) {
        setPage([&](QJsonObject &page) { page.insert("orientation", i == 1 ? "landscape" : "portrait"); },
                QStringLiteral("列印方向"));
    });
    // The font size is written under font/size through a two-step path.
    connect(m_fontSize, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { set({"font", "size"}, v, QStringLiteral("內文字級"), true); });
    // Parts are split at commas, trimmed and empty ones dropped. None removes the key, one stores
    // a string, several an array: "Arial, , Noto" stores ["Arial","Noto"].
    connect(m_families, &QLineEdit::textChanged, this, [this](const QString &t) {
        QJsonArray list;
        for (const QString &part : t.split(u',', Qt::SkipEmptyParts))
            if (!part.trimmed().isEmpty())
                list.append(part.trimmed());
        set({"font", "families"},
            list.isEmpty() ? QJsonValue(QJsonValue::Undefined) : list.size() == 1 ? list.first() : QJsonValue(list),
            QStringLiteral("字型"), true);
    });
    // Below 2 mm the key is removed, which the 0 position shows with special text meaning "by font
    // size".
    connect(m_rowHeight, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        set({"rowHeight"}, v < 2 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(v), QStringLiteral("列高"), true);
    });
    // Turning stripes on keeps a stored colour string, else stores true; turning them off stores
    // false rather than removing the key.
    connect(m_zebra, &QCheckBox::toggled, this, [this](bool on) {
        const QJsonValue now = m_doc.value({"zebra"});
        set({"zebra"}, on ? (now.isString() ? now : QJsonValue(true)) : QJsonValue(false), QStringLiteral("斑馬紋"));
    });
    connect(m_zebraColor, &QToolButton::clicked, this, [this] {
        // The dialog opens on the stored colour; a missing or unreadable value falls back to the
        // built-in default.
        const QColor start = QColor::fromString(m_doc.value({"zebra"}).toString(QStringLiteral("#EEF3F8")));
        const QColor c = QColorDialog::getColor(start.isValid() ? start : QColor(0xEE, 0xF3, 0xF8), this,
                                                QStringLiteral("斑馬紋顏色"));
        // The colour is stored as an uppercase #RRGGBB string, which refreshPanels also counts as
        // stripes on.
        if (c.isValid())
            set({"zebra"}, c.name().toUpper(), QStringLiteral("斑馬紋顏色"));
    });
    // Grid lines store a plain boolean, true or false.
    connect(m_grid, &QCheckBox::toggled, this, [this](bool on) { set({"gridLines"}, on, QStringLiteral("格線")); });
    // The totals label stores even an empty text, unlike the comment, whose empty text removes the
    // key.
    connect(m_totalsLabel, &QLineEdit::textChanged, this,
            [this](const QString &t) { set({"totals", "label"}, t, QStringLiteral("合計列文字"), true); });
    // An empty comment removes the key instead of storing an empty string.
    connect(m_comment, &QLineEdit::textChanged, this, [this](const QString &t) {
        set({"comment"}, t.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(t), QStringLiteral("備註"), true);
    });
    return w;
}

namespace {

// A grey explanation under a page's editors, wrapped to the panel's width.
QLabel *hintLabel(const QString &text)
{
    // Shared by the text, group, style and logo pages for their explanation lines.
    auto *hint = new QLabel(text);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #666"));
    return hint;
}

// Swaps two entries of a list the user reorders; false when either is outside it.
bool swapEntries(QJsonArray &list, int i, int j)
{
    // Either index outside the list returns false: moving the first entry up gives j = -1, and the
    // callers then do nothing.
    if (i < 0 || j < 0 || i >= list.size() || j >= list.size())
        return false;
    const QJsonValue a = list[i];
    list[i] = list[j];
    list[j] = a;
    return true;
}

// A button in a page's row of list commands.
template <class Slot>
QPushButton *addButton(QHBoxLayout *row, const QString &text, Slot slot)
{
    auto *b = new QPushButton(text);
    // The layout is the connection's context object, so the connection ends when the layout is
    // destroyed; the button is returned so callers can add a tooltip.
    QObject::connect(b, &QPushButton::clicked, row, slot);
    row->addWidget(b);
    return b;
}

} // namespace

// Text page: a band chooser, that band's lines with list commands, and an editor for the current
// line.
QWidget *DesignerWindow::buildTextPage()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    m_band = new QComboBox;
    // Each band shows its label and keeps its key as item data, which currentBand reads.
    for (const TextBand &b : textBands())
        m_band->addItem(b.label, b.key);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("區段")));
    top->addWidget(m_band, 1);
    v->addLayout(top);
    m_lines = new QListWidget;
    // The line list is kept short so the line editor stays in view.
    m_lines->setMaximumHeight(110);
    v->addWidget(m_lines);
    // Shows whether the band is showing default content or prints nothing; set by refreshPanels.
    m_bandNote = new QLabel;
    m_bandNote->setWordWrap(true);
    m_bandNote->setStyleSheet(QStringLiteral("color: #666"));
    v->addWidget(m_bandNote);
    auto *buttons = new QHBoxLayout;
    // Each button lambda forwards to addButton on the shared row.
    auto button = [&](const QString &text, auto slot) { return addButton(buttons, text, slot); };
    // New, delete, up and down act on the current line of the current band.
    button(QStringLiteral("新增一行"), [this] { addLine(); });
    button(QStringLiteral("刪除"), [this] { removeLine(); });
    button(QStringLiteral("上移"), [this] { moveLine(-1); });
    button(QStringLiteral("下移"), [this] { moveLine(1); });
    // Removing the whole band key makes the band fall back to its default content, which
    // refreshPanels then reports in the band note.
    button(QStringLiteral("預設"), [this] {
        set({currentBand()}, QJsonValue(QJsonValue::Undefined), QStringLiteral("還原預設"));
    });
    v->addLayout(buttons);

    m_lineEditor = new QWidget;
    auto *f = new QFormLayout(m_lineEditor);
    f->setContentsMargins(0, 0, 0, 0);
    m_lineMode = new QComboBox;
    // Mode 0 edits one text with an alignment; mode 1 edits left, center and right parts.
    m_lineMode->addItems({QStringLiteral("一段文字"), QStringLiteral("左／中／右三段")});
    m_lineText = new QLineEdit;
    m_lineAlign = new QComboBox;
    m_lineAlign->addItems({QStringLiteral("靠左"), QStringLiteral("置中"), QStringLiteral("靠右")});
    m_lineLeft = new QLineEdit;
    m_lineCenter = new QLineEdit;
    m_lineRight = new QLineEdit;
    // Values below 4 points remove the key in the handler; 0 shows as default.
    m_lineSize = spin(0, 72, 0.5, QStringLiteral(" 點"));
    m_lineSize->setSpecialValueText(QStringLiteral("預設"));
    m_lineBold = new QCheckBox(QStringLiteral("粗體"));
    // The partial state stands for no bold key, leaving the band's default.
    m_lineBold->setTristate(true);
    m_lineBold->setToolTip(QStringLiteral("半勾選：依區段預設（標題為粗體）"));
    f->addRow(QStringLiteral("格式"), m_lineMode);
    f->addRow(QStringLiteral("文字"), m_lineText);
    f->addRow(QStringLiteral("對齊"), m_lineAlign);
    f->addRow(QStringLiteral("左"), m_lineLeft);
    f->addRow(QStringLiteral("中"), m_lineCenter);
    f->addRow(QStringLiteral("右"), m_lineRight);
    f->addRow(QStringLiteral("字級"), m_lineSize);
    f->addRow(QString(), m_lineBold);
    v->addWidget(m_lineEditor);
    v->addWidget(hintLabel(QStringLiteral("在左上的欄位清單按兩下表頭欄位或特殊值，即插入到游標所在的文字框。"
                                          "{{ 與 }} 印出大括號。")));
    v->addStretch();

    // A band change starts a new typing key and reloads the line list for that band.
    connect(m_band, &QComboBox::currentIndexChanged, this, [this] {
        ++m_typingKey;
        refreshPanels();
    });
    // fillList inside refreshPanels also changes the current row, so the guard keeps that from
    // refreshing again.
    connect(m_lines, &QListWidget::currentRowChanged, this, [this] {
        if (!m_updating) {
            ++m_typingKey;
            refreshPanels();
        }
    });
    // Converts the current line between the two modes. Single to parts: the text moves to the key
    // named by its align, left when none, and align is dropped, so {"text":"T","align":"right"}
    // becomes {"right":"T"}. Parts to single: non-empty parts are joined with a full-width space.
    connect(m_lineMode, &QComboBox::activated, this, [this](int mode) {
        QJsonArray lines = bandLines(m_doc.root(), currentBand());
        const int i = currentLine();
        // No selected line means nothing to convert.
        if (i < 0)
            return;
        QJsonObject o = lines[i].toObject();
        if (mode == 1 && o.contains("text")) {
            const QString t = o.take("text").toString();
            const QString a = o.take("align").toString(QStringLiteral("left"));
            o.insert(a == u"center" ? "center" : a == u"right" ? "right" : "left", t);
        } else if (mode == 0 && !o.contains("text")) {
            QStringList parts;
            for (const char *k : {"left", "center", "right"})
                if (!o.value(k).toString().isEmpty())
                    parts << o.value(k).toString();
            o.remove("left");
            o.remove("center");
            o.remove("right");
            o.insert("text", parts.join(QStringLiteral("　")));
        }
        lines[i] = o;
        setLines(lines, QStringLiteral("文字格式"));
    });
    // The single text is stored even when empty, so the line keeps its text key and stays in
    // single mode.
    connect(m_lineText, &QLineEdit::textChanged, this,
            [this](const QString &t) { setLineKey("text", t, QStringLiteral("文字"), true); });
    // i+1 because this combo has no default entry; its first item is left.
    connect(m_lineAlign, &QComboBox::activated, this,
            [this](int i) { setLineKey("align", alignValue(i + 1), QStringLiteral("對齊")); });
    // Each part edit writes its own key; an empty part removes the key. The key is copied into the
    // lambda for each connection.
    for (auto [edit, key] : {std::pair{m_lineLeft, "left"}, {m_lineCenter, "center"}, {m_lineRight, "right"}}) {
        connect(edit, &QLineEdit::textChanged, this, [this, key = key](const QString &t) {
            setLineKey(key, t.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(t), QStringLiteral("文字"),
                       true);
        });
    }
    // Below 4 points the size key is removed, so the band default applies.
    connect(m_lineSize, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        setLineKey("size", v < 4 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(v), QStringLiteral("字級"), true);
    });
    // Checked and unchecked store true or false; the partial state removes the key.
    connect(m_lineBold, &QCheckBox::stateChanged, this, [this](int s) {
        setLineKey("bold", s == Qt::PartiallyChecked ? QJsonValue(QJsonValue::Undefined) : QJsonValue(s == Qt::Checked),
                   QStringLiteral("粗體"));
    });
    return w;
}

// Column page: the printed column list, list commands, and an editor for the column selected on
// the canvas.
QWidget *DesignerWindow::buildColumnPage()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    m_columns = new QListWidget;
    m_columns->setMaximumHeight(130);
    v->addWidget(m_columns);
    auto *buttons = new QHBoxLayout;
    auto button = [&](const QString &text, auto slot) { return addButton(buttons, text, slot); };
    // Replaces all columns with the sample's fields, each captioned with its own name; with no
    // sample it writes an empty array.
    button(QStringLiteral("全部結果欄位"), [this] {
        QJsonArray cols;
        for (const TFieldDef &f : m_sample.data.columns())
            cols.append(QJsonObject{{"field", f.Name}, {"caption", f.Name}});
        set({kColumns}, cols, QStringLiteral("列出全部欄位"));
    })->setToolTip(QStringLiteral("以查詢結果的全部欄位取代目前的欄位"));
    button(QStringLiteral("刪除"), [this] { removeColumn(); });
    button(QStringLiteral("左移"), [this] { moveColumn(-1); });
    button(QStringLiteral("右移"), [this] { moveColumn(1); });
    v->addLayout(buttons);

    m_columnEditor = new QWidget;
    auto *f = new QFormLayout(m_columnEditor);
    f->setContentsMargins(0, 0, 0, 0);
    // Editable, so a field not in the sample can be typed; refreshFieldTree fills its items.
    m_colField = new QComboBox;
    m_colField->setEditable(true);
    m_colCaption = new QLineEdit;
    // Below 3 mm the width key is removed, shown as automatic width.
    m_colWidth = spin(0, 1000, 0.5, QStringLiteral(" mm"));
    m_colWidth->setSpecialValueText(QStringLiteral("自動"));
    m_colAlign = new QComboBox;
    m_colAlign->addItems({QStringLiteral("預設"), QStringLiteral("靠左"), QStringLiteral("置中"), QStringLiteral("靠右")});
    m_colDecimals = new QSpinBox;
    // -1 shows the special text and stands for no decimals key.
    m_colDecimals->setRange(-1, 10);
    m_colDecimals->setSpecialValueText(QStringLiteral("預設"));
    m_colThousands = new QComboBox;
    // Index 0 removes the key, 1 stores true, 2 stores false.
    m_colThousands->addItems({QStringLiteral("預設"), QStringLiteral("是（1,234,567）"), QStringLiteral("否")});
    m_colFormat = new QComboBox;
    m_colFormat->setEditable(true);
    // The first, empty item stands for no format key.
    m_colFormat->addItems({QString(), QStringLiteral("yyyy/MM/dd"), QStringLiteral("yyyy-MM-dd"), QStringLiteral("MM/dd"),
                           QStringLiteral("MM-dd"), QStringLiteral("yyyy/MM/dd HH:mm"), QStringLiteral("HH:mm"),
                           QStringLiteral("HH:mm:ss")});
    m_colFormat->lineEdit()->setPlaceholderText(QStringLiteral("預設"));
    m_colTotal = new QComboBox;
    // Item order matches the kinds table in the handler below: none, sum, count, avg, min, max.
    m_colTotal->addItems({QStringLiteral("無"), QStringLiteral("加總"), QStringLiteral("計數（非空白）"),
                          QStringLiteral("平均"), QStringLiteral("最小值"), QStringLiteral("最大值")});
    f->addRow(QStringLiteral("欄位"), m_colField);
    f->addRow(QStringLiteral("標題"), m_colCaption);
    f->addRow(QStringLiteral("欄寬"), m_colWidth);
    f->addRow(QStringLiteral("對齊"), m_colAlign);
    f->addRow(QStringLiteral("小數位數"), m_colDecimals);
    f->addRow(QStringLiteral("千分位"), m_colThousands);
    f->addRow(QStringLiteral("日期格式"), m_colFormat);
    f->addRow(QStringLiteral("合計"), m_colTotal);
    auto *styles = new QPushButton(QStringLiteral("條件樣式..."));
    styles->setToolTip(QStringLiteral("依儲存格的值改變文字顏色、底色或粗體，例如負數印紅字"));
    // The style tab is found as the page holding m_rules; that widget is built later, but this
    // only runs on click, after every page exists.
    connect(styles, &QPushButton::clicked, this, [this] { m_tabs->setCurrentWidget(m_rules->parentWidget()); });
    f->addRow(QString(), styles);
    v->addWidget(m_columnEditor);
    v->addStretch();

    // A row pick goes through selectColumn so the canvas selection, which currentColumn reads,
    // stays the single source.
    connect(m_columns, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_updating)
            selectColumn(row);
    });
    // This fires on each keystroke and on setCurrentText; an empty or blank text is ignored, so
    // clearing the box leaves the stored field.
    connect(m_colField, &QComboBox::currentTextChanged, this, [this](const QString &t) {
        if (!t.trimmed().isEmpty())
            setColumnKey("field", t.trimmed(), QStringLiteral("欄位"), true);
    });
    connect(m_colCaption, &QLineEdit::textChanged, this,
            [this](const QString &t) { setColumnKey("caption", t, QStringLiteral("欄位標題"), true); });
    // Widths below 3 mm remove the key.
    connect(m_colWidth, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        setColumnKey("width", v < 3 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(v), QStringLiteral("欄寬"), true);
    });
    // alignValue(i) directly, since this combo starts with a default entry.
    connect(m_colAlign, &QComboBox::activated, this,
            [this](int i) { setColumnKey("align", alignValue(i), QStringLiteral("對齊")); });
    // Negative values, that is the special -1, remove the key.
    connect(m_colDecimals, &QSpinBox::valueChanged, this, [this](int v) {
        setColumnKey("decimals", v < 0 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(v), QStringLiteral("小數位數"),
                     true);
    });
    connect(m_colThousands, &QComboBox::activated, this, [this](int i) {
        setColumnKey("thousands", i == 0 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(i == 1),
                     QStringLiteral("千分位"));
    });
    // The format is stored trimmed; blank text removes the key.
    connect(m_colFormat, &QComboBox::currentTextChanged, this, [this](const QString &t) {
        setColumnKey("format", t.trimmed().isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(t.trimmed()),
                     QStringLiteral("日期格式"), true);
    });
    // Index 0 removes the key; 1 to 5 pick the matching name from the table.
    connect(m_colTotal, &QComboBox::activated, this, [this](int i) {
        static const char *kinds[] = {nullptr, "sum", "count", "avg", "min", "max"};
        setColumnKey("total", i == 0 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(QString::fromLatin1(kinds[i])),
                     QStringLiteral("合計"));
    });
    return w;
}

// Group page: the group levels in order, list commands, and an editor for the current level.
QWidget *DesignerWindow::buildGroupPage()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    m_groups = new QListWidget;
    m_groups->setMaximumHeight(110);
    v->addWidget(m_groups);
    auto *buttons = new QHBoxLayout;
    auto button = [&](const QString &text, auto slot) { return addButton(buttons, text, slot); };
    // The new level uses the result field selected in the tree, else the sample's first field;
    // with neither, addGroup uses a placeholder name.
    button(QStringLiteral("新增群組"), [this] {
        QTreeWidgetItem *i = m_fields->currentItem();
        const QString field = i ? i->data(0, kRoleField).toString() : QString();
        addGroup(field.isEmpty() && !m_sample.data.columns().isEmpty() ? m_sample.data.columns().first().Name : field);
    })->setToolTip(QStringLiteral("以欄位清單中選取的查詢結果欄位分組"));
    button(QStringLiteral("刪除"), [this] { removeGroup(); });
    button(QStringLiteral("上移"), [this] { moveGroup(-1); });
    button(QStringLiteral("下移"), [this] { moveGroup(1); });
    v->addLayout(buttons);

    m_groupEditor = new QWidget;
    auto *f = new QFormLayout(m_groupEditor);
    f->setContentsMargins(0, 0, 0, 0);
    // Editable and comma-separated, so several fields can form one group.
    m_grpField = new QComboBox;
    m_grpField->setEditable(true);
    m_grpField->setToolTip(QStringLiteral("多個欄位以逗號分隔，合起來成為一組"));
    m_grpHeader = new QLineEdit;
    m_grpFooter = new QLineEdit;
    m_grpNoFooter = new QCheckBox(QStringLiteral("不印小計列"));
    m_grpNewPage = new QCheckBox(QStringLiteral("每組從新的一頁開始"));
    m_grpRepeat = new QCheckBox(QStringLiteral("跨頁時在新頁重印群組首（續）"));
    f->addRow(QStringLiteral("分組欄位"), m_grpField);
    f->addRow(QStringLiteral("群組首"), m_grpHeader);
    f->addRow(QStringLiteral("小計列文字"), m_grpFooter);
    f->addRow(QString(), m_grpNoFooter);
    f->addRow(QString(), m_grpNewPage);
    f->addRow(QString(), m_grpRepeat);
    v->addWidget(m_groupEditor);
    v->addWidget(hintLabel(QStringLiteral("群組首與小計列可用 {value}（群組的值）、{count}（群組筆數）及 {欄位名稱}"
                                          "（群組第一筆的欄位值）。查詢的 SQL 必須依分組欄位排序。")));
    v->addStretch();

    // Same guard as the line list: fillList in refreshPanels moves the row too.
    connect(m_groups, &QListWidget::currentRowChanged, this, [this] {
        if (!m_updating) {
            ++m_typingKey;
            refreshPanels();
        }
    });
    // Names are split at commas and trimmed; one name stores a string, several an array, and text
    // with no names writes nothing.
    connect(m_grpField, &QComboBox::currentTextChanged, this, [this](const QString &t) {
        QJsonArray names;
        for (const QString &n : t.split(u',', Qt::SkipEmptyParts))
            if (!n.trimmed().isEmpty())
                names.append(n.trimmed());
        if (!names.isEmpty())
            setGroupKey("field", names.size() == 1 ? names.first() : QJsonValue(names), QStringLiteral("分組欄位"), true);
    });
    // A header stored as a line object keeps its other keys and has only its text key replaced; a
    // plain header stores the string, and empty text removes it.
    connect(m_grpHeader, &QLineEdit::textChanged, this, [this](const QString &t) {
        const QJsonValue now = columnObject(m_doc.value({"groups", currentGroup()})).value("header");
        if (now.isObject()) {
            QJsonObject o = now.toObject();
            o.insert(lineTextKey(o), t);
            setGroupKey("header", o, QStringLiteral("群組首"), true);
        } else {
            setGroupKey("header", t.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(t),
                        QStringLiteral("群組首"), true);
        }
    });
    // Empty footer text removes the key.
    connect(m_grpFooter, &QLineEdit::textChanged, this, [this](const QString &t) {
        setGroupKey("footer", t.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(t), QStringLiteral("小計列文字"),
                    true);
    });
    // Checked stores false in the same footer key the text uses; unchecked removes that key.
    connect(m_grpNoFooter, &QCheckBox::toggled, this, [this](bool off) {
        setGroupKey("footer", off ? QJsonValue(false) : QJsonValue(QJsonValue::Undefined), QStringLiteral("小計列"));
    });
    // Only true is stored; unchecked removes the key.
    connect(m_grpNewPage, &QCheckBox::toggled, this, [this](bool on) {
        setGroupKey("newPage", on ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined), QStringLiteral("換頁"));
    });
    // Same rule as the new-page box: true or no key.
    connect(m_grpRepeat, &QCheckBox::toggled, this, [this](bool on) {
        setGroupKey("repeatHeader", on ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined),
                    QStringLiteral("重印群組首"));
    });
    return w;
}

namespace {

// Unknown test names give an empty label.
QString styleTestLabel(const QString &test)
{
    static const QHash<QString, QString> labels = {
        {"negative", QStringLiteral("負數")},         {"positive", QStringLiteral("正數")},
        {"zero", QStringLiteral("等於零")},           {"empty", QStringLiteral("空白")},
        {"notEmpty", QStringLiteral("不是空白")},     {"equals", QStringLiteral("等於")},
        {"notEquals", QStringLiteral("不等於")},      {"below", QStringLiteral("小於")},
        {"above", QStringLiteral("大於")}};
    return labels.value(test);
}

// A colour box: typed as a name or #RRGGBB, picked from a few common ones, or chosen in
// the colour dialog; empty leaves the cell's own colour.
QComboBox *colorBox(QWidget *parent, QHBoxLayout *row, const QString &dialogTitle)
{
    // NoInsert keeps typed colours out of the item list. The first, empty item means no colour
    // key; invalid names, the empty one included, get a transparent swatch.
    auto *c = new QComboBox;
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    for (const char *name : {"", "red", "blue", "green", "gray", "#C00000", "#FFF2CC", "#E2EFDA", "#FCE4D6"}) {
        const QColor col = QColor::fromString(QLatin1String(name));
        QPixmap swatch(12, 12);
        swatch.fill(col.isValid() ? col : QColor(Qt::transparent));
        c->addItem(QIcon(swatch), QString::fromLatin1(name));
    }
    c->lineEdit()->setPlaceholderText(QStringLiteral("不變"));
    auto *pick = new QToolButton;
    pick->setText(QStringLiteral("..."));
    // The dialog opens on the typed colour, red when it cannot be read; a picked colour is set as
    // uppercase text, whose currentTextChanged then writes it.
    QObject::connect(pick, &QToolButton::clicked, parent, [c, parent, dialogTitle] {
        const QColor start = QColor::fromString(c->currentText());
        const QColor chosen = QColorDialog::getColor(start.isValid() ? start : QColor(Qt::red), parent, dialogTitle);
        if (chosen.isValid())
            c->setCurrentText(chosen.name().toUpper());
    });
    row->addWidget(c, 1);
    row->addWidget(pick);
    return c;
}

} // namespace

// Style page: the rules of the selected column in order, list commands, and an editor for the
// current rule.
QWidget *DesignerWindow::buildStylePage()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    // Names the column whose rules are shown, or asks for a column to be selected first.
    m_styleColumn = new QLabel;
    m_styleColumn->setWordWrap(true);
    v->addWidget(m_styleColumn);
    m_rules = new QListWidget;
    m_rules->setMaximumHeight(110);
    v->addWidget(m_rules);
    m_ruleButtons = new QWidget;
    auto *buttons = new QHBoxLayout(m_ruleButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto button = [&](const QString &text, auto slot) { return addButton(buttons, text, slot); };
    button(QStringLiteral("新增規則"), [this] {
        QJsonArray rules = columnObject(m_doc.value({kColumns, currentColumn()})).value("styles").toArray();
        // A selected rule gives currentRule()+1 > 0, so the new rule goes after it; with none
        // selected it is appended.
        const int at = currentRule() + 1 > 0 ? currentRule() + 1 : int(rules.size());
        // A new rule is complete at once, so the preview shows it instead of a notice.
        rules.insert(at, QJsonObject{{"when", "negative"}, {"color", "red"}});
        setRules(rules, QStringLiteral("新增條件樣式"));
        // Selecting after setRules, since the document change refills the list first.
        m_rules->setCurrentRow(at);
    });
    button(QStringLiteral("刪除"), [this] {
        QJsonArray rules = columnObject(m_doc.value({kColumns, currentColumn()})).value("styles").toArray();
        const int i = currentRule();
        // Nothing happens without a selected rule.
        if (i < 0 || i >= rules.size())
            return;
        rules.removeAt(i);
        setRules(rules, QStringLiteral("刪除條件樣式"));
    });
    // Up and down swap the current rule with its neighbour, select the moved rule and reload the
    // editor for it.
    for (const auto &[text, delta] : {std::pair{QStringLiteral("上移"), -1}, {QStringLiteral("下移"), 1}}) {
        button(text, [this, delta = delta] {
            QJsonArray rules = columnObject(m_doc.value({kColumns, currentColumn()})).value("styles").toArray();
            const int i = currentRule(), j = i + delta;
            if (!swapEntries(rules, i, j))
                return;
            setRules(rules, QStringLiteral("移動條件樣式"));
            m_rules->setCurrentRow(j);
            refreshPanels();
        });
    }
    v->addWidget(m_ruleButtons);

    m_ruleEditor = new QWidget;
    auto *f = new QFormLayout(m_ruleEditor);
    f->setContentsMargins(0, 0, 0, 0);
    // Item data holds the test name; the label comes from styleTestLabel.
    m_ruleTest = new QComboBox;
    for (const QString &t : styleTests())
        m_ruleTest->addItem(styleTestLabel(t), t);
    m_ruleValue = new QLineEdit;
    m_ruleValue->setPlaceholderText(QStringLiteral("數字，或（等於、不等於）文字"));
    m_ruleField = new QComboBox;
    m_ruleField->setEditable(true);
    // Empty means the rule tests this column's own value.
    m_ruleField->lineEdit()->setPlaceholderText(QStringLiteral("本欄"));
    m_ruleField->setToolTip(QStringLiteral("依另一個欄位的值決定本欄的樣式，例如作廢單據整列粗體"));
    auto *colorRow = new QHBoxLayout;
    m_ruleColor = colorBox(this, colorRow, QStringLiteral("文字顏色"));
    auto *backgroundRow = new QHBoxLayout;
    m_ruleBackground = colorBox(this, backgroundRow, QStringLiteral("底色"));
    m_ruleBold = new QCheckBox(QStringLiteral("粗體"));
    // The partial state removes the bold key, leaving the cell unchanged.
    m_ruleBold->setTristate(true);
    m_ruleBold->setToolTip(QStringLiteral("半勾選：不變"));
    f->addRow(QStringLiteral("條件"), m_ruleTest);
    f->addRow(QStringLiteral("比較值"), m_ruleValue);
    f->addRow(QStringLiteral("檢查欄位"), m_ruleField);
    f->addRow(QStringLiteral("文字顏色"), colorRow);
    f->addRow(QStringLiteral("底色"), backgroundRow);
    f->addRow(QString(), m_ruleBold);
    v->addWidget(m_ruleEditor);
    v->addWidget(hintLabel(QStringLiteral("每條條件成立的規則依序套用，後面的規則優先。"
                                          "顏色可輸入名稱（red）或 #RRGGBB。")));
    v->addStretch();

    connect(m_rules, &QListWidget::currentRowChanged, this, [this] {
        if (!m_updating) {
            ++m_typingKey;
            refreshPanels();
        }
    });
    // Changing the test rebuilds "when" with the typed value, or "0" when the value box is blank.
    connect(m_ruleTest, &QComboBox::activated, this, [this](int i) {
        const QString value = m_ruleValue->text().trimmed().isEmpty() ? QStringLiteral("0") : m_ruleValue->text();
        setRuleKey("when", styleWhen(m_ruleTest->itemData(i).toString(), value), QStringLiteral("條件"));
    });
    // Typing writes only for tests that take a value; for the others the box is disabled anyway.
    connect(m_ruleValue, &QLineEdit::textChanged, this, [this](const QString &t) {
        const QString test = m_ruleTest->currentData().toString();
        if (styleTestTakesValue(test))
            setRuleKey("when", styleWhen(test, t), QStringLiteral("比較值"), true);
    });
    // A blank field removes the key so the rule tests its own column.
    connect(m_ruleField, &QComboBox::currentTextChanged, this, [this](const QString &t) {
        setRuleKey("field", t.trimmed().isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(t.trimmed()),
                   QStringLiteral("檢查欄位"), true);
    });
    // Text colour and background share one handler; blank text removes the key.
    for (auto [box, key, what] : {std::tuple{m_ruleColor, "color", QStringLiteral("文字顏色")},
                                  {m_ruleBackground, "background", QStringLiteral("底色")}}) {
        connect(box, &QComboBox::currentTextChanged, this, [this, key = key, what = what](const QString &t) {
            setRuleKey(key, t.trimmed().isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(t.trimmed()), what,
                       true);
        });
    }
    // Same three-state rule as the text line's bold box.
    connect(m_ruleBold, &QCheckBox::stateChanged, this, [this](int s) {
        setRuleKey("bold", s == Qt::PartiallyChecked ? QJsonValue(QJsonValue::Undefined) : QJsonValue(s == Qt::Checked),
                   QStringLiteral("粗體"));
    });
    return w;
}

// Logo page: the picture file with browse and remove, and size and position editors that
// refreshPanels enables only when a logo is stored.
QWidget *DesignerWindow::buildLogoPage()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    auto *fileRow = new QHBoxLayout;
    m_logoFile = new QLineEdit;
    m_logoFile->setPlaceholderText(QStringLiteral("沒有圖片"));
    fileRow->addWidget(m_logoFile, 1);
    auto *browse = new QPushButton(QStringLiteral("選擇..."));
    connect(browse, &QPushButton::clicked, this, &DesignerWindow::pickLogo);
    fileRow->addWidget(browse);
    auto *remove = new QPushButton(QStringLiteral("移除"));
    // Removing deletes the whole logo key, sizes and position included.
    connect(remove, &QPushButton::clicked, this,
            [this] { set({"logo"}, QJsonValue(QJsonValue::Undefined), QStringLiteral("移除圖片")); });
    fileRow->addWidget(remove);
    auto *top = new QFormLayout;
    top->addRow(QStringLiteral("圖片檔"), fileRow);
    v->addLayout(top);

    m_logoEditor = new QWidget;
    auto *f = new QFormLayout(m_logoEditor);
    f->setContentsMargins(0, 0, 0, 0);
    // Values below 2 mm remove the key; the 0 position shows "by proportion".
    m_logoWidth = spin(0, 300, 1, QStringLiteral(" mm"));
    m_logoWidth->setSpecialValueText(QStringLiteral("依比例"));
    m_logoHeight = spin(0, 100, 1, QStringLiteral(" mm"));
    m_logoHeight->setSpecialValueText(QStringLiteral("依比例"));
    m_logoAlign = new QComboBox;
    m_logoAlign->addItems({QStringLiteral("靠左"), QStringLiteral("置中"), QStringLiteral("靠右")});
    f->addRow(QStringLiteral("寬"), m_logoWidth);
    f->addRow(QStringLiteral("高"), m_logoHeight);
    f->addRow(QStringLiteral("位置"), m_logoAlign);
    v->addWidget(m_logoEditor);
    v->addWidget(hintLabel(QStringLiteral("PNG 或 JPEG 圖片，印在第一頁頂端、標題的旁邊。範本存檔後，"
                                          "圖片以範本所在資料夾的相對路徑記錄，兩者可一起搬移。"
                                          "寬高都不指定時高 15 mm，只指定一邊時另一邊依圖片比例。")));
    v->addStretch();

    // Typing a path builds the logo object from the stored one and passes the previous value to
    // logoValue when storing it.
    connect(m_logoFile, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (m_updating)
            return;
        QJsonObject logo = logoObject(m_doc.value({"logo"}));
        logo.insert("file", t.trimmed());
        set({"logo"}, logoValue(logo, m_doc.value({"logo"})), QStringLiteral("圖片檔"), true);
    });
    // setLogoKey ignores sizes while no logo is stored.
    connect(m_logoWidth, &QDoubleSpinBox::valueChanged, this, [this](double mm) {
        setLogoKey("width", mm < 2 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(mm), QStringLiteral("圖片寬度"), true);
    });
    connect(m_logoHeight, &QDoubleSpinBox::valueChanged, this, [this](double mm) {
        setLogoKey("height", mm < 2 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(mm), QStringLiteral("圖片高度"),
                   true);
    });
    // Left, index 0, removes the key; center and right come from alignValue(i+1).
    connect(m_logoAlign, &QComboBox::activated, this,
            [this](int i) { setLogoKey("align", i == 0 ? QJsonValue(QJsonValue::Undefined) : alignValue(i + 1),
                                       QStringLiteral("圖片位置")); });
    return w;
}

// Preview panel: page arrows with a page counter, the page picture in a scroll area, and the
// notice list.
QWidget *DesignerWindow::buildPreviewPanel()
{
    auto *box = new QGroupBox(QStringLiteral("預覽（範例資料）"));
    auto *v = new QVBoxLayout(box);
    auto *nav = new QHBoxLayout;
    auto *prev = new QToolButton;
    prev->setArrowType(Qt::LeftArrow);
    auto *next = new QToolButton;
    next->setArrowType(Qt::RightArrow);
    m_previewPage = new QLabel;
    nav->addWidget(prev);
    nav->addWidget(m_previewPage);
    nav->addWidget(next);
    nav->addStretch();
    v->addLayout(nav);
    connect(prev, &QToolButton::clicked, this, [this] {
        // The back arrow stops at the first page.
        m_pageIndex = std::max(0, m_pageIndex - 1);
        showPreviewPage();
    });
    connect(next, &QToolButton::clicked, this, [this] {
        // The forward arrow stops at the last page the renderer has.
        m_pageIndex = std::min(previewPageCount() - 1, m_pageIndex + 1);
        showPreviewPage();
    });
    auto *scroll = new QScrollArea;
    m_preview = new QLabel;
    m_preview->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setWidget(m_preview);
    // A resizable scroll area lets showPreviewPage size the page from the visible width.
    scroll->setWidgetResizable(true);
    scroll->setBackgroundRole(QPalette::Dark);
    v->addWidget(scroll, 1);
    v->addWidget(new QLabel(QStringLiteral("列印時的提示")));
    // Word wrap lets long notices fit the narrow list.
    m_notices = new QListWidget;
    m_notices->setMaximumHeight(110);
    m_notices->setWordWrap(true);
    v->addWidget(m_notices);
    return box;
}

// ------------------------------------------------------------------ documents

bool DesignerWindow::openFile(const QString &path)
{
    // On failure the reason is shown and false returned; designForDefinition then falls back to a
    // new template.
    QString error;
    if (!m_doc.open(path, &error)) {
        m_prompts.error(this, QStringLiteral("無法開啟報表範本 %1：\n%2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    // A new document starts its preview on page 1.
    m_pageIndex = 0;
    // Without real fields an empty sample redoes the field tree, title and preview for the opened
    // template; a loaded sample is kept.
    if (!m_haveFields)
        setSample(SampleData{});
    return true;
}

void DesignerWindow::newFromFields(const TFieldDefs &fields, const QString &reportName, const QString &path)
{
    // The template is built from the given fields and name; the page index restarts at 0.
    m_doc.reset(newTemplate(fields, reportName), path);
    m_pageIndex = 0;
}

void DesignerWindow::setSample(const SampleData &sample)
{
    // Fields count as loaded only when the sample has columns. The canvas gets trimmed, lowercased
    // names, the same form renderPreview uses for measured widths.
    m_sample = sample;
    m_haveFields = !sample.data.columns().isEmpty();
    QStringList lower;
    for (const TFieldDef &f : sample.data.columns())
        lower << f.Name.trimmed().toLower();
    m_canvas->setResultFields(lower);
    refreshFieldTree();
    refreshTitle();
    // The sample's first note stays in the status bar for 15 seconds; all notes also go to the
    // notice list.
    if (!sample.notes.isEmpty())
        statusBar()->showMessage(sample.notes.first(), 15000);
    schedulePreview();
}

bool DesignerWindow::loadFieldsFrom(const QString &cdsPath)
{
    try {
        // loadSample reports unreadable files by throwing CdsError, which becomes an error box and
        // false; other exceptions are not caught here.
        setSample(loadSample(cdsPath));
        return true;
    } catch (const cds::CdsError &e) {
        m_prompts.error(this, QStringLiteral("無法讀取欄位：\n%1").arg(e.message()));
        return false;
    }
}

// Saves to the current path, or through saveAs when there is none; m_savedPath, read by
// designForDefinition, changes only when a save succeeds.
bool DesignerWindow::save()
{
    if (m_doc.path().isEmpty())
        return saveAs();
    QString error;
    // The empty path means the current one; the second argument is false here and true only after
    // the user agrees to overwrite a changed file.
    switch (m_doc.save(QString(), false, &error)) {
    case RtmDocument::SaveResult::Saved:
        m_savedPath = m_doc.path();
        statusBar()->showMessage(QStringLiteral("已儲存 %1").arg(QDir::toNativeSeparators(m_doc.path())), 5000);
        return true;
    case RtmDocument::SaveResult::Failed:
        m_prompts.error(this, QStringLiteral("無法儲存報表範本：\n%1").arg(error));
        return false;
    case RtmDocument::SaveResult::ReadOnly:
        // A read-only file can only be saved elsewhere; SaveAll is the save-as answer here.
        if (m_prompts.ask(this, QStringLiteral("%1。\n\n要把設計另存成新檔嗎？").arg(error),
                          QMessageBox::SaveAll | QMessageBox::Cancel)
            == QMessageBox::SaveAll)
            return saveAs();
        return false;
    // Falls out of the switch to the overwrite question below.
    case RtmDocument::SaveResult::ChangedOnDisk:
        break;
    }
    const auto answer = m_prompts.ask(this,
                                      QStringLiteral("範本檔 %1 在開啟之後已被其他人或程式修改。\n\n"
                                                     "要用目前的設計覆蓋它（對方的修改會遺失），還是另存新檔？")
                                          .arg(QDir::toNativeSeparators(m_doc.path())),
                                      QMessageBox::Yes | QMessageBox::SaveAll | QMessageBox::Cancel);
    // The user chooses between overwriting, saving a new file or giving up.
    if (answer == QMessageBox::SaveAll)
        return saveAs();
    if (answer != QMessageBox::Yes)
        return false;
    // The forced save reports any failure but shows no status message on success.
    if (m_doc.save(QString(), true, &error) != RtmDocument::SaveResult::Saved) {
        m_prompts.error(this, QStringLiteral("無法儲存報表範本：\n%1").arg(error));
        return false;
    }
    m_savedPath = m_doc.path();
    return true;
}

QString DesignerWindow::templateFolderPath() const
{
    // Returns the template file's path, or the suggested one while unsaved; the canvas, the
    // preview and logo paths all use it.
    return m_doc.path().isEmpty() ? m_suggestedPath : m_doc.path();
}

bool DesignerWindow::saveAs()
{
    // The dialog starts at the current or suggested path.
    QString path = m_prompts.savePath(this, templateFolderPath());
    if (path.isEmpty())
        return false;
    // A name with no suffix gets .rtm: "report" becomes "report.rtm", while "a.b" is kept as
    // typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".rtm");
    // A logo beside the template is named relative to it: saved into another folder, the
    // template must still find the same picture. One picked while the template had no
    // folder yet was kept whole; this save gives it the folder to be relative to.
    const QJsonValue logoBefore = m_doc.value({"logo"});
    QJsonObject logo = logoObject(logoBefore);
    const QString file = logo.value("file").toString();
    // A logo kept as an absolute path while the template had no path is made relative to the new
    // path; otherwise the relative path is moved from the old template path to the new one.
    const QString rebased = templateFolderPath().isEmpty() && QFileInfo(file).isAbsolute()
                                ? logoPathFor(path, file)
                                : rebasedLogoPath(file, templateFolderPath(), path);
    // Rewrites the logo only when there is one and its path actually changes.
    const bool rebase = !file.isEmpty() && rebased != file;
    if (rebase) {
        logo.insert("file", rebased);
        // The rewrite is an undo step of its own, which is what lets a failed save take it back.
        m_doc.setValue({"logo"}, logoValue(logo, logoBefore), QStringLiteral("圖片路徑"));
    }
    QString error;
    // true overwrites a changed file, since the user has just picked this path.
    if (m_doc.save(path, true, &error) != RtmDocument::SaveResult::Saved) {
        // Undoes the logo rewrite pushed just above, leaving the logo as it was.
        if (rebase)
            m_doc.undoStack()->undo();
        m_prompts.error(this, QStringLiteral("無法儲存報表範本：\n%1").arg(error));
        return false;
    }
    m_savedPath = m_doc.path();
    return true;
}

bool DesignerWindow::confirmClose()
{
    // Unmodified templates close without asking. Save returns save's result, so a cancelled
    // save-as keeps the window; Cancel or closing the box returns false.
    if (!m_doc.isModified())
        return true;
    const auto answer = m_prompts.ask(this, QStringLiteral("報表範本已修改，要儲存嗎？"),
                                      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save)
        return save();
    return answer == QMessageBox::Discard;
}

void DesignerWindow::closeEvent(QCloseEvent *e)
{
    // Ignoring the event keeps the window open.
    if (!confirmClose()) {
        e->ignore();
        return;
    }
    e->accept();
    // closed ends the event loop in designForDefinition.
    emit closed();
}

// Asks about unsaved changes first; cancelling the file dialog afterwards leaves the current
// template, saved or not.
void DesignerWindow::openDialog()
{
    if (!confirmClose())
        return;
    // Only template files are offered.
    const QString path = m_prompts.openPath(this, QStringLiteral("報表範本 (*.rtm)"));
    if (!path.isEmpty())
        openFile(path);
}

void DesignerWindow::newDialog()
{
    if (!confirmClose())
        return;
    // The new template uses the loaded sample's fields and has no name.
    newFromFields(m_sample.data.columns(), QString());
}

void DesignerWindow::setConnectionSampleRunner(ConnectionSampleRunner runner)
{
    m_connectionRunner = std::move(runner);
    // The connection menu item is visible exactly while a runner is set.
    m_connectionAction->setVisible(bool(m_connectionRunner));
}

void DesignerWindow::connectionFieldsDialog()
{
    // Without a runner the hidden action does nothing.
    if (!m_connectionRunner)
        return;
    // The dialog starts with the file, connection and SQL used last time.
    ConnectionSampleDialog dialog(m_connectionRunner, this);
    if (!m_lastConnectionsFile.isEmpty())
        dialog.setConnectionsFile(m_lastConnectionsFile);
    dialog.setConnection(m_lastConnection);
    dialog.setSql(m_lastSql);
    // File, connection and SQL are remembered whether or not the query ran; only an accepted
    // dialog replaces the sample.
    const bool ran = dialog.exec() == QDialog::Accepted;
    m_lastConnectionsFile = dialog.connectionsFile();
    m_lastConnection = dialog.connection();
    m_lastSql = dialog.sql();
    if (ran)
        setSample(dialog.sample());
}

void DesignerWindow::loadFieldsDialog()
{
    // cds files first, any file as the second filter.
    const QString path = m_prompts.openPath(this, QStringLiteral("查詢結果 (*.cds);;所有檔案 (*)"));
    if (!path.isEmpty())
        loadFieldsFrom(path);
}

// ------------------------------------------------------------------ refresh

void DesignerWindow::documentChanged()
{
    // Every document change refreshes panels and title and restarts the preview timer.
    refreshPanels();
    refreshTitle();
    schedulePreview();
}

void DesignerWindow::refreshTitle()
{
    // The title shows the path or an untitled marker, a star while modified, and the sample's
    // source when fields are loaded.
    const QString name = m_doc.path().isEmpty() ? QStringLiteral("（未命名）") : QDir::toNativeSeparators(m_doc.path());
    QString title = QStringLiteral("報表設計 - %1%2").arg(name, m_doc.isModified() ? QStringLiteral(" *") : QString());
    if (m_haveFields)
        title += QStringLiteral("　［欄位：%1］").arg(QDir::toNativeSeparators(m_sample.source));
    setWindowTitle(title);
}

void DesignerWindow::refreshFieldTree()
{
    // Rebuilds three headings: result fields, which carry kRoleField; header fields, whose
    // placeholder is their name in braces; and special values, whose placeholder is their own
    // text.
    m_fields->clear();
    auto *result = new QTreeWidgetItem(m_fields, {m_haveFields ? QStringLiteral("查詢結果欄位")
                                                               : QStringLiteral("查詢結果欄位（尚未載入）")});
    for (const TFieldDef &f : m_sample.data.columns()) {
        auto *i = new QTreeWidgetItem(result, {f.Name, fieldTypeText(f.DataType)});
        i->setData(0, kRoleField, f.Name);
        i->setToolTip(0, QStringLiteral("按兩下或拖曳到版面上，加入為報表欄位"));
    }
    auto *header = new QTreeWidgetItem(m_fields, {QStringLiteral("表頭欄位")});
    for (int p = 0; p < handoff::HeaderFieldCount; ++p) {
        const QString name = handoff::headerFieldName(p);
        auto *i = new QTreeWidgetItem(header, {name, headerFieldMeaning(p)});
        i->setData(0, kRolePlaceholder, u'{' + name + u'}');
    }
    auto *special = new QTreeWidgetItem(m_fields, {QStringLiteral("特殊值")});
    for (const auto &[text, meaning] : specialPlaceholders()) {
        auto *i = new QTreeWidgetItem(special, {text, meaning});
        i->setData(0, kRolePlaceholder, text);
    }
    result->setExpanded(true);
    header->setExpanded(true);
    special->setExpanded(true);
    // The three field combos are refilled with signals blocked, so clearing and refilling writes
    // nothing to the document; the typed text is put back afterwards.
    m_colField->blockSignals(true);
    const QString keep = m_colField->currentText();
    m_colField->clear();
    for (const TFieldDef &f : m_sample.data.columns())
        m_colField->addItem(f.Name);
    m_colField->setCurrentText(keep);
    m_colField->blockSignals(false);
    m_grpField->blockSignals(true);
    const QString keepGroup = m_grpField->currentText();
    m_grpField->clear();
    for (const TFieldDef &f : m_sample.data.columns())
        m_grpField->addItem(f.Name);
    m_grpField->setCurrentText(keepGroup);
    m_grpField->blockSignals(false);
    m_ruleField->blockSignals(true);
    const QString keepRule = m_ruleField->currentText();
    m_ruleField->clear();
    // An empty first item lets the rule field go back to this column.
    m_ruleField->addItem(QString());
    for (const TFieldDef &f : m_sample.data.columns())
        m_ruleField->addItem(f.Name);
    m_ruleField->setCurrentText(keepRule);
    m_ruleField->blockSignals(false);
}

void DesignerWindow::refreshPanels()
{
    // Reentrancy guard: writing widgets below emits signals that could reach here again.
    if (m_updating)
        return;
    m_updating = true;
    const QJsonObject root = m_doc.root();

    // Page settings.
    const QJsonObject page = root.value("page").toObject();
    // A stored width or height means custom paper and selects the last combo item.
    const bool custom = page.contains("width") || page.contains("height");
    int paper = int(paperNames().size());
    if (!custom) {
        paper = 0;
        // A named size matches case-insensitively; an unknown name selects the first paper.
        const QString size = page.value("size").toString(QStringLiteral("A4")).trimmed();
        for (int i = 0; i < paperNames().size(); ++i)
            if (paperNames()[i].compare(size, Qt::CaseInsensitive) == 0)
                paper = i;
    }
    setCombo(m_paper, paper);
    m_paperW->setEnabled(custom);
    m_paperH->setEnabled(custom);
    // The size is computed from a root holding only these three page keys.
    const QSizeF mm = pageSizeMm(QJsonObject{{"page", QJsonObject{{"size", page.value("size")},
                                                                     {"width", page.value("width")},
                                                                     {"height", page.value("height")}}}});
    setSpin(m_paperW, mm.width());
    setSpin(m_paperH, mm.height());
    setCombo(m_orientation, page.value("orientation").toString().trimmed().toLower() == u"landscape" ? 1 : 0);
    // Spin order left, top, right, bottom, as built.
    const QMarginsF m = marginsMm(root);
    const double sides[] = {m.left(), m.top(), m.right(), m.bottom()};
    for (int i = 0; i < 4; ++i)
        setSpin(m_margin[i], sides[i]);
    setSpin(m_fontSize, bodySizePt(root));
    const QJsonValue fam = root.value("font").toObject().value("families");
    QStringList families;
    if (fam.isString())
        families << fam.toString();
    for (const QJsonValue &f : fam.toArray())
        families << f.toString();
    // Compared without spaces, so typing "A,B" is not reformatted to "A, B" under the cursor.
    if (QStringList(m_families->text().split(u',', Qt::SkipEmptyParts)).replaceInStrings(QStringLiteral(" "), QString()) !=
        QStringList(families).replaceInStrings(QStringLiteral(" "), QString()))
        setText(m_families, families.join(QStringLiteral(", ")));
    // No row height shows 0, the "by font size" text.
    setSpin(m_rowHeight, root.value("rowHeight").toDouble(0));
    const QJsonValue zebra = root.value("zebra");
    // Stripes count as on for a colour string or true.
    m_zebra->setChecked(zebra.isString() || zebra.toBool());
    m_grid->setChecked(root.value("gridLines").toBool());
    // An absent totals label shows its default text.
    setText(m_totalsLabel, root.value("totals").toObject().value("label").toString(QStringLiteral("合計")));
    setText(m_comment, root.value("comment").toString());

    // Text lines of the chosen band.
    bool isDefault = false;
    // isDefault tells whether the band is not stored and these are default lines.
    const QJsonArray lines = bandLines(root, currentBand(), &isDefault);
    const int keepRow = m_lines->currentRow();
    QStringList lineTexts;
    for (const QJsonValue &l : lines)
        lineTexts << lineSummary(l.toObject());
    // The old row is clamped into range: with 3 lines, row 5 becomes 2 and -1 becomes 0; an empty
    // band has no current row.
    fillList(m_lines, lineTexts, lines.isEmpty() ? -1 : std::clamp(keepRow, 0, int(lines.size()) - 1));
    const bool pageFooter = currentBand() == u"pageFooter";
    m_bandNote->setText(isDefault ? QStringLiteral("範本沒有設定這個區段，目前顯示的是預設內容；修改後即寫入範本。")
                        : pageFooter && lines.isEmpty() ? QStringLiteral("不印頁尾。按「新增一行」加入，按「預設」還原。")
                                                        : QString());
    // Read back after fillList, since the list may have moved the row.
    const int li = m_lines->currentRow();
    m_lineEditor->setEnabled(li >= 0);
    const QJsonObject line = li >= 0 ? lines[li].toObject() : QJsonObject();
    // Parts mode when a selected line has no text key; no selection shows single mode.
    const bool parts = !line.contains("text") && li >= 0;
    setCombo(m_lineMode, parts ? 1 : 0);
    m_lineText->setEnabled(!parts);
    m_lineAlign->setEnabled(!parts);
    m_lineLeft->setEnabled(parts);
    m_lineCenter->setEnabled(parts);
    m_lineRight->setEnabled(parts);
    setText(m_lineText, line.value("text").toString());
    // This combo has no default entry, so the index is shifted by one and clamped at 0.
    setCombo(m_lineAlign, std::max(0, alignIndex(line.value("align")) - 1));
    setText(m_lineLeft, line.value("left").toString());
    setText(m_lineCenter, line.value("center").toString());
    setText(m_lineRight, line.value("right").toString());
    // An absent size shows 0, the default text.
    setSpin(m_lineSize, line.value("size").toDouble(0));
    m_lineBold->setCheckState(!line.contains("bold")         ? Qt::PartiallyChecked
                              : line.value("bold").toBool() ? Qt::Checked
                                                            : Qt::Unchecked);

    // Columns.
    const QJsonArray cols = root.value(kColumns).toArray();
    // The selected column comes from the canvas; the list only follows it.
    const int keepCol = m_canvas->selectedColumn();
    QStringList colTexts;
    for (const QJsonValue &entry : cols) {
        const QJsonObject c = columnObject(entry);
        const QString field = c.value("field").toString();
        const QString caption = c.value("caption").toString();
        // A caption differing from its field shows as caption with the field in brackets.
        colTexts << (caption.isEmpty() || caption == field ? field : QStringLiteral("%1（%2）").arg(caption, field));
    }
    // No columns shows one placeholder row; keepCol then falls outside cols, so the editor stays
    // disabled.
    if (cols.isEmpty())
        colTexts << QStringLiteral("（未指定：印出查詢結果的每個欄位）");
    fillList(m_columns, colTexts, keepCol);
    m_columnEditor->setEnabled(keepCol >= 0 && keepCol < cols.size());
    const QJsonObject col = keepCol >= 0 && keepCol < cols.size() ? columnObject(cols[keepCol]) : QJsonObject();
    // setCurrentText only on change, so an editable box keeps its cursor while the user types.
    if (m_colField->currentText() != col.value("field").toString())
        m_colField->setCurrentText(col.value("field").toString());
    setText(m_colCaption, col.value("caption").toString());
    m_colCaption->setPlaceholderText(col.value("field").toString());
    // Only a numeric width is shown; anything else shows automatic.
    setSpin(m_colWidth, col.value("width").isDouble() ? col.value("width").toDouble() : 0);
    setCombo(m_colAlign, alignIndex(col.value("align")));
    // An absent decimals key shows -1, the default text.
    if (m_colDecimals->value() != col.value("decimals").toInt(-1))
        m_colDecimals->setValue(col.value("decimals").toInt(-1));
    setCombo(m_colThousands, !col.contains("thousands") ? 0 : col.value("thousands").toBool() ? 1 : 2);
    if (m_colFormat->currentText() != col.value("format").toString())
        m_colFormat->setCurrentText(col.value("format").toString());
    const QString total = col.value("total").toString().trimmed().toLower();
    // Unknown or absent totals select none.
    setCombo(m_colTotal, total == u"sum"     ? 1
                         : total == u"count" ? 2
                         : total == u"avg"   ? 3
                         : total == u"min"   ? 4
                         : total == u"max"   ? 5
                                             : 0);

    // Conditional styles of the current column.
    const bool haveColumn = keepCol >= 0 && keepCol < cols.size();
    // The label uses the caption, or the field when there is no caption.
    m_styleColumn->setText(haveColumn ? QStringLiteral("欄位「%1」的條件樣式")
                                            .arg(col.value("caption").toString(col.value("field").toString()))
                                      : QStringLiteral("先在版面或「欄位」頁選取一個欄位。"));
    const QJsonArray rules = col.value("styles").toArray();
    QStringList ruleTexts;
    for (const QJsonValue &r : rules)
        ruleTexts << styleRuleSummary(r.toObject());
    // The rule row is clamped like the line row.
    fillList(m_rules, ruleTexts, rules.isEmpty() ? -1 : std::clamp(m_rules->currentRow(), 0, int(rules.size()) - 1));
    m_rules->setEnabled(haveColumn);
    m_ruleButtons->setEnabled(haveColumn);
    const int ri = m_rules->currentRow();
    // A rule is edited only when a column is selected and the row is in range.
    const QJsonObject rule = haveColumn && ri >= 0 && ri < rules.size() ? rules[ri].toObject() : QJsonObject();
    m_ruleEditor->setEnabled(!rule.isEmpty());
    const QString test = styleTest(rule);
    // findData gives -1 for an unknown test, leaving the combo empty.
    setCombo(m_ruleTest, m_ruleTest->findData(test));
    m_ruleValue->setEnabled(styleTestTakesValue(test));
    // The typed text stays as typed while it means the same value ("1.50" is 1.5).
    if (!styleTestTakesValue(test))
        setText(m_ruleValue, QString());
    else if (styleWhen(test, m_ruleValue->text()) != rule.value("when"))
        setText(m_ruleValue, styleValueText(rule));
    // Each editable combo is written only when its text differs, for the same cursor reason.
    if (m_ruleField->currentText() != rule.value("field").toString())
        m_ruleField->setCurrentText(rule.value("field").toString());
    if (m_ruleColor->currentText() != rule.value("color").toString())
        m_ruleColor->setCurrentText(rule.value("color").toString());
    if (m_ruleBackground->currentText() != rule.value("background").toString())
        m_ruleBackground->setCurrentText(rule.value("background").toString());
    m_ruleBold->setCheckState(!rule.contains("bold")         ? Qt::PartiallyChecked
                              : rule.value("bold").toBool() ? Qt::Checked
                                                            : Qt::Unchecked);

    // Logo.
    const QJsonObject logo = logoObject(root.value("logo"));
    // The logo path shows as stored, relative or absolute.
    setText(m_logoFile, logo.value("file").toString());
    // Sizes and position are editable only while a logo is stored.
    m_logoEditor->setEnabled(!logo.isEmpty());
    setSpin(m_logoWidth, logo.value("width").toDouble(0));
    setSpin(m_logoHeight, logo.value("height").toDouble(0));
    setCombo(m_logoAlign, std::max(0, alignIndex(logo.value("align")) - 1));

    // Group levels.
    const QJsonArray groups = root.value("groups").toArray();
    const int keepGroup = m_groups->currentRow();
    QStringList groupTexts;
    // Levels are numbered from 1 in the list: "1. FIELD".
    for (int i = 0; i < groups.size(); ++i)
        groupTexts << QStringLiteral("%1. %2").arg(i + 1).arg(groupFieldText(groups[i]));
    fillList(m_groups, groupTexts, groups.isEmpty() ? -1 : std::clamp(keepGroup, 0, int(groups.size()) - 1));
    const int gi = m_groups->currentRow();
    m_groupEditor->setEnabled(gi >= 0);
    // Only with a row selected is there a level to edit.
    const QJsonObject g = gi >= 0 ? columnObject(groups[gi]) : QJsonObject();
    const QString gf = groupFieldText(gi >= 0 ? groups[gi] : QJsonValue());
    if (m_grpField->currentText() != gf)
        m_grpField->setCurrentText(gf);
    const QJsonValue header = g.value("header");
    setText(m_grpHeader, header.isObject() ? header.toObject().value(lineTextKey(header.toObject())).toString()
                                           : header.toString());
    // The placeholders show what prints when no header or footer text is set.
    m_grpHeader->setPlaceholderText(QStringLiteral("{value}"));
    const QJsonValue footer = g.value("footer");
    // The no-footer box is checked only for a stored false, which also disables the footer text.
    m_grpNoFooter->setChecked(footer.isBool() && !footer.toBool());
    m_grpFooter->setEnabled(!m_grpNoFooter->isChecked());
    setText(m_grpFooter, footer.toString());
    m_grpFooter->setPlaceholderText(QStringLiteral("小計：{value}"));
    m_grpNewPage->setChecked(g.value("newPage").toBool());
    m_grpRepeat->setChecked(g.value("repeatHeader").toBool());

    // The guard ends here; this function has no early return after setting it.
    m_updating = false;
}

void DesignerWindow::schedulePreview()
{
    // Restarts the single-shot timer, pushing a pending render back.
    m_previewTimer->start();
}

// Drops any pending render and renders at once.
void DesignerWindow::refreshPreviewNow()
{
    m_previewTimer->stop();
    renderPreview();
}

void DesignerWindow::renderPreview()
{
    const QJsonObject root = m_doc.root();
    // Real sample rows when fields are loaded, else made-up rows from the template; a sample
    // without header fields gets made-up ones.
    report::ReportData data = m_haveFields ? m_sample.data : madeUpData(root);
    if (m_haveFields && data.headerFields.isEmpty())
        fillMadeUpHeader(data);
    report::TemplateLoad load;
    load.path = templateFolderPath();
    QString error;
    // The template text is parsed; on failure the fallback template is rendered and the error goes
    // into the load for the renderer.
    if (auto t = report::parseTemplate(templateText(root), &error)) {
        load.tpl = *t;
        load.ok = true;
    } else {
        load.tpl = report::ReportTemplate::fallback();
        load.error = error;
    }
    // A fixed print time keeps the preview still while the user edits.
    m_renderer = std::make_unique<report::ReportRenderer>(std::move(data), load,
                                                          QDateTime(QDate::currentDate(), QTime(9, 30)));
    // Sample notes show as information, renderer notices as warnings, and an empty list gets one
    // all-clear item.
    m_notices->clear();
    for (const QString &n : m_sample.notes)
        m_notices->addItem(new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxInformation), n));
    for (const QString &n : m_renderer->notices()) {
        auto *item = new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxWarning), n);
        m_notices->addItem(item);
    }
    if (m_notices->count() == 0)
        m_notices->addItem(new QListWidgetItem(style()->standardIcon(QStyle::SP_DialogApplyButton),
                                               QStringLiteral("沒有問題。")));
    // Measured widths in millimetres keyed by trimmed, lowercased field name, as the canvas
    // expects; layouts without a data field are skipped.
    QHash<QString, double> widths;
    for (const report::ColumnLayout &c : m_renderer->columns())
        if (c.field >= 0 && c.field < m_renderer->data().columns().size())
            widths.insert(m_renderer->data().columns()[c.field].Name.trimmed().toLower(), c.width / report::kUnitsPerMm);
    m_canvas->setMeasuredWidths(widths);
    // The page index is kept in range after a re-render: with 5 pages index 7 becomes 4, and no
    // pages gives 0.
    m_pageIndex = std::clamp(m_pageIndex, 0, std::max(0, m_renderer->pageCount() - 1));
    showPreviewPage();
}

void DesignerWindow::showPreviewPage()
{
    // No renderer or no pages clears the picture and the counter.
    if (!m_renderer || m_renderer->pageCount() == 0) {
        m_preview->clear();
        m_previewPage->clear();
        return;
    }
    // The page is drawn at the DPI that fits its width into the visible width less 24 px, at least
    // 200 px, clamped to 30–150. A 210 mm page in 600 px gives 576 / 8.27 ≈ 70 DPI.
    const double widthMm = m_renderer->pageSizeUnits().width() / report::kUnitsPerMm;
    const double available = std::max(200, m_preview->parentWidget()->width() - 24);
    const double dpi = std::clamp(available / (widthMm / 25.4), 30.0, 150.0);
    // The device pixel ratio keeps the image sharp on high-density screens.
    const qreal ratio = devicePixelRatioF();
    QImage img = m_renderer->pageImage(m_pageIndex, dpi, ratio);
    m_preview->setPixmap(QPixmap::fromImage(img));
    m_previewPage->setText(QStringLiteral("第 %1 頁 / 共 %2 頁").arg(m_pageIndex + 1).arg(m_renderer->pageCount()));
}

QStringList DesignerWindow::notices() const
{
    // Empty until the first render.
    return m_renderer ? m_renderer->notices() : QStringList();
}

int DesignerWindow::previewPageCount() const
{
    // 0 until the first render, which the next arrow then clamps against.
    return m_renderer ? m_renderer->pageCount() : 0;
}

// ------------------------------------------------------------------ edits

void DesignerWindow::set(const JsonPath &path, const QJsonValue &value, const QString &what, bool typing)
{
    // Writes are dropped while refreshPanels fills the widgets.
    if (m_updating)
        return;
    // Typing in one box is one step; the key changes when the focus moves on.
    m_doc.setValue(path, value, what, typing ? 1000 + (m_typingKey % 1000000) : 0);
}

void DesignerWindow::setPage(const std::function<void(QJsonObject &)> &change, const QString &what, bool typing)
{
    // Reads the whole page object, lets the caller change it, and writes it back as one step.
    QJsonObject page = m_doc.value({"page"}).toObject();
    change(page);
    set({"page"}, page, what, typing);
}

void DesignerWindow::writePageMargins()
{
    const double l = m_margin[0]->value(), t = m_margin[1]->value(), r = m_margin[2]->value(),
                 b = m_margin[3]->value();
    setPage(
        [&](QJsonObject &page) {
            // Four equal margins are stored as one number, otherwise as an object with four sides.
            if (l == t && t == r && r == b)
                page.insert("margins", l);
            else
                page.insert("margins", QJsonObject{{"left", l}, {"top", t}, {"right", r}, {"bottom", b}});
        },
        QStringLiteral("邊界"), true);
}

QString DesignerWindow::currentBand() const
{
    // The band key kept as item data in the band combo.
    return m_band->currentData().toString();
}

int DesignerWindow::currentLine() const
{
    // The list row is the line index within the current band.
    return m_lines->currentRow();
}

// bandValue turns the lines into the stored form for the band before writing.
void DesignerWindow::setLines(const QJsonArray &lines, const QString &what, bool typing)
{
    set({currentBand()}, bandValue(currentBand(), lines), what, typing);
}

void DesignerWindow::setLineKey(const QString &key, const QJsonValue &value, const QString &what, bool typing)
{
    if (m_updating)
        return;
    // Edits one key of the current line in a copy of the band's lines, then writes the whole band
    // back; undefined removes the key.
    QJsonArray lines = bandLines(m_doc.root(), currentBand());
    const int i = currentLine();
    if (i < 0 || i >= lines.size())
        return;
    QJsonObject o = lines[i].toObject();
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    lines[i] = o;
    setLines(lines, what, typing);
}

void DesignerWindow::addLine()
{
    QJsonArray lines = bandLines(m_doc.root(), currentBand());
    // The page footer holds at most one line.
    if (currentBand() == u"pageFooter" && !lines.isEmpty())
        return;   // one line only
    // Inserts after the current line, or appends when none is selected: with 3 lines and row 1 it
    // goes to 2; with row -1 it goes to 3.
    const int at = currentLine() + 1;
    lines.insert(at > 0 ? at : lines.size(), QJsonObject{{"text", QString()}});
    setLines(lines, QStringLiteral("新增一行"));
    // Selects the new line after the write has refilled the list, then focuses its text box, which
    // becomes the placeholder target.
    m_lines->setCurrentRow(at > 0 ? at : int(lines.size()) - 1);
    m_lineText->setFocus();
}

void DesignerWindow::removeLine()
{
    QJsonArray lines = bandLines(m_doc.root(), currentBand());
    const int i = currentLine();
    if (i < 0 || i >= lines.size())
        return;
    // The list refills from the document change, and fillList clamps the row.
    lines.removeAt(i);
    setLines(lines, QStringLiteral("刪除一行"));
}

void DesignerWindow::moveLine(int delta)
{
    QJsonArray lines = bandLines(m_doc.root(), currentBand());
    // Swaps with the neighbour and selects the moved line.
    const int i = currentLine(), j = i + delta;
    if (!swapEntries(lines, i, j))
        return;
    setLines(lines, QStringLiteral("移動一行"));
    m_lines->setCurrentRow(j);
}

int DesignerWindow::currentColumn() const
{
    // The canvas holds the column selection.
    return m_canvas->selectedColumn();
}

void DesignerWindow::setColumnKey(const QString &key, const QJsonValue &value, const QString &what, bool typing)
{
    if (m_updating)
        return;
    const int i = currentColumn();
    // The entry is read first; an index outside the array reads as undefined and stops the edit.
    const QJsonValue entry = m_doc.value({kColumns, i});
    if (i < 0 || entry.isUndefined())
        return;
    QJsonObject o = columnObject(entry);
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    set({kColumns, i}, o, what, typing);
}

void DesignerWindow::addColumn(const QString &field, int at)
{
    QJsonArray cols = m_doc.value({kColumns}).toArray();
    // Any position outside 0..size appends.
    if (at < 0 || at > cols.size())
        at = int(cols.size());
    QJsonObject c{{"field", field}, {"caption", field}};
    // Decimal, float and currency fields from the sample start with a sum total.
    const int f = m_sample.data.columns().IndexOf(field);
    if (f >= 0) {
        const TFieldType t = m_sample.data.columns()[f].DataType;
        if (isDecimalType(t) || t == ftFloat || t == ftCurrency)
            c.insert("total", "sum");
    }
    cols.insert(at, c);
    // Selecting on the canvas before the write lets the refresh the change causes show the new
    // column.
    m_canvas->selectColumn(at);
    set({kColumns}, cols, QStringLiteral("加入欄位 %1").arg(field));
    selectColumn(at);
}

void DesignerWindow::removeColumn()
{
    QJsonArray cols = m_doc.value({kColumns}).toArray();
    const int i = currentColumn();
    if (i < 0 || i >= cols.size())
        return;
    cols.removeAt(i);
    // The next column, or the previous one when the last was removed, is selected; the last column
    // gone removes the key, so every result field prints.
    m_canvas->selectColumn(std::min(i, int(cols.size()) - 1));
    set({kColumns}, cols.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(cols), QStringLiteral("刪除欄位"));
    refreshPanels();
}

void DesignerWindow::moveColumn(int delta)
{
    QJsonArray cols = m_doc.value({kColumns}).toArray();
    const int i = currentColumn(), j = i + delta;
    if (!swapEntries(cols, i, j))
        return;
    // The canvas selection follows the moved column before the write.
    m_canvas->selectColumn(j);
    set({kColumns}, cols, QStringLiteral("移動欄位"));
    refreshPanels();
}

int DesignerWindow::currentRule() const
{
    return m_rules->currentRow();
}

void DesignerWindow::setRules(const QJsonArray &rules, const QString &what, bool typing)
{
    // An empty rule list removes the styles key.
    setColumnKey("styles", rules.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(rules), what, typing);
}

void DesignerWindow::setRuleKey(const QString &key, const QJsonValue &value, const QString &what, bool typing)
{
    if (m_updating)
        return;
    // Edits one key of the current rule and writes the whole rule list back through setRules.
    QJsonArray rules = columnObject(m_doc.value({kColumns, currentColumn()})).value("styles").toArray();
    const int i = currentRule();
    if (i < 0 || i >= rules.size())
        return;
    QJsonObject o = rules[i].toObject();
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    rules[i] = o;
    setRules(rules, what, typing);
}

void DesignerWindow::setLogoKey(const QString &key, const QJsonValue &value, const QString &what, bool typing)
{
    if (m_updating)
        return;
    const QJsonValue before = m_doc.value({"logo"});
    QJsonObject logo = logoObject(before);
    // Sizes and position need a stored logo first.
    if (logo.isEmpty())
        return;   // sizes wait for a picture
    if (value.isUndefined())
        logo.remove(key);
    else
        logo.insert(key, value);
    set({"logo"}, logoValue(logo, before), what, typing);
}

void DesignerWindow::pickLogo()
{
    const QString picture = m_prompts.openPath(this, QStringLiteral("圖片 (*.png *.jpg *.jpeg);;所有檔案 (*)"));
    if (picture.isEmpty())
        return;
    // A picked picture starts a new typing key, so typing that follows is a separate step.
    ++m_typingKey;
    const QJsonValue before = m_doc.value({"logo"});
    QJsonObject logo = logoObject(before);
    // The path is made with logoPathFor against the template path; with none yet, saveAs rebases
    // it later.
    logo.insert("file", logoPathFor(templateFolderPath(), picture));
    set({"logo"}, logoValue(logo, before), QStringLiteral("圖片檔"));
    // Shows the logo tab so sizes can be set next.
    m_tabs->setCurrentWidget(m_logoEditor->parentWidget());
}

int DesignerWindow::currentGroup() const
{
    return m_groups->currentRow();
}

void DesignerWindow::setGroupKey(const QString &key, const QJsonValue &value, const QString &what, bool typing)
{
    if (m_updating)
        return;
    const int i = currentGroup();
    // As in setColumnKey, an index outside the groups reads as undefined and stops the edit.
    const QJsonValue entry = m_doc.value({"groups", i});
    if (i < 0 || entry.isUndefined())
        return;
    QJsonObject o = columnObject(entry);
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    set({"groups", i}, o, what, typing);
}

void DesignerWindow::addGroup(const QString &field)
{
    QJsonArray groups = m_doc.value({"groups"}).toArray();
    // After the current level, or at the end when none is selected.
    const int at = currentGroup() + 1 > 0 ? currentGroup() + 1 : int(groups.size());
    // An empty field gets a placeholder name; the header shows the field name before the value.
    groups.insert(at, QJsonObject{{"field", field.isEmpty() ? QStringLiteral("FIELD") : field},
                                  {"header", field.isEmpty() ? QStringLiteral("{value}") : field + QStringLiteral("：{value}")}});
    set({"groups"}, groups, QStringLiteral("新增群組"));
    // Selects the new level after the write, then shows the group tab.
    m_groups->setCurrentRow(at);
    m_tabs->setCurrentIndex(3);
}

void DesignerWindow::removeGroup()
{
    QJsonArray groups = m_doc.value({"groups"}).toArray();
    const int i = currentGroup();
    if (i < 0 || i >= groups.size())
        return;
    groups.removeAt(i);
    set({"groups"}, groups.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(groups),
        QStringLiteral("刪除群組"));
}

void DesignerWindow::moveGroup(int delta)
{
    QJsonArray groups = m_doc.value({"groups"}).toArray();
    // Swaps the level with its neighbour and selects the moved level.
    const int i = currentGroup(), j = i + delta;
    if (!swapEntries(groups, i, j))
        return;
    set({"groups"}, groups, QStringLiteral("移動群組"));
    m_groups->setCurrentRow(j);
    refreshPanels();
}

void DesignerWindow::selectColumn(int index)
{
    // A new typing key, so edits to another column never merge with the last one.
    ++m_typingKey;
    m_canvas->selectColumn(index);
    if (index >= 0)
        m_tabs->setCurrentIndex(2);
    refreshPanels();
}

void DesignerWindow::selectBand(const QString &band)
{
    ++m_typingKey;
    // Text bands are found by key; other areas map to their tabs, and "group:N" selects level N,
    // so "group:2" selects row 2.
    const int i = m_band->findData(band);
    if (i >= 0) {
        m_band->setCurrentIndex(i);
        m_tabs->setCurrentIndex(1);
    } else if (band == u"logo") {
        m_tabs->setCurrentWidget(m_logoEditor->parentWidget());
    } else if (band == u"totals") {
        m_tabs->setCurrentIndex(0);
        m_totalsLabel->setFocus();
    } else if (band == kColumns || band == u"detail") {
        m_tabs->setCurrentIndex(2);
    } else if (band.startsWith(u"group:")) {
        // The index after the colon picks the group row.
        m_groups->setCurrentRow(band.section(u':', 1, 1).toInt());
        m_tabs->setCurrentIndex(3);
    }
    refreshPanels();
}

void DesignerWindow::fieldActivated(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Result fields become columns; other items insert their placeholder.
    const QString field = item->data(0, kRoleField).toString();
    if (!field.isEmpty()) {
        addColumn(field);
        return;
    }
    const QString placeholder = item->data(0, kRolePlaceholder).toString();
    if (!placeholder.isEmpty())
        insertPlaceholder(placeholder);
}

void DesignerWindow::insertPlaceholder(const QString &placeholder)
{
    // Insertion goes into the last focused target box; a disabled one, such as the part edits in
    // single mode, is refused with a hint.
    QLineEdit *target = m_lastText;
    if (!target || !target->isEnabled()) {
        statusBar()->showMessage(QStringLiteral("請先點選要插入的文字框（「文字」頁的文字，或合計列文字）。"), 6000);
        return;
    }
    // insert replaces any selected text, then focus goes back to the box.
    target->insert(placeholder);
    target->setFocus();
}

// Runs the designer as an application-modal top-level window and returns its last saved path,
// which stays empty unless a save succeeded.
QString designForDefinition(QWidget *parent, const QString &templatePath, const SampleData &sample,
                            const QString &reportName, const Prompts &prompts)
{
    DesignerWindow window(parent);
    // The flag makes it a separate top-level window though it has a parent.
    window.setWindowFlag(Qt::Window);
    window.setWindowModality(Qt::ApplicationModal);
    // The editor it is opened from may be kept above other windows: a modal window
    // beneath it could be neither seen whole nor moved out from under it.
    if (parent && (parent->window()->windowFlags() & Qt::WindowStaysOnTopHint))
        window.setWindowFlag(Qt::WindowStaysOnTopHint);
    // The caller's prompts and sample are set before any template is opened.
    window.setPrompts(prompts);
    window.setSample(sample);
    // A blank path, a missing file or a failed open gives a new template, and the given path
    // becomes the suggestion for its first save.
    const bool exists = !templatePath.trimmed().isEmpty() && QFileInfo(templatePath).isFile();
    if (!exists || !window.openFile(templatePath)) {
        window.newFromFields(sample.data.columns(), reportName);
        window.m_suggestedPath = templatePath.trimmed();
    }
    // A local loop lets this function wait for the window to close; closed is emitted only when
    // closing is accepted.
    QEventLoop loop;
    QObject::connect(&window, &DesignerWindow::closed, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    return window.savedPath();
}

} // namespace rpt::designer
