#include "files/curltransfer.h"

#include "frame/zaravoapi.h"
#include "net/textsafety.h"

namespace CurlTransfer {

Easy MakeHandle()
{
    Easy handle(curl_easy_init());
    if (!handle)
        CZarAvoApi::DoWriteLog(2, QStringLiteral("获取curl句柄失败!"));
    return handle;
}

bool RestrictProtocols(CURL* handle, const char* protocols)
{
#if LIBCURL_VERSION_NUM >= 0x075500 // 7.85.0: the _STR forms
    return curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
#else
    const QByteArray names = QByteArray(protocols).toLower();
    long mask = 0;
    for (const QByteArray& name : names.split(',')) {
        if (name == "ftp")
            mask |= CURLPROTO_FTP;
        else if (name == "ftps")
            mask |= CURLPROTO_FTPS;
        else
            return false;
    }
    return curl_easy_setopt(handle, CURLOPT_PROTOCOLS, mask) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, mask) == CURLE_OK;
#endif
}

void SetUploadSource(CURL* handle, curl_read_callback read, void* source, curl_off_t size)
{
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(handle, CURLOPT_READDATA, source);
    // The _LARGE form: a long is 32 bits on some platforms.
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
}

Outcome Perform(CURL* handle)
{
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    Outcome outcome;
    outcome.result = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.ftpCode);
    outcome.errorText = TextSafety::RemoveUrlPassword(QString::fromUtf8(errorText));
    return outcome;
}

} // namespace CurlTransfer
