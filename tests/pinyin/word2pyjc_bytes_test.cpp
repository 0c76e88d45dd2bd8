// The conversion made on the UTF-8 bytes (used while no log library is
// loaded) against decoding, ToChineseSpell and encoding again: the same
// bytes for every well-formed text, and no result for any other.
#include "pinyin/word2pyjc.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <random>

namespace {

QByteArray throughQt(const QByteArray& text)
{
    return CWord2Pyjc::ToChineseSpell(QString::fromUtf8(text)).toUtf8();
}

std::optional<QByteArray> onBytes(const QByteArray& text)
{
    return CWord2Pyjc::ConvertWellFormedUtf8(text.constData(), static_cast<size_t>(text.size()));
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
