#pragma once
// The data-aware speed button: performs one dataset operation per click and enables
// itself from the state of its data source's dataset.
//
//   auto *b = new TDBSpeedButton(panel, "dbSBtnDelete");
//   b->SetDataSource(DataSource2);      // registers for the source's destruction
//   b->SetDataButtonType(nbDelete);     // standard hint, glyph and disable reasons
//   b->OnAfterAction = [](QObject *, bool &Error) { ... };
//
// Enabling rule: with an active link, the reasons present (BOF, EOF, read-only, empty,
// editing or not editing) are compared with DisableReasons; any match disables. Without
// an active link the button is disabled. Setting Enabled from code overrides the rule:
// false keeps the button disabled until Enabled is set true again (RuntimeEnabled).
//
// A click runs OnClick, then the question (nbDelete with ConfirmDelete: "Delete record?";
// OnGetQuestion may ask anything), OnBeforeAction, the operation and OnAfterAction. An
// exception from the operation goes to OnAfterAction with Error true and propagates
// unless the handler clears Error.

#include "controls/DBBtnCmn.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/Menus.h"

#include <QPointer>

#include <memory>

class QTimer;

namespace rpt {

class TCustomDBSpeedButton : public TSpeedButton {
    Q_OBJECT
public:
    explicit TCustomDBSpeedButton(QWidget *parent = nullptr, const QString &name = QString());
    ~TCustomDBSpeedButton() override;

    TDBBDisableReasons DisableReasons() const { return m_disableReasons; }
    void SetDisableReasons(TDBBDisableReasons r) { m_disableReasons = r; }
    TDataSource *DataSource() const { return m_dataLink->DataSource(); }
    void SetDataSource(TDataSource *ds);
    TMenuItem *MenuItem() const { return m_menuItemAlive ? m_menuItem : nullptr; }
    void SetMenuItem(TMenuItem *item);
    bool ConfirmDelete() const { return m_confirmDelete; }
    void SetConfirmDelete(bool c) { m_confirmDelete = c; }
    // The enabled state last set from outside the enabling rule.
    bool RuntimeEnabled() const { return m_runtimeEnabled; }
    TDBButtonType DataButtonType() const { return m_buttonType; }
    void SetDataButtonType(TDBButtonType t);
    TDBButtonLanguage Language() const { return m_language; }
    void SetLanguage(TDBButtonLanguage l);
    // The glyph was changed after the standard glyph was last loaded.
    bool CustomGlyph() const { return m_customGlyph; }
    TDBBtnDataLink *DataLink() const { return m_dataLink.get(); }

    // The button's own Enabled, whatever its parent's state.
    bool Enabled() const { return !testAttribute(Qt::WA_ForceDisabled); }
    void SetEnabled(bool e);

    TGetQuestionEvent OnGetQuestion;
    TBeforeActionEvent OnBeforeAction;
    TNotifyEvent OnEnabledChanged;
    TAfterActionEvent OnAfterAction;

    // OnClick, then the action. Exceptions reach the caller.
    void Click() override;
    void Loaded() override;
    void Notification(QObject *component, TOperation operation) override;
    // The speed button's properties (Glyph only for nbCustom or a glyph of its own), then
    // ConfirmDelete, DataButtonType, Language, DataSource, MenuItem, the events and
    // DisableReasons; RuntimeEnabled is always written, last.
    void GetPublishedProperties(TPropertyList &list) override;
    void DefineProperties(TFiler &filer) override;

protected:
    virtual QString GetNamePrefix() const;
    virtual void GetQuestion(QString &question, TMsgDlgButtons &buttons, int &helpCtx);
    virtual bool ConfirmAction();
    virtual void UpdateEnabled();
    virtual void DoBeforeAction(bool &actionIsDone);
    virtual void DoAction();

    void Paint(QPainter &p) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void changeEvent(QEvent *e) override;

    // The repeat timer while the left button is held on a repeating button, else null.
    QTimer *RepeatTimer() const { return m_repeatTimer; }
    // One tick of the repeat timer (what its timeout runs).
    void RepeatTick();

private:
    void enabledChanged();
    void loadStandardGlyph();
    void glyphChanged(QObject *sender);
    void menuItemClick(QObject *sender);
    void releaseRepeatTimer();
    void autoName(TDBButtonType newType);
    QString typeName(TDBButtonType t) const;

    TDBBDisableReasons m_disableReasons;
    std::unique_ptr<TDBBtnDataLink> m_dataLink;
    TMenuItem *m_menuItem = nullptr;
    QPointer<TMenuItem> m_menuItemAlive;
    TNotifyEvent m_menuItemClick;
    bool m_confirmDelete = true;
    bool m_runtimeEnabled = true;
    TDBButtonType m_buttonType = nbCustom;
    TDBButtonLanguage m_language = blUSEnglish;
    TNotifyEvent m_glyphChange;
    QTimer *m_repeatTimer = nullptr;
    bool m_customGlyph = false;
    bool m_updating = false;

    QObject *m_notifiedSource = nullptr;   // the data source registered for its removal
    bool m_lastEnabled = true;             // own Enabled when last seen
    int m_tickDepth = 0;
    QTimer *m_deadTimer = nullptr;         // released during its own tick; freed after it
};

class TDBSpeedButton : public TCustomDBSpeedButton {
    Q_OBJECT
public:
    explicit TDBSpeedButton(QWidget *parent = nullptr, const QString &name = QString())
        : TCustomDBSpeedButton(parent, name)
    {
    }
};

// The standard glyph "dbn_<key>" from the program's resources (name matched ignoring
// case, extension ignored); a null image when there is none.
QImage LoadResourceGlyph(const QString &resourceName);

} // namespace rpt
