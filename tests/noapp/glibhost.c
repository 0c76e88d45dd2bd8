/* A host without Qt that runs GLib's default main context itself, as a GTK
 * or GStreamer program does: after the library has started its Qt thread,
 * the host's own GLib sources still run on the host's thread, and the
 * environment is as the host left it.
 *
 *   glibhost <service address>
 */
#include "dovEdIdeZerOrurovazo.h"

#include <glib.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

enum { kTicks = 20 };

static pthread_t hostThread;
static int ticks = 0;
static int ticksOnHostThread = 0;

static gboolean tick(gpointer loop)
{
    ++ticks;
    ticksOnHostThread += pthread_equal(pthread_self(), hostThread) ? 1 : 0;
    if (ticks < kTicks)
        return TRUE;
    g_main_loop_quit(loop);
    return FALSE;
}

int main(int argc, char** argv)
{
    GMainLoop* loop;
    char answer[4096];
    if (argc != 2) {
        fprintf(stderr, "usage: glibhost <service address>\n");
        return 2;
    }
    hostThread = pthread_self();
    printf("DBInit: %d\n", DBInit(argv[1]));
    printf("DBGetServerList: %d\n", DBGetServerList(answer, (int)sizeof answer - 1));
    printf("QT_NO_GLIB after the calls: %s\n", getenv("QT_NO_GLIB") ? "set" : "unset");
    loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add(10, tick, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    printf("host's GLib timer: %d ticks, %d on the host's thread\n", ticks, ticksOnHostThread);
    printf("DBGetServerList after the host's loop: %d\n", DBGetServerList(answer, (int)sizeof answer - 1));
    fflush(stdout);
    return 0;
}
