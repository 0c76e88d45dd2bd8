// DoGetResultText: the English name and sentence of every result code, one
// fixed text for any other code, and texts that stay put.
#include "dovEdIdeZerOrurovazo.h"
#include "frame/lasterror.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QNetworkReply>

#include <climits>
#include <cstring>
#include <string>

namespace {

struct NamedCode
{
    const char* name;
    int code;
    const char* text; // the whole text
};
DOVED_PRINT_AS_NAME(NamedCode)

const NamedCode kLibraryCodes[] = {
    {"Ok", DOVED_OK, "DOVED_OK: success"},
    {"NotInitialised", DOVED_NOT_INITIALISED, "DOVED_NOT_INITIALISED: DBInit has not run"},
    // A code recorded for several reasons names them all.
    {"MissingArgument", DOVED_MISSING_ARGUMENT,
     "DOVED_MISSING_ARGUMENT or DOVED_NOT_HTTP_URL: a required argument is missing or blank, or (the HTTP file "
     "functions) the URL is not an http or https URL"},
    {"BufferTooSmall", DOVED_BUFFER_TOO_SMALL,
     "DOVED_BUFFER_TOO_SMALL: the buffer is null, under 16 bytes, or too small for the result (also a data "
     "operation's null request body, and an answer cancelled past its limit)"},
    {"NoAddress", DOVED_NO_ADDRESS,
     "DOVED_NO_ADDRESS: the service address is blank, or no address has been accepted"},
    {"Timeout", DOVED_TIMEOUT, "DOVED_TIMEOUT: no answer within the timeout"},
    {"HttpStatusNotOk", DOVED_HTTP_STATUS_NOT_OK,
     "DOVED_HTTP_STATUS_NOT_OK: an HTTP status other than 200 without a network error"},
    {"UnsafeText", DOVED_UNSAFE_TEXT, "DOVED_UNSAFE_TEXT: a control character in the URL or token; nothing was sent"},
    {"NoApplication", DOVED_NO_APPLICATION,
     "DOVED_NO_APPLICATION or DOVED_QT_MAJOR_MISMATCH: the call cannot be served in this process (it runs the "
     "other Qt major, the host made its Qt application object too late, the caller is a child of fork(), or the "
     "library's thread did not start; the recorded text says which); nothing was sent"},
    {"OutOfMemory", DOVED_OUT_OF_MEMORY, "DOVED_OUT_OF_MEMORY: memory for the call could not be had"},
    {"InternalError", DOVED_INTERNAL_ERROR, "DOVED_INTERNAL_ERROR: an internal error ended the call"},
    {"AnswerNotJson", DOVED_ANSWER_NOT_JSON, "DOVED_ANSWER_NOT_JSON: the answer is not a JSON document"},
    {"AnswerWithoutCode", DOVED_ANSWER_WITHOUT_CODE,
     "DOVED_ANSWER_WITHOUT_CODE: the answer is a JSON object without \"code\""},
    {"AnswerNotObject", DOVED_ANSWER_NOT_OBJECT, "DOVED_ANSWER_NOT_OBJECT: the answer is JSON but not an object"},
    // 1 is DBLogin's unrecorded 1 and, recorded, Qt's ConnectionRefusedError.
    {"LoginWithoutTokenOrRefused", DOVED_LOGIN_WITHOUT_TOKEN,
     "DOVED_LOGIN_WITHOUT_TOKEN or QNetworkReply::ConnectionRefusedError: the server refused the "
     "connection, or (DBLogin, nothing recorded) answered code 0 without a token"},
    {"NotSentAgain", DOVED_NOT_SENT_AGAIN,
     "DOVED_NOT_SENT_AGAIN: the connection ended before an answer and the request was not sent again "
     "(QNetworkReply::ContentReSendError; the service may have run it)"},
    {"HostNotFound", 3, "QNetworkReply::HostNotFoundError: the host name was not found"},
    {"Authentication", 204,
     "QNetworkReply::AuthenticationRequiredError: the server asks for credentials that were not given or were "
     "refused (HTTP 401)"},
    {"Framing", 399, "QNetworkReply::ProtocolFailure: the answer broke the protocol"},
    {"ServiceLogin", 1001, "service code 1001: wrong user name or password, login failed"},
    {"ServiceNoDatabase", 1005, "service code 1005: the database does not exist"},
    {"ServiceOperation", 1008,
     "service code 1008: the database operation failed; the recorded text is the service's message"},
    {"ServiceAdminOnly", 1016, "service code 1016: only an administrator may log in"},
};

class ResultTextOf : public ::testing::TestWithParam<NamedCode>
{
};

TEST_P(ResultTextOf, NamesTheCodeInASentence)
{
    EXPECT_STREQ(DoGetResultText(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, ResultTextOf, ::testing::ValuesIn(kLibraryCodes),
                         [](const auto& info) { return std::string(info.param.name); });

const char* unknownText()
{
    return DoGetResultText(INT_MIN);
}

} // namespace

TEST(ResultText, CodesOfNoFunctionShareOneFixedText)
{
    EXPECT_EQ(std::string(unknownText()).rfind("unknown code: ", 0), 0u) << unknownText();
    // Next to known codes, past the ends of each range, and the extremes.
    for (const int code : {INT_MIN, -104, -100, -11, 12, 98, 100, 200, 500, 1000, 1017, 9999, INT_MAX})
        EXPECT_EQ(DoGetResultText(code), unknownText()) << code;
}

// Every code of Qt's network error enumeration (the same numbers in Qt 5
// and Qt 6) has a text that begins with its Qt name, under the library's
// own name where the two share a number.
TEST(ResultText, EveryQtNetworkErrorIsNamed)
{
    const QMetaEnum errors = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    ASSERT_GT(errors.keyCount(), 30);
    for (int i = 0; i < errors.keyCount(); ++i) {
        const int code = errors.value(i);
        if (code == QNetworkReply::NoError)
            continue;
        const std::string name = std::string("QNetworkReply::") + errors.key(i);
        const std::string text = DoGetResultText(code);
        if (code == DOVED_LOGIN_WITHOUT_TOKEN || code == DOVED_NOT_SENT_AGAIN)
            EXPECT_NE(text.find(name), std::string::npos) << text;
        else
            EXPECT_EQ(text.rfind(name + ": ", 0), 0u) << text;
    }
}

// What a host may do with the pointer: keep it and print it on one line; the
// record is not touched.
TEST(ResultText, StaticPrintableAndLeavesTheRecordAlone)
{
    char buffer[32] = {};
    int recorded = 0;
    ASSERT_EQ(DBGetLastError(buffer, sizeof buffer, &recorded), 1); // nothing recorded yet
    for (int code = -200; code <= 1100; ++code) {
        const char* text = DoGetResultText(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_EQ(text, DoGetResultText(code)) << code;
        ASSERT_GT(std::strlen(text), 10u) << code;
        for (const char* c = text; *c; ++c)
            ASSERT_TRUE(*c >= 0x20 && *c < 0x7f) << "code " << code << ": " << text;
    }
    EXPECT_EQ(DBGetLastError(buffer, sizeof buffer, &recorded), 1);
}

namespace {

// The record's reading for each reason a code is recorded for: the code's
// name for that reason, and nothing of the code's other reasons.
struct ReasonCase
{
    const char* name;
    int code;
    FailureReason reason;
    const char* begins;   // the reading begins with this
    const char* notThere; // and holds none of this (null: no check)
};
DOVED_PRINT_AS_NAME(ReasonCase)

using R = FailureReason;

const ReasonCase kReasonCases[] = {
    {"BlankArgument", -2, R::BlankArgument, "DOVED_MISSING_ARGUMENT: a required argument is missing or blank", "URL"},
    {"InvalidArgument", -2, R::InvalidArgument, "DOVED_MISSING_ARGUMENT: a pointer argument is null", "URL"},
    {"NotHttpUrl", -2, R::NotHttpUrl, "DOVED_NOT_HTTP_URL: the URL is not an http or https URL", "MISSING"},
    {"BufferGuard", -3, R::BufferGuard, "DOVED_BUFFER_TOO_SMALL: the buffer is null or under 16 bytes", "body"},
    {"NullRequestBody", -3, R::NullRequestBody, "DOVED_BUFFER_TOO_SMALL: the request body is null", "16"},
    {"ResultDoesNotFit", -3, R::ResultDoesNotFit, "DOVED_BUFFER_TOO_SMALL: the answer came, but its result", "16"},
    {"AnswerPastLimit", -3, R::AnswerPastLimit, "DOVED_BUFFER_TOO_SMALL: the answer passed its limit", "null"},
    {"BlankAddress", -4, R::BlankAddress, "DOVED_NO_ADDRESS: the service address is blank", "accepted"},
    {"AddressNotAccepted", -4, R::AddressNotAccepted, "DOVED_NO_ADDRESS: no service address has been accepted",
     "blank"},
    {"OtherQtMajor", -8, R::OtherQtMajor, "DOVED_QT_MAJOR_MISMATCH: Qt major mismatch: this is the library's build for Qt",
     "application object"},
    {"LateApplication", -8, R::LateApplication, "DOVED_NO_APPLICATION: the host made its Qt application object after",
     "Qt major"},
    {"ForkedChild", -8, R::ForkedChild, "DOVED_NO_APPLICATION: the caller is a child of fork()", "Qt major"},
    {"ThreadNotStarted", -8, R::ThreadNotStarted, "DOVED_NO_APPLICATION: the library's Qt thread could not be started",
     "Qt major"},
    // 1 recorded is always the transport's: DBLogin's own 1 is never recorded.
    {"RefusedConnection", 1, R::Transport, "QNetworkReply::ConnectionRefusedError: the server refused the connection",
     "DBLogin"},
    {"NotFound", 203, R::Transport, "QNetworkReply::ContentNotFoundError: not found (HTTP 404)", nullptr},
    {"NotSentAgain", 205, R::Transport, "DOVED_NOT_SENT_AGAIN: ", nullptr},
    {"StatusNotOk", -6, R::OfTheCode, "DOVED_HTTP_STATUS_NOT_OK: ", nullptr},
    {"UnsafeText", -7, R::OfTheCode, "DOVED_UNSAFE_TEXT: ", nullptr},
    {"Timeout", -5, R::OfTheCode, "DOVED_TIMEOUT: ", nullptr},
    {"KnownServiceCode", 1005, R::ServiceAnswer, "service code 1005: the database does not exist", nullptr},
    // A code the service sends of its own, such as refservice's 1017.
    {"ServicesOwnCode", 1017, R::ServiceAnswer, "service code (the service's own): ", "unknown code"},
    {"ServicesOwnNegativeCode", -42, R::ServiceAnswer, "service code (the service's own): ", "unknown code"},
};

class ReasonReading : public ::testing::TestWithParam<ReasonCase>
{
};

} // namespace

TEST_P(ReasonReading, NamesTheCodeForTheReasonItWasRecordedFor)
{
    const ReasonCase& c = GetParam();
    ASSERT_EQ(LastError::SetErrorInfo(QStringLiteral("x"), c.code, QString(), 200, c.reason), c.code);
    const std::string reading = DBGetLastErrorReason();
    EXPECT_EQ(reading.rfind(c.begins, 0), 0u) << reading;
    if (c.notThere) {
        EXPECT_EQ(reading.find(c.notThere), std::string::npos) << reading;
    }
    // Reading it changes nothing.
    EXPECT_EQ(DBGetLastErrorReason(), DBGetLastErrorReason());
    char buffer[8] = {};
    int code = 0;
    EXPECT_EQ(DBGetLastError(buffer, sizeof buffer, &code), 0);
    EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Reasons, ReasonReading, ::testing::ValuesIn(kReasonCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReasonReadingOfTheRecord, NothingRecordedAndAnEmptyText)
{
    EXPECT_STREQ(DBGetLastErrorReason(), "no failure recorded");
    LastError::SetErrorInfo(QString(), 3, QString(), 200);
    EXPECT_STREQ(DBGetLastErrorReason(), "no failure recorded");
}

// The mismatch names both majors, the library's first.
TEST(ReasonReadingOfTheRecord, MismatchNamesTheBuildsMajor)
{
    LastError::SetErrorInfo(QStringLiteral("x"), DOVED_QT_MAJOR_MISMATCH, QString(), 0, FailureReason::OtherQtMajor);
    const std::string expected = QT_VERSION_MAJOR == 5 ? "build for Qt 5, and the process runs Qt 6"
                                                       : "build for Qt 6, and the process runs Qt 5";
    EXPECT_NE(std::string(DBGetLastErrorReason()).find(expected), std::string::npos) << DBGetLastErrorReason();
}

// Out of memory is recorded without memory; its reading is the code's.
TEST(ReasonReadingOfTheRecord, OutOfMemoryReadsAsItsCode)
{
    LastError::SetErrorInfo(QStringLiteral("x"), -2, QString(), 200, FailureReason::NotHttpUrl);
    LastError::RecordOutOfMemory();
    EXPECT_STREQ(DBGetLastErrorReason(), DoGetResultText(DOVED_OUT_OF_MEMORY));
}
