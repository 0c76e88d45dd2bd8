#pragma once

#include "generatedbody.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback TCP listener that reads each request (head and a body of its
// Content-Length) and then follows a script of raw steps: bytes sent at once
// or one byte at a time, bytes repeated without end, pauses, a reset or a
// plain close. It produces the
// answers a well-behaved HTTP server never gives. Connections are served one
// after the other; the first `healthyFirst` get a plain empty 200 answer, so
// that a client's address probe passes before the misbehaviour starts.
class MisbehavingServer
{
public:
    // Holds a script at a WaitFor step until the test opens it.
    class Gate
    {
    public:
        void open() { m_open = true; }
        bool isOpen() const { return m_open; }

    private:
        std::atomic<bool> m_open{false};
    };

    struct Step
    {
        enum Kind { Send, SendBytewise, Fill, Repeat, Generate, Pause, AwaitPeerEnd, Reset, Close, Receive, WaitFor } kind = Send;
        std::string bytes;   // Send, SendBytewise, Repeat
        int delayMs = 0;     // Pause; SendBytewise: after each byte
        char fill = 0;       // Fill: this byte ...
        size_t count = 0;    // ... this many times
        std::shared_ptr<const GeneratedBody::Shape> body; // Generate
        std::shared_ptr<const Gate> gate;                 // WaitFor
    };
    using Script = std::vector<Step>;

    static Step send(std::string bytes) { return {Step::Send, std::move(bytes), 0, 0, 0, nullptr, nullptr}; }
    static Step sendBytewise(std::string bytes, int delayMs) { return {Step::SendBytewise, std::move(bytes), delayMs, 0, 0, nullptr, nullptr}; }
    static Step fill(char byte, size_t count) { return {Step::Fill, {}, 0, byte, count, nullptr, nullptr}; }
    // The bytes again and again, as fast as the peer takes them, until the
    // peer closes the connection or the server stops: a head or a chunk
    // line that never ends.
    static Step repeat(std::string bytes) { return {Step::Repeat, std::move(bytes), 0, 0, 0, nullptr, nullptr}; }
    // A body of any size, made as it is sent (see GeneratedBody).
    static Step generate(GeneratedBody::Shape shape)
    {
        return {Step::Generate, {}, 0, 0, 0, std::make_shared<const GeneratedBody::Shape>(std::move(shape)), nullptr};
    }
    static Step pause(int ms) { return {Step::Pause, {}, ms, 0, 0, nullptr, nullptr}; }
    // Reads (and drops) whatever comes until the peer ends the connection,
    // and notes how it did (peerEndings).
    static Step awaitPeerEnd() { return {Step::AwaitPeerEnd, {}, 0, 0, 0, nullptr, nullptr}; }
    // Close with SO_LINGER 0: the peer sees a TCP reset.
    static Step reset() { return {Step::Reset, {}, 0, 0, 0, nullptr, nullptr}; }
    // Reads the next request on the same connection (recorded with the
    // others); the script ends when none comes.
    static Step receive() { return {Step::Receive, {}, 0, 0, 0, nullptr, nullptr}; }
    static Step waitFor(std::shared_ptr<const Gate> gate)
    {
        Step step{Step::WaitFor, {}, 0, 0, 0, nullptr, nullptr};
        step.gate = std::move(gate);
        return step;
    }

    explicit MisbehavingServer(Script script, size_t healthyFirst = 1);
    // One script per connection after the healthy ones, in order; the last
    // serves every connection after them.
    explicit MisbehavingServer(std::vector<Script> scripts, size_t healthyFirst = 1);
    ~MisbehavingServer();
    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    // Stops serving and closes the listener: later connections are refused.
    void stopListening();

    int port() const { return m_port; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>/"

    // Request line and headers of every request, in order of arrival.
    std::vector<std::string> requestHeads() const;
    // Requests that got the script (those after the healthy ones).
    size_t scriptedCount() const;
    // Scripts that have run to their end (the connection closed or reset).
    size_t completedCount() const;
    // Bytes of the request bodies, in order of arrival.
    std::vector<std::string> requestBodies() const;
    // How the peer ended each connection that awaited it, in order:
    // "closed" (an orderly close) or "reset"; waits until count are known,
    // up to limitMs (the server notes an end a moment after it came).
    std::vector<std::string> peerEndings(size_t count, int limitMs) const;

private:
    void serve();
    void answer(int connection, const Script& script);
    bool readRequest(int connection);
    // Appends the next bytes that arrive; false on close, error or stop.
    bool receiveMore(int connection, std::string& into);
    bool sendAll(int connection, const char* data, size_t size);
    // "closed", "reset" or "error"; empty when the server stopped first.
    std::string awaitPeerEnd(int connection);
    // Sleeps up to ms; false when the server is stopping.
    bool sleepFor(int ms);

    std::vector<Script> m_scripts;
    size_t m_healthyLeft;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    mutable std::condition_variable m_ended;
    std::vector<std::string> m_heads;
    std::vector<std::string> m_bodies;
    std::vector<std::string> m_peerEndings;
    size_t m_scripted = 0;
    size_t m_completed = 0;
};
