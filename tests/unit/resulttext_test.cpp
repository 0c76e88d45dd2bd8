// DoGetResultText: the English name and sentence of every result code, one
// fixed text for any other code, and texts that stay put.
#include "dovEdIdeZerOrurovazo.h"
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
    {"MissingArgument", DOVED_MISSING_ARGUMENT, "DOVED_MISSING_ARGUMENT: a required argument is missing or blank"},
    {"BufferTooSmall", DOVED_BUFFER_TOO_SMALL,
     "DOVED_BUFFER_TOO_SMALL: the buffer is null, under 16 bytes, or too small for the result"},
    {"NoAddress", DOVED_NO_ADDRESS,
     "DOVED_NO_ADDRESS: the service address is blank, or no address has been accepted"},
    {"Timeout", DOVED_TIMEOUT, "DOVED_TIMEOUT: no answer within the timeout"},
    {"HttpStatusNotOk", DOVED_HTTP_STATUS_NOT_OK,
     "DOVED_HTTP_STATUS_NOT_OK: an HTTP status other than 200 without a network error"},
    {"UnsafeText", DOVED_UNSAFE_TEXT, "DOVED_UNSAFE_TEXT: a control character in the URL or token; nothing was sent"},
    {"NoApplication", DOVED_NO_APPLICATION,
     "DOVED_NO_APPLICATION: no Qt application object can serve the call (the host made its own too late, the "
     "process runs the other Qt major, the caller is a child of fork(), or the library's thread did not start; "
     "the recorded text says which); nothing was sent"},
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
