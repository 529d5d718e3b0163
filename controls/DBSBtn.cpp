/*
 * Implements the data-aware speed button: it watches a data source through its link, enables
 * itself by comparing the dataset's present conditions with its disable reasons, and on a click
 * runs the one dataset operation its button type selects. A click passes through the confirmation
 * question, the before-action handler, the operation and the after-action handler, in that order.
 * Prior and Next buttons repeat while held, driven by a timer shared by the mouse handlers,
 * painting and the tick itself. At design time the button renames itself after its type, and its
 * properties are listed for form reading and writing, with standard glyphs taken from the
 * program's resources.
 */
#include "controls/DBSBtn.h"

#include "controls/DRefresh.h"
#include "platform/forms/FormFile.h"

#include <QDirIterator>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <utility>

// Outside any namespace, as the resource initialiser must be.
static void initGlyphResources()
{
    Q_INIT_RESOURCE(dbglyphs);
}

namespace rpt {

namespace {

// Lower-cased base name -> resource path, of every image in the program's resources.
const QHash<QString, QString> &resourceImages()
{
    // Built once, on the first call. Keys drop the directory and the last extension and are
    // lower-cased, so ":/x/dbn_first.png" is found as "dbn_first"; when two files share a base
    // name, the one listed last wins.
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        QDirIterator it(QStringLiteral(":/"), QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo fi(path);
            if (fi.isFile())
                m.insert(fi.completeBaseName().toLower(), path);
        }
        return m;
    }();
    return map;
}

bool isPositiveNumber(const QString &s, int *value)
{
    // Only plain ASCII digits pass, so "+5", " 5" and "" fail; "0" and "00" fail the value check
    // and a number too large for int fails the conversion, while "007" gives 7. *value is written
    // only on success.
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    const int v = s.toInt(&ok);
    if (!ok || v <= 0)
        return false;
    *value = v;
    return true;
}

} // namespace

namespace {
// Registers the class by name during static initialisation, before any form is read;
// GetPublishedProperties names the flag so it stays referenced.
const bool registered = [] {
    RegisterComponentClass(QStringLiteral("TDBSpeedButton"),
                           [](QObject *parent) { return new TDBSpeedButton(qobject_cast<QWidget *>(parent)); });
    return true;
}();
} // namespace

QImage LoadResourceGlyph(const QString &resourceName)
{
    // The resources are registered once, before resourceImages builds its map from them on the
    // first lookup; the map is built only once, so glyphs registered after it would never appear
    // in it.
    static const bool init = [] {
        initGlyphResources();
        return true;
    }();
    Q_UNUSED(init);
    // The lookup ignores case; an unknown name gives a null image.
    const QString path = resourceImages().value(resourceName.toLower());
    return path.isEmpty() ? QImage() : QImage(path);
}

TCustomDBSpeedButton::TCustomDBSpeedButton(QWidget *parent, const QString &name)
    : TSpeedButton(parent, name), m_dataLink(std::make_unique<TDBBtnDataLink>())
{
    // The caption stays empty unless set; it does not follow the name.
    m_dataLink->OnEditingChanged = [this] { UpdateEnabled(); };
    // All three link notifications rerun the enable rule, record moves included.
    m_dataLink->OnDataSetChanged = [this] { UpdateEnabled(); };
    m_dataLink->OnActiveChanged = [this] { UpdateEnabled(); };
    m_language = DefaultButtonLanguage();
    // Installs its own glyph-change handler and keeps the one it replaces, which glyphChanged
    // calls after marking the glyph custom.
    m_glyphChange = std::exchange(OnGlyphChange, [this](QObject *s) { glyphChanged(s); });
    // Seeds the last seen state so the first enabled change is compared against the real one.
    m_lastEnabled = Enabled();
}

TCustomDBSpeedButton::~TCustomDBSpeedButton()
{
    Destroying();
    // The repeat timer is released before the parked one is deleted, because releasing it during a
    // running tick moves it into m_deadTimer.
    releaseRepeatTimer();
    delete std::exchange(m_deadTimer, nullptr);
    m_dataLink.reset();
    // Gives a still-living menu item back its own click handler and drops its free notification.
    SetMenuItem(nullptr);
}

void TCustomDBSpeedButton::SetEnabled(bool e)
{
    setEnabled(e);
    // enabledChanged is also reached through changeEvent; the second call finds no change against
    // m_lastEnabled and returns.
    enabledChanged();
}

void TCustomDBSpeedButton::changeEvent(QEvent *e)
{
    TSpeedButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange)
        enabledChanged();
}

// The enabled-changed message: a change made outside the rule becomes RuntimeEnabled
// and hands the decision back to the rule.
void TCustomDBSpeedButton::enabledChanged()
{
    const bool now = Enabled();
    if (now == m_lastEnabled)
        return;
    m_lastEnabled = now;
    // Changes made by the rule itself, while loading or while being destroyed, are recorded but
    // leave RuntimeEnabled alone. Example: outside code disables the button, RuntimeEnabled
    // becomes false and the rule stops acting; enabling it again turns the rule back on and
    // reevaluates at once.
    if (m_updating || InState(csLoading) || InState(csDestroying))
        return;
    m_runtimeEnabled = now;
    UpdateEnabled();
}

QString TCustomDBSpeedButton::GetNamePrefix() const
{
    return QStringLiteral("dbSBtn");
}

void TCustomDBSpeedButton::UpdateEnabled()
{
    if (InState(csDesigning) || InState(csDestroying) || !m_runtimeEnabled)
        return;
    m_updating = true;
    // Clears m_updating on every exit, an exception included, so later outside changes are still
    // recognised.
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_updating};
    const bool was = Enabled();
    bool enable = false;
    TDataSet *ds = m_dataLink->DataSet();
    // Without an active link and a dataset the button is disabled.
    if (m_dataLink->Active() && ds) {
        TDBBDisableReasons present;
        if (ds->BOF())
            present << drBOF;
        if (ds->Eof())
            present << drEOF;
        if (!ds->CanModify())
            present << drReadonly;
        // Example: an empty dataset is at both BOF and EOF, giving drBOF, drEOF and drEmpty; a
        // Next button, whose defaults are drEOF, drEditing and drEmpty, then shares a reason and
        // is disabled.
        if (ds->BOF() && ds->Eof())
            present << drEmpty;
        // Exactly one of drEditing and drNotEditing is always present, so Post and Cancel, with
        // drNotEditing by default, are enabled only while editing.
        present << (m_dataLink->Editing() ? drEditing : drNotEditing);
        enable = !present.intersects(m_disableReasons);
    }
    SetEnabled(enable);
    if (TMenuItem *item = MenuItem())
        item->SetEnabled(enable);
    // The handler is told only when the state actually changed.
    if (Enabled() != was && OnEnabledChanged)
        OnEnabledChanged(this);
}

void TCustomDBSpeedButton::Click()
{
    TSpeedButton::Click();
    DoAction();
}

void TCustomDBSpeedButton::GetQuestion(QString &question, TMsgDlgButtons &buttons, int &helpCtx)
{
    // Only a Delete button with ConfirmDelete set has a default question; a handler may set any
    // question, buttons and help context, and an empty question means no dialog.
    question = (m_buttonType == nbDelete && m_confirmDelete) ? QString::fromLatin1(msg::DeleteRecordQuestion) : QString();
    buttons = mbOKCancel;
    helpCtx = 0;
    if (OnGetQuestion)
        OnGetQuestion(this, question, buttons, helpCtx);
}

bool TCustomDBSpeedButton::ConfirmAction()
{
    QString question;
    TMsgDlgButtons buttons;
    int helpCtx = 0;
    GetQuestion(question, buttons, helpCtx);
    if (question.isEmpty())
        return true;
    const TModalResult r = MessageDlg(question, mtConfirmation, buttons, helpCtx);
    // Any answer other than OK or Yes cancels the action.
    return r == mrOk || r == mrYes;
}

void TCustomDBSpeedButton::DoBeforeAction(bool &actionIsDone)
{
    if (OnBeforeAction && !InState(csDesigning))
        OnBeforeAction(this, actionIsDone);
}

void TCustomDBSpeedButton::DoAction()
{
    if (!ConfirmAction())
        return;
    // A custom button starts as done, so it runs no dataset operation; a before-action handler can
    // set the flag to skip the built-in one.
    bool actionIsDone = m_buttonType == nbCustom;
    bool error = false;
    try {
        DoBeforeAction(actionIsDone);
        TDataSource *src = DataSource();
        // A missing or inactive source skips the operation, but the after-action handler still
        // runs.
        if (!actionIsDone && src && src->State() != dsInactive) {
            TDataSet *ds = src->DataSet();
            switch (m_buttonType) {
            case nbFirst: ds->First(); break;
            case nbPrior: ds->Prior(); break;
            case nbNext: ds->Next(); break;
            case nbLast: ds->Last(); break;
            case nbInsert: ds->Insert(); break;
            case nbAppend: ds->Append(); break;
            case nbDelete: ds->Delete(); break;
            case nbEdit: ds->Edit(); break;
            case nbPost: ds->Post(); break;
            case nbCancel: ds->Cancel(); break;
            case nbRefresh: RefreshDataSet(ds); break;
            case nbCustom: break;
            }
        }
        error = false;
    } catch (...) {
        // With an after-action handler, it sees error set: clearing it swallows the exception and
        // ends the call, leaving it set rethrows. Without a handler the exception always
        // propagates.
        if (OnAfterAction) {
            error = true;
            OnAfterAction(this, error);
            if (!error)
                return;
        }
        throw;
    }
    if (OnAfterAction)
        OnAfterAction(this, error);
}

void TCustomDBSpeedButton::SetDataButtonType(TDBButtonType t)
{
    // Setting the same type again or an ordinal out of range is ignored.
    if (t == m_buttonType || int(t) >= DBButtonTypeCount)
        return;
    // Renamed before m_buttonType changes, since autoName recognises an automatic name by the old
    // type.
    if (InState(csDesigning))
        autoName(t);
    // While a form is read only the type and its default reasons are set; hint, glyph and enabled
    // state come from the stored values and from Loaded.
    if (InState(csLoading) || InState(csReading)) {
        m_buttonType = t;
        m_disableReasons = defaultDisableReasons(t);
        return;
    }
    SetEnabled(true);
    // A custom type marks the glyph as the button's own, so it is written to the form.
    if (t == nbCustom)
        m_customGlyph = true;
    else if (Hint().isEmpty() || isStandardHint(Hint(), m_language))
        SetHint(standardHint(t, m_language));
    // Off and on again: each change runs the rule (under the old type) and keeps
    // RuntimeEnabled in step, as a change from outside would.
    SetEnabled(false);
    SetEnabled(true);
    m_buttonType = t;
    // Standard types get their glyph and default reasons back; a custom type keeps the reasons it
    // had.
    if (t != nbCustom) {
        loadStandardGlyph();
        m_disableReasons = defaultDisableReasons(t);
    }
}

void TCustomDBSpeedButton::SetLanguage(TDBButtonLanguage l)
{
    if (l == m_language || int(l) >= DBButtonLanguageCount)
        return;
    // A hint the user wrote is kept; only an empty or standard hint is translated.
    if (m_buttonType != nbCustom && (Hint().isEmpty() || isStandardHint(Hint(), m_language)))
        SetHint(standardHint(m_buttonType, l));
    m_language = l;
    SetDefaultButtonLanguage(l);
}

void TCustomDBSpeedButton::loadStandardGlyph()
{
    if (m_buttonType == nbCustom)
        return;
    try {
        // The resource key is "dbn_" plus the glyph key, so Append loads the same picture as
        // Insert; a null image leaves the glyph unchanged.
        const QImage img = LoadResourceGlyph(QStringLiteral("dbn_%1").arg(glyphKey(m_buttonType)));
        if (img.isNull())
            return;
        SetGlyph(img);
        SetNumGlyphs(2);
        // Cleared after SetGlyph, so if SetGlyph raises the glyph-change handler, which marks the
        // glyph custom, the standard glyph does not stay marked custom.
        m_customGlyph = false;
    } catch (...) {
        // A missing or broken picture leaves the glyph as it was.
    }
}

void TCustomDBSpeedButton::glyphChanged(QObject *sender)
{
    m_customGlyph = true;
    if (m_glyphChange)
        m_glyphChange(sender);
}

void TCustomDBSpeedButton::SetDataSource(TDataSource *ds)
{
    // The old source stops notifying this button, unless the same one is set again.
    if (m_notifiedSource && m_notifiedSource != ds)
        RemoveFreeNotification(m_notifiedSource);
    m_dataLink->SetDataSource(ds);
    // While loading, the rule waits for Loaded.
    if (!InState(csLoading))
        UpdateEnabled();
    m_notifiedSource = ds;
    if (ds)
        FreeNotification(ds);
}

void TCustomDBSpeedButton::Notification(QObject *component, TOperation operation)
{
    TSpeedButton::Notification(component, operation);
    if (operation != opRemove || !component)
        return;
    // m_notifiedSource is cleared first so SetDataSource does not remove a notification from the
    // source being destroyed.
    if (component == m_notifiedSource) {
        m_notifiedSource = nullptr;
        SetDataSource(nullptr);
    }
    if (component == m_menuItem) {
        // The item is going: nothing to restore on it.
        m_menuItem = nullptr;
        m_menuItemAlive = nullptr;
        m_menuItemClick = {};
    }
}

void TCustomDBSpeedButton::SetMenuItem(TMenuItem *item)
{
    if (item == m_menuItem)
        return;
    // At design time the item's click handler is left alone; at run time it is replaced and the
    // previous one saved for menuItemClick and for restoring later.
    if (!InState(csDesigning)) {
        if (m_menuItem) {
            if (m_menuItemAlive)
                m_menuItem->OnClick = std::move(m_menuItemClick);
            RemoveFreeNotification(m_menuItem);
        }
        m_menuItemClick = {};
        if (item) {
            m_menuItemClick = std::exchange(item->OnClick, [this](QObject *s) { menuItemClick(s); });
        }
    }
    m_menuItem = item;
    m_menuItemAlive = item;
    // Also an item of another owner: its destruction uncouples it.
    if (item && !InState(csDestroying))
        FreeNotification(item);
}

void TCustomDBSpeedButton::menuItemClick(QObject *sender)
{
    Click();
    // The button's click and action run before the item's own handler.
    if (m_menuItemClick)
        m_menuItemClick(sender);
}

void TCustomDBSpeedButton::GetPublishedProperties(TPropertyList &list)
{
    Q_UNUSED(registered);
    TSpeedButton::GetPublishedProperties(list);
    // A standard glyph is loaded again at run time; only a glyph of its own is stored.
    const auto glyph = findProperty(list, QStringLiteral("Glyph"));
    if (glyph != list.end())
        glyph->Stored = [this] { return !Glyph().isNull() && (m_buttonType == nbCustom || m_customGlyph); };
    // ConfirmDelete defaults to true; the DataButtonType and Language setters return false for an
    // unknown name and leave the value unchanged.
    list << boolProperty(QStringLiteral("ConfirmDelete"), [this] { return m_confirmDelete; },
                         [this](bool v) { SetConfirmDelete(v); }, true)
         << identProperty(QStringLiteral("DataButtonType"), [this] { return buttonTypeName(m_buttonType); },
                          [this](const QString &n) {
                              TDBButtonType t;
                              if (!buttonTypeFromName(n, &t))
                                  return false;
                              SetDataButtonType(t);
                              return true;
                          })
         << identProperty(
                QStringLiteral("Language"), [this] { return buttonLanguageName(m_language); },
                [this](const QString &n) {
                    TDBButtonLanguage l;
                    if (!buttonLanguageFromName(n, &l))
                        return false;
                    SetLanguage(l);
                    return true;
                },
                buttonLanguageName(blUSEnglish))
         << referenceProperty(QStringLiteral("DataSource"), [this] { return DataSource(); },
                              [this](QObject *o) {
                                  // A null reference clears the source; an object of another class
                                  // fails the read.
                                  auto *ds = qobject_cast<TDataSource *>(o);
                                  if (o && !ds)
                                      throw EReadError(QStringLiteral("%1 is not a data source").arg(o->objectName()));
                                  SetDataSource(ds);
                              })
         << referenceProperty(QStringLiteral("MenuItem"), [this] { return MenuItem(); },
                              [this](QObject *o) {
                                  auto *item = qobject_cast<TMenuItem *>(o);
                                  if (o && !item)
                                      throw EReadError(QStringLiteral("%1 is not a menu item").arg(o->objectName()));
                                  SetMenuItem(item);
                              })
         << eventProperty(QStringLiteral("OnGetQuestion"), &OnGetQuestion)
         << eventProperty(QStringLiteral("OnBeforeAction"), &OnBeforeAction)
         << eventProperty(QStringLiteral("OnAfterAction"), &OnAfterAction);
    // The getter lists names in ordinal order; the setter parses them as one set, so any unknown
    // name makes it return false and keeps the old reasons.
    TPropertyInfo reasons = setOfProperty(
        QStringLiteral("DisableReasons"),
        [this] {
            QStringList items;
            for (int i = 0; i <= int(drEmpty); ++i)
                if (m_disableReasons.contains(TDBBDisableReason(i)))
                    items << disableReasonName(TDBBDisableReason(i));
            return items;
        },
        [this](const QStringList &items) {
            TDBBDisableReasons r;
            if (!disableReasonsFromString(formSet(items), &r))
                return false;
            SetDisableReasons(r);
            return true;
        });
    list << reasons << eventProperty(QStringLiteral("OnEnabledChanged"), &OnEnabledChanged);
}

void TCustomDBSpeedButton::DefineProperties(TFiler &filer)
{
    TSpeedButton::DefineProperties(filer);
    // Storing RuntimeEnabled lets a button disabled from code stay disabled after the form is
    // loaded.
    filer.DefineProperty(
        QStringLiteral("RuntimeEnabled"), [this](const TFormValue &v) { m_runtimeEnabled = v.toBool(); },
        [this] { return formBool(m_runtimeEnabled); }, true);
}

void TCustomDBSpeedButton::Loaded()
{
    TSpeedButton::Loaded();
    // A glyph read from the form is kept; otherwise the standard one is loaded.
    if (Glyph().isNull())
        loadStandardGlyph();
    // The stored RuntimeEnabled is applied before the rule, which then does nothing when it is
    // false.
    SetEnabled(m_runtimeEnabled);
    UpdateEnabled();
}

// ---- repeat while held --------------------------------------------------------------------

void TCustomDBSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TSpeedButton::MouseDown(button, shift, x, y);
    // Only a left press on Prior or Next starts a timer, and only one at a time; the first repeat
    // comes after 400 ms.
    if (button == mbLeft && !m_repeatTimer && buttonRepeats(m_buttonType)) {
        m_repeatTimer = new QTimer(this);
        m_repeatTimer->setInterval(400);
        connect(m_repeatTimer, &QTimer::timeout, this, [this] { RepeatTick(); });
        m_repeatTimer->start();
    }
}

void TCustomDBSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    // The release click may fail; the timer goes either way, or it would tick on.
    try {
        TSpeedButton::MouseUp(button, shift, x, y);
    } catch (...) {
        releaseRepeatTimer();
        throw;
    }
    releaseRepeatTimer();
}

void TCustomDBSpeedButton::RepeatTick()
{
    if (!m_repeatTimer)
        return;
    // The depth counts ticks still running, as when Click opens a question box whose event loop
    // delivers the mouse release.
    ++m_tickDepth;
    // Later repeats come every 100 ms.
    m_repeatTimer->setInterval(100);
    try {
        Click();
    } catch (...) {
        releaseRepeatTimer();
        // A failing click stops the repeat and is handled here instead of leaving the timer's
        // slot.
        handleCurrentException(this);
    }
    // Only the outermost tick frees a parked timer, and with deleteLater, because its timeout
    // signal is still being delivered.
    if (--m_tickDepth == 0 && m_deadTimer)
        std::exchange(m_deadTimer, nullptr)->deleteLater();
}

void TCustomDBSpeedButton::releaseRepeatTimer()
{
    QTimer *t = std::exchange(m_repeatTimer, nullptr);
    if (!t)
        return;
    t->stop();
    // Disconnected so the timer cannot call RepeatTick again.
    t->disconnect(this);
    // A timer parked earlier is deleted when this one takes its place.
    if (m_tickDepth > 0) {
        // Its tick is still running (a question box is open, or the click failed):
        // free it once the tick has returned.
        delete std::exchange(m_deadTimer, t);
    } else {
        delete t;
    }
}

void TCustomDBSpeedButton::Paint(QPainter &p)
{
    // While a timer exists it follows the drawn state: painted up pauses it, painted down resumes
    // it.
    if (m_repeatTimer) {
        const bool pressed = m_state == bsDown;
        if (pressed && !m_repeatTimer->isActive())
            m_repeatTimer->start();
        else if (!pressed && m_repeatTimer->isActive())
            m_repeatTimer->stop();
    }
    TSpeedButton::Paint(p);
}

// ---- automatic names ------------------------------------------------------------------------

QString TCustomDBSpeedButton::typeName(TDBButtonType t) const
{
    // For nbNext this is "dbSBtnNext"; nbCustom has an empty suffix, giving the prefix alone.
    return GetNamePrefix() + nameSuffix(t);
}

void TCustomDBSpeedButton::autoName(TDBButtonType newType)
{
    try {
        // A leading T in either case is dropped, so TDBSpeedButton gives DBSpeedButton.
        QString base = ComponentClassName(this);
        if (base.startsWith(QLatin1Char('T'), Qt::CaseInsensitive))
            base = base.mid(1);
        const QString current = Name();
        const QString curType = typeName(m_buttonType);
        auto numberAfter = [&](const QString &stem, int *n) {
            return current.startsWith(stem) && isPositiveNumber(current.mid(stem.size()), n);
        };
        int number = 0;
        int dummy = 0;
        // A name is automatic if it is the class base, the old type name, or either followed by a
        // positive number; any other name is the user's and is kept.
        const bool automatic = current == base || current == curType || numberAfter(base, &dummy)
            || numberAfter(curType, &dummy);
        if (!automatic)
            return;
        if (!numberAfter(base, &number) && !numberAfter(curType, &number))
            number = 0;
        // Example: changing dbSBtnNext2 to Prior tries dbSBtnPrior, then if taken dbSBtnPrior2,
        // dbSBtnPrior3 and on; a custom button tries the base followed by 1 first.
        const QString stem = newType == nbCustom ? base : typeName(newType);
        QString candidate = newType == nbCustom ? base + QLatin1Char('1') : stem;
        const QObject *owner = ComponentOwner();
        // Without an owner the first candidate is taken unchecked.
        if (owner && FindComponent(owner, candidate)) {
            for (int n = number == 0 ? 1 : number;; ++n) {
                // Reaching 65 ends the search with the name unchanged.
                if (n == 65)
                    return;
                candidate = stem + QString::number(n);
                if (!FindComponent(owner, candidate))
                    break;
            }
        }
        if (candidate != current)
            SetName(candidate);
    } catch (...) {
        // The name stays as it was.
    }
}

} // namespace rpt
