/*
 * Implements the free functions behind the control mixin and TWinControl. These translate Qt
 * cursors, modifiers and keys into the class library's codes, turn escaped exceptions into error
 * reports, lay out aligned children, and run OnKeyDown/OnKeyPress before the widget sees a key.
 * Layout state lives on the widgets as dynamic properties (alignment, client origin, non-client
 * mark), plus a set of containers being laid out now that blocks re-entrant layout. TWinControl
 * watches child addition and removal, showing and resizing, and filters its children's geometry
 * and visibility events, so a change to any aligned child lays the container out again.
 */
#include "platform/forms/Controls.h"

#include "platform/forms/Form.h"
#include "platform/forms/Menus.h"

#include <QApplication>
#include <QChildEvent>
#include <QSet>

#include <algorithm>

namespace rpt {

// ---- cursors and keys -----------------------------------------------------------------------

Qt::CursorShape toQtCursor(TCursor c)
{
    // Any value not listed, crDefault and crArrow included, gives the plain arrow.
    switch (c) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crNoDrop:
    case crNo: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
    }
}

TShiftState shiftStateOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
    // Buttons default to none, so a key event yields only ssShift, ssAlt and ssCtrl; ssDouble is
    // never set here.
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= ssShift;
    if (mods & Qt::AltModifier) s |= ssAlt;
    if (mods & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

namespace {
struct KeyPair {
    int qt;
    int vk;
};
// Tab and Backtab both map to 9, Return and Enter both to 13; qtKeyOf scans in order, so 9 and 13
// map back to Key_Tab and Key_Return.
const KeyPair kKeys[] = {
    {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},        {Qt::Key_Backtab, 9},    {Qt::Key_Return, 13},
    {Qt::Key_Enter, 13},    {Qt::Key_Shift, 16},     {Qt::Key_Control, 17},   {Qt::Key_Alt, 18},
    {Qt::Key_Pause, 19},    {Qt::Key_CapsLock, 20},  {Qt::Key_Escape, 27},    {Qt::Key_Space, 32},
    {Qt::Key_PageUp, 33},   {Qt::Key_PageDown, 34},  {Qt::Key_End, 35},       {Qt::Key_Home, 36},
    {Qt::Key_Left, 37},     {Qt::Key_Up, 38},        {Qt::Key_Right, 39},     {Qt::Key_Down, 40},
    {Qt::Key_Print, 44},    {Qt::Key_Insert, 45},    {Qt::Key_Delete, 46},    {Qt::Key_Menu, 93},
};
} // namespace

int virtualKeyOf(int qtKey)
{
    for (const KeyPair &k : kKeys)
        if (k.qt == qtKey)
            return k.vk;
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return qtKey;   // same codes
    // Example: Key_F5 is Key_F1 + 4, giving 116.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 112 + (qtKey - Qt::Key_F1);
    // Any other key is returned unchanged.
    return qtKey;
}

int qtKeyOf(int vk)
{
    for (const KeyPair &k : kKeys)
        if (k.vk == vk)
            return k.qt;
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return vk;
    // Codes 112 to 135 are F1 to F24; example: 123 gives Key_F12.
    if (vk >= 112 && vk < 112 + 24)
        return Qt::Key_F1 + (vk - 112);
    return vk;
}

QChar keyCharOf(const QKeyEvent *e)
{
    // These four keys report their control character whatever text the event carries.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QChar(13);
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return QChar(9);
    case Qt::Key_Escape: return QChar(27);
    case Qt::Key_Backspace: return QChar(8);
    default: break;
    }
    const QString t = e->text();
    if (t.isEmpty())
        return QChar();
    // Only the first character of multi-character text is used.
    const QChar c = t.at(0);
    if (c == QChar(127))   // Delete types nothing
        return QChar();
    return c;
}

// ---- exceptions ---------------------------------------------------------------------------

TExceptionInfo describeCurrentException()
{
    try {
        // Rethrows the exception being handled to classify it; this must run inside a catch block,
        // since a bare throw with no active exception calls std::terminate.
        throw;
    } catch (const Exception &e) {
        return {QString::fromLatin1(e.className()), e.message()};
    } catch (const std::bad_alloc &) {
        return {QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory")};
    } catch (const std::exception &e) {
        return {QStringLiteral("std::exception"), QString::fromUtf8(e.what())};
    } catch (...) {
        return {QStringLiteral("Exception"), QStringLiteral("Unknown exception")};
    }
}

void handleCurrentException(QObject *sender)
{
    const TExceptionInfo info = describeCurrentException();
    if (Application) {
        // With an application object, every exception, EAbort included, goes to its handler.
        Application->HandleException(sender, info);
        return;
    }
    // EAbort is dropped without a box.
    if (info.className == QLatin1String("EAbort"))
        return;
    // No application object (a tool, a test without one): the box with the program name.
    QString title = QCoreApplication::applicationName();
    ShowErrorBox(errorBoxText(info.message), title);
}

bool guarded(const std::function<void()> &f, QObject *sender)
{
    try {
        f();
        return true;
    } catch (...) {
        // If reporting throws, that is swallowed too, and the result is false either way.
        try {
            handleCurrentException(sender);
        } catch (...) {
            // Reporting must never take the program down.
        }
        return false;
    }
}

// ---- layout -------------------------------------------------------------------------------

namespace {
// Name of the dynamic property holding a widget's TAlign.
const char *const kAlignProperty = "rptAlign";
// Containers inside alignControls right now.
QSet<const QWidget *> g_aligning;

// True when c1 belongs before c2, nearer the edge. Ties for top and left keep the earlier child
// first. For bottom and right, a later child with an equal edge goes first, so it ends up
// outermost.
bool insertBefore(const QRect &c1, const QRect &c2, TAlign a)
{
    switch (a) {
    case alTop: return c1.top() < c2.top();
    case alBottom: return c1.top() + c1.height() >= c2.top() + c2.height();
    case alLeft: return c1.left() < c2.left();
    case alRight: return c1.left() + c1.width() >= c2.left() + c2.width();
    default: return false;
    }
}
} // namespace

TAlign alignOf(const QWidget *w)
{
    const QVariant v = w->property(kAlignProperty);
    // A widget never given an alignment reads as alNone.
    return v.isValid() ? TAlign(v.toInt()) : alNone;
}

void setAlign(QWidget *w, TAlign a)
{
    // Returns early only when the property already exists, so explicitly setting alNone on a fresh
    // widget still stores it and realigns.
    if (alignOf(w) == a && w->property(kAlignProperty).isValid())
        return;
    w->setProperty(kAlignProperty, int(a));
    if (QWidget *p = w->parentWidget())
        realign(p);
}

QPoint clientOrigin(const QWidget *container)
{
    return container ? container->property("rptClientOrigin").toPoint() : QPoint();
}

void setNonClient(QWidget *w) { w->setProperty("rptNonClient", true); }
bool isNonClient(const QWidget *w) { return w->property("rptNonClient").toBool(); }

void setBounds(QWidget *w, int left, int top, int width, int height)
{
    // Frame widgets are placed in raw widget coordinates; others are offset by the parent's client
    // origin. Negative sizes are clamped to 0.
    const QPoint o = isNonClient(w) ? QPoint() : clientOrigin(w->parentWidget());
    w->setGeometry(o.x() + left, o.y() + top, qMax(0, width), qMax(0, height));
    // Only aligned widgets trigger a layout, which may then override the bounds just set.
    if (alignOf(w) != alNone)
        if (QWidget *p = w->parentWidget())
            realign(p);
}

void alignControls(QWidget *container, QRect area)
{
    // Blocks re-entry: setGeometry below fires Resize and Move on children, which eventFilter
    // turns into another realign. Guard removes the mark on every exit path.
    if (g_aligning.contains(container))
        return;
    g_aligning.insert(container);
    struct Guard {
        QWidget *c;
        ~Guard() { g_aligning.remove(c); }
    } guard{container};

    QList<QWidget *> children;
    for (QObject *o : container->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        // Skips windows, frame widgets, unaligned children and children hidden within the
        // container.
        if (w && !w->isWindow() && !isNonClient(w) && alignOf(w) != alNone && w->isVisibleTo(container))
            children << w;
    }
    if (children.isEmpty())
        return;

    QRect r = area;
    // Worked example, area 200x100 at (0,0): a top child 20 high gets (0,0,200,20), leaving r from
    // y 20. A bottom child 10 high gets (0,90,200,10), leaving 70 in height. A left child 30 wide
    // gets (0,20,30,70). alClient gets (30,20,170,70).
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        QList<QWidget *> list;
        for (QWidget *w : children) {
            if (alignOf(w) != a)
                continue;
            // Insertion sort by position along the edge, using insertBefore.
            int j = 0;
            while (j < list.size() && !insertBefore(w->geometry(), list[j]->geometry(), a))
                ++j;
            list.insert(j, w);
        }
        for (QWidget *w : list) {
            // Clamped so that a rectangle already used up by earlier controls yields zero sizes
            // instead of negative ones.
            const int rw = qMax(0, r.width());
            const int rh = qMax(0, r.height());
            switch (a) {
            case alTop:
                w->setGeometry(r.left(), r.top(), rw, w->height());
                r.setTop(r.top() + w->height());
                break;
            case alBottom:
                w->setGeometry(r.left(), r.top() + rh - w->height(), rw, w->height());
                // Keeps the top, so the remaining rectangle loses its bottom part.
                r.setHeight(qMax(0, rh - w->height()));
                break;
            case alLeft:
                w->setGeometry(r.left(), r.top(), w->width(), rh);
                r.setLeft(r.left() + w->width());
                break;
            case alRight:
                w->setGeometry(r.left() + rw - w->width(), r.top(), w->width(), rh);
                r.setWidth(qMax(0, rw - w->width()));
                break;
            case alClient:
                // Every alClient child gets the same remaining rectangle; r is not reduced.
                w->setGeometry(r.left(), r.top(), rw, rh);
                break;
            default:
                break;
            }
        }
    }
}

void realign(QWidget *container)
{
    if (!container)
        return;
    // Only TWinControl has an align rectangle and a disable count; any other widget uses its whole
    // rect.
    if (auto *wc = qobject_cast<TWinControl *>(container)) {
        if (wc->AlignDisabled())
            return;
        alignControls(container, wc->AlignRect());
    } else {
        alignControls(container, container->rect());
    }
}

// ---- mixin helpers ----------------------------------------------------------------------------

void controlApplyFontColor(QWidget *w, TColor c)
{
    QPalette p = w->palette();
    const QColor qc = toQColor(c);
    // The Disabled group is left alone, so disabled text keeps the style's colours.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, qc);
        p.setColor(g, QPalette::Text, qc);
        p.setColor(g, QPalette::ButtonText, qc);
    }
    w->setPalette(p);
}

void controlNotifyChildrenColor(QWidget *w)
{
    // Direct children only; a child that reapplies its colour calls this again for its own
    // children.
    for (QObject *o : w->children())
        if (auto *c = dynamic_cast<TControlIntf *>(o))
            c->ParentColorChanged();
}

void controlPopupAt(TPopupMenu *m, QWidget *owner, const QPoint &globalPos)
{
    // A menu with AutoPopup off ignores the context-menu request.
    if (!m || !m->AutoPopup)
        return;
    m->SetPopupComponent(owner);
    guarded([&] { m->Popup(globalPos.x(), globalPos.y()); }, owner);
}

QObject *controlPopupObject(TPopupMenu *m) { return m; }

bool controlDispatchKeys(QWidget *w, QKeyEvent *e, const TKeyEvent &down, const TKeyPressEvent &press,
                         std::unique_ptr<QKeyEvent> *replacement)
{
    // Detects a handler that deletes the widget.
    QPointer<QWidget> self(w);
    if (down) {
        int key = virtualKeyOf(e->key());
        const int original = key;
        // An exception or a deleted widget consumes the key, so it is not passed on.
        if (!guarded([&] { down(w, key, shiftStateOf(e->modifiers())); }, w) || !self) {
            e->accept();
            return false;
        }
        // Key set to 0 swallows it; a key whose code was already 0 is not taken as swallowed.
        if (key == 0 && original != 0) {
            e->accept();
            return false;
        }
    }
    if (press) {
        QChar ch = keyCharOf(e);
        if (!ch.isNull()) {
            const QChar original = ch;
            if (!guarded([&] { press(w, ch); }, w) || !self) {
                e->accept();
                return false;
            }
            if (ch.isNull()) {
                e->accept();
                return false;
            }
            // Example: a handler turning 'a' into 'b' gives key 66 ('B') with text "b". Control
            // characters map back to their keys, non-ASCII characters to Key_unknown.
            if (ch != original && replacement) {
                int key = 0;
                switch (ch.unicode()) {
                case 13: key = Qt::Key_Return; break;
                case 9: key = Qt::Key_Tab; break;
                case 27: key = Qt::Key_Escape; break;
                case 8: key = Qt::Key_Backspace; break;
                default: key = ch.toUpper().unicode() < 128 ? int(ch.toUpper().unicode()) : int(Qt::Key_unknown); break;
                }
                *replacement = std::make_unique<QKeyEvent>(e->type(), key, e->modifiers(), QString(ch));
            }
        }
    }
    // True: the key goes on to the widget.
    return true;
}

// ---- TWinControl ------------------------------------------------------------------------------

TWinControl::TWinControl(QWidget *parent, Qt::WindowFlags f) : TControlT<QWidget>(parent, f) {}

void TWinControl::EnableAlign()
{
    // Disable/Enable calls nest; only the call that brings the count to zero lays out, and a call
    // at zero is ignored.
    if (m_alignDisabled > 0 && --m_alignDisabled == 0)
        Realign();
}

QList<QWidget *> TWinControl::Controls() const
{
    QList<QWidget *> out;
    // Windows and frame widgets are not controls of this container.
    for (QObject *o : children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow() && !isNonClient(w))
            out << w;
    return out;
}

bool TWinControl::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::ChildAdded:
        if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(e)->child())) {
            // Lets eventFilter see each child's moves, resizes and visibility changes.
            w->installEventFilter(this);
            // Controls are visible unless hidden: one added to a window already on screen
            // shows once it is fully built (Qt would leave it hidden).
            if (isVisible() && !w->isWindow() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
                QPointer<QWidget> child(w);
                // Queued so the child is fully constructed first; it is checked again because it
                // may be deleted, hidden explicitly or made a window in the meantime.
                QMetaObject::invokeMethod(this, [child] {
                    if (child && !child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                        child->show();
                }, Qt::QueuedConnection);
            }
        }
        break;
    case QEvent::ChildRemoved:
        if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(e)->child())) {
            w->removeEventFilter(this);
            // An aligned child leaving frees its space for the rest.
            if (alignOf(w) != alNone)
                Realign();
        }
        break;
    case QEvent::Show:
        // Layout is redone on every show.
        Realign();
        break;
    default:
        break;
    }
    return TControlT<QWidget>::event(e);
}

void TWinControl::resizeEvent(QResizeEvent *e)
{
    TControlT<QWidget>::resizeEvent(e);
    // Lays out after the base handler has processed the new size.
    Realign();
}

bool TWinControl::eventFilter(QObject *o, QEvent *e)
{
    auto *w = qobject_cast<QWidget *>(o);
    // Reacts only to this container's own aligned children, and not while it is being laid out,
    // since its own setGeometry calls would otherwise start it again.
    if (w && w->parentWidget() == this && alignOf(w) != alNone && !g_aligning.contains(this)) {
        switch (e->type()) {
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::Resize:
        case QEvent::Move:
            Realign();
            break;
        default:
            break;
        }
    }
    // Never consumes the event; the child still receives it.
    return TControlT<QWidget>::eventFilter(o, e);
}

} // namespace rpt
