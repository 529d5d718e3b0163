#include "platform/db/FetchProgress.h"

namespace rpt {

EQueryCancelled::EQueryCancelled() : EDatabaseError(QStringLiteral("已取消查詢")) {}

void FetchProgress::cancel()
{
    m_cancel.store(true, std::memory_order_release);
    // Under the lock: the session clears the stop before it moves on to other work, so
    // a late press never stops the next statement.
    std::lock_guard<std::mutex> lock(m_stopLock);
    if (m_serverCancel)
        m_serverCancel();
}

void FetchProgress::setServerCancel(std::function<void()> stop)
{
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_serverCancel = std::move(stop);
}

} // namespace rpt
