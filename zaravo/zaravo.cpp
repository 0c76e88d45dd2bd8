// ZarAvo.so - a small file log for dovEdIdeZerOrurovazo.so.1.
//
// Each call writes one line "<time> [<log name>] [<level>] <text>" to
// <log dir>/<log name>.log. The log dir is $ZARAVO_LOG_DIR, or "logs" beside
// this file (beside the executable, where hosts keep it); it is created when
// missing. Every line goes to the file in a single write() on a descriptor
// opened with O_APPEND, so lines of several threads and processes never
// interleave, and nothing waits in a buffer.
// Line breaks inside a text are written as \n and \r: one call, one line.

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#define ZARAVO_API extern "C" __attribute__((visibility("default")))

namespace {

namespace fs = std::filesystem;

class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit AppendFileSink(const fs::path& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644))
    {
    }
    ~AppendFileSink() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        const char* data = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            data += written;
            left -= static_cast<size_t>(written);
        }
    }
    void flush_() override {}

private:
    int m_fd;
};

// The folder this file was loaded from, as the loader was given it (a link
// beside a host's executable stays that link's folder). A host loads it
// from beside its executable, or from where ZARAVO_LIBRARY names it (a
// venv's bin/, whose interpreter's real folder is the system's).
fs::path libraryDirectory()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) != 0 && info.dli_fname
        && std::strchr(info.dli_fname, '/'))
        return fs::path(info.dli_fname).parent_path();
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : exe.parent_path();
}

// A set-user-ID or set-group-ID host never reads the setting: whoever
// starts it must not choose where it creates files.
fs::path logDirectory()
{
    const char* configured = secure_getenv("ZARAVO_LOG_DIR");
    if (configured && *configured)
        return fs::path(configured);
    return libraryDirectory() / "logs";
}

// A log name becomes a file name: path separators and dots at the start
// cannot lead out of the log directory.
std::string fileNameFor(const std::string& name)
{
    std::string safe;
    for (const char c : name)
        safe += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    while (!safe.empty() && safe.front() == '.')
        safe.front() = '_';
    return (safe.empty() ? std::string("log") : safe) + ".log";
}

std::string oneLine(const char* text)
{
    const std::string_view source(text ? text : "");
    std::string line;
    line.reserve(source.size());
    // Whole runs between line breaks are appended at once.
    size_t from = 0;
    for (size_t at = source.find_first_of("\r\n"); at != std::string_view::npos;
         at = source.find_first_of("\r\n", from)) {
        line.append(source, from, at - from);
        line += source[at] == '\n' ? "\\n" : "\\r";
        from = at + 1;
    }
    line.append(source, from, std::string_view::npos);
    return line;
}

class Logs
{
public:
    std::shared_ptr<spdlog::logger> get(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_loggers.find(name);
        if (found != m_loggers.end())
            return found->second;
        std::error_code error;
        const fs::path directory = logDirectory();
        fs::create_directories(directory, error);
        auto sink = std::make_shared<AppendFileSink>(directory / fileNameFor(name));
        if (!sink->isOpen())
            return nullptr;
        // Not registered with spdlog's global registry: a host that uses
        // spdlog itself keeps its own loggers.
        auto logger = std::make_shared<spdlog::logger>(name, sink);
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %v");
        logger->set_level(spdlog::level::trace);
        m_loggers.emplace(name, logger);
        return logger;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>> m_loggers;
};

// Every entry point writes under this lock. A fork() waits for the write in
// progress and the child starts with the lock free (pthread_atfork), so a
// child's first line never waits for a thread of the parent.
std::mutex g_writing;
// Set once the process has begun to exit: a thread still in a call of the
// host writes nothing more.
std::atomic<bool> g_exiting{false};

void noteExit()
{
    g_exiting = true;
}

void registerProcessHooks()
{
    ::pthread_atfork([] { g_writing.lock(); }, [] { g_writing.unlock(); }, [] { g_writing.unlock(); });
    std::atexit(noteExit);
}

// Made once and never destroyed: a thread that writes while the process
// exits finds its loggers and files in place.
Logs& logs()
{
    static Logs* const instance = [] {
        registerProcessHooks();
        return new Logs;
    }();
    return *instance;
}

// The entry points' one frame: nothing thrown reaches the caller, and no
// line is written once exit has begun.
template <typename Work>
int guarded(Work&& work) noexcept
{
    try {
        Logs& registry = logs();
        if (g_exiting)
            return -1;
        const std::lock_guard<std::mutex> lock(g_writing);
        return work(registry);
    } catch (...) {
        return -1;
    }
}

int write(Logs& registry, const char* name, const std::string& text)
{
    const auto logger = registry.get(name ? name : "");
    if (!logger)
        return -1;
    logger->info("{}", text);
    return 0;
}

} // namespace

ZARAVO_API int Initial(const char* logName)
{
    return guarded([&](Logs& registry) { return registry.get(logName ? logName : "") ? 0 : -1; });
}

ZARAVO_API int WriteLog(const char* logName, int level, const char* text)
{
    return guarded([&](Logs& registry) {
        return write(registry, logName, "[" + std::to_string(level) + "] " + oneLine(text));
    });
}

// Writes second as a line of the log named first.
ZARAVO_API int WriteFileLog(const char* first, const char* second)
{
    return guarded([&](Logs& registry) { return write(registry, first, oneLine(second)); });
}
