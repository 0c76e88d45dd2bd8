#pragma once

#include <QByteArray>

// A zero-filled buffer for the library to copy a result into. The library
// writes no terminating zero and only copies results shorter than the
// buffer, so a text result ends at the first zero byte.
class AnswerBuffer
{
public:
    explicit AnswerBuffer(int size);

    char* data() { return m_bytes.data(); }
    int size() const { return m_bytes.size(); }
    // The bytes before the first zero byte.
    QByteArray text() const;
    // The first length bytes, zeros included.
    QByteArray first(qint64 length) const;

private:
    QByteArray m_bytes;
};
