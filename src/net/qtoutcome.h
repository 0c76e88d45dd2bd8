#pragma once

#include <QString>
#include <QtGlobal>

#include <curl/curl.h>

// The outcome of an exchange as Qt's network access manager reports it:
// its QNetworkReply::NetworkError code and its text, looked up through
// Qt's own translation contexts (a host that installed Qt's translations
// gets them). Hosts read both in the reply record and the failure lines,
// and they stay what they were when Qt carried the exchange.
namespace QtOutcome {

struct Outcome
{
    qint32 code = 0;
    QString text;
};

// What ended an exchange without an answer that Qt would report.
enum class Failure {
    ConnectionRefused,  // 1
    ConnectionClosed,   // 2: closed or reset, before or during the answer, or no HTTP answer
    HostNotFound,       // 3: the argument is the host name
    Timeout,            // 4
    Canceled,           // 5
    HandshakeFailed,    // 6: the argument, when set, is the first certificate reason (Qt 6 adds it)
    NetworkUnreachable, // 99
    HostUnreachable,    // 99
    ConnectTimedOut,    // 99
    ProtocolUnknown,    // 301: the argument is the scheme
    DataCorrupted,      // 399
    Unknown,            // 99
};

Outcome Of(Failure failure, const QString& argument = QString());

// An answer that came: 0 with "Unknown error" below 400, otherwise Qt's
// code for the status with its text ("Error transferring <url> - server
// replied: <reason>", which Qt never translates). shownUrl: the request's
// URL as Qt quotes it.
Outcome OfStatus(int status, const QString& reason, const QString& shownUrl);

// The failure libcurl reported for a transfer that got no whole answer,
// read from its code and the system's error number, never from its text.
Failure OfCurl(CURLcode result, long osErrno);

} // namespace QtOutcome
