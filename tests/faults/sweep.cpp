// Every allocation of one call fails in turn (the shim failalloc.so is
// preloaded): the Nth allocation alone, or every one from the Nth on. Each
// N runs in a child of fork(), so that a run that ends the process ends one
// child only; a case whose call needs a thread that a child of fork() has
// not (the library's own Qt thread) or an application object of the host's
// runs each N in a fresh process of this program instead, which makes its
// own warm-up. A run must end in success, or in a failure that left the
// caller's buffer untouched and recorded the call's own code; once the fault
// is lifted, the next call works and no descriptor, thread or heap block
// made by the call is left over (counted after that next call). A run that
// ends the process inside Qt, or that leaves blocks Qt, ICU or glibc lost
// or keep, is counted apart (madeByAnotherLibrary, lostByQt).
//
// To look into one run: DOVED_SWEEP_N=<N> runs that N alone,
// DOVED_SWEEP_TRACE_BLOCKS=1 prints where each block left was made, and the
// shim's DOVED_FAIL_TRACE=1 where the first allocation failed.
//
//   sweep <case> <service address> <ftp url> <local file>
//   cases: pinyin login data file curlupload (a host without Qt, each N
//          forked), qtdata (DBDoInterface in a host with a QCoreApplication),
//          managerupload (DoUploadFtpFileContent without Qt, on the
//          library's thread): a fresh process each N
//   sweep --one <N> <once|from> <case> ...   one run in this process
//
// Prints one line per finding and a summary line:
//   "<case> <once|from>: N runs, S succeeded, F failed cleanly, A ended the
//    process (Q inside Qt or GLib), B left blocks of another library, V
//    violations"
#include "dovEdIdeZerOrurovazo.h"

#include <QCoreApplication>
#include <QDebug>

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shim's entry points (failalloc.c says what each does).
using Arm = void (*)(long, int);
using Count = long (*)();
using FirstFailure = int (*)(void***);
using Track = void (*)(int);
using Foreign = int (*)(void* const*, int);
using Left = long (*)(int, Foreign, long*);
Arm g_arm = nullptr;
Count g_failed = nullptr;
FirstFailure g_firstFailure = nullptr;
Track g_track = nullptr;
Left g_blocksLeft = nullptr;
// DOVED_SWEEP_TRACE_BLOCKS set: where the blocks left were made, on stderr.
bool g_traceBlocks = false;

constexpr int kBuffer = 2 * 1024 * 1024;
constexpr char kPattern = '#';
constexpr long kMostRuns = 40000;

enum ChildExit { Succeeded = 0, FailedCleanly = 1, NotReady = 2, Violation = 3, PastTheLastAllocation = 4 };

enum class Host {
    Forked,    // a host without Qt, each N in a child of fork()
    Fresh,     // a host without Qt, each N in a fresh process
    QtFresh,   // a host with a QCoreApplication, each N in a fresh process
};

struct Call
{
    // Runs the call into buffer; returns its result.
    std::function<long long(char* buffer)> run;
    // Whether the result is a success, and what a success writes.
    std::function<bool(long long result)> succeeded;
    std::string expected;
    bool recordsItsCode; // a failure leaves its own code in the record
    Host host = Host::Forked;
    // A failure of the call for the warm-up, where failures are logged on
    // a thread of the library's own: that thread's first failure line makes
    // the log library's thread-local state there.
    std::function<void()> failOnce = {};
};

// What the process's descriptors lead to, for the finding that some are left.
std::string descriptorTargets()
{
    std::string targets;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return targets;
    while (const dirent* entry = readdir(directory)) {
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0)
            targets += std::string(" ") + target;
    }
    closedir(directory);
    return targets;
}

int countEntries(const char* folder)
{
    DIR* directory = opendir(folder);
    if (!directory)
        return -1;
    int count = 0;
    while (readdir(directory))
        ++count;
    closedir(directory);
    return count;
}

// The runtime between a fault and the code it belongs to: the C library
// (the signal's return frame, abort), the C++ runtime and the unwinder.
bool runtimeFrame(const Dl_info& info)
{
    const char* file = info.dli_fname ? info.dli_fname : "";
    return std::strstr(file, "libc.so") || std::strstr(file, "libstdc++") || std::strstr(file, "libgcc_s")
           || std::strstr(file, "ld-linux");
}

// ICU counts with Qt: Qt's GBK codec calls it, with a converter Qt could
// not open when memory ran out (Qt 5 hands ICU a null converter then).
bool qtOrGlib(const Dl_info& info)
{
    const char* file = info.dli_fname ? info.dli_fname : "";
    return std::strstr(file, "libQt") || std::strstr(file, "libglib") || std::strstr(file, "libicu");
}

// Where the process ended: inside Qt or GLib, or elsewhere. The code that
// ended it is the nearest above the runtime: a bad access, or a noexcept
// function that an exception reached (std::terminate from the unwinder,
// libgcc_s, which has unwound the frames above it). An exception that
// nothing on the thread caught ends in std::terminate from the C++
// runtime's throw, with no unwinder frame and every frame still there: the
// thread's outermost code let it through.
void onFatalSignal(int signal)
{
    void* frames[64];
    const int depth = backtrace(frames, 64);
    Dl_info infos[64] = {};
    bool inCxxRuntime = false, inUnwinder = false;
    int first = -1, last = -1;
    bool pastHandler = false; // frames up to the signal's return frame are this handler's
    for (int i = 0; i < depth; ++i) {
        if (!dladdr(frames[i], &infos[i]))
            continue;
        if (!pastHandler) {
            pastHandler = infos[i].dli_fname && std::strstr(infos[i].dli_fname, "libc.so");
            continue;
        }
        if (runtimeFrame(infos[i])) {
            const char* file = infos[i].dli_fname ? infos[i].dli_fname : "";
            if (first < 0) {
                inCxxRuntime = inCxxRuntime || std::strstr(file, "libstdc++");
                inUnwinder = inUnwinder || std::strstr(file, "libgcc_s");
            }
            continue;
        }
        if (first < 0)
            first = i;
        last = i;
    }
    const int owner = inCxxRuntime && !inUnwinder ? last : first;
    const bool inQt = owner >= 0 && qtOrGlib(infos[owner]);
    const char* text = inQt ? "ended inside Qt or GLib\n" : "ended outside Qt and GLib\n";
    (void)!write(2, text, std::strlen(text));
    backtrace_symbols_fd(frames, depth, 2);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// What a run said, each line cut short: the library's debug output of a
// 1 MiB answer is no finding.
std::string shortened(const std::string& said)
{
    constexpr size_t kLine = 300;
    std::string lines;
    size_t start = 0;
    while (start < said.size()) {
        size_t end = said.find('\n', start);
        if (end == std::string::npos)
            end = said.size();
        lines += said.substr(start, std::min(end - start, kLine));
        lines += end - start > kLine ? "...\n" : "\n";
        start = end + 1;
    }
    return lines;
}

bool untouched(const std::vector<char>& buffer)
{
    for (char c : buffer)
        if (c != kPattern)
            return false;
    return true;
}

bool inFrames(void* const* frames, int depth, const std::function<bool(const char* symbol, const char* file)>& is)
{
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) && is(info.dli_sname ? info.dli_sname : "", info.dli_fname ? info.dli_fname : ""))
            return true;
    }
    return false;
}

// A block left that is none of the library's, by where it was made:
// - inside QCborValue's constructor from text (every JSON string value of
//   Qt 5 and Qt 6): it allocates its container before the text's copy, and
//   a failure of the copy throws out of the constructor, losing the
//   container (Qt is not exception-safe);
// - by Qt's event dispatcher for its list of socket notifiers, which keeps
//   its room;
// - inside ICU (Qt's GBK codec): the converter Qt keeps for each thread;
// - by the loader for a thread's TLS: a new thread's, which glibc keeps
//   with the thread's stack in its cache of stacks for the next thread, or
//   a library's thread-local variables met first on a thread (the log
//   library's spdlog on the library's thread, at its first failure line),
//   kept for the thread's life.
int madeByAnotherLibrary(void* const* frames, int depth)
{
    return inFrames(frames, depth, [](const char* symbol, const char* file) {
        return (std::strstr(symbol, "QCborValueC") && std::strstr(symbol, "QStringView"))
               || std::strstr(symbol, "registerSocketNotifier") || std::strstr(file, "libicu")
               || std::strcmp(symbol, "_dl_allocate_tls") == 0 || std::strcmp(symbol, "__tls_get_addr") == 0;
    });
}

// Whether the first library a stack runs through above the allocator (the
// shim, the C library, the C++ runtime's operator new) is Qt.
bool askedForByQt(void* const* frames, int depth)
{
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (!dladdr(frames[i], &info) || !info.dli_fname)
            continue;
        const char* file = info.dli_fname;
        if (std::strstr(file, "failalloc") || std::strstr(file, "libc.so") || std::strstr(file, "libstdc++"))
            continue;
        return std::strstr(file, "libQt") != nullptr;
    }
    return false;
}

// When the first allocation that failed was Qt's own, Qt was unwinding
// through code that is not exception-safe:
// - QObject::connect has made the slot object of the functor by then, and
//   loses it when the connection record cannot be had;
// - what Qt itself had made (a timer's record that its list had no room
//   for, a logging category's entry) is lost with it.
// Blocks the library made itself (operator new from its own code, the
// handles libcurl made) still count.
bool g_firstFailureInQtConnect = false;
bool g_firstFailureInQt = false;

int lostByQt(void* const* frames, int depth)
{
    return g_firstFailureInQtConnect || askedForByQt(frames, depth) || madeByAnotherLibrary(frames, depth);
}

void noteWhereTheFirstFailureWas()
{
    void** frames = nullptr;
    const int depth = g_firstFailure(&frames);
    g_firstFailureInQtConnect = inFrames(frames, depth, [](const char* symbol, const char*) {
        return std::strstr(symbol, "connectImpl") != nullptr;
    });
    g_firstFailureInQt = askedForByQt(frames, depth);
}

// libcurl leaves a name lookup's thread to end by itself when the transfer
// ends before the lookup has (detached, with its socket pair and its
// blocks): given up to 5 s, a busy machine's, to end before anything is
// counted. A thread that never ends is still found.
void settle(int fds, int threads)
{
    for (int i = 0; i < 500; ++i) {
        if (countEntries("/proc/self/task") <= threads && countEntries("/proc/self/fd") <= fds)
            return;
        usleep(10 * 1000);
    }
}

// The last-error record holds the last failure's text until the next
// failure: a failure that needs no network replaces it.
void recordTheSameFailure()
{
    char small[4] = {};
    DBDoInterface("", "app", "tok", 1, "{}", small, sizeof small);
}

int runOnce(const Call& call, long nth, bool everyAfter)
{
    std::vector<char> buffer(kBuffer, kPattern);
    std::vector<char> again(kBuffer, kPattern);
    const int fdsBefore = countEntries("/proc/self/fd");
    const int threadsBefore = countEntries("/proc/self/task");
    g_track(2);
    g_arm(nth, everyAfter ? 1 : 0);
    const long long result = call.run(buffer.data());
    const long failed = g_failed();
    g_arm(0, 0);
    g_track(0);
    noteWhereTheFirstFailureWas();
    if (failed == 0)
        return PastTheLastAllocation;
    int verdict = Succeeded;
    if (call.succeeded(result)) {
        if (std::memcmp(buffer.data(), call.expected.data(), call.expected.size()) != 0) {
            std::fprintf(stderr, "N=%ld: success, but the buffer does not hold the result\n", nth);
            verdict = Violation;
        }
    } else {
        verdict = FailedCleanly;
        if (!untouched(buffer)) {
            std::fprintf(stderr, "N=%ld: failed with %lld, and the buffer was written\n", nth, result);
            verdict = Violation;
        }
        char text[1024] = {};
        int code = 0;
        if (call.recordsItsCode && (DBGetLastError(text, sizeof text - 1, &code) != 0 || code != result)) {
            std::fprintf(stderr, "N=%ld: failed with %lld, the record holds %d %s\n", nth, result, code, text);
            verdict = Violation;
        }
    }
    if (!call.succeeded(call.run(again.data()))) {
        std::fprintf(stderr, "N=%ld: the next call failed\n", nth);
        verdict = Violation;
    }
    // The record's text of the run goes now, as it would at the next failure.
    recordTheSameFailure();
    settle(fdsBefore, threadsBefore);
    long foreignLeft = 0;
    const long blocksLeft = g_blocksLeft(g_traceBlocks ? 1 : 0,
                                         g_firstFailureInQt ? lostByQt : madeByAnotherLibrary, &foreignLeft);
    if (blocksLeft != 0) {
        std::fprintf(stderr, "N=%ld: %ld heap blocks made by the call left (the call gave %lld)\n", nth,
                     blocksLeft, result);
        verdict = Violation;
    }
    if (foreignLeft != 0)
        std::fprintf(stderr, "%ld blocks left by another library\n", foreignLeft);
    if (countEntries("/proc/self/fd") > fdsBefore) {
        std::fprintf(stderr, "N=%ld: %d descriptors left (the call gave %lld):%s\n", nth,
                     countEntries("/proc/self/fd") - fdsBefore, result, descriptorTargets().c_str());
        verdict = Violation;
    }
    if (countEntries("/proc/self/task") > threadsBefore) {
        std::fprintf(stderr, "N=%ld: %d threads left\n", nth, countEntries("/proc/self/task") - threadsBefore);
        verdict = Violation;
    }
    return verdict;
}

Call makeCall(const std::string& name, const std::string& address, const std::string& ftpUrl,
              const std::string& localFile)
{
    if (name == "pinyin")
        return {[](char* b) { return static_cast<long long>(DoWord2Pyjc("中国abc人民", b, kBuffer)); },
                [](long long r) { return r == 0; }, "ZGabcRM", false};
    if (name == "login")
        return {[](char* b) { return static_cast<long long>(DBLogin("127.0.0.1", "svc", "app", b, kBuffer)); },
                [](long long r) { return r == 0; }, "tok-1234", true};
    if (name == "data" || name == "qtdata")
        return {[](char* b) {
                    return static_cast<long long>(DBDoInterface("svc", "app", "tok", 1, "{}", b, kBuffer));
                },
                [](long long r) { return r == 0; }, "{\"code\":0,\"rows\":\"", true,
                name == "data" ? Host::Forked : Host::QtFresh};
    if (name == "file") {
        const std::string url = address + "file";
        return {[url](char* b) { return DoGetHttpFileContent(url.c_str(), b, kBuffer); },
                [](long long r) { return r == 13; }, "file contents", false};
    }
    if (name == "curlupload") {
        const std::string remote = ftpUrl + "sweep/upload.txt";
        return {[remote, localFile](char*) {
                    return static_cast<long long>(DoCurlUploadFtpFile("", "", localFile.c_str(), remote.c_str()));
                },
                [](long long r) { return r == 0; }, "", false};
    }
    if (name == "managerupload") {
        // The block uploaded is the buffer: the call only reads it.
        // Qt's FTP makes no folders: the file goes to the root.
        const std::string remote = ftpUrl + "manager.txt";
        return {[remote](char* b) { return static_cast<long long>(DoUploadFtpFileContent(b, 4096, remote.c_str())); },
                [](long long r) { return r == 0; }, "", false, Host::Fresh,
                // Nothing listens on port 1.
                [] { DoUploadFtpFileContent("block", 5, "ftp://127.0.0.1:1/refused.txt"); }};
    }
    std::fprintf(stderr, "no case %s\n", name.c_str());
    std::exit(2);
}

// The application object of a Qt host, made before its first call.
std::unique_ptr<QCoreApplication> makeHost(const Call& call, char* program)
{
    if (call.host != Host::QtFresh)
        return nullptr;
    static int argc = 1;
    static char* argv[] = {program, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Qt's message output makes its lasting state at the process's first
// message: the logging registry, the configuration paths it reads, the
// message pattern. A run whose only message is one Qt writes itself when
// memory runs out (Qt 6.8's GBK codec, when ICU cannot open its converter)
// would otherwise count that state among the blocks it left. The message
// goes nowhere.
void warmUpQtMessages()
{
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0)
        return;
    dup2(null, 2);
    close(null);
    qDebug("warm-up");
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

// DBInit and two calls without a fault: what stays for the process is in
// place before any run. False: the call fails without a fault.
bool warmUp(const Call& call, const std::string& address)
{
    warmUpQtMessages();
    if (DBInit(address.c_str()) != 0) {
        std::fprintf(stderr, "DBInit failed\n");
        return false;
    }
    if (call.failOnce)
        call.failOnce();
    std::vector<char> warm(kBuffer, kPattern);
    for (int i = 0; i < 2; ++i) {
        if (!call.succeeded(call.run(warm.data()))) {
            std::fprintf(stderr, "the call fails without any fault\n");
            return false;
        }
    }
    void* frames[4];
    backtrace(frames, 4); // loads what backtrace needs before any fault
    std::fflush(stdout);
    std::fflush(stderr);
    return true;
}

// SIGTRAP too: GLib ends the process on an allocation it cannot have with
// g_error, which stops at a breakpoint (GLib 2.84 of Debian 13).
void catchFatalSignals()
{
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
        ::signal(signal, onFatalSignal);
}

struct Arguments
{
    std::string name, address, ftpUrl, localFile;
};

// Starts the run of N with its stderr into the pipe: a child of fork() that
// runs it at once, or this program again for that one run.
pid_t startRun(const Call& call, const Arguments& given, long nth, bool everyAfter, const int pipeEnds[2])
{
    const std::string number = std::to_string(nth);
    const char* const arguments[] = {"sweep", "--one", number.c_str(), everyAfter ? "from" : "once",
                                     given.name.c_str(), given.address.c_str(), given.ftpUrl.c_str(),
                                     given.localFile.c_str(), nullptr};
    const pid_t child = fork();
    if (child != 0)
        return child;
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (call.host == Host::Forked) {
        catchFatalSignals();
        _exit(runOnce(call, nth, everyAfter));
    }
    execv("/proc/self/exe", const_cast<char* const*>(arguments));
    _exit(NotReady);
}

// Every N of one mode, until a run meets no allocation to fail. Returns
// the number of violations.
long sweep(const Call& call, const Arguments& given, bool everyAfter)
{
    const char* const mode = everyAfter ? "from" : "once";
    long runs = 0, succeeded = 0, failedCleanly = 0, aborted = 0, inQt = 0, violations = 0, foreignRuns = 0;
    // DOVED_SWEEP_N set: that N alone, to look into one finding.
    const char* const only = std::getenv("DOVED_SWEEP_N");
    for (long nth = only ? std::atol(only) : 1; nth <= (only ? std::atol(only) : kMostRuns); ++nth) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return violations + 1;
        const pid_t child = startRun(call, given, nth, everyAfter, pipeEnds);
        close(pipeEnds[1]);
        std::string said;
        char piece[4096];
        for (ssize_t got; (got = read(pipeEnds[0], piece, sizeof piece)) > 0;)
            said.append(piece, static_cast<size_t>(got));
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == PastTheLastAllocation)
            break;
        if (WIFEXITED(status) && WEXITSTATUS(status) == NotReady) {
            // A fresh process whose warm-up failed: no later N can do better.
            std::printf("N=%ld (%s): %s", nth, mode, shortened(said).c_str());
            ++violations;
            break;
        }
        ++runs;
        const size_t foreign = said.find(" blocks left by another library");
        if (foreign != std::string::npos) {
            ++foreignRuns;
            const size_t lineStart = said.rfind('\n', foreign);
            std::printf("N=%ld (%s): %s\n", nth, mode,
                        said.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                    said.find('\n', foreign) - (lineStart == std::string::npos ? 0 : lineStart + 1))
                            .c_str());
        }
        if (WIFSIGNALED(status)) {
            ++aborted;
            const bool qt = said.find("ended inside Qt or GLib") != std::string::npos;
            inQt += qt;
            std::printf("N=%ld (%s): signal %d %s\n", nth, mode, WTERMSIG(status),
                        qt ? "inside Qt or GLib" : "outside Qt and GLib");
            if (!qt) {
                ++violations;
                std::printf("%s", shortened(said).c_str());
            }
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == Succeeded) {
            ++succeeded;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == FailedCleanly) {
            ++failedCleanly;
        } else {
            ++violations;
            std::printf("N=%ld (%s): %s", nth, mode, shortened(said).c_str());
        }
    }
    std::printf("%s %s: %ld runs, %ld succeeded, %ld failed cleanly, %ld ended the process (%ld inside Qt or "
                "GLib), %ld left blocks of another library, %ld violations\n",
                given.name.c_str(), mode, runs, succeeded, failedCleanly, aborted, inQt, foreignRuns, violations);
    std::fflush(stdout);
    return violations;
}

} // namespace

int main(int argc, char** argv)
{
    // "--one N mode": one run of a sweep, in a process of its own.
    const bool one = argc == 8 && std::strcmp(argv[1], "--one") == 0;
    const int first = one ? 4 : 1;
    if (argc - first != 4) {
        std::fprintf(stderr, "usage: sweep <case> <service address> <ftp url> <local file>\n");
        return 2;
    }
    g_arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "doved_fail_allocations"));
    g_failed = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "doved_allocations_failed"));
    g_track = reinterpret_cast<Track>(dlsym(RTLD_DEFAULT, "doved_track_blocks"));
    g_blocksLeft = reinterpret_cast<Left>(dlsym(RTLD_DEFAULT, "doved_tracked_blocks_left"));
    g_firstFailure = reinterpret_cast<FirstFailure>(dlsym(RTLD_DEFAULT, "doved_first_failure"));
    if (!g_arm || !g_failed || !g_track || !g_blocksLeft || !g_firstFailure) {
        std::fprintf(stderr, "the allocation shim is not preloaded\n");
        return 2;
    }
    g_traceBlocks = std::getenv("DOVED_SWEEP_TRACE_BLOCKS") != nullptr;
    const Arguments given{argv[first], argv[first + 1], argv[first + 2], argv[first + 3]};
    const Call call = makeCall(given.name, given.address, given.ftpUrl, given.localFile);
    if (one) {
        const std::unique_ptr<QCoreApplication> application = makeHost(call, argv[0]);
        if (!warmUp(call, given.address))
            return NotReady;
        catchFatalSignals();
        return runOnce(call, std::atol(argv[2]), std::strcmp(argv[3], "from") == 0);
    }
    // Forked runs share the warm-up made here; fresh processes make their own.
    if (call.host == Host::Forked && !warmUp(call, given.address))
        return 2;
    long violations = 0;
    for (const bool everyAfter : {false, true})
        violations += sweep(call, given, everyAfter);
    return violations == 0 ? 0 : 1;
}
