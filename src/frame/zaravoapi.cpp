/*
 * Loads an optional log library at run time and forwards calls to its C entry points. Load, UnLoad
 * and DoInitial change the shared pointers and log name under an exclusive lock; the writing
 * functions read them under a shared one and return -1 while their entry point is absent.
 */
#include "frame/zaravoapi.h"

#include <QLibrary>

#include <mutex>

std::shared_mutex CZarAvoApi::sm_mutex;
std::atomic<bool> CZarAvoApi::sm_bLoaded{false};
QLibrary* CZarAvoApi::sm_pLib = nullptr;
CZarAvoApi::InitialFn CZarAvoApi::fnDoInitial = nullptr;
CZarAvoApi::WriteLogFn CZarAvoApi::fnDoWriteLog = nullptr;
CZarAvoApi::WriteFileLogFn CZarAvoApi::fnDoWriteFileLog = nullptr;
QString CZarAvoApi::sm_strLogName;

int CZarAvoApi::Load(const QString& path)
{
    const std::unique_lock<std::shared_mutex> lock(sm_mutex);
    if (sm_pLib)
        return 1;
    sm_pLib = new QLibrary(path);
    if (!sm_pLib->load())
        return 0;
    fnDoInitial = reinterpret_cast<InitialFn>(sm_pLib->resolve("Initial"));
    fnDoWriteLog = reinterpret_cast<WriteLogFn>(sm_pLib->resolve("WriteLog"));
    fnDoWriteFileLog = reinterpret_cast<WriteFileLogFn>(sm_pLib->resolve("WriteFileLog"));
    // WriteLog alone decides this flag: a library without WriteFileLog still takes log lines,
    // although Load then returns 0.
    sm_bLoaded = fnDoWriteLog != nullptr;
    return (fnDoInitial && fnDoWriteLog && fnDoWriteFileLog) ? 1 : 0;
}

int CZarAvoApi::UnLoad()
{
    const std::unique_lock<std::shared_mutex> lock(sm_mutex);
    if (!sm_pLib)
        return 0;
    sm_bLoaded = false;
    sm_pLib->unload();
    sm_pLib->deleteLater();
    sm_pLib = nullptr;
    // Cleared before the lock is released, so no later call jumps into code that may be unmapped.
    fnDoInitial = nullptr;
    fnDoWriteLog = nullptr;
    fnDoWriteFileLog = nullptr;
    return 1;
}

int CZarAvoApi::DoInitial(const QString& logName)
{
    const std::unique_lock<std::shared_mutex> lock(sm_mutex);
    // Stored before the check below, so the name is kept even when -1 is returned.
    sm_strLogName = logName;
    if (!fnDoInitial)
        return -1;
    return fnDoInitial(logName.toUtf8().constData());
}

int CZarAvoApi::DoWriteLog(int level, const QString& text)
{
    if (!IsLoaded())
        return -1;
    const std::shared_lock<std::shared_mutex> lock(sm_mutex);
    return writeLine(sm_strLogName, level, text);
}

int CZarAvoApi::DoWriteLogEx(const QString& logName, int level, const QString& text)
{
    const std::shared_lock<std::shared_mutex> lock(sm_mutex);
    return writeLine(logName, level, text);
}

int CZarAvoApi::writeLine(const QString& logName, int level, const QString& text)
{
    // Needed even after IsLoaded, because UnLoad may run between that check and the taking of the
    // lock.
    if (!fnDoWriteLog)
        return -1;
    // The UTF-8 temporaries live only until this call returns.
    return fnDoWriteLog(logName.toUtf8().constData(), level, text.toUtf8().constData());
}

int CZarAvoApi::DoWriteFileLog(const QString& first, const QString& second)
{
    const std::shared_lock<std::shared_mutex> lock(sm_mutex);
    if (!fnDoWriteFileLog)
        return -1;
    return fnDoWriteFileLog(first.toUtf8().constData(), second.toUtf8().constData());
}
