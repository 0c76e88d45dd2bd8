#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class RequestHandler;

// The PEM files of the certificate (with its chain) and the private key that
// HTTPS is served with; both empty for plain HTTP.
struct TlsFiles
{
    std::string certificate;
    std::string privateKey;

    bool enabled() const { return !certificate.empty(); }
};

// The HTTP side of the service: cpp-httplib on one address, over TLS when
// given its files, every request handed to the RequestHandler, one log line
// per request (method, path, status, service code, duration; never a
// header, so never a token).
class RefServer
{
public:
    using LogSink = std::function<void(const std::string& line)>;

    RefServer(RequestHandler& handler, size_t maxBodyBytes, LogSink log, const TlsFiles& tls = TlsFiles());

    // False when the TLS files could not be read or do not belong together.
    bool isValid() const { return m_server->is_valid(); }
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    // Binds and starts listening; port 0 takes a free port. The port bound,
    // or -1. Connections made from here on wait until run() accepts them.
    int bind(const std::string& address, int port);

    // Serves until stop(); returns once the requests in progress are answered.
    bool run();

    // From any thread, any number of times, before or during run().
    void stop();

    // A log sink that writes each line to standard error.
    static LogSink standardErrorLog();

private:
    void serve(const httplib::Request& request, httplib::Response& response);
    void logRequest(const httplib::Request& request, const httplib::Response& response);

    RequestHandler& m_handler;
    LogSink m_log;
    std::unique_ptr<httplib::Server> m_server;
    std::atomic<bool> m_runStarted{false};
    std::atomic<bool> m_runFinished{false};
    std::atomic<bool> m_stopRequested{false};
    std::once_flag m_stopOnce;
};
