#pragma once

#include <QString>

#include <atomic>
#include <shared_mutex>

class QLibrary;

// Bridge to the optional log library "ZarAvo.so". Every log line of the
// library goes through DoWriteLog, which does nothing until Load has found
// the library's entry points. Lines are written under a shared lock, so
// that a host calling from two threads (against the one-thread rule) never
// sees the library loaded, named or unloaded half-way; the log library
// itself must take lines from several threads, as ZarAvo.so does.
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

private:
    // Writes one line; the caller holds the lock.
    static int writeLine(const QString& logName, int level, const QString& text);

    using InitialFn = int (*)(const char* logName);
    using WriteLogFn = int (*)(const char* logName, int level, const char* text);
    using WriteFileLogFn = int (*)(const char* first, const char* second);

    static std::shared_mutex sm_mutex; // guards every member below but sm_bLoaded
    static std::atomic<bool> sm_bLoaded;
    static QLibrary* sm_pLib;
    static InitialFn fnDoInitial;
    static WriteLogFn fnDoWriteLog;
    static WriteFileLogFn fnDoWriteFileLog;
    static QString sm_strLogName;
};
