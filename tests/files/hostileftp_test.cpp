// The FTP uploads against a raw server that misbehaves as a hostile peer
// can: a PASV reply that names another address (a trap listens there, on
// 127.0.0.2), an endless banner, a QUIT that is never answered. Every
// upload path of the library, in both builds: the libcurl functions and the
// network-manager functions, each from memory and from a file.
#include "dovEdIdeZerOrurovazo.h"
#include "hostileftpserver.h"
#include "qstringprint.h"
#include "testlog.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using TestUtil::q;

namespace {

constexpr int kBlockSize = 4096;

// One upload of kBlockSize bytes to url; 0 on success.
struct UploadPath
{
    const char* name;
    std::function<int(const std::string& url, const std::string& localFile)> upload;
};
DOVED_PRINT_AS_NAME(UploadPath)

const QByteArray& block()
{
    static const QByteArray bytes = TestUtil::randomBytes(kBlockSize, 21u);
    return bytes;
}

const UploadPath kPaths[] = {
    {"CurlMemory",
     [](const std::string& url, const std::string&) {
         return DoCurlUploadFtpFileContent("", "", block().constData(), block().size(), url.c_str());
     }},
    {"CurlFile",
     [](const std::string& url, const std::string& file) {
         return DoCurlUploadFtpFile("", "", file.c_str(), url.c_str());
     }},
    {"ManagerMemory",
     [](const std::string& url, const std::string&) {
         return DoUploadFtpFileContent(block().constData(), block().size(), url.c_str());
     }},
    {"ManagerFile",
     [](const std::string& url, const std::string& file) { return DoUploadFtpFile(file.c_str(), url.c_str()); }},
};

// Well past what a bounded reply costs, far below the gigabytes of a reply
// held whole.
constexpr long kMemoryGrowthLimitKiB = 64 * 1024;
// The calls here end at once or within their 30 s; the faults they catch
// took 120 s or never ended.
constexpr qint64 kCallTimeLimitMs = 60000;

class HostileFtp : public ::testing::TestWithParam<UploadPath>
{
protected:
    void SetUp() override
    {
        DBInit(""); // loads the log library
        ASSERT_TRUE(local.isValid());
        localFile = local.filePath(q("block.bin")).toStdString();
        TestUtil::writeFile(q(localFile), block());
    }

    // Starts the server with options and uploads through the case's path,
    // timing the call.
    int uploadTo(HostileFtpServer& server)
    {
        if (!server.start()) {
            ADD_FAILURE() << server.startError().toStdString();
            return -1;
        }
        QElapsedTimer timer;
        timer.start();
        const int result = GetParam().upload(server.url("hostile/block.bin"), localFile);
        elapsedMs = timer.elapsed();
        return result;
    }

    QTemporaryDir local;
    std::string localFile;
    qint64 elapsedMs = 0;
};

} // namespace

// libcurl connects to the control connection's address whatever the reply
// names: the block reaches the server's real data listener, nothing the trap.
TEST_P(HostileFtp, PasvReplyNamingAnotherAddressIsNotFollowed)
{
    HostileFtpServer server({q("127.0.0.2"), false, 0});
    EXPECT_EQ(uploadTo(server), 0) << TestLog::texts(2).join(q("\n")).toStdString();
    EXPECT_TRUE(server.commands().contains(q("PASV"))) << server.commands().join(q(" | ")).toStdString();
    EXPECT_EQ(server.stored(), QList<qint64>{kBlockSize});
    EXPECT_TRUE(server.trapConnections().isEmpty()) << server.trapConnections().join(q(", ")).toStdString();
    EXPECT_LT(elapsedMs, kCallTimeLimitMs);
}

// A banner without end is refused once a reply passes its bound: the call
// ends, holding little memory on the way, and nothing of it reads on.
TEST_P(HostileFtp, EndlessBannerEndsTheCallWithBoundedMemory)
{
    HostileFtpServer server({QString(), true, 0});
    TestUtil::resetPeakResident();
    const long before = TestUtil::peakResidentKiB();
    EXPECT_EQ(uploadTo(server), 1);
    if (TestUtil::kMemoryIsMeasurable) {
        EXPECT_LT(TestUtil::peakResidentKiB() - before, kMemoryGrowthLimitKiB);
    }
    EXPECT_LT(elapsedMs, kCallTimeLimitMs);
    EXPECT_LT(TestUtil::cpuMsOverAnIdleSecond(), TestUtil::kIdleSecondCpuMs);
    EXPECT_TRUE(server.stored().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Paths, HostileFtp, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<UploadPath>& info) { return std::string(info.param.name); });

// The libcurl functions' 30 s cover the whole call: the QUIT that closes the
// session is waited for only as long as the limit leaves (libcurl's own wait
// at the handle's cleanup was 120 s). The store itself succeeded.
TEST(HostileFtpQuit, CurlCallEndsWithinItsLimitWhenQuitIsNeverAnswered)
{
    if (!qEnvironmentVariableIsEmpty("DOVED_SKIP_SLOW_TESTS"))
        GTEST_SKIP() << "takes 30 s; DOVED_SKIP_SLOW_TESTS is set";
    DBInit("");
    HostileFtpServer server({q("127.0.0.2"), false, -1});
    ASSERT_TRUE(server.start()) << server.startError().toStdString();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(DoCurlUploadFtpFileContent("", "", block().constData(), block().size(),
                                         server.url("quit/block.bin").c_str()),
              0);
    EXPECT_LT(timer.elapsed(), kCallTimeLimitMs);
    EXPECT_TRUE(server.commands().contains(q("QUIT"))) << server.commands().join(q(" | ")).toStdString();
    EXPECT_EQ(server.stored(), QList<qint64>{kBlockSize});
    EXPECT_TRUE(server.trapConnections().isEmpty());
}

// The manager functions wait without a time limit, on the host's event
// loop: the host's timers fire during the whole session, its QUIT included,
// and a QUIT that is never answered does not hold the call once the store
// is done.
TEST(HostileFtpQuit, ManagerCallKeepsTheHostsEventLoopRunning)
{
    DBInit("");
    for (const double quitDelay : {3.0, -1.0}) {
        HostileFtpServer server({q("127.0.0.2"), false, quitDelay});
        ASSERT_TRUE(server.start()) << server.startError().toStdString();
        int fired = 0;
        QTimer hostTimer;
        QObject::connect(&hostTimer, &QTimer::timeout, [&fired] { ++fired; });
        hostTimer.start(100);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(DoUploadFtpFileContent(block().constData(), block().size(), server.url("quit/block.bin").c_str()), 0)
            << quitDelay;
        const qint64 elapsedMs = timer.elapsed();
        hostTimer.stop();
        EXPECT_LT(elapsedMs, kCallTimeLimitMs) << quitDelay;
        // The QUIT's wait alone lasts seconds: a timer of 100 ms fires in it
        // unless the host's thread is held.
        EXPECT_GE(fired, 3) << quitDelay << ": " << elapsedMs << " ms";
        EXPECT_TRUE(server.commands().contains(q("QUIT"))) << server.commands().join(q(" | ")).toStdString();
        EXPECT_EQ(server.stored(), QList<qint64>{kBlockSize}) << quitDelay;
        EXPECT_TRUE(server.trapConnections().isEmpty()) << quitDelay;
    }
}

// An exception out of one of the host's event handlers, which Qt passes on
// out of the wait, ends the call as every exception does (1, and -10 in the
// last-error record), after the session's thread has stopped: not the end
// of the host.
TEST(HostileFtpQuit, ExceptionFromAHostHandlerDuringTheManagerWaitIsReported)
{
    DBInit("");
    HostileFtpServer server({QString(), false, -1});
    ASSERT_TRUE(server.start()) << server.startError().toStdString();
    QTimer::singleShot(200, [] { throw std::runtime_error("a host handler failed"); });
    EXPECT_EQ(DoUploadFtpFileContent(block().constData(), block().size(), server.url("throw/block.bin").c_str()), 1);
    EXPECT_EQ(TestUtil::lastError().code, DOVED_INTERNAL_ERROR);
    // Nothing of the session runs on.
    EXPECT_LT(TestUtil::cpuMsOverAnIdleSecond(), TestUtil::kIdleSecondCpuMs);
}
