// The last-error record: what it stores for each kind of failure, and the
// copy rules of DBGetLastError / DBGetLastErrorEx.
#include "dovEdIdeZerOrurovazo.h"
#include "frame/lasterror.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>

using TestUtil::q;

TEST(LastErrorRead, NothingRecordedYet)
{
    int code = 777;
    char buffer[32] = {};
    EXPECT_EQ(DBGetLastError(buffer, sizeof buffer, &code), 1);
    EXPECT_EQ(code, 777);
    EXPECT_EQ(DBGetLastErrorEx(buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(LastErrorRead, NothingRecordedIsLoggedOnceLogIsLoaded)
{
    DBInit(""); // loads the log library; records -4
    LastError::SetErrorInfo(QString(), 3, QString(), 200); // empty text again
    int code = 0;
    char buffer[8];
    EXPECT_EQ(DBGetLastError(buffer, sizeof buffer, &code), 1);
    EXPECT_TRUE(TestLog::texts(2).contains(q("GetLastError：没有错误信息")));
}

TEST(LastErrorRead, ExactSizeCopiesWithoutZeroAndOneShortRefuses)
{
    DBInit(""); // log library
    LastError::SetErrorInfo(q("中文x"), -3, QString(), 200); // 7 UTF-8 bytes
    std::vector<char> exact = TestUtil::filled(8);
    int code = 0;
    EXPECT_EQ(DBGetLastError(exact.data(), 7, &code), 0);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(std::string(exact.data(), 7), "中文x");
    EXPECT_EQ(exact[7], '#');

    std::vector<char> shortBuffer = TestUtil::filled(7);
    code = 99;
    EXPECT_EQ(DBGetLastError(shortBuffer.data(), 6, &code), 1);
    EXPECT_EQ(code, 99);
    EXPECT_EQ(std::string(shortBuffer.data(), 7), "#######");
    EXPECT_TRUE(TestLog::texts(2).contains(q("GetLastError：参数缓存太小")));
    EXPECT_EQ(DBGetLastErrorEx(shortBuffer.data(), 6), 0);
    EXPECT_EQ(DBGetLastErrorEx(exact.data(), 7), -3);
}

TEST(LastErrorRead, NullPointersRefused)
{
    DBInit("");
    char buffer[64];
    int code = 5;
    EXPECT_EQ(DBGetLastError(nullptr, 64, &code), 1);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(DBGetLastError(buffer, 64, nullptr), 1);
    EXPECT_EQ(TestLog::texts(2).count(q("GetLastError：指针参数为NULL")), 2);
}

TEST(LastErrorRead, ReadingTwiceGivesTheSameAndChangesNothing)
{
    LastError::SetErrorInfo(q("x"), -5, QString(), 200);
    const auto first = TestUtil::lastError();
    const auto second = TestUtil::lastError();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.code, second.code);
    EXPECT_EQ(first.text, second.text);
}

struct StoredTextCase
{
    int code;
    const char* summary;
    int status;
    const char* stored;
};

void PrintTo(const StoredTextCase& c, std::ostream* out)
{
    *out << "code " << c.code;
}

class LastErrorStoredText : public ::testing::TestWithParam<StoredTextCase>
{
};

TEST_P(LastErrorStoredText, ChosenFromCodeDetailAndSummary)
{
    DBInit("");
    const StoredTextCase& c = GetParam();
    EXPECT_EQ(LastError::SetErrorInfo(q("x"), c.code, q(c.summary), c.status), c.code);
    const auto record = TestUtil::lastError();
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.text, c.stored);
    EXPECT_TRUE(TestLog::texts(2).contains(
        q("错误码：%1，StatusCode: %2，x").arg(c.code).arg(c.status)));
    if (*c.summary) {
        EXPECT_TRUE(TestLog::texts(2).contains(q("错误信息转换为：") + q(c.stored)));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LastErrorStoredText, ::testing::Values(
    StoredTextCase{1005, "获取服务失败", 200, "数据库不存在"},
    StoredTextCase{1002, "s", 200, "x"},
    StoredTextCase{1008, "s", 200, "x"},
    StoredTextCase{-5, "", 200, "x"},
    StoredTextCase{7, "s", 404, "s"},
    StoredTextCase{1001, "s", 200, "用户或密码有误，登录失败!"},
    StoredTextCase{1003, "s", 200, "用户或密码有误，登录失败!"},
    StoredTextCase{1004, "s", 200, "用户或密码有误，登录失败!"},
    StoredTextCase{1006, "s", 200, "票据不能为空"},
    StoredTextCase{1007, "s", 200, "票据非法"},
    StoredTextCase{1009, "s", 200, "业务名称不能为空"},
    StoredTextCase{1010, "s", 200, "业务名称非法"},
    StoredTextCase{1011, "s", 200, "参数格式错误"},
    StoredTextCase{1012, "s", 200, "客户端类型错误"},
    StoredTextCase{1013, "s", 200, "票据和客户端类型不匹配"},
    StoredTextCase{1014, "s", 200, "客户端类型不匹配"},
    StoredTextCase{1015, "s", 200, "票据过期"},
    StoredTextCase{1016, "s", 200, "仅仅管理员可以登录"},
    StoredTextCase{1017, "s", 200, "s"},
    StoredTextCase{1000, "s", 200, "s"}));

TEST(LastErrorStoredTextRule, EmptySummaryForAnyOtherCodeFallsBackOnlyInGetErrorMsg)
{
    EXPECT_EQ(LastError::GetErrorMsg(q("x"), 42, QString()), q("服务访问失败"));
}

TEST(LastErrorStoredTextRule, EmptyDetailAndSummaryEmptiesTheText)
{
    LastError::SetErrorInfo(q("before"), -2, QString(), 200);
    EXPECT_EQ(LastError::SetErrorInfo(QString(), 9, QString(), 200), 9);
    int code = 0;
    char buffer[16];
    EXPECT_EQ(DBGetLastError(buffer, sizeof buffer, &code), 1);
    EXPECT_EQ(code, 0);
}
