// File side of the client dataset, kept apart so that in-memory uses do not pull in
// the file formats.
#include "platform/cds/CdsFile.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/Provider.h"

namespace rpt {

// A fetch's rows on their way into a client-dataset file, none of them kept.
class FileRowStream : public IRowStream {
public:
    explicit FileRowStream(const QString &path) : m_path(path) {}

    void begin(const TFieldDefs &defs, const RecordLayout &layout) override
    {
        m_writer.reset();
        translated([&] { m_writer = std::make_unique<cds::RecordFileWriter>(m_path, defs, layout); });
    }
    void row(const QByteArray &record) override
    {
        translated([&] { m_writer->add(record); });
    }
    // A statement that returned no columns never began; its file has none.
    void finish(const TFieldDefs &defs)
    {
        if (!m_writer)
            begin(defs, RecordLayout(defs));
    }
    qint64 rowCount() const { return m_writer ? m_writer->rowCount() : 0; }
    const QString &path() const { return m_path; }
    void commit()
    {
        translated([&] { m_writer->commit(); });
    }

private:
    // Said as SaveToFile says it, and told apart from the query's own errors.
    template <typename F>
    static void translated(F &&f)
    {
        try {
            f();
        } catch (const cds::CdsError &e) {
            throw EStreamWriteError(e.message());
        }
    }

    QString m_path;
    std::unique_ptr<cds::RecordFileWriter> m_writer;
};

namespace {

// Streams file rows straight into compact records.
class RowCollector : public cds::RecordSink {
public:
    TFieldDefs defs;
    RowVector rows;
    void setFields(const TFieldDefs &f) override
    {
        defs = f;
        m_layout.build(f);
        m_builder = std::make_unique<RecordBuilder>(m_layout);
    }
    void addRow(const QVector<QVariant> &values) override
    {
        m_builder->begin();
        for (int i = 0; i < values.size() && i < m_layout.fieldCount(); ++i)
            m_builder->setValue(i, values[i]);
        rows.push_back(m_builder->finish());
    }

private:
    RecordLayout m_layout;
    std::unique_ptr<RecordBuilder> m_builder;
};

class DataSetSource : public cds::RecordSource {
public:
    explicit DataSetSource(const TDataSet &ds) : m_ds(ds) {}
    const TFieldDefs &fields() const override { return m_ds.FieldDefs(); }
    qsizetype rowCount() const override { return m_ds.RecordCount(); }
    QVariant value(qsizetype row, int field) const override { return m_ds.RowValue(int(row), field); }
    // The records go to the file as they are stored: a million-row hand-off then costs
    // no variant per value and no round trip of its text through Unicode.
    const RecordLayout *recordLayout() const override { return &m_ds.Layout(); }
    const QByteArray &record(qsizetype row) const override { return m_ds.RowRecord(int(row)); }

private:
    const TDataSet &m_ds;
};

} // namespace

void TClientDataSet::LoadFromFile(const QString &fileName)
{
    RowCollector c;
    try {
        cds::readFile(fileName, c);
    } catch (const cds::CdsError &e) {
        throw EDatabaseError(e.message());
    }
    LoadRows(c.defs, std::move(c.rows));
    Open();
}

void TClientDataSet::SaveToFile(const QString &fileName) const
{
    CheckActive();
    DataSetSource src(*this);
    try {
        cds::writeFile(fileName, src, cds::Format::Binary);
    } catch (const cds::CdsError &e) {
        throw EDatabaseError(e.message());
    }
}

TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::StreamNextOpenTo(const QString &fileName)
{
    m_streamTarget = fileName;
}

QString TClientDataSet::StreamedFile() const
{
    return m_stream ? m_stream->path() : QString();
}

void TClientDataSet::CommitStream()
{
    if (!m_stream)
        Error(QStringLiteral("No streamed rows to commit"));
    // Once tried, the rows are done with: a failed commit has removed its file.
    const std::shared_ptr<FileRowStream> stream = std::move(m_stream);
    stream->commit();
}

void TClientDataSet::BeginStream(FetchResult &r)
{
    m_stream.reset();
    m_streamedRows = 0;
    if (m_streamTarget.isEmpty())
        return;
    m_stream = std::make_shared<FileRowStream>(std::exchange(m_streamTarget, QString()));
    r.stream = m_stream.get();
}

void TClientDataSet::EndStream(FetchResult &r)
{
    if (!m_stream)
        return;
    m_stream->finish(r.defs);
    m_streamedRows = m_stream->rowCount();
}

} // namespace rpt
