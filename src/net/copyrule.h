#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

// How every result reaches a caller's buffer (a service answer, the login's
// token, an HTTP file's content, pinyin initials): a result of n bytes only
// when n is strictly smaller than the buffer's size, copied to the start of
// the buffer without a terminating zero byte. The byte after the result
// keeps what the caller left there, so a zero-filled buffer reads as a
// terminated text.
namespace CopyRule {

inline bool Fits(qint64 length, int size)
{
    return length < size;
}

// The bytes to the start of the buffer when they fit; false, with nothing
// written, when they do not.
inline bool CopyIfFits(const QByteArray& bytes, char* buffer, int size)
{
    if (!Fits(bytes.size(), size))
        return false;
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

} // namespace CopyRule
