// FTP functions speak FTP: every URL of the table goes through each of the
// five FTP functions. A scheme other than ftp (or ftps for libcurl), or no
// scheme, is refused with 1 and one level-2 line before anything happens:
// no connection reaches the loopback listener, no local file is created or
// overwritten (file://), and the local file of a file upload is not even
// opened (inotify sees no open). FTP in capitals is accepted and stores on
// a real pyftpdlib; ftps through libcurl passes the check and is seen to
// connect, which shows that the listener and the watch would notice.
#include "dovEdIdeZerOrurovazo.h"
#include "countinglistener.h"
#include "ftpserver.h"
#include "qstringprint.h"
#include "testlog.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

using TestUtil::q;

namespace {

using TestUtil::readFile;
using TestUtil::writeFile;

// What a URL meets in one family of functions.
enum class Reach {
    Refused,  // refused by the scheme rule before anything happens
    Connects, // passes the rule; the transfer connects and fails
    Stores,   // passes the rule; the real server stores (or deletes)
};

// "{listener}" is the counting listener's port, "{ftp}" the FTP server's,
// "{local}" an absolute local folder (beginning with "/").
struct SchemeCase
{
    const char* name;
    const char* url;
    Reach curl;
    Reach qt;
};
DOVED_PRINT_AS_NAME(SchemeCase)

const SchemeCase kSchemeCases[] = {
    {"FileNew", "file://{local}/created.bin", Reach::Refused, Reach::Refused},
    {"FileExisting", "file://{local}/existing.bin", Reach::Refused, Reach::Refused},
    {"FileInCapitals", "FILE://{local}/existing.bin", Reach::Refused, Reach::Refused},
    {"FileWithoutSlashes", "file:{local}/existing.bin", Reach::Refused, Reach::Refused},
    {"Http", "http://127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"HttpInCapitals", "HTTP://127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"Https", "https://127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"Telnet", "telnet://127.0.0.1:{listener}", Reach::Refused, Reach::Refused},
    {"Dict", "dict://127.0.0.1:{listener}/d:word", Reach::Refused, Reach::Refused},
    {"Gopher", "gopher://127.0.0.1:{listener}/_raw", Reach::Refused, Reach::Refused},
    {"Smtp", "smtp://127.0.0.1:{listener}/x", Reach::Refused, Reach::Refused},
    {"Sftp", "sftp://127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"FtpLookalike", "ftpx://127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    // Without a scheme libcurl guesses one: http, or ftp for a host that
    // begins with "ftp.".
    {"NoScheme", "127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"NoSchemeFtpHost", "ftp.localhost:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"SchemeRelative", "//127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"LeadingSpace", " ftp://127.0.0.1:{listener}/x.bin", Reach::Refused, Reach::Refused},
    {"NoUrlAtAll", "nothing", Reach::Refused, Reach::Refused},
    // libcurl takes ftps; the network manager has no ftps.
    {"Ftps", "ftps://127.0.0.1:{listener}/x.bin", Reach::Connects, Reach::Refused},
    {"FtpInCapitals", "FTP://127.0.0.1:{ftp}/upper.bin", Reach::Stores, Reach::Stores},
    {"FtpInMixedCase", "fTp://127.0.0.1:{ftp}/mixed.bin", Reach::Stores, Reach::Stores},
};

enum class Call { CurlMemory, CurlFile, CurlDelete, QtMemory, QtFile };

const Call kCalls[] = {Call::CurlMemory, Call::CurlFile, Call::CurlDelete, Call::QtMemory, Call::QtFile};

std::string callName(Call call)
{
    static const char* const names[] = {"DoCurlUploadFtpFileContent", "DoCurlUploadFtpFile", "DoCurlDeleteFtpFile",
                                        "DoUploadFtpFileContent", "DoUploadFtpFile"};
    return names[static_cast<int>(call)];
}

void PrintTo(Call call, std::ostream* out)
{
    *out << callName(call);
}

bool isCurl(Call call)
{
    return call == Call::CurlMemory || call == Call::CurlFile || call == Call::CurlDelete;
}

bool readsLocalFile(Call call)
{
    return call == Call::CurlFile || call == Call::QtFile;
}

// The refusal line of each function.
QString refusalLine(Call call)
{
    switch (call) {
    case Call::CurlMemory:
        return q("上传内存失败，地址不是ftp或ftps地址，已拒绝!");
    case Call::CurlFile:
        return q("上传失败，地址不是ftp或ftps地址，已拒绝!");
    case Call::CurlDelete:
        return q("删除失败，地址不是ftp或ftps地址，已拒绝!");
    case Call::QtMemory:
    case Call::QtFile:
        break;
    }
    return q("文件上传Ftp失败，地址不是ftp地址，已拒绝!");
}

// Opens of one file, seen by inotify from the moment the watch is set.
class OpenWatch
{
public:
    explicit OpenWatch(const QString& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, path.toLocal8Bit().constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool valid() const { return m_fd >= 0; }

    // True when the file has been opened since the watch was set.
    bool opened()
    {
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t length = ::read(m_fd, events, sizeof events);
            if (length <= 0)
                return m_opened;
            for (ssize_t at = 0; at < length;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_OPEN)
                    m_opened = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    bool m_opened = false;
};

using SchemeParam = std::tuple<SchemeCase, Call>;

class FtpSchemeTest : public ::testing::TestWithParam<SchemeParam>
{
protected:
    void SetUp() override
    {
        DBInit(""); // loads the log library
        ASSERT_TRUE(local.isValid());
        writeFile(source(), "source bytes");
        writeFile(local.filePath(q("existing.bin")), "original");
        if (reach() == Reach::Stores) {
            ASSERT_TRUE(server.start()) << server.startError().toStdString();
            writeFile(remote(), "remote");
        }
        linesBefore = TestLog::lines().size();
    }

    const SchemeCase& row() const { return std::get<0>(GetParam()); }
    Call call() const { return std::get<1>(GetParam()); }
    Reach reach() const { return isCurl(call()) ? row().curl : row().qt; }

    QString source() const { return local.filePath(q("source.bin")); }

    std::string url() const
    {
        QString text = q(row().url);
        text.replace(q("{listener}"), QString::number(listener.port()));
        text.replace(q("{ftp}"), QString::number(server.port()));
        text.replace(q("{local}"), local.path());
        return text.toStdString();
    }

    // The file a storing row names, in the anonymous root.
    QString remote() const
    {
        return server.anonymousRoot() + QLatin1Char('/') + QFileInfo(q(row().url)).fileName();
    }

    int run()
    {
        const std::string target = url();
        const std::string path = source().toStdString();
        switch (call()) {
        case Call::CurlMemory:
            return DoCurlUploadFtpFileContent("", "", "payload", 7, target.c_str());
        case Call::CurlFile:
            return DoCurlUploadFtpFile("", "", path.c_str(), target.c_str());
        case Call::CurlDelete:
            return DoCurlDeleteFtpFile("", "", target.c_str());
        case Call::QtMemory:
            return DoUploadFtpFileContent("payload", 7, target.c_str());
        case Call::QtFile:
            return DoUploadFtpFile(path.c_str(), target.c_str());
        }
        return -1;
    }

    std::vector<TestLog::Line> newLines() const
    {
        std::vector<TestLog::Line> lines = TestLog::lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        return lines;
    }

    QTemporaryDir local;
    CountingListener listener;
    FtpServer server{FtpServer::Kind::Pyftpdlib};
    size_t linesBefore = 0;
};

} // namespace

TEST_P(FtpSchemeTest, OnlyFtpGoesOut)
{
    OpenWatch watch(source());
    ASSERT_TRUE(watch.valid());

    const int result = run();

    // No file:// target was created or overwritten, whatever the row.
    EXPECT_FALSE(QFileInfo::exists(local.filePath(q("created.bin"))));
    EXPECT_EQ(readFile(local.filePath(q("existing.bin"))), QByteArray("original"));

    const std::vector<TestLog::Line> lines = newLines();
    switch (reach()) {
    case Reach::Refused:
        EXPECT_EQ(result, 1);
        EXPECT_EQ(listener.connectionCount(), 0) << "a connection was made";
        EXPECT_FALSE(watch.opened()) << "the local file was opened";
        ASSERT_EQ(lines.size(), 1u) << "the refusal and nothing else is logged";
        EXPECT_EQ(lines[0].level, 2);
        EXPECT_EQ(lines[0].text, refusalLine(call()));
        break;
    case Reach::Connects:
        EXPECT_EQ(result, 1);
        EXPECT_GE(listener.connectionCount(), 1);
        for (const TestLog::Line& line : lines)
            EXPECT_NE(line.text, refusalLine(call()));
        EXPECT_EQ(watch.opened(), readsLocalFile(call()));
        break;
    case Reach::Stores:
        EXPECT_EQ(result, 0);
        EXPECT_EQ(listener.connectionCount(), 0);
        if (call() == Call::CurlDelete)
            EXPECT_FALSE(QFileInfo::exists(remote()));
        else
            EXPECT_EQ(readFile(remote()), readsLocalFile(call()) ? QByteArray("source bytes") : QByteArray("payload"));
        EXPECT_EQ(watch.opened(), readsLocalFile(call()));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, FtpSchemeTest,
                         ::testing::Combine(::testing::ValuesIn(kSchemeCases), ::testing::ValuesIn(kCalls)),
                         [](const ::testing::TestParamInfo<SchemeParam>& info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + callName(std::get<1>(info.param));
                         });

// The listener counts what the table relies on it to count: a connection
// that nobody reads from, closed by its client before the count is taken.
TEST(CountingListenerCheck, SeesAConnectionThatSentNothing)
{
    CountingListener listener;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(client);
    // The handshake's last step may still be on its way into the backlog.
    QDeadlineTimer deadline(5000);
    while (listener.connectionCount() == 0 && !deadline.hasExpired())
        QThread::msleep(1);
    EXPECT_EQ(listener.connectionCount(), 1);
}
