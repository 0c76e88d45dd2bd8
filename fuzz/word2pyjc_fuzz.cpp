// Pinyin initials with any text and any buffer size: the result code, the
// bytes written and the bytes left alone must be exactly what a byte-level
// reference walk over the text predicts. The buffer is allocated with its
// exact size, so AddressSanitizer stops any write past it. The widest steps
// of this processor and the steps of sixteen bytes must give the same
// outcome on the whole text.
//
// Input: byte 0 selects null pointers (0xFF: null text, 0xFE: null buffer),
// bytes 1-2 are the buffer size (signed 16 bits, little endian), the rest is
// the text up to its first zero byte.
#include "pinyin/word2pyjc.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kUntouched = 0xA5;
constexpr int kSmallestBufferSize = 9;

// The text as Qt hands it back after decoding: valid UTF-8, each malformed
// sequence as U+FFFD.
QByteArray wellFormed(const char* text)
{
    return QString::fromUtf8(text).toUtf8();
}

int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// Walks the UTF-8 bytes, not the UTF-16 units the library walks: every
// three-byte sequence of a code point U+4E00..U+9FA5 becomes its letter.
QByteArray expectedInitials(const QByteArray& utf8)
{
    const QString& table = CWord2Pyjc::Table();
    QByteArray expected;
    for (int i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const int length = sequenceLength(lead);
        if (length == 3) {
            const char32_t codePoint = (char32_t(lead & 0x0F) << 12)
                | (char32_t(static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6)
                | char32_t(static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
            if (codePoint >= 0x4E00 && codePoint <= 0x9FA5) {
                expected += table.at(static_cast<int>(codePoint - 0x4E00)).toLatin1();
                i += 3;
                continue;
            }
        }
        expected += utf8.mid(i, length);
        i += length;
    }
    return expected;
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::optional<std::string> onBytes(const std::string& text, CWord2Pyjc::Width width)
{
    std::vector<char> out(text.size() + 1);
    const char* const end = CWord2Pyjc::ConvertWellFormedUtf8Into(text.data(), text.size(), out.data(), width);
    if (!end)
        return std::nullopt;
    return std::string(out.data(), static_cast<size_t>(end - out.data()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool nullText = data[0] == 0xFF;
    const bool nullBuffer = data[0] == 0xFE;
    const int bufferSize = static_cast<int16_t>(data[1] | (data[2] << 8));

    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string cText = text.c_str(); // up to the first zero byte, as a host passes it

    // Exactly bufferSize bytes (at least one, so that the pointer is real).
    const size_t allocated = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 1;
    std::vector<unsigned char> buffer(allocated, kUntouched);

    const int result = CWord2Pyjc::Word2Pyjc(nullText ? nullptr : cText.c_str(),
                                             nullBuffer ? nullptr : reinterpret_cast<char*>(buffer.data()),
                                             bufferSize);

    size_t written = 0;
    if (nullText || nullBuffer || bufferSize < kSmallestBufferSize) {
        require(result == 1);
    } else {
        const QByteArray expected = expectedInitials(wellFormed(cText.c_str()));
        if (expected.size() < bufferSize) {
            require(result == 0);
            require(std::memcmp(buffer.data(), expected.constData(), static_cast<size_t>(expected.size())) == 0);
            written = static_cast<size_t>(expected.size());
        } else {
            require(result == 1);
        }
    }
    for (size_t i = written; i < allocated; ++i)
        require(buffer[i] == kUntouched);
    require(onBytes(text, CWord2Pyjc::Width::Widest) == onBytes(text, CWord2Pyjc::Width::SixteenBytes));
    return 0;
}
