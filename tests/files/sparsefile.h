#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <zlib.h>
#include <unistd.h>

#include <utility>
#include <vector>

// Local files of any size for upload tests, without writing their bytes:
// a sparse file reads as zero bytes except for a few markers at known
// offsets, so that a lost, doubled or shifted block changes the checksum.
namespace SparseFile {

using Marker = std::pair<qint64, QByteArray>; // offset, bytes

// Creates (or replaces) path as a sparse file of size bytes with markers.
inline bool create(const QString& path, qint64 size, const std::vector<Marker>& markers)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const Marker& marker : markers) {
        written = written
            && ::pwrite(fd, marker.second.constData(), static_cast<size_t>(marker.second.size()),
                        static_cast<off_t>(marker.first))
                == marker.second.size();
    }
    return ::close(fd) == 0 && written;
}

// Grows (with a hole) or shrinks the file in place.
inline bool resize(const QString& path, qint64 size)
{
    return ::truncate(QFile::encodeName(path).constData(), static_cast<off_t>(size)) == 0;
}

// zlib's crc32 of the whole file, as the pyftpdlib sink computes it over
// what it receives; -1 when the file cannot be read.
inline qint64 zlibCrc32(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    std::vector<char> buffer(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0)
            return -1;
        if (got == 0)
            return static_cast<qint64>(crc);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    }
}

} // namespace SparseFile
