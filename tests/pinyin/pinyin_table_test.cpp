// The generated table of pinyin initials: the letters the library promises,
// its shape, that the committed source is what the generator makes of the
// committed Unihan extract, and that refreshing the extract reports every
// letter it would change without touching the table.
#include "pinyin/word2pyjc.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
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

QString sourceDir()
{
#ifdef DOVED_SOURCE_DIR
    return QString::fromUtf8(DOVED_SOURCE_DIR);
#else
    return QString();
#endif
}

QString committedTablePath() { return sourceDir() + QStringLiteral("/src/pinyin/word2pyjc_table.cpp"); }
QString committedExtractPath() { return sourceDir() + QStringLiteral("/tools/pinyin/unihan-kmandarin-4e00-9fa5.txt"); }

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The tools need only python3 and the source tree; nothing installed on the
// machine besides.
#define SKIP_WITHOUT_TOOLS()                                                                \
    do {                                                                                    \
        if (sourceDir().isEmpty())                                                          \
            GTEST_SKIP() << "source tree unknown (DOVED_SOURCE_DIR not defined)";           \
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())            \
            GTEST_SKIP() << "no python3";                                                   \
    } while (false)

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QString& script, const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
               QStringList{sourceDir() + QStringLiteral("/tools/pinyin/") + script} + arguments);
    ToolRun run;
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit) {
        run.err = tool.errorString();
        return run;
    }
    run.exitCode = tool.exitCode();
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

// The committed extract: its Unicode version and "U+XXXX" -> kMandarin value.
struct Readings
{
    QString version;
    QMap<QString, QString> byCodePoint;
};

Readings readExtract(const QString& path)
{
    Readings readings;
    const QString text = QString::fromUtf8(contentOf(path));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("# Unicode version:")))
            readings.version = line.mid(18).trimmed();
        else if (line.startsWith(QLatin1String("U+")))
            readings.byCodePoint.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1));
    }
    return readings;
}

// A Unihan_Readings.txt as unicode.org lays it out, with other fields and
// code points outside the table's range that a refresh must leave out.
QString writeUnihan(const QTemporaryDir& dir, const Readings& readings)
{
    QByteArray text = "#\n# Unihan_Readings.txt\n# Date: 2099-01-01 00:00:00 GMT [test]\n# Unicode version: "
        + readings.version.toUtf8() + "\n#\nU+3400\tkMandarin\tqiū\nU+4DFF\tkMandarin\tbān\n";
    for (auto it = readings.byCodePoint.cbegin(); it != readings.byCodePoint.cend(); ++it) {
        text += it.key().toUtf8() + "\tkDefinition\tyes\n";
        text += it.key().toUtf8() + "\tkMandarin\t" + it.value().toUtf8() + "\n";
    }
    text += "U+9FA6\tkMandarin\txié\nU+9FA5\tkHanyuPinyin\t10.1:wū\n";
    const QString path = dir.filePath(QStringLiteral("Unihan_Readings.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

QString extractIn(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("extract.txt")); }

// A refresh from Unihan of these readings into a copy of the committed
// extract, extractIn(dir).
ToolRun refreshFrom(const QTemporaryDir& dir, const Readings& readings)
{
    const QString unihan = writeUnihan(dir, readings);
    if (unihan.isEmpty() || !QFile::copy(committedExtractPath(), extractIn(dir))) {
        ToolRun failed;
        failed.err = QStringLiteral("cannot prepare the Unihan file and the extract in ") + dir.path();
        return failed;
    }
    return runTool(QStringLiteral("refresh_extract.py"),
                   {QStringLiteral("--unihan"), unihan, QStringLiteral("--extract"), extractIn(dir)});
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
// for byte, so nobody edits it by hand and an override or extract update
// that was not regenerated is caught.
TEST(PinyinTable, CommittedSourceIsTheGeneratorsOutput)
{
    SKIP_WITHOUT_TOOLS();
    QTemporaryDir outputDir;
    ASSERT_TRUE(outputDir.isValid());
    const QString generated = outputDir.filePath(QStringLiteral("word2pyjc_table.cpp"));

    const ToolRun run = runTool(QStringLiteral("gen_pinyin_table.py"), {QStringLiteral("--output"), generated});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(contentOf(generated) == contentOf(committedTablePath()))
        << "src/pinyin/word2pyjc_table.cpp is stale: run python3 tools/pinyin/gen_pinyin_table.py";
}

// The extract's writer and the generator's reader agree: readings that
// come back unchanged through a refresh make the committed table again.
TEST(PinyinRefresh, SameReadingsGiveTheSameExtractAndTable)
{
    SKIP_WITHOUT_TOOLS();
    const Readings committed = readExtract(committedExtractPath());
    ASSERT_FALSE(committed.version.isEmpty());
    ASSERT_GT(committed.byCodePoint.size(), 20000);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString table = dir.filePath(QStringLiteral("table.cpp"));

    const ToolRun refresh = refreshFrom(dir, committed);
    ASSERT_EQ(refresh.exitCode, 0) << refresh.out.toStdString() << refresh.err.toStdString();
    const Readings refreshed = readExtract(extractIn(dir));
    EXPECT_EQ(refreshed.version, committed.version);
    EXPECT_TRUE(refreshed.byCodePoint == committed.byCodePoint);

    const ToolRun generate = runTool(QStringLiteral("gen_pinyin_table.py"),
                                     {QStringLiteral("--extract"), extractIn(dir), QStringLiteral("--output"), table});
    ASSERT_EQ(generate.exitCode, 0) << generate.err.toStdString();
    EXPECT_TRUE(contentOf(table) == contentOf(committedTablePath()));
}

// New readings: every letter that would change is listed with the new
// version, a reading that keeps its letter is not, and the table stays as
// it was until someone regenerates it.
TEST(PinyinRefresh, ListsEveryLetterThatWouldChangeAndLeavesTheTable)
{
    SKIP_WITHOUT_TOOLS();
    Readings readings = readExtract(committedExtractPath());
    ASSERT_TRUE(readings.byCodePoint.contains(QStringLiteral("U+4E00")));
    readings.version = QStringLiteral("99.0.0");
    readings.byCodePoint.remove(QStringLiteral("U+4E00"));                        // 一 Y -> U
    readings.byCodePoint[QStringLiteral("U+4E01")] = TestUtil::q("dǐng");         // 丁 stays D
    readings.byCodePoint[QStringLiteral("U+4E2D")] = TestUtil::q("chóng zhōng");  // 中 Z -> C
    readings.byCodePoint[QStringLiteral("U+5159")] = TestUtil::q("shí");          // 兙 U -> S
    readings.byCodePoint[QStringLiteral("U+884C")] = TestUtil::q("xìng");         // 行 stays H (override)
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray tableBefore = contentOf(committedTablePath());

    const ToolRun refresh = refreshFrom(dir, readings);
    ASSERT_EQ(refresh.exitCode, 0) << refresh.out.toStdString() << refresh.err.toStdString();

    QSet<QString> listed;
    for (const QString& line : refresh.out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("U+")))
            listed.insert(line.section(QStringLiteral("  "), 0, 0));
    const QSet<QString> expected{TestUtil::q("U+4E00 一 Y -> U"), TestUtil::q("U+4E2D 中 Z -> C"),
                                 TestUtil::q("U+5159 兙 U -> S")};
    EXPECT_EQ(listed, expected) << refresh.out.toStdString();
    EXPECT_TRUE(refresh.out.contains(QStringLiteral("99.0.0"))) << refresh.out.toStdString();
    EXPECT_TRUE(readExtract(extractIn(dir)).byCodePoint == readings.byCodePoint);
    EXPECT_EQ(readExtract(extractIn(dir)).version, QStringLiteral("99.0.0"));
    EXPECT_TRUE(contentOf(committedTablePath()) == tableBefore);
}

// Readings that the generator would refuse (here an override that the data
// now agrees with) leave the extract as it was, so the committed extract
// always makes a table.
TEST(PinyinRefresh, ReadingsTheGeneratorRefusesAreNotWritten)
{
    SKIP_WITHOUT_TOOLS();
    Readings readings = readExtract(committedExtractPath());
    readings.version = QStringLiteral("99.0.0");
    readings.byCodePoint[QStringLiteral("U+884C")] = TestUtil::q("háng xíng");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const ToolRun refresh = refreshFrom(dir, readings);
    EXPECT_NE(refresh.exitCode, 0);
    EXPECT_TRUE(refresh.out.contains(QStringLiteral("U+884C"))) << refresh.out.toStdString();
    EXPECT_TRUE(contentOf(extractIn(dir)) == contentOf(committedExtractPath()));
}
