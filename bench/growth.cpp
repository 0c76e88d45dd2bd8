// Case 5: 10,000 consecutive small calls in one process; the time per call
// and the resident memory after the 1,000th and after the 10,000th call
// must be the same within noise.
#include "cases.h"
#include "curlreference.h"

#include "dovEdIdeZerOrurovazo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace Cases {

namespace {

constexpr int kWindow = 1000;

} // namespace

int GrowthChild(const Bench::Options& options, const Args& args)
{
    if (!initLibrary(options))
        return 1;
    // "growth N": N calls instead, for longer looks.
    const int calls = args.size() > 1 ? std::max(2 * kWindow, std::atoi(args[1].c_str()))
                                      : options.quick ? 2000 : 10000;
    const std::string url = options.httpUrl + "small/app/Select";
    // Each library call is paired with a libcurl call to the same server:
    // what changes on the machine during the run shows in both, growth of
    // the library's own only in the library's.
    std::vector<double> library;
    std::vector<double> curl;
    long residentAtWindow = 0;
    char buffer[256];
    for (int call = 1; call <= calls; ++call) {
        for (int side = 0; side < 2; ++side) {
            const bool libraryTurn = (side == 0) == (call % 2 == 0);
            std::memset(buffer, 0, sizeof buffer);
            std::string answer;
            const double start = Bench::nowSeconds();
            const bool ok = libraryTurn ? DBDoInterface("small", "app", "tok", 1, "{}", buffer, sizeof buffer) == 0
                                        : CurlReference::Post(url, "{}", "tok", answer) == 200;
            const double elapsed = Bench::nowSeconds() - start;
            if (!ok) {
                std::cerr << "call " << call << " failed\n";
                return 1;
            }
            (libraryTurn ? library : curl).push_back(elapsed);
        }
        if (call == kWindow)
            residentAtWindow = Bench::residentKiB();
    }
    const auto window = [](const std::vector<double>& times, bool first) {
        return Bench::median(first ? std::vector<double>(times.begin(), times.begin() + kWindow)
                                   : std::vector<double>(times.end() - kWindow, times.end()));
    };
    Bench::printResult("calls", calls);
    Bench::printResult("first_us", window(library, true) * 1e6);
    Bench::printResult("last_us", window(library, false) * 1e6);
    Bench::printResult("curl_first_us", window(curl, true) * 1e6);
    Bench::printResult("curl_last_us", window(curl, false) * 1e6);
    Bench::printResult("rss_first_kib", residentAtWindow);
    Bench::printResult("rss_last_kib", Bench::residentKiB());
    // The slowest library calls, to see stalls that medians hide.
    std::sort(library.begin(), library.end());
    Bench::printResult("p99_us", library[library.size() * 99 / 100] * 1e6);
    Bench::printResult("max_us", library.back() * 1e6);
    return 0;
}

void RunGrowth(const Bench::Options& options, Bench::Table& table)
{
    const std::string name = "5 growth (consecutive small calls)";
    const Bench::ChildRun run = Bench::runSelf(childArgs(options, "growth"));
    if (!run.exitedCleanly) {
        table.add({name, "run failed", "", "", "", "", Bench::verdict(false)});
        return;
    }
    auto r = Bench::parseResults(run.output);
    const std::string calls = Bench::format(r["calls"], 0);
    const double libraryGrowth = r["last_us"] / r["first_us"];
    const double curlGrowth = r["curl_last_us"] / r["curl_first_us"];
    const double relative = libraryGrowth / curlGrowth;
    table.add({name, "median per call, calls 1-1,000 → the last 1,000 of " + calls,
               Bench::format(r["first_us"], 0) + " → " + Bench::format(r["last_us"], 0) + " µs",
               "libcurl alongside " + Bench::format(r["curl_first_us"], 0) + " → "
                   + Bench::format(r["curl_last_us"], 0) + " µs",
               Bench::format(libraryGrowth, 2) + "× (" + Bench::format(relative, 2) + "× libcurl's change)",
               "0.9× to 1.1× of libcurl's change", Bench::verdict(relative >= 0.9 && relative <= 1.1)});
    table.add({name, "slowest library calls: 99th percentile, maximum", Bench::format(r["p99_us"], 0) + " µs, "
                   + Bench::format(r["max_us"], 0) + " µs", "", "", "(informative)", ""});
    const double growthKiB = r["rss_last_kib"] - r["rss_first_kib"];
    table.add({name, "resident memory after call 1,000 and after call " + calls,
               "after " + calls + ": " + Bench::mib(static_cast<long>(r["rss_last_kib"])),
               "after 1,000: " + Bench::mib(static_cast<long>(r["rss_first_kib"])),
               (growthKiB >= 0 ? "+" : "") + Bench::format(growthKiB, 0) + " KiB", "< 1 MiB growth",
               Bench::verdict(growthKiB < 1024)});
}

} // namespace Cases
