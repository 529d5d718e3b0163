#pragma once
// In-memory dataset: defined at run time (FieldDefs + CreateDataSet), filled from a
// client-dataset file, or fetched whole through a provider. Saved to and loaded from
// the client-dataset file formats.

#include "platform/db/DataSet.h"

namespace rpt {

class TDataSetProvider;

// Rows streamed to a file could not go there (a full disk, a folder that refuses it, a
// value the file cannot hold); the query itself may have been fine.
class EStreamWriteError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    const char *className() const override { return "EStreamWriteError"; }
};
struct FetchResult;
class FileRowStream;

class TClientDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject *owner = nullptr, const QString &name = QString());
    ~TClientDataSet() override;

    TFieldDefs &FieldDefs() { return FieldDefsRef(); }
    // Builds an empty dataset from FieldDefs and opens it.
    void CreateDataSet();
    void EmptyDataSet();

    void LoadFromFile(const QString &fileName);
    void SaveToFile(const QString &fileName) const;

    // Provider side: Open fetches every row the provider's dataset returns.
    QString ProviderName() const { return m_providerName; }
    void SetProviderName(const QString &n) { m_providerName = n; }
    TDataSetProvider *Provider() const;
    QString CommandText() const { return m_commandText; }
    void SetCommandText(const QString &sql) { m_commandText = sql; }
    TParams &Params() { return m_params; }
    // Builds the parameter list from the current command text's markers (through the
    // provider), so a run of another script never sees the previous script's names.
    void FetchParams();
    // Opening through the provider keeps only the first n rows (-1: every row), and the
    // database stops reading there, so a sample of a large result costs little.
    qint64 MaxRows() const { return m_maxRows; }
    void SetMaxRows(qint64 n) { m_maxRows = n < 0 ? -1 : n; }

    // The next opening through the provider writes each row into the binary file
    // `fileName` as it is fetched and keeps none: the dataset opens with the result's
    // fields and no rows. The file takes that name only in CommitStream(); a fetch that
    // fails or is stopped, or a Close() before the commit, leaves whatever was there as
    // it was, and no temporary file behind.
    void StreamNextOpenTo(const QString &fileName);
    // The file whose rows wait for CommitStream(); empty when none do.
    QString StreamedFile() const;
    // Rows the last streamed opening wrote.
    qint64 StreamedRowCount() const { return m_streamedRows; }
    void CommitStream();

    // Fast bulk fill used by fetch paths: replaces definitions and rows while closed.
    void LoadRows(const TFieldDefs &defs, RowVector rows);

protected:
    void InternalOpen() override;
    void InternalClose() override;

private:
    // Kept with the file side (ClientDataSetFiles.cpp).
    void BeginStream(FetchResult &r);
    void EndStream(FetchResult &r);

    enum class Source { None, Created, Provider, File } m_source = Source::None;
    QString m_providerName;
    QString m_commandText;
    TParams m_params;
    qint64 m_maxRows = -1;
    TFieldDefs m_pendingDefs;
    RowVector m_pendingRows;
    bool m_havePending = false;
    QString m_streamTarget;
    std::shared_ptr<FileRowStream> m_stream;
    qint64 m_streamedRows = 0;
};

} // namespace rpt
