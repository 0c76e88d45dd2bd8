#pragma once

#include <QHostAddress>
#include <QUrl>
#include <QtGlobal>

#include <sys/types.h>

#include <vector>

class QNetworkReply;

// Ends, from the caller's thread, the connections of a request that the
// exchange gave up on, so that nothing of the request outlives its call.
//
// Qt's network thread reads a connection without a proxy unbuffered, a
// byte per read, and goes back to its event loop only when the socket has
// nothing more to give (Qt 5.15 and Qt 6; measured with 5.15.8 and 6.4.2).
// A peer that sends without end (a status line, header lines, a header
// line or a chunk line that never ends, or one interim 100 answer after
// another) holds that thread in its read loop: the cancel the caller sends
// it is never handled, it keeps reading at full speed after the call, and
// deleting the manager waits for it (5 s, then Qt leaves it running).
// Neither the reply's read buffer size (it counts body bytes) nor Qt's
// header limits (checked once the head is whole) stop such a head, and Qt
// gives no handle on its socket.
//
// So the cutter notes the sockets the process has open before the request
// starts. When the reply was cancelled before it finished, the sockets
// opened since then to the request's host and port are the request's own:
// each is disconnected (a TCP reset, and what the kernel still held for Qt
// is dropped). Qt's next read fails, its thread handles the cancel and goes
// back to its loop, and the manager's deletion returns at once. A reply
// that Qt finished keeps its connection's usual close. The cut comes once
// the cancel is on its way to Qt's thread (the exchange's destruction, after
// the reply's), so that Qt meets the cancel before it would answer the lost
// connection as it does one lost before an answer: with a new connection
// and the request sent again.
//
// It works on a copy of each descriptor, never on Qt's own: Qt's thread may
// close its descriptor at any moment and the number be given to another
// file. Without /proc/self/fd nothing is cut (Qt's own behaviour then).
class ConnectionCutter
{
public:
    // Notes the sockets open now; url is the request's.
    explicit ConnectionCutter(const QUrl& url);
    // Cuts the request's connections unless the reply finished by itself.
    ~ConnectionCutter();
    ConnectionCutter(const ConnectionCutter&) = delete;
    ConnectionCutter& operator=(const ConnectionCutter&) = delete;

    // Follows how the reply ends: finished by Qt, or cancelled.
    void follow(const QNetworkReply& reply);

private:
    void cutNewConnections() const;
    bool goesToRequestPeer(int descriptor) const;

    bool m_noted = false;             // the sockets before the request are known
    std::vector<ino_t> m_socketsBefore; // their inodes, sorted
    QHostAddress m_peerAddress;        // null when the URL names its host
    quint16 m_peerPort = 0;
    bool m_finishedByItself = false;
};
