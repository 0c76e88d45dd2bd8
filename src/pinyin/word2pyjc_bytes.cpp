// The conversion on UTF-8 bytes: one pass that checks the text well-formed,
// replaces each character of the table's range by its letter and writes the
// result, without decoding the text to UTF-16 and encoding it back.
#include "pinyin/word2pyjc.h"

#include "net/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ASCII leaves in runs of sixteen bytes, and every run stores all sixteen,
// however few of them are ASCII; a three-byte character other than the
// table's stores four. Those stray bytes lie past the result so far, and
// are overwritten before the end as long as this much text is left: every
// three bytes of text give at least one byte of result, whether the text
// is well-formed or decoded with replacement characters.
constexpr size_t kUncheckedTail = 64;
constexpr int kRun = 16;

bool startsWithByteOrderMark(const unsigned char* p, size_t length)
{
    return length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

std::uint32_t load32(const unsigned char* p)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Copies the sixteen bytes at p to out and counts the ASCII bytes they
// start with (sixteen when all are).
int copyRun(const unsigned char* p, char* out)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    return high == 0 ? kRun : __builtin_ctz(high);
#else
    std::uint64_t halves[2];
    std::memcpy(halves, p, sizeof halves);
    std::memcpy(out, halves, sizeof halves);
    for (int half = 0; half < 2; ++half) {
        const std::uint64_t high = halves[half] & 0x8080808080808080ULL;
        if (high != 0) {
            const unsigned char* const bytes = p + 8 * half;
            int ascii = 0;
            while (bytes[ascii] < 0x80)
                ++ascii;
            return 8 * half + ascii;
        }
    }
    return kRun;
#endif
}

// The first two bytes of a three-byte sequence, 1110aaaa 10bbbbbb, name
// the entry (lead | second << 8) & 0x3F0F; it holds aaaabbbbbb000000 less
// the table's first code point and the 0x80 of the raw last byte, so that
// adding that byte, 10cccccc, gives the code point's place in the table,
// modulo 2^16, past the table's end for every code point outside it.
using ChineseRow = std::array<std::uint16_t, 0x4000>;

constexpr ChineseRow makeChineseRows()
{
    ChineseRow rows{};
    for (unsigned entry = 0; entry < rows.size(); ++entry) {
        const unsigned high = ((entry & 0x0Fu) << 12) | (((entry >> 8) & 0x3Fu) << 6);
        rows[entry] = static_cast<std::uint16_t>(high - CWord2Pyjc::FirstChineseUnit - 0x80u);
    }
    return rows;
}

constexpr ChineseRow kChineseRows = makeChineseRows();

bool isThreeByteForm(std::uint32_t word)
{
    return (word & 0xC0C0F0u) == 0x8080E0u;
}

unsigned tablePlace(std::uint32_t word, const unsigned char* p)
{
    return static_cast<std::uint16_t>(kChineseRows[word & 0x3F0Fu] + p[2]);
}

bool isThreeByteCodePoint(unsigned codePoint)
{
    return codePoint >= 0x800u && (codePoint < 0xD800u || codePoint > 0xDFFFu);
}

// A well-formed two- or four-byte sequence at p copied to out; its length,
// or 0 for bytes that start no well-formed sequence.
int copyOtherSequence(const unsigned char* p, char* out)
{
    const std::uint32_t word = load32(p);
    if ((word & 0xC0E0u) == 0x80C0u && (word & 0x1Eu) != 0) {
        std::memcpy(out, p, 2);
        return 2;
    }
    if ((word & 0xC0C0C0F8u) == 0x808080F0u) {
        const unsigned codePoint = ((word & 0x07u) << 18) | ((word & 0x3F00u) << 4) | ((word >> 10) & 0xFC0u)
            | ((word >> 24) & 0x3Fu);
        if (codePoint >= 0x10000u && codePoint <= 0x10FFFFu) {
            std::memcpy(out, p, 4);
            return 4;
        }
    }
    return 0;
}

// How far a conversion has come in the text (nullptr where it stopped at
// bytes that are not well-formed) and in the result.
struct Progress
{
    const unsigned char* text;
    char* result;
};

// Characters one by one from p, which is not ASCII, until the next ASCII
// byte or stop; the text must go on at least four bytes past stop. Three-
// byte characters come first: a Chinese text is made of them. The result
// pointer is a local: a byte stored through a reference to it could, for
// the compiler, change it.
Progress convertNonAsciiRun(const unsigned char* p, const unsigned char* stop, char* out, const char* letters)
{
    for (;;) {
        const std::uint32_t word = load32(p);
        if (isThreeByteForm(word)) {
            const unsigned place = tablePlace(word, p);
            if (place < static_cast<unsigned>(CWord2Pyjc::ChineseFirstPYLength)) {
                *out++ = letters[place];
            } else {
                if (!isThreeByteCodePoint((place + CWord2Pyjc::FirstChineseUnit) & 0xFFFFu))
                    return {nullptr, out};
                std::memcpy(out, &word, sizeof word);
                out += 3;
            }
            p += 3;
            // The byte after the character is the word's last.
            if ((word & 0x80000000u) == 0 || p >= stop)
                return {p, out};
            continue;
        }
        const int sequence = copyOtherSequence(p, out);
        if (sequence == 0)
            return {nullptr, out};
        p += sequence;
        out += sequence;
        if (*p < 0x80 || p >= stop)
            return {p, out};
    }
}

char* convertTail(const unsigned char* p, const unsigned char* end, char* out, const char* letters)
{
    while (p < end) {
        const int sequence = Utf8::WellFormedSequenceLength(p, end);
        if (sequence == 0)
            return nullptr;
        if (sequence == 3) {
            const unsigned place = Utf8::ThreeByteCodePoint(p) - CWord2Pyjc::FirstChineseUnit;
            if (place < static_cast<unsigned>(CWord2Pyjc::ChineseFirstPYLength)) {
                *out++ = letters[place];
                p += 3;
                continue;
            }
        }
        std::memcpy(out, p, static_cast<size_t>(sequence));
        p += sequence;
        out += sequence;
    }
    return out;
}

} // namespace

char* CWord2Pyjc::ConvertWellFormedUtf8Into(const char* text, size_t length, char* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* const end = p + length;
    if (startsWithByteOrderMark(p, length))
        return nullptr;
    const auto* const tail = length > kUncheckedTail ? end - kUncheckedTail : p;
    while (p < tail) {
        const int ascii = copyRun(p, out);
        p += ascii;
        out += ascii;
        if (ascii == kRun)
            continue;
        const Progress progress = convertNonAsciiRun(p, tail, out, sm_pszChineseFirstPY);
        if (!progress.text)
            return nullptr;
        p = progress.text;
        out = progress.result;
    }
    return convertTail(p, end, out, sm_pszChineseFirstPY);
}

std::optional<QByteArray> CWord2Pyjc::ConvertWellFormedUtf8(const char* text, size_t length)
{
    QByteArray result(static_cast<int>(length), Qt::Uninitialized);
    const char* const end = ConvertWellFormedUtf8Into(text, length, result.data());
    if (!end)
        return std::nullopt;
    result.resize(static_cast<int>(end - result.constData()));
    return result;
}
