// The statement kind rests on the first keyword; comments in front must not
// hide a statement of another kind.
#include "sqltext.h"

#include <gtest/gtest.h>

namespace {

// Table-driven and direct checks of how SqlText reads a statement's text. firstKeyword skips
// blanks and comments and gives the keyword in upper case, or an empty string when none starts the
// text. kindOfKeyword maps that keyword to a kind, and isEmptyTail judges what follows a
// statement.
struct KeywordCase
{
    const char* sql;
    const char* keyword;
};

class FirstKeyword : public ::testing::TestWithParam<KeywordCase>
{
};

TEST_P(FirstKeyword, SkipsBlanksAndComments)
{
    EXPECT_EQ(SqlText::firstKeyword(GetParam().sql), GetParam().keyword);
}

INSTANTIATE_TEST_SUITE_P(Texts, FirstKeyword,
                         ::testing::Values(KeywordCase{"select 1", "SELECT"},
                                           KeywordCase{"  \n\tWiTh x AS (SELECT 1) SELECT * FROM x", "WITH"},
                                           KeywordCase{"-- a note\nDELETE FROM t", "DELETE"},
                                           KeywordCase{"/* SELECT */ DROP TABLE t", "DROP"},
                                           KeywordCase{"/* one */ -- two\n /**/INSERT INTO t VALUES (1)", "INSERT"},
                                           KeywordCase{"(SELECT 1)", ""},
                                           KeywordCase{"/* never closed SELECT", ""},
                                           KeywordCase{"", ""}));

TEST(StatementTail, OnlySemicolonsBlanksAndCommentsMayFollow)
{
    EXPECT_TRUE(SqlText::isEmptyTail(""));
    EXPECT_TRUE(SqlText::isEmptyTail(" ; ;; -- done\n/* end */ "));
    EXPECT_FALSE(SqlText::isEmptyTail("; DELETE FROM customers"));
    EXPECT_FALSE(SqlText::isEmptyTail("/* x */ SELECT 2"));
    // The length 13 counts the leading NUL and the twelve characters after it. Built from the bare
    // literal, the view would end at the NUL, be empty and pass as a tail.
    EXPECT_FALSE(SqlText::isEmptyTail(std::string_view("\0DROP TABLE t", 13)));
}

TEST(StatementKindOfKeyword, NamesOnlyTheFourKinds)
{
    EXPECT_EQ(SqlText::kindOfKeyword("WITH"), StatementKind::Select);
    EXPECT_EQ(SqlText::kindOfKeyword("INSERT"), StatementKind::Insert);
    // An unknown keyword gives no value rather than a default kind, and so does the empty string
    // firstKeyword returns for "(SELECT 1)".
    for (const char* other : {"PRAGMA", "ATTACH", "CREATE", "BEGIN", "REPLACE", "VACUUM", "EXPLAIN", ""})
        EXPECT_FALSE(SqlText::kindOfKeyword(other).has_value()) << other;
}

} // namespace
