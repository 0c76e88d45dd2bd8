#include "net/answerhead.h"

#include "net/qtcompat.h"

#include <algorithm>

namespace {

QByteArray withoutLineEnd(const char* data, size_t size)
{
    QByteArray line(data, static_cast<int>(size));
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool isDigits(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

AnswerHead::LineResult AnswerHead::Take(const char* data, size_t size)
{
    m_headBytes += static_cast<qint64>(size);
    if (m_headBytes > kLargestHeads)
        return LineResult::TooLarge;
    const QByteArray line = withoutLineEnd(data, size);
    if (!m_started || m_complete) {
        if (!takeStatusLine(line))
            return LineResult::BadStatus;
        return LineResult::Taken;
    }
    if (line.isEmpty()) {
        m_complete = true;
        return LineResult::Complete;
    }
    takeField(line);
    return LineResult::Taken;
}

// Qt's reading of a status line: "HTTP/d.d" then one space, the code up to
// the next space, and the reason after it.
bool AnswerHead::takeStatusLine(const QByteArray& line)
{
    const qint64 headBytes = m_headBytes;
    *this = AnswerHead();
    m_headBytes = headBytes;
    m_started = true;
    constexpr int kShortest = 11;
    constexpr int kDot = 6;
    constexpr int kSpace = 8;
    if (line.size() < kShortest || !line.startsWith("HTTP/") || line.at(kDot) != '.' || line.at(kSpace) != ' ')
        return false;
    const int major = line.at(kDot - 1) - '0';
    const int minor = line.at(kDot + 1) - '0';
    const int nextSpace = line.indexOf(' ', kSpace + 1);
    const QByteArray code = nextSpace > kSpace ? line.mid(kSpace + 1, nextSpace - kSpace - 1) : line.mid(kSpace + 1);
    bool readable = false;
    m_status = code.toInt(&readable);
    m_reason = QtCompat::StatusLineReason(line, nextSpace);
    return readable && major >= 0 && major <= 9 && minor >= 0 && minor <= 9;
}

void AnswerHead::takeField(const QByteArray& line)
{
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length")
        takeLength(value);
    else if (name == "content-encoding")
        m_contentEncoding = m_contentEncoding.isEmpty() ? value : m_contentEncoding + ", " + value;
    else if (name == "www-authenticate" || name == "proxy-authenticate")
        m_challenges = true;
    else if (name == "transfer-encoding")
        m_chunked = m_chunked || value.toLower().contains("chunked");
}

// One value per header: a list in one header ("5, 5") was never read as a
// length. Repeated headers of one value are.
void AnswerHead::takeLength(const QByteArray& value)
{
    {
        const QByteArray digits = value.trimmed();
        bool readable = isDigits(digits);
        const qint64 length = readable ? digits.toLongLong(&readable) : 0;
        if (!readable || (m_lengthPresent && length != m_length)) {
            m_lengthSound = false;
            return;
        }
        m_lengthPresent = true;
        m_length = length;
    }
}
