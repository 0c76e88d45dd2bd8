// Case 2: a 64 MiB JSON answer through DBDoInterface into a buffer large
// enough for it, against libcurl receiving the same bytes into memory (and
// bare Qt beside them), in two shapes: rows, as a select returns them, and
// one long string. Every sample runs in a fresh child process, so its
// peak resident memory is its own.
//
// Case 7 ("sizes"): the rows from 256 KiB to 128 MiB, the library beside libcurl,
// for the curves of time and peak memory against the answer's size; with
// --csv their numbers go to a file, which scripts/bench draws.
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
#include <map>
#include <memory>

namespace Cases {

namespace {

constexpr long kAnswerBytes = 64L * 1024 * 1024;

constexpr long kMiB = 1024L * 1024;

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

// The service id of an answer, the first part of its path: the shape's
// key, with the size after it when the size is not case 2's.
std::string serviceId(const ShapeInfo& shape, long bytes)
{
    return bytes == kAnswerBytes ? std::string(shape.key) : shape.key + std::string("-") + std::to_string(bytes);
}

std::string answerPath(const Bench::Options& options, const ShapeInfo& shape, long bytes)
{
    return options.workDir + "/www/" + serviceId(shape, bytes) + "/app/Select";
}

std::string answerUrl(const Bench::Options& options, const ShapeInfo& shape, long bytes)
{
    return options.httpUrl + serviceId(shape, bytes) + "/app/Select";
}

// Rows of mixed text, numbers, escapes and nesting, as a select answers,
// padded to exactly `bytes`; or one string member of ASCII text (as a
// document passed whole, base64 and the like) making up the same size.
// Written as it is made: the parent stays small, and its size is what a
// spawned child's ru_maxrss starts from.
bool writeAnswerFile(const std::string& path, Shape shape, long bytes)
{
    std::error_code error;
    if (std::filesystem::file_size(path, error) == static_cast<uintmax_t>(bytes))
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
        if (written + length + static_cast<long>(padHead.size() + tail.size()) > bytes)
            break;
        file.write(row, length);
        written += length;
    }
    file << padHead;
    written += static_cast<long>(padHead.size());
    // The pad member's text makes up the rest: a few bytes after rows, all
    // of the answer as one string.
    const long padBytes = bytes - written - static_cast<long>(tail.size());
    std::string pad(static_cast<size_t>(padBytes), 'x');
    for (long i = 0; i < padBytes; ++i)
        pad[static_cast<size_t>(i)] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37 + i / 61) % 64];
    file << pad << tail;
    return static_cast<bool>(file);
}

// Compares the received bytes with the file in small pieces, so that the
// check adds nothing to the child's peak memory.
bool sameAsFile(const char* data, long size, const std::string& path, long bytes)
{
    if (size != bytes)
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

// "large <side> [<shape> [<bytes>]]"
int LargeAnswerChild(const Bench::Options& options, const Args& args)
{
    const std::string side = args.size() > 1 ? args[1] : "";
    const ShapeInfo& shape = shapeNamed(args.size() > 2 ? args[2] : "");
    const long bytes = args.size() > 3 ? std::atol(args[3].c_str()) : kAnswerBytes;
    if (bytes <= 0 || bytes >= 1024 * kMiB)
        return 1;
    const std::string url = answerUrl(options, shape, bytes);
    const std::string path = answerPath(options, shape, bytes);
    bool ok = false;
    CallCost cost;
    if (side == "library") {
        if (!initLibrary(options))
            return 1;
        // A zero-filled buffer, as a host passes one, one byte larger than
        // the answer (a result must be strictly shorter than the buffer).
        const int size = static_cast<int>(bytes) + 1;
        const std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(size, 1)));
        const std::string service = serviceId(shape, bytes);
        int result = -1;
        cost = measure([&] { result = DBDoInterface(service.c_str(), "app", "tok", 1, "{}", buffer.get(), size); });
        ok = result == 0 && sameAsFile(buffer.get(), bytes, path, bytes);
    } else if (side == "qt") {
        QByteArray answer;
        int status = 0;
        cost = measure([&] { status = QtReference::Post(QString::fromStdString(url), "{}", "tok", answer); });
        ok = status == 200 && sameAsFile(answer.constData(), answer.size(), path, bytes);
    } else if (side == "curl") {
        std::string answer;
        long status = 0;
        cost = measure([&] { status = CurlReference::Post(url, "{}", "tok", answer); });
        ok = status == 200 && sameAsFile(answer.data(), static_cast<long>(answer.size()), path, bytes);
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
    if (!writeAnswerFile(answerPath(options, shape, kAnswerBytes), shape.shape, kAnswerBytes)) {
        table.addUnmeasured(name, "cannot write the answer file");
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
                table.addUnmeasured(name, std::string(side.key) + " run failed");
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

namespace {

// Each size's samples by side: "library" (its answer category off, as hosts
// run it) and "curl".
struct SizeSamples
{
    long bytes = 0;
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> peakKiB;
};

std::string runs(int rounds)
{
    return std::to_string(rounds) + (rounds == 1 ? " run" : " runs");
}

std::string sizeLabel(long bytes)
{
    return bytes < kMiB ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes / kMiB) + " MiB";
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one.empty() ? "?" : one;
}

// One line a size: medians, the fastest and the slowest run of each side,
// and the median peak RSS. Lines starting with "#" say how it was made.
bool writeSizesCsv(const std::string& path, const std::vector<SizeSamples>& sizes, int rounds,
                   const std::string& loadBefore)
{
    std::ofstream file(path, std::ios::trunc);
    file << "# doved_bench --cases sizes: a JSON answer of rows through DBDoInterface (its answer category off)"
            " and through libcurl into memory, each run in a fresh process on loopback (nginx)\n"
         << "# " << runs(rounds) << " a side and size, interleaved; time in ms (median, fastest, slowest),"
            " peak RSS of the process in MiB (median); load average " << loadBefore << " before, "
         << loadAverage() << " after\n"
         << "answer_mib,library_ms,library_ms_low,library_ms_high,libcurl_ms,libcurl_ms_low,libcurl_ms_high,"
            "library_peak_mib,libcurl_peak_mib\n";
    for (const SizeSamples& size : sizes) {
        file << Bench::format(static_cast<double>(size.bytes) / kMiB, size.bytes < kMiB ? 2 : 0);
        for (const char* side : {"library", "curl"}) {
            const std::vector<double>& seconds = size.seconds.at(side);
            file << ',' << Bench::format(Bench::median(seconds) * 1e3, 2) << ','
                 << Bench::format(*std::min_element(seconds.begin(), seconds.end()) * 1e3, 2) << ','
                 << Bench::format(*std::max_element(seconds.begin(), seconds.end()) * 1e3, 2);
        }
        for (const char* side : {"library", "curl"})
            file << ',' << Bench::format(Bench::median(size.peakKiB.at(side)) / 1024, 1);
        file << '\n';
    }
    return static_cast<bool>(file);
}

} // namespace

void RunAnswerSizes(const Bench::Options& options, Bench::Table& table)
{
    const std::string name = "7 answer sizes (rows)";
    const std::vector<long> kib = options.quick ? std::vector<long>{1024, 8 * 1024, 64 * 1024}
                                                : std::vector<long>{256, 512, 1024, 2 * 1024, 4 * 1024, 8 * 1024,
                                                                    16 * 1024, 32 * 1024, 64 * 1024, 128 * 1024};
    const int rounds = options.quick ? 1 : 9;
    const std::string loadBefore = loadAverage();
    std::vector<SizeSamples> sizes;
    for (const long k : kib) {
        SizeSamples size;
        size.bytes = k * 1024;
        if (!writeAnswerFile(answerPath(options, kShapes[0], size.bytes), Shape::Rows, size.bytes)) {
            table.addUnmeasured(name, "cannot write the answer file");
            return;
        }
        sizes.push_back(size);
    }
    // Round by round over every size, the sides by turns, so that the
    // machine's drifting load falls on all sizes alike.
    const std::vector<std::pair<std::string, std::vector<std::string>>> sides = {
        {"library", {"QT_LOGGING_RULES=dovEdIdeZerOrurovazo.answer.debug=false"}},
        {"curl", {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (size_t index = 0; index < sizes.size(); ++index) {
            SizeSamples& size = sizes[index];
            for (size_t step = 0; step < sides.size(); ++step) {
                const auto& [side, env] = sides[(step + index + static_cast<size_t>(round)) % sides.size()];
                const Bench::ChildRun run = Bench::runSelf(
                    childArgs(options, "large", Args{side, kShapes[0].key, std::to_string(size.bytes)}), env);
                if (!run.exitedCleanly) {
                    table.addUnmeasured(name, side + " run failed at " + sizeLabel(size.bytes));
                    return;
                }
                size.seconds[side].push_back(Bench::parseResults(run.output)["seconds"]);
                size.peakKiB[side].push_back(static_cast<double>(run.maxRssKiB));
            }
        }
    }
    for (const SizeSamples& size : sizes) {
        const auto ms = [&](const char* side) { return Bench::format(Bench::median(size.seconds.at(side)) * 1e3, 1); };
        const auto peak = [&](const char* side) { return static_cast<long>(Bench::median(size.peakKiB.at(side))); };
        table.add({name,
                   sizeLabel(size.bytes) + ": median time, peak RSS (" + runs(rounds) + " each)",
                   ms("library") + " ms, " + Bench::mib(peak("library")),
                   "libcurl " + ms("curl") + " ms, " + Bench::mib(peak("curl")),
                   Bench::format(Bench::pairedRatio(size.seconds.at("library"), size.seconds.at("curl")), 2) + "× time, "
                       + Bench::format(static_cast<double>(peak("library")) / static_cast<double>(peak("curl")), 2)
                       + "× memory",
                   "(informative)", ""});
    }
    if (!options.csvPath.empty() && !writeSizesCsv(options.csvPath, sizes, rounds, loadBefore))
        table.addUnmeasured(name, "cannot write " + options.csvPath);
}

} // namespace Cases
