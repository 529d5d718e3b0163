/*
 * Implements the dataset core. A TDataSet keeps its rows as compact records read through a layout
 * built from the field definitions. It also keeps a zero-based cursor with BOF/EOF flags and an
 * edit buffer that collects changes until Post copies it into the row. Subclasses plug in through
 * InternalOpen, InternalPost, InternalDelete and InternalClose. When change tracking is on,
 * per-row meta and a deleted list record what has not yet been written. Events pass from the
 * dataset to each registered TDataSource and on to its TDataLinks. TField reads through the
 * dataset's active buffer, and TParams matches names without regard to case.
 */
#include "platform/db/DataSet.h"

#include "platform/text/SqlParams.h"

#include <QDateTime>

namespace rpt {

TComponent::TComponent(QObject *owner, const QString &name) : QObject(owner)
{
    setObjectName(name);
}

// =======================================================================================
// TField

TField::TField(TDataSet *dataSet, const TFieldDef &def, int index)
    : QObject(dataSet), m_dataSet(dataSet), m_def(def), m_index(index)
{
    setObjectName(def.Name);
    m_readOnly = def.ReadOnly;
}

void TField::SetDisplayLabel(const QString &s)
{
    m_displayLabel = s;
    // Only an active dataset tells its links of the change; a closed one just stores the value.
    if (m_dataSet && m_dataSet->Active())
        m_dataSet->DataEvent(deLayoutChange);
}

int TField::DisplayWidth() const
{
    // An explicit width (zero or more) wins. A negative width means the width is derived from the
    // type: for example, a string of size 0 gives 20, and an ftFMTBcd of precision 10 gives 12.
    if (m_displayWidth >= 0)
        return m_displayWidth;
    switch (m_def.DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        return m_def.Size > 0 ? m_def.Size : 20;
    case ftSmallint: return 6;
    case ftInteger:
    case ftAutoInc:
    case ftWord: return 11;
    case ftLargeint: return 15;
    case ftBoolean: return 5;
    case ftFloat:
    case ftCurrency: return 10;
    case ftBCD:
    // Precision 10 gives 12; precision 0 or less falls back to 15.
    case ftFMTBcd: return m_def.Precision > 0 ? m_def.Precision + 2 : 15;
    case ftDate: return 10;
    case ftTime: return 8;
    case ftDateTime:
    case ftTimeStamp: return 19;
    default: return 10;
    }
}

void TField::SetDisplayWidth(int w)
{
    m_displayWidth = w;
    if (m_dataSet && m_dataSet->Active())
        m_dataSet->DataEvent(deLayoutChange);
}

void TField::SetVisible(bool v)
{
    m_visible = v;
    if (m_dataSet && m_dataSet->Active())
        m_dataSet->DataEvent(deLayoutChange);
}

TAlignment TField::Alignment() const
{
    const TFieldType t = m_def.DataType;
    // Integer, decimal, float and currency fields are right-aligned; every other type is
    // left-aligned.
    if (isIntegerType(t) || isDecimalType(t) || t == ftFloat || t == ftCurrency)
        return taRightJustify;
    return taLeftJustify;
}

bool TField::CanModify() const
{
    // Both the field's own flag and the dataset's check must allow the change. A field with no
    // dataset can never be modified.
    return !m_readOnly && m_dataSet && m_dataSet->CanModify();
}

QVariant TField::Value() const
{
    return m_dataSet->FieldValue(m_index);
}

void TField::SetValue(const QVariant &v)
{
    m_dataSet->SetFieldValue(this, v);
}

bool TField::IsNull() const
{
    const QVariant v = Value();
    // An invalid variant and a null one both count as null.
    return !v.isValid() || v.isNull();
}

QString TField::AsString() const
{
    return valueToText(Value(), m_def.DataType);
}

void TField::SetAsString(const QString &s)
{
    // String and memo text is stored as given, so an empty string stays an empty string rather
    // than becoming null.
    if (isStringType(m_def.DataType) || isMemoType(m_def.DataType)) {
        SetValue(s);
        return;
    }
    // For every other type, empty text clears the field to null.
    if (s.isEmpty()) {
        SetValue(QVariant());
        return;
    }
    bool ok = true;
    const QVariant v = coerceValue(s, m_def.DataType, &ok);
    // The message depends on the type: integer types get the integer wording, while float,
    // currency and decimal types get the floating-point wording. Every other type falls through to
    // the generic wording, which uses the word "value".
    if (!ok) {
        QString kind = QStringLiteral("value");
        if (isIntegerType(m_def.DataType))
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value for field '%2'").arg(s, m_def.Name));
        if (m_def.DataType == ftFloat || m_def.DataType == ftCurrency || isDecimalType(m_def.DataType))
            throw EConvertError(QStringLiteral("'%1' is not a valid floating point value for field '%2'").arg(s, m_def.Name));
        throw EConvertError(QStringLiteral("'%1' is not a valid %2 for field '%3'").arg(s, kind, m_def.Name));
    }
    SetValue(v);
}

int TField::AsInteger() const
{
    const QVariant v = Value();
    // A null reads as 0 here, as 0.0, false and an empty QDateTime in the readers below, rather
    // than as a conversion error.
    if (!v.isValid() || v.isNull())
        return 0;
    bool ok = false;
    // Conversion goes through coerceValue. When it fails, the value's text is quoted in the error.
    const QVariant c = coerceValue(v, ftInteger, &ok);
    if (!ok)
        throw EConvertError(QString::fromLatin1(msg::InvalidInteger).arg(valueToText(v, m_def.DataType)));
    return c.toInt();
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return 0;
    bool ok = false;
    const QVariant c = coerceValue(v, ftFloat, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(valueToText(v, m_def.DataType)));
    return c.toDouble();
}

bool TField::AsBoolean() const
{
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return false;
    bool ok = false;
    const QVariant c = coerceValue(v, ftBoolean, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(valueToText(v, m_def.DataType)));
    return c.toBool();
}

QDateTime TField::AsDateTime() const
{
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return QDateTime();
    bool ok = false;
    const QVariant c = coerceValue(v, ftDateTime, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(valueToText(v, m_def.DataType)));
    return c.toDateTime();
}

QString TField::DisplayText() const
{
    const TFieldType t = m_def.DataType;
    if (t == ftBlob || t == ftBytes || t == ftVarBytes) {
        // Shown as hex, of which a control shows only the start: converting the whole
        // of a blob of many megabytes would make several copies of it at every paint.
        constexpr qsizetype kShownBytes = 4096;
        // A byte field is read raw, without going through a variant. Only the first 4096 bytes are
        // hex-encoded, so a 10 MB blob shows as 8192 characters.
        const QByteArrayView raw = m_dataSet->FieldRaw(m_index);
        return QString::fromLatin1(raw.first(std::min(raw.size(), kShownBytes)).toByteArray().toHex());
    }
    return AsString();
}

// =======================================================================================
// TParams

TParam *TParams::FindParam(const QString &name)
{
    // Names match without regard to case, and the first match wins.
    for (TParam &p : m_items)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

TParam &TParams::ParamByName(const QString &name)
{
    if (TParam *p = FindParam(name))
        return *p;
    // This is reached only when no parameter has the name. The owner's name goes into the message
    // when there is an owner.
    DatabaseError(QString::fromLatin1(msg::ParameterNotFound).arg(name), m_owner ? m_owner->objectName() : QString());
}

TParam &TParams::CreateParam(const QString &name, TFieldType type, int size)
{
    // There is no duplicate check here. A second parameter with the same name is appended, and
    // FindParam keeps returning the first one.
    m_items.emplace_back(name, type, size);
    return m_items.back();
}

// Gives one value per requested name, in the requested order. A repeated name repeats its value:
// names [a, b, a] give [va, vb, va]. A name with no parameter gives an invalid QVariant.
QList<QVariant> TParams::valuesInOrder(const QStringList &names) const
{
    QList<QVariant> out;
    out.reserve(names.size());
    for (const QString &n : names) {
        QVariant v;
        for (const TParam &p : m_items)
            if (p.Name.compare(n, Qt::CaseInsensitive) == 0) {
                v = p.Value;
                break;
            }
        out.append(v);
    }
    return out;
}

// =======================================================================================
// TDataSet

TDataSet::TDataSet(QObject *owner, const QString &name) : TComponent(owner, name) {}

// Each source that still points at this dataset is detached, and its links then hear that it went
// inactive.
TDataSet::~TDataSet()
{
    // Links must not call back into a half-destroyed dataset.
    for (const auto &ds : m_sources)
        if (ds && ds->DataSet() == this)
            ds->SetDataSet(nullptr);
}

void TDataSet::SetActive(bool a)
{
    if (a)
        Open();
    else
        Close();
}

int TDataSet::RecNo() const
{
    // RecNo counts from 1. It is -1 when the dataset is closed or has no current row.
    if (!Active() || m_cur < 0)
        return -1;
    return m_cur + 1;
}

void TDataSet::SetRecNo(int recNo)
{
    CheckBrowseMode();
    const int target = recNo - 1;
    // An out-of-range record number is ignored silently. With 5 rows, RecNo 6 gives target 5, and
    // nothing moves.
    if (target < 0 || target >= int(m_rows.size()) || target == m_cur)
        return;
    // A direct jump clears both end flags before moving.
    m_bof = m_eof = false;
    // The jump becomes a relative move: from record 2 (m_cur 1) to record 5 is MoveBy(3).
    MoveBy(target - m_cur);
}

int TDataSet::RecordCount() const
{
    // A closed dataset gives -1, which is kept apart from 0 for an open dataset with no rows.
    return Active() ? int(m_rows.size()) : -1;
}

bool TDataSet::IsEmpty() const
{
    // A closed dataset counts as empty. A dataset in insert state never counts as empty.
    return !Active() || (m_rows.empty() && m_state != dsInsert);
}

bool TDataSet::CanModify() const
{
    return Active() && !m_readOnly;
}

void TDataSet::CheckActive() const
{
    if (!Active())
        Error(QString::fromLatin1(msg::DataSetClosed));
}

void TDataSet::CheckEditing() const
{
    if (m_state != dsEdit && m_state != dsInsert)
        Error(QString::fromLatin1(msg::NotEditing));
}

void TDataSet::SetState(TDataSetState s)
{
    if (m_state == s)
        return;
    m_state = s;
    // Returning to browse mode, or closing, forgets whether the last edit changed anything.
    if (s == dsBrowse || s == dsInactive)
        m_modified = false;
    DataEvent(deUpdateState);
}

void TDataSet::Resync()
{
    // Resync pulls the cursor back into range. With 3 rows and m_cur 5, it becomes 2. With no rows
    // it becomes -1, and both flags are true only then.
    m_bof = m_rows.empty();
    m_eof = m_rows.empty();
    if (m_cur >= int(m_rows.size()))
        m_cur = int(m_rows.size()) - 1;
    if (m_cur < 0 && !m_rows.empty())
        m_cur = 0;
}

void TDataSet::Open()
{
    if (Active())
        return;
    // A BeforeOpen handler that throws stops the open before anything has changed.
    fire(BeforeOpen);
    // The rows are cleared so that a subclass's InternalOpen fills an empty vector.
    m_rows.clear();
    try {
        InternalOpen();
        BindFields();
    } catch (...) {
        m_rows.clear();
        ClearFields();
        throw;
    }
    m_cur = m_rows.empty() ? -1 : 0;
    // BOF is set even when there are rows; EOF is set only when there are none.
    m_bof = true;
    m_eof = m_rows.empty();
    m_modified = false;
    m_activeOverride = -1;
    // When tracking is on, this also sizes the meta to one unchanged entry per loaded row.
    ClearPendingChanges();
    SetState(dsBrowse);
    fire(AfterOpen);
    // AfterScroll fires only when there is a current row.
    if (!m_rows.empty())
        fire(AfterScroll);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    fire(BeforeClose);
    // Unposted edits are dropped without Cancel events, as the platform does.
    m_editBuffer.clear();
    m_insertedAt = -1;
    // Links hear of the inactive state before InternalClose runs and before the rows are dropped.
    SetState(dsInactive);
    InternalClose();
    m_rows.clear();
    // The storage is released along with the arena that SetRows handed over with the rows.
    m_rows.shrink_to_fit();
    m_arena.reset();
    ClearPendingChanges(); // closing drops what was not written
    m_cur = -1;
    m_bof = m_eof = true;
    m_activeOverride = -1;
    ClearFields();
    m_modified = false;
    fire(AfterClose);
}

void TDataSet::ClearFields()
{
    // Fields are deleted outright. Any TField pointer taken before a Close or a reopen no longer
    // refers to a live field.
    for (TField *f : m_fields)
        delete f;
    m_fields.clear();
}

void TDataSet::BindFields()
{
    ClearFields();
    // The layout is rebuilt at every bind, so record offsets always follow the current
    // definitions.
    m_layout.build(m_fieldDefs);
    for (int i = 0; i < m_fieldDefs.size(); ++i) {
        auto *f = new TField(this, m_fieldDefs[i], i);
        // Declarations match fields by name without regard to case, and a declaration that names
        // no field has no effect. When several declarations match, the later one overrides the
        // earlier. Visible is applied from every match.
        for (const TFieldDecl &d : m_declared) {
            if (d.Name.compare(m_fieldDefs[i].Name, Qt::CaseInsensitive) != 0)
                continue;
            if (!d.DisplayLabel.isEmpty())
                f->SetDisplayLabel(d.DisplayLabel);
            if (d.DisplayWidth >= 0)
                f->SetDisplayWidth(d.DisplayWidth);
            f->SetVisible(d.Visible);
        }
        m_fields.push_back(f);
    }
}

void TDataSet::DeclareFields(const QList<TFieldDecl> &decls)
{
    // Declarations take effect only in BindFields at the next open, so they cannot be changed
    // while the dataset is open.
    if (Active())
        Error(QString::fromLatin1(msg::DataSetOpen));
    m_declared = decls;
}

TField *TDataSet::Fields(int i) const
{
    // An index out of range raises EListError instead of reading past the vector.
    if (i < 0 || i >= int(m_fields.size()))
        throw EListError(QString::fromLatin1(msg::ListIndexError).arg(i));
    return m_fields[size_t(i)];
}

TField *TDataSet::FindField(const QString &name) const
{
    for (TField *f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return f;
    Error(QString::fromLatin1(msg::FieldNotFound).arg(name));
}

const QByteArray &TDataSet::ActiveBuffer() const
{
    static const QByteArray empty;
    const bool editing = m_state == dsEdit || m_state == dsInsert;
    // The override lets a link read another row without moving the cursor. The edit buffer is
    // returned only for the current row. While row 3 is being edited, an override of 5 reads row 5
    // as stored.
    int row = m_activeOverride >= 0 ? m_activeOverride : m_cur;
    if (editing && row == m_cur)
        return m_editBuffer;
    // An empty record makes FieldValue return an invalid QVariant and FieldRaw return an empty
    // view.
    if (row < 0 || row >= int(m_rows.size()))
        return empty;
    return m_rows[size_t(row)];
}

QVariant TDataSet::FieldValue(int field) const
{
    const QByteArray &rec = ActiveBuffer();
    if (rec.isEmpty())
        return QVariant();
    return m_layout.get(rec, field);
}

QByteArrayView TDataSet::FieldRaw(int field) const
{
    const QByteArray &rec = ActiveBuffer();
    if (rec.isEmpty())
        return {};
    return m_layout.raw(rec, field);
}

QVariant TDataSet::RowValue(int row, int field) const
{
    // Each row reader shows the current row's unposted edit in place of its stored record.
    if ((m_state == dsEdit || m_state == dsInsert) && row == m_cur)
        return m_layout.get(m_editBuffer, field);
    if (row < 0 || row >= int(m_rows.size()))
        return QVariant();
    return m_layout.get(m_rows[size_t(row)], field);
}

const QByteArray &TDataSet::RowRecord(int row) const
{
    static const QByteArray empty;
    if ((m_state == dsEdit || m_state == dsInsert) && row == m_cur)
        return m_editBuffer;
    if (row < 0 || row >= int(m_rows.size()))
        return empty;
    return m_rows[size_t(row)];
}

bool TDataSet::RowIsNull(int row, int field) const
{
    if ((m_state == dsEdit || m_state == dsInsert) && row == m_cur)
        return m_layout.isNull(m_editBuffer, field);
    if (row < 0 || row >= int(m_rows.size()))
        return true;
    return m_layout.isNull(m_rows[size_t(row)], field);
}

void TDataSet::SetFieldValue(TField *field, const QVariant &v)
{
    CheckEditing();
    if (field->ReadOnly())
        Error(QString::fromLatin1(msg::FieldReadOnly).arg(field->FieldName()));
    // The change is made on a copy, so a value that does not fit leaves the edit buffer and the
    // modified flag untouched.
    QByteArray rec = m_editBuffer;
    if (!m_layout.set(rec, field->Index(), v)) {
        const QString text = valueToText(v, ftUnknown);
        if (isIntegerType(field->DataType()))
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value for field '%2'").arg(text, field->FieldName()));
        throw EConvertError(QStringLiteral("'%1' is not a valid value for field '%2'").arg(text, field->FieldName()));
    }
    m_editBuffer = rec;
    m_modified = true;
    // Links hear of the change before the field's own OnChange handler runs.
    DataEvent(deFieldChange, field);
    if (field->OnChange)
        field->OnChange(field);
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    // This event first lets links settle their pending input. UpdateRecord then makes them write
    // it into the buffer. A changed edit is posted; an edit that changed nothing is cancelled, so
    // InternalPost is never called for it.
    DataEvent(deCheckBrowseMode);
    if (m_state == dsEdit || m_state == dsInsert) {
        UpdateRecord();
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::UpdateRecord()
{
    CheckEditing();
    DataEvent(deUpdateRecord);
}

void TDataSet::First()
{
    CheckBrowseMode();
    fire(BeforeScroll);
    // After First, BOF is true; EOF is true only when there are no rows.
    m_cur = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    DataEvent(deDataSetChange);
    fire(AfterScroll);
}

void TDataSet::Last()
{
    CheckBrowseMode();
    fire(BeforeScroll);
    // On an empty dataset, Last leaves the cursor at -1 with both flags true.
    m_cur = int(m_rows.size()) - 1;
    m_eof = true;
    m_bof = m_rows.empty();
    DataEvent(deDataSetChange);
    fire(AfterScroll);
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    // A zero distance does nothing, and does not even fire BeforeScroll.
    if (distance == 0)
        return 0;
    fire(BeforeScroll);
    // When a move is refused at an end, BeforeScroll has already fired, but AfterScroll does not,
    // and the result is 0.
    if ((distance > 0 && m_eof) || (distance < 0 && m_bof))
        return 0;
    const int last = int(m_rows.size()) - 1;
    // Moves past either end are clamped and report the distance actually moved. With 5 rows, m_cur
    // 3 and MoveBy(4), the target 7 becomes 4, EOF is set, and 1 is returned.
    int target = m_cur + distance;
    int moved;
    if (distance > 0) {
        if (target > last) {
            target = last;
            m_eof = true;
        }
        moved = target - m_cur;
        // BOF is cleared only when the cursor actually moved; EOF is handled the same way below.
        if (moved > 0)
            m_bof = false;
    } else {
        if (target < 0) {
            target = 0;
            m_bof = true;
        }
        moved = target - m_cur;
        if (moved < 0)
            m_eof = false;
    }
    m_cur = target;
    // The distance moved reaches each link's DataSetScrolled as info.
    DataEvent(deDataSetScroll, nullptr, moved);
    fire(AfterScroll);
    return moved;
}

void TDataSet::DoInsertAppend(bool append)
{
    CheckBrowseMode();
    if (!CanModify())
        Error(QString::fromLatin1(msg::DataSetReadOnly));
    fire(BeforeInsert);
    fire(BeforeScroll);
    // Append, or an empty dataset, puts the new row at the end. Otherwise it goes at the cursor,
    // with -1 read as 0. With 4 rows and the cursor on index 2, Insert puts the blank row at index
    // 2, and the old row 2 moves to 3.
    const int pos = (append || m_rows.empty()) ? int(m_rows.size()) : std::max(m_cur, 0);
    m_rowBeforeInsert = m_cur;
    const QByteArray blank = m_layout.blank();
    m_rows.insert(m_rows.begin() + pos, blank);
    // Tracking meta stays parallel to the rows, so a row inserted here is marked as inserted.
    if (m_trackChanges)
        m_meta.insert(m_meta.begin() + pos, TRowMeta{rsInserted, QByteArray()});
    m_cur = pos;
    m_insertedAt = pos;
    m_editBuffer = blank;
    m_beforeEdit = blank;
    SetState(dsInsert);
    // If OnNewRecord throws, the blank row and its meta are removed. The cursor goes back to where
    // it was, clamped to the remaining rows (an empty dataset gives -1), and the exception goes
    // on.
    try {
        fire(OnNewRecord);
    } catch (...) {
        m_rows.erase(m_rows.begin() + pos);
        if (m_trackChanges)
            m_meta.erase(m_meta.begin() + pos);
        m_insertedAt = -1;
        m_cur = std::min(m_rowBeforeInsert, int(m_rows.size()) - 1);
        m_editBuffer.clear();
        SetState(dsBrowse);
        Resync();
        DataEvent(deDataSetChange);
        throw;
    }
    // Values assigned by OnNewRecord alone do not count as a change. An untouched new row is
    // therefore cancelled, not posted, by CheckBrowseMode.
    m_modified = false;
    // An appended row leaves EOF true; an inserted one clears both flags.
    if (append) {
        m_bof = false;
        m_eof = true;
    } else {
        m_bof = m_eof = false;
    }
    DataEvent(deDataSetChange);
    fire(AfterInsert);
    fire(AfterScroll);
}

void TDataSet::Insert()
{
    DoInsertAppend(false);
}

void TDataSet::Append()
{
    DoInsertAppend(true);
}

void TDataSet::Edit()
{
    // Calling Edit while already editing or inserting changes nothing.
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    CheckActive();
    // Editing an empty dataset starts an insert instead.
    if (m_rows.empty()) {
        Insert();
        return;
    }
    // The state is browse here, so this only lets links settle their input.
    CheckBrowseMode();
    if (!CanModify())
        Error(QString::fromLatin1(msg::DataSetReadOnly));
    fire(BeforeEdit);
    // The row is copied into the edit buffer. The unchanged copy goes to InternalPost as "before",
    // so a subclass can find and compare the stored row.
    m_editBuffer = m_rows[size_t(m_cur)];
    m_beforeEdit = m_editBuffer;
    SetState(dsEdit);
    DataEvent(deRecordChange);
    fire(AfterEdit);
}

void TDataSet::Post()
{
    CheckActive();
    UpdateRecord();
    // Links first write their input into the buffer. BeforePost then sees the final values, and
    // the required-field check runs last.
    DataEvent(deCheckBrowseMode);
    fire(BeforePost);
    CheckEditing(); // a BeforePost handler may have cancelled
    // A required field that is still null fails the post and leaves the dataset editing, so the
    // value can be supplied and Post called again.
    for (int i = 0; i < int(m_fields.size()); ++i)
        if (m_fields[size_t(i)]->Required() && m_layout.isNull(m_editBuffer, i))
            Error(QString::fromLatin1(msg::FieldRequired).arg(m_fields[size_t(i)]->FieldName()));
    const bool inserted = m_state == dsInsert;
    // InternalPost runs before the row is replaced. If it throws, the stored row, the buffer and
    // the edit state stay as they were.
    InternalPost(m_cur, inserted, m_beforeEdit, m_editBuffer);
    if (m_trackChanges && !inserted) {
        TRowMeta &meta = m_meta[size_t(m_cur)];
        // Only the first change of a row records its original values. Later edits keep the values
        // as loaded, and an inserted row keeps its inserted mark.
        if (meta.status == rsUnchanged) {
            meta.status = rsModified;
            meta.original = m_beforeEdit;
        }
    }
    m_rows[size_t(m_cur)] = m_editBuffer;
    m_editBuffer.clear();
    m_beforeEdit.clear();
    m_insertedAt = -1;
    SetState(dsBrowse);
    m_bof = m_eof = false;
    DataEvent(deDataSetChange);
    fire(AfterPost);
}

void TDataSet::Cancel()
{
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    DataEvent(deCheckBrowseMode);
    fire(BeforeCancel);
    const bool wasInsert = m_state == dsInsert;
    if (wasInsert)
        fire(BeforeScroll);
    // Only a valid inserted index is removed. The cursor then stays at that index, or moves to the
    // last row when the removed row was the last.
    if (wasInsert && m_insertedAt >= 0 && m_insertedAt < int(m_rows.size())) {
        m_rows.erase(m_rows.begin() + m_insertedAt);
        if (m_trackChanges)
            m_meta.erase(m_meta.begin() + m_insertedAt);
        m_cur = std::min(m_insertedAt, int(m_rows.size()) - 1);
    }
    m_insertedAt = -1;
    m_editBuffer.clear();
    m_beforeEdit.clear();
    SetState(dsBrowse);
    Resync();
    // Resync set both flags. They are cleared again whenever any row is left.
    if (!m_rows.empty())
        m_bof = m_eof = false;
    DataEvent(deDataSetChange);
    fire(AfterCancel);
    if (wasInsert)
        fire(AfterScroll);
}

void TDataSet::Delete()
{
    CheckActive();
    // Deleting during an insert just discards the new row; nothing is written.
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (m_rows.empty())
        Error(QString::fromLatin1(msg::DataSetEmpty));
    DataEvent(deCheckBrowseMode);
    fire(BeforeDelete);
    fire(BeforeScroll);
    // The emptiness check is repeated because a handler may have removed the rows.
    if (m_rows.empty()) // a BeforeDelete handler may have emptied it
        Error(QString::fromLatin1(msg::DataSetEmpty));
    // InternalDelete runs before the local removal. If it throws, the row stays, and so does its
    // meta.
    InternalDelete(m_cur, m_rows[size_t(m_cur)]);
    if (m_trackChanges) {
        TRowMeta &meta = m_meta[size_t(m_cur)];
        // The deleted list keeps each row's values as loaded: the original values of a modified
        // row, or the row itself if it was unchanged. An inserted row that was never written
        // leaves no entry.
        if (meta.status == rsModified)
            m_deleted.push_back(meta.original);
        else if (meta.status == rsUnchanged)
            m_deleted.push_back(m_rows[size_t(m_cur)]);
        m_meta.erase(m_meta.begin() + m_cur);
    }
    m_rows.erase(m_rows.begin() + m_cur);
    m_editBuffer.clear();
    m_insertedAt = -1;
    // The cursor keeps its index and so lands on the next row. Deleting the last row moves it to
    // the new last row, or to -1 when no rows are left.
    if (m_cur >= int(m_rows.size()))
        m_cur = int(m_rows.size()) - 1;
    SetState(dsBrowse);
    // After a delete, BOF and EOF are both true only when no rows remain.
    m_bof = m_eof = m_rows.empty();
    DataEvent(deDataSetChange);
    fire(AfterDelete);
    fire(AfterScroll);
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    fire(BeforeRefresh);
    // InternalRefresh reloads the rows in place; Resync then fixes up the flags and the cursor.
    InternalRefresh();
    Resync();
    DataEvent(deDataSetChange);
    fire(AfterRefresh);
}

// By default these hooks do nothing, so a plain dataset's changes stay in memory.
void TDataSet::InternalPost(int, bool, const QByteArray &, const QByteArray &) {}
void TDataSet::InternalDelete(int, const QByteArray &) {}

void TDataSet::InternalRefresh()
{
    // The cursor index is kept and then clamped. A cursor at 7 with 5 reloaded rows goes to 4.
    // When no rows are loaded it becomes -1, and Refresh's Resync moves a -1 cursor to 0 when rows
    // exist.
    const int keep = m_cur;
    m_rows.clear();
    InternalOpen();
    // Only the layout is rebuilt; the existing TField objects stay as they were.
    m_layout.build(m_fieldDefs);
    // A refresh throws away every pending change, along with the deleted list.
    ClearPendingChanges();
    m_cur = std::min(keep, int(m_rows.size()) - 1);
}

void TDataSet::SetRows(RowVector rows, std::shared_ptr<RowArena> arena)
{
    m_rows = std::move(rows);
    m_arena = std::move(arena);
}

bool TDataSet::HasPendingChanges() const
{
    // There are pending changes when any row has been deleted or any row's status is not
    // unchanged.
    if (!m_deleted.empty())
        return true;
    for (const TRowMeta &m : m_meta)
        if (m.status != rsUnchanged)
            return true;
    return false;
}

void TDataSet::ClearPendingChanges()
{
    m_deleted.clear();
    m_meta.clear();
    // Meta exists only while tracking is on: one unchanged entry per row.
    if (m_trackChanges)
        m_meta.resize(m_rows.size());
}

void TDataSet::DisableControls()
{
    // Calls nest. The state at the outermost disable is remembered so that the final enable can
    // compare against it.
    if (m_disableCount++ == 0) {
        m_stateAtDisable = m_state;
        m_pendingStateNotify = false;
    }
}

void TDataSet::EnableControls()
{
    // An enable without a matching disable is ignored, so the counter never goes below zero.
    if (m_disableCount == 0)
        return;
    if (--m_disableCount == 0) {
        // On the final enable, the suppressed events are replaced by at most one state notice and
        // one dataset-change notice. The dataset-change notice goes out only while the dataset is
        // open.
        if (m_state != m_stateAtDisable)
            NotifyLinks(deUpdateState, nullptr, 0);
        if (m_state != dsInactive)
            NotifyLinks(deDataSetChange, nullptr, 0);
    }
}

void TDataSet::DataEvent(TDataEvent event, TField *field, int info)
{
    // While controls are disabled, only update-record and check-browse-mode still pass. Input from
    // controls therefore still reaches the record before a post.
    if (m_disableCount > 0 && event != deUpdateRecord && event != deCheckBrowseMode)
        return;
    NotifyLinks(event, field, info);
}

void TDataSet::NotifyLinks(TDataEvent event, TField *field, int info)
{
    // A copy of the list is walked, so a handler that detaches a source cannot disturb the loop.
    const auto sources = m_sources; // a handler may detach a source
    for (const auto &ds : sources)
        if (ds)
            ds->ProcessEvent(event, field, info);
}

void TDataSet::RegisterDataSource(TDataSource *ds)
{
    // A source is registered at most once, so it receives each event only once.
    if (!m_sources.contains(ds))
        m_sources.append(ds);
}

void TDataSet::UnregisterDataSource(TDataSource *ds)
{
    m_sources.removeAll(ds);
}

// =======================================================================================
// TDataSource

TDataSource::TDataSource(QObject *owner, const QString &name) : TComponent(owner, name) {}

TDataSource::~TDataSource()
{
    if (m_dataSet)
        m_dataSet->UnregisterDataSource(this);
    // The links are told through a copy, so a link that removes itself during the call does not
    // disturb the walk.
    const auto links = m_links;
    for (TDataLink *l : links)
        l->DataSourceGone();
}

void TDataSource::SetDataSet(TDataSet *ds)
{
    if (m_dataSet == ds)
        return;
    if (m_dataSet)
        m_dataSet->UnregisterDataSource(this);
    m_dataSet = ds;
    if (ds)
        ds->RegisterDataSource(this);
    // Links always hear the state, and they get a layout change when the new dataset is already
    // open.
    ProcessEvent(deUpdateState, nullptr, 0);
    if (ds && ds->Active())
        ProcessEvent(deLayoutChange, nullptr, 0);
}

TDataSetState TDataSource::State() const
{
    // A disabled source, or one with no dataset, reports inactive to its links.
    return (m_dataSet && m_enabled) ? m_dataSet->State() : dsInactive;
}

void TDataSource::SetEnabled(bool e)
{
    m_enabled = e;
    ProcessEvent(deUpdateState, nullptr, 0);
}

void TDataSource::Edit()
{
    // AutoEdit starts an edit only from browse mode. Calling this while inactive or already
    // editing does nothing.
    if (m_autoEdit && State() == dsBrowse)
        m_dataSet->Edit();
}

void TDataSource::ProcessEvent(TDataEvent event, TField *field, int info)
{
    if (event == deUpdateState) {
        const TDataSetState s = State();
        // When the source leaves the inactive state, OnDataChange also fires, so handlers see the
        // first data without waiting for a scroll.
        const bool leftInactive = m_lastState == dsInactive && s != dsInactive;
        const bool changed = s != m_lastState;
        m_lastState = s;
        const auto links = m_links;
        for (TDataLink *l : links)
            l->DataEvent(event, field, info);
        if (changed && OnStateChange)
            OnStateChange(this);
        if (leftInactive && OnDataChange)
            OnDataChange(this, nullptr);
        return;
    }
    // A disabled source still passes update-record events, so pending control input is not lost.
    if (!m_enabled && event != deUpdateRecord)
        return;
    const auto links = m_links;
    for (TDataLink *l : links)
        l->DataEvent(event, field, info);
    switch (event) {
    case deFieldChange:
        if (OnDataChange)
            OnDataChange(this, field);
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(this);
        break;
    default:
        break;
    }
}

void TDataSource::AddLink(TDataLink *l)
{
    if (!m_links.contains(l))
        m_links.append(l);
}

void TDataSource::RemoveLink(TDataLink *l)
{
    m_links.removeAll(l);
}

// =======================================================================================
// TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink()
{
    if (m_dataSource)
        m_dataSource->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource *ds)
{
    if (m_dataSource == ds)
        return;
    if (m_dataSource)
        m_dataSource->RemoveLink(this);
    m_dataSource = ds;
    if (ds)
        ds->AddLink(this);
    // The link's state is refreshed first. A link that is active afterwards then redraws for its
    // new source.
    UpdateState();
    if (m_active)
        LayoutChanged();
}

TDataSet *TDataLink::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

void TDataLink::DataSourceGone()
{
    m_dataSource = nullptr;
    UpdateState();
}

void TDataLink::SetReadOnly(bool r)
{
    m_readOnly = r;
    UpdateState();
}

void TDataLink::UpdateState()
{
    const bool active = m_dataSource && m_dataSource->State() != dsInactive;
    if (active != m_active) {
        m_active = active;
        ActiveChanged();
    }
    const TDataSetState s = m_dataSource ? m_dataSource->State() : dsInactive;
    // A link counts as editing only while it is active, its source is in edit or insert state, and
    // the link itself is not read-only.
    const bool editing = active && (s == dsEdit || s == dsInsert) && !m_readOnly;
    if (editing != m_editing) {
        m_editing = editing;
        EditingChanged();
    }
}

int TDataLink::ActiveRecord() const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return -1;
    // A row override set for drawing takes precedence over the cursor.
    return ds->ActiveRowOverride() >= 0 ? ds->ActiveRowOverride() : ds->CurrentRow();
}

void TDataLink::SetActiveRecord(int row)
{
    TDataSet *ds = DataSet();
    if (!ds)
        return;
    // Choosing the cursor's own row clears the override (-1), so reads go back to the edit buffer
    // during an edit.
    ds->SetActiveRowOverride(row == ds->CurrentRow() ? -1 : row);
}

int TDataLink::RecordCount() const
{
    TDataSet *ds = DataSet();
    return (ds && ds->Active()) ? ds->RecordCount() : 0;
}

bool TDataLink::BOF() const
{
    TDataSet *ds = DataSet();
    // With no dataset, BOF and Eof both read as true, so loops over the link end at once.
    return !ds || ds->BOF();
}

bool TDataLink::Eof() const
{
    TDataSet *ds = DataSet();
    return !ds || ds->Eof();
}

bool TDataLink::Edit()
{
    if (!m_readOnly && m_dataSource)
        m_dataSource->Edit();
    // The result is whether the link is editing after the attempt, which may still be false.
    return m_editing;
}

void TDataLink::UpdateRecord()
{
    // m_updating blocks RecordChanged while the control writes its own value, so the write does
    // not echo back into it. The flag is reset even if UpdateData throws.
    m_updating = true;
    try {
        UpdateData();
    } catch (...) {
        m_updating = false;
        throw;
    }
    m_updating = false;
}

void TDataLink::DataEvent(TDataEvent event, TField *field, int info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!m_active)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!m_updating)
            RecordChanged(field);
        break;
    case deDataSetChange:
        DataSetChanged();
        break;
    case deDataSetScroll:
        DataSetScrolled(info);
        break;
    case deLayoutChange:
        LayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    default:
        break;
    }
}

} // namespace rpt

namespace rpt {
void TParams::ParseSQL(const QString &sql)
{
    // One parameter per distinct marker name; a name that stays keeps its value.
    std::vector<TParam> next;
    // Parameters are rebuilt in marker order, one per distinct name. A parameter whose name no
    // longer appears is dropped.
    for (const QString &name : UniqueParamNames(rpt::ParseSQL(sql).names)) {
        if (TParam *old = FindParam(name))
            next.push_back(*old);
        else
            next.emplace_back(name, ftUnknown, 0);
        // The name is taken from the new text. An old "ID" holding 5 becomes "id", still holding
        // 5, when the text now says :id.
        next.back().Name = name;
    }
    m_items = std::move(next);
}
} // namespace rpt
