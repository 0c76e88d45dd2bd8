// The conversion made on the UTF-8 bytes (used while no log library is
// loaded) against decoding, ToChineseSpell and encoding again: the same
// bytes for every well-formed text, and no result for any other; the
// widest steps of this processor against the steps of sixteen bytes; and
// what the conversion may write past its result.
#include "pinyin/word2pyjc.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <random>
#include <vector>

namespace {

QByteArray throughQt(const QByteArray& text)
{
    return CWord2Pyjc::ToChineseSpell(QString::fromUtf8(text)).toUtf8();
}

std::optional<QByteArray> onBytes(const QByteArray& text)
{
    return CWord2Pyjc::ConvertWellFormedUtf8(text.constData(), static_cast<size_t>(text.size()));
}

constexpr char kUntouched = '\xA5';

// The conversion into a buffer three times the text and more, filled with
// kUntouched: the result, or nothing for a text that is not well-formed,
// and how far into the buffer anything was written.
struct IntoBuffer
{
    std::optional<QByteArray> result;
    int reached = 0;
};

IntoBuffer intoBuffer(const QByteArray& text, CWord2Pyjc::Width width)
{
    std::vector<char> buffer(3 * static_cast<size_t>(text.size()) + 64, kUntouched);
    const char* const end =
        CWord2Pyjc::ConvertWellFormedUtf8Into(text.constData(), static_cast<size_t>(text.size()), buffer.data(), width);
    IntoBuffer into;
    if (end)
        into.result = QByteArray(buffer.data(), static_cast<int>(end - buffer.data()));
    for (int i = 0; i < static_cast<int>(buffer.size()); ++i) {
        if (buffer[static_cast<size_t>(i)] != kUntouched)
            into.reached = i + 1;
    }
    return into;
}

// Both widths give the same outcome, each writes nothing past its result
// (or, for a text that is not well-formed, past what decoding gives, which
// the host's buffer then receives over it), and a result is Qt's.
void expectWidthsAgree(const QByteArray& text)
{
    const QByteArray decoded = throughQt(text);
    const IntoBuffer widest = intoBuffer(text, CWord2Pyjc::Width::Widest);
    const IntoBuffer sixteen = intoBuffer(text, CWord2Pyjc::Width::SixteenBytes);
    ASSERT_EQ(widest.result, sixteen.result) << text.toHex().constData();
    if (widest.result) {
        EXPECT_EQ(*widest.result, decoded) << text.toHex().constData();
        // A result byte may equal the filling; what lies past it may not.
        EXPECT_LE(widest.reached, widest.result->size()) << text.toHex().constData();
        EXPECT_LE(sixteen.reached, sixteen.result->size()) << text.toHex().constData();
    } else {
        EXPECT_LE(widest.reached, decoded.size()) << text.toHex().constData();
        EXPECT_LE(sixteen.reached, decoded.size()) << text.toHex().constData();
    }
}

// Pieces of text of every kind the conversion tells apart: runs of ASCII
// shorter and longer than its steps, Chinese, other three-byte characters
// (those whose lead needs its own check among them), two- and four-byte
// ones, and bytes that are not well-formed.
QByteArray randomText(std::mt19937& random, int pieces, bool wellFormed)
{
    static const QByteArray kWellFormed[] = {
        "中",   "国",   "龥",   "一",  "\xE9\xBE\xA6" /* U+9FA6 */, "\xE4\xB7\xBF" /* U+4DFF */,
        "，",   "。",   "\xE0\xA0\x80" /* U+0800 */, "\xED\x9F\xBF" /* U+D7FF */, "\xEE\x80\x80" /* U+E000 */,
        "\xEF\xBF\xBF" /* U+FFFF */, "\xEF\xBB\xBF" /* BOM */, "é", "\xDF\xBF", "😀", "\xF4\x8F\xBF\xBF",
        "a",    " ",    "PinYin 123 ",      "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
        "中华人民共和国国务院今天发布关于进一步加强数据库服务调用管理的通知",
    };
    static const QByteArray kMalformed[] = {"\xFF", "\x80", "\xE4\xB8", "\xC0\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
                                            "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE4"};
    QByteArray text;
    for (int i = 0; i < pieces; ++i) {
        if (!wellFormed && random() % 40 == 0)
            text += kMalformed[random() % std::size(kMalformed)];
        else
            text += kWellFormed[random() % std::size(kWellFormed)];
    }
    return text;
}

// Well-formed: the same bytes as through Qt. Otherwise no result, and the
// text really is one that decoding changes.
void expectSameAsQt(const QByteArray& text)
{
    const std::optional<QByteArray> bytes = onBytes(text);
    if (bytes) {
        EXPECT_EQ(*bytes, throughQt(text)) << text.toHex().constData();
    } else {
        EXPECT_NE(QString::fromUtf8(text).toUtf8(), text) << text.toHex().constData();
    }
}

} // namespace

TEST(Word2PyjcBytes, EveryCodePoint)
{
    QByteArray all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        all += QString::fromUcs4(&c, 1).toUtf8();
    }
    const std::optional<QByteArray> bytes = onBytes(all);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, throughQt(all));
}

TEST(Word2PyjcBytes, TextsThatAreNotWellFormed)
{
    const QByteArray cases[] = {
        "a\xFF" "b",           "\xC0\x80",     "\xC1\xBF",         "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xF0\x8F\xBF\xBF",    "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80",         "\xE4\xB8",
        "\xE4\xB8\xADZ\xE4",   "\xEF\xBB\xBF" "中",
    };
    for (const QByteArray& text : cases) {
        EXPECT_FALSE(onBytes(text).has_value()) << text.toHex().constData();
        expectSameAsQt(text);
    }
    // A byte order mark after the start is an ordinary character.
    expectSameAsQt("a\xEF\xBB\xBF" "中");
    EXPECT_TRUE(onBytes("a\xEF\xBB\xBF").has_value());
}

TEST(Word2PyjcBytes, RandomTexts)
{
    // Pieces of Chinese, ASCII runs and stray bytes, joined at random.
    const QByteArray pieces[] = {"中", "国", "龥", "\xE9\xBE\xA6", "㐀", "😀", "abcdefgh", " ", "\xFF",
                                 "\xE4\xB8", "\x80", "，", "\xEF\xBB\xBF", "é"};
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        QByteArray text;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        expectSameAsQt(text);
    }
}

TEST(Word2PyjcBytes, WidthsAgreeOnLongTexts)
{
    std::mt19937 random(32);
    for (int round = 0; round < 3000; ++round) {
        const int pieces = 20 + static_cast<int>(random() % 400);
        expectWidthsAgree(randomText(random, pieces, round % 3 != 0));
    }
}

TEST(Word2PyjcBytes, WidthsAgreeWhereverACharacterMeetsABlockEdge)
{
    // Every offset of a text past the widest block, Chinese alone and mixed,
    // so that each kind of character in turn crosses the block boundaries.
    const QByteArray kinds[] = {
        QByteArray("中华人民共和国国务院今天发布关于进一步加强数据库服务调用管理的通知").repeated(8),
        QByteArray("中文Chinese混合text，拼音PinYin 123 汉字abc；数据库 service 调用 ok。").repeated(8),
        QByteArray("\xE0\xA0\x80\xED\x9F\xBF中é😀ab").repeated(30),
    };
    for (const QByteArray& body : kinds) {
        for (int shift = 0; shift < 64; ++shift)
            expectWidthsAgree(QByteArray(shift, 'x') + body);
    }
}

TEST(Word2PyjcBytes, WidthsAgreeOnEveryBrokenByteOfALongText)
{
    // One byte replaced at each place in turn: a stray continuation, a lead
    // without its continuations, or an overlong and a surrogate lead.
    const QByteArray body =
        QByteArray("中文Chinese混合text，拼音PinYin 123 汉字abc；数据库 service 调用 ok。").repeated(6);
    for (const char broken : {'\x80', '\xE4', '\xE0', '\xED', '\xFF'}) {
        for (int at = 0; at < body.size(); ++at) {
            QByteArray text = body;
            text[at] = broken;
            expectWidthsAgree(text);
        }
    }
}

TEST(Word2PyjcBytes, WritesNothingPastTheResult)
{
    std::mt19937 random(9);
    for (int round = 0; round < 2000; ++round)
        expectWidthsAgree(randomText(random, static_cast<int>(random() % 30), round % 2 == 0));
}
