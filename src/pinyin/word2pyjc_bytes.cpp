// The conversion on UTF-8 bytes: one pass that checks the text well-formed,
// replaces each character of the table's range by its letter and writes the
// result, without decoding the text to UTF-16 and encoding it back.
#include "pinyin/word2pyjc.h"

#include "net/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Blocks of 64 bytes with AVX-512 (byte compression, VBMI2), chosen at run
// time; the steps of sixteen bytes stay for every other processor and give
// the same bytes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DOVED_WIDE_BLOCKS 1
#include <immintrin.h>
#define DOVED_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))
#define DOVED_WIDE_INLINE DOVED_WIDE_TARGET __attribute__((always_inline)) inline
#else
#define DOVED_WIDE_BLOCKS 0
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
constexpr size_t kWideBlock = 64;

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

// Steps of sixteen bytes of ASCII, or of one run of other characters,
// from p until stop; the text must go on kUncheckedTail bytes past stop.
Progress convertSteps(const unsigned char* p, const unsigned char* stop, char* out, const char* letters)
{
    while (p < stop) {
        const int ascii = copyRun(p, out);
        p += ascii;
        out += ascii;
        if (ascii == kRun)
            continue;
        const Progress progress = convertNonAsciiRun(p, stop, out, letters);
        if (!progress.text)
            return progress;
        p = progress.text;
        out = progress.result;
    }
    return {p, out};
}

#if DOVED_WIDE_BLOCKS
// A block goes out as one store of 64 bytes, compressed or not: the text
// left must give that much result past the block's own (see kUncheckedTail),
// and the block reads two bytes past itself.
constexpr size_t kWideTail = 4 * kWideBlock;

// Past this many letters in a block the steps of sixteen bytes are faster:
// the block's letters are looked up one by one either way.
constexpr long long kMostLettersInBlock = 16;

// How far the steps go on before the blocks are tried again: text like the
// last block that they did not take is likely to go on.
constexpr size_t kStepsStretch = 16 * kWideBlock;

bool hasWideBlocks()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2")
            && __builtin_cpu_supports("popcnt");
    }();
    return has;
}

// The 32 bytes at p as 16-bit lanes, kept to the given bits.
DOVED_WIDE_INLINE __m512i widenedBytes(const unsigned char* p, short bits)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm512_and_si512(_mm512_cvtepu8_epi16(bytes), _mm512_set1_epi16(bits));
}

// For each of the 32 bytes at p, the code point of a three-byte sequence
// starting there, as if one did.
DOVED_WIDE_INLINE __m512i threeByteCodePoints(const unsigned char* p)
{
    const __m512i lead = _mm512_slli_epi16(widenedBytes(p, 0x0F), 12);
    const __m512i second = _mm512_slli_epi16(widenedBytes(p + 1, 0x3F), 6);
    return _mm512_or_si512(_mm512_or_si512(lead, second), widenedBytes(p + 2, 0x3F));
}

// One bit for each of 64 bytes, from the masks of their two halves.
std::uint64_t joined(std::uint32_t low, std::uint32_t upper)
{
    return low | (static_cast<std::uint64_t>(upper) << 32);
}

// Code points below U+0800 (overlong) or among the surrogates.
DOVED_WIDE_INLINE std::uint32_t notThreeByteCodePoints(__m512i codePoints)
{
    const __m512i span = _mm512_set1_epi16(0x800);
    const __m512i surrogates = _mm512_set1_epi16(static_cast<short>(0xD800));
    return _mm512_cmplt_epu16_mask(codePoints, span)
        | _mm512_cmplt_epu16_mask(_mm512_sub_epi16(codePoints, surrogates), span);
}

// Blocks of 64 bytes made of ASCII and three-byte sequences only, from p
// (a character's start) until stop or the first other block, where the
// returned progress stops; nullptr for a three-byte sequence that is not
// well-formed. A character that ends in the next block starts it.
DOVED_WIDE_TARGET Progress convertWideBlocks(const unsigned char* p, const unsigned char* stop, char* out,
                                             const char* letters)
{
    const __m512i highNibble = _mm512_set1_epi8(static_cast<char>(0xF0));
    const __m512i threeByteLead = _mm512_set1_epi8(static_cast<char>(0xE0));
    const __m512i highTwoBits = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i continuation = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i firstChinese = _mm512_set1_epi16(static_cast<short>(CWord2Pyjc::FirstChineseUnit));
    const __m512i chineseCount = _mm512_set1_epi16(static_cast<short>(CWord2Pyjc::ChineseFirstPYLength));
    alignas(64) std::uint16_t places[kWideBlock];
    while (p < stop) {
        const __m512i bytes = _mm512_loadu_si512(p);
        const std::uint64_t high = _mm512_movepi8_mask(bytes);
        if (high == 0) {
            _mm512_storeu_si512(out, bytes);
            p += kWideBlock;
            out += kWideBlock;
            continue;
        }
        const std::uint64_t leads = _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, highNibble), threeByteLead);
        const std::uint64_t continuations = _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, highTwoBits), continuation);
        if (high != (leads | continuations) || continuations != ((leads << 1) | (leads << 2)))
            return {p, out};
        const std::uint64_t cut = leads >> 62;
        const unsigned length = cut ? 62 + static_cast<unsigned>(__builtin_ctzll(cut)) : 64;
        const std::uint64_t whole = _bzhi_u64(~0ULL, length);
        const __m512i low = threeByteCodePoints(p);
        const __m512i upper = threeByteCodePoints(p + 32);
        const __m512i lowPlaces = _mm512_sub_epi16(low, firstChinese);
        const __m512i upperPlaces = _mm512_sub_epi16(upper, firstChinese);
        if (joined(notThreeByteCodePoints(low), notThreeByteCodePoints(upper)) & leads & whole)
            return {nullptr, out};
        const std::uint64_t chinese = leads & whole
            & joined(_mm512_cmplt_epu16_mask(lowPlaces, chineseCount), _mm512_cmplt_epu16_mask(upperPlaces, chineseCount));
        if (_mm_popcnt_u64(chinese) > kMostLettersInBlock)
            return {p, out};
        const std::uint64_t kept = whole & ~((chinese << 1) | (chinese << 2));
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, bytes));
        _mm512_store_si512(places, lowPlaces);
        _mm512_store_si512(places + 32, upperPlaces);
        for (std::uint64_t rest = chinese; rest != 0; rest = _blsr_u64(rest)) {
            const unsigned at = static_cast<unsigned>(__builtin_ctzll(rest));
            out[_mm_popcnt_u64(_bzhi_u64(kept, at))] = letters[places[at]];
        }
        p += length;
        out += _mm_popcnt_u64(kept);
    }
    return {p, out};
}
#endif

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

char* CWord2Pyjc::ConvertWellFormedUtf8Into(const char* text, size_t length, char* out, Width width)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* const end = p + length;
    if (startsWithByteOrderMark(p, length))
        return nullptr;
    const char* const letters = sm_pszChineseFirstPY;
    const auto* const tail = length > kUncheckedTail ? end - kUncheckedTail : p;
#if DOVED_WIDE_BLOCKS
    if (width == Width::Widest && length > kWideTail && hasWideBlocks()) {
        const auto* const wideEnd = end - kWideTail;
        while (p < wideEnd) {
            Progress progress = convertWideBlocks(p, wideEnd, out, letters);
            // Text the blocks do not take goes on in steps for a while.
            if (progress.text && progress.text < wideEnd)
                progress = convertSteps(progress.text, std::min(progress.text + kStepsStretch, wideEnd), progress.result,
                                        letters);
            if (!progress.text)
                return nullptr;
            p = progress.text;
            out = progress.result;
        }
    }
#else
    Q_UNUSED(width);
#endif
    const Progress progress = convertSteps(p, tail, out, letters);
    if (!progress.text)
        return nullptr;
    return convertTail(progress.text, end, progress.result, letters);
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
