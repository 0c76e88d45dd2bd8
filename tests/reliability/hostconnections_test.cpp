// A call owns its own connection and nothing else of the process: the
// host's own connections, to the same address and port or another, stay as
// they were whatever way the call ends; how the call's own connection ends;
// and what a peer that sends without end costs while the call waits.
#include "dovEdIdeZerOrurovazo.h"
#include "misbehavingserver.h"
#include "net/netaccess.h"
#include "reliabilityfixture.h"
#include "scriptedhttpserver.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using TestUtil::q;
using S = MisbehavingServer;

namespace {

sockaddr_in loopbackAddress(const char* address, int port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &socketAddress.sin_addr);
    return socketAddress;
}

// A listener that never accepts: connections to it complete in its backlog
// and their requests get no answer. port 0: any free one.
class SilentListener
{
public:
    SilentListener(const char* address, int port)
        : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in socketAddress = loopbackAddress(address, port);
        socklen_t length = sizeof socketAddress;
        if (m_descriptor < 0 || ::bind(m_descriptor, reinterpret_cast<sockaddr*>(&socketAddress), length) != 0
            || ::listen(m_descriptor, 8) != 0
            || ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0)
            throw std::runtime_error(std::string("cannot listen on ") + address);
        m_port = ntohs(socketAddress.sin_port);
    }
    ~SilentListener() { ::close(m_descriptor); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }

private:
    const int m_descriptor;
    int m_port = 0;
};

// A connection of the host's own code, beside the library's.
class HostConnection
{
public:
    HostConnection(const char* address, int port)
        : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in peer = loopbackAddress(address, port);
        if (m_descriptor < 0 || ::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
            throw std::runtime_error(std::string("cannot connect to ") + address);
    }
    ~HostConnection() { ::close(m_descriptor); }
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Still has its peer and takes the host's next bytes.
    bool carriesBytes() const
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        return ::getpeername(m_descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0
            && ::send(m_descriptor, "next", 4, MSG_NOSIGNAL) == 4;
    }

private:
    const int m_descriptor;
};

// One way a call gives up on its exchange, with the service it talks to.
struct GivingUpCase
{
    const char* name;
    // The service's answer: nothing (a silent listener), or this script.
    MisbehavingServer::Script script;
    int timeout;
    bool hostQuits; // the host ends the thread's event loops during the call
    int result;     // DBDoInterface's
};
DOVED_PRINT_AS_NAME(GivingUpCase)

class HostConnections : public ::testing::TestWithParam<GivingUpCase>
{
};

} // namespace

// Host code run inside the call's wait opens connections to the service's
// own address and port, and to another address on that port; one more was
// open before the call (where the service can take it). The call gives up (timeout, an answer past its
// limit, the host quitting) and every one of them still carries bytes.
TEST_P(HostConnections, UntouchedByACallThatGivesUp)
{
    const GivingUpCase& c = GetParam();
    std::unique_ptr<SilentListener> silent;
    std::unique_ptr<MisbehavingServer> scripted;
    int port = 0;
    if (c.script.empty()) {
        silent = std::make_unique<SilentListener>("127.0.0.1", 0);
        port = silent->port();
    } else {
        scripted = std::make_unique<MisbehavingServer>(c.script, 0);
        port = scripted->port();
    }
    SilentListener otherAddress("127.0.0.2", port);
    // The scripted server serves one connection at a time: one of the host's
    // opened first would hold the call's own in its backlog.
    std::unique_ptr<HostConnection> before;
    if (silent)
        before = std::make_unique<HostConnection>("127.0.0.1", port);
    std::unique_ptr<HostConnection> sameAddress, otherAddressSamePort;
    QTimer::singleShot(100, [&] {
        sameAddress = std::make_unique<HostConnection>("127.0.0.1", port);
        otherAddressSamePort = std::make_unique<HostConnection>("127.0.0.2", port);
    });
    if (c.hostQuits)
        QTimer::singleShot(400, [] { QCoreApplication::exit(0); });

    stNAMReply reply;
    const QString url = QStringLiteral("http://localhost:%1/svc/app/Select").arg(port);
    const bool answered = NetAccess::Access(reply, NAM_POST, url, QByteArray("{}"), QString(), c.timeout, true, 4096);
    EXPECT_EQ(answered, c.result != -5);
    if (answered) {
        EXPECT_EQ(reply.nError, c.result);
    }

    ASSERT_TRUE(sameAddress && otherAddressSamePort) << "the host's timer did not run in the wait";
    if (before) {
        EXPECT_TRUE(before->carriesBytes());
    }
    EXPECT_TRUE(sameAddress->carriesBytes());
    EXPECT_TRUE(otherAddressSamePort->carriesBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostConnections,
    ::testing::Values(
        GivingUpCase{"Timeout", {}, 1000, false, -5},
        // QNetworkReply::OperationCanceledError: the answer passed the limit.
        GivingUpCase{"PastTheLimit",
                     {S::pause(300), S::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"), S::fill('x', 1 << 20)},
                     10000, false, 5},
        GivingUpCase{"HostQuit", {}, 10000, true, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A Qt host's own network access manager POSTs while a call gives up at its
// timeout: its request reaches its server once, and its answer arrives.
TEST(HostConnections, HostsOwnPostDuringATimedOutCallIsSentOnce)
{
    SilentListener service("127.0.0.1", 0);
    ScriptedHttpServer orders;
    orders.on("POST", "/orders", {200, "taken", {}, 1500});
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> hostReply;
    QTimer::singleShot(100, [&] {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/orders").arg(orders.port())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        hostReply.reset(manager.post(request, QByteArrayLiteral("order 1")));
    });

    stNAMReply reply;
    const QString url = QStringLiteral("http://localhost:%1/svc/app/Select").arg(service.port());
    EXPECT_FALSE(NetAccess::Access(reply, NAM_POST, url, QByteArray("{}"), QString(), 500, true));

    ASSERT_TRUE(hostReply) << "the host's timer did not run in the wait";
    if (!hostReply->isFinished()) {
        QEventLoop loop;
        QObject::connect(hostReply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(hostReply->error(), QNetworkReply::NoError) << hostReply->errorString().toStdString();
    EXPECT_EQ(hostReply->readAll(), QByteArray("taken"));
    EXPECT_EQ(orders.requestCount(), 1u);
}

namespace {

struct EndingCase
{
    const char* name;
    MisbehavingServer::Script script;
    int result; // DBDoInterface's
};
DOVED_PRINT_AS_NAME(EndingCase)

class ConnectionEnding : public ::testing::TestWithParam<EndingCase>
{
};

} // namespace

// An answer that came, well or with an error, closes its connection in
// order when the call ends.
TEST_P(ConnectionEnding, AnAnswerThatCameIsClosedInOrder)
{
    const EndingCase& c = GetParam();
    MisbehavingServer server(c.script);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    GuardedBuffer buffer(4096);
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, "{}", buffer.data(), buffer.size()), c.result);
    EXPECT_EQ(server.peerEndings(1, 10000), std::vector<std::string>{"closed"});
}

// Keep-alive answers: the call closes the connection itself.
INSTANTIATE_TEST_SUITE_P(
    Calls, ConnectionEnding,
    ::testing::Values(
        EndingCase{"Success", {S::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"code\":0}"), S::awaitPeerEnd()},
                   0},
        EndingCase{"NotFound",
                   {S::send("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n{\"code\":0}"), S::awaitPeerEnd()},
                   203}),
    [](const auto& info) { return std::string(info.param.name); });

// A chunk line that never ends holds the call until its timeout: the
// peer's bytes are read and dropped as they come, nothing of them is kept,
// and nothing reads the peer after the call.
TEST(EndlessChunkLine, HeldUntilTheTimeoutWithoutGrowing)
{
    MisbehavingServer server(
        {S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;"), S::repeat("extension")});
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(2000);
    GuardedBuffer buffer(4096);
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();
    QElapsedTimer clock;
    clock.start();

    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, "{}", buffer.data(), buffer.size()), -5);

    EXPECT_LT(clock.elapsed(), 2000 + 2000);
    if (TestUtil::kMemoryIsMeasurable) {
        const long growth = TestUtil::peakResidentKiB() - before;
        EXPECT_LT(growth, 64 * 1024) << "KiB held at the peak of a 2 s call: " << growth;
    }
    EXPECT_LT(TestUtil::cpuMsOverAnIdleSecond(), TestUtil::kIdleSecondCpuMs);
}
