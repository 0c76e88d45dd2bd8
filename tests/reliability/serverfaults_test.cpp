// Faults of the server and the network against the data operation: each
// case is what a misbehaving server sends, and what the host then sees (the
// code, the last-error record, the record's log line, the buffer).
#include "dovEdIdeZerOrurovazo.h"
#include "misbehavingserver.h"
#include "reliabilityfixture.h"
#include "testlog.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <malloc.h>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using TestUtil::q;
using Step = MisbehavingServer::Step;
using S = MisbehavingServer;

namespace {

constexpr int kBuffer = 4096;
const char kBody[] = "{\"q\":1}";
constexpr int kTimeout = 5000;
// What a call may take past its timeout on a busy machine. Qt's network
// thread, held reading a peer that sends without end, made the call wait
// 5 s more for it.
constexpr qint64 kReturnSlackMs = 2000;

struct FaultCase
{
    const char* name;
    MisbehavingServer::Script script;
    int code;              // DBDoInterface's result
    const char* stored;    // last-error text; nullptr: nothing recorded
    int status;            // status in the record's log line
    std::string detail;    // detail in the record's log line; "{url}" is the request's URL
    std::string copied = {}; // on success, the bytes delivered
    size_t attempts = 1;   // requests the server saw after the address probe
};
DOVED_PRINT_AS_NAME(FaultCase)

std::string withUrl(std::string text, const std::string& url)
{
    const size_t at = text.find("{url}");
    if (at != std::string::npos)
        text.replace(at, 5, url);
    return text;
}

class ServerFault : public ::testing::TestWithParam<FaultCase>
{
};

} // namespace

TEST_P(ServerFault, CodeRecordLogAndBuffer)
{
    const FaultCase& c = GetParam();
    MisbehavingServer server(c.script);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(kTimeout);
    if (c.script.empty())
        server.stopListening(); // nothing listens any more: the connection is refused
    const std::string url = server.baseUrl() + "svc/app/Select";

    GuardedBuffer buffer(kBuffer);
    QElapsedTimer clock;
    clock.start();
    const int result = DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size());
    const qint64 elapsed = clock.elapsed();

    // Whatever the server sends, the call ends by its timeout and nothing
    // of it runs on.
    EXPECT_LT(elapsed, kTimeout + kReturnSlackMs);
    EXPECT_LT(TestUtil::cpuMsOverAnIdleSecond(), TestUtil::kIdleSecondCpuMs);
    EXPECT_EQ(result, c.code);
    EXPECT_TRUE(buffer.guardIntact());
    const auto error = TestUtil::lastError();
    const QStringList level2 = TestLog::texts(2);
    if (c.stored) {
        EXPECT_TRUE(buffer.untouched());
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.stored);
        EXPECT_TRUE(level2.contains(errorLine(c.code, c.status, q(withUrl(c.detail, url))))) << level2.join(q("\n")).toStdString();
    } else {
        EXPECT_EQ(buffer.head(c.copied.size()), c.copied);
        EXPECT_EQ(buffer.head(c.copied.size() + 1).back(), GuardedBuffer::kPattern);
        EXPECT_EQ(error.result, 1) << "nothing recorded: " << error.text;
        EXPECT_TRUE(TestLog::texts(1).contains(q("DBDoInterface成功")));
    }
    EXPECT_EQ(server.scriptedCount(), c.script.empty() ? 0u : c.attempts);
}

namespace {

const std::string kOkJson = R"({"code":0,"rows":[1,2,3]})";
const std::string kHead40 = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\nConnection: close\r\n\r\n";

// The answer kOkJson with these Content-Length lines and a close at its end.
std::string withHead(const std::string& lengths)
{
    return "HTTP/1.1 200 OK\r\n" + lengths + "Connection: close\r\n\r\n" + kOkJson;
}

FaultCase badLength(const char* name, const std::string& lengths)
{
    return {name, {S::send(withHead(lengths))}, 399, "服务调用失败", 200, "Invalid Content-Length header"};
}

std::vector<FaultCase> transportCases()
{
    // A connection that ends before any answer would make Qt send the
    // request again: refused, the call fails and the service saw it once.
    const auto notSentAgain = [](const char* name, MisbehavingServer::Script script) {
        return FaultCase{name, std::move(script), 205, "服务调用失败", 0,
                         "Connection closed before an answer; the request was not sent again"};
    };
    return {
        {"ConnectionRefused", {}, 1, "服务调用失败", 0, "Connection refused"},
        notSentAgain("ResetBeforeHeaders", {S::reset()}),
        notSentAgain("ResetInsideTheHeaders", {S::send("HTTP/1.1 200 OK\r\nContent-Le"), S::pause(50), S::reset()}),
        {"ResetInTheMiddleOfTheBody", {S::send(kHead40 + "{\"code\":0,"), S::pause(50), S::reset()},
         2, "服务调用失败", 200, "Connection closed"},
        {"ResetAfterAWholeJsonShortOfTheLength",
         {S::send(kHead40 + "{\"code\":0}"), S::pause(50), S::reset()}, 2, "服务调用失败", 200, "Connection closed"},
        {"ClosedBeforeContentLengthWasReached", {S::send(kHead40 + "{\"code\":0}")},
         2, "服务调用失败", 200, "Connection closed"},
        notSentAgain("ClosedWithoutAnAnswer", {S::pause(10)}),
        // Qt drops an answer that is not HTTP as if the connection had closed.
        notSentAgain("GarbageInsteadOfHttp", {S::send("garbage garbage\r\n\r\n")}),
        notSentAgain("BinaryGarbage", {S::send(std::string("\x00\x01\x02\xff\xfe\r\n\r\n", 8))}),
        // A chunk size that is not hexadecimal is a corrupt body, first chunk
        // or later: never an answer that ends there.
        {"MalformedChunkSize", {S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n")},
         399, "服务调用失败", 200, "Data corrupted"},
        {"GzipLabelOnPlainBytes", {S::send(Http::answer("HTTP/1.1 200 OK", kOkJson, "Content-Encoding: gzip\r\n"))},
         399, "服务调用失败", 200, "Data corrupted"},
        // Content-Length values that cannot tell where the answer ends: Qt
        // frames the body by the first one (or reads to the close) and
        // reports no error.
        badLength("DifferingContentLengths", "Content-Length: 10\r\nContent-Length: 25\r\n"),
        badLength("DifferingContentLengthsInOneHeader", "Content-Length: 25, 10\r\n"),
        badLength("NegativeContentLength", "Content-Length: -1\r\n"),
        badLength("ContentLengthWithASign", "Content-Length: +25\r\n"),
        badLength("ContentLengthNotANumber", "Content-Length: 2.5e1\r\n"),
        badLength("ContentLengthPast64Bits", "Content-Length: 99999999999999999999\r\n"),
        // One value twice in one header: Qt cannot read it and reads to the
        // close, past the length and racing the close.
        badLength("EqualContentLengthsInOneHeader", "Content-Length: 25, 25\r\n"),
        badLength("EqualContentLengthsInOneHeaderShorterThanTheBody", "Content-Length: 10, 10\r\n"),
        // Two headers of one value: Qt frames the body by it.
        {"RepeatedEqualContentLength", {S::send(withHead("Content-Length: 25\r\nContent-Length: 25\r\n"))}, 0,
         nullptr, 0, "", kOkJson},
        {"InvalidChunkSizeAfterAFirstChunk",
         {S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n19\r\n" + kOkJson
                  + "\r\nzz\r\nmore\r\n0\r\n\r\n")},
         399, "服务调用失败", 200, "Data corrupted"},
    };
}

// The answer with another status line in place of its own first line.
std::string withStatusLine(std::string answer, const std::string& statusLine)
{
    return answer.replace(0, answer.find("\r\n"), statusLine);
}

std::vector<FaultCase> statusCases()
{
    const auto status = [](const char* name, const char* line, int code, int httpStatus, const char* detail,
                           const std::string& extra = std::string()) {
        return FaultCase{name, {S::send(Http::answer(line, "{\"code\":0}", extra))}, code,
                         "服务调用失败", httpStatus, detail};
    };
    return {
        // Not an error for the network layer, but no answer either.
        status("NoContent204", "HTTP/1.1 204 No Content", -6, 204, "Unknown error"),
        status("Found302IsNotFollowed", "HTTP/1.1 302 Found", -6, 302, "Unknown error", "Location: /elsewhere\r\n"),
        status("Moved301IsNotFollowed", "HTTP/1.1 301 Moved Permanently", -6, 301, "Unknown error",
               "Location: http://127.0.0.1:1/x\r\n"),
        status("Temporary307IsNotFollowed", "HTTP/1.1 307 Temporary Redirect", -6, 307, "Unknown error",
               "Location: /elsewhere\r\n"),
        status("NotModified304", "HTTP/1.1 304 Not Modified", -6, 304, "Unknown error"),
        status("BadRequest400", "HTTP/1.1 400 Bad Request", 302, 400,
               "Error transferring {url} - server replied: Bad Request"),
        status("Unauthorized401", "HTTP/1.1 401 Unauthorized", 204, 401,
               "Host requires authentication", "WWW-Authenticate: Basic realm=\"x\"\r\n"),
        status("Forbidden403", "HTTP/1.1 403 Forbidden", 201, 403,
               "Error transferring {url} - server replied: Forbidden"),
        status("NotFound404", "HTTP/1.1 404 Not Found", 203, 404,
               "Error transferring {url} - server replied: Not Found"),
        status("MethodNotAllowed405", "HTTP/1.1 405 Method Not Allowed", 202, 405,
               "Error transferring {url} - server replied: Method Not Allowed"),
        status("Conflict409", "HTTP/1.1 409 Conflict", 206, 409,
               "Error transferring {url} - server replied: Conflict"),
        status("Gone410", "HTTP/1.1 410 Gone", 207, 410, "Error transferring {url} - server replied: Gone"),
        status("TooManyRequests429", "HTTP/1.1 429 Too Many Requests", 299, 429,
               "Error transferring {url} - server replied: Too Many Requests"),
        status("InternalError500", "HTTP/1.1 500 Internal Server Error", 401, 500,
               "Error transferring {url} - server replied: Internal Server Error"),
        status("NotImplemented501", "HTTP/1.1 501 Not Implemented", 402, 501,
               "Error transferring {url} - server replied: Not Implemented"),
        status("BadGateway502", "HTTP/1.1 502 Bad Gateway", 499, 502,
               "Error transferring {url} - server replied: Bad Gateway"),
        status("Unavailable503", "HTTP/1.1 503 Service Unavailable", 403, 503,
               "Error transferring {url} - server replied: Service Unavailable"),
        status("GatewayTimeout504", "HTTP/1.1 504 Gateway Timeout", 499, 504,
               "Error transferring {url} - server replied: Gateway Timeout"),
        status("UnknownStatus299", "HTTP/1.1 299 Whatever", -6, 299, "Unknown error"),
        // The status decides before the answer's length: an error page past
        // what the buffer takes is the service's error, announced or not.
        {"InternalError500PastTheLimit",
         {S::send(Http::answer("HTTP/1.1 500 Internal Server Error", std::string(100 * 1024, 'e')))}, 401,
         "服务调用失败", 500, "Error transferring {url} - server replied: Internal Server Error"},
        {"InternalError500ChunkedPastTheLimit",
         {S::send(withStatusLine(Http::chunked({std::string(60 * 1024, 'e'), std::string(60 * 1024, 'e')}),
                                 "HTTP/1.1 500 Internal Server Error"))},
         401, "服务调用失败", 500, "Error transferring {url} - server replied: Internal Server Error"},
        {"Unauthorized401PastTheLimit",
         {S::send(Http::answer("HTTP/1.1 401 Unauthorized", std::string(100 * 1024, 'e'),
                               "WWW-Authenticate: Basic realm=\"x\"\r\n"))},
         204, "服务调用失败", 401, "Host requires authentication"},
    };
}

// The zlib stream of an HTTP "deflate" body (qCompress puts a 4-byte length
// in front of it).
std::string deflated(const std::string& text)
{
    const QByteArray packed = qCompress(QByteArray::fromStdString(text)).mid(4);
    return packed.toStdString();
}

std::vector<FaultCase> bodyCases()
{
    // Content-Length counts the compressed bytes; Qt hands over the inflated
    // ones, fewer for a short answer and more for a repetitive one.
    const std::string longJson = "{\"code\":0,\"d\":\"" + std::string(2000, 'z') + "\"}";
    const std::string chunkedJson = Http::chunked({"{\"code\"", ":0,", "\"rows\":[1,2,3]}"});
    const std::string bigHeader = "X-Big: " + std::string(200 * 1024, 'h') + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 2000; ++i)
        manyHeaders += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    const std::string invalidUtf8 = "{\"code\":0,\"d\":\"\xff\xfe\xc3(\xed\xa0\x80\"}";
    const std::string zeroAfterJson = std::string("{\"code\":0}\0\0tail\xff", 17);
    return {
        {"Http10WithoutLengthEndsAtClose",
         {S::send("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + kOkJson)},
         0, nullptr, 0, "", kOkJson},
        {"Http11WithoutLengthEndsAtClose",
         {S::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kOkJson)}, 0, nullptr, 0, "", kOkJson},
        {"ChunkedSplitAtEveryByte", {S::sendBytewise(chunkedJson, 1)}, 0, nullptr, 0, "", kOkJson},
        {"ContentLengthShorterThanTheBody",
         {S::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"code\":0}trailing bytes")},
         0, nullptr, 0, "", "{\"code\":0}"},
        {"Continue100Then200",
         {S::send("HTTP/1.1 100 Continue\r\n\r\n" + Http::ok(kOkJson))}, 0, nullptr, 0, "", kOkJson},
        // Every informational answer is skipped and the final one delivered.
        {"Processing102Then200", {S::send("HTTP/1.1 102 Processing\r\n\r\n" + Http::ok(kOkJson))}, 0, nullptr, 0, "",
         kOkJson},
        {"DeflatedShortAnswer",
         {S::send(Http::answer("HTTP/1.1 200 OK", deflated("{\"code\":0}"), "Content-Encoding: deflate\r\n"))},
         0, nullptr, 0, "", "{\"code\":0}"},
        {"DeflatedLongAnswer",
         {S::send(Http::answer("HTTP/1.1 200 OK", deflated(longJson), "Content-Encoding: deflate\r\n"))},
         0, nullptr, 0, "", longJson},
        // One header line past libcurl's 100 KiB, and heads past their bound
        // of 256 KiB in all, end the answer.
        {"HeaderOf200KB", {S::send(Http::answer("HTTP/1.1 200 OK", kOkJson, bigHeader))},
         399, "服务调用失败", 0, "Answer head longer than 262144 bytes"},
        {"TwoThousandHeaders", {S::send(Http::answer("HTTP/1.1 200 OK", kOkJson, manyHeaders))},
         0, nullptr, 0, "", kOkJson},
        {"InvalidUtf8CopiedAsReceived", {S::send(Http::ok(invalidUtf8))}, 0, nullptr, 0, "",
         invalidUtf8},
        {"ZeroBytesAfterTheJsonCopiedToo", {S::send(Http::ok(zeroAfterJson))}, 0, nullptr, 0, "",
         zeroAfterJson},
        {"ZeroByteInsideTheJson", {S::send(Http::ok(std::string("{\"co\0de\":0}", 11)))},
         -101, "解析json文件错误！", 200, "解析json文件错误！"},
        {"InvalidUtf8InAServiceMessage",
         {S::send(Http::ok("{\"code\":1002,\"message\":\"bad \xff\xfe text\"}"))},
         1002, "bad \xEF\xBF\xBD\xEF\xBF\xBD text", 200, "bad \xEF\xBF\xBD\xEF\xBF\xBD text"},
        {"EmptyBodyWith200", {S::send(Http::ok(""))}, -101, "解析json文件错误！", 200,
         "解析json文件错误！"},
    };
}

// Answers that never end: a head or the heads of endless interim answers
// pass their bound and end the call at once; a chunk line that never ends
// holds it until its timeout. Nothing reads the peer after the call.
std::vector<FaultCase> endlessCases()
{
    const auto endless = [](const char* name, MisbehavingServer::Script script) {
        return FaultCase{name, std::move(script), -5, "服务调用失败，连接超时!", 200, "连接超时!"};
    };
    const auto headTooLarge = [](const char* name, MisbehavingServer::Script script) {
        return FaultCase{name, std::move(script), 399, "服务调用失败", 0, "Answer head longer than 262144 bytes"};
    };
    const std::string statusLine = "HTTP/1.1 200 OK\r\n";
    return {
        headTooLarge("EndlessStatusLine", {S::send("HTTP/1.1 200 "), S::repeat("OK ")}),
        headTooLarge("EndlessHeaderLines", {S::send(statusLine), S::repeat("X-Filler: more\r\n")}),
        headTooLarge("OneEndlessHeaderLine", {S::send(statusLine + "X-Filler: "), S::repeat("v")}),
        endless("EndlessChunkExtension",
                {S::send(statusLine + "Transfer-Encoding: chunked\r\n\r\n1;"), S::repeat("x")}),
        headTooLarge("EndlessContinue100", {S::repeat("HTTP/1.1 100 Continue\r\n\r\n")}),
        // A protocol switch nobody asked for, then bytes without end: no
        // answer (its status decides, at once), and nothing reads the bytes
        // after the call.
        {"SwitchingProtocols101ThenBytes",
         {S::send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"), S::repeat("x")}, -6, "服务调用失败",
         101, "Unknown error"},
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Transport, ServerFault, ::testing::ValuesIn(transportCases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Status, ServerFault, ::testing::ValuesIn(statusCases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Body, ServerFault, ::testing::ValuesIn(bodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Endless, ServerFault, ::testing::ValuesIn(endlessCases()),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// A server that answers only after the client has stopped waiting, and the
// loop spun long enough for that answer to have come.
void spinEventLoop(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class SlowServer : public ::testing::Test
{
protected:
    std::string url() const { return server->baseUrl() + "svc/app/Select"; }
    void start(MisbehavingServer::Script script)
    {
        server = std::make_unique<MisbehavingServer>(std::move(script));
        ASSERT_EQ(DBInit(server->baseUrl().c_str()), 0);
    }

    std::unique_ptr<MisbehavingServer> server;
};

} // namespace

TEST_F(SlowServer, OneByteASecondEndsAtTheTimeout)
{
    start({S::sendBytewise(Http::ok(kOkJson), 1000)});
    SetHttpTimeOut(2000);
    GuardedBuffer buffer(kBuffer);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size()), -5);
    const qint64 elapsed = clock.elapsed();
    // The limit is on the whole call, not on silence between bytes: the
    // answer would take over a minute to come byte by byte. The upper bound
    // leaves a busy machine its slack.
    EXPECT_GE(elapsed, 1950);
    EXPECT_LT(elapsed, 15000);
    EXPECT_TRUE(buffer.untouched());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -5);
    EXPECT_EQ(error.text, "服务调用失败，连接超时!");

    const QStringList lines = TestLog::texts();
    const int first = lines.indexOf(errorLine(-5, 200, q("连接超时!")));
    ASSERT_GE(first, 0) << lines.join(q("\n")).toStdString();
    const QStringList expected{errorLine(-5, 200, q("连接超时!")), q("BlockAccess地址: ") + q(url()),
                               q("BlockAccess参数: ") + q(kBody), errorLine(-5, 200, q("连接超时!")),
                               errorLine(-5, 200, q("服务调用失败，连接超时!"))};
    EXPECT_EQ(lines.mid(first, expected.size()), expected);
}

TEST_F(SlowServer, AnswerAfterTheTimeoutIsIgnored)
{
    start({S::pause(600), S::send(Http::ok(kOkJson))});
    SetHttpTimeOut(300);
    GuardedBuffer buffer(kBuffer);
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size()), -5);
    const int linesAfterTheCall = TestLog::texts().size();

    spinEventLoop(900); // the answer is sent at 600 ms
    EXPECT_TRUE(buffer.untouched());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -5);
    EXPECT_EQ(error.text, "服务调用失败，连接超时!");
    EXPECT_EQ(TestLog::texts().size(), linesAfterTheCall) << TestLog::texts().mid(linesAfterTheCall).join(q("\n")).toStdString();

    // The next call is not confused by the answer that came too late.
    SetHttpTimeOut(3000);
    GuardedBuffer next(kBuffer);
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, next.data(), next.size()), 0);
    EXPECT_EQ(next.written(), kOkJson);
}

// Truncated chunked answers: Qt 5.15 finishes about one in three without an
// error, whether the server closes or resets the connection, and nothing on
// the reply tells the two apart. A cut JSON text must still fail, never pass
// as an answer.
TEST(TruncatedChunkedAnswer, NeverPassesAsAnAnswer)
{
    MisbehavingServer server({S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "a\r\n{\"code\":0,\r\n"),
                              S::pause(30), S::reset()});
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    GuardedBuffer buffer(kBuffer);
    const int result = DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size());
    EXPECT_TRUE(result == 2 || result == -101) << result;
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(TestUtil::lastError().code, result);
}

namespace {

constexpr size_t kHundredMiB = 100u * 1024 * 1024;

// Memory the call gave back to the heap counts as freed, whether or not
// malloc has returned it to the system yet.
long residentKiBAfterTrim()
{
    malloc_trim(0);
    return TestUtil::residentKiB();
}

struct HugeCase
{
    const char* name;
    std::function<long long(const std::string& baseUrl, GuardedBuffer&)> call;
    long long result;
    const char* stored;
};
DOVED_PRINT_AS_NAME(HugeCase)

class HugeAnswer : public ::testing::TestWithParam<HugeCase>
{
};

} // namespace

TEST_P(HugeAnswer, RefusedForASmallBufferAndFreed)
{
    // A hundred MiB of answer in qDebug would only slow the test down.
    QLoggingCategory::setFilterRules(q("dovEdIdeZerOrurovazo.answer.debug=false"));
    const std::string head = "{\"code\":0,\"d\":\"";
    const std::string tail = "\"}";
    MisbehavingServer server({S::send("HTTP/1.1 200 OK\r\nContent-Length: "
                                      + std::to_string(head.size() + kHundredMiB + tail.size()) + "\r\n\r\n" + head),
                              S::fill('a', kHundredMiB), S::send(tail)},
                             2);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(60000);
    // The first call sets up what stays for the process (an empty answer).
    GuardedBuffer warmUp(64);
    GetParam().call(server.baseUrl(), warmUp);
    const long before = residentKiBAfterTrim();

    GuardedBuffer buffer(64);
    EXPECT_EQ(GetParam().call(server.baseUrl(), buffer), GetParam().result);
    EXPECT_TRUE(buffer.untouched());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -3);
    EXPECT_EQ(error.text, GetParam().stored);
#if !defined(DOVED_ADDRESS_SANITIZER)
    // AddressSanitizer keeps freed memory in quarantine; its leak check
    // covers that build instead.
    const long after = residentKiBAfterTrim();
    EXPECT_LT(after - before, 32 * 1024) << "KiB before " << before << ", after " << after;
#else
    (void)before;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HugeAnswer,
    ::testing::Values(
        HugeCase{"DBDoInterface",
                 [](const std::string&, GuardedBuffer& b) {
                     return static_cast<long long>(DBDoInterface("svc", "app", "tok", 1, kBody, b.data(), b.size()));
                 },
                 -3, "服务调用失败，缓存太小!"},
        HugeCase{"DoGetHttpFileContent",
                 [](const std::string& baseUrl, GuardedBuffer& b) {
                     return DoGetHttpFileContent((baseUrl + "file").c_str(), b.data(), b.size());
                 },
                 0, "获取网络文件失败，缓存太小!"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Answers far past what the caller's buffer can take, in every form a peer
// can send them: each call cancels the answer once it passes the buffer
// plus the allowance (the fixed limit for the address probe), fails as one
// whose answer does not fit, and holds no more than that on the way.
using Generated = GeneratedBody;
constexpr uint64_t kPastTwoGiB = 2200ull * 1024 * 1024;
constexpr uint64_t kThreeGiB = 3ull * 1024 * 1024 * 1024;
constexpr int kSmallBuffer = 1024;

struct LongAnswer
{
    const char* name;
    std::string head; // status line and headers
    Generated::Shape body;
    // Whether the process's peak memory is bounded: Qt 5 reads a chunked
    // body from its socket buffer whole, on its own thread, and its socket
    // buffer grows while the host's thread is slow to take the first piece;
    // under load a flood at loopback speed reaches gigabytes in Qt before
    // the cancel does (docs/security.md, known limits).
    bool peakBounded = true;
    // The server sends the head and then nothing for this long: an answer
    // refused at its head ends the call before any of its body comes.
    int silentMs = 0;
};
DOVED_PRINT_AS_NAME(LongAnswer)

Generated::Shape jsonFilled(uint64_t count, Generated::Encoding encoding = Generated::Encoding::Identity,
                            bool chunked = false)
{
    return {"{\"code\":0,\"d\":\"", 'z', count, "\"}", encoding, chunked};
}

std::vector<LongAnswer> longAnswers()
{
    const Generated::Shape plain = jsonFilled(kPastTwoGiB);
    return {
        {"Announced", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Generated(plain).plainSize()) + "\r\n\r\n",
         plain},
        {"AnnouncedThenSilent",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Generated(plain).plainSize()) + "\r\n\r\n", plain,
         true, 60000},
        {"Unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", plain},
        {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", jsonFilled(kPastTwoGiB, {}, true),
         false},
        // Qt asks for compressed answers itself and inflates them as they come.
        {"GzipBomb", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n",
         jsonFilled(kThreeGiB, Generated::Encoding::Gzip)},
        {"DeflateBombChunked",
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n",
         jsonFilled(kThreeGiB, Generated::Encoding::Deflate, true)},
    };
}

struct LimitedCall
{
    const char* name;
    std::function<long long(const std::string& baseUrl, GuardedBuffer&)> call;
    long long result;
    const char* stored;
    bool probe = false; // the address probe itself gets the answer
};
DOVED_PRINT_AS_NAME(LimitedCall)

std::vector<LimitedCall> limitedCalls()
{
    const auto dataOperation = [](const std::string&, GuardedBuffer& b) {
        return static_cast<long long>(DBDoInterface("svc", "app", "tok", 1, kBody, b.data(), b.size()));
    };
    const auto loginCall = [](const std::string&, GuardedBuffer& b) {
        return static_cast<long long>(DBLogin("10.0.0.1", "svc", "app", b.data(), b.size()));
    };
    const auto serverListCall = [](const std::string&, GuardedBuffer& b) {
        return static_cast<long long>(DBGetServerList(b.data(), b.size()));
    };
    const auto file = [](const std::string& baseUrl, GuardedBuffer& b) {
        return DoGetHttpFileContent((baseUrl + "file").c_str(), b.data(), b.size());
    };
    const auto probe = [](const std::string& baseUrl, GuardedBuffer&) {
        return static_cast<long long>(DBInit(baseUrl.c_str()));
    };
    return {
        {"DBDoInterface", dataOperation, -3, "服务调用失败，缓存太小!"},
        {"DBLogin", loginCall, -3, "登陆失败，内存地址太小(1024<=超过66560)!"},
        {"DBGetServerList", serverListCall, -3, "获取服务失败，内存地址太小(1024<=超过66560)!"},
        {"DoGetHttpFileContent", file, 0, "获取网络文件失败，缓存太小!"},
        {"DBInit", probe, 1, "初始化失败，服务地址的应答超过1048576字节!", true},
    };
}

class PastTheLimit : public ::testing::TestWithParam<std::tuple<LongAnswer, LimitedCall>>
{
};

} // namespace

TEST_P(PastTheLimit, CancelledRefusedAndNeverHeld)
{
    const LongAnswer& answer = std::get<0>(GetParam());
    const LimitedCall& call = std::get<1>(GetParam());
    const S::Step body = answer.silentMs ? S::pause(answer.silentMs) : S::generate(answer.body);
    MisbehavingServer server({S::send(answer.head), body}, call.probe ? 0 : 1);
    if (!call.probe) {
        ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    }
    // No time limit: the answer's size alone must end the call.
    SetHttpTimeOut(0);
    GuardedBuffer buffer(kSmallBuffer);
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();

    EXPECT_EQ(call.call(server.baseUrl(), buffer), call.result);

    const long peakGrowth = TestUtil::peakResidentKiB() - before;
    EXPECT_TRUE(buffer.untouched());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -3);
    EXPECT_EQ(error.text, call.stored);
    // The answer is gigabytes; what the call holds on the way is the buffer,
    // the allowance and what Qt's network thread reads ahead of the cancel.
    if (TestUtil::kMemoryIsMeasurable && answer.peakBounded) {
        EXPECT_LT(peakGrowth, 128 * 1024) << "KiB at the peak of the call: " << peakGrowth;
    }
    EXPECT_EQ(server.scriptedCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, PastTheLimit,
                         ::testing::Combine(::testing::ValuesIn(longAnswers()), ::testing::ValuesIn(limitedCalls())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "To"
                                 + std::get<1>(info.param).name;
                         });

namespace {

// The same faults through the other kinds of call where they judge an answer
// differently: the server list takes any body, the login reads a token, the
// HTTP file content records no transport failure and logs a line of its own.
struct EntryCase
{
    const char* name;
    MisbehavingServer::Script script;
    std::function<long long(const std::string& baseUrl, GuardedBuffer&)> call;
    long long result;
    const char* stored; // last-error text; nullptr: nothing recorded
    int code;           // recorded code
    QString logLine;    // a log line the call writes; "{url}" is the request's URL
    std::string copied = {};
};
DOVED_PRINT_AS_NAME(EntryCase)

long long serverList(const std::string&, GuardedBuffer& b) { return DBGetServerList(b.data(), b.size()); }
long long login(const std::string&, GuardedBuffer& b) { return DBLogin("10.0.0.1", "svc", "app", b.data(), b.size()); }
long long fileContent(const std::string& baseUrl, GuardedBuffer& b)
{
    return DoGetHttpFileContent((baseUrl + "svc/app/Select").c_str(), b.data(), b.size());
}

long long fileSize(const std::string& baseUrl, GuardedBuffer&)
{
    return DoGetHttpFileSize((baseUrl + "svc/app/Select").c_str());
}

// The head of an answer to HEAD: status line, these headers, no body.
std::string headAnswer(const std::string& headers)
{
    return "HTTP/1.1 200 OK\r\n" + headers + "Connection: close\r\n\r\n";
}

const QString invalidLength = QStringLiteral("Invalid Content-Length header");

std::vector<EntryCase> entryCases()
{
    const std::string cutShort = kHead40 + "{\"code\":0}";
    const S::Step resetMidBody = S::reset();
    const std::string rawBytes = std::string("not json \xff\xfe\0 and more", 21);
    const std::string noContent = Http::answer("HTTP/1.1 204 No Content", "");
    const S::Step endlessContinue = S::repeat("HTTP/1.1 100 Continue\r\n\r\n");
    return {
        {"ServerListResetInTheBody", {S::send(cutShort), S::pause(30), resetMidBody}, serverList, 2, "获取服务失败", 2,
         errorLine(2, 200, q("Connection closed"))},
        {"ServerListTakesAnyBytes", {S::send(Http::ok(rawBytes))}, serverList, 0, nullptr, 0, q("获取服务成功"), rawBytes},
        {"ServerListNoContent", {S::send(noContent)}, serverList, -6, "获取服务失败", -6,
         errorLine(-6, 204, q("Unknown error"))},
        {"ServerListGarbage", {S::send("garbage\r\n\r\n")}, serverList, 2, "获取服务失败", 2,
         errorLine(2, 0, q("Connection closed"))},
        {"ServerListEndlessHeaderLine", {S::send("HTTP/1.1 200 OK\r\nX-Filler: "), S::repeat("v")}, serverList, 399,
         "获取服务失败", 399, errorLine(399, 0, q("Answer head longer than 262144 bytes"))},
        {"LoginResetInTheBody", {S::send(cutShort), S::pause(30), resetMidBody}, login, 2, "登录失败", 2,
         errorLine(2, 200, q("Connection closed"))},
        {"LoginTokenOfInvalidUtf8", {S::send(Http::ok("{\"token\":\"a\xff\xfe" "b\"}"))}, login, 0, nullptr, 0,
         q("登录成功"), std::string("a??b\0", 5)},
        {"LoginTokenBehindAZeroByte", {S::send(Http::ok(std::string("{\"code\":0}\0{\"token\":\"t\"}", 24)))}, login, 1,
         nullptr, 0, q("登录失败")},
        {"LoginNoContent", {S::send(noContent)}, login, -6, "登录失败", -6, errorLine(-6, 204, q("Unknown error"))},
        {"FileResetInTheBody", {S::send(cutShort), S::pause(30), resetMidBody}, fileContent, 0, nullptr, 0,
         q("获取网络文件失败，错误码：2，StatusCode: 200")},
        {"FileNoContent", {S::send(noContent)}, fileContent, 0, nullptr, 0, q("获取网络文件失败，错误码：0，StatusCode: 204")},
        {"FileGarbage", {S::send("garbage\r\n\r\n")}, fileContent, 0, nullptr, 0,
         q("获取网络文件失败，错误码：2，StatusCode: 0")},
        {"FileEndlessContinue100", {endlessContinue}, fileContent, 0, nullptr, 0,
         q("获取网络文件失败，错误码：399，StatusCode: 0")},
        {"FileBytesCopiedAsReceived", {S::send(Http::ok(rawBytes))}, fileContent, 21, nullptr, 0, q("获取网络文件成功"),
         rawBytes},
        // Content-Length values that cannot be trusted fail every operation
        // that reads an answer.
        {"ServerListNegativeContentLength", {S::send(withHead("Content-Length: -1\r\n"))}, serverList, 399,
         "获取服务失败", 399, errorLine(399, 200, invalidLength)},
        {"LoginDifferingContentLengths",
         {S::send("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Length: 5\r\n\r\n{\"token\":\"t\"}")}, login, 399,
         "登录失败", 399, errorLine(399, 200, invalidLength)},
        {"FileDifferingContentLengths", {S::send(withHead("Content-Length: 10\r\nContent-Length: 25\r\n"))},
         fileContent, 0, nullptr, 0, q("获取网络文件失败，错误码：399，StatusCode: 200")},
        {"FileNegativeContentLength", {S::send(withHead("Content-Length: -1\r\n"))}, fileContent, 0, nullptr, 0,
         q("获取网络文件失败，错误码：399，StatusCode: 200")},
        {"FileInvalidChunkSizeAfterAFirstChunk",
         {S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\nzz\r\nmore\r\n0\r\n\r\n")},
         fileContent, 0, nullptr, 0, q("获取网络文件失败，错误码：399，StatusCode: 200")},
        // The size of a HEAD answer: its Content-Length when it is the
        // length the content would have.
        {"FileSizeNegativeContentLength", {S::send(headAnswer("Content-Length: -1\r\n"))}, fileSize, 0, nullptr, 0,
         q("获取网络文件大小失败，错误码：399，StatusCode: 200")},
        {"FileSizeDifferingContentLengths", {S::send(headAnswer("Content-Length: 30\r\nContent-Length: 31\r\n"))},
         fileSize, 0, nullptr, 0, q("获取网络文件大小失败，错误码：399，StatusCode: 200")},
        // Compressed: the content comes inflated, of a length nobody knows
        // before it is read.
        {"FileSizeOfAGzipResourceIsUnknown",
         {S::send(headAnswer("Content-Encoding: gzip\r\nContent-Length: 30\r\n"))}, fileSize, 0, nullptr, 0,
         q("获取网络文件大小成功，0")},
        {"FileSizeOfADeflateResourceIsUnknown",
         {S::send(headAnswer("Content-Encoding: Deflate\r\nContent-Length: 30\r\n"))}, fileSize, 0, nullptr, 0,
         q("获取网络文件大小成功，0")},
        // An encoding the library does not inflate arrives as it is sent.
        {"FileSizeOfAnEncodingDeliveredAsSent",
         {S::send(headAnswer("Content-Encoding: br\r\nContent-Length: 30\r\n"))}, fileSize, 30, nullptr, 0,
         q("获取网络文件大小成功，30")},
    };
}

class EntryPointFault : public ::testing::TestWithParam<EntryCase>
{
};

} // namespace

TEST_P(EntryPointFault, CodeRecordLogAndBuffer)
{
    const EntryCase& c = GetParam();
    MisbehavingServer server(c.script);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    GuardedBuffer buffer(kBuffer);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(c.call(server.baseUrl(), buffer), c.result);
    // The client's timeout as DBInit sets it, and the HTTP file functions'
    // own: every call here ends within it and leaves nothing running.
    EXPECT_LT(clock.elapsed(), 10000 + kReturnSlackMs);
    EXPECT_LT(TestUtil::cpuMsOverAnIdleSecond(), TestUtil::kIdleSecondCpuMs);
    EXPECT_TRUE(buffer.guardIntact());
    const auto error = TestUtil::lastError();
    if (c.stored) {
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.stored);
    } else {
        EXPECT_EQ(error.result, 1) << "nothing recorded: " << error.text;
    }
    if (c.copied.empty())
        EXPECT_TRUE(buffer.untouched());
    else
        EXPECT_EQ(buffer.head(c.copied.size() + 1), c.copied + GuardedBuffer::kPattern);
    EXPECT_TRUE(TestLog::texts().contains(c.logLine)) << TestLog::texts().join(q("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Calls, EntryPointFault, ::testing::ValuesIn(entryCases()),
                         [](const auto& info) { return std::string(info.param.name); });
