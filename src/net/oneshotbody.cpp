#include "net/oneshotbody.h"

#include <cstring>

OneShotBody::OneShotBody(const QByteArray& bytes)
    : m_bytes(bytes)
{
    // Unbuffered: every byte Qt reads comes from readData, so a rewind to
    // the start leaves no bytes behind in QIODevice's own buffer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool OneShotBody::reset()
{
    if (m_replyCancelled)
        return false;
    if (m_challengeRewindsLeft > 0) {
        --m_challengeRewindsLeft;
        m_position = 0;
        return true;
    }
    if (!m_answerStarted) {
        m_refusedAgain = true;
        return false;
    }
    m_rewound = true;
    return true;
}

qint64 OneShotBody::bytesAvailable() const
{
    if (m_rewound)
        return 0;
    return m_bytes.size() - m_position + QIODevice::bytesAvailable();
}

qint64 OneShotBody::readData(char* data, qint64 maxSize)
{
    // A read after a rewind is a second sending: it ends before any byte.
    if (m_rewound || m_replyCancelled) {
        m_refusedAgain = m_refusedAgain || !m_replyCancelled;
        return -1;
    }
    const qint64 count = qMin(maxSize, qint64(m_bytes.size()) - m_position);
    if (count <= 0)
        return -1;
    std::memcpy(data, m_bytes.constData() + m_position, static_cast<size_t>(count));
    m_position += count;
    m_challengeRewindsLeft = 0;
    return count;
}
