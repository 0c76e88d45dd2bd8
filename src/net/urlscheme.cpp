/*
 * Lowercases the text before the first colon, once a single pass has found no character there that
 * a scheme cannot hold.
 */
#include "net/urlscheme.h"

namespace UrlScheme {

QString Of(const QString& url)
{
    const int colon = url.indexOf(QLatin1Char(':'));
    // Covers both no colon (-1) and nothing before it (0).
    if (colon <= 0)
        return QString();
    for (int i = 0; i < colon; ++i) {
        const ushort c = url.at(i).unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other))
            return QString();
    }
    return url.left(colon).toLower();
}

} // namespace UrlScheme
