// Answers of one to more than two gigabytes that the caller's buffer can
// take, or almost: delivered whole with their debug output (in pieces, never
// a second full copy), never resident twice on their way into the caller's
// buffer, refused when they cannot be held, and memory that cannot be had is
// a recorded failure after which the host goes on. A host text past 2 GiB
// for the pinyin conversion.
#include "dovEdIdeZerOrurovazo.h"
#include "misbehavingserver.h"
#include "net/answerbuffer.h"
#include "reliabilityfixture.h"
#include "testutil.h"

#include <QFile>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

using S = MisbehavingServer;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;
const char kBody[] = "{\"q\":1}";

// What Qt's network thread reads ahead of the host's thread on a loaded
// machine comes on top of the answer (seen: half a gigabyte). The faults
// these bounds catch are larger: a second copy of the answer, or an answer
// inflated without a limit.
constexpr uint64_t kReadAheadSlack = 1024 * 1024 * 1024;
constexpr uint64_t kBombSlack = 768 * 1024 * 1024;
const std::string kPrefix = "{\"code\":0,\"d\":\"";
const std::string kSuffix = "\"}";

GeneratedBody::Shape filledJson(uint64_t count, GeneratedBody::Encoding encoding = GeneratedBody::Encoding::Identity)
{
    return {kPrefix, 'z', count, kSuffix, encoding, false};
}

MisbehavingServer::Script announced(const GeneratedBody::Shape& body)
{
    return {S::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(GeneratedBody(body).plainSize())
                    + "\r\n\r\n"),
            S::generate(body)};
}

bool holdsTheAnswer(const GuardedBuffer& buffer, uint64_t fillerCount)
{
    const std::string head = buffer.head(kPrefix.size() + fillerCount + kSuffix.size() + 1);
    return head.compare(0, kPrefix.size(), kPrefix) == 0
        && std::all_of(head.begin() + static_cast<long>(kPrefix.size()),
                       head.end() - static_cast<long>(kSuffix.size() + 1), [](char c) { return c == 'z'; })
        && head.compare(head.size() - kSuffix.size() - 1, kSuffix.size(), kSuffix) == 0
        && head.back() == GuardedBuffer::kPattern;
}

// Counts what reaches Qt's debug output under the answer's category
// instead of printing gigabytes.
struct DebugOutput
{
    static inline uint64_t characters = 0;
    static inline uint64_t messages = 0;
    static inline uint64_t longestMessage = 0;

    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (!context.category || std::strcmp(context.category, "dovEdIdeZerOrurovazo.answer") != 0)
            return;
        characters += static_cast<uint64_t>(message.size());
        ++messages;
        longestMessage = std::max<uint64_t>(longestMessage, static_cast<uint64_t>(message.size()));
    }
};

// A caller's buffer as calloc gives a large one: fresh pages that become
// resident only when the call writes to them.
class FreshBuffer
{
public:
    explicit FreshBuffer(size_t size)
        : m_size(size)
        , m_data(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~FreshBuffer()
    {
        if (m_data != MAP_FAILED)
            ::munmap(m_data, m_size);
    }
    FreshBuffer(const FreshBuffer&) = delete;
    FreshBuffer& operator=(const FreshBuffer&) = delete;

    bool valid() const { return m_data != MAP_FAILED; }
    char* data() const { return static_cast<char*>(m_data); }

private:
    size_t m_size;
    void* m_data;
};

// -9 recorded, the buffer untouched, and the next call works.
void expectOutOfMemoryRecordedAndTheHostGoingOn(const GuardedBuffer& buffer)
{
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -9);
    EXPECT_EQ(error.text, "内存不足，调用未能完成!");
    EXPECT_EQ(buffer.head(16), std::string(16, GuardedBuffer::kPattern));
    std::vector<char> pinyin(16, '\0');
    EXPECT_EQ(DoWord2Pyjc("中国", pinyin.data(), 16), 0);
    EXPECT_STREQ(pinyin.data(), "ZG");
}

} // namespace

TEST(LargeAnswer, FitsItsBufferDeliveredWholeWithItsDebugOutputInPieces)
{
    const uint64_t filler = 1536 * kMiB;
    MisbehavingServer server(announced(filledJson(filler)));
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(0);
    GuardedBuffer buffer(static_cast<int>(kPrefix.size() + filler + kSuffix.size() + 1));
    qInstallMessageHandler(DebugOutput::handler);
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();

    const int result = DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size());

    const long peakGrowth = TestUtil::peakResidentKiB() - before;
    qInstallMessageHandler(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(holdsTheAnswer(buffer, filler));
    EXPECT_EQ(DebugOutput::characters, kPrefix.size() + filler + kSuffix.size());
    EXPECT_GT(DebugOutput::messages, 1u);
    EXPECT_LE(DebugOutput::longestMessage, 1024 * 1024u);
    // The answer held once (the buffer was the host's before the call), not
    // twice and never as UTF-16.
    if (TestUtil::kMemoryIsMeasurable) {
        EXPECT_LT(peakGrowth, static_cast<long>((filler + kReadAheadSlack) / 1024)) << "KiB " << peakGrowth;
    }
}

// The answer and its copy in a fresh buffer: were both resident at the end,
// the call's peak would pass twice the answer.
TEST(LargeAnswer, NeverResidentTwiceOnItsWayIntoAFreshBuffer)
{
    const uint64_t filler = kGiB;
    const uint64_t length = kPrefix.size() + filler + kSuffix.size();
    MisbehavingServer server(announced(filledJson(filler)));
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(0);
    QLoggingCategory::setFilterRules(QStringLiteral("dovEdIdeZerOrurovazo.answer.debug=false"));
    FreshBuffer buffer(length + 1);
    ASSERT_TRUE(buffer.valid());
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();

    ASSERT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), static_cast<int>(length + 1)), 0);

    const long peakGrowth = TestUtil::peakResidentKiB() - before;
    const char* const data = buffer.data();
    EXPECT_EQ(std::string(data, kPrefix.size()), kPrefix);
    EXPECT_EQ(std::count(data + kPrefix.size(), data + kPrefix.size() + filler, 'z'), static_cast<long>(filler));
    EXPECT_EQ(std::string(data + kPrefix.size() + filler, kSuffix.size() + 1), kSuffix + '\0');
    if (TestUtil::kMemoryIsMeasurable) {
        EXPECT_LT(peakGrowth, static_cast<long>((length + length / 2) / 1024)) << "KiB " << peakGrowth;
    }
}

// The same at the mapping itself, with no network thread beside it: the
// copy and what is left of the body together stay within a step or two of
// the body alone, and none of the body stays resident.
TEST(AnswerMapping, MovedOutStepByStepIntoAFreshBuffer)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    const qint64 size = 512 * static_cast<qint64>(kMiB) + 4321;
    AnswerMapping mapping(size);
    std::memset(mapping.data(), 'm', static_cast<size_t>(size));
    FreshBuffer destination(static_cast<size_t>(size));
    ASSERT_TRUE(destination.valid());
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();
    const long residentBefore = TestUtil::residentKiB();

    mapping.MoveOut(size, destination.data());

    const long peakGrowth = TestUtil::peakResidentKiB() - before;
    const long residentGrowth = TestUtil::residentKiB() - residentBefore;
    EXPECT_EQ(std::count(destination.data(), destination.data() + size, 'm'), size);
    if (TestUtil::kMemoryIsMeasurable) {
        EXPECT_LT(peakGrowth, 16 * 1024) << "KiB " << peakGrowth;
        EXPECT_LT(residentGrowth, 16 * 1024) << "KiB " << residentGrowth;
    }
}

TEST(LargeAnswer, PastWhatCanBeHeldRefusedForTheLargestBuffer)
{
    const uint64_t filler = 2200 * kMiB;
    MisbehavingServer server(announced(filledJson(filler)));
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(0);
    GuardedBuffer buffer(INT_MAX);
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();

    EXPECT_EQ(DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size()), -3);

    const long peakGrowth = TestUtil::peakResidentKiB() - before;
    EXPECT_EQ(TestUtil::lastError().text, "服务调用失败，缓存太小!");
    EXPECT_EQ(buffer.head(16), std::string(16, GuardedBuffer::kPattern));
    if (TestUtil::kMemoryIsMeasurable) {
        EXPECT_LT(peakGrowth, static_cast<long>((2 * kGiB + kReadAheadSlack) / 1024)) << "KiB " << peakGrowth;
    }
}

TEST(LargeAnswer, CompressionBombStopsAtABigBuffer)
{
    MisbehavingServer server({S::send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n"),
                              S::generate(filledJson(3 * kGiB, GeneratedBody::Encoding::Gzip))},
                             0);
    GuardedBuffer buffer(static_cast<int>(kGiB));
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();

    EXPECT_EQ(DoGetHttpFileContent((server.baseUrl() + "file").c_str(), buffer.data(), buffer.size()), 0);

    const long peakGrowth = TestUtil::peakResidentKiB() - before;
    const auto error = TestUtil::lastError();
    EXPECT_EQ(error.code, -3);
    EXPECT_EQ(error.text, "获取网络文件失败，缓存太小!");
    EXPECT_EQ(buffer.head(16), std::string(16, GuardedBuffer::kPattern));
    if (TestUtil::kMemoryIsMeasurable) {
        EXPECT_LT(peakGrowth, static_cast<long>((kGiB + kBombSlack) / 1024)) << "KiB " << peakGrowth;
    }
}

// A login answer reads as text, and Qt 5's text holds less than 2^30
// characters: an answer past that cannot be read, and says so.
TEST(LargeAnswer, LoginPastWhatTextCanHoldIsARecordedFailure)
{
    const uint64_t filler = 1200 * kMiB;
    const std::string head = "{\"token\":\"t\",\"d\":\"";
    MisbehavingServer server({S::send("HTTP/1.1 200 OK\r\nContent-Length: "
                                      + std::to_string(head.size() + filler + kSuffix.size()) + "\r\n\r\n" + head),
                              S::fill('z', filler), S::send(kSuffix)});
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(0);
    GuardedBuffer buffer(static_cast<int>(filler + 1024));

    EXPECT_EQ(DBLogin("", "svc", "app", buffer.data(), buffer.size()), -9);

    expectOutOfMemoryRecordedAndTheHostGoingOn(buffer);
}

#if !defined(DOVED_ADDRESS_SANITIZER)
// The process's address space capped at what it has mapped now and room
// bytes more, until lifted (at the latest with the cap).
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap(qint64 room)
    {
        QFile status(QStringLiteral("/proc/self/statm"));
        if (::getrlimit(RLIMIT_AS, &m_original) != 0 || !status.open(QIODevice::ReadOnly))
            return;
        const qint64 mappedBytes = status.readAll().split(' ').first().toLongLong() * ::sysconf(_SC_PAGESIZE);
        rlimit capped = m_original;
        capped.rlim_cur = static_cast<rlim_t>(mappedBytes + room);
        m_set = ::setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap() { lift(); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

    bool isSet() const { return m_set; }
    bool lift()
    {
        if (!m_set)
            return true;
        m_set = ::setrlimit(RLIMIT_AS, &m_original) != 0;
        return !m_set;
    }

private:
    rlimit m_original{};
    bool m_set = false;
};

// Memory that cannot be had while the answer arrives: the address space is
// capped so that the answer cannot be held beside the host's buffer.
TEST(LargeAnswer, MemoryThatCannotBeHadIsARecordedFailureAndTheHostGoesOn)
{
    const uint64_t filler = 768 * kMiB;
    MisbehavingServer server(announced(filledJson(filler)), 2);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    SetHttpTimeOut(0);
    GuardedBuffer buffer(static_cast<int>(filler + kMiB));
    std::vector<char> small(64, '\0');
    // One call first, so that what stays for the process is in place.
    ASSERT_EQ(DBGetServerList(small.data(), 64), 0);

    AddressSpaceCap cap(256 * kMiB);
    ASSERT_TRUE(cap.isSet());

    const int result = DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size());

    ASSERT_TRUE(cap.lift());
    EXPECT_EQ(result, -9);
    expectOutOfMemoryRecordedAndTheHostGoingOn(buffer);
}
#endif

#if !defined(DOVED_ADDRESS_SANITIZER)
// Where every mapping counts against the address space, a chunked answer of
// a few MiB for a large buffer is taken as one of the same size that
// announces its length: its room grows with it, up to twice its size, and
// is never the buffer's whole size at once.
TEST(LargeAnswer, ChunkedAnswerUnderAnAddressSpaceCapNeedsNoRoomForTheWholeBuffer)
{
    const uint64_t filler = 2 * kMiB;
    GeneratedBody::Shape body = filledJson(filler);
    body.chunked = true;
    MisbehavingServer server({S::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), S::generate(body)}, 2);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    // The host's 1 GiB buffer is mapped before the cap; its pages stay
    // untouched but those the answer fills.
    GuardedBuffer buffer(static_cast<int>(1024 * kMiB));
    std::vector<char> small(64, '\0');
    ASSERT_EQ(DBGetServerList(small.data(), 64), 0);

    AddressSpaceCap cap(256 * kMiB);
    ASSERT_TRUE(cap.isSet());

    const int result = DBDoInterface("svc", "app", "tok", 1, kBody, buffer.data(), buffer.size());

    ASSERT_TRUE(cap.lift());
    EXPECT_EQ(result, 0) << TestUtil::lastError().text;
    EXPECT_TRUE(holdsTheAnswer(buffer, filler));
}
#endif

// A host text past 2 GiB cannot be converted: refused, never read past.
TEST(LargeText, PinyinOfATextPastTwoGiBIsRefused)
{
    std::string text(2200 * kMiB, 'a');
    std::vector<char> buffer(64, '#');
    EXPECT_EQ(DoWord2Pyjc(text.c_str(), buffer.data(), static_cast<int>(buffer.size())), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, '#'));
}
