#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// Chinese text to the uppercase initials of its pinyin: each character
// U+4E00..U+9FA5 becomes one letter, everything else passes unchanged.
class CWord2Pyjc
{
public:
    CWord2Pyjc() = delete;

    static QString ToChineseSpell(QString text);

    // 0 when the UTF-8 result was copied (strictly shorter than size, no
    // terminating zero), 1 on every failure. Never touches the last error.
    static int Word2Pyjc(const char* text, char* buffer, int size);

    // The initials, character i standing for U+4E00 + i.
    static const QString& Table();

    static constexpr char16_t FirstChineseUnit = 0x4E00;
    static constexpr int ChineseFirstPYLength = 0x9FA5 - 0x4E00 + 1;

    // The result bytes of a well-formed UTF-8 text made without decoding
    // it; nothing for any other text. Equal to ToChineseSpell's result.
    static std::optional<QByteArray> ConvertWellFormedUtf8(const char* text, size_t length);

    // The same result written at out, which has room for length bytes; the
    // end of the result, or nullptr for a text that is not well-formed (or
    // starts with a byte order mark). Bytes may be written past the result
    // so far while it is made, but never past where the result of decoding
    // the same text reaches: on success nothing past the returned end, on
    // failure nothing that decoding's result, copied over it, leaves behind.
    // Width: the widest steps this processor has, or the steps of sixteen
    // bytes that every one has (to compare the two: the same bytes).
    enum class Width { Widest, SixteenBytes };
    static char* ConvertWellFormedUtf8Into(const char* text, size_t length, char* out, Width width = Width::Widest);

private:
    // ChineseFirstPYLength letters, generated into word2pyjc_table.cpp. The
    // pointer to a constant array is constant-initialised, before any dynamic
    // initialiser runs, so strChineseFirstPY can be built from it whatever
    // order the translation units start in.
    static const char* const sm_pszChineseFirstPY;

    static const QString strChineseFirstPY;
};
