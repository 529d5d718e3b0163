#pragma once
// A message of several lines (a sentence with the database's text below it, a server's
// status lines) as the one line that stderr and a log want.

#include <QString>

namespace rpt {

// Each line trimmed, empty ones dropped, the rest joined by " / ".
QString oneLine(const QString &message);

} // namespace rpt
