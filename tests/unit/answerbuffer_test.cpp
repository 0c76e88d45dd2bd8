// Where the engine holds an answer's body: a plain array while it is small,
// a mapping once it is large (or announced large), the plain array alone
// where no mapping may be used; the body handed to the reply record and
// delivered into a caller's buffer, the mapping given back as it is copied.
#include "net/answerbuffer.h"
#include "net/publicdef.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kPlain = AnswerBuffer::kLargestPlain;

// One way a body arrives: its pieces in order. A piece is read into the
// room the buffer makes for it (and may come short of it, as a read from
// the reply can), or appended (as the inflater hands its output over).
struct Piece
{
    qint64 room;
    qint64 written;
    bool appended = false;
};

struct GrowthCase
{
    const char* name;
    AnswerBuffer::Storage storage;
    qint64 announced; // 0: no length announced
    std::vector<Piece> pieces;
    bool mapped;      // where the whole body ends up
};
DOVED_PRINT_AS_NAME(GrowthCase)

constexpr qint64 kLimit = 16 * kMiB;
constexpr auto kFitting = AnswerBuffer::Storage::Fitting;
constexpr auto kPlainOnly = AnswerBuffer::Storage::PlainOnly;

std::vector<GrowthCase> growthCases()
{
    return {
        {"SmallStaysPlain", kFitting, 0, {{1000, 1000}, {1000, 10}, {500, 500, true}}, false},
        {"UpToThePlainSizeStaysPlain", kFitting, 0, {{kPlain - 1, kPlain - 1}, {1, 1}}, false},
        {"PastThePlainSizeMovesIntoAMapping", kFitting, 0, {{700 * kKiB, 700 * kKiB}, {700 * kKiB, 700 * kKiB}}, true},
        {"AppendedPastThePlainSizeMovesToo", kFitting, 0, {{600 * kKiB, 600 * kKiB, true}, {600 * kKiB, 600 * kKiB, true}},
         true},
        {"AnnouncedLargeIsMappedFromItsFirstByte", kFitting, 3 * kMiB, {{100, 100}}, true},
        {"AnnouncedSmallStaysPlain", kFitting, 500 * kKiB, {{500 * kKiB, 500 * kKiB}}, false},
        {"LongerThanAnnouncedMovesToTheLimit", kFitting, 2 * kMiB,
         {{1536 * kKiB, 1536 * kKiB}, {1536 * kKiB, 1536 * kKiB}, {kMiB, kMiB, true}}, true},
        {"UpToTheLimit", kFitting, 0, {{kLimit - 1, kLimit - 1}, {1, 1, true}}, true},
        {"PlainOnlyStaysPlainWhenLarge", kPlainOnly, 3 * kMiB, {{2 * kMiB, 2 * kMiB}, {kMiB, kMiB, true}}, false},
    };
}

// Bytes that differ from place to place, so that a piece copied to the
// wrong offset shows.
char byteAt(qint64 offset)
{
    return static_cast<char>('a' + (offset * 7 + offset / 4093) % 26);
}

std::string expectedBody(const std::vector<Piece>& pieces)
{
    std::string body;
    for (const Piece& piece : pieces) {
        for (qint64 i = 0; i < piece.written; ++i)
            body += byteAt(static_cast<qint64>(body.size()));
    }
    return body;
}

void arrive(AnswerBuffer& buffer, const std::vector<Piece>& pieces)
{
    for (const Piece& piece : pieces) {
        std::string bytes;
        for (qint64 i = 0; i < piece.written; ++i)
            bytes += byteAt(buffer.size() + i);
        if (piece.appended) {
            buffer.Append(bytes.data(), piece.written);
        } else {
            char* const room = buffer.RoomAtEnd(piece.room);
            std::memcpy(room, bytes.data(), bytes.size());
            buffer.Grew(piece.written);
        }
    }
}

std::string held(const AnswerBuffer& buffer)
{
    return std::string(buffer.data(), static_cast<size_t>(buffer.size()));
}

// The pages of [data, data + size) that are resident (mincore).
size_t residentPages(const char* data, qint64 size)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages(static_cast<size_t>((size + page - 1) / page));
    if (::mincore(const_cast<char*>(data), static_cast<size_t>(size), pages.data()) != 0)
        return SIZE_MAX;
    size_t count = 0;
    for (unsigned char state : pages)
        count += state & 1;
    return count;
}

class AnswerGrowth : public ::testing::TestWithParam<GrowthCase>
{
};

} // namespace

TEST_P(AnswerGrowth, HeldWholeThenDeliveredExactly)
{
    const GrowthCase& c = GetParam();
    if (c.mapped && !AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    AnswerBuffer buffer(kLimit, c.storage);
    if (c.announced)
        buffer.Expect(c.announced);
    arrive(buffer, c.pieces);
    const std::string body = expectedBody(c.pieces);
    ASSERT_EQ(buffer.size(), static_cast<qint64>(body.size()));
    EXPECT_TRUE(held(buffer) == body);
    EXPECT_EQ(buffer.IsMapped(), c.mapped);

    stNAMReply reply;
    buffer.HandTo(reply);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_FALSE(buffer.IsMapped());
    ASSERT_EQ(reply.baBody.size(), static_cast<qint64>(body.size()));
    EXPECT_TRUE(reply.baBody.toStdString() == body);
    EXPECT_EQ(static_cast<bool>(reply.spBodyMapping), c.mapped);

    // Delivered with the byte after it untouched; the record keeps nothing.
    std::vector<char> destination = TestUtil::filled(body.size() + 1);
    MoveBodyInto(reply, destination.data());
    EXPECT_TRUE(std::string(destination.data(), body.size()) == body);
    EXPECT_EQ(destination.back(), '#');
    EXPECT_TRUE(reply.baBody.isEmpty());
    EXPECT_FALSE(reply.spBodyMapping);
}

INSTANTIATE_TEST_SUITE_P(Bodies, AnswerGrowth, ::testing::ValuesIn(growthCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerBuffer, ClearDropsTheBodyWhereverItLay)
{
    for (const qint64 size : {kKiB, 2 * kMiB}) {
        SCOPED_TRACE(size);
        AnswerBuffer buffer(kLimit);
        arrive(buffer, {{size, size}});
        buffer.Clear();
        EXPECT_EQ(buffer.size(), 0);
        EXPECT_FALSE(buffer.IsMapped());
        // It takes a body again after that.
        arrive(buffer, {{100, 100}});
        EXPECT_EQ(held(buffer), expectedBody({{100, 100}}));
    }
}

TEST(AnswerBuffer, DeliveredBodyIsGivenBackPageByPage)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    const qint64 size = 9 * kMiB + 123;
    AnswerMapping mapping(size);
    std::memset(mapping.data(), 'm', static_cast<size_t>(size));
    ASSERT_EQ(residentPages(mapping.data(), size), static_cast<size_t>(mapping.capacity() / ::sysconf(_SC_PAGESIZE)));

    std::vector<char> destination(static_cast<size_t>(size) + 1, '#');
    mapping.MoveOut(size, destination.data());

    EXPECT_EQ(std::string(destination.data(), static_cast<size_t>(size)), std::string(static_cast<size_t>(size), 'm'));
    EXPECT_EQ(destination.back(), '#');
    EXPECT_EQ(residentPages(mapping.data(), size), 0u);
}

TEST(AnswerBuffer, HugePagesHoldTheWholeCapacityFromAnAlignedStart)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    const qint64 size = 5 * kMiB + 123;
    AnswerMapping mapping(size, AnswerMapping::Pages::Huge);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mapping.data()) % (2 * kMiB), 0u);
    ASSERT_GE(mapping.capacity(), size);
    std::memset(mapping.data(), 'h', static_cast<size_t>(mapping.capacity()));

    std::vector<char> destination(static_cast<size_t>(size) + 1, '#');
    mapping.MoveOut(size, destination.data());
    EXPECT_EQ(std::string(destination.data(), static_cast<size_t>(size)), std::string(static_cast<size_t>(size), 'h'));
    EXPECT_EQ(destination.back(), '#');
}

TEST(AnswerBuffer, PreparingForWritingKeepsTheBytesAndCommitsTheWholePages)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    const long page = ::sysconf(_SC_PAGESIZE);
    AnswerMapping mapping(64 * page);
    char* const data = mapping.data();
    std::memset(data + 10 * page, 'k', static_cast<size_t>(page)); // one page the host already wrote

    // From inside page 1 to inside page 61: pages 2 to 60 wholly.
    AnswerMapping::PrepareForWriting(data + page + 100, 60 * page);

    EXPECT_EQ(std::string(data + 10 * page, static_cast<size_t>(page)), std::string(static_cast<size_t>(page), 'k'));
    EXPECT_EQ(std::string(data + 2 * page, 10), std::string(10, '\0'));
#ifdef MADV_POPULATE_WRITE
    EXPECT_EQ(residentPages(data + 2 * page, 59 * page), 59u);
    EXPECT_EQ(residentPages(data, page), 0u);
    EXPECT_EQ(residentPages(data + 62 * page, 2 * page), 0u);
#endif
}

TEST(AnswerBuffer, RecordCopiesShareTheMappedBody)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    stNAMReply copy;
    const std::string body = expectedBody({{3 * kMiB, 3 * kMiB}});
    {
        AnswerBuffer buffer(kLimit);
        arrive(buffer, {{3 * kMiB, 3 * kMiB}});
        stNAMReply reply;
        buffer.HandTo(reply);
        copy = reply;
    }
    // The first record and the buffer are gone; the copy's bytes are not.
    EXPECT_TRUE(copy.baBody.toStdString() == body);
}

TEST(AnswerBuffer, BodyReplacedInTheRecordIsDeliveredAsReplaced)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    AnswerBuffer buffer(kLimit);
    arrive(buffer, {{2 * kMiB, 2 * kMiB}});
    stNAMReply reply;
    buffer.HandTo(reply);
    reply.baBody = QByteArrayLiteral("replaced");
    std::vector<char> destination = TestUtil::filled(16);
    MoveBodyInto(reply, destination.data());
    EXPECT_EQ(std::string(destination.data(), 9), "replaced#");
}

// A mapping that cannot be made is memory that cannot be had, and the
// buffer is as it was.
TEST(AnswerBuffer, MappingThatCannotBeMadeIsOutOfMemory)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    constexpr qint64 kPastAnyAddressSpace = qint64(1) << 60;
    EXPECT_THROW(AnswerMapping{kPastAnyAddressSpace}, std::bad_alloc);

    AnswerBuffer buffer(kPastAnyAddressSpace);
    arrive(buffer, {{100, 100}});
    buffer.Expect(kPastAnyAddressSpace);
    EXPECT_THROW(buffer.RoomAtEnd(2 * kMiB), std::bad_alloc);
    EXPECT_EQ(held(buffer), expectedBody({{100, 100}}));
    EXPECT_FALSE(buffer.IsMapped());
}

// A body of unknown length reserves room for twice what it holds, never
// for its whole limit: a limit no system can reserve still takes a body of
// a few MiB, grown step by step with its bytes in place.
TEST(AnswerBuffer, UnknownLengthReservesTwiceWhatItHoldsNotTheLimit)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    constexpr qint64 kPastAnyAddressSpace = qint64(1) << 60;
    AnswerBuffer buffer(kPastAnyAddressSpace);
    std::vector<Piece> pieces;
    for (int i = 0; i < 12; ++i)
        pieces.push_back({700 * kKiB, 700 * kKiB, i % 2 == 1});
    arrive(buffer, pieces);
    EXPECT_TRUE(buffer.IsMapped());
    EXPECT_TRUE(held(buffer) == expectedBody(pieces));
}

// A large body received into the caller's buffer: only while it fits by
// the copy rule and every byte it replaces is zero. Delivered, the buffer
// holds the body and nothing past it changed; not delivered (a failure
// anywhere after the body came), the buffer is exactly as the caller left it.
struct CallerCase
{
    const char* name;
    qint64 callerSize;
    qint64 nonZeroAt; // a byte the caller left there, or -1
    std::vector<Piece> pieces;
    bool inCaller;    // where the whole body ends up
};
DOVED_PRINT_AS_NAME(CallerCase)

std::vector<CallerCase> callerCases()
{
    const std::vector<Piece> threeMiB = {{kMiB, kMiB}, {kMiB, kMiB}, {kMiB, kMiB / 2}, {kMiB, kMiB / 2, true}};
    return {
        {"LargeBodyLandsInTheBuffer", 8 * kMiB, -1, threeMiB, true},
        {"SmallBodyIsHeldAsAlways", 8 * kMiB, -1, {{1000, 1000}}, false},
        {"BodyThatFillsTheBufferIsNotAResultThere", 3 * kMiB, -1, threeMiB, false},
        {"BodyOneByteShortOfTheBufferLandsThere", 3 * kMiB + 1, -1, threeMiB, true},
        {"NonZeroByteUnderTheFirstPiecesKeepsTheBodyHeld", 8 * kMiB, 100, threeMiB, false},
        {"NonZeroByteUnderALaterPieceMovesTheBodyOut", 8 * kMiB, 2 * kMiB + 5, threeMiB, false},
        {"NonZeroBytePastTheBodyStaysAndTheBodyLands", 8 * kMiB, 3 * kMiB + 1, threeMiB, true},
    };
}

std::vector<char> callerBuffer(const CallerCase& c)
{
    std::vector<char> caller(static_cast<size_t>(c.callerSize), '\0');
    if (c.nonZeroAt >= 0)
        caller[static_cast<size_t>(c.nonZeroAt)] = '#';
    return caller;
}

class AnswerInCallerBuffer : public ::testing::TestWithParam<CallerCase>
{
};

TEST_P(AnswerInCallerBuffer, DeliveredThereOrHeldAndTheBufferAsLeftOtherwise)
{
    const CallerCase& c = GetParam();
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    const std::string body = expectedBody(c.pieces);
    for (const bool delivered : {true, false}) {
        SCOPED_TRACE(delivered ? "delivered" : "dropped");
        std::vector<char> caller = callerBuffer(c);
        const std::vector<char> left = caller;
        {
            stNAMReply reply;
            {
                AnswerBuffer buffer(kLimit, kFitting, {caller.data(), static_cast<int>(caller.size())});
                arrive(buffer, c.pieces);
                EXPECT_EQ(buffer.InCallerBuffer(), c.inCaller);
                EXPECT_TRUE(held(buffer) == body);
                buffer.HandTo(reply);
            }
            EXPECT_TRUE(reply.baBody.toStdString() == body);
            EXPECT_EQ(reply.baBody.constData() == caller.data(), c.inCaller);
            if (delivered && static_cast<qint64>(body.size()) < c.callerSize)
                MoveBodyInto(reply, caller.data());
        }
        if (delivered && static_cast<qint64>(body.size()) < c.callerSize) {
            EXPECT_TRUE(std::string(caller.data(), body.size()) == body);
            EXPECT_TRUE(std::equal(caller.begin() + static_cast<long>(body.size()), caller.end(),
                                   left.begin() + static_cast<long>(body.size())));
        } else {
            EXPECT_TRUE(caller == left);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, AnswerInCallerBuffer, ::testing::ValuesIn(callerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A body dropped on the way (past its limit, out of memory: Clear) leaves
// the caller's buffer zero, as it was.
TEST(AnswerBuffer, BodyClearedInTheCallerBufferLeavesItZero)
{
    if (!AnswerMapping::Available())
        GTEST_SKIP() << "no mappings on this system";
    std::vector<char> caller(static_cast<size_t>(8 * kMiB), '\0');
    AnswerBuffer buffer(kLimit, kFitting, {caller.data(), static_cast<int>(caller.size())});
    arrive(buffer, {{2 * kMiB, 2 * kMiB}});
    ASSERT_TRUE(buffer.InCallerBuffer());
    buffer.Clear();
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_TRUE(std::all_of(caller.begin(), caller.end(), [](char byte) { return byte == '\0'; }));
}
