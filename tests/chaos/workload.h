/* One worker of the chaos hosts: calls the service in a loop until its
 * stop file appears or its time is up, and writes every call, one line
 * each, to its own record for scripts/chaos to check afterwards. Shared by
 * the C host (several workers on threads of its own) and the Qt host (one
 * worker on the application object's thread). */
#ifndef DOVED_CHAOS_WORKLOAD_H
#define DOVED_CHAOS_WORKLOAD_H

#ifdef __cplusplus
extern "C" {
#endif

struct ChaosWorker {
    int id;                /* unique for the run: every tag it writes begins "w<id>-" */
    unsigned int seed;     /* its own choices of calls and pauses */
    const char* folder;    /* where the record, the stop and healed files are */
    long long deadlineUs;  /* CLOCK_MONOTONIC; the loop ends there whatever happens */
    int failed;            /* the record could not be written */
};

/* Monotonic microseconds: the clock the harness reads as well. */
long long chaosNowUs(void);

/* DBInit and SetHttpTimeOut for the process: 0 once the address is taken. */
int chaosInit(const char* address, int timeoutMs, long long deadlineUs);

/* Runs the worker's loop on the calling thread. */
void chaosRunWorker(struct ChaosWorker* worker);

#ifdef __cplusplus
}
#endif

#endif
