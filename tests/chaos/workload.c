/* clock_gettime, nanosleep and the monotonic clock, beside plain C99. */
#define _POSIX_C_SOURCE 200809L

#include "workload.h"

#include "dovEdIdeZerOrurovazo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* kBatchCustomers sizes the batch loop and also bounds the random suffix kept from a batch, so a
   remembered name always belongs to a customer that was sent. */
enum { kAnswerSize = 64 * 1024, kBatchCustomers = 3, kRemembered = 256 };

/* The values index kOperationNames, so a new operation needs its name at the same position there. */
enum Operation { kLogin, kInsert, kSelect, kBatch };
static const char* const kOperationNames[] = {"login", "insert", "select", "batch"};

/* Nanoseconds are cut, not rounded: 5 s and 1,999 ns give 5,000,001. The cast comes before the
   multiplication so that the product is 64 bits wide even where time_t is narrower. */
long long chaosNowUs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

/* nanosleep refuses a tv_nsec of a whole second or more, hence the split: 1250 ms becomes 1 s and
   250,000,000 ns. */
static void pauseMs(int ms)
{
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (long)(ms % 1000) * 1000000L;
    /* No remainder is asked for: a signal may end the pause early, which only makes the next turn
       of the caller's loop come sooner. */
    nanosleep(&pause, NULL);
}

int chaosInit(const char* address, int timeoutMs, long long deadlineUs)
{
    /* The first probe also makes the client; the harness starts the hosts on
     * a clean network, yet a busy machine may still lose the first one. */
    while (DBInit(address) != 0) {
        /* The deadline is read only after a failed probe, so at least one probe is made and a late
           success still counts. */
        if (chaosNowUs() > deadlineUs)
            return 1;
        pauseMs(200);
    }
    /* This has to follow a successful DBInit: before one, SetHttpTimeOut returns -1 and sets
       nothing up. */
    SetHttpTimeOut(timeoutMs);
    return 0;
}

/* xorshift32: each worker's choices follow from the run's seed alone. */
static unsigned int nextRandom(unsigned int* state)
{
    /* Zero would stay zero through every shift, so it is replaced first. A state of 1 goes to
       8193, stays there through the right shift, and ends as 270369. */
    unsigned int x = *state ? *state : 0x9e3779b9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

static int exists(const char* folder, const char* name)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    /* F_OK asks for existence alone, so an empty file is signal enough. */
    return access(path, F_OK) == 0;
}

/* Codes that say the token is gone (the service restarted, or it expired):
 * the next call logs in again. */
static int tokenRefused(int result)
{
    /* Other failures, a timeout for instance, keep the token in use. */
    return result == 1006 || result == 1007 || result == 1013 || result == 1015;
}

/* Hex keeps an answer with spaces or line breaks inside one field of one line; "A" becomes 41. An
   empty answer is written as "-" so that the field is still there. The text must end in a zero
   byte. */
static void writeHex(FILE* record, const char* bytes)
{
    static const char digits[] = "0123456789abcdef";
    /* Unsigned bytes keep the digit index within 0 to 15 for non-ASCII text too. */
    const unsigned char* p = (const unsigned char*)bytes;
    fputc(' ', record);
    if (!*p)
        fputc('-', record);
    for (; *p; ++p) {
        fputc(digits[*p >> 4], record);
        fputc(digits[*p & 15], record);
    }
}

/* Sets worker->failed to 1 on trouble and never clears it, so the caller must zero it beforehand. */
void chaosRunWorker(struct ChaosWorker* worker)
{
    char path[1024];
    char token[256];
    char tag[64];
    char body[2048];
    char* answer = malloc(kAnswerSize);
    char remembered[kRemembered][32];
    int rememberedCount = 0;
    int haveToken = 0;
    int inserts = 0;
    int batches = 0;
    int healedSeen = 0;
    /* After healing, each kind once in a row: the harness checks that every
     * kind succeeds again soon. */
    enum Operation afterHealing[] = {kLogin, kInsert, kBatch, kSelect};
    int afterHealingLeft = 0;
    /* Adding the id gives workers with the same seed different starting states; unsigned
       arithmetic wraps without harm. */
    unsigned int state = worker->seed * 2654435761u + (unsigned int)worker->id;
    FILE* record;

    snprintf(path, sizeof path, "%s/calls-w%d.txt", worker->folder, worker->id);
    record = fopen(path, "w");
    /* One exit serves both failures, since free accepts NULL. */
    if (!record || !answer) {
        worker->failed = 1;
        free(answer);
        if (record)
            fclose(record);
        return;
    }
    memset(token, 0, sizeof token);
    /* Both conditions are read between calls, so a call under way is finished and recorded before
       the loop ends. */
    while (chaosNowUs() < worker->deadlineUs && !exists(worker->folder, "stop")) {
        enum Operation operation;
        long long start;
        long long end;
        int result = 0;
        unsigned int pick;

        if (!healedSeen && exists(worker->folder, "healed")) {
            healedSeen = 1;
            afterHealingLeft = 4;
        }
        pick = nextRandom(&state) % 100;
        /* With 4 left the index is 0, then 1, 2 and 3. This branch goes ahead of the token check.
           Otherwise, with a token, about 4 in 100 picks are logins, 46 inserts, 25 selects and 25
           batches. */
        if (afterHealingLeft > 0)
            operation = afterHealing[4 - afterHealingLeft--];
        else if (!haveToken || pick < 4)
            operation = kLogin;
        else if (pick < 50)
            operation = kInsert;
        else if (pick < 75)
            operation = rememberedCount ? kSelect : kInsert;
        else
            operation = kBatch;
        /* The select after healing can come up with no name remembered; the modulo by
           rememberedCount below would then divide by zero. */
        if (operation == kSelect && !rememberedCount)
            operation = kInsert;

        /* Clearing the whole buffer while offering the library one byte less leaves a terminating
           zero for writeHex. */
        memset(answer, 0, kAnswerSize);
        strcpy(tag, "-");
        start = chaosNowUs();
        switch (operation) {
        case kLogin: {
            /* A separate buffer keeps the previous token intact when the login fails. */
            char fresh[256];
            memset(fresh, 0, sizeof fresh);
            result = DBLogin("127.0.0.1", "demo", "app", fresh, (int)sizeof fresh);
            if (result == 0) {
                memcpy(token, fresh, sizeof token);
                haveToken = 1;
            }
            break;
        }
        case kInsert:
            /* The counter moves on with every attempt, failed or not, so no two inserts of a
               worker share a tag. */
            snprintf(tag, sizeof tag, "w%d-i%d", worker->id, inserts++);
            snprintf(body, sizeof body,
                     "{\"sql\":\"INSERT INTO customers(name, city) VALUES (?, ?)\",\"params\":[\"%s\",\"chaos\"]}",
                     tag);
            result = DBDoInterface("demo", "app", token, 4, body, answer, kAnswerSize - 1);
            break;
        case kSelect:
            snprintf(tag, sizeof tag, "%s", remembered[nextRandom(&state) % (unsigned int)rememberedCount]);
            snprintf(body, sizeof body,
                     "{\"sql\":\"SELECT id, name, city FROM customers WHERE name = ?\",\"params\":[\"%s\"]}", tag);
            result = DBDoInterface("demo", "app", token, 1, body, answer, kAnswerSize - 1);
            break;
        case kBatch: {
            int length;
            int k;
            snprintf(tag, sizeof tag, "w%d-b%d", worker->id, batches++);
            /* Each customer statement ends in a comma, which the order statement after the loop
               relies on to close the array properly. */
            length = snprintf(body, sizeof body, "{\"statements\":[");
            for (k = 0; k < kBatchCustomers; ++k)
                length += snprintf(body + length, sizeof body - (size_t)length,
                                   "{\"sql\":\"INSERT INTO customers(name, city) VALUES (?, ?)\","
                                   "\"params\":[\"%s.%d\",\"chaos\"]},",
                                   tag, k);
            /* The order belongs to the batch's last customer: the batch's
             * statements depend on one another, as a host's would. */
            snprintf(body + length, sizeof body - (size_t)length,
                     "{\"sql\":\"INSERT INTO orders(customer_id, item, amount) VALUES (last_insert_rowid(), ?, ?)\","
                     "\"params\":[\"%s\",1]}]}",
                     tag);
            result = DBDoInterface("demo", "app", token, 7, body, answer, kAnswerSize - 1);
            break;
        }
        }
        end = chaosNowUs();

        fprintf(record, "%s %s %lld %lld %d", kOperationNames[operation], tag, start, end, result);
        if (operation == kSelect && result == 0)
            writeHex(record, answer);
        fputc('\n', record);
        /* Flushed per call, so lines already written outlive a process that is killed. */
        fflush(record);

        if (tokenRefused(result))
            haveToken = 0;
        /* Only acknowledged names are remembered. Once all 256 slots are taken, a new name
           replaces a random one. */
        if (result == 0 && operation == kInsert) {
            snprintf(remembered[rememberedCount < kRemembered ? rememberedCount++ : (int)(nextRandom(&state) % kRemembered)],
                     sizeof remembered[0], "%s", tag);
        }
        /* One of the batch's three customers is kept, and none once the list is full. */
        if (result == 0 && operation == kBatch && rememberedCount < kRemembered)
            snprintf(remembered[rememberedCount++], sizeof remembered[0], "%s.%d", tag,
                     (int)(nextRandom(&state) % kBatchCustomers));
        /* Between 10 and 30 ms. */
        pauseMs(10 + (int)(nextRandom(&state) % 21));
    }
    /* The error flag of a stream stays set, so one look here covers the writes of the whole loop. */
    if (ferror(record))
        worker->failed = 1;
    fclose(record);
    free(answer);
}
