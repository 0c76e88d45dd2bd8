// Case 1: DBDoInterface with a 30-byte answer against a libcurl POST with a
// fresh easy handle, call by call in turn; the same request made directly
// through Qt (a manager per request) runs beside them as the floor that the
// library's design puts under it.
#include "cases.h"
#include "curlreference.h"
#include "qtreference.h"

#include "dovEdIdeZerOrurovazo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace Cases {

namespace {

// nginx answers this path with a fixed body (scripts/bench).
const char kSmallAnswer[] = R"({"code":0,"message":"","n":12})";
static_assert(sizeof kSmallAnswer - 1 == 30, "the small answer is 30 bytes");

bool libraryCall()
{
    char buffer[256] = {};
    const int result = DBDoInterface("small", "app", "tok", 1, "{}", buffer, sizeof buffer);
    return result == 0 && std::strcmp(buffer, kSmallAnswer) == 0;
}

// A name that /etc/hosts gives 127.0.0.1, other than localhost (which the
// library and libcurl resolve without asking the system): the small call
// then pays for a name lookup as a host's configured name does.
std::string loopbackNameFromHosts()
{
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, name;
        if (!(fields >> address) || address != "127.0.0.1")
            continue;
        while (fields >> name) {
            if (name != "localhost" && name.find(".localhost") == std::string::npos)
                return name;
        }
    }
    return std::string();
}

std::string withHost(const std::string& url, const std::string& host)
{
    const size_t start = url.find("//") + 2;
    return url.substr(0, start) + host + url.substr(url.find(':', start));
}

// The calls of one target: the library, bare Qt and libcurl, call by call
// in turn, each side taking each place in the order.
struct TargetTimes
{
    std::vector<std::vector<double>> times = std::vector<std::vector<double>>(3);
};
const char* const kSideNames[] = {"library", "qt", "curl"};

bool timeCalls(const std::string& url, int calls, bool keep, TargetTimes& target, int& rotation)
{
    const QString qtUrl = QString::fromStdString(url);
    const std::vector<std::function<bool()>> sides = {
        libraryCall,
        [&] {
            QByteArray answer;
            return QtReference::Post(qtUrl, "{}", "tok", answer) == 200 && answer == kSmallAnswer;
        },
        [&] {
            std::string answer;
            return CurlReference::Post(url, "{}", "tok", answer) == 200 && answer == kSmallAnswer;
        },
    };
    for (int call = 0; call < calls; ++call, ++rotation) {
        for (size_t step = 0; step < sides.size(); ++step) {
            const size_t side = (step + static_cast<size_t>(rotation)) % sides.size();
            const double start = Bench::nowSeconds();
            const bool ok = sides[side]();
            const double elapsed = Bench::nowSeconds() - start;
            if (!ok) {
                std::cerr << kSideNames[side] << " call to " << url << " failed\n";
                return false;
            }
            if (keep)
                target.times[side].push_back(elapsed);
        }
    }
    return true;
}

void printTarget(const std::string& prefix, const TargetTimes& target)
{
    for (size_t side = 0; side < target.times.size(); ++side)
        Bench::printResult(prefix + kSideNames[side] + "_us", Bench::median(target.times[side]) * 1e6);
    Bench::printResult(prefix + "ratio_curl", Bench::pairedRatio(target.times[0], target.times[2]));
    Bench::printResult(prefix + "ratio_qt", Bench::pairedRatio(target.times[0], target.times[1]));
}

// Descriptors the process holds open, as a host with many files and
// sockets does; closed again with the holder.
class OpenDescriptors
{
public:
    explicit OpenDescriptors(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                m_fds.push_back(fd);
        }
    }
    ~OpenDescriptors()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }
    size_t count() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

// "small-fds": the library's call with none and with 1,000 descriptors
// open, in blocks that alternate, so that both see the same load.
int descriptorChild(const Bench::Options& options)
{
    constexpr int kDescriptors = 1000;
    const int blocks = options.quick ? 6 : 30;
    const int callsPerBlock = options.quick ? 30 : 60;
    std::vector<double> none;
    std::vector<double> many;
    for (int block = -2; block < blocks; ++block) {
        const bool open = block % 2 != 0;
        const OpenDescriptors held(open ? kDescriptors : 0);
        if (open && held.count() != static_cast<size_t>(kDescriptors)) {
            std::cerr << "could not open " << kDescriptors << " descriptors\n";
            return 1;
        }
        std::vector<double> times;
        for (int call = 0; call < callsPerBlock; ++call) {
            const double start = Bench::nowSeconds();
            if (!libraryCall())
                return 1;
            times.push_back(Bench::nowSeconds() - start);
        }
        if (block >= 0)
            (open ? many : none).push_back(Bench::median(times));
    }
    Bench::printResult("none_us", Bench::median(none) * 1e6);
    Bench::printResult("many_us", Bench::median(many) * 1e6);
    Bench::printResult("ratio", Bench::pairedRatio(many, none));
    Bench::printResult("calls", static_cast<double>(blocks / 2 * callsPerBlock));
    return 0;
}

} // namespace

int SmallCallChild(const Bench::Options& options, const Args& args)
{
    if (!initLibrary(options))
        return 1;
    const std::string url = options.httpUrl + "small/app/Select";

    // "small-profile N [qt|curl]": N calls of one side only, for a profiler.
    if (args[0] == "small-profile") {
        const int calls = args.size() > 1 ? std::atoi(args[1].c_str()) : 200;
        const std::string side = args.size() > 2 ? args[2] : "library";
        for (int i = 0; i < calls; ++i) {
            QByteArray qtAnswer;
            std::string curlAnswer;
            const bool ok = side == "qt"     ? QtReference::Post(QString::fromStdString(url), "{}", "tok", qtAnswer) == 200
                            : side == "curl" ? CurlReference::Post(url, "{}", "tok", curlAnswer) == 200
                                             : libraryCall();
            if (!ok)
                return 1;
        }
        return 0;
    }
    if (args[0] == "small-fds")
        return descriptorChild(options);

    // Blocks of calls to the IP address and to the name in turn; the
    // library is pointed at each block's target by DBInit first.
    const std::string name = loopbackNameFromHosts();
    const std::string nameBase = withHost(options.httpUrl, name.empty() ? "localhost" : name);
    const int blocks = options.quick ? 4 : 10;
    const int callsPerBlock = options.quick ? 50 : 150;
    const int warmUp = 30;
    TargetTimes byAddress;
    TargetTimes byName;
    int rotation = 0;
    for (int block = -1; block < 2 * blocks; ++block) {
        const bool toName = block % 2 != 0;
        const std::string base = toName ? nameBase : options.httpUrl;
        if (DBInit(base.c_str()) != 0) {
            std::cerr << "DBInit " << base << " failed\n";
            return 1;
        }
        const bool keep = block >= 0;
        if (!timeCalls(base + "small/app/Select", keep ? callsPerBlock : warmUp, keep, toName ? byName : byAddress,
                       rotation))
            return 1;
    }
    printTarget("", byAddress);
    printTarget("name_", byName);
    std::cout << "name=" << (name.empty() ? "localhost" : name) << "\n";
    Bench::printResult("calls", blocks * callsPerBlock);
    return 0;
}

// The name's line says which name stood for it (the child prints it).
std::string nameFrom(const std::string& output)
{
    const size_t at = output.find("name=");
    return at == std::string::npos ? "?" : output.substr(at + 5, output.find('\n', at) - at - 5);
}

void RunSmallCall(const Bench::Options& options, Bench::Table& table)
{
    const Bench::ChildRun run = Bench::runSelf(childArgs(options, "small"));
    auto results = Bench::parseResults(run.output);
    const std::string name = "1 small call (30 B answer)";
    if (!run.exitedCleanly) {
        table.addUnmeasured(name, "run failed");
        return;
    }
    const std::string calls = Bench::format(results["calls"], 0);
    const std::string hostName = nameFrom(run.output);
    for (const std::string target : {"", "name_"}) {
        const std::string to = target.empty() ? "to 127.0.0.1" : "to " + hostName + " (/etc/hosts)";
        const double ratio = results[target + "ratio_curl"];
        table.add({name, "median per call " + to + " (" + calls + " calls each)",
                   Bench::format(results[target + "library_us"], 0) + " µs",
                   "libcurl " + Bench::format(results[target + "curl_us"], 0) + " µs", Bench::format(ratio, 2) + "×",
                   "≤ 1.5×", Bench::verdict(ratio <= 1.5)});
        const double qtRatio = results[target + "ratio_qt"];
        // Qt's manager per request was the floor while Qt carried the
        // requests; the library must stay below it.
        table.add({name, "the same against bare Qt, a manager per request",
                   Bench::format(results[target + "library_us"], 0) + " µs",
                   "Qt " + Bench::format(results[target + "qt_us"], 0) + " µs", Bench::format(qtRatio, 2) + "×",
                   "≤ 1.1×", Bench::verdict(qtRatio <= 1.1)});
    }

    const Bench::ChildRun fds = Bench::runSelf(childArgs(options, "small-fds"));
    auto fdResults = Bench::parseResults(fds.output);
    if (!fds.exitedCleanly) {
        table.addUnmeasured(name, "1,000 open descriptors: run failed");
        return;
    }
    const double fdRatio = fdResults["ratio"];
    table.add({name,
               "median per call with 1,000 open descriptors, against none (blocks in turn, "
                   + Bench::format(fdResults["calls"], 0) + " calls each)",
               Bench::format(fdResults["many_us"], 0) + " µs", "none " + Bench::format(fdResults["none_us"], 0) + " µs",
               Bench::format(fdRatio, 3) + "×", "≤ 1.05×", Bench::verdict(fdRatio <= 1.05)});
}

} // namespace Cases
