// The log library as a host loads it: one intact line per call, from many
// threads and processes at once.
#include "testlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using InitialFn = int (*)(const char*);
using WriteLogFn = int (*)(const char*, int, const char*);
using WriteFileLogFn = int (*)(const char*, const char*);

// resolve() loads the library when it is first needed and gives null when the file or the symbol
// is missing. The first test therefore asserts all three pointers before it calls through them.
struct LogLibrary
{
    LogLibrary() : library(QCoreApplication::applicationDirPath() + QStringLiteral("/ZarAvo.so"))
    {
        initial = reinterpret_cast<InitialFn>(library.resolve("Initial"));
        writeLog = reinterpret_cast<WriteLogFn>(library.resolve("WriteLog"));
        writeFileLog = reinterpret_cast<WriteFileLogFn>(library.resolve("WriteFileLog"));
    }
    QLibrary library;
    InitialFn initial = nullptr;
    WriteLogFn writeLog = nullptr;
    WriteFileLogFn writeFileLog = nullptr;
};

// Lines come back without their line feeds. A file that cannot be opened gives an empty list, so a
// missing log shows up as a wrong line count in the calling test.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // split() leaves an empty last element after the final line feed, and just that one is
    // dropped. "a\n" counts as one line, while "a\n\n" counts as two, so a stray blank line still
    // fails a size check.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TEST(LogLibrary, WritesOneLinePerCallWithNameLevelAndText)
{
    LogLibrary log;
    ASSERT_TRUE(log.initial && log.writeLog && log.writeFileLog);
    EXPECT_EQ(log.initial("Unit"), 0);
    // The text holds a real line feed and a real carriage return. The pattern below expects each
    // as a backslash and a letter, which is what keeps one call on one line.
    EXPECT_EQ(log.writeLog("Unit", 6, "第一行\nsecond\rthird"), 0);
    EXPECT_EQ(log.writeFileLog("Other", "text"), 0);
    const QStringList lines = fileLines(QDir(TestLog::directory()).filePath(QStringLiteral("Unit.log")));
    // ASSERT stops the test here, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[Unit\\] \\[6\\] 第一行\\\\nsecond\\\\rthird$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(fileLines(QDir(TestLog::directory()).filePath(QStringLiteral("Other.log"))).size(), 1);

    // Breaks at the start, in the middle and at the end must each be escaped, with none trimmed:
    // five breaks in, five escapes out.
    EXPECT_EQ(log.writeLog("Edges", 2, "\n\r\nmid\n\n"), 0);
    const QStringList edges = fileLines(QDir(TestLog::directory()).filePath(QStringLiteral("Edges.log")));
    ASSERT_EQ(edges.size(), 1);
    EXPECT_TRUE(edges[0].endsWith(QStringLiteral("[2] \\n\\r\\nmid\\n\\n"))) << edges[0].toStdString();
}

TEST(LogLibrary, CreatesAMissingFolderAndKeepsNamesInside)
{
    QTemporaryDir base;
    // Neither a nor b exists in the new temporary folder, so the library has to make both levels.
    const QString nested = base.path() + QStringLiteral("/a/b");
    qputenv("ZARAVO_LOG_DIR", nested.toLocal8Bit());
    LogLibrary log;
    EXPECT_EQ(log.writeLog("../escape", 1, "x"), 0);
    // Hidden files are listed too, because a name derived from "../escape" may begin with a dot.
    EXPECT_EQ(QDir(nested).entryList({QStringLiteral("*escape.log")}, QDir::Files | QDir::Hidden).size(), 1);
    // Joining the name to the folder unchanged would give a/b/../escape.log, which is this path.
    EXPECT_FALSE(QFile::exists(base.path() + QStringLiteral("/a/escape.log")));
}

TEST(LogLibrary, ConcurrentThreadsAndProcessesNeverInterleave)
{
    const int kThreads = 4;
    const int kLines = 500;
    // A long run of one letter makes damage visible: the pattern below wants exactly 300 of them
    // after the tag, so a cut or mixed line cannot match.
    const std::string payload(300, 'p');
    // Two more copies of this test binary write at the same time.
    std::vector<std::unique_ptr<QProcess>> children;
    // The children start before the threads and are waited for after them, so that the writers
    // overlap.
    for (int i = 0; i < 2; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProgram(QCoreApplication::applicationFilePath());
        // The filter limits a child to the helper test. Without it the child would run this test
        // too and start children of its own.
        child->setArguments({QStringLiteral("--gtest_filter=LogLibraryChild.Writes")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZARAVO_LOG_DIR"), TestLog::directory());
        // The index goes into the child's tags, P0-... and P1-..., which keeps the two apart.
        // Being set at all is what makes the helper run instead of skip.
        env.insert(QStringLiteral("DOVED_LOG_CHILD"), QString::number(i));
        child->setProcessEnvironment(env);
        child->start();
        children.push_back(std::move(child));
    }
    LogLibrary log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run. The rest is captured by
        // reference, which holds because the threads are joined before these locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.writeLog("Shared", 2, ("T" + std::to_string(t) + "-" + std::to_string(i) + " " + payload).c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitCode(), 0);
    }

    const QStringList lines = fileLines(QDir(TestLog::directory()).filePath(QStringLiteral("Shared.log")));
    // 4 * 500 lines from the threads and 2 * 500 from the children make 3000.
    EXPECT_EQ(lines.size(), kThreads * kLines + 2 * kLines);
    // The captured tag, such as T3-499 or P1-0, names the writer and its line number.
    const QRegularExpression shape(QStringLiteral("^\\S+ \\S+ \\[Shared\\] \\[2\\] ([TP]\\d+-\\d+) p{300}$"));
    std::set<QString> seen;
    for (const QString& line : lines) {
        const auto match = shape.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.left(120).toStdString();
        seen.insert(match.captured(1));
    }
    // Tags are unique per call, so a set as large as the list means that no line was written
    // twice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(lines.size()));
}

// Run only as a child of the test above.
TEST(LogLibraryChild, Writes)
{
    // In a plain run of the whole binary the variable is unset, and the helper adds nothing to
    // Shared.log.
    const QByteArray child = qgetenv("DOVED_LOG_CHILD");
    if (child.isEmpty())
        GTEST_SKIP() << "helper of ConcurrentThreadsAndProcessesNeverInterleave";
    LogLibrary log;
    const std::string payload(300, 'p');
    // The 500 lines and the 300 letters must agree with kLines and the pattern in the parent test.
    for (int i = 0; i < 500; ++i)
        log.writeLog("Shared", 2, ("P" + child.toStdString() + "-" + std::to_string(i) + " " + payload).c_str());
}
