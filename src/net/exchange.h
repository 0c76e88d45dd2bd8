#pragma once

#include "net/answerbuffer.h"
#include "net/connectioncutter.h"
#include "net/publicdef.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class AnswerInflater;
class OneShotBody;
class QAuthenticator;
class QNetworkReply;
class QSslError;

// One request in flight with everything it owns: its manager, loop, timer,
// request body, reply and the answer taken so far. Destroying it releases
// the reply, the body it reads from, the timer, the loop, the connections
// of a reply it cancelled (ConnectionCutter: Qt's network thread may be held
// reading a peer that sends without end) and the manager, in that order.
//
// The answer is taken as it arrives and never past bodyLimit bytes, counted
// after inflating: an answer that passes the limit, or memory that cannot
// be had, cancels the reply at once, and one that announces a plain length
// past the limit is cancelled at its head. gzip and deflate answers are
// inflated here, piece by piece, not by Qt, which inflates without a limit.
//
// Credentials in the URL's user information answer the service's HTTP
// authentication challenge (Basic, Digest: whatever Qt answers), once.
class Exchange
{
public:
    // The one event that ended the exchange, recorded as it happens. The
    // first one wins and nothing after it changes the record: a reply that
    // finishes after the timer fired is still a timeout (the host may hold
    // the wait with a blocking call of its own until then), and a timer that
    // fires after the reply finished is no timeout. Events the exchange
    // causes itself come after their reason (the over-limit cancel finishes
    // the reply, but the ending is OverLimit). Exchange::finish turns the
    // ending into the call's result and record.
    enum class Ending {
        Waiting,               // nothing has ended it yet
        AnswerFinished,        // Qt finished the reply: an answer, or a transport failure
        TimedOut,              // the timeout fired first
        OverLimit,             // the answer passed its limit: cancelled
        OutOfMemory,           // memory for the answer could not be had: cancelled
        BadFraming,            // the answer's Content-Length cannot be trusted: cancelled at its head
        HostQuit,              // the host ended the thread's event loops (quit, exit)
        ClosedBeforeAnswer,    // the connection ended before an answer; the body was not sent again
        CertificateRefused,    // the TLS handshake failed on the peer's certificate
        AuthenticationRefused, // the service still asked for credentials (none given, or refused)
    };

    Exchange(NetAccessMode mode, const QString& url, const QString& token, const QByteArray& body,
             qint64 bodyLimit);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Waits until the exchange has ended; a positive timeout limits the
    // whole wait.
    void wait(int timeout, bool holdBackUserInput);
    // Runs when the timeout ends the exchange, inside the wait.
    void whenTimedOut(std::function<void()> action) { m_whenTimedOut = std::move(action); }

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
    QNetworkReply* start(NetAccessMode mode, const QNetworkRequest& request);
    void answerStarted();
    void checkAnnouncedLength(qint64 announced);
    void replyFinished();
    void timeoutFired();
    void answerChallenge(QAuthenticator* authenticator);
    Ending endingOfFinishedReply() const;
    void decideEncoding();
    void takeArrivedBody();
    void takeDirectly(qint64 available);
    void takeInflated(qint64 available);
    bool hold(const char* data, qint64 size);
    bool roomFor(qint64 size);
    void giveUp(Ending reason);
    void cancelReply();
    bool finishTimedOut();
    void fillFromReply(stNAMReply& reply);
    void fillRefused(stNAMReply& reply, int code, const QString& text);
    void describeAnswer(stNAMReply& reply) const;
    void describeDecodedAnswer(stNAMReply& reply) const;
    void noteTlsErrors(const QList<QSslError>& errors);
    void describeTlsErrors(stNAMReply& reply) const;
    QString errorText() const;
    QString withoutPassword(const QString& text) const;

    const QString m_url;         // as passed: the timeout's log line
    const QByteArray m_sentBody; // as passed: the timeout's log line
    QNetworkAccessManager m_manager;
    ConnectionCutter m_connectionCutter; // before the request starts, cuts before the manager goes
    QEventLoop m_loop;
    QTimer m_timeoutTimer;
    std::function<void()> m_whenTimedOut;
    Ending m_ending = Ending::Waiting;
    // The URL's user information, kept out of the request and given only to
    // the service's challenge.
    QString m_user;
    QString m_password;
    bool m_challengeAnswered = false;
    QString m_requestUrlText; // the URL the request went to, as Qt's texts quote it
    QString m_shownUrlText;   // the URL as passed, without its password
    std::unique_ptr<OneShotBody> m_requestBody;
    const qint64 m_bodyLimit;
    AnswerBuffer m_body;
    std::unique_ptr<AnswerInflater> m_inflater;
    bool m_encodingDecided = false;
    QStringList m_tlsErrors; // texts of the certificate problems Qt reported
    std::unique_ptr<QNetworkReply> m_reply;
};
