// Case 4: DoCurlUploadFtpFile and DoCurlUploadFtpFileContent of 256 MiB to
// the loopback FTP server, against the curl command line uploading the same
// file to the same server, in turn. The library's time is that of its call,
// curl's that of the whole process (its start-up is a few milliseconds).
#include "cases.h"

#include "dovEdIdeZerOrurovazo.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace Cases {

namespace {

// Both sizes are whole MiB because writeSourceFile writes 1 MiB chunks, and 268,435,456 still fits
// the int that the content call takes.
constexpr long kLargeBytes = 256L * 1024 * 1024;
constexpr long kSmallBytes = 16L * 1024 * 1024;

// Parent and child find the same file from the work folder and the size alone: 268,435,456 >> 20
// is 256, giving upload-256MiB.bin.
std::string sourcePath(const Bench::Options& options, long bytes)
{
    return options.workDir + "/upload-" + std::to_string(bytes >> 20) + "MiB.bin";
}

void fillPattern(char* data, long bytes)
{
    // The bytes repeat every 32,768, where the shifted product has grown by 33,536 = 131 * 256. So
    // 1 MiB chunks laid end to end equal one fill of the whole block, and both library uploads
    // send the same bytes. For 256 MiB the product passes 35 billion, which needs a 64-bit long.
    for (long i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 131) >> 7);
}

bool writeSourceFile(const std::string& path, long bytes)
{
    std::error_code error;
    // For a missing file file_size returns its error value, which equals neither size, so the file
    // is written. One of the right size is kept unread: after a change to the pattern, delete the
    // old files.
    if (std::filesystem::file_size(path, error) == static_cast<uintmax_t>(bytes))
        return true;
    std::vector<char> chunk(1 << 20);
    fillPattern(chunk.data(), static_cast<long>(chunk.size()));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (long written = 0; written < bytes; written += static_cast<long>(chunk.size()))
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return static_cast<bool>(file);
}

// The upload arrived whole: the server's copy has the source's size.
bool arrived(const Bench::Options& options, const std::string& remote, long bytes)
{
    // Without the server's folder there is nothing to look at, and the transfer's own result
    // decides.
    if (options.ftpRoot.empty())
        return true;
    std::error_code error;
    return std::filesystem::file_size(options.ftpRoot + "/" + remote, error) == static_cast<uintmax_t>(bytes);
}

} // namespace

int FtpUploadChild(const Bench::Options& options, const Args& args)
{
    // args: "ftp", "file" or "content", size in bytes, remote path
    if (args.size() < 4)
        return 2;
    initLibrary(options);
    const long bytes = std::atol(args[2].c_str());
    // arrived appends the same remote path to ftpRoot, so ftpUrl and ftpRoot must name the same
    // folder of the server.
    const std::string url = options.ftpUrl + args[3];
    double seconds = 0;
    int result = 1;
    if (args[1] == "file") {
        const std::string path = sourcePath(options, bytes);
        const double start = Bench::nowSeconds();
        result = DoCurlUploadFtpFile("", "", path.c_str(), url.c_str());
        seconds = Bench::nowSeconds() - start;
    } else {
        // The host's block, filled before the clock starts.
        const std::unique_ptr<char[]> block(new char[static_cast<size_t>(bytes)]);
        fillPattern(block.get(), bytes);
        const double start = Bench::nowSeconds();
        result = DoCurlUploadFtpFileContent("", "", block.get(), static_cast<int>(bytes), url.c_str());
        seconds = Bench::nowSeconds() - start;
    }
    // The check runs after the clock has stopped. Exit code 1 makes the parent give up the whole
    // case.
    if (result != 0 || !arrived(options, args[3], bytes)) {
        std::cerr << "ftp upload failed\n";
        return 1;
    }
    Bench::printResult("seconds", seconds);
    return 0;
}

void RunFtpUpload(const Bench::Options& options, Bench::Table& table)
{
    const std::string name = "4 FTP upload (256 MiB)";
    if (!writeSourceFile(sourcePath(options, kLargeBytes), kLargeBytes)
        || !writeSourceFile(sourcePath(options, kSmallBytes), kSmallBytes)) {
        table.addUnmeasured(name, "cannot write the source files");
        return;
    }
    const std::string large = std::to_string(kLargeBytes);
    const int rounds = options.quick ? 1 : 9;
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, long> peakKiB;
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < 3; ++step) {
            // Each round starts one side later: file, content, curl, then content, curl, file,
            // then curl, file, content. Over nine rounds each side takes each place three times.
            const int side = (step + round) % 3;
            Bench::ChildRun run;
            std::string key;
            if (side == 0) {
                key = "file";
                run = Bench::runSelf(childArgs(options, "ftp", {"file", large, "bench/library-file.bin"}));
            } else if (side == 1) {
                key = "content";
                run = Bench::runSelf(childArgs(options, "ftp", {"content", large, "bench/library-content.bin"}));
            } else {
                key = "curl";
                run = Bench::runChild({options.curlProgram, "-s", "-S", "--ftp-create-dirs", "-T",
                                       sourcePath(options, kLargeBytes), options.ftpUrl + "bench/curl.bin"});
                // curl prints no results of its own, so its wall time is put in the children's
                // key=value form and read by the same parser below.
                run.output = "seconds=" + std::to_string(run.wallSeconds);
                run.exitedCleanly = run.exitedCleanly && arrived(options, "bench/curl.bin", kLargeBytes);
            }
            if (!run.exitedCleanly) {
                table.addUnmeasured(name, key + " run failed");
                return;
            }
            // Each side adds one sample a round and a failure ends the case, so equal indexes mean
            // the same round, as pairedRatio needs.
            seconds[key].push_back(Bench::parseResults(run.output)["seconds"]);
            peakKiB[key] = std::max(peakKiB[key], run.maxRssKiB);
        }
    }
    // The same file upload at 16 MiB: its peak memory must not differ.
    const Bench::ChildRun smallRun = Bench::runSelf(
        childArgs(options, "ftp", {"file", std::to_string(kSmallBytes), "bench/library-file-16.bin"}));

    const auto ms = [&](const char* key) { return Bench::median(seconds[key]) * 1e3; };
    const std::string curlText = "curl -T " + Bench::format(ms("curl"), 0) + " ms";
    const std::string samples = " (" + std::to_string(rounds) + " runs each)";
    // The median of the rounds' ratios, not the ratio of the medians shown. File times 1.0, 2.2,
    // 1.2 against curl's 1.0, 2.0, 1.0 give 1.0, 1.1, 1.2, so 1.1, while the medians would give
    // 1.2.
    const double fileRatio = Bench::pairedRatio(seconds["file"], seconds["curl"]);
    table.add({name, "DoCurlUploadFtpFile, median time" + samples, Bench::format(ms("file"), 0) + " ms", curlText,
               Bench::format(fileRatio, 2) + "×", "≤ 1.1×", Bench::verdict(fileRatio <= 1.1)});
    const double contentRatio = Bench::pairedRatio(seconds["content"], seconds["curl"]);
    table.add({name, "DoCurlUploadFtpFileContent, median time" + samples, Bench::format(ms("content"), 0) + " ms",
               curlText, Bench::format(contentRatio, 2) + "×", "≤ 1.1×", Bench::verdict(contentRatio <= 1.1)});
    // The highest peak of the large rounds less that of the single small run: 30,000 - 27,000 =
    // 3,000 KiB shows as +2.9 MiB and is under the limit of 4,096. A failed small run is not met,
    // whatever the difference.
    const long growthKiB = peakKiB["file"] - smallRun.maxRssKiB;
    table.add({name, "DoCurlUploadFtpFile peak RSS, 256 MiB file vs 16 MiB file", Bench::mib(peakKiB["file"]),
               "16 MiB file: " + Bench::mib(smallRun.maxRssKiB),
               (growthKiB >= 0 ? "+" : "") + Bench::format(growthKiB / 1024.0, 1) + " MiB", "flat (< 4 MiB growth)",
               Bench::verdict(smallRun.exitedCleanly && growthKiB < 4 * 1024)});
    table.add({name, "DoCurlUploadFtpFileContent peak RSS (holds the host's 256 MiB block)",
               Bench::mib(peakKiB["content"]), "curl -T " + Bench::mib(peakKiB["curl"]), "", "(informative)", ""});
}

} // namespace Cases
