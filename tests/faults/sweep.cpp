// Every allocation of one call fails in turn (the shim failalloc.so is
// preloaded): the Nth allocation alone, or every one from the Nth on. Each
// N runs in a child of fork(), so that a run that ends the process ends one
// child only. A run must end in success, or in a failure that left the
// caller's buffer untouched and recorded the call's own code; afterwards no
// descriptor or thread is left over and the next call works.
//
//   sweep <case> <service address> <ftp url> <local file>
//   cases: pinyin login data file curlupload
//
// Prints one line per finding and a summary line:
//   "<case> <once|from>: N runs, S succeeded, F failed cleanly, A ended the
//    process (Q inside Qt or GLib), V violations"
#include "dovEdIdeZerOrurovazo.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Arm = void (*)(long, int);
using Count = long (*)();
Arm g_arm = nullptr;
Count g_failed = nullptr;

constexpr int kBuffer = 2 * 1024 * 1024;
constexpr char kPattern = '#';
constexpr long kMostRuns = 40000;

enum ChildExit { Succeeded = 0, FailedCleanly = 1, Violation = 3, PastTheLastAllocation = 4 };

struct Call
{
    // Runs the call into buffer; returns its result.
    std::function<long long(char* buffer)> run;
    // Whether the result is a success, and what a success writes.
    std::function<bool(long long result)> succeeded;
    std::string expected;
    bool recordsItsCode; // a failure leaves its own code in the record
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

// Where the process ended: inside Qt or GLib, or elsewhere.
void onFatalSignal(int signal)
{
    void* frames[64];
    const int depth = backtrace(frames, 64);
    bool inQt = false;
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_fname
            && (std::strstr(info.dli_fname, "libQt") || std::strstr(info.dli_fname, "libglib")))
            inQt = true;
    }
    const char* text = inQt ? "ended inside Qt or GLib\n" : "ended outside Qt and GLib\n";
    (void)!write(2, text, std::strlen(text));
    backtrace_symbols_fd(frames, depth, 2);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool untouched(const std::vector<char>& buffer)
{
    for (char c : buffer)
        if (c != kPattern)
            return false;
    return true;
}

int runOnce(const Call& call, long nth, bool everyAfter)
{
    std::vector<char> buffer(kBuffer, kPattern);
    const int fdsBefore = countEntries("/proc/self/fd");
    const int threadsBefore = countEntries("/proc/self/task");
    g_arm(nth, everyAfter ? 1 : 0);
    const long long result = call.run(buffer.data());
    const long failed = g_failed();
    g_arm(0, 0);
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
    std::vector<char> again(kBuffer, kPattern);
    if (!call.succeeded(call.run(again.data()))) {
        std::fprintf(stderr, "N=%ld: the next call failed\n", nth);
        verdict = Violation;
    }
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
    if (name == "data")
        return {[](char* b) {
                    return static_cast<long long>(DBDoInterface("svc", "app", "tok", 1, "{}", b, kBuffer));
                },
                [](long long r) { return r == 0; }, "{\"code\":0,\"rows\":\"", true};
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
    std::fprintf(stderr, "no case %s\n", name.c_str());
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: sweep <case> <service address> <ftp url> <local file>\n");
        return 2;
    }
    g_arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "doved_fail_allocations"));
    g_failed = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "doved_allocations_failed"));
    if (!g_arm || !g_failed) {
        std::fprintf(stderr, "the allocation shim is not preloaded\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::string address = argv[2];
    const Call call = makeCall(name, address, argv[3], argv[4]);
    if (DBInit(address.c_str()) != 0) {
        std::fprintf(stderr, "DBInit failed\n");
        return 2;
    }
    // Warm: what stays for the process is in place before the sweep.
    std::vector<char> warm(kBuffer, kPattern);
    for (int i = 0; i < 2; ++i) {
        if (!call.succeeded(call.run(warm.data()))) {
            std::fprintf(stderr, "the call fails without any fault\n");
            return 2;
        }
    }
    void* frames[4];
    backtrace(frames, 4); // loads what backtrace needs before any fault
    std::fflush(stdout);
    std::fflush(stderr);

    int totalViolations = 0;
    for (const bool everyAfter : {false, true}) {
        long runs = 0, succeeded = 0, failedCleanly = 0, aborted = 0, inQt = 0, violations = 0;
        for (long nth = 1; nth <= kMostRuns; ++nth) {
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0)
                return 2;
            const pid_t child = fork();
            if (child == 0) {
                dup2(pipeEnds[1], 2);
                close(pipeEnds[0]);
                ::signal(SIGABRT, onFatalSignal);
                ::signal(SIGSEGV, onFatalSignal);
                _exit(runOnce(call, nth, everyAfter));
            }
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
            ++runs;
            if (WIFSIGNALED(status)) {
                ++aborted;
                const bool qt = said.find("ended inside Qt or GLib") != std::string::npos;
                inQt += qt;
                std::printf("N=%ld (%s): signal %d %s\n", nth, everyAfter ? "from" : "once", WTERMSIG(status),
                            qt ? "inside Qt or GLib" : "outside Qt and GLib");
                if (!qt) {
                    ++violations;
                    std::printf("%s\n", said.c_str());
                }
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == Succeeded) {
                ++succeeded;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == FailedCleanly) {
                ++failedCleanly;
            } else {
                ++violations;
                std::printf("N=%ld (%s): %s", nth, everyAfter ? "from" : "once", said.c_str());
            }
        }
        std::printf("%s %s: %ld runs, %ld succeeded, %ld failed cleanly, %ld ended the process (%ld inside Qt or "
                    "GLib), %ld violations\n",
                    name.c_str(), everyAfter ? "from" : "once", runs, succeeded, failedCleanly, aborted, inQt,
                    violations);
        std::fflush(stdout);
        totalViolations += static_cast<int>(violations);
    }
    return totalViolations == 0 ? 0 : 1;
}
