// Host main of the test binaries: a Qt application object on the main
// thread, as a host provides, and a log folder of this process's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// An allocation that cannot be had returns null, as glibc's malloc does, so
// that the library's out-of-memory path (Qt throws std::bad_alloc) runs under
// AddressSanitizer too instead of ending the process.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QTemporaryDir> logDir;
    if (qEnvironmentVariableIsEmpty("ZARAVO_LOG_DIR")) {
        logDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/doved-log-XXXXXX"));
        qputenv("ZARAVO_LOG_DIR", logDir->path().toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
