#pragma once
// The skinned data grid and its scroll bars. The bars are controls of their own, placed
// by the window's layout beside the grid rather than inside it: the grid turns its own
// bars off and the outer ones drive it.

#include "platform/forms/DBGrid.h"
#include "platform/forms/Skin.h"

#include <QScrollBar>

namespace rpt {

class TbsSkinScrollBar : public TControlT<QScrollBar> {
    Q_OBJECT
public:
    TbsSkinScrollBar(QWidget *parent, Qt::Orientation o, const QString &name = QString());
    TbsSkinData *SkinData() const { return m_data; }
    void SetSkinData(TbsSkinData *d) { m_data = d; }
    // The skin's name for this kind of control.
    QString SkinDataName() const { return m_skinName; }
    void SetSkinDataName(const QString &n) { m_skinName = n; }

private:
    QPointer<TbsSkinData> m_data;
    QString m_skinName;
};

class TbsSkinDBGrid : public TDBGrid {
    Q_OBJECT
public:
    explicit TbsSkinDBGrid(QWidget *parent = nullptr);

    TbsSkinData *SkinData() const { return m_data; }
    void SetSkinData(TbsSkinData *d) { m_data = d; }
    QString SkinDataName() const { return QStringLiteral("grid"); }
    QString PickListBoxSkinDataName() const { return QStringLiteral("listbox"); }
    // The outer bars. The vertical one shows only while the list holds more rows than
    // fit; hidden, an aligned bar leaves its room to the grid.
    TbsSkinScrollBar *HScrollBar() const { return m_h; }
    void SetHScrollBar(TbsSkinScrollBar *b);
    TbsSkinScrollBar *VScrollBar() const { return m_v; }
    void SetVScrollBar(TbsSkinScrollBar *b);

protected:
    QString DeleteQuestion() const override;

private:
    void couple(QScrollBar *inner, TbsSkinScrollBar *outer);
    void sync();

    QPointer<TbsSkinData> m_data;
    QPointer<TbsSkinScrollBar> m_h, m_v;
};

} // namespace rpt
