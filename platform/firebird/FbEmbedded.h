#pragma once

namespace rpt::fb {

// Makes the embedded engine usable by this process before the client library first
// runs. Safe to call often; only the first call does anything.
//
// Several processes on one machine (two launchers, a launcher and scheduled rptrun
// runs) may open one local database file at once: the engine runs in its shared
// ("SuperClassic") mode, where processes coordinate through the lock files of one
// machine-wide lock folder. That is only safe while every process uses the same lock
// folder, so the shared mode is chosen only when the engine's standard one
// (/tmp/firebird) is usable or FIREBIRD_LOCK names one; otherwise the engine keeps a
// file to one process and a second one is refused with an "in use" error.
void prepareClientEnvironment();

// Whether this process opens local database files in the shared mode above. Calls
// prepareClientEnvironment().
bool sharesDatabaseFiles();

} // namespace rpt::fb
