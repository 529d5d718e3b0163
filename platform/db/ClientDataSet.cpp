/*
 * Opens a client dataset from whichever source is ready, checked in a fixed order: rows staged by
 * LoadRows, then a provider found by name among the owner's direct children, then field
 * definitions alone. LoadRows only stages the rows and closes, so a later Open has to move them
 * in. A provider fetch is wrapped by BeginStream and EndStream, and a fetch that throws drops the
 * stream before rethrowing. CreateDataSet and the fallback branch both refuse a dataset that has
 * no definitions.
 */
#include "platform/db/ClientDataSet.h"

#include "platform/db/Provider.h"

namespace rpt {

TClientDataSet::TClientDataSet(QObject *owner, const QString &name)
    : TDataSet(owner, name), m_params(this) {}

void TClientDataSet::InternalClose()
{
    // Rows streamed to a file that was never committed are not this run's result.
    m_stream.reset();
}

void TClientDataSet::CreateDataSet()
{
    // Without field definitions, no branch of InternalOpen could give the dataset any shape.
    if (FieldDefsRef().isEmpty())
        Error(QStringLiteral("Missing data provider or data packet"));
    Close();
    // This is set before Open so that InternalOpen ends on the empty-from-definitions branch.
    // Staged rows or a provider name still take precedence, because InternalOpen checks them
    // first.
    m_source = Source::Created;
    Open();
}

void TClientDataSet::EmptyDataSet()
{
    CheckActive();
    if (State() == dsEdit || State() == dsInsert)
        Cancel();
    RowsRef().clear();
    Resync();
    DataEvent(deDataSetChange);
}

TDataSetProvider *TClientDataSet::Provider() const
{
    if (m_providerName.isEmpty())
        return nullptr;
    // Providers are siblings on the same owner, found by their designer name.
    QObject *owner = parent();
    if (!owner)
        return nullptr;
    return owner->findChild<TDataSetProvider *>(m_providerName, Qt::FindDirectChildrenOnly);
}

void TClientDataSet::FetchParams()
{
    TDataSetProvider *p = Provider();
    if (!p)
        Error(QStringLiteral("Missing data provider or data packet"));
    p->FetchParams(m_commandText, m_params);
}

void TClientDataSet::LoadRows(const TFieldDefs &defs, RowVector rows)
{
    // Close clears the current rows and drops any uncommitted stream. The caller's next Open then
    // takes the staged rows.
    Close();
    m_pendingDefs = defs;
    m_pendingRows = std::move(rows);
    m_havePending = true;
    m_source = Source::File;
}

void TClientDataSet::InternalOpen()
{
    // Staged rows win over every other source, and they are used only once.
    if (m_havePending) {
        FieldDefsRef() = m_pendingDefs;
        SetRows(std::move(m_pendingRows));
        // The moved-from vector is reset so that no leftover rows can be staged again.
        m_pendingRows = {};
        m_havePending = false;
        return;
    }
    if (!m_providerName.isEmpty()) {
        TDataSetProvider *p = Provider();
        if (!p)
            Error(QStringLiteral("Missing data provider or data packet"));
        FetchResult r;
        r.maxRows = m_maxRows;
        // A stream is attached only when StreamNextOpenTo named a file. The fetched rows then go
        // to that file instead of r.rows.
        BeginStream(r);
        try {
            p->Fetch(m_commandText, m_params, r);
            EndStream(r);
        } catch (...) {
            // The stream is dropped uncommitted, so StreamedFile is empty and CommitStream refuses
            // afterwards. The rethrow lets TDataSet::Open clear rows and fields.
            m_stream.reset();
            throw;
        }
        FieldDefsRef() = r.defs;
        SetRows(std::move(r.rows), std::move(r.arena));
        m_source = Source::Provider;
        return;
    }
    // A dataset built by CreateDataSet, or one given definitions by hand, opens empty.
    if (m_source == Source::Created || !FieldDefsRef().isEmpty()) {
        m_source = Source::Created;
        return; // empty, from FieldDefs
    }
    Error(QStringLiteral("Missing data provider or data packet"));
}

} // namespace rpt
