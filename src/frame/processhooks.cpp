#include "frame/processhooks.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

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

void noteExit()
{
    g_exiting = true;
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

} // namespace ProcessHooks
