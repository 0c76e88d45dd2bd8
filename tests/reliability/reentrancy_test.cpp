// Host code that runs while a call waits (a timer, a posted event, a zero
// timer) and calls the library again; a host that quits its application in
// the middle of a wait.
#include "dovEdIdeZerOrurovazo.h"
#include "misbehavingserver.h"
#include "reliabilityfixture.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using TestUtil::q;

namespace {

constexpr int kBuffer = 256;

// Runs an action when it receives a posted QEvent::User.
class PostedAction : public QObject
{
public:
    explicit PostedAction(std::function<void()> action)
        : m_action(std::move(action))
    {
    }

    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_action();
        return true;
    }

private:
    std::function<void()> m_action;
};

// How host code gets to run inside the outer call's wait.
enum class Trigger { Timer, ZeroTimer, PostedEvent };

struct NestedCase
{
    const char* name;
    Trigger trigger;
    bool holdBackUserInput;   // of the outer DBDoInterfaceEx
    std::string outerAnswer;  // answered after 300 ms
    int outerResult;
    std::string innerAnswer;  // answered at once
    int innerResult;
    int lastCode;             // the record after both returned
    const char* lastText;
};
DOVED_PRINT_AS_NAME(NestedCase)

class NestedCall : public ::testing::TestWithParam<NestedCase>
{
protected:
    void SetUp() override
    {
        server.on("GET", "/getserverlist", {200, "", {}, 0});
        ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    }

    // Arranges for action to run once the outer call waits.
    void arrange(Trigger trigger, const std::function<void()>& action)
    {
        switch (trigger) {
        case Trigger::Timer:
            QTimer::singleShot(50, action);
            break;
        case Trigger::ZeroTimer:
            QTimer::singleShot(0, action);
            break;
        case Trigger::PostedEvent:
            QCoreApplication::postEvent(&posted, new QEvent(QEvent::User));
            postedAction = action;
            break;
        }
    }

    ScriptedHttpServer server;
    std::function<void()> postedAction;
    PostedAction posted{[this] { postedAction(); }};
};

} // namespace

TEST_P(NestedCall, EachCallGetsItsOwnResultAndTheLastFailureStays)
{
    const NestedCase& c = GetParam();
    server.on("POST", "/svc/app/Select", {200, c.outerAnswer, {}, 300});
    server.on("POST", "/svc/app/Update", {200, c.innerAnswer, {}, 0});

    std::vector<std::string> order;
    GuardedBuffer inner(kBuffer);
    int innerResult = 12345;
    arrange(c.trigger, [&] {
        innerResult = DBDoInterface("svc", "app", "tok", 2, "{\"inner\":1}", inner.data(), inner.size());
        order.push_back("inner");
    });
    GuardedBuffer outer(kBuffer);
    const int outerResult =
        DBDoInterfaceEx("svc", "app", "tok", 1, "{\"outer\":1}", outer.data(), outer.size(), c.holdBackUserInput);
    order.push_back("outer");

    EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"})) << "the host code ran inside the wait";
    EXPECT_EQ(outerResult, c.outerResult);
    EXPECT_EQ(innerResult, c.innerResult);
    EXPECT_EQ(outer.written(), c.outerResult == 0 ? c.outerAnswer : "");
    EXPECT_EQ(inner.written(), c.innerResult == 0 ? c.innerAnswer : "");
    EXPECT_TRUE(outer.guardIntact());
    EXPECT_TRUE(inner.guardIntact());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, c.lastCode);
    EXPECT_EQ(error.text, c.lastText);

    // Each request went out once, with its own body.
    std::vector<std::string> bodies;
    for (const auto& request : server.requests())
        bodies.push_back(request.body);
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"", "{\"inner\":1}", "{\"outer\":1}"}));
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, NestedCall,
    ::testing::Values(
        NestedCase{"TimerWithUserInputBothFail", Trigger::Timer, false, R"({"code":1005,"message":"outer"})", 1005,
                   R"({"code":1007,"message":"inner"})", 1007, 1005, "数据库不存在"},
        NestedCase{"TimerWithUserInputOuterSucceeds", Trigger::Timer, false, R"({"code":0,"rows":[]})", 0,
                   R"({"code":1007,"message":"inner"})", 1007, 1007, "票据非法"},
        NestedCase{"TimerWithUserInputInnerSucceeds", Trigger::Timer, false, "plain text", -101,
                   R"({"code":0,"inner":true})", 0, -101, "解析json文件错误！"},
        NestedCase{"PostedEventDuringDBDoInterface", Trigger::PostedEvent, true, "[1,2]", -103,
                   R"({"code":1015,"message":"expired"})", 1015, -103, "解析json对象错误！"},
        NestedCase{"ZeroTimerDuringDBDoInterface", Trigger::ZeroTimer, true, R"({"code":0,"rows":[]})", 0,
                   R"({"rows":[]})", -102, -102, "解析json文件错误！返回没有code字段"}),
    [](const auto& info) { return std::string(info.param.name); });

// The outer answer comes first, but the outer call can only return once the
// inner call, started inside its wait, has returned (nested loops unwind
// last in, first out). The outer answer came in time: it is the result,
// however long the inner call takes.
TEST(NestedCallOrder, OuterAnswerThatCameInTimeIsKeptWhileAnInnerCallRuns)
{
    ScriptedHttpServer server;
    server.on("GET", "/getserverlist", {200, "", {}, 0});
    server.on("POST", "/svc/app/Select", {200, R"({"code":0,"outer":1})", {}, 50});
    server.on("GET", "/slow.txt", {200, "slow file", {}, 900});
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(500);

    GuardedBuffer file(64);
    long long fileResult = -1;
    QTimer::singleShot(10, [&] { fileResult = DoGetHttpFileContent((server.baseUrl() + "slow.txt").c_str(), file.data(), file.size()); });
    GuardedBuffer outer(kBuffer);
    const int outerResult = DBDoInterface("svc", "app", "tok", 1, "{}", outer.data(), outer.size());

    EXPECT_EQ(fileResult, 9);
    EXPECT_EQ(file.written(), "slow file");
    EXPECT_EQ(outerResult, 0);
    EXPECT_EQ(outer.written(), R"({"code":0,"outer":1})");
    EXPECT_FALSE(TestLog::contains(q("连接超时!"))) << "no timeout was recorded for an answer that came in time";
}

// The other order: the outer call's timeout fires while the inner call
// holds its wait, and its answer comes after that, still inside the inner
// call. The timeout came first: the outer call timed out, whatever arrived
// later.
TEST(NestedCallOrder, TimeoutThatFiredFirstStaysATimeoutWhenTheAnswerComesInsideAnInnerCall)
{
    const auto gate = std::make_shared<MisbehavingServer::Gate>();
    MisbehavingServer service({MisbehavingServer::waitFor(gate),
                               MisbehavingServer::send(Http::ok(R"({"code":0,"outer":1})"))});
    ScriptedHttpServer files;
    files.on("GET", "/slow.txt", {200, "slow file", {}, 3000});
    ASSERT_EQ(DBInit(service.baseUrl().c_str()), 0);
    SetHttpTimeOut(300);

    // Inside the inner call's wait: once the outer timeout is recorded, the
    // service answers the outer request.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (TestUtil::lastError().code == -5)
            gate->open();
    });
    GuardedBuffer file(64);
    long long fileResult = -1;
    bool outerAnswerSentInsideTheInnerCall = false;
    QTimer::singleShot(10, [&] {
        watch.start(10);
        fileResult = DoGetHttpFileContent((files.baseUrl() + "slow.txt").c_str(), file.data(), file.size());
        outerAnswerSentInsideTheInnerCall = service.completedCount() == 1;
    });
    GuardedBuffer outer(kBuffer);
    const int outerResult = DBDoInterface("svc", "app", "tok", 1, "{\"q\":1}", outer.data(), outer.size());
    gate->open();

    EXPECT_EQ(fileResult, 9);
    EXPECT_TRUE(outerAnswerSentInsideTheInnerCall) << "the outer answer came while the inner call held the wait";
    EXPECT_EQ(outerResult, -5);
    EXPECT_TRUE(outer.untouched());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -5);
    EXPECT_EQ(error.text, "服务调用失败，连接超时!");
    const QStringList lines = TestLog::texts();
    EXPECT_FALSE(lines.contains(q("DBDoInterface成功"))) << lines.join(q("\n")).toStdString();
    const int first = lines.indexOf(errorLine(-5, 200, q("连接超时!")));
    ASSERT_GE(first, 0) << lines.join(q("\n")).toStdString();
    const QString url = q(service.baseUrl() + "svc/app/Select");
    const int address = lines.indexOf(q("BlockAccess地址: ") + url, first);
    ASSERT_GT(address, first) << lines.join(q("\n")).toStdString();
    const QStringList expected{q("BlockAccess地址: ") + url, q("BlockAccess参数: {\"q\":1}"),
                               errorLine(-5, 200, q("连接超时!")), errorLine(-5, 200, q("服务调用失败，连接超时!"))};
    EXPECT_EQ(lines.mid(address, expected.size()), expected);
}

namespace {

// A host that ends its application while a call waits.
struct QuitCase
{
    const char* name;
    MisbehavingServer::Script script; // what the server sends before it stalls
    std::function<void()> quit;
    std::function<long long(const std::string& baseUrl, GuardedBuffer&)> call;
    long long result;
    int code;            // recorded code; 0: nothing recorded
    const char* stored;
    QString logLine;     // the failure's line in the log
};
DOVED_PRINT_AS_NAME(QuitCase)

class HostQuits : public ::testing::TestWithParam<QuitCase>
{
};

long long dataOperation(const std::string&, GuardedBuffer& b)
{
    return DBDoInterface("svc", "app", "tok", 1, "{}", b.data(), b.size());
}

void noCallback(QWidget*) {}

long long progressOperation(const std::string&, GuardedBuffer& b)
{
    return DBDoProgressInterface("svc", "app", "tok", 1, "{}", b.data(), b.size(), nullptr, noCallback);
}

long long fileContent(const std::string& baseUrl, GuardedBuffer& b)
{
    return DoGetHttpFileContent((baseUrl + "f").c_str(), b.data(), b.size());
}

long long qtFtpUpload(const std::string& baseUrl, GuardedBuffer&)
{
    // The listener takes the connection and never greets: the FTP client waits.
    const std::string url = "ftp://127.0.0.1:" + baseUrl.substr(baseUrl.rfind(':') + 1) + "x.bin";
    return DoUploadFtpFileContent("data", 4, url.c_str());
}

const std::string kHead40 = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
// A host ends its application with quit() inside exec(); these tests run no
// exec(). Qt 5's quit() ends every event loop of the thread all the same;
// Qt 6's asks a running exec() to end and without one does nothing
// (QuitWithoutExec below), so there the host's quit is what quit() does
// inside exec(): exit(0).
const auto quit = [] {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::exit(0);
#else
    QCoreApplication::quit();
#endif
};
const auto exit3 = [] { QCoreApplication::exit(3); };

} // namespace

TEST_P(HostQuits, TheWaitEndsWithoutACrashAndWithoutAnAnswer)
{
    const QuitCase& c = GetParam();
    MisbehavingServer::Script script = c.script;
    script.push_back(MisbehavingServer::pause(5000));
    MisbehavingServer server(script);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);

    QTimer::singleShot(200, c.quit);
    GuardedBuffer buffer(kBuffer);
    EXPECT_EQ(c.call(server.baseUrl(), buffer), c.result);
    EXPECT_TRUE(buffer.untouched());
    const auto error = TestUtil::lastError();
    if (c.code) {
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.stored);
    } else {
        EXPECT_EQ(error.result, 1) << "nothing recorded: " << error.text;
    }
    EXPECT_TRUE(TestLog::texts(2).contains(c.logLine)) << TestLog::texts(2).join(q("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostQuits,
    ::testing::Values(
        QuitCase{"QuitBeforeAnyAnswer", {}, quit, dataOperation, 5, 5, "服务调用失败",
                 errorLine(5, 0, q("Operation canceled"))},
        QuitCase{"ExitInsideABodyOfKnownLength", {MisbehavingServer::send(kHead40 + "{\"code\":0}")}, exit3,
                 dataOperation, 5, 5, "服务调用失败", errorLine(5, 200, q("Operation canceled"))},
        QuitCase{"QuitInsideABodyWithoutLength",
                 {MisbehavingServer::send("HTTP/1.0 200 OK\r\n\r\n{\"code\":0}")}, quit, dataOperation, 5, 5,
                 "服务调用失败", errorLine(5, 200, q("Operation canceled"))},
        QuitCase{"QuitInsideAChunkedBody",
                 {MisbehavingServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n{\"code\":0}\r\n")},
                 quit, dataOperation, 5, 5, "服务调用失败", errorLine(5, 200, q("Operation canceled"))},
        QuitCase{"QuitDuringAProgressWait", {MisbehavingServer::send("HTTP/1.0 200 OK\r\n\r\n{\"code\":0}")}, quit,
                 progressOperation, 5, 5, "服务调用失败", errorLine(5, 200, q("Operation canceled"))},
        QuitCase{"QuitDuringAFileContentWait", {MisbehavingServer::send("HTTP/1.0 200 OK\r\n\r\nabc")}, quit,
                 fileContent, 0, 0, nullptr, q("获取网络文件失败，错误码：5，StatusCode: 200")},
        QuitCase{"QuitDuringAQtFtpUpload", {}, quit, qtFtpUpload, 1, 0, nullptr,
                 q("文件上传Ftp失败(0)：Unknown error")}),
    [](const auto& info) { return std::string(info.param.name); });

// quit() while no exec() runs: Qt 5 ends the call's wait as exit(0) does,
// Qt 6 ignores it and the call gets its answer.
TEST(QuitWithoutExec, EndsTheWaitOnlyInQt5)
{
    ScriptedHttpServer server;
    server.on("GET", "/getserverlist", {200, "", {}, 0});
    // The answer comes long after the quit, however slow the machine.
    server.on("POST", "/svc/app/Select", {200, R"({"code":0})", {}, 2000});
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(5000);

    QTimer::singleShot(100, [] { QCoreApplication::quit(); });
    GuardedBuffer buffer(kBuffer);
    const int result = DBDoInterface("svc", "app", "tok", 1, "{}", buffer.data(), buffer.size());
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    EXPECT_EQ(result, 0);
    EXPECT_EQ(buffer.written(), R"({"code":0})");
#else
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(buffer.untouched());
#endif
}
