/*
 * Wraps a cpp-httplib server: GET, POST, PUT, DELETE and PATCH requests on any path go through
 * serve() to the RequestHandler, whose reply is copied into the response. Two thread-local values
 * carry the start time and service code to logRequest(), which relies on a request staying on one
 * worker thread. bind() comes before run(), and atomic flags settle between run() and stop()
 * whether the listening loop starts and who ends it.
 */
#include "refserver.h"

#include "requesthandler.h"

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Per worker thread: when the request in hand arrived and the code it got.
thread_local std::optional<Clock::time_point> t_requestStart;
// Stays empty when a request never gets as far as serve().
thread_local std::optional<int> t_serviceCode;

// With a charset parameter cpp-httplib leaves the body uncompressed, so it
// keeps its Content-Length.
const char* const kJsonType = "application/json; charset=utf-8";

// A decoded path may hold any byte; the log gets printable text only.
std::string printable(const std::string& text)
{
    // The backslash is escaped too, so that a real line feed, logged as \x0a, differs from those
    // four characters typed in a path, logged as \x5cx0a. Bytes from 0x80 up pass unchanged, which
    // keeps UTF-8 readable.
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            // Backslash, x, two hex digits and the closing null make five.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The message is joined in without JSON escaping, so a text added here must hold no quote,
// backslash or control character.
std::string httpErrorBody(int status)
{
    const char* message = "HTTP error";
    switch (status) {
    case 400:
        message = "bad request";
        break;
    case 413:
        message = "request body too large";
        break;
    case 414:
        message = "request path too long";
        break;
    case 500:
        message = "internal server error";
        break;
    default:
        break;
    }
    return "{\"code\":" + std::to_string(status) + ",\"message\":\"" + message + "\"}";
}

std::unique_ptr<httplib::Server> makeServer(const TlsFiles& tls)
{
    if (tls.enabled())
        return std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.privateKey.c_str());
    return std::make_unique<httplib::Server>();
}

} // namespace

RefServer::RefServer(RequestHandler& handler, size_t maxBodyBytes, LogSink log, const TlsFiles& tls)
    : m_handler(handler)
    , m_log(std::move(log))
    , m_server(makeServer(tls))
{
    m_server->set_payload_max_length(maxBodyBytes);
    // An idle kept-alive connection holds a worker thread, and a shutdown
    // waits for it: keep that short.
    m_server->set_keep_alive_timeout(1);
    m_server->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        t_requestStart = Clock::now();
        t_serviceCode.reset();
        // Unhandled lets the request go on to the routes below.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        this->serve(request, response);
    };
    m_server->Get(".*", serve);
    m_server->Post(".*", serve);
    m_server->Put(".*", serve);
    m_server->Delete(".*", serve);
    m_server->Patch(".*", serve);
    // Answers cpp-httplib makes itself (413, 400, ...) get a JSON body too.
    m_server->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
        // A body that serve() wrote for an error status is kept as it is.
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_content(httpErrorBody(response.status), kJsonType);
        return httplib::Server::HandlerResponse::Handled;
    }));
    m_server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        logRequest(request, response);
    });
}

int RefServer::bind(const std::string& address, int port)
{
    if (port == 0)
        return m_server->bind_to_any_port(address);
    return m_server->bind_to_port(address, port) ? port : -1;
}

bool RefServer::run()
{
    // Set before m_stopRequested is read, while stop() writes and reads the two the other way
    // round. At least one side therefore sees the other: run() skips listening, or stop() goes on
    // to end it.
    m_runStarted = true;
    bool served = true;
    if (!m_stopRequested)
        served = m_server->listen_after_bind();
    // Also releases a stop() that is waiting for a server which never began to listen, because
    // that failed or was skipped.
    m_runFinished = true;
    return served;
}

void RefServer::stop()
{
    m_stopRequested = true;
    // Delays are cut short first, since run() returns only after the requests in progress are
    // answered.
    m_handler.cancelDelays();
    // With no run() to end, m_stopRequested is enough: a later run() returns true without
    // listening.
    if (!m_runStarted)
        return;
    // A second caller arriving meanwhile waits here until the first has finished.
    std::call_once(m_stopOnce, [this] {
        // run() may be between its check and the listening loop; the server
        // can only be stopped once it runs, and only once.
        while (!m_runFinished && !m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!m_runFinished)
            m_server->stop();
    });
}

RefServer::LogSink RefServer::standardErrorLog()
{
    return [](const std::string& line) {
        // One mutex for all sinks made here, so lines from several worker threads do not mix.
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
}

void RefServer::serve(const httplib::Request& request, httplib::Response& response)
{
    HttpRequest in;
    in.method = request.method;
    in.path = request.path;
    in.token = request.get_header_value("Token");
    in.body = request.body;
    const HttpReply reply = m_handler.handle(in);
    // Put aside for logRequest(), which is handed only the request and the response.
    t_serviceCode = reply.serviceCode;
    response.status = reply.status;
    if (!reply.allow.empty())
        response.set_header("Allow", reply.allow);
    response.set_content(reply.body, kJsonType);
}

void RefServer::logRequest(const httplib::Request& request, const httplib::Response& response)
{
    if (!m_log)
        return;
    std::ostringstream line;
    line << request.method << ' ' << printable(request.path) << ' ' << response.status;
    if (t_serviceCode && response.status == 200)
        line << " code=" << *t_serviceCode;
    if (t_requestStart) {
        const std::chrono::duration<double, std::milli> took = Clock::now() - *t_requestStart;
        line << ' ' << std::fixed << std::setprecision(1) << took.count() << " ms";
    }
    // Worker threads are reused: without this, a request refused before the pre-routing handler
    // would be logged with the start time of the one before it.
    t_requestStart.reset();
    t_serviceCode.reset();
    m_log(line.str());
}
