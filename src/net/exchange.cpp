#include "net/exchange.h"

#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/answerinflater.h"
#include "net/oneshotbody.h"
#include "net/qtcompat.h"
#include "net/textsafety.h"
#include "net/tlstrust.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>

#include <algorithm>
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
QNetworkRequest buildRequest(NetAccessMode mode, const QUrl& url, const QString& token, qint64 bodyLength)
{
    QNetworkRequest request(url);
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

// The answer's Content-Length as all its values state it. Qt joins repeated
// headers into one, "5, 12", and frames the body by the first value alone;
// a value it cannot read (-1, "+5", "5, 5" in one header) it ignores and
// reads the body until the connection closes, without an error either way.
// Sound: no Content-Length, or values that are one run of digits, repeated
// or not, which Qt read as the answer's length.
struct DeclaredLength
{
    bool present = false;
    bool sound = true;
    qint64 value = 0;
};

bool isDigits(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DeclaredLength declaredLength(const QNetworkReply& source)
{
    DeclaredLength length;
    for (const auto& header : source.rawHeaderPairs()) {
        if (qstricmp(header.first.constData(), "content-length") != 0)
            continue;
        for (const QByteArray& piece : header.second.split(',')) {
            const QByteArray digits = piece.trimmed();
            bool readable = isDigits(digits);
            const qint64 value = readable ? digits.toLongLong(&readable) : 0;
            if (!readable || (length.present && value != length.value)) {
                length.sound = false;
                return length;
            }
            length.present = true;
            length.value = value;
        }
    }
    const QVariant framedBy = source.header(QNetworkRequest::ContentLengthHeader);
    if (length.present && (!framedBy.isValid() || framedBy.toLongLong() != length.value))
        length.sound = false;
    return length;
}

const QString& invalidLengthText()
{
    static const QString text = QStringLiteral("Invalid Content-Length header");
    return text;
}

// Qt 5 can finish a reply without an error when the connection is reset in
// the middle of a body of known length, handing over the bytes that came as
// if they were all. The answer ended as the connection closed; say so, as Qt
// does when it notices. (HEAD answers announce a length and carry no body;
// answers other than 200 are refused by every caller anyway.)
void reportCutShortBody(stNAMReply& reply, const QNetworkReply& source)
{
    const DeclaredLength declared = declaredLength(source);
    if (reply.nError != QNetworkReply::NoError || reply.nHttpStatus != 200
        || source.operation() == QNetworkAccessManager::HeadOperation || !declared.present
        || reply.baBody.size() >= declared.value)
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

// Qt wanted to send the request again after its connection ended, once an
// answer had started, and the body refused (OneShotBody): Qt read the close
// as a fault its threads saw before the answer's bytes. For an answer that
// ends at the close, the close was its end (what Qt reports itself when it
// sees them in the other order); for any other, the connection closed in
// the middle of it.
void reportClosedInTheAnswer(stNAMReply& reply, const QNetworkReply& source)
{
    if (endsAtClose(source)) {
        reply.nError = QNetworkReply::NoError;
        reply.strError = QStringLiteral("Unknown error");
        return;
    }
    reply.nError = QNetworkReply::RemoteHostClosedError;
    reply.strError = QStringLiteral("Connection closed");
    reply.baBody.clear();
}

// The Content-Length as the caller can use it: the length of the bytes the
// exchange delivers. An answer in an encoding the exchange inflates
// delivers more than its header counts, and how much is unknown until it is
// read (a HEAD answer never is): no length, as Qt reports one it inflates
// itself.
QVariant deliveredLength(const QNetworkReply& source)
{
    if (AnswerInflater::Handles(source.rawHeader(QByteArrayLiteral("Content-Encoding"))))
        return QVariant();
    return source.header(QNetworkRequest::ContentLengthHeader);
}

} // namespace

Exchange::Exchange(NetAccessMode mode, const QString& url, const QString& token, const QByteArray& body,
                   qint64 bodyLimit)
    : m_url(url)
    , m_sentBody(body)
    , m_connectionCutter(QUrl(url, QUrl::TolerantMode))
    , m_bodyLimit(bodyLimit)
    , m_body(bodyLimit)
{
    QUrl target = QtCompat::Qt5RequestUrl(QUrl(url, QUrl::TolerantMode));
    // Qt would answer a challenge with these itself, but then asks the body
    // to rewind without saying why; kept out of the request, they reach Qt
    // through authenticationRequired, which tells that the service refused
    // the request with a challenge. Qt's error texts quote the request's URL:
    // they are given back the URL's user name (never its password).
    if (!target.userName().isEmpty()) {
        m_user = target.userName(QUrl::FullyDecoded);
        m_password = target.password(QUrl::FullyDecoded);
        m_shownUrlText = TextSafety::RemoveUrlPassword(target.toString());
        target.setUserInfo(QString());
        m_requestUrlText = target.toString();
    }
    const QNetworkRequest request = buildRequest(mode, target, token, body.size());
    CZarAvoApi::DoWriteLog(1, QStringLiteral("服务地址：%1").arg(TextSafety::RemoveUrlPassword(url)));
    m_manager.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&m_manager, &QNetworkAccessManager::authenticationRequired,
                     [this](QNetworkReply*, QAuthenticator* authenticator) { answerChallenge(authenticator); });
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
    QObject::connect(m_reply.get(), &QNetworkReply::finished, [this] { replyFinished(); });
    // A coarse timer may fire up to 5 % early and end a wait whose answer is
    // still within the limit.
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
    m_timeoutTimer.setSingleShot(true);
    QObject::connect(&m_timeoutTimer, &QTimer::timeout, [this] { timeoutFired(); });
}

Exchange::~Exchange() = default;

// Records the event that ends the exchange, when it is the first; true when
// it was.
bool Exchange::end(Ending ending)
{
    if (m_ending != Ending::Waiting)
        return false;
    m_ending = ending;
    return true;
}

void Exchange::wait(int timeout, bool holdBackUserInput)
{
    if (timeout > 0)
        m_timeoutTimer.start(timeout);
    // A quit before exec() would be lost: an exchange that has ended already
    // is not waited for.
    if (m_ending == Ending::Waiting)
        m_loop.exec(holdBackUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    m_timeoutTimer.stop();
    // Nothing of the exchange ended the wait: a host that ends every event
    // loop of the thread (QCoreApplication::quit or exit) ended it, with the
    // reply still coming. What arrived so far is no answer.
    if (end(Ending::HostQuit))
        cancelReply();
}

void Exchange::RecordTimeout()
{
    LastError::SetErrorInfo(QStringLiteral("连接超时!"), DOVED_TIMEOUT, QString(), 200);
}

void Exchange::timeoutFired()
{
    if (!end(Ending::TimedOut))
        return;
    m_loop.quit();
    if (m_whenTimedOut)
        m_whenTimedOut();
    RecordTimeout();
    // Nothing of a timed-out exchange goes on, though a blocking call of the
    // host may hold the wait a while longer.
    cancelReply();
}

void Exchange::replyFinished()
{
    if (m_ending == Ending::Waiting) {
        // The last bytes may end the exchange first (over the limit, out of
        // memory).
        takeArrivedBody();
        end(endingOfFinishedReply());
    }
    m_loop.quit();
}

// What a reply that Qt finished says, first match: its resend refused with
// no answer, its challenge unanswered, its certificate refused; otherwise
// it is an answer (or a transport failure) as Qt reports it.
Exchange::Ending Exchange::endingOfFinishedReply() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_requestBody && m_requestBody->refusedAgain() && status <= 0)
        return Ending::ClosedBeforeAnswer;
    if (m_reply->error() == QNetworkReply::AuthenticationRequiredError)
        return Ending::AuthenticationRefused;
    if (m_reply->error() != QNetworkReply::NoError && !m_tlsErrors.isEmpty())
        return Ending::CertificateRefused;
    return Ending::AnswerFinished;
}

// The call's result and record for each ending: the only place that reads
// how the exchange ended.
bool Exchange::finish(stNAMReply& reply)
{
    switch (m_ending) {
    case Ending::TimedOut:
        return finishTimedOut();
    case Ending::OutOfMemory:
        // Thrown here, outside the event loop, for the exported function to
        // record: an exception must never unwind through the dispatcher.
        throw std::bad_alloc();
    case Ending::OverLimit:
        fillFromReply(reply);
        reply.strError = QStringLiteral("Answer longer than %1 bytes").arg(m_bodyLimit);
        reply.bBodyOverLimit = true;
        break;
    case Ending::BadFraming:
        fillRefused(reply, QNetworkReply::ProtocolFailure, invalidLengthText());
        break;
    case Ending::ClosedBeforeAnswer:
        fillRefused(reply, QNetworkReply::ContentReSendError,
                    QStringLiteral("Connection closed before an answer; the request was not sent again"));
        break;
    case Ending::CertificateRefused:
        fillFromReply(reply);
        describeTlsErrors(reply);
        break;
    case Ending::Waiting: // wait() never returns without an ending
    case Ending::HostQuit: // cancelled: "Operation canceled"
    case Ending::AuthenticationRefused: // "Host requires authentication", the 401 page
        fillFromReply(reply);
        break;
    case Ending::AnswerFinished:
        fillFromReply(reply);
        describeAnswer(reply);
        break;
    }
    cancelReply();
    m_reply->close();
    m_reply.reset();
    return true;
}

// The timeout ended the exchange: drop the reply, log the request, record
// the timeout (again) and report that no answer came.
bool Exchange::finishTimedOut()
{
    cancelReply();
    m_reply->close();
    CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess地址: %1").arg(TextSafety::RemoveUrlPassword(m_url)));
    CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess参数: %1").arg(DecodeUtf8UpToZero(m_sentBody)));
    RecordTimeout();
    m_reply.reset();
    return false;
}

void Exchange::fillFromReply(stNAMReply& reply)
{
    reply.nError = m_reply->error();
    reply.strError = errorText();
    reply.nHttpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_body.HandTo(reply);
    reply.varContentLength = deliveredLength(*m_reply);
}

// A failure of the exchange's own, with the status that came: no body and
// no length.
void Exchange::fillRefused(stNAMReply& reply, int code, const QString& text)
{
    fillFromReply(reply);
    reply.nError = code;
    reply.strError = text;
    reply.baBody.clear();
    reply.varContentLength = QVariant();
}

QString Exchange::errorText() const
{
    QString text = m_reply->errorString();
    if (!m_requestUrlText.isEmpty())
        text.replace(m_requestUrlText, m_shownUrlText);
    return withoutPassword(text);
}

// A text of Qt's about this exchange without the URL's password, in any
// form Qt may quote it.
QString Exchange::withoutPassword(const QString& text) const
{
    TextSafety::PasswordMask passwords;
    passwords.AddUrl(m_url);
    return passwords.Apply(text);
}

// An answer as the caller may use it: Qt's own view, corrected where Qt
// lets a fault through.
void Exchange::describeAnswer(stNAMReply& reply) const
{
    if (m_requestBody && m_requestBody->refusedAgain())
        reportClosedInTheAnswer(reply, *m_reply);
    else if (m_inflater)
        describeDecodedAnswer(reply);
    else
        reportCutShortBody(reply, *m_reply);
}

// An inflated answer as Qt reports one it inflated itself: "Data
// corrupted" when the bytes were no valid stream or the stream was cut
// short.
void Exchange::describeDecodedAnswer(stNAMReply& reply) const
{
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

// The head of the answer: from now on the body's rewinds send nothing, and
// an answer whose length cannot be trusted is refused before its body.
void Exchange::answerStarted()
{
    if (m_requestBody)
        m_requestBody->answerStarted();
    if (m_ending != Ending::Waiting)
        return;
    const DeclaredLength declared = declaredLength(*m_reply);
    if (!declared.sound) {
        end(Ending::BadFraming);
        cancelReply();
        return;
    }
    if (declared.present)
        checkAnnouncedLength(declared.value);
}

// A plain body announced past the limit would only be read to be refused:
// it is refused at its head. A length it announces within the limit is
// where its bytes are held. (An encoded length says nothing of the inflated
// one; HEAD answers announce the length of a body they never carry.)
void Exchange::checkAnnouncedLength(qint64 announced)
{
    if (m_reply->operation() == QNetworkAccessManager::HeadOperation
        || AnswerInflater::Handles(m_reply->rawHeader(QByteArrayLiteral("Content-Encoding"))))
        return;
    if (announced > m_bodyLimit)
        giveUp(Ending::OverLimit);
    else
        m_body.Expect(announced);
}

// Qt asks when the service answered 401 and Qt has no credentials of its
// own. The URL's are given once: asked again, they were refused, and Qt
// ends the reply (AuthenticationRequiredError). A request the service
// refused so was not carried out: its body may go once more.
void Exchange::answerChallenge(QAuthenticator* authenticator)
{
    if (m_user.isEmpty() || m_challengeAnswered || m_ending != Ending::Waiting)
        return;
    m_challengeAnswered = true;
    authenticator->setUser(m_user);
    authenticator->setPassword(m_password);
    if (m_requestBody)
        m_requestBody->allowRewindForChallenge();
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
// passes the limit, or memory that cannot be had, ends the reply here. Once
// the exchange has ended, nothing more is taken.
void Exchange::takeArrivedBody()
{
    if (m_ending != Ending::Waiting)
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
        giveUp(Ending::OutOfMemory);
    }
}

// Plain bytes are read straight into place.
void Exchange::takeDirectly(qint64 available)
{
    if (!roomFor(available))
        return;
    const qint64 read = m_reply->read(m_body.RoomAtEnd(available), available);
    m_body.Grew(qMax<qint64>(read, 0));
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
    m_body.Append(data, size);
    return true;
}

bool Exchange::roomFor(qint64 size)
{
    if (size <= m_bodyLimit - m_body.size())
        return true;
    giveUp(Ending::OverLimit);
    return false;
}

// Ends the exchange for a reason of its own: drops what arrived and cancels
// the reply (which finishes it).
void Exchange::giveUp(Ending reason)
{
    end(reason);
    m_body.Clear();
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
    reply.strError += QStringLiteral(": ") + withoutPassword(m_tlsErrors.join(QStringLiteral("; ")));
}
