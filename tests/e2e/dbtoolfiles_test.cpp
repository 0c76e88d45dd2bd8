// dbtool's utility subcommands: HTTP size and content from the reference
// service, FTP upload and delete against a real pyftpdlib server.
#include "../files/ftpserver.h"
#include "e2efixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using TestUtil::q;

namespace {

// A file that cannot be opened reads as empty, so a missing upload fails the comparison with its
// non-empty expected bytes and needs no check of its own.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that survive no text conversion: zeros, CR LF, invalid UTF-8.
const QByteArray kBinary = QByteArray("head\0\r\n\xff\xfe tail", 14);

} // namespace

class DbToolHttp : public EndToEndTest
{
};

TEST_F(DbToolHttp, SizeAndContentOfAnAnswer)
{
    const QString url = QString::fromStdString(service.baseUrl()) + q("getserverlist");
    const DbToolProcess::Result content = dbtool({q("http-get"), url});
    ASSERT_EQ(content.exitCode, 0) << content.errText();
    // The default of -1 keeps a missing or non-numeric code, or output that is not JSON, from
    // passing as 0.
    EXPECT_EQ(QJsonDocument::fromJson(content.out).object().value(QStringLiteral("code")).toInt(-1), 0);
    const DbToolProcess::Result size = dbtool({q("http-size"), url});
    ASSERT_EQ(size.exitCode, 0) << size.errText();
    // The length comes from the bytes http-get wrote, so a newline added there would break the
    // match: 120 bytes of content call for exactly "120\n" here.
    EXPECT_EQ(size.out, QByteArray::number(content.out.size()) + '\n');
}

TEST_F(DbToolHttp, RecordedFailureAndUnrecordedZeroBothExitOne)
{
    const DbToolProcess::Result badScheme = dbtool({q("http-get"), q("ftp://127.0.0.1/x")});
    EXPECT_EQ(badScheme.exitCode, 1);
    EXPECT_EQ(badScheme.errText(), "dbtool: http-get: error -2: 获取网络文件大小，http地址非法! (DOVED_MISSING_ARGUMENT: a required argument is missing or blank)\n");
    // The error text is left open in this case; what counts is the exit code and that nothing
    // reaches standard output as if it were content.
    const DbToolProcess::Result notFound =
        dbtool({q("http-get"), QString::fromStdString(service.baseUrl()) + q("no/such/file")});
    EXPECT_EQ(notFound.exitCode, 1);
    EXPECT_TRUE(notFound.out.isEmpty());
}

// Needs no reference service, so it derives from the plain GoogleTest class and brings its own FTP
// server, scratch folder and child environment.
class DbToolFtp : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef DBTOOL_BIN
        // Returns from SetUp before the server starts, and GoogleTest then leaves out the test
        // body, as it does after a failed ASSERT below.
        GTEST_SKIP() << "the build has no dbtool";
#endif
        ASSERT_TRUE(ftp.start()) << ftp.startError().toStdString();
        ASSERT_TRUE(local.isValid());
        environment.insert(QStringLiteral("DBTOOL_FTP_USER"), QStringLiteral("tester"));
        environment.insert(QStringLiteral("DBTOOL_FTP_PASSWORD"), QStringLiteral("secret"));
    }

    DbToolProcess::Result dbtool(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        return DbToolProcess::run(arguments, environment, input);
    }

    // WriteOnly truncates and the path is the same each time, so a second call in one test
    // replaces the first file. The QFile closes on return, which flushes the bytes before dbtool
    // opens the path.
    QString localFile(const QByteArray& bytes)
    {
        const QString path = local.filePath(q("upload.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    FtpServer ftp{FtpServer::Kind::Pyftpdlib};
    QTemporaryDir local;
    // GoogleTest builds a new fixture object for each test, so a test may change this without
    // affecting the next.
    QProcessEnvironment environment = DbToolProcess::cleanEnvironment();
};

TEST_F(DbToolFtp, CurlUploadsFromStandardInputAndFileThenDeletes)
{
    const DbToolProcess::Result fromInput = dbtool({q("ftp-put"), q("-"), ftp.url(q("in/stdin.bin"))}, kBinary);
    ASSERT_EQ(fromInput.exitCode, 0) << fromInput.errText();
    // 4 bytes of "head", 1 zero, 2 for CR LF, 2 invalid UTF-8 and 5 of " tail" make 14; a length
    // cut at the zero would give 4.
    EXPECT_EQ(fromInput.outText(), "uploaded 14 bytes\n");
    EXPECT_EQ(readFile(ftp.root() + q("/in/stdin.bin")), kBinary);

    const DbToolProcess::Result fromFile =
        dbtool({q("ftp-putfile"), localFile(kBinary), ftp.url(q("in/file.bin"))});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.errText();
    EXPECT_EQ(readFile(ftp.root() + q("/in/file.bin")), kBinary);

    const DbToolProcess::Result removed = dbtool({q("ftp-delete"), ftp.url(q("in/file.bin"))});
    EXPECT_EQ(removed.exitCode, 0) << removed.errText();
    EXPECT_FALSE(QFile::exists(ftp.root() + q("/in/file.bin")));
    for (const DbToolProcess::Result& result : {fromInput, fromFile, removed})
        EXPECT_FALSE(result.out.contains("secret") || result.err.contains("secret"));
}

TEST_F(DbToolFtp, QtUploadsWithCredentialsInTheUrl)
{
    QString url = ftp.url(q("qt.bin"));
    url.replace(q("ftp://"), q("ftp://tester:secret@"));
    const DbToolProcess::Result fromInput = dbtool({q("qftp-put"), q("-"), url}, kBinary);
    ASSERT_EQ(fromInput.exitCode, 0) << fromInput.errText();
    EXPECT_EQ(readFile(ftp.root() + q("/qt.bin")), kBinary);
    // Goes to the same remote name with 6 bytes over 14, so the comparison below also fails if the
    // old tail stays.
    const DbToolProcess::Result fromFile = dbtool({q("qftp-putfile"), localFile("second"), url});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.errText();
    EXPECT_EQ(readFile(ftp.root() + q("/qt.bin")), QByteArray("second"));
}

TEST_F(DbToolFtp, WrongPasswordExitsOneWithoutShowingIt)
{
    // Replaces the password SetUp stored under this key; the user name stays valid.
    environment.insert(QStringLiteral("DBTOOL_FTP_PASSWORD"), QStringLiteral("wrong-password"));
    const DbToolProcess::Result result = dbtool({q("ftp-put"), q("-"), ftp.url(q("x.bin"))}, "x");
    EXPECT_EQ(result.exitCode, 1);
    // Searching backwards from position 0 can match only at the start, so this pins the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(result.errText().rfind("dbtool: ftp-put: error 1:", 0), 0u) << result.errText();
    EXPECT_FALSE(result.err.contains("wrong-password"));
    EXPECT_FALSE(QFile::exists(ftp.root() + q("/x.bin")));
}
