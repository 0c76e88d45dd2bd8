// DBDoProgressInterface and the progress variant of the request engine: when
// the host callback runs (once, after two whole seconds of waiting, never
// after a quick answer or an early timeout), what it is given, and the log
// lines that carry the operation's own name.
#include "dovEdIdeZerOrurovazo.h"
#include "net/netaccess.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstring>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using TestUtil::q;

namespace {

// Stands in for the host's window: the library only hands the pointer on and
// never dereferences it.
int g_hostWindow;
QWidget* const kHostWidget = reinterpret_cast<QWidget*>(&g_hostWindow);

// What the host callback saw. The callback is a plain function, so the
// record and the clock it reads are global.
struct CallbackRecord
{
    int calls = 0;
    QWidget* widget = nullptr;
    qint64 atMs = -1;
};
CallbackRecord g_seen;
QElapsedTimer g_clock;

void recordCall(QWidget* widget)
{
    ++g_seen.calls;
    g_seen.widget = widget;
    g_seen.atMs = g_clock.elapsed();
}

// A host that opens a modal window from the callback: its own event loop runs
// for a while inside the library's wait.
void recordCallAndRunOwnLoop(QWidget* widget)
{
    recordCall(widget);
    QEventLoop ownLoop;
    QTimer::singleShot(1000, &ownLoop, &QEventLoop::quit);
    ownLoop.exec();
}

// Long enough that only the client's timeout ends the wait; the server cuts
// it short when the test stops it.
constexpr int kSilent = 20000;
// The callback is due at two seconds; answers on either side of it.
constexpr int kBeforeCallback = 1200;
constexpr int kAfterCallback = 2600;
constexpr qint64 kCallbackEarliestMs = 1900;
constexpr qint64 kCallbackLatestMs = 3000;
// A timeout ends the wait when its time is up, not before.
constexpr qint64 kTimerSlackMs = 20;

constexpr char kPath[] = "/svc/app/Select";
constexpr char kRequestBody[] = R"({"sql":"select name from t"})";
constexpr char kAnswer[] = R"({"code":0,"message":"","data":[{"name":"张三"}]})";

struct Outcome
{
    int result;
    std::vector<char> buffer;
    qint64 elapsedMs;

    std::string text() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
};

class ProgressCall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.on("GET", "/getserverlist", {200, "[]", {}, 0});
        ASSERT_EQ(DBInit(m_server.baseUrl().c_str()), 0);
        g_seen = {};
    }

    void answerAfter(int delayMs, const std::string& body = kAnswer, int status = 200)
    {
        m_server.on("POST", kPath, {status, body, {}, delayMs});
    }

    Outcome call(QWidget* widget, DBProgressCallback callback, int size = 4096, char fill = '\0')
    {
        Outcome outcome{0, std::vector<char>(static_cast<size_t>(size), fill), 0};
        g_clock.start();
        outcome.result = DBDoProgressInterface("svc", "app", "tok", 1, kRequestBody, outcome.buffer.data(), size,
                                               widget, callback);
        outcome.elapsedMs = g_clock.elapsed();
        std::cout << "callback calls " << g_seen.calls << " at " << g_seen.atMs << " ms; call returned "
                  << outcome.result << " after " << outcome.elapsedMs << " ms" << std::endl;
        return outcome;
    }

    QString url() const { return q(m_server.baseUrl()) + QStringLiteral("svc/app/Select"); }

    ScriptedHttpServer m_server;
};

void expectCalledOnceAtTwoSeconds(QWidget* widget)
{
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.widget, widget);
    EXPECT_GE(g_seen.atMs, kCallbackEarliestMs);
    EXPECT_LE(g_seen.atMs, kCallbackLatestMs);
}

} // namespace

TEST_F(ProgressCall, AnswerBeforeTwoSecondsNeverCallsBack)
{
    answerAfter(kBeforeCallback); // the ticks at 0.5 s and 1 s pass without a call
    const Outcome outcome = call(kHostWidget, recordCall);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text(), kAnswer);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ProgressCall, SlowAnswerCallsBackOnceWithTheHostWidgetThenWaitsOn)
{
    SetHttpTimeOut(0);
    answerAfter(3000); // ticks at 2 s and 2.5 s: only the first may call
    const Outcome outcome = call(kHostWidget, recordCall);
    expectCalledOnceAtTwoSeconds(kHostWidget);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text(), kAnswer);
    EXPECT_GE(outcome.elapsedMs, 2900);
}

TEST_F(ProgressCall, TimeoutBeforeTwoSecondsNeverCallsBack)
{
    SetHttpTimeOut(1500);
    answerAfter(kSilent);
    const Outcome outcome = call(kHostWidget, recordCall);
    EXPECT_EQ(outcome.result, -5);
    EXPECT_GE(outcome.elapsedMs, 1500 - kTimerSlackMs);
    EXPECT_EQ(g_seen.calls, 0);
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -5);
    EXPECT_EQ(error.text, "服务调用失败，连接超时!");
    EXPECT_EQ(outcome.text(), "");
}

TEST_F(ProgressCall, TimeoutAfterTwoSecondsCallsBackOnceThenFails)
{
    SetHttpTimeOut(3000);
    answerAfter(kSilent);
    const Outcome outcome = call(kHostWidget, recordCall);
    expectCalledOnceAtTwoSeconds(kHostWidget);
    EXPECT_EQ(outcome.result, -5);
    EXPECT_GE(outcome.elapsedMs, 3000 - kTimerSlackMs);
    EXPECT_EQ(TestUtil::lastError().code, -5);
    EXPECT_EQ(TestLog::texts(6).count(q("BlockAccess地址: ") + url()), 1);
}

TEST_F(ProgressCall, NullCallbackWaitsAsUsual)
{
    answerAfter(kAfterCallback);
    const Outcome outcome = call(kHostWidget, nullptr);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text(), kAnswer);
}

TEST_F(ProgressCall, NullWidgetIsHandedOnAsNull)
{
    answerAfter(kAfterCallback);
    g_seen.widget = kHostWidget; // must be overwritten with null
    const Outcome outcome = call(nullptr, recordCall);
    expectCalledOnceAtTwoSeconds(nullptr);
    EXPECT_EQ(outcome.result, 0);
}

TEST_F(ProgressCall, CallbackWithItsOwnEventLoopIsCalledOnceAndTheAnswerIsKept)
{
    // The answer arrives while the callback's own loop is still running.
    answerAfter(kAfterCallback);
    const Outcome outcome = call(kHostWidget, recordCallAndRunOwnLoop);
    expectCalledOnceAtTwoSeconds(kHostWidget);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text(), kAnswer);
}

// A host whose callback throws: no exception crosses an event loop, the
// call ends its exchange and only then fails with -10, and nothing of it
// writes into the host's buffer after it returned.
void throwFromCallback(QWidget*)
{
    ++g_seen.calls;
    throw std::runtime_error("the host's own failure");
}

TEST_F(ProgressCall, CallbackThatThrowsEndsTheCallWithMinusTenAndTouchesNothingAfterIt)
{
    answerAfter(kAfterCallback);
    std::vector<char> buffer(4096, '\0');
    int result = 0;
    bool caughtByTheHost = false;
    try {
        result = DBDoProgressInterface("svc", "app", "tok", 1, kRequestBody, buffer.data(),
                                       static_cast<int>(buffer.size()), kHostWidget, throwFromCallback);
    } catch (...) {
        caughtByTheHost = true;
    }
    EXPECT_FALSE(caughtByTheHost);
    EXPECT_EQ(result, -10);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(TestUtil::lastError().code, -10);
    // The host reuses its buffer; the answer, due soon after, must never
    // land in it.
    const std::string mine = "the host's own bytes";
    std::copy(mine.begin(), mine.end(), buffer.begin());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kAfterCallback)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(std::string(buffer.data()), mine);

    answerAfter(0);
    const Outcome next = call(kHostWidget, recordCall);
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.text(), kAnswer);
}

TEST_F(ProgressCall, SendsTheOperationAndLogsUnderItsOwnName)
{
    m_server.on("POST", "/svc/app/Delete", {200, kAnswer, {}, 0});
    std::vector<char> buffer(4096, '\0');
    ASSERT_EQ(DBDoProgressInterface("svc", "app", "tok", 3, kRequestBody, buffer.data(), 4096, kHostWidget,
                                    recordCall),
              0);
    EXPECT_STREQ(buffer.data(), kAnswer);

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/svc/app/Delete");
    EXPECT_EQ(requests[1].body, kRequestBody);
    EXPECT_EQ(requests[1].header("Token"), "tok");

    const QStringList levelOne = TestLog::texts(1);
    const int address = levelOne.indexOf(q("DBDoProgressInterface地址: ") + q(m_server.baseUrl()) + q("svc/app/Delete"));
    const int success = levelOne.indexOf(q("DBDoProgressInterface成功"));
    EXPECT_GE(address, 0) << TestLog::all().toStdString();
    EXPECT_GT(success, address);
    EXPECT_FALSE(TestLog::contains(q("DBDoInterface")));
    for (const QString& line : TestLog::texts(6))
        EXPECT_FALSE(line.startsWith(q("DBDoProgressInterface"))) << line.toStdString();
}

// -------------------------------------------------------------------------
// Refused answers are logged with the request under the operation's name,
// right before the failure is recorded; transport failures are not.

struct RefusedAnswerCase
{
    const char* name;
    int status;
    const char* answer;
    int bufferSize;
    int result;
    bool logsRequest;
};

const RefusedAnswerCase kRefusedAnswers[] = {
    {"NotJson", 200, "plain text", 4096, -101, true},
    {"NotAnObject", 200, "[1,2]", 4096, -103, true},
    {"NoCode", 200, "{}", 4096, -102, true},
    {"ServiceCode", 200, R"({"code":1005,"message":"没有这个库"})", 4096, 1005, true},
    {"BufferTooSmall", 200, kAnswer, static_cast<int>(sizeof kAnswer - 1), -3, true},
    {"HttpStatus500", 500, "oops", 4096, 401, false}, // QNetworkReply::InternalServerError
};

void PrintTo(const RefusedAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressRefusedAnswer : public ProgressCall, public ::testing::WithParamInterface<RefusedAnswerCase>
{
};

TEST_P(ProgressRefusedAnswer, LogsTheRequestOnlyForRefusedAnswers)
{
    const RefusedAnswerCase& c = GetParam();
    answerAfter(0, c.answer, c.status);
    const Outcome outcome = call(kHostWidget, recordCall, c.bufferSize, '#');
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.buffer, std::vector<char>(static_cast<size_t>(c.bufferSize), '#'));
    EXPECT_EQ(TestUtil::lastError().code, c.result);

    const std::vector<TestLog::Line> lines = TestLog::lines();
    const QString addressLine = q("DBDoProgressInterface地址: ") + url();
    const QString bodyLine = q("DBDoProgressInterface参数: ") + q(kRequestBody);
    std::vector<size_t> levelSix;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].level == 6 && lines[i].text.startsWith(q("DBDoProgressInterface")))
            levelSix.push_back(i);
    }
    if (!c.logsRequest) {
        EXPECT_TRUE(levelSix.empty()) << TestLog::all().toStdString();
        return;
    }
    ASSERT_EQ(levelSix.size(), 2u) << TestLog::all().toStdString();
    EXPECT_EQ(lines[levelSix[0]].text, addressLine);
    EXPECT_EQ(levelSix[1], levelSix[0] + 1);
    EXPECT_EQ(lines[levelSix[1]].text, bodyLine);
    // Then the failure itself.
    ASSERT_LT(levelSix[1] + 1, lines.size());
    EXPECT_EQ(lines[levelSix[1] + 1].level, 2);
    EXPECT_TRUE(lines[levelSix[1] + 1].text.startsWith(q("错误码：%1，").arg(c.result)))
        << lines[levelSix[1] + 1].text.toStdString();
    EXPECT_FALSE(TestLog::contains(q("DBDoInterface")));
}

INSTANTIATE_TEST_SUITE_P(Answers, ProgressRefusedAnswer, ::testing::ValuesIn(kRefusedAnswers),
                         [](const ::testing::TestParamInfo<RefusedAnswerCase>& info) { return info.param.name; });

// -------------------------------------------------------------------------
// The guards reach the caller in their order before anything is sent.

struct GuardCase
{
    const char* name;
    const char* serviceId;
    const char* clientType;
    const char* token;
    bool withBody;
    bool withBuffer;
    int size;
    int result;
    const char* message;
};

const GuardCase kGuards[] = {
    {"AllBlank", " ", "", nullptr, true, true, 64, -2, "传入服务id为空!"},
    {"ClientTypeBlank", "svc", " \t", "tok", true, true, 64, -2, "传入客户端类型为空!"},
    {"TokenBlank", "svc", "app", "  ", true, true, 64, -2, "传入token为空!"},
    {"NullBody", "svc", "app", "tok", false, true, 64, -3, "内存地址小于16!"},
    {"NullBuffer", "svc", "app", "tok", true, false, 64, -3, "内存地址小于16!"},
    {"BufferOf15", "svc", "app", "tok", true, true, 15, -3, "内存地址小于16!"},
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressGuard : public ProgressCall, public ::testing::WithParamInterface<GuardCase>
{
};

TEST_P(ProgressGuard, RefusesBeforeSending)
{
    const GuardCase& c = GetParam();
    std::vector<char> buffer(64, '#');
    EXPECT_EQ(DBDoProgressInterface(c.serviceId, c.clientType, c.token, 1, c.withBody ? kRequestBody : nullptr,
                                    c.withBuffer ? buffer.data() : nullptr, c.size, kHostWidget, recordCall),
              c.result);
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, c.result);
    EXPECT_EQ(error.text, c.message);
    EXPECT_EQ(m_server.requestCount(), 1u); // the address probe only
    EXPECT_EQ(buffer, std::vector<char>(64, '#'));
    EXPECT_EQ(g_seen.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ProgressGuard, ::testing::ValuesIn(kGuards),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

TEST(ProgressClientState, RefusedBeforeInitialisationAndWithoutAddress)
{
    char buffer[64] = {};
    EXPECT_EQ(DBDoProgressInterface("svc", "app", "tok", 1, "{}", buffer, 64, kHostWidget, recordCall), -1);

    ScriptedHttpServer server; // the probe gets 404: the address is not taken
    EXPECT_EQ(DBInit(server.baseUrl().c_str()), 1);
    EXPECT_EQ(DBDoProgressInterface("svc", "app", "tok", 1, "{}", buffer, 64, kHostWidget, recordCall), -4);
    EXPECT_EQ(TestUtil::lastError().text, "服务调用失败，未初始化服务地址!");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(g_seen.calls, 0);
}

// -------------------------------------------------------------------------
// The engine itself.

TEST(ProgressEngine, BlankUrlFailsAtOnceWithoutWaiting)
{
    DBInit(""); // loads the log library
    g_seen = {};
    stNAMReply reply;
    QElapsedTimer clock;
    clock.start();
    // Neither the 3000 ms timeout nor the ticker may start: the call does not
    // wait for either of them (a wait for the timeout would take all of it;
    // short of that, a busy machine may take its time).
    EXPECT_FALSE(NetAccess::Access(reply, NAM_POST, q("  \t"), QByteArrayLiteral("{}"), q("tok"), 3000,
                                   kHostWidget, recordCall));
    EXPECT_LT(clock.elapsed(), 2900);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(reply.nError, 499);
    EXPECT_EQ(reply.nHttpStatus, -1);
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -4);
    EXPECT_EQ(error.text, "传入服务地址为空!");
    EXPECT_FALSE(TestLog::contains(q("服务地址：")));
}
