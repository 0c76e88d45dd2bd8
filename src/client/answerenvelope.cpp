#include "client/answerenvelope.h"

#include "net/utf8.h"

#include "net/publicdef.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Limits of a plain document, kept well inside what QJsonDocument accepts
// (it refuses nesting beyond 1024 levels and numbers whose double overflows
// or underflows); anything beyond them is left to QJsonDocument itself.
constexpr int kDeepestPlainNesting = 512;
constexpr long kLongestPlainNumber = 64;
constexpr long kLargestPlainMagnitude = 300;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isPlainStringByte(char c)
{
    return c != '"' && c != '\\' && c != '\0' && static_cast<unsigned char>(c) < 0x80;
}

#if !defined(__SSE2__)
// True when one of the eight bytes is a quote, a backslash, a zero byte or
// not ASCII: the plain run of a string ends there.
bool endsPlainRun(std::uint64_t eight)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((eight & highs) | hasZeroByte(eight) | hasZeroByte(eight ^ (ones * '"'))
            | hasZeroByte(eight ^ (ones * '\\')))
        != 0;
}
#endif

// Where the plain run of a string that starts at p ends: the first quote,
// backslash, zero byte or byte that is not ASCII, or end. Sixteen bytes at
// a time where SSE2 is there (every x86-64), eight at a time elsewhere.
const char* plainRunEnd(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(sixteen, quote), _mm_cmpeq_epi8(sixteen, backslash));
        // A byte's high bit: a stop found by a comparison, or not ASCII.
        const __m128i stops = _mm_or_si128(quotes, _mm_or_si128(_mm_cmpeq_epi8(sixteen, zero), sixteen));
        if (const int mask = _mm_movemask_epi8(stops))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#else
    while (end - p >= 8) {
        std::uint64_t eight;
        std::memcpy(&eight, p, sizeof eight);
        if (endsPlainRun(eight))
            break;
        p += 8;
    }
#endif
    while (p < end && isPlainStringByte(*p))
        ++p;
    return p;
}

// Where the value of a member of the top-level object lies in the text.
struct MemberValue
{
    const char* begin = nullptr;
    const char* end = nullptr;

    bool found() const { return begin != nullptr; }
    QByteArray bytes() const { return QByteArray(begin, static_cast<int>(end - begin)); }
};

// Walks a document once without building it, and finds the end of its text
// (the first zero byte) on the way: a zero byte can stand nowhere inside a
// document, so one met before the document's end is NotPlain, and one after
// it is where the text ends. It accepts plain JSON only:
// the grammar of RFC 8259, strings of well-formed UTF-8, the limits above,
// and top-level member names without escapes, "code" and "message" at most
// once each. Every such document QJsonDocument parses without error; any
// other text is NotPlain, and QJsonDocument has to judge it.
class PlainJsonScanner
{
public:
    enum class Result { Object, Array, NotPlain };

    PlainJsonScanner(const char* begin, const char* end)
        : m_p(begin)
        , m_end(end)
    {
    }

    Result scan();

    MemberValue code;
    MemberValue message;

private:
    enum class Next { Value, MemberName, AfterValue, Done, NotPlain };

    Next scanValue();
    Next scanMemberName();
    Next scanAfterValue();
    Next openContainer(bool object);

    bool skipString(bool* escaped);
    bool skipEscape();
    bool skipNumber();
    bool skipLiteral(const char* word, long length);
    void skipSpace();
    bool at(char c) const { return m_p < m_end && *m_p == c; }
    bool atTextEnd() const { return m_p == m_end || *m_p == '\0'; }

    const char* m_p;
    const char* const m_end;
    bool m_topIsObject = false;
    int m_depth = 0;
    bool m_inObject[kDeepestPlainNesting] = {};
    MemberValue* m_pending = nullptr; // the top-level member whose value is being read
    const char* m_pendingBegin = nullptr;
};

PlainJsonScanner::Result PlainJsonScanner::scan()
{
    skipSpace();
    if (!at('{') && !at('['))
        return Result::NotPlain;
    m_topIsObject = at('{');
    Next next = Next::Value;
    for (;;) {
        switch (next) {
        case Next::Value:
            next = scanValue();
            break;
        case Next::MemberName:
            next = scanMemberName();
            break;
        case Next::AfterValue:
            next = scanAfterValue();
            break;
        case Next::Done:
            return m_topIsObject ? Result::Object : Result::Array;
        case Next::NotPlain:
            return Result::NotPlain;
        }
    }
}

PlainJsonScanner::Next PlainJsonScanner::scanValue()
{
    if (m_p == m_end)
        return Next::NotPlain;
    bool plain = false;
    switch (*m_p) {
    case '{':
        return openContainer(true);
    case '[':
        return openContainer(false);
    case '"':
        plain = skipString(nullptr);
        break;
    case 't':
        plain = skipLiteral("true", 4);
        break;
    case 'f':
        plain = skipLiteral("false", 5);
        break;
    case 'n':
        plain = skipLiteral("null", 4);
        break;
    default:
        plain = skipNumber();
        break;
    }
    return plain ? Next::AfterValue : Next::NotPlain;
}

PlainJsonScanner::Next PlainJsonScanner::openContainer(bool object)
{
    if (m_depth == kDeepestPlainNesting)
        return Next::NotPlain;
    m_inObject[m_depth++] = object;
    ++m_p;
    skipSpace();
    if (at(object ? '}' : ']')) {
        ++m_p;
        --m_depth;
        return Next::AfterValue;
    }
    return object ? Next::MemberName : Next::Value;
}

PlainJsonScanner::Next PlainJsonScanner::scanMemberName()
{
    if (!at('"'))
        return Next::NotPlain;
    const char* nameBegin = m_p + 1;
    bool escaped = false;
    if (!skipString(&escaped))
        return Next::NotPlain;
    if (m_depth == 1) {
        // An escaped name may spell "code"; a repeated member is resolved
        // by QJsonDocument's own rule.
        if (escaped)
            return Next::NotPlain;
        const QLatin1String name(nameBegin, static_cast<int>(m_p - 1 - nameBegin));
        m_pending = name == QLatin1String("code") ? &code : name == QLatin1String("message") ? &message : nullptr;
        if (m_pending && m_pending->found())
            return Next::NotPlain;
    }
    skipSpace();
    if (!at(':'))
        return Next::NotPlain;
    ++m_p;
    skipSpace();
    if (m_depth == 1)
        m_pendingBegin = m_p;
    return Next::Value;
}

PlainJsonScanner::Next PlainJsonScanner::scanAfterValue()
{
    if (m_pending && m_depth == 1) {
        m_pending->begin = m_pendingBegin;
        m_pending->end = m_p;
        m_pending = nullptr;
    }
    skipSpace();
    if (m_depth == 0)
        return atTextEnd() ? Next::Done : Next::NotPlain;
    const bool inObject = m_inObject[m_depth - 1];
    if (at(',')) {
        ++m_p;
        skipSpace();
        return inObject ? Next::MemberName : Next::Value;
    }
    if (at(inObject ? '}' : ']')) {
        ++m_p;
        --m_depth;
        return Next::AfterValue;
    }
    return Next::NotPlain;
}

bool PlainJsonScanner::skipString(bool* escaped)
{
    ++m_p; // the opening quote
    for (;;) {
        m_p = plainRunEnd(m_p, m_end);
        if (atTextEnd())
            return false;
        if (*m_p == '"') {
            ++m_p;
            return true;
        }
        if (*m_p == '\\') {
            if (escaped)
                *escaped = true;
            if (!skipEscape())
                return false;
            continue;
        }
        const int length = Utf8::WellFormedSequenceLength(reinterpret_cast<const unsigned char*>(m_p),
                                               reinterpret_cast<const unsigned char*>(m_end));
        if (length == 0)
            return false;
        m_p += length;
    }
}

bool PlainJsonScanner::skipEscape()
{
    if (m_end - m_p < 2)
        return false;
    switch (m_p[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        m_p += 2;
        return true;
    case 'u':
        if (m_end - m_p < 6)
            return false;
        for (int i = 2; i < 6; ++i) {
            if (!isHexDigit(m_p[i]))
                return false;
        }
        m_p += 6;
        return true;
    default:
        return false;
    }
}

bool PlainJsonScanner::skipNumber()
{
    const char* const start = m_p;
    if (at('-'))
        ++m_p;
    const char* const integerBegin = m_p;
    if (at('0')) {
        ++m_p;
    } else if (m_p < m_end && *m_p >= '1' && *m_p <= '9') {
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
    } else {
        return false;
    }
    const bool integerIsZero = *integerBegin == '0';
    const long integerDigits = m_p - integerBegin;

    long firstSignificantFraction = 0; // 1-based position of the first non-zero fraction digit
    if (at('.')) {
        ++m_p;
        const char* const fractionBegin = m_p;
        if (!(m_p < m_end && isDigit(*m_p)))
            return false;
        for (; m_p < m_end && isDigit(*m_p); ++m_p) {
            if (!firstSignificantFraction && *m_p != '0')
                firstSignificantFraction = m_p - fractionBegin + 1;
        }
    }
    long exponent = 0;
    if (at('e') || at('E')) {
        ++m_p;
        bool negative = false;
        if (at('+') || at('-')) {
            negative = *m_p == '-';
            ++m_p;
        }
        if (!(m_p < m_end && isDigit(*m_p)))
            return false;
        for (; m_p < m_end && isDigit(*m_p); ++m_p) {
            exponent = exponent * 10 + (*m_p - '0');
            if (exponent > 100000)
                return false;
        }
        if (negative)
            exponent = -exponent;
    }
    if (m_p - start > kLongestPlainNumber)
        return false;

    // The decimal exponent of the first significant digit.
    long magnitude = 0;
    if (!integerIsZero)
        magnitude = integerDigits - 1 + exponent;
    else if (firstSignificantFraction)
        magnitude = exponent - firstSignificantFraction;
    return magnitude <= kLargestPlainMagnitude && magnitude >= -kLargestPlainMagnitude;
}

bool PlainJsonScanner::skipLiteral(const char* word, long length)
{
    if (m_end - m_p < length || std::memcmp(m_p, word, static_cast<size_t>(length)) != 0)
        return false;
    m_p += length;
    return true;
}

void PlainJsonScanner::skipSpace()
{
    while (m_p < m_end && isSpace(*m_p))
        ++m_p;
}

} // namespace

AnswerEnvelope AnswerEnvelope::Read(const QByteArray& answer)
{
    // One pass over the bytes: the scanner stops at the first zero byte.
    const char* const begin = answer.constData();
    PlainJsonScanner scanner(begin, begin + answer.size());
    AnswerEnvelope envelope;
    switch (scanner.scan()) {
    case PlainJsonScanner::Result::NotPlain:
        return Parse(answer);
    case PlainJsonScanner::Result::Array:
        envelope.m_shape = Shape::NotObject;
        return envelope;
    case PlainJsonScanner::Result::Object:
        break;
    }
    if (!scanner.code.found()) {
        envelope.m_shape = Shape::NoCode;
        return envelope;
    }
    // A value's text reads the same wherever it stands: QJsonDocument reads
    // the two members alone, exactly as it would inside the whole answer.
    QByteArray members = QByteArrayLiteral("{\"code\":") + scanner.code.bytes();
    if (scanner.message.found())
        members += QByteArrayLiteral(",\"message\":") + scanner.message.bytes();
    members += '}';
    return fromDocumentBytes(members);
}

AnswerEnvelope AnswerEnvelope::Parse(const QByteArray& answer)
{
    return fromDocumentBytes(DecodeUtf8UpToZero(answer).toUtf8());
}

AnswerEnvelope AnswerEnvelope::fromDocumentBytes(const QByteArray& utf8)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    AnswerEnvelope envelope;
    if (error.error != QJsonParseError::NoError)
        return envelope;
    if (!document.isObject()) {
        envelope.m_shape = Shape::NotObject;
        return envelope;
    }
    return FromObject(document.object());
}

AnswerEnvelope AnswerEnvelope::FromObject(const QJsonObject& object)
{
    AnswerEnvelope envelope;
    if (!object.contains(QLatin1String("code"))) {
        envelope.m_shape = Shape::NoCode;
        return envelope;
    }
    envelope.m_shape = Shape::HasCode;
    envelope.m_code = object.value(QLatin1String("code")).toInt(0);
    envelope.m_message = object.value(QLatin1String("message")).toString();
    return envelope;
}

bool AnswerEnvelope::operator==(const AnswerEnvelope& other) const
{
    return m_shape == other.m_shape && m_code == other.m_code && m_message == other.m_message;
}
