// Services behind HTTP authentication: credentials in the address answer a
// 401 challenge (Basic, Digest), and the request the service refused goes
// once more with them. A request goes out again only after such a refusal.
#include "dovEdIdeZerOrurovazo.h"
#include "misbehavingserver.h"
#include "reliabilityfixture.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using TestUtil::q;
using Challenge = ScriptedHttpServer::Challenge;

// Also supplies the first half of the generated test names, so each result must consist of letters
// and digits. A value other than Basic and DigestMd5 comes out as "DigestSha256", so a new kind of
// challenge needs its own branch here.
std::string challengeName(Challenge challenge)
{
    return challenge == Challenge::Basic ? "Basic" : challenge == Challenge::DigestMd5 ? "Digest" : "DigestSha256";
}

// Found by gtest through the enumeration's class.
void PrintTo(Challenge challenge, std::ostream* out)
{
    *out << challengeName(challenge);
}

namespace {

// Larger than every answer in operations(), so no operation here fails for want of room.
constexpr int kBuffer = 1024;
// The space checks decoding as well: the address carries it as %20, while the service compares
// against this plain form.
const char kUser[] = "some one";
// ":" and "@" travel percent-encoded in the address and reach the service
// as themselves.
const char kPassword[] = "pa:ss@w0rd";
// Must decode to kUser, a colon and kPassword. The one literal colon separates the two; the
// password's own colon is %3A and its "@" is %40, or the address would be split in the wrong
// place. A change of password also has to reach the encoded literal in expectNoPasswordAnywhere().
const char kEncodedUserInfo[] = "some%20one:pa%3Ass%40w0rd";

// Inserts userInfo as it stands, so the caller must have percent-encoded it. The result ends in a
// slash, which is why the file operations append "files/a.txt" without a leading one.
std::string addressWith(const std::string& userInfo, int port)
{
    return "http://" + userInfo + "@127.0.0.1:" + std::to_string(port) + "/";
}

// One operation of the library, the request it makes and what it returns.
struct Operation
{
    // Ends the generated test name, and tells the test which operation is DBInit itself.
    const char* name;
    // The method the service must see, which for HEAD differs from the one its answer is
    // registered under.
    const char* method;
    const char* path;
    // The exact bytes expected in both the refused request and the repeated one; empty for
    // operations that send no body.
    std::string sentBody;
    ScriptedHttpServer::Answer answer;
    // Gets the address with its credentials, but just DBInit and the two file operations use it.
    // The others rely on the address an earlier DBInit call was given.
    std::function<long long(const std::string& address, GuardedBuffer&)> call;
    // Zero for the operations that return a status, the byte count for the two file operations.
    long long result;
};
DOVED_PRINT_AS_NAME(Operation)

void noCallback(QWidget*) {}

// Builds one row per library call, in the field order of Operation. The service answers by method
// and path, so a wrong path in a row shows up as a failed call as well as a failed comparison.
std::vector<Operation> operations()
{
    // Serves both as the argument and as the expected body, so a change to the text on its way is
    // noticed. The lambdas capture it by value because they run after this function has returned.
    const std::string insert = "{\"insert\":[1,2]}";
    const ScriptedHttpServer::Answer rows{200, "{\"code\":0,\"rows\":[]}", {}, 0};
    const ScriptedHttpServer::Answer list{200, "[\"svc\"]", {}, 0};
    return {
        {"DBInit", "GET", "/getserverlist", "", list,
         [](const std::string& address, GuardedBuffer&) { return static_cast<long long>(DBInit(address.c_str())); }, 0},
        {"DBLogin", "POST", "/svc/app/login", "{\"clientIp\":\"10.0.0.1\"}", {200, "{\"token\":\"t1\"}", {}, 0},
         [](const std::string&, GuardedBuffer& b) {
             return static_cast<long long>(DBLogin("10.0.0.1", "svc", "app", b.data(), b.size()));
         },
         0},
        {"DBGetServerList", "GET", "/getserverlist", "", list,
         [](const std::string&, GuardedBuffer& b) { return static_cast<long long>(DBGetServerList(b.data(), b.size())); },
         0},
        {"DBGetServerInfo", "GET", "/svc/info", "", list,
         [](const std::string&, GuardedBuffer& b) {
             return static_cast<long long>(DBGetServerInfo("svc", "tok", b.data(), b.size()));
         },
         0},
        {"DBGetChannelList", "GET", "/svc/getchannels", "", list,
         [](const std::string&, GuardedBuffer& b) {
             return static_cast<long long>(DBGetChannelList("svc", b.data(), b.size()));
         },
         0},
        {"DoGetDBInfo", "GET", "/svc/info/", "", list,
         [](const std::string&, GuardedBuffer& b) {
             // Takes the same arguments as DBGetServerInfo, but its expected path ends in a slash;
             // the two rows must stay distinct.
             return static_cast<long long>(DoGetDBInfo("svc", "tok", b.data(), b.size()));
         },
         0},
        {"DBDoInterface", "POST", "/svc/app/Insert", insert, rows,
         [insert](const std::string&, GuardedBuffer& b) {
             // The number after the token selects the last part of the path: 4 gives Insert here,
             // and in the next two rows 2 gives Update and 3 gives Delete.
             return static_cast<long long>(DBDoInterface("svc", "app", "tok", 4, insert.c_str(), b.data(), b.size()));
         },
         0},
        {"DBDoInterfaceEx", "POST", "/svc/app/Update", insert, rows,
         [insert](const std::string&, GuardedBuffer& b) {
             return static_cast<long long>(
                 DBDoInterfaceEx("svc", "app", "tok", 2, insert.c_str(), b.data(), b.size(), false));
         },
         0},
        {"DBDoProgressInterface", "POST", "/svc/app/Delete", insert, rows,
         [insert](const std::string&, GuardedBuffer& b) {
             return static_cast<long long>(DBDoProgressInterface("svc", "app", "tok", 3, insert.c_str(), b.data(),
                                                                 b.size(), nullptr, noCallback));
         },
         0},
        {"DoGetHttpFileSize", "HEAD", "/files/a.txt", "", {200, "twelve bytes", {}, 0},
         [](const std::string& address, GuardedBuffer&) { return DoGetHttpFileSize((address + "files/a.txt").c_str()); },
         12},
        {"DoGetHttpFileContent", "GET", "/files/a.txt", "", {200, "twelve bytes", {}, 0},
         [](const std::string& address, GuardedBuffer& b) {
             // "twelve bytes" is 12 characters long, hence the result 12 here and for the HEAD
             // request above, which learns the length without receiving the body.
             return DoGetHttpFileContent((address + "files/a.txt").c_str(), b.data(), b.size());
         },
         12},
    };
}

// Looks for the password in the log, plain and encoded, and in the stored error. For the error the
// tail "w0rd" is enough: percent-encoding leaves those characters alone, so both spellings contain
// it.
void expectNoPasswordAnywhere()
{
    const QString log = TestLog::all();
    EXPECT_FALSE(log.contains(q(kPassword))) << "the password is in the log";
    EXPECT_FALSE(log.contains(q("pa%3Ass%40w0rd"))) << "the encoded password is in the log";
    EXPECT_EQ(TestUtil::lastError().text.find("w0rd"), std::string::npos);
}

// Holds no state: each pair of challenge and operation sets up its own server inside the test.
class Authentication : public ::testing::TestWithParam<std::tuple<Challenge, Operation>>
{
};

} // namespace

TEST_P(Authentication, EveryOperationAnswersTheChallengeAndIsCarriedOutOnce)
{
    const Challenge challenge = std::get<0>(GetParam());
    const Operation& operation = std::get<1>(GetParam());
    ScriptedHttpServer server;
    // Set before DBInit, so the library's first request is challenged like the later ones, and
    // DBInit can be tested as an operation in its own right.
    server.demandCredentials(challenge, kUser, kPassword);
    server.on("GET", "/getserverlist", {200, "[\"svc\"]", {}, 0});
    // The answer to a HEAD request is registered under GET, while the checks below still expect
    // HEAD on the wire. For DBInit and DBGetServerList this repeats the registration above with
    // the same answer.
    server.on(operation.method == std::string("HEAD") ? "GET" : operation.method, operation.path, operation.answer);
    const std::string address = addressWith(kEncodedUserInfo, server.port());
    // Compared as std::string, since comparing two char pointers would compare addresses. DBInit
    // is skipped here because it is the call under test in that row.
    if (operation.name != std::string("DBInit")) {
        ASSERT_EQ(DBInit(address.c_str()), 0);
    }
    // Leaves the preparing DBInit out of the count. That call takes two requests itself, refused
    // and repeated, so for DBLogin before is 2, four requests are recorded at the end and the last
    // two are examined.
    const size_t before = server.requestCount();

    GuardedBuffer buffer(kBuffer);
    EXPECT_EQ(operation.call(address, buffer), operation.result);

    // Refused once without credentials (not carried out), then carried out
    // once with them: the same request both times.
    const auto all = server.requests();
    const std::vector<ScriptedHttpServer::Request> requests(all.begin() + static_cast<long>(before), all.end());
    // Has to be fatal, because the lines below index both elements.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_FALSE(requests[0].authorized);
    EXPECT_TRUE(requests[1].authorized) << requests[1].header("Authorization");
    // Comparing both requests in full catches a repeat that lost its body or changed its method.
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, operation.method);
        EXPECT_EQ(request.path, operation.path);
        EXPECT_EQ(request.body, operation.sentBody);
    }
    EXPECT_TRUE(buffer.guardIntact());
    expectNoPasswordAnywhere();
}

// Two challenges times eleven operations make 22 tests, with names such as BasicDBLogin. SHA-256
// Digest is missing here because it belongs to the refusal cases below.
INSTANTIATE_TEST_SUITE_P(Challenges, Authentication,
                         ::testing::Combine(::testing::Values(Challenge::Basic, Challenge::DigestMd5),
                                            ::testing::ValuesIn(operations())),
                         [](const auto& info) {
                             return challengeName(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

namespace {

// Challenges the library cannot answer: the call fails as the network layer
// reports it (204, "Host requires authentication") and nothing is carried out.
struct RefusalCase
{
    const char* name;
    Challenge challenge;
    std::string userInfo; // of the address; empty: none
    // 1 when the challenge gets no answer, 2 when credentials are sent and turned down as well.
    size_t requests;      // that reached the service
};
DOVED_PRINT_AS_NAME(RefusalCase)

class AuthenticationRefused : public ::testing::TestWithParam<RefusalCase>
{
};

} // namespace

TEST_P(AuthenticationRefused, FailsWith204AndNothingIsCarriedOut)
{
    const RefusalCase& c = GetParam();
    ScriptedHttpServer server;
    server.on("GET", "/getserverlist", {200, "", {}, 0});
    server.on("POST", "/svc/app/Insert", {200, "{\"code\":0}", {}, 0});
    const std::string address =
        c.userInfo.empty() ? server.baseUrl() : addressWith(c.userInfo, server.port());
    ASSERT_EQ(DBInit(address.c_str()), 0);
    // Demanded only after DBInit, which would otherwise fail on the same challenge before the data
    // operation could be tried.
    server.demandCredentials(c.challenge, kUser, kPassword);
    const size_t before = server.requestCount();

    GuardedBuffer buffer(kBuffer);
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 4, "{\"insert\":1}", buffer.data(), buffer.size()), 204);
    EXPECT_TRUE(buffer.untouched());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, 204);
    EXPECT_EQ(error.text, "服务调用失败");
    // The caller gets a general text, while the log line carries the details: code 204, HTTP
    // status 401 and the network layer's own message.
    EXPECT_TRUE(TestLog::texts(2).contains(errorLine(204, 401, q("Host requires authentication"))))
        << TestLog::texts(2).join(q("\n")).toStdString();
    const auto all = server.requests();
    // Counts from before, so DBInit's request is left out. The loop then checks that none of the
    // remaining ones was accepted, the second attempt with wrong credentials included.
    ASSERT_EQ(all.size() - before, c.requests);
    for (size_t i = before; i < all.size(); ++i)
        EXPECT_FALSE(all[i].authorized);
    expectNoPasswordAnywhere();
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, AuthenticationRefused,
    ::testing::Values(RefusalCase{"WithoutCredentials", Challenge::Basic, "", 1},
                      RefusalCase{"WrongPassword", Challenge::Basic, "some%20one:wrong", 2},
                      RefusalCase{"WrongPasswordDigest", Challenge::DigestMd5, "some%20one:wrong", 2},
                      // Qt answers with the user name and an empty password.
                      RefusalCase{"UserNameOnly", Challenge::Basic, "some%20one", 2}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// After the challenge the request went once more, on a connection of its
// own; a connection that ends before its answer cannot make it go a third
// time, with a body or without one.
class ResendAfterTheChallenge : public ::testing::TestWithParam<const char*>
{
};

} // namespace

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char may hold.
static std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST_P(ResendAfterTheChallenge, IsNotSentAgainWhenItsConnectionEnds)
{
    const std::string body = GetParam();
    MisbehavingServer server(std::vector<MisbehavingServer::Script>{
        {MisbehavingServer::send("HTTP/1.1 401 Unauthorized\r\n"
                                 "WWW-Authenticate: Basic realm=\"x\"\r\n"
                                 "Content-Length: 0\r\n\r\n"),
         MisbehavingServer::receive()},
        {MisbehavingServer::pause(50), MisbehavingServer::reset()}});
    const std::string address = addressWith(kEncodedUserInfo, server.port());
    ASSERT_EQ(DBInit(address.c_str()), 0);

    GuardedBuffer buffer(kBuffer);
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 4, body.c_str(), buffer.data(), buffer.size()), 205);
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(TestUtil::lastError().code, 205);

    // The probe, the refused request and its one resend with credentials.
    const auto heads = server.requestHeads();
    const auto bodies = server.requestBodies();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(lowercase(heads[1]).find("authorization"), std::string::npos) << heads[1];
    EXPECT_NE(lowercase(heads[2]).find("\r\nauthorization: basic "), std::string::npos) << heads[2];
    EXPECT_EQ(bodies[1], body);
    EXPECT_EQ(bodies[2], body);
    EXPECT_EQ(server.scriptedCount(), 2u) << "no connection after the one that ended";
    expectNoPasswordAnywhere();
}

// The first character decides the name: for the empty string it is the terminating zero, which
// gives EmptyBody.
INSTANTIATE_TEST_SUITE_P(Bodies, ResendAfterTheChallenge, ::testing::Values("{\"insert\":1}", ""),
                         [](const auto& info) { return std::string(info.param[0] ? "WithABody" : "EmptyBody"); });

namespace {

// A challenge whose body never ends, or announces more than the call can
// take: libcurl reads such a body only to drop it before it answers the
// challenge, out of the engine's sight.
struct ChallengedBodyCase
{
    const char* name;
    MisbehavingServer::Script script;
    int timeout; // 0: none
};
DOVED_PRINT_AS_NAME(ChallengedBodyCase)

const std::string kChallengeHead = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n";

std::vector<ChallengedBodyCase> challengedBodyCases()
{
    const std::string block(4096, 'x');
    std::vector<ChallengedBodyCase> cases;
    for (const int timeout : {5000, 0}) {
        const bool limited = timeout > 0;
        cases.push_back({limited ? "AnnouncedPastTheLimit" : "AnnouncedPastTheLimitWithoutTimeout",
                         {MisbehavingServer::send(kChallengeHead + "Content-Length: 262144000\r\n\r\n"),
                          MisbehavingServer::repeat(block)},
                         timeout});
        cases.push_back({limited ? "EndlessToTheClose" : "EndlessToTheCloseWithoutTimeout",
                         {MisbehavingServer::send(kChallengeHead + "\r\n"), MisbehavingServer::repeat(block)}, timeout});
        cases.push_back({limited ? "EndlessChunks" : "EndlessChunksWithoutTimeout",
                         {MisbehavingServer::send(kChallengeHead + "Transfer-Encoding: chunked\r\n\r\n"),
                          MisbehavingServer::repeat("1000\r\n" + block + "\r\n")},
                         timeout});
    }
    return cases;
}

class ChallengedBody : public ::testing::TestWithParam<ChallengedBodyCase>
{
};

} // namespace

// Bounded by the answer limit as any answer is, with a timeout and
// without: the call fails with the challenge's own code and holds little.
// The request went out once, and once more with the credentials where
// libcurl gave up the challenge's body to answer it (one without a length
// it does not read to its end).
TEST_P(ChallengedBody, BoundedByTheAnswerLimit)
{
    const ChallengedBodyCase& c = GetParam();
    MisbehavingServer server(c.script);
    ASSERT_EQ(DBInit(addressWith(kEncodedUserInfo, server.port()).c_str()), 0);
    SetHttpTimeOut(c.timeout);
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();

    GuardedBuffer buffer(kBuffer);
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 4, "{\"insert\":1}", buffer.data(), buffer.size()), 204);
    EXPECT_TRUE(buffer.untouched());
    EXPECT_TRUE(TestLog::texts(2).contains(errorLine(204, 401, q("Host requires authentication"))))
        << TestLog::texts(2).join(q("\n")).toStdString();
    if (TestUtil::kMemoryIsMeasurable)
        EXPECT_LT(TestUtil::peakResidentKiB() - before, 64 * 1024);
    EXPECT_GE(server.scriptedCount(), 1u);
    EXPECT_LE(server.scriptedCount(), 2u);
    EXPECT_LT(TestUtil::cpuMsOverAnIdleSecond(), TestUtil::kIdleSecondCpuMs);
    expectNoPasswordAnywhere();
}

INSTANTIATE_TEST_SUITE_P(Challenges, ChallengedBody, ::testing::ValuesIn(challengedBodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });
