/*
 * Gives tests their view of the process and its surroundings: the last-error record, loopback
 * sockets, files, repeatable bytes, memory and CPU time. The functions keep no state of their own
 * in between. The measuring ones work in pairs: reset the peak before a call and read it after, or
 * take the difference of two CPU readings. Failure shows differently by function: a fallback port,
 * an exception, a failed assertion, an empty array or -1.
 */
#include "testutil.h"

#include "dovEdIdeZerOrurovazo.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace TestUtil {

LastErrorRecord lastError()
{
    std::vector<char> buffer(64 * 1024, '\0');
    LastErrorRecord record;
    // A preset that shows whether the call wrote a code: if it is still there afterwards, nothing
    // was stored.
    record.code = 12345678;
    record.result = DBGetLastError(buffer.data(), static_cast<int>(buffer.size()), &record.code);
    record.text = buffer.data();
    return record;
}

std::vector<char> filled(size_t size, char value)
{
    return std::vector<char>(size, value);
}

int closedPort()
{
    // Bound but never listening: connections are refused, and no other
    // server of a test running beside this one can take the port while this
    // process lives.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 9; // discard: nothing listens there on a test machine
    // The descriptor is left open, since closing it would give the port back. Each successful call
    // therefore holds one more.
    return ntohs(address.sin_port);
}

// The caller owns the returned descriptor and closes it. On failure it is closed here and `*port`
// is left as it was.
int listenOnLoopback(int socketFlags, int backlog, int* port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    *port = ntohs(address.sin_port);
    return listener;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing file and an empty one give the same empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT returns from this function only, which is why it returns void; the calling
    // test runs on unless it checks for the failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    // `bounded(256)` yields 0 to 255, so each byte value can occur.
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

namespace {

// A "Vm...:" line of /proc/self/status, in KiB; -1 when unreadable.
long statusKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The field includes its colon. From "VmRSS:   1234 kB" the rest is trimmed to "1234 kB",
        // and its first word gives 1234.
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

long residentKiB()
{
    return statusKiB("VmRSS:");
}

long peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

void resetPeakResident()
{
    // "5" resets the peak resident set size to the current one (Linux 4.0).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // When the file cannot be opened the old peak stays, and a later reading may stem from earlier
    // work.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

double processCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // 2 s and 500000 µs make 2500.0 ms.
    const auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double cpuMsOverAnIdleSecond()
{
    const double before = processCpuMs();
    // Waiting in an event loop rather than sleeping lets timers and queued events left by a call
    // run and show in the figure. It needs the application object to exist.
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    return processCpuMs() - before;
}

} // namespace TestUtil
