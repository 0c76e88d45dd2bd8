/*
 * Turns a result code, alone or with the reason recorded beside it, into a fixed English sentence.
 * GetText searches the library, network and service tables in that order, and the first match
 * wins; GetReasonText lets the reason pick the table, or the sentence itself, since one number can
 * mean different things by where it came from. Lookups return pointers to string literals, so
 * nothing is allocated and the caller frees nothing. A code that no table knows still gets a
 * sentence, never a null pointer.
 */
#include "frame/resulttext.h"

#include "dovEdIdeZerOrurovazo.h"

#include <QNetworkReply>

#include <cstddef>
#include <initializer_list>

namespace {

// One row of the three code tables. The code is a plain int so that DovedResult values, Qt's error
// enum and bare service numbers can share one lookup.
struct ResultText
{
    int code;
    const char* text;
};

// Three tables: the library's own codes (DovedResult), Qt's network error
// codes that the service functions return as they are, and the codes the
// service sends whose meaning the last-error record fixes. The codes never
// change meaning, so neither do these texts.
constexpr ResultText kLibraryTexts[] = {
    {DOVED_OK, "DOVED_OK: success"},
    {DOVED_NOT_INITIALISED, "DOVED_NOT_INITIALISED: DBInit has not run"},
    {DOVED_MISSING_ARGUMENT,
     "DOVED_MISSING_ARGUMENT or DOVED_NOT_HTTP_URL: a required argument is missing or blank, or (the HTTP file "
     "functions) the URL is not an http or https URL"},
    {DOVED_BUFFER_TOO_SMALL,
     "DOVED_BUFFER_TOO_SMALL: the buffer is null, under 16 bytes, or too small for the result (also a data "
     "operation's null request body, and an answer cancelled past its limit)"},
    {DOVED_NO_ADDRESS, "DOVED_NO_ADDRESS: the service address is blank, or no address has been accepted"},
    {DOVED_TIMEOUT, "DOVED_TIMEOUT: no answer within the timeout"},
    {DOVED_HTTP_STATUS_NOT_OK, "DOVED_HTTP_STATUS_NOT_OK: an HTTP status other than 200 without a network error"},
    {DOVED_UNSAFE_TEXT, "DOVED_UNSAFE_TEXT: a control character in the URL or token; nothing was sent"},
    {DOVED_NO_APPLICATION,
     "DOVED_NO_APPLICATION or DOVED_QT_MAJOR_MISMATCH: the call cannot be served in this process (it runs the "
     "other Qt major, the host made its Qt application object too late, the caller is a child of fork(), or the "
     "library's thread did not start; the recorded text says which); nothing was sent"},
    {DOVED_OUT_OF_MEMORY, "DOVED_OUT_OF_MEMORY: memory for the call could not be had"},
    {DOVED_INTERNAL_ERROR, "DOVED_INTERNAL_ERROR: an internal error ended the call"},
    {DOVED_ANSWER_NOT_JSON, "DOVED_ANSWER_NOT_JSON: the answer is not a JSON document"},
    {DOVED_ANSWER_WITHOUT_CODE, "DOVED_ANSWER_WITHOUT_CODE: the answer is a JSON object without \"code\""},
    {DOVED_ANSWER_NOT_OBJECT, "DOVED_ANSWER_NOT_OBJECT: the answer is JSON but not an object"},
    // By its code alone, 1 is either: DBLogin's 1 is the one that comes with
    // nothing recorded, and the record's reading (below) tells them apart.
    {DOVED_LOGIN_WITHOUT_TOKEN,
     "DOVED_LOGIN_WITHOUT_TOKEN or QNetworkReply::ConnectionRefusedError: the server refused the "
     "connection, or (DBLogin, nothing recorded) answered code 0 without a token"},
};

// Searched first for Transport failures and second for a bare code. ConnectionRefusedError is 1,
// which the library table also holds: GetText(1) gives the library's sentence naming both
// meanings, while a Transport reason gives the one here, which speaks of the connection alone.
constexpr ResultText kNetworkTexts[] = {
    {QNetworkReply::ConnectionRefusedError, "QNetworkReply::ConnectionRefusedError: the server refused the connection"},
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
};

// Covers the same codes as the table in lasterror.cpp that picks the stored text, so a code added
// to one belongs in the other. The rows for 1002 and 1008 point to the recorded text because that
// table keeps the service's detail for just these two.
constexpr ResultText kServiceTexts[] = {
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

// The reading of a failure recorded for a reason that its code's text
// covers only among others.
struct ReasonText
{
    // The lookup key. There is no code in the row, so the reason alone decides the sentence,
    // whatever code was recorded with it.
    FailureReason reason;
    const char* text;
};

#if QT_VERSION_MAJOR == 5
// Has to stay a string literal: it is joined to its neighbours in the OtherQtMajor row by the
// compiler, which a variable would not allow.
#define DOVED_QT_MAJORS "this is the library's build for Qt 5, and the process runs Qt 6"
#else
// Taken for every Qt major other than 5, so the wording holds for a build with Qt 6 only.
#define DOVED_QT_MAJORS "this is the library's build for Qt 6, and the process runs Qt 5"
#endif

// Has a row for each reason except OfTheCode, Transport and ServiceAnswer, which GetReasonText
// settles from the code before it looks here. For example, BlankArgument and NotHttpUrl are both
// recorded as -2: GetText gives both one shared sentence, and these rows tell them apart.
constexpr ReasonText kReasonTexts[] = {
    {FailureReason::BlankArgument, "DOVED_MISSING_ARGUMENT: a required argument is missing or blank"},
    {FailureReason::InvalidArgument,
     "DOVED_MISSING_ARGUMENT: a pointer argument is null or the buffer size is 0 or less"},
    {FailureReason::NotHttpUrl,
     "DOVED_NOT_HTTP_URL: the URL is not an http or https URL (its scheme, in any case); nothing was sent"},
    {FailureReason::BufferGuard, "DOVED_BUFFER_TOO_SMALL: the buffer is null or under 16 bytes; nothing was sent"},
    {FailureReason::NullRequestBody,
     "DOVED_BUFFER_TOO_SMALL: the request body is null (recorded under the buffer's code); nothing was sent"},
    {FailureReason::ResultDoesNotFit,
     "DOVED_BUFFER_TOO_SMALL: the answer came, but its result is not shorter than the buffer, so nothing was "
     "copied"},
    {FailureReason::AnswerPastLimit,
     "DOVED_BUFFER_TOO_SMALL: the answer passed its limit (the buffer's size plus 64 KiB; 1 MiB for the DBInit "
     "probe) and was cancelled as it arrived; nothing was copied"},
    {FailureReason::BlankAddress, "DOVED_NO_ADDRESS: the service address is blank; nothing was sent"},
    {FailureReason::AddressNotAccepted,
     "DOVED_NO_ADDRESS: no service address has been accepted yet (DBInit has not succeeded); nothing was sent"},
    {FailureReason::OtherQtMajor,
     "DOVED_QT_MAJOR_MISMATCH: Qt major mismatch: " DOVED_QT_MAJORS "; nothing was sent (the recorded text "
     "names the build to use)"},
    {FailureReason::LateApplication,
     "DOVED_NO_APPLICATION: the host made its Qt application object after the library had made its own; nothing "
     "was sent (make it before the first call)"},
    {FailureReason::ForkedChild,
     "DOVED_NO_APPLICATION: the caller is a child of fork() made after the library's thread started in its "
     "parent; nothing was sent"},
    {FailureReason::ThreadNotStarted, "DOVED_NO_APPLICATION: the library's Qt thread could not be started; nothing was sent"},
};

// Stands in for a service code that is not in kServiceTexts, when the reason proves that the
// number came from the service.
constexpr const char* kServiceOwnCode =
    "service code (the service's own): the library has no meaning for it and records the function's summary; "
    "the service's message (in the library's log, and in the answer's debug output) says what it means";

// Handed out by GetLastReason when the record's text is empty, in place of a reading of the code.
constexpr const char* kNothingRecorded = "no failure recorded";

// The end of the chain for a number that no searched table holds. Unlike kServiceOwnCode, it
// cannot say where the number came from.
constexpr const char* kUnknown =
    "unknown code: not a code of this library, of its network layer or of the service's that it knows (a "
    "service's own code: the service's message says what it means)";

// Takes the array by reference so that its length is deduced and a table can grow without a count
// to update. It fits any row type with code and text members; ReasonText has no code, so its table
// is searched separately in GetReasonText.
template <typename Entry, size_t n>
const char* textOf(const Entry (&table)[n], int code)
{
    // A linear search in which the first row wins, so a second row with the same code in one table
    // would never be read.
    for (const Entry& entry : table) {
        if (entry.code == code)
            return entry.text;
    }
    // Null means "not in this table" and lets firstOf move on to the next candidate; it does not
    // reach the callers of CResultText.
    return nullptr;
}

// Picks the first candidate that was found. The lookups have all run by the time it is called, so
// the order of the list sets which sentence wins, not how many tables are searched.
const char* firstOf(std::initializer_list<const char*> texts)
{
    for (const char* text : texts) {
        if (text)
            return text;
    }
    // Reached only when every candidate is null, which is what keeps the result usable as a string
    // without a check.
    return kUnknown;
}

} // namespace

// Reads a code whose origin is not known, so a number with several meanings gets the sentence of
// the earliest table that has it.
const char* CResultText::GetText(int code)
{
    // For 1005 the candidates are null, null and the service's sentence, so the third is returned;
    // for 1 the library's sentence comes first and hides the network's.
    return firstOf({textOf(kLibraryTexts, code), textOf(kNetworkTexts, code), textOf(kServiceTexts, code)});
}

// Reads a recorded failure. Called by GetLastReason, which is noexcept and holds the record's lock
// meanwhile, so this path must not throw or record a failure itself.
const char* CResultText::GetReasonText(int code, FailureReason reason)
{
    switch (reason) {
    case FailureReason::OfTheCode:
        return GetText(code);
    case FailureReason::Transport:
        // The network table goes first, the reverse of GetText, so that a code found in both is
        // read as a transport error. The library table is the fallback for a code that Qt's list
        // lacks.
        return firstOf({textOf(kNetworkTexts, code), textOf(kLibraryTexts, code)});
    case FailureReason::ServiceAnswer:
        // The other two tables are left out on purpose: a service may send a small number such as
        // 3, which would otherwise be read as HostNotFoundError. As kServiceOwnCode is never null,
        // firstOf cannot fall through to kUnknown here.
        return firstOf({textOf(kServiceTexts, code), kServiceOwnCode});
    // The remaining reasons have their own sentences in kReasonTexts. With a default here, a
    // compiler need not warn of a newly added reason.
    default:
        break;
    }
    for (const ReasonText& entry : kReasonTexts) {
        if (entry.reason == reason)
            return entry.text;
    }
    // A reason without a row in kReasonTexts falls back to the broader sentence of its code, so
    // forgetting a row costs precision but not an answer.
    return GetText(code);
}

const char* CResultText::NothingRecorded()
{
    return kNothingRecorded;
}
