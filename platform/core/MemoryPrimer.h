#pragma once
// Maps memory that is about to be written, on a thread of its own. A fresh page is dear:
// the kernel clears it and, under a hypervisor, the host maps it too; a fetch of a
// million rows spends a tenth of its time there. Handing the next block to this thread
// while rows go into the current one takes that work off the fetch's path wherever a
// core is free. Only a hint: a page the writer reaches first is mapped by its own fault,
// and priming never changes a byte, so it may run while the owner writes the same memory.

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace rpt {

class MemoryPrimer {
public:
    MemoryPrimer() = default;
    // Stops and waits for the thread: memory handed over may be freed after.
    ~MemoryPrimer();
    MemoryPrimer(const MemoryPrimer &) = delete;
    MemoryPrimer &operator=(const MemoryPrimer &) = delete;

    // Queues [p, p + size) to be mapped. The memory must stay allocated until cancel()
    // or the primer's end. The thread starts with the first call.
    void prime(char *p, qsizetype size);
    // Drops what is still queued and returns once nothing is being mapped.
    void cancel();
    // Returns once everything queued is mapped (for tests and measurements).
    void waitIdle();
    // False where the system cannot map memory ahead (then prime() does nothing).
    static bool supported();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake; // work queued or stop asked
    std::condition_variable m_idle; // a piece finished
    std::deque<std::pair<char *, qsizetype>> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace rpt
