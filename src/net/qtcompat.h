#pragma once

#include <QtGlobal>
#include <QNetworkRequest>

// What the library's requests need so that a Qt 6 build sends and receives
// what a Qt 5 build does. Qt 5.15 is the reference: its request defaults are
// the contract, so the Qt 5 build sets nothing here.
namespace QtCompat {

// Qt 6 changed two request defaults: it follows redirects (Qt 5 hands the
// 3xx answer to the caller, which refuses it) and it offers HTTP/2 to an
// https server (Qt 5 sends one HTTP/1.1 request per call).
inline void KeepQt5RequestDefaults(QNetworkRequest& request)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
#else
    Q_UNUSED(request);
#endif
}

} // namespace QtCompat
