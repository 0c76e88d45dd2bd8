/* A host without Qt: plain C, linked to the library alone. Every function
 * is called against the reference service and an FTP server that
 * tests/noapp/nonqt_hosts.py starts, and each prints one line that the
 * script checks (results, answers, last-error records).
 *
 *   host session  <service address> <ftp base URL> <work folder>
 *   host progress <slow service address>    the callback, on this thread
 *   host threads  <service address>         two threads at once
 *   host together <service address>         eight threads whose calls must all be in flight at once
 *   host lookup   <address> <timeout ms>    one probe of an address whose name lookup may never end
 *   host forkrace <service address>         fork again and again while a thread calls
 *   host exitrace <service address> <ms>    return from main after ms while a thread calls
 *   host fork     <service address>         a child of fork() calls after its parent
 */
/* clock_gettime and the monotonic clock, beside plain C99. */
#define _POSIX_C_SOURCE 200809L

#include "dovEdIdeZerOrurovazo.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Runs one scenario per process, chosen by argv[1], and reports on stdout what the library
   returned. Each scenario calls DBInit before anything else, and the calls that take a token get
   the one login filled. A library call that fails only changes the printed text. This counter
   covers the host's own steps (writing a file, starting a thread, reaping the child), which expect
   checks, and main turns it into the exit status. It needs no lock, as expect runs only on the
   main thread. */
static int failures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* The last-error record as one line: "<code> <text>", or "none". */
static void printLastError(const char* after)
{
    /* Zeroed and passed one byte short, so the text stays terminated even if the library fills all
       the space it was given. */
    char text[2048];
    int code = 0;
    memset(text, 0, sizeof text);
    if (DBGetLastError(text, (int)sizeof text - 1, &code) == 0)
        printf("%s last error: %d %s\n", after, code, text);
    else
        printf("%s last error: none\n", after);
}

/* The token is left empty if DBLogin writes nothing. A result of 0 counts as success in
   callRepeatedly. */
static int login(char* token, int size)
{
    memset(token, 0, (size_t)size);
    return DBLogin("127.0.0.1", "demo", "app", token, size);
}

/* ---- session: every function once ---- */

static const struct {
    /* Passed as the fourth argument of DBDoInterface; name only labels the printed line. */
    int kind;
    const char* name;
    const char* body;
} kOperations[] = {
    {1, "Select", "{\"sql\":\"SELECT name FROM customers WHERE id = ?\",\"params\":[1]}"},
    {2, "Update", "{\"sql\":\"UPDATE customers SET city = ? WHERE id = ?\",\"params\":[\"上海\",2]}"},
    {3, "Delete", "{\"sql\":\"DELETE FROM customers WHERE name = ?\",\"params\":[\"无此人\"]}"},
    {4, "Insert", "{\"sql\":\"INSERT INTO customers(name, city) VALUES (?, ?)\",\"params\":[\"赵敏\",\"杭州\"]}"},
    {5, "Procedure", "{\"name\":\"customer_orders\",\"params\":{\"customer_id\":1}}"},
    {6, "Batch", "{\"statements\":[{\"sql\":\"SELECT 1 AS one\"},{\"sql\":\"SELECT 2 AS two\"}]}"},
    {7, "BatchTransaction",
     "{\"statements\":[{\"sql\":\"INSERT INTO customers(name) VALUES (?)\",\"params\":[\"钱学森\"]}]}"},
};

static int session(const char* address, const char* ftpBase, const char* folder)
{
    char token[256];
    char answer[8192];
    char url[1024];
    char path[1024];
    int result;
    size_t i;

    result = DBInit(address);
    printf("DBInit: %d\n", result);
    printf("SetHttpTimeOut: %d\n", SetHttpTimeOut(20000));
    result = login(token, (int)sizeof token);
    printf("DBLogin: %d, token of %d characters\n", result, (int)strlen(token));

    /* Cleared before each call, so that a call that writes nothing prints an empty answer and not
       the previous one. The call may stand beside answer in one printf: only the pointer is
       passed, and the bytes are read after the call has returned. */
    memset(answer, 0, sizeof answer);
    printf("DBGetServerList: %d %s\n", DBGetServerList(answer, (int)sizeof answer - 1), answer);
    memset(answer, 0, sizeof answer);
    printf("DBGetServerInfo: %d %s\n", DBGetServerInfo("demo", token, answer, (int)sizeof answer - 1), answer);
    memset(answer, 0, sizeof answer);
    printf("DBGetChannelList: %d %s\n", DBGetChannelList("demo", answer, (int)sizeof answer - 1), answer);
    memset(answer, 0, sizeof answer);
    printf("DoGetDBInfo: %d %s\n", DoGetDBInfo("demo", token, answer, (int)sizeof answer - 1), answer);

    /* The rows run in table order against the same data, and the bound follows the table, so a new
       row is run without a change here. */
    for (i = 0; i < sizeof kOperations / sizeof kOperations[0]; ++i) {
        memset(answer, 0, sizeof answer);
        result = DBDoInterface("demo", "app", token, kOperations[i].kind, kOperations[i].body, answer,
                               (int)sizeof answer - 1);
        printf("DBDoInterface %s: %d %s\n", kOperations[i].name, result, answer);
    }
    memset(answer, 0, sizeof answer);
    /* Reads the city of customer 2, the row that the Update operation in the loop has set, so this
       call must stay after it. */
    result = DBDoInterfaceEx("demo", "app", token, 1, "{\"sql\":\"SELECT city FROM customers WHERE id = 2\"}",
                             answer, (int)sizeof answer - 1, false);
    printf("DBDoInterfaceEx: %d %s\n", result, answer);
    memset(answer, 0, sizeof answer);
    result = DBDoInterface("demo", "app", token, 1, "{\"sql\":\"SELECT * FROM no_such_table\"}", answer,
                           (int)sizeof answer - 1);
    printf("DBDoInterface on a missing table: %d\n", result);
    printLastError("missing table");

    snprintf(url, sizeof url, "%sgetserverlist", address);
    printf("DoGetHttpFileSize: %lld\n", DoGetHttpFileSize(url));
    memset(answer, 0, sizeof answer);
    printf("DoGetHttpFileContent: %lld %s\n", DoGetHttpFileContent(url, answer, (int)sizeof answer - 1), answer);

    snprintf(url, sizeof url, "%scurl/块.txt", ftpBase);
    /* 10 is the length of "curl block" without its terminating zero, as 13 is for "manager block"
       below; change text and length together. */
    printf("DoCurlUploadFtpFileContent: %d\n", DoCurlUploadFtpFileContent("", "", "curl block", 10, url));
    snprintf(path, sizeof path, "%s/local.txt", folder);
    {
        FILE* file = fopen(path, "w");
        expect(file != NULL, "the local file is written");
        if (file) {
            fputs("local file", file);
            /* Closing flushes the text to disk before the two uploads that read this path. */
            fclose(file);
        }
    }
    snprintf(url, sizeof url, "%scurl/file.txt", ftpBase);
    printf("DoCurlUploadFtpFile: %d\n", DoCurlUploadFtpFile("", "", path, url));
    /* Built again because url now names file.txt; the delete is for the block uploaded first. */
    snprintf(url, sizeof url, "%scurl/块.txt", ftpBase);
    printf("DoCurlDeleteFtpFile: %d\n", DoCurlDeleteFtpFile("", "", url));
    snprintf(url, sizeof url, "%smanager-block.txt", ftpBase);
    printf("DoUploadFtpFileContent: %d\n", DoUploadFtpFileContent("manager block", 13, url));
    snprintf(url, sizeof url, "%smanager-file.txt", ftpBase);
    printf("DoUploadFtpFile: %d\n", DoUploadFtpFile(path, url));

    memset(answer, 0, sizeof answer);
    /* "张伟" */
    printf("DoWord2Pyjc: %d %s\n", DoWord2Pyjc("\xE5\xBC\xA0\xE4\xBC\x9F", answer, (int)sizeof answer), answer);
    return 0;
}

/* ---- progress: the callback on the caller's thread ---- */

static pthread_t callerThread;
/* The callback receives nothing but the widget, so what it sees goes into these variables, which
   progress prints after the call. */
static int callbackCalls = 0;
static int callbackOnCaller = 0;
static QWidget* callbackWidget = NULL;

/* Stays 99 if the callback never runs, which tells that case from a nested call that returned 0. */
static int nestedResult = 99;

/* Also calls the library again from inside the wait, as a Qt host's
   handler may: the call is served inside the waiting one. */
static void progressShown(QWidget* widget)
{
    /* A buffer of its own: the waiting call still has to write its answer into the one in
       progress. */
    char answer[4096];
    ++callbackCalls;
    callbackOnCaller = pthread_equal(pthread_self(), callerThread);
    callbackWidget = widget;
    memset(answer, 0, sizeof answer);
    nestedResult = DBGetServerList(answer, (int)sizeof answer - 1);
}

static int progress(const char* slowAddress)
{
    char token[256];
    char answer[4096];
    static char hostWindow[16]; /* any pointer: the library only passes it on */
    QWidget* widget = (QWidget*)(void*)hostWindow;
    int result;

    /* Must be set before the call, since progressShown compares its own thread with it. */
    callerThread = pthread_self();
    printf("DBInit: %d\n", DBInit(slowAddress));
    printf("DBLogin: %d\n", login(token, (int)sizeof token));
    memset(answer, 0, sizeof answer);
    result = DBDoProgressInterface("demo", "app", token, 1, "{\"sql\":\"SELECT 1 AS one\"}", answer,
                                   (int)sizeof answer - 1, widget, progressShown);
    printf("DBDoProgressInterface: %d %s\n", result, answer);
    printf("callback: %d calls, on the caller's thread %d, widget as passed %d\n", callbackCalls,
           callbackOnCaller, callbackWidget == widget);
    printf("call from inside the callback: %d\n", nestedResult);
    return 0;
}

/* ---- threads: two caller threads at once ---- */

enum { kRounds = 10 };

/* One per thread. Only the worker changes good, and threads reads it after the join, so no lock is
   needed. */
struct Caller {
    pthread_t thread;
    int id;
    int good;
};

static void* callRepeatedly(void* argument)
{
    struct Caller* caller = argument;
    char token[256];
    char answer[4096];
    char body[128];
    char expected[64];
    int round;
    for (round = 0; round < kRounds; ++round) {
        /* A failed login costs the round: good then ends below kRounds. */
        if (login(token, (int)sizeof token) != 0)
            continue;
        /* Caller 2 in round 3 selects 2 and 3 and expects "rows":[{"caller":2,"round":3}], so an
           answer meant for the other thread or another round does not count. The match is literal,
           including key order and the absence of spaces. */
        snprintf(body, sizeof body, "{\"sql\":\"SELECT %d AS caller, %d AS round\"}", caller->id, round);
        snprintf(expected, sizeof expected, "\"rows\":[{\"caller\":%d,\"round\":%d}]", caller->id, round);
        memset(answer, 0, sizeof answer);
        if (DBDoInterface("demo", "app", token, 1, body, answer, (int)sizeof answer - 1) == 0
            && strstr(answer, expected))
            ++caller->good;
    }
    return NULL;
}

static int threads(const char* address)
{
    struct Caller callers[2] = {{0, 1, 0}, {0, 2, 0}};
    int i;
    printf("DBInit: %d\n", DBInit(address));
    for (i = 0; i < 2; ++i)
        expect(pthread_create(&callers[i].thread, NULL, callRepeatedly, &callers[i]) == 0, "a thread starts");
    /* Both workers must have ended before their counts are read. */
    for (i = 0; i < 2; ++i)
        pthread_join(callers[i].thread, NULL);
    for (i = 0; i < 2; ++i)
        printf("thread %d: %d of %d answered as asked\n", callers[i].id, callers[i].good, kRounds);
    return 0;
}

/* ---- together: the calls of several threads run side by side ---- */

enum { kTogether = 8 };

struct Together {
    pthread_t thread;
    int result;
    int answeredTogether;
};

static void* callOnce(void* argument)
{
    struct Together* caller = argument;
    char answer[256];
    memset(answer, 0, sizeof answer);
    caller->result = DBDoInterface("svc", "app", "tok", 1, "{}", answer, (int)sizeof answer - 1);
    caller->answeredTogether = strstr(answer, "\"together\":true") != NULL;
    return NULL;
}

/* The service answers only once all eight requests are in flight: calls
 * that ran one after another would each get "together":false. */
static int together(const char* address)
{
    struct Together callers[kTogether];
    int i;
    int answered = 0;
    memset(callers, 0, sizeof callers);
    printf("DBInit: %d\n", DBInit(address));
    SetHttpTimeOut(60000);
    for (i = 0; i < kTogether; ++i)
        expect(pthread_create(&callers[i].thread, NULL, callOnce, &callers[i]) == 0, "a thread starts");
    for (i = 0; i < kTogether; ++i) {
        pthread_join(callers[i].thread, NULL);
        answered += callers[i].result == 0 && callers[i].answeredTogether;
    }
    printf("answered together: %d of %d\n", answered, kTogether);
    return 0;
}

/* ---- lookup: a call ends at its timeout whatever the resolver does ---- */

static long long millisecondsNow(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int lookup(const char* address, int timeout)
{
    long long start;
    int result;
    /* Nothing listens on port 1: the first DBInit only makes the client. */
    DBInit("http://127.0.0.1:1/");
    SetHttpTimeOut(timeout);
    start = millisecondsNow();
    result = DBInit(address);
    printf("DBInit: %d after %lld ms\n", result, millisecondsNow() - start);
    printLastError("DBInit");
    return 0;
}

/* ---- forkrace: children forked while another thread is in a call ---- */

enum { kForks = 500, kChildDeadlineSeconds = 20 };

static volatile int g_stopCalling = 0;

static void* callUntilStopped(void* argument)
{
    char answer[4096];
    int* calls = argument;
    while (!g_stopCalling) {
        DBGetServerList(answer, (int)sizeof answer - 1);
        ++*calls;
    }
    return NULL;
}

/* Each child calls once under a deadline: a lock that the calling thread
 * held at the fork must not hold the child. */
static int forkRace(const char* address)
{
    pthread_t caller;
    int calls = 0;
    int i;
    int answered = 0;
    int hung = 0;
    int failed = 0;
    printf("DBInit: %d\n", DBInit(address));
    expect(pthread_create(&caller, NULL, callUntilStopped, &calls) == 0, "the calling thread starts");
    for (i = 0; i < kForks; ++i) {
        int status = 0;
        const pid_t child = fork();
        if (child == 0) {
            char answer[4096];
            alarm(kChildDeadlineSeconds);
            _exit(DBGetServerList(answer, (int)sizeof answer - 1) == 0 ? 0 : 3);
        }
        if (child < 0 || waitpid(child, &status, 0) != child) {
            ++failed;
            continue;
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            ++hung;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++answered;
        else
            ++failed;
    }
    g_stopCalling = 1;
    pthread_join(caller, NULL);
    printf("forks: %d, answered %d, hung %d, failed %d; the parent's thread called %s\n", kForks, answered, hung,
           failed, calls > 0 ? "meanwhile" : "not at all");
    return 0;
}

/* ---- exitrace: the process ends while a thread is in a call ---- */

static void* callForever(void* argument)
{
    char answer[4096];
    (void)argument;
    for (;;) {
        DBGetServerList(answer, (int)sizeof answer - 1);
        DBDoInterface("demo", "app", "no-token", 1, "{}", answer, (int)sizeof answer - 1);
    }
    return NULL;
}

static int exitRace(const char* address, int milliseconds)
{
    pthread_t caller;
    struct timespec pause;
    printf("DBInit: %d\n", DBInit(address));
    fflush(stdout);
    expect(pthread_create(&caller, NULL, callForever, NULL) == 0, "the calling thread starts");
    pause.tv_sec = milliseconds / 1000;
    pause.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    nanosleep(&pause, NULL);
    /* main returns with the thread still calling: exit runs beside it. */
    return 0;
}

/* ---- fork: a child calls as its parent does ---- */

static int forked(const char* address)
{
    char answer[4096];
    pid_t child;
    int status = 0;
    printf("DBInit: %d\n", DBInit(address));
    /* Without this, text still buffered would be copied into the child and printed twice. */
    fflush(stdout);
    child = fork();
    if (child == 0) {
        printf("child DBGetServerList: %d\n", DBGetServerList(answer, (int)sizeof answer - 1));
        printLastError("child");
        fflush(stdout);
        /* Skips the exit handlers inherited from the parent. It does not flush stdio either, hence
           the fflush before it. */
        _exit(0);
    }
    /* The test of child comes first because waitpid with -1, the value of a failed fork, would
       wait for any child. WIFEXITED is false if a signal ended the child, so a crash there counts
       as a failure. */
    expect(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status), "the child ends");
    memset(answer, 0, sizeof answer);
    printf("parent DBGetServerList: %d\n", DBGetServerList(answer, (int)sizeof answer - 1));
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "session") == 0)
        session(argv[2], argv[3], argv[4]);
    else if (argc == 3 && strcmp(argv[1], "progress") == 0)
        progress(argv[2]);
    else if (argc == 3 && strcmp(argv[1], "threads") == 0)
        threads(argv[2]);
    else if (argc == 3 && strcmp(argv[1], "together") == 0)
        together(argv[2]);
    else if (argc == 4 && strcmp(argv[1], "exitrace") == 0)
        return exitRace(argv[2], atoi(argv[3]));
    else if (argc == 3 && strcmp(argv[1], "forkrace") == 0)
        forkRace(argv[2]);
    else if (argc == 4 && strcmp(argv[1], "lookup") == 0)
        lookup(argv[2], atoi(argv[3]));
    else if (argc == 3 && strcmp(argv[1], "fork") == 0)
        forked(argv[2]);
    else {
        fprintf(stderr, "usage: host session <address> <ftp base> <folder> | progress|threads|together|fork <address>\n");
        return 2;
    }
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
