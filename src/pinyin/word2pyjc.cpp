#include "pinyin/word2pyjc.h"

#include "frame/zaravoapi.h"

#include <QByteArray>

#include <cstring>

const QString CWord2Pyjc::strChineseFirstPY =
    QString::fromLatin1(CWord2Pyjc::sm_pszChineseFirstPY, CWord2Pyjc::ChineseFirstPYLength);

namespace {

// Below this many bytes a buffer is refused before the text is looked at.
constexpr int kSmallestBufferSize = 9;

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

    const QString decoded = QString::fromUtf8(text);
    CZarAvoApi::DoWriteLog(1, decoded);
    const QString converted = ToChineseSpell(decoded);
    // Both texts in one arg() call: a "%1" inside the host's text must not
    // be taken for a placeholder.
    CZarAvoApi::DoWriteLog(6, QStringLiteral("汉字拼音简称：%1，%2").arg(decoded, converted));

    const QByteArray result = converted.toUtf8();
    if (result.size() >= size) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("汉字拼音简称：缓存太小!"));
        return 1;
    }
    std::memcpy(buffer, result.constData(), static_cast<size_t>(result.size()));
    return 0;
}
