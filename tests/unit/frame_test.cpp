// The frame: client functions before DBInit, the one-time initialisation,
// the service address and the timeout setter.
#include "dovEdIdeZerOrurovazo.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

using TestUtil::q;

TEST(FrameBeforeInit, ClientFunctionsReturnMinus1AndTouchNothing)
{
    char buffer[64] = {};
    EXPECT_EQ(SetHttpTimeOut(1000), -1);
    EXPECT_EQ(DBLogin("", "s", "t", buffer, 64), -1);
    EXPECT_EQ(DBGetServerList(buffer, 64), -1);
    EXPECT_EQ(DBGetServerInfo("s", "t", buffer, 64), -1);
    EXPECT_EQ(DBGetChannelList("s", buffer, 64), -1);
    EXPECT_EQ(DoGetDBInfo("s", "t", buffer, 64), -1);
    EXPECT_EQ(DBDoInterface("s", "t", "k", 1, "{}", buffer, 64), -1);
    EXPECT_EQ(DBDoInterfaceEx("s", "t", "k", 1, "{}", buffer, 64, false), -1);
    EXPECT_EQ(DBDoProgressInterface("s", "t", "k", 1, "{}", buffer, 64, nullptr, nullptr), -1);
    EXPECT_EQ(TestUtil::lastError().result, 1); // still nothing recorded
    EXPECT_TRUE(TestLog::lines().empty());       // nor logged
}

TEST(FrameInit, NullAddressCreatesClientAndRecordsMinus4)
{
    EXPECT_EQ(DBInit(nullptr), 1);
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -4);
    EXPECT_EQ(error.text, "初始化失败，传入服务地址为空!");
    EXPECT_EQ(SetHttpTimeOut(5000), 1); // the client exists
    EXPECT_EQ(TestLog::texts(1).first(), q("启动：超时时间默认10秒"));
}

TEST(FrameInit, SecondCallOnlySetsTheAddress)
{
    ScriptedHttpServer server;
    server.on("GET", "/getserverlist", {200, "anything", {}, 0});
    EXPECT_EQ(DBInit(""), 1);
    EXPECT_EQ(DBInit(server.baseUrl().c_str()), 0);
    EXPECT_EQ(TestLog::texts(1).count(q("启动：超时时间默认10秒")), 1);
    char buffer[64] = {};
    EXPECT_EQ(DBGetServerList(buffer, 64), 0);
    EXPECT_STREQ(buffer, "anything");
}

TEST(FrameTimeout, ValuesStoredAndLoggedWithTheirText)
{
    DBInit("");
    EXPECT_EQ(SetHttpTimeOut(0), 0);
    EXPECT_EQ(SetHttpTimeOut(5000), 1);
    EXPECT_EQ(SetHttpTimeOut(-5), 1);
    const QStringList lines = TestLog::texts(6).filter(q("设置超时时间"));
    EXPECT_EQ(lines, (QStringList{q("设置超时时间(单位毫秒)：0，小于等于零表示不配置超时"),
                                  q("设置超时时间(单位毫秒)：5000"),
                                  q("设置超时时间(单位毫秒)：-5，小于等于零表示不配置超时")}));
}

class ServiceAddress : public ::testing::Test
{
protected:
    void SetUp() override { server.on("GET", "/getserverlist", {200, "", {}, 0}); }
    ScriptedHttpServer server;
};

TEST_F(ServiceAddress, FinalSlashAddedOnceAndProbeLogged)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(DBInit(base.c_str()), 0);
    ASSERT_EQ(DBInit((base + "/").c_str()), 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/getserverlist");
    EXPECT_EQ(requests[1].path, "/getserverlist");
    EXPECT_FALSE(requests[0].hasHeader("Token"));
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(TestLog::texts(6).filter(q("初始化服务地址：")),
              (QStringList{q("初始化服务地址：") + q(base), q("初始化服务地址：") + q(base + "/")}));
    EXPECT_EQ(TestLog::texts(1).filter(q("调试地址：")).size(), 2);
    EXPECT_TRUE(TestLog::texts(1).contains(q("调试地址：") + q(base + "/getserverlist")));
    EXPECT_TRUE(TestLog::texts(6).contains(q("初始化成功：") + q(base + "/")));
}

TEST_F(ServiceAddress, BlanksAroundTheAddressStayInEveryUrl)
{
    // The blanks only pass the emptiness test; the address is used as given.
    // Trailing blanks end up inside the path of every URL.
    const std::string padded = server.baseUrl() + "  ";
    server.on("GET", "/  /getserverlist", {200, "listed", {}, 0});
    ASSERT_EQ(DBInit(padded.c_str()), 0) << TestUtil::lastError().text;
    EXPECT_TRUE(TestLog::texts(1).contains(q("调试地址：") + q(padded + "/getserverlist")));
    EXPECT_TRUE(TestLog::texts(6).contains(q("初始化成功：") + q(padded + "/")));
    char buffer[32] = {};
    ASSERT_EQ(DBGetServerList(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "listed");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[1].path, "/%20%20/getserverlist");

    // Leading blanks pass the test too, and then the network layer finds
    // no scheme in the URL.
    const std::string leading = "  " + server.baseUrl();
    EXPECT_EQ(DBInit(leading.c_str()), 1);
    EXPECT_NE(TestUtil::lastError().code, -4);
    EXPECT_TRUE(TestLog::texts(1).contains(q("调试地址：") + q(leading + "getserverlist")));
}

TEST_F(ServiceAddress, AnyBodyWithStatus200Accepts)
{
    server.on("GET", "/getserverlist", {200, "not json at all", {}, 0});
    EXPECT_EQ(DBInit(server.baseUrl().c_str()), 0);
}

TEST_F(ServiceAddress, BlankAddressRefusedWithoutRequest)
{
    for (const char* blank : {"", "   "}) {
        EXPECT_EQ(DBInit(blank), 1);
        const auto error = TestUtil::lastError();
        EXPECT_EQ(error.code, -4);
        EXPECT_EQ(error.text, "初始化失败，传入服务地址为空!");
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServiceAddress, HttpErrorStatusRecordedAndClientUnchanged)
{
    ScriptedHttpServer other; // answers 404 to everything
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    EXPECT_EQ(DBInit(other.baseUrl().c_str()), 1);
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, 203); // QNetworkReply::ContentNotFoundError
    EXPECT_EQ(error.text, "初始化失败");
    EXPECT_TRUE(TestLog::contains(q("错误码：203，StatusCode: 404，")));
    // Still initialised with the first address.
    char buffer[64] = {};
    EXPECT_EQ(DBGetServerList(buffer, 64), 0);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ServiceAddress, NonErrorStatusOtherThan200FailsWithItsOwnCode)
{
    server.on("GET", "/getserverlist", {204, "", {}, 0});
    EXPECT_EQ(DBInit(server.baseUrl().c_str()), 1);
    EXPECT_EQ(TestUtil::lastError().code, -6);
    EXPECT_EQ(TestUtil::lastError().text, "初始化失败");
    server.on("GET", "/getserverlist", {302, "", {{"Location", "/elsewhere"}}, 0});
    EXPECT_EQ(DBInit(server.baseUrl().c_str()), 1);
    EXPECT_EQ(TestUtil::lastError().code, -6);
    EXPECT_TRUE(TestLog::contains(q("错误码：-6，StatusCode: 302，")));
}

TEST_F(ServiceAddress, ClosedPortGivesTheRefusalCode)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/";
    EXPECT_EQ(DBInit(closed.c_str()), 1);
    EXPECT_EQ(TestUtil::lastError().code, 1); // QNetworkReply::ConnectionRefusedError
    EXPECT_EQ(TestUtil::lastError().text, "初始化失败");
}

TEST_F(ServiceAddress, ProbeTimeoutRecordsItsOwnMessage)
{
    server.on("GET", "/getserverlist", {200, "", {}, 5000});
    DBInit("");
    SetHttpTimeOut(1000);
    EXPECT_EQ(DBInit(server.baseUrl().c_str()), 1);
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -5);
    EXPECT_EQ(error.text, "初始化失败，连接超时!");
}

TEST_F(ServiceAddress, UrlPasswordIsNotShownInLogOrStoredText)
{
    ScriptedHttpServer other; // 404
    const std::string withPassword = "http://bob:Pa55word@127.0.0.1:" + std::to_string(other.port()) + "/";
    EXPECT_EQ(DBInit(withPassword.c_str()), 1);
    EXPECT_EQ(TestUtil::lastError().code, 203);
    EXPECT_EQ(TestUtil::lastError().text.find("Pa55word"), std::string::npos);
    EXPECT_TRUE(TestLog::contains(q("初始化服务地址：http://bob@127.0.0.1")));
    EXPECT_FALSE(TestLog::all().contains(q("Pa55word")));
}
