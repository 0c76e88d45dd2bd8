// DBDoInterface / DBDoInterfaceEx: URLs per kind, guards, the envelope, the
// strict copy rule and the log lines around refused answers.
#include "clientfixture.h"

#include <QLoggingCategory>

#include <cstring>

using TestUtil::q;

class DataOperation : public ClientTest
{
protected:
    int call(int kind, const char* body, char* buffer, int size)
    {
        return DBDoInterface("svc", "app", "tok", kind, body, buffer, size);
    }
};

TEST_F(DataOperation, EachKindPostsToItsPath)
{
    struct Kind
    {
        int kind;
        const char* path;
    };
    // Kinds 1 to 7 select a path each; 0, 8 and -1 lie just outside that range and must fall back
    // to Select.
    const Kind kinds[] = {{0, "/svc/app/Select"},   {1, "/svc/app/Select"},   {2, "/svc/app/Update"},
                          {3, "/svc/app/Delete"},   {4, "/svc/app/Insert"},   {5, "/svc/app/Procedure"},
                          {6, "/svc/app/Batch"},    {7, "/svc/app/BatchTransaction"},
                          {8, "/svc/app/Select"},   {-1, "/svc/app/Select"}};
    for (const Kind& k : kinds)
        answer("POST", k.path, R"({"code":0})");
    char buffer[64];
    for (const Kind& k : kinds)
        ASSERT_EQ(call(k.kind, "{}", buffer, 64), 0) << k.kind;
    const auto requests = calls();
    // Requests are matched to kinds by position below, so a lost or extra one has to stop the test
    // before the indexing starts.
    ASSERT_EQ(requests.size(), std::size(kinds));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, kinds[i].path) << kinds[i].kind;
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].header("Token"), "tok");
    }
}

TEST_F(DataOperation, BodySentByteForByteAndIdsUntrimmed)
{
    // The script is keyed by the decoded path, blanks included, while the recorded request keeps
    // the encoded form with %20.
    answer("POST", "/ svc /app/Update", R"({"code":0})");
    // One three-byte UTF-8 character and two trailing blanks: re-encoding or trimming the body
    // would change these bytes and fail the comparison.
    const char body[] = "{\"sql\":\"update t set a=?\",\"params\":[\"\xE4\xB8\xAD\"]}  ";
    char buffer[64];
    ASSERT_EQ(DBDoInterface(" svc ", "app", " tok ", 2, body, buffer, 64), 0);
    const auto request = calls().at(0);
    EXPECT_EQ(request.path, "/%20svc%20/app/Update");
    EXPECT_EQ(request.body, body);
    // Blanks around a header value are not part of it in HTTP: the server
    // reads "tok".
    EXPECT_EQ(request.header("Token"), "tok");
    EXPECT_EQ(request.header("Content-Type"), "application/json;charset=utf-8");
}

TEST_F(DataOperation, WholeAnswerCopiedIncludingBytesAfterAZero)
{
    // 20 bytes of JSON, a zero and five more bytes, the last not valid UTF-8. The zero ends the
    // text for the envelope, yet all 26 bytes have to reach the buffer.
    const std::string answerBytes = std::string(R"({"code":0,"rows":[]})") + '\0' + "tail\xFF";
    answer("POST", "/svc/app/Select", answerBytes);
    std::vector<char> buffer = TestUtil::filled(64);
    ASSERT_EQ(call(1, "{}", buffer.data(), 64), 0);
    EXPECT_EQ(std::string(buffer.data(), answerBytes.size()), answerBytes);
    // The byte after the answer keeps its filler, so no terminator is written; callers that want a
    // C string must zero the buffer first.
    EXPECT_EQ(buffer[answerBytes.size()], '#');
    EXPECT_TRUE(TestLog::texts(1).contains(q("DBDoInterface成功")));
    EXPECT_TRUE(TestLog::texts(1).contains(q("DBDoInterface地址: ") + q(server.baseUrl() + "svc/app/Select")));
}

TEST_F(DataOperation, StrictCopyRuleAtNMinus1NAndNPlus1)
{
    // The answer has to be strictly shorter than the buffer: 40 bytes are refused at sizes 39 and
    // 40 and accepted at 41, although byte 40 is then left as it was.
    const std::string forty = R"({"code":0,"data":"01234567890123456789"})"; // 40 bytes
    ASSERT_EQ(forty.size(), 40u);
    answer("POST", "/svc/app/Select", forty);
    for (int size : {39, 40, 41}) {
        SCOPED_TRACE(size);
        // Larger than every size passed, so that a write beyond the stated size would show in the
        // filler.
        std::vector<char> buffer = TestUtil::filled(48);
        const int result = call(1, "{}", buffer.data(), size);
        if (size == 41) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(buffer.data(), 40), forty);
            EXPECT_EQ(buffer[40], '#');
        } else {
            EXPECT_EQ(result, -3);
            // A refused answer is not copied in part either: all 48 bytes are still filler.
            EXPECT_EQ(std::string(buffer.data(), 48), std::string(48, '#'));
            EXPECT_EQ(TestUtil::lastError().text, "服务调用失败，缓存太小!");
        }
    }
}

// One scripted answer and what the call makes of it: the returned code, the stored text and
// whether the request is logged again for the failure.
struct EnvelopeCase
{
    const char* name;
    // A std::string, because one row has a zero byte inside its body and a C string would lose
    // what follows.
    std::string answer;
    int status;
    int code;
    // Left empty in the rows that succeed, where the test returns before comparing it.
    const char* stored;
    bool requestLogged; // the two level-6 lines before the record
};
DOVED_PRINT_AS_NAME(EnvelopeCase)

class DataEnvelope : public DataOperation, public ::testing::WithParamInterface<EnvelopeCase>
{
};

// The returned code, the stored error and the log have to tell the same story for one answer; a
// failure must also leave the buffer untouched.
TEST_P(DataEnvelope, ResultRecordAndLogLines)
{
    const EnvelopeCase& c = GetParam();
    answer("POST", "/svc/app/Select", c.answer, c.status);
    std::vector<char> buffer = TestUtil::filled(256);
    const int result = call(1, "{\"q\":1}", buffer.data(), 256);
    EXPECT_EQ(result, c.code);
    const QStringList level6 = TestLog::texts(6);
    const QString addressLine = q("DBDoInterface地址: ") + q(server.baseUrl() + "svc/app/Select");
    const QString bodyLine = q("DBDoInterface参数: {\"q\":1}");
    if (c.code == 0) {
        EXPECT_EQ(std::string(buffer.data(), c.answer.size()), c.answer);
        // On success the address is not repeated at level 6; it is found at level 1 only.
        EXPECT_FALSE(level6.contains(addressLine));
        return;
    }
    EXPECT_EQ(std::string(buffer.data(), 256), std::string(256, '#'));
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.text, c.stored);
    EXPECT_EQ(level6.contains(addressLine), c.requestLogged);
    EXPECT_EQ(level6.contains(bodyLine), c.requestLogged);
    if (c.requestLogged) {
        // Both lines come right before the record's own line.
        const int address = TestLog::find(addressLine, TestLog::find(addressLine) + 1);
        EXPECT_EQ(TestLog::find(bodyLine), address + 1);
        // Address, body and record must be consecutive, for example at positions 7, 8 and 9, so
        // that a reader of the log can tie the error to its request.
        EXPECT_EQ(TestLog::find(q("错误码：%1，").arg(c.code)), address + 2);
    }
}

// A code that is not a whole number, such as "1005", 1.5 or true, reads as 0 and so counts as
// success. Failures on the HTTP level are decided before the envelope: status 500 returns 401 and
// status 401 returns 204 although both bodies say code 0, and the request is not logged again. A
// top-level scalar such as 42 counts as unparsable (-101), an array as parsed but not an object
// (-103).
INSTANTIATE_TEST_SUITE_P(Table, DataEnvelope, ::testing::Values(
    EnvelopeCase{"plain_text", "hello", 200, -101, "解析json文件错误！", true},
    EnvelopeCase{"array", "[1]", 200, -103, "解析json对象错误！", true},
    EnvelopeCase{"scalar", "42", 200, -101, "解析json文件错误！", true},
    EnvelopeCase{"empty_object", "{}", 200, -102, "解析json文件错误！返回没有code字段", true},
    EnvelopeCase{"empty_body", "", 200, -101, "解析json文件错误！", true},
    EnvelopeCase{"table_code", R"({"code":1005,"message":"no db"})", 200, 1005, "数据库不存在", true},
    EnvelopeCase{"code_outside_table", R"({"code":77,"message":"x"})", 200, 77, "服务调用失败", true},
    EnvelopeCase{"negative_code", R"({"code":-9})", 200, -9, "服务调用失败", true},
    EnvelopeCase{"code_as_digit_string", R"({"code":"1005"})", 200, 0, "", false},
    EnvelopeCase{"code_half", R"({"code":0.5})", 200, 0, "", false},
    EnvelopeCase{"code_1_5", R"({"code":1.5})", 200, 0, "", false},
    EnvelopeCase{"code_bool", R"({"code":true})", 200, 0, "", false},
    EnvelopeCase{"json_then_zero", std::string(R"({"code":0})") + '\0' + "{junk", 200, 0, "", false},
    EnvelopeCase{"invalid_utf8_in_string", "{\"code\":0,\"m\":\"\xFF\xFE\"}", 200, 0, "", false},
    EnvelopeCase{"http_500", R"({"code":0})", 500, 401, "服务调用失败", false},
    EnvelopeCase{"http_401", R"({"code":0})", 401, 204, "服务调用失败", false},
    EnvelopeCase{"http_204", "", 204, -6, "服务调用失败", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataOperation, HttpErrorRecordsStatus)
{
    answer("POST", "/svc/app/Select", "boom", 500);
    char buffer[64];
    call(1, "{}", buffer, 64);
    // The record holds both numbers, since the returned 401 differs from the HTTP status 500.
    EXPECT_TRUE(TestLog::contains(q("错误码：401，StatusCode: 500，")));
}

// The service's own wording is kept for the log; the text stored for the caller comes from the
// code, as the table_code row above shows for the same 1005.
TEST_F(DataOperation, ServiceMessageGoesToTheRecordsLogLine)
{
    answer("POST", "/svc/app/Select", R"({"code":1005,"message":"数据库 demo 不存在"})");
    char buffer[64];
    EXPECT_EQ(call(1, "{}", buffer, 64), 1005);
    EXPECT_TRUE(TestLog::texts(2).contains(q("错误码：1005，StatusCode: 200，数据库 demo 不存在")));
}

// One set of arguments with the code and text of the guard that refuses it.
struct DataGuard
{
    const char* name;
    const char* serviceId;
    const char* clientType;
    const char* token;
    // False passes a null pointer for the body; the next flag does the same for the buffer.
    bool body;
    bool buffer;
    int size;
    int code;
    const char* stored;
};
DOVED_PRINT_AS_NAME(DataGuard)

class DataGuards : public DataOperation, public ::testing::WithParamInterface<DataGuard>
{
};

// Guards run in the order service id, client type, token, then pointers and size.
TEST_P(DataGuards, FirstFailingGuardDecidesAndNothingIsSent)
{
    const DataGuard& g = GetParam();
    char buffer[64];
    EXPECT_EQ(DBDoInterface(g.serviceId, g.clientType, g.token, 1, g.body ? "{}" : nullptr,
                            g.buffer ? buffer : nullptr, g.size),
              g.code);
    EXPECT_EQ(TestUtil::lastError().text, g.stored);
    // The probe from SetUp is already dropped here, so empty means that this call sent nothing.
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(TestLog::contains(q("DBDoInterface地址")));
}

// The all_blank row fixes the order: three arguments are blank and the service id is the one
// reported. Null, empty, spaces and a tab all count as blank. A null body, a null buffer and a
// size of 15, one below the minimum, share one code and text.
INSTANTIATE_TEST_SUITE_P(Table, DataGuards, ::testing::Values(
    DataGuard{"all_blank", " ", "", "\t", true, true, 64, -2, "传入服务id为空!"},
    DataGuard{"service_null", nullptr, "app", "tok", true, true, 64, -2, "传入服务id为空!"},
    DataGuard{"type_blank", "svc", " ", "tok", true, true, 64, -2, "传入客户端类型为空!"},
    DataGuard{"token_blank", "svc", "app", "  ", true, true, 64, -2, "传入token为空!"},
    DataGuard{"body_null", "svc", "app", "tok", false, true, 64, -3, "内存地址小于16!"},
    DataGuard{"buffer_null", "svc", "app", "tok", true, false, 64, -3, "内存地址小于16!"},
    DataGuard{"buffer_15", "svc", "app", "tok", true, true, 15, -3, "内存地址小于16!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataOperationUninitialised, ArgumentsAreCheckedBeforeTheClient)
{
    // An empty address leaves the client uninitialised, whatever an earlier test in the same
    // process had set up.
    DBInit("");
    char buffer[64];
    // With both faults present the blank client type wins (-2); only valid arguments get as far as
    // the missing client (-4).
    EXPECT_EQ(DBDoInterface("svc", " ", "tok", 1, "{}", buffer, 64), -2);
    EXPECT_EQ(TestUtil::lastError().text, "传入客户端类型为空!");
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, "{}", buffer, 64), -4);
    EXPECT_EQ(TestUtil::lastError().text, "服务调用失败，未初始化服务地址!");
}

TEST_F(DataOperation, SixteenByteBufferPassesTheGuard)
{
    answer("POST", "/svc/app/Select", R"({"code":0,"a":1})"); // 16 bytes: too small
    char buffer[16];
    // Size 16 meets the minimum, but a 16-byte answer needs 17. The guard also returns -3, so the
    // stored text and the one request sent are what show that the copy rule refused it.
    EXPECT_EQ(call(1, "{}", buffer, 16), -3);
    EXPECT_EQ(TestUtil::lastError().text, "服务调用失败，缓存太小!");
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(DataOperation, TimeoutRecordsItsMessage)
{
    // The answer is held back for 3000 ms, far beyond the timeout of 500 set next.
    answer("POST", "/svc/app/Select", R"({"code":0})", 200, 3000);
    SetHttpTimeOut(500);
    char buffer[64];
    EXPECT_EQ(call(1, "{}", buffer, 64), -5);
    EXPECT_EQ(TestUtil::lastError().text, "服务调用失败，连接超时!");
    // As with HTTP errors, a timeout does not repeat the request body in the log.
    EXPECT_FALSE(TestLog::contains(q("DBDoInterface参数")));
}

TEST_F(DataOperation, UserInputFlagGivesTheSameResults)
{
    answer("POST", "/svc/app/Insert", R"({"code":0,"lastInsertId":3})");
    answer("POST", "/svc/app/Delete", R"({"code":1007})");
    // Zeroed because the copy adds no terminator, and EXPECT_STREQ below needs one.
    char first[64] = {};
    char second[64] = {};
    // The two calls differ in the last argument alone, so equal codes and buffers show that the
    // flag does not affect the result.
    EXPECT_EQ(DBDoInterfaceEx("svc", "app", "tok", 4, "{}", first, 64, true), 0);
    EXPECT_EQ(DBDoInterfaceEx("svc", "app", "tok", 4, "{}", second, 64, false), 0);
    EXPECT_STREQ(first, second);
    EXPECT_EQ(DBDoInterfaceEx("svc", "app", "tok", 3, "{}", first, 64, false), 1007);
    EXPECT_EQ(TestUtil::lastError().text, "票据非法");
}

namespace {
// Qt takes a plain function pointer as message handler, which cannot capture, so the messages are
// collected in a global.
QStringList g_debugMessages;
void collectDebug(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Filtering by category keeps other debug output of the process out of the exact comparison in
    // the test.
    if (type == QtDebugMsg && QString::fromLatin1(context.category) == QLatin1String("dovEdIdeZerOrurovazo.answer"))
        g_debugMessages << message;
}
} // namespace

TEST_F(DataOperation, AnswerTextGoesToQtDebugUnderItsCategoryOnly)
{
    answer("POST", "/svc/app/Select", std::string(R"({"code":0,"v":"中"})") + '\0' + "hidden");
    const QtMessageHandler previous = qInstallMessageHandler(collectDebug);
    char buffer[64];
    ASSERT_EQ(call(1, "{}", buffer, 64), 0);
    // The second call runs with the category switched off; one collected message after two calls
    // shows that the filter is honoured.
    QLoggingCategory::setFilterRules(QStringLiteral("dovEdIdeZerOrurovazo.answer.debug=false"));
    ASSERT_EQ(call(1, "{}", buffer, 64), 0);
    // Put back before the checks, so that their own output no longer passes through the collector.
    qInstallMessageHandler(previous);
    // The debug text stops at the zero byte: "hidden" is copied to callers but does not appear
    // here.
    EXPECT_EQ(g_debugMessages, QStringList{q(R"({"code":0,"v":"中"})")});
    EXPECT_FALSE(TestLog::all().contains(q("\"v\":\"中\"")));
}
