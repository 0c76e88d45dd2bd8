#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A pause before answering (to let a client's progress window show), which
// a shutdown cuts short so that no request holds the service up.
class AnswerDelay
{
public:
    explicit AnswerDelay(std::chrono::milliseconds length);

    void wait() const;
    void cancel();

private:
    const std::chrono::milliseconds m_length;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cancelled;
    bool m_isCancelled = false;
};
