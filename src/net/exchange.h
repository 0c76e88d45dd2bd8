#pragma once

#include "net/connectioncutter.h"
#include "net/publicdef.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <memory>

class AnswerInflater;
class OneShotBody;
class QNetworkReply;
class QSslError;

// One request in flight with everything it owns: its manager, loop, request
// body, reply and the answer taken so far. Destroying it releases the reply,
// the body it reads from, the loop, the connections of a reply it cancelled
// (ConnectionCutter: Qt's network thread may be held reading a peer that
// sends without end) and the manager, in that order.
//
// The answer is taken as it arrives and never past bodyLimit bytes, counted
// after inflating: an answer that passes the limit, or memory that cannot
// be had, cancels the reply at once. gzip and deflate answers are inflated
// here, piece by piece, not by Qt, which inflates without a limit.
class Exchange
{
public:
    Exchange(NetAccessMode mode, const QString& url, const QString& token, const QByteArray& body,
             qint64 bodyLimit);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void wait(bool holdBackUserInput);
    void stopWaiting() { m_loop.quit(); }
    bool replyFinished() const;

    // The engine's own record of a wait that timed out (the timer's, and
    // again once the wait has ended).
    static void RecordTimeout();

    // The timeout fired before the reply finished: drop the reply, log the
    // request, record the timeout (again) and report that no answer came.
    bool finishTimedOut(const QString& url, const QByteArray& body);

    // Fills the record from the finished reply and returns true. Throws
    // std::bad_alloc (here, outside the event loop) when the answer could
    // not be held for want of memory.
    bool finishReceived(stNAMReply& reply);

private:
    QNetworkReply* start(NetAccessMode mode, const QNetworkRequest& request);
    void answerStarted();
    void decideEncoding();
    void takeArrivedBody();
    void takeDirectly(qint64 available);
    void takeInflated(qint64 available);
    bool hold(const char* data, qint64 size);
    bool roomFor(qint64 size);
    void giveUp(bool& reason);
    void cancelReply();
    void describeDecodedAnswer(stNAMReply& reply) const;
    void noteTlsErrors(const QList<QSslError>& errors);
    void describeTlsErrors(stNAMReply& reply) const;

    QNetworkAccessManager m_manager;
    ConnectionCutter m_connectionCutter; // before the request starts, cuts before the manager goes
    QEventLoop m_loop;
    std::unique_ptr<OneShotBody> m_requestBody;
    const qint64 m_bodyLimit;
    QByteArray m_body;
    std::unique_ptr<AnswerInflater> m_inflater;
    bool m_encodingDecided = false;
    bool m_overLimit = false;
    bool m_outOfMemory = false;
    QStringList m_tlsErrors; // texts of the certificate problems Qt reported
    std::unique_ptr<QNetworkReply> m_reply;
};
