#include "frame/duvideruzazuzariz.h"

#include "client/chttpinterface.h"
#include "files/fileaccess.h"
#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "pinyin/word2pyjc.h"

#include <QCoreApplication>
#include <QFile>

namespace {

bool g_bInited = false;
CHttpInterface* g_phttp = nullptr;

// The HTTP file functions keep their own limit, whatever SetHttpTimeOut says.
constexpr int kHttpFileTimeoutMs = 10000;

constexpr int kNotInitialised = -1;

bool clientReady()
{
    return g_bInited && g_phttp;
}

QString fromHost(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

namespace Frame {

void OnInit()
{
    g_bInited = true;
    LoadZarAvoAPI();
    g_phttp = new CHttpInterface(nullptr);
}

void LoadZarAvoAPI()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/ZarAvo.so");
    if (!QFile::exists(path))
        return;
    CZarAvoApi::Load(path);
    CZarAvoApi::DoInitial(QStringLiteral("DuVidEruZazuzariz"));
}

} // namespace Frame

extern "C" {

int DBInit(const char* address)
{
    if (!g_bInited)
        Frame::OnInit();
    if (!g_phttp)
        return kNotInitialised;
    return g_phttp->SetDBUrl(fromHost(address)) == 0 ? 0 : 1;
}

int SetHttpTimeOut(int msec)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->SetHttpTimeOut(msec) != 0 ? 1 : 0;
}

int DBLogin(const char* clientIp, const char* serviceId, const char* clientType, char* buffer, int size)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->Login(fromHost(clientIp), fromHost(serviceId), fromHost(clientType), buffer, size);
}

int DBGetServerList(char* buffer, int size)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->GetSerList(buffer, size);
}

int DBGetServerInfo(const char* serviceId, const char* token, char* buffer, int size)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->GetServerInfo(serviceId, token, buffer, size);
}

int DBGetChannelList(const char* serviceId, char* buffer, int size)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->GetChannelList(fromHost(serviceId), buffer, size);
}

int DoGetDBInfo(const char* serviceId, const char* token, char* buffer, int size)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->GetDBInfo(fromHost(serviceId), fromHost(token), buffer, size);
}

int DBDoInterface(const char* serviceId, const char* clientType, const char* token, int kind,
                  const char* body, char* buffer, int size)
{
    return DBDoInterfaceEx(serviceId, clientType, token, kind, body, buffer, size, true);
}

int DBDoInterfaceEx(const char* serviceId, const char* clientType, const char* token, int kind,
                    const char* body, char* buffer, int size, bool holdBackUserInput)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->DBDoInterface(fromHost(serviceId), fromHost(clientType), fromHost(token), kind, body,
                                  buffer, size, holdBackUserInput);
}

int DBDoProgressInterface(const char* serviceId, const char* clientType, const char* token, int kind,
                          const char* body, char* buffer, int size, QWidget* widget,
                          DBProgressCallback callback)
{
    if (!clientReady())
        return kNotInitialised;
    return g_phttp->DBDoProgressInterface(fromHost(serviceId), fromHost(clientType), fromHost(token), kind,
                                          body, buffer, size, widget, callback);
}

int DBGetLastError(char* buffer, int size, int* code)
{
    return LastError::GetLastError(buffer, size, code);
}

int DBGetLastErrorEx(char* buffer, int size)
{
    int code = 0;
    LastError::GetLastError(buffer, size, &code);
    return code;
}

long long DoGetHttpFileSize(const char* url)
{
    return FileAccess::GetHttpFileSize(fromHost(url), kHttpFileTimeoutMs);
}

long long DoGetHttpFileContent(const char* url, char* buffer, int size)
{
    return FileAccess::GetHttpFileContent(fromHost(url), buffer, size, kHttpFileTimeoutMs);
}

int DoCurlUploadFtpFileContent(const char* user, const char* password, const char* data, int length,
                               const char* url)
{
    return FileAccess::CurlUploadFtpFileContent(user, password, data, length, url);
}

int DoCurlUploadFtpFile(const char* user, const char* password, const char* localPath, const char* url)
{
    return FileAccess::CurlUploadFtpFile(user, password, localPath, url);
}

int DoCurlDeleteFtpFile(const char* user, const char* password, const char* url)
{
    return FileAccess::CurlDeleteFtpFile(user, password, url);
}

int DoUploadFtpFileContent(const char* data, int length, const char* url)
{
    return FileAccess::UploadFtpFileContent(data, length, url);
}

int DoUploadFtpFile(const char* localPath, const char* url)
{
    return FileAccess::UploadFtpFile(localPath, url);
}

int DoWord2Pyjc(const char* text, char* buffer, int size)
{
    return CWord2Pyjc::Word2Pyjc(text, buffer, size);
}

} // extern "C"
