#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// The request method of one exchange.
enum NetAccessMode {
    NAM_HEAD = 0,
    NAM_GET = 1,
    NAM_POST = 2,
    NAM_PUT = 3,
};

// The outcome of one finished exchange. A new record says "nothing arrived":
// 499 is QNetworkReply::UnknownServerError.
struct stNAMReply
{
    qint32 nError = 499;
    QString strError;
    qint32 nHttpStatus = -1;
    QByteArray baBody;
    QVariant varContentLength;
};

// Codes of the library's own making beside those the header documents.
// They never change meaning once given.
namespace ResultCode {
constexpr int kHttpStatusNotOk = -6;    // HTTP status other than 200, transport says no error
constexpr int kUnsafeRequestText = -7;  // URL or token carries a control character
constexpr int kNoApplication = -8;      // no Qt application object to wait in
} // namespace ResultCode

// The text of bytes read as UTF-8 up to their first zero byte; malformed
// sequences become U+FFFD. Answers and bodies are read this way wherever
// they are logged or parsed.
inline QString DecodeUtf8UpToZero(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.constData(),
                             static_cast<int>(qstrnlen(bytes.constData(), static_cast<uint>(bytes.size()))));
}
