// Answers for a large buffer, which the engine holds in a mapping instead of
// a plain array: at, under and over the limit in every form a peer sends
// them, zero bytes and envelope failures inside them, the strict copy rule
// and the caller's buffer untouched on every failure; each into a buffer
// the caller filled with a pattern and into a zero-filled one, which the
// engine receives a large answer into directly.
#include "dovEdIdeZerOrurovazo.h"
#include "misbehavingserver.h"
#include "net/answerbuffer.h"
#include "net/publicdef.h"
#include "reliabilityfixture.h"
#include "testutil.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using TestUtil::q;
using S = MisbehavingServer;

namespace {

const char kBody[] = "{\"q\":1}";
// Large enough that every answer here passes the plain array's size.
constexpr int kBuffer = 3 * 1024 * 1024;
// The longest answer that is still held for this buffer. It lies 65536 bytes above the buffer's
// size: 3145728 + 65536 = 3211264, the figure in the expected messages below.
const qint64 kLimit = AnswerLimit::ForBuffer(kBuffer);
static_assert(kBuffer > AnswerBuffer::kLargestPlain, "the answers are held in a mapping");

// Prefix and suffix frame the filler as a valid envelope with code 0. They take 15 and 2 bytes, so
// an answer built from them is never shorter than 17.
const std::string kPrefix = "{\"code\":0,\"d\":\"";
const std::string kSuffix = "\"}";

// How the client learns where the body ends: from a length in the head, from the closing
// connection, from chunk sizes, or from a closing connection after compressed data.
enum class Form { Announced, CloseDelimited, Chunked, Gzip };

struct FormCase
{
    const char* name;
    Form form;
};

// What the caller left in its buffer.
struct FillCase
{
    const char* name;
    char fill;
};

std::vector<FillCase> fillCases()
{
    return {{"", GuardedBuffer::kPattern}, {"IntoZeroes", '\0'}};
}

// A JSON answer of exactly length bytes (once inflated) in the given form.
MisbehavingServer::Script jsonAnswer(Form form, qint64 length)
{
    // An answer of 3145727 bytes gets 3145727 - 17 = 3145710 filler bytes. The subtraction is
    // unsigned, so a length under 17 would wrap round to a huge count.
    const uint64_t filler = static_cast<uint64_t>(length) - kPrefix.size() - kSuffix.size();
    GeneratedBody::Shape shape{kPrefix, 'z', filler, kSuffix, GeneratedBody::Encoding::Identity, false};
    std::string head = "HTTP/1.1 200 OK\r\n";
    switch (form) {
    case Form::Announced:
        head += "Content-Length: " + std::to_string(length) + "\r\n";
        break;
    case Form::CloseDelimited:
        head += "Connection: close\r\n";
        break;
    // The head and the shape must agree: the header announces chunks and the flag makes the
    // generator write them.
    case Form::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        shape.chunked = true;
        break;
    // No length is sent, so the head gives no hint of the size; the limit has to be applied to the
    // inflated bytes.
    case Form::Gzip:
        head += "Content-Encoding: gzip\r\nConnection: close\r\n";
        shape.encoding = GeneratedBody::Encoding::Gzip;
        break;
    }
    return {S::send(head + "\r\n"), S::generate(shape)};
}

bool holdsJsonAnswer(const GuardedBuffer& buffer, qint64 length)
{
    const std::string head = buffer.head(static_cast<size_t>(length) + 1);
    const size_t fillerEnd = head.size() - kSuffix.size() - 1;
    return head.compare(0, kPrefix.size(), kPrefix) == 0
        && head.find_first_not_of('z', kPrefix.size()) == fillerEnd
        && head.compare(fillerEnd, kSuffix.size(), kSuffix) == 0 && head.back() == buffer.fillByte();
}

// One size of answer against the buffer and the limit, and what each call
// makes of it.
struct SizeCase
{
    const char* name;
    qint64 length;
    int dataResult;                // DBDoInterface
    const char* serverListStored;  // DBGetServerList's stored text; nullptr: success
};

// Lengths on both sides of two borders. An answer must be shorter than the buffer, so equal length
// already gives -3. Up to the limit the message names the real length, as in 3145728<=3211264; one
// byte more and it says only that the limit was exceeded.
std::vector<SizeCase> sizeCases()
{
    return {
        {"UnderTheBuffer", kBuffer - 1, 0, nullptr},
        {"AtTheBuffer", kBuffer, -3, "获取服务失败，内存地址太小(3145728<=3145728)!"},
        {"AtTheLimit", kLimit, -3, "获取服务失败，内存地址太小(3145728<=3211264)!"},
        {"OverTheLimit", kLimit + 1, -3, "获取服务失败，内存地址太小(3145728<=超过3211264)!"},
    };
}

std::vector<FormCase> formCases()
{
    return {{"Announced", Form::Announced},
            {"CloseDelimited", Form::CloseDelimited},
            {"Chunked", Form::Chunked},
            {"Gzip", Form::Gzip}};
}

class HeldAnswerSize : public ::testing::TestWithParam<std::tuple<FormCase, SizeCase, FillCase>>
{
protected:
    // The server has to exist before DBInit is given its address. If DBInit fails, the fatal
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(q("dovEdIdeZerOrurovazo.answer.debug=false"));
        server = std::make_unique<MisbehavingServer>(jsonAnswer(std::get<0>(GetParam()).form, size().length));
        ASSERT_EQ(DBInit(server->baseUrl().c_str()), 0);
        SetHttpTimeOut(60000);
    }

    const SizeCase& size() const { return std::get<1>(GetParam()); }
    char fill() const { return std::get<2>(GetParam()).fill; }

    // Created in SetUp because its script depends on the parameters; it lives until the test ends.
    std::unique_ptr<MisbehavingServer> server;
};

std::string sizeCaseName(const ::testing::TestParamInfo<std::tuple<FormCase, SizeCase, FillCase>>& info)
{
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name + std::get<2>(info.param).name;
}

} // namespace

TEST_P(HeldAnswerSize, DataOperationCopiesOnlyWhatFits)
{
    GuardedBuffer buffer(kBuffer, fill());
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size()), size().dataResult);
    EXPECT_TRUE(buffer.guardIntact());
    if (size().dataResult == 0) {
        EXPECT_TRUE(holdsJsonAnswer(buffer, size().length));
        return;
    }
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(TestUtil::lastError().text, "服务调用失败，缓存太小!");
}

// The server list names the length it refused, or that it passed the limit.
TEST_P(HeldAnswerSize, ServerListTellsHeldFromRefused)
{
    GuardedBuffer buffer(kBuffer, fill());
    const int result = DBGetServerList(buffer.data(), buffer.size());
    EXPECT_TRUE(buffer.guardIntact());
    if (!size().serverListStored) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(holdsJsonAnswer(buffer, size().length));
        return;
    }
    EXPECT_EQ(result, -3);
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(TestUtil::lastError().text, size().serverListStored);
}

INSTANTIATE_TEST_SUITE_P(Answers, HeldAnswerSize,
                         ::testing::Combine(::testing::ValuesIn(formCases()), ::testing::ValuesIn(sizeCases()),
                                            ::testing::ValuesIn(fillCases())),
                         sizeCaseName);

namespace {

// What a large answer holds, and what the data operation makes of it.
struct ContentCase
{
    const char* name;
    std::string answer;
    int result;
    const char* stored; // nullptr: success, every byte copied
};
DOVED_PRINT_AS_NAME(ContentCase)

std::string filled(size_t count)
{
    return std::string(count, 'z');
}

std::vector<ContentCase> contentCases()
{
    // Each answer passes the plain array's size; none passes the buffer.
    const size_t large = 1200 * 1024;
    // A zero byte after the document is accepted and copied with all that follows; inside the
    // document it makes the JSON invalid, -101. A service's own code is returned as it is, 1005,
    // but the stored text is the library's and not the service's message. The longest answer has
    // 17 + 1 + 2 * 1228800 = 2457618 bytes, below the buffer's 3145728.
    return {
        {"ZeroByteAfterTheDocument", "{\"code\":0,\"d\":\"" + filled(large) + "\"}" + std::string(1, '\0') + filled(large),
         0, nullptr},
        {"ZeroByteInsideTheDocument",
         "{\"code\":0,\"d\":\"" + filled(large) + std::string(1, '\0') + filled(large) + "\"}", -101,
         "解析json文件错误！"},
        {"ServiceFailure", "{\"code\":1005,\"message\":\"no db\",\"d\":\"" + filled(large) + "\"}", 1005, "数据库不存在"},
        {"NoCode", "{\"d\":\"" + filled(large) + "\"}", -102, "解析json文件错误！返回没有code字段"},
        {"NotAnObject", "[0,\"" + filled(large) + "\"]", -103, "解析json对象错误！"},
        {"NotJson", filled(large), -101, "解析json文件错误！"},
    };
}

class HeldAnswerContent : public ::testing::TestWithParam<std::tuple<FormCase, ContentCase, FillCase>>
{
};

// Forms other than Chunked are sent by Http::ok. The chunked body is cut at a third, so 2457618
// bytes arrive as 819206 and 1638412, and the envelope has to be judged across the seam.
MisbehavingServer::Script rawAnswer(Form form, const std::string& body)
{
    if (form == Form::Chunked)
        return {S::send(Http::chunked({body.substr(0, body.size() / 3), body.substr(body.size() / 3)}))};
    return {S::send(Http::ok(body))};
}

} // namespace

TEST_P(HeldAnswerContent, EnvelopeAndZeroBytesJudgedBeforeAnythingIsCopied)
{
    QLoggingCategory::setFilterRules(q("dovEdIdeZerOrurovazo.answer.debug=false"));
    const ContentCase& c = std::get<1>(GetParam());
    MisbehavingServer server(rawAnswer(std::get<0>(GetParam()).form, c.answer));
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    GuardedBuffer buffer(kBuffer, std::get<2>(GetParam()).fill);

    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size()), c.result);

    EXPECT_TRUE(buffer.guardIntact());
    if (!c.stored) {
        EXPECT_TRUE(buffer.head(c.answer.size() + 1) == c.answer + buffer.fillByte());
        return;
    }
    EXPECT_TRUE(buffer.untouched());
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, c.result);
    EXPECT_EQ(error.text, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Answers, HeldAnswerContent,
                         ::testing::Combine(::testing::Values(FormCase{"Announced", Form::Announced},
                                                              FormCase{"Chunked", Form::Chunked}),
                                            ::testing::ValuesIn(contentCases()), ::testing::ValuesIn(fillCases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name
                                 + std::get<2>(info.param).name;
                         });

namespace {

// A large answer announced to fit a zero-filled buffer, cut after most of
// its body: part of it was received into the buffer already.
MisbehavingServer::Script cutAfter(size_t bodyBytes, std::vector<MisbehavingServer::Step> ending)
{
    MisbehavingServer::Script script{
        S::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBuffer - 1) + "\r\n\r\n" + kPrefix),
        S::fill('z', bodyBytes)};
    script.insert(script.end(), ending.begin(), ending.end());
    return script;
}

const GuardedBuffer* g_watchedBuffer = nullptr;
bool g_sawWrittenBytes = false;

void lookAtTheBuffer(QWidget*)
{
    g_sawWrittenBytes = !g_watchedBuffer->untouched();
}

} // namespace

TEST(HeldAnswerIntoZeroes, CutShortLeavesTheBufferZero)
{
    QLoggingCategory::setFilterRules(q("dovEdIdeZerOrurovazo.answer.debug=false"));
    MisbehavingServer server(cutAfter(2 * 1024 * 1024, {S::pause(50), S::reset()}));
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    GuardedBuffer buffer(kBuffer, '\0');
    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size()), 2);
    EXPECT_TRUE(buffer.untouched());
}

// The progress callback runs while the answer arrives: it never sees a
// byte of it in the host's buffer, which holds the whole answer afterwards.
TEST(HeldAnswerIntoZeroes, ProgressCallbackNeverSeesAPartlyWrittenBuffer)
{
    QLoggingCategory::setFilterRules(q("dovEdIdeZerOrurovazo.answer.debug=false"));
    const size_t first = 2 * 1024 * 1024;
    const uint64_t rest = static_cast<uint64_t>(kBuffer - 1) - kPrefix.size() - first - kSuffix.size();
    MisbehavingServer server(cutAfter(first, {S::pause(2600), S::fill('z', rest), S::send(kSuffix)}));
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(60000);
    GuardedBuffer buffer(kBuffer, '\0');
    g_watchedBuffer = &buffer;
    g_sawWrittenBytes = true;
    EXPECT_EQ(DBDoProgressInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size(), nullptr,
                                    lookAtTheBuffer),
              0);
    g_watchedBuffer = nullptr;
    EXPECT_FALSE(g_sawWrittenBytes);
    EXPECT_TRUE(holdsJsonAnswer(buffer, kBuffer - 1));
}
