/*
 * Stateless checks that log nothing themselves; the caller refuses the URL or writes the returned
 * line.
 */
#include "files/ftprules.h"

#include "net/textsafety.h"

#include <QUrl>

namespace FtpRules {

bool UrlCarriesControlCharacter(const QString& url)
{
    // "%0D%0A" passes the first test as plain characters and is caught once decoded.
    return TextSafety::HasControlCharacter(url)
        || TextSafety::HasControlCharacter(QUrl::fromPercentEncoding(url.toUtf8()));
}

QString LocalFileChange(const QString& prefix, const QString& path, const LocalFileRead& read,
                        bool transferFinished)
{
    const bool sameSize = read.sizeAfter == read.sizeBefore;
    // With 100 bytes before and after but 60 read, a failed transfer returns nothing, a finished
    // one the message.
    if (sameSize && (!transferFinished || read.bytesRead == read.sizeBefore))
        return QString();
    return QStringLiteral("%1，本地文件在上传过程中发生了变化或未能完整读取：%2（上传前%3字节，读取%4字节，上传后%5字节）")
        .arg(prefix, path)
        .arg(read.sizeBefore)
        .arg(read.bytesRead)
        .arg(read.sizeAfter);
}

} // namespace FtpRules
