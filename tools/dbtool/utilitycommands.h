#pragma once

#include <QString>

struct Invocation;
struct LastErrorRecord;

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
    // alike; a new last-error record names the failure when there is one.
    // Either way nothing was delivered: exit status 1.
    static int zeroResult(const Invocation& invocation, const LastErrorRecord& before);
    // The FTP functions: 0 success, 1 failure, nothing recorded.
    static int transferResult(const Invocation& invocation, int result, const QString& success);
    static bool readSource(const Invocation& invocation, QByteArray* data);
};
