// The envelope reader against the straightforward reading (decode up to the
// first zero byte, re-encode, parse the whole document with QJsonDocument):
// shape, code and message must agree on every input, the tricky ones above
// all.
#include "client/answerenvelope.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#if defined(DOVED_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using Shape = AnswerEnvelope::Shape;

const char* shapeName(Shape shape)
{
    switch (shape) {
    case Shape::NotJson: return "not JSON";
    case Shape::NotObject: return "not an object";
    case Shape::NoCode: return "no code";
    case Shape::HasCode: return "code";
    }
    // Reached only by a value outside the four enumerators. Without a default label the compiler
    // can still warn about a shape missing from the switch.
    return "?";
}

// Shows the three properties that are compared, so that a failure message tells which of them
// differ.
std::string describe(const AnswerEnvelope& envelope)
{
    return std::string(shapeName(envelope.shape())) + " " + std::to_string(envelope.code()) + " message \""
        + envelope.message().toStdString() + "\"";
}

// Keeps failure messages readable for answers that are binary or megabytes long: at most 120 bytes
// are shown, and the full size is added only when something was cut.
std::string printable(const QByteArray& bytes)
{
    const int shown = static_cast<int>(std::min<qsizetype>(bytes.size(), 120));
    std::string text;
    for (int i = 0; i < shown; ++i) {
        // Goes through unsigned char because a plain char may be negative: 0xE4 would then be
        // widened to 0xFFFFFFE4 and print eight digits instead of \xE4.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            // The escape takes four characters and a terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return bytes.size() > shown ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

::testing::AssertionResult readsAsParsed(const QByteArray& answer);

// Under clang 14's LeakSanitizer, Qt 5.15.8 (Debian 12) leaves two 24-byte
// blocks that QJsonDocument::fromJson allocated for some of the malformed
// answers below unreferenced at exit; nothing is unreferenced while the
// process runs, and neither Qt 5.15.15 nor GCC 12's runtime shows them.
// What Qt itself allocates while these answers are read is not checked for
// leaks; the envelope's own reading is, by every other test of it.
::testing::AssertionResult readsMutatedAsParsed(const QByteArray& answer)
{
#if defined(DOVED_ADDRESS_SANITIZER) && QT_VERSION < QT_VERSION_CHECK(5, 15, 15)
    // Works by scope: leak tracking on this thread is off until the return, which covers both
    // readings made inside readsAsParsed.
    const __lsan::ScopedDisabler qtsOwnBlocks;
#endif
    return readsAsParsed(answer);
}

::testing::AssertionResult readsAsParsed(const QByteArray& answer)
{
    // Both readings start from the same bytes and must be equal as whole envelopes; on a
    // difference the message gives the answer and both results.
    const AnswerEnvelope read = AnswerEnvelope::Read(answer);
    const AnswerEnvelope parsed = AnswerEnvelope::Parse(answer);
    if (read == parsed)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << printable(answer) << "\n  read:   " << describe(read)
                                         << "\n  parsed: " << describe(parsed);
}

// An answer with the shape and code it must yield. There is no expected message: that is checked
// only by comparing the two readings.
struct Case
{
    const char* name;
    QByteArray answer;
    Shape shape;
    // Also the value expected of every shape that has no code, so those rows leave it out.
    int code = 0;
};

// Each case: the reader agrees with the straightforward reading, and that
// reading gives what the case expects (so a case tests what it says).
void expectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(readsAsParsed(c.answer));
        // Checking one reading is enough here, because the line above has already compared it with
        // the other.
        const AnswerEnvelope parsed = AnswerEnvelope::Parse(c.answer);
        EXPECT_EQ(parsed.shape(), c.shape) << describe(parsed);
        EXPECT_EQ(parsed.code(), c.code) << describe(parsed);
    }
}

// Takes the length explicitly so that zero bytes survive; construction from a bare C string would
// stop at the first.
QByteArray bytes(const char* text, size_t length)
{
    return QByteArray(text, static_cast<int>(length));
}

// Balanced arrays around the inner text: depth 3 with "1" gives [[[1]]].
QByteArray nested(int depth, const QByteArray& inner = QByteArray())
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// Goes through QString, which holds code points above U+FFFF as surrogate pairs. Surrogates
// themselves must not be passed, since they have no UTF-8 form.
QByteArray utf8Of(char32_t codePoint)
{
    const QString text = QString::fromUcs4(&codePoint, 1);
    return text.toUtf8();
}

} // namespace

TEST(EnvelopeEquivalence, ZeroBytesEndTheText)
{
    // Where the zero falls decides the result: after the closing brace the 10 bytes before it are
    // a complete object, anywhere earlier the rest is cut off and does not parse. The split
    // literal "\0" "2}" keeps the 2 from becoming part of the octal escape.
    expectCases({
        {"zero after the object", bytes("{\"code\":5}\0tail\xFF", 16), Shape::HasCode, 5},
        {"zero inside a string", bytes("{\"code\":5,\"message\":\"a\0b\"}", 27), Shape::NotJson},
        {"zero first", bytes("\0{\"code\":1}", 11), Shape::NotJson},
        {"zero inside a number", bytes("{\"code\":1\0" "2}", 12), Shape::NotJson},
        {"only zeros", QByteArray(8, '\0'), Shape::NotJson},
        {"empty", QByteArray(), Shape::NotJson},
    });
}

// A replacement character is ordinary text inside a message or a name, but an error between tokens
// or after the object. A BOM is accepted at the very start only; between members it breaks the
// syntax, and within a message it is text.
TEST(EnvelopeEquivalence, MalformedUtf8IsReadAsReplacementCharacters)
{
    // Raw, these bytes are not UTF-8 and QJsonDocument refuses them; decoded
    // they become U+FFFD and the answer parses.
    expectCases({
        {"invalid byte in message", "{\"code\":3,\"message\":\"\xFF\"}", Shape::HasCode, 3},
        {"overlong form", "{\"code\":3,\"message\":\"\xC0\x80\"}", Shape::HasCode, 3},
        {"surrogate bytes", "{\"code\":3,\"message\":\"\xED\xA0\x80\"}", Shape::HasCode, 3},
        {"above U+10FFFF", "{\"code\":3,\"message\":\"\xF4\x90\x80\x80\"}", Shape::HasCode, 3},
        {"lone continuation", "{\"code\":3,\"message\":\"a\x80z\"}", Shape::HasCode, 3},
        {"truncated sequence", "{\"code\":3,\"message\":\"\xE4\xB8\"}", Shape::HasCode, 3},
        {"truncated at the end", "{\"code\":3}\xE4\xB8", Shape::NotJson},
        {"invalid byte in a member name", "{\"\xFF\":1,\"code\":4}", Shape::HasCode, 4},
        {"invalid byte outside strings", "{\"code\":3,\xFF}", Shape::NotJson},
        {"BOM first", "\xEF\xBB\xBF{\"code\":6}", Shape::HasCode, 6},
        {"BOM inside the message", "{\"code\":6,\"message\":\"a\xEF\xBB\xBFz\"}", Shape::HasCode, 6},
        {"BOM between members", "{\"code\":6,\xEF\xBB\xBF\"message\":\"m\"}", Shape::NotJson},
        {"Chinese message", "{\"code\":1005,\"message\":\"数据库不存在\"}", Shape::HasCode, 1005},
    });
}

// A top-level number, string or literal counts as not JSON, because QJsonDocument holds only an
// array or an object. Anything but blanks after the first value is refused as well. The nesting
// limit is 1024: that many brackets parse, one more does not.
TEST(EnvelopeEquivalence, DocumentsThatAreNotObjects)
{
    expectCases({
        {"array", "[1,2,3]", Shape::NotObject},
        {"array of objects with code", "[{\"code\":1}]", Shape::NotObject},
        {"empty array", "  [ ]  ", Shape::NotObject},
        {"number", "5", Shape::NotJson},
        {"string", "\"code\"", Shape::NotJson},
        {"literal", "true", Shape::NotJson},
        {"null", "null", Shape::NotJson},
        {"blank", " \r\n\t", Shape::NotJson},
        {"plain text", "Internal error", Shape::NotJson},
        {"HTML page", "<html><body>{\"code\":0}</body></html>", Shape::NotJson},
        {"two objects", "{\"code\":1}{\"code\":2}", Shape::NotJson},
        {"deep array", nested(1024), Shape::NotObject},
        {"too deep array", nested(1025), Shape::NotJson},
    });
}

TEST(EnvelopeEquivalence, CodeAndMessageMembers)
{
    expectCases({
        {"empty object", "{}", Shape::NoCode},
        {"code in other case", "{\"Code\":1}", Shape::NoCode},
        {"code only nested", "{\"data\":{\"code\":1},\"list\":[{\"code\":2}]}", Shape::NoCode},
        {"code after data", "{\"data\":[{\"code\":9}],\"code\":7,\"message\":\"m\"}", Shape::HasCode, 7},
        {"code twice", "{\"code\":1,\"code\":2}", Shape::HasCode, 2},
        {"message twice", "{\"code\":1,\"message\":\"a\",\"message\":\"b\"}", Shape::HasCode, 1},
        {"escaped name spelling code", "{\"c\\u006fde\":5}", Shape::HasCode, 5},
        {"escaped name repeating code", "{\"code\":1,\"c\\u006fde\":5}", Shape::HasCode, 5},
        {"message not a string", "{\"code\":2,\"message\":12}", Shape::HasCode, 2},
        {"message null", "{\"code\":2,\"message\":null}", Shape::HasCode, 2},
        {"message an object", "{\"code\":2,\"message\":{\"text\":\"x\"}}", Shape::HasCode, 2},
        {"message escapes", "{\"code\":2,\"message\":\"a\\n\\t\\\"\\\\\\/\\u00e9\\u00E9\\ud83d\\ude00\"}",
         Shape::HasCode, 2},
        {"message lone surrogate escapes", "{\"code\":2,\"message\":\"\\ud800 \\udc00\"}", Shape::HasCode, 2},
        {"message zero escape", "{\"code\":2,\"message\":\"a\\u0000b\"}", Shape::HasCode, 2},
        {"message raw control characters", "{\"code\":2,\"message\":\"a\x01\x1F\tb\"}", Shape::HasCode, 2},
        {"message noncharacters", "{\"code\":2,\"message\":\"\xEF\xBF\xBE\xEF\xB7\x90\xF4\x8F\xBF\xBF\"}",
         Shape::HasCode, 2},
        {"unknown escape", "{\"code\":2,\"message\":\"\\x\"}", Shape::HasCode, 2},
        {"code is a container", "{\"code\":[1],\"message\":\"m\"}", Shape::HasCode, 0},
        {"code is an object", "{\"code\":{\"code\":1}}", Shape::HasCode, 0},
        {"code deep inside its value", "{\"code\":" + nested(600, "1") + "}", Shape::HasCode, 0},
        {"nesting at the limit", "{\"code\":1,\"data\":" + nested(1023) + "}", Shape::HasCode, 1},
        {"nesting over the limit", "{\"code\":1,\"data\":" + nested(1024) + "}", Shape::NotJson},
    });
}

// A code that is fractional or does not fit an int becomes 0; it is neither rounded nor clamped.
// So 1e2 gives 100, 1500e-3 is 1.5 and gives 0, and 2147483648 gives 0. The test works on the
// double: 3.0000000000000001 is already 3 once parsed. A number outside the range of double is
// worse: 1e400 or 1e-400 makes the whole document unparsable, even in an unrelated member, while
// the denormal 1e-320 is accepted.
TEST(EnvelopeEquivalence, CodeReadAsAWholeInt)
{
    // The smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit an int,
    // and negating it would not give an int constant.
    expectCases({
        {"zero", "{\"code\":0}", Shape::HasCode, 0},
        {"negative", "{\"code\":-12}", Shape::HasCode, -12},
        {"int max", "{\"code\":2147483647}", Shape::HasCode, 2147483647},
        {"int max + 1", "{\"code\":2147483648}", Shape::HasCode, 0},
        {"int min", "{\"code\":-2147483648}", Shape::HasCode, -2147483647 - 1},
        {"int min - 1", "{\"code\":-2147483649}", Shape::HasCode, 0},
        {"int64 max", "{\"code\":9223372036854775807}", Shape::HasCode, 0},
        {"beyond int64", "{\"code\":9223372036854775808}", Shape::HasCode, 0},
        {"whole float", "{\"code\":1.0}", Shape::HasCode, 1},
        {"exponent", "{\"code\":1e2}", Shape::HasCode, 100},
        {"upper exponent with sign", "{\"code\":1E+2}", Shape::HasCode, 100},
        {"negative exponent", "{\"code\":1500e-3}", Shape::HasCode, 0},
        {"rounds to whole", "{\"code\":3.0000000000000001}", Shape::HasCode, 3},
        {"half", "{\"code\":0.5}", Shape::HasCode, 0},
        {"one and a half", "{\"code\":1.5}", Shape::HasCode, 0},
        {"minus zero", "{\"code\":-0}", Shape::HasCode, 0},
        {"string of digits", "{\"code\":\"7\"}", Shape::HasCode, 0},
        {"true", "{\"code\":true}", Shape::HasCode, 0},
        {"false", "{\"code\":false}", Shape::HasCode, 0},
        {"null", "{\"code\":null}", Shape::HasCode, 0},
        {"denormal", "{\"code\":1e-320}", Shape::HasCode, 0},
        {"largest double", "{\"code\":1.7976931348623157e308}", Shape::HasCode, 0},
        {"overflowing", "{\"code\":1e400}", Shape::NotJson},
        {"underflowing", "{\"code\":1e-400}", Shape::NotJson},
        {"400 digits", "{\"code\":1" + QByteArray(400, '0') + "}", Shape::NotJson},
        {"400 fraction zeros", "{\"code\":0." + QByteArray(400, '0') + "1}", Shape::NotJson},
        {"long mantissa", "{\"code\":1." + QByteArray(800, '1') + "}", Shape::HasCode, 0},
        {"huge number elsewhere", "{\"code\":1,\"x\":1e400}", Shape::NotJson},
        {"1e300 elsewhere", "{\"code\":1,\"x\":1e300,\"y\":-1e-300}", Shape::HasCode, 1},
        {"1e301 elsewhere", "{\"code\":1,\"x\":1e301,\"y\":-1e-301}", Shape::HasCode, 1},
        {"huge exponent of zero", "{\"code\":1,\"x\":0e99999999}", Shape::HasCode, 1},
    });
}

// The expectations follow what QJsonDocument accepts, not the JSON grammar: 1. and .5 have
// incomplete fractions and still parse, the second reading as 0 because it is not whole. A leading
// zero, a plus sign and trailing commas are refused. Blanks are space, tab, carriage return and
// line feed only, so a vertical tab, form feed or no-break space before the object breaks it.
TEST(EnvelopeEquivalence, LooseAndBrokenSyntax)
{
    expectCases({
        {"fraction without digits", "{\"code\":1.}", Shape::HasCode, 1},
        {"fraction without integer", "{\"code\":.5}", Shape::HasCode, 0},
        {"leading zero", "{\"code\":01}", Shape::NotJson},
        {"lone minus", "{\"code\":-}", Shape::NotJson},
        {"plus sign", "{\"code\":+1}", Shape::NotJson},
        {"exponent without digits", "{\"code\":1e}", Shape::NotJson},
        {"capital literal", "{\"code\":True}", Shape::NotJson},
        {"short literal", "{\"code\":nul}", Shape::NotJson},
        {"literal with a tail", "{\"code\":truex}", Shape::NotJson},
        {"unquoted name", "{code:1}", Shape::NotJson},
        {"single quotes", "{'code':1}", Shape::NotJson},
        {"missing colon", "{\"code\" 1}", Shape::NotJson},
        {"missing comma", "{\"code\":1 \"message\":\"m\"}", Shape::NotJson},
        {"trailing comma", "{\"code\":1,}", Shape::NotJson},
        {"trailing comma in array", "{\"code\":1,\"a\":[1,]}", Shape::NotJson},
        {"unterminated string", "{\"code\":1,\"message\":\"abc}", Shape::NotJson},
        {"unterminated object", "{\"code\":1", Shape::NotJson},
        {"number at the end", "[1", Shape::NotJson},
        {"escape at the end", "{\"code\":1,\"message\":\"\\", Shape::NotJson},
        {"short unicode escape", "{\"code\":1,\"message\":\"\\u12\"}", Shape::NotJson},
        {"mismatched brackets", "{\"code\":1,\"a\":[1}]", Shape::NotJson},
        {"trailing blanks", "{\"code\":1} \r\n\t", Shape::HasCode, 1},
        {"trailing text", "{\"code\":1} x", Shape::NotJson},
        {"vertical tab first", "\v{\"code\":1}", Shape::NotJson},
        {"form feed first", "\f{\"code\":1}", Shape::NotJson},
        {"no-break space first", "\xC2\xA0{\"code\":1}", Shape::NotJson},
        {"blanks everywhere", " {\r\n\"code\" :\t1 , \"message\" : \"m\" } ", Shape::HasCode, 1},
    });
}

TEST(EnvelopeEquivalence, EveryCodePointInAStringAndAName)
{
    // Every Unicode scalar value, raw, in the message and in a member name:
    // the reader takes such answers as plain UTF-8, so QJsonDocument must
    // accept each and read it the same.
    QByteArray all;
    // Starts at 1 because a zero would end the text. Beginning with U+0001 also puts U+FEFF in the
    // middle, where it is kept as a character instead of being dropped as a BOM.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // A raw quote would close the string and a backslash would start an escape; surrogates are
        // not scalar values and cannot be encoded.
        if (c == '"' || c == '\\' || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        all += utf8Of(c);
    }
    // The code stands after the long name and before the long message, so it is found only if the
    // name was passed over correctly.
    const QByteArray answer = "{\"" + all + "\":0,\"code\":77,\"message\":\"" + all + "\"}";
    EXPECT_TRUE(readsAsParsed(answer));
    // Two readings that both rejected the answer would agree too; the code shows that it was
    // really parsed.
    EXPECT_EQ(AnswerEnvelope::Parse(answer).code(), 77);
    // Each decodes to itself: decoding and re-encoding the answer is the
    // identity on such text.
    EXPECT_EQ(QString::fromUtf8(all).toUtf8(), all);
}

TEST(EnvelopeEquivalence, LargeAnswerWithRows)
{
    // The code comes first and tens of megabytes are not needed to matter: whatever follows must
    // still be well formed for the answer to have a code at all.
    QByteArray answer = "{\"code\":0,\"message\":\"\",\"rows\":[";
    for (int id = 0; id < 40000; ++id) {
        if (id)
            answer += ',';
        // Each row mixes non-ASCII text, an escape, a fraction, literals, an array and an object
        // inside an array, so that passing over rows meets every kind of value.
        answer += "{\"id\":" + QByteArray::number(id) + ",\"name\":\"客户-" + QByteArray::number(id)
            + "\",\"score\":" + QByteArray::number(id * 0.25) + ",\"ok\":true,\"tags\":[\"a\\n\",null],"
            + "\"nested\":{\"v\":[1,2,{\"w\":-3e2}]}}";
    }
    answer += "]}";
    EXPECT_TRUE(readsAsParsed(answer));
    // Rules out agreement on a failure, which the comparison alone would let through.
    EXPECT_EQ(AnswerEnvelope::Read(answer).shape(), Shape::HasCode);
    // The rows have no code member, so this changes the one at the front only. The second pass
    // covers a large answer whose code is not zero.
    answer.replace("\"code\":0", "\"code\":1011");
    EXPECT_TRUE(readsAsParsed(answer));
    EXPECT_EQ(AnswerEnvelope::Read(answer).code(), 1011);
}

// Looks for disagreements that the hand-written tables miss. There is no expected result per
// answer: the two readings only have to agree, whether or not the edited text still parses.
TEST(EnvelopeEquivalence, MutatedAnswers)
{
    // Random edits of a few answers, with the bytes that matter most to a
    // JSON reader; the same seed every run.
    const std::vector<QByteArray> seeds = {
        "{\"code\":0,\"message\":\"\",\"rows\":[{\"id\":1,\"v\":-2.5e3,\"s\":\"中文\\u00e9\"},[true,false,null]]}",
        "{\"code\":1005,\"message\":\"数据库不存在\"}",
        "[{\"code\":1},{\"message\":\"x\"}]",
        "{\"data\":{\"code\":3},\"code\":\"7\",\"message\":{\"a\":[]}}",
    };
    // The lengths are spelled out because the second part begins with a zero byte, which would
    // otherwise make it empty. Its other bytes are UTF-8 lead and continuation bytes and 0xFF,
    // which mostly land as malformed sequences.
    const QByteArray alphabet = QByteArray("{}[]:,\"\\ \t\nu0123456789.eE+-tfnrl", 32)
        + QByteArray("\x00\x80\xBF\xC0\xC3\xE4\xED\xEF\xF0\xF4\xFF", 11);
    std::mt19937 random(20240601);
    // Gives 0 to bound - 1 and needs a positive bound. The remainder is taken unsigned, so it
    // cannot be negative.
    const auto pick = [&random](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
    int disagreements = 0;
    // Gives up after five disagreements, so that one systematic difference does not print
    // thousands of answers.
    for (int round = 0; round < 20000 && disagreements < 5; ++round) {
        QByteArray answer = seeds[static_cast<size_t>(pick(static_cast<int>(seeds.size())))];
        // One to three edits keep most of the structure, so the reader gets well into the answer
        // before meeting the damage.
        const int edits = 1 + pick(3);
        for (int e = 0; e < edits; ++e) {
            // May equal the size, which means the end: an insertion then appends, while the
            // removing and replacing cases below skip the edit because there is no byte at that
            // position.
            const int at = pick(answer.size() + 1);
            switch (pick(4)) {
            case 0:
                answer.insert(at, alphabet[pick(alphabet.size())]);
                break;
            case 1:
                if (at < answer.size())
                    answer.remove(at, 1);
                break;
            case 2:
                if (at < answer.size())
                    answer[at] = alphabet[pick(alphabet.size())];
                break;
            default:
                // Copies one to six bytes from elsewhere in the answer, which doubles brackets,
                // quotes or pieces of names; mid() returns fewer at the end. The answer cannot be
                // empty here: an edit removes one byte at most, and the seeds are far longer than
                // three.
                answer.insert(at, answer.mid(pick(answer.size()), 1 + pick(6)));
                break;
            }
        }
        // Uses the variant that tolerates Qt's own blocks, since most of these answers are
        // malformed.
        const ::testing::AssertionResult same = readsMutatedAsParsed(answer);
        if (!same)
            ++disagreements;
        EXPECT_TRUE(same);
    }
}
