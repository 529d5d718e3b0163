#pragma once
// The result rows of a laid-out report as CSV, for spreadsheets and other programs.
//
// UTF-8 with a byte-order mark (without it Excel reads Chinese as the ANSI code page),
// RFC 4180 quoting and CRLF line ends. Only the result rows go out, under one heading
// line: no title, group headers or totals, so the file can be read back as data.
// Numbers are written with all their digits and no thousands separators; dates and
// times with the column's format; texts as they are, line breaks included, except that
// a text beginning with = + - @, a tab or a carriage return gets a leading single quote,
// so that a spreadsheet shows it instead of running it as a formula (numbers keep their
// sign; CsvOptions::raw turns this off for programs that want the bytes).

#include <QString>

#include <functional>

namespace rpt::report {

class ReportRenderer;

// Called every so many rows with the rows written and the total; returning false stops
// the export (it then fails and leaves no file).
using ExportProgress = std::function<bool(qint64 done, qint64 total)>;

struct CsvOptions {
    bool raw = false; // texts exactly as they are, formula-like ones included
};

// Writes the file through a temporary one (ReplacingFile), so a failed export never
// leaves a half file under the name asked for and the old file stays as it was.
// Returns false with *error on failure.
bool writeCsv(const ReportRenderer &report, const QString &path, QString *error,
              const ExportProgress &progress = {}, const CsvOptions &options = {});
// The same onto standard output; every write is checked (a closed pipe, a full disk).
bool writeCsvToStandardOutput(const ReportRenderer &report, QString *error, const CsvOptions &options = {});

// A text as it goes into the file when formulas are guarded: with a leading single
// quote when a spreadsheet would take it for a formula.
QString guardedText(const QString &text);

// One field, quoted when RFC 4180 asks for it.
QString csvField(const QString &text);

} // namespace rpt::report
