// Host main of the Widgets tests: a QApplication on the offscreen platform,
// so that input reaches the widgets only as the tests inject it, and a log
// folder of this process's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

#if defined(DOVED_ADDRESS_SANITIZER)
// Qt 5.15's offscreen platform plugin never frees its screen: suppressed by
// the plugin's name, which the allocation's stack holds. (Unwinding every
// allocation's stack fully made each case take a minute on a loaded machine.)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
