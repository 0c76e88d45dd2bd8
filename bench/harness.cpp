/*
 * Runs programs as child processes, measures them and turns the numbers into a Markdown table. A
 * child prints key=value lines through printResult; runChild collects them from a pipe along with
 * the exit status, wall time and peak memory, and parseResults turns them back into numbers.
 * runSelf does this for the benchmark program itself and prefers the peak that the child reports.
 * The cases reduce their samples with median or pairedRatio and add formatted rows, which stay in
 * the Table until it is printed.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace Bench {

double nowSeconds()
{
    using Clock = std::chrono::steady_clock;
    // The clock's zero point is arbitrary, so only the difference of two readings means anything;
    // it never jumps back when the system time is set.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long minorPageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    // This puts the middle value in place with nothing larger before it, so the lower neighbour is
    // the largest of the front part: 4, 1, 3, 2 gives 3 and 2, hence 2.5. It reorders the values,
    // which is why they are taken by copy.
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    const double upper = values[middle];
    if (values.size() % 2)
        return upper;
    return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

double pairedRatio(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    return median(ratios);
}

namespace {

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        // The field is passed with its colon, so the number follows directly; strtol skips the
        // blanks and stops at the unit.
        if (line.compare(0, length, field) == 0)
            return std::strtol(line.c_str() + length, nullptr, 10);
    }
    return 0;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The name keeps its "=", so an extra "PATH=..." replaces PATH but not a variable whose
        // name merely starts with it.
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        if (!replaced)
            result.push_back(text);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// The pointers lead into the strings themselves, which must outlive the spawn unchanged. The
// closing null marks the end of the list for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

long residentKiB()
{
    return statusKiB("VmRSS:");
}

long peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    ChildRun run;
    int pipeEnds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on its stdout
    // lacks the flag and stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith(extraEnv);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);

    const double start = nowSeconds();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argPointers.data(),
                                       envPointers.data());
    // The parent must close its write end before reading, or read would wait forever for an end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return run;
    }
    char chunk[4096];
    ssize_t got;
    // The output is drained before the wait: a child with more to print than the pipe holds would
    // block, and both would hang.
    while ((got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0)
        run.output.append(chunk, static_cast<size_t>(got));
    ::close(pipeEnds[0]);

    // wait4 reaps this child and gives its usage alone, not a total over earlier children.
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wallSeconds = nowSeconds() - start;
    run.maxRssKiB = usage.ru_maxrss;
    // A child killed by a signal has no exit code and does not count as clean.
    run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string selfPath(Host host)
{
    char self[4096] = {};
    // readlink adds no terminator, so the length bounds the text. For the twin, /x/doved_bench
    // becomes /x/bench-nolog/doved_bench.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : "doved_bench";
    if (host == Host::WithoutLogLibrary) {
        const size_t slash = path.rfind('/');
        path = path.substr(0, slash + 1) + "bench-nolog/" + path.substr(slash + 1);
    }
    return path;
}

ChildRun runSelf(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, Host host)
{
    std::vector<std::string> argv{selfPath(host)};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildRun run = runChild(argv, extraEnv);
    // A spawned child's ru_maxrss starts from the parent's peak; the child's
    // own high-water mark is exact.
    const auto results = parseResults(run.output);
    // Without this line, as from a child that failed early, the figure from wait4 stays.
    const auto peak = results.find("peak_kib");
    if (peak != results.end())
        run.maxRssKiB = static_cast<long>(peak->second);
    return run;
}

std::map<std::string, double> parseResults(const std::string& output)
{
    std::map<std::string, double> results;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            results[line.substr(0, equals)] = std::strtod(line.c_str() + equals + 1, nullptr);
    }
    return results;
}

void printResult(const std::string& key, double value)
{
    // Stdout is a pipe here and would be buffered in full; the flush sends each line at once. Nine
    // digits print 268435456 exactly.
    std::printf("%s=%.9g\n", key.c_str(), value);
    std::fflush(stdout);
}

void Table::add(Row row)
{
    m_rows.push_back(std::move(row));
}

void Table::addUnmeasured(const std::string& caseName, const std::string& what)
{
    add({caseName, what, "", "", "", "", verdict(false)});
}

void Table::print() const
{
    std::cout << "| case | measure | library | reference | ratio | target | result |\n"
              << "|---|---|---|---|---|---|---|\n";
    for (const Row& r : m_rows) {
        std::cout << "| " << r.caseName << " | " << r.measure << " | " << r.library << " | " << r.reference
                  << " | " << r.ratio << " | " << r.target << " | " << r.verdict << " |\n";
    }
    std::cout.flush();
}

std::string format(double value, int decimals)
{
    std::ostringstream text;
    // Rounding is for display only: a ratio of 1.104 shows as 1.10 yet misses a limit of 1.1,
    // since callers compare the unrounded value.
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string verdict(bool met)
{
    return met ? "met" : "**not met**";
}

std::string mib(long kib)
{
    return format(kib / 1024.0, 1) + " MiB";
}

} // namespace Bench
