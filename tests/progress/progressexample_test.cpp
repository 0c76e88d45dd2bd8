// The example host against a slow service, on the offscreen platform: its
// callback shows the busy dialog, which it grabs to a PNG while the call
// waits. And the library itself stays free of Qt's GUI modules: the widget
// is only a pointer that it hands on.
#include "scriptedhttpserver.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

struct PngSize
{
    quint32 width = 0;
    quint32 height = 0;
};

// Width and height from the IHDR chunk, which a PNG file must begin with.
bool readPngSize(const QString& path, PngSize& size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return false;
    size.width = qFromBigEndian<quint32>(head.constData() + 16);
    size.height = qFromBigEndian<quint32>(head.constData() + 20);
    return true;
}

// Qt 5.15's offscreen platform plugin never frees its screen: even an empty
// QApplication on it leaks 368 bytes. In a sanitizer build LeakSanitizer
// would fail the example for that alone; other builds ignore the variable.
// (Full stacks for every allocation, fast_unwind_on_malloc=0, are not
// needed to see the plugin, and made a Widgets start take half a minute
// under AddressSanitizer on a loaded machine.)
void suppressOffscreenPluginLeaks(QProcessEnvironment& environment, const QTemporaryDir& dir)
{
    const QString suppressions = dir.filePath(QStringLiteral("lsan.supp"));
    QFile file(suppressions);
    if (file.open(QIODevice::WriteOnly))
        file.write("leak:libqoffscreen.so\n");
    const auto appendOption = [&environment](const QString& name, const QString& option) {
        const QString current = environment.value(name);
        environment.insert(name, current.isEmpty() ? option : current + QLatin1Char(':') + option);
    };
    appendOption(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
}

} // namespace

TEST(ProgressExample, ShowsTheBusyDialogWhileASlowAnswerIsAwaited)
{
#ifndef PROGRESS_EXAMPLE
    GTEST_SKIP() << "the example host is not part of this build";
#else
    ScriptedHttpServer server;
    server.on("GET", "/getserverlist", {200, "[]", {}, 0});
    server.on("POST", "/svc/app/Select", {200, R"({"code":0,"message":""})", {}, 3000});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("dialog.png"));

    QProcess example;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ZARAVO_LOG_DIR"), dir.path());
    suppressOffscreenPluginLeaks(environment, dir);
    example.setProcessEnvironment(environment);
    example.start(QString::fromUtf8(PROGRESS_EXAMPLE),
                  {QStringLiteral("--address"), QString::fromStdString(server.baseUrl()), QStringLiteral("--service"),
                   QStringLiteral("svc"), QStringLiteral("--client-type"), QStringLiteral("app"),
                   QStringLiteral("--token"), QStringLiteral("tok"), QStringLiteral("--kind"), QStringLiteral("1"),
                   QStringLiteral("--body"), QStringLiteral("{}"), QStringLiteral("--grab"), png});
    ASSERT_TRUE(example.waitForStarted(10000)) << example.errorString().toStdString();
    const bool ended = example.waitForFinished(30000);
    const std::string output = example.readAllStandardOutput().toStdString();
    const std::string errors = example.readAllStandardError().toStdString();
    if (!ended) {
        example.kill();
        example.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the example did not end\n" << output << errors;
    EXPECT_EQ(example.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(example.exitCode(), 0) << output << errors;
    EXPECT_NE(output.find(R"({"code":0,"message":""})"), std::string::npos) << output;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/svc/app/Select");
    EXPECT_EQ(requests[1].header("Token"), "tok");
    EXPECT_EQ(requests[1].body, "{}");

    PngSize size;
    ASSERT_TRUE(readPngSize(png, size)) << "no PNG at " << png.toStdString() << "\n" << errors;
    EXPECT_GE(size.width, 150u);
    EXPECT_GE(size.height, 40u);
    EXPECT_GT(QFile(png).size(), 500);
#endif
}

TEST(ProgressLibrary, SharedLibraryNeedsNoQtGuiModule)
{
#ifndef DOVED_SHARED_LIBRARY
    GTEST_SKIP() << "the shared library's path is not known to this build";
#else
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QString::fromUtf8(DOVED_SHARED_LIBRARY)});
    ASSERT_TRUE(readelf.waitForFinished(10000)) << readelf.errorString().toStdString();
    ASSERT_EQ(readelf.exitCode(), 0);
    const QByteArray dynamic = readelf.readAllStandardOutput();
    // The Qt major of this build: libQt5Core.so.5 or libQt6Core.so.6.
    const QByteArray qt = QByteArrayLiteral(DOVED_QT_LIBRARY_PREFIX);
    const QByteArray core = QByteArray("[" + qt + "Core.so." + qt.right(1) + "]");
    EXPECT_TRUE(dynamic.contains(core)) << dynamic.toStdString(); // read the right table
    EXPECT_FALSE(dynamic.contains(QByteArray(qt + "Widgets"))) << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains(QByteArray(qt + "Gui"))) << dynamic.toStdString();
#endif
}
