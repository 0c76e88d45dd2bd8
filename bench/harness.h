#pragma once

#include <map>
#include <string>
#include <vector>

// What the benchmark cases share: the clock, medians, child processes with
// their peak memory, and the result table.
namespace Bench {

double nowSeconds();
// CPU time of the whole process (all its threads) so far: a measure of
// work that the machine's other load hardly moves.
double processCpuSeconds();
// Page faults of the whole process so far (getrusage): minor ones are the
// first touches of fresh memory, each about 3 µs on these VMs.
long minorPageFaults();
double median(std::vector<double> values);
// The median of a[i] / b[i]: the ratio of two sides measured in turn, each
// sample against its neighbour, so that the machine's drifting load falls
// out of it.
double pairedRatio(const std::vector<double>& a, const std::vector<double>& b);

// Memory of this process from /proc/self/status, in KiB.
long residentKiB();
long peakResidentKiB();

// A child process run to its end: what it printed on stdout, how it ended
// and its peak resident memory (getrusage of the child).
struct ChildRun
{
    bool exitedCleanly = false;
    std::string output;
    long maxRssKiB = 0;
    double wallSeconds = 0;
};

// argv[0] is the program (a path, or a name looked up in PATH); extraEnv
// entries are "NAME=value" added to (or replacing in) this environment.
// The child's stderr goes to /dev/null.
ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Which build of this program a child runs: the one beside ZarAvo.so, as a
// host ships the library, or its twin in bench-nolog/, where no log
// library is found and every log call has nowhere to go.
enum class Host { WithLogLibrary, WithoutLogLibrary };

// This program again, in the child mode given by its arguments; its peak
// memory is the child's own VmHWM, which the child prints last.
ChildRun runSelf(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                 Host host = Host::WithLogLibrary);

// "key=value" lines that a child prints; absent keys read as 0.
std::map<std::string, double> parseResults(const std::string& output);
void printResult(const std::string& key, double value);

struct Options
{
    std::string httpUrl;  // base URL of the loopback nginx, ending in "/"
    std::string ftpUrl;   // base URL of the loopback FTP server, ending in "/"
    std::string ftpRoot;  // where that server stores the uploads (to check them), may be empty
    std::string workDir;  // scratch folder (the upload source files)
    std::string curlProgram = "curl";
    bool quick = false;   // fewer rounds, for a smoke run
    std::string csvPath;  // where the answer sizes' numbers go, may be empty (not passed to children)
};

struct Row
{
    std::string caseName;
    std::string measure;
    std::string library;
    std::string reference;
    std::string ratio;
    std::string target;
    std::string verdict; // "met", "not met" or empty for a row that only informs
};

class Table
{
public:
    void add(Row row);
    // A case that could not be measured (a child run that did not end
    // cleanly, a file it needs that could not be written): not met.
    void addUnmeasured(const std::string& caseName, const std::string& what);
    void print() const;

private:
    std::vector<Row> m_rows;
};

std::string format(double value, int decimals);
std::string verdict(bool met);
std::string mib(long kib);

} // namespace Bench
