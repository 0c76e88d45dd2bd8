// doved_bench: the library against libcurl, a plain copy and the curl
// command line, both sides interleaved in one run. scripts/bench starts the
// servers and runs it; see docs/benchmarks.md.
//
//   doved_bench --http URL --ftp URL [--ftp-root DIR] --work DIR [--cases small,large,...,sizes] [--quick]
//               [--csv FILE]
#include "cases.h"

#include "dovEdIdeZerOrurovazo.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace {

struct Case
{
    const char* name;
    std::function<void(const Bench::Options&, Bench::Table&)> run;
    std::function<int(const Bench::Options&, const Cases::Args&)> child;
    bool qtHost = true; // its child makes a Qt application object first
};

const Case kCases[] = {
    {"small", Cases::RunSmallCall, Cases::SmallCallChild},
    {"large", Cases::RunLargeAnswer, Cases::LargeAnswerChild},
    {"pinyin", Cases::RunPinyin, Cases::PinyinChild},
    {"ftp", Cases::RunFtpUpload, Cases::FtpUploadChild},
    {"growth", Cases::RunGrowth, Cases::GrowthChild},
    {"threads", Cases::RunThreads, Cases::ThreadsChild, false},
    {"sizes", Cases::RunAnswerSizes, nullptr},
};

// "small,ftp" gives two parts. An empty text gives none, which main treats like a missing --cases
// and runs every case.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        parts.push_back(part);
    return parts;
}

int usage()
{
    std::cerr << "usage: doved_bench --http URL --ftp URL [--ftp-root DIR] --work DIR"
                 " [--cases small,large,pinyin,ftp,growth,threads,sizes] [--curl PROGRAM] [--quick] [--csv FILE]\n";
    return 2;
}

} // namespace

namespace Cases {

// --child and its value go after the options, because main stops parsing options there and hands
// the rest to the case. An option placed behind them would reach the case as a plain argument.
Args childArgs(const Bench::Options& options, const std::string& child, const Args& extra)
{
    Args args{"--http", options.httpUrl, "--ftp", options.ftpUrl, "--ftp-root", options.ftpRoot,
              "--work", options.workDir};
    if (options.quick)
        args.push_back("--quick");
    args.push_back("--child");
    args.push_back(child);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Sets up the library in the calling process, so each child that needs the service address has to
// call it for itself.
bool initLibrary(const Bench::Options& options)
{
    return DBInit(options.httpUrl.c_str()) == 0;
}

} // namespace Cases

int main(int argc, char** argv)
{
    Bench::Options options;
    std::vector<std::string> selected;
    std::string child;
    Cases::Args childRest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!child.empty())
            childRest.push_back(arg);
        else if (arg == "--http" && hasValue)
            options.httpUrl = argv[++i];
        else if (arg == "--ftp" && hasValue)
            options.ftpUrl = argv[++i];
        else if (arg == "--ftp-root" && hasValue)
            options.ftpRoot = argv[++i];
        else if (arg == "--work" && hasValue)
            options.workDir = argv[++i];
        else if (arg == "--curl" && hasValue)
            options.curlProgram = argv[++i];
        else if (arg == "--cases" && hasValue)
            selected = split(argv[++i]);
        else if (arg == "--csv" && hasValue)
            options.csvPath = argv[++i];
        else if (arg == "--quick")
            options.quick = true;
        else if (arg == "--child" && hasValue)
            child = argv[++i];
        else
            return usage();
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Every child is a host: a Qt application object on its main thread,
    // unless its case is a host without Qt.
    if (!child.empty()) {
        Cases::Args args{child};
        args.insert(args.end(), childRest.begin(), childRest.end());
        for (const Case& c : kCases) {
            if (!c.child || child.rfind(c.name, 0) != 0)
                continue;
            std::unique_ptr<QCoreApplication> app;
            if (c.qtHost)
                app = std::make_unique<QCoreApplication>(argc, argv);
            const int result = c.child(options, args);
            Bench::printResult("peak_kib", static_cast<double>(Bench::peakResidentKiB()));
            return result;
        }
        return usage();
    }

    if (options.httpUrl.empty() || options.ftpUrl.empty() || options.workDir.empty())
        return usage();
    Bench::Table table;
    for (const Case& c : kCases) {
        if (selected.empty() || std::find(selected.begin(), selected.end(), c.name) != selected.end()) {
            std::cerr << "case " << c.name << std::endl;
            c.run(options, table);
        }
    }
    table.print();
    return 0;
}
