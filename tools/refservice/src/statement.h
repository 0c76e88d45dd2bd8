#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

class Database;

// One prepared statement, finalised when it goes out of scope.
class Statement
{
public:
    Statement(Database& database, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_OK when prepared; a text of comments and blanks only prepares
    // to no statement at all with SQLITE_OK.
    int prepareResult() const { return m_prepareResult; }
    bool isEmpty() const { return m_statement == nullptr; }
    sqlite3_stmt* handle() const { return m_statement; }

    // The text after the first statement, which prepare left alone.
    std::string_view tail() const { return m_tail; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_prepareResult = SQLITE_OK;
    std::string_view m_tail;
};
