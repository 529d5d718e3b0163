#include "platform/db/FbRowBuilder.h"

#include <QSet>

namespace rpt {

FbRowBuilder::FbRowBuilder(TFieldDefs &defs, RowVector &rows, RowArena *arena, qint64 maxRows,
                           FetchProgress *progress)
    : m_defs(defs), m_rows(rows), m_arena(arena), m_progress(progress), m_maxRows(maxRows)
{
}

FbRowBuilder::~FbRowBuilder()
{
    // No more rows are coming: the block mapped ahead for them is given back.
    if (m_arena)
        m_arena->releaseSpare();
}

void FbRowBuilder::setColumns(const QList<fb::Column> &columns)
{
    m_defs.clear();
    QSet<QString> seen;
    for (const fb::Column &c : columns) {
        // Two result columns with one name get a numbered second name, as the
        // platform does, so FieldByName stays unambiguous.
        QString name = c.name;
        for (int n = 1; seen.contains(name.toUpper()); ++n)
            name = c.name + u'_' + QString::number(n);
        seen.insert(name.toUpper());
        TFieldDef d(name, c.type, c.size);
        d.Precision = c.precision;
        m_defs.append(d);
    }
    m_layout.build(m_defs);
    m_builder = std::make_unique<RecordBuilder>(m_layout);
    if (m_stream)
        m_stream->begin(m_defs, m_layout);
}

void FbRowBuilder::beginRow()
{
    if (m_arena && !m_stream)
        m_builder->beginIn(*m_arena);
    else
        m_builder->begin();
}
void FbRowBuilder::setNull(int col) { m_builder->setNull(col); }
void FbRowBuilder::setInt(int col, qint64 v) { m_builder->setInt(col, v); }
void FbRowBuilder::setDouble(int col, double v) { m_builder->setDouble(col, v); }
void FbRowBuilder::setDecimal(int col, const Decimal &v) { m_builder->setDecimal(col, v); }
void FbRowBuilder::setBool(int col, bool v) { m_builder->setBool(col, v); }
void FbRowBuilder::setDate(int col, const QDate &v) { m_builder->setDate(col, v); }
void FbRowBuilder::setTime(int col, const QTime &v) { m_builder->setTime(col, v); }
void FbRowBuilder::setDateTime(int col, const QDateTime &v) { m_builder->setDateTime(col, v); }
void FbRowBuilder::setText(int col, const QString &v) { m_builder->setText(col, v); }
void FbRowBuilder::setAnsi(int col, const char *p, qsizetype n) { m_builder->setBytes(col, p, n); }
void FbRowBuilder::setBlob(int col, const char *p, qsizetype n) { m_builder->setBytes(col, p, n); }

bool FbRowBuilder::takesMessage(const MessagePlan &plan)
{
    m_builder->usePlan(plan);
    return true;
}

void FbRowBuilder::setMessage(const unsigned char *message, int from, int to)
{
    m_builder->setMessage(message, from, to);
}

void FbRowBuilder::endRow()
{
    if (m_stream) {
        m_stream->row(m_builder->built());
        ++m_delivered;
        if (m_progress)
            m_progress->rowDone();
        return;
    }
    if (m_rows.size() == m_rows.capacity())
        m_indexPrimer.cancel(); // growing may move the index
    m_rows.push_back(m_arena ? m_builder->finishInto(*m_arena) : m_builder->finish());
    if (m_rows.size() >= m_indexMark)
        keepIndexAhead();
    ++m_delivered;
    if (m_progress)
        m_progress->rowDone();
}

void FbRowBuilder::keepIndexAhead()
{
    constexpr std::size_t kAhead = (4 << 20) / sizeof(QByteArray);
    const std::size_t size = m_rows.size();
    const std::size_t capacity = m_rows.capacity();
    // A small index lives in the heap and is not worth a thread; look again once it grows.
    if (!m_rows.isMapped()) {
        m_indexMark = capacity;
        return;
    }
    // Growing moves the mapped pages along, so what was mapped stays mapped. At most the
    // look-ahead is left mapped past the last row; it is the index's own reserve.
    m_indexMapped = std::max(m_indexMapped, size);
    const std::size_t want = std::min(capacity, size + kAhead);
    if (want > m_indexMapped) {
        m_indexPrimer.prime(reinterpret_cast<char *>(m_rows.data() + m_indexMapped),
                            qsizetype((want - m_indexMapped) * sizeof(QByteArray)));
        m_indexMapped = want;
    }
    m_indexMark = std::min(capacity, size + kAhead / 2);
}

} // namespace rpt
