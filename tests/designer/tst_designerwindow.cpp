// The designer window driven as a user would: column edges and headings dragged with
// the mouse, properties typed, the preview's notices, and saving with its questions.

#include "BlockingPipe.h"
#include "designer/DesignerWindow.h"
#include "designer/PageCanvas.h"

#include "modules/report/ReportTemplate.h"
#include "platform/cds/CdsFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QImage>
#include <QListWidget>
#include <QTabWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

using namespace rpt;
using namespace rpt::designer;

namespace {

// Three columns: two objects with caption and width, and one given by its field name alone as a
// string. The drag and style tests depend on this mix.
const char *kTemplate = R"({
  "rtm": 1,
  "page": {"size": "A4", "margins": 15},
  "columns": [
    {"field": "SALE_DATE", "caption": "營業日", "width": 30},
    "ITEM_NAME",
    {"field": "AMOUNT", "caption": "金額", "width": 40, "total": "sum"}
  ]
}
)";

// Gives back an empty object when the file cannot be opened, so a missing file compares as having
// no keys.
QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A window on a fresh copy of the fixture, with the result's fields loaded; questions
// are answered with `answer` and counted.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    DesignerWindow window;
    QStringList asked, errors;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    QString openAnswer;   // what the open dialog returns
    QString saveAnswer;   // what the save dialog returns

    // The save prompt answers with "saved-as" without an extension; the tests expect the file to
    // appear as "saved-as.rtm".
    Fixture()
    {
        path = dir.filePath("t.rtm");
        writeAll(path, kTemplate);
        cds::CdsTable t;
        t.fieldDefs.Add("SALE_DATE", ftDate);
        t.fieldDefs.Add("ITEM_NAME", ftString, 40);
        t.fieldDefs.Add("AMOUNT", ftBCD, 2);
        for (int i = 0; i < 80; ++i)
            t.rows.push_back({QDate(2024, 3, 1).addDays(i % 31), QStringLiteral("品項 %1").arg(i),
                              QVariant::fromValue(Decimal(12345 + i, 2))});
        cds::writeFile(dir.filePath("temp.cds"), t);
        Prompts p;
        // Every question is recorded and answered with the current `answer`, so a test changes
        // `answer` between saves to take the other branch.
        p.ask = [this](QWidget *, const QString &text, QMessageBox::StandardButtons) {
            asked << text;
            return answer;
        };
        p.error = [this](QWidget *, const QString &text) { errors << text; };
        saveAnswer = dir.filePath("saved-as");
        p.savePath = [this](QWidget *, const QString &) { return saveAnswer; };
        p.openPath = [this](QWidget *, const QString &) { return openAnswer; };
        window.setPrompts(p);
        // The fields come from the generated result file before the template is opened, so the
        // preview and its notices can check the template's fields against them.
        window.loadFieldsFrom(dir.filePath("temp.cds"));
        window.openFile(path);
        window.resize(1400, 900);
        window.show();
        // Builds the preview at once instead of waiting for a deferred update, so notices and page
        // counts can be read right away.
        window.refreshPreviewNow();
    }
};

} // namespace

class TestDesignerWindow : public QObject {
    Q_OBJECT
private slots:
    void dragColumnEdge_data();
    void dragColumnEdge();
    void dragHeadingReorders();
    void propertiesAndPreviewNotices();
    void groupLevelsEdited();
    void styleRulesEdited();
    void logoEdited();
    void logoPickedBeforeTheFirstSave();
    void logoThatIsAPipeIsNotOpened();
    void changedOnDiskAsksBeforeOverwriting();
    void readOnlyTemplateIsNotOverwritten();
    void closeAsksForUnsavedChanges();
    void designForDefinition_data();
    void designForDefinition();
    void keptAboveAStayOnTopEditor_data();
    void keptAboveAStayOnTopEditor();
};

void TestDesignerWindow::dragColumnEdge_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("onRuler");
    QTest::addColumn<double>("deltaMm");
    QTest::addColumn<double>("expected");
    // Column 0 starts at 30 mm, so +10 gives 40. Column 2 starts at 40 mm, so −12 gives 28. Column
    // 0 at −80 would fall to −50 and is held at 3.
    QTest::newRow("wider, on the heading") << 0 << false << 10.0 << 40.0;
    QTest::newRow("narrower, on the ruler") << 2 << true << -12.0 << 28.0;
    QTest::newRow("never below 3 mm") << 0 << false << -80.0 << 3.0;
    // A column named by its field alone gets an object with the width; its edge starts
    // where the renderer sized it.
    QTest::newRow("plain field name") << 1 << false << 5.0 << -1.0;
}

void TestDesignerWindow::dragColumnEdge()
{
    QFETCH(int, column);
    QFETCH(bool, onRuler);
    QFETCH(double, deltaMm);
    QFETCH(double, expected);
    Fixture fx;
    PageCanvas *canvas = fx.window.canvas();
    const QRectF cell = canvas->columnRect(column);
    QVERIFY(!cell.isEmpty());
    const double startMm = cell.width() / canvas->pixelsPerMm();
    const int y = onRuler ? int(canvas->rulerRect().center().y()) : int(cell.center().y());
    // The press starts on the column's right edge, at the heading's or the ruler's height
    // depending on the row.
    const QPoint from(int(std::round(cell.right())), y);
    const QPoint to = from + QPoint(int(std::round(deltaMm * canvas->pixelsPerMm())), 0);
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    // The move stops halfway before reaching the end, so the drag passes through an intermediate
    // position and still has to leave a single undo step.
    QTest::mouseMove(canvas, from + (to - from) / 2);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    QCOMPARE(fx.window.document()->undoStack()->count(), 1);   // the whole drag is one step

    QVERIFY(fx.window.save());
    const QJsonObject saved = readJson(fx.path);
    const QJsonValue width = saved["columns"][column]["width"];
    QVERIFY(width.isDouble());
    if (expected < 0)
        QVERIFY2(std::abs(width.toDouble() - (startMm + deltaMm)) <= 1.0,
                 qPrintable(QString::number(width.toDouble())));
    else
        QCOMPARE(width.toDouble(), expected);
    QCOMPARE(saved["columns"].toArray().size(), 3);
    // Only the dragged column changed.
    const QJsonArray before = QJsonDocument::fromJson(kTemplate).object()["columns"].toArray();
    for (int i = 0; i < 3; ++i)
        if (i != column)
            QCOMPARE(saved["columns"][i], before[i]);
    fx.window.document()->undoStack()->undo();
    // One undo brings the column array back to its original form, so the width step holds the
    // whole drag.
    QCOMPARE(fx.window.document()->value({"columns"}).toArray(), before);
}

void TestDesignerWindow::dragHeadingReorders()
{
    Fixture fx;
    PageCanvas *canvas = fx.window.canvas();
    const QPoint from = canvas->columnRect(0).center().toPoint();
    // The drop point lies 3 pixels inside the last column's right edge, which places the dragged
    // column after it.
    const QPoint to(int(canvas->columnRect(2).right()) - 3, from.y());
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    // A first move of 10 pixels starts the drag before the jump to the drop point.
    QTest::mouseMove(canvas, from + QPoint(10, 0));
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    QStringList order;
    for (const QJsonValue &c : fx.window.document()->value({"columns"}).toArray())
        order << (c.isObject() ? c["field"].toString() : c.toString());
    QCOMPARE(order, QStringList({"ITEM_NAME", "AMOUNT", "SALE_DATE"}));
    // The selection follows the moved column to its new index.
    QCOMPARE(canvas->selectedColumn(), 2);
    // A click without moving only selects.
    const QPoint click = canvas->columnRect(1).center().toPoint();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, click);
    QCOMPARE(canvas->selectedColumn(), 1);
    // Still one undo step: the click added none.
    QCOMPARE(fx.window.document()->undoStack()->count(), 1);
}

void TestDesignerWindow::propertiesAndPreviewNotices()
{
    Fixture fx;
    QVERIFY(fx.window.notices().isEmpty());
    QVERIFY(fx.window.previewPageCount() >= 1);
    // Select the third column and edit it through the property page.
    PageCanvas *canvas = fx.window.canvas();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->columnRect(2).center().toPoint());
    QLineEdit *captionEdit = nullptr;
    // The caption editor is found by the text it shows for the selected third column. If several
    // editors matched, the last one found wins.
    for (QLineEdit *e : fx.window.findChildren<QLineEdit *>())
        if (e->text() == QStringLiteral("金額"))
            captionEdit = e;
    QVERIFY(captionEdit);
    captionEdit->setFocus();
    // Selecting all first makes the typed text replace the caption instead of adding to it.
    captionEdit->selectAll();
    QTest::keyClicks(captionEdit, "Sales");
    QCOMPARE(fx.window.document()->value({"columns", 2, "caption"}).toString(), QStringLiteral("Sales"));
    QCOMPARE(fx.window.document()->undoStack()->count(), 1);   // typing is one step

    // A field the result lacks shows up in the notices at once.
    QComboBox *field = nullptr;
    for (QComboBox *c : fx.window.findChildren<QComboBox *>())
        if (c->isEditable() && c->currentText() == u"AMOUNT")
            field = c;
    QVERIFY(field);
    // PROFIT is not among the loaded fields, so the preview must report it.
    field->setCurrentText(QStringLiteral("PROFIT"));
    fx.window.refreshPreviewNow();
    QVERIFY2(fx.window.notices().join('\n').contains(u"PROFIT"), qPrintable(fx.window.notices().join('\n')));
    // The undo takes back only the field change, after which no notice is left.
    fx.window.document()->undoStack()->undo();
    fx.window.refreshPreviewNow();
    QVERIFY(fx.window.notices().isEmpty());
}

template <typename W>
W *findByText(QWidget *root, const QString &text)
{
    // Returns the first descendant whose text matches exactly, or nullptr. Callers that
    // dereference the result at once rely on the text being unique and present.
    for (W *w : root->findChildren<W *>())
        if (w->text() == text)
            return w;
    return nullptr;
}

void TestDesignerWindow::groupLevelsEdited()
{
    Fixture fx;
    auto *tree = fx.window.findChild<QTreeWidget *>();
    QVERIFY(tree);
    // The field tree must contain ITEM_NAME exactly once at any depth, so the group is added for
    // that field.
    const auto found = tree->findItems("ITEM_NAME", Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(found.size(), 1);
    tree->setCurrentItem(found.first());
    auto *add = findByText<QPushButton>(&fx.window, QStringLiteral("新增群組"));
    QVERIFY(add);
    add->click();
    // A new group stores its field and a header pattern built from the field name with a {value}
    // placeholder.
    QCOMPARE(fx.window.document()->value({"groups"}).toArray(),
             QJsonArray({QJsonObject{{"field", "ITEM_NAME"}, {"header", QStringLiteral("ITEM_NAME：{value}")}}}));
    auto *noFooter = findByText<QCheckBox>(&fx.window, QStringLiteral("不印小計列"));
    QVERIFY(noFooter);
    noFooter->click();
    QCOMPARE(fx.window.document()->value({"groups", 0, "footer"}), QJsonValue(false));
    // With the footer turned off, the group's band (key built with false) still shows on the
    // canvas.
    QVERIFY(!fx.window.canvas()->bandRect(PageCanvas::groupBandKey(0, false)).isEmpty());
    fx.window.refreshPreviewNow();
    QVERIFY2(fx.window.notices().isEmpty(), qPrintable(fx.window.notices().join('\n')));
    // Two undos remove first the footer setting and then the group. The key then disappears from
    // the root and the band disappears from the canvas.
    fx.window.document()->undoStack()->undo();
    fx.window.document()->undoStack()->undo();
    QVERIFY(!fx.window.document()->root().contains("groups"));
    QVERIFY(fx.window.canvas()->bandRect(PageCanvas::groupBandKey(0, false)).isEmpty());
}

// The widget of a form row on the page of the given tab, found by its label.
template <typename W>
W *rowWidget(DesignerWindow &window, const QString &tab, const QString &label)
{
    // The first tab widget in the window is taken to be the property tabs. Only a tab with exactly
    // this text is searched.
    auto *tabs = window.findChild<QTabWidget *>();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) != tab)
            continue;
        for (QFormLayout *form : tabs->widget(i)->findChildren<QFormLayout *>()) {
            for (int r = 0; r < form->rowCount(); ++r) {
                auto *l = form->itemAt(r, QFormLayout::LabelRole);
                auto *f = form->itemAt(r, QFormLayout::FieldRole);
                // Rows without a label, or whose label is not a QLabel with exactly this text, are
                // skipped.
                if (!l || !f || qobject_cast<QLabel *>(l->widget()) == nullptr
                    || qobject_cast<QLabel *>(l->widget())->text() != label)
                    continue;
                if (W *w = qobject_cast<W *>(f->widget()))
                    return w;
                // When the field cell is a layout, the first child widget of the requested type is
                // returned.
                if (f->layout())
                    for (int k = 0; k < f->layout()->count(); ++k)
                        if (W *w = qobject_cast<W *>(f->layout()->itemAt(k)->widget()))
                            return w;
            }
        }
    }
    return nullptr;
}

void pick(QComboBox *box, const QString &text)
{
    const int i = box->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    box->setCurrentIndex(i);
    // setCurrentIndex does not emit activated, which QComboBox sends only for user choices, so it
    // is emitted by hand to reach handlers listening for it.
    emit box->activated(i);
}

// Rules are made, changed, reordered and undone in the panel; what is saved reads back
// through the renderer's own parser as the same rules.
void TestDesignerWindow::styleRulesEdited()
{
    Fixture fx;
    PageCanvas *canvas = fx.window.canvas();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->columnRect(2).center().toPoint());
    findByText<QPushButton>(&fx.window, QStringLiteral("條件樣式..."))->click();
    auto *add = findByText<QPushButton>(&fx.window, QStringLiteral("新增規則"));
    QVERIFY(add);
    add->click();
    const JsonPath styles{"columns", 2, "styles"};
    // A new rule starts as a test for negative values shown in red.
    QCOMPARE(fx.window.document()->value(styles), QJsonValue(QJsonArray{QJsonObject{{"when", "negative"}, {"color", "red"}}}));

    auto *test = rowWidget<QComboBox>(fx.window, "條件樣式", "條件");
    auto *value = rowWidget<QLineEdit>(fx.window, "條件樣式", "比較值");
    auto *field = rowWidget<QComboBox>(fx.window, "條件樣式", "檢查欄位");
    auto *color = rowWidget<QComboBox>(fx.window, "條件樣式", "文字顏色");
    auto *background = rowWidget<QComboBox>(fx.window, "條件樣式", "底色");
    // The bold box is looked for only on page 4 of the tab widget, so a box with the same text on
    // another page is not picked up.
    auto *bold = findByText<QCheckBox>(fx.window.findChild<QTabWidget *>()->widget(4), QStringLiteral("粗體"));
    QVERIFY(test && value && field && color && background && bold);
    pick(test, QStringLiteral("小於"));
    value->setFocus();
    value->selectAll();
    QTest::keyClicks(value, "100");
    background->setCurrentText(QStringLiteral("#FFF2CC"));
    // Choosing the comparison and typing 100 stores a number under the test's key. The background
    // is added while the rule's default red is kept.
    QCOMPARE(fx.window.document()->value({"columns", 2, "styles", 0}),
             QJsonValue(QJsonObject{{"when", QJsonObject{{"below", 100}}}, {"color", "red"}, {"background", "#FFF2CC"}}));

    // A second rule on another field; a code keeps its leading zeros.
    add->click();
    pick(test, QStringLiteral("等於"));
    value->setFocus();
    value->selectAll();
    QTest::keyClicks(value, "0012");
    field->setCurrentText(QStringLiteral("ITEM_NAME"));
    color->setCurrentText(QString());
    bold->setCheckState(Qt::Checked);
    QCOMPARE(fx.window.document()->value({"columns", 2, "styles", 1}),
             QJsonValue(QJsonObject{{"when", QJsonObject{{"equals", "0012"}}}, {"field", "ITEM_NAME"}, {"bold", true}}));
    // Moving the second rule up swaps the two, so the ITEM_NAME rule comes first.
    findByText<QPushButton>(fx.window.findChild<QTabWidget *>()->widget(4), QStringLiteral("上移"))->click();
    QCOMPARE(fx.window.document()->value({"columns", 2, "styles", 0, "field"}).toString(), QStringLiteral("ITEM_NAME"));
    fx.window.refreshPreviewNow();
    QVERIFY2(fx.window.notices().isEmpty(), qPrintable(fx.window.notices().join('\n')));

    // A colour the renderer cannot read is reported at once.
    color->setCurrentText(QStringLiteral("reddish"));
    fx.window.refreshPreviewNow();
    // An unreadable colour name produces a notice that mentions color. The colour is cleared again
    // before saving.
    QVERIFY2(fx.window.notices().join('\n').contains(u"color"), qPrintable(fx.window.notices().join('\n')));
    color->setCurrentText(QString());

    QVERIFY(fx.window.save());
    QFile saved(fx.path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QString error;
    // The saved file is read back through the report parser, which must accept it without warnings
    // and in the new order.
    const auto tpl = report::parseTemplate(saved.readAll(), &error);
    QVERIFY2(tpl, qPrintable(error));
    QVERIFY2(tpl->warnings.isEmpty(), qPrintable(tpl->warnings.join('\n')));
    const QVector<report::StyleRule> &rules = tpl->columns[2].styles;
    QCOMPARE(rules.size(), 2);
    QCOMPARE(rules[0].test, report::StyleRule::Test::Equals);
    QCOMPARE(rules[0].text, QStringLiteral("0012"));
    QCOMPARE(rules[0].bold, std::optional<bool>(true));
    QCOMPARE(rules[1].test, report::StyleRule::Test::Below);
    QCOMPARE(rules[1].number->toString(), QStringLiteral("100"));
    QCOMPARE(rules[1].background, std::optional<QRgb>(qRgb(0xFF, 0xF2, 0xCC)));
    // Column 0 was not touched, so it must save exactly as in the template.
    QCOMPARE(readJson(fx.path)["columns"][0], QJsonDocument::fromJson(kTemplate)["columns"][0]);

    QUndoStack *undo = fx.window.document()->undoStack();
    // Undoing every step, from the rules back to the column selection edits, removes the styles
    // key itself and not just its entries.
    while (undo->canUndo())
        undo->undo();
    QVERIFY(!fx.window.document()->value({"columns", 2}).toObject().contains("styles"));
}

// The logo is picked, sized, kept pointing at the same picture when the template is saved
// into another folder, and removed; each step shows in the preview's notices.
void TestDesignerWindow::logoEdited()
{
    Fixture fx;
    QVERIFY(QDir(fx.dir.path()).mkpath("pics/other"));
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QVERIFY(picture.save(fx.dir.filePath("pics/logo.png")));
    fx.openAnswer = fx.dir.filePath("pics/logo.png");
    findByText<QPushButton>(&fx.window, QStringLiteral("選擇..."))->click();
    // The picked path is stored relative to the template's folder.
    QCOMPARE(fx.window.document()->value({"logo"}), QJsonValue(QJsonObject{{"file", "pics/logo.png"}}));
    auto *width = rowWidget<QDoubleSpinBox>(fx.window, "圖片", "寬");
    auto *align = rowWidget<QComboBox>(fx.window, "圖片", "位置");
    QVERIFY(width && align);
    width->setValue(30);
    pick(align, QStringLiteral("靠右"));
    QCOMPARE(fx.window.document()->value({"logo"}),
             QJsonValue(QJsonObject{{"file", "pics/logo.png"}, {"width", 30}, {"align", "right"}}));
    fx.window.refreshPreviewNow();
    QVERIFY2(fx.window.notices().isEmpty(), qPrintable(fx.window.notices().join('\n')));
    // On the page: 30 mm wide at the right, 15 mm high from the picture's shape, and
    // a click on it opens its page.
    PageCanvas *canvas = fx.window.canvas();
    const QRectF logo = canvas->logoRect();
    QCOMPARE(qRound(logo.width() / canvas->pixelsPerMm()), 30);
    // A 40 × 20 picture shown 30 mm wide is 30 × 20 / 40 = 15 mm high.
    QCOMPARE(qRound(logo.height() / canvas->pixelsPerMm()), 15);
    QCOMPARE(qRound(logo.right()), qRound(canvas->bandRect("title").right()));
    auto *tabs = fx.window.findChild<QTabWidget *>();
    // Starting from tab 0 makes the switch caused by the click on the logo visible.
    tabs->setCurrentIndex(0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, logo.center().toPoint());
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("圖片"));

    fx.saveAnswer = fx.dir.filePath("pics/other/copy.rtm");
    QVERIFY(fx.window.saveAs());
    // Saved into pics/other, the same picture is now one folder up, so the path is rewritten as
    // "../logo.png".
    QCOMPARE(readJson(fx.saveAnswer)["logo"].toObject()["file"].toString(), QStringLiteral("../logo.png"));
    const report::TemplateLoad load = report::loadTemplate(fx.saveAnswer);
    QVERIFY2(load.ok && load.tpl.logo && load.tpl.warnings.isEmpty(), qPrintable(load.tpl.warnings.join('\n')));
    QCOMPARE(load.tpl.logo->widthMm, 30.0);
    QCOMPARE(canvas->logoRect(), logo);   // still the picture, found from the new folder
    // Saving under a new name counts as saved, so the document is no longer modified.
    QVERIFY(!fx.window.document()->isModified());

    auto *file = rowWidget<QLineEdit>(fx.window, "圖片", "圖片檔");
    QVERIFY(file);
    file->setText(QStringLiteral("missing.png"));
    fx.window.refreshPreviewNow();
    QVERIFY2(fx.window.notices().join('\n').contains(u"missing.png"), qPrintable(fx.window.notices().join('\n')));
    findByText<QPushButton>(&fx.window, QStringLiteral("移除"))->click();
    QVERIFY(!fx.window.document()->root().contains("logo"));
    fx.window.document()->undoStack()->undo();
    // Two undos take back the removal and the edited file name, restoring the rewritten relative
    // path.
    fx.window.document()->undoStack()->undo();
    QCOMPARE(fx.window.document()->value({"logo", "file"}).toString(), QStringLiteral("../logo.png"));
}

// A new template has no folder yet: its logo becomes relative at the save that gives it
// one, so moving the templates with their pictures keeps the logo.
void TestDesignerWindow::logoPickedBeforeTheFirstSave()
{
    Fixture fx;
    TFieldDefs fields;
    fields.Add("ITEM_NAME", ftString, 40);
    fx.window.newFromFields(fields, QStringLiteral("新報表"));
    QVERIFY(QDir(fx.dir.path()).mkpath("shop/pics"));
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QVERIFY(picture.save(fx.dir.filePath("shop/pics/logo.png")));
    fx.openAnswer = fx.dir.filePath("shop/pics/logo.png");
    // The new template has no file yet when the logo is picked.
    findByText<QPushButton>(&fx.window, QStringLiteral("選擇..."))->click();
    QVERIFY(QDir(fx.dir.path()).mkpath("shop/rtm"));
    fx.saveAnswer = fx.dir.filePath("shop/rtm/new.rtm");
    // With no path of its own, save asks for one and gets shop/rtm/new.rtm.
    QVERIFY(fx.window.save());
    QCOMPARE(readJson(fx.saveAnswer)["logo"].toObject()["file"].toString(), QStringLiteral("../pics/logo.png"));

    // Renaming the folder that holds both the template and the picture must keep the logo loadable
    // without warnings.
    QVERIFY(QDir(fx.dir.path()).rename("shop", "moved"));
    const report::TemplateLoad load = report::loadTemplate(fx.dir.filePath("moved/rtm/new.rtm"));
    QVERIFY2(load.ok && load.tpl.logo && load.tpl.warnings.isEmpty(), qPrintable(load.tpl.warnings.join('\n')));
    QVERIFY(fx.errors.isEmpty());
}

void TestDesignerWindow::logoThatIsAPipeIsNotOpened()
{
    Fixture fx;
    // A file name taken by a pipe that would block whoever opens it for reading.
    BlockingPipe pipe(fx.dir.filePath("logo.png"));
    QVERIFY(pipe.made());
    auto *file = rowWidget<QLineEdit>(fx.window, "圖片", "圖片檔");
    QVERIFY(file);
    file->setText(QStringLiteral("logo.png")); // the canvas shows it at once
    fx.window.refreshPreviewNow();
    // finish reports whether the pipe was opened. False means neither the canvas nor the preview
    // read it.
    QVERIFY2(!pipe.finish(), "the pipe was opened");
    QVERIFY2(fx.window.notices().join('\n').contains(QStringLiteral("不是一般檔案")), qPrintable(fx.window.notices().join('\n')));
}

void TestDesignerWindow::changedOnDiskAsksBeforeOverwriting()
{
    Fixture fx;
    // Gives the document an unsaved change before the file on disk is replaced underneath it.
    fx.window.document()->setValue({"zebra"}, true, "zebra");
    const QByteArray theirs = "{\"rtm\": 1, \"comment\": \"theirs\"}\n";
    writeAll(fx.path, theirs);

    fx.answer = QMessageBox::Cancel;
    // Cancel leaves the other content on disk, after exactly one question.
    QVERIFY(!fx.window.save());
    QCOMPARE(fx.asked.size(), 1);
    QCOMPARE(readJson(fx.path)["comment"].toString(), QStringLiteral("theirs"));

    fx.answer = QMessageBox::SaveAll;   // save under another name
    // The save-as answer writes to the prompt's path with ".rtm" added and leaves the changed
    // original alone.
    QVERIFY(fx.window.save());
    QCOMPARE(readJson(fx.path)["comment"].toString(), QStringLiteral("theirs"));
    QVERIFY(readJson(fx.dir.filePath("saved-as.rtm"))["zebra"].toBool());

    // The new file is changed on disk too, so the next save asks again, and Yes overwrites it.
    writeAll(fx.dir.filePath("saved-as.rtm"), theirs);
    fx.answer = QMessageBox::Yes;       // overwrite
    fx.window.document()->setValue({"gridLines"}, true, "grid");
    QVERIFY(fx.window.save());
    QVERIFY(readJson(fx.dir.filePath("saved-as.rtm"))["gridLines"].toBool());
    QVERIFY(fx.errors.isEmpty());
}

void TestDesignerWindow::readOnlyTemplateIsNotOverwritten()
{
    Fixture fx;
    QVERIFY(QFile::setPermissions(fx.path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther)); // 0444
    const QByteArray before = [&] {
        QFile f(fx.path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    fx.window.document()->setValue({"zebra"}, true, "zebra");

    fx.answer = QMessageBox::Cancel;
    QVERIFY(!fx.window.save());
    QCOMPARE(fx.asked.size(), 1);
    // The question must name the file by its native path.
    QVERIFY2(fx.asked[0].contains(QStringLiteral("唯讀")) && fx.asked[0].contains(QDir::toNativeSeparators(fx.path)),
             qPrintable(fx.asked[0]));
    // The failed save leaves the document marked as modified.
    QVERIFY(fx.window.document()->isModified());

    fx.answer = QMessageBox::SaveAll; // "Save as" instead
    QVERIFY(fx.window.save());
    QVERIFY(readJson(fx.dir.filePath("saved-as.rtm"))["zebra"].toBool());
    // After saving elsewhere, the window works on the new file.
    QCOMPARE(fx.window.savedPath(), fx.dir.filePath("saved-as.rtm"));
    QFile f(fx.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QVERIFY(fx.errors.isEmpty());
}

void TestDesignerWindow::closeAsksForUnsavedChanges()
{
    Fixture fx;
    // Nothing changed, so close succeeds without a question. The window is then shown again for
    // the second part.
    QVERIFY(fx.window.close());   // nothing changed: no question
    QVERIFY(fx.asked.isEmpty());
    fx.window.show();
    fx.window.document()->setValue({"gridLines"}, true, "grid");
    fx.answer = QMessageBox::Cancel;
    // Cancel refuses the close and keeps the window visible.
    QVERIFY(!fx.window.close());
    QVERIFY(fx.window.isVisible());
    fx.answer = QMessageBox::Save;
    QVERIFY(fx.window.close());
    QVERIFY(readJson(fx.path)["gridLines"].toBool());
}

void TestDesignerWindow::designForDefinition_data()
{
    QTest::addColumn<QString>("templateName");   // "" = none given
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("save");
    QTest::newRow("existing template, saved") << "t.rtm" << true << true;
    QTest::newRow("missing file: new template saved there") << "new.rtm" << false << true;
    QTest::newRow("no template: saved where the user chose") << "" << false << true;
    QTest::newRow("closed without saving") << "new.rtm" << false << false;
}

// The editor's button: the designer runs modally and hands back where the template was
// saved, or nothing.
void TestDesignerWindow::designForDefinition()
{
    QFETCH(QString, templateName);
    QFETCH(bool, exists);
    QFETCH(bool, save);
    QTemporaryDir dir;
    if (exists)
        writeAll(dir.filePath(templateName), kTemplate);
    const QString given = templateName.isEmpty() ? QString() : dir.filePath(templateName);
    SampleData sample;
    TFieldDefs columns;
    columns.Add("STORE", ftString, 20);
    columns.Add("AMOUNT", ftBCD, 2);
    sample.data.setColumns(columns);
    QString suggested;
    Prompts p;
    // Discard answers any question on close, so a window closed without saving does not block. Any
    // error fails the test.
    p.ask = [](QWidget *, const QString &, QMessageBox::StandardButtons) { return QMessageBox::Discard; };
    p.error = [](QWidget *, const QString &text) { QFAIL(qPrintable(text)); };
    p.savePath = [&](QWidget *, const QString &s) {
        suggested = s;
        // An empty suggestion is answered with the name "chosen", which is saved as chosen.rtm.
        return s.isEmpty() ? dir.filePath("chosen") : s;
    };
    p.openPath = [](QWidget *, const QString &) { return QString(); };
    QJsonObject seen;
    // designForDefinition runs a modal loop and returns only when the window closes, so the checks
    // are queued on the event loop to run inside it.
    QTimer::singleShot(0, [&] {
        DesignerWindow *w = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<DesignerWindow *>(top); d && d->isVisible())
                w = d;
        QVERIFY(w);
        QVERIFY(w->isModal());
        // The document as first opened is kept, to check whether it came from the file or was made
        // from the sample columns.
        seen = w->document()->root();
        w->document()->setValue({"gridLines"}, true, "grid");
        if (save)
            QVERIFY(w->save());
        w->close();
    });
    const QString result = rpt::designer::designForDefinition(nullptr, given, sample, QStringLiteral("門市業績"), p);
    if (exists) {
        QCOMPARE(seen["columns"].toArray().size(), 3);   // the definition's own template
    } else {
        // A template made from the sample data has the sample's second column as its second
        // column, and the given name as the text of its second title entry.
        QCOMPARE(seen["columns"][1]["field"].toString(), QStringLiteral("AMOUNT"));
        QCOMPARE(seen["title"][1]["text"].toString(), QStringLiteral("門市業績"));
    }
    if (!save) {
        QCOMPARE(result, QString());
        // Closing without saving creates no file at the path given.
        QVERIFY(!QFile::exists(given));
        return;
    }
    const QString expected = templateName.isEmpty() ? dir.filePath("chosen.rtm") : given;
    // The returned path is absolute even when the user picked the save location.
    QCOMPARE(result, QFileInfo(expected).absoluteFilePath());
    if (!exists)
        QCOMPARE(suggested, given);   // the missing path is offered
    QVERIFY(readJson(expected)["gridLines"].toBool());
}

void TestDesignerWindow::keptAboveAStayOnTopEditor_data()
{
    QTest::addColumn<bool>("editorOnTop");
    QTest::newRow("editor kept on top") << true;
    QTest::newRow("ordinary editor") << false;
}

// Opened from an editor that stays on top, the modal designer would sit beneath it.
void TestDesignerWindow::keptAboveAStayOnTopEditor()
{
    QFETCH(bool, editorOnTop);
    QWidget editor(nullptr, editorOnTop ? Qt::Window | Qt::WindowStaysOnTopHint : Qt::Window);
    editor.show();
    QWidget *child = new QWidget(&editor);   // the button the designer is opened from
    Prompts p;
    p.ask = [](QWidget *, const QString &, QMessageBox::StandardButtons) { return QMessageBox::Discard; };
    // Starts at the opposite of the expected value, so the test fails if the timer never finds a
    // visible designer.
    bool onTop = !editorOnTop;
    QTimer::singleShot(0, [&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<DesignerWindow *>(top); d && d->isVisible()) {
                onTop = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                d->close();
            }
    });
    // Opened from a child widget, the designer's stay-on-top flag must match the editor's
    // top-level window.
    rpt::designer::designForDefinition(child, QString(), SampleData(), QStringLiteral("門市業績"), p);
    QCOMPARE(onTop, editorOnTop);
}

QTEST_MAIN(TestDesignerWindow)
#include "tst_designerwindow.moc"
