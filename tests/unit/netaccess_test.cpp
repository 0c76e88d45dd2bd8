// The blocking request engine against a scripted server on loopback.
#include "dovEdIdeZerOrurovazo.h"
#include "net/netaccess.h"
#include "misbehavingserver.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using TestUtil::q;

namespace {

class NetAccessTest : public ::testing::Test
{
protected:
    void SetUp() override { DBInit(""); } // loads the log library

    QString url(const char* path) const { return q(server.baseUrl()) + q(path); }

    ScriptedHttpServer server;
};

void expectUntouched(const stNAMReply& reply)
{
    EXPECT_EQ(reply.nError, 499);
    EXPECT_TRUE(reply.strError.isEmpty());
    EXPECT_EQ(reply.nHttpStatus, -1);
    EXPECT_TRUE(reply.baBody.isEmpty());
    EXPECT_FALSE(reply.varContentLength.isValid());
}

} // namespace

TEST_F(NetAccessTest, BlankUrlSendsNothingAndRecordsMinus4)
{
    for (const char* blank : {"", "   ", "\t "}) {
        stNAMReply reply;
        EXPECT_FALSE(NetAccess::Access(reply, NAM_GET, q(blank), QByteArray("x"), QString(), 1000, true));
        expectUntouched(reply);
        const auto error = TestUtil::lastError();
        EXPECT_EQ(error.code, -4);
        EXPECT_EQ(error.text, "传入服务地址为空!");
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(TestLog::contains(q("服务地址：")));
}

TEST_F(NetAccessTest, FinishedReplyFillsTheRecord)
{
    server.on("GET", "/file", {200, "hello", {}, 0});
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, NAM_GET, url("file"), QByteArray(), QString(), 5000, true));
    EXPECT_EQ(reply.nError, 0);
    EXPECT_EQ(reply.nHttpStatus, 200);
    EXPECT_EQ(reply.baBody, QByteArray("hello"));
    EXPECT_EQ(reply.varContentLength.toLongLong(), 5);
    EXPECT_EQ(TestLog::texts(1).filter(q("服务地址：")), QStringList{q("服务地址：") + url("file")});
    EXPECT_FALSE(TestLog::contains(q("BlockAccess地址")));
}

TEST_F(NetAccessTest, HttpErrorStatusIsAFinishedReplyWithTheLayersCode)
{
    server.on("GET", "/missing", {404, "no such page", {}, 0});
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, NAM_GET, url("missing"), QByteArray(), QString(), 5000, true));
    EXPECT_EQ(reply.nError, QNetworkReply::ContentNotFoundError);
    EXPECT_EQ(reply.nHttpStatus, 404);
    EXPECT_EQ(reply.baBody, QByteArray("no such page"));
    EXPECT_FALSE(reply.strError.isEmpty());
}

TEST_F(NetAccessTest, RefusedConnectionHasStatusZeroAndNoBody)
{
    const QString closed = q("http://127.0.0.1:%1/x").arg(TestUtil::closedPort());
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, NAM_GET, closed, QByteArray(), QString(), 5000, true));
    EXPECT_EQ(reply.nError, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(reply.nHttpStatus, 0);
    EXPECT_TRUE(reply.baBody.isEmpty());
}

TEST_F(NetAccessTest, TimeoutRecordsTwiceAndLogsTheRequestBetween)
{
    // The answer would come long after the 1000 ms timeout (the server cuts
    // its wait short when it stops); the bound leaves a busy machine its slack.
    server.on("POST", "/slow", {200, "late", {}, 30000});
    stNAMReply reply;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(NetAccess::Access(reply, NAM_POST, url("slow"), QByteArray("{\"a\":1}\0tail", 12), QString(),
                                   1000, true));
    EXPECT_LT(clock.elapsed(), 15000);
    expectUntouched(reply);
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -5);
    EXPECT_EQ(error.text, "连接超时!");

    const int first = TestLog::find(q("错误码：-5，StatusCode: 200，连接超时!"));
    ASSERT_GE(first, 0);
    const int address = TestLog::find(q("BlockAccess地址: ") + url("slow"), first);
    const int body = TestLog::find(q("BlockAccess参数: {\"a\":1}"), address);
    const int second = TestLog::find(q("错误码：-5，StatusCode: 200，连接超时!"), body);
    EXPECT_GT(address, first);
    EXPECT_EQ(body, address + 1);
    EXPECT_EQ(second, body + 1);
    const auto lines = TestLog::lines();
    EXPECT_EQ(lines[static_cast<size_t>(address)].level, 6);
    EXPECT_EQ(lines[static_cast<size_t>(body)].level, 6);
    EXPECT_EQ(lines[static_cast<size_t>(body)].text, q("BlockAccess参数: {\"a\":1}"));
}

TEST_F(NetAccessTest, ZeroOrNegativeTimeoutWaitsForASlowAnswer)
{
    server.on("GET", "/slow", {200, "late", {}, 2000});
    for (int timeout : {0, -1}) {
        stNAMReply reply;
        EXPECT_TRUE(NetAccess::Access(reply, NAM_GET, url("slow"), QByteArray(), QString(), timeout, true));
        EXPECT_EQ(reply.baBody, QByteArray("late"));
    }
    EXPECT_NE(TestUtil::lastError().code, -5);
}

TEST_F(NetAccessTest, ApplicationProxyIsNotUsed)
{
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(TestUtil::closedPort())));
    server.on("GET", "/direct", {200, "ok", {}, 0});
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, NAM_GET, url("direct"), QByteArray(), QString(), 5000, true));
    EXPECT_EQ(reply.nError, 0);
    EXPECT_EQ(reply.baBody, QByteArray("ok"));
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// libcurl reads proxies from the environment by itself; the library's
// requests go directly to the host whatever the environment names.
TEST_F(NetAccessTest, EnvironmentProxiesAreNotUsed)
{
    const QByteArray nowhere = "http://127.0.0.1:" + QByteArray::number(TestUtil::closedPort());
    const char* const variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* variable : variables)
        qputenv(variable, nowhere);
    qunsetenv("NO_PROXY");
    qunsetenv("no_proxy");
    server.on("GET", "/direct", {200, "ok", {}, 0});
    stNAMReply reply;
    const bool answered = NetAccess::Access(reply, NAM_GET, url("direct"), QByteArray(), QString(), 5000, true);
    for (const char* variable : variables)
        qunsetenv(variable);
    ASSERT_TRUE(answered);
    EXPECT_EQ(reply.nError, 0);
    EXPECT_EQ(reply.baBody, QByteArray("ok"));
}

TEST_F(NetAccessTest, HeadersAndBodiesByMethod)
{
    for (const char* method : {"GET", "POST", "PUT"})
        server.on(method, "/echo", {200, "{}", {}, 0});
    struct Case
    {
        NetAccessMode mode;
        const char* method;
        bool bodySent;
    };
    const Case cases[] = {{NAM_HEAD, "HEAD", false}, {NAM_GET, "GET", false}, {NAM_POST, "POST", true},
                          {NAM_PUT, "PUT", true}};
    for (const Case& c : cases) {
        stNAMReply reply;
        ASSERT_TRUE(NetAccess::Access(reply, c.mode, url("echo"), QByteArray("body\xE4\xB8\xAD"), q("tok-1"), 5000,
                                      true));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].method);
        EXPECT_EQ(requests[i].method, cases[i].method);
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json;charset=utf-8");
        EXPECT_EQ(requests[i].header("Token"), "tok-1");
        EXPECT_EQ(requests[i].body, cases[i].bodySent ? std::string("body\xE4\xB8\xAD") : std::string());
    }
}

TEST_F(NetAccessTest, EmptyTokenSendsNoTokenHeader)
{
    server.on("GET", "/t", {200, "{}", {}, 0});
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, NAM_GET, url("t"), QByteArray(), QString(), 5000, true));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(server.requests()[0].hasHeader("Token"));
}

// The token goes out in the local 8-bit encoding. Qt 5 takes it from the
// locale's codec, which a host may set (here GBK); Qt 6 always sends UTF-8.
TEST_F(NetAccessTest, TokenInTheLocal8BitEncodingOfTheQtBuild)
{
    server.on("GET", "/t", {200, "{}", {}, 0});
    QTextCodec* const previous = QTextCodec::codecForLocale();
    QTextCodec* const gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    QTextCodec::setCodecForLocale(gbk);
    stNAMReply reply;
    const bool sent = NetAccess::Access(reply, NAM_GET, url("t"), QByteArray(), QString::fromUtf8("tok-中"), 5000, true);
    QTextCodec::setCodecForLocale(previous);
    ASSERT_TRUE(sent);
    ASSERT_EQ(server.requestCount(), 1u);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    EXPECT_EQ(server.requests()[0].header("Token"), "tok-\xE4\xB8\xAD");
#else
    EXPECT_EQ(server.requests()[0].header("Token"), "tok-\xD6\xD0");
#endif
}

TEST_F(NetAccessTest, JsonVariantSendsCompactJsonAndLogsIt)
{
    server.on("POST", "/j", {200, "{}", {}, 0});
    QJsonObject body;
    body.insert(QStringLiteral("clientIp"), QStringLiteral("10.0.0.1"));
    body.insert(QStringLiteral("n"), 2);
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, NAM_POST, url("j"), body, QString(), 5000, true));
    stNAMReply empty;
    ASSERT_TRUE(NetAccess::Access(empty, NAM_POST, url("j"), QJsonObject(), QString(), 5000, true));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "{\"clientIp\":\"10.0.0.1\",\"n\":2}");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(TestLog::texts(1).filter(q("BlockAccess参数")),
              QStringList{q("BlockAccess参数: {\"clientIp\":\"10.0.0.1\",\"n\":2}")});
}

TEST_F(NetAccessTest, ControlCharactersInUrlOrTokenAreRefusedUnsent)
{
    server.on("GET", "/a", {200, "{}", {}, 0});
    struct Case
    {
        QString url;
        QString token;
    };
    const Case cases[] = {
        {url("a"), q("tok\r\nX-Injected: 1")},
        {url("a"), q("tok\nGET /b HTTP/1.1")},
        {url("a\r\nX-Injected: 1"), QString()},
        {url("a HTTP/1.1\r\nHost: x\r\n\r\nGET /b"), QString()},
    };
    for (const Case& c : cases) {
        stNAMReply reply;
        EXPECT_TRUE(NetAccess::Access(reply, NAM_GET, c.url, QByteArray(), c.token, 5000, true));
        EXPECT_EQ(reply.nError, -7);
        EXPECT_EQ(reply.nHttpStatus, 0);
        const auto error = TestUtil::lastError();
        EXPECT_EQ(error.code, -7);
        EXPECT_EQ(error.text, "请求地址或票据含有控制字符，已拒绝发送!");
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NetAccessTest, UrlPasswordNeverReachesLogOrErrorText)
{
    server.on("GET", "/secret", {404, "nope", {}, 0});
    const QString withPassword =
        q("http://alice:S3cr3tPw@127.0.0.1:%1/secret").arg(server.port());
    stNAMReply reply;
    ASSERT_TRUE(NetAccess::Access(reply, NAM_GET, withPassword, QByteArray(), QString(), 5000, true));
    EXPECT_EQ(reply.nHttpStatus, 404);
    EXPECT_FALSE(reply.strError.contains(q("S3cr3tPw")));
    // Qt's text quotes the URL with its user name, as the address has it.
    EXPECT_EQ(reply.strError,
              q("Error transferring http://alice@127.0.0.1:%1/secret - server replied: Not Found").arg(server.port()));
    EXPECT_TRUE(TestLog::contains(q("服务地址：http://alice@127.0.0.1")));
    EXPECT_FALSE(TestLog::all().contains(q("S3cr3tPw")));
}

namespace {

// The names of a request head's header lines, in order.
std::vector<std::string> headerNames(const std::string& head)
{
    std::vector<std::string> names;
    size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const size_t colon = head.find(':', start);
        if (colon == std::string::npos)
            break;
        names.push_back(head.substr(start, colon - start));
        start = head.find("\r\n", colon);
    }
    return names;
}

} // namespace

// The head on the wire is the one Qt 5's manager wrote, in its order and
// with its values, in both builds (header names as written: Qt 6.7 and
// later wrote them in lowercase).
TEST(RequestHead, HeadersInQtsOwnOrderWithQtsOwnValues)
{
    MisbehavingServer server({MisbehavingServer::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")},
                             0);
    stNAMReply post;
    ASSERT_TRUE(NetAccess::Access(post, NAM_POST, q(server.baseUrl() + "p"), QByteArray("{\"a\":1}"), q("tok"), 5000,
                                  true));
    stNAMReply get;
    ASSERT_TRUE(NetAccess::Access(get, NAM_GET, q(server.baseUrl() + "g"), QByteArray(), QString(), 5000, true));

    const std::vector<std::string> heads = server.requestHeads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(headerNames(heads[0]),
              (std::vector<std::string>{"Host", "Content-Type", "Token", "Content-Length", "Connection",
                                        "Accept-Encoding", "Accept-Language", "User-Agent"}));
    const std::string lines = "\r\nContent-Length: 7\r\nConnection: Keep-Alive\r\nAccept-Encoding: gzip, deflate\r\n";
    EXPECT_NE(heads[0].find(lines), std::string::npos) << heads[0];
    EXPECT_EQ(headerNames(heads[1]),
              (std::vector<std::string>{"Host", "Content-Type", "Connection", "Accept-Encoding", "Accept-Language",
                                        "User-Agent"}));
    EXPECT_EQ(server.requestBodies()[0], "{\"a\":1}");
}
