#pragma once

// Helpers both tables of the secrets tests use.

#include "dovEdIdeZerOrurovazo.h"
#include "scriptedhttpserver.h"

#include <string>

inline ScriptedHttpServer::Answer answer(const std::string& body, int status = 200, int delayMs = 0)
{
    return {status, body, {}, delayMs};
}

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
