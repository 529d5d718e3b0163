#pragma once
// Memory settings for a process that lays out and prints large reports.

namespace rpt {

// Layout and PDF writing take and give back buffers of a page's size all the time.
// Above glibc's first threshold (128 kB) each would be mapped and unmapped again and its
// pages faulted in afresh: a 24,000-page print spent 8 s in the kernel so. A large
// result freed earlier used to raise the threshold by accident; a run that streams its
// rows holds none, so the threshold is set here, once, before any work.
void keepPageBuffersInHeap();

} // namespace rpt
