#include "frame/zaravoapi.h"

#include "frame/processhooks.h"

#include <QLibrary>

#include <mutex>
#include <new>
#include <shared_mutex>

namespace {

using InitialFn = int (*)(const char* logName);
using WriteLogFn = int (*)(const char* logName, int level, const char* text);
using WriteFileLogFn = int (*)(const char* first, const char* second);

struct Bridge
{
    std::shared_mutex mutex; // guards every member below
    QLibrary* library = nullptr;
    InitialFn initial = nullptr;
    WriteLogFn writeLog = nullptr;
    WriteFileLogFn writeFileLog = nullptr;
    QString logName;
};

Bridge& bridge()
{
    return ProcessHooks::Lasting<Bridge>();
}

void freeLockInChild()
{
    new (&bridge().mutex) std::shared_mutex;
}

[[maybe_unused]] const bool kReady = (bridge(), ProcessHooks::ResetInChild(freeLockInChild), true);

} // namespace

std::atomic<bool> CZarAvoApi::sm_bLoaded{false};

int CZarAvoApi::Load(const QString& path)
{
    Bridge& current = bridge();
    const std::unique_lock<std::shared_mutex> lock(current.mutex);
    if (current.library)
        return 1;
    current.library = new QLibrary(path);
    if (!current.library->load())
        return 0;
    current.initial = reinterpret_cast<InitialFn>(current.library->resolve("Initial"));
    current.writeLog = reinterpret_cast<WriteLogFn>(current.library->resolve("WriteLog"));
    current.writeFileLog = reinterpret_cast<WriteFileLogFn>(current.library->resolve("WriteFileLog"));
    sm_bLoaded = current.writeLog != nullptr;
    return (current.initial && current.writeLog && current.writeFileLog) ? 1 : 0;
}

int CZarAvoApi::UnLoad()
{
    Bridge& current = bridge();
    const std::unique_lock<std::shared_mutex> lock(current.mutex);
    if (!current.library)
        return 0;
    sm_bLoaded = false;
    current.library->unload();
    current.library->deleteLater();
    current.library = nullptr;
    current.initial = nullptr;
    current.writeLog = nullptr;
    current.writeFileLog = nullptr;
    return 1;
}

int CZarAvoApi::DoInitial(const QString& logName)
{
    Bridge& current = bridge();
    const std::unique_lock<std::shared_mutex> lock(current.mutex);
    current.logName = logName;
    if (!current.initial)
        return -1;
    return current.initial(logName.toUtf8().constData());
}

int CZarAvoApi::DoWriteLog(int level, const QString& text)
{
    if (!IsLoaded())
        return -1;
    Bridge& current = bridge();
    const std::shared_lock<std::shared_mutex> lock(current.mutex);
    return writeLine(current.logName, level, text);
}

int CZarAvoApi::DoWriteLogEx(const QString& logName, int level, const QString& text)
{
    const std::shared_lock<std::shared_mutex> lock(bridge().mutex);
    return writeLine(logName, level, text);
}

int CZarAvoApi::writeLine(const QString& logName, int level, const QString& text)
{
    const WriteLogFn writeLog = bridge().writeLog;
    if (!writeLog || ProcessHooks::Exiting())
        return -1;
    return writeLog(logName.toUtf8().constData(), level, text.toUtf8().constData());
}

int CZarAvoApi::DoWriteFileLog(const QString& first, const QString& second)
{
    Bridge& current = bridge();
    const std::shared_lock<std::shared_mutex> lock(current.mutex);
    if (!current.writeFileLog || ProcessHooks::Exiting())
        return -1;
    return current.writeFileLog(first.toUtf8().constData(), second.toUtf8().constData());
}
