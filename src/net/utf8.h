#pragma once

// The one reading of well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), for the paths that take UTF-8 bytes
// as they are instead of decoding them: the answer reader and the pinyin
// conversion. Bytes it accepts decode and encode back to themselves in Qt.
namespace Utf8 {

inline bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence that starts at p (1 to 4), or 0
// when the bytes from p to end do not start with one.
inline int WellFormedSequenceLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = p[0];
    const long left = end - p;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return left >= 3 && p[1] >= low && p[1] <= high && IsContinuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && p[1] >= low && p[1] <= high && IsContinuation(p[2]) && IsContinuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// The code point of a well-formed three-byte sequence.
inline unsigned ThreeByteCodePoint(const unsigned char* p)
{
    return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

} // namespace Utf8
