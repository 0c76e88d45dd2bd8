#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The head of the answer as libcurl hands it over, a line at a time: the
// status line read with Qt's grammar, the framing headers and the size of
// every head the exchange received (interim answers and answered
// challenges included). Each status line starts a new answer; what is
// kept is the latest answer's.
class AnswerHead
{
public:
    // Every head of one exchange together may hold this much: past it the
    // exchange ends (a peer that sends head lines without end).
    static constexpr qint64 kLargestHeads = 256 * 1024;

    enum class LineResult {
        Taken,       // a line of the head
        Complete,    // the empty line that ends a head
        BadStatus,   // a status line Qt cannot read: no HTTP answer
        TooLarge,    // the heads passed kLargestHeads
    };

    LineResult Take(const char* data, size_t size);

    bool Started() const { return m_started; }   // a status line came
    bool Complete() const { return m_complete; } // the latest head is whole
    int Status() const { return m_status; }      // 0 before a status line
    const QString& Reason() const { return m_reason; }
    // An informational answer that another follows; a protocol switch
    // (101) ends HTTP on the connection, and no answer follows it.
    bool IsInterim() const { return m_status >= 100 && m_status < 200 && m_status != 101; }

    // Content-Length as all its values state it: one value, repeated or
    // not, is sound; differing values or one that is not a run of digits
    // cannot tell where the body ends.
    bool HasLength() const { return m_lengthPresent; }
    bool LengthSound() const { return m_lengthSound; }
    qint64 Length() const { return m_length; }

    // The answer asks for credentials (WWW-Authenticate, Proxy-Authenticate).
    bool Challenges() const { return m_challenges; }
    const QByteArray& ContentEncoding() const { return m_contentEncoding; }
    bool Chunked() const { return m_chunked; }

private:
    bool takeStatusLine(const QByteArray& line);
    void takeField(const QByteArray& line);
    void takeLength(const QByteArray& value);

    qint64 m_headBytes = 0;
    bool m_started = false;
    bool m_complete = false;
    int m_status = 0;
    QString m_reason;
    bool m_lengthPresent = false;
    bool m_lengthSound = true;
    qint64 m_length = 0;
    QByteArray m_contentEncoding;
    bool m_chunked = false;
    bool m_challenges = false;
};
