// DBLogin: request, guards, the token copy and every failure kind.
#include "clientfixture.h"

#include <cstring>

using TestUtil::q;

namespace {
// Runs DBLogin against a scripted HTTP answer and checks its return code, the bytes left in the
// caller's buffer, and the recorded error or log lines. A test registers an answer for the login
// path with answer(), calls DBLogin, then may read the requests back through calls(). Many buffers
// are prefilled with '#' so that untouched bytes show. Parameterised suites cover failing answers,
// argument guards and the answer shapes whose token must stay out of the log.
const char* const kLoginPath = "/svc/app/login";
}

class Login : public ClientTest
{
};

TEST_F(Login, PostsClientIpAndCopiesTokenWithZeroByte)
{
    answer("POST", kLoginPath, R"({"code":0,"token":"abcdefghij0123456789"})");
    std::vector<char> buffer = TestUtil::filled(32);
    // The token has 20 characters, so 21 is the smallest size that holds it with its zero byte; a
    // later test shows 20 being refused.
    ASSERT_EQ(DBLogin("10.1.2.3", "svc", "app", buffer.data(), 21), 0);
    EXPECT_EQ(std::string(buffer.data(), 21), std::string("abcdefghij0123456789") + '\0');
    // Index 21 is the first byte past the size given, so its '#' shows that nothing was written
    // beyond the zero byte.
    EXPECT_EQ(buffer[21], '#');
    const auto requests = calls();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"clientIp":"10.1.2.3"})");
    EXPECT_FALSE(requests[0].hasHeader("Token"));
    EXPECT_TRUE(TestLog::texts(6).contains(q("登录参数：服务ID:svc IP:10.1.2.3")));
    EXPECT_TRUE(TestLog::texts(6).contains(q("登录成功")));
}

TEST_F(Login, EmptyClientAddressBecomesLoopbackAndBlankIsKept)
{
    answer("POST", kLoginPath, R"({"token":"t"})");
    char buffer[32] = {};
    ASSERT_EQ(DBLogin(nullptr, "svc", "app", buffer, 32), 0);
    ASSERT_EQ(DBLogin(" ", "svc", "app", buffer, 32), 0);
    const auto requests = calls();
    EXPECT_EQ(requests[0].body, R"({"clientIp":"127.0.0.1"})");
    EXPECT_EQ(requests[1].body, R"({"clientIp":" "})");
    EXPECT_TRUE(TestLog::texts(6).contains(q("登录参数：服务ID:svc IP:127.0.0.1")));
}

TEST_F(Login, IdsGoIntoTheUrlUntrimmed)
{
    answer("POST", "/ svc/ app /login", R"({"token":"t"})");
    char buffer[32] = {};
    ASSERT_EQ(DBLogin("", " svc", " app ", buffer, 32), 0);
    EXPECT_EQ(calls()[0].path, "/%20svc/%20app%20/login");
}

TEST_F(Login, TokenOneShortOfTheBufferIsRefused)
{
    answer("POST", kLoginPath, R"({"token":"abcdefghij0123456789"})");
    std::vector<char> buffer = TestUtil::filled(20);
    // The size must exceed the token's length: 20 characters against size 20 leave no room for the
    // zero byte, and no part of the token is copied.
    EXPECT_EQ(DBLogin("", "svc", "app", buffer.data(), 20), -3);
    EXPECT_EQ(std::string(buffer.data(), 20), std::string(20, '#'));
    EXPECT_EQ(TestUtil::lastError().text, "登陆失败，内存地址太小(20<=20)!");
}

TEST_F(Login, TokenWinsOverCodeAndNonStringTokenIsEmpty)
{
    // A token in the answer outweighs the code, so 1007 beside "tok" still returns 0.
    answer("POST", kLoginPath, R"({"code":1007,"message":"m","token":"tok"})");
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(DBLogin("", "svc", "app", buffer, 16), 0);
    EXPECT_EQ(std::string(buffer, 4), std::string("tok") + '\0');

    answer("POST", kLoginPath, R"({"token":12345})");
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(DBLogin("", "svc", "app", buffer, 16), 0);
    // A numeric token counts as present but yields an empty string, so just the zero byte is
    // written and the next '#' survives.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
}

TEST_F(Login, TokenIsCopiedAsLatin1)
{
    // The bytes C3 A9 are é, which Latin-1 holds as the single byte E9; E4 B8 AD are 中, which it
    // lacks, so '?' takes its place. That makes five characters and the zero byte.
    answer("POST", kLoginPath, "{\"token\":\"caf\xC3\xA9\xE4\xB8\xAD\"}"); // café中
    char buffer[16] = {};
    ASSERT_EQ(DBLogin("", "svc", "app", buffer, 16), 0);
    EXPECT_EQ(std::string(buffer, 6), std::string("caf\xE9?") + '\0');
}

TEST_F(Login, CodeZeroWithoutTokenReturns1AndKeepsTheLastError)
{
    DBGetChannelList(" ", nullptr, 0); // records -2
    const auto before = TestUtil::lastError();
    answer("POST", kLoginPath, R"({"code":0,"message":"ignored"})");
    char buffer[32] = {};
    EXPECT_EQ(DBLogin("", "svc", "app", buffer, 32), 1);
    const auto after = TestUtil::lastError();
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.text, before.text);
    EXPECT_TRUE(TestLog::texts(2).contains(q("登录失败")));
}

struct LoginFailure
{
    const char* name;
    const char* answer;
    int status;
    int code;
    const char* stored;
};
DOVED_PRINT_AS_NAME(LoginFailure)

class LoginFailures : public Login, public ::testing::WithParamInterface<LoginFailure>
{
};

TEST_P(LoginFailures, RecordedWithCodeAndText)
{
    const LoginFailure& f = GetParam();
    answer("POST", kLoginPath, f.answer, f.status);
    std::vector<char> buffer = TestUtil::filled(64);
    EXPECT_EQ(DBLogin("", "svc", "app", buffer.data(), 64), f.code);
    EXPECT_EQ(std::string(buffer.data(), 64), std::string(64, '#'));
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, f.code);
    EXPECT_EQ(error.text, f.stored);
}

// For a failed HTTP status the code is Qt's network error number, not the status: 401 gives 204
// and 500 gives 401. The token in such a body does not count.
INSTANTIATE_TEST_SUITE_P(Table, LoginFailures, ::testing::Values(
    LoginFailure{"plain_text", "welcome", 200, -101, "登录失败，解析json文件错误！"},
    LoginFailure{"array", "[1,2]", 200, -103, "登录失败，解析json对象错误！"},
    LoginFailure{"empty_object", "{}", 200, -102, "登录失败，解析json文件错误！返回没有code字段"},
    LoginFailure{"table_code", R"({"code":1001,"message":"bad user"})", 200, 1001, "用户或密码有误，登录失败!"},
    LoginFailure{"code_keeping_detail", R"({"code":1002,"message":"locked"})", 200, 1002, "locked"},
    LoginFailure{"code_outside_table", R"({"code":4242,"message":"x"})", 200, 4242, "登录失败"},
    LoginFailure{"unauthorised", R"({"token":"never parsed"})", 401, 204, "登录失败"},
    LoginFailure{"server_error", R"({"token":"never parsed"})", 500, 401, "登录失败"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, ServiceMessageIsInTheLogLine)
{
    answer("POST", kLoginPath, R"({"code":1001,"message":"no such user"})");
    char buffer[32] = {};
    DBLogin("", "svc", "app", buffer, 32);
    // The service's own message goes to the log, while the error recorded for 1001 keeps the fixed
    // text from the table above.
    EXPECT_TRUE(TestLog::texts(2).contains(q("错误码：1001，StatusCode: 200，no such user")));
}

TEST_F(Login, HttpErrorRecordsItsStatus)
{
    answer("POST", kLoginPath, "denied", 401);
    char buffer[32] = {};
    DBLogin("", "svc", "app", buffer, 32);
    EXPECT_TRUE(TestLog::contains(q("StatusCode: 401，")));
    EXPECT_FALSE(TestLog::contains(q("登录返回token")));
}

struct LoginGuard
{
    const char* name;
    const char* serviceId;
    const char* clientType;
    int size;
    int code;
    const char* stored;
};
DOVED_PRINT_AS_NAME(LoginGuard)

class LoginGuards : public Login, public ::testing::WithParamInterface<LoginGuard>
{
};

TEST_P(LoginGuards, FirstFailingGuardDecidesAndNothingIsSent)
{
    const LoginGuard& g = GetParam();
    char buffer[64] = {};
    EXPECT_EQ(DBLogin("", g.serviceId, g.clientType, g.size ? buffer : nullptr, g.size), g.code);
    EXPECT_EQ(TestUtil::lastError().text, g.stored);
    EXPECT_TRUE(calls().empty());
}

// The row both_blank shows that the service id is checked ahead of the client type. A lone tab
// counts as blank, and 15 is one below the smallest size accepted.
INSTANTIATE_TEST_SUITE_P(Table, LoginGuards, ::testing::Values(
    LoginGuard{"both_blank", " ", "", 64, -2, "登录失败，传入服务id为空!"},
    LoginGuard{"null_service", nullptr, "app", 64, -2, "登录失败，传入服务id为空!"},
    LoginGuard{"type_blank", "svc", "\t", 64, -2, "登录失败，传入客户端类型为空!"},
    LoginGuard{"buffer_15", "svc", "app", 15, -3, "登录失败，内存地址小于16!"},
    LoginGuard{"buffer_null", "svc", "app", 0, -3, "登录失败，内存地址小于16!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoginUninitialised, NotInitialisedComesFirst)
{
    DBInit("");
    char buffer[8];
    // Both ids are blank and the buffer is too small, so -4 shows that the missing address is
    // checked ahead of the other guards.
    EXPECT_EQ(DBLogin("", " ", " ", buffer, 8), -4);
    EXPECT_EQ(TestUtil::lastError().text, "登录失败，未初始化服务地址!");
}

TEST_F(Login, TimeoutRecordsItsMessage)
{
    // The answer is held back for 3000 ms, well past the 500 ms timeout set below, so the timeout
    // comes first.
    answer("POST", kLoginPath, R"({"token":"t"})", 200, 3000);
    SetHttpTimeOut(500);
    char buffer[32] = {};
    EXPECT_EQ(DBLogin("", "svc", "app", buffer, 32), -5);
    EXPECT_EQ(TestUtil::lastError().text, "登录失败，连接超时!");
}

// The token's value never reaches a log line, whatever shape the answer has.
struct TokenShape
{
    const char* name;
    const char* answer;
    // The text searched for in the log. For the escaped shape it is a fragment free of escapes,
    // which reads the same in raw and decoded form.
    const char* secret;
};
DOVED_PRINT_AS_NAME(TokenShape)

class LoginTokenMask : public Login, public ::testing::WithParamInterface<TokenShape>
{
};

TEST_P(LoginTokenMask, AnswerLineShowsNoToken)
{
    const TokenShape& s = GetParam();
    answer("POST", kLoginPath, s.answer);
    char buffer[256] = {};
    DBLogin("", "svc", "app", buffer, 256);
    const QString all = TestLog::all();
    // Without this, the next check would also pass if the answer line were never logged.
    EXPECT_TRUE(TestLog::contains(q("登录返回token: "))) << all.toStdString();
    EXPECT_FALSE(all.contains(q(s.secret))) << all.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shapes, LoginTokenMask, ::testing::Values(
    TokenShape{"plain", R"({"code":0,"token":"Sekr1tT0ken"})", "Sekr1tT0ken"},
    TokenShape{"nested", R"({"code":0,"token":"Sekr1tT0ken","data":{"token":"N3stedT0ken"}})", "N3stedT0ken"},
    TokenShape{"repeated_elsewhere", R"({"token":"Sekr1tT0ken","message":"your token is Sekr1tT0ken"})",
               "Sekr1tT0ken"},
    TokenShape{"escaped", R"({"token":"Sek\"r1t\\T0ken"})", "r1t"},
    TokenShape{"unicode_escaped_key", R"({"\u0074oken":"Sekr1tT0ken"})", "Sekr1tT0ken"},
    TokenShape{"number", R"({"token":987654321987})", "987654321987"},
    TokenShape{"object", R"({"token":{"value":"Sekr1tT0ken"}})", "Sekr1tT0ken"},
    TokenShape{"not_json", R"(token follows {"token":"Sekr1tT0ken")", "Sekr1tT0ken"},
    TokenShape{"in_array", R"([{"token":"Sekr1tT0ken"}])", "Sekr1tT0ken"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, AnswerWithoutTokenIsLoggedUnchanged)
{
    answer("POST", kLoginPath, R"({"code":1001, "message":"x"})");
    char buffer[32] = {};
    DBLogin("", "svc", "app", buffer, 32);
    // The blank after the comma survives, so the raw answer is logged, not a re-serialised one.
    EXPECT_TRUE(TestLog::texts(1).contains(q(R"(登录返回token: {"code":1001, "message":"x"})")));
}
