/* An LD_PRELOAD shim that fails allocations on request, the way curl's and
 * SQLite's torture tests do: the Nth allocation from the moment a test arms
 * it, or every one from the Nth on. Every thread's allocations count.
 *
 *   doved_fail_allocations(n, every_after)   arm: fail the nth from now (n >= 1)
 *   doved_fail_allocations(0, 0)             disarm
 *   doved_allocations_counted()              allocations since arming
 *   doved_allocations_failed()               allocations failed since arming
 *   doved_first_failure(&frames)             the stack of the first allocation failed
 *                                            since arming (its depth; 0: none failed)
 *   doved_track_blocks(mode)                 forget the blocks noted, and note each block
 *                                            made from now on (mode 1, and where it was
 *                                            made: 2) until it is freed; 0: note no more,
 *                                            keep watching the noted ones
 *   doved_tracked_blocks_left(print, foreign, foreignLeft)
 *                                            how many noted blocks are still there (their
 *                                            stacks on stderr: print 1), those that
 *                                            foreign(stack) claims counted apart
 */
#define _GNU_SOURCE
/* The interposers are what the shim is for: visible, whatever the build hides. */
#pragma GCC visibility push(default)
#include <errno.h>
#include <execinfo.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);
extern void __libc_free(void* block);

static long g_failAt = 0; /* 0: disarmed */
static int g_everyAfter = 0;
static long g_counted = 0;
static long g_failed = 0;
enum { kFrames = 24 };
/* Where the first allocation failed since arming was asked for. */
static void* g_firstFailure[kFrames];
static int g_firstFailureDepth = 0;

__attribute__((visibility("default"))) void doved_fail_allocations(long nth, int everyAfter)
{
    __atomic_store_n(&g_counted, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_failed, 0, __ATOMIC_SEQ_CST);
    g_everyAfter = everyAfter;
    if (nth > 0)
        g_firstFailureDepth = 0;
    __atomic_store_n(&g_failAt, nth, __ATOMIC_SEQ_CST);
}

__attribute__((visibility("default"))) long doved_allocations_counted(void)
{
    return __atomic_load_n(&g_counted, __ATOMIC_SEQ_CST);
}

__attribute__((visibility("default"))) long doved_allocations_failed(void)
{
    return __atomic_load_n(&g_failed, __ATOMIC_SEQ_CST);
}

/* The blocks made while a call is armed, until each is freed: those still
 * there once the call and the next one have ended are what the call left.
 * An open-addressed table of the blocks (1 marks a slot whose block was
 * freed); with stacks, where each was made. */
enum { kTracked = 1 << 16 };
#define FREED_SLOT ((void*)1)
struct Tracked
{
    void* block;
    int depth;
    void* frames[kFrames];
};
static struct Tracked g_tracked[kTracked];
static int g_tracking = 0;   /* 0: off, 1: blocks, 2: blocks and stacks */
static int g_anyTracked = 0; /* the table holds blocks to look for on free */
static __thread int t_inTracking = 0;

static size_t slotOf(const void* block)
{
    return (size_t)(((unsigned long)block >> 4) * 0x9E3779B97F4A7C15ul >> 48) & (kTracked - 1);
}

__attribute__((visibility("default"))) void doved_track_blocks(int mode)
{
    if (mode) {
        __atomic_store_n(&g_anyTracked, 0, __ATOMIC_SEQ_CST);
        for (int i = 0; i < kTracked; ++i)
            g_tracked[i].block = NULL;
        __atomic_store_n(&g_anyTracked, 1, __ATOMIC_SEQ_CST);
    }
    __atomic_store_n(&g_tracking, mode, __ATOMIC_SEQ_CST);
}

/* How many of the blocks noted are still there, their stacks on stderr
 * when asked for. foreign, when given, tells from a block's stack whether
 * the block is none of the caller's (kept by a library's own cache, or lost
 * inside a library that is not exception-safe): those are counted into
 * *foreignLeft instead. */
__attribute__((visibility("default"))) long doved_tracked_blocks_left(int print,
                                                                      int (*foreign)(void* const* frames, int depth),
                                                                      long* foreignLeft)
{
    static const char line[] = "-- a block left, made at:\n";
    static const char foreignLine[] = "-- a block left by another library, made at:\n";
    long left = 0;
    for (int i = 0; i < kTracked; ++i) {
        void* block = __atomic_load_n(&g_tracked[i].block, __ATOMIC_SEQ_CST);
        if (!block || block == FREED_SLOT)
            continue;
        const int isForeign = foreign && foreignLeft && g_tracked[i].depth > 0
                              && foreign(g_tracked[i].frames, g_tracked[i].depth);
        if (isForeign)
            ++*foreignLeft;
        else
            ++left;
        if (print && g_tracked[i].depth > 0) {
            if (isForeign)
                (void)!write(2, foreignLine, sizeof foreignLine - 1);
            else
                (void)!write(2, line, sizeof line - 1);
            backtrace_symbols_fd(g_tracked[i].frames, g_tracked[i].depth, 2);
        }
    }
    return left;
}

static void track(void* block)
{
    const int mode = __atomic_load_n(&g_tracking, __ATOMIC_SEQ_CST);
    if (!block || !mode || t_inTracking)
        return;
    t_inTracking = 1;
    for (size_t i = slotOf(block), probes = 0; probes < kTracked; i = (i + 1) & (kTracked - 1), ++probes) {
        void* seen = __atomic_load_n(&g_tracked[i].block, __ATOMIC_SEQ_CST);
        if ((seen == NULL || seen == FREED_SLOT)
            && __atomic_compare_exchange_n(&g_tracked[i].block, &seen, FREED_SLOT, 0, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST)) {
            g_tracked[i].depth = mode == 2 ? backtrace(g_tracked[i].frames, kFrames) : 0;
            __atomic_store_n(&g_tracked[i].block, block, __ATOMIC_SEQ_CST);
            break;
        }
    }
    t_inTracking = 0;
}

static void untrack(void* block)
{
    if (!block || !__atomic_load_n(&g_anyTracked, __ATOMIC_SEQ_CST))
        return;
    for (size_t i = slotOf(block), probes = 0; probes < kTracked; i = (i + 1) & (kTracked - 1), ++probes) {
        void* seen = __atomic_load_n(&g_tracked[i].block, __ATOMIC_SEQ_CST);
        if (seen == NULL)
            return;
        if (seen == block) {
            __atomic_store_n(&g_tracked[i].block, FREED_SLOT, __ATOMIC_SEQ_CST);
            return;
        }
    }
}

static void* made(void* block)
{
    track(block);
    return block;
}



__attribute__((visibility("default"))) int doved_first_failure(void*** frames)
{
    *frames = g_firstFailure;
    return g_firstFailureDepth;
}

static int shouldFail(void)
{
    const long failAt = __atomic_load_n(&g_failAt, __ATOMIC_SEQ_CST);
    if (failAt <= 0)
        return 0;
    const long count = __atomic_add_fetch(&g_counted, 1, __ATOMIC_SEQ_CST);
    if (count == failAt || (g_everyAfter && count > failAt)) {
        /* DOVED_FAIL_TRACE set: where the first failed allocation was asked
         * for, on stderr (backtrace needs no allocation once loaded). */
        if (__atomic_add_fetch(&g_failed, 1, __ATOMIC_SEQ_CST) == 1) {
            g_firstFailureDepth = backtrace(g_firstFailure, kFrames);
            if (getenv("DOVED_FAIL_TRACE"))
                backtrace_symbols_fd(g_firstFailure, g_firstFailureDepth, 2);
        }
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size)
{
    return shouldFail() ? NULL : made(__libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
    return shouldFail() ? NULL : made(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size)
{
    if (shouldFail())
        return NULL;
    void* moved = __libc_realloc(block, size);
    /* A block that moved is noted as a new one (glibc frees it for a size
     * of 0); one grown in place keeps its note. */
    if (block && (moved != block) && (moved || size == 0))
        untrack(block);
    if (moved && moved != block)
        track(moved);
    return moved;
}

void free(void* block)
{
    untrack(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size)
{
    return shouldFail() ? NULL : made(__libc_memalign(alignment, size));
}

void* valloc(size_t size)
{
    return shouldFail() ? NULL : made(__libc_valloc(size));
}

void* pvalloc(size_t size)
{
    return shouldFail() ? NULL : made(__libc_pvalloc(size));
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return shouldFail() ? NULL : made(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (shouldFail())
        return ENOMEM;
    void* block = made(__libc_memalign(alignment, size));
    if (!block)
        return ENOMEM;
    *result = block;
    return 0;
}
