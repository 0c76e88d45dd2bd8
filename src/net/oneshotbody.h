#pragma once

#include <QByteArray>
#include <QIODevice>

// A request body that goes out once at most. Qt 5 sends a request again
// when its connection ends before the answer starts, POST included, and
// rewinds the body for that. Until an answer has started this body refuses
// to rewind, so the network layer fails the request (ContentReSendError)
// instead of running it on the service a second time. Once an answer has
// started Qt still rewinds now and then (to be ready for a 307 it is not
// asked to follow, or for a resend that the answer then makes moot); the
// rewind is allowed, but the body has nothing more to give, so it can never
// be sent whole again.
//
// One resend is no repeat: a request that the service refused with an
// authentication challenge (401) was not carried out. When the exchange
// answers such a challenge it allows one rewind to the start, and the body
// goes out once more, with the credentials. Qt asks for that rewind three
// times in a row before it sends (Qt 5.15 and 6.4 alike); the allowance
// covers those and ends with the first byte read, and a body without bytes,
// which is never read, has no more than them: any rewind after that is
// refused as before, so a connection that ends before the answer to the
// resend cannot make a third copy.
//
// Qt reads the body itself only when the request carries its Content-Length
// and forbids buffering (DoNotBufferUploadDataAttribute); otherwise it
// copies it into a buffer of its own, which it can rewind at will.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(const QByteArray& bytes);

    // The answer's head has arrived.
    void answerStarted() { m_answerStarted = true; }
    // The exchange cancelled the reply: what Qt does with the body from
    // now on (Qt 6 rewinds it) is no second sending.
    void replyCancelled() { m_replyCancelled = true; }
    // The service refused the request with a challenge that the exchange
    // answers: the next rewind goes back to the start.
    void allowRewindForChallenge() { m_challengeRewindsLeft = kRewindsOfOneResend; }

    // Qt wanted to send the body a second time and was refused.
    bool refusedAgain() const { return m_refusedAgain; }

    bool isSequential() const override { return true; }
    bool reset() override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
    bool m_answerStarted = false;
    bool m_rewound = false;
    bool m_refusedAgain = false;
    bool m_replyCancelled = false;
    // The rewind of one resend and Qt's repeated requests for it, all at the
    // start of the body.
    static constexpr int kRewindsOfOneResend = 3;
    int m_challengeRewindsLeft = 0;
};
