/*
 * TApplication wraps an existing QApplication or creates one of its own. It keeps the list of live
 * forms and the main form, and runs and stops the event loop. TForm is a top-level window whose
 * border style, icons, form style and position are turned into Qt window flags and placement when
 * it is shown. Closing a form runs CloseQuery and then OnClose, which choose to hide, minimize,
 * free or keep it. ShowModal runs that protocol inside its own event loop, which SetModalResult
 * ends. While an Application exists, forms register with it when built and leave it when
 * destroyed, and losing the main form terminates the application.
 */
#include "platform/forms/Form.h"

#include "platform/forms/StdCtrls.h"
#include "platform/text/QtTranslations.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace rpt {

// Set by each TApplication constructor; the destructor clears it only if it still points at that
// object.
TApplication *Application = nullptr;

namespace {

// The safety net: whatever escapes an event handler is reported instead of unwinding
// through Qt's event dispatch.
class RptQApplication : public QApplication {
public:
    RptQApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    // If reporting the exception throws in turn, that is swallowed too, and the event counts as
    // unhandled.
    bool notify(QObject *receiver, QEvent *e) override
    {
        try {
            return QApplication::notify(receiver, e);
        } catch (...) {
            try {
                handleCurrentException(receiver);
            } catch (...) {
            }
            return false;
        }
    }
};

QString procSelfExe()
{
    // Linux's link to the running binary; the result is empty when the link cannot be read.
    const QFileInfo fi(QStringLiteral("/proc/self/exe"));
    const QString target = fi.symLinkTarget();
    return target.isEmpty() ? QString() : QDir::cleanPath(target);
}

} // namespace

QString ExeName()
{
    // Qt's path is preferred once an application object exists; before that, or if Qt returns
    // nothing, the /proc link is used.
    if (QCoreApplication::instance()) {
        const QString p = QCoreApplication::applicationFilePath();
        if (!p.isEmpty())
            return p;
    }
    return procSelfExe();
}

QString ExeDir()
{
    return executableDir();
}

// EAbort is the one exception class that HandleException ignores without a box.
void Abort() { throw EAbort(); }

// ---- TApplication -------------------------------------------------------------------------

TApplication::TApplication(int &argc, char **argv)
{
    // Fonts first: fontconfig must know the Windows face names before Qt asks it.
    installFontAliases();
    // An existing application object is reused; only when none exists is an RptQApplication
    // created, and this object owns it.
    if (!QCoreApplication::instance())
        m_ownedApp = std::make_unique<RptQApplication>(argc, argv);
    installFontAliases();
    installQtTranslations();
    // The loop then ends through Terminate rather than when the last window closes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Application = this;
}

TApplication::TApplication()
{
    // This constructor creates no QApplication; one must already exist or be made by the caller.
    installFontAliases();
    Application = this;
}

TApplication::~TApplication()
{
    // Forms the application owns go before the QApplication does, newest first.
    for (int i = m_forms.size() - 1; i >= 0; --i)
        if (TForm *f = m_forms.at(i); f && !f->parentWidget())
            delete f;
    m_forms.clear();
    if (Application == this)
        Application = nullptr;
    // The owned QApplication goes last, after every form it served.
    m_ownedApp.reset();
}

void TApplication::Initialize() { installFontAliases(); }

QString TApplication::Title() const
{
    if (!m_title.isEmpty())
        return m_title;
    // Without a set title, the executable's name minus its last suffix is used:
    // "/usr/bin/report.tool" gives "report".
    return QFileInfo(rpt::ExeName()).completeBaseName();
}

void TApplication::adoptForm(TForm *f)
{
    // Only the first non-null form becomes main; later calls change nothing.
    if (!m_mainForm && f)
        m_mainForm = f;
}

void TApplication::formCreated(TForm *f)
{
    // Stale null entries are pruned here. A form created while m_creatingForm is set becomes main
    // only if there is no main form yet.
    m_forms.removeAll(nullptr);
    m_forms << f;
    if (m_creatingForm && !m_mainForm)
        m_mainForm = f;
}

void TApplication::formDestroyed(TForm *f)
{
    m_forms.removeAll(f);
    m_forms.removeAll(nullptr);
    // Losing the main form ends the application.
    if (m_mainForm == f) {
        m_mainForm = nullptr;
        Terminate();
    }
}

QList<TForm *> TApplication::Forms() const
{
    QList<TForm *> out;
    for (const auto &f : m_forms)
        if (f)
            out << f;
    return out;
}

// Returns 0 without running when already terminated or when there is no main form. Showing the
// main form runs its handlers, which may terminate the application, so the flag is checked again.
int TApplication::Run()
{
    if (m_terminated || !m_mainForm)
        return 0;
    if (!m_mainForm->isVisible())
        m_mainForm->Show();
    if (m_terminated)
        return 0;
    m_running = true;
    const int rc = QCoreApplication::exec();
    m_running = false;
    return rc;
}

void TApplication::Terminate()
{
    // The flag is needed because exit() only stops a loop that is running: a Terminate before Run
    // would otherwise be lost, and Run checks the flag.
    m_terminated = true;
    QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

void TApplication::HandleException(QObject *sender)
{
    HandleException(sender, describeCurrentException());
}

void TApplication::HandleException(QObject *sender, const TExceptionInfo &e)
{
    // EAbort is silent. An OnException handler replaces the default box, and if that handler
    // throws, its own exception's message is shown instead.
    if (e.className == QLatin1String("EAbort"))
        return;
    if (OnException) {
        try {
            OnException(sender, e);
        } catch (...) {
            ShowException(describeCurrentException().message);
        }
        return;
    }
    ShowException(e.message);
}

void TApplication::ShowException(const QString &message)
{
    ShowErrorBox(errorBoxText(message), Title());
}

void TApplication::ShowException(const std::exception &e)
{
    // The library's own Exception keeps its QString message; any other std::exception has what()
    // decoded as UTF-8.
    if (auto *re = dynamic_cast<const Exception *>(&e))
        ShowException(re->message());
    else
        ShowException(QString::fromUtf8(e.what()));
}

TForm *FindForm(const QString &name)
{
    // Names are compared without case. Registered forms are searched first, then any top-level
    // TForm, so forms built without an Application are found too.
    if (Application)
        for (TForm *f : Application->Forms())
            if (f->objectName().compare(name, Qt::CaseInsensitive) == 0)
                return f;
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<TForm *>(w); f && f->objectName().compare(name, Qt::CaseInsensitive) == 0)
                return f;
    return nullptr;
}

QObject *FindGlobalComponent(const QString &name)
{
    // The name is split at the first dot: "Main.btnOk" finds form "Main", then its component
    // "btnOk". A name without a dot finds the form itself.
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return FindForm(name);
    TForm *f = FindForm(name.left(dot));
    return f ? f->FindComponent(name.mid(dot + 1)) : nullptr;
}

bool stayOnTopWindowShown()
{
    // Without a QApplication there are no widget windows to stay on top.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint))
            return true;
    return false;
}

// ---- TForm --------------------------------------------------------------------------------

TForm::TForm(QWidget *owner) : TWinControl(owner, Qt::Window)
{
    m_color = clBtnFace;
    m_parentColor = false;
    ApplyColor();
    SetFont(TFont());
    applyWindowFlags();
    if (Application)
        Application->formCreated(this);
}

TForm::~TForm()
{
    // OnDestroy runs before the form leaves the list; if it is the main form, leaving ends the
    // application.
    if (OnDestroy)
        guarded([&] { OnDestroy(this); }, this);
    if (Application)
        Application->formDestroyed(this);
}

void TForm::DoCreate()
{
    if (OnCreate)
        guarded([&] { OnCreate(this); }, this);
}

void TForm::SetBounds(int l, int t, int w, int h)
{
    move(l, t);
    // w and h are client sizes, so the outer size grows by the non-client margins.
    SetClientSize(w, h);
}

void TForm::SetClientSize(int w, int h)
{
    // A visible form with equal minimum and maximum sizes has been fixed by showEvent. The fix is
    // lifted so the resize is not refused, then applied again at the new size.
    const bool fixed = minimumSize() == maximumSize() && isVisible();
    if (fixed)
        fixSize(false);
    // Negative sizes are clamped to 0. Client 300×200 with margins left 4, right 4, top 24, bottom
    // 4 gives an outer size of 308×228.
    resize(qMax(0, w) + m_nonClient.left() + m_nonClient.right(), qMax(0, h) + m_nonClient.top() + m_nonClient.bottom());
    if (fixed)
        fixSize(true);
}

void TForm::fixSize(bool fixed)
{
    if (fixed)
        setFixedSize(size());
    else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::SetOwnFrame(bool own)
{
    m_ownFrame = own;
    applyWindowFlags();
}

void TForm::SetNonClientMargins(const QMargins &m)
{
    // The client size is read before the margins change, so the client area keeps its size and the
    // outer size adjusts around it.
    const int cw = ClientWidth(), ch = ClientHeight();
    m_nonClient = m;
    // The client origin is published as a dynamic property alongside the margins.
    setProperty("rptClientOrigin", QPoint(m.left(), m.top()));
    SetClientSize(cw, ch);
    Realign();
}

void TForm::SetBorderStyle(TFormBorderStyle s)
{
    m_borderStyle = s;
    applyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons)
{
    m_borderIcons = icons;
    applyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle s)
{
    m_formStyle = s;
    applyWindowFlags();
}

void TForm::applyWindowFlags()
{
    // The base kind follows the border style. An own frame overrides it with a frameless window.
    // Otherwise CustomizeWindowHint makes only the buttons requested below appear.
    Qt::WindowFlags f;
    switch (m_borderStyle) {
    case bsNone: f = Qt::Window | Qt::FramelessWindowHint; break;
    case bsDialog: f = Qt::Dialog; break;
    case bsToolWindow:
    case bsSizeToolWin: f = Qt::Tool; break;
    default: f = Qt::Window; break;
    }
    if (m_ownFrame)
        f = Qt::Window | Qt::FramelessWindowHint;
    else if (m_borderStyle != bsNone) {
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (m_borderIcons & biSystemMenu)
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        const bool framedMain = m_borderStyle == bsSizeable || m_borderStyle == bsSingle;
        // Minimize and maximize buttons are offered only on sizeable or single-border windows that
        // also have a system menu.
        if (framedMain && (m_borderIcons & biSystemMenu) && (m_borderIcons & biMinimize))
            f |= Qt::WindowMinimizeButtonHint;
        if (framedMain && (m_borderIcons & biSystemMenu) && (m_borderIcons & biMaximize))
            f |= Qt::WindowMaximizeButtonHint;
        if (m_borderIcons & biHelp)
            f |= Qt::WindowContextHelpButtonHint;
    }
    // m_keepAbove is ShowModal's temporary stay-on-top for a modal form opened while another
    // stay-on-top window is visible.
    if (m_formStyle == fsStayOnTop || m_keepAbove)
        f |= Qt::WindowStaysOnTopHint;
    const bool wasVisible = isVisible();
    setWindowFlags(f);
    // Qt hides a visible widget when its window flags change, so it is shown again.
    if (wasVisible)
        show();
}

TWindowState TForm::WindowState() const
{
    const Qt::WindowStates s = windowState();
    // Minimized wins over maximized, and full screen reads as maximized.
    if (s & Qt::WindowMinimized)
        return wsMinimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return wsMaximized;
    return wsNormal;
}

void TForm::SetWindowState(TWindowState s)
{
    // Only the three size bits are cleared; other state bits, such as active, are kept.
    Qt::WindowStates st = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (s == wsMinimized)
        st |= Qt::WindowMinimized;
    else if (s == wsMaximized)
        st |= Qt::WindowMaximized;
    setWindowState(st);
}

void TForm::placeOnShow()
{
    // Placement happens once per form. Any position other than the four centred ones leaves the
    // window where it is.
    if (m_placed)
        return;
    m_placed = true;
    QWidget *ref = nullptr;
    switch (m_position) {
    case poMainFormCenter:
        ref = Application ? Application->MainForm() : nullptr;
        break;
    case poOwnerFormCenter:
        ref = parentWidget() ? parentWidget()->window() : nullptr;
        break;
    case poScreenCenter:
    case poDesktopCenter:
        break;
    default:
        return;
    }
    QRect area;
    if (ref && ref != this && ref->isVisible())
        area = ref->frameGeometry();
    else if (QScreen *scr = QGuiApplication::primaryScreen())
        area = scr->geometry();
    if (area.isEmpty())
        return;
    // Centres on the reference window's frame when that window is visible, otherwise on the
    // primary screen. A 400×300 form on a 1920×1080 screen lands at (760, 390). expandedTo keeps
    // at least the widget size if the frame is not known yet.
    const QSize outer = frameGeometry().size().expandedTo(size());
    move(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
}

void TForm::Show()
{
    show();
    raise();
    activateWindow();
}

TModalResult TForm::ShowModal()
{
    // Throws when already modal or already visible, before any state is changed.
    if (m_modal || isVisible())
        throw Exception(QStringLiteral("Cannot make a visible window modal"));
    // The form may be deleted while the nested loop runs; the QPointer detects that, and the
    // answer is then mrCancel.
    QPointer<TForm> self(this);
    m_modal = true;
    m_modalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    // A modal window under a stay-on-top window could not be seen nor answered.
    const bool keepAbove = m_formStyle != fsStayOnTop && stayOnTopWindowShown();
    if (keepAbove != m_keepAbove) {
        m_keepAbove = keepAbove;
        applyWindowFlags();
    }
    Show();
    QEventLoop loop;
    m_loop = &loop;
    TCloseAction action = caHide;
    for (;;) {
        // The loop is entered only while nothing has been decided, so a result set during Show, or
        // a terminated application, does not block here.
        if (self && m_modalResult == mrNone && !(Application && Application->Terminated()))
            loop.exec(QEventLoop::DialogExec);
        if (!self)
            return mrCancel;
        // Termination with no result counts as Cancel.
        if (Application && Application->Terminated() && m_modalResult == mrNone)
            m_modalResult = mrCancel;
        if (m_modalResult == mrNone)
            continue;
        // The close handlers may keep the window open.
        action = caNone;
        // A close handler that throws counts like a veto, and the modal loop starts again.
        if (!guarded([&] { action = closeProtocol(); }, this) || action == caNone) {
            // While terminating, a veto still ends the modal loop with the result already set.
            if (Application && Application->Terminated())
                break;
            m_modalResult = mrNone;
            continue;
        }
        break;
    }
    m_loop = nullptr;
    const TModalResult result = m_modalResult;
    hide();
    setWindowModality(Qt::NonModal);
    m_modal = false;
    if (action == caFree)
        Release();
    return result;
}

void TForm::SetModalResult(TModalResult r)
{
    m_modalResult = r;
    // Only a non-None result on a running modal form ends the loop; mrNone merely clears the
    // result.
    if (m_modal && r != mrNone && m_loop)
        m_loop->quit();
}

TCloseAction TForm::closeProtocol()
{
    // A CloseQuery veto means caNone. Otherwise OnClose starts from caHide and may change it.
    if (!CloseQuery())
        return caNone;
    TCloseAction action = caHide;
    DoClose(action);
    return action;
}

bool TForm::CloseQuery()
{
    bool can = true;
    if (OnCloseQuery)
        OnCloseQuery(this, can);
    return can;
}

void TForm::DoClose(TCloseAction &action)
{
    if (OnClose)
        OnClose(this, action);
}

void TForm::Close()
{
    // A modal form's own loop runs the close protocol, so here it is only told to cancel.
    if (m_modal) {
        SetModalResult(mrCancel);
        return;
    }
    // Through the window system's close, so that a subclass's closeEvent sees it too.
    m_inClose = true;
    m_closeError = nullptr;
    if (isVisible()) {
        close();
    } else {
        // A window that was never shown (closed during its own creation, as an
        // unattended run does) may have a window handle without a platform window, and
        // QWindow::close() then returns without any close event: run the protocol here.
        QCloseEvent ev;
        QCoreApplication::sendEvent(this, &ev);
    }
    m_inClose = false;
    // An exception stored by closeEvent is rethrown to the caller of Close once the flag is reset.
    if (std::exception_ptr err = std::exchange(m_closeError, nullptr))
        std::rethrow_exception(err);
}

void TForm::closeEvent(QCloseEvent *e)
{
    // A window-system close of a modal form becomes mrCancel; ShowModal then runs the protocol.
    if (m_modal) {
        e->ignore();
        SetModalResult(mrCancel);
        return;
    }
    TCloseAction action = caNone;
    if (m_inClose) {
        // A Close() from code: a failing handler's exception goes back to that caller.
        try {
            action = closeProtocol();
        } catch (...) {
            m_closeError = std::current_exception();
            action = caNone;
        }
    } else if (!guarded([&] { action = closeProtocol(); }, this)) {
        action = caNone;
    }
    if (action == caNone) {
        e->ignore();
        return;
    }
    const bool isMain = Application && Application->MainForm() == this;
    // Closing the main form terminates the application whatever action was chosen.
    if (isMain)
        Application->Terminate();
    switch (action) {
    case caMinimize:
        // A secondary form asked to minimize stays open, minimized. The main form is closed
        // instead, since the application is ending.
        if (!isMain) {
            e->ignore();
            SetWindowState(wsMinimized);
            return;
        }
        e->accept();
        break;
    case caFree:
        e->accept();
        Release();
        break;
    default:
        e->accept();
        break;
    }
}

// Deletion is deferred so the code that asked for it can finish first.
void TForm::Release() { deleteLater(); }

QWidget *TForm::ActiveControl() const
{
    QWidget *f = focusWidget();
    // A focus widget outside this form's tree does not count.
    return (f && isAncestorOf(f)) ? f : nullptr;
}

void TForm::SetActiveControl(QWidget *w)
{
    if (w)
        w->setFocus(Qt::OtherFocusReason);
}

// Breadth-first over the QObject tree, comparing names without case, so the match nearest the form
// wins. Nested forms and everything below them are skipped. An empty name finds nothing.
QObject *TForm::FindComponent(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    QList<QObject *> queue{const_cast<TForm *>(this)};
    while (!queue.isEmpty()) {
        QObject *o = queue.takeFirst();
        for (QObject *c : o->children()) {
            if (qobject_cast<TForm *>(c))
                continue;   // another window's components are its own
            if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
                return c;
            queue << c;
        }
    }
    return nullptr;
}

bool TForm::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::WindowActivate:
        if (OnActivate)
            guarded([&] { OnActivate(this); }, this);
        break;
    case QEvent::WindowDeactivate:
        if (OnDeactivate)
            guarded([&] { OnDeactivate(this); }, this);
        break;
    default:
        break;
    }
    // The handlers run first; the base class handles the event either way.
    return TWinControl::event(e);
}

void TForm::showEvent(QShowEvent *e)
{
    placeOnShow();
    // Single, dialog and tool-window borders are fixed at the size the form has when it is shown.
    if (m_borderStyle == bsSingle || m_borderStyle == bsDialog || m_borderStyle == bsToolWindow)
        fixSize(true);
    TWinControl::showEvent(e);
    if (OnShow)
        guarded([&] { OnShow(this); }, this);
}

void TForm::hideEvent(QHideEvent *e)
{
    TWinControl::hideEvent(e);
    if (OnHide)
        guarded([&] { OnHide(this); }, this);
}

void TForm::keyPressEvent(QKeyEvent *e)
{
    // Keys no control took: Enter presses the focused or the default button, Esc the
    // cancel button.
    const bool enter = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier);
    const bool esc = e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier;
    if (enter || esc) {
        TButton *target = nullptr;
        if (enter)
            target = qobject_cast<TButton *>(focusWidget());
        if (!target) {
            for (TButton *b : findChildren<TButton *>()) {
                // Buttons that sit in another window under this form, or are hidden or disabled,
                // are skipped.
                if (b->window() != this || !b->isVisible() || !b->isEnabled())
                    continue;
                if ((enter && b->Default()) || (esc && b->Cancel())) {
                    target = b;
                    break;
                }
            }
        }
        if (target) {
            e->accept();
            guarded([&] { target->Click(); }, target);
            return;
        }
    }
    // Other keys, and Enter or Esc with no button to press, go on to the base class.
    TWinControl::keyPressEvent(e);
}

} // namespace rpt
