#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Turns SIGTERM and SIGINT into one call of onSignal on a thread of its own,
// where it may do what a signal handler may not (stop a server, wait).
// Construct it before any other thread starts: it blocks both signals in
// the calling thread, and threads started later inherit that.
class ShutdownSignals
{
public:
    explicit ShutdownSignals(std::function<void(int signal)> onSignal);
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // The signal that arrived, or 0.
    int received() const { return m_received; }

    // Stops watching and waits until a running onSignal has returned.
    void finish();

private:
    void watch();

    std::function<void(int)> m_onSignal;
    std::atomic<bool> m_finishing{false};
    std::atomic<int> m_received{0};
    std::thread m_thread;
};
