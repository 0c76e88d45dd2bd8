// libcurl's CA blob adds the CAs named by SSL_CERT_FILE to libcurl's default
// trust and never takes its place, whatever defaults a libcurl was built
// with: the blob stands in for the default CA file only, so it carries that
// file, or, on a libcurl that names neither a file nor a folder, the system
// store. (Debian's libcurl names both; the other builds are shown here with
// the defaults given by hand.)
#include "net/tlstrust.h"
#include "testcertificates.h"
#include "testutil.h"

#include <QFile>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestUtil::q;

namespace {

enum class DefaultFile { None, Readable, Unreadable };

struct BlobCase
{
    const char* name;
    DefaultFile file;
    bool folder;
    // What the blob must hold beside the extra CA.
    bool holdsTheDefaultFile;
    bool holdsTheSystemStore;
};
DOVED_PRINT_AS_NAME(BlobCase)

const BlobCase kCases[] = {
    {"FileAndFolder", DefaultFile::Readable, true, true, false},
    {"FileOnly", DefaultFile::Readable, false, true, false},
    {"FolderOnly", DefaultFile::None, true, false, false},
    {"Neither", DefaultFile::None, false, false, true},
    {"UnreadableFileAndNoFolder", DefaultFile::Unreadable, false, false, true},
    {"UnreadableFileAndFolder", DefaultFile::Unreadable, true, false, false},
};

class CurlCaBlob : public ::testing::TestWithParam<BlobCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.makeCa(q("extra"))) << certificates.error().toStdString();
        ASSERT_TRUE(certificates.makeCa(q("bundle"))) << certificates.error().toStdString();
        // Read once per process, on first use: this process's first use.
        qputenv("SSL_CERT_FILE", QFile::encodeName(certificates.caPath(q("extra"))));
        qunsetenv("SSL_CERT_DIR");
    }

    static QSet<QSslCertificate> certificatesIn(const QByteArray& pem)
    {
        QSet<QSslCertificate> set;
        for (const QSslCertificate& certificate : QSslCertificate::fromData(pem, QSsl::Pem))
            set.insert(certificate);
        return set;
    }
    static QSslCertificate certificateOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QSslCertificate(file.readAll(), QSsl::Pem) : QSslCertificate();
    }

    TestCertificates certificates;
    QTemporaryDir folder;
};

} // namespace

TEST_P(CurlCaBlob, AddsTheExtraCaToLibcurlsDefaultTrust)
{
    const BlobCase& c = GetParam();
    const QByteArray file = QFile::encodeName(c.file == DefaultFile::Readable ? certificates.caPath(q("bundle"))
                                                                                : folder.filePath(q("missing.pem")));
    const QByteArray folderName = QFile::encodeName(folder.path());
    const QByteArray blob = TlsTrust::CurlCaBlob(c.file == DefaultFile::None ? nullptr : file.constData(),
                                                 c.folder ? folderName.constData() : nullptr);

    const QSet<QSslCertificate> held = certificatesIn(blob);
    EXPECT_TRUE(held.contains(certificateOf(certificates.caPath(q("extra")))));
    const QSslCertificate bundleCa = certificateOf(certificates.caPath(q("bundle")));
    EXPECT_EQ(held.contains(bundleCa), c.holdsTheDefaultFile);
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (c.holdsTheSystemStore) {
        ASSERT_FALSE(system.isEmpty()) << "no system CA store on this machine";
        for (const QSslCertificate& certificate : system)
            EXPECT_TRUE(held.contains(certificate)) << certificate.subjectDisplayName().toStdString();
    } else {
        // The blob adds to a trust that keeps the folder: only what it
        // stands in for is in it.
        EXPECT_EQ(held.size(), c.holdsTheDefaultFile ? 2 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Defaults, CurlCaBlob, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlobCase>& info) { return std::string(info.param.name); });

// Without an extra CA there is no blob: libcurl keeps its defaults.
TEST(CurlCaBlobWithoutExtraCa, IsEmpty)
{
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_DIR");
    EXPECT_TRUE(TlsTrust::CurlCaBlob("/etc/ssl/certs/ca-certificates.crt", nullptr).isEmpty());
    EXPECT_TRUE(TlsTrust::CurlCaBlob(nullptr, nullptr).isEmpty());
}
