// FTP upload through Qt's network access manager against pyftpdlib on
// loopback (Qt stores to absolute paths, which pyftpdlib keeps inside the
// user's own root).
#include "dovEdIdeZerOrurovazo.h"
#include "ftpserver.h"
#include "qstringprint.h"
#include "testlog.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using TestUtil::q;

namespace {

using TestUtil::randomBytes;
using TestUtil::readFile;
using TestUtil::writeFile;

class QtFtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DBInit(""); // loads the log library
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(server.start()) << server.startError().toStdString();
        linesSeen = TestLog::lines().size();
    }

    // The lines written since the last call (or since the server started).
    std::vector<TestLog::Line> newLines()
    {
        std::vector<TestLog::Line> lines = TestLog::lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesSeen));
        linesSeen += lines.size();
        return lines;
    }

    // ftp://<user>:<password>@127.0.0.1:<port>/<path>
    std::string url(const QString& path, const QString& login = q("tester:secret")) const
    {
        return q("ftp://%1@127.0.0.1:%2/%3").arg(login).arg(server.port()).arg(path).toStdString();
    }
    QString onServer(const QString& path) const { return server.root() + QLatin1Char('/') + path; }

    FtpServer server{FtpServer::Kind::Pyftpdlib};
    QTemporaryDir local;
    size_t linesSeen = 0;
};

} // namespace

TEST_F(QtFtpTest, MemoryUploadStoresACopyOfTheBlock)
{
    QByteArray block = randomBytes(5000, 7u);
    block[0] = '\0';
    ASSERT_EQ(DoUploadFtpFileContent(block.constData(), block.size(), url(q("memory.bin")).c_str()), 0);
    EXPECT_EQ(readFile(onServer(q("memory.bin"))), block);
    EXPECT_TRUE(server.commands().contains(q("STOR /memory.bin")));
    EXPECT_TRUE(newLines().empty()) << "a success is not logged";
}

class QtFtpFileUploadTest : public QtFtpTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(QtFtpFileUploadTest, StoresTheFileByteForByte)
{
    const QByteArray content = randomBytes(GetParam(), 7u);
    const QString source = local.filePath(q("source.bin"));
    writeFile(source, content);
    ASSERT_EQ(DoUploadFtpFile(source.toStdString().c_str(), url(q("copy.bin")).c_str()), 0);
    const QString stored = onServer(q("copy.bin"));
    ASSERT_TRUE(QFileInfo(stored).isFile());
    EXPECT_TRUE(readFile(stored) == content) << "stored " << QFileInfo(stored).size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Sizes, QtFtpFileUploadTest, ::testing::Values(0, 1024 * 1024 + 17),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Bytes" + std::to_string(info.param);
                         });

TEST_F(QtFtpTest, EmptyOrMissingArgumentsAreRefusedWithoutARequest)
{
    const std::string target = url(q("refused.bin"));
    EXPECT_EQ(DoUploadFtpFileContent("abc", 0, target.c_str()), 1);
    EXPECT_EQ(DoUploadFtpFileContent("abc", -3, target.c_str()), 1);
    EXPECT_EQ(DoUploadFtpFileContent(nullptr, 3, target.c_str()), 1);
    EXPECT_EQ(DoUploadFtpFileContent("abc", 3, nullptr), 1);
    EXPECT_EQ(DoUploadFtpFileContent("abc", 3, ""), 1);
    EXPECT_EQ(DoUploadFtpFile(nullptr, target.c_str()), 1);
    EXPECT_EQ(DoUploadFtpFile("", target.c_str()), 1);
    EXPECT_EQ(DoUploadFtpFile("/etc/hostname", nullptr), 1);
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(onServer(q("refused.bin"))));
    EXPECT_TRUE(newLines().empty());
}

TEST_F(QtFtpTest, MissingLocalFileIsNamedAndNothingIsSent)
{
    const QString missing = local.filePath(q("missing.bin"));
    EXPECT_EQ(DoUploadFtpFile(missing.toStdString().c_str(), url(q("never.bin")).c_str()), 1);
    EXPECT_TRUE(TestLog::texts(2).contains(q("文件上传Ftp失败，本地文件不存在：") + missing));
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The manager would read a folder as empty and buffer a device whole before
// sending it (a device has no size): only regular files go out.
TEST_F(QtFtpTest, LocalFileThatIsNoRegularFileIsNotUploaded)
{
    for (const QString& path : {local.path(), q("/dev/zero")}) {
        EXPECT_EQ(DoUploadFtpFile(path.toStdString().c_str(), url(q("never.bin")).c_str()), 1) << path.toStdString();
        EXPECT_TRUE(TestLog::texts(2).contains(q("文件上传Ftp失败，本地文件无法打开：") + path)) << path.toStdString();
    }
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(onServer(q("never.bin"))));
}

// The store of the read-only user is refused: the URL is logged with its
// user name and without its password.
TEST_F(QtFtpTest, RefusedStoreLogsTheUrlWithoutItsPassword)
{
    const std::string target = url(q("denied.txt"), q("reader:read-only-pass"));
    const QString logged = q("ftp://reader@127.0.0.1:%1/denied.txt").arg(server.port());
    EXPECT_EQ(DoUploadFtpFileContent("abc", 3, target.c_str()), 1);
    std::vector<TestLog::Line> lines = newLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].text, logged);
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_TRUE(lines[1].text.startsWith(q("文件上传Ftp失败(201)："))) << lines[1].text.toStdString();

    const QString source = local.filePath(q("source.txt"));
    writeFile(source, "abc");
    EXPECT_EQ(DoUploadFtpFile(source.toStdString().c_str(), target.c_str()), 1);
    lines = newLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].text, logged);
    EXPECT_EQ(lines[1].level, 6);
    EXPECT_EQ(lines[1].text, source);
    EXPECT_EQ(lines[2].level, 2);
    EXPECT_TRUE(lines[2].text.startsWith(q("文件上传Ftp失败(201)："))) << lines[2].text.toStdString();

    EXPECT_FALSE(TestLog::all().contains(q("read-only-pass")));
    EXPECT_FALSE(QFileInfo::exists(server.readonlyRoot() + q("/denied.txt")));
}

TEST_F(QtFtpTest, MissingRemoteDirectoryIsNotCreated)
{
    EXPECT_EQ(DoUploadFtpFileContent("abc", 3, url(q("no/such/dir.txt")).c_str()), 1);
    EXPECT_FALSE(QFileInfo::exists(onServer(q("no"))));
    EXPECT_EQ(TestLog::texts(2).filter(q("文件上传Ftp失败(")).size(), 1);
}

// Qt decodes %0D%0A in an ftp URL and sends what follows as a command of
// its own; such URLs never reach the manager.
TEST_F(QtFtpTest, ControlCharactersInTheUrlAreRefused)
{
    writeFile(onServer(q("victim.txt")), "victim");
    const QString source = local.filePath(q("source.txt"));
    writeFile(source, "abc");
    const char* const injected[] = {"new.txt%0D%0ADELE%20victim.txt", "new.txt%0ADELE%20victim.txt",
                                    "new.txt\r\nDELE victim.txt", "new.txt\nDELE victim.txt"};
    for (const char* path : injected) {
        const std::string target = url(q(path));
        EXPECT_EQ(DoUploadFtpFileContent("abc", 3, target.c_str()), 1) << path;
        EXPECT_EQ(DoUploadFtpFile(source.toStdString().c_str(), target.c_str()), 1) << path;
    }
    EXPECT_TRUE(server.commands().isEmpty()) << server.commands().join(q(" | ")).toStdString();
    EXPECT_TRUE(QFileInfo::exists(onServer(q("victim.txt"))));
    EXPECT_EQ(TestLog::texts(2).filter(q("含有控制字符，已拒绝!")).size(), 8);
}

// The commands of one store, the same in both builds (libcurl carries the
// manager's contract): log in, ask for the working directory, store in
// binary over a PASV data connection with the size announced (ALLO) and the
// path resolved against that directory. No HELP (Qt 5's manager asked for
// features it never used on an upload); PASV comes before TYPE I.
TEST_F(QtFtpTest, StoreCommandsInBothBuilds)
{
    ASSERT_EQ(DoUploadFtpFileContent("abc", 3, url(q("commands.bin")).c_str()), 0);
    const QStringList commands = server.commands();
    for (const char* command : {"USER tester", "PWD", "TYPE I", "PASV", "ALLO 3", "STOR /commands.bin"})
        EXPECT_TRUE(commands.contains(q(command))) << command << ": " << commands.join(q(" | ")).toStdString();
    EXPECT_FALSE(commands.contains(q("HELP"))) << commands.join(q(" | ")).toStdString();
    EXPECT_LT(commands.indexOf(q("PASV")), commands.indexOf(q("TYPE I"))) << commands.join(q(" | ")).toStdString();
}
