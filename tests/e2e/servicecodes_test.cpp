// Every failure code the reference service produces, reached through the
// library and read back through DBGetLastError with the library's text.
#include "e2efixture.h"

#include <httplib.h>

#include <QThread>

using TestUtil::q;

namespace {

enum class Via { Login, Operation };
enum class TokenChoice { Valid, Forged };

struct CodeCase
{
    const char* name;
    Via via;
    const char* serviceId;
    const char* clientType;
    TokenChoice token;
    int kind;
    const char* body;
    int code;
    const char* text; // what DBGetLastError gives
};
DOVED_PRINT_AS_NAME(CodeCase)

const char* const kSelectOne = R"({"sql":"SELECT 1"})";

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
    int attempt(const CodeCase& c)
    {
        if (c.via == Via::Login) {
            std::vector<char> buffer(256, '#');
            const int code = DBLogin("", c.serviceId, c.clientType, buffer.data(), static_cast<int>(buffer.size()));
            EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), '#'));
            return code;
        }
        // Tokens are always those of the client type "app".
        const std::string token = c.token == TokenChoice::Valid ? login() : "forged-0123456789abcdefghij";
        return call(c.kind, c.body, token, c.clientType, c.serviceId).code;
    }
};

TEST_P(ServiceCodes, ComesBackWithTheLibrarysText)
{
    const CodeCase& c = GetParam();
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
    EXPECT_FALSE(service.log().contains("/Select"));
}

TEST_F(MissingToken, ServerInfoWithoutTokenCarriesTheServicesRefusal)
{
    std::vector<char> buffer(4096, '\0');
    ASSERT_EQ(DBGetServerInfo("demo", "", buffer.data(), static_cast<int>(buffer.size())), 0);
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray(buffer.data())).object();
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(), 1006);
    EXPECT_TRUE(answer.value(QStringLiteral("message")).toString().startsWith(q("票据不能为空")));
}

TEST_F(MissingToken, OperationWithoutTokenHeaderIsRefusedWith1006)
{
    httplib::Client client("127.0.0.1", service.port());
    const auto result = client.Post("/demo/app/Select", kSelectOne, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(), 1006);
}

class ShortTokenLifetime : public EndToEndTest
{
protected:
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
    EXPECT_EQ(call(kSelect, kSelectOne, login()).code, 0) << TestUtil::lastError().text;
}
