/*
 * Maps queued pieces of memory on one worker thread through prefault. prime splits a range into
 * pieces and queues them, starting the thread on its first call. run takes one piece at a time and
 * releases the mutex while mapping it; it sets m_busy so that cancel and waitIdle can wait on
 * m_idle. The destructor sets m_stop and empties the queue before joining, so nothing touches the
 * memory afterwards.
 */
#include "platform/core/MemoryPrimer.h"

#include "platform/core/MemoryAdvice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

namespace rpt {

namespace {

// Mapped a piece at a time, so cancel() and the end never wait long.
constexpr qsizetype kPiece = 2 << 20;

} // namespace

bool MemoryPrimer::supported()
{
    // The probe runs once per process: it prefaults one fresh anonymous page, and the result is
    // cached in the static.
    static const bool ok = [] {
        void *p = ::mmap(nullptr, size_t(::sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        const bool works = prefault(static_cast<char *>(p), ::sysconf(_SC_PAGESIZE));
        ::munmap(p, size_t(::sysconf(_SC_PAGESIZE)));
        return works;
    }();
    return ok;
}

MemoryPrimer::~MemoryPrimer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void MemoryPrimer::prime(char *p, qsizetype size)
{
    if (size <= 0 || !supported())
        return;
    {
        std::lock_guard lock(m_mutex);
        // With kPiece at 2 MiB, a 5 MiB range is queued as pieces of 2, 2 and 1 MiB.
        for (qsizetype at = 0; at < size; at += kPiece)
            m_queue.emplace_back(p + at, std::min(kPiece, size - at));
        // The thread is started under the lock, so two callers cannot both start it.
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                // No thread to be had (a process at its limit): a hint is not worth
                // failing the work it was meant to speed up.
                m_queue.clear();
                // The queue was just filled under this lock, so it is cleared before returning.
                return;
            }
        }
    }
    m_wake.notify_one();
}

void MemoryPrimer::cancel()
{
    std::unique_lock lock(m_mutex);
    m_queue.clear();
    // Only the piece in flight is waited for; the queued ones are already dropped.
    m_idle.wait(lock, [this] { return !m_busy; });
}

void MemoryPrimer::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy && m_queue.empty(); });
}

void MemoryPrimer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // m_stop is tested first, so the destructor's request ends the loop whatever is queued.
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            break;
        const auto [p, size] = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        // The lock is released while mapping, so prime, cancel and waitIdle are not blocked by a
        // slow piece.
        lock.unlock();
        prefault(p, size);
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
    m_busy = false;
    m_idle.notify_all();
}

} // namespace rpt
