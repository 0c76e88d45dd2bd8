#pragma once

#include <QString>

// FTP upload through Qt's network access manager and the GBK forms of the
// libcurl FTP names. Stateless; every call releases what it made. (The HTTP
// file operations are HttpFileAccess, the libcurl FTP ones CurlFtpAccess.)
//
// The uploads return 0 on success and 1 on any failure, reported only in
// the log. A URL whose scheme (any case) is not ftp, or that has no scheme,
// or that holds a control character (as written or percent-decoded), is
// refused with 1 and a level-2 line before a connection is made or a local
// file is opened. A local file is streamed, must be a regular file, and a
// file whose size changes during the upload gives 1 with a level-2 line.
class FileAccess
{
public:
    // No time limit; credentials travel in the URL. An empty block is refused.
    static int UploadFtpFileContent(const char* data, int length, const char* url);
    static int UploadFtpFile(const char* localPath, const char* url);

    // Text whose characters carry its GBK bytes one per character, and back.
    static QString ToSpecialEncoding(const QString& text);
    static QString FromSpecialEncoding(const QString& text);
};
