// A local file past 2 GiB uploaded to a real FTP server arrives whole,
// through the network manager (DoUploadFtpFile, which streams the open file)
// and through libcurl (DoCurlUploadFtpFile, sizes as curl_off_t). The file is
// a sparse 2.5 GiB file with markers at its start, across and just past
// 2 GiB and at its end; pyftpdlib in sink mode keeps nothing and records the
// byte count and zlib crc32 of what it received, which the test compares
// with zlib's crc32 of the local file. Qt 5's readAll() returns an empty
// array past 2 GiB: before the fix the network manager stored 0 bytes and
// reported success.
#include "dovEdIdeZerOrurovazo.h"
#include "ftpserver.h"
#include "qstringprint.h"
#include "sparsefile.h"
#include "testlog.h"
#include "testutil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using TestUtil::q;

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kFileSize = 2 * kGiB + kGiB / 2;

enum class Uploader { Qt, Curl };

std::string uploaderName(Uploader uploader)
{
    return uploader == Uploader::Qt ? "DoUploadFtpFile" : "DoCurlUploadFtpFile";
}

void PrintTo(Uploader uploader, std::ostream* out)
{
    *out << uploaderName(uploader);
}

class BigFtpUploadTest : public ::testing::TestWithParam<Uploader>
{
protected:
    void SetUp() override
    {
        DBInit(""); // loads the log library
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(SparseFile::create(source(), kFileSize,
                                       {{0, "first bytes"},
                                        {2 * kGiB - 5, "across 2 GiB"},
                                        {2 * kGiB + 1, "just past 2 GiB"},
                                        {kFileSize - 9, "last byte"}}))
            << "no room for a sparse file of 2.5 GiB in " << local.path().toStdString();
        server.keepNoStoredFiles();
        ASSERT_TRUE(server.start()) << server.startError().toStdString();
    }

    QString source() const { return local.filePath(q("big.bin")); }

    QTemporaryDir local;
    FtpServer server{FtpServer::Kind::Pyftpdlib};
};

} // namespace

TEST_P(BigFtpUploadTest, EveryByteOfAFilePast2GiBArrives)
{
    const qint64 expectedCrc = SparseFile::zlibCrc32(source());
    ASSERT_GE(expectedCrc, 0) << "python3 could not read the local file";

    const std::string path = source().toStdString();
    const std::string target = server.urlUtf8("big.bin");
    const int result = GetParam() == Uploader::Qt ? DoUploadFtpFile(path.c_str(), target.c_str())
                                                  : DoCurlUploadFtpFile("", "", path.c_str(), target.c_str());

    EXPECT_EQ(result, 0) << TestLog::all().toStdString();
    const std::vector<FtpServer::SinkRecord> stored = server.sinkRecords();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].path, q("/big.bin"));
    EXPECT_EQ(stored[0].size, kFileSize);
    EXPECT_EQ(static_cast<qint64>(stored[0].crc32), expectedCrc);
    // The file went out as it was read, never whole in memory.
    if (TestUtil::kMemoryIsMeasurable) {
        EXPECT_LT(TestUtil::peakResidentKiB(), kGiB / 2 / 1024);
    }
    if (GetParam() == Uploader::Curl) {
        EXPECT_TRUE(TestLog::texts(1).contains(q("获取文件大小: %1").arg(kFileSize)));
    }
    EXPECT_TRUE(TestLog::texts(2).filter(q("上传")).isEmpty()) << TestLog::all().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothUploaders, BigFtpUploadTest, ::testing::Values(Uploader::Qt, Uploader::Curl),
                         [](const ::testing::TestParamInfo<Uploader>& info) { return uploaderName(info.param); });
