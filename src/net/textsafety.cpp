#include "net/textsafety.h"

#include <QByteArray>
#include <QRegularExpression>

namespace TextSafety {

QString RemoveUrlPassword(const QString& text)
{
    // scheme "://" user ":" password "@" - the password runs to the last "@"
    // of the authority, which ends at "/", "?", "#" or a blank.
    static const QRegularExpression userAndPassword(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://[^/?#@\\s:]*):[^/?#\\s]*@"));
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString result = text;
    result.replace(userAndPassword, QStringLiteral("\\1@"));
    return result;
}

namespace {
bool isControl(uint c) { return c < 0x20 || c == 0x7F; }
} // namespace

bool HasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            return true;
    }
    return false;
}

bool HasControlCharacter(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (isControl(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

} // namespace TextSafety
