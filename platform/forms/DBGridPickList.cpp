// The pick list of a grid column: a drop-down list under the in-place editor.
#include "platform/forms/DBGrid.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>

namespace rpt {

namespace {

QIcon dropDownArrow()
{
    QPixmap pm(9, 9);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const QPoint tri[3] = {QPoint(1, 3), QPoint(8, 3), QPoint(4, 7)};
    p.drawPolygon(tri, 3);
    return QIcon(pm);
}

// Closes the list on Enter (taking the item) and Esc (taking nothing).
class PickListKeys : public QObject {
public:
    PickListKeys(QObject *parent, std::function<void(bool)> close) : QObject(parent), m_close(std::move(close)) {}
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            m_close(key != Qt::Key_Escape);
            return true;
        }
        return false;
    }

private:
    std::function<void(bool)> m_close;
};

} // namespace

void TCustomDBGrid::updatePickButton()
{
    TColumn *c = SelectedColumn();
    const bool show = c && !c->PickList().isEmpty() && columnEditable(m_selIndex);
    if (!m_pickButton) {
        if (!show)
            return;
        m_pickButton = m_editor->addAction(dropDownArrow(), QLineEdit::TrailingPosition);
        connect(m_pickButton, &QAction::triggered, this, [this] { guard([this] { DropDownPickList(); }); });
    }
    m_pickButton->setVisible(show);
}

bool TCustomDBGrid::DropDownPickList()
{
    TColumn *c = SelectedColumn();
    if (!c || c->PickList().isEmpty() || !columnEditable(m_selIndex))
        return false;
    ShowEditor();
    if (!m_editorShown)
        return false;
    closePickList(false);
    auto *list = new QListWidget(this);
    list->setWindowFlags(Qt::Popup);
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->setFont(m_editor->font());
    list->addItems(c->PickList());
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == m_editor->text())
            list->setCurrentRow(i);
    const int rows = qMin(list->count(), 7);
    const int rowHeight = list->sizeHintForRow(0);
    const QRect cell = m_editor->geometry();
    list->resize(qMax(cell.width(), list->sizeHintForColumn(0) + 8), rows * rowHeight + 2 * list->frameWidth());
    list->move(viewport()->mapToGlobal(cell.bottomLeft() + QPoint(0, 1)));
    list->installEventFilter(new PickListKeys(list, [this](bool accept) { closePickList(accept); }));
    connect(list, &QListWidget::itemClicked, this, [this] { closePickList(true); });
    m_pickPopup = list;
    list->show();
    list->setFocus(Qt::PopupFocusReason);
    return true;
}

QWidget *TCustomDBGrid::PickListPopup() const
{
    return m_pickPopup;
}

void TCustomDBGrid::closePickList(bool accept)
{
    QListWidget *list = m_pickPopup;
    if (!list)
        return;
    m_pickPopup = nullptr;
    const QString chosen = list->currentItem() ? list->currentItem()->text() : QString();
    list->close();
    if (!accept || !list->currentItem())
        return;
    guard([&] {
        // The same permission a typed character needs.
        if (!m_editorShown || !CanEditModify())
            return;
        m_editor->setText(chosen);
        m_editor->selectAll();
        m_editor->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace rpt
