#pragma once

#include "dovEdIdeZerOrurovazo.h"

// Runs one call under a timeout short enough for a test; the usual limit
// goes back for what follows.
template <typename Call>
long long withTimeout(int msec, Call call)
{
    SetHttpTimeOut(msec);
    const long long result = call();
    SetHttpTimeOut(10000);
    return result;
}
