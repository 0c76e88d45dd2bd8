// dbtool's utility subcommands: HTTP size and content from the reference
// service, FTP upload and delete against a real pyftpdlib server.
#include "../files/ftpserver.h"
#include "e2efixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using TestUtil::q;

namespace {

// A file that is missing or can't be opened reads as an empty array, exactly like an empty file.
// Comparisons with non-empty bytes still fail in that case, but this can't be used to show that an
// upload of nothing arrived.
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
    // The path is appended with no separator, so the base address has to end in a slash.
    const QString url = QString::fromStdString(service.baseUrl()) + q("getserverlist");
    const DbToolProcess::Result content = dbtool({q("http-get"), url});
    ASSERT_EQ(content.exitCode, 0) << content.errText();
    // The default of -1 matters: output that is not JSON, or has no "code", would otherwise
    // convert to 0 and pass as success.
    EXPECT_EQ(QJsonDocument::fromJson(content.out).object().value(QStringLiteral("code")).toInt(-1), 0);
    const DbToolProcess::Result size = dbtool({q("http-size"), url});
    ASSERT_EQ(size.exitCode, 0) << size.errText();
    // Two separate requests are compared, so the answer must have the same length both times. The
    // size is printed as decimal digits and one newline, while http-get's output is counted byte
    // for byte: 120 bytes of content require "120\n" here.
    EXPECT_EQ(size.out, QByteArray::number(content.out.size()) + '\n');
}

TEST_F(DbToolHttp, RecordedFailureAndUnrecordedZeroBothExitOne)
{
    // The refusal depends on the scheme alone, so nothing has to listen at this address.
    const DbToolProcess::Result badScheme = dbtool({q("http-get"), q("ftp://127.0.0.1/x")});
    EXPECT_EQ(badScheme.exitCode, 1);
    // -2 under the name that fits: the URL is there, of the wrong scheme.
    EXPECT_EQ(badScheme.errText(), "dbtool: http-get: error -2: 获取网络文件大小，http地址非法! (DOVED_NOT_HTTP_URL: "
                                   "the URL is not an http or https URL (its scheme, in any case); nothing was sent)\n");
    const DbToolProcess::Result notFound =
        dbtool({q("http-get"), QString::fromStdString(service.baseUrl()) + q("no/such/file")});
    EXPECT_EQ(notFound.exitCode, 1);
    EXPECT_TRUE(notFound.out.isEmpty());
    // Only logged by the library: dbtool shows the log's failure line.
    EXPECT_EQ(notFound.errText(), "dbtool: http-get: result 0: the request failed: 获取网络文件失败，错误码：203，"
                                  "StatusCode: 404\n");
}

// Each HTTP file failure with the reading of the reason it was recorded for.
struct HttpFailureCase
{
    const char* name;
    const char* subcommand;
    const char* path; // after the service's address, or a whole URL with "://"
    // Null leaves the --buffer-size option out, so dbtool picks the size itself.
    const char* bufferSize;
    const char* expected; // standard error begins with this
};
DOVED_PRINT_AS_NAME(HttpFailureCase)

const HttpFailureCase kHttpFailureCases[] = {
    {"SizeOfAnFtpUrl", "http-size", "ftp://127.0.0.1/x", nullptr,
     "dbtool: http-size: error -2: 获取网络文件大小，http地址非法! (DOVED_NOT_HTTP_URL: "},
    {"SizeNotFound", "http-size", "no/such/file", nullptr,
     "dbtool: http-size: result 0: the request failed: 获取网络文件大小失败，错误码：203，StatusCode: 404\n"},
    {"ContentUnder16", "http-get", "getserverlist", "15",
     "dbtool: http-get: error -3: 获取网络文件，内存地址小于16! (DOVED_BUFFER_TOO_SMALL: the buffer is null or under "
     "16 bytes; nothing was sent)\n"},
    {"ContentDoesNotFit", "http-get", "getserverlist", "16",
     "dbtool: http-get: error -3: 获取网络文件失败，缓存太小! (DOVED_BUFFER_TOO_SMALL: the answer came, but its "
     "result is not shorter than the buffer, so nothing was copied)\n"},
};

// Joins the running service of the end-to-end fixture with one table row per test.
class DbToolHttpFailures : public EndToEndTest, public ::testing::WithParamInterface<HttpFailureCase>
{
};

TEST_P(DbToolHttpFailures, SayWhyWithTheFittingReading)
{
    const HttpFailureCase& c = GetParam();
    const QString path = q(c.path);
    QStringList arguments{q(c.subcommand),
                          path.contains(q("://")) ? path : QString::fromStdString(service.baseUrl()) + path};
    if (c.bufferSize)
        arguments << q("--buffer-size") << q(c.bufferSize);
    const DbToolProcess::Result result = dbtool(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.isEmpty());
    // rfind with position 0 can match only at the very start, so it yields 0 for a matching prefix
    // and npos otherwise. An expected text ending in a newline thus pins the whole first line, and
    // one ending in "(DOVED_NOT_HTTP_URL: " leaves the explanation after it open.
    EXPECT_EQ(result.errText().rfind(c.expected, 0), 0u) << result.errText();
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Http, DbToolHttpFailures, ::testing::ValuesIn(kHttpFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs no HTTP reference service, hence the plain base class. GoogleTest builds a new fixture for
// each test, so server, folder and environment changes do not carry over from one test to the
// next.
class DbToolFtp : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef DBTOOL_BIN
        // Skipping returns from SetUp at once, so no server is started, and GoogleTest then leaves
        // out the test body.
        GTEST_SKIP() << "the build has no dbtool";
#endif
        ASSERT_TRUE(ftp.start()) << ftp.startError().toStdString();
        ASSERT_TRUE(local.isValid());
        environment.insert(QStringLiteral("DBTOOL_FTP_USER"), QStringLiteral("tester"));
        environment.insert(QStringLiteral("DBTOOL_FTP_PASSWORD"), QStringLiteral("secret"));
    }

    // The environment is read at the time of the call, so a test can change a variable first and
    // have it take effect. The call blocks until dbtool ends or the run's time limit passes.
    DbToolProcess::Result dbtool(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        return DbToolProcess::run(arguments, environment, input);
    }

    // The name is fixed, so a second call in one test replaces the bytes behind the path returned
    // earlier. The file is closed, and so flushed, when the function returns, before dbtool opens
    // it.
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
    // Starts without the caller's DBTOOL_* variables; SetUp then adds the user and password.
    QProcessEnvironment environment = DbToolProcess::cleanEnvironment();
};

TEST_F(DbToolFtp, CurlUploadsFromStandardInputAndFileThenDeletes)
{
    const DbToolProcess::Result fromInput = dbtool({q("ftp-put"), q("-"), ftp.url(q("in/stdin.bin"))}, kBinary);
    ASSERT_EQ(fromInput.exitCode, 0) << fromInput.errText();
    // 4 bytes of "head", 1 zero, 2 for CR LF, 2 invalid bytes and 5 of " tail" make 14. Stopping
    // at the zero would report 4.
    EXPECT_EQ(fromInput.outText(), "uploaded 14 bytes\n");
    EXPECT_EQ(readFile(ftp.root() + q("/in/stdin.bin")), kBinary);

    // A target name of its own keeps the first upload from satisfying the check below.
    const DbToolProcess::Result fromFile =
        dbtool({q("ftp-putfile"), localFile(kBinary), ftp.url(q("in/file.bin"))});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.errText();
    EXPECT_EQ(readFile(ftp.root() + q("/in/file.bin")), kBinary);

    const DbToolProcess::Result removed = dbtool({q("ftp-delete"), ftp.url(q("in/file.bin"))});
    EXPECT_EQ(removed.exitCode, 0) << removed.errText();
    // The file was read back just before the delete, so its absence now is the delete's doing.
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
    // Goes to the same URL on purpose: 6 bytes must replace the earlier 14 with no tail left over.
    const DbToolProcess::Result fromFile = dbtool({q("qftp-putfile"), localFile("second"), url});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.errText();
    EXPECT_EQ(readFile(ftp.root() + q("/qt.bin")), QByteArray("second"));
}

TEST_F(DbToolFtp, WrongPasswordExitsOneWithoutShowingIt)
{
    // Replaces the password from SetUp for dbtool only; the server was started before this and
    // keeps its own.
    environment.insert(QStringLiteral("DBTOOL_FTP_PASSWORD"), QStringLiteral("wrong-password"));
    const DbToolProcess::Result result = dbtool({q("ftp-put"), q("-"), ftp.url(q("x.bin"))}, "x");
    EXPECT_EQ(result.exitCode, 1);
    // The FTP reply and libcurl's reason, from the library's log.
    EXPECT_EQ(result.errText().rfind("dbtool: ftp-put: error 1: the transfer failed: 上传内存失败 ftp返回码530 "
                                     "curl返回码67; 上传内存失败，curl：",
                                     0),
              0u)
        << result.errText();
    EXPECT_FALSE(result.err.contains("wrong-password"));
    EXPECT_FALSE(QFile::exists(ftp.root() + q("/x.bin")));
}

// Every FTP subcommand says why its transfer failed: the library records
// nothing, so the words are its log's failure lines (libcurl's reason, Qt's
// error text, the refusal of a URL).
struct TransferFailureCase
{
    const char* name;
    const char* arguments; // '|'-separated; <ftp> the server's URL, <closed> a closed port's, <missing> no file
    const char* expected;  // standard error begins with this
    const char* contains;  // and holds this (null: no check)
};
DOVED_PRINT_AS_NAME(TransferFailureCase)

const TransferFailureCase kTransferFailureCases[] = {
    {"CurlUploadToAClosedPort", "ftp-put|-|<closed>x.bin",
     "dbtool: ftp-put: error 1: the transfer failed: 上传内存失败 ftp返回码0 curl返回码7; 上传内存失败，curl：",
     // libcurl's own words ("Couldn't connect" in 7.88, "Could not connect" in 8.x)
     "connect to server"},
    {"CurlFileUploadOfAMissingFile", "ftp-putfile|<missing>|<ftp>y.bin",
     "dbtool: ftp-putfile: error 1: the transfer failed: 上传失败，本地文件无法打开：", nullptr},
    {"CurlDeleteOfAMissingFile", "ftp-delete|<ftp>no-such.bin",
     "dbtool: ftp-delete: error 1: the transfer failed: 删除失败 ftp返回码550 curl返回码21; 删除失败，curl：", nullptr},
    {"CurlUploadOfAnHttpUrl", "ftp-put|-|http://127.0.0.1/x.bin",
     "dbtool: ftp-put: error 1: the transfer failed: 上传内存失败，地址不是ftp或ftps地址，已拒绝!\n", nullptr},
    {"QtUploadToAClosedPort", "qftp-put|-|<closed>x.bin", "dbtool: qftp-put: error 1: the transfer failed: 文件上传Ftp失败(",
     nullptr},
    {"QtFileUploadOfAMissingFile", "qftp-putfile|<missing>|<ftp>y.bin",
     "dbtool: qftp-putfile: error 1: the transfer failed: 文件上传Ftp失败，本地文件不存在：", nullptr},
};

class DbToolFtpFailures : public DbToolFtp, public ::testing::WithParamInterface<TransferFailureCase>
{
};

TEST_P(DbToolFtpFailures, SayWhyTheTransferFailed)
{
    const TransferFailureCase& c = GetParam();
    QString arguments = q(c.arguments);
    // Placeholders are filled in before the split, so a substituted value must not contain '|'.
    // The empty name gives the server's base address, to which the row adds its file name.
    arguments.replace(q("<ftp>"), ftp.url(QString()));
    arguments.replace(q("<closed>"), q("ftp://127.0.0.1:%1/").arg(TestUtil::closedPort()));
    // Nothing creates this file: localFile writes only upload.bin.
    arguments.replace(q("<missing>"), local.filePath(q("missing.bin")));
    // "ftp-put|-|<closed>x.bin" becomes three arguments, with "-" reading "data". The other
    // subcommands get the same input without naming it.
    const DbToolProcess::Result result = dbtool(arguments.split(QLatin1Char('|')), "data");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.isEmpty()) << result.outText();
    EXPECT_EQ(result.errText().rfind(c.expected, 0), 0u) << result.errText();
    if (c.contains) {
        EXPECT_NE(result.errText().find(c.contains), std::string::npos) << result.errText();
    }
    EXPECT_FALSE(result.err.contains("secret"));
}

INSTANTIATE_TEST_SUITE_P(Ftp, DbToolFtpFailures, ::testing::ValuesIn(kTransferFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });
