#pragma once

namespace rpt {

// Makes SIGTERM and SIGINT end the process the default way, also once the database
// client library is loaded: it installs handlers of its own that do not end it, so
// neither `timeout` nor Ctrl+C could stop a run. Call it first thing in main, before
// any thread starts. `note` is written to stderr when a signal arrives.
void endOnStopSignals(const char *note);

} // namespace rpt
