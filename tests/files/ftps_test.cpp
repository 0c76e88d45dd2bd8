// FTP upload and delete through libcurl over ftps:// (implicit TLS) against
// vsftpd with a server certificate of a private CA made for the test. The
// CA named through SSL_CERT_FILE or SSL_CERT_DIR is trusted beside the
// system store, for the host names the certificate holds; a certificate of
// a CA that is not named, or for another name, is refused before any FTP
// command (the login included) goes out, and the level-2 line gives
// libcurl's code and libcurl's own reason.
#include "dovEdIdeZerOrurovazo.h"
#include "ftpserver.h"
#include "qstringprint.h"
#include "testcertificates.h"
#include "testlog.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using TestUtil::q;

namespace {

using TestUtil::randomBytes;
using TestUtil::readFile;
using TestUtil::writeFile;

// CURLE_PEER_FAILED_VERIFICATION: an unknown issuer and a name that does
// not match both end with it (libcurl 7.62 and later, OpenSSL).
constexpr int kCurlPeerFailedVerification = 60;

// vsftpd's anonymous login (the password is an e-mail address).
const char* const kUser = "anonymous";
const char* const kPassword = "guest@";

// Environment variables as they were, put back when the object goes: the
// runner's own SSL_CERT_FILE and SSL_CERT_DIR (Debian images often name
// the system store there) must neither decide a case nor be lost.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    ~ScopedEnvironment()
    {
        for (const Saved& saved : m_saved) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    struct Saved
    {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

// What the environment names. The server's certificate is always of the
// CA "trusted"; "other" is a CA of its own that issued nothing.
enum class Trust {
    Nothing,        // neither variable: the system store alone
    CaFile,         // SSL_CERT_FILE: the trusted CA
    CaFolderList,   // SSL_CERT_DIR: a missing folder, then one holding the trusted CA
    OtherCaFile,    // SSL_CERT_FILE: the other CA
};

const char* const kBothNames = "DNS:localhost,IP:127.0.0.1";

class FtpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(certificates.makeCa(q("trusted"))) << certificates.error().toStdString();
        ASSERT_TRUE(certificates.makeCa(q("other"))) << certificates.error().toStdString();
    }

    // Names the CA in the environment and starts vsftpd with a certificate
    // of the trusted CA for alternativeNames. The library reads the
    // variables once per process, at its first ftps transfer: they are set
    // before any call.
    void start(const char* alternativeNames, Trust trust)
    {
        ASSERT_TRUE(certificates.makeServer(q("trusted"), q("server"), q(alternativeNames)))
            << certificates.error().toStdString();
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        switch (trust) {
        case Trust::Nothing:
            break;
        case Trust::CaFile:
            qputenv("SSL_CERT_FILE", QFile::encodeName(certificates.caPath(q("trusted"))));
            break;
        case Trust::CaFolderList:
            qputenv("SSL_CERT_DIR", QFile::encodeName(q("/nonexistent-doved-folder:") + trustedCaFolder()));
            break;
        case Trust::OtherCaFile:
            qputenv("SSL_CERT_FILE", QFile::encodeName(certificates.caPath(q("other"))));
            break;
        }
        DBInit(""); // loads the log library
        const TestCertificates::Server files = certificates.server(q("server"));
        server.useImplicitTls({files.certificate, files.privateKey, certificates.caPath(q("trusted"))});
        ASSERT_TRUE(server.start()) << server.startError().toStdString();
    }

    // A folder holding the trusted CA alone, as SSL_CERT_DIR names one.
    QString trustedCaFolder() const
    {
        const QString folder = certificates.folder() + q("/trusted-only");
        QDir().mkpath(folder);
        QFile::copy(certificates.caPath(q("trusted")), folder + q("/trusted.pem"));
        return folder;
    }

    std::string url(const QString& path, const char* host) const { return server.url(path, q(host)).toStdString(); }
    QString onServer(const QString& path) const { return server.anonymousRoot() + QLatin1Char('/') + path; }

    static std::string log() { return TestLog::all().toStdString(); }

    // Restored after the server and the certificates have gone.
    ScopedEnvironment environment{"SSL_CERT_FILE", "SSL_CERT_DIR"};
    TestCertificates certificates;
    FtpServer server{FtpServer::Kind::Vsftpd};
    QTemporaryDir local;
};

// ---------------------------------------------------------------------------
// A trusted private CA

struct TrustCase
{
    const char* name;
    Trust trust;
    const char* alternativeNames; // of the server's certificate
    const char* host;             // of the URLs
};
DOVED_PRINT_AS_NAME(TrustCase)

// libcurl matches the URL's host against the certificate's names: a DNS
// name for localhost, an IP entry for 127.0.0.1.
const TrustCase kTrustCases[] = {
    {"CaFileByName", Trust::CaFile, kBothNames, "localhost"},
    {"CaFileByAddress", Trust::CaFile, kBothNames, "127.0.0.1"},
    {"CaFileNameOnlyCertificate", Trust::CaFile, "DNS:localhost", "localhost"},
    {"CaFolderList", Trust::CaFolderList, kBothNames, "localhost"},
};

class FtpsTrustTest : public FtpsTest, public ::testing::WithParamInterface<TrustCase>
{
};

TEST_P(FtpsTrustTest, UploadsAndDeleteSucceedOverTls)
{
    const TrustCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.alternativeNames, c.trust));

    // Past libcurl's 64 KiB upload buffer, with every byte value: CR and LF
    // come through as they are (binary mode).
    QByteArray block = randomBytes(70000, 20240601u);
    block.replace(0, 4, QByteArray("\r\n\0\n", 4));
    ASSERT_EQ(DoCurlUploadFtpFileContent(kUser, kPassword, block.constData(), block.size(),
                                         url(q("tls/memory.bin"), c.host).c_str()),
              0)
        << log();
    const QByteArray content = randomBytes(1024 * 1024 + 17, 20240602u);
    const QString source = local.filePath(q("source.bin"));
    writeFile(source, content);
    ASSERT_EQ(DoCurlUploadFtpFile(kUser, kPassword, source.toUtf8().constData(),
                                  url(q("tls/file.bin"), c.host).c_str()),
              0)
        << log();
    const QByteArray storedBlock = readFile(onServer(q("tls/memory.bin")));
    const QByteArray storedFile = readFile(onServer(q("tls/file.bin")));
    EXPECT_TRUE(storedBlock == block) << "stored " << storedBlock.size() << " of " << block.size() << " bytes";
    EXPECT_TRUE(storedFile == content) << "stored " << storedFile.size() << " of " << content.size() << " bytes";

    ASSERT_EQ(DoCurlDeleteFtpFile(kUser, kPassword, url(q("tls/memory.bin"), c.host).c_str()), 0) << log();
    EXPECT_FALSE(QFileInfo::exists(onServer(q("tls/memory.bin"))));
    EXPECT_TRUE(QFileInfo::exists(onServer(q("tls/file.bin"))));

    // The data connections were TLS too (the server refuses them otherwise).
    const QStringList commands = server.commands();
    for (const char* command : {"USER anonymous", "PBSZ 0", "PROT P", "STOR memory.bin", "STOR file.bin",
                                "DELE memory.bin"})
        EXPECT_TRUE(commands.contains(q(command))) << command << "\n" << commands.join(q("\n")).toStdString();
    EXPECT_TRUE(TestLog::texts(1).contains(q("按SSL_CERT_FILE/SSL_CERT_DIR额外信任1个CA证书"))) << log();
    EXPECT_TRUE(TestLog::texts(6).contains(q("删除成功: ") + server.url(q("tls/memory.bin"), q(c.host)))) << log();
    EXPECT_TRUE(TestLog::texts(2).filter(q("curl返回码")).isEmpty()) << log();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpsTrustTest, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Certificates that are refused

struct RefusalCase
{
    const char* name;
    Trust trust;
    const char* alternativeNames;
    const char* host;
    // Words of libcurl's reason that stay put across libcurl and OpenSSL
    // versions ("SSL certificate problem: unable to get local issuer
    // certificate"; "SSL: no alternative certificate subject name matches
    // target host name 'localhost'", "target hostname" and "target ipv4
    // address" in libcurl 8).
    std::vector<const char*> reasonWords;
};
DOVED_PRINT_AS_NAME(RefusalCase)

const RefusalCase kRefusalCases[] = {
    {"CaNotNamed", Trust::Nothing, kBothNames, "localhost", {"certificate", "issuer"}},
    {"OtherCaNamed", Trust::OtherCaFile, kBothNames, "localhost", {"certificate", "issuer"}},
    {"OtherHostName", Trust::CaFile, "DNS:elsewhere.example", "localhost", {"subject name", "'localhost'"}},
    {"AddressNotInCertificate", Trust::CaFile, "DNS:localhost", "127.0.0.1", {"subject name", "'127.0.0.1'"}},
};

class FtpsRefusalTest : public FtpsTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// Each of the three functions fails with 1, and its level-2 line (one
// each) holds libcurl's code and its reason.
TEST_P(FtpsRefusalTest, EveryCallFailsBeforeAnyCommandAndNamesTheReason)
{
    const RefusalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.alternativeNames, c.trust));
    writeFile(onServer(q("kept.txt")), "kept");
    const QString source = local.filePath(q("source.bin"));
    writeFile(source, "file content");

    EXPECT_EQ(DoCurlUploadFtpFileContent(kUser, kPassword, "block", 5, url(q("memory.bin"), c.host).c_str()), 1);
    EXPECT_EQ(DoCurlUploadFtpFile(kUser, kPassword, source.toUtf8().constData(), url(q("file.bin"), c.host).c_str()),
              1);
    EXPECT_EQ(DoCurlDeleteFtpFile(kUser, kPassword, url(q("kept.txt"), c.host).c_str()), 1);

    const QStringList errors = TestLog::texts(2);
    for (const char* operation : {"上传内存失败", "上传失败", "删除失败"}) {
        SCOPED_TRACE(operation);
        const QString start = q("%1 ftp返回码0 curl返回码%2，").arg(q(operation)).arg(kCurlPeerFailedVerification);
        QStringList lines;
        for (const QString& line : errors) {
            if (line.startsWith(start))
                lines << line;
        }
        ASSERT_EQ(lines.size(), 1) << log();
        const QString reason = lines.first().mid(start.size());
        for (const char* word : c.reasonWords)
            EXPECT_TRUE(reason.contains(q(word), Qt::CaseInsensitive)) << word << " not in: " << reason.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(onServer(q("memory.bin"))));
    EXPECT_FALSE(QFileInfo::exists(onServer(q("file.bin"))));
    EXPECT_EQ(readFile(onServer(q("kept.txt"))), QByteArray("kept"));
    // Not even the login went out over the refused connection.
    EXPECT_TRUE(server.commands().isEmpty()) << server.commands().join(q("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpsRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

} // namespace
