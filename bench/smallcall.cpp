// Case 1: DBDoInterface with a 30-byte answer against a libcurl POST with a
// fresh easy handle, call by call in turn; the same request made directly
// through Qt (a manager per request) runs beside them as the floor that the
// library's design puts under it.
#include "cases.h"
#include "curlreference.h"
#include "qtreference.h"

#include "dovEdIdeZerOrurovazo.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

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
    const char* const names[] = {"library", "qt", "curl"};

    const int rounds = options.quick ? 200 : 1500;
    const int warmUp = 30;
    std::vector<std::vector<double>> times(sides.size());
    for (int round = -warmUp; round < rounds; ++round) {
        // Each side takes each place in the order in turn.
        for (size_t step = 0; step < sides.size(); ++step) {
            const size_t side = (step + static_cast<size_t>(round + warmUp)) % sides.size();
            const double start = Bench::nowSeconds();
            const bool ok = sides[side]();
            const double elapsed = Bench::nowSeconds() - start;
            if (!ok) {
                std::cerr << names[side] << " call failed\n";
                return 1;
            }
            if (round >= 0)
                times[side].push_back(elapsed);
        }
    }
    for (size_t side = 0; side < sides.size(); ++side)
        Bench::printResult(std::string(names[side]) + "_us", Bench::median(times[side]) * 1e6);
    Bench::printResult("ratio_curl", Bench::pairedRatio(times[0], times[2]));
    Bench::printResult("ratio_qt", Bench::pairedRatio(times[0], times[1]));
    Bench::printResult("calls", rounds);
    return 0;
}

void RunSmallCall(const Bench::Options& options, Bench::Table& table)
{
    const Bench::ChildRun run = Bench::runSelf(childArgs(options, "small"));
    auto results = Bench::parseResults(run.output);
    const std::string name = "1 small call (30 B answer)";
    if (!run.exitedCleanly) {
        table.add({name, "run failed", "", "", "", "", Bench::verdict(false)});
        return;
    }
    const std::string calls = Bench::format(results["calls"], 0);
    const double ratio = results["ratio_curl"];
    table.add({name, "median per call (" + calls + " calls each)", Bench::format(results["library_us"], 0) + " µs",
               "libcurl " + Bench::format(results["curl_us"], 0) + " µs", Bench::format(ratio, 2) + "×", "≤ 1.5×",
               Bench::verdict(ratio <= 1.5)});
    const double qtRatio = results["ratio_qt"];
    // Qt's manager per request is the floor; the library's own work on top
    // of it (the large answer's way included) must stay small.
    table.add({name, "the same against bare Qt, a manager per request",
               Bench::format(results["library_us"], 0) + " µs", "Qt " + Bench::format(results["qt_us"], 0) + " µs",
               Bench::format(qtRatio, 2) + "×", "≤ 1.1×", Bench::verdict(qtRatio <= 1.1)});
}

} // namespace Cases
