/* A host without Qt that loads the library, calls it and unloads it again,
 * several times: dlclose while the library's Qt thread exists must not take
 * the code from under that thread, and every later load must work as the
 * first one did.
 *
 *   cycles <library file> <service address>
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* The first cycle unloads the library with everything it loaded. Qt 6's
   core brings libb2, which brings libgomp, and libgomp leaves a block of
   its own behind: not the library's, and not this host's. The suppression
   names libgomp by its module, which LeakSanitizer can only name while it
   is mapped: main keeps it loaded (on Debian 13 it is unloaded with Qt
   otherwise, and its block is reported from an unknown module). */
__attribute__((visibility("default"))) const char* __lsan_default_suppressions(void)
{
    return "leak:libgomp.so\n";
}

typedef int (*InitFn)(const char*);
typedef int (*BufferFn)(char*, int);
typedef int (*PinyinFn)(const char*, char*, int);

enum { kCycles = 5 };

int main(int argc, char** argv)
{
    int cycle;
    if (argc != 3) {
        fprintf(stderr, "usage: cycles <library file> <service address>\n");
        return 2;
    }
    /* Absent in a Qt 5 build's process, and then nothing to keep. */
    (void)dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
    for (cycle = 1; cycle <= kCycles; ++cycle) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        char answer[4096];
        InitFn init;
        BufferFn serverList;
        PinyinFn pinyin;
        if (!library) {
            printf("cycle %d: dlopen failed: %s\n", cycle, dlerror());
            return 1;
        }
        init = (InitFn)dlsym(library, "DBInit");
        serverList = (BufferFn)dlsym(library, "DBGetServerList");
        pinyin = (PinyinFn)dlsym(library, "DoWord2Pyjc");
        if (!init || !serverList || !pinyin) {
            printf("cycle %d: a function is missing\n", cycle);
            return 1;
        }
        memset(answer, 0, sizeof answer);
        /* The first cycle needs no Qt thread: the pinyin function alone. */
        if (cycle == 1) {
            printf("cycle %d: DoWord2Pyjc %d %s\n", cycle, pinyin("\xE4\xB8\xAD", answer, (int)sizeof answer), answer);
        } else {
            const int initialised = init(argv[2]);
            const int listed = serverList(answer, (int)sizeof answer - 1);
            printf("cycle %d: DBInit %d DBGetServerList %d %s\n", cycle, initialised, listed,
                   strstr(answer, "\"code\":0") ? "answered" : answer);
        }
        if (dlclose(library) != 0) {
            printf("cycle %d: dlclose failed: %s\n", cycle, dlerror());
            return 1;
        }
        /* Still mapped once the thread runs (it is kept for the process). */
        library = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
        printf("cycle %d: after dlclose %s\n", cycle, library ? "still loaded" : "unloaded");
        if (library)
            dlclose(library);
        fflush(stdout);
    }
    return 0;
}
