// Every failure code the reference service produces, reached through the
// library and read back through DBGetLastError with the library's text.
#include "e2efixture.h"

#include <httplib.h>

#include <QThread>

using TestUtil::q;

namespace {

// Chooses the call that attempt() makes. For Login the fields token, kind and body have no effect,
// hence the 0 and "" in those rows.
enum class Via { Login, Operation };
enum class TokenChoice { Valid, Forged };

struct CodeCase
{
    const char* name;
    Via via;
    const char* serviceId;
    const char* clientType;
    // Forged sends a fixed text that no login gave out.
    TokenChoice token;
    int kind;
    const char* body;
    int code;
    const char* text; // what DBGetLastError gives
};
DOVED_PRINT_AS_NAME(CodeCase)

const char* const kSelectOne = R"({"sql":"SELECT 1"})";

// Apart from the login rows, a row aims at one fault and keeps the rest valid where it can. Where
// two faults meet, the expected code shows which one wins: a token for "app" sent as "robot" gives
// 1012 for the unknown type, while the same token sent as "admin", a type that exists, gives 1013
// for the mismatch. BodyNotAnObject is valid JSON, so it tests the shape of the body and not its
// syntax.
const CodeCase kCodeCases[] = {
    {"UnknownServiceAtLogin", Via::Login, "nosuch", "app", TokenChoice::Valid, 0, "", 1005, "数据库不存在"},
    {"UnknownServiceAtOperation", Via::Operation, "nosuch", "app", TokenChoice::Valid, 1, kSelectOne, 1005,
     "数据库不存在"},
    {"ForgedToken", Via::Operation, "demo", "app", TokenChoice::Forged, 1, kSelectOne, 1007, "票据非法"},
    {"ProcedureWithoutName", Via::Operation, "demo", "app", TokenChoice::Valid, 5, R"({"params":{}})", 1009,
     "业务名称不能为空"},
    {"ProcedureWithBlankName", Via::Operation, "demo", "app", TokenChoice::Valid, 5, R"({"name":"  "})", 1009,
     "业务名称不能为空"},
    {"UnknownProcedure", Via::Operation, "demo", "app", TokenChoice::Valid, 5, R"({"name":"drop_everything"})",
     1010, "业务名称非法"},
    {"BodyNotJson", Via::Operation, "demo", "app", TokenChoice::Valid, 1, "SELECT 1", 1011, "参数格式错误"},
    {"BodyNotAnObject", Via::Operation, "demo", "app", TokenChoice::Valid, 4, "[1,2]", 1011, "参数格式错误"},
    {"SqlNotAString", Via::Operation, "demo", "app", TokenChoice::Valid, 1, R"({"sql":42})", 1011, "参数格式错误"},
    {"BatchWithoutStatements", Via::Operation, "demo", "app", TokenChoice::Valid, 6, kSelectOne, 1011,
     "参数格式错误"},
    {"ParameterCountWrong", Via::Operation, "demo", "app", TokenChoice::Valid, 1,
     R"({"sql":"SELECT ?","params":[]})", 1011, "参数格式错误"},
    {"ProcedureParameterMissing", Via::Operation, "demo", "app", TokenChoice::Valid, 5,
     R"({"name":"customer_orders","params":{}})", 1011, "参数格式错误"},
    {"WrongClientTypeAtLogin", Via::Login, "demo", "robot", TokenChoice::Valid, 0, "", 1012, "客户端类型错误"},
    {"WrongClientTypeAtOperation", Via::Operation, "demo", "robot", TokenChoice::Valid, 1, kSelectOne, 1012,
     "客户端类型错误"},
    {"TokenOfAnotherClientType", Via::Operation, "demo", "admin", TokenChoice::Valid, 1, kSelectOne, 1013,
     "票据和客户端类型不匹配"},
    // 1008 keeps the service's own message: SQLite's reason is the useful part.
    {"ConstraintViolation", Via::Operation, "demo", "app", TokenChoice::Valid, 4,
     R"js({"sql":"INSERT INTO customers(name) VALUES (NULL)"})js", 1008,
     "数据库操作失败: NOT NULL constraint failed: customers.name"},
};

} // namespace

class ServiceCodes : public EndToEndTest, public ::testing::WithParamInterface<CodeCase>
{
protected:
    // Returns the code of the failing call itself and makes no library call after it, so that the
    // last error the test then reads is still the one this call recorded.
    int attempt(const CodeCase& c)
    {
        if (c.via == Via::Login) {
            // Filled with a visible mark instead of zeros, so that any byte a refused login
            // writes, even a terminating zero, shows up in the comparison.
            std::vector<char> buffer(256, '#');
            const int code = DBLogin("", c.serviceId, c.clientType, buffer.data(), static_cast<int>(buffer.size()));
            EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), '#'));
            return code;
        }
        // Tokens are always those of the client type "app".
        const std::string token = c.token == TokenChoice::Valid ? login() : "forged-0123456789abcdefghij";
        // A valid token comes from a login made just before, so the operation is the last call and
        // its error the one recorded.
        return call(c.kind, c.body, token, c.clientType, c.serviceId).code;
    }
};

TEST_P(ServiceCodes, ComesBackWithTheLibrarysText)
{
    const CodeCase& c = GetParam();
    // Runs before lastError() is read, since the attempt is what sets it. The same code must come
    // back twice, as the return value and in the record.
    EXPECT_EQ(attempt(c), c.code);
    const TestUtil::LastErrorRecord record = TestUtil::lastError();
    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceCodes, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class MissingToken : public EndToEndTest
{
};

// The library refuses a blank token before sending, so 1006 can only be
// seen in the answers that the directory queries pass through unjudged.
TEST_F(MissingToken, BlankTokenNeverReachesTheService)
{
    EXPECT_EQ(call(kSelect, kSelectOne, "  ").code, -2);
    EXPECT_EQ(TestUtil::lastError().text, "传入token为空!");
    // The return value alone could not tell where the refusal came from; the service's log, with
    // its line per request, shows that no Select arrived.
    EXPECT_FALSE(service.log().contains("/Select"));
}

TEST_F(MissingToken, ServerInfoWithoutTokenCarriesTheServicesRefusal)
{
    std::vector<char> buffer(4096, '\0');
    // Returns 0 although the service refuses: the query delivered an answer, and the refusal is
    // found in its "code".
    ASSERT_EQ(DBGetServerInfo("demo", "", buffer.data(), static_cast<int>(buffer.size())), 0);
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray(buffer.data())).object();
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(), 1006);
    EXPECT_TRUE(answer.value(QStringLiteral("message")).toString().startsWith(q("票据不能为空")));
}

TEST_F(MissingToken, OperationWithoutTokenHeaderIsRefusedWith1006)
{
    // Goes past the library with a plain HTTP client, because the library would stop such a
    // request itself. The path is built from service id, client type and operation.
    httplib::Client client("127.0.0.1", service.port());
    const auto result = client.Post("/demo/app/Select", kSelectOne, "application/json");
    // The result is empty when no response came, so this must hold before result-> is used.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    // A refusal is still HTTP 200; the failure is told only by the "code" in the body.
    EXPECT_EQ(result->status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(), 1006);
}

class ShortTokenLifetime : public EndToEndTest
{
protected:
    // The lifetime is in seconds: the first call has to be made within one second of the login,
    // and the sleep of 1200 ms then carries the token past its end.
    QStringList serviceArguments() const override { return {q("--token-lifetime"), q("1")}; }
};

TEST_F(ShortTokenLifetime, ExpiredTokenGives1015AndANewLoginWorks)
{
    const std::string token = login();
    ASSERT_EQ(call(kSelect, kSelectOne, token).code, 0) << TestUtil::lastError().text;
    QThread::msleep(1200);
    EXPECT_EQ(call(kSelect, kSelectOne, token).code, 1015);
    const TestUtil::LastErrorRecord record = TestUtil::lastError();
    EXPECT_EQ(record.code, 1015);
    EXPECT_EQ(record.text, "票据过期");
    // A new login is enough to go on, with no new DBInit.
    EXPECT_EQ(call(kSelect, kSelectOne, login()).code, 0) << TestUtil::lastError().text;
}

namespace {

// A real call that fails for one reason, against the service at base.
struct ReasonCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // address and token as arguments. base ends in a slash, which is why paths are appended
    // without one.
    int (*attempt)(const std::string& base, const std::string& token);
    // Compared with the recorded code, not with the return value, which only has to differ from 0.
    int code;             // recorded
    const char* reading;  // DBGetLastErrorReason begins with this
};
DOVED_PRINT_AS_NAME(ReasonCase)

int select(const std::string& token, const char* body, int size)
{
    // The buffer is as large as the size passed on, so a case picks a small size to provoke a lack
    // of room.
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    return DBDoInterface("demo", "app", token.c_str(), 1, body, buffer.data(), size);
}

// Non-zero when nothing was delivered, as for the other calls.
int fileContent(const std::string& url, int size)
{
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    // DoGetHttpFileContent reports the other way round, with 0 for failure, so its 0 becomes 1
    // here and the shared check for a non-zero result holds for it too.
    return DoGetHttpFileContent(url.c_str(), buffer.data(), size) == 0 ? 1 : 0;
}

int channels(const char* serviceId)
{
    std::vector<char> buffer(4096, '\0');
    return DBGetChannelList(serviceId, buffer.data(), static_cast<int>(buffer.size()));
}

// Several rows share a code and differ in the reading, which is the point of the table: -3 stands
// for a buffer under 16 bytes, a null body, an answer that does not fit and an answer past its
// limit. The sizes 15 and 16 lie on either side of the smallest buffer accepted, so the first is
// refused for its size and the second for the answer's length. Codes 1 and 203 are Qt's own
// numbers for the network errors named.
const ReasonCase kReasonCases[] = {
    {"InitToAClosedPort",
     [](const std::string&, const std::string&) {
         return DBInit(("http://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/").c_str());
     },
     1, "QNetworkReply::ConnectionRefusedError: the server refused the connection"},
    {"InitWithABlankAddress", [](const std::string&, const std::string&) { return DBInit("  "); }, -4,
     "DOVED_NO_ADDRESS: the service address is blank; nothing was sent"},
    {"ChannelsOfABlankService", [](const std::string&, const std::string&) { return channels("  "); }, -2,
     "DOVED_MISSING_ARGUMENT: a required argument is missing or blank"},
    {"ServerInfoWithANullToken",
     [](const std::string&, const std::string&) {
         // A real buffer with its true size, so that the null token is the one thing wrong.
         char buffer[64] = {};
         return DBGetServerInfo("demo", nullptr, buffer, sizeof buffer);
     },
     -2, "DOVED_MISSING_ARGUMENT: a pointer argument is null or the buffer size is 0 or less"},
    {"FileContentOfAnFtpUrl", [](const std::string&, const std::string&) { return fileContent("ftp://127.0.0.1/x", 64); },
     -2, "DOVED_NOT_HTTP_URL: the URL is not an http or https URL"},
    {"FileContentIntoFifteenBytes",
     [](const std::string& base, const std::string&) { return fileContent(base + "getserverlist", 15); }, -3,
     "DOVED_BUFFER_TOO_SMALL: the buffer is null or under 16 bytes"},
    {"FileContentThatDoesNotFit",
     [](const std::string& base, const std::string&) { return fileContent(base + "getserverlist", 16); }, -3,
     "DOVED_BUFFER_TOO_SMALL: the answer came, but its result is not shorter than the buffer"},
    {"OperationWithoutABody", [](const std::string&, const std::string& token) { return select(token, nullptr, 4096); },
     -3, "DOVED_BUFFER_TOO_SMALL: the request body is null"},
    {"OperationAnswerThatDoesNotFit",
     [](const std::string&, const std::string& token) { return select(token, R"({"sql":"SELECT 1"})", 20); }, -3,
     "DOVED_BUFFER_TOO_SMALL: the answer came, but its result is not shorter than the buffer"},
    // 100 000 characters: past the 20-byte buffer's 64 KiB more, within --max-answer.
    {"OperationAnswerPastItsLimit",
     [](const std::string&, const std::string& token) {
         // hex() writes two characters per byte, so 50 000 bytes become 100 000 characters, more
         // than 20 + 65 536 = 65 556 and less than the 150 000 the service is started with.
         return select(token, R"({"sql":"SELECT hex(zeroblob(50000)) AS x"})", 20);
     },
     -3, "DOVED_BUFFER_TOO_SMALL: the answer passed its limit"},
    {"UnknownPath",
     [](const std::string&, const std::string&) { return channels("demo/no/such"); }, 203,
     "QNetworkReply::ContentNotFoundError: not found (HTTP 404)"},
    {"TokenWithALineBreak",
     [](const std::string&, const std::string&) {
         std::vector<char> buffer(4096, '\0');
         // The expected text stops after the identifier, so the wording behind it is left
         // unchecked.
         return DBDoInterface("demo", "app", "to\r\nken", 1, R"({"sql":"SELECT 1"})", buffer.data(), 4096);
     },
     -7, "DOVED_UNSAFE_TEXT: "},
    {"ForgedToken",
     [](const std::string&, const std::string&) { return select("forged-0123456789abcdefghij", R"({"sql":"SELECT 1"})", 4096); },
     1007, "service code 1007: the token is invalid"},
    // 200 000 characters of rows: past --max-answer, refservice's own 1017.
    {"RowsPastTheServicesLimit",
     [](const std::string&, const std::string& token) {
         // The buffer of 1 048 576 bytes has room for the 200 000 characters, so the service's
         // limit is met and not the library's.
         return select(token, R"({"sql":"SELECT hex(zeroblob(100000)) AS x"})", 1024 * 1024);
     },
     1017, "service code (the service's own): the library has no meaning for it"},
};

} // namespace

// Each failure reads in English as the reason it was recorded for, and no
// other reason of its code.
class RecordedReasons : public EndToEndTest, public ::testing::WithParamInterface<ReasonCase>
{
protected:
    // Lies between the two large answers in the table: 100 000 characters pass the service and
    // fail in the library, 200 000 are refused by the service.
    QStringList serviceArguments() const override { return {q("--max-answer"), q("150000")}; }
};

TEST_P(RecordedReasons, ReadInEnglishForTheirReason)
{
    const ReasonCase& c = GetParam();
    // login() is an argument and so runs before the attempt, which leaves the attempt's failure as
    // the last one recorded. It runs for every case, also for those that ignore the token.
    EXPECT_NE(c.attempt(service.baseUrl(), login()), 0);
    EXPECT_EQ(TestUtil::lastError().code, c.code);
    const std::string reading = DBGetLastErrorReason();
    // rfind with position 0 can match only at the start, so this asks whether the reading begins
    // with the expected text.
    EXPECT_EQ(reading.rfind(c.reading, 0), 0u) << reading;
    // None of the cases fails in DBLogin, so a reading that names it would describe some other
    // failure.
    EXPECT_EQ(reading.find("DBLogin"), std::string::npos) << reading;
}

INSTANTIATE_TEST_SUITE_P(Reasons, RecordedReasons, ::testing::ValuesIn(kReasonCases),
                         [](const auto& info) { return std::string(info.param.name); });
