/*
 * Packs three input bytes at a time into a 24-bit value and uses its four 6-bit parts as indices
 * into the alphabet passed in.
 */
#include "base64.h"

namespace {

std::string encodeWith(const unsigned char* data, size_t size, const char* alphabet, bool pad)
{
    std::string text;
    // Rounds up to whole groups, the padded length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const unsigned value = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += alphabet[(value >> 18) & 63];
        text += alphabet[(value >> 12) & 63];
        text += alphabet[(value >> 6) & 63];
        text += alphabet[value & 63];
    }
    // One byte left over gives two characters, two give three, with zeros for the bits no input
    // fills. The single byte 'M' becomes "TQ", or "TQ==" with padding.
    const size_t rest = size - i;
    if (rest > 0) {
        const unsigned value = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        text += alphabet[(value >> 18) & 63];
        text += alphabet[(value >> 12) & 63];
        if (rest == 2)
            text += alphabet[(value >> 6) & 63];
        if (pad)
            text.append(rest == 2 ? 1 : 2, '=');
    }
    return text;
}

} // namespace

namespace Base64 {

std::string encode(const unsigned char* data, size_t size)
{
    return encodeWith(data, size, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string encodeUrlSafe(const unsigned char* data, size_t size)
{
    return encodeWith(data, size, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

} // namespace Base64
