#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

struct ClientTypeDefinition
{
    std::string id;
    std::string name;
};

// A named procedure: parameterised statements run in one transaction. Its
// statements name their parameters (":customer_id"); a call passes them
// by name or, in the declared order, as an array.
struct ProcedureDefinition
{
    std::string name;
    std::string description;
    std::vector<std::string> params;
    std::vector<std::string> statements;
};

struct ServiceDefinition
{
    std::string id;
    std::string name;
    std::string description;
    std::string databasePath;
    std::vector<ClientTypeDefinition> clientTypes;
    std::vector<ProcedureDefinition> procedures;

    const ClientTypeDefinition* clientType(const std::string& id) const;
    const ProcedureDefinition* procedure(const std::string& name) const;
};

// The services one running instance offers, each a service id mapped to one
// SQLite database file.
class ServiceConfig
{
public:
    explicit ServiceConfig(std::vector<ServiceDefinition> services);

    // Reads a configuration file; database paths in it are taken relative
    // to the file's folder. Nothing, with the reason in error, when the file
    // cannot be read or does not describe at least one service soundly.
    static std::optional<ServiceConfig> fromFile(const std::string& path, std::string* error);
    static std::optional<ServiceConfig> fromJson(const nlohmann::json& document, const std::string& baseDir,
                                                 std::string* error);

    const std::vector<ServiceDefinition>& services() const { return m_services; }
    const ServiceDefinition* find(const std::string& serviceId) const;

private:
    std::vector<ServiceDefinition> m_services;
};
