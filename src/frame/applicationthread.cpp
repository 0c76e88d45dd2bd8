#include "frame/applicationthread.h"

#include "frame/processhooks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>

#include <clocale>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The progress callback's moment, as the engine's own ticker has it.
constexpr std::chrono::seconds kProgressAfter{2};

thread_local bool t_onLibraryThread = false;
// Set while a call of a host without Qt runs on the host's own thread.
thread_local bool t_withoutEventLoop = false;

// For the work of one call: the thread waits without Qt's event loops.
class WithoutEventLoop
{
public:
    WithoutEventLoop()
        : m_before(t_withoutEventLoop)
    {
        t_withoutEventLoop = true;
    }
    ~WithoutEventLoop() { t_withoutEventLoop = m_before; }
    WithoutEventLoop(const WithoutEventLoop&) = delete;
    WithoutEventLoop& operator=(const WithoutEventLoop&) = delete;

private:
    const bool m_before;
};

// One call at a time runs on the library's thread; the caller that holds
// it may call again from inside its wait (its progress callback does so on
// its own thread), and that call is served inside the outer one's wait.
std::recursive_mutex g_oneCall;
// The library's own application object, once its thread has made it.
std::atomic<QCoreApplication*> g_ownApplication{nullptr};
bool g_startFailed = false; // guarded by g_oneCall: a thread that failed once is not tried again

const QString& lateApplicationText()
{
    static const QString text = QStringLiteral(
        "宿主在本库创建自己的Qt应用程序对象之后又创建了应用程序对象，调用被拒绝：请在第一次调用本库之前创建QCoreApplication!");
    return text;
}

// The process that started the library's thread (0: none started). A
// child made by fork() has a copy of the parent's memory, the library's
// application object included, but not its thread: no call could ever be
// answered there.
std::atomic<pid_t> g_threadProcess{0};

const QString& forkedChildText()
{
    static const QString text = QStringLiteral(
        "本库的Qt线程属于父进程，fork()产生的子进程不能调用本库，调用被拒绝：请在子进程中执行新程序，或在fork之前不调用本库!");
    return text;
}

const QString& threadFailedText()
{
    static const QString text = QStringLiteral("无法启动本库的Qt线程，调用被拒绝!");
    return text;
}

// ---- The other Qt major in the process ----

// Qt 5 and Qt 6 keep apart in one process only by their symbol versions:
// an application object of one is invisible to the other, and both would
// drive one thread's GLib main context. The other major's core library,
// loaded by the host in any scope, is found among the loaded objects.
constexpr const char* kOtherQtCore = QT_VERSION_MAJOR == 5 ? "libQt6Core.so" : "libQt5Core.so";
constexpr int kOtherQtMajor = QT_VERSION_MAJOR == 5 ? 6 : 5;

int noteOtherQtCore(dl_phdr_info* info, size_t, void* found)
{
    const char* name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
    name = name ? name + 1 : info->dlpi_name;
    if (name && std::strncmp(name, kOtherQtCore, std::strlen(kOtherQtCore)) == 0) {
        *static_cast<bool*>(found) = true;
        return 1;
    }
    return 0;
}

// Looked for once, at the first call of a host without Qt of its own (a
// host of the other major has loaded its Qt by then). Not on every call:
// the walk holds the loader's lock, which a child of fork() would find held
// by a thread of its parent that was walking at the fork.
bool otherQtCoreLoaded()
{
    static const bool found = [] {
        bool seen = false;
        dl_iterate_phdr(noteOtherQtCore, &seen);
        return seen;
    }();
    return found;
}

std::optional<ApplicationThread::Refusal> otherQtMajorRefusal()
{
    if (!otherQtCoreLoaded())
        return std::nullopt;
    // The English half is for the host's developer, who meets the text in a
    // report and may read no Chinese; DoGetResultText(-8) cannot say which
    // of -8's reasons it was (DBGetLastErrorReason can).
    return ApplicationThread::Refusal{QStringLiteral("Qt主版本不匹配：本库是Qt %1的构建，而本进程运行Qt %2，调用被拒绝：Qt %2的宿主请使用%3（Debian软件包%4）!"
                          " (Qt major mismatch: this is the library built for Qt %1, but this process runs Qt %2;"
                          " nothing was sent. A Qt %2 host uses %3, Debian package %4.)")
        .arg(QT_VERSION_MAJOR)
        .arg(kOtherQtMajor)
        .arg(QStringLiteral(DOVED_OTHER_QT_PACKAGE), QStringLiteral(DOVED_OTHER_QT_DEB_PACKAGE)),
        FailureReason::OtherQtMajor};
}

// ---- The library's thread ----

// A Qt application object sets the whole C locale from the environment.
// Qt needs only its character type (Qt 5 reads its local 8-bit encoding
// from it, as in any Qt host); the other categories are the host's, whose
// number formats and parsing must not change under it.
class HostLocaleKept
{
public:
    HostLocaleKept()
    {
        for (Category& category : m_categories)
            category.name = std::setlocale(category.id, nullptr);
    }
    ~HostLocaleKept()
    {
        for (const Category& category : m_categories)
            std::setlocale(category.id, category.name.c_str());
    }
    HostLocaleKept(const HostLocaleKept&) = delete;
    HostLocaleKept& operator=(const HostLocaleKept&) = delete;

private:
    struct Category
    {
        int id;
        std::string name;
    };
    Category m_categories[5] = {{LC_NUMERIC, {}}, {LC_TIME, {}}, {LC_COLLATE, {}}, {LC_MONETARY, {}}, {LC_MESSAGES, {}}};
};

// Once the thread runs, this library's code must stay mapped until the
// process ends: a host's dlclose then leaves the library (and the Qt it
// loaded) in place.
void keepLibraryLoaded()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Qt's own event dispatcher for the library's thread, not GLib's: the
// process's first application object with GLib's dispatcher takes GLib's
// default main context, and a host that uses it (a GTK or GStreamer host,
// a Python script with GLib) would have its own GLib sources dispatched on
// this thread. Qt reads the choice from the environment when it makes the
// application object; the variable is set (under Qt's environment lock)
// for that moment only, and only when the host has not set it itself.
class QtOwnDispatcherChosen
{
public:
    QtOwnDispatcherChosen()
        : m_set(!qEnvironmentVariableIsSet("QT_NO_GLIB") && qputenv("QT_NO_GLIB", QByteArrayLiteral("1")))
    {
    }
    ~QtOwnDispatcherChosen()
    {
        if (m_set)
            qunsetenv("QT_NO_GLIB");
    }
    QtOwnDispatcherChosen(const QtOwnDispatcherChosen&) = delete;
    QtOwnDispatcherChosen& operator=(const QtOwnDispatcherChosen&) = delete;

private:
    const bool m_set;
};

// The thread's whole life: the application object, then its event loop,
// which runs the calls posted to it until the process ends.
void serve(std::promise<QCoreApplication*>* made)
{
    t_onLibraryThread = true;
    // QCoreApplication keeps references to both for its whole life.
    static int argc = 1;
    static char name[] = "dovEdIdeZerOrurovazo";
    static char* argv[] = {name, nullptr};
    QCoreApplication* application = nullptr;
    try {
        const HostLocaleKept hostLocale;
        const QtOwnDispatcherChosen ownDispatcher;
        application = new QCoreApplication(argc, argv);
    } catch (...) {
        application = nullptr;
    }
    made->set_value(application);
    if (!application)
        return;
    QEventLoop loop;
    loop.exec();
}

QCoreApplication* startThread()
{
    std::promise<QCoreApplication*> made;
    std::future<QCoreApplication*> ready = made.get_future();
    try {
        keepLibraryLoaded();
        // Detached: the thread is never joined, and no thread object is left
        // for the process's exit to destroy while it runs.
        std::thread(serve, &made).detach();
    } catch (...) {
        return nullptr;
    }
    return ready.get();
}

} // namespace

std::optional<ApplicationThread::Refusal> ApplicationThread::Run(const std::function<void()>& work,
                                              const std::function<void()>& whileWaiting, Needs needs)
{
    // libcurl's resolver thread may outlive a call that gave up on a name
    // lookup: from the first network call on, the library's code stays
    // mapped whatever the host unloads.
    if (needs == Needs::Waiting) {
        static const bool kept = (keepLibraryLoaded(), true);
        Q_UNUSED(kept);
    }
    // Read before the application object: once the library starts making
    // its own, an object seen here may be the library's, not the host's.
    const bool libraryThreadStarted = g_threadProcess.load() != 0;
    // In a child of fork() Qt's threads are gone and their locks may be
    // held: a Qt host's child waits as a host without Qt does.
    const bool hostEventLoops = QCoreApplication::instance() && !t_withoutEventLoop && !ProcessHooks::InForkedChild();
    if ((!libraryThreadStarted && hostEventLoops) || t_onLibraryThread) {
        work();
        return std::nullopt;
    }
    if (std::optional<Refusal> refusal = otherQtMajorRefusal())
        return refusal;
    // The host's progress callback, if any, is called by the wait itself,
    // on this thread.
    if (needs == Needs::Waiting) {
        const WithoutEventLoop here;
        work();
        return std::nullopt;
    }
    // Before the lock: a parent's call in progress at the fork left it held.
    if ((libraryThreadStarted && g_threadProcess.load() != getpid()) || ProcessHooks::InForkedChild())
        return Refusal{forkedChildText(), FailureReason::ForkedChild};

    const std::lock_guard<std::recursive_mutex> oneCall(g_oneCall);
    QCoreApplication* own = g_ownApplication.load();
    if (!own) {
        if (g_startFailed)
            return Refusal{threadFailedText(), FailureReason::ThreadNotStarted};
        g_threadProcess = getpid();
        if (!(own = startThread())) {
            g_threadProcess = 0;
            g_startFailed = true;
            return Refusal{threadFailedText(), FailureReason::ThreadNotStarted};
        }
        g_ownApplication = own;
    }
    if (QCoreApplication::instance() != own)
        return Refusal{lateApplicationText(), FailureReason::LateApplication};
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    const bool posted = QMetaObject::invokeMethod(
        own,
        [&work, done] {
            work();
            done->set_value();
        },
        Qt::QueuedConnection);
    if (!posted)
        return Refusal{threadFailedText(), FailureReason::ThreadNotStarted};
    // Whatever whileWaiting throws waits for the work to end: nothing of the
    // call may touch the caller's memory after it returns.
    std::exception_ptr waitingFailure;
    if (whileWaiting && finished.wait_for(kProgressAfter) == std::future_status::timeout) {
        try {
            whileWaiting();
        } catch (...) {
            waitingFailure = std::current_exception();
        }
    }
    finished.wait();
    if (waitingFailure)
        std::rethrow_exception(waitingFailure);
    return std::nullopt;
}

bool ApplicationThread::CanRunEventLoops()
{
    return !t_withoutEventLoop && QCoreApplication::instance() && !ProcessHooks::InForkedChild();
}

bool ApplicationThread::OnLibraryThread()
{
    return t_onLibraryThread;
}

const QString& ApplicationThread::NoApplicationText()
{
    static const QString text = QStringLiteral("没有Qt应用程序对象，无法发送请求!");
    return text;
}

QString ApplicationThread::ExecutableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}
