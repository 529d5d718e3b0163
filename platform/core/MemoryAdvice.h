#pragma once
// Hints to the kernel about memory a large result is about to fill. Only hints: where
// the system cannot follow one, memory behaves as it would without it.

#include <QtGlobal>

namespace rpt {

// Maps the whole pages inside [p, p + size) now, in one call, instead of one fault per
// page as they are first written (a fault is dear, under a hypervisor most of all).
// Never changes a byte. False only where the system has no such advice (a kernel older
// than 5.14), so a caller can stop asking.
bool prefault(char *p, qsizetype size);

// Asks for huge pages over the whole 2 MB units [p, p + size) covers: far fewer faults
// and TLB entries for a large result.
void adviseHugePages(void *p, qsizetype size);

} // namespace rpt
