#pragma once

#include <QString>

struct Invocation;
struct LastErrorRecord;
class LogTail;

// The subcommands of the utilities that need no service: HTTP file size and
// content, FTP upload and delete (libcurl and Qt), pinyin initials.
class UtilityCommands
{
public:
    static int httpSize(const Invocation& invocation);
    static int httpGet(const Invocation& invocation);
    static int curlPut(const Invocation& invocation);
    static int curlPutFile(const Invocation& invocation);
    static int curlDelete(const Invocation& invocation);
    static int qtPut(const Invocation& invocation);
    static int qtPutFile(const Invocation& invocation);
    static int pinyin(const Invocation& invocation);

private:
    // The HTTP functions return 0 for a failure and for an empty result
    // alike; a new last-error record names the failure when there is one,
    // else the failure lines of the log. Either way nothing was delivered:
    // exit status 1.
    static int zeroResult(const Invocation& invocation, const LastErrorRecord& before, const LogTail& log);
    // The FTP functions: 0 success, 1 failure, which only the log explains.
    static int transferResult(const Invocation& invocation, int result, const QString& success,
                              const LastErrorRecord& before, const LogTail& log);
    static bool readSource(const Invocation& invocation, QByteArray* data);
};
