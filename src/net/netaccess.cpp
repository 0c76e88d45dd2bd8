#include "net/netaccess.h"

#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/oneshotbody.h"
#include "net/textsafety.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace {

QNetworkRequest buildRequest(const QString& url, const QString& token)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json;charset=utf-8"));
    if (!token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Token"), token.toLocal8Bit());
    return request;
}

bool sendsBody(NetAccessMode mode)
{
    return mode == NAM_POST || mode == NAM_PUT;
}

// A request with a body goes out at most once (OneShotBody). Qt would add
// the same Content-Length right after the headers set above, so the bytes
// on the wire stay as they were.
void sendBodyOnce(QNetworkRequest& request, qint64 length)
{
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
}

// While the reply holds this much, Qt's network thread reads no more from
// the socket: inflated answers cannot run ahead of the limit's count.
constexpr qint64 kReadAhead = 1024 * 1024;

void recordTimeout()
{
    LastError::SetErrorInfo(QStringLiteral("连接超时!"), -5, QString(), 200);
}

// A request that finishes unsent, as the network layer finishes one it
// cannot carry out: recorded as a local failure, reported in the record.
bool finishUnsent(stNAMReply& reply, int code, const QString& detail)
{
    LastError::SetErrorInfo(detail, code, QString(), 200);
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
        LastError::SetErrorInfo(QStringLiteral("传入服务地址为空!"), -4, QString(), 200);
        return false;
    }
    // A CR or LF would let the URL or the token end the request line or a
    // header and start another one.
    if (TextSafety::HasControlCharacter(url) || TextSafety::HasControlCharacter(token))
        return finishUnsent(reply, ResultCode::kUnsafeRequestText,
                            QStringLiteral("请求地址或票据含有控制字符，已拒绝发送!"));
    // Without an application object no event loop can run: the wait would
    // return at once and the reply would never be read.
    if (!QCoreApplication::instance())
        return finishUnsent(reply, ResultCode::kNoApplication,
                            QStringLiteral("没有Qt应用程序对象，无法发送请求!"));
    return std::nullopt;
}

// Qt 5 can finish a reply without an error when the connection is reset in
// the middle of a body of known length, handing over the bytes that came as
// if they were all. The answer ended as the connection closed; say so, as Qt
// does when it notices. (HEAD answers announce a length and carry no body;
// answers other than 200 are refused by every caller anyway.)
void reportCutShortBody(stNAMReply& reply, const QNetworkReply& source)
{
    if (reply.nError != QNetworkReply::NoError || reply.nHttpStatus != 200
        || source.operation() == QNetworkAccessManager::HeadOperation || !reply.varContentLength.isValid()
        || reply.baBody.size() >= reply.varContentLength.toLongLong())
        return;
    reply.nError = QNetworkReply::RemoteHostClosedError;
    reply.strError = QStringLiteral("Connection closed");
}

// Qt wanted to send the request again after its connection ended, and the
// body refused (OneShotBody): the service may have run it. Before an answer
// had started that is ContentReSendError; once one had, the connection
// simply closed in the middle of it (Qt's own report, when its threads see
// the close in the other order).
void reportNotSentAgain(stNAMReply& reply)
{
    if (reply.nHttpStatus > 0) {
        reply.nError = QNetworkReply::RemoteHostClosedError;
        reply.strError = QStringLiteral("Connection closed");
    } else {
        reply.nError = QNetworkReply::ContentReSendError;
        reply.strError = QStringLiteral("Connection closed before an answer; the request was not sent again");
    }
    reply.baBody.clear();
}

// One request in flight with everything it owns. Destroying it releases the
// reply, the loop and the manager, in that order.
class Exchange
{
public:
    Exchange(NetAccessMode mode, QNetworkRequest request, const QString& url, const QByteArray& body,
             qint64 bodyLimit)
        : m_bodyLimit(bodyLimit)
    {
        CZarAvoApi::DoWriteLog(1, QStringLiteral("服务地址：%1").arg(TextSafety::RemoveUrlPassword(url)));
        m_manager.setProxy(QNetworkProxy::NoProxy);
        if (sendsBody(mode)) {
            sendBodyOnce(request, body.size());
            m_requestBody = std::make_unique<OneShotBody>(body);
        }
        m_reply.reset(start(mode, request));
        m_reply->setReadBufferSize(kReadAhead);
        if (m_requestBody) {
            OneShotBody* requestBody = m_requestBody.get();
            QObject::connect(m_reply.get(), &QNetworkReply::metaDataChanged, [requestBody] {
                requestBody->answerStarted();
            });
        }
        // The body is taken as it arrives: the reply's own buffer then
        // never holds more than the latest piece, and a large answer is in
        // memory once, not twice, when the exchange ends.
        QObject::connect(m_reply.get(), &QIODevice::readyRead, [this] { takeArrivedBody(); });
        QObject::connect(&m_manager, &QNetworkAccessManager::finished, &m_loop, &QEventLoop::quit);
    }

    void wait(bool holdBackUserInput)
    {
        m_loop.exec(holdBackUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
        QObject::disconnect(&m_manager, nullptr, &m_loop, nullptr);
    }

    void stopWaiting() { m_loop.quit(); }

    bool replyFinished() const { return m_reply->isFinished(); }

    // The timeout fired before the reply finished: drop the reply, log the
    // request, record the timeout (again) and report that no answer came.
    bool finishTimedOut(const QString& url, const QByteArray& body)
    {
        m_reply->abort();
        m_reply->close();
        CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess地址: %1").arg(TextSafety::RemoveUrlPassword(url)));
        CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess参数: %1").arg(DecodeUtf8UpToZero(body)));
        recordTimeout();
        m_reply.reset();
        return false;
    }

    bool finishReceived(stNAMReply& reply)
    {
        // A host that ends every event loop of the thread (QCoreApplication::
        // quit or exit) ends this wait too, with the reply still coming: what
        // arrived so far is no answer. Cancelled, the reply says so.
        if (!m_reply->isFinished())
            m_reply->abort();
        takeArrivedBody();
        // Thrown here, outside the event loop, for the exported function to
        // record: an exception must never unwind through the dispatcher.
        if (m_outOfMemory)
            throw std::bad_alloc();
        reply.nError = m_reply->error();
        reply.strError = TextSafety::RemoveUrlPassword(m_reply->errorString());
        reply.nHttpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply.baBody = std::move(m_body);
        reply.varContentLength = m_reply->header(QNetworkRequest::ContentLengthHeader);
        reply.bBodyOverLimit = m_overLimit;
        if (m_overLimit)
            reply.strError = QStringLiteral("Answer longer than %1 bytes").arg(m_bodyLimit);
        else if (m_requestBody && m_requestBody->refusedAgain())
            reportNotSentAgain(reply);
        else
            reportCutShortBody(reply, *m_reply);
        m_reply->abort();
        m_reply->close();
        m_reply.reset();
        return true;
    }

private:
    // Appends what the reply holds to the body, read straight into place.
    // Runs inside the event loop, so nothing may escape it: a body that
    // passes the limit, or memory that cannot be had, ends the reply here.
    void takeArrivedBody()
    {
        if (m_overLimit || m_outOfMemory)
            return;
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        const qint64 held = m_body.size();
        if (available > m_bodyLimit - held) {
            giveUp(m_overLimit);
            return;
        }
        try {
            m_body.resize(static_cast<int>(held + available));
        } catch (const std::bad_alloc&) {
            giveUp(m_outOfMemory);
            return;
        }
        const qint64 read = m_reply->read(m_body.data() + held, available);
        m_body.resize(static_cast<int>(held + qMax<qint64>(read, 0)));
    }

    // Drops what arrived and cancels the reply (which finishes the wait).
    void giveUp(bool& reason)
    {
        reason = true;
        m_body = QByteArray();
        m_reply->abort();
    }

    QNetworkReply* start(NetAccessMode mode, const QNetworkRequest& request)
    {
        switch (mode) {
        case NAM_HEAD:
            return m_manager.head(request);
        case NAM_GET:
            return m_manager.get(request);
        case NAM_POST:
            return m_manager.post(request, m_requestBody.get());
        case NAM_PUT:
            return m_manager.put(request, m_requestBody.get());
        }
        return m_manager.get(request);
    }

    // Declared in the order of need: the reply goes first, then the body it
    // reads from, the loop and the manager.
    QNetworkAccessManager m_manager;
    QEventLoop m_loop;
    std::unique_ptr<OneShotBody> m_requestBody;
    const qint64 m_bodyLimit;
    QByteArray m_body;
    bool m_overLimit = false;
    bool m_outOfMemory = false;
    std::unique_ptr<QNetworkReply> m_reply;
};

// A reply that has finished came in time even when the timer fired later:
// an outer wait can only return after a blocking call that host code started
// inside it (nested loops unwind last in, first out).
bool timedOut(const Exchange& exchange, const QTimer& timeoutTimer, int timeout)
{
    return timeout > 0 && !timeoutTimer.isActive() && !exchange.replyFinished();
}

// The limit on the whole wait, when timeout is positive. When it fires it
// ends the wait (and stops the progress ticker, if any) and records the
// timeout, unless the reply has finished in the meantime.
void armTimeout(QTimer& timeoutTimer, int timeout, Exchange& exchange, QTimer* progressTicker)
{
    if (timeout <= 0)
        return;
    // A coarse timer may fire up to 5 % early and end a wait whose answer is
    // still within the limit.
    timeoutTimer.setTimerType(Qt::PreciseTimer);
    timeoutTimer.setSingleShot(true);
    QObject::connect(&timeoutTimer, &QTimer::timeout, [&exchange, &timeoutTimer, progressTicker] {
        if (exchange.replyFinished())
            return;
        exchange.stopWaiting();
        timeoutTimer.stop();
        if (progressTicker)
            progressTicker->stop();
        recordTimeout();
    });
    timeoutTimer.start(timeout);
}

} // namespace

namespace NetAccess {

bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& body,
            const QString& token, int timeout, bool holdBackUserInput, qint64 bodyLimit)
{
    const QNetworkRequest request = buildRequest(url, token);
    if (const std::optional<bool> refused = refuseUnsendable(reply, url, token))
        return *refused;

    Exchange exchange(mode, request, url, body, bodyLimit);
    QTimer timeoutTimer;
    armTimeout(timeoutTimer, timeout, exchange, nullptr);
    exchange.wait(holdBackUserInput);
    timeoutTimer.disconnect();

    if (timedOut(exchange, timeoutTimer, timeout))
        return exchange.finishTimedOut(url, body);
    return exchange.finishReceived(reply);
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
    const QNetworkRequest request = buildRequest(url, token);
    if (const std::optional<bool> refused = refuseUnsendable(reply, url, token))
        return *refused;

    Exchange exchange(mode, request, url, body, bodyLimit);
    QTimer timeoutTimer;
    QTimer progressTicker;
    const QDateTime startTime = QDateTime::currentDateTime();
    armTimeout(timeoutTimer, timeout, exchange, &progressTicker);
    // Early coarse ticks (1.9 s) would put the callback off to the fifth tick.
    progressTicker.setTimerType(Qt::PreciseTimer);
    progressTicker.setInterval(500);
    QObject::connect(&progressTicker, &QTimer::timeout, [&progressTicker, startTime, widget, callback] {
        const qint64 wholeSeconds = startTime.msecsTo(QDateTime::currentDateTime()) / 1000;
        if (wholeSeconds <= 1)
            return;
        // Stop first: a callback that runs an event loop of its own must not
        // see the ticker fire again.
        progressTicker.stop();
        if (callback)
            callback(widget);
    });
    progressTicker.start();
    exchange.wait(true);
    timeoutTimer.disconnect();
    progressTicker.disconnect();

    if (timedOut(exchange, timeoutTimer, timeout))
        return exchange.finishTimedOut(url, body);
    return exchange.finishReceived(reply);
}

} // namespace NetAccess
