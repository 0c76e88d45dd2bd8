#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Read state of a memory upload through libcurl. Points into the caller's
// block without owning it.
class CBuffer
{
public:
    CBuffer() = default;

    const char* pData = nullptr;
    qint32 nSize = 0;
    qint32 nPos = 0;
    quint64 nLeft = 0;
};

// libcurl read callbacks: a memory block behind a CBuffer, an open FILE*.
size_t read_data_content(char* destination, size_t size, size_t count, void* userData);
size_t read_data(char* destination, size_t size, size_t count, void* userData);

// FTP upload and delete through libcurl, 30 s for the whole transfer.
// Stateless; every call releases what it made.
//
// The operations return 0 on success and 1 on any failure, reported only in
// the log. A URL (as written or percent-decoded), user name or password
// holding a control character such as CR or LF is refused before anything is
// sent: it would end an FTP command and start another one. A URL whose
// scheme (any case) is not ftp or ftps, or that has no scheme, is refused
// with 1 and a level-2 line before a connection is made or a local file is
// opened; libcurl is also held to ftp and ftps for the transfer and for any
// redirect. The URL is otherwise used exactly as given.
//
// Names go out in GBK. Credentials are sent only when both are non-empty,
// otherwise the login is anonymous. A null data block with a positive
// length, or a negative length, is refused; length 0 stores an empty file.
// A local file is streamed (never read whole into memory, sizes in 64 bits),
// must be a regular file, and a file whose size changes during the upload,
// or of which fewer or more bytes were read than it had at the start, gives
// 1 with a level-2 line. The delete's directory listing is discarded.
class CurlFtpAccess
{
public:
    static int CurlUploadFtpFileContent(const char* user, const char* password, const char* data,
                                        int length, const char* url);
    static int CurlUploadFtpFile(const char* user, const char* password, const char* localPath,
                                 const char* url);
    static int CurlDeleteFtpFile(const char* user, const char* password, const char* url);
};
