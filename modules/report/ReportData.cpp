#include "modules/report/ReportData.h"

#include "platform/cds/CdsFile.h"
#include "platform/core/CodePage.h"
#include "platform/handoff/HandOffContract.h"

#include <algorithm>
#include <cstring>

namespace rpt::report {

namespace {

const TFieldDefs &noColumns()
{
    static const TFieldDefs none;
    return none;
}

} // namespace

// Turns the values a file reader delivers for a row into a record, taking ANSI text as
// the file's code page 950 bytes.
class RecordMaker {
public:
    explicit RecordMaker(const RecordLayout &layout) : m_layout(layout), m_builder(layout)
    {
        for (const TFieldDef &d : layout.defs())
            m_ansi.push_back(d.DataType == ftString || d.DataType == ftFixedChar || d.DataType == ftMemo);
    }
    // `row` (1-based) and `file` name the row in the message of a value the file's own
    // field description cannot hold.
    RecordBuilder &build(const QVector<QVariant> &values, const QString &file, qsizetype row)
    {
        const int n = m_layout.fieldCount();
        m_builder.begin();
        try {
            for (int f = 0; f < n && f < values.size(); ++f) {
                const QVariant &v = values[f];
                if (v.userType() == QMetaType::QByteArray && m_ansi[size_t(f)]) {
                    const QByteArray &b = *static_cast<const QByteArray *>(v.constData());
                    m_builder.setBytes(f, b.constData(), b.size());
                } else {
                    m_builder.setValue(f, v);
                }
            }
        } catch (const Exception &e) {
            throw cds::CdsError(QStringLiteral("%1 is not a valid client dataset file: row %2: %3")
                                    .arg(file)
                                    .arg(row)
                                    .arg(e.message()));
        }
        return m_builder;
    }

private:
    const RecordLayout &m_layout;
    RecordBuilder m_builder;
    std::vector<bool> m_ansi;   // fields whose values come as code page 950 bytes
};

// Builds records straight from what the file reader delivers, one row at a time: the
// values of a row live only while it is being stored.
class RowsReader : public cds::RecordSink {
public:
    RowsReader(ReportData &data, QString file) : m_data(data), m_file(std::move(file)) {}
    void setFields(const TFieldDefs &fields) override
    {
        m_data.setColumns(fields);
        m_maker = std::make_unique<RecordMaker>(m_data.m_rows->layout);
    }
    bool takesAnsiBytes() const override { return true; }
    void addRow(const QVector<QVariant> &values) override
    {
        ReportData::Rows &rows = *m_data.m_rows;
        rows.records.push_back(m_maker->build(values, m_file, qsizetype(rows.records.size()) + 1).finishInto(rows.arena));
    }

private:
    ReportData &m_data;
    QString m_file;
    std::unique_ptr<RecordMaker> m_maker;
};

// The rows of a file read in place: blocks of rows decoded on demand into a small cache,
// the least recently used dropped first.
class ReportData::FileRows {
public:
    FileRows(std::unique_ptr<cds::RecordFile> file, const RecordLayout &layout)
        : m_file(std::move(file)), m_layout(layout), m_maker(m_layout), m_blank(m_layout.blank())
    {
    }

    const QByteArray &record(qsizetype row)
    {
        const qint64 index = row / kBlockRows;
        if (!m_last || m_last->index != index)
            m_last = find(index);
        return m_last ? m_last->records[size_t(row - index * kBlockRows)] : m_blank;
    }

    const QString &error() const { return m_error; }
    qsizetype bytes() const { return m_file->indexBytes() + m_cacheBytes; }

private:
    // A view handed out (rawText, two rows compared) must outlive a few block loads, so
    // this many blocks stay however large they are.
    static constexpr size_t kMinBlocks = 8;
    static constexpr size_t kMaxBlocks = 32;
    static constexpr qsizetype kMaxBytes = 4 << 20;

    struct Block {
        qint64 index = -1;
        std::vector<QByteArray> records;
        qsizetype bytes = 0;
    };

    // Collects a block's rows as records of their own: a block is too small to share an
    // arena's 4 MB pieces.
    class BlockReader : public cds::RecordSink {
    public:
        BlockReader(Block &block, RecordMaker &maker, const QString &file, qsizetype firstRow)
            : m_block(block), m_maker(maker), m_file(file), m_firstRow(firstRow)
        {
        }
        void setFields(const TFieldDefs &) override {}
        bool takesAnsiBytes() const override { return true; }
        void addRow(const QVector<QVariant> &values) override
        {
            const qsizetype row = m_firstRow + qsizetype(m_block.records.size()) + 1;
            m_block.records.push_back(m_maker.build(values, m_file, row).finish());
            m_block.bytes += m_block.records.back().capacity() + qsizetype(sizeof(QByteArray)) + 32;
        }

    private:
        Block &m_block;
        RecordMaker &m_maker;
        const QString &m_file;
        qsizetype m_firstRow;
    };

    Block *find(qint64 index)
    {
        for (auto it = m_cache.rbegin(); it != m_cache.rend(); ++it) {
            if ((*it)->index == index) {
                // Most recently used goes last.
                std::rotate(it.base() - 1, it.base(), m_cache.end());
                return m_cache.back().get();
            }
        }
        auto block = std::make_unique<Block>();
        block->index = index;
        const qsizetype first = index * kBlockRows;
        const qsizetype want = std::min<qsizetype>(kBlockRows, m_file->rowCount() - first);
        block->records.reserve(size_t(std::max<qsizetype>(want, 0)));
        try {
            BlockReader reader(*block, m_maker, m_file->path(), first);
            m_file->readBlock(index, reader);
            if (qsizetype(block->records.size()) != want)
                throw cds::CdsError(QStringLiteral("%1 gave %2 rows where %3 were expected")
                                        .arg(m_file->path())
                                        .arg(block->records.size())
                                        .arg(want));
        } catch (const cds::CdsError &e) {
            // Not cached: the rows read as NULL, and whoever shows them asks readError().
            if (m_error.isEmpty())
                m_error = e.message();
            return nullptr;
        }
        m_cacheBytes += block->bytes;
        m_cache.push_back(std::move(block));
        while (m_cache.size() > kMaxBlocks || (m_cacheBytes > kMaxBytes && m_cache.size() > kMinBlocks)) {
            m_cacheBytes -= m_cache.front()->bytes;
            m_cache.erase(m_cache.begin());
        }
        return m_cache.back().get();
    }

    std::unique_ptr<cds::RecordFile> m_file;
    RecordLayout m_layout;
    RecordMaker m_maker;
    QByteArray m_blank;   // what a row that cannot be read shows: every field NULL
    std::vector<std::unique_ptr<Block>> m_cache;
    Block *m_last = nullptr;
    qsizetype m_cacheBytes = 0;
    QString m_error;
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
    } else if (m_rows.use_count() > 1 || m_rows->file) {
        // Another copy shares these rows, or they are in the file: this one gets its own
        // in memory, and the other keeps them.
        auto own = std::make_shared<Rows>();
        own->layout = m_rows->layout;
        const qsizetype n = rowCount();
        own->records.reserve(size_t(n));
        for (qsizetype r = 0; r < n; ++r) {
            const QByteArray &rec = record(r);
            own->records.push_back(own->arena.store(rec.constData(), rec.size()));
        }
        own->arena.releaseSpare(); // no more rows in bulk
        own->readError = readError();
        m_rows = std::move(own);
    }
    return *m_rows;
}

qsizetype ReportData::rowCount() const
{
    if (!m_rows)
        return 0;
    return m_rows->file ? m_rows->fileRowCount : qsizetype(m_rows->records.size());
}

const QByteArray &ReportData::record(qsizetype row) const
{
    return m_rows->file ? m_rows->file->record(row) : m_rows->records[size_t(row)];
}

QString ReportData::readError() const
{
    if (!m_rows)
        return QString();
    return m_rows->file ? m_rows->file->error() : m_rows->readError;
}

bool ReportData::readsFromFile() const
{
    return m_rows && m_rows->file;
}

QVariant ReportData::value(qsizetype row, int field) const
{
    if (!inRange(field))
        return QVariant();
    return m_rows->layout.get(record(row), field);
}

bool ReportData::isNull(qsizetype row, int field) const
{
    return !inRange(field) || m_rows->layout.isNull(record(row), field);
}

QByteArrayView ReportData::rawText(qsizetype row, int field) const
{
    if (!inRange(field))
        return {};
    return m_rows->layout.raw(record(row), field);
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

QString ReportData::textPrefix(qsizetype row, int field, qsizetype maxChars, bool *cut) const
{
    if (cut)
        *cut = false;
    if (!inRange(field) || maxChars <= 0)
        return QString();
    const TFieldType t = m_rows->layout.defs()[field].DataType;
    if (!isStringType(t) && !isMemoType(t))
        return QString();
    const QByteArrayView b = rawText(row, field);
    QString out;
    if (t == ftWideString || t == ftWideMemo) {
        out = QString(reinterpret_cast<const QChar *>(b.data()), std::min(b.size() / 2, maxChars + 1));
    } else {
        // A character takes one or two bytes: this many bytes hold one more character
        // than is kept, so a character split at the end is never among the kept ones.
        out = cp950::toUnicode(b.data(), std::min(b.size(), 2 * maxChars + 2));
    }
    if (out.size() <= maxChars)
        return out;
    qsizetype keep = maxChars;
    if (out[keep - 1].isHighSurrogate())
        --keep;
    out.truncate(keep);
    if (cut)
        *cut = true;
    return out;
}

bool ReportData::sameValue(qsizetype rowA, qsizetype rowB, int field) const
{
    if (!inRange(field))
        return true;
    const RecordLayout &layout = m_rows->layout;
    const QByteArray &a = record(rowA), &b = record(rowB);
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
    if (m_rows->file) {
        // The file's first rows are still its rows: only fewer of them are shown.
        if (m_rows.use_count() > 1) {
            auto fewer = std::make_shared<Rows>();
            fewer->layout = m_rows->layout;
            fewer->file = m_rows->file;
            m_rows = std::move(fewer);
        }
        m_rows->fileRowCount = count;
        return;
    }
    mutableRows().records.resize(size_t(count));
}

qsizetype ReportData::rowBytes() const
{
    if (!m_rows)
        return 0;
    if (m_rows->file)
        return m_rows->file->bytes();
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
    if (std::unique_ptr<cds::RecordFile> file = cds::RecordFile::open(rowsPath, ReportData::kBlockRows)) {
        data.setColumns(file->fields());
        data.m_rows->fileRowCount = qsizetype(file->rowCount());
        data.m_rows->file = std::make_shared<ReportData::FileRows>(std::move(file), data.m_rows->layout);
    } else {
        // XML, or rows that a change log must put in order: read whole, as they are few.
        RowsReader reader(data, rowsPath);
        cds::readFile(rowsPath, reader);
        data.m_rows->arena.releaseSpare();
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
