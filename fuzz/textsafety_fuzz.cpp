// The rule for shown URLs against the two parsers that read the URLs the
// library sends, on any text:
// - RemoveUrlPassword leaves nothing that Qt (tolerant mode, as the
//   library parses) or libcurl (as an easy handle parses, guessing a
//   scheme, and without guessing; with and without blanks allowed) reads
//   as a password;
// - the mask of the URL's known passwords leaves none in Qt's own form of
//   the URL, nor the decoded password anywhere in a free text.
//
// Input: the URL text in UTF-8.
#include "net/textsafety.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool qtFindsNoPassword(const QString& text)
{
    return QUrl(text, QUrl::TolerantMode).password().isEmpty();
}

struct UrlFree
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool curlFindsNoPassword(const QString& text, unsigned int flags)
{
    const std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.toUtf8().constData(), flags) != CURLUE_OK)
        return true;
    char* password = nullptr;
    const CURLUcode found = curl_url_get(url.get(), CURLUPART_PASSWORD, &password, 0);
    const bool none = found != CURLUE_OK || !password || !*password;
    curl_free(password);
    return none;
}

void checkUrlRule(const QString& url)
{
    const QString shown = TextSafety::RemoveUrlPassword(url);
    require(qtFindsNoPassword(shown));
    // An easy handle guesses a scheme the URL does not name.
    for (const unsigned int flags : {0u, unsigned(CURLU_GUESS_SCHEME)}) {
        require(curlFindsNoPassword(shown, CURLU_NON_SUPPORT_SCHEME | flags));
#ifdef CURLU_ALLOW_SPACE
        require(curlFindsNoPassword(shown, CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | flags));
#endif
    }
    // A text without a password comes back as it was.
    if (!url.contains(QLatin1Char(':')) || !url.contains(QLatin1Char('@')))
        require(shown == url);
}

void checkMask(const QString& url)
{
    TextSafety::PasswordMask mask;
    mask.AddUrl(url);
    const QUrl parsed(url, QUrl::TolerantMode);
    require(qtFindsNoPassword(mask.Apply(parsed.toString())));
    const QString password = parsed.password(QUrl::FullyDecoded);
    // A password made of the mask's own characters is not told from it.
    if (password.isEmpty() || password.contains(QLatin1Char('*')))
        return;
    const QString text = QStringLiteral("failed for ") + password + QStringLiteral(" at ") + url;
    require(!mask.Apply(text).contains(password, Qt::CaseInsensitive));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkUrlRule(url);
    checkMask(url);
    return 0;
}
