#pragma once

#include "servicelimits.h"

#include <sqlite3.h>

#include <chrono>
#include <string>

// One SQLite connection, used by one thread at a time. Statements prepared
// on it are client statements: an authorizer lets them read and change rows
// and nothing else (no ATTACH, PRAGMA, schema changes, transaction control
// or load_extension). The service's own SQL runs through execute() or inside
// a ServiceScope, which lift those restrictions and the deadline. The
// connection's length limit (SQLITE_LIMIT_LENGTH) bounds every text, BLOB
// and row on it, the service's own SQL included.
class Database
{
public:
    enum class OpenMode { ExistingFile, CreateIfMissing };

    Database(const std::string& path, OpenMode mode, int busyTimeoutMs,
             int maxLength = ServiceLimits::kDefaultSqliteMaxLength);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    const std::string& openError() const { return m_openError; }
    sqlite3* handle() const { return m_db; }
    std::string errorMessage() const;
    // The longest text, BLOB or row in bytes (SQLITE_LIMIT_LENGTH).
    int maxLength() const;

    // Runs service-owned SQL (one or more statements) unrestricted.
    bool execute(const std::string& sql, std::string* error);

    // Puts the file in WAL mode, which readers and one writer share without
    // blocking each other; the mode stays with the file.
    bool enableWriteAheadLog(std::string* error);

    // Statements running after the deadline are interrupted (SQLITE_INTERRUPT).
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    bool deadlinePassed() const;

    // What the authorizer refused since the last reset, for the message of
    // the refusal. A refused table action fails the preparation with
    // SQLITE_AUTH, a refused function with SQLITE_ERROR: this tells both.
    const std::string& lastRefusal() const { return m_lastRefusal; }
    void resetRefusal() { m_lastRefusal.clear(); }

    // Lifts the client restrictions and the deadline while it lives.
    class ServiceScope
    {
    public:
        explicit ServiceScope(Database& database);
        ~ServiceScope();
        ServiceScope(const ServiceScope&) = delete;
        ServiceScope& operator=(const ServiceScope&) = delete;

    private:
        Database& m_database;
        bool m_wasRestricted;
        bool m_hadDeadline;
    };

private:
    static int authorize(void* self, int action, const char* first, const char* second,
                         const char* databaseName, const char* trigger);
    static int checkDeadline(void* self);

    sqlite3* m_db = nullptr;
    std::string m_openError;
    bool m_restricted = true;
    bool m_hasDeadline = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_lastRefusal;
};
