// Case 3: DoWord2Pyjc on 64 MiB of mixed Chinese and Latin text and on
// 64 MiB of Chinese, each into a fresh buffer (pages the host has never
// touched, as after its own allocation) and into a warm one, round by round
// next to a memcpy of the same text into buffers of both kinds: the bound
// that memory sets on this machine in the same minutes. A third buffer,
// fresh and three times the text, takes the result as it is made.
#include "cases.h"

#include "dovEdIdeZerOrurovazo.h"

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

namespace Cases {

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kLargeText = 64 * kMiB;
constexpr size_t kLoggedText = 1 * kMiB; // with the log library: 3 MiB of log per call

struct Text
{
    const char* key;
    const char* label;
    const char* unit;      // repeated to the text's length
    const char* initials;  // what the result starts with
};

const Text kMixed = {"mixed", "mixed text", "中文Chinese混合text，拼音PinYin 123 汉字abc；数据库 service 调用 ok。",
                     "ZWChinese"};
const Text kChinese = {"chinese", "Chinese text", "中华人民共和国国务院今天发布关于进一步加强数据库服务调用管理的通知，"
                                                  "要求各地区各部门认真贯彻执行。",
                       "ZHRMGHG"};

std::string repeated(const char* unit, size_t bytes)
{
    const std::string piece = unit;
    std::string text;
    text.reserve(bytes);
    while (text.size() + piece.size() <= bytes)
        text += piece;
    text.append(bytes - text.size(), 'a');
    return text;
}

// A buffer of pages never touched: operator new[] leaves a large block
// to a fresh mapping of its own.
std::unique_ptr<char[]> freshBuffer(size_t size)
{
    return std::unique_ptr<char[]>(new char[size]);
}

std::unique_ptr<char[]> warmBuffer(size_t size)
{
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memset(buffer.get(), 0, size);
    return buffer;
}

double timed(const std::function<void()>& work)
{
    const double start = Bench::nowSeconds();
    work();
    return Bench::nowSeconds() - start;
}

bool converts(const std::string& text, char* buffer, size_t size, const Text& kind)
{
    if (DoWord2Pyjc(text.c_str(), buffer, static_cast<int>(size)) != 0)
        return false;
    return std::strncmp(buffer, kind.initials, std::strlen(kind.initials)) == 0;
}

// Each round converts each text into a fresh buffer one byte longer than
// the text, a warm one of that size and a fresh one that holds any result,
// and copies the text into a fresh and a warm buffer; the medians of the
// rounds are printed.
int largeTextsChild(const Bench::Options& options)
{
    const int rounds = options.quick ? 5 : 9;
    const size_t size = kLargeText + 1; // the text's length and one: any well-formed result fits
    std::map<std::string, std::vector<double>> seconds;
    std::unique_ptr<char[]> warm = warmBuffer(size);
    for (const Text* kind : {&kMixed, &kChinese}) {
        const std::string text = repeated(kind->unit, kLargeText);
        for (int round = -1; round < rounds; ++round) {
            std::unique_ptr<char[]> fresh = freshBuffer(size);
            bool ok = true;
            const double intoFresh = timed([&] { ok = converts(text, fresh.get(), size, *kind) && ok; });
            const double intoWarm = timed([&] { ok = converts(text, warm.get(), size, *kind) && ok; });
            // A buffer that holds any result the text could have: the
            // result goes straight into it.
            std::unique_ptr<char[]> roomy = freshBuffer(3 * kLargeText + 1);
            const double intoRoomy = timed([&] { ok = converts(text, roomy.get(), 3 * kLargeText + 1, *kind) && ok; });
            std::unique_ptr<char[]> freshCopy = freshBuffer(size);
            const double copyFresh = timed([&] { std::memcpy(freshCopy.get(), text.data(), kLargeText); });
            const double copyWarm = timed([&] { std::memcpy(warm.get(), text.data(), kLargeText); });
            if (!ok) {
                std::cerr << "pinyin conversion failed\n";
                return 1;
            }
            if (round < 0)
                continue; // code and tables come into the caches
            seconds[std::string(kind->key) + "_fresh"].push_back(intoFresh);
            seconds[std::string(kind->key) + "_warm"].push_back(intoWarm);
            seconds[std::string(kind->key) + "_roomy"].push_back(intoRoomy);
            seconds["copy_fresh"].push_back(copyFresh);
            seconds["copy_warm"].push_back(copyWarm);
        }
    }
    for (const auto& [key, values] : seconds)
        Bench::printResult(key + "_gbps", kLargeText / Bench::median(values) / 1e9);
    Bench::printResult("rounds", rounds);
    return 0;
}

int loggedTextChild(const Bench::Options& options)
{
    const std::string text = repeated(kMixed.unit, kLoggedText);
    std::vector<char> buffer(kLoggedText + 1);
    std::vector<double> convert;
    for (int round = -1; round < (options.quick ? 5 : 9); ++round) {
        bool ok = true;
        const double elapsed = timed([&] { ok = converts(text, buffer.data(), buffer.size(), kMixed); });
        if (!ok) {
            std::cerr << "pinyin conversion failed\n";
            return 1;
        }
        if (round >= 0)
            convert.push_back(elapsed);
    }
    Bench::printResult("mixed_logged_mbps", kLoggedText / Bench::median(convert) / 1e6);
    return 0;
}

std::string gbps(double value)
{
    return Bench::format(value, 2) + " GB/s";
}

void addLargeTextRows(std::map<std::string, double>& results, Bench::Table& table)
{
    const std::string name = "3 pinyin (64 MiB text, no log library)";
    const struct
    {
        const Text* kind;
        const char* buffer;
        const char* label;
        const char* copiedInto; // the memcpy beside it
        double target;          // GB/s; 0 informs only
    } rows[] = {
        {&kMixed, "fresh", "into a fresh buffer", "fresh", 2.0},
        {&kMixed, "warm", "into a warm buffer", "warm", 0},
        {&kMixed, "roomy", "into a fresh buffer of three times its length (written in place)", "fresh", 0},
        {&kChinese, "fresh", "into a fresh buffer", "fresh", 1.8},
        {&kChinese, "warm", "into a warm buffer", "warm", 0},
        {&kChinese, "roomy", "into a fresh buffer of three times its length (written in place)", "fresh", 0},
    };
    for (const auto& row : rows) {
        const double value = results[std::string(row.kind->key) + "_" + row.buffer + "_gbps"];
        const double copy = results[std::string("copy_") + row.copiedInto + "_gbps"];
        table.add({name, std::string(row.kind->label) + " " + row.label + ", input per second on one core",
                   gbps(value), "memcpy into a " + std::string(row.copiedInto) + " buffer " + gbps(copy),
                   Bench::format(value / copy, 2) + "× memcpy",
                   row.target > 0 ? "≥ " + Bench::format(row.target, 1) + " GB/s" : "(informative)",
                   row.target > 0 ? Bench::verdict(value >= row.target) : ""});
    }
}

} // namespace

int PinyinChild(const Bench::Options& options, const Args& args)
{
    initLibrary(options);
    if (args.size() > 1 && args[1] == "logged")
        return loggedTextChild(options);
    return largeTextsChild(options);
}

void RunPinyin(const Bench::Options& options, Bench::Table& table)
{
    const Bench::ChildRun fast = Bench::runSelf(childArgs(options, "pinyin"), {}, Bench::Host::WithoutLogLibrary);
    if (fast.exitedCleanly) {
        std::map<std::string, double> results = Bench::parseResults(fast.output);
        addLargeTextRows(results, table);
    } else {
        table.addUnmeasured("3 pinyin (64 MiB text, no log library)", "run failed");
    }

    // DoWord2Pyjc writes the whole text, and the text with its result, to
    // the log: with the log library loaded that writing is the work.
    const std::string logged = "3 pinyin (1 MiB mixed text, log library loaded)";
    const Bench::ChildRun run = Bench::runSelf(childArgs(options, "pinyin", {"logged"}), {}, Bench::Host::WithLogLibrary);
    if (!run.exitedCleanly) {
        table.add({logged, "run failed", "", "", "", "", ""});
        return;
    }
    const double mbps = Bench::parseResults(run.output)["mixed_logged_mbps"];
    table.add({logged, "input MB/s on one core (3 MiB of log per call)", Bench::format(mbps, 0) + " MB/s", "", "",
               "(informative)", ""});
}

} // namespace Cases
