/* A C99 host: includes the public header alone and calls the functions that
   need no Qt application object. */
#include "dovEdIdeZerOrurovazo.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
    char buffer[64];
    int code = 0;
    DBProgressCallback callback = NULL;
    (void)callback;

    memset(buffer, 0, sizeof buffer);
    /* Nothing recorded yet: nothing copied, the code untouched. */
    if (DBGetLastError(buffer, (int)sizeof buffer, &code) != 1 || code != 0)
        return 1;
    if (DBGetLastErrorEx(buffer, (int)sizeof buffer) != 0)
        return 2;
    /* Client functions before DBInit. */
    if (SetHttpTimeOut(1000) != -1 || DBGetServerList(buffer, (int)sizeof buffer) != -1)
        return 3;
    /* The result names need nothing either, and stay put. */
    if (strncmp(DoGetResultText(DOVED_TIMEOUT), "DOVED_TIMEOUT: ", 15) != 0
        || DoGetResultText(-104) != DoGetResultText(12345))
        return 4;
    /* The record's reading: nothing recorded yet; the same number under two
       names. */
    if (strcmp(DBGetLastErrorReason(), "no failure recorded") != 0 || DOVED_NOT_HTTP_URL != DOVED_MISSING_ARGUMENT
        || DOVED_QT_MAJOR_MISMATCH != DOVED_NO_APPLICATION)
        return 5;
    puts("ok");
    return 0;
}
