// A host that creates its Qt application object only after its first calls,
// one of which (an FTP upload through the manager) the library served on
// its own Qt thread with an application object of its own: from then on
// every call that needs an event loop is refused with -8 and a text that
// says to create it before the first call, instead of two application
// objects racing in one process. The HTTP functions need no application
// object and go on as before.
//
//   lateapp <service address>
#include "dovEdIdeZerOrurovazo.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

namespace {

void printCall(const char* name, long long result)
{
    char text[2048] = {};
    int code = 0;
    const bool recorded = DBGetLastError(text, sizeof text - 1, &code) == 0;
    std::printf("%s: %lld, last error %d %s\n", name, result, recorded ? code : 0, recorded ? text : "");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lateapp <service address>\n");
        return 2;
    }
    const std::string address = argv[1];
    char answer[8192] = {};
    printCall("DBInit before the application", DBInit(address.c_str()));
    printCall("DBGetServerList before the application", DBGetServerList(answer, sizeof answer - 1));
    // Nothing listens on port 1: the upload fails, on the library's thread.
    const char block[] = "block";
    const char* const nowhere = "ftp://127.0.0.1:1/late.txt";
    printCall("DoUploadFtpFileContent before the application", DoUploadFtpFileContent(block, 5, nowhere));
    {
        QCoreApplication application(argc, argv);
        printCall("DBGetServerList", DBGetServerList(answer, sizeof answer - 1));
        printCall("DoGetHttpFileSize", DoGetHttpFileSize((address + "getserverlist").c_str()));
        printCall("DBInit", DBInit(address.c_str()));
        printCall("DoUploadFtpFileContent", DoUploadFtpFileContent(block, 5, nowhere));
    }
    printCall("DBGetServerList after the application", DBGetServerList(answer, sizeof answer - 1));
    std::fflush(stdout);
    return 0;
}
