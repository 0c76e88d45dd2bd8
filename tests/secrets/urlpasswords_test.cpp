// A URL's password stays out of everything the library shows, however the
// host spells it: with blanks, "@", ":" or "%" raw or escaped, with
// non-ASCII text raw or escaped. Each case is one function that writes a
// URL to the log, called with every spelling in success and failure; after
// each call the lines it added to the real log, the error text it left in
// the last-error record, Qt's debug output and the process's stderr must
// hold no piece of the password. FTP logins that the test server knows
// ("spaced", "wide") get as far as a refused store, whose error text
// quotes the URL as Qt shows it (decoded); the others fail their login.
#include "dovEdIdeZerOrurovazo.h"
#include "ftpserver.h"
#include "scriptedhttpserver.h"
#include "secretshelpers.h"
#include "testlog.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using TestUtil::q;

namespace {

// A user and a password as the host writes them into a URL (or hands them
// over as arguments).
struct Spelling
{
    const char* name;
    const char* user;
    const char* password;
    bool logsIn; // the test server knows the login and Qt reads the URL
};

// Every password begins with "Kx1" and ends with "Vw2"; the non-ASCII ones
// hold U+9F98 (%E9%BE%98 in UTF-8).
const Spelling kSpellings[] = {
    {"raw blank", "tester", "Kx1 Vw2", false},
    {"escaped blank", "tester", "Kx1%20Vw2", false},
    {"escaped at", "tester", "Kx1%40Vw2", false},
    {"raw at", "tester", "Kx1@Vw2", false},
    {"raw colon", "tester", "Kx1:Vw2", false},
    {"escaped colon and percent", "tester", "Kx1%3AVw2%25", false},
    {"raw non-ASCII", "tester", "Kx1\xE9\xBE\x98Vw2", false},
    {"known, blank and colon raw", "spaced", "Kx1 %40:%25Vw2", true},
    {"known, all escaped", "spaced", "Kx1%20%40%3A%25Vw2", true},
    // Qt takes the first "@" for the end of the user information.
    {"known, all raw", "spaced", "Kx1 @:%Vw2", false},
    {"known non-ASCII, raw", "wide", "Kx1\xE9\xBE\x98Vw2", true},
    {"known non-ASCII, escaped", "wide", "Kx1%E9%BE%98Vw2", true},
    // A raw "/", "?" or "#" ends the authority as Qt and libcurl read it: the
    // URL is refused, and its text still shows no piece of the password.
    {"raw slash", "tester", "Kx1/Vw2", false},
    {"raw question mark", "tester", "Kx1?Vw2", false},
    {"raw hash", "tester", "Kx1#Vw2", false},
};

// Pieces of which none may be shown: whatever form a leak takes, it
// carries one of them.
const QStringList& pieces()
{
    static const QStringList list = {q("Kx1"), q("Vw2"), q("\xE9\xBE\x98"), q("%E9%BE%98")};
    return list;
}

QString leakIn(const QString& text)
{
    for (const QString& piece : pieces()) {
        if (text.contains(piece, Qt::CaseInsensitive))
            return piece;
    }
    return QString();
}

// The process's stderr, into a file, while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString& path)
        : m_path(path)
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
        if (file) {
            dup2(fileno(file), STDERR_FILENO);
            std::fclose(file);
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QString text()
    {
        restore();
        return QString::fromUtf8(TestUtil::readFile(m_path));
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QString m_path;
    int m_saved = -1;
};

class UrlPasswordTest;

struct Case
{
    const char* name;
    bool needsFtp;
    void (*run)(UrlPasswordTest& test, const Spelling& spelling);
};
DOVED_PRINT_AS_NAME(Case)

class UrlPasswordTest : public ShownTextsTest<Case>
{
public:
    static std::string login(const Spelling& s) { return std::string(s.user) + ":" + s.password; }

    // http://dbuser:<password>@127.0.0.1:<port>/path
    std::string serviceUrl(const Spelling& s, const std::string& path = std::string(), int port = 0) const
    {
        return "http://dbuser:" + std::string(s.password) + "@127.0.0.1:"
            + std::to_string(port ? port : server.port()) + "/" + path;
    }

    // ftp://<user>:<password>@127.0.0.1:<port>/path
    std::string ftpUrl(const Spelling& s, const std::string& path, int port = 0) const
    {
        return "ftp://" + login(s) + "@127.0.0.1:" + std::to_string(port ? port : ftp->port()) + "/" + path;
    }

    std::string plainFtpUrl(const std::string& path) const
    {
        return "ftp://127.0.0.1:" + std::to_string(ftp->port()) + "/" + path;
    }

    std::string localFile() const { return files.filePath(q("local.bin")).toStdString(); }

    ScriptedHttpServer server;
    std::unique_ptr<FtpServer> ftp;
    QTemporaryDir files{QDir::tempPath() + QStringLiteral("/doved-urlpw-XXXXXX")};

protected:
    void SetUp() override
    {
        server.on("GET", "/getserverlist", answer(R"({"code":0,"servers":["svc"]})"));
        server.on("GET", "/slow/getserverlist", answer("{}", 200, 1500));
        server.on("POST", "/svc/app/login", answer(R"({"code":0,"token":"t"})"));
        server.on("POST", "/svc/app/Select", answer(R"({"code":0,"rows":[]})"));
        server.on("POST", "/svc/app/Update", answer("not json"));
        server.on("POST", "/slow/app/Select", answer(R"({"code":0})", 200, 1500));
        ScriptedHttpServer::Answer file = answer(std::string(100, 'f'));
        file.headers.emplace("Content-Type", "application/octet-stream");
        server.on("GET", "/files/a.bin", file);
        TestUtil::writeFile(files.filePath(q("local.bin")), QByteArray(2048, 'l'));
        if (GetParam().needsFtp) {
            ftp = std::make_unique<FtpServer>(FtpServer::Kind::Pyftpdlib);
            ASSERT_TRUE(ftp->start()) << ftp->startError().toStdString();
        }
        // The log library is loaded from here on; this address has no
        // password.
        const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
        ASSERT_EQ(DBInit(plain.c_str()), 0);
    }

};

const Case kCases[] = {
    {"ServiceAddress", false,
     [](UrlPasswordTest& t, const Spelling& s) {
         t.record(DBInit(t.serviceUrl(s).c_str()));
         EXPECT_EQ(t.record(DBInit(t.serviceUrl(s, "missing/").c_str())), 1);
         EXPECT_EQ(t.record(DBInit(t.serviceUrl(s, std::string(), TestUtil::closedPort()).c_str())), 1);
         EXPECT_EQ(t.record(withTimeout(200, [&] { return DBInit(t.serviceUrl(s, "slow/").c_str()); })), 1);
     }},
    {"ServiceOperations", false,
     [](UrlPasswordTest& t, const Spelling& s) {
         if (t.record(DBInit(t.serviceUrl(s).c_str())) != 0)
             return; // refused addresses are ServiceAddress's
         std::vector<char> buffer(1024);
         t.record(DBLogin("10.1.2.3", "svc", "app", buffer.data(), 1024));
         t.record(DBLogin("10.1.2.3", "missing", "app", buffer.data(), 1024));
         t.record(DBGetServerList(buffer.data(), 1024));
         t.record(DBGetServerInfo("missing", "token", buffer.data(), 1024));
         t.record(DBDoInterface("svc", "app", "token", 1, "{}", buffer.data(), 1024));
         t.record(DBDoInterface("svc", "app", "token", 2, "{}", buffer.data(), 1024));
         t.record(DBDoInterface("missing", "app", "token", 1, "{}", buffer.data(), 1024));
         t.record(withTimeout(200, [&] { return DBDoInterface("slow", "app", "t", 1, "{}", buffer.data(), 1024); }));
     }},
    {"HttpFileSize", false,
     [](UrlPasswordTest& t, const Spelling& s) {
         t.record(DoGetHttpFileSize(t.serviceUrl(s, "files/a.bin").c_str()));
         EXPECT_EQ(t.record(DoGetHttpFileSize(t.serviceUrl(s, "files/none.bin").c_str())), 0);
         EXPECT_EQ(t.record(DoGetHttpFileSize(t.serviceUrl(s, "a.bin", TestUtil::closedPort()).c_str())), 0);
         const std::string notHttp = "ftp://dbuser:" + std::string(s.password) + "@127.0.0.1/a.bin";
         EXPECT_EQ(t.record(DoGetHttpFileSize(notHttp.c_str())), 0);
     }},
    {"HttpFileContent", false,
     [](UrlPasswordTest& t, const Spelling& s) {
         std::vector<char> buffer(1024);
         const std::string url = t.serviceUrl(s, "files/a.bin");
         t.record(DoGetHttpFileContent(url.c_str(), buffer.data(), 1024));
         EXPECT_EQ(t.record(DoGetHttpFileContent(url.c_str(), buffer.data(), 100)), 0);
         EXPECT_EQ(t.record(DoGetHttpFileContent(url.c_str(), buffer.data(), 15)), 0);
         EXPECT_EQ(t.record(DoGetHttpFileContent(t.serviceUrl(s, "files/none.bin").c_str(), buffer.data(), 1024)), 0);
     }},
    {"CurlUploadFtpFileContent", true,
     [](UrlPasswordTest& t, const Spelling& s) {
         t.record(DoCurlUploadFtpFileContent("", "", "block", 5, t.ftpUrl(s, "curl/block.bin").c_str()));
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("", "", "block", 5,
                                                       t.ftpUrl(s, "x.bin", TestUtil::closedPort()).c_str())),
                   1);
         // The password as an argument, the URL without one.
         t.record(DoCurlUploadFtpFileContent(s.user, s.password, "block", 5, t.plainFtpUrl("arg/block.bin").c_str()));
     }},
    {"CurlUploadFtpFile", true,
     [](UrlPasswordTest& t, const Spelling& s) {
         t.record(DoCurlUploadFtpFile("", "", t.localFile().c_str(), t.ftpUrl(s, "curl/file.bin").c_str()));
         EXPECT_EQ(t.record(DoCurlUploadFtpFile("", "", t.localFile().c_str(),
                                                t.ftpUrl(s, "x.bin", TestUtil::closedPort()).c_str())),
                   1);
         t.record(DoCurlUploadFtpFile(s.user, s.password, t.localFile().c_str(), t.plainFtpUrl("arg/file.bin").c_str()));
     }},
    {"CurlDeleteFtpFile", true,
     [](UrlPasswordTest& t, const Spelling& s) {
         t.record(DoCurlUploadFtpFileContent("tester", "secret", "block", 5, t.plainFtpUrl("del/a.bin").c_str()));
         t.record(DoCurlDeleteFtpFile("", "", t.ftpUrl(s, "del/a.bin").c_str()));
         EXPECT_EQ(t.record(DoCurlDeleteFtpFile("", "", t.ftpUrl(s, "del/none.bin").c_str())), 1);
         // No path at all: split at the last slash, the whole authority
         // would be the "file name".
         const std::string bare = "ftp://" + UrlPasswordTest::login(s) + "@127.0.0.1:" + std::to_string(t.ftp->port());
         EXPECT_EQ(t.record(DoCurlDeleteFtpFile("", "", bare.c_str())), 1);
         t.record(DoCurlDeleteFtpFile(s.user, s.password, t.plainFtpUrl("del/none.bin").c_str()));
     }},
    {"UploadFtpFileContent", true,
     [](UrlPasswordTest& t, const Spelling& s) {
         // A store that succeeds logs nothing. A login that works and a
         // store that is refused: the manager's text quotes the URL, with
         // the user name.
         const int before = TestLog::all().size();
         EXPECT_EQ(t.record(DoUploadFtpFileContent("block", 5, t.ftpUrl(s, "no/such/block.bin").c_str())), 1);
         if (s.logsIn) {
             EXPECT_TRUE(TestLog::all().mid(before).contains(q("Error while uploading ftp://") + q(s.user) + q("@")))
                 << TestLog::all().mid(before).toStdString();
         }
         EXPECT_EQ(t.record(DoUploadFtpFileContent("block", 5, t.ftpUrl(s, "x.bin", TestUtil::closedPort()).c_str())),
                   1);
     }},
    {"UploadFtpFile", true,
     [](UrlPasswordTest& t, const Spelling& s) {
         EXPECT_EQ(t.record(DoUploadFtpFile(t.localFile().c_str(), t.ftpUrl(s, "no/such/file.bin").c_str())), 1);
         EXPECT_EQ(t.record(DoUploadFtpFile("/nonexistent/file", t.ftpUrl(s, "missing.bin").c_str())), 1);
         EXPECT_EQ(t.record(DoUploadFtpFile(t.localFile().c_str(), t.ftpUrl(s, "x.bin", TestUtil::closedPort()).c_str())),
                   1);
     }},
};

TEST_P(UrlPasswordTest, NoPieceOfThePasswordIsShown)
{
    for (const Spelling& spelling : kSpellings) {
        SCOPED_TRACE(spelling.name);
        const int logBefore = TestLog::all().size();
        debugMessages().clear();
        storedErrors.clear();
        QString stderrText;
        {
            StderrCapture capture(files.filePath(q("stderr.txt")));
            GetParam().run(*this, spelling);
            stderrText = capture.text();
        }

        const QString added = TestLog::all().mid(logBefore);
        ASSERT_TRUE(added.contains(q("127.0.0.1"))) << "the call logged its URL:\n" << added.toStdString();
        for (const QString& line : added.split(QLatin1Char('\n'))) {
            const QString piece = leakIn(line);
            EXPECT_TRUE(piece.isEmpty()) << piece.toStdString() << " in the log: " << line.toStdString();
        }
        for (const std::string& text : storedErrors) {
            const QString piece = leakIn(q(text));
            EXPECT_TRUE(piece.isEmpty()) << piece.toStdString() << " in the error text: " << text;
        }
        for (const QString& message : debugMessages()) {
            const QString piece = leakIn(message);
            EXPECT_TRUE(piece.isEmpty()) << piece.toStdString() << " in the debug output: " << message.toStdString();
        }
        const QString piece = leakIn(stderrText);
        EXPECT_TRUE(piece.isEmpty()) << piece.toStdString() << " on stderr: " << stderrText.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, UrlPasswordTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
