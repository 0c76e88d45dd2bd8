#include "frame/processhooks.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Fixed room, filled before any thread of the host can fork: a child runs
// them without allocating.
constexpr int kMostResets = 8;
void (*g_resets[kMostResets])() = {};
std::atomic<int> g_resetCount{0};
std::atomic<bool> g_exiting{false};
std::atomic<bool> g_forkedChild{false};

void runResetsInChild()
{
    g_forkedChild = true;
    const int count = g_resetCount.load();
    for (int i = 0; i < count; ++i)
        g_resets[i]();
}

// Calls of the host in progress, and those of this thread.
std::atomic<int> g_callsInProgress{0};
thread_local int t_callsInProgress = 0;

// How long exit waits for the calls of other threads: a call that waits for
// an answer gives up its wait once exit has begun.
constexpr auto kLongestExitWait = std::chrono::seconds(2);

// Exit begins: no call starts any more, and the calls of other threads end
// before the process's libraries (Qt's among them) are taken down.
void noteExit()
{
    g_exiting = true;
    const auto deadline = std::chrono::steady_clock::now() + kLongestExitWait;
    while (g_callsInProgress.load() > t_callsInProgress && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Installed as the library is loaded.
[[maybe_unused]] const bool kInstalled = [] {
    ::pthread_atfork(nullptr, nullptr, runResetsInChild);
    std::atexit(noteExit);
    return true;
}();

} // namespace

namespace ProcessHooks {

void ResetInChild(void (*reset)())
{
    const int slot = g_resetCount.load();
    if (slot >= kMostResets)
        std::abort(); // a library fault: more locks than room, found by any test
    g_resets[slot] = reset;
    g_resetCount = slot + 1;
}

bool InForkedChild()
{
    return g_forkedChild.load();
}

bool Exiting()
{
    return g_exiting.load();
}

CallInProgress::CallInProgress()
{
    ++g_callsInProgress;
    ++t_callsInProgress;
}

CallInProgress::~CallInProgress()
{
    --t_callsInProgress;
    --g_callsInProgress;
}

// Qt makes its statics on first use, call after call; the note goes in
// again after the 1st, 2nd, 4th, 8th ... call (a few dozen times in a
// process's life at most), so that it comes before every static made
// before the last half of the calls.
void NoteCallMade()
{
    static std::atomic<unsigned long long> calls{0};
    const unsigned long long count = ++calls;
    if ((count & (count - 1)) == 0)
        std::atexit(noteExit);
}

} // namespace ProcessHooks
