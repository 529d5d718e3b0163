#pragma once
// A laid-out report as an Excel workbook, written through libxlsxwriter in
// its constant-memory mode so that a million rows need no more memory than a hundred.
//
// The sheet follows the printed report: title and page header lines, the column
// headings (frozen, so they stay in view), group headers, rows, subtotal rows and the
// grand totals, with the template's column widths and styles. Numbers stay numbers with
// the column's decimals and thousands format; exact decimals are handed over from their
// digits, and one with more digits than a spreadsheet number holds (15) is written as
// text rather than as a different number. Dates and times are real dates with the
// column's format; texts stay texts, so a code like 00123 keeps its zeros.

#include "modules/report/CsvExport.h"

#include <QString>
#include <QStringList>

namespace rpt::report {

class ReportRenderer;

// Through a temporary file beside `path` (ReplacingFile): the old file stays as it was
// when anything fails. A text longer than a cell holds is cut at a character boundary
// and ends in "…"; *notices then gets a line that says so.
bool writeXlsx(const ReportRenderer &report, const QString &path, QString *error,
               const ExportProgress &progress = {}, QStringList *notices = nullptr);

// A text as a cell can hold it: at most 32,767 UTF-16 units, cut ones end in "…".
QString cellText(const QString &value, bool *cut);

// A result with more rows than one sheet holds goes on over further sheets, "報表 (2)",
// "報表 (3)"..., each starting with the column headings again (the title and page
// header lines stay on the first). The number of sheets the report takes, and the
// notice a caller shows with the file when there are several (empty when one holds it).
int xlsxSheetCount(const ReportRenderer &report);
QString xlsxSheetsNotice(const ReportRenderer &report);

// Rows a sheet holds: the spreadsheet's 1,048,576. Lowered only by tests, so that a
// few rows show what a million do.
void setXlsxSheetRows(int rows);

// A Qt date/time pattern ("yyyy/MM/dd HH:mm") as a spreadsheet number format
// ("yyyy/mm/dd hh:mm"); literal text is quoted.
QString excelDateFormat(const QString &qtPattern);

} // namespace rpt::report
