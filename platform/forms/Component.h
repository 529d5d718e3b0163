#pragma once
// The component services controls rely on besides their Qt object: state flags that
// tell design time, loading and destruction apart, the Loaded call after a form
// description was read, and removal notices between components.
//
// - State: csLoading from the start of reading a form description until the
//   component's Loaded runs; csReading while its own properties are read; csWriting
//   while it is written; csDestroying from the start of its destructor; csDesigning
//   for a component placed in the designer. Setters test these to skip side effects.
// - Owner: the component set with SetComponentOwner, else the window a control sits
//   in, else the Qt parent. Names are looked up in the owner ignoring case.
// - Removal notices: when a component goes, every other component of its owner gets
//   Notification(it, opRemove). FreeNotification(c) asks for that notice from c
//   whoever owns it (any QObject, also a data source or a menu item of another form).
//   A notice never reaches a component that is itself being destroyed.

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

namespace rpt {

class TFiler;
struct TPropertyInfo;
using TPropertyList = QList<TPropertyInfo>;

enum TComponentStateFlag : quint8 {
    csLoading = 0x01,
    csReading = 0x02,
    csWriting = 0x04,
    csDestroying = 0x08,
    csDesigning = 0x10,
};
using TComponentState = quint8;

enum TOperation { opInsert, opRemove };

class TComponentCore {
public:
    explicit TComponentCore(QObject *self);
    virtual ~TComponentCore();
    TComponentCore(const TComponentCore &) = delete;
    TComponentCore &operator=(const TComponentCore &) = delete;

    QObject *ComponentObject() const { return m_self; }
    TComponentState ComponentState() const { return m_state; }
    bool InState(TComponentStateFlag f) const { return m_state & f; }
    // Sets or clears flags directly (the form reader and writer do; tests may).
    void SetComponentStateFlags(TComponentState flags, bool on);
    // Design mode for this component and every component inside it.
    void SetDesigning(bool designing);

    QObject *ComponentOwner() const;
    void SetComponentOwner(QObject *owner) { m_owner = owner; }

    // Called once the whole form description is read; clears csLoading.
    virtual void Loaded();
    // A component was inserted into or removed from the owner, or one this component
    // asked for with FreeNotification is being destroyed. Only compare the pointer: the
    // object may be half destroyed.
    virtual void Notification(QObject *component, TOperation operation);
    void FreeNotification(QObject *component);
    void RemoveFreeNotification(QObject *component);
    // Published properties, base class first, for form descriptions (FormFile.h).
    virtual void GetPublishedProperties(TPropertyList &list);
    // Unpublished properties written after the published ones.
    virtual void DefineProperties(TFiler &filer);
    // The method an event property names in a form description; by default the
    // designer's: component name plus the event without "On" (dbSBtnNewClick).
    QString EventName(const QString &eventProperty) const;
    void SetEventName(const QString &eventProperty, const QString &method);

    // The live component core of an object, or nullptr.
    static TComponentCore *of(const QObject *o);

protected:
    // Marks the component as being destroyed; a destructor calls it first.
    void Destroying() { m_state |= csDestroying; }

private:
    QObject *m_self;
    QObject *m_owner = nullptr;
    TComponentState m_state = 0;
    QHash<QObject *, QMetaObject::Connection> m_freeNotifies;
    QHash<QString, QString> m_eventNames;
};

// The component named `name` (ignoring case) among the owner's components, or nullptr.
QObject *FindComponent(const QObject *owner, const QString &name);
// Sends Notification(component, operation) to every live component of `owner`
// except `component` itself.
void NotifyComponents(const QObject *owner, QObject *component, TOperation operation);
// The class name as the designer shows it ("TDBSpeedButton"), without namespace.
QString ComponentClassName(const QObject *o);

} // namespace rpt
