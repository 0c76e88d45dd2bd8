/*
 * Runs the service for tests at three levels: called directly in the test process, behind a real
 * HTTP server on a loopback port, and as a child process. DemoService makes a database in a fresh
 * temp folder and builds the configuration, the token store and the request handler on it, in that
 * order. RunningServer serves that same handler on its own thread, so a token from a direct login
 * also works over HTTP, and the DemoService must outlive it. ServiceProcess shares none of this
 * and is followed through its standard output, signals and exit status.
 */
#include "servicetestsupport.h"

#include "database.h"
#include "demodatabase.h"
#include "statement.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <stdexcept>

TempDir::TempDir()
{
    // mkdtemp writes the name it chose over the six X characters, so the pattern has to be a
    // string that can be changed, and it holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "refservice-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temp folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports a failure there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::chrono::steady_clock::time_point ManualClock::now() const
{
    // The lock is needed because a server thread may read the time while the test moves it.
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
    // The function keeps a pointer to this clock, so the clock must outlive the token store.
    // DemoService declares the clock before the store, and so destroys it after.
    return [this] { return now(); };
}

DemoService::DemoService(std::chrono::seconds tokenLifetime, RequestHandler::Options options)
    : m_databasePath(m_dir.file("demo.sqlite"))
{
    std::string error;
    if (!DemoDatabase::ensure(m_databasePath, 5000, options.sqliteMaxLength, &error))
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
    // Throws on a refused login, so a test that needs a token stops here with the answer as the
    // reason and does not go on with an empty one.
    if (!answer.contains("token"))
        throw std::runtime_error("login failed: " + answer.dump());
    return answer["token"].get<std::string>();
}

nlohmann::json DemoService::call(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& token)
{
    const HttpReply reply = m_handler->handle(HttpRequest{method, path, token, body});
    // With exceptions turned off, a body that is not JSON gives a discarded value, which the
    // caller can test for.
    return nlohmann::json::parse(reply.body, nullptr, false);
}

nlohmann::json DemoService::operation(const std::string& name, const nlohmann::json& body)
{
    // The first call logs in and later calls reuse that token. It is not renewed, so a test that
    // moves the clock past the token's lifetime gets the answers for an expired token from then
    // on.
    if (m_appToken.empty())
        m_appToken = login("app");
    return call("POST", "/demo/app/" + name, body.dump(), m_appToken);
}

long long DemoService::countRows(const std::string& table) const
{
    Database database(m_databasePath, Database::OpenMode::ExistingFile, 5000);
    Database::ServiceScope scope(database);
    // A table name cannot be bound as a parameter, so it is put into the text of the statement.
    Statement count(database, "SELECT count(*) FROM " + table);
    if (count.prepareResult() != SQLITE_OK || sqlite3_step(count.handle()) != SQLITE_ROW)
        throw std::runtime_error("cannot count " + table + ": " + database.errorMessage());
    return sqlite3_column_int64(count.handle(), 0);
}

RunningServer::RunningServer(DemoService& service, size_t maxBodyBytes)
{
    // The server calls this from the threads that handle requests, so the log needs its lock.
    m_server = std::make_unique<RefServer>(service.handler(), maxBodyBytes, [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log.push_back(line);
    });
    // Port 0 asks the system for a free port. Binding before the thread starts means the port is
    // known, and a failure can be thrown, while there is no thread to join yet.
    m_port = m_server->bind("127.0.0.1", 0);
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    m_thread = std::thread([this] { m_server->run(); });
}

RunningServer::~RunningServer()
{
    stop();
}

void RunningServer::stop()
{
    m_server->stop();
    // A test may stop the server early and the destructor then does so again; the second time
    // there is no thread left to join.
    if (m_thread.joinable())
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

ServiceProcess::ServiceProcess(const std::vector<std::string>& arguments, const std::string& stderrFile)
{
    int pipeEnds[2];
    // Close-on-exec keeps the child from inheriting the two pipe ends themselves. The copy that
    // adddup2 makes as its standard output does not carry the flag and stays open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{REFSERVICE_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of the list above, which must not change until the
    // process is started. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, REFSERVICE_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the writing end must be closed, or reading would never see the end of
    // the output after the child has gone.
    close(pipeEnds[1]);
    m_stdout = pipeEnds[0];
    if (spawned != 0) {
        // The destructor does not run for an object whose constructor throws, so the reading end
        // is closed by hand.
        close(m_stdout);
        throw std::runtime_error("cannot start " REFSERVICE_BINARY);
    }
}

ServiceProcess::~ServiceProcess()
{
    // A process that was already waited for must not be signalled, since the system may have given
    // its number to another one. Otherwise it is killed and then waited for, so that no zombie is
    // left.
    if (!m_exited) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    close(m_stdout);
}

std::string ServiceProcess::firstLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    char c = 0;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{m_stdout, POLLIN, 0};
        // The time left is worked out anew for each byte, so the timeout covers the whole line.
        // When it runs out, what has been read so far is returned.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return line;
        // Reading byte by byte takes nothing past the end of the line. A closed output ends the
        // line as well, which gives an empty string if nothing was printed.
        if (read(m_stdout, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

void ServiceProcess::sendSignal(int signal)
{
    kill(m_pid, signal);
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        // WNOHANG makes this return 0 at once while the child still runs, and the loop asks again
        // every 10 milliseconds until the deadline.
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // The child's number is free for reuse from here on, so the destructor has to know
            // that it must not kill it.
            m_exited = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
