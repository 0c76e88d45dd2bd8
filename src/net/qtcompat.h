#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>
#include <new>

// What the library's requests need so that a Qt 6 build sends and receives
// what a Qt 5 build does. Qt 5.15 is the reference: its request defaults are
// the contract, so the Qt 5 build sets nothing here.
namespace QtCompat {

// A URL read from text in tolerant mode. Not through QUrl's constructor
// from text: when an allocation fails while it reads, the constructor
// throws before the object exists and its private data is never freed; a
// QUrl that exists first frees whatever setUrl made.
inline QUrl TolerantUrl(const QString& text)
{
    QUrl url;
    url.setUrl(text, QUrl::TolerantMode);
    return url;
}

// The URL a request goes to. A path that begins with "//" (an address
// ending in "/" followed by an empty service id and "/info") goes out with
// one slash less from Qt 5, and from Qt 6 up to 6.4; Qt 6.8 sends both
// (measured on Debian's 6.4 and 6.8), which a server takes for another path.
inline QUrl Qt5RequestUrl(QUrl url)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1String("//")))
        url.setPath(path.mid(1), QUrl::TolerantMode);
#endif
    return url;
}

// The reason phrase of a status line as Qt reads it: the text after the
// space that ends the code. A line without that space ("HTTP/1.1 404") has
// none in Qt 6; Qt 5 takes the whole line for it. nextSpace: where that
// space is, -1 for none.
inline QString StatusLineReason(const QByteArray& line, int nextSpace)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return nextSpace > 0 ? QString::fromLatin1(line.mid(nextSpace + 1)) : QString();
#else
    return QString::fromLatin1(line.mid(nextSpace + 1));
#endif
}

// Qt 5's QString::fromUtf8 throws std::bad_alloc from this many bytes on:
// the UTF-16 copy it allocates for the worst case (one unit per byte, a
// terminating zero and a 24-byte header) would pass INT_MAX bytes.
constexpr qint64 kQt5LargestDecodableUtf8 = (0x7fffffffLL - 24) / 2 - 1;

// Qt 6 texts have 64-bit sizes and would read an answer that Qt 5 cannot:
// the Qt 6 build refuses it as Qt 5 does, so the same answers fail alike.
inline void RefuseTextQt5CannotHold(qint64 utf8Length)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (utf8Length > kQt5LargestDecodableUtf8)
        throw std::bad_alloc();
#else
    Q_UNUSED(utf8Length);
#endif
}

// Room for more bytes at the end of a growing array. Qt 6 grows a byte
// array past its capacity by copying it into a block twice the size, which
// holds a large answer twice over for a moment; reserve() reallocates in
// place, by half again, as Qt 5's own growth does. (limit: the most the
// array will ever hold.)
inline void MakeRoomToAppend(QByteArray& bytes, qint64 more, qint64 limit)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const qint64 needed = qint64(bytes.size()) + more;
    if (needed <= bytes.capacity())
        return;
    const qint64 grown = qint64(bytes.capacity()) + bytes.capacity() / 2;
    bytes.reserve(std::max(needed, std::min(grown, limit)));
#else
    Q_UNUSED(bytes);
    Q_UNUSED(more);
    Q_UNUSED(limit);
#endif
}

} // namespace QtCompat
