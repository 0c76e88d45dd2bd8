#pragma once

#include "outcome.h"
#include "sqltext.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Database;
class Statement;
struct ProcedureDefinition;

// One client statement: SQL text and its positional parameters.
struct StatementRequest
{
    std::string sql;
    nlohmann::json params = nlohmann::json::array();
};

// Procedure arguments by parameter name (without the ':').
using NamedParams = std::map<std::string, nlohmann::json>;

// Runs the statements of one request on one connection, within one time
// limit for the whole request. Parameters are always bound, never put into
// the SQL text. Each call answers with an Outcome: rows as objects with
// "columns" and "rows", "changes" for statements that write and
// "lastInsertId" for inserts that added a row.
//
// The rows of one request are counted as they are gathered, as the answer
// will write them (the JSON text of its "rows" arrays); the row that passes
// maxAnswerBytes ends the request with AnswerTooLarge, and whatever the
// request changed in a transaction is rolled back.
class StatementRunner
{
public:
    StatementRunner(Database& database, std::chrono::milliseconds timeLimit, size_t maxAnswerBytes);

    // Select, Update, Delete, Insert: one statement of exactly that kind.
    Outcome runSingle(StatementKind kind, const StatementRequest& request);

    // Every statement on its own (each commits by itself); one result each.
    // Rows past the answer limit end the batch there, with that failure.
    Outcome runBatch(const std::vector<StatementRequest>& requests);

    // All statements in one transaction; the first failure rolls all back.
    Outcome runBatchTransaction(const std::vector<StatementRequest>& requests);

    // The procedure's statements in one transaction, parameters by name.
    Outcome runProcedure(const ProcedureDefinition& procedure, const NamedParams& params);

private:
    // Kind checks, preparation, binding and execution of a client statement;
    // required names the one kind allowed, or none for any of the four.
    Outcome runClientStatement(std::optional<StatementKind> required, const StatementRequest& request);
    Outcome runProcedureStatement(const std::string& sql, const NamedParams& params);
    std::optional<Outcome> checkPrepared(const Statement& statement) const;
    Outcome execute(const Statement& statement, bool isInsert);
    Outcome stepFailure(int result) const;

    // Adds bytes to the rows of the answer; false once they pass the limit.
    bool countAnswerBytes(size_t bytes);
    Outcome answerTooLarge() const;

    // Runs count statements in one transaction: every result under
    // "results" in answer, or the first failure and nothing kept.
    Outcome runAllOrNothing(size_t count, Json answer, const std::function<Outcome(size_t)>& runOne);
    std::optional<Outcome> begin();
    std::optional<Outcome> commit();
    void rollback();

    Database& m_database;
    std::chrono::milliseconds m_timeLimit;
    size_t m_maxAnswerBytes;
    size_t m_answerBytes = 0;
};
