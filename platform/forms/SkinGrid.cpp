#include "platform/forms/SkinGrid.h"

namespace rpt {

TbsSkinScrollBar::TbsSkinScrollBar(QWidget *parent, Qt::Orientation o, const QString &name)
    : TControlT<QScrollBar>(parent)
{
    setOrientation(o);
    setObjectName(name);
    // Clicking a bar must leave the focus where the user was typing.
    setFocusPolicy(Qt::NoFocus);
    m_skinName = o == Qt::Horizontal ? QStringLiteral("hscrollbar") : QStringLiteral("vscrollbar");
}

TbsSkinDBGrid::TbsSkinDBGrid(QWidget *parent) : TDBGrid(parent)
{
    connect(this, &TCustomDBGrid::viewChanged, this, &TbsSkinDBGrid::sync);
}

QString TbsSkinDBGrid::DeleteQuestion() const
{
    return m_data ? m_data->ResourceStr(QStringLiteral("DB_DELETE_QUESTION"), TDBGrid::DeleteQuestion())
                  : TDBGrid::DeleteQuestion();
}

void TbsSkinDBGrid::SetHScrollBar(TbsSkinScrollBar *b)
{
    m_h = b;
    setHorizontalScrollBarPolicy(b ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    couple(horizontalScrollBar(), b);
}

void TbsSkinDBGrid::SetVScrollBar(TbsSkinScrollBar *b)
{
    m_v = b;
    setVerticalScrollBarPolicy(b ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    couple(verticalScrollBar(), b);
}

void TbsSkinDBGrid::couple(QScrollBar *inner, TbsSkinScrollBar *outer)
{
    if (!outer)
        return;
    // What the user does on the outer bar is done on the grid's own bar, so the grid
    // scrolls by its own rules (records vertically, columns and pixels horizontally).
    connect(outer, &QAbstractSlider::actionTriggered, this, [inner, o = QPointer<TbsSkinScrollBar>(outer)](int action) {
        if (!o)
            return;
        if (action == QAbstractSlider::SliderMove) {
            inner->setSliderPosition(o->sliderPosition());
        } else {
            // Steps and pages by the grid's own rule; the outer bar takes the result.
            inner->setSliderPosition(inner->value());
        }
        inner->triggerAction(QAbstractSlider::SliderAction(action));
    });
    connect(inner, &QAbstractSlider::rangeChanged, this, &TbsSkinDBGrid::sync);
    connect(inner, &QAbstractSlider::valueChanged, this, &TbsSkinDBGrid::sync);
    sync();
}

void TbsSkinDBGrid::sync()
{
    const auto mirror = [](QScrollBar *inner, QScrollBar *outer) {
        if (!outer)
            return;
        const QSignalBlocker block(outer);
        outer->setRange(inner->minimum(), inner->maximum());
        outer->setPageStep(inner->pageStep());
        outer->setSingleStep(inner->singleStep());
        if (!outer->isSliderDown())
            outer->setValue(inner->value());
    };
    mirror(horizontalScrollBar(), m_h);
    mirror(verticalScrollBar(), m_v);
    if (m_v) {
        TDataSet *ds = DataSource() ? DataSource()->DataSet() : nullptr;
        const bool want = ds && ds->Active() && verticalScrollBar()->maximum() > 0;
        if (m_v->Visible() != want)
            m_v->SetVisible(want);
    }
}

} // namespace rpt
