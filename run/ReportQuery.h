#pragma once
// One run of a report definition on the business database, as the launcher's query
// command makes it and as rptrun makes it without a window: the parameter rows bound to
// the script by name, the result opened, and the header record filled with the
// parameter values, the store's row, the company entry and the footer. Also the
// hand-off files that carry the result and the header to a preview or print module.

#include "platform/db/ClientDataSet.h"
#include "platform/db/SqlExpr.h"

#include <QVariant>

namespace rpt {

// A run that failed, as the user reads it: one sentence in Chinese that names the report
// and what went wrong in its terms (the parameter and the value refused, the connection
// and database that would not open, the table or column missing), and below it the
// database's or the system's own text for whoever has to look further.
class EReportError : public EDatabaseError {
public:
    EReportError(const QString &sentence, const QString &detail)
        : EDatabaseError(detail.isEmpty() ? sentence : sentence + u'\n' + detail), m_sentence(sentence), m_detail(detail)
    {
    }
    QString sentence() const { return m_sentence; }
    QString detail() const { return m_detail; }
    const char *className() const override { return "EReportError"; }

private:
    QString m_sentence;
    QString m_detail;
};

// The business-database components a run works on, under the launcher's names. Their
// owner makes them once (createRunComponents) and keeps them between runs: the header
// record keeps what a run does not overwrite, and the connection stays open.
struct RunComponents {
    TSQLConnection *SQLConnection1 = nullptr;
    TSQLDataSet *SQL_RPT = nullptr;
    TDataSetProvider *DSP_RPT = nullptr;
    TClientDataSet *CDS_RPT = nullptr;   // the result, through DSP_RPT over SQL_RPT
    TSQLQuery *SQLQuery1 = nullptr;      // store_choise
    TClientDataSet *CDS = nullptr;       // the header record (OpenScript does without it)
};

// Makes the components, owned by `owner`, with the connection "Tormel" looked up in the
// connection definitions beside programDir (then the user's and the system's). The
// header record has no fields yet: createHeaderRecord builds it.
RunComponents createRunComponents(QObject *owner, const QString &programDir);

// Gives an empty header record its 26 fields and opens it, with no record yet.
void createHeaderRecord(TClientDataSet &header);

// The largest company file a run reads. It holds a record or a few; a file far larger
// is not one, and would be read whole (or all its rows held) before its first record
// could be taken.
inline constexpr qint64 MaxCompanyFileBytes = 16 * 1024 * 1024;

// What a run takes from the catalogue and the machine.
struct RunInput {
    QString script;           // rpt_SQLScript
    QVariant footer;          // rpt_footer, as stored (null stays null)
    TDataSet *parameterRows;  // rows with params_item, params_label and default_value
    QString companyFile;      // Bramwix.dat
};

class ReportQuery {
public:
    // `report` is how failures name the definition, e.g. "10001 銷售日報".
    explicit ReportQuery(const RunComponents &c, const QString &report = QString()) : m_c(c), m_report(report) {}

    // The whole query: the header record opened for editing, the script prepared, values
    // the connection or the header cannot carry refused, the parameter rows bound (and
    // written into the header by their position), the result opened, then the store,
    // company and footer written over them, and the header posted. A failure after the
    // result opened closes it again, so an open CDS_RPT always means a finished run;
    // the header stays in edit mode with what was written, for the next run to go on.
    void Run(const RunInput &in);

    // Only the result: the script prepared, the rows bound and the result opened with
    // at most maxRows rows (-1: all), the header record left as it is. For callers that
    // want a sample of what the definition returns.
    void OpenScript(const QString &script, TDataSet &parameterRows, qint64 maxRows = -1);

    // Refuses a parameter value with a character that would not reach the script or
    // the header as typed, naming the parameter and the character.
    void RefuseUncarriedValues(TDataSet &parameterRows);

private:
    void EditHeader();
    void Connect();
    void PrepareScript(const QString &script);
    void BindParameters(TDataSet &parameterRows, bool intoHeader);
    void OpenResult(qint64 maxRows, const QString &script, TDataSet &parameterRows);
    void ReadStore();
    void ReadCompany(const QString &companyFile);
    void WriteFooter(const QVariant &footer);
    void CopyStoreColumns();

    // The report as the messages name it: 報表「10001 銷售日報」.
    QString Named() const;
    // Rethrows the exception being handled as an EReportError that says `what` happened
    // to the report, with the exception's own text as detail. A cancelled query, a result
    // file that could not be written and an error already worded pass unchanged.
    [[noreturn]] void Explain(const QString &what) const;
    // The connection and its database, as a failure to reach them names them.
    QString ConnectionNamed() const;

    RunComponents m_c;
    QString m_report;
};

// The hand-off files as written into one folder.
struct HandOffFiles {
    QString ini;      // rpttemp.ini
    QString rows;     // temp.cds
    QString header;   // temp2.cds
};

// The hand-off files' names in `folder` (with or without a trailing separator).
HandOffFiles handOffFiles(const QString &folder);

// Writes the hand-off into `folder`: the old temp.cds and temp2.cds removed,
// rpttemp.ini's section [rpttemp] written (path, tempfile, tempfile2, its other sections
// and keys kept), then the rows and the header saved. Rows that were streamed to the
// folder's temp.cds as they were fetched (TClientDataSet::StreamNextOpenTo) take its
// place instead of being saved, and the old temp.cds stays until they do. Throws when a
// file cannot be written; what was written before stays.
HandOffFiles writeHandOffFiles(const QString &folder, const QString &templatePath, TClientDataSet &rows,
                               const TClientDataSet &header);

} // namespace rpt
