#pragma once
// rptrun's command line and exit statuses.

#include <QList>
#include <QPair>
#include <QString>

namespace rptrun {

// Exit statuses; --help lists them, scripts rely on them.
enum class Exit : int {
    Ok = 0,
    Internal = 1,      // a fault of rptrun itself
    BadArgument = 2,
    NoDefinition = 3,
    Database = 4,      // catalogue or business database (or the company file)
    Empty = 5,         // no rows, with --fail-on-empty
    Output = 6,        // a file or printer output failed
};

// A run that stops with `code`; the message is one line for stderr.
struct Failure {
    Exit code;
    QString message;
};

struct Options {
    bool help = false;
    bool listIndex = false;    // --list INDEX
    QString index;
    QString report;            // rpt_id, or else rpt_name
    QList<QPair<QString, QString>> params; // --param NAME=VALUE, in order
    QString pdf, xlsx, csv, printer;
    int copies = 1;
    QString configDir;         // "" = beside the executable
    bool failOnEmpty = false;
    bool csvRaw = false;       // --csv-raw: texts in the CSV exactly as they are
};

// Throws Failure(BadArgument) with what is wrong. Output paths come back absolute
// (`--csv -`, standard output, stays "-"). A file name whose bytes the system's
// decoding cannot give back exactly is refused: it would name another file.
Options parseOptions(int argc, char **argv);
QString helpText();

} // namespace rptrun
