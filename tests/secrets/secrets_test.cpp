// Secrets stay out of everything the library shows: its log, its stored
// error texts and Qt's debug output. Every operation runs with a known
// token, FTP user names with passwords, and URLs that carry
// user:password, in success and in every kind of failure; afterwards none
// of those texts may hold a token or a password. DBLogin hands its token to
// the host's buffer, which is its job; the log line of its answer masks it.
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

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using TestUtil::q;

namespace {

// The token the host passes, the one the service hands out at login, the
// password in the service's and the files' URLs, and the FTP passwords
// (the test server's accounts "tester"/"secret" and
// "reader"/"read-only-pass", and one that no account has).
constexpr const char* kHostToken = "HostTok-6b1f0e93";
// The 22 characters matter to the login cases: with a terminator they fit the 64-byte buffers but
// not the 16-byte one in LoginTokenDoesNotFit.
constexpr const char* kLoginToken = "LoginTok-d42a77-8c1e95";
constexpr const char* kUrlPassword = "UrlPw-5e6f2a";
// An ordinary word, and the final check searches for substrings, so a file path or message that
// merely contains "secrets" fails the test as well.
constexpr const char* kFtpPassword = "secret";
constexpr const char* kReadOnlyPassword = "read-only-pass";
constexpr const char* kWrongPassword = "WrongPw-91c3";

// The final check searches for exactly these texts. A new secret used by a case has to be added
// here too, or its appearance in the log would go unnoticed.
const char* const kSecrets[] = {kHostToken, kLoginToken, kUrlPassword, kFtpPassword, kReadOnlyPassword,
                                kWrongPassword};

// Case holds a pointer to a function taking SecretsTest&, while SecretsTest derives from a
// template over Case. This declaration breaks the circle.
class SecretsTest;

// One row of the table below: a scenario that drives the library into one kind of outcome. The
// search for secrets is not part of the row; the test body does it after run returns.
struct Case
{
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Has SetUp start the FTP server. When false, ftp stays null, so such a case must not call
    // ftpUrl or read ftp->port().
    bool needsFtp;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They reach
    // the servers, files and helpers through the fixture reference, which is why those members are
    // public.
    void (*run)(SecretsTest& test);
};
DOVED_PRINT_AS_NAME(Case)

class SecretsTest : public ShownTextsTest<Case>
{
public:
    // http://dbuser:<password>@127.0.0.1:<port>/ followed by path.
    std::string serviceUrl(const std::string& path = std::string()) const
    {
        // The path is appended after the slash and so must not begin with one: serviceUrl("slow/")
        // ends in ":<port>/slow/", and DBInit then asks for /slow/getserverlist.
        return "http://dbuser:" + std::string(kUrlPassword) + "@127.0.0.1:" + std::to_string(server.port()) + "/"
            + path;
    }

    // Same form as serviceUrl, password included, but aimed at a closed port, so that the
    // connection is refused while the library still holds a URL with a secret in it.
    std::string closedServiceUrl() const
    {
        return "http://dbuser:" + std::string(kUrlPassword) + "@127.0.0.1:" + std::to_string(TestUtil::closedPort())
            + "/";
    }

    // ftp://[login@]127.0.0.1:<port>/path
    std::string ftpUrl(const std::string& path, const std::string& login = std::string()) const
    {
        return "ftp://" + (login.empty() ? std::string() : login + "@") + "127.0.0.1:" + std::to_string(ftp->port())
            + "/" + path;
    }

    // Does not touch ftp; the port comes from TestUtil::closedPort().
    std::string closedFtpUrl(const std::string& login) const
    {
        return "ftp://" + login + "@127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/never.bin";
    }

    // The file that SetUp fills with 2048 bytes; the upload cases pass its path to the library.
    std::string localFile() const { return files.filePath(q("local.bin")).toStdString(); }

    // Runs one database operation and returns its result code; the answer text is dropped with the
    // buffer. It calls record itself, so a caller can compare the result directly. The kind
    // decides which path under /<service>/app/ is requested, for example 1 for Select. The size is
    // both the buffer's real length and the length told to the library, so small values are honest
    // ones.
    int data(const char* service, int kind, int size = 4096, const char* token = kHostToken)
    {
        std::vector<char> buffer(static_cast<size_t>(size));
        return static_cast<int>(
            record(DBDoInterface(service, "app", token, kind, "{\"sql\":\"select 1\"}", buffer.data(), size)));
    }

    // Belongs to one test, whereas the address given to DBInit stays in the library for later
    // calls that take no address. SetUp therefore points the library at the new server each time.
    ScriptedHttpServer server;
    std::unique_ptr<FtpServer> ftp;
    // Named so that its path holds no secret ("secrets_tests" holds one).
    QTemporaryDir files{QDir::tempPath() + QStringLiteral("/doved-local-XXXXXX")};

protected:
    // The order counts: the routes must be scripted before DBInit, which requests /getserverlist
    // and returns 1 when it cannot get it. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        scriptService();
        QFile local(files.filePath(q("local.bin")));
        ASSERT_TRUE(local.open(QIODevice::WriteOnly));
        local.write(QByteArray(2048, 'l'));
        // Closing flushes the bytes to disk, so that the library finds the whole file when it
        // opens it by path.
        local.close();
        if (GetParam().needsFtp) {
            ftp = std::make_unique<FtpServer>(FtpServer::Kind::Pyftpdlib);
            ASSERT_TRUE(ftp->start()) << ftp->startError().toStdString();
        }
        // The address itself carries a password; the log library is loaded
        // from here on.
        ASSERT_EQ(record(DBInit(serviceUrl().c_str())), 0);
    }

private:
    // The service name in the path selects the behaviour: "svc" answers normally, "slow" answers
    // late, "cut", "escaped" and "coded" vary the login answer, and "moved" redirects. "missing"
    // is left unscripted on purpose, and the cases that use it expect a not-found result.
    void scriptService()
    {
        server.on("GET", "/getserverlist", answer(R"({"code":0,"servers":["svc"]})"));
        // The 1500 here and on the other slow routes has to stay well above the 200 that the cases
        // pass to withTimeout, or the answer would arrive in time.
        server.on("GET", "/slow/getserverlist", answer("{}", 200, 1500));
        server.on("GET", "/svc/info", answer(R"({"code":0})"));
        // The path with the trailing slash serves DoGetDBInfo. Its 28-character answer is too long
        // for the 16-byte buffer in DirectoryQueriesFail; the 10-character answer of the path
        // without the slash would fit.
        server.on("GET", "/svc/info/", answer(R"({"code":0,"database":"main"})"));
        server.on("GET", "/slow/info/", answer(R"({"code":0})", 200, 1500));
        server.on("GET", "/svc/getchannels", answer(R"({"code":0})"));

        const std::string token = std::string(R"({"code":0,"token":")") + kLoginToken + "\"}";
        server.on("POST", "/svc/app/login", answer(token));
        // Dropping the last two characters removes the closing quote and brace. The JSON is then
        // invalid, yet the whole token is still in the text, so masking that relies on a parsed
        // answer would miss it.
        server.on("POST", "/cut/app/login", answer(token.substr(0, token.size() - 2)));
        // Qt reads an escaped letter as the letter: this key is "token".
        server.on("POST", "/escaped/app/login", answer(std::string(R"({"code":0,"to\ken":")") + kLoginToken + "\"}"));
        server.on("POST", "/coded/app/login", answer(R"({"code":1002,"message":"login refused"})"));
        server.on("POST", "/slow/app/login", answer(token, 200, 1500));

        // One kind of answer for each operation: Select succeeds, Update is not JSON (-101),
        // Delete is JSON but no object (-103), Insert is an object without a code (-102),
        // Procedure carries the service's own code (1008), and Batch fails at the HTTP level.
        server.on("POST", "/svc/app/Select", answer(R"({"code":0,"rows":[]})"));
        server.on("POST", "/svc/app/Update", answer("not json"));
        server.on("POST", "/svc/app/Delete", answer("[1]"));
        server.on("POST", "/svc/app/Insert", answer(R"({"rows":1})"));
        server.on("POST", "/svc/app/Procedure", answer(R"({"code":1008,"message":"no such table"})"));
        server.on("POST", "/svc/app/Batch", answer(R"({"code":500})", 500));
        // The body is 220 characters long: 18 before the filler, 200 of filler and 2 after it.
        // That overflows the 64-byte buffer used with kind 7, though 64 passes the minimum of 16.
        server.on("POST", "/svc/app/BatchTransaction", answer(R"({"code":0,"data":")" + std::string(200, 'x') + "\"}"));
        // The target has no route, so following the redirect would end in not-found (203). The
        // expected -6 shows that the redirect itself is reported.
        ScriptedHttpServer::Answer moved = answer("", 302);
        moved.headers.emplace("Location", "/elsewhere");
        server.on("POST", "/moved/app/Select", moved);
        server.on("POST", "/slow/app/Select", answer(R"({"code":0})", 200, 1500));

        ScriptedHttpServer::Answer file = answer(std::string(100, 'f'));
        file.headers.emplace("Content-Type", "application/octet-stream");
        server.on("GET", "/files/a.bin", file);
    }
};

// The result codes are checked so that each row proves it reached the outcome it is named after;
// otherwise a call that failed early could pass the search for secrets without testing much. A
// failed EXPECT does not end the case, and a failed ASSERT leaves only the lambda, so the search
// still follows.
const Case kCases[] = {
    // ---- The service address, login and the directory queries ----
    {"InitAgainWithPasswordInUrl", false, [](SecretsTest& t) { EXPECT_EQ(t.record(DBInit(t.serviceUrl().c_str())), 0); }},
    {"InitNotFound", false,
     [](SecretsTest& t) { EXPECT_EQ(t.record(DBInit(t.serviceUrl("missing/").c_str())), 1); }},
    {"InitRefused", false, [](SecretsTest& t) { EXPECT_EQ(t.record(DBInit(t.closedServiceUrl().c_str())), 1); }},
    {"InitTimeout", false,
     [](SecretsTest& t) {
         // The timeout is shortened only around this call, and the late answer makes DBInit report
         // 1, the same result as for a refused or missing address.
         EXPECT_EQ(t.record(withTimeout(200, [&] { return DBInit(t.serviceUrl("slow/").c_str()); })), 1);
     }},
    {"LoginSucceeds", false,
     [](SecretsTest& t) {
         char token[64] = {};
         EXPECT_EQ(t.record(DBLogin("10.1.2.3", "svc", "app", token, sizeof token)), 0);
         EXPECT_STREQ(token, kLoginToken) << "the token is the host's to have";
     }},
    {"LoginTokenKeyWithEscapedLetter", false,
     [](SecretsTest& t) {
         char token[64] = {};
         EXPECT_EQ(t.record(DBLogin("", "escaped", "app", token, sizeof token)), 0);
         EXPECT_STREQ(token, kLoginToken);
     }},
    {"LoginTokenDoesNotFit", false,
     [](SecretsTest& t) {
         // 16 is the smallest size the length guard accepts, so the call gets as far as the
         // service's answer and fails only because 22 characters do not fit. The token is in the
         // library's hands by then, which makes this error text worth checking.
         char token[16] = {};
         EXPECT_EQ(t.record(DBLogin("", "svc", "app", token, sizeof token)), -3);
     }},
    {"LoginAnswerCutShort", false,
     [](SecretsTest& t) {
         char token[64] = {};
         EXPECT_EQ(t.record(DBLogin("", "cut", "app", token, sizeof token)), -101);
     }},
    {"LoginServiceCode", false,
     [](SecretsTest& t) {
         char token[64] = {};
         EXPECT_EQ(t.record(DBLogin("", "coded", "app", token, sizeof token)), 1002);
     }},
    {"LoginNotFound", false,
     [](SecretsTest& t) {
         char token[64] = {};
         EXPECT_EQ(t.record(DBLogin("", "missing", "app", token, sizeof token)), 203);
     }},
    {"LoginTimeout", false,
     [](SecretsTest& t) {
         char token[64] = {};
         EXPECT_EQ(t.record(withTimeout(200, [&] { return DBLogin("", "slow", "app", token, sizeof token); })), -5);
     }},
    {"DirectoryQueriesWithToken", false,
     [](SecretsTest& t) {
         std::vector<char> buffer(1024);
         EXPECT_EQ(t.record(DBGetServerList(buffer.data(), 1024)), 0);
         EXPECT_EQ(t.record(DBGetServerInfo("svc", kHostToken, buffer.data(), 1024)), 0);
         EXPECT_EQ(t.record(DBGetChannelList("svc", buffer.data(), 1024)), 0);
         EXPECT_EQ(t.record(DoGetDBInfo("svc", kHostToken, buffer.data(), 1024)), 0);
         // Looks at the latest request, the one from DoGetDBInfo. Without this check the case
         // would also pass if the token had been dropped and so could not have shown up anywhere.
         // The emptiness check must come first, because back() on an empty list is undefined.
         const auto requests = t.server.requests();
         ASSERT_FALSE(requests.empty());
         EXPECT_EQ(requests.back().header("Token"), kHostToken) << "the token went to the service";
     }},
    {"DirectoryQueriesFail", false,
     [](SecretsTest& t) {
         std::vector<char> buffer(1024);
         EXPECT_EQ(t.record(DBGetServerInfo("missing", kHostToken, buffer.data(), 1024)), 203);
         // Both sizes give -3 for different reasons: 16 passes the guard but cannot hold the
         // answer, 15 is below the minimum.
         EXPECT_EQ(t.record(DoGetDBInfo("svc", kHostToken, buffer.data(), 16)), -3);
         EXPECT_EQ(t.record(DoGetDBInfo("svc", kHostToken, buffer.data(), 15)), -3);
         EXPECT_EQ(t.record(withTimeout(200, [&] { return DoGetDBInfo("slow", kHostToken, buffer.data(), 1024); })),
                   -5);
     }},

    // ---- Database operations with the host's token ----
    {"DataOperationsSucceed", false,
     [](SecretsTest& t) {
         std::vector<char> buffer(4096);
         EXPECT_EQ(t.data("svc", 1), 0);
         EXPECT_EQ(t.record(DBDoInterfaceEx("svc", "app", kHostToken, 1, "{}", buffer.data(), 4096, false)), 0);
         EXPECT_EQ(t.record(DBDoProgressInterface("svc", "app", kHostToken, 1, "{}", buffer.data(), 4096, nullptr,
                                                  nullptr)),
                   0);
         EXPECT_EQ(t.server.requests().back().header("Token"), kHostToken);
     }},
    {"DataOperationsRefuseAnswers", false,
     [](SecretsTest& t) {
         EXPECT_EQ(t.data("svc", 2), -101);
         EXPECT_EQ(t.data("svc", 3), -103);
         EXPECT_EQ(t.data("svc", 4), -102);
         EXPECT_EQ(t.data("svc", 5), 1008);
         EXPECT_EQ(t.data("svc", 7, 64), -3);
     }},
    {"DataOperationsTransportFailures", false,
     [](SecretsTest& t) {
         // 401 is not an HTTP status here: the server sent 500, and Qt's network error for an
         // internal server error has the number 401. Likewise 203 is Qt's number for content not
         // found.
         EXPECT_EQ(t.data("svc", 6), 401);
         EXPECT_EQ(t.data("missing", 1), 203);
         EXPECT_EQ(t.data("moved", 1), -6);
         EXPECT_EQ(t.record(withTimeout(200, [&] { return t.data("slow", 1); })), -5);
     }},
    {"DataOperationsGuards", false,
     [](SecretsTest& t) {
         EXPECT_EQ(t.data(" ", 1), -2);
         EXPECT_EQ(t.data("svc", 1, 15), -3);
         // The line break would end the Token header and start another one. The value still begins
         // with the real host token, so an error text quoting the refused value would be caught.
         const std::string injected = std::string(kHostToken) + "\r\nX-Injected: 1";
         EXPECT_EQ(t.data("svc", 1, 4096, injected.c_str()), -7);
     }},
    {"DataOperationRefusedConnection", false,
     [](SecretsTest& t) {
         // A service whose address was accepted, then went away.
         auto other = std::make_unique<ScriptedHttpServer>();
         other->on("GET", "/getserverlist", answer("{}"));
         const std::string address = "http://dbuser:" + std::string(kUrlPassword) + "@127.0.0.1:"
             + std::to_string(other->port()) + "/";
         ASSERT_EQ(t.record(DBInit(address.c_str())), 0);
         // Destroying the server closes its port, but only after DBInit has accepted the address.
         // The next call then gets a refused connection (1) at an address that carries the
         // password. The library keeps this dead address until the next DBInit.
         other.reset();
         EXPECT_EQ(t.data("svc", 1), 1);
     }},

    // ---- HTTP files, the URL carrying a password ----
    {"HttpFileSucceeds", false,
     [](SecretsTest& t) {
         std::vector<char> buffer(1024);
         // The HTTP file functions return a byte count, so 100 means success and 0 means failure,
         // unlike the database calls, where 0 is success.
         EXPECT_EQ(t.record(DoGetHttpFileSize(t.serviceUrl("files/a.bin").c_str())), 100);
         EXPECT_EQ(t.record(DoGetHttpFileContent(t.serviceUrl("files/a.bin").c_str(), buffer.data(), 1024)), 100);
     }},
    {"HttpFileFails", false,
     [](SecretsTest& t) {
         std::vector<char> buffer(1024);
         EXPECT_EQ(t.record(DoGetHttpFileSize(t.serviceUrl("files/none.bin").c_str())), 0);
         // The file has exactly 100 bytes, and a buffer of 100 is still refused; the next call,
         // with 15, falls below the minimum size.
         EXPECT_EQ(t.record(DoGetHttpFileContent(t.serviceUrl("files/a.bin").c_str(), buffer.data(), 100)), 0);
         EXPECT_EQ(t.record(DoGetHttpFileContent(t.serviceUrl("files/a.bin").c_str(), buffer.data(), 15)), 0);
         EXPECT_EQ(t.record(DoGetHttpFileSize((t.closedServiceUrl() + "a.bin").c_str())), 0);
         const std::string notHttp = "ftp://dbuser:" + std::string(kUrlPassword) + "@127.0.0.1/a.bin";
         EXPECT_EQ(t.record(DoGetHttpFileSize(notHttp.c_str())), 0);
     }},

    // ---- FTP through libcurl: passwords as arguments and in URLs ----
    {"CurlTransfersSucceed", true,
     [](SecretsTest& t) {
         const char block[] = "block";
         // The length 5 leaves out the terminator of the array. This upload also has to come
         // before the delete at the end of the case, which needs dir/block.bin to exist.
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("tester", kFtpPassword, block, 5,
                                                       t.ftpUrl("dir/block.bin").c_str())),
                   0);
         EXPECT_EQ(t.record(DoCurlUploadFtpFile("tester", kFtpPassword, t.localFile().c_str(),
                                                t.ftpUrl("dir/file.bin").c_str())),
                   0);
         EXPECT_EQ(t.record(DoCurlDeleteFtpFile("tester", kFtpPassword, t.ftpUrl("dir/block.bin").c_str())), 0);
     }},
    {"CurlTransfersWithPasswordInUrl", true,
     [](SecretsTest& t) {
         const std::string login = std::string("tester:") + kFtpPassword;
         // User and password arguments are empty, so the login can come only from the URL. The
         // delete that follows removes the file uploaded here.
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("", "", "x", 1, t.ftpUrl("url/x.bin", login).c_str())), 0);
         EXPECT_EQ(t.record(DoCurlDeleteFtpFile("", "", t.ftpUrl("url/x.bin", login).c_str())), 0);
         // No path at all: the whole authority would be the "file name".
         const std::string bare = "ftp://" + login + "@127.0.0.1:" + std::to_string(t.ftp->port());
         EXPECT_EQ(t.record(DoCurlDeleteFtpFile("", "", bare.c_str())), 1);
     }},
    {"CurlTransfersFail", true,
     [](SecretsTest& t) {
         const char block[] = "block";
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("tester", kWrongPassword, block, 5,
                                                       t.ftpUrl("denied.bin").c_str())),
                   1);
         // The password is right this time: the login works and the write is refused, so the
         // failure comes at a later stage than with a wrong password.
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("reader", kReadOnlyPassword, block, 5,
                                                       t.ftpUrl("readonly.bin").c_str())),
                   1);
         EXPECT_EQ(t.record(DoCurlDeleteFtpFile("tester", kFtpPassword, t.ftpUrl("dir/none.bin").c_str())), 1);
         EXPECT_EQ(t.record(DoCurlUploadFtpFile("tester", kFtpPassword, "/nonexistent/file",
                                                t.ftpUrl("missing.bin").c_str())),
                   1);
         const std::string login = std::string("tester:") + kWrongPassword;
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("", "", block, 5, t.closedFtpUrl(login).c_str())), 1);
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("", "", block, 5, t.ftpUrl("x.bin", login).c_str())), 1);
     }},
    {"CurlRefusesControlCharacters", true,
     [](SecretsTest& t) {
         const char block[] = "block";
         // FTP commands end at a line break, so sent as it stands this password would finish its
         // own command and start a DELE.
         const std::string password = std::string(kWrongPassword) + "\r\nDELE x";
         EXPECT_EQ(t.record(DoCurlUploadFtpFileContent("tester", password.c_str(), block, 5,
                                                       t.ftpUrl("a.bin").c_str())),
                   1);
         const std::string login = std::string("tester:") + kFtpPassword;
         // The same idea inside the URL: %0D%0A decodes to a line break and %20 to a space, so the
         // file name would hold a second command. The correct login is used, so a bad password
         // cannot be the cause of the failure.
         EXPECT_EQ(t.record(DoCurlDeleteFtpFile("", "", t.ftpUrl("a.bin%0D%0ADELE%20b", login).c_str())), 1);
     }},

    // ---- FTP through Qt: the password travels in the URL ----
    {"QtUploadsSucceed", true,
     [](SecretsTest& t) {
         const std::string login = std::string("tester:") + kFtpPassword;
         EXPECT_EQ(t.record(DoUploadFtpFileContent("block", 5, t.ftpUrl("qt-block.bin", login).c_str())), 0);
         EXPECT_EQ(t.record(DoUploadFtpFile(t.localFile().c_str(), t.ftpUrl("qt-file.bin", login).c_str())), 0);
     }},
    {"QtUploadsFail", true,
     [](SecretsTest& t) {
         const std::string wrong = std::string("tester:") + kWrongPassword;
         const std::string readOnly = std::string("reader:") + kReadOnlyPassword;
         // The failures cover a wrong password, an account without write access, a closed port, an
         // unreadable local file and a name with an encoded line break. Each URL carries a
         // password, which a message quoting the URL would reveal.
         EXPECT_EQ(t.record(DoUploadFtpFileContent("block", 5, t.ftpUrl("denied.bin", wrong).c_str())), 1);
         EXPECT_EQ(t.record(DoUploadFtpFileContent("block", 5, t.ftpUrl("readonly.bin", readOnly).c_str())), 1);
         EXPECT_EQ(t.record(DoUploadFtpFileContent("block", 5, t.closedFtpUrl(wrong).c_str())), 1);
         EXPECT_EQ(t.record(DoUploadFtpFile("/nonexistent/file", t.ftpUrl("missing.bin", wrong).c_str())), 1);
         EXPECT_EQ(t.record(DoUploadFtpFile(t.localFile().c_str(), t.ftpUrl("no/such/dir.bin", wrong).c_str())), 1);
         EXPECT_EQ(t.record(DoUploadFtpFileContent("block", 5, t.ftpUrl("a.bin%0D%0ADELE%20b", wrong).c_str())), 1);
     }},
};

// Runs the row's scenario first and then searches three places: the log, the stored error texts
// and Qt's debug messages. The search covers the whole list of secrets, not just those the row
// used, so a new row needs no checks of its own for leaks.
TEST_P(SecretsTest, NoSecretInLogErrorTextsOrDebugOutput)
{
    GetParam().run(*this);

    const QString log = TestLog::all();
    // An empty log would satisfy the searches below without proving anything, so the test stops
    // here in that case.
    ASSERT_FALSE(log.isEmpty()) << "the log library was loaded";
    for (const char* secret : kSecrets) {
        // The log and the debug messages are QString and need a converted needle; the stored error
        // texts are std::string and are searched with the raw characters.
        const QString needle = q(secret);
        EXPECT_FALSE(log.contains(needle)) << secret << " in the log:\n" << log.toStdString();
        for (const std::string& text : storedErrors)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the error text: " << text;
        for (const QString& message : debugMessages())
            EXPECT_FALSE(message.contains(needle)) << secret << " in the debug output: " << message.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, SecretsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
