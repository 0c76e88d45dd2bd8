#include "files/curltransfer.h"

#include "frame/zaravoapi.h"
#include "net/textsafety.h"

#include <cstring>
#include <new>

namespace CurlTransfer {

Easy MakeHandle()
{
    Easy handle(curl_easy_init());
    if (!handle) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("获取curl句柄失败!"));
        return handle;
    }
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    // libcurl's default since 7.74.0, said here for any libcurl: without it
    // a hostile server could send the host's upload to any address it names.
    curl_easy_setopt(handle.get(), CURLOPT_FTP_SKIP_PASV_IP, 1L);
    return handle;
}

namespace {

// libcurl hands every reply line of an FTP session to the header callback.
// A line "ddd text" (or "ddd" alone) ends a reply, "ddd-text" (and any other
// line) goes on.
size_t takeReplyLine(char* data, size_t size, size_t count, Replies* replies);

// Nothing may leave a libcurl callback: memory that runs short ends the
// transfer instead.
size_t noteReplyLine(char* data, size_t size, size_t count, void* userData)
{
    Replies* replies = static_cast<Replies*>(userData);
    try {
        return takeReplyLine(data, size, count, replies);
    } catch (...) {
        replies->outOfMemory = true;
        return 0;
    }
}

size_t takeReplyLine(char* data, size_t size, size_t count, Replies* replies)
{
    const size_t length = size * count;
    replies->currentBytes += static_cast<qint64>(length);
    if (replies->currentBytes > Replies::kReplyLimit) {
        replies->overLimit = true;
        return 0;
    }
    if (replies->quitSent)
        return length;
    QByteArray line(data, static_cast<int>(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.size() >= 4 && (line.at(3) == ' ' || line.at(3) == '-'))
        replies->lastText = QString::fromUtf8(line.mid(4));
    bool isCode = false;
    const long code = line.left(3).toLong(&isCode);
    if (isCode && (line.size() == 3 || line.at(3) == ' ')) {
        replies->lastCode = code;
        replies->currentBytes = 0;
    }
    return length;
}

// libcurl shows the commands it sends only to a debug callback; the rest
// of what it shows is dropped.
int noteCommand(CURL*, curl_infotype type, char* data, size_t size, void* userData)
{
    static const char kQuit[] = "QUIT";
    const bool isQuit =
        type == CURLINFO_HEADER_OUT && size >= sizeof kQuit - 1 && std::memcmp(data, kQuit, sizeof kQuit - 1) == 0;
    if (isQuit) {
        Replies* replies = static_cast<Replies*>(userData);
        replies->quitSentAt = std::chrono::steady_clock::now();
        replies->quitSent = true;
    }
    return 0;
}

} // namespace

void WatchReplies(CURL* handle, Replies* replies)
{
    const curl_write_callback sink = noteReplyLine;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, sink);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, replies);
    const curl_debug_callback commands = noteCommand;
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, commands);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, replies);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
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

Outcome Perform(CURL* handle, const Replies& replies)
{
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    Outcome outcome;
    outcome.result = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    if (replies.outOfMemory)
        throw std::bad_alloc();
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.ftpCode);
    outcome.errorText = TextSafety::RemoveUrlPassword(QString::fromUtf8(errorText));
    return outcome;
}

} // namespace CurlTransfer
