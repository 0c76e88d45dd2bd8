#include "net/textsafety.h"

#include "net/qtcompat.h"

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

// True when the ":" at colon may end a scheme: letters, digits, "+", "-"
// or "." before it. RFC 3986 wants a letter first; libcurl takes a digit
// too ("0://user:password@host").
bool endsScheme(const QString& text, int colon)
{
    return colon > 0 && isSchemeCharacter(text.at(colon - 1).unicode());
}

bool isSlash(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Where a run of slashes (either kind) from position from ends.
int afterSlashes(const QString& text, int from)
{
    while (from < text.size() && isSlash(text.at(from)))
        ++from;
    return from;
}

// Where the authority that starts at start ends: at its first "/", "?" or
// "#", as Qt and libcurl end it. Nothing else ends it, blanks and control
// characters included: a URL is logged before it is refused for them.
int authorityEnd(const QString& text, int start)
{
    for (int i = start; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c == '/' || c == '?' || c == '#')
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

// A password that holds a raw "/", "?" or "#" ends the authority as Qt and
// libcurl read it ("http://user:pa/ss@host/" has the host "user" and the
// port "pa", which is no port): such an authority, with no "@" of its own
// and a ":" that starts no port, is masked from that ":" to the last "@"
// before the next URL of the text, wherever the password ended.
Span passwordPastBadAuthority(const QString& text, int start, int end, int nextUrl)
{
    const int colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon >= end)
        return {};
    const int portColon = text.lastIndexOf(QLatin1Char(':'), end - 1);
    const QStringView port = QStringView(text).mid(portColon + 1, end - portColon - 1);
    if (std::all_of(port.begin(), port.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return {};
    const int at = text.lastIndexOf(QLatin1Char('@'), nextUrl - 1);
    if (at < end)
        return {};
    return {colon, at - colon};
}

// The password of every authority of the text, in the order of the text
// (two readings of one authority may overlap). Authorities are read as
// widely as Qt and libcurl read them: after "scheme:" and one or more
// slashes (libcurl takes "ftp:/host" and "ftp:/\\host" as Qt takes
// "ftp://host"), and at the start of the text after any slashes, where Qt
// reads "//host" and libcurl, guessing a scheme, reads
// "user:password@host" (as in "ftp:user:password@host", whose scheme it
// does not see).
std::vector<Span> passwordSpans(const QString& text)
{
    std::vector<int> starts{afterSlashes(text, 0)};
    for (int colon = text.indexOf(QLatin1Char(':')); colon >= 0; colon = text.indexOf(QLatin1Char(':'), colon + 1)) {
        if (colon + 1 < text.size() && isSlash(text.at(colon + 1)) && endsScheme(text, colon))
            starts.push_back(afterSlashes(text, colon + 1));
    }
    std::sort(starts.begin(), starts.end());
    std::vector<Span> spans;
    for (size_t i = 0; i < starts.size(); ++i) {
        const int start = starts[i];
        const int end = authorityEnd(text, start);
        Span span = passwordIn(text, start, end);
        if (span.isEmpty()) {
            const int nextUrl = i + 1 < starts.size() ? starts[i + 1] : text.size();
            span = passwordPastBadAuthority(text, start, end, nextUrl);
        }
        if (!span.isEmpty())
            spans.push_back(span);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    return spans;
}

// The passwords of the text's URLs as they are written there, in each
// reading.
QStringList writtenPasswords(const QString& url)
{
    QStringList passwords;
    for (const Span& span : passwordSpans(url))
        passwords << url.mid(span.start + 1, span.length - 1);
    return passwords;
}

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// Qt and libcurl both end a URL's user part with "@": a text without one
// holds no password in any reading. Most calls' URLs have none, and this
// test is all they pay.
bool mayHoldPassword(const QString& text)
{
    return text.contains(QLatin1Char('@'));
}

} // namespace

namespace {

QString removeSpans(const QString& text)
{
    QString result;
    int copied = 0;
    for (const Span& span : passwordSpans(text)) {
        if (span.start > copied)
            result += text.mid(copied, span.start - copied);
        copied = std::max(copied, span.start + span.length);
    }
    result += text.mid(copied);
    return result;
}

} // namespace

QString RemoveUrlPassword(const QString& text)
{
    if (!mayHoldPassword(text))
        return text;
    // A password reaching past its authority takes text that ends other
    // readings with it, and what is left may read as a URL with a password
    // once more: removed again until nothing is left to remove (every pass
    // shortens the text).
    QString result = removeSpans(text);
    for (QString again = removeSpans(result); again != result; again = removeSpans(result))
        result = again;
    return result;
}

QString ShownUrl(const QUrl& parsed, const QString& written)
{
    const QString writtenShown = RemoveUrlPassword(written);
    if (writtenShown != written && parsed.password().isEmpty())
        return writtenShown;
    return RemoveUrlPassword(parsed.toString());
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
    if (!mayHoldPassword(url))
        return;
    const QUrl parsed = QtCompat::TolerantUrl(url);
    QStringList passwords = writtenPasswords(url);
    passwords << parsed.password(QUrl::FullyDecoded) << parsed.password(QUrl::PrettyDecoded)
              << parsed.password(QUrl::FullyEncoded) << writtenPasswords(parsed.toString())
              << writtenPasswords(latin1(parsed.toEncoded()));
    for (const QString& password : passwords)
        AddPassword(password);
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
