#include "files/managerftp.h"

#include "net/textsafety.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Stores body at url and waits, without a time limit, until the manager's
// reply has finished. The reply is the manager's child and goes with it.
template <typename Body>
ManagerFtp::Outcome putAndWait(const QString& url, Body body)
{
    QNetworkAccessManager manager;
    const QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    QNetworkReply* reply = manager.put(request, body);
    QEventLoop loop;
    QObject::connect(reply, SIGNAL(finished()), &loop, SLOT(quit()));
    if (!reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    ManagerFtp::Outcome outcome;
    // A loop that could not run leaves the reply unfinished with no error
    // set: that is no success.
    outcome.succeeded = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    outcome.code = static_cast<int>(reply->error());
    outcome.text = TextSafety::RemoveUrlPassword(reply->errorString());
    return outcome;
}

} // namespace

namespace ManagerFtp {

Outcome Store(const QString& url, const QByteArray& data)
{
    return putAndWait(url, data);
}

Outcome Store(const QString& url, QIODevice* device)
{
    return putAndWait(url, device);
}

} // namespace ManagerFtp
