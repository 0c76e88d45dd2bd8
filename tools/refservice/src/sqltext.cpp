/*
 * Reads just enough of an SQL text to sort it by its leading keyword and to tell whether anything
 * follows its first statement. It does not parse SQL: firstKeyword's upper-case result feeds
 * kindOfKeyword, and both firstKeyword and isEmptyTail rely on one scanner for blanks and
 * comments.
 */
#include "sqltext.h"

#include <array>
#include <cctype>
#include <utility>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Skips white space and comments from pos; an unterminated block comment
// runs to the end, as SQLite reads it.
size_t skipSpaceAndComments(std::string_view text, size_t pos)
{
    while (pos < text.size()) {
        if (isSpace(text[pos])) {
            ++pos;
        } else if (text.compare(pos, 2, "--") == 0) {
            const size_t end = text.find('\n', pos);
            pos = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.compare(pos, 2, "/*") == 0) {
            const size_t end = text.find("*/", pos + 2);
            pos = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

// A digit ends the word: "SELECT1" and "select*" both read as SELECT. The cast matters because
// isalpha is undefined for negative char values.
bool isKeywordChar(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

} // namespace

namespace SqlText {

std::string firstKeyword(std::string_view sql)
{
    size_t pos = skipSpaceAndComments(sql, 0);
    std::string keyword;
    while (pos < sql.size() && isKeywordChar(sql[pos])) {
        keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[pos]))));
        ++pos;
    }
    return keyword;
}

// Matches upper-case text only, as firstKeyword returns it. WITH may also lead a statement that
// writes, so Select here does not prove that a statement only reads.
std::optional<StatementKind> kindOfKeyword(const std::string& keyword)
{
    static const std::array<std::pair<const char*, StatementKind>, 5> kKeywords{{
        {"SELECT", StatementKind::Select},
        {"WITH", StatementKind::Select},
        {"INSERT", StatementKind::Insert},
        {"UPDATE", StatementKind::Update},
        {"DELETE", StatementKind::Delete},
    }};
    for (const auto& entry : kKeywords) {
        if (keyword == entry.first)
            return entry.second;
    }
    return std::nullopt;
}

bool isEmptyTail(std::string_view tail)
{
    size_t pos = 0;
    // Blanks and semicolons may alternate, as in "; -- done\n ;", so skipping repeats until
    // something other than a semicolon stops it.
    while (true) {
        pos = skipSpaceAndComments(tail, pos);
        if (pos < tail.size() && tail[pos] == ';')
            ++pos;
        else
            break;
    }
    return pos == tail.size();
}

const char* kindName(StatementKind kind)
{
    switch (kind) {
    case StatementKind::Select:
        return "Select";
    case StatementKind::Insert:
        return "Insert";
    case StatementKind::Update:
        return "Update";
    case StatementKind::Delete:
        return "Delete";
    }
    return "";
}

} // namespace SqlText
