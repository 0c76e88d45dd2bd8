#include "net/exchange.h"

#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/answerinflater.h"
#include "net/oneshotbody.h"
#include "net/qtcompat.h"
#include "net/textsafety.h"
#include "net/tlstrust.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>

#include <new>
#include <utility>

namespace {

// While the reply holds this much, Qt's network thread reads no more from
// the socket: an answer cannot run ahead of what the engine has counted.
constexpr qint64 kReadAhead = 1024 * 1024;

bool sendsBody(NetAccessMode mode)
{
    return mode == NAM_POST || mode == NAM_PUT;
}

// The headers Qt would send, in Qt's order. Connection and Accept-Encoding
// are the values Qt adds itself when a request has none; set here, they
// keep the bytes on the wire as they were and turn off Qt's own inflating
// (the engine inflates, within its limit). A request with a body carries
// its Content-Length and may not be buffered, so that Qt reads the body
// from the OneShotBody and cannot send it twice.
QNetworkRequest buildRequest(NetAccessMode mode, const QString& url, const QString& token, qint64 bodyLength)
{
    QNetworkRequest request(QtCompat::Qt5RequestUrl(QUrl(url, QUrl::TolerantMode)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json;charset=utf-8"));
    if (!token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Token"), token.toLocal8Bit());
    if (sendsBody(mode)) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, bodyLength);
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }
    request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("Keep-Alive"));
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate"));
    QtCompat::KeepQt5RequestDefaults(request);
    // Only a TLS request reads the extra certificates (once, and they may
    // be a whole system store): a plain one would pay for nothing.
    if (request.url().scheme() == QLatin1String("https"))
        TlsTrust::ApplyTo(request);
    return request;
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

// An answer whose end is the close of its connection: no Content-Length,
// not chunked (HTTP/1.0 style).
bool endsAtClose(const QNetworkReply& source)
{
    return !source.hasRawHeader(QByteArrayLiteral("Content-Length"))
        && !source.rawHeader(QByteArrayLiteral("Transfer-Encoding")).toLower().contains("chunked");
}

// Qt wanted to send the request again after its connection ended, and the
// body refused (OneShotBody). Before an answer had started that is
// ContentReSendError: the service may have run the request. Once one had,
// Qt read the close as a fault its threads saw before the answer's bytes:
// for an answer that ends at the close, the close was its end (what Qt
// reports itself when it sees them in the other order); for any other, the
// connection closed in the middle of it.
void reportNotSentAgain(stNAMReply& reply, const QNetworkReply& source)
{
    if (reply.nHttpStatus > 0 && endsAtClose(source)) {
        reply.nError = QNetworkReply::NoError;
        reply.strError = QStringLiteral("Unknown error");
        return;
    }
    if (reply.nHttpStatus > 0) {
        reply.nError = QNetworkReply::RemoteHostClosedError;
        reply.strError = QStringLiteral("Connection closed");
    } else {
        reply.nError = QNetworkReply::ContentReSendError;
        reply.strError = QStringLiteral("Connection closed before an answer; the request was not sent again");
    }
    reply.baBody.clear();
}

} // namespace

Exchange::Exchange(NetAccessMode mode, const QString& url, const QString& token, const QByteArray& body,
                   qint64 bodyLimit)
    : m_connectionCutter(QUrl(url, QUrl::TolerantMode))
    , m_bodyLimit(bodyLimit)
{
    const QNetworkRequest request = buildRequest(mode, url, token, body.size());
    CZarAvoApi::DoWriteLog(1, QStringLiteral("服务地址：%1").arg(TextSafety::RemoveUrlPassword(url)));
    m_manager.setProxy(QNetworkProxy::NoProxy);
    if (sendsBody(mode))
        m_requestBody = std::make_unique<OneShotBody>(body);
    m_reply.reset(start(mode, request));
    m_connectionCutter.follow(*m_reply);
    m_reply->setReadBufferSize(kReadAhead);
    QObject::connect(m_reply.get(), &QNetworkReply::metaDataChanged, [this] { answerStarted(); });
    // The body is taken as it arrives: the reply's own buffer then never
    // holds more than the latest piece, and a large answer is in memory
    // once, not twice, when the exchange ends.
    QObject::connect(m_reply.get(), &QIODevice::readyRead, [this] { takeArrivedBody(); });
    // Qt reports a refused certificate only as "SSL handshake failed"; the
    // reasons come here, before the reply finishes. Nothing ignores them.
    QObject::connect(m_reply.get(), &QNetworkReply::sslErrors,
                     [this](const QList<QSslError>& errors) { noteTlsErrors(errors); });
    QObject::connect(&m_manager, &QNetworkAccessManager::finished, &m_loop, &QEventLoop::quit);
}

Exchange::~Exchange() = default;

void Exchange::wait(bool holdBackUserInput)
{
    m_loop.exec(holdBackUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    QObject::disconnect(&m_manager, nullptr, &m_loop, nullptr);
}

bool Exchange::replyFinished() const
{
    return m_reply->isFinished();
}

void Exchange::RecordTimeout()
{
    LastError::SetErrorInfo(QStringLiteral("连接超时!"), DOVED_TIMEOUT, QString(), 200);
}

bool Exchange::finishTimedOut(const QString& url, const QByteArray& body)
{
    cancelReply();
    m_reply->close();
    CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess地址: %1").arg(TextSafety::RemoveUrlPassword(url)));
    CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess参数: %1").arg(DecodeUtf8UpToZero(body)));
    RecordTimeout();
    m_reply.reset();
    return false;
}

bool Exchange::finishReceived(stNAMReply& reply)
{
    // A host that ends every event loop of the thread (QCoreApplication::
    // quit or exit) ends this wait too, with the reply still coming: what
    // arrived so far is no answer. Cancelled, the reply says so.
    if (!m_reply->isFinished())
        cancelReply();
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
        reportNotSentAgain(reply, *m_reply);
    else if (m_inflater)
        describeDecodedAnswer(reply);
    else
        reportCutShortBody(reply, *m_reply);
    describeTlsErrors(reply);
    cancelReply();
    m_reply->close();
    m_reply.reset();
    return true;
}

// An inflated answer as Qt reports one it inflated itself: without the
// Content-Length (which counts the encoded bytes), and "Data corrupted"
// when the bytes were no valid stream or the stream was cut short.
void Exchange::describeDecodedAnswer(stNAMReply& reply) const
{
    reply.varContentLength = QVariant();
    const bool cutShort =
        reply.nError == QNetworkReply::NoError && m_inflater->Started() && !m_inflater->Finished();
    if (m_inflater->Corrupted() || cutShort) {
        reply.nError = QNetworkReply::ProtocolFailure;
        reply.strError = QStringLiteral("Data corrupted");
        reply.baBody.clear();
    }
}

QNetworkReply* Exchange::start(NetAccessMode mode, const QNetworkRequest& request)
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

void Exchange::answerStarted()
{
    if (m_requestBody)
        m_requestBody->answerStarted();
}

// Decided at the first byte of the body, from the headers of the answer
// that body belongs to.
void Exchange::decideEncoding()
{
    if (m_encodingDecided)
        return;
    m_encodingDecided = true;
    if (AnswerInflater::Handles(m_reply->rawHeader(QByteArrayLiteral("Content-Encoding"))))
        m_inflater = std::make_unique<AnswerInflater>();
}

// Runs inside the event loop, so nothing may escape it: an answer that
// passes the limit, or memory that cannot be had, ends the reply here.
void Exchange::takeArrivedBody()
{
    if (m_overLimit || m_outOfMemory)
        return;
    const qint64 available = m_reply->bytesAvailable();
    if (available <= 0)
        return;
    try {
        decideEncoding();
        if (m_inflater)
            takeInflated(available);
        else
            takeDirectly(available);
    } catch (const std::bad_alloc&) {
        giveUp(m_outOfMemory);
    }
}

// Plain bytes are read straight into place.
void Exchange::takeDirectly(qint64 available)
{
    const qint64 held = m_body.size();
    if (!roomFor(available))
        return;
    QtCompat::MakeRoomToAppend(m_body, available, m_bodyLimit);
    m_body.resize(static_cast<int>(held + available));
    const qint64 read = m_reply->read(m_body.data() + held, available);
    m_body.resize(static_cast<int>(held + qMax<qint64>(read, 0)));
}

void Exchange::takeInflated(qint64 available)
{
    const QByteArray encoded = m_reply->read(available);
    const bool fed = m_inflater->Feed(encoded.constData(), encoded.size(),
                                      [this](const char* data, int size) { return hold(data, size); });
    if (!fed && m_inflater->Corrupted())
        cancelReply();
}

bool Exchange::hold(const char* data, qint64 size)
{
    if (!roomFor(size))
        return false;
    QtCompat::MakeRoomToAppend(m_body, size, m_bodyLimit);
    m_body.append(data, static_cast<int>(size));
    return true;
}

bool Exchange::roomFor(qint64 size)
{
    if (size <= m_bodyLimit - m_body.size())
        return true;
    giveUp(m_overLimit);
    return false;
}

// Drops what arrived and cancels the reply (which finishes the wait).
void Exchange::giveUp(bool& reason)
{
    reason = true;
    m_body = QByteArray();
    cancelReply();
}

// Qt 6 rewinds the request body when a reply is cancelled; a rewind the
// exchange caused itself is no resend, and the body must not report one.
void Exchange::cancelReply()
{
    if (m_requestBody)
        m_requestBody->replyCancelled();
    m_reply->abort();
}

void Exchange::noteTlsErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        m_tlsErrors.append(error.errorString());
}

// The reasons a certificate was refused, after the transport's own text:
// the failure lines of every caller then name them.
void Exchange::describeTlsErrors(stNAMReply& reply) const
{
    if (reply.nError == QNetworkReply::NoError || m_tlsErrors.isEmpty())
        return;
    reply.strError += QStringLiteral(": ") + TextSafety::RemoveUrlPassword(m_tlsErrors.join(QStringLiteral("; ")));
}
