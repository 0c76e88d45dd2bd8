/* The chaos workload in a host without Qt: several workers, each on a
 * thread of its own, calling side by side.
 *
 *   chaos_c_host <address> <timeout ms> <folder> <seconds> <seed> <first worker id> <workers>
 *
 * Exit status 0 when every worker could keep its record, 1 otherwise;
 * call results are for scripts/chaos to judge, not for this host. */
#define _POSIX_C_SOURCE 200809L

#include "workload.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

enum { kMostWorkers = 32 };

static void* runWorker(void* argument)
{
    chaosRunWorker(argument);
    return NULL;
}

int main(int argc, char** argv)
{
    struct ChaosWorker workers[kMostWorkers];
    pthread_t threads[kMostWorkers];
    long long deadline;
    int count;
    int first;
    int failed = 0;
    int i;

    if (argc != 8) {
        fprintf(stderr, "usage: %s <address> <timeout ms> <folder> <seconds> <seed> <first worker id> <workers>\n",
                argv[0]);
        return 2;
    }
    deadline = chaosNowUs() + atoll(argv[4]) * 1000000LL;
    first = atoi(argv[6]);
    count = atoi(argv[7]);
    if (count < 1 || count > kMostWorkers)
        return 2;
    if (chaosInit(argv[1], atoi(argv[2]), deadline) != 0) {
        fprintf(stderr, "the service never answered the probe\n");
        return 1;
    }
    for (i = 0; i < count; ++i) {
        workers[i].id = first + i;
        workers[i].seed = (unsigned int)strtoul(argv[5], NULL, 10);
        workers[i].folder = argv[3];
        workers[i].deadlineUs = deadline;
        workers[i].failed = 0;
        if (pthread_create(&threads[i], NULL, runWorker, &workers[i]) != 0) {
            fprintf(stderr, "a worker's thread did not start\n");
            return 1;
        }
    }
    for (i = 0; i < count; ++i) {
        pthread_join(threads[i], NULL);
        failed |= workers[i].failed;
    }
    return failed;
}
