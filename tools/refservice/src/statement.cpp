/*
 * Prepares the first statement of a text and finalises it on destruction; the tail is a view into
 * the caller's text, which must outlive the object.
 */
#include "statement.h"

#include "database.h"

#include <limits>

Statement::Statement(Database& database, std::string_view sql)
{
    // Prepare takes the length as an int, so a longer text would be cut or turned negative by the
    // cast.
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        m_prepareResult = SQLITE_TOOBIG;
        return;
    }
    database.resetRefusal();
    const char* tail = nullptr;
    m_prepareResult = sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()),
                                         &m_statement, &tail);
    if (m_prepareResult == SQLITE_OK && tail)
        m_tail = sql.substr(static_cast<size_t>(tail - sql.data()));
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}
