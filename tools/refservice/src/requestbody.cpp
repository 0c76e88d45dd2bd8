/*
 * Turns the text of a request body into the values an operation runs on, and each mismatch into a
 * failure with a code and a detail. parseObject comes first; the other readers look up members in
 * the object it produced. They use find, so a missing member is an ordinary case and not an
 * exception. Out parameters are to be read only after an empty result, because some readers fill
 * them before they meet a mismatch.
 */
#include "requestbody.h"

#include "serviceconfig.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

using nlohmann::json;

Outcome badBody(std::string detail)
{
    return Outcome::failure(ServiceCode::BadRequestBody, std::move(detail));
}

bool isBlank(const std::string& text)
{
    // The lambda takes unsigned char because isspace is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed. Empty text counts as blank too.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Works in two passes: the first refuses undeclared names, the second looks for declared ones left
// out. With "a" and "b" declared, {"a": 1, "c": 2} fails on "c" and {"a": 1} fails on "b". A
// member given as null counts as given. The map must come in empty, or an old entry would hide a
// missing parameter.
std::optional<Outcome> readNamedArguments(const json& given, const ProcedureDefinition& procedure,
                                          NamedParams* params)
{
    for (auto it = given.begin(); it != given.end(); ++it) {
        const auto& declared = procedure.params;
        if (std::find(declared.begin(), declared.end(), it.key()) == declared.end())
            return badBody("procedure \"" + procedure.name + "\" has no parameter \"" + it.key() + "\"");
        (*params)[it.key()] = it.value();
    }
    for (const std::string& name : procedure.params) {
        if (params->count(name) == 0)
            return badBody("procedure \"" + procedure.name + "\" needs the parameter \"" + name + "\"");
    }
    return std::nullopt;
}

std::optional<Outcome> readPositionalArguments(const json& given, const ProcedureDefinition& procedure,
                                               NamedParams* params)
{
    // Equal sizes keep the one index of the loop below valid in both lists.
    if (given.size() != procedure.params.size()) {
        return badBody("procedure \"" + procedure.name + "\" takes " + std::to_string(procedure.params.size())
                       + " parameters, " + std::to_string(given.size()) + " given");
    }
    for (size_t index = 0; index < given.size(); ++index)
        (*params)[procedure.params[index]] = given[index];
    return std::nullopt;
}

} // namespace

namespace RequestBody {

std::optional<Outcome> parseObject(const std::string& text, json* object)
{
    *object = json::parse(text, nullptr, false);
    // With exceptions switched off, a syntax error shows only as a discarded value. It is tested
    // before the type, since such a value is no object either and would get the wrong message.
    if (object->is_discarded())
        return badBody("the body is not valid JSON");
    if (!object->is_object())
        return badBody("the body must be a JSON object");
    return std::nullopt;
}

std::optional<Outcome> readLogin(const json& body, std::string* clientIp)
{
    const auto found = body.find("clientIp");
    if (found == body.end() || !found->is_string())
        return badBody("the login body needs \"clientIp\" as a string");
    *clientIp = found->get<std::string>();
    return std::nullopt;
}

std::optional<Outcome> readStatement(const json& body, StatementRequest* request)
{
    // Needed for the elements of a batch, which arrive here without having passed parseObject.
    if (!body.is_object())
        return badBody("a statement must be an object with \"sql\" and optional \"params\"");
    const auto sql = body.find("sql");
    // The order matters: get_ref throws when the value is not a string.
    if (sql == body.end() || !sql->is_string() || isBlank(sql->get_ref<const std::string&>()))
        return badBody("\"sql\" must be a non-empty string");
    request->sql = sql->get<std::string>();
    const auto params = body.find("params");
    // Missing and null mean the same, so after success params is an array in every case.
    if (params == body.end() || params->is_null()) {
        request->params = json::array();
    } else if (params->is_array()) {
        request->params = *params;
    } else {
        return badBody("\"params\" must be an array of values for the statement's ? placeholders");
    }
    return std::nullopt;
}

std::optional<Outcome> readStatements(const json& body, std::vector<StatementRequest>* requests)
{
    const auto statements = body.find("statements");
    if (statements == body.end() || !statements->is_array() || statements->empty())
        return badBody("\"statements\" must be a non-empty array of {\"sql\", \"params\"} objects");
    for (size_t index = 0; index < statements->size(); ++index) {
        StatementRequest request;
        // The index counts from zero: a bad second statement is reported as "statements[1]: ...".
        // One bad entry refuses the whole list.
        if (auto failure = readStatement((*statements)[index], &request))
            return badBody("statements[" + std::to_string(index) + "]: " + failure->detail());
        requests->push_back(std::move(request));
    }
    return std::nullopt;
}

std::optional<Outcome> readProcedureCall(const json& body, const ServiceDefinition& service,
                                         const ProcedureDefinition** procedure, NamedParams* params)
{
    const auto name = body.find("name");
    // A missing, null or blank name has its own code; a name of another type, such as 5, is a body
    // of the wrong shape.
    if (name == body.end() || name->is_null()
        || (name->is_string() && isBlank(name->get_ref<const std::string&>())))
        return Outcome::failure(ServiceCode::ProcedureNameMissing, "\"name\" is missing");
    if (!name->is_string())
        return badBody("\"name\" must be a string");
    *procedure = service.procedure(name->get<std::string>());
    if (!*procedure)
        return Outcome::failure(ServiceCode::ProcedureUnknown, "no procedure \"" + name->get<std::string>() + "\"");
    const auto given = body.find("params");
    // Reads as an empty object, which fits only a procedure that declares no parameters; otherwise
    // the failure names the first one declared.
    if (given == body.end() || given->is_null())
        return readNamedArguments(json::object(), **procedure, params);
    if (given->is_object())
        return readNamedArguments(*given, **procedure, params);
    if (given->is_array())
        return readPositionalArguments(*given, **procedure, params);
    return badBody("\"params\" must be an object by name or an array in declared order");
}

} // namespace RequestBody
