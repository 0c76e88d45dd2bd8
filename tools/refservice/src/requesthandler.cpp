/*
 * Takes a request from its path to a JSON envelope. handle splits the path, route picks the
 * operation by the number and text of the segments, and the operation returns an Outcome that
 * replyOf turns into the reply. A failed check returns its Outcome at once, so the order of the
 * checks decides which code a client sees when several things are wrong. Connections and
 * statements are locals of one call; calls share the configuration, the token store, the options
 * and the delay.
 */
#include "requesthandler.h"

#include "database.h"
#include "requestbody.h"
#include "serviceconfig.h"
#include "statement.h"
#include "statementrunner.h"
#include "tokenstore.h"

#include <sqlite3.h>

#include <array>
#include <functional>
#include <utility>

namespace {

using nlohmann::json;

// A new value needs a row in kOperations and a case in the second switch of operation(). It also
// needs one in the first switch, unless its body is a single statement, which the default there
// reads.
enum class Operation { Select, Update, Delete, Insert, Procedure, Batch, BatchTransaction };

struct OperationPath
{
    const char* name;
    Operation operation;
};

// The last path segment of the seven database operations.
constexpr std::array<OperationPath, 7> kOperations{{
    {"Select", Operation::Select},
    {"Update", Operation::Update},
    {"Delete", Operation::Delete},
    {"Insert", Operation::Insert},
    {"Procedure", Operation::Procedure},
    {"Batch", Operation::Batch},
    {"BatchTransaction", Operation::BatchTransaction},
}};

// Compares exactly, so "select" is not found and its path ends as a 404. The result points into
// the constant table and stays valid.
const OperationPath* findOperation(const std::string& name)
{
    for (const OperationPath& entry : kOperations) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

// "/demo/info/" gives "demo", "info", "": the final slash stays visible.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> segments;
    // A path without a leading slash gives no segments at all, which no route matches.
    if (path.empty() || path[0] != '/')
        return segments;
    size_t start = 1;
    while (true) {
        // For "/demo/info" the first round finds the slash at 5 and takes "demo"; the second
        // starts at 6, finds none and takes the rest. After a final slash start equals the length,
        // where substr still gives an empty string and does not throw.
        const size_t end = path.find('/', start);
        segments.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return segments;
}

std::string dumpAnswer(const Json& answer)
{
    // Text from the database need not be valid UTF-8; it must not stop the answer.
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The status keeps its default of 200 even for a failure. The service code is also set beside the
// body, where it can be read without parsing the JSON.
HttpReply replyOf(const Outcome& outcome)
{
    HttpReply reply;
    reply.serviceCode = serviceCodeNumber(outcome.code());
    reply.body = dumpAnswer(outcome.toAnswer());
    return reply;
}

// Here "code" in the body is the HTTP status, not a ServiceCode, and serviceCode stays 0. A
// serviceCode of 0 therefore means success only together with status 200.
HttpReply httpFailure(int status, const std::string& message)
{
    HttpReply reply;
    reply.status = status;
    reply.body = dumpAnswer(Json{{"code", status}, {"message", message}});
    return reply;
}

// Shared by the server list, the service info and the channels, so a change of shape here changes
// all three answers. The name is empty for a client type configured as a plain string.
Json clientTypesOf(const ServiceDefinition& service)
{
    Json list = Json::array();
    for (const ClientTypeDefinition& clientType : service.clientTypes)
        list.push_back(Json{{"id", clientType.id}, {"name", clientType.name}});
    return list;
}

// Shows what a caller needs to call a procedure; its SQL statements are left out of the answer.
Json proceduresOf(const ServiceDefinition& service)
{
    Json list = Json::array();
    for (const ProcedureDefinition& procedure : service.procedures) {
        list.push_back(Json{{"name", procedure.name},
                            {"description", procedure.description},
                            {"params", procedure.params}});
    }
    return list;
}

// To be called only with a code other than Ok: it builds a failure from whatever it is given. A
// code without a case of its own keeps its number and gets an empty detail.
Outcome tokenFailure(ServiceCode code)
{
    switch (code) {
    case ServiceCode::TokenMissing:
        return Outcome::failure(code, "the request carries no \"Token\" header");
    case ServiceCode::TokenUnknown:
        return Outcome::failure(code, "the token is not one this service issued");
    case ServiceCode::TokenExpired:
        return Outcome::failure(code, "the token has expired; log in again");
    case ServiceCode::TokenClientMismatch:
        return Outcome::failure(code, "the token was issued for another service or client type");
    default:
        return Outcome::failure(code, std::string());
    }
}

Outcome cannotOpen(const Database& database)
{
    return Outcome::failure(ServiceCode::InternalError, "cannot open the database: " + database.openError());
}

Json columnsOfTable(Database& database, const std::string& table)
{
    Json columns = Json::array();
    Statement info(database, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    if (info.prepareResult() != SQLITE_OK || info.isEmpty())
        return columns;
    // SQLITE_TRANSIENT makes SQLite take its own copy of the name during the call.
    sqlite3_bind_text(info.handle(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(info.handle()) == SQLITE_ROW) {
        const auto text = [&](int column) {
            // The pointer is null for an SQL NULL, as in dflt_value of a column without a default.
            // It must become a JSON null, since a string cannot be built from a null pointer.
            const unsigned char* value = sqlite3_column_text(info.handle(), column);
            return value ? Json(reinterpret_cast<const char*>(value)) : Json(nullptr);
        };
        // pk is the column's place in the primary key, counted from 1, and 0 outside it. For
        // PRIMARY KEY (a, b) the values are 1 and 2, and both columns are reported as true.
        columns.push_back(Json{{"name", text(0)},
                               {"type", text(1)},
                               {"notNull", sqlite3_column_int(info.handle(), 2) != 0},
                               {"defaultValue", text(3)},
                               {"primaryKey", sqlite3_column_int(info.handle(), 4) != 0}});
    }
    return columns;
}

} // namespace

// The configuration and the token store are kept by reference and must outlive the handler; the
// options are copied.
RequestHandler::RequestHandler(const ServiceConfig& config, TokenStore& tokens, Options options)
    : m_config(config)
    , m_tokens(tokens)
    , m_options(options)
    , m_delay(options.answerDelay)
{
}

void RequestHandler::cancelDelays()
{
    m_delay.cancel();
}

HttpReply RequestHandler::handle(const HttpRequest& request) const
{
    // Whatever derives from std::exception ends here as an InternalError answer, so one failing
    // request does not take the caller down with it. The exception's own text becomes the detail.
    try {
        return route(request, splitPath(request.path));
    } catch (const std::exception& error) {
        return replyOf(Outcome::failure(ServiceCode::InternalError, error.what()));
    }
}

// The final slash tells two paths apart: "/demo/info" describes the service, "/demo/info/" its
// database. The test for an empty third segment matters, because "/demo/info/login" is a login
// with the client type "info".
HttpReply RequestHandler::route(const HttpRequest& request, const std::vector<std::string>& segments) const
{
    const bool isGet = request.method == "GET" || request.method == "HEAD";
    const bool isPost = request.method == "POST";
    // The answer comes as a callable so that nothing of the operation runs before the method is
    // known to fit. It is called before route returns, which keeps the references the lambdas
    // capture valid.
    const auto requireMethod = [&](bool matches, const char* method, const std::function<Outcome()>& answer) {
        if (matches)
            return replyOf(answer());
        HttpReply reply = httpFailure(405, std::string("this path takes ") + method);
        reply.allow = method;
        return reply;
    };
    const size_t count = segments.size();
    if (count == 1 && segments[0] == "getserverlist")
        return requireMethod(isGet, "GET", [&] { return serverList(); });
    if (count == 2 && segments[1] == "info")
        return requireMethod(isGet, "GET", [&] { return serviceInfo(segments[0], request.token); });
    if (count == 3 && segments[1] == "info" && segments[2].empty())
        return requireMethod(isGet, "GET", [&] { return databaseInfo(segments[0], request.token); });
    if (count == 2 && segments[1] == "getchannels")
        return requireMethod(isGet, "GET", [&] { return channels(segments[0]); });
    if (count == 3 && segments[2] == "login")
        return requireMethod(isPost, "POST", [&] { return login(segments[0], segments[1], request.body); });
    // operation() relies on this test: it looks the name up again and uses the result without a
    // null check.
    if (count == 3 && findOperation(segments[2])) {
        return requireMethod(isPost, "POST", [&] {
            return operation(segments[2], segments[0], segments[1], request.token, request.body);
        });
    }
    return httpFailure(404, "no such path");
}

// Takes neither a service id nor a token, so a client can learn the ids it needs for a login.
Outcome RequestHandler::serverList() const
{
    Json services = Json::array();
    for (const ServiceDefinition& service : m_config.services()) {
        services.push_back(Json{{"id", service.id},
                                {"name", service.name},
                                {"description", service.description},
                                {"clientTypes", clientTypesOf(service)}});
    }
    return Outcome::success(Json{{"services", std::move(services)}});
}

Outcome RequestHandler::serviceInfo(const std::string& serviceId, const std::string& token) const
{
    const ServiceDefinition* service = nullptr;
    // The path has no client type, so null is passed and only the service id is checked. For the
    // same reason the token check below gets an empty client type.
    if (Outcome found = findService(serviceId, nullptr, &service); !found.ok())
        return found;
    if (const ServiceCode code = m_tokens.check(token, serviceId, std::string()); code != ServiceCode::Ok)
        return tokenFailure(code);
    Json info{{"id", service->id},
              {"name", service->name},
              {"description", service->description},
              {"clientTypes", clientTypesOf(*service)},
              {"procedures", proceduresOf(*service)},
              {"tokenLifetime", static_cast<std::int64_t>(m_tokens.lifetime().count())},
              {"sqliteVersion", sqlite3_libversion()}};
    return Outcome::success(Json{{"service", std::move(info)}});
}

// Lists tables and views with their columns over a connection of its own. Unlike operation(), it
// does not wait for the answer delay.
Outcome RequestHandler::databaseInfo(const std::string& serviceId, const std::string& token) const
{
    const ServiceDefinition* service = nullptr;
    if (Outcome found = findService(serviceId, nullptr, &service); !found.ok())
        return found;
    if (const ServiceCode code = m_tokens.check(token, serviceId, std::string()); code != ServiceCode::Ok)
        return tokenFailure(code);
    Database database(service->databasePath, Database::OpenMode::ExistingFile,
                      static_cast<int>(m_options.statementTimeLimit.count()), m_options.sqliteMaxLength);
    if (!database.isOpen())
        return cannotOpen(database);
    Database::ServiceScope scope(database);
    // In LIKE a bare underscore matches any character, hence the escape: "sqlite_sequence" is left
    // out, while a table named "sqlitedata" stays in the list. The C++ literal doubles each
    // backslash.
    Statement tables(database,
                     "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view')"
                     " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    if (tables.prepareResult() != SQLITE_OK || tables.isEmpty())
        return Outcome::failure(ServiceCode::DatabaseError, database.errorMessage());
    Json list = Json::array();
    int result = SQLITE_OK;
    while ((result = sqlite3_step(tables.handle())) == SQLITE_ROW) {
        // Copied into strings at once, because the text SQLite returns belongs to the statement
        // and is gone after the next step. columnsOfTable then runs a second statement on the same
        // connection while this one is still open, which SQLite allows.
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(tables.handle(), 0));
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(tables.handle(), 1));
        list.push_back(Json{{"name", name}, {"type", type}, {"columns", columnsOfTable(database, name)}});
    }
    // The loop also ends on an error. Only SQLITE_DONE proves the list complete; a partial one is
    // dropped.
    if (result != SQLITE_DONE)
        return Outcome::failure(ServiceCode::DatabaseError, database.errorMessage());
    return Outcome::success(Json{{"service", service->id}, {"tables", std::move(list)}});
}

Outcome RequestHandler::channels(const std::string& serviceId) const
{
    const ServiceDefinition* service = nullptr;
    if (Outcome found = findService(serviceId, nullptr, &service); !found.ok())
        return found;
    // A service is reached through its client types: those are its channels.
    return Outcome::success(Json{{"service", service->id}, {"channels", clientTypesOf(*service)}});
}

Outcome RequestHandler::login(const std::string& serviceId, const std::string& clientType,
                              const std::string& body) const
{
    const ServiceDefinition* service = nullptr;
    if (Outcome found = findService(serviceId, &clientType, &service); !found.ok())
        return found;
    json object;
    std::string clientIp;
    if (auto failure = RequestBody::parseObject(body, &object))
        return *failure;
    if (auto failure = RequestBody::readLogin(object, &clientIp))
        return *failure;
    // Issued for this pair of service and client type, the same pair operation() later hands to
    // the check.
    const std::optional<std::string> token = m_tokens.issue(serviceId, clientType);
    if (!token)
        return Outcome::failure(ServiceCode::InternalError, "the system's random source failed");
    return Outcome::success(
        Json{{"token", *token}, {"expiresIn", static_cast<std::int64_t>(m_tokens.lifetime().count())}});
}

// Checks service, client type and token, then reads the whole body, and only then waits and opens
// the database. A refused request thus costs neither the delay nor a connection, and a malformed
// entry late in a batch stops it before its first statement runs.
Outcome RequestHandler::operation(const std::string& name, const std::string& serviceId,
                                  const std::string& clientType, const std::string& token,
                                  const std::string& body) const
{
    const ServiceDefinition* service = nullptr;
    if (Outcome found = findService(serviceId, &clientType, &service); !found.ok())
        return found;
    if (const ServiceCode code = m_tokens.check(token, serviceId, clientType); code != ServiceCode::Ok)
        return tokenFailure(code);
    json object;
    if (auto failure = RequestBody::parseObject(body, &object))
        return *failure;

    const Operation kind = findOperation(name)->operation;
    StatementRequest single;
    std::vector<StatementRequest> statements;
    // Stays null except for Operation::Procedure, where readProcedureCall reports a failure unless
    // it has set it. That is why it can be dereferenced below.
    const ProcedureDefinition* procedure = nullptr;
    NamedParams params;
    std::optional<Outcome> bodyFailure;
    // Fills just the holder that belongs to the kind; the others stay empty. Select, Update,
    // Delete and Insert share one body shape and differ only in the StatementKind passed later.
    switch (kind) {
    case Operation::Procedure:
        bodyFailure = RequestBody::readProcedureCall(object, *service, &procedure, &params);
        break;
    case Operation::Batch:
    case Operation::BatchTransaction:
        bodyFailure = RequestBody::readStatements(object, &statements);
        break;
    default:
        bodyFailure = RequestBody::readStatement(object, &single);
        break;
    }
    if (bodyFailure)
        return *bodyFailure;

    // Waits before opening, so that no connection is held during the delay.
    m_delay.wait();
    Database database(service->databasePath, Database::OpenMode::ExistingFile,
                      static_cast<int>(m_options.statementTimeLimit.count()), m_options.sqliteMaxLength);
    if (!database.isOpen())
        return cannotOpen(database);
    // Declared after the database it works on and therefore destroyed before it.
    StatementRunner runner(database, m_options.statementTimeLimit, m_options.maxAnswerBytes);
    // Has no default, so that compilers can warn when an Operation value lacks a case. The return
    // after the switch is reached only by such a value.
    switch (kind) {
    case Operation::Select:
        return runner.runSingle(StatementKind::Select, single);
    case Operation::Update:
        return runner.runSingle(StatementKind::Update, single);
    case Operation::Delete:
        return runner.runSingle(StatementKind::Delete, single);
    case Operation::Insert:
        return runner.runSingle(StatementKind::Insert, single);
    case Operation::Procedure:
        return runner.runProcedure(*procedure, params);
    case Operation::Batch:
        return runner.runBatch(statements);
    case Operation::BatchTransaction:
        return runner.runBatchTransaction(statements);
    }
    return Outcome::failure(ServiceCode::InternalError, "unknown operation");
}

// The outcome decides, not the pointer: for an unknown service the pointer is null, but for an
// unknown client type it is already set. It points into the configuration and is not the caller's
// to free.
Outcome RequestHandler::findService(const std::string& serviceId, const std::string* clientType,
                                    const ServiceDefinition** service) const
{
    *service = m_config.find(serviceId);
    if (!*service)
        return Outcome::failure(ServiceCode::UnknownService, "no service \"" + serviceId + "\"");
    if (clientType && !(*service)->clientType(*clientType)) {
        return Outcome::failure(ServiceCode::UnknownClientType,
                                "service \"" + serviceId + "\" has no client type \"" + *clientType + "\"");
    }
    return Outcome::success();
}
