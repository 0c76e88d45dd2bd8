// Bad input from the host through every exported function: null and empty
// pointers, zero and negative sizes, 1 MiB texts, control characters, odd
// service ids and bytes that are not UTF-8. Each call gives a code, records
// a failure where the library records one, and never writes outside the
// caller's buffer (16 guard bytes follow every buffer).
#include "dovEdIdeZerOrurovazo.h"
#include "frame/lasterror.h"
#include "misbehavingserver.h"
#include "reliabilityfixture.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

using TestUtil::q;

namespace {

// Every request gets this answer: a JSON envelope with a token, so that the
// same bytes serve the data operations, the login and the plain copies.
const std::string kAnswer = R"({"code":0,"token":"tk"})";
// The string is built on the first call and then lives until the program ends. The case tables
// depend on that: the data rows keep only the pointer from c_str() and use it much later, when the
// test runs. Its length is 1 << 20 = 1048576 bytes, without a control character or a byte above
// 0x7f, so that a row using it tests size alone.
const std::string& mebibyte()
{
    static const std::string text(1 << 20, 'a');
    return text;
}

// What a call gets to work with: the server's address, a closed FTP
// address, the caller's buffer.
struct Host
{
    std::string base; // "http://127.0.0.1:<port>/"
    std::string ftp;  // "ftp://127.0.0.1:<closed port>/"
    // Held by reference: a Host is valid only while the buffer of its test body exists, and what a
    // case writes through data() is what the test inspects afterwards.
    GuardedBuffer& buffer;

    char* data() { return buffer.data(); }
    int size() const { return buffer.size(); }
    std::string url(const std::string& tail) const { return base + tail; }
};

constexpr int kUnchanged = 4711; // the earlier failure every case starts from

// One row of the tables below. The last three fields have defaults, so a row that stops after its
// result still makes a full claim: the record is unchanged (4711, "earlier") and the buffer has
// not been touched. Rows that expect a failure to be recorded or bytes to be written must say so.
struct InputCase
{
    const char* name;
    int bufferSize;
    // The wide return type lets one signature hold status codes, byte counts and the combined
    // numbers that some rows compute from a result and an output parameter.
    std::function<long long(Host&)> call;
    long long result;
    int code = kUnchanged;         // recorded code afterwards
    const char* stored = "earlier"; // recorded text afterwards
    // Because empty stands for "untouched", a row cannot ask for an empty text to have been
    // written. Only as many bytes as the string holds are compared, so a terminator is checked
    // only where it is part of the string.
    std::string written = {};       // bytes the buffer starts with afterwards; empty: untouched
};
DOVED_PRINT_AS_NAME(InputCase)

class HostInput : public ::testing::TestWithParam<InputCase>
{
};

} // namespace

// The order of the steps matters. The server must be up and DBInit done before the row's call,
// because most rows need a service address. The earlier failure is planted after DBInit and
// directly before the call, so that a changed record can only come from the call itself. The
// DBInit rows of the Frame group therefore run DBInit a second time, on a library that already has
// a good address.
TEST_P(HostInput, CodeRecordAndNoWriteOutsideTheBuffer)
{
    const InputCase& c = GetParam();
    MisbehavingServer server({MisbehavingServer::send(Http::ok(kAnswer))});
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    LastError::SetErrorInfo(q("earlier"), kUnchanged, QString(), 200);

    // Made with exactly the size the row names. With size 0 there is no room in front of the guard
    // bytes, so even a lone terminator written by the call would show up in guardIntact().
    GuardedBuffer buffer(c.bufferSize);
    // Nothing listens on the closed port, so an FTP call that gets as far as connecting is refused
    // at once and the rows need no FTP server.
    Host host{server.baseUrl(), "ftp://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/", buffer};
    EXPECT_EQ(c.call(host), c.result);

    // Checked for every row, whatever the result: a call that reports a failure must have kept
    // inside the buffer too.
    EXPECT_TRUE(buffer.guardIntact());
    // An expected text is compared with the start of the buffer. Without one, not a single byte
    // may have changed, which also rules out a partial copy or a terminator left behind by a
    // refused call.
    if (c.written.empty())
        EXPECT_TRUE(buffer.untouched());
    else
        EXPECT_EQ(buffer.head(c.written.size()), c.written);
    // Read after the call, for success rows as well: they expect 4711 and "earlier" here, so a
    // successful call must not clear or replace an older failure. The DBGetLastError rows expect
    // the same, which means that reading the record leaves it in place.
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.text, c.stored);
}

namespace {

// The token with its terminator, three bytes in all, so that the comparison also proves the copy
// is null-terminated. The zero is appended as a string of its own because a plain "tk\0" literal
// would be cut at the zero when converted from const char*.
const std::string kToken = "tk" + std::string(1, '\0');

// A failing DBInit returns 1 whatever the reason, and the reason is found only in the record: -4
// for an address that is null, empty or blank, -7 for a control character. SetHttpTimeOut accepts
// 0 and answers 1 to both extremes of int, and it records nothing in either case.
std::vector<InputCase> frameCases()
{
    // The combined numbers read like this: 11 is result 1 with the code still at its preset 1, so
    // a refused call left the output parameter alone. In GetLastErrorExactSize it is 0 * 10000 +
    // 4711 = 4711, a success. There "earlier" fills all 7 bytes of the buffer, and since the guard
    // must be intact, no terminator may follow it.
    return {
        {"DBInitNull", 0, [](Host&) { return DBInit(nullptr); }, 1, -4, "初始化失败，传入服务地址为空!"},
        {"DBInitEmpty", 0, [](Host&) { return DBInit(""); }, 1, -4, "初始化失败，传入服务地址为空!"},
        {"DBInitBlanks", 0, [](Host&) { return DBInit(" \t "); }, 1, -4, "初始化失败，传入服务地址为空!"},
        // A request head past libcurl's 1 MiB is refused unsent (99).
        {"DBInitMebibyteAddress", 0, [](Host& h) { return DBInit(h.url(mebibyte()).c_str()); }, 1, 99, "初始化失败"},
        {"DBInitControlCharacter", 0, [](Host& h) { return DBInit(h.url("a\r\nX-Injected: 1").c_str()); }, 1, -7,
         "初始化失败"},
        {"DBInitNotUtf8", 0, [](Host&) { return DBInit("\xff\xfe"); }, 1, 301, "初始化失败"},
        {"DBInitNotUtf8InThePath", 0, [](Host& h) { return DBInit(h.url("\xff").c_str()); }, 0},
        {"SetHttpTimeOutZero", 0, [](Host&) { return SetHttpTimeOut(0); }, 0},
        {"SetHttpTimeOutNegative", 0, [](Host&) { return SetHttpTimeOut(INT_MIN); }, 1},
        {"SetHttpTimeOutLargest", 0, [](Host&) { return SetHttpTimeOut(INT_MAX); }, 1},
        // The DBGetLastError cases return result * 10 + code, the code
        // preset to 1 (result * 10000 + code where the text fits).
        {"GetLastErrorNullBuffer", 64, [](Host&) { int code = 1; return DBGetLastError(nullptr, 64, &code) * 10 + code; }, 11},
        {"GetLastErrorNullCode", 64, [](Host& h) { return DBGetLastError(h.data(), h.size(), nullptr); }, 1},
        {"GetLastErrorZeroSize", 0, [](Host& h) { int code = 1; return DBGetLastError(h.data(), 0, &code) * 10 + code; }, 11},
        {"GetLastErrorNegativeSize", 0, [](Host& h) { int code = 1; return DBGetLastError(h.data(), -1, &code) * 10 + code; }, 11},
        {"GetLastErrorExactSize", 7, [](Host& h) { int code = 1; return DBGetLastError(h.data(), h.size(), &code) * 10000 + code; },
         kUnchanged, kUnchanged, "earlier", "earlier"},
        {"GetLastErrorExNull", 64, [](Host&) { return DBGetLastErrorEx(nullptr, 64); }, 0},
        {"GetLastErrorExNegativeSize", 0, [](Host& h) { return DBGetLastErrorEx(h.data(), INT_MIN); }, 0},
    };
}

// In these functions a failure's result and its recorded code are the same number. What counts as
// bad input differs between them: DBGetServerInfo takes an empty id and token where DoGetDBInfo
// refuses an empty token, and it answers -2 to a null buffer where the others answer -3. DBLogin
// takes a null, empty or 1 MiB client address, while a service id of 1 MiB gives 99, so the two do
// not meet the same limit.
std::vector<InputCase> directoryAndLoginCases()
{
    // Buffer size is judged twice. Below 16 bytes the call is refused outright; a buffer of 16
    // passes that check but is then compared with the answer. kAnswer has 23 bytes, and 16<=23
    // fails, as 23<=23 would, since the terminator needs a byte as well: 24 is the least that
    // fits. The numbers 16, 1 and 23 are part of the expected texts, so a change to kAnswer must
    // be carried over to them. DBGetServerInfo has no minimum of 16, which is why its one-byte row
    // reaches the second check.
    return {
        {"LoginNullClientIp", 64, [](Host& h) { return DBLogin(nullptr, "svc", "app", h.data(), h.size()); }, 0,
         kUnchanged, "earlier", kToken},
        {"LoginEmptyClientIp", 64, [](Host& h) { return DBLogin("", "svc", "app", h.data(), h.size()); }, 0,
         kUnchanged, "earlier", kToken},
        {"LoginEmptyClientType", 64, [](Host& h) { return DBLogin("ip", "svc", "", h.data(), h.size()); }, -2, -2,
         "登录失败，传入客户端类型为空!"},
        {"LoginNullServiceId", 64, [](Host& h) { return DBLogin("ip", nullptr, "app", h.data(), h.size()); }, -2, -2,
         "登录失败，传入服务id为空!"},
        {"LoginEmptyServiceId", 64, [](Host& h) { return DBLogin("ip", "", "app", h.data(), h.size()); }, -2, -2,
         "登录失败，传入服务id为空!"},
        {"LoginNullClientType", 64, [](Host& h) { return DBLogin("ip", "svc", nullptr, h.data(), h.size()); }, -2, -2,
         "登录失败，传入客户端类型为空!"},
        {"LoginNullBuffer", 64, [](Host&) { return DBLogin("ip", "svc", "app", nullptr, 64); }, -3, -3,
         "登录失败，内存地址小于16!"},
        {"LoginZeroSize", 0, [](Host& h) { return DBLogin("ip", "svc", "app", h.data(), 0); }, -3, -3,
         "登录失败，内存地址小于16!"},
        {"LoginNegativeSize", 0, [](Host& h) { return DBLogin("ip", "svc", "app", h.data(), INT_MIN); }, -3, -3,
         "登录失败，内存地址小于16!"},
        {"LoginMebibyteServiceId", 64, [](Host& h) { return DBLogin("ip", mebibyte().c_str(), "app", h.data(), h.size()); },
         99, 99, "登录失败"},
        {"LoginMebibyteClientIp", 64, [](Host& h) { return DBLogin(mebibyte().c_str(), "svc", "app", h.data(), h.size()); },
         0, kUnchanged, "earlier", kToken},
        {"LoginControlCharacterInServiceId", 64, [](Host& h) { return DBLogin("ip", "s\r\nvc", "app", h.data(), h.size()); },
         -7, -7, "登录失败"},
        {"LoginNotUtf8Everywhere", 64, [](Host& h) { return DBLogin("\xff", "\xfe", "\xc3", h.data(), h.size()); }, 0,
         kUnchanged, "earlier", kToken},
        {"ServerListNullBuffer", 64, [](Host&) { return DBGetServerList(nullptr, 64); }, -3, -3,
         "获取服务失败，内存地址小于16!"},
        {"ServerListZeroSize", 0, [](Host& h) { return DBGetServerList(h.data(), 0); }, -3, -3,
         "获取服务失败，内存地址小于16!"},
        {"ServerListNegativeSize", 0, [](Host& h) { return DBGetServerList(h.data(), -1); }, -3, -3,
         "获取服务失败，内存地址小于16!"},
        {"ServerList16BytesForALongerAnswer", 16, [](Host& h) { return DBGetServerList(h.data(), h.size()); }, -3, -3,
         "获取服务失败，内存地址太小(16<=23)!"},
        {"ServerInfoNullServiceId", 64, [](Host& h) { return DBGetServerInfo(nullptr, "tok", h.data(), h.size()); }, -2,
         -2, "获取服务端信息失败，参数无效!"},
        {"ServerInfoNullToken", 64, [](Host& h) { return DBGetServerInfo("svc", nullptr, h.data(), h.size()); }, -2, -2,
         "获取服务端信息失败，参数无效!"},
        {"ServerInfoNullBuffer", 64, [](Host&) { return DBGetServerInfo("svc", "tok", nullptr, 64); }, -2, -2,
         "获取服务端信息失败，参数无效!"},
        {"ServerInfoZeroSize", 0, [](Host& h) { return DBGetServerInfo("svc", "tok", h.data(), 0); }, -2, -2,
         "获取服务端信息失败，参数无效!"},
        {"ServerInfoNegativeSize", 0, [](Host& h) { return DBGetServerInfo("svc", "tok", h.data(), -5); }, -2, -2,
         "获取服务端信息失败，参数无效!"},
        {"ServerInfoOneByteBuffer", 1, [](Host& h) { return DBGetServerInfo("", "", h.data(), h.size()); }, -3, -3,
         "获取服务信息失败，内存地址太小(1<=23)!"},
        {"ServerInfoEmptyIdAndToken", 64, [](Host& h) { return DBGetServerInfo("", "", h.data(), h.size()); }, 0,
         kUnchanged, "earlier", kAnswer},
        {"ServerInfoNotUtf8", 64, [](Host& h) { return DBGetServerInfo("\xff", "\xfe", h.data(), h.size()); }, 0,
         kUnchanged, "earlier", kAnswer},
        {"ServerInfoMebibyteToken", 64, [](Host& h) { return DBGetServerInfo("svc", mebibyte().c_str(), h.data(), h.size()); },
         99, 99, "获取服务信息失败"},
        {"ServerInfoControlCharacterInToken", 64, [](Host& h) { return DBGetServerInfo("svc", "t\nX: y", h.data(), h.size()); },
         -7, -7, "获取服务信息失败"},
        {"ChannelsNullServiceId", 64, [](Host& h) { return DBGetChannelList(nullptr, h.data(), h.size()); }, -2, -2,
         "获取频道失败，传入服务id为空!"},
        {"ChannelsEmptyServiceId", 64, [](Host& h) { return DBGetChannelList("", h.data(), h.size()); }, -2, -2,
         "获取频道失败，传入服务id为空!"},
        {"ChannelsNullBuffer", 64, [](Host&) { return DBGetChannelList("svc", nullptr, 64); }, -3, -3,
         "获取频道失败，内存地址小于16!"},
        {"ChannelsNegativeSize", 0, [](Host& h) { return DBGetChannelList("svc", h.data(), -1); }, -3, -3,
         "获取频道失败，内存地址小于16!"},
        {"ChannelsNotUtf8", 64, [](Host& h) { return DBGetChannelList("\xff\xfe", h.data(), h.size()); }, 0, kUnchanged,
         "earlier", kAnswer},
        {"DBInfoNullServiceId", 64, [](Host& h) { return DoGetDBInfo(nullptr, "tok", h.data(), h.size()); }, -2, -2,
         "传入服务id为空!"},
        {"DBInfoNullToken", 64, [](Host& h) { return DoGetDBInfo("svc", nullptr, h.data(), h.size()); }, -2, -2,
         "传入token为空!"},
        {"DBInfoEmptyToken", 64, [](Host& h) { return DoGetDBInfo("svc", "", h.data(), h.size()); }, -2, -2,
         "传入token为空!"},
        {"DBInfoNotUtf8ServiceId", 64, [](Host& h) { return DoGetDBInfo("\xff", "tok", h.data(), h.size()); }, 0,
         kUnchanged, "earlier", kAnswer},
        {"DBInfoNullBuffer", 64, [](Host&) { return DoGetDBInfo("svc", "tok", nullptr, 64); }, -3, -3,
         "获取数据库信息失败，内存地址小于16!"},
        {"DBInfoZeroSize", 0, [](Host& h) { return DoGetDBInfo("svc", "tok", h.data(), 0); }, -3, -3,
         "获取数据库信息失败，内存地址小于16!"},
        {"DBInfoNotUtf8Token", 64, [](Host& h) { return DoGetDBInfo("svc", "\xff\xfe", h.data(), h.size()); }, 0,
         kUnchanged, "earlier", kAnswer},
    };
}

std::vector<InputCase> dataCases()
{
    // Builds the call for rows that vary only the text arguments or the kind. The inner lambda
    // copies the pointers, not the texts, and runs long after the table was built. Pass string
    // literals or mebibyte() here; c_str() of a temporary string would dangle. Rows with a null
    // buffer or an odd size write their own lambda, because this one always passes the host's real
    // buffer.
    const auto data = [](const char* id, const char* type, const char* token, int kind, const char* body) {
        return [=](Host& h) { return static_cast<long long>(DBDoInterface(id, type, token, kind, body, h.data(), h.size())); };
    };
    // The body is treated unlike the other texts. A null body gives -3 with the buffer's message,
    // while an empty one is sent and succeeds. A 1 MiB body goes through, because the size limit
    // is on the request head; a 1 MiB token or service id gives 99. The check for control
    // characters includes 0x7f, but bytes that are not UTF-8 pass it. The Ex and progress variants
    // have to give the same codes and texts as DBDoInterface.
    return {
        {"DataNullServiceId", 64, data(nullptr, "app", "tok", 1, "{}"), -2, -2, "传入服务id为空!"},
        {"DataEmptyServiceId", 64, data("", "app", "tok", 1, "{}"), -2, -2, "传入服务id为空!"},
        {"DataEmptyClientType", 64, data("svc", "", "tok", 1, "{}"), -2, -2, "传入客户端类型为空!"},
        {"DataNullClientType", 64, data("svc", nullptr, "tok", 1, "{}"), -2, -2, "传入客户端类型为空!"},
        {"DataNullToken", 64, data("svc", "app", nullptr, 1, "{}"), -2, -2, "传入token为空!"},
        {"DataEmptyToken", 64, data("svc", "app", "", 1, "{}"), -2, -2, "传入token为空!"},
        {"DataNullBody", 64, data("svc", "app", "tok", 1, nullptr), -3, -3, "内存地址小于16!"},
        {"DataEmptyBody", 64, data("svc", "app", "tok", 1, ""), 0, kUnchanged, "earlier", kAnswer},
        {"DataNullBuffer", 64, [](Host&) { return DBDoInterface("svc", "app", "tok", 1, "{}", nullptr, 64); }, -3, -3,
         "内存地址小于16!"},
        {"DataZeroSize", 0, [](Host& h) { return DBDoInterface("svc", "app", "tok", 1, "{}", h.data(), 0); }, -3, -3,
         "内存地址小于16!"},
        {"DataNegativeSize", 0, [](Host& h) { return DBDoInterface("svc", "app", "tok", 1, "{}", h.data(), INT_MIN); },
         -3, -3, "内存地址小于16!"},
        {"DataSmallestKind", 64, data("svc", "app", "tok", INT_MIN, "{}"), 0, kUnchanged, "earlier", kAnswer},
        {"DataMebibyteBody", 64, data("svc", "app", "tok", 1, mebibyte().c_str()), 0, kUnchanged, "earlier", kAnswer},
        {"DataMebibyteToken", 64, data("svc", "app", mebibyte().c_str(), 1, "{}"), 99, 99, "服务调用失败"},
        {"DataMebibyteServiceId", 64, data(mebibyte().c_str(), "app", "tok", 1, "{}"), 99, 99, "服务调用失败"},
        {"DataControlCharacterInServiceId", 64, data("s\rvc", "app", "tok", 1, "{}"), -7, -7, "服务调用失败"},
        {"DataControlCharacterInToken", 64, data("svc", "app", "t\r\nX: 1", 1, "{}"), -7, -7, "服务调用失败"},
        {"DataDeleteCharacterInClientType", 64, data("svc", "a\x7fp", "tok", 1, "{}"), -7, -7, "服务调用失败"},
        {"DataNotUtf8Everywhere", 64, data("\xff", "\xfe", "\xc3", 1, "{\"\xff\":1}"), 0, kUnchanged, "earlier", kAnswer},
        {"DataExWithUserInputNullServiceId", 64,
         [](Host& h) { return DBDoInterfaceEx(nullptr, "app", "tok", 1, "{}", h.data(), h.size(), false); }, -2, -2,
         "传入服务id为空!"},
        {"DataExWithUserInputNegativeSize", 0,
         [](Host& h) { return DBDoInterfaceEx("svc", "app", "tok", 1, "{}", h.data(), -1, false); }, -3, -3,
         "内存地址小于16!"},
        {"DataExNullBuffer", 64,
         [](Host&) { return DBDoInterfaceEx("svc", "app", "tok", 1, "{}", nullptr, 64, true); }, -3, -3,
         "内存地址小于16!"},
        {"DataExNullToken", 64,
         [](Host& h) { return DBDoInterfaceEx("svc", "app", nullptr, 1, "{}", h.data(), h.size(), false); }, -2, -2,
         "传入token为空!"},
        {"ProgressNullWidgetAndCallback", 64,
         [](Host& h) { return DBDoProgressInterface("svc", "app", "tok", 1, "{}", h.data(), h.size(), nullptr, nullptr); },
         0, kUnchanged, "earlier", kAnswer},
        {"ProgressNullServiceId", 64,
         [](Host& h) { return DBDoProgressInterface(nullptr, "app", "tok", 1, "{}", h.data(), h.size(), nullptr, nullptr); },
         -2, -2, "传入服务id为空!"},
        {"ProgressNullBody", 64,
         [](Host& h) { return DBDoProgressInterface("svc", "app", "tok", 1, nullptr, h.data(), h.size(), nullptr, nullptr); },
         -3, -3, "内存地址小于16!"},
        {"ProgressNullBuffer", 64,
         [](Host&) { return DBDoProgressInterface("svc", "app", "tok", 1, "{}", nullptr, 64, nullptr, nullptr); },
         -3, -3, "内存地址小于16!"},
        {"ProgressEmptyToken", 64,
         [](Host& h) { return DBDoProgressInterface("svc", "app", "", 1, "{}", h.data(), h.size(), nullptr, nullptr); },
         -2, -2, "传入token为空!"},
    };
}

// These functions return a byte count, so success is 23, the size of kAnswer, and 0 stands for
// failure. The reason is in the record when an argument was refused (-2, -3 or -7). The rows with
// a 1 MiB URL also return 0 but expect the earlier record to stay, so a host cannot tell from the
// record alone that such a call failed.
std::vector<InputCase> fileCases()
{
    // DoGetHttpFileContent stores this same text, which speaks of the file size, for its own null
    // or empty URL. A change to the message therefore shows in the rows of both functions.
    const char* const badUrl = "获取网络文件大小，http地址非法!";
    // Here the refusal itself is what the record holds. The data, login and DBInit calls also
    // record -7 for a control character, but with their own general failure text.
    const char* const refused = "请求地址或票据含有控制字符，已拒绝发送!";
    return {
        {"FileSizeNullUrl", 0, [](Host&) { return DoGetHttpFileSize(nullptr); }, 0, -2, badUrl},
        {"FileSizeEmptyUrl", 0, [](Host&) { return DoGetHttpFileSize(""); }, 0, -2, badUrl},
        {"FileSizeMebibyteUrl", 0, [](Host& h) { return DoGetHttpFileSize(h.url(mebibyte()).c_str()); }, 0},
        {"FileSizeControlCharacter", 0, [](Host& h) { return DoGetHttpFileSize(h.url("f\r\nX: 1").c_str()); }, 0, -7,
         refused},
        {"FileSizeNotUtf8", 0, [](Host& h) { return DoGetHttpFileSize(h.url("\xff\xfe").c_str()); },
         static_cast<long long>(kAnswer.size())},
        {"FileContentNullUrl", 64, [](Host& h) { return DoGetHttpFileContent(nullptr, h.data(), h.size()); }, 0, -2,
         badUrl},
        {"FileContentEmptyUrl", 64, [](Host& h) { return DoGetHttpFileContent("", h.data(), h.size()); }, 0, -2,
         badUrl},
        {"FileContentNotUtf8", 64, [](Host& h) { return DoGetHttpFileContent(h.url("\xc3(").c_str(), h.data(), h.size()); },
         static_cast<long long>(kAnswer.size()), kUnchanged, "earlier", kAnswer},
        {"FileContentNullBuffer", 64, [](Host& h) { return DoGetHttpFileContent(h.url("f").c_str(), nullptr, 64); }, 0,
         -3, "获取网络文件，内存地址小于16!"},
        {"FileContentZeroSize", 0, [](Host& h) { return DoGetHttpFileContent(h.url("f").c_str(), h.data(), 0); }, 0, -3,
         "获取网络文件，内存地址小于16!"},
        {"FileContentNegativeSize", 0,
         [](Host& h) { return DoGetHttpFileContent(h.url("f").c_str(), h.data(), INT_MIN); }, 0, -3,
         "获取网络文件，内存地址小于16!"},
        {"FileContentMebibyteUrl", 64,
         [](Host& h) { return DoGetHttpFileContent(h.url(mebibyte()).c_str(), h.data(), h.size()); }, 0},
        {"FileContentControlCharacter", 64,
         [](Host& h) { return DoGetHttpFileContent(h.url("f\n").c_str(), h.data(), h.size()); }, 0, -7, refused},
    };
}

// The FTP functions report only through their result: the record stays.
std::vector<InputCase> ftpCases()
{
    // The expected result is 1 throughout, whether the call refuses its arguments or fails to
    // connect to the closed port. A row thus proves that the call returns, reports failure and
    // leaves the record alone, not at which step it stopped. The URL strings are temporaries that
    // live until the call's full expression ends, so their c_str() is valid for the whole call.
    return {
        {"CurlMemoryNullUser", 0, [](Host& h) { return DoCurlUploadFtpFileContent(nullptr, "pw", "x", 1, (h.ftp + "x").c_str()); }, 1},
        {"CurlMemoryNullPassword", 0, [](Host& h) { return DoCurlUploadFtpFileContent("u", nullptr, "x", 1, (h.ftp + "x").c_str()); }, 1},
        {"CurlMemoryNullUrl", 0, [](Host&) { return DoCurlUploadFtpFileContent("u", "pw", "x", 1, nullptr); }, 1},
        {"CurlMemoryNullDataWithALength", 0, [](Host& h) { return DoCurlUploadFtpFileContent("u", "pw", nullptr, 5, (h.ftp + "x").c_str()); }, 1},
        {"CurlMemoryNegativeLength", 0, [](Host& h) { return DoCurlUploadFtpFileContent("u", "pw", "x", INT_MIN, (h.ftp + "x").c_str()); }, 1},
        {"CurlMemoryEmptyUrl", 0, [](Host&) { return DoCurlUploadFtpFileContent("u", "pw", "x", 1, ""); }, 1},
        {"CurlMemoryUserWithCommand", 0, [](Host& h) { return DoCurlUploadFtpFileContent("u\r\nDELE a", "pw", "x", 1, (h.ftp + "x").c_str()); }, 1},
        {"CurlMemoryNotUtf8", 0, [](Host& h) { return DoCurlUploadFtpFileContent("\xff", "\xfe", "x", 1, (h.ftp + "\xff").c_str()); }, 1},
        {"CurlMemoryEmptyCredentials", 0, [](Host& h) { return DoCurlUploadFtpFileContent("", "", "x", 1, (h.ftp + "x").c_str()); }, 1},
        {"CurlFileNullUser", 0, [](Host& h) { return DoCurlUploadFtpFile(nullptr, "pw", "/etc/hostname", (h.ftp + "x").c_str()); }, 1},
        {"CurlFileNullPassword", 0, [](Host& h) { return DoCurlUploadFtpFile("u", nullptr, "/etc/hostname", (h.ftp + "x").c_str()); }, 1},
        {"CurlFileEmptyPath", 0, [](Host& h) { return DoCurlUploadFtpFile("u", "pw", "", (h.ftp + "x").c_str()); }, 1},
        {"CurlFileNotUtf8Path", 0, [](Host& h) { return DoCurlUploadFtpFile("u", "pw", "/tmp/\xff\xfe", (h.ftp + "x").c_str()); }, 1},
        {"CurlFileNullPath", 0, [](Host& h) { return DoCurlUploadFtpFile("u", "pw", nullptr, (h.ftp + "x").c_str()); }, 1},
        {"CurlFileNullUrl", 0, [](Host&) { return DoCurlUploadFtpFile("u", "pw", "/etc/hostname", nullptr); }, 1},
        {"CurlFileDirectory", 0, [](Host& h) { return DoCurlUploadFtpFile("u", "pw", "/tmp", (h.ftp + "x").c_str()); }, 1},
        {"CurlFileMebibytePath", 0, [](Host& h) { return DoCurlUploadFtpFile("u", "pw", mebibyte().c_str(), (h.ftp + "x").c_str()); }, 1},
        {"CurlDeleteNullUrl", 0, [](Host&) { return DoCurlDeleteFtpFile("u", "pw", nullptr); }, 1},
        {"CurlDeleteNullUser", 0, [](Host& h) { return DoCurlDeleteFtpFile(nullptr, "pw", (h.ftp + "x").c_str()); }, 1},
        {"CurlDeleteNullPassword", 0, [](Host& h) { return DoCurlDeleteFtpFile("u", nullptr, (h.ftp + "x").c_str()); }, 1},
        {"CurlDeleteNotUtf8", 0, [](Host& h) { return DoCurlDeleteFtpFile("\xff", "\xfe", (h.ftp + "d/\xff").c_str()); }, 1},
        {"CurlDeleteEmptyUrl", 0, [](Host&) { return DoCurlDeleteFtpFile("u", "pw", ""); }, 1},
        {"CurlDeleteNoSlash", 0, [](Host&) { return DoCurlDeleteFtpFile("u", "pw", "x"); }, 1},
        {"CurlDeleteEncodedCommand", 0, [](Host& h) { return DoCurlDeleteFtpFile("u", "pw", (h.ftp + "a%0d%0aDELE%20b").c_str()); }, 1},
        {"QtMemoryNullData", 0, [](Host& h) { return DoUploadFtpFileContent(nullptr, 4, (h.ftp + "x").c_str()); }, 1},
        {"QtMemoryZeroLength", 0, [](Host& h) { return DoUploadFtpFileContent("data", 0, (h.ftp + "x").c_str()); }, 1},
        {"QtMemoryNegativeLength", 0, [](Host& h) { return DoUploadFtpFileContent("data", -1, (h.ftp + "x").c_str()); }, 1},
        {"QtMemoryNullUrl", 0, [](Host&) { return DoUploadFtpFileContent("data", 4, nullptr); }, 1},
        {"QtMemoryEmptyUrl", 0, [](Host&) { return DoUploadFtpFileContent("data", 4, ""); }, 1},
        {"QtMemoryControlCharacter", 0, [](Host& h) { return DoUploadFtpFileContent("data", 4, (h.ftp + "x\r\nDELE y").c_str()); }, 1},
        {"QtMemoryRefusedConnection", 0, [](Host& h) { return DoUploadFtpFileContent("data", 4, (h.ftp + "x").c_str()); }, 1},
        {"QtMemoryNotUtf8Url", 0, [](Host& h) { return DoUploadFtpFileContent("data", 4, (h.ftp + "\xff").c_str()); }, 1},
        {"QtFileNullPath", 0, [](Host& h) { return DoUploadFtpFile(nullptr, (h.ftp + "x").c_str()); }, 1},
        {"QtFileEmptyPath", 0, [](Host& h) { return DoUploadFtpFile("", (h.ftp + "x").c_str()); }, 1},
        {"QtFileNullUrl", 0, [](Host&) { return DoUploadFtpFile("/etc/hostname", nullptr); }, 1},
        {"QtFileEmptyUrl", 0, [](Host&) { return DoUploadFtpFile("/etc/hostname", ""); }, 1},
        {"QtFileMissing", 0, [](Host& h) { return DoUploadFtpFile("/nonexistent/\xff", (h.ftp + "x").c_str()); }, 1},
    };
}

// DoWord2Pyjc returns 0 or 1 and records nothing. Plain letters come out as they went in, which is
// why the 1 MiB text is its own expected output. An empty text succeeds without touching the
// buffer, so a caller gets no terminator in that case.
std::vector<InputCase> pinyinCases()
{
    // The edges in numbers: 1048576 letters do not fit 1048576 bytes, because the terminator needs
    // one more; 1048577 is enough. Eight bytes are refused even for a single character whose
    // result is one letter, so a fixed minimum applies besides the text's length; 16 bytes are
    // accepted. In PinyinNotUtf8 the stray byte becomes U+FFFD, the three bytes EF BF BD, and the
    // character after it still gives its Z.
    return {
        {"PinyinNullText", 64, [](Host& h) { return DoWord2Pyjc(nullptr, h.data(), h.size()); }, 1},
        {"PinyinNullBuffer", 64, [](Host&) { return DoWord2Pyjc("中国", nullptr, 64); }, 1},
        {"PinyinEmptyText", 64, [](Host& h) { return DoWord2Pyjc("", h.data(), h.size()); }, 0},
        {"PinyinSizeEight", 8, [](Host& h) { return DoWord2Pyjc("中", h.data(), h.size()); }, 1},
        {"PinyinZeroSize", 0, [](Host& h) { return DoWord2Pyjc("中", h.data(), 0); }, 1},
        {"PinyinNegativeSize", 0, [](Host& h) { return DoWord2Pyjc("中", h.data(), INT_MIN); }, 1},
        {"PinyinMebibyteTextExactSize", 1 << 20, [](Host& h) { return DoWord2Pyjc(mebibyte().c_str(), h.data(), h.size()); }, 1},
        {"PinyinMebibyteTextOneMore", (1 << 20) + 1,
         [](Host& h) { return DoWord2Pyjc(mebibyte().c_str(), h.data(), h.size()); }, 0, kUnchanged, "earlier", mebibyte()},
        {"PinyinNotUtf8", 16, [](Host& h) { return DoWord2Pyjc("\xff" "中", h.data(), h.size()); }, 0, kUnchanged,
         "earlier", "\xEF\xBF\xBDZ"},
    };
}

// Shared by the six groups below. GoogleTest accepts only letters, digits and underscores in such
// a name and wants it unique within a group, so a new row must keep to both.
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

} // namespace

// The group name becomes the prefix of the full test name, as in
// Frame/HostInput.CodeRecordAndNoWriteOutsideTheBuffer/DBInitNull, so a filter can run one table
// alone. Prefixes must differ, as all groups share one suite.
INSTANTIATE_TEST_SUITE_P(Frame, HostInput, ::testing::ValuesIn(frameCases()), caseName);
INSTANTIATE_TEST_SUITE_P(DirectoryAndLogin, HostInput, ::testing::ValuesIn(directoryAndLoginCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Data, HostInput, ::testing::ValuesIn(dataCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Files, HostInput, ::testing::ValuesIn(fileCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Ftp, HostInput, ::testing::ValuesIn(ftpCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Pinyin, HostInput, ::testing::ValuesIn(pinyinCases()), caseName);

namespace {

// Service ids go into the URL as passed: what a "/", "?", "#" or ".." does
// to the request the service receives. The host chooses its ids; the request
// still goes to the service's own address, with the token the host gave.
struct ServiceIdCase
{
    const char* name;
    const char* serviceId;
    // The whole first line of the request without its line end. With client type "app" and kind 1
    // an ordinary id gives /<id>/app/Select, and the rows show how far a special character bends
    // that.
    std::string requestLine;
};
DOVED_PRINT_AS_NAME(ServiceIdCase)

class ServiceIdShape : public ::testing::TestWithParam<ServiceIdCase>
{
};

} // namespace

// Looks at what the service receives, not only at the result: the call succeeds for all these ids,
// because the server gives the same answer to any path.
TEST_P(ServiceIdShape, ReachesTheServiceAsAUrlPathAndQuery)
{
    MisbehavingServer server({MisbehavingServer::send(Http::ok(kAnswer))});
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    GuardedBuffer buffer(64);
    // The body carries a byte that is not UTF-8 on purpose, to set it against the id: in the URL
    // such a byte is replaced, in the body it must arrive unchanged.
    EXPECT_EQ(DBDoInterface(GetParam().serviceId, "app", "tok", 1, "{\"\xff\":0}", buffer.data(), buffer.size()), 0);
    EXPECT_TRUE(buffer.guardIntact());
    const auto heads = server.requestHeads();
    // DBInit sends a request of its own, so the data operation is the second one, index 1. This
    // has to be an ASSERT, since the lines after it index into the lists.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].substr(0, heads[1].find("\r\n")), GetParam().requestLine);
    EXPECT_EQ(server.requestBodies()[1], "{\"\xff\":0}"); // the body goes out byte for byte
}

// The id is parsed as part of the URL. In "a?b" all that follows the question mark, /app/Select
// included, turns into the query; in "a#b" it turns into a fragment, which is not sent, and only
// /a remains. An existing %2F is neither decoded to a slash nor encoded again to %252F, whereas a
// blank is encoded as %20. The byte 0xff first becomes U+FFFD and then its UTF-8 form, %EF%BF%BD.
INSTANTIATE_TEST_SUITE_P(
    Ids, ServiceIdShape,
    ::testing::Values(ServiceIdCase{"Slash", "a/b", "POST /a/b/app/Select HTTP/1.1"},
                      ServiceIdCase{"QuestionMark", "a?b", "POST /a?b/app/Select HTTP/1.1"},
                      ServiceIdCase{"Hash", "a#b", "POST /a HTTP/1.1"},
                      // Qt removes dot segments from the path before it sends it.
                      ServiceIdCase{"DotDot", "..", "POST /app/Select HTTP/1.1"},
                      ServiceIdCase{"DotDotSlash", "../../x", "POST /x/app/Select HTTP/1.1"},
                      ServiceIdCase{"Percent", "a%2Fb", "POST /a%2Fb/app/Select HTTP/1.1"},
                      ServiceIdCase{"Blank", "a b", "POST /a%20b/app/Select HTTP/1.1"},
                      ServiceIdCase{"NotUtf8", "\xff", "POST /%EF%BF%BD/app/Select HTTP/1.1"}),
    [](const auto& info) { return std::string(info.param.name); });
