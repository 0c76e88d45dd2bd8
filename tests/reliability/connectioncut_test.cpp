// The connections of a call that gave up are cut from the caller's thread
// (ConnectionCutter): which ones, how the peer sees the end, and what Qt
// holds of an endless head while the call still waits. These are the edges
// that docs/security.md names among its known limits.
#include "dovEdIdeZerOrurovazo.h"
#include "misbehavingserver.h"
#include "net/netaccess.h"
#include "reliabilityfixture.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

    // A cut connection has no peer any more.
    bool stillConnected() const
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        return ::getpeername(m_descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    }

private:
    const int m_descriptor;
};

} // namespace

// The cut takes the sockets opened since the call began that go to the
// request's address and port. Connections the host opened before the call,
// or to another port or address, are left alone; one the host opens to the
// very same address and port while the call waits is taken for the call's
// own and cut with it.
TEST(ConnectionCut, OnlyConnectionsOpenedDuringTheCallToItsAddressAndPort)
{
    DBInit(""); // loads the log library
    SilentListener service("127.0.0.1", 0);
    SilentListener otherPort("127.0.0.1", 0);
    SilentListener otherAddress("127.0.0.2", service.port());
    HostConnection before("127.0.0.1", service.port());
    std::unique_ptr<HostConnection> during, duringToOtherPort, duringToOtherAddress;
    // Host code that runs inside the call's wait.
    QTimer::singleShot(100, [&] {
        during = std::make_unique<HostConnection>("127.0.0.1", service.port());
        duringToOtherPort = std::make_unique<HostConnection>("127.0.0.1", otherPort.port());
        duringToOtherAddress = std::make_unique<HostConnection>("127.0.0.2", service.port());
    });

    stNAMReply reply;
    const QString url = QStringLiteral("http://127.0.0.1:%1/svc/app/Select").arg(service.port());
    EXPECT_FALSE(NetAccess::Access(reply, NAM_POST, url, QByteArray("{}"), QString(), 1000, true));

    ASSERT_TRUE(during && duringToOtherPort && duringToOtherAddress) << "the host's timer did not run in the wait";
    EXPECT_TRUE(before.stillConnected());
    EXPECT_TRUE(duringToOtherPort->stillConnected());
    EXPECT_TRUE(duringToOtherAddress->stillConnected());
    EXPECT_FALSE(during->stillConnected());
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

// A reply that Qt finished, well or with an error, keeps its connection's
// orderly close when the call's manager goes: only a reply the call gave up
// on has its connection cut (a cancel that Qt's thread handles in time
// closes it in order too).
TEST_P(ConnectionEnding, AnAnswerThatCameIsClosedInOrder)
{
    const EndingCase& c = GetParam();
    MisbehavingServer server(c.script);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    GuardedBuffer buffer(4096);
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, "{}", buffer.data(), buffer.size()), c.result);
    EXPECT_EQ(server.peerEndings(1, 10000), std::vector<std::string>{"closed"});
}

// Keep-alive answers: the connection stays open after the answer until the
// call's manager is deleted.
INSTANTIATE_TEST_SUITE_P(
    Calls, ConnectionEnding,
    ::testing::Values(
        EndingCase{"Success", {S::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"code\":0}"), S::awaitPeerEnd()},
                   0},
        EndingCase{"NotFound",
                   {S::send("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n{\"code\":0}"), S::awaitPeerEnd()},
                   203}),
    [](const auto& info) { return std::string(info.param.name); });

// Until the call gives up, Qt's network thread reads an endless head at full
// speed, a byte per read, and keeps all of it: about 1 MiB a second on the
// machine this was measured on. What it holds grows with the time the call
// waits, never at the speed of the peer.
TEST(EndlessHead, QtHoldsWhatItReadUntilTheCallGivesUp)
{
    MisbehavingServer server({S::send("HTTP/1.1 200 OK\r\nX-Filler: "), S::repeat("v")});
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
