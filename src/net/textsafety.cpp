#include "net/textsafety.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace TextSafety {

namespace {

bool isControl(uint c) { return c < 0x20 || c == 0x7F; }

bool isLetter(ushort c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeCharacter(ushort c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// True when the "://" at marker follows a scheme: a letter, then letters,
// digits, "+", "-" or "." (RFC 3986), as the end of a longer word may be.
bool followsScheme(const QString& text, int marker)
{
    int start = marker;
    while (start > 0 && isSchemeCharacter(text.at(start - 1).unicode()))
        --start;
    for (int i = start; i < marker; ++i) {
        if (isLetter(text.at(i).unicode()))
            return true;
    }
    return false;
}

// Where the authority that starts at start ends: at its first "/", "?" or
// "#", as Qt and libcurl end it, or at a control character, which no URL
// the library sends holds.
int authorityEnd(const QString& text, int start)
{
    for (int i = start; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c == '/' || c == '?' || c == '#' || isControl(c))
            return i;
    }
    return text.size();
}

// The password of the authority that starts at start: from the first ":"
// of the user information (the ":" itself included) to its last "@".
struct Span
{
    int start = -1;
    int length = 0;
    bool isEmpty() const { return start < 0; }
};

Span passwordIn(const QString& text, int start, int end)
{
    const int at = end > start ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at < start)
        return {};
    const int colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon >= at)
        return {};
    return {colon, at - colon};
}

// Calls visit(start, end) for every authority of the text, from last to
// first (so that visit may change the text behind it): after each
// "scheme://", and after a "//" that opens the text (a URL without its
// scheme, which Qt reads the same way).
template <typename Visit>
void forEachAuthority(const QString& text, Visit visit)
{
    std::vector<int> starts;
    if (text.startsWith(QLatin1String("//")))
        starts.push_back(2);
    for (int marker = text.indexOf(QLatin1String("://")); marker >= 0;
         marker = text.indexOf(QLatin1String("://"), marker + 3)) {
        if (followsScheme(text, marker))
            starts.push_back(marker + 3);
    }
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        visit(*it, authorityEnd(text, *it));
}

// The password of the text's first URL as it is written there ("" for none).
QString writtenPassword(const QString& url)
{
    QString password;
    forEachAuthority(url, [&](int start, int end) {
        const Span span = passwordIn(url, start, end);
        if (!span.isEmpty())
            password = url.mid(span.start + 1, span.length - 1);
    });
    return password;
}

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

QString RemoveUrlPassword(const QString& text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString result = text;
    forEachAuthority(text, [&](int start, int end) {
        const Span span = passwordIn(text, start, end);
        if (!span.isEmpty())
            result.remove(span.start, span.length);
    });
    return result;
}

void PasswordMask::AddPassword(const QString& password)
{
    if (password.isEmpty())
        return;
    const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
    // The Latin-1 form is what libcurl sends for a password given apart
    // from the URL (a "?" for each character beyond Latin-1).
    const QString forms[] = {password, decoded, latin1(QUrl::toPercentEncoding(password)),
                             latin1(QUrl::toPercentEncoding(decoded)), latin1(password.toLatin1())};
    for (const QString& form : forms) {
        if (!form.isEmpty() && !m_forms.contains(form))
            m_forms << form;
    }
}

void PasswordMask::AddUrl(const QString& url)
{
    AddPassword(writtenPassword(url));
    const QUrl parsed(url, QUrl::TolerantMode);
    AddPassword(parsed.password(QUrl::FullyDecoded));
    AddPassword(parsed.password(QUrl::PrettyDecoded));
    AddPassword(parsed.password(QUrl::FullyEncoded));
    AddPassword(writtenPassword(parsed.toString()));
    AddPassword(writtenPassword(latin1(parsed.toEncoded())));
}

QString PasswordMask::Apply(const QString& text) const
{
    // Longest first: a form inside a longer one must not leave the rest.
    QStringList forms = m_forms;
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString result = text;
    const QString mask = QString::fromLatin1(kPasswordMask);
    // Any case: libcurl and servers may write %xx escapes in either.
    for (const QString& form : forms)
        result.replace(form, mask, Qt::CaseInsensitive);
    return RemoveUrlPassword(result);
}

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
