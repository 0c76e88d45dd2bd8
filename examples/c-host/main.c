/* A plain C host of dovEdIdeZerOrurovazo.so.1, built through pkg-config.
 *
 * The library waits for its answers in a Qt event loop, so every call that
 * talks to the service needs a Qt application object (QCoreApplication or
 * QApplication) on the calling thread. A C program has none: its service
 * calls are refused before anything is sent, with -8 in the last-error
 * record, and the log library is not loaded. The utilities that need no
 * application object, DoWord2Pyjc here, and the last-error record work as in
 * any host. A real C host runs inside a Qt application: a small C++ main
 * creates the application object and calls into the C code (see the Qt host
 * beside this one).
 *
 *   c-host [service address]      default http://127.0.0.1:8089/
 *
 * Prints one line per call; exits with 0 when each call gave the result that
 * a host without an application object gets.
 */
#include <dovEdIdeZerOrurovazo.h>

#include <stdio.h>
#include <string.h>

enum { kNoApplication = -8 };

static int failures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "c-host: unexpected result: %s\n", what);
        ++failures;
    }
}

/* The last failure's code, or 0 when nothing could be read. */
static int printLastError(void)
{
    char text[1024];
    int code = 0;
    int result;

    memset(text, 0, sizeof text);
    /* One byte less than the buffer: the text stays zero-terminated. */
    result = DBGetLastError(text, (int)sizeof text - 1, &code);
    printf("DBGetLastError: %d, code %d: %s\n", result, code, text);
    return result == 0 ? code : 0;
}

int main(int argc, char** argv)
{
    const char* address = argc > 1 ? argv[1] : "http://127.0.0.1:8089/";
    char token[256];
    char answer[4096];
    char initials[64];
    int result;

    result = DBInit(address);
    printf("DBInit: %d\n", result);
    expect(result == 1, "DBInit refuses the address");
    expect(printLastError() == kNoApplication, "DBInit records -8");

    memset(token, 0, sizeof token);
    result = DBLogin("127.0.0.1", "demo", "app", token, (int)sizeof token);
    printf("DBLogin: %d\n", result);
    expect(result != 0, "DBLogin fails without a service address");
    printLastError();

    memset(answer, 0, sizeof answer);
    result = DBDoInterface("demo", "app", token, 1, "{\"sql\": \"SELECT id, name FROM customers\"}",
                           answer, (int)sizeof answer - 1);
    printf("DBDoInterface: %d\n", result);
    expect(result != 0, "DBDoInterface fails without a service address");
    printLastError();

    memset(initials, 0, sizeof initials);
    /* "张伟", UTF-8 */
    result = DoWord2Pyjc("\xE5\xBC\xA0\xE4\xBC\x9F", initials, (int)sizeof initials);
    printf("DoWord2Pyjc: %d %s\n", result, initials);
    expect(result == 0 && strcmp(initials, "ZW") == 0, "DoWord2Pyjc gives ZW");

    return failures == 0 ? 0 : 1;
}
