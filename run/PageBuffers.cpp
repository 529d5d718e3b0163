/*
 * Raises glibc's mmap threshold to 32 MiB and trim threshold to 64 MiB.
 */
#include "run/PageBuffers.h"

#include <malloc.h>

namespace rpt {

void keepPageBuffersInHeap()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace rpt
