/* A plain C host of dovEdIdeZerOrurovazo.so.1, built through pkg-config: no
 * Qt in the host. It logs in to the demo service of the reference service,
 * runs a select, reads back a failure, and converts a name to its pinyin
 * initials, as the Qt host beside it does.
 *
 * The host has no Qt application object, so the library runs its calls on
 * a Qt thread of its own (started by the first call, kept for the process)
 * while this thread waits; results, texts and log lines are those a Qt host
 * gets. The log library ZarAvo.so is looked for beside this executable.
 *
 *   c-host [service address]      default http://127.0.0.1:8089/
 *
 * Prints one line per call; exits with 0 when every call did what it should.
 */
#include <dovEdIdeZerOrurovazo.h>

#include <stdio.h>
#include <string.h>

static const char* const kServiceId = "demo";
static const char* const kClientType = "app";
enum { kSelect = 1, kStatementFailed = 1008 /* the demo service's code for a refused statement */ };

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
    static char answer[65536];
    char token[256];
    char refused[4096];
    char initials[64];
    int result;

    result = DBInit(address);
    printf("DBInit: %d\n", result);
    if (result != DOVED_OK) {
        printLastError();
        return 1;
    }

    memset(token, 0, sizeof token);
    result = DBLogin("127.0.0.1", kServiceId, kClientType, token, (int)sizeof token - 1);
    printf("DBLogin: %d, token of %d characters\n", result, (int)strlen(token));
    if (result != DOVED_OK) {
        printLastError();
        return 1;
    }

    memset(answer, 0, sizeof answer);
    result = DBDoInterface(kServiceId, kClientType, token, kSelect,
                           "{\"sql\": \"SELECT id, name, city FROM customers WHERE id <= ? ORDER BY id\", "
                           "\"params\": [2]}",
                           answer, (int)sizeof answer - 1);
    printf("DBDoInterface: %d %s\n", result, answer);
    expect(result == DOVED_OK, "the select succeeds");

    memset(refused, 0, sizeof refused);
    result = DBDoInterface(kServiceId, kClientType, token, kSelect, "{\"sql\": \"SELECT * FROM no_such_table\"}",
                           refused, (int)sizeof refused - 1);
    printf("DBDoInterface on a missing table: %d\n", result);
    expect(result == kStatementFailed, "the service refuses the statement");
    expect(printLastError() == kStatementFailed, "the last error holds the service's code");

    memset(initials, 0, sizeof initials);
    /* "张伟", UTF-8 */
    result = DoWord2Pyjc("\xE5\xBC\xA0\xE4\xBC\x9F", initials, (int)sizeof initials - 1);
    printf("DoWord2Pyjc: %d %s\n", result, initials);
    expect(result == 0 && strcmp(initials, "ZW") == 0, "DoWord2Pyjc gives ZW");

    return failures == 0 ? 0 : 1;
}
