#include "servicetestsupport.h"

#include "database.h"
#include "demodatabase.h"
#include "statement.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "refservice-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temp folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::chrono::steady_clock::time_point ManualClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

void ManualClock::advance(std::chrono::seconds by)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now += by;
}

TokenStore::Clock ManualClock::function()
{
    return [this] { return now(); };
}

DemoService::DemoService(std::chrono::seconds tokenLifetime, RequestHandler::Options options)
    : m_databasePath(m_dir.file("demo.sqlite"))
{
    std::string error;
    if (!DemoDatabase::ensure(m_databasePath, 5000, &error))
        throw std::runtime_error("demo database: " + error);
    m_config = std::make_unique<ServiceConfig>(
        std::vector<ServiceDefinition>{DemoDatabase::serviceDefinition(m_databasePath)});
    m_tokens = std::make_unique<TokenStore>(tokenLifetime, m_clock.function());
    m_handler = std::make_unique<RequestHandler>(*m_config, *m_tokens, options);
}

std::string DemoService::login(const std::string& clientType, const std::string& serviceId)
{
    const nlohmann::json answer =
        call("POST", "/" + serviceId + "/" + clientType + "/login", R"({"clientIp":"127.0.0.1"})");
    if (!answer.contains("token"))
        throw std::runtime_error("login failed: " + answer.dump());
    return answer["token"].get<std::string>();
}

nlohmann::json DemoService::call(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& token)
{
    const HttpReply reply = m_handler->handle(HttpRequest{method, path, token, body});
    return nlohmann::json::parse(reply.body, nullptr, false);
}

nlohmann::json DemoService::operation(const std::string& name, const nlohmann::json& body)
{
    if (m_appToken.empty())
        m_appToken = login("app");
    return call("POST", "/demo/app/" + name, body.dump(), m_appToken);
}

long long DemoService::countRows(const std::string& table) const
{
    Database database(m_databasePath, Database::OpenMode::ExistingFile, 5000);
    Database::ServiceScope scope(database);
    Statement count(database, "SELECT count(*) FROM " + table);
    if (count.prepareResult() != SQLITE_OK || sqlite3_step(count.handle()) != SQLITE_ROW)
        throw std::runtime_error("cannot count " + table + ": " + database.errorMessage());
    return sqlite3_column_int64(count.handle(), 0);
}

RunningServer::RunningServer(DemoService& service, size_t maxBodyBytes)
{
    m_server = std::make_unique<RefServer>(service.handler(), maxBodyBytes, [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log.push_back(line);
    });
    m_port = m_server->bind("127.0.0.1", 0);
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    m_thread = std::thread([this] { m_server->run(); });
}

RunningServer::~RunningServer()
{
    m_server->stop();
    m_thread.join();
}

std::unique_ptr<httplib::Client> RunningServer::client() const
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    client->set_connection_timeout(std::chrono::seconds(5));
    client->set_read_timeout(std::chrono::seconds(20));
    return client;
}

std::vector<std::string> RunningServer::logLines() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
}

nlohmann::json parseAnswer(const httplib::Result& result)
{
    if (!result)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(result->body, nullptr, false);
}
