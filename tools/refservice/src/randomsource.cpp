/*
 * Fills a buffer through getrandom and, if that fails, starts again from the first byte with
 * /dev/urandom; both loops carry on after short reads.
 */
#include "randomsource.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

bool fillFromGetrandom(unsigned char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(buffer + done, size - done, 0);
        if (got < 0) {
            // An interrupted call delivered nothing, so the same range is asked for again. Another
            // error, such as ENOSYS, hands over to the device.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool fillFromDevice(unsigned char* buffer, size_t size)
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Leaves the loop rather than the function, so that the descriptor is closed; a short
        // count then makes the result false.
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return done == size;
}

} // namespace

namespace RandomSource {

bool fill(unsigned char* buffer, size_t size)
{
    return fillFromGetrandom(buffer, size) || fillFromDevice(buffer, size);
}

} // namespace RandomSource
