// Host main of the test binaries: a Qt application object on the main
// thread, as a host provides, and a log folder of this process's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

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
