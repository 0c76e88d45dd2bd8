// Case 3: DoWord2Pyjc on 1 MiB of mixed Chinese and Latin text, against a
// plain copy of the same bytes as the bound that memory sets.
#include "cases.h"

#include "dovEdIdeZerOrurovazo.h"

#include <cstring>
#include <iostream>

namespace Cases {

namespace {

constexpr size_t kTextBytes = 1024 * 1024;

// Repeats whole units and fills the remainder with 'a'. The length is then exactly kTextBytes, and
// no multi-byte UTF-8 character is cut at the end.
std::string mixedText()
{
    const std::string unit = "中文Chinese混合text，拼音PinYin 123 汉字abc；数据库 service 调用 ok。";
    std::string text;
    while (text.size() + unit.size() <= kTextBytes)
        text += unit;
    text.append(kTextBytes - text.size(), 'a');
    return text;
}

} // namespace

int PinyinChild(const Bench::Options& options, const Args&)
{
    initLibrary(options);
    const std::string text = mixedText();
    std::vector<char> buffer(kTextBytes + 1);
    std::vector<char> copy(kTextBytes);
    // Reading a copied byte into a volatile gives the memcpy a visible effect; without it the
    // compiler could drop the copy being timed.
    volatile char sink = 0;

    const int rounds = options.quick ? 10 : 40;
    std::vector<double> convert;
    std::vector<double> memcopy;
    // Rounds -3 to -1 warm up caches and memory and are not recorded, which leaves 10 or 40
    // samples.
    for (int round = -3; round < rounds; ++round) {
        double start = Bench::nowSeconds();
        if (DoWord2Pyjc(text.c_str(), buffer.data(), static_cast<int>(buffer.size())) != 0) {
            std::cerr << "pinyin conversion failed\n";
            return 1;
        }
        const double converted = Bench::nowSeconds() - start;
        start = Bench::nowSeconds();
        std::memcpy(copy.data(), text.data(), kTextBytes);
        // Adding 3 makes the index start at 0 in the first warm-up round, so the cast never sees a
        // negative number.
        sink = sink + copy[static_cast<size_t>(round + 3) % kTextBytes];
        const double copied = Bench::nowSeconds() - start;
        if (round >= 0) {
            convert.push_back(converted);
            memcopy.push_back(copied);
        }
    }
    // The text begins with "中文Chinese", whose two Chinese characters become Z and W. Checked once
    // after the loop, on the last round's output, to keep it out of the timings.
    if (std::strncmp(buffer.data(), "ZWChinese", 9) != 0) {
        std::cerr << "unexpected conversion\n";
        return 1;
    }
    // Decimal megabytes per second: a median of 0.002 s gives 1048576 / 0.002 / 1e6, about 524
    // MB/s.
    Bench::printResult("convert_mbps", kTextBytes / Bench::median(convert) / 1e6);
    Bench::printResult("copy_mbps", kTextBytes / Bench::median(memcopy) / 1e6);
    Bench::printResult("rounds", rounds);
    return 0;
}

void RunPinyin(const Bench::Options& options, Bench::Table& table)
{
    const std::string name = "3 pinyin (1 MiB mixed text)";
    // DoWord2Pyjc writes the whole text, and the text with its result, to
    // the log: with the log library loaded that writing is the work.
    const struct
    {
        Bench::Host host;
        const char* label;
        const char* target;
    } hosts[] = {
        {Bench::Host::WithoutLogLibrary, "no log library", "≥ 300 MB/s"},
        {Bench::Host::WithLogLibrary, "log library loaded (3 MiB of log per call)", "(informative)"},
    };
    // Each setting gets a child process of its own, and a failed one still leaves a row while the
    // loop goes on to the next.
    for (const auto& host : hosts) {
        const Bench::ChildRun run = Bench::runSelf(childArgs(options, "pinyin"), {}, host.host);
        if (!run.exitedCleanly) {
            table.add({name, std::string(host.label) + ": run failed", "", "", "", "", Bench::verdict(false)});
            continue;
        }
        auto results = Bench::parseResults(run.output);
        const double mbps = results["convert_mbps"];
        // Only the run without the log library is held to the 300 MB/s target; the other row
        // carries no verdict.
        const bool judged = host.host == Bench::Host::WithoutLogLibrary;
        // Three decimals keep a small ratio readable: 300 against 10000 MB/s shows as 0.030.
        table.add({name, std::string("input MB/s on one core, ") + host.label,
                   Bench::format(mbps, 0) + " MB/s", "memcpy " + Bench::format(results["copy_mbps"], 0) + " MB/s",
                   Bench::format(mbps / results["copy_mbps"], 3) + "× memcpy", host.target,
                   judged ? Bench::verdict(mbps >= 300) : ""});
    }
}

} // namespace Cases
