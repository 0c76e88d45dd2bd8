#include "net/exchange.h"

#include "frame/lasterror.h"
#include "frame/processhooks.h"
#include "frame/zaravoapi.h"
#include "net/answerinflater.h"
#include "net/curlglobal.h"
#include "net/qtcompat.h"
#include "net/textsafety.h"

#include <QLocale>
#include <QNetworkReply>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace {

// What a request head may hold, with room for the fixed lines beside the
// request line, the Host line and the token (counted at its widest, 3 bytes
// a character).
constexpr qint64 kLargestRequestHead = 1024 * 1024;
constexpr qint64 kOtherHeadBytes = 1024;

// The wait's tick: the progress callback's steps.
constexpr int kTickMs = 500;
// The longest single wait in libcurl: how soon a wait sees the process exit.
constexpr long long kLongestPollMs = 100;

// libcurl hands the body over in pieces of at most this size: below the
// size at which the allocator maps a block of its own for every call...
constexpr long kReceivePiece = 64 * 1024;
// ... unless the answer may be large: then a mapping more per call costs
// less than the reads and callbacks that larger pieces save.
constexpr long kLargeReceivePiece = 512 * 1024;

long receivePiece(qint64 bodyLimit)
{
    return bodyLimit > AnswerBuffer::kLargestPlain ? kLargeReceivePiece : kReceivePiece;
}

bool sendsBody(NetAccessMode mode)
{
    return mode == NAM_POST || mode == NAM_PUT;
}

// The path and query as Qt's HTTP layer writes them into the request line.
QByteArray requestTarget(QUrl url)
{
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::RemoveScheme
                                   | QUrl::RemoveAuthority);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return url.toEncoded(format | QUrl::FullyEncoded);
}

// The Accept-Language header Qt adds, from the system locale.
QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return QByteArrayLiteral("en,*");
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

const QString& invalidLengthText()
{
    static const QString text = QStringLiteral("Invalid Content-Length header");
    return text;
}

QtOutcome::Outcome ownFailure(QNetworkReply::NetworkError code, const QString& text)
{
    return {code, text};
}

} // namespace

Exchange::Exchange(NetAccessMode mode, const QString& url, const QString& token, const QByteArray& body,
                   qint64 bodyLimit, CurlDriver::Wait wait, CallerBuffer receiveInto)
    : m_url(url)
    , m_sentBody(body)
    , m_sendsBody(sendsBody(mode))
    , m_isHead(mode == NAM_HEAD)
    , m_bodyLimit(bodyLimit)
    , m_wait(wait)
    , m_driver(wait, [this](CURLcode result) { transferDone(result); })
    , m_body(bodyLimit, AnswerBuffer::Storage::Fitting, receiveInto)
{
    CZarAvoApi::DoWriteLog(1, QStringLiteral("服务地址：%1").arg(TextSafety::RemoveUrlPassword(url)));
    // Made first: on a thread Qt did not start, the loop gives the thread
    // the event dispatcher that the transfer's notifiers and timers need.
    if (wait == CurlDriver::Wait::InEventLoop)
        m_loop = std::make_unique<QEventLoop>();
    if (!prepare(mode, token)) {
        end(m_unsendable ? Ending::AnswerFinished
                         : m_requestTooLarge ? Ending::RequestTooLarge : Ending::OutOfMemory);
        return;
    }
    if (!m_driver.Start(m_easy.get()))
        end(Ending::OutOfMemory);
}

Exchange::~Exchange()
{
    m_driver.Stop();
}

// Records the event that ends the exchange, when it is the first; true when
// it was.
bool Exchange::end(Ending ending)
{
    if (m_ending != Ending::Waiting)
        return false;
    m_ending = ending;
    return true;
}

// The handle with everything the request is: false when it cannot go out
// (m_unsendable says why) or libcurl had no memory for it.
bool Exchange::prepare(NetAccessMode mode, const QString& token)
{
    if (!setTarget())
        return false;
    // libcurl writes a request head of at most 1 MiB, and where it stops
    // differs from one libcurl to the next: the bound is the library's own.
    if (m_requestTarget.size() + m_target.host().size() + qint64(token.size()) * 3 + kOtherHeadBytes
        > kLargestRequestHead) {
        m_requestTooLarge = true;
        return false;
    }
    if (!CurlGlobal::EnsureInitialised())
        return false;
    m_easy.reset(curl_easy_init());
    CURL* const easy = m_easy.get();
    if (!easy || !setHeaders(mode, token))
        return false;
    curl_easy_setopt(easy, CURLOPT_CURLU, m_curlUrl.get());
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, m_requestTarget.constData());
    // The host's signal handlers, proxies and protocols are its own: no
    // proxy whatever the environment says, no redirect followed, nothing
    // but HTTP and HTTPS, one HTTP/1.1 request.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Every request of the exchange on a connection of its own: libcurl
    // sends a request again on a fresh connection when a connection it
    // reused dies before the answer, body included. The only second request
    // is the answer to a challenge, and it must go out once.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500 // 7.85.0: the _STR forms
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The answer's bytes come as they were sent: the exchange inflates.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receivePiece(m_bodyLimit));
#if LIBCURL_VERSION_NUM >= 0x075700 // 7.87.0
    // A name lookup that never answers must not hold the call past its
    // end: the resolver's thread is left to finish on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    if (!m_user.isEmpty()) {
        // Both schemes, so that the password goes out only when the service
        // asks for it.
        curl_easy_setopt(easy, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, m_password.constData());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    if (m_target.scheme() == QLatin1String("https"))
        m_tls.ApplyTo(easy);
    setMethod(mode);
    setCallbacks();
    return true;
}

// The URL as Qt reads it, and Qt's outcome for one that cannot be sent.
// libcurl gets its parts, never a text to read again.
bool Exchange::setTarget()
{
    m_target = QtCompat::Qt5RequestUrl(QtCompat::TolerantUrl(m_url));
    m_shownUrl = TextSafety::ShownUrl(m_target, m_url);
    const QString scheme = m_target.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        m_unsendable = QtOutcome::Of(QtOutcome::Failure::ProtocolUnknown, scheme);
        return false;
    }
    const QString host = m_target.host(QUrl::FullyEncoded);
    if (!m_target.isValid() || host.isEmpty()) {
        m_unsendable = QtOutcome::Of(QtOutcome::Failure::HostNotFound, host);
        return false;
    }
    m_curlUrl.reset(curl_url());
    if (!m_curlUrl)
        return false;
    const QByteArray curlHost = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : host.toLatin1();
    bool parts = curl_url_set(m_curlUrl.get(), CURLUPART_SCHEME, scheme.toLatin1().constData(), 0) == CURLUE_OK
        && curl_url_set(m_curlUrl.get(), CURLUPART_HOST, curlHost.constData(), 0) == CURLUE_OK;
    if (parts && m_target.port() != -1)
        parts = curl_url_set(m_curlUrl.get(), CURLUPART_PORT, QByteArray::number(m_target.port()).constData(), 0)
            == CURLUE_OK;
    if (!parts) {
        m_unsendable = QtOutcome::Of(QtOutcome::Failure::HostNotFound, host);
        return false;
    }
    // The path and query as Qt writes them, sent as they are (libcurl
    // would otherwise read "//info" or "/../" its own way).
    m_requestTarget = requestTarget(m_target);
    // The URL's path is what an answer to a Digest challenge signs.
    const int query = m_requestTarget.indexOf('?');
    const QByteArray path = query < 0 ? m_requestTarget : m_requestTarget.left(query);
    if (curl_url_set(m_curlUrl.get(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK)
        return false;
    m_user = m_target.userName(QUrl::FullyDecoded).toUtf8();
    m_password = m_target.password(QUrl::FullyDecoded).toUtf8();
    return true;
}

// The headers Qt 5's manager sends, in its order, after the Host line
// libcurl writes first. libcurl's own Accept and Expect lines are left
// out: Qt sends neither, and a 100-continue wait would hold the body.
bool Exchange::setHeaders(NetAccessMode mode, const QString& token)
{
    // Each line straight into libcurl's list (no container of lines: Qt 6's
    // list from an initializer list does not survive memory running short).
    bool added = addHeader("Content-Type: application/json;charset=utf-8");
    if (added && !token.isEmpty())
        added = addHeader("Token: " + token.toLocal8Bit());
    if (added && sendsBody(mode))
        added = addHeader("Content-Length: " + QByteArray::number(m_sentBody.size()));
    for (const char* line : {"Connection: Keep-Alive", "Accept-Encoding: gzip, deflate"})
        added = added && addHeader(line);
    added = added && addHeader("Accept-Language: " + acceptLanguage());
    for (const char* line : {"User-Agent: Mozilla/5.0", "Accept:", "Expect:"})
        added = added && addHeader(line);
    if (!added)
        return false;
    curl_easy_setopt(m_easy.get(), CURLOPT_HTTPHEADER, m_headers.get());
    return true;
}

bool Exchange::addHeader(const QByteArray& line)
{
    curl_slist* const grown = curl_slist_append(m_headers.get(), line.constData());
    if (!grown)
        return false;
    m_headers.release();
    m_headers.reset(grown);
    return true;
}

void Exchange::setMethod(NetAccessMode mode)
{
    CURL* const easy = m_easy.get();
    switch (mode) {
    case NAM_HEAD:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    case NAM_GET:
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        return;
    case NAM_PUT:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case NAM_POST:
        break;
    }
    // The body from memory, with its size always given: without one libcurl
    // would read the process's stdin. From memory, libcurl can send it once
    // more for an authentication challenge, and never does otherwise.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_sentBody.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_sentBody.constData());
}

void Exchange::setCallbacks()
{
    CURL* const easy = m_easy.get();
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHead);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

void Exchange::wait(int timeout, bool holdBackUserInput)
{
    m_ticking = static_cast<bool>(m_tick);
    if (m_wait == CurlDriver::Wait::InEventLoop)
        waitInEventLoop(timeout, holdBackUserInput);
    else
        waitInLibcurl(timeout);
    m_ticking = false;
}

void Exchange::waitInEventLoop(int timeout, bool holdBackUserInput)
{
    m_timeoutTimer = std::make_unique<QTimer>();
    // A coarse timer may fire up to 5 % early and end a wait whose answer is
    // still within the limit (or put the progress callback off a tick).
    m_timeoutTimer->setTimerType(Qt::PreciseTimer);
    m_timeoutTimer->setSingleShot(true);
    QObject::connect(m_timeoutTimer.get(), &QTimer::timeout, [this] { timeoutFired(); });
    if (timeout > 0)
        m_timeoutTimer->start(timeout);
    if (m_ticking) {
        m_tickTimer = std::make_unique<QTimer>();
        m_tickTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_tickTimer.get(), &QTimer::timeout, [this] {
            if (m_ticking)
                m_tick();
        });
        m_tickTimer->start(kTickMs);
    }
    // A quit before exec() would be lost: an exchange that has ended already
    // is not waited for.
    if (m_ending == Ending::Waiting)
        m_loop->exec(holdBackUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    m_timeoutTimer->stop();
    if (m_tickTimer)
        m_tickTimer->stop();
    // Nothing of the exchange ended the wait: a host that ends every event
    // loop of the thread (QCoreApplication::quit or exit) ended it, with the
    // answer still coming. What arrived so far is no answer.
    if (end(Ending::HostQuit))
        stopTransfer();
}

// The thread has no Qt event loop to run: it waits in libcurl, a tick at a
// time, for the transfer, the timeout and the next tick.
void Exchange::waitInLibcurl(int timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeout);
    Clock::time_point nextTick = start + std::chrono::milliseconds(kTickMs);
    while (m_ending == Ending::Waiting) {
        const Clock::time_point now = Clock::now();
        if (timeout > 0 && now >= deadline) {
            timeoutFired();
            return;
        }
        if (now >= nextTick) {
            nextTick += std::chrono::milliseconds(kTickMs);
            if (m_ticking)
                m_tick();
            continue;
        }
        // The process exits around the call: it gives up its wait.
        if (ProcessHooks::Exiting()) {
            abandon();
            return;
        }
        const Clock::time_point until = timeout > 0 ? std::min(nextTick, deadline) : nextTick;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        m_driver.Poll(static_cast<int>(std::min<long long>(left, kLongestPollMs)));
    }
}

void Exchange::stopTicking()
{
    m_ticking = false;
    if (m_tickTimer)
        m_tickTimer->stop();
}

void Exchange::abandon()
{
    if (!end(Ending::HostQuit))
        return;
    quitWaiting();
    stopTicking();
    stopTransfer();
}

void Exchange::quitWaiting()
{
    if (m_loop)
        m_loop->quit();
}

void Exchange::RecordTimeout()
{
    LastError::SetErrorInfo(QStringLiteral("连接超时!"), DOVED_TIMEOUT, QString(), 200);
}

void Exchange::timeoutFired()
{
    if (!end(Ending::TimedOut))
        return;
    quitWaiting();
    stopTicking();
    RecordTimeout();
    // Nothing of a timed-out exchange goes on, though a blocking call of the
    // host may hold the wait a while longer.
    stopTransfer();
}

void Exchange::stopTransfer()
{
    m_driver.Stop();
}

void Exchange::transferDone(CURLcode result)
{
    m_result = result;
    curl_easy_getinfo(m_easy.get(), CURLINFO_OS_ERRNO, &m_osErrno);
    curl_easy_getinfo(m_easy.get(), CURLINFO_REQUEST_SIZE, &m_requestSize);
    if (m_ending == Ending::Waiting)
        end(m_driver.RanOutOfMemory() ? Ending::OutOfMemory : endingOfTransfer());
    quitWaiting();
}

// The head of an answer that came whole, other than an interim one or a
// challenge that libcurl answers with the request again.
bool Exchange::answerCame() const
{
    return m_head.Complete() && !m_head.IsInterim() && !m_badStatusLine && !m_challengeOpen;
}

// The status of an answer whose head came whole: a final answer, or a
// challenge (libcurl may still answer it).
bool Exchange::finalStatusCame() const
{
    return m_head.Complete() && !m_head.IsInterim() && !m_badStatusLine;
}

// What a transfer that libcurl finished says, first match: a head past
// libcurl's bound on one line, a refused certificate, a request with a body
// that got no answer; otherwise an answer or a transport failure.
Exchange::Ending Exchange::endingOfTransfer() const
{
    if (m_result == CURLE_OK)
        return Ending::AnswerFinished;
    bool tooLarge = m_result == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600 // 8.6.0: its own code for it
    tooLarge = tooLarge || m_result == CURLE_TOO_LARGE;
#endif
    // libcurl's bounds: a request head of 1 MiB, one answer head line of
    // 100 KiB.
    if (tooLarge && m_requestSize == 0)
        return Ending::RequestTooLarge;
    if (tooLarge && !answerCame())
        return Ending::HeadTooLarge;
    // libcurl refuses a Content-Length it cannot read before the header
    // callback sees it.
    if (m_result == CURLE_WEIRD_SERVER_REPLY && m_head.Started() && !m_head.Complete())
        return Ending::BadFraming;
    if (m_result == CURLE_PEER_FAILED_VERIFICATION)
        return Ending::CertificateRefused;
    const bool closed = m_badStatusLine
        || QtOutcome::OfCurl(m_result, m_osErrno) == QtOutcome::Failure::ConnectionClosed;
    if (m_sendsBody && closed && !answerCame())
        return Ending::ClosedBeforeAnswer;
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
        // The status decides first: a service's error page past the limit
        // is its error, not a buffer too small for an answer.
        if (finalStatusCame() && m_head.Status() != 200) {
            fillRefused(reply, QtOutcome::OfStatus(m_head.Status(), m_head.Reason(), m_shownUrl));
            break;
        }
        fill(reply, QtOutcome::Of(QtOutcome::Failure::Canceled));
        reply.strError = QStringLiteral("Answer longer than %1 bytes").arg(m_bodyLimit);
        reply.bBodyOverLimit = true;
        break;
    case Ending::BadFraming:
        fillRefused(reply, ownFailure(QNetworkReply::ProtocolFailure, invalidLengthText()));
        break;
    case Ending::HeadTooLarge:
        fillRefused(reply, ownFailure(QNetworkReply::ProtocolFailure,
                                      QStringLiteral("Answer head longer than %1 bytes").arg(AnswerHead::kLargestHeads)));
        break;
    case Ending::RequestTooLarge:
        fillRefused(reply, ownFailure(QNetworkReply::UnknownNetworkError,
                                      QStringLiteral("Request head longer than %1 bytes; nothing was sent").arg(kLargestRequestHead)));
        break;
    case Ending::ClosedBeforeAnswer:
        fillRefused(reply, ownFailure(QNetworkReply::ContentReSendError,
                                      QStringLiteral("Connection closed before an answer; the request was not sent again")));
        reply.nHttpStatus = 0;
        break;
    case Ending::CertificateRefused: {
        // The reasons after the transport's own text: the failure lines of
        // every caller then name them.
        const QStringList reasons = m_tls.Reasons(m_target.host());
        QtOutcome::Outcome outcome = QtOutcome::Of(QtOutcome::Failure::HandshakeFailed, reasons.value(0));
        if (!reasons.isEmpty())
            outcome.text += QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
        fill(reply, outcome);
        break;
    }
    case Ending::Waiting: // wait() never returns without an ending
    case Ending::HostQuit:
        fill(reply, QtOutcome::Of(QtOutcome::Failure::Canceled));
        break;
    case Ending::AnswerFinished:
        fill(reply, m_unsendable ? *m_unsendable : transferOutcome());
        if (m_inflater)
            describeDecodedAnswer(reply);
        break;
    }
    stopTransfer();
    return true;
}

// The timeout ended the exchange: log the request, record the timeout
// (again) and report that no answer came.
bool Exchange::finishTimedOut()
{
    stopTransfer();
    CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess地址: %1").arg(TextSafety::RemoveUrlPassword(m_url)));
    CZarAvoApi::DoWriteLog(6, QStringLiteral("BlockAccess参数: %1").arg(DecodeUtf8UpToZero(m_sentBody)));
    RecordTimeout();
    return false;
}

// Qt's code and text for a transfer that libcurl finished.
QtOutcome::Outcome Exchange::transferOutcome() const
{
    if (m_result == CURLE_OK)
        return QtOutcome::OfStatus(m_head.Status(), m_head.Reason(), m_shownUrl);
    if (m_badStatusLine)
        return QtOutcome::Of(QtOutcome::Failure::ConnectionClosed);
    QtOutcome::Failure failure = QtOutcome::OfCurl(m_result, m_osErrno);
    // A chunk line that cannot be read: libcurl's receive error without a
    // system error, inside a chunked body.
    if (m_result == CURLE_RECV_ERROR && m_osErrno == 0 && answerCame() && m_head.Chunked())
        failure = QtOutcome::Failure::DataCorrupted;
    return QtOutcome::Of(failure, m_target.host(QUrl::FullyEncoded));
}

void Exchange::fill(stNAMReply& reply, const QtOutcome::Outcome& outcome)
{
    reply.nError = outcome.code;
    reply.strError = withoutPassword(outcome.text);
    // The status of an answer whose head came (or was refused for its
    // length); a head cut short has none, as Qt reports it.
    const bool statusSeen = finalStatusCame() || (m_ending == Ending::BadFraming && m_head.Started());
    reply.nHttpStatus = statusSeen ? m_head.Status() : 0;
    m_body.HandTo(reply);
    // The length of the bytes the exchange delivers: an answer in an
    // encoding the exchange inflates delivers more than its header counts,
    // and how much is unknown until it is read (a HEAD answer never is).
    const bool lengthKnown = answerCame() && m_head.HasLength() && m_head.LengthSound()
        && !AnswerInflater::Handles(m_head.ContentEncoding());
    reply.varContentLength = lengthKnown ? QVariant(static_cast<qlonglong>(m_head.Length())) : QVariant();
}

// A failure of the exchange's own, with the status that came: no body and
// no length.
void Exchange::fillRefused(stNAMReply& reply, const QtOutcome::Outcome& outcome)
{
    fill(reply, outcome);
    reply.baBody.clear();
    reply.varContentLength = QVariant();
}

// A text about this exchange without the URL's password, in any form it
// may be quoted.
QString Exchange::withoutPassword(const QString& text) const
{
    TextSafety::PasswordMask passwords;
    passwords.AddUrl(m_url);
    return passwords.Apply(text);
}

// An inflated answer as Qt reports one it inflated itself: "Data
// corrupted" when the bytes were no valid stream or the stream was cut
// short.
void Exchange::describeDecodedAnswer(stNAMReply& reply) const
{
    const bool cutShort =
        reply.nError == QNetworkReply::NoError && m_inflater->Started() && !m_inflater->Finished();
    if (m_inflater->Corrupted() || cutShort) {
        const QtOutcome::Outcome corrupted = QtOutcome::Of(QtOutcome::Failure::DataCorrupted);
        reply.nError = corrupted.code;
        reply.strError = corrupted.text;
        reply.baBody.clear();
    }
}

// ---- libcurl's callbacks: they run inside the event loop, so nothing may
// escape them; each ends the transfer by its error value ----

size_t Exchange::onHead(char* data, size_t size, size_t count, void* exchange)
{
    return static_cast<Exchange*>(exchange)->takeHeadLine(data, size * count);
}

size_t Exchange::onBody(char* data, size_t size, size_t count, void* exchange)
{
    return static_cast<Exchange*>(exchange)->takeBody(data, size * count);
}

// A body that libcurl reads and drops (a challenge it answers) never
// reaches onBody: the count of bytes read bounds it.
int Exchange::onProgress(void* exchange, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    Exchange* const self = static_cast<Exchange*>(exchange);
    if (self->m_ending != Ending::Waiting)
        return 1;
    const int status = self->m_head.Status();
    if ((status == 401 || status == 407) && downloaded > self->m_bodyLimit) {
        self->giveUp(Ending::OverLimit);
        return 1;
    }
    return 0;
}

size_t Exchange::takeHeadLine(const char* data, size_t size)
{
    if (m_ending != Ending::Waiting)
        return 0;
    const bool newAnswer = !m_head.Started() || m_head.Complete();
    try {
        switch (m_head.Take(data, size)) {
        case AnswerHead::LineResult::BadStatus:
            m_badStatusLine = true;
            return 0;
        case AnswerHead::LineResult::TooLarge:
            giveUp(Ending::HeadTooLarge);
            return 0;
        case AnswerHead::LineResult::Complete:
            return headComplete() ? size : 0;
        case AnswerHead::LineResult::Taken:
            if (newAnswer) {
                m_inflater.reset();
                m_challengeOpen = false;
            }
            return size;
        }
    } catch (...) {
        giveUp(Ending::OutOfMemory);
    }
    return 0;
}

// The head of an answer is whole: one whose length cannot be trusted is
// refused before its body, and the encoding of its body is known.
bool Exchange::headComplete()
{
    if (m_head.IsInterim())
        return true;
    // The URL's credentials answer the first challenge: the request goes
    // once more, and this answer is not the last.
    const bool challenged = (m_head.Status() == 401 || m_head.Status() == 407) && m_head.Challenges();
    if (challenged && !m_user.isEmpty() && !m_challengeAnswered) {
        m_challengeAnswered = true;
        m_challengeOpen = true;
    }
    if (!m_head.LengthSound()) {
        end(Ending::BadFraming);
        return false;
    }
    if (AnswerInflater::Handles(m_head.ContentEncoding())) {
        m_inflater = std::make_unique<AnswerInflater>();
        return true;
    }
    return !m_head.HasLength() || checkAnnouncedLength(m_head.Length());
}

// A plain body announced past the limit would only be read to be refused:
// it is refused at its head. A length it announces within the limit is
// where its bytes are held. (HEAD answers announce the length of a body
// they never carry.)
bool Exchange::checkAnnouncedLength(qint64 announced)
{
    if (m_isHead)
        return true;
    if (announced > m_bodyLimit) {
        giveUp(Ending::OverLimit);
        return false;
    }
    m_body.Expect(announced);
    return true;
}

size_t Exchange::takeBody(const char* data, size_t size)
{
    if (m_ending != Ending::Waiting)
        return 0;
    try {
        if (!m_inflater)
            return hold(data, static_cast<qint64>(size)) ? size : 0;
        const bool fed = m_inflater->Feed(data, static_cast<int>(size),
                                          [this](const char* piece, int length) { return hold(piece, length); });
        return fed ? size : 0;
    } catch (...) {
        giveUp(Ending::OutOfMemory);
        return 0;
    }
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

// Ends the exchange for a reason of its own and drops what arrived; the
// callback that called it ends the transfer.
void Exchange::giveUp(Ending reason)
{
    end(reason);
    m_body.Clear();
}
