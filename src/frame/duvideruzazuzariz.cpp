#include "frame/duvideruzazuzariz.h"

#include "client/chttpinterface.h"
#include "files/curlftpaccess.h"
#include "files/fileaccess.h"
#include "frame/applicationthread.h"
#include "files/httpfileaccess.h"
#include "frame/lasterror.h"
#include "frame/processhooks.h"
#include "frame/resulttext.h"
#include "frame/zaravoapi.h"
#include "net/publicdef.h"
#include "pinyin/word2pyjc.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

namespace {

// A host that calls from two threads at once (against the one-thread rule)
// must not see the initialisation run twice or a half-made client.
std::mutex g_initMutex;
std::atomic<bool> g_bInited{false};
std::atomic<CHttpInterface*> g_phttp{nullptr};

constexpr ApplicationThread::Needs kNetwork = ApplicationThread::Needs::Waiting;
constexpr ApplicationThread::Needs kEventLoop = ApplicationThread::Needs::EventLoop;

// The HTTP file functions keep their own limit, whatever SetHttpTimeOut says.
constexpr int kHttpFileTimeoutMs = 10000;

// In a child of fork(), no thread of the parent holds a lock of the frame.
void freeLocksInChild()
{
    new (&g_initMutex) std::mutex;
    if (CHttpInterface* client = g_phttp.load())
        client->FreeLockInChild();
}

[[maybe_unused]] const bool kLocksFreeInChild = (ProcessHooks::ResetInChild(freeLocksInChild), true);

// The client once the initialisation has made it, else null.
CHttpInterface* readyClient()
{
    return g_bInited.load() ? g_phttp.load() : nullptr;
}

QString fromHost(const char* text)
{
    return QString::fromUtf8(text);
}

void logEscaped(const char* message, int code) noexcept
{
    try {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("错误码：%1，StatusCode: 200，%2").arg(code).arg(QString::fromUtf8(message)));
    } catch (...) {
        // The record holds the failure; only its line is lost.
    }
}

int recordEscaped(const char* message, int code) noexcept
{
    try {
        LastError::SetErrorInfo(QString::fromUtf8(message), code, QString(), 200);
    } catch (...) {
        // Not even the record could be written; the result still says it.
    }
    return code;
}

// Runs the work of one exported function: no exception may reach the host.
// Memory that could not be had (or anything else thrown) becomes a recorded
// failure, and the function returns failedResult(code).
template <typename Work, typename Failed>
auto guarded(Work&& work, Failed&& failedResult) noexcept -> decltype(work())
{
    // Once the process exits, the libraries a call needs are going.
    if (ProcessHooks::Exiting())
        return failedResult(int{DOVED_INTERNAL_ERROR});
    const ProcessHooks::CallInProgress inProgress;
    try {
        return work();
    } catch (const std::bad_alloc&) {
        // Recorded first, without memory; its log line only if memory allows.
        const int code = LastError::RecordOutOfMemory();
        logEscaped("内存不足，调用未能完成!", code);
        return failedResult(code);
    } catch (...) {
        return failedResult(recordEscaped("内部错误，调用未能完成!", int{DOVED_INTERNAL_ERROR}));
    }
}

// The service functions fail with the recorded code.
int theCode(int code)
{
    return code;
}

// A function runs where it can (ApplicationThread): on the caller's thread
// beside the host's application object; without one, on the caller's
// thread when it only waits for the network, else on the library's own Qt
// thread. A call that cannot be served there records
// why under -8 (after beforeRefusal) and returns failedResult(-8).
// whileWaiting: the host's progress callback, on the caller's thread.
template <typename Work, typename Failed>
auto withApplication(ApplicationThread::Needs needs, Work&& work, Failed&& failedResult,
                     const std::function<void()>& whileWaiting = {},
                     const std::function<void()>& beforeRefusal = {}) noexcept -> decltype(work())
{
    return guarded(
        [&] {
            decltype(work()) result{};
            const std::optional<ApplicationThread::Refusal> refusal =
                ApplicationThread::Run([&] { result = guarded(work, failedResult); }, whileWaiting, needs);
            ProcessHooks::NoteCallMade();
            if (!refusal)
                return result;
            if (beforeRefusal)
                beforeRefusal();
            // Status 0 in its log line: nothing was sent, so no answer came.
            return failedResult(
                LastError::SetErrorInfo(refusal->text, DOVED_NO_APPLICATION, QString(), 0, refusal->reason));
        },
        failedResult);
}

// A client function: -1 until the initialisation has made the client,
// wherever the call would run.
template <typename Work>
int clientCall(Work&& work, const std::function<void()>& whileWaiting = {}) noexcept
{
    CHttpInterface* client = readyClient();
    if (!client)
        return DOVED_NOT_INITIALISED;
    return withApplication(kNetwork, [&] { return work(*client); }, theCode, whileWaiting);
}

// The other functions fail with their own failure result.
template <typename Result>
auto always(Result result)
{
    return [result](int) { return result; };
}

// The log library's file: the one that ZARAVO_LIBRARY names, else ZarAvo.so
// in the application directory.
QString logLibraryPath()
{
    // A host whose program lies elsewhere (an interpreter, a venv's link to
    // one) names the file itself. A set-user-ID or set-group-ID host never
    // reads the setting, so that its caller cannot have it run their code.
    const char* named = secure_getenv("ZARAVO_LIBRARY");
    if (named && *named)
        return QFileInfo(QFile::decodeName(named)).absoluteFilePath();
    return ApplicationThread::ExecutableDir() + QStringLiteral("/ZarAvo.so");
}

} // namespace

namespace Frame {

void OnInit()
{
    g_bInited = true;
    LoadZarAvoAPI();
    g_phttp = new CHttpInterface(nullptr);
}

// A named file that is missing or fails to load means no log: the folder of
// the executable is not tried instead.
void LoadZarAvoAPI()
{
    const QString path = logLibraryPath();
    if (!QFile::exists(path))
        return;
    CZarAvoApi::Load(path);
    CZarAvoApi::DoInitial(QStringLiteral("DuVidEruZazuzariz"));
}

} // namespace Frame

extern "C" {

int DBInit(const char* address)
{
    // A refused first call still logs its refusal where the log library is.
    return withApplication(
        kNetwork,
        [&] {
            {
                const std::lock_guard<std::mutex> lock(g_initMutex);
                if (!g_bInited)
                    Frame::OnInit();
            }
            CHttpInterface* client = g_phttp.load();
            if (!client)
                return int{DOVED_NOT_INITIALISED};
            return client->SetDBUrl(fromHost(address)) == 0 ? 0 : 1;
        },
        always(1), {}, Frame::LoadZarAvoAPI);
}

int SetHttpTimeOut(int msec)
{
    return clientCall([&](CHttpInterface& client) { return client.SetHttpTimeOut(msec) != 0 ? 1 : 0; });
}

int DBLogin(const char* clientIp, const char* serviceId, const char* clientType, char* buffer, int size)
{
    return clientCall([&](CHttpInterface& client) {
        return client.Login(fromHost(clientIp), fromHost(serviceId), fromHost(clientType), buffer, size);
    });
}

int DBGetServerList(char* buffer, int size)
{
    return clientCall([&](CHttpInterface& client) { return client.GetSerList(buffer, size); });
}

int DBGetServerInfo(const char* serviceId, const char* token, char* buffer, int size)
{
    return clientCall(
        [&](CHttpInterface& client) { return client.GetServerInfo(serviceId, token, buffer, size); });
}

int DBGetChannelList(const char* serviceId, char* buffer, int size)
{
    return clientCall(
        [&](CHttpInterface& client) { return client.GetChannelList(fromHost(serviceId), buffer, size); });
}

int DoGetDBInfo(const char* serviceId, const char* token, char* buffer, int size)
{
    return clientCall([&](CHttpInterface& client) {
        return client.GetDBInfo(fromHost(serviceId), fromHost(token), buffer, size);
    });
}

int DBDoInterface(const char* serviceId, const char* clientType, const char* token, int kind,
                  const char* body, char* buffer, int size)
{
    return DBDoInterfaceEx(serviceId, clientType, token, kind, body, buffer, size, true);
}

int DBDoInterfaceEx(const char* serviceId, const char* clientType, const char* token, int kind,
                    const char* body, char* buffer, int size, bool holdBackUserInput)
{
    return clientCall([&](CHttpInterface& client) {
        return client.DBDoInterface(fromHost(serviceId), fromHost(clientType), fromHost(token), kind, body, buffer,
                                    size, holdBackUserInput);
    });
}

int DBDoProgressInterface(const char* serviceId, const char* clientType, const char* token, int kind,
                          const char* body, char* buffer, int size, QWidget* widget,
                          DBProgressCallback callback)
{
    // On the library's thread the host's callback is called by the waiting
    // caller, on its own thread: host code never runs on the library's.
    return clientCall(
        [&](CHttpInterface& client) {
            return client.DBDoProgressInterface(fromHost(serviceId), fromHost(clientType), fromHost(token), kind,
                                                body, buffer, size, widget,
                                                ApplicationThread::OnLibraryThread() ? nullptr : callback);
        },
        [&] {
            if (callback)
                callback(widget);
        });
}

int DBGetLastError(char* buffer, int size, int* code)
{
    return guarded([&] { return LastError::GetLastError(buffer, size, code); }, always(1));
}

int DBGetLastErrorEx(char* buffer, int size)
{
    return guarded(
        [&] {
            int code = 0;
            LastError::GetLastError(buffer, size, &code);
            return code;
        },
        always(0));
}

const char* DBGetLastErrorReason(void)
{
    return LastError::GetLastReason();
}

long long DoGetHttpFileSize(const char* url)
{
    return withApplication(
        kNetwork, [&] { return HttpFileAccess::GetHttpFileSize(fromHost(url), kHttpFileTimeoutMs); }, always(0LL));
}

long long DoGetHttpFileContent(const char* url, char* buffer, int size)
{
    return withApplication(
        kNetwork, [&] { return HttpFileAccess::GetHttpFileContent(fromHost(url), buffer, size, kHttpFileTimeoutMs); },
        always(0LL));
}

int DoCurlUploadFtpFileContent(const char* user, const char* password, const char* data, int length,
                               const char* url)
{
    return guarded([&] { return CurlFtpAccess::CurlUploadFtpFileContent(user, password, data, length, url); },
                   always(1));
}

int DoCurlUploadFtpFile(const char* user, const char* password, const char* localPath, const char* url)
{
    return guarded([&] { return CurlFtpAccess::CurlUploadFtpFile(user, password, localPath, url); }, always(1));
}

int DoCurlDeleteFtpFile(const char* user, const char* password, const char* url)
{
    return guarded([&] { return CurlFtpAccess::CurlDeleteFtpFile(user, password, url); }, always(1));
}

int DoUploadFtpFileContent(const char* data, int length, const char* url)
{
    return withApplication(kEventLoop, [&] { return FileAccess::UploadFtpFileContent(data, length, url); },
                           always(1));
}

int DoUploadFtpFile(const char* localPath, const char* url)
{
    return withApplication(kEventLoop, [&] { return FileAccess::UploadFtpFile(localPath, url); }, always(1));
}

int DoWord2Pyjc(const char* text, char* buffer, int size)
{
    return guarded([&] { return CWord2Pyjc::Word2Pyjc(text, buffer, size); }, always(1));
}

const char* DoGetResultText(int code)
{
    return CResultText::GetText(code);
}

} // extern "C"
