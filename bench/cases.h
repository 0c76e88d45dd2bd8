#pragma once

#include "harness.h"

#include <string>
#include <vector>

// Each case runs its measurements in child processes of its own, so that
// the peak memory of one case never shows in another. Run* drives a case
// from the parent and adds its rows; *Child is the child's side, reached as
// "doved_bench --child <name> ...", and prints key=value results.
namespace Cases {

using Args = std::vector<std::string>;

void RunSmallCall(const Bench::Options& options, Bench::Table& table);
int SmallCallChild(const Bench::Options& options, const Args& args);

void RunLargeAnswer(const Bench::Options& options, Bench::Table& table);
int LargeAnswerChild(const Bench::Options& options, const Args& args);
// The large answer's rows from 1 to 64 MiB; its children are "large" ones.
void RunAnswerSizes(const Bench::Options& options, Bench::Table& table);

void RunPinyin(const Bench::Options& options, Bench::Table& table);
int PinyinChild(const Bench::Options& options, const Args& args);

void RunFtpUpload(const Bench::Options& options, Bench::Table& table);
int FtpUploadChild(const Bench::Options& options, const Args& args);

void RunGrowth(const Bench::Options& options, Bench::Table& table);
int GrowthChild(const Bench::Options& options, const Args& args);

// A host without Qt: its child has no application object.
void RunThreads(const Bench::Options& options, Bench::Table& table);
int ThreadsChild(const Bench::Options& options, const Args& args);

// The arguments that give a child the same options as this process.
Args childArgs(const Bench::Options& options, const std::string& child, const Args& extra = {});

// The host's part before any service call: an initialised library with
// the log library loaded when it lies beside the program.
bool initLibrary(const Bench::Options& options);

} // namespace Cases
