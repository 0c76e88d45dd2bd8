#pragma once

#include "outcome.h"
#include "statementrunner.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

struct ProcedureDefinition;
struct ServiceDefinition;

// The body shapes the service accepts. Each reader answers nothing when the
// body fits, or the failure to answer (1011 for a body of the wrong shape;
// 1009 and 1010 for a procedure call without a name or with an unknown one).
namespace RequestBody {

std::optional<Outcome> parseObject(const std::string& text, nlohmann::json* object);

// {"clientIp": "..."}
std::optional<Outcome> readLogin(const nlohmann::json& body, std::string* clientIp);

// {"sql": "...", "params": [...]} with params optional
std::optional<Outcome> readStatement(const nlohmann::json& body, StatementRequest* request);

// {"statements": [{"sql": ..., "params": [...]}, ...]}, at least one
std::optional<Outcome> readStatements(const nlohmann::json& body, std::vector<StatementRequest>* requests);

// {"name": "...", "params": {...} or [...]}: every declared parameter given,
// by name or in the declared order, and no other.
std::optional<Outcome> readProcedureCall(const nlohmann::json& body, const ServiceDefinition& service,
                                         const ProcedureDefinition** procedure, NamedParams* params);

} // namespace RequestBody
