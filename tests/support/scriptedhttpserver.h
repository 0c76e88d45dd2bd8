#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Binds the server to a free port on 127.0.0.1 and serves it on the given
// thread; returns the port once the server accepts connections. Throws
// std::runtime_error when no port binds. The owner stops the server and
// joins the thread.
int serveOnLoopback(httplib::Server& server, std::thread& thread);

// An HTTP/1.1 server on 127.0.0.1 (a free port) on its own thread. A test
// scripts the answer per method and path and reads back every request the
// server received. Unscripted requests get 404.
class ScriptedHttpServer
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
        std::multimap<std::string, std::string> headers;
        int delayMs = 0; // wait before answering; cut short when the server stops
    };

    struct Request
    {
        std::string method;
        std::string path; // as received, with its query
        std::string body;
        httplib::Headers headers;
        // Carried the credentials demanded (true when none are demanded);
        // a request without them got only the challenge.
        bool authorized = true;

        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
        std::string header(const std::string& name) const
        {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // path is compared with the request's path without its query.
    void on(const std::string& method, const std::string& path, Answer answer);

    // HTTP authentication schemes a server can demand (RFC 7617, RFC 7616
    // with qop "auth").
    enum class Challenge { Basic, DigestMd5, DigestSha256 };
    // From now on every request must carry these credentials in the
    // scheme's Authorization header; any other gets 401 with the scheme's
    // WWW-Authenticate challenge instead of its answer.
    void demandCredentials(Challenge challenge, const std::string& user, const std::string& password);

    std::vector<Request> requests() const;
    size_t requestCount() const;
    int port() const { return m_port; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>/"

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    bool authorized(const httplib::Request& request) const;
    std::string challengeHeader() const;

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    std::map<std::string, Answer> m_answers; // key: "METHOD path"
    std::vector<Request> m_requests;
    bool m_demandsCredentials = false;
    Challenge m_challenge = Challenge::Basic;
    std::string m_user;
    std::string m_password;
};
