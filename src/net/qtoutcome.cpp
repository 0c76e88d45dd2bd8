/*
 * Turns the way a transfer ended into the number and text pair that Qt would report for it. A
 * transfer without a whole answer is first classed from its libcurl code and system error number,
 * and the resulting failure is then looked up in a fixed table for its Qt code and source text. An
 * answer that arrived is judged by its HTTP status alone and bypasses the table. Texts are
 * translated at the moment of the call and no state is kept between calls, so the order of calls
 * does not matter.
 */
#include "net/qtoutcome.h"

#include <QCoreApplication>
#include <QNetworkReply>

#include <cerrno>

namespace {

// Context and text together are the lookup key into Qt's translations, so both must match Qt's own
// strings to the letter; a changed character silently loses the translation.
struct Row
{
    QtOutcome::Failure failure;
    QNetworkReply::NetworkError code;
    const char* context; // Qt's translation context of the text
    const char* text;    // Qt's source text
};

// Qt 5.15 and Qt 6 alike.
constexpr Row kRows[] = {
    {QtOutcome::Failure::ConnectionRefused, QNetworkReply::ConnectionRefusedError, "QHttp", "Connection refused"},
    {QtOutcome::Failure::ConnectionClosed, QNetworkReply::RemoteHostClosedError, "QHttp", "Connection closed"},
    {QtOutcome::Failure::HostNotFound, QNetworkReply::HostNotFoundError, "QHttp", "Host %1 not found"},
    {QtOutcome::Failure::Timeout, QNetworkReply::TimeoutError, "QAbstractSocket", "Socket operation timed out"},
    {QtOutcome::Failure::Canceled, QNetworkReply::OperationCanceledError, "QNetworkReplyHttpImpl",
     "Operation canceled"},
    {QtOutcome::Failure::HandshakeFailed, QNetworkReply::SslHandshakeFailedError, "QHttp", "SSL handshake failed"},
    {QtOutcome::Failure::NetworkUnreachable, QNetworkReply::UnknownNetworkError, "QNativeSocketEngine",
     "Network unreachable"},
    {QtOutcome::Failure::HostUnreachable, QNetworkReply::UnknownNetworkError, "QNativeSocketEngine",
     "Host unreachable"},
    {QtOutcome::Failure::ConnectTimedOut, QNetworkReply::UnknownNetworkError, "QNativeSocketEngine",
     "Connection timed out"},
    {QtOutcome::Failure::ProtocolUnknown, QNetworkReply::ProtocolUnknownError, "QNetworkReply",
     "Protocol \"%1\" is unknown"},
    {QtOutcome::Failure::DataCorrupted, QNetworkReply::ProtocolFailure, "QHttp", "Data corrupted"},
    {QtOutcome::Failure::Unknown, QNetworkReply::UnknownNetworkError, "QIODevice", "Unknown error"},
};

QString translated(const char* context, const char* text)
{
    // Without a matching translation this returns the source text itself, with any %1 still in it.
    return QCoreApplication::translate(context, text);
}

// Runs after translation, because the translated text carries the %1 and may place it elsewhere in
// the sentence.
QString withArgument(QtOutcome::Failure failure, QString text, const QString& argument)
{
    switch (failure) {
    case QtOutcome::Failure::HostNotFound:
    case QtOutcome::Failure::ProtocolUnknown:
        return text.arg(argument);
    case QtOutcome::Failure::HandshakeFailed:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // With the argument "expired", a Qt 6 build gives "SSL handshake failed: expired", a Qt 5
        // build only "SSL handshake failed".
        if (!argument.isEmpty())
            return text + QStringLiteral(": ") + argument;
#endif
        return text;
    default:
        return text;
    }
}

// Qt's code for an HTTP status it reports as an error.
QNetworkReply::NetworkError statusCode(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // Statuses without a case of their own: 502 becomes UnknownServerError, 422
        // UnknownContentError. 500 has its own case, so "> 500" is enough here.
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

} // namespace

namespace QtOutcome {

Outcome Of(Failure failure, const QString& argument)
{
    // Searched by failure, not by code, since several rows share UnknownNetworkError and differ
    // only in their text.
    for (const Row& row : kRows) {
        if (row.failure == failure)
            return {row.code, withArgument(failure, translated(row.context, row.text), argument)};
    }
    // Reached only by a failure that has no row; a new enumerator needs one to get its own code
    // and text.
    return {QNetworkReply::UnknownNetworkError, translated("QIODevice", "Unknown error")};
}

Outcome OfStatus(int status, const QString& reason, const QString& shownUrl)
{
    if (status < 400)
        return {QNetworkReply::NoError, translated("QIODevice", "Unknown error")};
    // The two statuses Qt's HTTP layer reports itself, in its own words.
    if (status == 401)
        return {QNetworkReply::AuthenticationRequiredError, translated("QHttp", "Host requires authentication")};
    if (status == 407)
        return {QNetworkReply::ProxyAuthenticationRequiredError, translated("QHttp", "Proxy requires authentication")};
    // One arg call with both values fills the places in a single pass. Chained calls would take
    // the "%2" of an escape such as "%2F" in the URL for a place and put the reason there.
    return {statusCode(status), QStringLiteral("Error transferring %1 - server replied: %2").arg(shownUrl, reason)};
}

Failure OfCurl(CURLcode result, long osErrno)
{
    switch (result) {
    case CURLE_COULDNT_CONNECT:
        // The system's error number counts only for a failed connect; a number not listed, zero
        // included, gives Unknown.
        switch (osErrno) {
        case ECONNREFUSED:
            return Failure::ConnectionRefused;
        case ENETUNREACH:
            return Failure::NetworkUnreachable;
        case EHOSTUNREACH:
            return Failure::HostUnreachable;
        case ETIMEDOUT:
            // Shares no code with libcurl's own time limit below: this one ends as
            // UnknownNetworkError, that one as TimeoutError.
            return Failure::ConnectTimedOut;
        default:
            return Failure::Unknown;
        }
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return Failure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Failure::HandshakeFailed;
    case CURLE_UNSUPPORTED_PROTOCOL: // no HTTP answer (HTTP/0.9 or garbage)
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return Failure::ConnectionClosed;
    default:
        // CURLE_OK ends here too, so a result must be known to be a failure before it is passed
        // in.
        return Failure::Unknown;
    }
}

} // namespace QtOutcome
