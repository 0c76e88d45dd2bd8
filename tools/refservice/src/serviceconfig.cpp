/*
 * Builds the list of services from a JSON file and looks up services, client types and procedures
 * in it. fromFile parses the text and hands it to fromJson, which reads each entry through
 * readService and its helpers. The first bad entry ends the whole load with a text in *error, so
 * no configuration comes from a half-read file; error must therefore point to a string. Lookups
 * return null or a pointer into the lists, valid while their owner lives unchanged.
 */
#include "serviceconfig.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace {

using nlohmann::json;

// A missing member and one of another type both come back empty, so {"name": 5} gives no name. The
// callers decide what that means: they refuse an empty id or database and accept an empty name or
// description.
std::string stringMember(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A missing member is fine and leaves the list as it was; null or any other value that is not an
// array fails. Items read before a bad one stay in the list, so after false it must not be used.
bool readStringList(const json& object, const char* name, std::vector<std::string>* list)
{
    const auto found = object.find(name);
    if (found == object.end())
        return true;
    if (!found->is_array())
        return false;
    for (const json& item : *found) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty())
            return false;
        list->push_back(item.get<std::string>());
    }
    return true;
}

bool readClientTypes(const json& service, ServiceDefinition* definition, std::string* error)
{
    const auto found = service.find("clientTypes");
    if (found == service.end() || !found->is_array() || found->empty()) {
        *error = "service \"" + definition->id + "\" needs a non-empty \"clientTypes\" array";
        return false;
    }
    std::set<std::string> seen;
    for (const json& item : *found) {
        ClientTypeDefinition clientType;
        // An entry may be a bare string: "web" gives the id "web" and an empty name. Entries that
        // are neither string nor object keep an empty id and fail the check below.
        if (item.is_string()) {
            clientType.id = item.get<std::string>();
        } else if (item.is_object()) {
            clientType.id = stringMember(item, "id");
            clientType.name = stringMember(item, "name");
        }
        // The insertion comes last, so only a well-formed id enters the set; its second member is
        // false for a repeated one.
        if (clientType.id.empty() || clientType.id.find('/') != std::string::npos
            || !seen.insert(clientType.id).second) {
            *error = "service \"" + definition->id + "\" has a client type without a unique id (or one with \"/\")";
            return false;
        }
        definition->clientTypes.push_back(std::move(clientType));
    }
    return true;
}

// The procedures are members of a JSON object, which this library keeps sorted by key. They are
// therefore stored by name and not in the order of the file.
bool readProcedures(const json& service, ServiceDefinition* definition, std::string* error)
{
    const auto found = service.find("procedures");
    if (found == service.end())
        return true;
    if (!found->is_object()) {
        *error = "\"procedures\" of service \"" + definition->id + "\" must be an object of procedures by name";
        return false;
    }
    for (auto it = found->begin(); it != found->end(); ++it) {
        ProcedureDefinition procedure;
        procedure.name = it.key();
        const json& body = it.value();
        // The body must be known to be an object before its lists are read. A missing "statements"
        // passes readStringList and is caught by the test for an empty list at the end.
        const bool sound = !procedure.name.empty() && body.is_object()
            && readStringList(body, "params", &procedure.params)
            && readStringList(body, "statements", &procedure.statements) && !procedure.statements.empty();
        if (!sound) {
            *error = "procedure \"" + procedure.name + "\" of service \"" + definition->id
                + "\" needs \"statements\" (non-empty strings) and optional \"params\" (names)";
            return false;
        }
        procedure.description = stringMember(body, "description");
        definition->procedures.push_back(std::move(procedure));
    }
    return true;
}

std::optional<ServiceDefinition> readService(const json& service, const std::filesystem::path& baseDir,
                                             std::string* error)
{
    if (!service.is_object()) {
        *error = "every entry of \"services\" must be an object";
        return std::nullopt;
    }
    ServiceDefinition definition;
    definition.id = stringMember(service, "id");
    // An id is matched against one segment of the request path, which is split at every slash, so
    // an id containing one could not be reached.
    if (definition.id.empty() || definition.id.find('/') != std::string::npos) {
        *error = "every service needs an \"id\" without \"/\"";
        return std::nullopt;
    }
    definition.name = stringMember(service, "name");
    definition.description = stringMember(service, "description");
    const std::string database = stringMember(service, "database");
    if (database.empty()) {
        *error = "service \"" + definition.id + "\" needs a \"database\" file";
        return std::nullopt;
    }
    // A relative path starts at baseDir: "/etc/demo" and "../data/a.db" give "/etc/data/a.db". An
    // absolute one replaces baseDir altogether. The normalizing works on the text alone, so a
    // missing file is not noticed here.
    definition.databasePath = (baseDir / database).lexically_normal().string();
    if (!readClientTypes(service, &definition, error) || !readProcedures(service, &definition, error))
        return std::nullopt;
    return definition;
}

} // namespace

const ClientTypeDefinition* ServiceDefinition::clientType(const std::string& wanted) const
{
    for (const ClientTypeDefinition& candidate : clientTypes) {
        if (candidate.id == wanted)
            return &candidate;
    }
    return nullptr;
}

const ProcedureDefinition* ServiceDefinition::procedure(const std::string& wanted) const
{
    for (const ProcedureDefinition& candidate : procedures) {
        if (candidate.name == wanted)
            return &candidate;
    }
    return nullptr;
}

ServiceConfig::ServiceConfig(std::vector<ServiceDefinition> services)
    : m_services(std::move(services))
{
}

std::optional<ServiceConfig> ServiceConfig::fromFile(const std::string& path, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the services file " + path;
        return std::nullopt;
    }
    const json document = json::parse(file, nullptr, false);
    if (document.is_discarded()) {
        *error = "the services file " + path + " is not valid JSON";
        return std::nullopt;
    }
    // Made absolute first, because a bare file name has an empty parent path. With "/srv" as the
    // working directory, "services.json" gives "/srv".
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    return fromJson(document, folder.string(), error);
}

std::optional<ServiceConfig> ServiceConfig::fromJson(const json& document, const std::string& baseDir,
                                                     std::string* error)
{
    const auto services = document.is_object() ? document.find("services") : document.end();
    if (!document.is_object() || services == document.end() || !services->is_array() || services->empty()) {
        *error = "the configuration needs a non-empty \"services\" array";
        return std::nullopt;
    }
    std::vector<ServiceDefinition> definitions;
    std::set<std::string> ids;
    for (const json& service : *services) {
        auto definition = readService(service, baseDir, error);
        if (!definition)
            return std::nullopt;
        // Must come before the move below, which empties the definition; the set keeps its own
        // copy of the id.
        if (!ids.insert(definition->id).second) {
            *error = "service id \"" + definition->id + "\" appears twice";
            return std::nullopt;
        }
        definitions.push_back(std::move(*definition));
    }
    return ServiceConfig(std::move(definitions));
}

// Ids loaded through fromJson are unique, so the first match is the only one.
const ServiceDefinition* ServiceConfig::find(const std::string& serviceId) const
{
    for (const ServiceDefinition& service : m_services) {
        if (service.id == serviceId)
            return &service;
    }
    return nullptr;
}
