#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback server that answers every connection with the same bytes and
// then closes it, for answers that cpp-httplib does not produce (it puts a
// Content-Length on every reply, HEAD included).
class RawHttpServer
{
public:
    explicit RawHttpServer(std::string answer);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const;

    // Request line and headers of every request received.
    std::vector<std::string> requestHeads() const;

private:
    void serve();
    void answer(int connection);

    std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
};
