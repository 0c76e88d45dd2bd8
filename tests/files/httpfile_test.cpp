// HTTP file size (HEAD) and content (GET) against loopback servers.
#include "dovEdIdeZerOrurovazo.h"
#include "frame/lasterror.h"
#include "misbehavingserver.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>

using TestUtil::q;

namespace {

class HttpFileTest : public ::testing::Test
{
protected:
    void SetUp() override { DBInit(""); } // loads the log library; records -4

    std::string url(const std::string& path) const { return server.baseUrl() + path; }

    // A failure of its own in the record, to see whether a call changes it.
    static void recordEarlierFailure() { LastError::SetErrorInfo(q("earlier"), 4711, QString(), 200); }

    static void expectEarlierFailureKept()
    {
        const auto error = TestUtil::lastError();
        EXPECT_EQ(error.code, 4711);
        EXPECT_EQ(error.text, "earlier");
    }

    ScriptedHttpServer server;
};

} // namespace

TEST_F(HttpFileTest, SizeIsTheContentLengthOfAHeadAnswer)
{
    server.on("GET", "/big.bin", {200, std::string(1234, 'x'), {}, 0});
    EXPECT_EQ(DoGetHttpFileSize(url("big.bin").c_str()), 1234);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_FALSE(requests[0].hasHeader("Token"));
    EXPECT_TRUE(TestLog::texts(6).contains(q("获取网络文件大小: 地址为") + q(url("big.bin"))));
    EXPECT_TRUE(TestLog::texts(6).contains(q("获取网络文件大小成功，1234")));
}

// A HEAD answer announces the length of a body it never carries: no limit
// on what an answer may hold applies to it.
TEST_F(HttpFileTest, SizeOfAFileFarLargerThanAnyAnswerHeld)
{
    MisbehavingServer raw({MisbehavingServer::send("HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\n")}, 0);
    EXPECT_EQ(DoGetHttpFileSize((raw.baseUrl() + "file").c_str()), 5368709120LL);
    EXPECT_TRUE(TestLog::texts(6).contains(q("获取网络文件大小成功，5368709120")));
}

TEST_F(HttpFileTest, HeadAnswerWithoutContentLengthIsASuccessOfSizeZero)
{
    // cpp-httplib puts a Content-Length on every reply, HEAD included.
    MisbehavingServer raw(
        {MisbehavingServer::send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")},
        0);
    recordEarlierFailure();
    EXPECT_EQ(DoGetHttpFileSize((raw.baseUrl() + "file").c_str()), 0);

    const auto heads = raw.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind("HEAD /file HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_TRUE(TestLog::texts(6).contains(q("获取网络文件大小成功，0")));
    expectEarlierFailureKept();
}

// A file the server sends compressed: the content arrives inflated, so the
// size is the length that content will have, which a HEAD answer does not
// tell (its Content-Length counts the compressed bytes): 0, unknown.
TEST_F(HttpFileTest, SizeOfACompressedFileIsUnknownAndItsContentComesInflated)
{
    const std::string text(1000, 'z');
    const std::string deflated = qCompress(QByteArray::fromStdString(text)).mid(4).toStdString();
    ASSERT_LT(deflated.size(), text.size());
    server.on("GET", "/packed.txt", {200, deflated, {{"Content-Encoding", "deflate"}}, 0});

    EXPECT_EQ(DoGetHttpFileSize(url("packed.txt").c_str()), 0);
    std::vector<char> buffer = TestUtil::filled(2048);
    EXPECT_EQ(DoGetHttpFileContent(url("packed.txt").c_str(), buffer.data(), 2048),
              static_cast<long long>(text.size()));
    EXPECT_EQ(std::string(buffer.data(), text.size()), text);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_TRUE(TestLog::texts(6).contains(q("获取网络文件大小成功，0")));
}

TEST_F(HttpFileTest, PasswordInTheUrlIsNotLogged)
{
    server.on("GET", "/f", {200, "abc", {}, 0});
    const std::string withPassword = "http://someone:hidden-word@127.0.0.1:" + std::to_string(server.port()) + "/f";
    EXPECT_EQ(DoGetHttpFileSize(withPassword.c_str()), 3);
    EXPECT_TRUE(TestLog::contains(q("http://someone@127.0.0.1:%1/f").arg(server.port())));
    EXPECT_FALSE(TestLog::all().contains(q("hidden-word")));
}

// Bodies around a 16-byte buffer: the body must be strictly shorter.
struct BodyCase
{
    int bodyLength;
    long long result;
};

class HttpContentBodyTest : public HttpFileTest, public ::testing::WithParamInterface<BodyCase>
{
};

TEST_P(HttpContentBodyTest, CopiedOnlyWhenShorterThanTheBuffer)
{
    const BodyCase c = GetParam();
    const std::string body = std::string("0123456789abcdefghij").substr(0, static_cast<size_t>(c.bodyLength));
    server.on("GET", "/body", {200, body, {}, 0});
    std::vector<char> buffer = TestUtil::filled(32);

    EXPECT_EQ(DoGetHttpFileContent(url("body").c_str(), buffer.data(), 16), c.result);
    if (c.result > 0) {
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.result)), body);
        EXPECT_EQ(buffer[static_cast<size_t>(c.result)], '#') << "no terminating zero is written";
        EXPECT_TRUE(TestLog::texts(6).contains(q("获取网络文件成功")));
    } else {
        EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(32, '#'));
        const auto error = TestUtil::lastError();
        EXPECT_EQ(error.code, -3);
        EXPECT_EQ(error.text, "获取网络文件失败，缓存太小!");
    }
    EXPECT_EQ(server.requestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Around16, HttpContentBodyTest,
                         ::testing::Values(BodyCase{15, 15}, BodyCase{16, 0}, BodyCase{17, 0}),
                         [](const ::testing::TestParamInfo<BodyCase>& info) {
                             return "Body" + std::to_string(info.param.bodyLength);
                         });

TEST_F(HttpFileTest, EmptyBodyIsASuccessOfZeroBytes)
{
    server.on("GET", "/empty", {200, "", {}, 0});
    std::vector<char> buffer = TestUtil::filled(16);
    EXPECT_EQ(DoGetHttpFileContent(url("empty").c_str(), buffer.data(), 16), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_TRUE(TestLog::texts(6).contains(q("获取网络文件成功")));
}

TEST_F(HttpFileTest, BufferUnder16OrNullIsRefusedWithoutARequest)
{
    server.on("GET", "/body", {200, "x", {}, 0});
    std::vector<char> buffer = TestUtil::filled(16);
    for (char* pointer : {buffer.data(), static_cast<char*>(nullptr)}) {
        EXPECT_EQ(DoGetHttpFileContent(url("body").c_str(), pointer, pointer ? 15 : 64), 0);
        const auto error = TestUtil::lastError();
        EXPECT_EQ(error.code, -3);
        EXPECT_EQ(error.text, "获取网络文件，内存地址小于16!");
    }
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(server.requestCount(), 0u);
}

// A status other than 200 is only logged: the record keeps what it had.
TEST_F(HttpFileTest, NotFoundIsLoggedAndLeavesTheLastErrorAlone)
{
    server.on("GET", "/missing", {404, "no such file", {}, 0});
    std::vector<char> buffer = TestUtil::filled(64);
    recordEarlierFailure();

    EXPECT_EQ(DoGetHttpFileSize(url("missing").c_str()), 0);
    EXPECT_EQ(DoGetHttpFileContent(url("missing").c_str(), buffer.data(), 64), 0);

    EXPECT_TRUE(TestLog::texts(2).contains(q("获取网络文件大小失败，错误码：203，StatusCode: 404")));
    EXPECT_TRUE(TestLog::texts(2).contains(q("获取网络文件失败，错误码：203，StatusCode: 404")));
    EXPECT_EQ(buffer[0], '#');
    expectEarlierFailureKept();
}

TEST_F(HttpFileTest, RefusedConnectionIsLoggedWithStatusZero)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/x";
    recordEarlierFailure();
    EXPECT_EQ(DoGetHttpFileSize(closed.c_str()), 0);
    EXPECT_TRUE(TestLog::texts(2).contains(q("获取网络文件大小失败，错误码：1，StatusCode: 0")));
    expectEarlierFailureKept();
}

// The test on the URL's scheme (RFC 3986), http or https in any case: text
// that only begins with the four letters is no http URL.
TEST_F(HttpFileTest, SchemeTestComesFirstAndIgnoresCase)
{
    server.on("GET", "/f", {200, "hello", {}, 0});
    const std::string port = std::to_string(server.port());

    EXPECT_EQ(DoGetHttpFileSize(("HTTP://127.0.0.1:" + port + "/f").c_str()), 5);
    std::vector<char> buffer = TestUtil::filled(64);
    EXPECT_EQ(DoGetHttpFileContent(("HtTp://127.0.0.1:" + port + "/f").c_str(), buffer.data(), 64), 5);
    EXPECT_EQ(server.requestCount(), 2u);

    for (const std::string& bad : {"ftp://127.0.0.1:" + port + "/f", " http://127.0.0.1:" + port + "/f",
                                   "httpx://127.0.0.1:" + port + "/f", "https+x://127.0.0.1:" + port + "/f",
                                   "http.evil://127.0.0.1:" + port + "/f", std::string("httpish-not-a-url"),
                                   "127.0.0.1:" + port + "/http", std::string()}) {
        LastError::SetErrorInfo(q("reset"), 0, QString(), 200);
        EXPECT_EQ(DoGetHttpFileSize(bad.c_str()), 0) << bad;
        EXPECT_EQ(TestUtil::lastError().code, -2) << bad;
        EXPECT_EQ(TestUtil::lastError().text, "获取网络文件大小，http地址非法!");
        LastError::SetErrorInfo(q("reset"), 0, QString(), 200);
        EXPECT_EQ(DoGetHttpFileContent(bad.c_str(), buffer.data(), 64), 0) << bad;
        EXPECT_EQ(TestUtil::lastError().code, -2) << bad;
    }
    EXPECT_EQ(DoGetHttpFileSize(nullptr), 0);
    EXPECT_EQ(TestUtil::lastError().code, -2);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(HttpFileTest, BadUrlWithNullBufferReportsTheUrl)
{
    EXPECT_EQ(DoGetHttpFileContent("ftp://127.0.0.1/f", nullptr, 0), 0);
    EXPECT_EQ(TestUtil::lastError().code, -2);
    EXPECT_EQ(TestUtil::lastError().text, "获取网络文件大小，http地址非法!");
}

// The scheme passes; the rest is no URL the request can go to.
TEST_F(HttpFileTest, HttpSchemeWithoutAHostFailsInTheRequest)
{
    recordEarlierFailure();
    EXPECT_EQ(DoGetHttpFileSize("http:not-a-url"), 0);
    EXPECT_EQ(TestLog::texts(2).filter(q("获取网络文件大小失败，错误码：")).size(), 1);
    std::vector<char> buffer = TestUtil::filled(64);
    EXPECT_EQ(DoGetHttpFileContent("http:not-a-url", buffer.data(), 64), 0);
    EXPECT_EQ(TestLog::texts(2).filter(q("获取网络文件失败，错误码：")).size(), 1);
    expectEarlierFailureKept();
}

// The only slow case: the file functions wait their own 10 s, whatever the
// client's timeout says.
TEST_F(HttpFileTest, SilentServerTimesOutAfterTheFixedTenSeconds)
{
    ASSERT_EQ(SetHttpTimeOut(1000), 1);
    server.on("GET", "/silent", {200, "late", {}, 12000});
    std::vector<char> buffer = TestUtil::filled(64);

    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(DoGetHttpFileContent(url("silent").c_str(), buffer.data(), 64), 0);
    const qint64 elapsed = waited.elapsed();

    EXPECT_GE(elapsed, 9500) << "the client's 1000 ms must not apply";
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -5);
    EXPECT_EQ(error.text, "获取网络文件失败，连接超时!");
    EXPECT_EQ(buffer[0], '#');
}
