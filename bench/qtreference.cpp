/*
 * Sends one POST through a manager made for that call and blocks the caller in a local event loop
 * until the reply has finished. The calling thread needs Qt's event handling, so a
 * QCoreApplication must exist.
 */
#include "qtreference.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace QtReference {

int Post(const QString& url, const QByteArray& body, const QByteArray& token, QByteArray& answer)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json;charset=utf-8"));
    request.setRawHeader(QByteArrayLiteral("Token"), token);
    // Declared after the manager, its parent, so the reply is destroyed first and not deleted
    // twice.
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QEventLoop loop;
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    answer = reply->readAll();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace QtReference
