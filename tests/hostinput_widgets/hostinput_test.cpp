// Input that reaches a host window while a database call waits, injected
// through Qt's platform layer as a windowing system delivers it: queued in
// the window system event queue and handed out by the event dispatcher of
// the loop that runs. Each call either lets it through during the wait or
// holds it back until the call has returned; held back, it still arrives.
//
// No clock decides anything. Right after the input the test queues a
// marker (an expose event for a region no one else exposes). The queue is
// handed out in order, input events skipped only where input is held back,
// so when the marker arrives the input has either arrived before it or been
// held back. Only then does the service answer.
#include "dovEdIdeZerOrurovazo.h"
#include "scriptedhttpserver.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QGuiApplication>
#include <QExposeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>
#include <qpa/qwindowsysteminterface.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr char kAnswer[] = R"({"code":0,"message":"","data":[{"name":"张三"}]})";
constexpr char kRequestBody[] = R"({"sql":"select name from t"})";

// A service that answers the address probe at once and holds the answer to
// every operation until the test opens its gate: the call waits exactly as
// long as the test needs, however busy the machine is.
class GatedService
{
public:
    GatedService()
    {
        m_server.Get("/getserverlist", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("[]", "application/json;charset=utf-8");
        });
        m_server.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_opened.wait(lock, [this] { return m_open; });
            // With a charset parameter cpp-httplib sends the body as it is.
            response.set_content(kAnswer, "application/json;charset=utf-8");
        });
        m_port = serveOnLoopback(m_server, m_thread);
    }

    ~GatedService()
    {
        open();
        m_server.stop();
        m_thread.join();
    }

    GatedService(const GatedService&) = delete;
    GatedService& operator=(const GatedService&) = delete;

    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// The host's window: it records every key and mouse button event it gets,
// and whether the library call had returned by then.
class HostWindow : public QWidget
{
public:
    struct Arrival
    {
        QEvent::Type type;
        bool afterReturn;
    };

    std::vector<Arrival> arrivals;
    bool callReturned = false;

protected:
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            arrivals.push_back({event->type(), callReturned});
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
};

const QRegion kMarkerRegion(QRect(3, 5, 7, 11));

// Opens the gate when the marker reaches the window.
class MarkerWatch : public QObject
{
public:
    MarkerWatch(QWindow* window, GatedService& service) : m_service(service) { window->installEventFilter(this); }

    bool seen = false;

protected:
    // Qt 6 deprecates an expose event's region for painting; the marker
    // only compares it.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QExposeEvent*>(event)->region() == kMarkerRegion) {
            seen = true;
            m_service.open();
        }
        return false;
    }
    QT_WARNING_POP

private:
    GatedService& m_service;
};

using Async = QWindowSystemInterface::AsynchronousDelivery;

struct Input
{
    const char* name;
    void (*inject)(QWindow* window);
    QEvent::Type press;
    QEvent::Type release;
};

void typeKey(QWindow* window)
{
    QWindowSystemInterface::handleKeyEvent<Async>(window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier,
                                                  QStringLiteral("a"));
    QWindowSystemInterface::handleKeyEvent<Async>(window, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier,
                                                  QStringLiteral("a"));
}

void clickMouse(QWindow* window)
{
    const QPointF local(10, 10);
    const QPointF global = window->mapToGlobal(local.toPoint());
    QWindowSystemInterface::handleMouseEvent<Async>(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                    QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<Async>(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                    QEvent::MouseButtonRelease);
}

const Input kInputs[] = {
    {"Key", typeKey, QEvent::KeyPress, QEvent::KeyRelease},
    {"MouseClick", clickMouse, QEvent::MouseButtonPress, QEvent::MouseButtonRelease},
};

struct Call
{
    const char* name;
    int (*run)(char* buffer, int size, QWidget* host);
    bool inputDuringWait;
};

const Call kCalls[] = {
    {"DBDoInterface",
     [](char* buffer, int size, QWidget*) { return DBDoInterface("svc", "app", "tok", 1, kRequestBody, buffer, size); },
     false},
    {"DBDoInterfaceExHoldingBack",
     [](char* buffer, int size, QWidget*) {
         return DBDoInterfaceEx("svc", "app", "tok", 1, kRequestBody, buffer, size, true);
     },
     false},
    {"DBDoInterfaceExLettingThrough",
     [](char* buffer, int size, QWidget*) {
         return DBDoInterfaceEx("svc", "app", "tok", 1, kRequestBody, buffer, size, false);
     },
     true},
    {"DBDoProgressInterface",
     [](char* buffer, int size, QWidget* host) {
         return DBDoProgressInterface("svc", "app", "tok", 1, kRequestBody, buffer, size, host, nullptr);
     },
     false},
};

DOVED_PRINT_AS_NAME(Call)
DOVED_PRINT_AS_NAME(Input)

using Case = std::tuple<Call, Input>;

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

class HostInputDuringWait : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(HostInputDuringWait, ArrivesDuringTheWaitOnlyWhenLetThrough)
{
    const Call& call = std::get<0>(GetParam());
    const Input& input = std::get<1>(GetParam());
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));

    GatedService service;
    ASSERT_EQ(DBInit(service.baseUrl().c_str()), 0);
    HostWindow host;
    host.resize(200, 100);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QWindow* window = host.windowHandle();
    MarkerWatch marker(window, service);

    // Handed out by the call's wait, the first event loop to run from here.
    QTimer::singleShot(0, &host, [&input, window] {
        input.inject(window);
        QWindowSystemInterface::handleExposeEvent<Async>(window, kMarkerRegion);
    });
    std::vector<char> buffer(4096, '\0');
    const int result = call.run(buffer.data(), static_cast<int>(buffer.size()), &host);
    host.callReturned = true;

    EXPECT_EQ(result, 0) << TestUtil::lastError().text;
    EXPECT_STREQ(buffer.data(), kAnswer);
    EXPECT_TRUE(marker.seen);
    // Held-back input comes out of the queue once the host's own loop runs.
    EXPECT_TRUE(QTest::qWaitFor([&host] { return host.arrivals.size() >= 2; }));
    ASSERT_EQ(host.arrivals.size(), 2u);
    EXPECT_EQ(host.arrivals[0].type, input.press);
    EXPECT_EQ(host.arrivals[1].type, input.release);
    for (const HostWindow::Arrival& arrival : host.arrivals)
        EXPECT_EQ(arrival.afterReturn, !call.inputDuringWait)
            << (call.inputDuringWait ? "held back although the call lets input through"
                                     : "let through although the call holds input back");
}

INSTANTIATE_TEST_SUITE_P(Calls, HostInputDuringWait,
                         ::testing::Combine(::testing::ValuesIn(kCalls), ::testing::ValuesIn(kInputs)), caseName);
