#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstring>
#include <memory>

#include "net/qtcompat.h"

// The result codes (DovedResult) are the public header's.
#include "dovEdIdeZerOrurovazo.h"

class AnswerMapping;
class CallerBytes;

// The request method of one exchange.
enum NetAccessMode {
    NAM_HEAD = 0,
    NAM_GET = 1,
    NAM_POST = 2,
    NAM_PUT = 3,
};

// The outcome of one finished exchange. A new record says "nothing arrived":
// 499 is QNetworkReply::UnknownServerError.
struct stNAMReply
{
    qint32 nError = 499;
    QString strError;
    qint32 nHttpStatus = -1;
    QByteArray baBody;
    QVariant varContentLength;
    // The body passed the limit the caller gave: the reply was cancelled
    // there (nError says so too) and baBody holds nothing.
    bool bBodyOverLimit = false;
    // Where a large body lies when the engine held it in a mapping: baBody
    // then refers to these bytes without owning them, and is valid while
    // the record keeps the mapping. Empty when baBody holds its own bytes.
    // MoveBodyInto (net/answerbuffer.h) delivers either kind.
    std::shared_ptr<AnswerMapping> spBodyMapping;
    // Where a large body lies when the engine received it into the caller's
    // buffer: baBody refers to those bytes, which are zeroed again when the
    // record goes without MoveBodyInto delivering them.
    std::shared_ptr<CallerBytes> spBodyInCallerBuffer;
};

// A byte array holds a little less than 2 GiB (its size is an int, and its
// header takes some of that); what the library holds in one stays below this.
constexpr qint64 kLargestByteArray = 0x7fffffffLL - 1024 * 1024;

// How much of an answer the engine holds. An operation that copies into a
// caller's buffer can use at most that buffer's size; the allowance on top
// lets a service's error answer be read whole when the buffer is tiny.
// Requests without a buffer (the address probe, HEAD) get the fixed limit.
namespace AnswerLimit {
constexpr qint64 kAllowance = 64 * 1024;
constexpr qint64 kWithoutBuffer = 1024 * 1024;
// What cannot be held cannot be delivered either.
constexpr qint64 kMostHeld = kLargestByteArray;

inline qint64 ForBuffer(int size)
{
    return qBound<qint64>(0, qint64(size) + kAllowance, kMostHeld);
}
} // namespace AnswerLimit

// The smallest caller buffer the service operations and the HTTP file
// content take: one guard for all of them.
constexpr int kSmallestBuffer = 16;

inline bool IsUsableBuffer(const char* buffer, int size)
{
    return buffer && size >= kSmallestBuffer;
}

// How many bytes come before the first zero byte (all of them when there is
// none): where a text held in bytes ends. memchr, not qstrnlen, which walks
// byte by byte, and answers run to many megabytes.
inline int LengthUpToZero(const QByteArray& bytes)
{
    const void* const zero = std::memchr(bytes.constData(), 0, static_cast<size_t>(bytes.size()));
    return static_cast<int>(zero ? static_cast<const char*>(zero) - bytes.constData() : bytes.size());
}

// The text of bytes read as UTF-8 up to their first zero byte; malformed
// sequences become U+FFFD. Answers and bodies are read this way wherever
// they are logged or parsed.
inline QString DecodeUtf8UpToZero(const QByteArray& bytes)
{
    const int length = LengthUpToZero(bytes);
    QtCompat::RefuseTextQt5CannotHold(length);
    return QString::fromUtf8(bytes.constData(), length);
}
