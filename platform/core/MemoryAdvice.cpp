#include "platform/core/MemoryAdvice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace rpt {

namespace {

// Gives `advice` for the whole units of `unit` bytes that [p, p + size) covers; false
// if the system does not know the advice.
[[maybe_unused]] bool adviseWhole(void *p, qsizetype size, quintptr unit, int advice)
{
    const quintptr begin = (quintptr(p) + unit - 1) & ~(unit - 1);
    const quintptr end = (quintptr(p) + quintptr(size)) & ~(unit - 1);
    if (end <= begin)
        return true;
    return ::madvise(reinterpret_cast<void *>(begin), end - begin, advice) == 0 || errno != EINVAL;
}

} // namespace

bool prefault(char *p, qsizetype size)
{
#ifdef MADV_POPULATE_WRITE
    return adviseWhole(p, size, quintptr(::sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
#else
    Q_UNUSED(p);
    Q_UNUSED(size);
    return false;
#endif
}

void adviseHugePages(void *p, qsizetype size)
{
#ifdef MADV_HUGEPAGE
    adviseWhole(p, size, 2 << 20, MADV_HUGEPAGE);
#else
    Q_UNUSED(p);
    Q_UNUSED(size);
#endif
}

} // namespace rpt
