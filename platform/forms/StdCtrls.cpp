/*
 * Implements a label that paints its own caption and can resize to fit it, plus edit, memo and
 * combo boxes that send changes through the same virtual hooks. Before a key, paste, drop or list
 * choice changes the text, BeforeUserEdit is asked unless UserEditStarted already holds. A refusal
 * beeps and drops the key or choice. After a user change UserChanged runs, and OnChange reports
 * changes to the owner. Each call to these runs inside guarded. Edit and combo text is capped by
 * TAnsiLengthValidator, whose previous field each box keeps equal to its current text, so the next
 * validation can tell what was inserted.
 */
#include "platform/forms/StdCtrls.h"

#include "platform/forms/Form.h"
#include "platform/core/CodePage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMimeData>
#include <QPainter>

namespace rpt {

namespace {

// Keys with which the user changes the text of an edit box.
bool isEditingKey(const QKeyEvent *e, bool multiLine)
{
    // Standard key sequences are matched first, so the platform's own bindings for cut, paste,
    // undo and delete count as edits.
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Undo)
        || e->matches(QKeySequence::Redo) || e->matches(QKeySequence::Delete)
        || e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord))
        return true;
    switch (e->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    case Qt::Key_Insert:
        return e->modifiers() & Qt::ShiftModifier;   // Shift+Insert pastes
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter counts as an edit only in a multi-line box, where it inserts a line break.
        return multiLine;
    default:
        break;
    }
    // Past the keys above, any key held with Ctrl, Alt or Meta is a shortcut, even when it
    // produces text.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString t = e->text();
    // Only a printable first character counts as typing; control characters such as Tab or Escape
    // do not.
    return !t.isEmpty() && t.at(0).isPrint();
}

// Any alignment other than right or centre, including taLeftJustify, maps to AlignLeft.
int hAlign(TAlignment a)
{
    switch (a) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

// Longest prefix of s whose code page 950 form takes at most maxBytes; characters are
// never split and are kept as typed.
QString fitPrefix(const QString &s, qsizetype maxBytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < s.size()) {
        // A high surrogate is taken together with the unit after it, so the pair is never split; a
        // high surrogate at the very end is taken alone.
        const qsizetype len = (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
        const qsizetype w = cp950::byteLength(QStringView(s).mid(i, len));
        // Stops at the first character that would pass the limit. For example, with maxBytes 5,
        // "AB中文" gives 1, 2, 4 bytes used, then 6 > 5, so the result is "AB中".
        if (used + w > maxBytes)
            break;
        used += w;
        i += len;
    }
    return s.left(i);
}

} // namespace

// ---- TLabel -------------------------------------------------------------------------------

TLabel::TLabel(QWidget *parent, const QString &name) : TControlT<QWidget>(parent)
{
    setObjectName(name);
    m_parentColor = true;
    // Default size; with AutoSize on, the first caption replaces it.
    resize(32, 13);
}

void TLabel::SetCaption(const QString &c)
{
    m_caption = c;
    // Bounds are recomputed before update, so the repaint uses the new size.
    adjustBounds();
    update();
}

void TLabel::SetAutoSize(bool a)
{
    m_autoSize = a;
    adjustBounds();
}

void TLabel::SetWordWrap(bool w)
{
    m_wordWrap = w;
    adjustBounds();
    update();
}

void TLabel::SetTransparent(bool t)
{
    m_transparent = t;
    // Transparency only changes whether the background is filled (FillsBackground), so colours are
    // reapplied and the size is left alone.
    ApplyColor();
}

void TLabel::SetShowAccelChar(bool s)
{
    m_showAccel = s;
    adjustBounds();
    update();
}

int TLabel::textFlags() const
{
    // Measuring and painting both use these flags, so the measured size matches what is drawn.
    int f = hAlign(m_alignment);
    switch (m_layout) {
    case tlCenter: f |= Qt::AlignVCenter; break;
    case tlBottom: f |= Qt::AlignBottom; break;
    default: f |= Qt::AlignTop; break;
    }
    f |= m_wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    if (m_showAccel)
        f |= Qt::TextShowMnemonic;
    return f;
}

QSize TLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    const QString t = DisplayText();
    // A wrapping label is measured at its current width, at least 1 pixel. Otherwise the
    // 100000-pixel width means the text never wraps.
    const int wrapWidth = m_wordWrap ? qMax(1, width()) : 100000;
    // Vertical alignment is removed, so the measured rectangle starts at the top and its height is
    // the text's own. An empty caption is measured as a space, so it keeps one line's height.
    QRect r = fm.boundingRect(QRect(0, 0, wrapWidth, 100000), textFlags() & ~(Qt::AlignVCenter | Qt::AlignBottom), t.isEmpty() ? QStringLiteral(" ") : t);
    // An empty caption gives width 0 and the height of one line.
    return QSize(t.isEmpty() ? 0 : r.width(), r.height());
}

void TLabel::adjustBounds()
{
    if (!m_autoSize)
        return;
    const QSize s = sizeHint();
    // A right-justified single-line label keeps its right edge. For example, x 100, width 50 and a
    // new text width of 80 give x 70, width 80.
    if (m_alignment == taRightJustify && !m_wordWrap) {
        const int right = x() + width();
        setBounds(this, right - s.width(), y(), s.width(), s.height());
    } else {
        // A wrapping label keeps its width and takes only the new height.
        setBounds(this, x(), y(), m_wordWrap ? width() : s.width(), s.height());
    }
}

void TLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QString t = DisplayText();
    if (t.isEmpty())
        return;
    p.setFont(font());
    const int flags = textFlags();
    // A disabled label is drawn embossed: highlight text offset by one pixel, then shadow text on
    // top.
    if (!isEnabled()) {
        p.setPen(toQColor(clBtnHighlight));
        p.drawText(rect().translated(1, 1), flags, t);
        p.setPen(toQColor(clBtnShadow));
        p.drawText(rect(), flags, t);
        return;
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), flags, t);
}

void TLabel::mouseReleaseEvent(QMouseEvent *e)
{
    TControlT<QWidget>::mouseReleaseEvent(e);
    // OnClick fires only when the left button is released inside the label, so dragging off before
    // releasing cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick)
        guarded([&] { OnClick(this); }, this);
}

void TLabel::mouseDoubleClickEvent(QMouseEvent *e)
{
    TControlT<QWidget>::mouseDoubleClickEvent(e);
    if (OnDblClick)
        guarded([&] { OnDblClick(this); }, this);
}

// ---- byte limit ---------------------------------------------------------------------------

bool TAnsiLengthValidator::fitInsertion(const QString &before, QString &text, int &cursor, int maxBytes)
{
    // A limit of 0 or less, or a text that already fits, is accepted unchanged.
    if (maxBytes <= 0 || cp950::byteLength(text) <= maxBytes)
        return true;
    const int n = int(text.size());
    const int m = int(before.size());
    cursor = qBound(0, cursor, n);
    // a becomes the length of the common prefix, never past the cursor, since an insertion ends at
    // the cursor.
    int a = 0;
    while (a < m && a < n && a < cursor && before.at(a) == text.at(a))
        ++a;
    int b = 0;
    // b becomes the common suffix length, never overlapping the prefix or reaching left of the
    // cursor. For example, before "abc", text "abXYc", cursor 4 give a 2, b 1, so the inserted
    // text is "XY", head "ab" and tail "c".
    while (b < m - a && b < n - a && n - b > cursor && before.at(m - 1 - b) == text.at(n - 1 - b))
        ++b;
    const QString inserted = text.mid(a, n - b - a);
    if (inserted.isEmpty())
        return true;   // only deletions: the text got shorter
    const QString head = text.left(a);
    const QString tail = text.right(b);
    // room is the number of bytes left for the insertion once the kept text is counted.
    const qsizetype room = maxBytes - cp950::byteLength(QString(head + tail));
    // The kept text alone fills the limit, so nothing of the insertion fits.
    if (room <= 0)
        return false;
    const QString fit = fitPrefix(inserted, room);
    if (fit.isEmpty())
        return false;
    text = head + fit + tail;
    // The cursor lands right after the part of the insertion that was kept.
    cursor = int(head.size() + fit.size());
    return true;
}

QValidator::State TAnsiLengthValidator::validate(QString &input, int &pos) const
{
    if (MaxBytes <= 0)
        return Acceptable;
    // Works on copies, so input and pos change only when the result is Acceptable; Invalid makes
    // the editor reject the change.
    QString t = input;
    int c = pos;
    if (!fitInsertion(previous, t, c, MaxBytes))
        return Invalid;
    input = t;
    pos = c;
    return Acceptable;
}

// ---- TEdit --------------------------------------------------------------------------------

TEdit::TEdit(QWidget *parent, const QString &name) : TControlT<QLineEdit>(parent)
{
    setObjectName(name);
    m_color = clWindow;
    m_parentColor = false;
    ApplyColor();
    resize(121, 21);
    // The edit is the validator's parent, so the validator lives as long as the box.
    m_validator = new TAnsiLengthValidator(this);
    setValidator(m_validator);
    // textChanged fires on every change, including setText; textEdited fires only for the user's
    // edits.
    connect(this, &QLineEdit::textChanged, this, &TEdit::onTextChanged);
    connect(this, &QLineEdit::textEdited, this, &TEdit::onTextEdited);
}

void TEdit::SetText(const QString &t) { setText(t); }

void TEdit::setTextQuietly(const QString &t)
{
    // An equal text is not set again, so nothing is reported.
    if (text() != t)
        setText(t);
}

// A negative value is clamped to 0, which means no limit.
void TEdit::SetMaxLength(int bytes) { m_validator->MaxBytes = qMax(0, bytes); }

void TEdit::keyPressEvent(QKeyEvent *e)
{
    std::unique_ptr<QKeyEvent> repl;
    // When DispatchKeyDown returns false the key goes no further; when it fills repl, the
    // replacement is handled instead of e.
    if (!DispatchKeyDown(e, &repl))
        return;
    QKeyEvent *k = repl ? repl.get() : e;
    if (!isReadOnly() && isEditingKey(k, false)) {
        bool ok = false;
        // The hook may delete the box; the QPointer detects that, and no member is touched
        // afterwards.
        QPointer<TEdit> self(this);
        guarded([&] { ok = BeforeUserEdit(); }, this);
        if (!self)
            return;
        if (!ok) {
            QApplication::beep();
            // The refused key is marked handled, so it is not passed on to the parent.
            e->accept();
            return;
        }
        // m_inKey tells onTextEdited, which runs inside this call, that BeforeUserEdit has already
        // been asked.
        m_inKey = true;
        QLineEdit::keyPressEvent(k);
        m_inKey = false;
        return;
    }
    QLineEdit::keyPressEvent(k);
}

void TEdit::onTextChanged(const QString &t)
{
    m_lastText = t;
    // The validator's base text follows every change, programmatic ones too, so the next insertion
    // is measured against it.
    m_validator->previous = t;
    Change();
}

void TEdit::onTextEdited(const QString &t)
{
    if (!m_inKey && !UserEditStarted()) {
        // A change that did not come through a key (a paste from the menu, a drop):
        // start the edit now, then put the user's text back.
        const int cursor = cursorPosition();
        bool ok = false;
        guarded([&] { ok = BeforeUserEdit(); }, this);
        if (!ok) {
            QApplication::beep();
            return;
        }
        if (text() != t) {
            setText(t);
            setCursorPosition(cursor);
        }
    }
    // Runs for every user edit, after the hook.
    guarded([&] { UserChanged(); }, this);
}

void TEdit::Change()
{
    if (OnChange)
        guarded([&] { OnChange(this); }, this);
}

// ---- TMemo --------------------------------------------------------------------------------

TMemo::TMemo(QWidget *parent, const QString &name) : TControlT<QPlainTextEdit>(parent)
{
    setObjectName(name);
    m_color = clWindow;
    m_parentColor = false;
    ApplyColor();
    resize(185, 89);
    // Tab moves the focus until SetWantTabs(true).
    setTabChangesFocus(true);
    SetWordWrap(true);
    SetScrollBars(ssNone);
    connect(this, &QPlainTextEdit::textChanged, this, &TMemo::onTextChanged);
}

void TMemo::SetText(const QString &t)
{
    // The flag keeps onTextChanged from calling UserChanged; OnChange still fires.
    m_settingText = true;
    setPlainText(t);
    m_settingText = false;
}

void TMemo::setTextQuietly(const QString &t)
{
    // An equal text is not set again, so the cursor stays and no change is reported.
    if (toPlainText() != t)
        SetText(t);
}

void TMemo::SetWordWrap(bool w)
{
    m_wordWrap = w;
    setLineWrapMode(w ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // A word longer than the line breaks anywhere. This only takes effect while line wrapping is
    // on.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void TMemo::SetScrollBars(TScrollStyle s)
{
    m_scrollBars = s;
    // Each bar is either always shown or always hidden; there is no as-needed mode.
    setHorizontalScrollBarPolicy((s == ssHorizontal || s == ssBoth) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy((s == ssVertical || s == ssBoth) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::keyPressEvent(QKeyEvent *e)
{
    std::unique_ptr<QKeyEvent> repl;
    if (!DispatchKeyDown(e, &repl))
        return;
    QKeyEvent *k = repl ? repl.get() : e;
    if (!isReadOnly() && isEditingKey(k, true)) {
        bool ok = false;
        QPointer<TMemo> self(this);
        guarded([&] { ok = BeforeUserEdit(); }, this);
        if (!self)
            return;
        if (!ok) {
            QApplication::beep();
            e->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(k);
}

void TMemo::insertFromMimeData(const QMimeData *source)
{
    // Pastes and drops arrive here; the hook is asked only while the edit has not started.
    if (!UserEditStarted()) {
        bool ok = false;
        guarded([&] { ok = BeforeUserEdit(); }, this);
        if (!ok) {
            QApplication::beep();
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void TMemo::onTextChanged()
{
    if (!m_settingText)
        guarded([&] { UserChanged(); }, this);
    if (OnChange)
        guarded([&] { OnChange(this); }, this);
}

// ---- TComboBox ----------------------------------------------------------------------------

TComboBox::TComboBox(QWidget *parent, const QString &name) : TControlT<QComboBox>(parent)
{
    setObjectName(name);
    m_color = clWindow;
    m_parentColor = false;
    ApplyColor();
    resize(145, 21);
    // Created before SetStyle, because SetStyle attaches it to the line edit.
    m_validator = new TAnsiLengthValidator(this);
    SetStyle(csDropDown);
    connect(this, &QComboBox::activated, this, &TComboBox::onActivated);
    connect(this, &QComboBox::editTextChanged, this, &TComboBox::onEditTextChanged);
}

void TComboBox::SetStyle(TComboBoxStyle s)
{
    m_style = s;
    // The text is saved because switching editability can change it; it is restored afterwards.
    const QString keep = currentText();
    setEditable(s != csDropDownList);
    if (isEditable()) {
        // NoInsert keeps typed text out of the list, and removing the completer stops typing from
        // being completed from the items.
        setInsertPolicy(QComboBox::NoInsert);
        setCompleter(nullptr);
        // Attached every time the box becomes editable, since the line edit it sits on comes from
        // setEditable.
        lineEdit()->setValidator(m_validator);
    }
    setTextQuietly(keep);
}

QStringList TComboBox::Items() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << itemText(i);
    return out;
}

void TComboBox::SetItems(const QStringList &items)
{
    const QString keep = currentText();
    // The flag stops onEditTextChanged from reporting clear and addItems.
    m_settingText = true;
    clear();
    addItems(items);
    m_settingText = false;
    // The old text is restored; if it is no longer an item, the index becomes -1.
    SetText(keep);
}

void TComboBox::SetText(const QString &t)
{
    m_settingText = true;
    // Exact, case-sensitive match. An absent text gives -1, which clears the selection, while an
    // editable box still shows t.
    const int idx = findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive);
    setCurrentIndex(idx);
    if (isEditable())
        setEditText(t);
    m_settingText = false;
    // In a non-editable box currentText may differ from t when t is not an item.
    m_lastText = currentText();
    m_validator->previous = m_lastText;
}

void TComboBox::setTextQuietly(const QString &t)
{
    // A text that is already shown is set again when its index disagrees with the list. For
    // example, typed "A" with index -1 while "A" is an item gets selected.
    if (currentText() != t || (currentIndex() < 0) != (findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0))
        SetText(t);
}

void TComboBox::keyPressEvent(QKeyEvent *e)
{
    std::unique_ptr<QKeyEvent> repl;
    if (!DispatchKeyDown(e, &repl))
        return;
    QKeyEvent *k = repl ? repl.get() : e;
    // Only an editable box has typed edits; other keys go straight on, and list choices are
    // checked in onActivated.
    if (isEditable() && isEditingKey(k, false)) {
        bool ok = false;
        QPointer<TComboBox> self(this);
        guarded([&] { ok = BeforeUserEdit(); }, this);
        if (!self)
            return;
        if (!ok) {
            QApplication::beep();
            e->accept();
            return;
        }
    }
    QComboBox::keyPressEvent(k);
}

void TComboBox::onActivated(int index)
{
    // The chosen text is read before the hook, which may reload the items or the text.
    const QString chosen = itemText(index);
    if (!UserEditStarted()) {
        bool ok = false;
        guarded([&] { ok = BeforeUserEdit(); }, this);
        if (!ok) {
            QApplication::beep();
            // On refusal the last accepted text is restored.
            SetText(m_lastText);
            return;
        }
        // The choice is applied again in case the hook changed the box.
        SetText(chosen);
    }
    m_lastText = currentText();
    guarded([&] { UserChanged(); }, this);
    if (OnChange)
        guarded([&] { OnChange(this); }, this);
}

void TComboBox::onEditTextChanged(const QString &t)
{
    // previous follows programmatic changes too, so it is set before the m_settingText check.
    m_validator->previous = t;
    if (m_settingText)
        return;
    if (!UserEditStarted())
        return;   // a choice from the list: onActivated decides whether it may stay
    m_lastText = t;
    guarded([&] { UserChanged(); }, this);
    if (OnChange)
        guarded([&] { OnChange(this); }, this);
}

// ---- TButton ------------------------------------------------------------------------------

TButton::TButton(QWidget *parent, const QString &name) : TControlT<QPushButton>(parent)
{
    setObjectName(name);
    resize(75, 25);
    setAutoDefault(false);
    // The click goes through guarded, while a direct call to Click lets exceptions reach the
    // caller.
    connect(this, &QPushButton::clicked, this, [this] { guarded([this] { Click(); }, this); });
}

void TButton::Click()
{
    // The modal result is set on the top-level TForm, if there is one, before OnClick runs.
    if (auto *form = qobject_cast<TForm *>(window()))
        form->SetModalResult(m_modalResult);
    if (OnClick)
        OnClick(this);
}

} // namespace rpt
