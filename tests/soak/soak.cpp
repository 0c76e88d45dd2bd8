// A host that calls the library many times over, as scripts/soak runs it
// under valgrind: successes and every kind of failure (argument guards,
// refused connections, 404, timeouts, answers that are no JSON, service
// codes, answers that do not fit, FTP through libcurl and through Qt).
// Each call's result is checked, and after each call the process must have
// as many threads as it had after the warm-up (Qt keeps a few threads of its
// own once the first request has run).
//
//   soak [calls]     2000 calls by default; exit 0 when every call gave its
//                    expected result and the thread count came back each time
#include "dovEdIdeZerOrurovazo.h"
#include "ftpserver.h"
#include "serverprocess.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The count comes from the kernel and covers each thread of the process, whether the library, Qt
// or another library started it. A status file that cannot be opened, or that has no "Threads:"
// line, gives -1.
int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so the text is read in one go instead of up to a known
    // end.
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The label is eight characters long: for "Threads:\t5", mid(8) leaves "\t5", trimmed()
        // leaves "5", and the result is 5.
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// Reads the code the library recorded for the call just made, so it has to run before another call
// can leave a record of its own. When the query itself fails the result is 0, which a check for a
// non-zero code then reports as a mismatch.
int lastErrorCode()
{
    std::vector<char> buffer(64 * 1024, '\0');
    int code = 0;
    if (DBGetLastError(buffer.data(), static_cast<int>(buffer.size()), &code) != 0)
        return 0;
    return code;
}

// The scripted service (soak_httpserver) as a child process.
class ServiceProcess
{
public:
    // Blocks until the child has told its port. False means that it did not start within five
    // seconds or gave no positive port; baseUrl() is of use only after true.
    bool start(const QString& program)
    {
        m_process.start(program, QStringList());
        if (!m_process.waitForStarted(5000))
            return false;
        m_port = ReadReportedPort(m_process);
        return m_port > 0;
    }

    // Closing the child's standard input comes first, and the child then has five seconds to end
    // by itself before it is killed. The second wait lets the killed child finish before the
    // QProcess member is destroyed. For a child that never started, both waits return at once.
    ~ServiceProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    QProcess m_process;
    int m_port = 0;
};

// One call of the soak: a name, and the call with its check, which returns
// an empty text when the library answered as it must.
struct Step
{
    // Also the key of the tally in main(), so it must be unique: two steps of one name would share
    // their counts and both print the sum. The pointer is stored as it is, which suits string
    // literals.
    const char* name;
    std::function<std::string()> run;
};

// Takes long long so that int results and 64-bit file sizes go through the same comparison. A
// mismatch reads like "DBInit gave 0, wanted 1".
std::string expect(const char* what, long long got, long long wanted)
{
    if (got == wanted)
        return std::string();
    return std::string(what) + " gave " + std::to_string(got) + ", wanted " + std::to_string(wanted);
}

// The call under test is an argument, so it has finished before the body asks for the recorded
// code. A wrong result is reported first, and the record is then not read. The two expected values
// are separate because they can differ: a blank address makes DBInit return 1 while the record
// holds -4.
std::string expectFailure(const char* what, int got, int wanted, int recorded)
{
    std::string problem = expect(what, got, wanted);
    if (problem.empty())
        problem = expect("last-error code", lastErrorCode(), recorded);
    return problem;
}

// Owns the steps and the addresses they use. Many steps capture this, so the object must stay
// where it is and outlive their use; the FTP server is held by reference and must outlive it too.
// Steps are meant to run in the order they were added, since some depend on what an earlier one
// stored.
class Soak
{
public:
    Soak(std::string service, FtpServer& ftp, QString localFile)
        : m_service(std::move(service))
        , m_ftp(ftp)
        , m_localFile(std::move(localFile))
        , m_closedHttp("http://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/")
        , m_closedFtp("ftp://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/soak.bin")
    {
        buildSteps();
    }

    const std::vector<Step>& steps() const { return m_steps; }

private:
    std::string ftpUrl(const std::string& path, const std::string& login = std::string()) const
    {
        return "ftp://" + (login.empty() ? std::string() : login + "@") + "127.0.0.1:"
            + std::to_string(m_ftp.port()) + "/" + path;
    }

    void add(const char* name, std::function<std::string()> run) { m_steps.push_back({name, std::move(run)}); }

    void buildSteps()
    {
        addServiceSteps();
        addDataSteps();
        addFileSteps();
        addFtpSteps();
    }

    void addServiceSteps()
    {
        add("login", [] {
            char token[64] = {};
            // The token is compared only after a result of 0, so a failed login is reported by its
            // code and not as a wrong token.
            const std::string problem = expect("DBLogin", DBLogin("10.0.0.1", "svc", "app", token, sizeof token), 0);
            if (problem.empty() && std::strcmp(token, "SoakToken-0123456789abcdef") != 0)
                return std::string("DBLogin copied another token");
            return problem;
        });
        // The service's own code, 1001, is expected unchanged both as the result and in the
        // record.
        add("login, service code", [] {
            char token[64] = {};
            return expectFailure("DBLogin", DBLogin("", "refused", "app", token, sizeof token), 1001, 1001);
        });
        add("login, code 0 without token", [] {
            char token[64] = {};
            return expect("DBLogin", DBLogin("", "notoken", "app", token, sizeof token), 1);
        });
        // The token this service id yields has 26 characters, 27 bytes with the terminator: it
        // fits the 64 bytes of the first login step but not these 16.
        add("login, token does not fit", [] {
            char token[16] = {};
            return expectFailure("DBLogin", DBLogin("", "svc", "app", token, sizeof token), -3, -3);
        });
        add("server list", [] {
            std::vector<char> buffer(1024);
            return expect("DBGetServerList", DBGetServerList(buffer.data(), 1024), 0);
        });
        add("server info", [] {
            std::vector<char> buffer(1024);
            return expect("DBGetServerInfo", DBGetServerInfo("svc", kToken, buffer.data(), 1024), 0);
        });
        add("channels", [] {
            std::vector<char> buffer(1024);
            return expect("DBGetChannelList", DBGetChannelList("svc", buffer.data(), 1024), 0);
        });
        add("database info", [] {
            std::vector<char> buffer(1024);
            return expect("DoGetDBInfo", DoGetDBInfo("svc", kToken, buffer.data(), 1024), 0);
        });
        add("init, blank address", [] { return expectFailure("DBInit", DBInit("   "), 1, -4); });
        add("init, refused connection", [this] {
            // A rejected address leaves the client on the one it had.
            return expectFailure("DBInit", DBInit(m_closedHttp.c_str()), 1, 1);
        });
        add("last error", [] {
            std::vector<char> buffer(4096);
            int code = 0;
            return expect("DBGetLastError", DBGetLastError(buffer.data(), 4096, &code), 0);
        });
        add("last error, buffer too small", [] {
            char buffer[1];
            return expect("DBGetLastErrorEx", DBGetLastErrorEx(buffer, 1), 0);
        });
    }

    // Lets each data step name only what differs from a plain successful call. The vector has at
    // least one byte so that data() points at something, while the library is given size
    // unchanged. The answer is dropped; only the result matters here.
    static int data(const char* service, int kind, int size = 4096, const char* token = kToken,
                    const char* body = "{\"sql\":\"select 1\"}")
    {
        std::vector<char> buffer(static_cast<size_t>(std::max(size, 1)));
        return DBDoInterface(service, "app", token, kind, body, buffer.data(), size);
    }

    void addDataSteps()
    {
        add("select", [] { return expect("DBDoInterface", data("svc", 1), 0); });
        add("select, user input let through", [] {
            std::vector<char> buffer(4096);
            return expect("DBDoInterfaceEx",
                          DBDoInterfaceEx("svc", "app", kToken, 1, "{}", buffer.data(), 4096, false), 0);
        });
        add("select with progress", [] {
            std::vector<char> buffer(4096);
            return expect("DBDoProgressInterface",
                          DBDoProgressInterface("svc", "app", kToken, 1, "{}", buffer.data(), 4096, nullptr,
                                                nullptr),
                          0);
        });
        // In this group the kind number picks the answer that the service gives for "svc". An
        // answer the library cannot use yields a negative code, the same in the result and the
        // record, while a code sent by the service (1005 below) comes through as it is.
        add("answer not JSON", [] { return expectFailure("DBDoInterface", data("svc", 2), -101, -101); });
        add("answer not an object", [] { return expectFailure("DBDoInterface", data("svc", 3), -103, -103); });
        add("answer without code", [] { return expectFailure("DBDoInterface", data("svc", 4), -102, -102); });
        add("service code", [] { return expectFailure("DBDoInterface", data("svc", 5), 1005, 1005); });
        // The expected number is not the HTTP status: 500 shows up as 401 and, further down, 404
        // as 203. These equal Qt's QNetworkReply::InternalServerError and ContentNotFoundError.
        add("HTTP 500", [] { return expectFailure("DBDoInterface", data("svc", 6), 401, 401); });
        // Asks for the same answer as the next step, which offers 128 * 1024 bytes and succeeds,
        // so the buffer size alone decides between -3 and 0.
        add("answer does not fit", [] { return expectFailure("DBDoInterface", data("svc", 7, 64), -3, -3); });
        add("large answer", [] { return expect("DBDoInterface", data("svc", 7, 128 * 1024), 0); });
        add("404", [] { return expectFailure("DBDoInterface", data("missing", 1), 203, 203); });
        add("redirect", [] { return expectFailure("DBDoInterface", data("moved", 1), -6, -6); });
        add("timeout", [] {
            // The limit holds for later calls as well, so it is put back before the result is
            // checked; otherwise the following steps would run under 100 ms. The recorded code is
            // read after that, so the check also relies on SetHttpTimeOut leaving the record
            // alone.
            SetHttpTimeOut(100);
            const int result = data("slow", 1);
            SetHttpTimeOut(10000);
            return expectFailure("DBDoInterface", result, -5, -5);
        });
        add("guard, blank service id", [] { return expectFailure("DBDoInterface", data(" ", 1), -2, -2); });
        add("guard, blank token", [] { return expectFailure("DBDoInterface", data("svc", 1, 4096, ""), -2, -2); });
        add("guard, small buffer", [] { return expectFailure("DBDoInterface", data("svc", 1, 15), -3, -3); });
        add("guard, null body", [] {
            return expectFailure("DBDoInterface", data("svc", 1, 4096, kToken, nullptr), -3, -3);
        });
        // In an HTTP header, a carriage return and line feed inside the token would end the line
        // and begin another header. The call is expected to refuse such a token with -7.
        add("token with a line break", [] {
            return expectFailure("DBDoInterface", data("svc", 1, 4096, "abc\r\nX-Injected: 1"), -7, -7);
        });
    }

    void addFileSteps()
    {
        // On success the file functions return a byte count, 1000 for this file, and the failing
        // file steps below expect 0.
        add("HTTP file size", [this] {
            return expect("DoGetHttpFileSize", DoGetHttpFileSize((m_service + "files/a.bin").c_str()), 1000);
        });
        add("HTTP file content", [this] {
            std::vector<char> buffer(2048);
            return expect("DoGetHttpFileContent",
                          DoGetHttpFileContent((m_service + "files/a.bin").c_str(), buffer.data(), 2048), 1000);
        });
        add("HTTP file 404", [this] {
            std::vector<char> buffer(2048);
            return expect("DoGetHttpFileContent",
                          DoGetHttpFileContent((m_service + "files/none.bin").c_str(), buffer.data(), 2048), 0);
        });
        add("HTTP file, refused connection", [this] {
            return expect("DoGetHttpFileSize", DoGetHttpFileSize((m_closedHttp + "a.bin").c_str()), 0);
        });
        add("HTTP file, not http", [] {
            const long long size = DoGetHttpFileSize("ftp://127.0.0.1/a.bin");
            // Written out because expectFailure() takes an int and this result is long long. The
            // order is the same: first the result, then the recorded code.
            return size != 0 ? expect("DoGetHttpFileSize", size, 0) : expect("last-error code", lastErrorCode(), -2);
        });
        // Each Chinese character becomes one capital letter and the ASCII letters stay, so two
        // characters and "abc" make "ZGabc".
        add("pinyin", [] {
            char buffer[32] = {};
            const std::string problem = expect("DoWord2Pyjc", DoWord2Pyjc("中国abc", buffer, sizeof buffer), 0);
            if (problem.empty() && std::strcmp(buffer, "ZGabc") != 0)
                return std::string("DoWord2Pyjc wrote ") + buffer;
            return problem;
        });
        // "ZG" and its terminator would need three bytes, yet 8 are expected to be refused: the
        // size of the buffer counts, not the length of this result.
        add("pinyin, small buffer", [] {
            char buffer[8] = {};
            return expect("DoWord2Pyjc", DoWord2Pyjc("中国", buffer, sizeof buffer), 1);
        });
    }

    void addFtpSteps()
    {
        // Static storage lets the steps use the block without capturing it, and keeps it alive
        // after this function has returned.
        static const QByteArray block(8 * 1024, 'b');
        add("curl upload, memory", [this] {
            const std::string url = ftpUrl("soak/memory/block.bin");
            const int result = DoCurlUploadFtpFileContent("tester", "secret", block.constData(), block.size(),
                                                          url.c_str());
            std::string problem = expect("DoCurlUploadFtpFileContent", result, 0);
            // A result of 0 is not enough: the file is also looked up below the server's root and
            // must hold all 8192 bytes.
            if (problem.empty())
                problem = expect("stored size", QFileInfo(m_ftp.root() + QStringLiteral("/soak/memory/block.bin")).size(),
                                 block.size());
            return problem;
        });
        add("curl upload, file", [this] {
            return expect("DoCurlUploadFtpFile",
                          DoCurlUploadFtpFile("tester", "secret", m_localFile.toUtf8().constData(),
                                              ftpUrl("soak/file/local.bin").c_str()),
                          0);
        });
        // Removes what "curl upload, memory" stored earlier in the same round. Without that upload
        // before it, the delete would find no file and the step would fail.
        add("curl delete", [this] {
            return expect("DoCurlDeleteFtpFile",
                          DoCurlDeleteFtpFile("tester", "secret", ftpUrl("soak/memory/block.bin").c_str()), 0);
        });
        add("curl delete, no such file", [this] {
            return expect("DoCurlDeleteFtpFile",
                          DoCurlDeleteFtpFile("tester", "secret", ftpUrl("soak/memory/none.bin").c_str()), 1);
        });
        add("curl upload, wrong password", [this] {
            return expect("DoCurlUploadFtpFileContent",
                          DoCurlUploadFtpFileContent("tester", "wrong", block.constData(), block.size(),
                                                     ftpUrl("soak/denied.bin").c_str()),
                          1);
        });
        add("curl upload, refused connection", [this] {
            return expect("DoCurlUploadFtpFileContent",
                          DoCurlUploadFtpFileContent("tester", "secret", block.constData(), block.size(),
                                                     m_closedFtp.c_str()),
                          1);
        });
        // Decoded, the path is "a.bin", a line break and "DELE b.bin", which on an FTP control
        // connection would read as a second command. The call is expected to return 1.
        add("curl upload, command in the URL", [this] {
            return expect("DoCurlUploadFtpFileContent",
                          DoCurlUploadFtpFileContent("tester", "secret", block.constData(), block.size(),
                                                     ftpUrl("a.bin%0D%0ADELE%20b.bin").c_str()),
                          1);
        });
        add("Qt upload, memory", [this] {
            return expect("DoUploadFtpFileContent",
                          DoUploadFtpFileContent(block.constData(), block.size(),
                                                 ftpUrl("qt-block.bin", "tester:secret").c_str()),
                          0);
        });
        add("Qt upload, file", [this] {
            return expect("DoUploadFtpFile",
                          DoUploadFtpFile(m_localFile.toUtf8().constData(),
                                          ftpUrl("qt-file.bin", "tester:secret").c_str()),
                          0);
        });
        add("Qt upload, wrong password", [this] {
            return expect("DoUploadFtpFileContent",
                          DoUploadFtpFileContent(block.constData(), block.size(),
                                                 ftpUrl("qt-denied.bin", "tester:wrong").c_str()),
                          1);
        });
        add("Qt upload, refused connection", [this] {
            return expect("DoUploadFtpFileContent",
                          DoUploadFtpFileContent(block.constData(), block.size(), m_closedFtp.c_str()), 1);
        });
    }

    // The login step compares the service's token with the same text written out there, so the two
    // must change together. Being static, it can serve as a default argument and in lambdas that
    // capture nothing.
    static constexpr const char* kToken = "SoakToken-0123456789abcdef";

    std::string m_service;
    FtpServer& m_ftp;
    QString m_localFile;
    std::string m_closedHttp;
    std::string m_closedFtp;
    std::vector<Step> m_steps;
};

// Waits, up to a limit, for threads that are still ending when the call
// returns; the time it took, or -1 when the count never came back.
qint64 waitForThreads(int baseline)
{
    QElapsedTimer waited;
    waited.start();
    // Fewer threads than the baseline count as a difference too. A count that already matches
    // returns at once; otherwise it is read again about every 5 ms until more than 500 ms have
    // passed.
    while (threadCount() != baseline) {
        if (waited.elapsed() > 500)
            return -1;
        QThread::msleep(5);
    }
    return waited.elapsed();
}

struct Tally
{
    int calls = 0;
    int failed = 0;
    int late = 0; // returned while a thread of the call was still ending
};

} // namespace

// Exits with 2 when the surroundings cannot be set up, and with 1 when a result was wrong or a
// thread count did not return. The environment is set before the first library call.
int main(int argc, char** argv)
{
    QTemporaryDir logDir(QDir::tempPath() + QStringLiteral("/doved-soak-log-XXXXXX"));
    // A log directory that the caller chose is kept; an unset or empty variable gets the temporary
    // one, which is removed when main() returns.
    if (qEnvironmentVariableIsEmpty("ZARAVO_LOG_DIR"))
        qputenv("ZARAVO_LOG_DIR", logDir.path().toLocal8Bit());
    // The data operations write every answer to Qt's debug output; a host
    // that does not want them there says so.
    qputenv("QT_LOGGING_RULES", "dovEdIdeZerOrurovazo.answer.debug=false");
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;

    ServiceProcess service;
    if (!service.start(QStringLiteral(SOAK_SERVER))) {
        std::fprintf(stderr, "the soak service did not start\n");
        return 2;
    }
    FtpServer ftp(FtpServer::Kind::Pyftpdlib);
    if (!ftp.start()) {
        std::fprintf(stderr, "the FTP server did not start: %s\n", qPrintable(ftp.startError()));
        return 2;
    }
    QTemporaryDir files;
    const QString localFile = files.filePath(QStringLiteral("local.bin"));
    {
        // The inner scope closes the file, and so writes out its buffer, before a step uploads it.
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, 'l')) != 4096)
            return 2;
    }

    // Sets the address used by the steps that name only a service id, so it has to succeed before
    // the warm-up.
    if (DBInit(service.baseUrl().c_str()) != 0) {
        std::fprintf(stderr, "DBInit failed at %s\n", service.baseUrl().c_str());
        return 2;
    }
    Soak soak(service.baseUrl(), ftp, localFile);
    const std::vector<Step>& steps = soak.steps();

    // Warm-up: one round, after which Qt's own lasting threads exist.
    for (const Step& step : steps)
        step.run();
    // Taken once and never adjusted: a thread that stayed behind would make each later call differ
    // as well, not just the one that left it.
    const int baseline = threadCount();

    std::map<std::string, Tally> tally;
    int failures = 0;
    int late = 0;
    int notBack = 0;
    qint64 longestWait = 0;
    int maxThreads = baseline;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < calls; ++i) {
        // Goes through the steps in whole rounds, in order. With 48 steps, 2000 calls are 41
        // rounds and 32 calls more, so the first 32 steps run 42 times and the rest 41 times.
        const Step& step = steps[static_cast<size_t>(i) % steps.size()];
        const std::string problem = step.run();
        // The first use of a name creates an entry of zeros, and references into a std::map stay
        // valid when others are added.
        Tally& entry = tally[step.name];
        ++entry.calls;
        if (!problem.empty()) {
            ++entry.failed;
            ++failures;
            std::fprintf(stderr, "call %d (%s): %s\n", i, step.name, problem.c_str());
        }
        // Read before any waiting, so that the maximum includes threads which are just ending.
        const int threads = threadCount();
        maxThreads = std::max(maxThreads, threads);
        if (threads != baseline) {
            // Counts each call whose thread count differed on return, including those that notBack
            // counts as well.
            ++late;
            ++entry.late;
            const qint64 waited = waitForThreads(baseline);
            if (waited < 0) {
                ++notBack;
                std::fprintf(stderr, "call %d (%s): %d threads, %d before\n", i, step.name, threadCount(), baseline);
            }
            // A wait that gave up is -1 and leaves the maximum as it was; such calls show only in
            // notBack.
            longestWait = std::max(longestWait, waited);
        }
    }

    std::printf("soak: %d calls of %zu kinds in %.1f s\n", calls, steps.size(), clock.elapsed() / 1000.0);
    for (const Step& step : steps) {
        // With fewer calls than steps, some names have no entry yet; the lookup then adds one and
        // the line shows zeros.
        const Tally& entry = tally[step.name];
        std::printf("  %-36s %5d calls %5d wrong %5d late\n", step.name, entry.calls, entry.failed, entry.late);
    }
    std::printf("wrong results: %d\n", failures);
    std::printf("threads: %d after the warm-up, at most %d seen after a call; %d calls returned before their "
                "threads had ended (longest wait %lld ms), %d never came back\n",
                baseline, maxThreads, late, static_cast<long long>(longestWait), notBack);
    // Threads that were late but ended within the limit are reported without making the run fail.
    return failures == 0 && notBack == 0 ? 0 : 1;
}
