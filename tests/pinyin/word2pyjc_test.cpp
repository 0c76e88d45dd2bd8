// DoWord2Pyjc as a host calls it: what each kind of text becomes, the buffer
// rules, the log lines and the untouched last-error record.
#include "dovEdIdeZerOrurovazo.h"
#include "pinyin/word2pyjc.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using TestUtil::q;

namespace {

struct ConversionCase
{
    const char* name;
    std::string text;     // UTF-8 as the host passes it
    std::string expected; // UTF-8 result bytes
};

// Only code points from U+4E00 to U+9FA5 become a letter; everything else passes through, apart
// from malformed bytes, which come out as U+FFFD. The rows at U+9FA5 and U+9FA6 pin the upper edge
// of that range.
const ConversionCase kConversions[] = {
    {"TwoCharacters", "中国", "ZG"},
    {"MixedLatinBlanksDigits", "Qt 5 汉字 abc-09", "Qt 5 HZ abc-09"},
    {"SeveralReadingsOneLetter", "行长重乐", "HZZL"},
    {"LastOfTheRange", "龥", "Y"},
    {"FirstAfterTheRange", "\xE9\xBE\xA6", "\xE9\xBE\xA6"},      // U+9FA6
    {"ExtensionABeforeTheRange", "㐀䷿", "㐀䷿"},                  // U+3400, U+4DFF
    {"CompatibilityIdeograph", "\xEF\xA4\x80", "\xEF\xA4\x80"},  // U+F900
    {"FullWidthPunctuation", "中，（国）！", "Z，（G）！"},
    {"BeyondTheBasicPlane", "𠀀中😀", "𠀀Z😀"},                   // both surrogates kept
    {"MalformedByte", "a\xFF" "中", "a\xEF\xBF\xBD" "Z"},         // U+FFFD's three bytes
    // Qt replaces each byte of a sequence cut off by the end of the text;
    // nothing of it may be dropped.
    {"TruncatedSequence", "中\xE4\xB8", "Z\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"Placeholders", "%1中%2", "%1Z%2"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ConversionCase.
void PrintTo(const ConversionCase& conversion, std::ostream* out)
{
    *out << conversion.name;
}

class Conversion : public ::testing::TestWithParam<ConversionCase>
{
};

// Reads the result up to the first zero byte. DoWord2Pyjc writes no terminator, so the caller must
// pass a zero-filled buffer that is longer than the expected result.
std::string convert(const std::string& text, std::vector<char>& buffer)
{
    const int result = DoWord2Pyjc(text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_EQ(result, 0);
    return std::string(buffer.data());
}

} // namespace

TEST_P(Conversion, ResultBytes)
{
    std::vector<char> buffer(256, '\0');
    EXPECT_EQ(convert(GetParam().text, buffer), GetParam().expected);
}

// Lengths are compared in UTF-16 units, not characters: "𠀀中😀" is 2 + 1 + 2 = 5 units and must
// still be 5 after 中 becomes Z.
TEST_P(Conversion, OneUtf16UnitForEachUnit)
{
    const QString text = q(GetParam().text);
    EXPECT_EQ(CWord2Pyjc::ToChineseSpell(text).size(), text.size());
}

INSTANTIATE_TEST_SUITE_P(Word2Pyjc, Conversion, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) {
                             // The row name becomes part of the test name, so it must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(Word2Pyjc, ConvertingLeavesTheCallersStringAlone)
{
    const QString original = q("中国");
    QString shared = original; // shares the data with original
    // QString shares its data between copies, so a conversion that wrote in place without
    // detaching would change both strings checked below.
    EXPECT_EQ(CWord2Pyjc::ToChineseSpell(shared), QStringLiteral("ZG"));
    EXPECT_EQ(shared, q("中国"));
    EXPECT_EQ(original, q("中国"));
    EXPECT_TRUE(CWord2Pyjc::ToChineseSpell(QString()).isEmpty());
}

TEST(Word2Pyjc, CopiesWithoutTerminatingZero)
{
    // Nine bytes is the smallest size accepted. Two letters are copied and the seven fill
    // characters after them must survive, which shows that no zero is added.
    std::vector<char> buffer = TestUtil::filled(9);
    EXPECT_EQ(DoWord2Pyjc("中国", buffer.data(), 9), 0);
    EXPECT_EQ(std::string(buffer.data(), 9), "ZG#######");
}

TEST(Word2Pyjc, ResultMustBeShorterThanTheBuffer)
{
    DBInit(""); // loads the log library
    std::vector<char> buffer = TestUtil::filled(9);
    EXPECT_EQ(DoWord2Pyjc("一二三四五六七八", buffer.data(), 9), 0); // 8 letters
    EXPECT_EQ(std::string(buffer.data(), 9), "YESSWLQB#");
    // Has to come before the second call, which logs this very message.
    EXPECT_FALSE(TestLog::texts(2).contains(q("汉字拼音简称：缓存太小!")));

    buffer = TestUtil::filled(9);
    // Nine letters in nine bytes are refused although they would fit exactly, and nothing is
    // copied, not even a part.
    EXPECT_EQ(DoWord2Pyjc("一二三四五六七八九", buffer.data(), 9), 1); // 9 letters
    EXPECT_EQ(std::string(buffer.data(), 9), "#########");
    EXPECT_TRUE(TestLog::texts(2).contains(q("汉字拼音简称：缓存太小!")));
}

TEST(Word2Pyjc, BufferOfEightBytesOrLessRefused)
{
    DBInit("");
    // Size 8 is refused even though the one-letter result would fit, so the limit applies to the
    // buffer and not to the result. Each of the four sizes logs the message once, hence the count
    // of 4 below.
    for (int size : {8, 1, 0, -1}) {
        std::vector<char> buffer = TestUtil::filled(16);
        EXPECT_EQ(DoWord2Pyjc("a", buffer.data(), size), 1) << size;
        EXPECT_EQ(std::string(buffer.data(), 16), std::string(16, '#')) << size;
    }
    EXPECT_EQ(TestLog::texts(2).count(q("汉字拼音简称：内存地址太小!")), 4);
    // Refused before the text is looked at.
    EXPECT_FALSE(TestLog::texts(1).contains(QStringLiteral("a")));
}

TEST(Word2Pyjc, NullPointersRefused)
{
    DBInit("");
    std::vector<char> buffer = TestUtil::filled(16);
    EXPECT_EQ(DoWord2Pyjc(nullptr, buffer.data(), 16), 1);
    EXPECT_EQ(DoWord2Pyjc("中", nullptr, 16), 1);
    // Size 0 would be refused as well, so the message logged for this call shows which check ran
    // first.
    EXPECT_EQ(DoWord2Pyjc(nullptr, nullptr, 0), 1); // the pointers are checked first
    EXPECT_EQ(std::string(buffer.data(), 16), std::string(16, '#'));
    EXPECT_EQ(TestLog::texts(2).count(q("汉字拼音简称：文本内容为空!")), 3);
    EXPECT_FALSE(TestLog::texts(2).contains(q("汉字拼音简称：内存地址太小!")));
}

TEST(Word2Pyjc, EmptyTextCopiesNothing)
{
    DBInit("");
    std::vector<char> buffer = TestUtil::filled(9);
    EXPECT_EQ(DoWord2Pyjc("", buffer.data(), 9), 0);
    EXPECT_EQ(std::string(buffer.data(), 9), "#########");
    // An empty text is a success with nothing to copy, unlike a null pointer, which is refused
    // with this message.
    EXPECT_FALSE(TestLog::contains(q("汉字拼音简称：文本内容为空!")));
}

TEST(Word2Pyjc, LogsTheTextAndTheOutcome)
{
    DBInit("");
    std::vector<char> buffer(64, '\0');
    ASSERT_EQ(DoWord2Pyjc("%1拼音%2", buffer.data(), 64), 0);
    EXPECT_TRUE(TestLog::texts(1).contains(q("%1拼音%2")));
    // The host's own placeholders stay as they are.
    EXPECT_TRUE(TestLog::texts(6).contains(q("汉字拼音简称：%1拼音%2，%1PY%2")));
    const int text = TestLog::find(q("%1拼音%2"));
    const int outcome = TestLog::find(q("汉字拼音简称："));
    // Without this check a negative position, meaning no such line, would also pass the order
    // check below.
    EXPECT_GE(text, 0);
    EXPECT_LT(text, outcome);
}

TEST(Word2Pyjc, LastErrorRecordUntouched)
{
    // Puts a known error in the record, so that a conversion that cleared or replaced it would
    // show up in the comparison at the end.
    DBInit(""); // records -4
    const TestUtil::LastErrorRecord before = TestUtil::lastError();
    ASSERT_EQ(before.code, -4);

    std::vector<char> buffer = TestUtil::filled(16);
    EXPECT_EQ(DoWord2Pyjc("中国", buffer.data(), 16), 0);
    EXPECT_EQ(DoWord2Pyjc(nullptr, buffer.data(), 16), 1);
    EXPECT_EQ(DoWord2Pyjc("中国", buffer.data(), 8), 1);
    // The calls cover success and each kind of refusal: null text, a buffer of 8 bytes, and a
    // result of 9 letters for 9 bytes.
    EXPECT_EQ(DoWord2Pyjc("一二三四五六七八九", buffer.data(), 9), 1);

    const TestUtil::LastErrorRecord after = TestUtil::lastError();
    EXPECT_EQ(after.result, before.result);
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.text, before.text);
}
