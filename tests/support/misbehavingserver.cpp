#include "misbehavingserver.h"

#include "testutil.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>

namespace {

// Upper bound on how long a single poll goes without a look at m_stopping.
constexpr int kPollMs = 20;
const char kHealthyAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Also true when the peer has hung up or failed, as revents is not looked at; the recv() that
// follows tells which.
bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

size_t contentLength(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading line break keeps a name that merely ends in content-length from matching. The
    // pattern is 17 characters long, hence the offset below.
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return static_cast<size_t>(std::stoull(lower.substr(at + 17)));
}

void closeWithReset(int connection)
{
    // Lingering for zero seconds makes close() drop unsent data and send a reset instead of an
    // orderly end.
    const linger abortive{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(connection);
}

} // namespace

MisbehavingServer::MisbehavingServer(Script script, size_t healthyFirst)
    : MisbehavingServer(std::vector<Script>{std::move(script)}, healthyFirst)
{
}

MisbehavingServer::MisbehavingServer(std::vector<Script> scripts, size_t healthyFirst)
    : m_scripts(std::move(scripts))
    , m_healthyLeft(healthyFirst)
{
    m_listener = TestUtil::listenOnLoopback(0, 8, &m_port);
    m_thread = std::thread([this] { serve(); });
}

MisbehavingServer::~MisbehavingServer()
{
    stopListening();
}

// Can be called again, as the destructor does: the thread is joined once and the descriptor closed
// once.
void MisbehavingServer::stopListening()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, or sleepFor() could test the flag just before the change and miss
        // the wake-up.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, because serve() polls this descriptor.
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

std::string MisbehavingServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::vector<std::string> MisbehavingServer::requestHeads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heads;
}

std::vector<std::string> MisbehavingServer::requestBodies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodies;
}

// Returns what has been recorded when the limit runs out, which can be fewer than count.
std::vector<std::string> MisbehavingServer::peerEndings(size_t count, int limitMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_peerEndings.size() >= count; });
    return m_peerEndings;
}

size_t MisbehavingServer::scriptedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scripted;
}

// Counts each scripted connection once answer() returns, even if the script broke off early;
// healthy answers are left out.
size_t MisbehavingServer::completedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completed;
}

void MisbehavingServer::serve()
{
    while (!m_stopping) {
        if (!readable(m_listener, kPollMs))
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (!readRequest(connection)) {
            ::close(connection);
            continue;
        }
        bool healthy = false;
        size_t scripted = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_healthyLeft > 0) {
                --m_healthyLeft;
                healthy = true;
            } else {
                scripted = m_scripted++;
            }
        }
        if (healthy) {
            sendAll(connection, kHealthyAnswer, sizeof kHealthyAnswer - 1);
            ::close(connection);
            continue;
        }
        answer(connection, m_scripts[std::min(scripted, m_scripts.size() - 1)]);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_completed;
    }
}

// False means that the peer ended, the read failed or the server is stopping; callers treat these
// alike.
bool MisbehavingServer::receiveMore(int connection, std::string& into)
{
    while (!m_stopping) {
        if (!readable(connection, kPollMs))
            continue;
        char chunk[64 * 1024];
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        into.append(chunk, static_cast<size_t>(got));
        return true;
    }
    return false;
}

bool MisbehavingServer::readRequest(int connection)
{
    std::string received;
    size_t headEnd = std::string::npos;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        if (!receiveMore(connection, received))
            return false;
    }
    const std::string head = received.substr(0, headEnd);
    // The head was cut before its last line break.
    const size_t bodyLength = contentLength(head + "\r\n");
    std::string body = received.substr(headEnd + 4);
    // Closing with unread bytes would reset the connection: read the body.
    while (body.size() < bodyLength) {
        if (!receiveMore(connection, body))
            return false;
    }
    // Recorded together and only when complete, so equal indexes in both lists belong to one
    // request.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heads.push_back(head);
    m_bodies.push_back(body);
    return true;
}

// In the switch, continue goes on to the next step, while break reaches the break behind the
// switch, which ends the script and closes the connection.
void MisbehavingServer::answer(int connection, const Script& script)
{
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Send:
            if (!sendAll(connection, step.bytes.data(), step.bytes.size()))
                break;
            continue;
        case Step::SendBytewise: {
            bool sent = true;
            for (size_t i = 0; sent && i < step.bytes.size(); ++i)
                sent = sendAll(connection, step.bytes.data() + i, 1) && sleepFor(step.delayMs);
            if (!sent)
                break;
            continue;
        }
        case Step::Fill: {
            const std::string block(64 * 1024, step.fill);
            size_t left = step.count;
            bool sent = true;
            while (sent && left > 0) {
                const size_t now = std::min(left, block.size());
                sent = sendAll(connection, block.data(), now);
                left -= now;
            }
            if (!sent)
                break;
            continue;
        }
        // Runs until a send fails or the server stops, so steps after it are not reached. Empty
        // bytes are skipped, as the block would never grow. With 100 bytes the block holds 656
        // copies, 65600 bytes.
        case Step::Repeat: {
            if (step.bytes.empty())
                continue;
            // Whole copies in blocks of about 64 KiB: one send for many.
            std::string block;
            while (block.size() < 64 * 1024)
                block += step.bytes;
            while (sendAll(connection, block.data(), block.size())) {
            }
            break;
        }
        case Step::Generate: {
            // Made anew for each run of the step, since a GeneratedBody can be read only once.
            GeneratedBody body(*step.body);
            std::string piece;
            bool sent = true;
            while (sent && body.next(piece))
                sent = sendAll(connection, piece.data(), piece.size());
            if (!sent)
                break;
            continue;
        }
        case Step::Pause:
            if (!sleepFor(step.delayMs))
                break;
            continue;
        // Ends the script in any case; an empty ending means the server was stopped and is not
        // recorded.
        case Step::AwaitPeerEnd: {
            const std::string ending = awaitPeerEnd(connection);
            if (ending.empty())
                break;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_peerEndings.push_back(ending);
            }
            m_ended.notify_all();
            break;
        }
        case Step::Reset:
            // The descriptor is closed already, so return skips the close() at the end.
            closeWithReset(connection);
            return;
        case Step::Receive:
            if (!readRequest(connection))
                break;
            continue;
        case Step::WaitFor: {
            bool waited = true;
            // The gate is polled, so an opening is noticed up to about 20 ms late.
            while (waited && !step.gate->isOpen())
                waited = sleepFor(kPollMs);
            if (!waited)
                break;
            continue;
        }
        case Step::Close:
            break;
        }
        break;
    }
    ::close(connection);
}

bool MisbehavingServer::sendAll(int connection, const char* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        if (m_stopping)
            return false;
        pollfd entry{connection, POLLOUT, 0};
        if (::poll(&entry, 1, kPollMs) <= 0)
            continue;
        // MSG_DONTWAIT keeps a peer that stops reading from blocking the thread; MSG_NOSIGNAL
        // turns a closed peer into an error instead of SIGPIPE.
        const ssize_t wrote = ::send(connection, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (wrote <= 0)
            return false;
        // A send may take only part of the data; the loop goes on from there.
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

// Discards whatever the peer still sends; only the way the connection ends counts.
std::string MisbehavingServer::awaitPeerEnd(int connection)
{
    while (!m_stopping) {
        if (!readable(connection, kPollMs))
            continue;
        char chunk[4096];
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got > 0)
            continue;
        if (got == 0)
            return "closed";
        return errno == ECONNRESET ? "reset" : "error";
    }
    return {};
}

// True after the full time, false as soon as the server stops. Takes m_mutex, so the caller must
// not hold it.
bool MisbehavingServer::sleepFor(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}
