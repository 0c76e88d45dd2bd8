// Case 5: 10,000 consecutive small calls in one process; the time per call
// and the resident memory after the 1,000th and after the 10,000th call
// must be the same within noise.
#include "cases.h"
#include "qtreference.h"

#include "dovEdIdeZerOrurovazo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace Cases {

namespace {

constexpr int kWindow = 1000;

double windowMedian(const std::vector<double>& times, size_t window)
{
    const auto begin = times.begin() + static_cast<long>(window * kWindow);
    return Bench::median(std::vector<double>(begin, begin + kWindow));
}

} // namespace

namespace {

// "growth-paired": each library call next to the same request made through
// bare Qt (a manager per request too, so the same connection churn and the
// same threads); their ratio shows what the library adds, whatever the
// machine does meanwhile.
int pairedChild(const Bench::Options& options, int calls)
{
    const QString url = QString::fromStdString(options.httpUrl + "small/app/Select");
    std::vector<double> ratios(static_cast<size_t>(calls));
    char buffer[256];
    for (int call = 0; call < calls; ++call) {
        double library = 0;
        double qt = 0;
        for (int side = 0; side < 2; ++side) {
            const bool libraryTurn = (side == 0) == (call % 2 == 0);
            std::memset(buffer, 0, sizeof buffer);
            QByteArray answer;
            const double cpuStart = Bench::processCpuSeconds();
            const bool ok = libraryTurn ? DBDoInterface("small", "app", "tok", 1, "{}", buffer, sizeof buffer) == 0
                                        : QtReference::Post(url, "{}", "tok", answer) == 200;
            (libraryTurn ? library : qt) = Bench::processCpuSeconds() - cpuStart;
            if (!ok) {
                std::cerr << "call " << call << " failed\n";
                return 1;
            }
        }
        ratios[static_cast<size_t>(call)] = library / qt;
    }
    const size_t windows = static_cast<size_t>(calls / kWindow);
    Bench::printResult("pair_first", windowMedian(ratios, 0));
    Bench::printResult("pair_last", windowMedian(ratios, windows - 1));
    return 0;
}

} // namespace

int GrowthChild(const Bench::Options& options, const Args& args)
{
    if (!initLibrary(options))
        return 1;
    // "growth[-paired] N": N calls (a multiple of 1,000), for longer looks.
    const int calls = args.size() > 1 ? std::max(2, std::atoi(args[1].c_str()) / kWindow) * kWindow
                                      : options.quick ? 2000 : 10000;
    if (args[0] == "growth-paired")
        return pairedChild(options, calls);
    // Each call's CPU time (all the process's threads, the HTTP thread of
    // its manager included) measures its work; the machine's other load
    // moves it far less than the wall time.
    // Filled in place: the vectors' pages are touched before the first
    // reading of the resident memory, not as the calls go on.
    std::vector<double> wall(static_cast<size_t>(calls));
    std::vector<double> cpu(static_cast<size_t>(calls));
    long residentAtFirstWindow = 0;
    char buffer[256];
    for (int call = 1; call <= calls; ++call) {
        std::memset(buffer, 0, sizeof buffer);
        const double cpuStart = Bench::processCpuSeconds();
        const double start = Bench::nowSeconds();
        const int result = DBDoInterface("small", "app", "tok", 1, "{}", buffer, sizeof buffer);
        wall[static_cast<size_t>(call - 1)] = Bench::nowSeconds() - start;
        cpu[static_cast<size_t>(call - 1)] = Bench::processCpuSeconds() - cpuStart;
        if (result != 0) {
            std::cerr << "call " << call << " failed: " << result << "\n";
            return 1;
        }
        if (call == kWindow)
            residentAtFirstWindow = Bench::residentKiB();
    }
    const size_t windows = static_cast<size_t>(calls / kWindow);
    std::vector<double> earlier;
    for (size_t w = 0; w + 1 < windows; ++w)
        earlier.push_back(windowMedian(cpu, w));
    Bench::printResult("calls", calls);
    Bench::printResult("cpu_first_us", windowMedian(cpu, 0) * 1e6);
    Bench::printResult("cpu_last_us", windowMedian(cpu, windows - 1) * 1e6);
    Bench::printResult("cpu_lowest_us", *std::min_element(earlier.begin(), earlier.end()) * 1e6);
    Bench::printResult("cpu_highest_us", *std::max_element(earlier.begin(), earlier.end()) * 1e6);
    Bench::printResult("wall_first_us", windowMedian(wall, 0) * 1e6);
    Bench::printResult("wall_last_us", windowMedian(wall, windows - 1) * 1e6);
    Bench::printResult("rss_first_kib", residentAtFirstWindow);
    Bench::printResult("rss_last_kib", Bench::residentKiB());
    std::sort(wall.begin(), wall.end());
    Bench::printResult("p99_us", wall[wall.size() * 99 / 100] * 1e6);
    Bench::printResult("max_us", wall.back() * 1e6);
    return 0;
}

void RunGrowth(const Bench::Options& options, Bench::Table& table)
{
    const std::string name = "5 growth (consecutive small calls)";
    const Bench::ChildRun run = Bench::runSelf(childArgs(options, "growth"));
    if (!run.exitedCleanly) {
        table.addUnmeasured(name, "run failed");
        return;
    }
    auto r = Bench::parseResults(run.output);
    const Bench::ChildRun pairedRun = Bench::runSelf(childArgs(options, "growth-paired"));
    auto paired = Bench::parseResults(pairedRun.output);
    const std::string calls = Bench::format(r["calls"], 0);
    const auto us = [&](const char* key) { return Bench::format(r[key], 0) + " µs"; };
    const double growth = paired["pair_last"] / paired["pair_first"];
    table.add({name, "CPU time per call against bare Qt's next to it, calls 1-1,000 → the last 1,000 of " + calls,
               Bench::format(paired["pair_first"], 3) + "× → " + Bench::format(paired["pair_last"], 3) + "×", "",
               Bench::format(growth, 3) + "×", "≤ 1.1× (no growth)",
               Bench::verdict(pairedRun.exitedCleanly && growth <= 1.1)});
    table.add({name, "median CPU time per call (all threads), library alone, the same windows",
               us("cpu_first_us") + " → " + us("cpu_last_us"),
               "windows between: " + Bench::format(r["cpu_lowest_us"], 0) + "-" + us("cpu_highest_us"),
               Bench::format(r["cpu_last_us"] / r["cpu_first_us"], 2) + "×", "(informative)", ""});
    table.add({name, "median wall time per call, the same windows", us("wall_first_us") + " → " + us("wall_last_us"),
               "", Bench::format(r["wall_last_us"] / r["wall_first_us"], 2) + "×", "(informative)", ""});
    table.add({name, "slowest calls: 99th percentile, maximum", us("p99_us") + ", " + us("max_us"), "", "",
               "(informative)", ""});
    const double growthKiB = r["rss_last_kib"] - r["rss_first_kib"];
    table.add({name, "resident memory after call 1,000 and after call " + calls,
               "after " + calls + ": " + Bench::mib(static_cast<long>(r["rss_last_kib"])),
               "after 1,000: " + Bench::mib(static_cast<long>(r["rss_first_kib"])),
               (growthKiB >= 0 ? "+" : "") + Bench::format(growthKiB, 0) + " KiB", "< 1 MiB growth",
               Bench::verdict(growthKiB < 1024)});
}

} // namespace Cases
