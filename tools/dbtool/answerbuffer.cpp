/*
 * Holds a fixed block of bytes and cuts results out of it, by first zero or by length.
 */
#include "answerbuffer.h"

AnswerBuffer::AnswerBuffer(int size) : m_bytes(size, '\0') {}

QByteArray AnswerBuffer::text() const
{
    return QByteArray(m_bytes.constData(), static_cast<int>(qstrnlen(m_bytes.constData(), static_cast<uint>(m_bytes.size()))));
}

QByteArray AnswerBuffer::first(qint64 length) const
{
    // The length is clamped: -5 gives nothing, 20 from 10 bytes gives 10.
    return m_bytes.left(static_cast<int>(qBound<qint64>(0, length, m_bytes.size())));
}
