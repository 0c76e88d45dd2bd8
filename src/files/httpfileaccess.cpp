#include "files/httpfileaccess.h"

#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/answerbuffer.h"
#include "net/copyrule.h"
#include "net/netaccess.h"
#include "net/textsafety.h"
#include "net/urlscheme.h"

#include <QJsonObject>
#include <QNetworkReply>

namespace {

QString logUrl(const QString& url)
{
    return TextSafety::RemoveUrlPassword(url);
}

// The shared failure form of the HTTP file operations: detail text, empty
// summary, status 200.
void recordHttpFileFailure(int code, const QString& message, FailureReason reason = FailureReason::OfTheCode)
{
    LastError::SetErrorInfo(message, code, QString(), 200, reason);
}

// By the URL's scheme, any case: text that merely begins with the four
// letters ("httpx://", "httpish") names no HTTP resource.
bool isHttpUrl(const QString& url)
{
    const QString scheme = UrlScheme::Of(url);
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// One request through the engine with everything the file operations leave
// out: no body, no token, user input held back. The answer may hold limit
// bytes at most.
bool requestFile(stNAMReply& reply, NetAccessMode mode, const QString& url, int timeout, qint64 limit)
{
    return NetAccess::Access(reply, mode, url, QJsonObject(), QString(), timeout, true, limit);
}

bool answeredOk(const stNAMReply& reply)
{
    return reply.nError == 0 && reply.nHttpStatus == 200;
}

// The level-2 line of a failed exchange. A refused certificate adds its
// reasons, which the engine puts into the error text; other failures keep
// the line to its codes.
void logHttpFileFailure(const QString& operation, const stNAMReply& reply)
{
    QString line = QStringLiteral("%1，错误码：%2，StatusCode: %3").arg(operation).arg(reply.nError).arg(reply.nHttpStatus);
    if (reply.nError == QNetworkReply::SslHandshakeFailedError)
        line += QStringLiteral("，") + reply.strError;
    CZarAvoApi::DoWriteLog(2, line);
}

void logHttpFileStart(const QString& url)
{
    CZarAvoApi::DoWriteLog(6, QStringLiteral("获取网络文件大小: 地址为") + logUrl(url));
}

// Refuses a URL that is not http(s); true when refused.
bool refuseNonHttpUrl(const QString& url)
{
    if (isHttpUrl(url))
        return false;
    // Under the missing argument's code, as the functions always had it; the
    // reason names it for what it is.
    recordHttpFileFailure(DOVED_MISSING_ARGUMENT, QStringLiteral("获取网络文件大小，http地址非法!"),
                          FailureReason::NotHttpUrl);
    return true;
}

} // namespace

qint64 HttpFileAccess::GetHttpFileSize(QString url, int timeout)
{
    logHttpFileStart(url);
    if (refuseNonHttpUrl(url))
        return 0;

    stNAMReply reply;
    if (!requestFile(reply, NAM_HEAD, url, timeout, AnswerLimit::kWithoutBuffer)) {
        recordHttpFileFailure(DOVED_TIMEOUT, QStringLiteral("获取网络文件大小失败，连接超时!"));
        return 0;
    }
    if (!answeredOk(reply)) {
        logHttpFileFailure(QStringLiteral("获取网络文件大小失败"), reply);
        return 0;
    }
    const qint64 size = reply.varContentLength.toLongLong();
    CZarAvoApi::DoWriteLog(6, QStringLiteral("获取网络文件大小成功，%1").arg(size));
    return size;
}

qint64 HttpFileAccess::GetHttpFileContent(QString url, char* buffer, int size, int timeout)
{
    logHttpFileStart(url);
    if (refuseNonHttpUrl(url))
        return 0;
    if (!IsUsableBuffer(buffer, size)) {
        recordHttpFileFailure(DOVED_BUFFER_TOO_SMALL, QStringLiteral("获取网络文件，内存地址小于16!"),
                              FailureReason::BufferGuard);
        return 0;
    }

    stNAMReply reply;
    if (!requestFile(reply, NAM_GET, url, timeout, AnswerLimit::ForBuffer(size))) {
        recordHttpFileFailure(DOVED_TIMEOUT, QStringLiteral("获取网络文件失败，连接超时!"));
        return 0;
    }
    // Cancelled once it passed what the buffer could take.
    if (reply.bBodyOverLimit) {
        recordHttpFileFailure(DOVED_BUFFER_TOO_SMALL, QStringLiteral("获取网络文件失败，缓存太小!"),
                              FailureReason::AnswerPastLimit);
        return 0;
    }
    if (!answeredOk(reply)) {
        logHttpFileFailure(QStringLiteral("获取网络文件失败"), reply);
        return 0;
    }
    const qint64 length = reply.baBody.size();
    if (!CopyRule::Fits(length, size)) {
        recordHttpFileFailure(DOVED_BUFFER_TOO_SMALL, QStringLiteral("获取网络文件失败，缓存太小!"),
                              FailureReason::ResultDoesNotFit);
        return 0;
    }
    MoveBodyInto(reply, buffer);
    CZarAvoApi::DoWriteLogAfterResult(6, [] { return QStringLiteral("获取网络文件成功"); });
    return length;
}
