// Case 2: a 64 MiB JSON answer through DBDoInterface into a buffer large
// enough for it, against libcurl receiving the same bytes into memory (and
// bare Qt beside them), in two shapes: rows, as a select returns them, and
// one long string. Every sample runs in a fresh child process, so its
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

// The two shapes of the answer, each a file that nginx serves.
enum class Shape { Rows, LongString };

struct ShapeInfo
{
    Shape shape;
    const char* key;     // the child's argument and the file's folder
    const char* label;   // in the table
};

const ShapeInfo kShapes[] = {
    {Shape::Rows, "big", "rows"},
    {Shape::LongString, "text", "one long string"},
};

const ShapeInfo& shapeNamed(const std::string& key)
{
    for (const ShapeInfo& info : kShapes) {
        if (key == info.key)
            return info;
    }
    return kShapes[0];
}

std::string answerPath(const Bench::Options& options, const ShapeInfo& shape)
{
    return options.workDir + "/www/" + shape.key + "/app/Select";
}

std::string answerUrl(const Bench::Options& options, const ShapeInfo& shape)
{
    return options.httpUrl + shape.key + "/app/Select";
}

// Rows of mixed text, numbers, escapes and nesting, as a select answers,
// padded to exactly kAnswerBytes; or one string member of ASCII text (as a
// document passed whole, base64 and the like) making up the same size.
// Written as it is made: the parent stays small, and its size is what a
// spawned child's ru_maxrss starts from.
bool writeAnswerFile(const std::string& path, Shape shape)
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
    for (long id = 0; shape == Shape::Rows; ++id) {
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
    // The pad member's text makes up the rest: a few bytes after rows, all
    // of the answer as one string.
    const long padBytes = kAnswerBytes - written - static_cast<long>(tail.size());
    std::string pad(static_cast<size_t>(padBytes), 'x');
    for (long i = 0; i < padBytes; ++i)
        pad[static_cast<size_t>(i)] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37 + i / 61) % 64];
    file << pad << tail;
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

// What one call cost its process: wall time, CPU time of all its threads,
// and the minor page faults (first touches of fresh memory).
struct CallCost
{
    double seconds = 0;
    double cpuSeconds = 0;
    long minorFaults = 0;
};

template <typename Call>
CallCost measure(Call call)
{
    const long faults = Bench::minorPageFaults();
    const double cpu = Bench::processCpuSeconds();
    const double start = Bench::nowSeconds();
    call();
    return {Bench::nowSeconds() - start, Bench::processCpuSeconds() - cpu, Bench::minorPageFaults() - faults};
}

} // namespace

int LargeAnswerChild(const Bench::Options& options, const Args& args)
{
    const std::string side = args.size() > 1 ? args[1] : "";
    const ShapeInfo& shape = shapeNamed(args.size() > 2 ? args[2] : "");
    const std::string url = answerUrl(options, shape);
    bool ok = false;
    CallCost cost;
    if (side == "library") {
        if (!initLibrary(options))
            return 1;
        // A zero-filled buffer, as a host passes one, one byte larger than
        // the answer (a result must be strictly shorter than the buffer).
        const int size = static_cast<int>(kAnswerBytes) + 1;
        const std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(size, 1)));
        int result = -1;
        cost = measure([&] { result = DBDoInterface(shape.key, "app", "tok", 1, "{}", buffer.get(), size); });
        ok = result == 0 && sameAsFile(buffer.get(), kAnswerBytes, answerPath(options, shape));
    } else if (side == "qt") {
        QByteArray answer;
        int status = 0;
        cost = measure([&] { status = QtReference::Post(QString::fromStdString(url), "{}", "tok", answer); });
        ok = status == 200 && sameAsFile(answer.constData(), answer.size(), answerPath(options, shape));
    } else if (side == "curl") {
        std::string answer;
        long status = 0;
        cost = measure([&] { status = CurlReference::Post(url, "{}", "tok", answer); });
        ok = status == 200 && sameAsFile(answer.data(), static_cast<long>(answer.size()), answerPath(options, shape));
    }
    if (!ok) {
        std::cerr << "large answer: " << side << " failed\n";
        return 1;
    }
    Bench::printResult("seconds", cost.seconds);
    Bench::printResult("cpu_seconds", cost.cpuSeconds);
    Bench::printResult("minor_faults", static_cast<double>(cost.minorFaults));
    return 0;
}

namespace {

void runShape(const Bench::Options& options, Bench::Table& table, const ShapeInfo& shape)
{
    const std::string name = std::string("2 large answer (64 MiB, ") + shape.label + ")";
    if (!writeAnswerFile(answerPath(options, shape), shape.shape)) {
        table.add({name, "cannot write the answer file", "", "", "", "", Bench::verdict(false)});
        return;
    }
    // The library twice: with its answer category off, as hosts run it (the
    // case whose time and memory have targets: any work on the answer's
    // bytes that the silenced debug output should have spared shows here),
    // and with Qt's default, the category on.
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
    const int rounds = options.quick ? 2 : 9;
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> cpuSeconds;
    std::map<std::string, std::vector<double>> faults;
    std::map<std::string, std::vector<double>> peakKiB;
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < sides.size(); ++step) {
            const Side& side = sides[(step + static_cast<size_t>(round)) % sides.size()];
            const Bench::ChildRun run = Bench::runSelf(childArgs(options, "large", Args{side.mode, shape.key}), side.env);
            if (!run.exitedCleanly) {
                table.add({name, std::string(side.key) + " run failed", "", "", "", "", Bench::verdict(false)});
                return;
            }
            auto results = Bench::parseResults(run.output);
            seconds[side.key].push_back(results["seconds"]);
            cpuSeconds[side.key].push_back(results["cpu_seconds"]);
            faults[side.key].push_back(results["minor_faults"]);
            peakKiB[side.key].push_back(static_cast<double>(run.maxRssKiB));
        }
    }
    const auto ms = [&](const char* key) { return Bench::median(seconds[key]) * 1e3; };
    const auto cpuMs = [&](const char* key) { return Bench::median(cpuSeconds[key]) * 1e3; };
    const auto peak = [&](const char* key) { return static_cast<long>(Bench::median(peakKiB[key])); };
    const auto ofAnswer = [&](const char* key) { return static_cast<double>(peak(key)) / (kAnswerBytes / 1024); };
    const std::string samples = " (" + std::to_string(rounds) + " runs each)";

    const double ratio = Bench::pairedRatio(seconds["library"], seconds["curl"]);
    table.add({name, "median time, answer category off" + samples, Bench::format(ms("library"), 0) + " ms",
               "libcurl " + Bench::format(ms("curl"), 0) + " ms", Bench::format(ratio, 2) + "×", "≤ 1.0×",
               Bench::verdict(ratio <= 1.0)});
    table.add({name, "the same against bare Qt, a manager per request", Bench::format(ms("library"), 0) + " ms",
               "Qt " + Bench::format(ms("qt"), 0) + " ms",
               Bench::format(Bench::pairedRatio(seconds["library"], seconds["qt"]), 2) + "×", "(informative)", ""});
    table.add({name, "median CPU time of the call (all threads), answer category off",
               Bench::format(cpuMs("library"), 0) + " ms",
               "libcurl " + Bench::format(cpuMs("curl"), 0) + " ms, Qt " + Bench::format(cpuMs("qt"), 0) + " ms",
               Bench::format(Bench::pairedRatio(cpuSeconds["library"], cpuSeconds["curl"]), 2) + "× libcurl",
               "(informative)", ""});
    const double memoryRatio = ofAnswer("library");
    table.add({name, "median peak RSS of the process, answer category off", Bench::mib(peak("library")),
               "libcurl " + Bench::mib(peak("curl")) + " (" + Bench::format(ofAnswer("curl"), 2) + "×)",
               Bench::format(memoryRatio, 2) + "× answer", "≤ 1.40× answer", Bench::verdict(memoryRatio <= 1.40)});
    table.add({name, "median minor page faults per call, answer category off",
               Bench::format(Bench::median(faults["library"]), 0),
               "libcurl " + Bench::format(Bench::median(faults["curl"]), 0) + ", Qt "
                   + Bench::format(Bench::median(faults["qt"]), 0),
               "", "(informative)", ""});
    const double debugRatio = Bench::pairedRatio(seconds["library_debug"], seconds["curl"]);
    table.add({name, "median time, answer category on (to /dev/null)", Bench::format(ms("library_debug"), 0) + " ms",
               "libcurl " + Bench::format(ms("curl"), 0) + " ms", Bench::format(debugRatio, 2) + "×", "(informative)",
               ""});
    table.add({name, "median peak RSS, answer category on", Bench::mib(peak("library_debug")), "",
               Bench::format(ofAnswer("library_debug"), 2) + "× answer", "(informative)", ""});
    table.add({name, "bare Qt, a manager per request: time, peak RSS",
               Bench::format(ms("qt"), 0) + " ms, " + Bench::mib(peak("qt")), "",
               Bench::format(Bench::pairedRatio(seconds["qt"], seconds["curl"]), 2) + "× libcurl, "
                   + Bench::format(ofAnswer("qt"), 2) + "× answer",
               "(floor)", ""});
}

} // namespace

void RunLargeAnswer(const Bench::Options& options, Bench::Table& table)
{
    for (const ShapeInfo& shape : kShapes)
        runShape(options, table, shape);
}

} // namespace Cases
