#pragma once

#include <optional>
#include <string>
#include <string_view>

// The four kinds of client statement, by their leading keyword.
enum class StatementKind { Select, Insert, Update, Delete };

namespace SqlText {

// The first keyword of a statement, upper-cased, after white space and
// comments ("-- ..." and "/* ... */"); empty when the text starts otherwise.
std::string firstKeyword(std::string_view sql);

// The kind a leading keyword names: SELECT and WITH are Select; nothing for
// any other keyword (PRAGMA, ATTACH, CREATE, BEGIN, REPLACE, ...).
std::optional<StatementKind> kindOfKeyword(const std::string& keyword);

// True when the text holds nothing but white space, comments and semicolons:
// what may follow the one statement of a request.
bool isEmptyTail(std::string_view tail);

const char* kindName(StatementKind kind);

} // namespace SqlText
