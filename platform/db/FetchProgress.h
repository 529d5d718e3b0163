#pragma once
// Watching and stopping a long fetch. The rows themselves are never shared: the thread
// that fetches fills its own result, and the one that waits sees only the count of rows
// so far and may ask for a stop.

#include "platform/core/Errors.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <mutex>

namespace rpt {

// The fetch ended because the user stopped it.
class EQueryCancelled : public EDatabaseError {
public:
    EQueryCancelled();
    const char *className() const override { return "EQueryCancelled"; }
};

// Shared by the fetching thread and the one that watches it.
class FetchProgress {
public:
    FetchProgress() { m_clock.start(); }
    FetchProgress(const FetchProgress &) = delete;
    FetchProgress &operator=(const FetchProgress &) = delete;

    // --- for the watcher (any thread)
    qint64 rows() const { return m_rows.load(std::memory_order_relaxed); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // Asks for a stop: the fetch ends with EQueryCancelled, and a statement the database
    // is still working on is stopped there. May be repeated: a press that reaches the
    // database between two of its calls finds nothing to stop there, and the next one
    // does.
    void cancel();
    bool cancelRequested() const { return m_cancel.load(std::memory_order_acquire); }

    // --- for the fetch
    // After each row: counts it, lets a watcher on this thread look, and throws
    // EQueryCancelled once a stop was asked for.
    void rowDone()
    {
        // Only the fetching thread writes the count, so it needs no locked add.
        m_rows.store(m_rows.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (m_poll)
            m_poll();
        checkCancel();
    }
    void checkCancel() const
    {
        if (cancelRequested())
            throw EQueryCancelled();
    }
    // Called between rows when the watcher shares the fetching thread.
    void setPoll(std::function<void()> poll) { m_poll = std::move(poll); }
    // How the database stops its statement, while one runs; empty when it cannot (the
    // fetch then stops between rows). Cleared before the session does anything else.
    void setServerCancel(std::function<void()> stop);
    void markFinished() { m_finished.store(true, std::memory_order_release); }

private:
    std::atomic<qint64> m_rows{0};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancel{false};
    std::mutex m_stopLock;
    std::function<void()> m_serverCancel;
    std::function<void()> m_poll;
    QElapsedTimer m_clock;
};

// Shows a long fetch to the user (a progress window, in the launcher). It knows nothing
// of the rows.
class IFetchMonitor {
public:
    virtual ~IFetchMonitor() = default;
    // The statement runs on another thread. Called on the thread that asked for the
    // rows; returns once progress.finished() is true. Also called, finished, after a
    // fetch that ran on this thread, so that what poll() showed can go.
    virtual void waitFor(FetchProgress &progress) = 0;
    // The statement runs on this thread (a session that cannot be stopped from another
    // one): called between rows, so it must be cheap most of the time.
    virtual void poll(FetchProgress &progress) = 0;
};

} // namespace rpt
