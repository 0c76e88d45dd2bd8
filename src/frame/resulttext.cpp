#include "frame/resulttext.h"

#include "dovEdIdeZerOrurovazo.h"

#include <QNetworkReply>

namespace {

struct ResultText
{
    int code;
    const char* text;
};

// One table: the library's own codes (DovedResult), Qt's network error codes
// that the service functions return as they are, and the codes the service
// sends whose meaning the last-error record fixes. The codes never change
// meaning, so neither do these texts.
constexpr ResultText kTexts[] = {
    {DOVED_OK, "DOVED_OK: success"},
    {DOVED_NOT_INITIALISED, "DOVED_NOT_INITIALISED: DBInit has not run"},
    {DOVED_MISSING_ARGUMENT, "DOVED_MISSING_ARGUMENT: a required argument is missing or blank"},
    {DOVED_BUFFER_TOO_SMALL,
     "DOVED_BUFFER_TOO_SMALL: the buffer is null, under 16 bytes, or too small for the result"},
    {DOVED_NO_ADDRESS, "DOVED_NO_ADDRESS: the service address is blank, or no address has been accepted"},
    {DOVED_TIMEOUT, "DOVED_TIMEOUT: no answer within the timeout"},
    {DOVED_HTTP_STATUS_NOT_OK, "DOVED_HTTP_STATUS_NOT_OK: an HTTP status other than 200 without a network error"},
    {DOVED_UNSAFE_TEXT, "DOVED_UNSAFE_TEXT: a control character in the URL or token; nothing was sent"},
    {DOVED_NO_APPLICATION, "DOVED_NO_APPLICATION: no Qt application object can serve the call (the host made its own too late, "
     "the process runs the other Qt major, the caller is a child of fork(), or the library's thread did not "
     "start; the recorded text says which); nothing was sent"},
    {DOVED_OUT_OF_MEMORY, "DOVED_OUT_OF_MEMORY: memory for the call could not be had"},
    {DOVED_INTERNAL_ERROR, "DOVED_INTERNAL_ERROR: an internal error ended the call"},
    {DOVED_ANSWER_NOT_JSON, "DOVED_ANSWER_NOT_JSON: the answer is not a JSON document"},
    {DOVED_ANSWER_WITHOUT_CODE, "DOVED_ANSWER_WITHOUT_CODE: the answer is a JSON object without \"code\""},
    {DOVED_ANSWER_NOT_OBJECT, "DOVED_ANSWER_NOT_OBJECT: the answer is JSON but not an object"},
    // 1 is also Qt's ConnectionRefusedError; DBLogin's 1 is the one that
    // comes with nothing recorded.
    {DOVED_LOGIN_WITHOUT_TOKEN,
     "DOVED_LOGIN_WITHOUT_TOKEN or QNetworkReply::ConnectionRefusedError: the server refused the "
     "connection, or (DBLogin, nothing recorded) answered code 0 without a token"},
    {DOVED_NOT_SENT_AGAIN,
     "DOVED_NOT_SENT_AGAIN: the connection ended before an answer and the request was not sent again "
     "(QNetworkReply::ContentReSendError; the service may have run it)"},

    {QNetworkReply::RemoteHostClosedError, "QNetworkReply::RemoteHostClosedError: the server closed the connection"},
    {QNetworkReply::HostNotFoundError, "QNetworkReply::HostNotFoundError: the host name was not found"},
    {QNetworkReply::TimeoutError, "QNetworkReply::TimeoutError: the connection to the server timed out"},
    {QNetworkReply::OperationCanceledError, "QNetworkReply::OperationCanceledError: the request was cancelled"},
    {QNetworkReply::SslHandshakeFailedError, "QNetworkReply::SslHandshakeFailedError: the TLS handshake failed"},
    {QNetworkReply::TemporaryNetworkFailureError,
     "QNetworkReply::TemporaryNetworkFailureError: the network was lost for a while"},
    {QNetworkReply::NetworkSessionFailedError,
     "QNetworkReply::NetworkSessionFailedError: no network connection could be had"},
    {QNetworkReply::BackgroundRequestNotAllowedError,
     "QNetworkReply::BackgroundRequestNotAllowedError: a background request is not allowed"},
    {QNetworkReply::TooManyRedirectsError, "QNetworkReply::TooManyRedirectsError: too many redirects"},
    {QNetworkReply::InsecureRedirectError, "QNetworkReply::InsecureRedirectError: a redirect from HTTPS to HTTP"},
    {QNetworkReply::UnknownNetworkError, "QNetworkReply::UnknownNetworkError: an unknown network error"},
    {QNetworkReply::ProxyConnectionRefusedError,
     "QNetworkReply::ProxyConnectionRefusedError: the proxy refused the connection"},
    {QNetworkReply::ProxyConnectionClosedError,
     "QNetworkReply::ProxyConnectionClosedError: the proxy closed the connection"},
    {QNetworkReply::ProxyNotFoundError, "QNetworkReply::ProxyNotFoundError: the proxy host name was not found"},
    {QNetworkReply::ProxyTimeoutError, "QNetworkReply::ProxyTimeoutError: the connection to the proxy timed out"},
    {QNetworkReply::ProxyAuthenticationRequiredError,
     "QNetworkReply::ProxyAuthenticationRequiredError: the proxy asks for credentials"},
    {QNetworkReply::UnknownProxyError, "QNetworkReply::UnknownProxyError: an unknown proxy error"},
    {QNetworkReply::ContentAccessDenied, "QNetworkReply::ContentAccessDenied: access denied (HTTP 403)"},
    {QNetworkReply::ContentOperationNotPermittedError,
     "QNetworkReply::ContentOperationNotPermittedError: the method is not allowed (HTTP 405)"},
    {QNetworkReply::ContentNotFoundError, "QNetworkReply::ContentNotFoundError: not found (HTTP 404)"},
    {QNetworkReply::AuthenticationRequiredError,
     "QNetworkReply::AuthenticationRequiredError: the server asks for credentials that were not given or "
     "were refused (HTTP 401)"},
    {QNetworkReply::ContentConflictError, "QNetworkReply::ContentConflictError: a conflict (HTTP 409)"},
    {QNetworkReply::ContentGoneError, "QNetworkReply::ContentGoneError: gone (HTTP 410)"},
    {QNetworkReply::UnknownContentError, "QNetworkReply::UnknownContentError: another HTTP 4xx status"},
    {QNetworkReply::ProtocolUnknownError, "QNetworkReply::ProtocolUnknownError: the URL's scheme is not supported"},
    {QNetworkReply::ProtocolInvalidOperationError,
     "QNetworkReply::ProtocolInvalidOperationError: the operation is invalid for the scheme (HTTP 400)"},
    {QNetworkReply::ProtocolFailure, "QNetworkReply::ProtocolFailure: the answer broke the protocol"},
    {QNetworkReply::InternalServerError, "QNetworkReply::InternalServerError: internal server error (HTTP 500)"},
    {QNetworkReply::OperationNotImplementedError,
     "QNetworkReply::OperationNotImplementedError: not implemented (HTTP 501)"},
    {QNetworkReply::ServiceUnavailableError, "QNetworkReply::ServiceUnavailableError: service unavailable (HTTP 503)"},
    {QNetworkReply::UnknownServerError, "QNetworkReply::UnknownServerError: another HTTP 5xx status"},

    {1001, "service code 1001: wrong user name or password, login failed"},
    {1002, "service code 1002: the service failed; the recorded text is its message"},
    {1003, "service code 1003: wrong user name or password, login failed"},
    {1004, "service code 1004: wrong user name or password, login failed"},
    {1005, "service code 1005: the database does not exist"},
    {1006, "service code 1006: the token must not be empty"},
    {1007, "service code 1007: the token is invalid"},
    {1008, "service code 1008: the database operation failed; the recorded text is the service's message"},
    {1009, "service code 1009: the business name must not be empty"},
    {1010, "service code 1010: the business name is invalid"},
    {1011, "service code 1011: parameter format error"},
    {1012, "service code 1012: wrong client type"},
    {1013, "service code 1013: the token and the client type do not match"},
    {1014, "service code 1014: the client type does not match"},
    {1015, "service code 1015: the token has expired"},
    {1016, "service code 1016: only an administrator may log in"},
};

constexpr const char* kUnknown = "unknown code: not a code of this library (a service's own code: see its recorded text)";

} // namespace

const char* CResultText::GetText(int code)
{
    for (const ResultText& entry : kTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return kUnknown;
}
