#pragma once
// Fetched Firebird rows go straight from the client library's buffers into compact
// records, with no QVariant per value.

#include "platform/core/MemoryPrimer.h"
#include "platform/core/RecordStore.h"
#include "platform/core/RowVector.h"
#include "platform/db/FetchProgress.h"
#include "platform/db/RowStream.h"
#include "platform/firebird/FbConnection.h"

#include <memory>
#include <vector>

namespace rpt {

class FbRowBuilder : public fb::RowSink {
public:
    // Field definitions are replaced by the result's columns; rows are appended. With an
    // arena the rows' bytes live in it, else each row is an allocation of its own.
    // With maxRows >= 0 the fetch stops once that many rows have been appended. With
    // `progress` each finished row is reported to it, which may end the fetch.
    FbRowBuilder(TFieldDefs &defs, RowVector &rows, RowArena *arena = nullptr, qint64 maxRows = -1,
                 FetchProgress *progress = nullptr);
    ~FbRowBuilder() override;
    // Each finished row goes to `stream` instead of into the rows, and the builder's
    // memory is used again for the next one.
    void streamTo(IRowStream *stream) { m_stream = stream; }

    void setColumns(const QList<fb::Column> &columns) override;
    void beginRow() override;
    void setNull(int col) override;
    void setInt(int col, qint64 v) override;
    void setDouble(int col, double v) override;
    void setDecimal(int col, const Decimal &v) override;
    void setBool(int col, bool v) override;
    void setDate(int col, const QDate &v) override;
    void setTime(int col, const QTime &v) override;
    void setDateTime(int col, const QDateTime &v) override;
    void setText(int col, const QString &v) override;
    void setAnsi(int col, const char *p, qsizetype n) override;
    void setBlob(int col, const char *p, qsizetype n) override;
    void endRow() override;
    bool takesMessage(const MessagePlan &plan) override;
    void setMessage(const unsigned char *message, int from, int to) override;
    bool wantsMore() const override { return m_maxRows < 0 || m_delivered < m_maxRows; }

private:
    void keepIndexAhead();

    TFieldDefs &m_defs;
    RowVector &m_rows;
    RowArena *m_arena;
    FetchProgress *m_progress;
    IRowStream *m_stream = nullptr;
    RecordLayout m_layout;
    std::unique_ptr<RecordBuilder> m_builder;
    qint64 m_maxRows;
    qint64 m_delivered = 0;
    // A large index is mapped a few megabytes ahead of the rows on a thread of its own,
    // as the arena maps its next block: its fresh pages cost the fetch nothing there.
    std::size_t m_indexMark = 0;   // row count at which to look ahead again
    std::size_t m_indexMapped = 0; // rows of the index mapped so far
    MemoryPrimer m_indexPrimer;
};

} // namespace rpt
