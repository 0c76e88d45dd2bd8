#include "net/connectioncutter.h"

#include <QNetworkReply>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

struct FolderCloser
{
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// A duplicate of a descriptor, closed with it.
class DescriptorCopy
{
public:
    explicit DescriptorCopy(int descriptor)
        : m_copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0))
    {
    }
    ~DescriptorCopy()
    {
        if (m_copy >= 0)
            ::close(m_copy);
    }
    DescriptorCopy(const DescriptorCopy&) = delete;
    DescriptorCopy& operator=(const DescriptorCopy&) = delete;

    int get() const { return m_copy; }

private:
    const int m_copy;
};

// Calls back with each open descriptor of the process that is a socket, and
// the socket's inode (which, unlike the number, no later socket can have).
// False when the process's descriptors cannot be listed. About 1 µs per
// open descriptor (measured: 11 µs for a process with 6, 58 µs with 56).
template <typename Callback>
bool forEachSocket(Callback callback)
{
    const std::unique_ptr<DIR, FolderCloser> folder(::opendir("/proc/self/fd"));
    if (!folder)
        return false;
    const int own = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get())) {
        char* end = nullptr;
        const long descriptor = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || descriptor == own)
            continue;
        struct stat status {};
        if (::fstat(static_cast<int>(descriptor), &status) == 0 && S_ISSOCK(status.st_mode))
            callback(static_cast<int>(descriptor), status.st_ino);
    }
    return true;
}

bool isSocket(int descriptor, ino_t inode)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode) && status.st_ino == inode;
}

// Disconnecting a TCP socket (connect with AF_UNSPEC) resets the connection
// and drops at once what the kernel still holds unread, and Qt's next read
// fails. A shutdown alone leaves those bytes to be read first, one per call
// in Qt: against a peer that filled the socket's buffer, Qt went on reading
// for up to 120 ms after a shutdown, and for none after a disconnect.
void disconnect(int descriptor)
{
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(descriptor, &unspecified, sizeof unspecified) != 0)
        ::shutdown(descriptor, SHUT_RDWR);
}

quint16 defaultPort(const QUrl& url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

quint16 portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

} // namespace

ConnectionCutter::ConnectionCutter(const QUrl& url)
    : m_peerAddress(url.host())
    , m_peerPort(static_cast<quint16>(url.port(defaultPort(url))))
{
    m_noted = forEachSocket([this](int, ino_t inode) { m_socketsBefore.push_back(inode); });
    std::sort(m_socketsBefore.begin(), m_socketsBefore.end());
}

ConnectionCutter::~ConnectionCutter()
{
    if (m_noted && !m_finishedByItself)
        cutNewConnections();
}

void ConnectionCutter::follow(const QNetworkReply& reply)
{
    // A cancel finishes the reply too, with OperationCanceledError; only
    // the exchange cancels its reply.
    QObject::connect(&reply, &QNetworkReply::finished, [this, &reply] {
        m_finishedByItself = reply.error() != QNetworkReply::OperationCanceledError;
    });
}

void ConnectionCutter::cutNewConnections() const
{
    forEachSocket([this](int descriptor, ino_t inode) {
        if (std::binary_search(m_socketsBefore.begin(), m_socketsBefore.end(), inode))
            return;
        // The number may have been closed and given to another file since
        // it was listed; the copy holds whatever it is now.
        const DescriptorCopy copy(descriptor);
        if (copy.get() >= 0 && isSocket(copy.get(), inode) && goesToRequestPeer(copy.get()))
            disconnect(copy.get());
    });
}

bool ConnectionCutter::goesToRequestPeer(int descriptor) const
{
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
        || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return false;
    if (portOf(peer) != m_peerPort)
        return false;
    // A host name may stand for several addresses: any of them on the port.
    return m_peerAddress.isNull()
        || m_peerAddress.isEqual(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)),
                                 QHostAddress::ConvertV4MappedToIPv4);
}
