#pragma once

#include <QString>

// Chinese text to the uppercase initials of its pinyin: each character
// U+4E00..U+9FA5 becomes one letter, everything else passes unchanged.
class CWord2Pyjc
{
public:
    static QString ToChineseSpell(QString text);

    // 0 when the UTF-8 result was copied (strictly shorter than size, no
    // terminating zero), 1 on every failure. Never touches the last error.
    static int Word2Pyjc(const char* text, char* buffer, int size);

private:
    static const QString strChineseFirstPY;
};
