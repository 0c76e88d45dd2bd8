#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// The FTP store behind the "network access manager" upload functions: the
// contract of Qt 5.15's manager, which logs in with the URL's user
// information (anonymous without), resolves the URL's decoded path against
// the server's working directory, sends it in UTF-8, creates no folder and
// sets no time limit. Both builds carry it through libcurl, with the
// manager's codes and texts: Qt 6's manager has no FTP, and Qt 5's follows
// the address a server's PASV reply names and holds a reply of any size.
namespace ManagerFtp {

// A finished (or abandoned) store: the QNetworkReply error code and text.
struct Outcome
{
    bool succeeded = false;
    int code = 0;
    QString text;
};

// Stores the bytes, or the open device read from its position as the store
// sends it (it must stay open for the call), at url and waits, running the
// caller's event loop, until the session has ended. The caller has checked
// the URL's scheme and screened it for control characters.
Outcome Store(const QString& url, const QByteArray& data);
Outcome Store(const QString& url, QIODevice* device);

} // namespace ManagerFtp
