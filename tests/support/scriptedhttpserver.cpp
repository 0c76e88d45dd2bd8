#include "scriptedhttpserver.h"

#include <chrono>
#include <stdexcept>

int serveOnLoopback(httplib::Server& server, std::thread& thread)
{
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

ScriptedHttpServer::ScriptedHttpServer()
{
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    m_server.Get(".*", handler);
    m_server.Post(".*", handler);
    m_server.Put(".*", handler);
    m_server.Delete(".*", handler);
    m_port = serveOnLoopback(m_server, m_thread);
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server.stop();
    m_thread.join();
}

void ScriptedHttpServer::on(const std::string& method, const std::string& path, Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[method + " " + path] = std::move(answer);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t ScriptedHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

std::string ScriptedHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

void ScriptedHttpServer::handle(const httplib::Request& request, httplib::Response& response)
{
    Answer answer;
    answer.status = 404;
    answer.body = "not scripted";
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string target = request.target.empty() ? request.path : request.target;
        m_requests.push_back({request.method, target, request.body, request.headers});
        auto found = m_answers.find(request.method + " " + request.path);
        if (found == m_answers.end() && request.method == "HEAD")
            found = m_answers.find("GET " + request.path);
        if (found != m_answers.end())
            answer = found->second;
        if (answer.delayMs > 0)
            m_stopping.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this] { return m_stopped; });
    }
    response.status = answer.status;
    for (const auto& header : answer.headers)
        response.set_header(header.first.c_str(), header.second);
    // cpp-httplib gzips "application/json" for clients that accept it, which
    // drops Content-Length; with a charset parameter the body goes as is.
    std::string contentType = "application/json;charset=utf-8";
    auto type = answer.headers.find("Content-Type");
    if (type != answer.headers.end())
        contentType = type->second;
    response.set_content(answer.body, contentType.c_str());
}
