#pragma once
// What a process has half made (temporary files beside their targets, private work
// folders), so that a stop by a signal takes it away instead of leaving it in the
// user's folders. The stop-signal thread calls removeUnfinished(); everyone else only
// registers and unregisters names.

#include <QByteArray>

#include <sys/types.h>

namespace rpt {

// `path` (a file, or a folder removed with everything in it) goes if the process is stopped.
void removeOnStop(const QByteArray &path);
// It is finished (renamed into place, or removed already): a stop leaves it alone.
void keepOnStop(const QByteArray &path);
// Removes everything registered. Registering blocks from then on, so nothing new is
// made between this and the end of the process.
void removeUnfinished();

// Whether a process of that id still runs (one of another user counts as running).
bool processAlive(pid_t pid);

} // namespace rpt
