#include "modules/report/ReportData.h"

#include "platform/cds/CdsFile.h"
#include "platform/core/CodePage.h"
#include "platform/handoff/HandOffContract.h"

#include <cstring>

namespace rpt::report {

namespace {

const TFieldDefs &noColumns()
{
    static const TFieldDefs none;
    return none;
}

} // namespace

// Builds records straight from what the file reader delivers, one row at a time: the
// values of a row live only while it is being stored.
class RowsReader : public cds::RecordSink {
public:
    RowsReader(ReportData &data, QString file) : m_data(data), m_file(std::move(file)) {}
    void setFields(const TFieldDefs &fields) override
    {
        m_data.setColumns(fields);
        m_builder = std::make_unique<RecordBuilder>(m_data.m_rows->layout);
        m_ansi.clear();
        for (const TFieldDef &d : fields)
            m_ansi.push_back(d.DataType == ftString || d.DataType == ftFixedChar || d.DataType == ftMemo);
    }
    bool takesAnsiBytes() const override { return true; }
    void addRow(const QVector<QVariant> &values) override
    {
        ReportData::Rows &rows = *m_data.m_rows;
        const int n = rows.layout.fieldCount();
        m_builder->begin();
        try {
            for (int f = 0; f < n && f < values.size(); ++f) {
                const QVariant &v = values[f];
                if (v.userType() == QMetaType::QByteArray && m_ansi[size_t(f)]) {
                    const QByteArray &b = *static_cast<const QByteArray *>(v.constData());
                    m_builder->setBytes(f, b.constData(), b.size());
                } else {
                    m_builder->setValue(f, v);
                }
            }
        } catch (const Exception &e) {
            // A value the file's own field description cannot hold.
            throw cds::CdsError(QStringLiteral("%1 is not a valid client dataset file: row %2: %3")
                                    .arg(m_file)
                                    .arg(rows.records.size() + 1)
                                    .arg(e.message()));
        }
        rows.records.push_back(m_builder->finishInto(rows.arena));
    }

private:
    ReportData &m_data;
    QString m_file;
    std::unique_ptr<RecordBuilder> m_builder;
    std::vector<bool> m_ansi;   // fields whose values come as code page 950 bytes
};

const TFieldDefs &ReportData::columns() const
{
    return m_rows ? m_rows->layout.defs() : noColumns();
}

void ReportData::setColumns(const TFieldDefs &defs)
{
    m_rows = std::make_shared<Rows>();
    m_rows->layout.build(defs);
}

ReportData::Rows &ReportData::mutableRows()
{
    if (!m_rows) {
        m_rows = std::make_shared<Rows>();
    } else if (m_rows.use_count() > 1) {
        // Another copy shares these rows: it keeps them, this one gets its own.
        auto own = std::make_shared<Rows>();
        own->layout = m_rows->layout;
        own->records.reserve(m_rows->records.size());
        for (const QByteArray &r : m_rows->records)
            own->records.push_back(own->arena.store(r.constData(), r.size()));
        m_rows = std::move(own);
    }
    return *m_rows;
}

QVariant ReportData::value(qsizetype row, int field) const
{
    if (!inRange(field))
        return QVariant();
    return m_rows->layout.get(m_rows->records[size_t(row)], field);
}

bool ReportData::isNull(qsizetype row, int field) const
{
    return !inRange(field) || m_rows->layout.isNull(m_rows->records[size_t(row)], field);
}

QByteArrayView ReportData::rawText(qsizetype row, int field) const
{
    if (!inRange(field))
        return {};
    return m_rows->layout.raw(m_rows->records[size_t(row)], field);
}

QString ReportData::text(qsizetype row, int field) const
{
    if (!inRange(field))
        return QString();
    const TFieldType t = m_rows->layout.defs()[field].DataType;
    if (!isStringType(t) && !isMemoType(t))
        return QString();
    const QByteArrayView b = rawText(row, field);
    if (t == ftWideString || t == ftWideMemo)
        return QString(reinterpret_cast<const QChar *>(b.data()), b.size() / 2);
    return cp950::toUnicode(b.data(), b.size());
}

bool ReportData::sameValue(qsizetype rowA, qsizetype rowB, int field) const
{
    if (!inRange(field))
        return true;
    const RecordLayout &layout = m_rows->layout;
    const QByteArray &a = m_rows->records[size_t(rowA)], &b = m_rows->records[size_t(rowB)];
    const bool na = layout.isNull(a, field), nb = layout.isNull(b, field);
    if (na || nb)
        return na == nb;
    const TFieldType t = layout.defs()[field].DataType;
    if (isStringType(t) || isMemoType(t) || t == ftBlob || t == ftBytes || t == ftVarBytes)
        return layout.raw(a, field) == layout.raw(b, field);
    if (isDecimalType(t))   // 1.50 and 1.5 are the same amount
        return layout.get(a, field).value<Decimal>() == layout.get(b, field).value<Decimal>();
    return layout.get(a, field) == layout.get(b, field);
}

void ReportData::appendRow(const QVector<QVariant> &values)
{
    Rows &rows = mutableRows();
    RecordBuilder b(rows.layout);
    b.begin();
    for (int f = 0; f < rows.layout.fieldCount() && f < values.size(); ++f) {
        try {
            b.setValue(f, values[f]);
        } catch (const Exception &) {
            b.setNull(f);
        }
    }
    rows.records.push_back(b.finishInto(rows.arena));
}

void ReportData::setValue(qsizetype row, int field, const QVariant &value)
{
    Rows &rows = mutableRows();
    if (field < 0 || field >= rows.layout.fieldCount())
        return;
    QByteArray &rec = rows.records[size_t(row)];
    try {
        if (!rows.layout.set(rec, field, value))
            rows.layout.set(rec, field, QVariant());
    } catch (const Exception &) {
        rows.layout.set(rec, field, QVariant());
    }
}

void ReportData::reserve(qsizetype n)
{
    mutableRows().records.reserve(size_t(n));
}

void ReportData::clearRows()
{
    if (!m_rows)
        return;
    const TFieldDefs defs = m_rows->layout.defs();
    setColumns(defs);
}

void ReportData::keepFirstRows(qsizetype count)
{
    if (count < 0 || count >= rowCount())
        return;
    mutableRows().records.resize(size_t(count));
}

qsizetype ReportData::rowBytes() const
{
    if (!m_rows)
        return 0;
    qsizetype own = 0;
    for (const QByteArray &r : m_rows->records)
        own += r.capacity() ? r.capacity() + 32 : 0;   // rows too large for the blocks
    return m_rows->arena.bytesReserved() + own
        + qsizetype(m_rows->records.capacity() * sizeof(QByteArray));
}

QString ReportData::headerText(const QString &name) const
{
    const int i = headerFields.IndexOf(name);
    if (i < 0 || i >= header.size())
        return QString();
    return valueToText(header[i], headerFields[i].DataType);
}

TFieldDefs ReportData::standardHeaderFields()
{
    return handoff::headerRecordFields();
}

ReportData loadReportData(const QString &rowsPath, const QString &headerPath, QString *headerError)
{
    ReportData data;
    {
        RowsReader reader(data, rowsPath);
        cds::readFile(rowsPath, reader);
    }
    try {
        cds::CdsTable header = cds::readFile(headerPath);
        data.headerFields = header.fieldDefs;
        if (!header.rows.empty())
            data.header = header.rows.front();
    } catch (const cds::CdsError &e) {
        if (headerError)
            *headerError = e.message();
    }
    return data;
}

} // namespace rpt::report
