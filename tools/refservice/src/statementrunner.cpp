/*
 * Runs the SQL of one request and turns rows, change counts and failures into Outcomes. A
 * statement is prepared, checked, bound and then stepped by execute; client statements come
 * through runClientStatement, procedure statements through runProcedureStatement, and
 * runAllOrNothing wraps either in one transaction. Helpers that return an optional Outcome give
 * nothing when the work may go on and the failure otherwise. The statements share the connection's
 * transaction state, one deadline and one running count of answer bytes, so a runner object
 * belongs to a single request.
 */
#include "statementrunner.h"

#include "base64.h"
#include "database.h"
#include "serviceconfig.h"
#include "statement.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace {

using nlohmann::json;

std::string keywordsOf(StatementKind kind)
{
    switch (kind) {
    case StatementKind::Select:
        return "SELECT and WITH statements that only read";
    case StatementKind::Insert:
        return "INSERT statements";
    case StatementKind::Update:
        return "UPDATE statements";
    case StatementKind::Delete:
        return "DELETE statements";
    }
    return {};
}

std::string butNot(const std::string& keyword)
{
    return keyword.empty() ? std::string() : ", not " + keyword;
}

// SQLite's text for a value or row past the connection's length limit, and the limit.
std::string tooBig(sqlite3* db)
{
    // A new limit of -1 only reads the current one and changes nothing.
    return std::string(sqlite3_errstr(SQLITE_TOOBIG)) + " (the SQLite length limit is "
        + std::to_string(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) + " bytes)";
}

// Binds one JSON value; the failure when it has no SQLite value or SQLite
// refuses it (a text longer than the length limit).
std::optional<Outcome> bindValue(sqlite3_stmt* statement, int index, const json& value)
{
    int result = SQLITE_OK;
    switch (value.type()) {
    case json::value_t::null:
        result = sqlite3_bind_null(statement, index);
        break;
    case json::value_t::boolean:
        result = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
        break;
    case json::value_t::number_integer:
        result = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
        break;
    // The JSON parser stores non-negative integers as unsigned, so a plain 5 comes this way too.
    // 9223372036854775807 still binds as an integer; one more binds as a double.
    case json::value_t::number_unsigned: {
        const std::uint64_t number = value.get<std::uint64_t>();
        // Beyond 64-bit signed range SQLite itself reads a literal as REAL.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            result = sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(number));
        else
            result = sqlite3_bind_double(statement, index, static_cast<double>(number));
        break;
    }
    case json::value_t::number_float:
        result = sqlite3_bind_double(statement, index, value.get<double>());
        break;
    case json::value_t::string: {
        const std::string& text = value.get_ref<const std::string&>();
        // The explicit length keeps text after an embedded NUL, and SQLITE_TRANSIENT makes SQLite
        // copy the bytes, so the binding does not depend on the JSON value's lifetime.
        result = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    default:
        return Outcome::failure(ServiceCode::BadRequestBody, "parameter " + std::to_string(index)
            + " is an array or object; only strings, numbers, booleans and null bind");
    }
    // Told apart from other refusals because the value itself is valid: it only passes the
    // connection's limit, which the message names.
    if (result == SQLITE_TOOBIG) {
        return Outcome::failure(ServiceCode::DatabaseError,
            "parameter " + std::to_string(index) + ": " + tooBig(sqlite3_db_handle(statement)));
    }
    if (result != SQLITE_OK) {
        return Outcome::failure(ServiceCode::BadRequestBody,
            "parameter " + std::to_string(index) + " does not bind: " + sqlite3_errstr(result));
    }
    return std::nullopt;
}

// The expected count is SQLite's highest parameter index, not the number of places: "?1" used
// twice takes one value, while "?3" alone takes three. Params that are no array are refused even
// for a statement without parameters, and reported as 0 given.
std::optional<Outcome> bindPositional(sqlite3_stmt* statement, const json& params)
{
    const int expected = sqlite3_bind_parameter_count(statement);
    if (!params.is_array() || params.size() != static_cast<size_t>(expected)) {
        return Outcome::failure(ServiceCode::BadRequestBody,
            "the statement takes " + std::to_string(expected) + " parameters, "
                + std::to_string(params.is_array() ? params.size() : 0) + " given");
    }
    for (int index = 1; index <= expected; ++index) {
        if (auto failure = bindValue(statement, index, params[static_cast<size_t>(index - 1)]))
            return failure;
    }
    return std::nullopt;
}

// SQLite returns a parameter's name with its prefix, so ":customer_id" is looked up as
// "customer_id". A bare "?" has no name and "?2" is only a number; both end in the failure below.
// That is an internal error because the procedure's own text is at odds with the arguments,
// whatever values the caller sent.
std::optional<Outcome> bindNamed(sqlite3_stmt* statement, const NamedParams& params)
{
    const int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        const char* name = sqlite3_bind_parameter_name(statement, index);
        const bool isNamed = name && name[0] != '?' && name[1] != '\0';
        const auto found = isNamed ? params.find(name + 1) : params.end();
        if (found == params.end()) {
            return Outcome::failure(ServiceCode::InternalError,
                "a procedure statement uses the parameter " + std::string(name ? name : "?")
                    + ", which its procedure does not declare");
        }
        // Puts the argument's name before the positional message, since a caller who passes names
        // does not know the index.
        if (auto failure = bindValue(statement, index, found->second))
            return Outcome::failure(failure->code(), "\"" + found->first + "\": " + failure->detail());
    }
    return std::nullopt;
}

Json columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        // The text is fetched before its byte count: fetching may convert it to UTF-8, and the
        // count must be that of the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        return Base64::encode(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    }
    default:
        return nullptr;
    }
}

// A statement that returns no rows, such as an INSERT without RETURNING, has no columns. The empty
// array is how execute knows to leave out "columns" and "rows".
Json columnNames(sqlite3_stmt* statement)
{
    Json names = Json::array();
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const char* name = sqlite3_column_name(statement, column);
        names.push_back(name ? name : "");
    }
    return names;
}

// Columns that share a name share one key, and the later value stays: SELECT 1 AS a, 2 AS a gives
// {"a":2}, while "columns" still lists both.
Json rowObject(sqlite3_stmt* statement, const Json& names)
{
    Json row = Json::object();
    for (size_t column = 0; column < names.size(); ++column)
        row[names[column].get<std::string>()] = columnValue(statement, static_cast<int>(column));
    return row;
}

// The length of text in the answer's JSON: in quotes, with JSON's escapes.
// (Invalid UTF-8, which the answer writes as U+FFFD, counts as it comes.)
size_t quotedLength(const std::string& text)
{
    // Starts from the bytes and two quotes, then adds what escaping costs: a"b takes 3 + 2 + 1 =
    // 6, and a lone byte 0x01 takes 1 + 2 + 5 = 8.
    size_t length = text.size() + 2;
    for (const char c : text) {
        switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            length += 1;
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                length += 5; // \u00XX
            break;
        }
    }
    return length;
}

// Expects only what columnValue produces: text (a BLOB is base64 text by then), null or a number.
// Text is measured without dump, which would build a copy and may throw on invalid UTF-8.
size_t valueLength(const Json& value)
{
    if (value.is_string())
        return quotedLength(value.get_ref<const std::string&>());
    if (value.is_null())
        return 4;
    return value.dump().size(); // a number, as the answer prints it
}

// A row object's length in the answer's JSON: {"name":value,...}.
size_t rowLength(const Json& row)
{
    // Two braces and a comma between members; the test for an empty row keeps size() - 1 from
    // wrapping. {"a":1,"b":null} counts 3 here, then 5 and 8 for its members, 16 in all.
    size_t length = 2 + (row.empty() ? 0 : row.size() - 1);
    for (auto it = row.begin(); it != row.end(); ++it)
        length += quotedLength(it.key()) + 1 + valueLength(it.value());
    return length;
}

// The index counts from 0, so the second statement's failure begins "statements[1]: ". The code is
// kept, so callers can still tell the failures apart.
Outcome atIndex(size_t index, const Outcome& failure)
{
    return Outcome::failure(failure.code(), "statements[" + std::to_string(index) + "]: " + failure.detail());
}

} // namespace

StatementRunner::StatementRunner(Database& database, std::chrono::milliseconds timeLimit, size_t maxAnswerBytes)
    : m_database(database)
    , m_timeLimit(timeLimit)
    , m_maxAnswerBytes(maxAnswerBytes)
{
    // The clock starts here and not at each statement, so a batch of ten shares one time limit.
    m_database.setDeadline(std::chrono::steady_clock::now() + m_timeLimit);
}

Outcome StatementRunner::runSingle(StatementKind kind, const StatementRequest& request)
{
    return runClientStatement(kind, request);
}

Outcome StatementRunner::runBatch(const std::vector<StatementRequest>& requests)
{
    Json results = Json::array();
    for (size_t index = 0; index < requests.size(); ++index) {
        Outcome outcome = runClientStatement(std::nullopt, requests[index]);
        // The rows gathered so far are all the answer may hold: the batch
        // ends here (what the statements before committed stays).
        if (outcome.code() == ServiceCode::AnswerTooLarge)
            return atIndex(index, outcome);
        // Any other failure becomes this statement's entry and the loop goes on, so the batch as a
        // whole succeeds even when statements in it failed.
        results.push_back(outcome.toAnswer());
    }
    return Outcome::success(Json{{"results", std::move(results)}});
}

Outcome StatementRunner::runBatchTransaction(const std::vector<StatementRequest>& requests)
{
    // With the transaction already open, runClientStatement sees autocommit off and does not begin
    // one of its own.
    return runAllOrNothing(requests.size(), Json::object(),
                           [&](size_t index) { return runClientStatement(std::nullopt, requests[index]); });
}

Outcome StatementRunner::runProcedure(const ProcedureDefinition& procedure, const NamedParams& params)
{
    return runAllOrNothing(procedure.statements.size(), Json{{"procedure", procedure.name}},
                           [&](size_t index) { return runProcedureStatement(procedure.statements[index], params); });
}

Outcome StatementRunner::runAllOrNothing(size_t count, Json answer, const std::function<Outcome(size_t)>& runOne)
{
    if (auto failure = begin())
        return *failure;
    Json results = Json::array();
    for (size_t index = 0; index < count; ++index) {
        // The statement is finalised when runOne returns, so none is still running when the
        // transaction commits or rolls back.
        Outcome outcome = runOne(index);
        if (!outcome.ok()) {
            rollback();
            return atIndex(index, outcome);
        }
        results.push_back(outcome.toAnswer());
    }
    if (auto failure = commit())
        return *failure;
    // Results join the answer only after the commit, so changes that were undone are not reported
    // as made.
    answer["results"] = std::move(results);
    return Outcome::success(std::move(answer));
}

// Checks the keyword before the database sees the text, then prepares, tests for hidden writes,
// binds and executes. Binding comes last before execution because it needs a prepared statement
// and its parameter count.
Outcome StatementRunner::runClientStatement(std::optional<StatementKind> required, const StatementRequest& request)
{
    const std::string keyword = SqlText::firstKeyword(request.sql);
    const std::optional<StatementKind> kind = SqlText::kindOfKeyword(keyword);
    if (required && kind != required) {
        return Outcome::failure(ServiceCode::BadRequestBody,
            std::string(SqlText::kindName(*required)) + " runs only " + keywordsOf(*required) + butNot(keyword));
    }
    if (!kind) {
        return Outcome::failure(ServiceCode::BadRequestBody,
            "only SELECT, WITH, INSERT, UPDATE and DELETE statements run here" + butNot(keyword));
    }
    Statement statement(m_database, request.sql);
    if (auto failure = checkPrepared(statement))
        return *failure;
    // The keyword alone cannot settle this: "WITH x AS (...) DELETE ..." counts as Select, and
    // only the prepared statement shows that it writes.
    if (*kind == StatementKind::Select && !sqlite3_stmt_readonly(statement.handle())) {
        return Outcome::failure(ServiceCode::BadRequestBody,
            "a " + keyword + " statement here must only read, and this one writes");
    }
    if (auto failure = bindPositional(statement.handle(), request.params))
        return *failure;
    const bool isInsert = *kind == StatementKind::Insert;
    sqlite3_stmt* handle = statement.handle();
    // Three cases run directly: a transaction is already open (a second BEGIN would fail), the
    // statement changes nothing, or it returns no rows that could pass the limit. INSERT ...
    // RETURNING id on its own matches none of them and goes on below.
    if (!sqlite3_get_autocommit(m_database.handle()) || sqlite3_stmt_readonly(handle)
        || sqlite3_column_count(handle) == 0)
        return execute(statement, isInsert);

    // A write statement stopped half-way outside a transaction keeps what it
    // changed (SQLite commits it): one with RETURNING rows, which may pass
    // the answer limit, runs in a transaction of its own.
    if (auto failure = begin())
        return *failure;
    Outcome outcome = execute(statement, isInsert);
    sqlite3_reset(handle); // a statement stopped half-way ends before its transaction
    if (!outcome.ok()) {
        rollback();
        return outcome;
    }
    // A failed commit replaces the successful outcome, whose rows and changes no longer hold.
    if (auto failure = commit())
        return *failure;
    return outcome;
}

// Does not limit the leading keyword as runClientStatement does, because the text comes from the
// procedure's definition. The keyword only decides whether execute may report lastInsertId. The
// caller must have opened the transaction.
Outcome StatementRunner::runProcedureStatement(const std::string& sql, const NamedParams& params)
{
    Statement statement(m_database, sql);
    if (auto failure = checkPrepared(statement))
        return *failure;
    if (auto failure = bindNamed(statement.handle(), params))
        return *failure;
    const std::string keyword = SqlText::firstKeyword(sql);
    return execute(statement, keyword == "INSERT" || keyword == "REPLACE");
}

std::optional<Outcome> StatementRunner::checkPrepared(const Statement& statement) const
{
    // Tested before the general failure, because a recorded refusal can name what was not
    // permitted.
    if (statement.prepareResult() != SQLITE_OK && !m_database.lastRefusal().empty()) {
        return Outcome::failure(ServiceCode::BadRequestBody,
            m_database.lastRefusal() + " is not permitted here");
    }
    if (statement.prepareResult() != SQLITE_OK)
        return stepFailure(statement.prepareResult());
    if (statement.isEmpty())
        return Outcome::failure(ServiceCode::BadRequestBody, "the text holds no statement");
    // "SELECT 1; -- done" passes, while "SELECT 1; SELECT 2" is refused instead of silently
    // running only its first half.
    if (!SqlText::isEmptyTail(statement.tail())) {
        return Outcome::failure(ServiceCode::BadRequestBody,
            "one statement per request: more text follows the first statement");
    }
    return std::nullopt;
}

// Needs a checked and bound statement. It steps to the end, counting each row before storing it,
// and leaves ending the transaction to the caller. The rows [{"a":1},{"a":2}] count 2, then 7,
// then 8 with the comma: 17 bytes.
Outcome StatementRunner::execute(const Statement& statement, bool isInsert)
{
    sqlite3_stmt* handle = statement.handle();
    const Json names = columnNames(handle);
    Json rows = Json::array();
    // The brackets of "rows", then each row with the comma before it.
    if (!names.empty() && !countAnswerBytes(2))
        return answerTooLarge();
    int result = SQLITE_OK;
    while ((result = sqlite3_step(handle)) == SQLITE_ROW) {
        Json row = rowObject(handle, names);
        if (!countAnswerBytes(rowLength(row) + (rows.empty() ? 0 : 1)))
            return answerTooLarge();
        rows.push_back(std::move(row));
    }
    if (result != SQLITE_DONE)
        return stepFailure(result);

    Json data = Json::object();
    if (!names.empty()) {
        data["columns"] = names;
        data["rows"] = std::move(rows);
    }
    if (!sqlite3_stmt_readonly(handle)) {
        const sqlite3_int64 changes = sqlite3_changes64(m_database.handle());
        data["changes"] = static_cast<std::int64_t>(changes);
        // An INSERT OR IGNORE that adds nothing changes 0 rows, and SQLite would then still return
        // the rowid of an earlier insert on this connection.
        if (isInsert && changes > 0)
            data["lastInsertId"] = static_cast<std::int64_t>(sqlite3_last_insert_rowid(m_database.handle()));
    }
    return Outcome::success(std::move(data));
}

Outcome StatementRunner::stepFailure(int result) const
{
    // SQLite reports only that it was interrupted; the deadline tells whether the time limit was
    // the reason. Otherwise the database's own message is used.
    if (result == SQLITE_INTERRUPT && m_database.deadlinePassed()) {
        return Outcome::failure(ServiceCode::DatabaseError,
            "the request ran longer than its limit of " + std::to_string(m_timeLimit.count()) + " ms");
    }
    if (result == SQLITE_TOOBIG)
        return Outcome::failure(ServiceCode::DatabaseError, tooBig(m_database.handle()));
    return Outcome::failure(ServiceCode::DatabaseError, m_database.errorMessage());
}

bool StatementRunner::countAnswerBytes(size_t bytes)
{
    // The count never exceeds the limit, so this subtraction cannot wrap, whereas adding first
    // could overflow. With a limit of 100 and 90 counted, 10 more fit; 11 are refused and the
    // count stays 90.
    if (bytes > m_maxAnswerBytes - m_answerBytes)
        return false;
    m_answerBytes += bytes;
    return true;
}

Outcome StatementRunner::answerTooLarge() const
{
    return Outcome::failure(ServiceCode::AnswerTooLarge,
        "the rows of the answer pass its limit of " + std::to_string(m_maxAnswerBytes)
            + " bytes; ask for fewer rows or smaller values");
}

std::optional<Outcome> StatementRunner::begin()
{
    std::string error;
    // IMMEDIATE takes the write lock at once (waiting out the busy timeout),
    // so that a transaction never fails half-way on a lock upgrade.
    if (!m_database.execute("BEGIN IMMEDIATE", &error))
        return Outcome::failure(ServiceCode::DatabaseError, error);
    return std::nullopt;
}

std::optional<Outcome> StatementRunner::commit()
{
    std::string error;
    if (m_database.execute("COMMIT", &error))
        return std::nullopt;
    // A COMMIT can fail and leave the transaction open, for instance on a deferred foreign key, so
    // it is ended here before the connection is used again.
    rollback();
    return Outcome::failure(ServiceCode::DatabaseError, "the transaction did not commit: " + error);
}

// Does nothing when autocommit is on, meaning that no transaction is open. The result of ROLLBACK
// is dropped because the callers already hold the failure to report.
void StatementRunner::rollback()
{
    // An interrupted or failed statement may have ended the transaction already.
    if (!sqlite3_get_autocommit(m_database.handle()))
        m_database.execute("ROLLBACK", nullptr);
}
