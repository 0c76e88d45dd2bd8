/*
 * Blocks SIGTERM and SIGINT in the constructing thread and collects them with sigtimedwait on a
 * watcher thread, which ends after the first signal or once finish() sets m_finishing.
 */
#include "shutdownsignals.h"

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <utility>

namespace {

sigset_t shutdownSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal))
{
    const sigset_t set = shutdownSignalSet();
    // Has to come before the thread starts: the watcher inherits the mask, and an unblocked signal
    // would take its default action instead of staying pending for sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_thread = std::thread([this] { watch(); });
}

ShutdownSignals::~ShutdownSignals()
{
    finish();
}

void ShutdownSignals::finish()
{
    m_finishing = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ShutdownSignals::watch()
{
    const sigset_t set = shutdownSignalSet();
    // A short wait, so that the destructor need not send a signal to end it.
    const timespec wait{0, 100 * 1000 * 1000};
    while (!m_finishing) {
        const int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal <= 0)
            continue;
        m_received = signal;
        m_onSignal(signal);
        return;
    }
}
