/*
 * Serves one connection at a time on a background thread: serve() accepts, and answer() reads a
 * request head, records it under the mutex and sends the stored bytes. The waits for a connection
 * and for request bytes are short polls, so the thread notices the stop flag that the destructor
 * sets.
 */
#include "rawhttpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr int kPollMs = 20;

bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both count as not readable, and the callers' loops then
    // check m_stopping again.
    return ::poll(&entry, 1, timeoutMs) > 0;
}

} // namespace

RawHttpServer::RawHttpServer(std::string answer)
    : m_answer(std::move(answer))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname writes back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws.
        if (m_listener >= 0)
            ::close(m_listener);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_port = ntohs(address.sin_port);
    // Started in the body because m_mutex and m_heads are declared after m_thread and must exist
    // first.
    m_thread = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer()
{
    m_stopping = true;
    // Joined before the close, so the thread cannot poll a closed descriptor.
    m_thread.join();
    ::close(m_listener);
}

std::string RawHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<std::string> RawHttpServer::requestHeads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heads;
}

void RawHttpServer::serve()
{
    while (!m_stopping) {
        if (!readable(m_listener, kPollMs))
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void RawHttpServer::answer(int connection)
{
    std::string head;
    char chunk[1024];
    // Searches all bytes so far, since the blank line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos && !m_stopping) {
        if (!readable(connection, kPollMs))
            continue;
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return;
        head.append(chunk, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heads.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    size_t sent = 0;
    while (sent < m_answer.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE.
        const ssize_t wrote = ::send(connection, m_answer.data() + sent, m_answer.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return;
        sent += static_cast<size_t>(wrote);
    }
}
