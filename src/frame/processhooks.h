#pragma once

#include <new>

// What the library does at the two moments a host process can take from
// under a call running on another thread: fork() and exit.
namespace ProcessHooks {

// reset runs in every child of fork() before the child goes on: a lock that
// a thread of the parent held at the fork, and which no thread of the child
// will ever release, is made free again. A handful of resets at most,
// registered as the library is loaded (static initialisation).
void ResetInChild(void (*reset)());

// True in a child of fork() (of this process or of one of its forked
// children): threads of the parent, Qt's among them, are not there, and
// whatever they held stays held.
bool InForkedChild();

// True once the process has begun to exit (exit(), or a return from main):
// a call still running on another thread then writes no more log lines,
// whose writers may already be gone.
bool Exiting();

// One call of the host, while it runs: exit waits (a little) for the calls
// of other threads to end before the process's libraries go, and a call
// that begins once exit has begun does nothing.
class CallInProgress
{
public:
    CallInProgress();
    ~CallInProgress();
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
};

// Called as each call ends: exit handlers run last registered first, and
// the statics Qt made during the calls (its codecs, its message output) are
// destroyed at exit before anything registered earlier. Noting exit once
// more, now and then, puts the note before them.
void NoteCallMade();

// The one T of the process, made on first use in static storage and never
// destroyed: a thread still in a call while the process exits finds it in
// place, and no heap block is left behind when the library is unloaded.
template <typename T>
T& Lasting()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const made = new (storage) T;
    return *made;
}

} // namespace ProcessHooks
