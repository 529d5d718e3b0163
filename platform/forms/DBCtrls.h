#pragma once
// Data-aware controls: each shows one field of a data source's current record and, when
// editable, writes the typed text back into it.
//
// Typing into a control first asks its data link to put the dataset into edit state
// (through the data source, so AutoEdit applies); if that is refused the key is dropped.
// The typed text reaches the field when the dataset asks for it (UpdateRecord, which
// Post and every move run), when Enter is pressed, and when the control loses the focus.
// A field that refuses the text (a conversion error) reports it in the error box and
// the focus stays in the control. Esc puts the field's value back.

#include "platform/db/DataSet.h"
#include "platform/forms/StdCtrls.h"

namespace rpt {

// The link between a data-aware control and one field of its data source.
class TFieldDataLink : public TDataLink {
public:
    TFieldDataLink() = default;

    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    // The bound field of the open dataset; null when the name is empty or unknown or
    // the dataset is closed.
    TField *Field() const { return m_field; }
    // The field exists, can be written, and neither link nor field is read-only.
    bool CanModify() const;
    // Asks for edit state when the field can be modified; true when editing afterwards.
    bool EditField();
    // True while the dataset edits and the field can be modified.
    bool FieldEditing() const { return m_editing; }
    bool Modified() const { return m_modified; }
    void Modified_() { m_modified = true; }
    void SetModified(bool m) { m_modified = m; }
    // Shows the field's value again, dropping the typed text.
    void Reset();

    std::function<void()> OnDataChange;
    std::function<void()> OnEditingChange;
    std::function<void()> OnUpdateData;
    std::function<void()> OnActiveChange;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField *field) override;
    void UpdateData() override;

private:
    void updateField();
    void updateEditing();
    QString m_fieldName;
    QPointer<TField> m_field;
    bool m_editing = false;
    bool m_modified = false;
};

// ---------------------------------------------------------------------------------------
// What every editable field control shares, added to a control class Base (TEdit,
// TComboBox, TMemo): the link to one field with DataSource/DataField, the read-only
// rule (own ReadOnly, or a field that cannot be modified), and the typed-text protocol
// (ask for edit state before the first change, mark the link modified, push the text to
// the field when the dataset asks). A control supplies how it shows the field
// (DataChange), writes it back (UpdateData) and locks itself (UpdateReadOnly), and calls
// HookLink() from its constructor.
template <class Base>
class TDataAwareT : public Base {
public:
    using Base::Base;
    ~TDataAwareT() override
    {
        m_link.OnDataChange = nullptr;
        m_link.OnEditingChange = nullptr;
        m_link.OnUpdateData = nullptr;
        m_link.OnActiveChange = nullptr;
        m_link.SetDataSource(nullptr);
    }

    TDataSource *DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource *ds)
    {
        m_link.SetDataSource(ds);
        DataChange();
    }
    QString DataField() const { return m_link.FieldName(); }
    void SetDataField(const QString &name)
    {
        m_link.SetFieldName(name);
        DataChange();
    }
    TField *Field() const { return m_link.Field(); }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool r)
    {
        m_readOnly = r;
        m_link.SetReadOnly(r);
        UpdateReadOnly();
    }
    // Pushes typed text into the field now (what the dataset's UpdateRecord does).
    void UpdateRecord() { m_link.UpdateRecord(); }
    TFieldDataLink &DataLink() { return m_link; }

protected:
    void HookLink()
    {
        m_link.OnDataChange = [this] { DataChange(); };
        m_link.OnEditingChange = [this] { UpdateReadOnly(); };
        m_link.OnUpdateData = [this] { UpdateData(); };
        m_link.OnActiveChange = [this] { UpdateReadOnly(); };
        UpdateReadOnly();
    }
    virtual void DataChange() = 0;
    virtual void UpdateData() = 0;
    virtual void UpdateReadOnly() = 0;
    // Locked by its own ReadOnly or because the field cannot be written now.
    bool Locked() const { return m_readOnly || !m_link.CanModify(); }
    // Pushes typed text; false (the error already shown) when the field refused it.
    bool PushText()
    {
        return guarded([this] { m_link.UpdateRecord(); }, this);
    }

    bool BeforeUserEdit() override { return m_link.EditField(); }
    bool UserEditStarted() const override { return m_link.FieldEditing(); }
    void UserChanged() override { m_link.Modified_(); }

    TFieldDataLink m_link;
    bool m_readOnly = false;
};

// ---------------------------------------------------------------------------------------
class TDBEdit : public TDataAwareT<TEdit> {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget *parent = nullptr, const QString &name = QString());
    ~TDBEdit() override;

    // Own limit in bytes; 0 takes the field's size for string fields.
    void SetMaxLength(int bytes);
    // The limit in force (bytes of code page 950; 0 = none).
    int EffectiveMaxLength() const { return m_validator->MaxBytes; }

protected:
    void DataChange() override;
    void UpdateData() override;
    void UpdateReadOnly() override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    int m_ownMaxLength = 0;
};

// ---------------------------------------------------------------------------------------
// Drop-down combo box on a field: any text up to the field's size can be typed, Items
// offers fixed choices.
class TDBComboBox : public TDataAwareT<TComboBox> {
    Q_OBJECT
public:
    explicit TDBComboBox(QWidget *parent = nullptr, const QString &name = QString());
    ~TDBComboBox() override;

protected:
    void DataChange() override;
    void UpdateData() override;
    void UpdateReadOnly() override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
};

// ---------------------------------------------------------------------------------------
// Multi-line text of a field (memo fields included); wraps words, no scroll bars by default.
class TDBMemo : public TDataAwareT<TMemo> {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget *parent = nullptr, const QString &name = QString());
    ~TDBMemo() override;

protected:
    void DataChange() override;
    void UpdateData() override;
    void UpdateReadOnly() override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
};

// ---------------------------------------------------------------------------------------
// Read-only text: the field's display text of the current record.
class TDBText : public TLabel {
    Q_OBJECT
public:
    explicit TDBText(QWidget *parent = nullptr, const QString &name = QString());
    ~TDBText() override;

    TDataSource *DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource *ds);
    QString DataField() const { return m_link.FieldName(); }
    void SetDataField(const QString &name);
    TField *Field() const { return m_link.Field(); }
    QString Text() const { return m_text; }

protected:
    QString DisplayText() const override { return m_text; }

private:
    void dataChange();
    TFieldDataLink m_link;
    QString m_text;
};

} // namespace rpt
