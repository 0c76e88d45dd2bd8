/* An LD_PRELOAD shim that fails allocations on request, the way curl's and
 * SQLite's torture tests do: the Nth allocation from the moment a test arms
 * it, or every one from the Nth on. Every thread's allocations count.
 *
 *   doved_fail_allocations(n, every_after)   arm: fail the nth from now (n >= 1)
 *   doved_fail_allocations(0, 0)             disarm
 *   doved_allocations_counted()              allocations since arming
 *   doved_allocations_failed()               allocations failed since arming
 */
#define _GNU_SOURCE
/* The interposers are what the shim is for: visible, whatever the build hides. */
#pragma GCC visibility push(default)
#include <errno.h>
#include <execinfo.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static long g_failAt = 0; /* 0: disarmed */
static int g_everyAfter = 0;
static long g_counted = 0;
static long g_failed = 0;

__attribute__((visibility("default"))) void doved_fail_allocations(long nth, int everyAfter)
{
    __atomic_store_n(&g_counted, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_failed, 0, __ATOMIC_SEQ_CST);
    g_everyAfter = everyAfter;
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

static int shouldFail(void)
{
    const long failAt = __atomic_load_n(&g_failAt, __ATOMIC_SEQ_CST);
    if (failAt <= 0)
        return 0;
    const long count = __atomic_add_fetch(&g_counted, 1, __ATOMIC_SEQ_CST);
    if (count == failAt || (g_everyAfter && count > failAt)) {
        /* DOVED_FAIL_TRACE set: where the first failed allocation was asked
         * for, on stderr (backtrace needs no allocation once loaded). */
        if (__atomic_add_fetch(&g_failed, 1, __ATOMIC_SEQ_CST) == 1 && getenv("DOVED_FAIL_TRACE")) {
            void* frames[32];
            backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
        }
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size)
{
    return shouldFail() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    return shouldFail() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    return shouldFail() ? NULL : __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size)
{
    return shouldFail() ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return shouldFail() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (shouldFail())
        return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *result = block;
    return 0;
}
