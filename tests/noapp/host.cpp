// A host that never creates a Qt application object. Every call must return
// with a recorded failure instead of crashing or hanging.
#include "dovEdIdeZerOrurovazo.h"

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int lastCode()
{
    char text[512] = {};
    int code = 0;
    DBGetLastError(text, sizeof text, &code);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[1]: a loopback URL of a server that would answer.
    const char* url = argc > 1 ? argv[1] : "http://127.0.0.1:9/";
    expect(DBInit(url) == 1, "DBInit refuses");
    expect(lastCode() == -8, "DBInit records the missing application");

    expect(DoGetHttpFileSize(url) == 0, "file size 0");
    expect(lastCode() == -8, "file size records the missing application");

    char buffer[64] = {};
    expect(DoGetHttpFileContent(url, buffer, sizeof buffer) == 0, "file content 0");
    const char block[] = "data";
    expect(DoUploadFtpFileContent(block, 4, "ftp://127.0.0.1:9/x.txt") == 1, "Qt FTP upload refused");
    expect(DoWord2Pyjc("中国", buffer, sizeof buffer) == 0 && std::memcmp(buffer, "ZG", 2) == 0,
           "pinyin needs no application");
    if (failures == 0)
        std::puts("ok");
    return failures == 0 ? 0 : 1;
}
