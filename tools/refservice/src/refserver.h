#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

class RequestHandler;

// The HTTP side of the service: cpp-httplib on one address, every request
// handed to the RequestHandler, one log line per request (method, path,
// status, service code, duration; never a header, so never a token).
class RefServer
{
public:
    using LogSink = std::function<void(const std::string& line)>;

    RefServer(RequestHandler& handler, size_t maxBodyBytes, LogSink log);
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
    httplib::Server m_server;
    std::atomic<bool> m_runStarted{false};
    std::atomic<bool> m_runFinished{false};
    std::atomic<bool> m_stopRequested{false};
    std::once_flag m_stopOnce;
};
