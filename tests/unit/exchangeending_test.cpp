// How an exchange ends: each ending the engine knows, and the order in which
// competing events happen, against the result and record the call gives.
// A host slot that holds the wait with a blocking call of its own (a local
// loop, as a modal dialog runs) decides which event comes first; the first
// one is the ending.
#include "dovEdIdeZerOrurovazo.h"
#include "frame/lasterror.h"
#include "misbehavingserver.h"
#include "net/netaccess.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using TestUtil::q;
using S = MisbehavingServer;

namespace {

constexpr int kEarlierCode = 4711;
// Long enough for a loopback answer on a busy machine: the rows in which the
// answer must come first wait for it, then hold the wait past the timeout.
constexpr int kLongTimeout = 3000;
constexpr int kShortTimeout = 300;

// What the host does while the call waits.
enum class Host {
    Waits,
    Quits,                            // ends the application once the request is in
    HoldsUntilTimedOutThenAnswers,    // the server answers only once the timeout has fired
    HoldsUntilAnsweredPastTheTimeout, // the answer comes, then the timeout fires, both in the hold
    HoldsUntilTimedOutThenQuits,
    HoldsUntilAnsweredThenQuits,
};

struct EndingCase
{
    const char* name;
    S::Script answer; // what the server sends once the request is in and its gate is open
    Host host;
    int timeout;
    qint64 limit;
    // The call's result and record; an untouched record holds 499 and -1.
    bool result;
    int error;
    const char* errorText;
    int status;
    std::string body;
    bool overLimit;
    int lastCode; // the last-error record after the call
};
DOVED_PRINT_AS_NAME(EndingCase)

// Host code under Qt 5 ends every loop of the thread with quit(); under Qt 6
// quit() only ends a running exec(), which these tests do not run, and
// exit(0) is what it does there.
void endTheApplication()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::exit(0);
#else
    QCoreApplication::quit();
#endif
}

// A blocking call of the host: events go on being processed, inside the
// call's wait, until the condition holds (or a generous limit passes).
void holdUntil(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void holdFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    holdUntil([&] { return clock.elapsed() >= ms; });
}

bool timeoutRecorded()
{
    return TestUtil::lastError().code == DOVED_TIMEOUT;
}

const std::string kHello = "hello";

std::vector<EndingCase> endingCases()
{
    const S::Script ok{S::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n" + kHello)};
    const S::Script big{S::send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n"),
                        S::fill('x', 5000)};
    const S::Script unauthorized{S::send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                         "Content-Length: 6\r\nConnection: close\r\n\r\ndenied")};
    const S::Script differingLengths{
        S::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\nConnection: close\r\n\r\nhello!!")};
    const S::Script nothing{};
    const S::Script silent{S::pause(30000)}; // cut short when the server stops
    constexpr qint64 unlimited = AnswerLimit::kWithoutBuffer;
    constexpr int canceled = QNetworkReply::OperationCanceledError;
    return {
        // Each ending alone.
        {"AnswerFinished", ok, Host::Waits, kLongTimeout, unlimited, true, 0, "Unknown error", 200, kHello, false,
         kEarlierCode},
        {"TimedOut", silent, Host::Waits, kShortTimeout, unlimited, false, 499, "", -1, "", false, DOVED_TIMEOUT},
        {"OverLimit", big, Host::Waits, kLongTimeout, 100, true, canceled, "Answer longer than 100 bytes", 200, "",
         true, kEarlierCode},
        {"BadFraming", differingLengths, Host::Waits, kLongTimeout, unlimited, true, QNetworkReply::ProtocolFailure,
         "Invalid Content-Length header", 200, "", false, kEarlierCode},
        {"HostQuit", nothing, Host::Quits, 0, unlimited, true, canceled, "Operation canceled", 0, "", false,
         kEarlierCode},
        {"ClosedBeforeAnswer", {S::reset()}, Host::Waits, kLongTimeout, unlimited, true,
         QNetworkReply::ContentReSendError, "Connection closed before an answer; the request was not sent again", 0,
         "", false, kEarlierCode},
        {"AuthenticationRefused", unauthorized, Host::Waits, kLongTimeout, unlimited, true,
         QNetworkReply::AuthenticationRequiredError, "Host requires authentication", 401, "denied", false,
         kEarlierCode},
        // Two events, in the order the host's blocking call makes them come:
        // the first one is the ending.
        {"TimedOutThenAnswered", ok, Host::HoldsUntilTimedOutThenAnswers, kShortTimeout, unlimited, false, 499, "", -1,
         "", false, DOVED_TIMEOUT},
        {"AnsweredThenTimedOut", ok, Host::HoldsUntilAnsweredPastTheTimeout, kLongTimeout, unlimited, true, 0,
         "Unknown error", 200, kHello, false, kEarlierCode},
        {"OverLimitThenTimedOut", big, Host::HoldsUntilAnsweredPastTheTimeout, kLongTimeout, 100, true, canceled,
         "Answer longer than 100 bytes", 200, "", true, kEarlierCode},
        {"BadFramingThenTimedOut", differingLengths, Host::HoldsUntilAnsweredPastTheTimeout, kLongTimeout, unlimited,
         true, QNetworkReply::ProtocolFailure, "Invalid Content-Length header", 200, "", false, kEarlierCode},
        {"TimedOutThenHostQuit", nothing, Host::HoldsUntilTimedOutThenQuits, kShortTimeout, unlimited, false, 499, "",
         -1, "", false, DOVED_TIMEOUT},
        {"AnsweredThenHostQuit", ok, Host::HoldsUntilAnsweredThenQuits, 0, unlimited, true, 0, "Unknown error", 200,
         kHello, false, kEarlierCode},
    };
}

class ExchangeEnding : public ::testing::TestWithParam<EndingCase>
{
protected:
    void SetUp() override { DBInit(""); } // loads the log library
};

} // namespace

TEST_P(ExchangeEnding, TheFirstEventGivesTheResultAndTheRecord)
{
    const EndingCase& c = GetParam();
    const auto gate = std::make_shared<S::Gate>();
    S::Script script{S::waitFor(gate)};
    script.insert(script.end(), c.answer.begin(), c.answer.end());
    MisbehavingServer server(script, 0);
    LastError::SetErrorInfo(q("earlier"), kEarlierCode, QString(), 200);
    if (c.host == Host::Waits)
        gate->open();

    QElapsedTimer sinceTheCall;
    bool callReturned = false;
    bool heldInsideTheCall = false;
    const auto answered = [&] { return server.completedCount() >= 1; };
    const auto requestIsIn = [&] { return server.scriptedCount() >= 1; };
    const auto pastTheTimeout = [&] { return sinceTheCall.elapsed() > c.timeout + 300; };
    // A timer event, not a posted one: Qt 5 does not deliver the events
    // posted after a posted event that is still being handled, and Qt's own
    // start of the request is one of them.
    QTimer::singleShot(20, [&] {
        heldInsideTheCall = !callReturned;
        switch (c.host) {
        case Host::Waits:
            return;
        case Host::Quits:
            holdUntil(requestIsIn);
            endTheApplication();
            return;
        case Host::HoldsUntilTimedOutThenAnswers:
            holdUntil(timeoutRecorded);
            gate->open();
            holdUntil(answered);
            holdFor(300); // for Qt to read the answer inside the hold
            return;
        case Host::HoldsUntilAnsweredPastTheTimeout:
            gate->open();
            holdUntil(answered);
            holdUntil(pastTheTimeout);
            return;
        case Host::HoldsUntilTimedOutThenQuits:
            holdUntil(timeoutRecorded);
            endTheApplication();
            holdFor(100);
            return;
        case Host::HoldsUntilAnsweredThenQuits:
            gate->open();
            holdUntil(answered);
            holdFor(300);
            endTheApplication();
            return;
        }
    });
    stNAMReply reply;
    sinceTheCall.start();
    const bool result = NetAccess::Access(reply, NAM_POST, q(server.baseUrl() + "x"), QByteArray("{\"q\":1}"),
                                          QString(), c.timeout, true, c.limit);
    callReturned = true;
    gate->open();

    if (c.host != Host::Waits) {
        EXPECT_TRUE(heldInsideTheCall) << "the host's code ran inside the call's wait";
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(reply.nError, c.error);
    EXPECT_EQ(reply.strError.toStdString(), c.errorText);
    EXPECT_EQ(reply.nHttpStatus, c.status);
    EXPECT_EQ(reply.baBody.toStdString(), c.body);
    EXPECT_EQ(reply.bBodyOverLimit, c.overLimit);
    EXPECT_EQ(TestUtil::lastError().code, c.lastCode);
    EXPECT_LE(server.scriptedCount(), 1u) << "the request went out once";
}

INSTANTIATE_TEST_SUITE_P(Endings, ExchangeEnding, ::testing::ValuesIn(endingCases()),
                         [](const auto& info) { return std::string(info.param.name); });
