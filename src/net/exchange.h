#pragma once

#include "net/answerbuffer.h"
#include "net/answerhead.h"
#include "net/curldriver.h"
#include "net/curlhandles.h"
#include "net/publicdef.h"
#include "net/qtoutcome.h"
#include "net/tlspeer.h"

#include <QByteArray>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>

class AnswerInflater;

// One request in flight with everything it owns: its libcurl handle and
// the multi handle that drives it from this thread's event loop (one
// connection, closed with the exchange and nothing else of the process),
// its loop, its timer and the answer taken so far. Nothing is carried from
// one exchange to the next: no connection, cookie, cache or credential.
//
// The answer is taken as it arrives and never past bodyLimit bytes, counted
// after inflating: an answer that passes the limit, or memory that cannot
// be had, ends the transfer at once, and one that announces a plain length
// past the limit is ended at its head. gzip and deflate answers are
// inflated here, piece by piece, within the limit.
//
// Credentials in the URL's user information answer the service's HTTP
// authentication challenge (Basic or Digest), once; they are never sent
// unasked. A request body goes out once: libcurl never sends it again on
// another connection, and only a challenge answered with the credentials
// sends it once more.
class Exchange
{
public:
    // The one event that ended the exchange, recorded as it happens. The
    // first one wins and nothing after it changes the record: a transfer
    // that finishes after the timer fired is still a timeout (the host may
    // hold the wait with a blocking call of its own until then), and a
    // timer that fires after the transfer finished is no timeout. Events
    // the exchange causes itself come after their reason (ending the
    // transfer past the limit finishes it, but the ending is OverLimit).
    // Exchange::finish turns the ending into the call's result and record.
    enum class Ending {
        Waiting,               // nothing has ended it yet
        AnswerFinished,        // the transfer finished: an answer, or a transport failure
        TimedOut,              // the timeout fired first
        OverLimit,             // the answer passed its limit: ended
        OutOfMemory,           // memory for the answer could not be had: ended
        BadFraming,            // the answer's Content-Length cannot be trusted: ended at its head
        HeadTooLarge,          // the answer's head passed its bound: ended
        RequestTooLarge,       // the request's head passed libcurl's bound: not sent
        HostQuit,              // the host ended the thread's event loops (quit, exit)
        ClosedBeforeAnswer,    // the connection ended before an answer to a request with a body
        CertificateRefused,    // the TLS handshake failed on the peer's certificate
    };

    // wait: how the calling thread waits, in its Qt event loop or, without
    // a Qt application object, in libcurl. receiveInto: the caller's buffer
    // that a large answer may be received into (AnswerBuffer).
    Exchange(NetAccessMode mode, const QString& url, const QString& token, const QByteArray& body,
             qint64 bodyLimit, CurlDriver::Wait wait, CallerBuffer receiveInto = {});
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Waits until the exchange has ended; a positive timeout limits the
    // whole wait. holdBackUserInput: for the Qt event loop.
    void wait(int timeout, bool holdBackUserInput);
    // Called every 500 ms of the wait, on the waiting thread, until
    // stopTicking or the end of the exchange (a timeout stops it first).
    void everyHalfSecond(std::function<void()> tick) { m_tick = std::move(tick); }
    void stopTicking();
    // Ends the exchange from the waiting thread's own code (a tick), as a
    // host that quits its loops would: the transfer stops at once.
    void abandon();

    // The engine's own record of a wait that timed out (the timer's, and
    // again once the wait has ended).
    static void RecordTimeout();

    // The call's result from the ending: false after a timeout (the request
    // logged, the timeout recorded again, the record untouched), otherwise
    // true with the record filled. Throws std::bad_alloc (here, outside the
    // event loop) when the answer could not be held for want of memory.
    bool finish(stNAMReply& reply);

private:
    bool end(Ending ending);
    bool prepare(NetAccessMode mode, const QString& token);
    bool setTarget();
    bool setHeaders(NetAccessMode mode, const QString& token);
    bool addHeader(const QByteArray& line);
    void setMethod(NetAccessMode mode);
    void setCallbacks();
    static size_t onHead(char* data, size_t size, size_t count, void* exchange);
    static size_t onBody(char* data, size_t size, size_t count, void* exchange);
    static int onProgress(void* exchange, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t);
    size_t takeHeadLine(const char* data, size_t size);
    bool headComplete();
    bool checkAnnouncedLength(qint64 announced);
    size_t takeBody(const char* data, size_t size);
    bool hold(const char* data, qint64 size);
    bool roomFor(qint64 size);
    void giveUp(Ending reason);
    void transferDone(CURLcode result);
    Ending endingOfTransfer() const;
    void timeoutFired();
    void waitInEventLoop(int timeout, bool holdBackUserInput);
    void waitInLibcurl(int timeout);
    void quitWaiting();
    void stopTransfer();
    bool finishTimedOut();
    bool answerCame() const;
    bool finalStatusCame() const;
    QtOutcome::Outcome transferOutcome() const;
    void fill(stNAMReply& reply, const QtOutcome::Outcome& outcome);
    void fillRefused(stNAMReply& reply, const QtOutcome::Outcome& outcome);
    void describeDecodedAnswer(stNAMReply& reply) const;
    QString withoutPassword(const QString& text) const;

    const QString m_url;         // as passed: the log lines
    const QByteArray m_sentBody; // as passed: the body sent and the timeout's log line
    const bool m_sendsBody;
    const bool m_isHead;
    const qint64 m_bodyLimit;
    const CurlDriver::Wait m_wait;
    QUrl m_target;               // as Qt reads the URL
    QString m_shownUrl;          // the request's URL as Qt's texts quote it, without its password
    // Set when the URL cannot be sent at all: Qt's outcome for it.
    std::optional<QtOutcome::Outcome> m_unsendable;
    CurlHandles::Url m_curlUrl;
    QByteArray m_requestTarget;
    QByteArray m_user;
    QByteArray m_password;
    CurlHandles::Easy m_easy;
    CurlHandles::List m_headers;
    TlsPeer m_tls;
    CurlDriver m_driver; // after the handle: stops its transfer before the handle goes
    // The Qt wait's loop and timers; none when the thread waits in libcurl.
    std::unique_ptr<QEventLoop> m_loop;
    std::unique_ptr<QTimer> m_timeoutTimer;
    std::unique_ptr<QTimer> m_tickTimer;
    std::function<void()> m_tick;
    bool m_ticking = false;
    Ending m_ending = Ending::Waiting;
    CURLcode m_result = CURLE_OK;
    long m_osErrno = 0;
    long m_requestSize = 0; // bytes of request head libcurl sent
    AnswerHead m_head;
    bool m_badStatusLine = false;
    bool m_requestTooLarge = false; // refused before libcurl saw it
    bool m_challengeAnswered = false; // the URL's credentials went to a challenge
    bool m_challengeOpen = false;     // ... and the request's next answer is still to come
    AnswerBuffer m_body;
    std::unique_ptr<AnswerInflater> m_inflater;
    bool m_encodingDecided = false;
};
