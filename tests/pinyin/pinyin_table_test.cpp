// The generated table of pinyin initials: the letters the library promises,
// its shape, and that the committed source is what the generator makes of
// the installed Unihan data.
#include "pinyin/word2pyjc.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace {

struct TellingRow
{
    char32_t codePoint;
    char initial;
};

const TellingRow kTellingRows[] = {
    {0x4E00, 'Y'}, // 一
    {0x4E01, 'D'}, // 丁
    {0x4E03, 'Q'}, // 七
    {0x4E07, 'W'}, // 万 (wàn, not mò)
    {0x4E0D, 'B'}, // 不
    {0x4E2D, 'Z'}, // 中
    {0x4E50, 'L'}, // 乐 (lè, not yuè)
    {0x4EBA, 'R'}, // 人
    {0x56FD, 'G'}, // 国
    {0x5B57, 'Z'}, // 字
    {0x62FC, 'P'}, // 拼
    {0x6C49, 'H'}, // 汉
    {0x884C, 'H'}, // 行 (háng, not xíng)
    {0x88B0, 'U'}, // 袰
    {0x91CD, 'Z'}, // 重 (zhòng, not chóng)
    {0x957F, 'Z'}, // 长 (zhǎng, not cháng)
    {0x97F3, 'Y'}, // 音
    {0x9FA5, 'Y'}, // 龥, the last entry
};

QChar initialAt(char32_t codePoint)
{
    return CWord2Pyjc::Table().at(static_cast<int>(codePoint - 0x4E00));
}

} // namespace

TEST(PinyinTable, CoversExactlyU4E00ToU9FA5)
{
    EXPECT_EQ(CWord2Pyjc::Table().size(), 20902);
    EXPECT_EQ(0x4E00 + CWord2Pyjc::Table().size(), 0x9FA6);
}

TEST(PinyinTable, HoldsOnlyUppercaseLettersWithoutIAndV)
{
    const QString& table = CWord2Pyjc::Table();
    for (int i = 0; i < table.size(); ++i) {
        const char16_t letter = table.at(i).unicode();
        EXPECT_TRUE(letter >= u'A' && letter <= u'Z' && letter != u'I' && letter != u'V')
            << "U+" << std::hex << (0x4E00 + i) << " holds " << letter;
    }
}

TEST(PinyinTable, TellingRows)
{
    for (const TellingRow& row : kTellingRows) {
        EXPECT_EQ(initialAt(row.codePoint), QLatin1Char(row.initial))
            << "U+" << std::hex << static_cast<unsigned>(row.codePoint);
        // The conversion reads the same table.
        const QString character(QChar(static_cast<char16_t>(row.codePoint)));
        EXPECT_EQ(CWord2Pyjc::ToChineseSpell(character), QString(QLatin1Char(row.initial)));
    }
}

TEST(PinyinTable, FirstSixteenEntries)
{
    EXPECT_EQ(CWord2Pyjc::Table().left(16), QStringLiteral("YDYQSXMWZSSXJBYM"));
}

TEST(PinyinTable, CharactersWithoutAnyReadingAreU)
{
    for (const char* character : {"兙", "兡", "嗧", "桛", "烪", "瓧", "瓰", "瓱", "瓼", "甅"})
        EXPECT_EQ(CWord2Pyjc::ToChineseSpell(TestUtil::q(character)), QStringLiteral("U")) << character;
}

// As curl's test1276: the committed table is the generator's output, byte
// for byte, so nobody edits it by hand and an override or data update that
// was not regenerated is caught.
TEST(PinyinTable, CommittedSourceIsTheGeneratorsOutput)
{
#ifndef DOVED_SOURCE_DIR
    GTEST_SKIP() << "source tree unknown (DOVED_SOURCE_DIR not defined)";
#else
    const QString unihan = QStringLiteral("/usr/share/unicode/Unihan_Readings.txt.bz2");
    if (!QFile::exists(unihan))
        GTEST_SKIP() << "no Unihan data (Debian package unicode-data)";
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "no python3";

    const QString sourceDir = QString::fromUtf8(DOVED_SOURCE_DIR);
    QTemporaryDir outputDir;
    ASSERT_TRUE(outputDir.isValid());
    const QString generated = outputDir.filePath(QStringLiteral("word2pyjc_table.cpp"));

    QProcess generator;
    generator.start(python, {sourceDir + QStringLiteral("/tools/pinyin/gen_pinyin_table.py"),
                             QStringLiteral("--unihan"), unihan,
                             QStringLiteral("--output"), generated});
    ASSERT_TRUE(generator.waitForFinished(60000)) << generator.errorString().toStdString();
    ASSERT_EQ(generator.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();

    QFile fresh(generated);
    QFile committed(sourceDir + QStringLiteral("/src/pinyin/word2pyjc_table.cpp"));
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fresh.readAll() == committed.readAll())
        << "src/pinyin/word2pyjc_table.cpp is stale: run python3 tools/pinyin/gen_pinyin_table.py";
#endif
}
