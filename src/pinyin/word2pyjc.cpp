#include "pinyin/word2pyjc.h"

#include "frame/zaravoapi.h"
#include "net/copyrule.h"
#include "net/publicdef.h"
#include "net/utf8.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <optional>

const QString CWord2Pyjc::strChineseFirstPY =
    QString::fromLatin1(CWord2Pyjc::sm_pszChineseFirstPY, CWord2Pyjc::ChineseFirstPYLength);

namespace {

// Below this many bytes a buffer is refused before the text is looked at.
constexpr int kSmallestBufferSize = 9;


int deliver(const QByteArray& result, char* buffer, int size)
{
    if (CopyRule::CopyIfFits(result, buffer, size))
        return 0;
    CZarAvoApi::DoWriteLog(2, QStringLiteral("汉字拼音简称：缓存太小!"));
    return 1;
}

} // namespace

// For well-formed UTF-8 (RFC 3629) decoding, ToChineseSpell and encoding
// again give exactly the bytes of the text with each three-byte character of
// the table's range replaced by its letter; this makes them without the two
// conversions. A text that is not well-formed, or that starts with a byte
// order mark (decoding drops it), gives nothing and takes the long way.
std::optional<QByteArray> CWord2Pyjc::ConvertWellFormedUtf8(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* const end = p + length;
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return std::nullopt;
    QByteArray result(static_cast<int>(length), Qt::Uninitialized);
    char* out = result.data();
    while (p < end) {
        // Runs of ASCII eight bytes at a time.
        std::uint64_t eight;
        if (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080ULL) == 0)) {
            std::memcpy(out, p, 8);
            p += 8;
            out += 8;
            continue;
        }
        const int sequence = Utf8::WellFormedSequenceLength(p, end);
        if (sequence == 3) {
            const unsigned unit = Utf8::ThreeByteCodePoint(p);
            if (unit >= FirstChineseUnit && unit - FirstChineseUnit < static_cast<unsigned>(ChineseFirstPYLength)) {
                *out++ = sm_pszChineseFirstPY[unit - FirstChineseUnit];
                p += 3;
                continue;
            }
        }
        if (sequence == 0)
            return std::nullopt;
        std::memcpy(out, p, static_cast<size_t>(sequence));
        p += sequence;
        out += sequence;
    }
    result.resize(static_cast<int>(out - result.data()));
    return result;
}

const QString& CWord2Pyjc::Table()
{
    return strChineseFirstPY;
}

QString CWord2Pyjc::ToChineseSpell(QString text)
{
    if (text.isEmpty())
        return text;
    const QChar* const initials = strChineseFirstPY.constData();
    const unsigned tableLength = static_cast<unsigned>(strChineseFirstPY.size());
    // The text is our own copy: data() detaches it at most once and every
    // unit is replaced where it stands, so the result keeps the length.
    QChar* unit = text.data();
    QChar* const end = unit + text.size();
    for (; unit != end; ++unit) {
        const unsigned offset = static_cast<unsigned>(unit->unicode()) - FirstChineseUnit;
        if (unit->unicode() >= FirstChineseUnit && offset < tableLength)
            *unit = initials[offset];
    }
    return text;
}

int CWord2Pyjc::Word2Pyjc(const char* text, char* buffer, int size)
{
    if (!text || !buffer) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("汉字拼音简称：文本内容为空!"));
        return 1;
    }
    if (size < kSmallestBufferSize) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("汉字拼音简称：内存地址太小!"));
        return 1;
    }

    // A text longer than a byte array holds cannot be converted (and would
    // wrap the int sizes below); one decoded for the log holds half as many
    // characters, and past that the call fails for want of memory.
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kLargestByteArray)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("汉字拼音简称：文本过长!"));
        return 1;
    }

    // Without the log library nothing receives the two texts below: when
    // the bytes allow it, convert them without decoding.
    if (!CZarAvoApi::IsLoaded()) {
        if (const std::optional<QByteArray> result = ConvertWellFormedUtf8(text, length))
            return deliver(*result, buffer, size);
    }

    const QString decoded = QString::fromUtf8(text, static_cast<int>(length));
    CZarAvoApi::DoWriteLog(1, decoded);
    const QString converted = ToChineseSpell(decoded);
    // Both texts in one arg() call: a "%1" inside the host's text must not
    // be taken for a placeholder.
    CZarAvoApi::DoWriteLog(6, QStringLiteral("汉字拼音简称：%1，%2").arg(decoded, converted));

    return deliver(converted.toUtf8(), buffer, size);
}
