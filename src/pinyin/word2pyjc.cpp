#include "pinyin/word2pyjc.h"

#include "frame/zaravoapi.h"
#include "net/answerbuffer.h"
#include "net/copyrule.h"
#include "net/publicdef.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

const QString CWord2Pyjc::strChineseFirstPY =
    QString::fromLatin1(CWord2Pyjc::sm_pszChineseFirstPY, CWord2Pyjc::ChineseFirstPYLength);

namespace {

// Below this many bytes a buffer is refused before the text is looked at.
constexpr int kSmallestBufferSize = 9;

// From this size a result made aside lives in a mapping of huge pages:
// first touches that clear 2 MiB each instead of a fault every 4 KiB, and
// one call that faults in the host's buffer before the copy.
constexpr size_t kLargeResult = 2 * 1024 * 1024;

int refuseTooSmall()
{
    CZarAvoApi::DoWriteLog(2, QStringLiteral("汉字拼音简称：缓存太小!"));
    return 1;
}

int deliver(const QByteArray& result, char* buffer, int size)
{
    return CopyRule::CopyIfFits(result, buffer, size) ? 0 : refuseTooSmall();
}

// Every byte of text gives at most three of result (a malformed one
// becomes U+FFFD): a buffer past three times the text holds whatever the
// text turns out to be, so the result may be written into it as it is made.
bool holdsAnyResult(size_t length, int size)
{
    return length <= (static_cast<size_t>(size) - 1) / 3;
}

// Where a result that may not fit is made, to be copied only once it is
// known to fit: a buffer too small is left as the host gave it.
class AsideResult
{
public:
    explicit AsideResult(size_t length)
    {
        if (length >= kLargeResult && AnswerMapping::Available()) {
            m_mapping = AnswerMapping(static_cast<qint64>(length), AnswerMapping::Pages::Huge);
            m_data = m_mapping.data();
        } else {
            m_heap.reset(new char[std::max<size_t>(length, 1)]);
            m_data = m_heap.get();
        }
    }

    char* data() const { return m_data; }

    void CopyTo(char* buffer, qint64 length)
    {
        if (!m_mapping) {
            std::memcpy(buffer, m_data, static_cast<size_t>(length));
            return;
        }
        AnswerMapping::PrepareForWriting(buffer, length);
        m_mapping.MoveOut(length, buffer);
    }

private:
    AnswerMapping m_mapping;
    std::unique_ptr<char[]> m_heap;
    char* m_data = nullptr;
};

std::optional<int> convertAside(const char* text, size_t length, char* buffer, int size)
{
    AsideResult aside(length);
    const char* const end = CWord2Pyjc::ConvertWellFormedUtf8Into(text, length, aside.data());
    if (!end)
        return std::nullopt;
    const qint64 resultLength = end - aside.data();
    if (!CopyRule::Fits(resultLength, size))
        return refuseTooSmall();
    aside.CopyTo(buffer, resultLength);
    return 0;
}

// The result code of the conversion on the text's bytes, or nothing for a
// text that only decoding converts.
std::optional<int> convertOnBytes(const char* text, size_t length, char* buffer, int size)
{
    if (!holdsAnyResult(length, size))
        return convertAside(text, length, buffer, size);
    // Every three bytes of text give a byte of result or more (a leading
    // byte order mark aside): pages the result fills, faulted in by one
    // call, which leaves their bytes as they are in any case.
    if (length >= kLargeResult)
        AnswerMapping::PrepareForWriting(buffer, static_cast<qint64>(length / 3));
    // A text that is not well-formed leaves bytes here that decoding's
    // result, which fits, covers.
    if (!CWord2Pyjc::ConvertWellFormedUtf8Into(text, length, buffer))
        return std::nullopt;
    return 0;
}

} // namespace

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
        if (const std::optional<int> result = convertOnBytes(text, length, buffer, size))
            return *result;
    }

    const QString decoded = QString::fromUtf8(text, static_cast<int>(length));
    CZarAvoApi::DoWriteLog(1, decoded);
    const QString converted = ToChineseSpell(decoded);
    // Both texts in one arg() call: a "%1" inside the host's text must not
    // be taken for a placeholder.
    CZarAvoApi::DoWriteLog(6, QStringLiteral("汉字拼音简称：%1，%2").arg(decoded, converted));

    return deliver(converted.toUtf8(), buffer, size);
}
