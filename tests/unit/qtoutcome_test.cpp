// The outcomes a host reads in the reply record: Qt's code and Qt's text for
// every transport failure and HTTP status, looked up in Qt's own
// translation contexts (so a host with Qt's translations installed gets
// them), and libcurl's results read by their code and system error alone.
#include "net/qtoutcome.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTranslator>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

using Failure = QtOutcome::Failure;

struct FailureRow
{
    const char* name;
    Failure failure;
    const char* argument;
    int code;
    const char* text;
};

// Measured against Qt 5.15.8 and Qt 6.4.2 (the handshake's reason is Qt
// 6's addition).
const FailureRow kFailures[] = {
    {"ConnectionRefused", Failure::ConnectionRefused, "", QNetworkReply::ConnectionRefusedError, "Connection refused"},
    {"ConnectionClosed", Failure::ConnectionClosed, "", QNetworkReply::RemoteHostClosedError, "Connection closed"},
    {"HostNotFound", Failure::HostNotFound, "nosuchhost.test", QNetworkReply::HostNotFoundError,
     "Host nosuchhost.test not found"},
    {"NoHost", Failure::HostNotFound, "", QNetworkReply::HostNotFoundError, "Host  not found"},
    {"Timeout", Failure::Timeout, "", QNetworkReply::TimeoutError, "Socket operation timed out"},
    {"Canceled", Failure::Canceled, "", QNetworkReply::OperationCanceledError, "Operation canceled"},
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    {"HandshakeFailed", Failure::HandshakeFailed, "The certificate is self-signed, and untrusted",
     QNetworkReply::SslHandshakeFailedError, "SSL handshake failed: The certificate is self-signed, and untrusted"},
#else
    {"HandshakeFailed", Failure::HandshakeFailed, "The certificate is self-signed, and untrusted",
     QNetworkReply::SslHandshakeFailedError, "SSL handshake failed"},
#endif
    {"NetworkUnreachable", Failure::NetworkUnreachable, "", QNetworkReply::UnknownNetworkError, "Network unreachable"},
    {"HostUnreachable", Failure::HostUnreachable, "", QNetworkReply::UnknownNetworkError, "Host unreachable"},
    {"ConnectTimedOut", Failure::ConnectTimedOut, "", QNetworkReply::UnknownNetworkError, "Connection timed out"},
    {"ProtocolUnknown", Failure::ProtocolUnknown, "httpx", QNetworkReply::ProtocolUnknownError,
     "Protocol \"httpx\" is unknown"},
    {"DataCorrupted", Failure::DataCorrupted, "", QNetworkReply::ProtocolFailure, "Data corrupted"},
    {"Unknown", Failure::Unknown, "", QNetworkReply::UnknownNetworkError, "Unknown error"},
};

class FailureOutcome : public ::testing::TestWithParam<FailureRow>
{
};

struct StatusRow
{
    int status;
    int code;
    bool serverReplied; // the text is "Error transferring …"
    const char* text;   // otherwise
};

const StatusRow kStatuses[] = {
    {200, QNetworkReply::NoError, false, "Unknown error"},
    {204, QNetworkReply::NoError, false, "Unknown error"},
    {302, QNetworkReply::NoError, false, "Unknown error"},
    {304, QNetworkReply::NoError, false, "Unknown error"},
    {400, QNetworkReply::ProtocolInvalidOperationError, true, nullptr},
    {401, QNetworkReply::AuthenticationRequiredError, false, "Host requires authentication"},
    {403, QNetworkReply::ContentAccessDenied, true, nullptr},
    {404, QNetworkReply::ContentNotFoundError, true, nullptr},
    {405, QNetworkReply::ContentOperationNotPermittedError, true, nullptr},
    {407, QNetworkReply::ProxyAuthenticationRequiredError, false, "Proxy requires authentication"},
    {409, QNetworkReply::ContentConflictError, true, nullptr},
    {410, QNetworkReply::ContentGoneError, true, nullptr},
    {416, QNetworkReply::UnknownContentError, true, nullptr},
    {418, QNetworkReply::ProtocolInvalidOperationError, true, nullptr},
    {429, QNetworkReply::UnknownContentError, true, nullptr},
    {451, QNetworkReply::UnknownContentError, true, nullptr},
    {500, QNetworkReply::InternalServerError, true, nullptr},
    {501, QNetworkReply::OperationNotImplementedError, true, nullptr},
    {502, QNetworkReply::UnknownServerError, true, nullptr},
    {503, QNetworkReply::ServiceUnavailableError, true, nullptr},
    {504, QNetworkReply::UnknownServerError, true, nullptr},
    {599, QNetworkReply::UnknownServerError, true, nullptr},
    {999, QNetworkReply::UnknownServerError, true, nullptr},
};

class StatusOutcome : public ::testing::TestWithParam<StatusRow>
{
};

// Answers every lookup with its context and source text, so that a test
// sees where each text was looked up; "Error transferring…" must never be.
class ContextNamingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        return QStringLiteral("[%1] %2").arg(QLatin1String(context), QLatin1String(sourceText));
    }
};

} // namespace

TEST_P(FailureOutcome, QtsCodeAndText)
{
    const FailureRow& row = GetParam();
    const QtOutcome::Outcome outcome = QtOutcome::Of(row.failure, QString::fromUtf8(row.argument));
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(outcome.text.toStdString(), row.text);
}

INSTANTIATE_TEST_SUITE_P(Table, FailureOutcome, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(StatusOutcome, QtsCodeAndText)
{
    const StatusRow& row = GetParam();
    const QString url = QStringLiteral("http://127.0.0.1:8080/svc/app/Select");
    const QtOutcome::Outcome outcome = QtOutcome::OfStatus(row.status, QStringLiteral("Some Reason"), url);
    EXPECT_EQ(outcome.code, row.code);
    const std::string expected = row.serverReplied
        ? "Error transferring http://127.0.0.1:8080/svc/app/Select - server replied: Some Reason"
        : row.text;
    EXPECT_EQ(outcome.text.toStdString(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusOutcome, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// Qt's texts come through Qt's own contexts, as a host's installed Qt
// translations would translate them; the one Qt never translates stays.
TEST(QtOutcomeTranslation, ThroughQtsOwnContexts)
{
    ContextNamingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    const QString refused = QtOutcome::Of(Failure::ConnectionRefused).text;
    const QString notFound = QtOutcome::Of(Failure::HostNotFound, QStringLiteral("h")).text;
    const QString canceled = QtOutcome::Of(Failure::Canceled).text;
    const QString noError = QtOutcome::OfStatus(200, QString(), QString()).text;
    const QString authentication = QtOutcome::OfStatus(401, QString(), QString()).text;
    const QString replied = QtOutcome::OfStatus(404, QStringLiteral("Not Found"), QStringLiteral("http://h/x")).text;
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(refused.toStdString(), "[QHttp] Connection refused");
    EXPECT_EQ(notFound.toStdString(), "[QHttp] Host h not found");
    EXPECT_EQ(canceled.toStdString(), "[QNetworkReplyHttpImpl] Operation canceled");
    EXPECT_EQ(noError.toStdString(), "[QIODevice] Unknown error");
    EXPECT_EQ(authentication.toStdString(), "[QHttp] Host requires authentication");
    EXPECT_EQ(replied.toStdString(), "Error transferring http://h/x - server replied: Not Found");
}

// libcurl's results by code and system error number, never by its text.
TEST(QtOutcomeOfCurl, ByCodeAndSystemError)
{
    const struct
    {
        CURLcode result;
        long osErrno;
        Failure failure;
    } rows[] = {
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, Failure::ConnectionRefused},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, Failure::NetworkUnreachable},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, Failure::HostUnreachable},
        {CURLE_COULDNT_CONNECT, ETIMEDOUT, Failure::ConnectTimedOut},
        {CURLE_COULDNT_CONNECT, 0, Failure::Unknown},
        {CURLE_COULDNT_RESOLVE_HOST, 0, Failure::HostNotFound},
        {CURLE_OPERATION_TIMEDOUT, 0, Failure::Timeout},
        {CURLE_PEER_FAILED_VERIFICATION, 0, Failure::HandshakeFailed},
        {CURLE_SSL_CONNECT_ERROR, 0, Failure::HandshakeFailed},
        {CURLE_GOT_NOTHING, 0, Failure::ConnectionClosed},
        {CURLE_RECV_ERROR, ECONNRESET, Failure::ConnectionClosed},
        {CURLE_PARTIAL_FILE, 0, Failure::ConnectionClosed},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, Failure::ConnectionClosed},
        {CURLE_WEIRD_SERVER_REPLY, 0, Failure::ConnectionClosed},
        {CURLE_SEND_ERROR, EPIPE, Failure::ConnectionClosed},
        {CURLE_FAILED_INIT, 0, Failure::Unknown},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QtOutcome::OfCurl(row.result, row.osErrno), row.failure) << row.result << " " << row.osErrno;
}
