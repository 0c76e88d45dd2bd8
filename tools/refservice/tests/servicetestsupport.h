#pragma once

#include "refserver.h"
#include "requesthandler.h"
#include "serviceconfig.h"
#include "tokenstore.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A folder of its own under the system's temp folder, removed with
// everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A clock the test moves by hand, for token lifetimes.
class ManualClock
{
public:
    std::chrono::steady_clock::time_point now() const;
    void advance(std::chrono::seconds by);
    TokenStore::Clock function();

private:
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
};

// The demo service on a fresh demo database, driven without HTTP: requests
// go straight to the RequestHandler.
class DemoService
{
public:
    explicit DemoService(std::chrono::seconds tokenLifetime = std::chrono::seconds(3600),
                         RequestHandler::Options options = {});

    const std::string& databasePath() const { return m_databasePath; }
    ManualClock& clock() { return m_clock; }
    RequestHandler& handler() { return *m_handler; }

    std::string login(const std::string& clientType = "app", const std::string& serviceId = "demo");
    nlohmann::json call(const std::string& method, const std::string& path, const std::string& body = {},
                        const std::string& token = {});
    // POST /demo/app/<operation> with a token of "app".
    nlohmann::json operation(const std::string& name, const nlohmann::json& body);

    // A count straight from the file, past the service.
    long long countRows(const std::string& table) const;

private:
    TempDir m_dir;
    std::string m_databasePath;
    ManualClock m_clock;
    std::unique_ptr<ServiceConfig> m_config;
    std::unique_ptr<TokenStore> m_tokens;
    std::unique_ptr<RequestHandler> m_handler;
    std::string m_appToken;
};

// A RefServer for a DemoService on 127.0.0.1 with a free port, served on a
// thread of its own until destruction; it keeps the log lines it wrote.
class RunningServer
{
public:
    explicit RunningServer(DemoService& service, size_t maxBodyBytes = 1024 * 1024);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    int port() const { return m_port; }
    std::unique_ptr<httplib::Client> client() const;
    // Stops the server once its requests are answered; the destructor's too.
    void stop();
    // A request's line is written just after its answer: complete after stop().
    std::vector<std::string> logLines() const;

private:
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log;
    std::unique_ptr<RefServer> m_server;
    int m_port = -1;
    std::thread m_thread;
};

// The refservice binary run as a child process with the given arguments
// (its standard error goes to a file); killed at destruction if it still
// runs.
class ServiceProcess
{
public:
    explicit ServiceProcess(const std::vector<std::string>& arguments, const std::string& stderrFile);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The first line the service printed, waited for up to the timeout.
    std::string firstLine(std::chrono::milliseconds timeout);
    void sendSignal(int signal);
    // The exit status, or nothing when it has not ended within the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    int m_pid = -1;
    int m_stdout = -1;
    bool m_exited = false;
};

// The answer of an HTTP exchange parsed as JSON (discarded when it is not).
nlohmann::json parseAnswer(const httplib::Result& result);
