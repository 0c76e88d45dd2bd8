#include "net/curldriver.h"

#include <QSocketNotifier>

#include <utility>

struct CurlDriver::Watch
{
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;

    void disable()
    {
        if (read)
            read->setEnabled(false);
        if (write)
            write->setEnabled(false);
    }
};

CurlDriver::CurlDriver(Wait wait, std::function<void(CURLcode)> done)
    : m_multi(curl_multi_init())
    , m_done(std::move(done))
{
    if (!m_multi || wait == Wait::InLibcurl)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);
}

CurlDriver::~CurlDriver()
{
    Stop();
    // Before the notifiers go: libcurl may still tell of its sockets.
    m_multi.reset();
}

bool CurlDriver::Start(CURL* easy)
{
    if (!m_multi || curl_multi_add_handle(m_multi.get(), easy) != CURLM_OK)
        return false;
    m_easy = easy;
    if (m_cannotWatch) {
        Stop();
        return false;
    }
    return true;
}

void CurlDriver::Stop()
{
    if (m_timer)
        m_timer->stop();
    if (m_easy) {
        CURL* const easy = std::exchange(m_easy, nullptr);
        curl_multi_remove_handle(m_multi.get(), easy);
    }
    for (auto& watch : m_watches) {
        watch.second->disable();
        m_retired.push_back(std::move(watch.second));
    }
    m_watches.clear();
}

// Nothing may leave a libcurl callback: memory that runs short for a
// notifier or a timer ends the transfer instead (reported once libcurl has
// returned).
int CurlDriver::onSocket(CURL*, curl_socket_t socket, int what, void* driver, void*)
{
    CurlDriver* const self = static_cast<CurlDriver*>(driver);
    try {
        self->watch(socket, what);
        return 0;
    } catch (...) {
        self->m_cannotWatch = true;
        return -1;
    }
}

// libcurl's deadline changed. The transfer is never driven from here
// (libcurl may be in the middle of its own work): a zero timeout runs it
// from the event loop at once.
int CurlDriver::onTimer(CURLM*, long timeoutMs, void* driver)
{
    CurlDriver* const self = static_cast<CurlDriver*>(driver);
    try {
        if (timeoutMs < 0)
            self->m_timer->stop();
        else
            self->m_timer->start(static_cast<int>(timeoutMs));
        return 0;
    } catch (...) {
        self->m_cannotWatch = true;
        return -1;
    }
}

void CurlDriver::watch(curl_socket_t socket, int what)
{
    auto found = m_watches.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (found != m_watches.end()) {
            found->second->disable();
            m_retired.push_back(std::move(found->second));
            m_watches.erase(found);
        }
        return;
    }
    if (found == m_watches.end())
        found = m_watches.emplace(socket, std::make_unique<Watch>()).first;
    Watch& entry = *found->second;
    const auto follow = [this, socket](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type,
                                       int event, bool wanted) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = std::make_unique<QSocketNotifier>(socket, type);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, socket, event] { act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    follow(entry.read, QSocketNotifier::Read, CURL_CSELECT_IN, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    follow(entry.write, QSocketNotifier::Write, CURL_CSELECT_OUT, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void CurlDriver::act(curl_socket_t socket, int events)
{
    if (!m_easy)
        return;
    int running = 0;
    // A transfer that libcurl could not move on for want of memory may have
    // nothing left to watch and no deadline: no event would come for it
    // before the call's timeout.
    if (curl_multi_socket_action(m_multi.get(), socket, events, &running) == CURLM_OUT_OF_MEMORY)
        m_cannotWatch = true;
    reportDone();
}

void CurlDriver::Poll(int ms)
{
    if (!m_easy)
        return;
    int running = 0;
    curl_multi_perform(m_multi.get(), &running);
    reportDone();
    if (!m_easy)
        return;
    curl_multi_poll(m_multi.get(), nullptr, 0, ms, nullptr);
    curl_multi_perform(m_multi.get(), &running);
    reportDone();
}

void CurlDriver::reportDone()
{
    if (m_cannotWatch && m_easy) {
        Stop();
        if (m_done)
            m_done(CURLE_OUT_OF_MEMORY);
        return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != m_easy)
            continue;
        const CURLcode result = message->data.result;
        Stop();
        if (m_done)
            m_done(result);
        return;
    }
}
