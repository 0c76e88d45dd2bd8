#pragma once

#include <QString>

#include <atomic>

// Bridge to the optional log library "ZarAvo.so". Every log line of the
// library goes through DoWriteLog, which does nothing until Load has found
// the library's entry points. Lines are written under a shared lock, so
// that a host calling from two threads (against the one-thread rule) never
// sees the library loaded, named or unloaded half-way; the log library
// itself must take lines from several threads, as ZarAvo.so does. The
// bridge is never destroyed, writes nothing once the process has begun to
// exit, and a child of fork() finds its lock free.
class CZarAvoApi
{
public:
    // 1 when the library is loaded with all three entry points, else 0.
    static int Load(const QString& path);
    static int UnLoad();

    // True once the log library's entry points are found: until then every
    // DoWriteLog does nothing, and a caller may skip making its text.
    static bool IsLoaded() { return sm_bLoaded.load(); }

    static int DoInitial(const QString& logName);
    static int DoWriteLog(int level, const QString& text);
    static int DoWriteLogEx(const QString& logName, int level, const QString& text);
    static int DoWriteFileLog(const QString& first, const QString& second);

    // A line written once the call's result is in the caller's hands: its
    // loss is no failure, so memory that runs short here never turns a call
    // that delivered into one that failed. make() builds the text and
    // returns a QString (not a QStringBuilder of temporaries it has left).
    template <typename MakeText>
    static void DoWriteLogAfterResult(int level, MakeText&& make) noexcept
    {
        try {
            if (IsLoaded())
                DoWriteLog(level, make());
        } catch (...) {
            // The line is lost; the result stands.
        }
    }

private:
    // Writes one line; the caller holds the lock.
    static int writeLine(const QString& logName, int level, const QString& text);

    static std::atomic<bool> sm_bLoaded;
};
