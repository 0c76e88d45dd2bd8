/*
 * Opens one SQLite connection and ties it to two callbacks that read this object's state:
 * authorize() decides while a statement is compiled, checkDeadline() while it runs. They act on
 * m_restricted and m_hasDeadline, which ServiceScope clears and later puts back. When opening
 * fails, m_db stays null and m_openError holds the reason, so isOpen() has to be asked before any
 * SQL is run.
 */
#include "database.h"

#include <array>

namespace {

// Virtual machine steps between two looks at the clock.
constexpr int kDeadlineCheckSteps = 1000;

struct RefusedAction
{
    int action;
    const char* what;
};

// Supplies wording only: an action missing here is still refused by authorize() and gets the
// general text of refusedActionName().
constexpr std::array<RefusedAction, 12> kRefusedActionNames{{
    {SQLITE_ATTACH, "ATTACH"},
    {SQLITE_DETACH, "DETACH"},
    {SQLITE_PRAGMA, "PRAGMA"},
    {SQLITE_TRANSACTION, "transaction control"},
    {SQLITE_SAVEPOINT, "SAVEPOINT"},
    {SQLITE_ALTER_TABLE, "ALTER TABLE"},
    {SQLITE_ANALYZE, "ANALYZE"},
    {SQLITE_REINDEX, "REINDEX"},
    {SQLITE_CREATE_TABLE, "CREATE TABLE"},
    {SQLITE_DROP_TABLE, "DROP TABLE"},
    {SQLITE_CREATE_VTABLE, "CREATE VIRTUAL TABLE"},
    {SQLITE_CREATE_TRIGGER, "CREATE TRIGGER"},
}};

std::string refusedActionName(int action)
{
    for (const RefusedAction& entry : kRefusedActionNames) {
        if (entry.action == action)
            return entry.what;
    }
    return "a schema change or this kind of statement";
}

} // namespace

Database::Database(const std::string& path, OpenMode mode, int busyTimeoutMs, int maxLength)
{
    // NOMUTEX leaves out the connection's own lock, hence the rule of one thread at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::CreateIfMissing)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed. Without one the text comes from the code, and closing null does nothing.
        m_openError = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return;
    }
    m_db = db;
    // Before anything runs: no value on this connection grows past it.
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, maxLength);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 0);
    // Defensive mode keeps even unrestricted SQL from corrupting the file.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Both callbacks keep this object's address, which stays good because the class cannot be
    // copied and the destructor closes the connection.
    sqlite3_set_authorizer(m_db, &Database::authorize, this);
    sqlite3_progress_handler(m_db, kDeadlineCheckSteps, &Database::checkDeadline, this);
    std::string error;
    if (!execute("PRAGMA foreign_keys = ON", &error)) {
        m_openError = error;
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

Database::~Database()
{
    // Every statement is finalised by its owner first, so close cannot fail busy.
    sqlite3_close(m_db);
}

std::string Database::errorMessage() const
{
    return m_db ? sqlite3_errmsg(m_db) : m_openError;
}

int Database::maxLength() const
{
    // A new limit of -1 changes nothing and returns the current one.
    return m_db ? sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, -1) : 0;
}

bool Database::execute(const std::string& sql, std::string* error)
{
    ServiceScope scope(*this);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error)
        *error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool Database::enableWriteAheadLog(std::string* error)
{
    ServiceScope scope(*this);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode = WAL", -1, &statement, nullptr) != SQLITE_OK) {
        if (error)
            *error = errorMessage();
        return false;
    }
    std::string mode;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        mode = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(statement);
    if (mode != "wal") {
        if (error)
            *error = "the database stays in journal mode \"" + mode + "\" instead of WAL";
        return false;
    }
    return true;
}

// Stays in force for later client statements until another call moves it. The clock is read about
// every kDeadlineCheckSteps steps, so a very short statement may still finish after the deadline.
void Database::setDeadline(std::chrono::steady_clock::time_point deadline)
{
    m_deadline = deadline;
    m_hasDeadline = true;
}

bool Database::deadlinePassed() const
{
    return m_hasDeadline && std::chrono::steady_clock::now() >= m_deadline;
}

int Database::authorize(void* self, int action, const char* /*first*/, const char* second,
                        const char* /*databaseName*/, const char* /*trigger*/)
{
    auto* database = static_cast<Database*>(self);
    if (!database->m_restricted)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        // For this action SQLite passes the function's name in the second string. The comparison
        // ignores case, so LOAD_EXTENSION is refused as well.
        if (second && sqlite3_stricmp(second, "load_extension") == 0) {
            database->m_lastRefusal = "load_extension()";
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    // The cases above are an allow list: an action not named there is refused, even one a newer
    // SQLite adds.
    default:
        database->m_lastRefusal = refusedActionName(action);
        return SQLITE_DENY;
    }
}

int Database::checkDeadline(void* self)
{
    return static_cast<Database*>(self)->deadlinePassed() ? 1 : 0;
}

// Saves the old flags so that scopes nest: execute() called inside an outer scope leaves the
// connection unrestricted until the outer one ends. m_deadline is not touched, so the restored
// flag brings the same time back.
Database::ServiceScope::ServiceScope(Database& database)
    : m_database(database)
    , m_wasRestricted(database.m_restricted)
    , m_hadDeadline(database.m_hasDeadline)
{
    m_database.m_restricted = false;
    m_database.m_hasDeadline = false;
}

Database::ServiceScope::~ServiceScope()
{
    m_database.m_restricted = m_wasRestricted;
    m_database.m_hasDeadline = m_hadDeadline;
}
