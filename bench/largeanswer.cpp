// Case 2: a 64 MiB JSON answer through DBDoInterface into a buffer large
// enough for it, against libcurl receiving the same bytes into memory (and
// bare Qt as the floor). Every sample runs in a fresh child process, so its
// peak resident memory is its own.
#include "cases.h"
#include "curlreference.h"
#include "qtreference.h"

#include "dovEdIdeZerOrurovazo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace Cases {

namespace {

constexpr long kAnswerBytes = 64L * 1024 * 1024;

std::string answerPath(const Bench::Options& options)
{
    return options.workDir + "/www/big/app/Select";
}

// Rows of mixed text, numbers, escapes and nesting, as a select answers,
// padded to exactly kAnswerBytes. Written as it is made: the parent stays
// small, and its size is what a spawned child's ru_maxrss starts from.
bool writeAnswerFile(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::file_size(path, error) == static_cast<uintmax_t>(kAnswerBytes))
        return true;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string head = R"({"code":0,"message":"","rows":[)";
    const std::string padHead = R"(],"pad":")";
    const std::string tail = "\"}";
    file << head;
    long written = static_cast<long>(head.size());
    for (long id = 0;; ++id) {
        char row[512];
        const int length = std::snprintf(
            row, sizeof row,
            R"(%s{"id":%ld,"name":"客户-%ld","city":"Beijing 北京 \"东城\"","score":%ld.%02ld,)"
            R"("ok":%s,"tags":["a\n","\u00e9",%ld],"note":null,"nested":{"v":[1,2,{"w":-3e2}]}})",
            id ? "," : "", id, id, id % 1000, id % 100, id % 3 ? "true" : "false", id * 7);
        if (written + length + static_cast<long>(padHead.size() + tail.size()) > kAnswerBytes)
            break;
        file.write(row, length);
        written += length;
    }
    file << padHead;
    written += static_cast<long>(padHead.size());
    // The pad member's text makes up the rest.
    file << std::string(static_cast<size_t>(kAnswerBytes - written - static_cast<long>(tail.size())), 'x') << tail;
    return static_cast<bool>(file);
}

// Compares the received bytes with the file in small pieces, so that the
// check adds nothing to the child's peak memory.
bool sameAsFile(const char* data, long size, const std::string& path)
{
    if (size != kAnswerBytes)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<char> chunk(1 << 20);
    long offset = 0;
    bool same = true;
    while (same && offset < size) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        if (got == 0)
            break;
        same = std::memcmp(chunk.data(), data + offset, got) == 0;
        offset += static_cast<long>(got);
    }
    std::fclose(file);
    return same && offset == size;
}

struct FreeDeleter
{
    void operator()(char* p) const { std::free(p); }
};

} // namespace

int LargeAnswerChild(const Bench::Options& options, const Args& args)
{
    const std::string url = options.httpUrl + "big/app/Select";
    const std::string side = args.size() > 1 ? args[1] : "";
    bool ok = false;
    double seconds = 0;
    if (side == "library") {
        if (!initLibrary(options))
            return 1;
        // A zero-filled buffer, as a host passes one, one byte larger than
        // the answer (a result must be strictly shorter than the buffer).
        const int size = static_cast<int>(kAnswerBytes) + 1;
        const std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(size, 1)));
        const double start = Bench::nowSeconds();
        const int result = DBDoInterface("big", "app", "tok", 1, "{}", buffer.get(), size);
        seconds = Bench::nowSeconds() - start;
        ok = result == 0 && sameAsFile(buffer.get(), kAnswerBytes, answerPath(options));
    } else if (side == "qt") {
        QByteArray answer;
        const double start = Bench::nowSeconds();
        const int status = QtReference::Post(QString::fromStdString(url), "{}", "tok", answer);
        seconds = Bench::nowSeconds() - start;
        ok = status == 200 && sameAsFile(answer.constData(), answer.size(), answerPath(options));
    } else if (side == "curl") {
        std::string answer;
        const double start = Bench::nowSeconds();
        const long status = CurlReference::Post(url, "{}", "tok", answer);
        seconds = Bench::nowSeconds() - start;
        ok = status == 200 && sameAsFile(answer.data(), static_cast<long>(answer.size()), answerPath(options));
    }
    if (!ok) {
        std::cerr << "large answer: " << side << " failed\n";
        return 1;
    }
    Bench::printResult("seconds", seconds);
    return 0;
}

void RunLargeAnswer(const Bench::Options& options, Bench::Table& table)
{
    const std::string name = "2 large answer (64 MiB)";
    if (!writeAnswerFile(answerPath(options))) {
        table.add({name, "cannot write the answer file", "", "", "", "", Bench::verdict(false)});
        return;
    }
    // The library twice: with its answer category silenced, as a host that
    // does not want 64 MiB of debug output sets it, and with Qt's default.
    struct Side
    {
        const char* key;
        const char* mode;
        std::vector<std::string> env;
    };
    const std::vector<Side> sides = {
        {"library", "library", {"QT_LOGGING_RULES=dovEdIdeZerOrurovazo.answer.debug=false"}},
        {"library_debug", "library", {"QT_LOGGING_RULES=dovEdIdeZerOrurovazo.answer.debug=true"}},
        {"qt", "qt", {}},
        {"curl", "curl", {}},
    };
    const int rounds = options.quick ? 2 : 5;
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, long> peakKiB;
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < sides.size(); ++step) {
            const Side& side = sides[(step + static_cast<size_t>(round)) % sides.size()];
            const Bench::ChildRun run = Bench::runSelf(childArgs(options, "large", {side.mode}), side.env);
            if (!run.exitedCleanly) {
                table.add({name, std::string(side.key) + " run failed", "", "", "", "", Bench::verdict(false)});
                return;
            }
            seconds[side.key].push_back(Bench::parseResults(run.output)["seconds"]);
            peakKiB[side.key] = std::max(peakKiB[side.key], run.maxRssKiB);
        }
    }
    const auto ms = [&](const char* key) { return Bench::median(seconds[key]) * 1e3; };
    const std::string samples = " (" + std::to_string(rounds) + " runs each)";
    const double ratio = Bench::pairedRatio(seconds["library"], seconds["curl"]);
    table.add({name, "median time, answer category off" + samples, Bench::format(ms("library"), 0) + " ms",
               "libcurl " + Bench::format(ms("curl"), 0) + " ms", Bench::format(ratio, 2) + "×", "≤ 1.5×",
               Bench::verdict(ratio <= 1.5)});
    const long limitKiB = 3 * kAnswerBytes / 1024;
    const double memoryRatio = static_cast<double>(peakKiB["library"]) / (kAnswerBytes / 1024);
    table.add({name, "peak RSS of the process, answer category off", Bench::mib(peakKiB["library"]),
               "libcurl " + Bench::mib(peakKiB["curl"]), Bench::format(memoryRatio, 2) + "× answer",
               "≤ 3× answer", Bench::verdict(peakKiB["library"] <= limitKiB)});
    const double debugRatio = Bench::pairedRatio(seconds["library_debug"], seconds["curl"]);
    table.add({name, "median time, answer category on (to /dev/null)", Bench::format(ms("library_debug"), 0) + " ms",
               "libcurl " + Bench::format(ms("curl"), 0) + " ms", Bench::format(debugRatio, 2) + "×", "(informative)",
               ""});
    table.add({name, "peak RSS, answer category on", Bench::mib(peakKiB["library_debug"]), "",
               Bench::format(static_cast<double>(peakKiB["library_debug"]) / (kAnswerBytes / 1024), 2) + "× answer",
               "(informative)", ""});
    table.add({name, "bare Qt, a manager per request: time, peak RSS",
               Bench::format(ms("qt"), 0) + " ms, " + Bench::mib(peakKiB["qt"]), "",
               Bench::format(Bench::pairedRatio(seconds["qt"], seconds["curl"]), 2) + "× libcurl", "(floor)", ""});
}

} // namespace Cases
