// The library over HTTPS against the reference service, with certificates
// made for each test: a private CA that the host names through
// SSL_CERT_FILE or SSL_CERT_DIR is trusted beside the system store, and a
// certificate that is refused says why in the log while the stored error
// text stays the operation's own.
#include "dovEdIdeZerOrurovazo.h"
#include "net/netaccess.h"
#include "refserviceprocess.h"
#include "testcertificates.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <iostream>
#include <string>
#include <vector>

namespace {

using TestUtil::q;

// Qt's texts for the certificate problems the cases provoke.
const char* const kUnknownIssuer = "The issuer certificate of a locally looked up certificate could not be found";
const char* const kWrongHost = "The host name did not match any of the valid hosts for this certificate";

const char* const kSelectBody = "{\"sql\":\"SELECT name FROM customers WHERE id = ?\",\"params\":[1]}";

class HttpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef REFSERVICE_BIN
        GTEST_SKIP() << "the build has no refservice";
#endif
        ASSERT_TRUE(certificates.makeCa(QStringLiteral("trusted"))) << certificates.error().toStdString();
        ASSERT_TRUE(certificates.makeCa(QStringLiteral("stranger"))) << certificates.error().toStdString();
        const QString loopback = QStringLiteral("DNS:localhost,IP:127.0.0.1");
        ASSERT_TRUE(certificates.makeServer(QStringLiteral("trusted"), QStringLiteral("good"), loopback))
            << certificates.error().toStdString();
        ASSERT_TRUE(certificates.makeServer(QStringLiteral("stranger"), QStringLiteral("impostor"), loopback))
            << certificates.error().toStdString();
        ASSERT_TRUE(certificates.makeServer(QStringLiteral("trusted"), QStringLiteral("elsewhere"),
                                            QStringLiteral("DNS:elsewhere.example")))
            << certificates.error().toStdString();
    }

    void TearDown() override
    {
        if (!service.isRunning())
            return;
        EXPECT_EQ(service.stop(), 0) << "the service did not stop cleanly on SIGTERM";
        if (HasFailure())
            std::cerr << "service log:\n" << service.log().toStdString();
    }

    // The service over HTTPS with one of the server certificates, on a free
    // port or on the port it had before.
    bool startService(const QString& server, int port = 0)
    {
#ifdef REFSERVICE_BIN
        const TestCertificates::Server files = certificates.server(server);
        QString error;
        const bool started = service.start(QStringLiteral(REFSERVICE_BIN),
                                           {QStringLiteral("--tls-cert"), files.certificate,
                                            QStringLiteral("--tls-key"), files.privateKey},
                                           &error, port);
        if (!started)
            ADD_FAILURE() << error.toStdString();
        return started;
#else
        Q_UNUSED(server);
        Q_UNUSED(port);
        return false;
#endif
    }

    // The same port with another certificate: the library keeps the address
    // it was initialised with.
    bool restartService(const QString& server)
    {
        const int port = service.port();
        EXPECT_EQ(service.stop(), 0);
        return startService(server, port);
    }

    std::string url(const char* path = "") const
    {
        return "https://localhost:" + std::to_string(service.port()) + "/" + path;
    }

    // A folder holding the trusted CA alone, as SSL_CERT_DIR names one.
    QString trustedCaFolder() const
    {
        const QString folder = certificates.folder() + QStringLiteral("/trusted-only");
        QDir().mkpath(folder);
        QFile::copy(certificates.caPath(QStringLiteral("trusted")), folder + QStringLiteral("/trusted.pem"));
        return folder;
    }

    void trustThroughFile() { qputenv("SSL_CERT_FILE", certificates.caPath(QStringLiteral("trusted")).toUtf8()); }

    std::string login()
    {
        std::vector<char> buffer(256, '\0');
        const int code = DBLogin("127.0.0.1", "demo", "app", buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(code, 0) << TestUtil::lastError().text;
        return buffer.data();
    }

    RefServiceProcess service;
    TestCertificates certificates;
};

// Every kind of request the library makes, over the trusted connection.
void expectEveryOperationWorks(const std::string& base, const std::string& token)
{
    std::vector<char> buffer(64 * 1024, '\0');
    ASSERT_EQ(DBGetServerList(buffer.data(), static_cast<int>(buffer.size())), 0) << TestUtil::lastError().text;
    EXPECT_NE(std::string(buffer.data()).find("\"demo\""), std::string::npos) << buffer.data();

    std::fill(buffer.begin(), buffer.end(), '\0');
    ASSERT_EQ(DBDoInterface("demo", "app", token.c_str(), 1, kSelectBody, buffer.data(),
                            static_cast<int>(buffer.size())),
              0)
        << TestUtil::lastError().text;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray(buffer.data())).object();
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(-1), 0) << buffer.data();
    EXPECT_TRUE(QByteArray(buffer.data()).contains("张伟")) << buffer.data();

    const std::string fileUrl = base + "getserverlist";
    const long long size = DoGetHttpFileSize(fileUrl.c_str());
    EXPECT_GT(size, 0);
    std::fill(buffer.begin(), buffer.end(), '\0');
    EXPECT_EQ(DoGetHttpFileContent(fileUrl.c_str(), buffer.data(), static_cast<int>(buffer.size())), size);
    EXPECT_NE(std::string(buffer.data()).find("\"demo\""), std::string::npos) << buffer.data();
    EXPECT_TRUE(TestLog::texts(2).filter(q("错误码")).isEmpty())
        << TestLog::texts(2).join(QLatin1Char('\n')).toStdString();
}

// ---------------------------------------------------------------------------
// A trusted private CA

struct TrustCase
{
    const char* name;
    const char* variable;
    bool throughFolder; // SSL_CERT_DIR: a list whose first folder does not exist
};
DOVED_PRINT_AS_NAME(TrustCase)

const TrustCase kTrustCases[] = {
    {"CertFile", "SSL_CERT_FILE", false},
    {"CertDirList", "SSL_CERT_DIR", true},
};

class HttpsTrustTest : public HttpsTest, public ::testing::WithParamInterface<TrustCase>
{
};

TEST_P(HttpsTrustTest, EveryOperationSucceeds)
{
    const TrustCase& trust = GetParam();
    const QString value = trust.throughFolder
        ? QStringLiteral("/nonexistent-doved-folder:") + trustedCaFolder()
        : certificates.caPath(QStringLiteral("trusted"));
    qputenv(trust.variable, value.toUtf8());
    ASSERT_TRUE(startService(QStringLiteral("good")));

    ASSERT_EQ(DBInit(url().c_str()), 0) << TestUtil::lastError().text;
    const std::string token = login();
    ASSERT_FALSE(token.empty());
    expectEveryOperationWorks(url(), token);
}

INSTANTIATE_TEST_SUITE_P(Variables, HttpsTrustTest, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Certificates that are refused

// The level-2 lines of the log that hold the text.
QStringList errorLinesWith(const QString& text)
{
    return TestLog::texts(2).filter(text);
}

// The network layer's code of a refused handshake
// (QNetworkReply::SslHandshakeFailedError).
constexpr int kHandshakeFailed = 6;

// The failure of one operation: a non-zero result, the handshake's code
// under the stored text of the operation (no certificate words in it), and
// the reason in the level-2 line of that code.
void expectRefusedWithReason(const char* operation, int result, const QString& storedText, const QString& reason)
{
    SCOPED_TRACE(operation);
    EXPECT_NE(result, 0);
    const TestUtil::LastErrorRecord record = TestUtil::lastError();
    EXPECT_EQ(record.code, kHandshakeFailed);
    EXPECT_EQ(q(record.text), storedText);
    EXPECT_FALSE(
        errorLinesWith(QStringLiteral("错误码：%1，StatusCode: 0，").arg(kHandshakeFailed)).filter(reason).isEmpty())
        << TestLog::texts(2).join(QLatin1Char('\n')).toStdString();
}

// Both HTTP file functions fail with the reason in their own lines, and
// leave the last-error record alone.
void expectFileFunctionsRefused(const std::string& fileUrl, const QString& reason)
{
    const TestUtil::LastErrorRecord before = TestUtil::lastError();
    std::vector<char> buffer(4096, '\0');
    EXPECT_EQ(DoGetHttpFileSize(fileUrl.c_str()), 0);
    EXPECT_EQ(DoGetHttpFileContent(fileUrl.c_str(), buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_EQ(buffer[0], '\0');
    for (const char* start : {"获取网络文件大小失败，错误码：", "获取网络文件失败，错误码："})
        EXPECT_FALSE(errorLinesWith(q(start)).filter(reason).isEmpty())
            << start << "\n" << TestLog::texts(2).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(TestUtil::lastError().text, before.text);
}

struct RefusalCase
{
    const char* name;
    const char* server; // the certificate the service changes to
    const char* reason;
};
DOVED_PRINT_AS_NAME(RefusalCase)

const RefusalCase kRefusalCases[] = {
    {"UnknownCa", "impostor", kUnknownIssuer},
    {"OtherHostName", "elsewhere", kWrongHost},
};

class HttpsRefusalTest : public HttpsTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// The library is initialised while the service shows the trusted
// certificate; then the service shows the refused one on the same address.
TEST_P(HttpsRefusalTest, EveryOperationFailsAndNamesTheCertificateProblem)
{
    const RefusalCase& refusal = GetParam();
    const QString reason = q(refusal.reason);
    trustThroughFile();
    ASSERT_TRUE(startService(QStringLiteral("good")));
    ASSERT_EQ(DBInit(url().c_str()), 0) << TestUtil::lastError().text;
    ASSERT_TRUE(restartService(q(refusal.server)));

    std::vector<char> buffer(4096, '\0');
    expectRefusedWithReason("login",
                            DBLogin("127.0.0.1", "demo", "app", buffer.data(), static_cast<int>(buffer.size())),
                            q("登录失败"), reason);
    expectRefusedWithReason("select",
                            DBDoInterface("demo", "app", "token", 1, kSelectBody, buffer.data(),
                                          static_cast<int>(buffer.size())),
                            q("服务调用失败"), reason);
    expectRefusedWithReason("server list", DBGetServerList(buffer.data(), static_cast<int>(buffer.size())),
                            q("获取服务失败"), reason);
    expectRefusedWithReason("address probe", DBInit(url().c_str()), q("初始化失败"), reason);
    expectFileFunctionsRefused(url("getserverlist"), reason);
    EXPECT_EQ(std::string(buffer.data()), "");
}

INSTANTIATE_TEST_SUITE_P(Certificates, HttpsRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// With nothing named in the environment a private CA is no CA at all: the
// library's own store is the system's.
TEST_F(HttpsTest, PrivateCaIsNotTrustedWithoutTheEnvironment)
{
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_DIR");
    ASSERT_TRUE(startService(QStringLiteral("good")));

    expectRefusedWithReason("address probe", DBInit(url().c_str()), q("初始化失败"), q(kUnknownIssuer));
    expectFileFunctionsRefused(url("getserverlist"), q(kUnknownIssuer));
}

// A name that holds no certificate changes nothing and says so.
TEST_F(HttpsTest, FileWithoutCertificatesIsReported)
{
    const QString empty = certificates.folder() + QStringLiteral("/empty.pem");
    TestUtil::writeFile(empty, QByteArray("no certificate here\n"));
    qputenv("SSL_CERT_FILE", empty.toUtf8());
    ASSERT_TRUE(startService(QStringLiteral("good")));

    EXPECT_NE(DBInit(url().c_str()), 0);
    EXPECT_FALSE(errorLinesWith(QStringLiteral("SSL_CERT_FILE（%1）").arg(empty)).isEmpty())
        << TestLog::texts(2).join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(errorLinesWith(q(kUnknownIssuer)).isEmpty());
}

} // namespace

// A Qt host that gave its default TLS configuration a CA list of its own
// trusts that list, as its own requests do: the private CA it names, with
// nothing in the environment, and not the system's store instead.
TEST_F(HttpsTest, HostsOwnCaListIsWhatItsCallsTrust)
{
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_DIR");
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration own = before;
    own.setCaCertificates(QSslCertificate::fromPath(certificates.caPath(QStringLiteral("trusted"))));
    QSslConfiguration::setDefaultConfiguration(own);
    ASSERT_TRUE(startService(QStringLiteral("good")));
    const int trusted = DBInit(url().c_str());
    ASSERT_TRUE(restartService(QStringLiteral("impostor")));
    const int impostor = DBInit(url().c_str());
    QSslConfiguration::setDefaultConfiguration(before);

    EXPECT_EQ(trusted, 0) << TestUtil::lastError().text;
    EXPECT_EQ(impostor, 1);
    EXPECT_EQ(TestUtil::lastError().code, kHandshakeFailed);
}

namespace {

struct EndlessTlsCase
{
    const char* name;
    const char* kind; // what endless_tls_peer.py sends without end
    bool answered;    // the call ends with an answer of the engine's, not at its timeout
    int code;         // the record's code when answered
};
DOVED_PRINT_AS_NAME(EndlessTlsCase)

class EndlessOverTls : public HttpsTest, public ::testing::WithParamInterface<EndlessTlsCase>
{
};

} // namespace

// Heads and chunk lines without end over TLS end as they do in the clear:
// a head past its bound at once, a chunk line at the timeout, and nothing
// reads the peer after the call.
TEST_P(EndlessOverTls, EndsAndLeavesNothingReading)
{
    const EndlessTlsCase& c = GetParam();
    trustThroughFile();
    const TestCertificates::Server files = certificates.server(QStringLiteral("good"));
    QProcess peer;
    peer.start(QStringLiteral(DOVED_PYTHON3),
               {QStringLiteral(DOVED_ENDLESS_TLS_PEER), files.certificate, files.privateKey, QLatin1String(c.kind)});
    ASSERT_TRUE(peer.waitForStarted(10000));
    ASSERT_TRUE(peer.waitForReadyRead(10000)) << peer.readAllStandardError().toStdString();
    const QString port = QString::fromLatin1(peer.readLine().trimmed());

    constexpr int kTimeout = 3000;
    stNAMReply reply;
    QElapsedTimer clock;
    clock.start();
    const bool answered = NetAccess::Access(reply, NAM_GET, QStringLiteral("https://127.0.0.1:%1/x").arg(port),
                                            QByteArray(), QString(), kTimeout, true);
    const qint64 elapsed = clock.elapsed();
    peer.kill();
    peer.waitForFinished(10000);

    EXPECT_EQ(answered, c.answered);
    if (c.answered) {
        EXPECT_EQ(reply.nError, c.code) << reply.strError.toStdString();
    }
    EXPECT_LT(elapsed, kTimeout + 2000);
    EXPECT_LT(TestUtil::cpuMsOverAnIdleSecond(), TestUtil::kIdleSecondCpuMs);
}

INSTANTIATE_TEST_SUITE_P(Heads, EndlessOverTls,
                         ::testing::Values(EndlessTlsCase{"HeaderLines", "head", true, 399},
                                           EndlessTlsCase{"OneHeaderLine", "line", true, 399},
                                           EndlessTlsCase{"ChunkExtension", "chunk", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
