#pragma once
// The result rows of a laid-out report as CSV, for spreadsheets and other programs.
//
// UTF-8 with a byte-order mark (without it Excel reads Chinese as the ANSI code page),
// RFC 4180 quoting and CRLF line ends. Only the result rows go out, under one heading
// line: no title, group headers or totals, so the file can be read back as data.
// Numbers are written with all their digits and no thousands separators; dates and
// times with the column's format; texts as they are, line breaks included.

#include <QString>

#include <functional>

namespace rpt::report {

class ReportRenderer;

// Called every so many rows with the rows written and the total; returning false stops
// the export (it then fails and leaves no file).
using ExportProgress = std::function<bool(qint64 done, qint64 total)>;

// Writes the file through a temporary one, so a failed export never leaves a half
// file under the name asked for. Returns false with *error on failure.
bool writeCsv(const ReportRenderer &report, const QString &path, QString *error,
              const ExportProgress &progress = {});

// One field, quoted when RFC 4180 asks for it.
QString csvField(const QString &text);

} // namespace rpt::report
