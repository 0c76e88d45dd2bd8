#pragma once

#include <QString>

// Rules both FTP transports of the library share: what a URL may carry into
// an FTP command, and when an upload delivered the local file it read.
namespace FtpRules {

// A URL reaches the FTP server both as written and percent-decoded (libcurl
// and Qt decode the path before they put it into a command), so a control
// character in either form could end the command and start another one.
bool UrlCarriesControlCharacter(const QString& url);

// A local file as an upload found it: its size at the start, the bytes
// read from it, its size at the end.
struct LocalFileRead
{
    qint64 sizeBefore = 0;
    qint64 bytesRead = 0;
    qint64 sizeAfter = 0;
};

// An upload delivered the local file only when the file kept the size it
// had at the start and, for a transfer that finished, exactly that many
// bytes were read: a file that grew or shrank, or a read that stopped
// early, is no success. (A transfer that failed stops reading early by
// itself.) Returns the level-2 line of such a change (prefix names the
// operation), or nothing.
QString LocalFileChange(const QString& prefix, const QString& path, const LocalFileRead& read,
                        bool transferFinished);

} // namespace FtpRules
