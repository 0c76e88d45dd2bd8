// The four directory queries: URLs, tokens, guards and the copy rule.
#include "clientfixture.h"

#include <functional>

using TestUtil::q;

class Directory : public ClientTest
{
};

namespace {

// One row per directory function, so that the same checks run over all four despite their
// different signatures.
struct Query
{
    const char* name;
    const char* path;
    bool sendsToken;
    // Binds the service id and token, leaving the buffer and its size for the test to vary.
    std::function<int(char*, int)> run;
    const char* tooSmall; // with the numbers 16 and 16
    // Stored when the HTTP request itself fails, without any detail of the status.
    const char* summary;
    const char* success;
};

// GetServerInfo and GetDBInfo differ in path by the trailing slash alone, so the server has to
// treat /svc/info and /svc/info/ as two paths.
std::vector<Query> queries()
{
    return {
        {"GetSerList", "/getserverlist", false, [](char* b, int n) { return DBGetServerList(b, n); },
         "获取服务失败，内存地址太小(16<=16)!", "获取服务失败", "获取服务成功"},
        {"GetServerInfo", "/svc/info", true, [](char* b, int n) { return DBGetServerInfo("svc", "tok", b, n); },
         "获取服务信息失败，内存地址太小(16<=16)!", "获取服务信息失败", "获取服务信息成功"},
        {"GetChannelList", "/svc/getchannels", false, [](char* b, int n) { return DBGetChannelList("svc", b, n); },
         "获取频道失败，内存地址太小(16<=16)!", "获取频道失败", "获取频道成功"},
        {"GetDBInfo", "/svc/info/", true, [](char* b, int n) { return DoGetDBInfo("svc", "tok", b, n); },
         "获取数据库信息失败，内存地址太小(16<=16)!", "获取数据库信息失败", "获取数据库信息成功"},
    };
}

// A call that fails before sending, with the code and text it records.
struct RecordedCall
{
    // Takes no arguments: each case captures its own, which lets functions with different
    // parameters share one table.
    std::function<int()> run;
    int code;
    const char* stored;
};

template <size_t N>
void expectRecorded(const RecordedCall (&calls)[N])
{
    // The stored error is read straight after its call, before the next case can replace it.
    for (const RecordedCall& call : calls) {
        EXPECT_EQ(call.run(), call.code);
        EXPECT_EQ(TestUtil::lastError().text, call.stored);
    }
}

} // namespace

TEST_F(Directory, PathsTokensAndCopyRule)
{
    for (const Query& query : queries()) {
        SCOPED_TRACE(query.name);
        // One byte less than the buffer, the longest answer that fits in 16. The last byte keeps
        // its filler because no terminator is written.
        answer("GET", query.path, "0123456789abcde"); // 15 bytes
        std::vector<char> buffer = TestUtil::filled(16);
        ASSERT_EQ(query.run(buffer.data(), 16), 0);
        EXPECT_EQ(std::string(buffer.data(), 15), "0123456789abcde");
        EXPECT_EQ(buffer[15], '#');
        // The newest request belongs to this query; the probe and the requests of earlier rows are
        // still in the list before it.
        const auto request = server.requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, query.path);
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.hasHeader("Token"), query.sendsToken);
        if (query.sendsToken) {
            EXPECT_EQ(request.header("Token"), "tok");
        }
        EXPECT_TRUE(TestLog::texts(6).contains(q(query.success)));

        // Scripting the same path again replaces the earlier answer. 16 bytes into 16 is refused,
        // which gives the (16<=16) in the stored text.
        answer("GET", query.path, "0123456789abcdef"); // 16 bytes
        buffer = TestUtil::filled(16);
        EXPECT_EQ(query.run(buffer.data(), 16), -3);
        EXPECT_EQ(std::string(buffer.data(), 16), std::string(16, '#'));
        EXPECT_EQ(TestUtil::lastError().text, query.tooSmall);
    }
}

// Unlike DBDoInterface, these functions do not read the code in the answer: 1007 in the body still
// returns 0, and the caller has to look at the text.
TEST_F(Directory, ServiceFailureTextWithStatus200IsDelivered)
{
    for (const Query& query : queries()) {
        answer("GET", query.path, R"({"code":1007,"message":"bad token"})");
        // Zeroed so that the copied bytes end as a C string for EXPECT_STREQ.
        char buffer[64] = {};
        EXPECT_EQ(query.run(buffer, 64), 0) << query.name;
        EXPECT_STREQ(buffer, R"({"code":1007,"message":"bad token"})");
    }
}

TEST_F(Directory, HttpErrorIsATransportFailureUnderTheSummary)
{
    for (const Query& query : queries()) {
        SCOPED_TRACE(query.name);
        answer("GET", query.path, "gone", 404);
        std::vector<char> buffer = TestUtil::filled(64);
        // The returned number is not the HTTP status: 404 comes back as 203, and the status is
        // found in the log only.
        EXPECT_EQ(query.run(buffer.data(), 64), 203);
        EXPECT_EQ(std::string(buffer.data(), 64), std::string(64, '#'));
        EXPECT_EQ(TestUtil::lastError().text, query.summary);
    }
    // One record for each of the four queries, none missing and none written twice.
    EXPECT_EQ(TestLog::texts(2).filter(q("StatusCode: 404")).size(), 4);
}

TEST_F(Directory, RequestLinesAreLoggedWithTheUrl)
{
    // Ends in a slash already, so the expected lines append their paths without one.
    const std::string base = server.baseUrl();
    for (const Query& query : queries()) {
        answer("GET", query.path, "{}");
        char buffer[32];
        query.run(buffer, 32);
    }
    const QStringList level6 = TestLog::texts(6);
    EXPECT_TRUE(level6.contains(q("获取服务参数：") + q(base + "getserverlist")));
    EXPECT_TRUE(level6.contains(q("获取服务信息参数：") + q(base + "svc/info")));
    EXPECT_TRUE(level6.contains(q("获取频道参数：") + q(base + "svc/getchannels")));
    EXPECT_TRUE(level6.contains(q("获取数据库信息参数：") + q(base + "svc/info/")));
}

TEST_F(Directory, ServerInfoGuardsOnlyPointersAndSize)
{
    answer("GET", "/info", "");
    // Below the minimum of 16 that the other three functions demand; this one accepts every
    // positive size and leaves the rest to the copy rule.
    char small[4] = {'#', '#', '#', '#'};
    // Zero bytes are fewer than 4, so the copy rule is met and the call succeeds. An empty service
    // id gives the path /info, and an empty token sends no Token header at all.
    EXPECT_EQ(DBGetServerInfo("", "", small, 4), 0); // empty answer into 4 bytes
    const auto request = server.requests().back();
    EXPECT_EQ(request.path, "/info");
    EXPECT_FALSE(request.hasHeader("Token"));

    answer("GET", "/svc/info", "abcd");
    EXPECT_EQ(DBGetServerInfo("svc", "t", small, 4), -3);
    EXPECT_EQ(TestUtil::lastError().text, "获取服务信息失败，内存地址太小(4<=4)!");

    // Two requests were sent above, so the refused calls are checked by an unchanged count instead
    // of an empty list.
    const size_t before = server.requestCount();
    // The explicit template arguments give all five tuples one type; a bare nullptr would deduce
    // nullptr_t and the list would not compile. The rows break one argument each: id, token,
    // buffer, size zero and size negative.
    for (const auto& args : {std::make_tuple<const char*, const char*, char*, int>(nullptr, "t", small, 4),
                             std::make_tuple<const char*, const char*, char*, int>("s", nullptr, small, 4),
                             std::make_tuple<const char*, const char*, char*, int>("s", "t", nullptr, 4),
                             std::make_tuple<const char*, const char*, char*, int>("s", "t", small, 0),
                             std::make_tuple<const char*, const char*, char*, int>("s", "t", small, -1)}) {
        EXPECT_EQ(DBGetServerInfo(std::get<0>(args), std::get<1>(args), std::get<2>(args), std::get<3>(args)), -2);
        EXPECT_EQ(TestUtil::lastError().text, "获取服务端信息失败，参数无效!");
    }
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(Directory, BlankArgumentsAndSmallBuffersRefusedBeforeSending)
{
    char buffer[64];
    // Each size of 15 is one below the minimum. DBGetServerInfo has no row, because it accepts
    // blank strings and small buffers.
    const RecordedCall cases[] = {
        {[&] { return DBGetServerList(buffer, 15); }, -3, "获取服务失败，内存地址小于16!"},
        {[&] { return DBGetServerList(nullptr, 64); }, -3, "获取服务失败，内存地址小于16!"},
        {[&] { return DBGetChannelList("  ", buffer, 64); }, -2, "获取频道失败，传入服务id为空!"},
        {[&] { return DBGetChannelList(nullptr, buffer, 64); }, -2, "获取频道失败，传入服务id为空!"},
        {[&] { return DBGetChannelList("svc", buffer, 15); }, -3, "获取频道失败，内存地址小于16!"},
        {[&] { return DoGetDBInfo(" ", "tok", buffer, 64); }, -2, "传入服务id为空!"},
        {[&] { return DoGetDBInfo("svc", "   ", buffer, 64); }, -2, "传入token为空!"},
        {[&] { return DoGetDBInfo("svc", "tok", buffer, 15); }, -3, "获取数据库信息失败，内存地址小于16!"},
    };
    expectRecorded(cases);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Directory, PaddedIdsAndTokensGoAsPassed)
{
    // Scripted with real blanks, while the recorded paths below have them encoded as %20.
    answer("GET", "/ svc /getchannels", "[]");
    answer("GET", "/ svc /info/", "{}");
    char buffer[32];
    ASSERT_EQ(DBGetChannelList(" svc ", buffer, 32), 0);
    ASSERT_EQ(DoGetDBInfo(" svc ", " tok ", buffer, 32), 0);
    const auto requests = calls();
    EXPECT_EQ(requests[0].path, "/%20svc%20/getchannels");
    EXPECT_EQ(requests[1].path, "/%20svc%20/info/");
    EXPECT_EQ(requests[1].header("Token"), "tok"); // HTTP drops blanks around header values
}

TEST(DirectoryUninitialised, NotInitialisedExceptDBInfoArgumentsFirst)
{
    DBInit("");
    char buffer[64];
    // Three functions check the client first: even a call with nothing but nulls returns -4.
    // DoGetDBInfo checks its strings first, so a blank id or token still returns -2 and only valid
    // ones reach -4.
    const RecordedCall cases[] = {
        {[&] { return DBGetServerList(buffer, 64); }, -4, "获取服务失败，未初始化服务地址!"},
        {[&] { return DBGetServerInfo(nullptr, nullptr, nullptr, 0); }, -4, "获取服务端信息失败，未初始化服务地址!"},
        {[&] { return DBGetChannelList(" ", buffer, 64); }, -4, "获取频道失败，未初始化服务地址!"},
        {[&] { return DoGetDBInfo(" ", "tok", buffer, 64); }, -2, "传入服务id为空!"},
        {[&] { return DoGetDBInfo("svc", " ", buffer, 64); }, -2, "传入token为空!"},
        {[&] { return DoGetDBInfo("svc", "tok", buffer, 64); }, -4, "获取数据库信息失败，未初始化服务地址!"},
    };
    expectRecorded(cases);
}

TEST_F(Directory, TimeoutMessages)
{
    // Each path answers after 3000 ms, ten times the timeout set below, so every query gives up
    // first.
    for (const char* path : {"/getserverlist", "/svc/info", "/svc/getchannels", "/svc/info/"})
        answer("GET", path, "{}", 200, 3000);
    SetHttpTimeOut(300);
    // In the order of queries(), since the loop pairs the two by position; a query added there
    // needs its text here.
    const char* expected[] = {"获取服务失败，连接超时!", "获取服务信息失败，连接超时!", "获取频道失败，连接超时!",
                              "获取数据库信息失败，连接超时!"};
    size_t i = 0;
    for (const Query& query : queries()) {
        char buffer[32];
        EXPECT_EQ(query.run(buffer, 32), -5);
        EXPECT_EQ(TestUtil::lastError().text, expected[i++]);
    }
}
