/*
 * Implements the field link and the edit, combo box, memo and label controls, each of which shows
 * one field of a data source's current record. The link looks up the named field again whenever
 * the dataset opens, closes or changes layout. It tracks whether the dataset is editing and the
 * field is writable, and it calls the control back through its four callbacks. Each editable
 * control reloads its text in DataChange and writes the text into the field in UpdateData. It also
 * writes early on Enter and on focus loss, keeping the focus when the field refuses the text. The
 * link's modified flag, set by typing, decides whether a focus change may reload the text.
 */
#include "platform/forms/DBCtrls.h"

#include <QKeyEvent>

namespace rpt {

// ---- TFieldDataLink -----------------------------------------------------------------------

void TFieldDataLink::SetFieldName(const QString &name)
{
    // Setting the same name again skips the lookup, and with it the reload that would throw away
    // typed text.
    if (name == m_fieldName)
        return;
    m_fieldName = name;
    updateField();
}

void TFieldDataLink::updateField()
{
    // The field stays null unless the link is active, a name is set and the dataset has a field of
    // that name; the RecordChanged call below then shows empty text.
    TField *f = nullptr;
    // An unknown name leaves the control empty rather than failing the dataset's open.
    if (Active() && !m_fieldName.isEmpty())
        if (TDataSet *ds = DataSet())
            f = ds->FindField(m_fieldName);
    m_field = f;
    // Editing depends on the field's CanModify, so it is recomputed once the field changes; the
    // control then reloads and the modified flag clears.
    updateEditing();
    RecordChanged(nullptr);
}

void TFieldDataLink::updateEditing()
{
    // A dataset in edit state with a read-only field still counts as not editing, so the control
    // stays locked.
    const bool editing = Editing() && CanModify();
    if (editing != m_editing) {
        m_editing = editing;
        // The callback fires only when the combined state flips, not on every editing
        // notification.
        if (OnEditingChange)
            OnEditingChange();
    }
}

bool TFieldDataLink::CanModify() const
{
    return !ReadOnly() && m_field && m_field->CanModify();
}

bool TFieldDataLink::EditField()
{
    // The result is read from the recomputed state rather than from Edit, so a refused Edit yields
    // false and the typed key is dropped.
    if (CanModify())
        Edit();
    updateEditing();
    return m_editing;
}

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::ActiveChanged()
{
    // Opening or closing the dataset replaces or drops its fields, so the pointer is looked up
    // again before the control relocks.
    updateField();
    if (OnActiveChange)
        OnActiveChange();
}

void TFieldDataLink::EditingChanged() { updateEditing(); }

void TFieldDataLink::LayoutChanged() { updateField(); }

void TFieldDataLink::RecordChanged(TField *field)
{
    // A change to another field of the record is ignored, and null means the whole record changed.
    // For example, a link bound to NAME returns here for a change to PRICE and keeps the typed
    // NAME text.
    if (field && field != m_field)
        return;
    if (OnDataChange)
        OnDataChange();
    // Cleared after the reload, so the value just shown counts as untouched.
    m_modified = false;
}

void TFieldDataLink::UpdateData()
{
    // Only text typed since the last reload is written, so an untouched control never overwrites
    // the field.
    if (!m_modified)
        return;
    // If the callback throws because the field refused the text, the flag is not cleared and the
    // text stays pending for correction.
    if (m_field && OnUpdateData)
        OnUpdateData();
    m_modified = false;
}

namespace {
void unhook(TFieldDataLink &l)
{
    // Every callback is cleared before detaching, so detaching cannot call back into a control
    // that is being destroyed.
    l.OnDataChange = nullptr;
    l.OnEditingChange = nullptr;
    l.OnUpdateData = nullptr;
    l.OnActiveChange = nullptr;
    l.SetDataSource(nullptr);
}

// Memos edit with the platform's line breaks.
QString toPlatformLines(const QString &s)
{
    QString t = s;
    // Existing CRLF pairs are collapsed first so they are not doubled: "a\r\nb\nc" becomes
    // "a\nb\nc" and then "a\r\nb\r\nc".
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return t;
}

QString toEditorLines(const QString &s)
{
    QString t = s;
    // Only CRLF pairs are collapsed; a lone CR stays as it is.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}
} // namespace

// ---- TDBEdit ------------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget *parent, const QString &name) : TDataAwareT<TEdit>(parent, name)
{
    HookLink();
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::SetMaxLength(int bytes)
{
    // A negative limit counts as 0, which means the field's size is used.
    m_ownMaxLength = qMax(0, bytes);
    DataChange();
}

void TDBEdit::DataChange()
{
    TField *f = m_link.Field();
    int limit = m_ownMaxLength;
    // The control's own limit wins. Without one, a string field of Size 20 limits input to 20
    // bytes, and any other type gets 0, which means no limit.
    if (limit == 0 && f && isStringType(f->DataType()))
        limit = f->Size();   // bytes of the ANSI text, whatever the field stores
    m_validator->MaxBytes = limit;
    QString t;
    // The edit text is shown only while the control is focused and writable; otherwise the display
    // text is shown, so a formatted number stays formatted until the user enters the control.
    if (f)
        t = (hasFocus() && m_link.CanModify()) ? f->Text() : f->DisplayText();
    // The text is set quietly and the control is marked unmodified, so loading the value is not
    // taken for a user edit.
    setTextQuietly(t);
    setModified(false);
    UpdateReadOnly();
}

void TDBEdit::UpdateReadOnly() { setReadOnly(Locked()); }

void TDBEdit::UpdateData()
{
    if (TField *f = m_link.Field())
        f->SetText(text());
}

void TDBEdit::keyPressEvent(QKeyEvent *e)
{
    // Esc acts only while typed text is pending; otherwise the key goes on to the base control.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && m_link.Modified()) {
        // Reset reloads the field's value through RecordChanged, which also clears the modified
        // flag.
        m_link.Reset();
        selectAll();
        e->accept();
        return;
    }
    // Enter writes the text at once. On refusal the key is swallowed and the text selected for
    // correction; on success the key still reaches the base control.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_link.Modified()) {
        if (!PushText()) {
            selectAll();
            e->accept();
            return;
        }
    }
    TEdit::keyPressEvent(e);
}

void TDBEdit::focusInEvent(QFocusEvent *e)
{
    TEdit::focusInEvent(e);
    // The edit text can differ from the display text (formatted numbers).
    if (!m_link.Modified())
        DataChange();
}

void TDBEdit::focusOutEvent(QFocusEvent *e)
{
    if (!PushText()) {
        // The field refused the text: the user corrects it here.
        selectAll();
        // Returning without calling the base handler skips the widget's own focus-out handling,
        // because the focus is taken back.
        setFocus(Qt::OtherFocusReason);
        return;
    }
    TEdit::focusOutEvent(e);
    // Once the focus is gone, the reload switches from the edit text back to the display text.
    if (!m_link.Modified())
        DataChange();
}

// ---- TDBComboBox --------------------------------------------------------------------------

TDBComboBox::TDBComboBox(QWidget *parent, const QString &name) : TDataAwareT<TComboBox>(parent, name)
{
    HookLink();
}

TDBComboBox::~TDBComboBox() = default;

void TDBComboBox::DataChange()
{
    TField *f = m_link.Field();
    // Typing and pasting stop at the field's size, as in an edit box: what does not
    // fit would be cut silently when stored.
    SetMaxLength(f && isStringType(f->DataType()) ? f->Size() : 0);
    setTextQuietly(f ? f->Text() : QString());
    UpdateReadOnly();
}

void TDBComboBox::UpdateReadOnly()
{
    // Only the line edit of an editable combo box is locked; a combo box without one has nothing
    // to lock here.
    if (QLineEdit *le = lineEdit())
        le->setReadOnly(Locked());
}

void TDBComboBox::UpdateData()
{
    if (TField *f = m_link.Field())
        f->SetText(currentText());
}

void TDBComboBox::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && m_link.Modified()) {
        m_link.Reset();
        if (QLineEdit *le = lineEdit())
            le->selectAll();
        e->accept();
        return;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_link.Modified()) {
        // Unlike the edit box, a refused write keeps the key and the focus but selects nothing.
        if (!PushText()) {
            e->accept();
            return;
        }
    }
    TComboBox::keyPressEvent(e);
}

void TDBComboBox::focusOutEvent(QFocusEvent *e)
{
    if (!PushText()) {
        setFocus(Qt::OtherFocusReason);
        return;
    }
    TComboBox::focusOutEvent(e);
}

// ---- TDBMemo ------------------------------------------------------------------------------

TDBMemo::TDBMemo(QWidget *parent, const QString &name) : TDataAwareT<TMemo>(parent, name)
{
    HookLink();
}

TDBMemo::~TDBMemo() = default;

void TDBMemo::DataChange()
{
    TField *f = m_link.Field();
    QString t;
    if (f) {
        // Blob fields are read through AsString; other fields pick the edit or display text as the
        // edit box does.
        if (isBlobType(f->DataType()))
            t = f->AsString();
        else
            t = (hasFocus() && m_link.CanModify()) ? f->Text() : f->DisplayText();
    }
    // The editor works with LF only, and UpdateData turns the breaks back into CRLF before
    // storing.
    setTextQuietly(toEditorLines(t));
    UpdateReadOnly();
}

void TDBMemo::UpdateReadOnly() { setReadOnly(Locked()); }

void TDBMemo::UpdateData()
{
    if (TField *f = m_link.Field())
        f->SetText(toPlatformLines(toPlainText()));
}

void TDBMemo::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && m_link.Modified()) {
        m_link.Reset();
        selectAll();
        e->accept();
        return;
    }
    TMemo::keyPressEvent(e);
}

void TDBMemo::focusInEvent(QFocusEvent *e)
{
    TMemo::focusInEvent(e);
    if (!m_link.Modified())
        DataChange();
}

void TDBMemo::focusOutEvent(QFocusEvent *e)
{
    if (!PushText()) {
        selectAll();
        setFocus(Qt::OtherFocusReason);
        return;
    }
    TMemo::focusOutEvent(e);
    if (!m_link.Modified())
        DataChange();
}

// ---- TDBText ------------------------------------------------------------------------------

TDBText::TDBText(QWidget *parent, const QString &name) : TLabel(parent, name)
{
    // The label starts at 65 by 17 pixels, and it does not size itself to its text.
    SetAutoSize(false);
    SetShowAccelChar(false);
    resize(65, 17);
    // Only data changes are hooked; the label never edits, so the other callbacks stay unset.
    m_link.OnDataChange = [this] { dataChange(); };
}

TDBText::~TDBText() { unhook(m_link); }

void TDBText::SetDataSource(TDataSource *ds)
{
    m_link.SetDataSource(ds);
    // The text reloads after each binding change, so the label never keeps a value from the
    // previous binding.
    dataChange();
}

void TDBText::SetDataField(const QString &name)
{
    m_link.SetFieldName(name);
    dataChange();
}

void TDBText::dataChange()
{
    TField *f = m_link.Field();
    // When no field is bound, the text is empty.
    m_text = f ? f->DisplayText() : QString();
    adjustBounds();
    update();
}

} // namespace rpt
