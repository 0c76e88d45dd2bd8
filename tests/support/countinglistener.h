#pragma once

#include "testutil.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

// A loopback TCP port that takes every connection, counts it and closes it
// at once, without a byte either way: a client that connects sees the
// connection end before any greeting. For tests that a call made no
// connection at all (connectionCount() == 0), or that it did.
//
// connectionCount() also takes what still waits in the kernel's backlog, so
// every connection that a finished call made is counted, however far the
// listener's own thread has got. Header-only: a test includes it and needs
// no source beyond the test support.
class CountingListener
{
public:
    CountingListener()
    {
        m_listener = TestUtil::listenOnLoopback(SOCK_NONBLOCK, 64, &m_port);
        m_thread = std::thread([this] {
            while (!m_stopping) {
                pollfd entry{m_listener, POLLIN, 0};
                if (::poll(&entry, 1, 20) > 0)
                    takeWaiting();
            }
        });
    }

    ~CountingListener()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }

    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    int port() const { return m_port; }

    int connectionCount()
    {
        takeWaiting();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    void takeWaiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            ++m_count;
            ::close(connection);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    int m_count = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::thread m_thread;
};
