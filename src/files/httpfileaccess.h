#pragma once

#include <QString>

// The size and the content of a file that a web server publishes, through
// the request engine. Stateless.
class HttpFileAccess
{
public:
    // 0 on failure; failures of the argument checks and timeouts are in the
    // last-error record, transport errors and other statuses only logged.
    static qint64 GetHttpFileSize(QString url, int timeout);
    static qint64 GetHttpFileContent(QString url, char* buffer, int size, int timeout);
};
