/*
 * Waits on a condition variable for a fixed length; cancel() sets a lasting flag under the mutex,
 * so waits under way end and later ones return at once.
 */
#include "answerdelay.h"

AnswerDelay::AnswerDelay(std::chrono::milliseconds length)
    : m_length(length)
{
}

void AnswerDelay::wait() const
{
    if (m_length.count() <= 0)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cancelled.wait_for(lock, m_length, [this] { return m_isCancelled; });
}

void AnswerDelay::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isCancelled = true;
    }
    m_cancelled.notify_all();
}
