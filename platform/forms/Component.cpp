/*
 * Keeps a process-wide table from each QObject to its component core, so a core is found by
 * pointer only and notices go only to cores still in the table. A core enters the table in its
 * constructor. Its destructor marks it as destroying, cuts its free-notification connections,
 * leaves the table and then tells the other components of its owner that it is gone. Owner lookup,
 * design mode, event method names and name lookup build on that table and on Qt's object tree.
 */
#include "platform/forms/Component.h"

#include <QWidget>

namespace rpt {

namespace {
// Live cores by their object. Looked up by pointer only, so a notice never touches a
// component whose core is already gone (a parent half way through its destructor).
QHash<const QObject *, TComponentCore *> &registry()
{
    // A function-local static, created on first use.
    static QHash<const QObject *, TComponentCore *> r;
    return r;
}
} // namespace

TComponentCore::TComponentCore(QObject *self) : m_self(self)
{
    registry().insert(self, this);
}

TComponentCore::~TComponentCore()
{
    // Set first, so the destroyed-signal handlers from FreeNotification stop calling Notification
    // on this core.
    m_state |= csDestroying;
    for (const auto &c : std::as_const(m_freeNotifies))
        QObject::disconnect(c);
    m_freeNotifies.clear();
    // Leaves the table before the notices go out, so of(m_self) already yields nullptr for any
    // component looking it up while handling them.
    registry().remove(m_self);
    if (QObject *owner = ComponentOwner())
        NotifyComponents(owner, m_self, opRemove);
}

TComponentCore *TComponentCore::of(const QObject *o)
{
    // Null, never-registered and already-destroyed objects all give nullptr.
    return o ? registry().value(o, nullptr) : nullptr;
}

void TComponentCore::SetComponentStateFlags(TComponentState flags, bool on)
{
    // Example: state 0x11 (loading and designing) with csLoading cleared becomes 0x11 & ~0x01 =
    // 0x10.
    if (on)
        m_state |= flags;
    else
        m_state &= TComponentState(~flags);
}

void TComponentCore::SetDesigning(bool designing)
{
    SetComponentStateFlags(csDesigning, designing);
    // findChildren searches recursively, so every registered descendant gets the flag, not only
    // direct children; objects without a core are skipped.
    for (QObject *o : m_self->findChildren<QObject *>())
        if (TComponentCore *c = of(o))
            c->SetComponentStateFlags(csDesigning, designing);
}

QObject *TComponentCore::ComponentOwner() const
{
    if (m_owner)
        return m_owner;
    if (auto *w = qobject_cast<QWidget *>(m_self)) {
        QWidget *win = w->window();
        // A top-level widget has no owner here (nullptr, not itself), even when it has a Qt
        // parent.
        return win != w ? win : nullptr;
    }
    // Non-widgets fall back on the Qt parent, which may be nullptr.
    return m_self->parent();
}

void TComponentCore::Loaded()
{
    m_state &= TComponentState(~csLoading);
}

void TComponentCore::Notification(QObject *, TOperation) {}

void TComponentCore::DefineProperties(TFiler &) {}

void TComponentCore::GetPublishedProperties(TPropertyList &) {}

QString TComponentCore::EventName(const QString &eventProperty) const
{
    const QString own = m_eventNames.value(eventProperty);
    // An empty stored name counts as unset, so SetEventName(p, "") restores the default.
    if (!own.isEmpty())
        return own;
    // Example: object "dbSBtnNew" with "OnClick" gives "dbSBtnNewClick"; a property without the
    // "On" prefix is appended whole.
    const QString event = eventProperty.startsWith(QLatin1String("On")) ? eventProperty.mid(2) : eventProperty;
    return m_self->objectName() + event;
}

void TComponentCore::SetEventName(const QString &eventProperty, const QString &method)
{
    m_eventNames.insert(eventProperty, method);
}

void TComponentCore::FreeNotification(QObject *component)
{
    // Ignores null, itself and components already watched, so each watched component has at most
    // one connection.
    if (!component || component == m_self || m_freeNotifies.contains(component))
        return;
    // Uses m_self as the context object, so Qt drops the connection if this object goes first. The
    // entry is removed before Notification runs.
    m_freeNotifies.insert(component, QObject::connect(component, &QObject::destroyed, m_self, [this, component] {
        m_freeNotifies.remove(component);
        if (!(m_state & csDestroying))
            Notification(component, opRemove);
    }));
}

void TComponentCore::RemoveFreeNotification(QObject *component)
{
    const auto it = m_freeNotifies.find(component);
    if (it == m_freeNotifies.end())
        return;
    // Disconnects before erasing, so the handler cannot fire for a component no longer watched.
    QObject::disconnect(it.value());
    m_freeNotifies.erase(it);
}

QObject *FindComponent(const QObject *owner, const QString &name)
{
    if (!owner || name.isEmpty())
        return nullptr;
    // The search is recursive; among names differing only in case, the first in findChildren order
    // wins.
    for (QObject *o : owner->findChildren<QObject *>())
        if (o->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return o;
    return nullptr;
}

void NotifyComponents(const QObject *owner, QObject *component, TOperation operation)
{
    if (!owner)
        return;
    // Walks the live components rather than the owner's children: while an owner
    // deletes its children, its child list is not safe to walk.
    const QList<const QObject *> all = registry().keys();
    for (const QObject *o : all) {
        if (o == component)
            continue;
        // Looked up again each time: a notice may destroy other components.
        TComponentCore *c = TComponentCore::of(o);
        if (c && !(c->ComponentState() & csDestroying) && c->ComponentOwner() == owner)
            c->Notification(component, operation);
    }
}

QString ComponentClassName(const QObject *o)
{
    QString n = QString::fromLatin1(o->metaObject()->className());
    const int colon = n.lastIndexOf(QLatin1Char(':'));
    // Example: "rpt::TSpeedButton" gives "TSpeedButton"; a class name without a namespace comes
    // back unchanged.
    return colon >= 0 ? n.mid(colon + 1) : n;
}

} // namespace rpt
