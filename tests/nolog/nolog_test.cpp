// The library in a folder without ZarAvo.so: everything works the same and
// nothing is logged anywhere.
#include "dovEdIdeZerOrurovazo.h"
#include "frame/zaravoapi.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(NoLogLibrary, OperationsBehaveTheSameAndNothingIsLogged)
{
    // The checks below mean something only while no ZarAvo.so lies beside the executable, so a
    // stray copy stops the test here.
    ASSERT_FALSE(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/ZarAvo.so")));
    ScriptedHttpServer server;
    server.on("GET", "/getserverlist", {200, "[1,2]", {}, 0});
    // DBInit itself requests /getserverlist from this address, so the route has to be scripted
    // before the call.
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    char buffer[32] = {};
    EXPECT_EQ(DBGetServerList(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "[1,2]");
    EXPECT_EQ(DBGetServerList(buffer, 16 /* too small for nothing: 5 < 16 */), 0);
    EXPECT_EQ(DBGetChannelList("  ", buffer, sizeof buffer), -2);
    EXPECT_EQ(TestUtil::lastError().text, "获取频道失败，传入服务id为空!");
    EXPECT_EQ(DoWord2Pyjc("汉字", buffer, sizeof buffer), 0);

    EXPECT_EQ(CZarAvoApi::DoWriteLog(1, QStringLiteral("x")), -1);
    EXPECT_EQ(CZarAvoApi::DoInitial(QStringLiteral("n")), -1);
    EXPECT_EQ(CZarAvoApi::DoWriteFileLog(QStringLiteral("a"), QStringLiteral("b")), -1);
    // Checked last so that it also covers the refused blank service id above, which sets an error
    // text but must leave no log file.
    EXPECT_TRUE(QDir(TestLog::directory()).entryList(QDir::Files).isEmpty());
}

TEST(NoLogLibrary, MissingOrBrokenLibraryLeavesEntryPointsNull)
{
    EXPECT_EQ(CZarAvoApi::Load(QStringLiteral("/nonexistent/ZarAvo.so")), 0);
    EXPECT_EQ(CZarAvoApi::DoWriteLog(2, QStringLiteral("x")), -1);
    EXPECT_EQ(CZarAvoApi::UnLoad(), 1);
    // The first UnLoad returns 1 even though the Load before it failed; a second one in a row
    // returns 0.
    EXPECT_EQ(CZarAvoApi::UnLoad(), 0);
}
