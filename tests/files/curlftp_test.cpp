// FTP upload and delete through libcurl against real FTP servers on
// loopback: pyftpdlib for the logins with a password, vsftpd for the raw
// bytes of GBK names; both for the command-injection attempts.
#include "dovEdIdeZerOrurovazo.h"
#include "files/fileaccess.h"
#include "ftpserver.h"
#include "qstringprint.h"
#include "testlog.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

using TestUtil::q;

namespace {

using TestUtil::randomBytes;
using TestUtil::readFile;
using TestUtil::writeFile;

// Names in a folder exactly as the file system holds them.
std::vector<QByteArray> rawEntries(const QByteArray& folder)
{
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

QByteArray gbk(const QString& text)
{
    return QTextCodec::codecForName("gbk")->fromUnicode(text);
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

class CurlFtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DBInit(""); // loads the log library
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(server.start()) << utf8(server.startError());
        linesBefore = TestLog::lines().size();
    }

    // Lines written since the server started.
    size_t newLineCount() const { return TestLog::lines().size() - linesBefore; }

    std::string url(const QString& path) const { return utf8(server.url(path)); }
    QString onServer(const QString& path) const { return server.root() + QLatin1Char('/') + path; }
    QString localFile(const QString& name) const { return local.filePath(name); }

    int uploadBlock(const QByteArray& block, const QString& path, const char* user = "tester",
                    const char* password = "secret")
    {
        return DoCurlUploadFtpFileContent(user, password, block.constData(), block.size(), url(path).c_str());
    }

    bool anyCommand(const QString& verb) const
    {
        for (const QString& command : server.commands()) {
            if (command.startsWith(verb))
                return true;
        }
        return false;
    }

    FtpServer server{FtpServer::Kind::Pyftpdlib};
    QTemporaryDir local;
    size_t linesBefore = 0;
};

} // namespace

TEST_F(CurlFtpTest, MemoryUploadStoresTheBlockAndCreatesMissingDirectories)
{
    QByteArray block = randomBytes(300, 20240601u);
    block[10] = '\0';
    ASSERT_EQ(uploadBlock(block, q("docs/2024/block.bin")), 0);

    EXPECT_EQ(readFile(onServer(q("docs/2024/block.bin"))), block);
    const QStringList commands = server.commands();
    EXPECT_TRUE(commands.contains(q("USER tester")));
    EXPECT_TRUE(commands.contains(q("MKD docs")));
    EXPECT_TRUE(commands.contains(q("MKD 2024")));
    EXPECT_TRUE(TestLog::texts(1).contains(q("获取文件大小: 300")));
    EXPECT_TRUE(TestLog::texts(6).contains(q("上传内存成功: ") + server.url(q("docs/2024/block.bin"))));
    EXPECT_FALSE(TestLog::all().contains(q("secret")));
}

TEST_F(CurlFtpTest, EmptyBlockStoresAnEmptyFile)
{
    EXPECT_EQ(DoCurlUploadFtpFileContent("tester", "secret", "ignored", 0, url(q("empty1.txt")).c_str()), 0);
    EXPECT_EQ(DoCurlUploadFtpFileContent("tester", "secret", nullptr, 0, url(q("empty2.txt")).c_str()), 0);
    for (const char* name : {"empty1.txt", "empty2.txt"}) {
        const QFileInfo stored(onServer(q(name)));
        EXPECT_TRUE(stored.isFile()) << name;
        EXPECT_EQ(stored.size(), 0) << name;
    }
}

TEST_F(CurlFtpTest, BlockThatCannotBeReadIsRefusedBeforeConnecting)
{
    EXPECT_EQ(DoCurlUploadFtpFileContent("tester", "secret", nullptr, 5, url(q("a.txt")).c_str()), 1);
    EXPECT_EQ(DoCurlUploadFtpFileContent("tester", "secret", "abc", -1, url(q("b.txt")).c_str()), 1);
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_EQ(TestLog::texts(2).filter(q("上传内存失败，数据块无效")).size(), 2);
    EXPECT_FALSE(TestLog::contains(q("获取文件大小")));
}

TEST_F(CurlFtpTest, NullTextArgumentsAreRefusedSilently)
{
    const std::string target = url(q("x.txt"));
    EXPECT_EQ(DoCurlUploadFtpFileContent(nullptr, "secret", "abc", 3, target.c_str()), 1);
    EXPECT_EQ(DoCurlUploadFtpFileContent("tester", nullptr, "abc", 3, target.c_str()), 1);
    EXPECT_EQ(DoCurlUploadFtpFileContent("tester", "secret", "abc", 3, nullptr), 1);
    EXPECT_EQ(DoCurlUploadFtpFile(nullptr, "secret", "/etc/hostname", target.c_str()), 1);
    EXPECT_EQ(DoCurlDeleteFtpFile("tester", "secret", nullptr), 1);
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_EQ(newLineCount(), 0u);
}

// Sizes on both sides of libcurl's upload buffer (64 KiB) and none at all.
class CurlFileUploadTest : public CurlFtpTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(CurlFileUploadTest, StoresTheFileByteForByte)
{
    const QByteArray content = randomBytes(GetParam(), 20240601u);
    writeFile(localFile(q("source.bin")), content);

    ASSERT_EQ(DoCurlUploadFtpFile("tester", "secret", utf8(localFile(q("source.bin"))).c_str(),
                                  url(q("in/coming/copy.bin")).c_str()),
              0);
    const QString stored = onServer(q("in/coming/copy.bin"));
    ASSERT_TRUE(QFileInfo(stored).isFile());
    EXPECT_TRUE(readFile(stored) == content) << "stored " << QFileInfo(stored).size() << " bytes";
    EXPECT_TRUE(TestLog::texts(1).contains(q("获取文件大小: %1").arg(content.size())));
    EXPECT_TRUE(TestLog::texts(6).contains(q("上传成功: ") + server.url(q("in/coming/copy.bin"))));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CurlFileUploadTest, ::testing::Values(0, 1000, 1024 * 1024 + 17),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Bytes" + std::to_string(info.param);
                         });

TEST_F(CurlFtpTest, LocalFileThatCannotBeReadIsNeitherCreatedNorUploaded)
{
    const QString missing = localFile(q("missing.bin"));
    // A folder and a device that never ends are no regular files.
    for (const QString& path : {missing, local.path(), q("/dev/zero"), QString()}) {
        const std::string pathText = utf8(path);
        EXPECT_EQ(DoCurlUploadFtpFile("tester", "secret", path.isNull() ? nullptr : pathText.c_str(),
                                      url(q("never.bin")).c_str()),
                  1)
            << pathText;
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(onServer(q("never.bin"))));
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_TRUE(TestLog::texts(2).contains(q("上传失败，本地文件无法打开：") + missing));
}

TEST_F(CurlFtpTest, DeleteRemovesTheFileAndKeepsTheListingOffStdout)
{
    writeFile(onServer(q("trash/old.txt")), "old");
    writeFile(onServer(q("trash/other.txt")), "other");

    ::testing::internal::CaptureStdout();
    const int result = DoCurlDeleteFtpFile("tester", "secret", url(q("trash/old.txt")).c_str());
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(QFileInfo::exists(onServer(q("trash/old.txt"))));
    EXPECT_TRUE(QFileInfo::exists(onServer(q("trash/other.txt"))));
    EXPECT_TRUE(anyCommand(q("LIST")) || anyCommand(q("NLST"))) << "the directory was listed";
    EXPECT_TRUE(server.commands().contains(q("DELE old.txt")));
    EXPECT_EQ(printed, "") << "the listing went to stdout";
    const QStringList level1 = TestLog::texts(1);
    EXPECT_TRUE(level1.contains(server.url(q("trash/"))));
    EXPECT_TRUE(level1.contains(q("old.txt")));
    EXPECT_TRUE(TestLog::texts(6).contains(q("删除成功: ") + server.url(q("trash/old.txt"))));
}

TEST_F(CurlFtpTest, DeleteOfAMissingFileFailsWithTheServersCode)
{
    EXPECT_EQ(DoCurlDeleteFtpFile("tester", "secret", url(q("no-such.txt")).c_str()), 1);
    EXPECT_TRUE(TestLog::texts(6).contains(q("删除失败: ") + server.url(q("no-such.txt"))));
    EXPECT_TRUE(TestLog::texts(2).contains(q("删除失败 ftp返回码550 curl返回码21")));
}

TEST_F(CurlFtpTest, DeleteUrlEndingInASlashDeletesNothing)
{
    writeFile(onServer(q("keep/file.txt")), "keep");
    EXPECT_EQ(DoCurlDeleteFtpFile("tester", "secret", url(q("keep/")).c_str()), 1);
    EXPECT_TRUE(QFileInfo::exists(onServer(q("keep/file.txt"))));
    EXPECT_TRUE(TestLog::texts(2).filter(q("删除失败 ftp返回码")).size() == 1);
}

// "ftp:nothing" passes the scheme rule but has no slash after its first
// character (text without a scheme at all is refused, see FtpSchemeTest).
TEST_F(CurlFtpTest, DeleteUrlWithoutASlashFailsAsMalformed)
{
    EXPECT_EQ(DoCurlDeleteFtpFile("tester", "secret", "ftp:nothing"), 1);
    EXPECT_TRUE(TestLog::texts(2).contains(q("删除失败 ftp返回码0 curl返回码3")));
    EXPECT_TRUE(server.commands().isEmpty());
}

// Credentials go out only as a pair; otherwise libcurl logs in anonymously
// and the file lands in the anonymous root.
TEST_F(CurlFtpTest, MissingUserOrPasswordLogsInAnonymously)
{
    const struct
    {
        const char* user;
        const char* password;
        const char* name;
    } cases[] = {{"tester", "", "no-password.txt"}, {"", "secret", "no-user.txt"}, {"", "", "neither.txt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(uploadBlock("anonymous data", q(c.name), c.user, c.password), 0) << c.name;
        EXPECT_TRUE(QFileInfo::exists(server.anonymousRoot() + QLatin1Char('/') + q(c.name))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(onServer(q(c.name)))) << c.name;
    }
    EXPECT_FALSE(server.commands().contains(q("USER tester")));
    EXPECT_EQ(server.commands().filter(q("USER anonymous")).size(), 3);
}

TEST_F(CurlFtpTest, RefusedLoginFailsWithoutLoggingTheCredentials)
{
    EXPECT_EQ(uploadBlock("x", q("refused.txt"), "tester", "wrong-word-42"), 1);
    EXPECT_FALSE(QFileInfo::exists(onServer(q("refused.txt"))));
    EXPECT_TRUE(TestLog::texts(6).contains(q("上传内存失败: ") + server.url(q("refused.txt"))));
    EXPECT_TRUE(TestLog::texts(2).contains(q("上传内存失败 ftp返回码530 curl返回码67")));
    EXPECT_FALSE(TestLog::all().contains(q("wrong-word-42")));
}

TEST_F(CurlFtpTest, PasswordInTheUrlIsUsedButNotLogged)
{
    const std::string withPassword = "ftp://tester:secret@127.0.0.1:" + std::to_string(server.port()) + "/inurl.txt";
    ASSERT_EQ(DoCurlUploadFtpFileContent("", "", "abc", 3, withPassword.c_str()), 0);
    EXPECT_EQ(readFile(onServer(q("inurl.txt"))), QByteArray("abc"));
    EXPECT_TRUE(TestLog::texts(6).contains(q("上传内存成功: ftp://tester@127.0.0.1:%1/inurl.txt").arg(server.port())));
    EXPECT_FALSE(TestLog::all().contains(q("secret")));
}

TEST_F(CurlFtpTest, DeleteUrlWithoutAPathDoesNotLogItsPassword)
{
    const std::string noPath = "ftp://tester:secret@127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(DoCurlDeleteFtpFile("", "", noPath.c_str()), 1);
    EXPECT_TRUE(TestLog::texts(1).contains(q("tester@127.0.0.1:%1").arg(server.port())));
    EXPECT_FALSE(TestLog::all().contains(q("secret")));
}

TEST_F(CurlFtpTest, CredentialsOutsideLatin1GoOutAsQuestionMarks)
{
    // The server's user "latin" has the password "??".
    EXPECT_EQ(uploadBlock("abc", q("latin.txt"), "latin", "密码"), 0);
    EXPECT_TRUE(QFileInfo::exists(onServer(q("latin.txt"))));
}

TEST_F(CurlFtpTest, PercentEscapesWithoutControlCharactersPass)
{
    ASSERT_EQ(uploadBlock("abc", q("with%20space.txt")), 0);
    EXPECT_TRUE(QFileInfo::exists(onServer(q("with space.txt"))));
}

TEST_F(CurlFtpTest, OtherControlCharactersAreRefusedBeforeConnecting)
{
    EXPECT_EQ(uploadBlock("abc", q("tab\there.txt")), 1);
    EXPECT_EQ(uploadBlock("abc", q("tab%09here.txt")), 1);
    EXPECT_EQ(uploadBlock("abc", q("del.txt"), "tester\x7f", "secret"), 1);
    EXPECT_EQ(uploadBlock("abc", q("esc.txt"), "tester", "se\x1b" "cret"), 1);
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_EQ(TestLog::texts(2).filter(q("含有控制字符")).size(), 4);
}

// ---------------------------------------------------------------------------
// Names in GBK, checked as raw bytes on vsftpd's disk

TEST(GbkForm, CharactersCarryTheGbkBytes)
{
    const QString form = FileAccess::ToSpecialEncoding(q("中文a"));
    ASSERT_EQ(form.size(), 5);
    EXPECT_EQ(form.toLatin1(), QByteArray("\xD6\xD0\xCE\xC4" "a"));
    EXPECT_EQ(FileAccess::FromSpecialEncoding(form), q("中文a"));
    EXPECT_EQ(FileAccess::ToSpecialEncoding(q("plain/path.txt")), q("plain/path.txt"));
}

// The bytes libcurl's names go out in, whatever Qt major carries the codec
// (Qt 5's core, Qt 6's Core5Compat): written down from the Qt 5 build.
// Characters outside GBK become "?".
TEST(GbkForm, NamesGiveTheBytesOfTheQt5Build)
{
    const struct
    {
        const char* name;
        const char* gbkHex;
    } cases[] = {
        {"中文.txt", "d6d0cec42e747874"}, {"測試", "9c79d487"},      {"ABC-_~.bin", "4142432d5f7e2e62696e"},
        {"é", "a8a6"},                   {"ā€", "a8a180"},          {"〇ǹ", "a9963f"},
        {"😀", "3f"},                    {"한", "3f"},              {"·—", "a1a4a1aa"},
        {"！", "a3a1"},                  {"丂", "8140"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString form = FileAccess::ToSpecialEncoding(name);
        EXPECT_EQ(form.toLatin1().toHex(), QByteArray(c.gbkHex)) << c.name;
        // A character outside GBK became "?": no way back.
        if (!QByteArray::fromHex(c.gbkHex).contains('?')) {
            EXPECT_EQ(FileAccess::FromSpecialEncoding(form), name) << c.name;
        }
    }
}

class VsftpdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DBInit("");
        ASSERT_TRUE(server.start()) << utf8(server.startError());
    }

    FtpServer server{FtpServer::Kind::Vsftpd};
};

TEST_F(VsftpdTest, ChineseNamesArriveAsGbkBytesInStoreAndDelete)
{
    const QString folder = q("中文目录");
    const QString name = q("文件.txt");
    const std::string target = utf8(server.url(folder + QLatin1Char('/') + name));
    ASSERT_EQ(DoCurlUploadFtpFileContent("", "", "gbk", 3, target.c_str()), 0);

    const QByteArray root = QFile::encodeName(server.root());
    const std::vector<QByteArray> top = rawEntries(root);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].toHex(), gbk(folder).toHex());
    const QByteArray folderOnDisk = root + '/' + top[0];
    const std::vector<QByteArray> inside = rawEntries(folderOnDisk);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].toHex(), gbk(name).toHex());

    ASSERT_EQ(DoCurlDeleteFtpFile("", "", target.c_str()), 0);
    EXPECT_TRUE(rawEntries(folderOnDisk).empty());
}

// ---------------------------------------------------------------------------
// Command injection: a CR or LF in the caller's text would end one FTP
// command and start another. Every attempt is refused before a connection
// is made, so the command that would delete the victim never reaches the
// server; afterwards an honest delete shows that the victim was in reach.

enum class Injection { UrlRaw, UrlPercent, User, Password, DeleteName };

struct InjectionCase
{
    FtpServer::Kind server;
    Injection where;
    bool bareLf;
};

std::string caseName(const InjectionCase& c)
{
    static const char* const places[] = {"UrlRaw", "UrlPercent", "User", "Password", "DeleteName"};
    return std::string(c.server == FtpServer::Kind::Vsftpd ? "Vsftpd" : "Pyftpdlib")
        + places[static_cast<int>(c.where)] + (c.bareLf ? "Lf" : "CrLf");
}

void PrintTo(const InjectionCase& c, std::ostream* out)
{
    *out << caseName(c);
}

std::vector<InjectionCase> injectionCases()
{
    std::vector<InjectionCase> cases;
    for (FtpServer::Kind kind : {FtpServer::Kind::Pyftpdlib, FtpServer::Kind::Vsftpd})
        for (Injection where : {Injection::UrlRaw, Injection::UrlPercent, Injection::User, Injection::Password,
                                Injection::DeleteName})
            for (bool bareLf : {false, true})
                cases.push_back({kind, where, bareLf});
    return cases;
}

class CurlFtpInjectionTest : public ::testing::TestWithParam<InjectionCase>
{
protected:
    void SetUp() override
    {
        DBInit("");
        ASSERT_TRUE(server.start()) << utf8(server.startError());
        writeFile(server.root() + q("/victim.txt"), "victim");
        writeFile(server.root() + q("/target.txt"), "target");
    }

    // vsftpd only knows the anonymous login, under its usual names.
    const char* user() const { return server.kind() == FtpServer::Kind::Vsftpd ? "anonymous" : "tester"; }
    const char* password() const { return server.kind() == FtpServer::Kind::Vsftpd ? "guest@" : "secret"; }

    FtpServer server{GetParam().server};
};

TEST_P(CurlFtpInjectionTest, RefusedBeforeAnyCommandIsSent)
{
    const InjectionCase c = GetParam();
    const std::string end = c.bareLf ? "\n" : "\r\n";
    const std::string encodedEnd = c.bareLf ? "%0A" : "%0D%0A";
    const std::string dele = "DELE victim.txt";
    const std::string plainUrl = utf8(server.url(q("new.txt")));
    const std::string base = server.urlUtf8("");

    int result = 0;
    switch (c.where) {
    case Injection::UrlRaw:
        result = DoCurlUploadFtpFileContent(user(), password(), "abc", 3, (plainUrl + end + dele).c_str());
        break;
    case Injection::UrlPercent: {
        const QString source = QDir::temp().filePath(q("doved-injection-source.txt"));
        writeFile(source, "abc");
        result = DoCurlUploadFtpFile(user(), password(), utf8(source).c_str(),
                                     (plainUrl + encodedEnd + "DELE%20victim.txt").c_str());
        QFile::remove(source);
        break;
    }
    case Injection::User: {
        const std::string loginAndDelete = std::string(user()) + end + "PASS " + password() + end + dele;
        result = DoCurlDeleteFtpFile(loginAndDelete.c_str(), password(), (base + "target.txt").c_str());
        break;
    }
    case Injection::Password:
        result = DoCurlUploadFtpFileContent(user(), (std::string(password()) + end + dele).c_str(), "abc", 3,
                                            plainUrl.c_str());
        break;
    case Injection::DeleteName:
        result = DoCurlDeleteFtpFile(user(), password(), (base + "target.txt" + end + dele).c_str());
        break;
    }

    EXPECT_EQ(result, 1);
    EXPECT_TRUE(server.commands().isEmpty()) << utf8(server.commands().join(q(" | ")));
    EXPECT_TRUE(QFileInfo::exists(server.root() + q("/victim.txt")));
    EXPECT_TRUE(QFileInfo::exists(server.root() + q("/target.txt")));
    EXPECT_FALSE(QFileInfo::exists(server.root() + q("/new.txt")));
    EXPECT_EQ(TestLog::texts(2).filter(q("含有控制字符，已拒绝!")).size(), 1);

    ASSERT_EQ(DoCurlDeleteFtpFile(user(), password(), (base + "victim.txt").c_str()), 0);
    EXPECT_FALSE(QFileInfo::exists(server.root() + q("/victim.txt")));
}

INSTANTIATE_TEST_SUITE_P(BothServersBothLineEnds, CurlFtpInjectionTest, ::testing::ValuesIn(injectionCases()),
                         [](const ::testing::TestParamInfo<InjectionCase>& info) { return caseName(info.param); });

// ---------------------------------------------------------------------------
// The 30-second limit: a listener whose backlog takes the connection but
// never greets it. It waits 30 s, beside the rest of the suite under ctest;
// DOVED_SKIP_SLOW_TESTS=1 leaves it out of a quick run by hand.
TEST(CurlFtpLimit, SilentServerEndsTheTransferAfterThirtySeconds)
{
    if (!qEnvironmentVariableIsEmpty("DOVED_SKIP_SLOW_TESTS"))
        GTEST_SKIP() << "takes 30 s; DOVED_SKIP_SLOW_TESTS is set";
    DBInit("");
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const std::string target = "ftp://127.0.0.1:" + std::to_string(silent.serverPort()) + "/x.txt";
    EXPECT_EQ(DoCurlUploadFtpFileContent("", "", "abc", 3, target.c_str()), 1);
    EXPECT_TRUE(TestLog::texts(2).contains(q("上传内存失败 ftp返回码0 curl返回码28")));
}
