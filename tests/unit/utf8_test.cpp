// The one reading of well-formed UTF-8 that the answer reader and the pinyin
// conversion share: what it accepts is exactly what Qt decodes and encodes
// back to the same bytes, one sequence at a time.
#include "net/utf8.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {

int lengthOf(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return Utf8::WellFormedSequenceLength(p, p + bytes.size());
}

struct SequenceCase
{
    const char* name;
    std::string bytes;
    int length;
};
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class Utf8Sequence : public ::testing::TestWithParam<SequenceCase>
{
};

} // namespace

TEST_P(Utf8Sequence, LengthOfTheSequenceAtTheStart)
{
    EXPECT_EQ(lengthOf(GetParam().bytes), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Utf8Sequence,
    ::testing::Values(SequenceCase{"Ascii", "a", 1}, SequenceCase{"Zero", std::string(1, '\0'), 1},
                      SequenceCase{"TwoBytes", "\xC3\xA9", 2}, SequenceCase{"ThreeBytes", "\xE4\xB8\xAD", 3},
                      SequenceCase{"FourBytes", "\xF0\x9F\x98\x80", 4},
                      SequenceCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", 4},
                      SequenceCase{"PastU10FFFF", "\xF4\x90\x80\x80", 0},
                      SequenceCase{"OverlongTwo", "\xC0\xAF", 0}, SequenceCase{"OverlongTwoC1", "\xC1\xBF", 0},
                      SequenceCase{"OverlongThree", "\xE0\x80\xAF", 0},
                      SequenceCase{"OverlongFour", "\xF0\x80\x80\xAF", 0},
                      SequenceCase{"Surrogate", "\xED\xA0\x80", 0}, SequenceCase{"LastBeforeSurrogates", "\xED\x9F\xBF", 3},
                      SequenceCase{"LoneContinuation", "\x80", 0}, SequenceCase{"CutShort", "\xE4\xB8", 0},
                      SequenceCase{"ContinuationMissing", "\xE4\x41\xAD", 0}, SequenceCase{"LeadF5", "\xF5\x80\x80\x80", 0},
                      SequenceCase{"LeadFF", "\xFF", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every two- and three-byte sequence, and four-byte ones across the planes:
// accepted exactly when Qt's decoding encodes back to the same bytes. (Qt
// drops a byte order mark at the start of a text: the callers look for one
// there themselves.)
TEST(Utf8Sequence, AcceptsExactlyWhatQtRoundTrips)
{
    const auto check = [](const std::string& bytes) {
        const QString decoded = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
        const bool byteOrderMark = bytes == "\xEF\xBB\xBF";
        const bool roundTrips =
            byteOrderMark || decoded.toUtf8() == QByteArray(bytes.data(), static_cast<int>(bytes.size()));
        const bool accepted = lengthOf(bytes) == static_cast<int>(bytes.size());
        if (accepted != roundTrips)
            ADD_FAILURE() << "bytes " << ::testing::PrintToString(bytes) << " accepted " << accepted;
    };
    for (int a = 0x80; a <= 0xFF; ++a)
        for (int b = 0; b <= 0xFF; ++b)
            check({static_cast<char>(a), static_cast<char>(b)});
    for (int a = 0xE0; a <= 0xEF; ++a)
        for (int b = 0x80; b <= 0xBF; ++b)
            for (int c = 0; c <= 0xFF; c += 3)
                check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c | 0x80)});
    for (int a = 0xF0; a <= 0xF7; ++a)
        for (int b = 0x80; b <= 0xBF; b += 5)
            check({static_cast<char>(a), static_cast<char>(b), '\x80', '\xBF'});
}
