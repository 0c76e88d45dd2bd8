#pragma once

#include "net/curlhandles.h"

#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

// Drives one libcurl easy handle on the calling thread, with a multi handle
// of its own, in one of two ways:
// - from the thread's Qt event loop: a socket notifier per socket libcurl
//   watches and one timer for libcurl's deadlines, so that the thread's
//   other events go on while the transfer runs;
// - without Qt (a host without a Qt application object): Poll() waits in
//   libcurl for the sockets, a step at a time.
// Every callback of the transfer (body, head, progress) runs on this thread
// and nothing of the transfer runs anywhere else.
//
// The multi handle holds the transfer's only connection: destroying the
// driver (or Stop) closes exactly that connection and nothing else of the
// process.
class CurlDriver
{
public:
    // done: called once, inside the event loop, when libcurl has finished
    // the transfer, with its result.
    enum class Wait {
        InEventLoop, // the thread runs a Qt event loop while it waits
        InLibcurl,   // the thread waits in Poll
    };

    CurlDriver(Wait wait, std::function<void(CURLcode)> done);
    ~CurlDriver();
    CurlDriver(const CurlDriver&) = delete;
    CurlDriver& operator=(const CurlDriver&) = delete;

    // Starts the transfer; false when libcurl refused it.
    bool Start(CURL* easy);
    // Ends the transfer where it stands and closes its connection; done is
    // not called for it. Never call it from inside a callback of the
    // transfer: end there by returning the callback's error value.
    void Stop();
    // True when the transfer ended because memory for watching it, or for
    // libcurl to move it on in the event loop, could not be had (done then
    // reports CURLE_OUT_OF_MEMORY).
    bool RanOutOfMemory() const { return m_cannotWatch; }
    // Waits in libcurl up to ms milliseconds for the transfer to move on,
    // and moves it on (Wait::InLibcurl only).
    void Poll(int ms);

private:
    struct Watch;
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* driver, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* driver);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void reportDone();

    // Owned from the first line of the constructor: a constructor that
    // throws later (no memory for the timer) still releases it, and the
    // socket pair libcurl made for it.
    CurlHandles::Multi m_multi;
    CURL* m_easy = nullptr; // while it is in m_multi
    bool m_cannotWatch = false; // a notifier, the timer or libcurl's memory could not be had
    std::function<void(CURLcode)> m_done;
    std::unique_ptr<QTimer> m_timer; // libcurl's deadlines, in the event loop
    std::map<curl_socket_t, std::unique_ptr<Watch>> m_watches;
    // Notifiers of sockets libcurl no longer watches: disabled, and deleted
    // with the driver (one may be the notifier whose signal is running).
    std::vector<std::unique_ptr<Watch>> m_retired;
};
