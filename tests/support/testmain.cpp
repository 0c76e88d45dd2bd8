// Host main of the test binaries: a Qt application object on the main
// thread, as a host provides, and a log folder of this process's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The library initialises once per process and keeps its last error per
// process, so a case run after another in the same process meets what the
// first left behind and fails for reasons of its own. Such a run is refused
// before any case starts (gtest calls this after its filter, and not at all
// for --gtest_list_tests).
class OneCasePerProcess : public ::testing::EmptyTestEventListener
{
    void OnTestProgramStart(const ::testing::UnitTest& run) override
    {
        const int cases = run.test_to_run_count();
        const int repeat = GTEST_FLAG_GET(repeat);
        if (cases <= 1 && repeat == 1)
            return;
        if (cases > 1)
            std::fprintf(stderr, "%d test cases selected", cases);
        else
            std::fprintf(stderr, "--gtest_repeat=%d", repeat);
        std::fprintf(stderr, ": each test case needs a process of its own (the library's initialisation and "
                             "last-error record belong to the process): run one with --gtest_filter=Suite.Case, "
                             "or all with ctest (ctest --repeat to run one again)\n");
        std::exit(2);
    }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new OneCasePerProcess);
    // Static, so that a refused run removes it too.
    static std::unique_ptr<QTemporaryDir> logDir;
    if (qEnvironmentVariableIsEmpty("ZARAVO_LOG_DIR")) {
        logDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/doved-log-XXXXXX"));
        qputenv("ZARAVO_LOG_DIR", logDir->path().toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
