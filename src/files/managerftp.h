#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// The FTP store behind the "network access manager" upload functions: the
// contract of Qt 5.15's manager, which logs in with the URL's user
// information (anonymous without), resolves the URL's decoded path against
// the server's working directory, sends it in UTF-8, creates no folder and
// sets no time limit. The Qt 5 build uses the manager itself
// (managerftp_qnam.cpp); Qt 6's manager has no FTP, so the Qt 6 build carries
// the same store through libcurl (managerftp_curl.cpp), with the manager's
// codes and texts.
namespace ManagerFtp {

// A finished (or abandoned) store: the QNetworkReply error code and text.
struct Outcome
{
    bool succeeded = false;
    int code = 0;
    QString text;
};

// Stores the bytes, or the open device read from its position as the store
// sends it (it must stay open for the call), at url and waits until the
// store has finished. The caller has checked the URL's scheme and screened
// it for control characters.
Outcome Store(const QString& url, const QByteArray& data);
Outcome Store(const QString& url, QIODevice* device);

} // namespace ManagerFtp
