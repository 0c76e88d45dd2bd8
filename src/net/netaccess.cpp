#include "net/netaccess.h"

#include "frame/applicationthread.h"
#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/exchange.h"
#include "net/textsafety.h"

#include <QDateTime>
#include <QJsonDocument>

#include <exception>
#include <optional>

namespace {

// A request that finishes unsent, as the network layer finishes one it
// cannot carry out: recorded as a local failure, reported in the record.
bool finishUnsent(stNAMReply& reply, int code, const QString& detail)
{
    // Status 0 in its line: no answer came, as nothing was sent.
    LastError::SetErrorInfo(detail, code, QString(), 0);
    reply.nError = code;
    reply.strError = detail;
    reply.nHttpStatus = 0;
    reply.baBody.clear();
    reply.varContentLength = QVariant();
    return true;
}

// The checks that come before anything is logged or sent. A value means the
// request ends here with that result.
std::optional<bool> refuseUnsendable(stNAMReply& reply, const QString& url, const QString& token)
{
    if (url.trimmed().isEmpty()) {
        LastError::SetErrorInfo(QStringLiteral("传入服务地址为空!"), DOVED_NO_ADDRESS, QString(), 200,
                                FailureReason::BlankAddress);
        return false;
    }
    // A CR or LF would let the URL or the token end the request line or a
    // header and start another one.
    if (TextSafety::HasControlCharacter(url) || TextSafety::HasControlCharacter(token))
        return finishUnsent(reply, DOVED_UNSAFE_TEXT,
                            QStringLiteral("请求地址或票据含有控制字符，已拒绝发送!"));
    return std::nullopt;
}

// A thread with a Qt application object to run event loops waits in one;
// any other thread (a host without Qt) waits in libcurl.
CurlDriver::Wait waitHere()
{
    return ApplicationThread::CanRunEventLoops() ? CurlDriver::Wait::InEventLoop : CurlDriver::Wait::InLibcurl;
}

} // namespace

namespace NetAccess {

bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& body,
            const QString& token, int timeout, bool holdBackUserInput, qint64 bodyLimit,
            CallerBuffer receiveInto)
{
    if (const std::optional<bool> refused = refuseUnsendable(reply, url, token))
        return *refused;

    Exchange exchange(mode, url, token, body, bodyLimit, waitHere(), receiveInto);
    exchange.wait(timeout, holdBackUserInput);
    return exchange.finish(reply);
}

bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& body,
            const QString& token, int timeout, bool holdBackUserInput, qint64 bodyLimit)
{
    QByteArray bytes;
    if (!body.isEmpty()) {
        bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
        CZarAvoApi::DoWriteLog(1, QStringLiteral("BlockAccess参数: %1").arg(QString::fromUtf8(bytes)));
    }
    return Access(reply, mode, url, bytes, token, timeout, holdBackUserInput, bodyLimit);
}

bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& body,
            const QString& token, int timeout, QWidget* widget, void (*callback)(QWidget*), qint64 bodyLimit)
{
    if (const std::optional<bool> refused = refuseUnsendable(reply, url, token))
        return *refused;

    Exchange exchange(mode, url, token, body, bodyLimit, waitHere());
    const QDateTime startTime = QDateTime::currentDateTime();
    std::exception_ptr callbackFailure;
    exchange.everyHalfSecond([&exchange, &callbackFailure, startTime, widget, callback] {
        const qint64 wholeSeconds = startTime.msecsTo(QDateTime::currentDateTime()) / 1000;
        if (wholeSeconds <= 1)
            return;
        // Stop first: a callback that runs an event loop of its own must not
        // see the ticker fire again.
        exchange.stopTicking();
        if (!callback)
            return;
        // What the host's callback throws never crosses an event loop: the
        // exchange ends here, and the exception goes on once the wait is over.
        try {
            callback(widget);
        } catch (...) {
            callbackFailure = std::current_exception();
            exchange.abandon();
        }
    });
    exchange.wait(timeout, true);
    if (callbackFailure)
        std::rethrow_exception(callbackFailure);
    return exchange.finish(reply);
}

} // namespace NetAccess
