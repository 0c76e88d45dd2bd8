// A local file that changes size during its upload is a failure, through
// the network manager and through libcurl. pyftpdlib (sink mode: nothing
// kept, bytes counted) holds the store once 1 MiB has arrived; only then
// does the test grow or shrink the 256 MiB sparse file and let the store go
// on. Far more than the socket buffers is still unread at that moment, so
// the uploader reads across the change: the order of events is fixed by the
// server, not by timing. An unchanged file, held the same way, uploads
// whole.
#include "dovEdIdeZerOrurovazo.h"
#include "ftpserver.h"
#include "qstringprint.h"
#include "sparsefile.h"
#include "testlog.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using TestUtil::q;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileSize = 256 * kMiB;
constexpr qint64 kPauseAfter = 1 * kMiB;

enum class Uploader { Qt, Curl };
enum class Change { None, Grows, Shrinks };

constexpr qint64 kGrownSize = kFileSize + 16 * kMiB;
constexpr qint64 kShrunkSize = 2 * kMiB;
constexpr qint64 kLess = -1;   // fewer bytes than the file had at the start
constexpr qint64 kAtMost = -2; // no more bytes than the file had at the start

struct LocalChangeCase
{
    const char* name;
    Uploader uploader;
    Change change;
    qint64 stored; // what reaches the server, or kLess
};
DOVED_PRINT_AS_NAME(LocalChangeCase)

const LocalChangeCase kLocalChangeCases[] = {
    {"QtUnchanged", Uploader::Qt, Change::None, kFileSize},
    // The manager reads to the file's end, wherever that has gone.
    {"QtGrows", Uploader::Qt, Change::Grows, kGrownSize},
    {"QtShrinks", Uploader::Qt, Change::Shrinks, kLess},
    {"CurlUnchanged", Uploader::Curl, Change::None, kFileSize},
    // libcurl stops at the size it was given (7.88: exactly there, and
    // calls that a success): the library's own check of the size after the
    // transfer fails it.
    {"CurlGrows", Uploader::Curl, Change::Grows, kAtMost},
    // libcurl fails a short upload by itself as well (18).
    {"CurlShrinks", Uploader::Curl, Change::Shrinks, kLess},
};

class LocalFileChangeTest : public ::testing::TestWithParam<LocalChangeCase>
{
protected:
    void SetUp() override
    {
        DBInit(""); // loads the log library
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(SparseFile::create(source(), kFileSize, {{0, "begin"}, {kFileSize - 3, "end"}}));
        server.pauseStoreAfter(kPauseAfter);
        ASSERT_TRUE(server.start()) << server.startError().toStdString();
    }

    QString source() const { return local.filePath(q("source.bin")); }

    // Runs while the server holds the store: changes the file as the case
    // says, then lets the store go on.
    void changeWhileHeld()
    {
        const Change change = GetParam().change;
        if (change == Change::Grows)
            changed = SparseFile::resize(source(), kGrownSize);
        else if (change == Change::Shrinks)
            changed = SparseFile::resize(source(), kShrunkSize);
        held = true;
        server.resumeStore();
    }

    int upload()
    {
        const std::string path = source().toStdString();
        const std::string target = server.urlUtf8("big.bin");
        if (GetParam().uploader == Uploader::Qt) {
            // A host timer, run by the upload's own wait.
            QTimer poll;
            poll.setInterval(2);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!held && server.storePaused())
                    changeWhileHeld();
            });
            poll.start();
            return DoUploadFtpFile(path.c_str(), target.c_str());
        }
        // libcurl blocks the thread: a second one waits for the hold.
        std::thread watcher([this] {
            QDeadlineTimer deadline(60000);
            while (!server.storePaused() && !deadline.hasExpired())
                QThread::msleep(2);
            if (server.storePaused())
                changeWhileHeld();
        });
        const int result = DoCurlUploadFtpFile("", "", path.c_str(), target.c_str());
        watcher.join();
        return result;
    }

    QTemporaryDir local;
    FtpServer server{FtpServer::Kind::Pyftpdlib};
    std::atomic<bool> held{false};
    std::atomic<bool> changed{false};
};

} // namespace

TEST_P(LocalFileChangeTest, OnlyAnUnchangedFileIsASuccess)
{
    const int result = upload();

    ASSERT_TRUE(held) << "the server never held the store";
    const std::vector<FtpServer::SinkRecord> stored = server.sinkRecords();
    // What the server keeps of an upload cut short is its own affair (libcurl
    // 8 aborts the data connection, 7.88 closes it): only a whole one must be
    // there, whole.
    if (GetParam().change == Change::None) {
        ASSERT_EQ(stored.size(), 1u);
    }
    ASSERT_LE(stored.size(), 1u);
    const QString changeLine = (GetParam().uploader == Uploader::Qt ? q("文件上传Ftp失败") : q("上传失败"))
        + q("，本地文件在上传过程中发生了变化或未能完整读取：") + source();

    for (const FtpServer::SinkRecord& record : stored) {
        EXPECT_EQ(record.path, q("/big.bin"));
        if (GetParam().stored == kLess)
            EXPECT_LT(record.size, kFileSize);
        else if (GetParam().stored == kAtMost)
            EXPECT_LE(record.size, kFileSize);
        else
            EXPECT_EQ(record.size, GetParam().stored);
    }

    if (GetParam().change == Change::None) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(TestLog::texts(2).filter(changeLine).isEmpty());
        return;
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TestLog::texts(2).filter(changeLine).size(), 1) << TestLog::all().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothUploaders, LocalFileChangeTest, ::testing::ValuesIn(kLocalChangeCases),
                         [](const ::testing::TestParamInfo<LocalChangeCase>& info) { return info.param.name; });
