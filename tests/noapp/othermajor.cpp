// A host of the other Qt major, with its application object, that loads
// this build of the library by mistake: the library refuses every call that
// needs Qt with -8 and a text naming the mismatch and the package to use,
// instead of running two Qt majors' event loops in one process.
//
//   othermajor <library file> <service address>
#include <QCoreApplication>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

using InitFn = int (*)(const char*);
using FileSizeFn = long long (*)(const char*);
using LastErrorFn = int (*)(char*, int, int*);
using PinyinFn = int (*)(const char*, char*, int);
using ReasonFn = const char* (*)();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: othermajor <library file> <service address>\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("dlopen failed: %s\n", dlerror());
        return 1;
    }
    const auto init = reinterpret_cast<InitFn>(dlsym(library, "DBInit"));
    const auto fileSize = reinterpret_cast<FileSizeFn>(dlsym(library, "DoGetHttpFileSize"));
    const auto lastError = reinterpret_cast<LastErrorFn>(dlsym(library, "DBGetLastError"));
    const auto pinyin = reinterpret_cast<PinyinFn>(dlsym(library, "DoWord2Pyjc"));
    const auto reason = reinterpret_cast<ReasonFn>(dlsym(library, "DBGetLastErrorReason"));
    const auto printLastError = [&] {
        char text[2048] = {};
        int code = 0;
        if (lastError(text, sizeof text - 1, &code) == 0)
            std::printf("last error %d %s\nreason %s\n", code, text, reason());
        else
            std::printf("last error: none\n");
    };
    std::printf("host runs Qt %s\n", qVersion());
    std::printf("DBInit: %d\n", init(argv[2]));
    printLastError();
    const std::string url = std::string(argv[2]) + "getserverlist";
    std::printf("DoGetHttpFileSize: %lld\n", fileSize(url.c_str()));
    printLastError();
    char initials[64] = {};
    std::printf("DoWord2Pyjc: %d %s\n", pinyin("\xE4\xB8\xAD", initials, sizeof initials - 1), initials);
    std::fflush(stdout);
    return 0;
}
