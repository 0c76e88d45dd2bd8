#pragma once

#include "frame/failurereason.h"

#include <QString>

#include <functional>
#include <optional>

// Where the calls of the library run.
//
// A host that made its own application object before its first call keeps
// everything on its own thread, as always, waiting in Qt event loops.
//
// A host without one (a C program, a Python ctypes script, a Go or Rust
// host): a call that only waits for the network (every HTTP function) runs
// on the caller's thread and waits in libcurl, so that calls of several
// threads run side by side, and a child of fork() calls as its parent
// does. A call that needs an event loop (the manager's FTP functions) runs
// on one Qt thread of the library's own, started by the first such call,
// with an application object made on that thread; the thread is kept for
// the process, and once it exists the library stays loaded (dlclose leaves
// it in place), so no unload can take code from under it. The caller's
// thread blocks until its call has run there; calls of several caller
// threads run there one after another.
//
// What cannot be served is refused with a text for the last-error record
// (code DOVED_NO_APPLICATION): the other Qt major in the process; and for
// work that needs an event loop, a host that made its application object
// after the library made its own, a child of fork() (the thread stayed in
// the parent), or a thread that could not be started.
class ApplicationThread
{
public:
    // Runs work where it can run: on the caller's thread beside the host's
    // application object, else on the library's thread, returning when it
    // has run. whileWaiting, when set, is called once on the caller's
    // thread when work has run for two seconds on the library's thread
    // (where work runs without the host's callback: see OnLibraryThread).
    // A value: work did not run, for that reason.
    enum class Needs {
        Waiting,   // a thread that can wait (in libcurl, where no event loop runs)
        EventLoop, // a thread that runs Qt event loops
    };
    struct Refusal
    {
        QString text;         // for the last-error record
        FailureReason reason; // which of DOVED_NO_APPLICATION's reasons
    };
    static std::optional<Refusal> Run(const std::function<void()>& work,
                                      const std::function<void()>& whileWaiting = {},
                                      Needs needs = Needs::EventLoop);

    // True where work may run Qt event loops: beside an application object,
    // and not inside a call that waits without one.
    static bool CanRunEventLoops();

    // True on the library's own thread, where no host code runs: a host's
    // callback is called on the host's thread, by Run.
    static bool OnLibraryThread();

    // Why a request that needs an application object cannot run on this
    // thread: the one text of that refusal.
    static const QString& NoApplicationText();

    // The folder of the running executable, where the log library is
    // looked for: Qt's application directory, read from the system where
    // this Qt has no application object (another Qt major's host).
    static QString ExecutableDir();
};
