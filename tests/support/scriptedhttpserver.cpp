/*
 * Answers HTTP requests from a table that a test fills by method and path, and keeps a log of what
 * came in. The constructor routes all paths of the registered methods to `handle` and starts the
 * listener last. `handle` checks the credentials, logs the request and picks the answer under
 * `m_mutex`, then fills the response after letting the lock go. The test's thread reaches the
 * table, the credentials and the log through the same mutex. At destruction the stop flag is set
 * before the server is stopped, so that delayed answers end early.
 */
#include "scriptedhttpserver.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <chrono>
#include <stdexcept>

namespace {

constexpr char kRealm[] = "scripted";
constexpr char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

// The value of one parameter of an Authorization header ("name=value" or
// name="value"); empty when it is absent.
std::string authParameter(const std::string& header, const std::string& name)
{
    size_t at = 0;
    while ((at = header.find(name + "=", at)) != std::string::npos) {
        // The search can hit the tail of a longer name: `nonce=` is also found inside `cnonce=`,
        // where the character before it is a `c`, so that hit is passed over.
        const bool startsAParameter = at == 0 || header[at - 1] == ' ' || header[at - 1] == ',';
        at += name.size() + 1;
        if (!startsAParameter)
            continue;
        // A quoted value may contain commas, so it ends at the next quote. A bare one ends at the
        // next comma, or at the end of the header when none follows, since substr cuts an
        // oversized count.
        if (at < header.size() && header[at] == '"')
            return header.substr(at + 1, header.find('"', at + 1) - at - 1);
        return header.substr(at, header.find(',', at) - at);
    }
    return std::string();
}

std::string digestHash(const std::string& text, QCryptographicHash::Algorithm algorithm)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), algorithm).toHex().toStdString();
}

} // namespace

int serveOnLoopback(httplib::Server& server, std::thread& thread)
{
    // Binding before the thread starts makes the port known here and lets a failure throw while
    // there is no thread to join.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    // The thread holds a reference to the server, so the server must outlive it.
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

ScriptedHttpServer::ScriptedHttpServer()
{
    // The handler captures `this`, so the object must stay where it is while the server runs.
    // cpp-httplib also sends HEAD requests to the Get handlers.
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
        // The flag changes under the mutex, so a delayed handler either sees it before it waits or
        // is already waiting when the notification comes. Without the lock the wake-up could fall
        // between the two and be lost.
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
    // A second call for the same method and path replaces the earlier answer.
    m_answers[method + " " + path] = std::move(answer);
}

void ScriptedHttpServer::demandCredentials(Challenge challenge, const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_demandsCredentials = true;
    m_challenge = challenge;
    m_user = user;
    m_password = password;
}

// Reads the challenge without locking; `handle` calls it with `m_mutex` held.
std::string ScriptedHttpServer::challengeHeader() const
{
    if (m_challenge == Challenge::Basic)
        return std::string("Basic realm=\"") + kRealm + "\"";
    return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", nonce=\"" + kNonce + "\", algorithm="
        + (m_challenge == Challenge::DigestMd5 ? "MD5" : "SHA-256");
}

// Expects `m_mutex` to be held by the caller. Locking it again here would deadlock, as the mutex
// is not recursive.
bool ScriptedHttpServer::authorized(const httplib::Request& request) const
{
    if (!m_demandsCredentials)
        return true;
    const std::string header = request.get_header_value("Authorization");
    if (m_challenge == Challenge::Basic) {
        const QByteArray pair = QByteArray::fromStdString(m_user + ":" + m_password);
        // The whole header must match: user "a" with password "b" gives "Basic YTpi".
        return header == "Basic " + pair.toBase64().toStdString();
    }
    if (header.rfind("Digest ", 0) != 0)
        return false;
    const auto algorithm =
        m_challenge == Challenge::DigestMd5 ? QCryptographicHash::Md5 : QCryptographicHash::Sha256;
    const std::string target = request.target.empty() ? request.path : request.target;
    const std::string uri = authParameter(header, "uri");
    const std::string secret = digestHash(m_user + ":" + kRealm + ":" + m_password, algorithm);
    const std::string call = digestHash(request.method + ":" + uri, algorithm);
    // The response is H(H(user:realm:password):nonce:nc:cnonce:auth:H(method:uri)). The count and
    // client nonce come from the header as the client chose them; the comparison of `uri` with
    // `target` ties the hash to this very request, query included.
    const std::string expected = digestHash(secret + ":" + kNonce + ":" + authParameter(header, "nc") + ":"
                                                + authParameter(header, "cnonce") + ":auth:" + call,
                                            algorithm);
    return authParameter(header, "username") == m_user && authParameter(header, "nonce") == kNonce
        && authParameter(header, "qop") == "auth" && uri == target && authParameter(header, "response") == expected;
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
        const bool allowed = authorized(request);
        // Logged before the credentials are judged, so refused requests count in `requestCount`
        // too.
        m_requests.push_back({request.method, target, request.body, request.headers, allowed});
        if (!allowed) {
            response.status = 401;
            response.set_header("WWW-Authenticate", challengeHeader());
            response.set_content("authentication required", "text/plain;charset=utf-8");
            return;
        }
        // The lookup leaves the query out while the log keeps it: "/a?x=1" is answered by "GET
        // /a". A HEAD request without an entry of its own takes the GET answer.
        auto found = m_answers.find(request.method + " " + request.path);
        if (found == m_answers.end() && request.method == "HEAD")
            found = m_answers.find("GET " + request.path);
        if (found != m_answers.end())
            answer = found->second;
        // Waiting releases the mutex, so other requests and the test's calls go on meanwhile.
        // `answer` is a copy, so a call of `on` during the wait does not change it.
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
