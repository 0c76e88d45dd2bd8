// Case 6: a host without Qt (no application object in the process) whose
// eight threads each make one call to a service that answers after 500 ms,
// against one such call alone. The calls wait on their own threads, so the
// eight take about as long as one. The service is a small loopback server
// of this process, started and stopped by the child.
#include "cases.h"

#include "dovEdIdeZerOrurovazo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Cases {

namespace {

constexpr int kThreads = 8;
constexpr auto kAnswerDelay = std::chrono::milliseconds(500);
const char kAnswer[] = R"({"code":0,"message":"","n":12})";

// Answers every request on a connection of its own: the address probe at
// once, everything else after kAnswerDelay; then closes the connection.
class DelayedService
{
public:
    // Port 0 in the address lets the kernel pick a free port, and getsockname writes the chosen
    // one back into the same struct. When a step fails, m_port stays 0 and no acceptor starts;
    // ThreadsChild tests the port for that.
    DelayedService()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 64) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptAll(); });
    }

    // The order matters: the flag goes up first, then shutdown wakes the acceptor out of accept4,
    // and the descriptor is closed only after the acceptor has ended. Connection threads are
    // joined last, when nothing can add to the vector; one still in its delay holds this up until
    // it has answered.
    ~DelayedService()
    {
        m_stopping = true;
        if (m_listener >= 0) {
            ::shutdown(m_listener, SHUT_RDWR);
            // Not joinable when the socket was made but bind, listen or getsockname failed.
            if (m_acceptor.joinable())
                m_acceptor.join();
            ::close(m_listener);
        }
        for (std::thread& connection : m_connections)
            connection.join();
    }

    int port() const { return m_port; }

private:
    void acceptAll()
    {
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                // An interrupted accept is tried again unless the service is stopping; any other
                // error ends the loop.
                if (m_stopping || errno != EINTR)
                    return;
                continue;
            }
            // One thread per connection lets the delays overlap. Answered in turn, eight calls
            // would take 8 × 500 ms = 4 s.
            m_connections.emplace_back([connection] { answer(connection); });
        }
    }

    static void answer(int connection)
    {
        const std::string request = readRequest(connection);
        // rfind with position 0 tests for a prefix: it can match only at the very start of the
        // request.
        if (request.rfind("GET /getserverlist", 0) != 0)
            std::this_thread::sleep_for(kAnswerDelay);
        const std::string body = request.rfind("GET /getserverlist", 0) == 0 ? "[]" : kAnswer;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(connection);
    }

    // The head and as much of the body as it announces.
    static std::string readRequest(int connection)
    {
        std::string request;
        char chunk[4096];
        size_t headEnd = std::string::npos;
        size_t wanted = 0;
        for (;;) {
            if (headEnd != std::string::npos && request.size() >= wanted)
                return request;
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            // The peer closed or the read failed: what has arrived so far is returned, and
            // answer() replies to it all the same.
            if (got <= 0)
                return request;
            request.append(chunk, static_cast<size_t>(got));
            // The whole text is searched each time, since the blank line may be split between two
            // reads.
            if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                const size_t field = request.find("Content-Length: ");
                // A missing field gives npos, which is not below headEnd, so the length is 0; so
                // does a match inside the body. 16 is the length of "Content-Length: ". With
                // headEnd 120 and a length of 2, wanted is 120 + 4 + 2 = 126 bytes.
                const size_t length = field < headEnd ? std::stoul(request.substr(field + 16)) : 0;
                wanted = headEnd + 4 + length;
            }
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // the acceptor's alone until it is joined
};

bool oneCall()
{
    // The zero fill terminates the 30-character answer for strcmp, whether or not the call writes
    // a zero itself.
    char buffer[256] = {};
    return DBDoInterface("slow", "app", "tok", 1, "{}", buffer, sizeof buffer) == 0
        && std::strcmp(buffer, kAnswer) == 0;
}

// The wall time from a common start until every thread's call is done.
double eightAtOnce(bool& ok)
{
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate lets a thread that gets here after notify_all go straight on. The
                // lock ends with this block, so the calls themselves run side by side.
                started.wait(lock, [&] { return go; });
            }
            if (!oneCall())
                ++failures;
        });
    }
    // Taken after all threads are created, so that creating them is not counted.
    const double start = Bench::nowSeconds();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    // The threads use this function's locals by reference, so all must end before failures is read
    // and the function returns.
    for (std::thread& thread : threads)
        thread.join();
    ok = failures == 0;
    return Bench::nowSeconds() - start;
}

} // namespace

int ThreadsChild(const Bench::Options& options, const Args&)
{
    const DelayedService service;
    if (!service.port())
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port()) + "/";
    if (DBInit(base.c_str()) != 0)
        return 1;
    const int rounds = options.quick ? 2 : 7;
    std::vector<double> one;
    std::vector<double> eight;
    // Both measurements are taken in every round, so equal indexes in the two vectors belong to
    // the same round. A round lasts at least 1 s. A failed call ends the child before any result
    // is printed.
    for (int round = 0; round < rounds; ++round) {
        const double start = Bench::nowSeconds();
        if (!oneCall())
            return 1;
        one.push_back(Bench::nowSeconds() - start);
        bool ok = false;
        eight.push_back(eightAtOnce(ok));
        if (!ok)
            return 1;
    }
    Bench::printResult("one_ms", Bench::median(one) * 1e3);
    Bench::printResult("eight_ms", Bench::median(eight) * 1e3);
    Bench::printResult("ratio", Bench::pairedRatio(eight, one));
    Bench::printResult("rounds", rounds);
    return 0;
}

void RunThreads(const Bench::Options& options, Bench::Table& table)
{
    const std::string name = "6 threads of a host without Qt";
    const Bench::ChildRun run = Bench::runSelf(childArgs(options, "threads"));
    if (!run.exitedCleanly) {
        table.addUnmeasured(name, "run failed");
        return;
    }
    // The keys are the names ThreadsChild prints.
    auto results = Bench::parseResults(run.output);
    const double ratio = results["ratio"];
    // The ratio is the child's own figure, not worked out from the two times in the row. With one
    // call at 500 ms, the limit of 1.5 allows the eight about 750 ms; calls run one after another
    // would come near 8.
    table.add({name,
               "8 threads, one call each to a service that answers after 500 ms, all done; against one call alone"
               " (median of " + Bench::format(results["rounds"], 0) + " rounds)",
               Bench::format(results["eight_ms"], 0) + " ms", "one call " + Bench::format(results["one_ms"], 0) + " ms",
               Bench::format(ratio, 2) + "×", "≤ 1.5×", Bench::verdict(ratio <= 1.5)});
}

} // namespace Cases
