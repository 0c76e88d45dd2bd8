#include "net/curlglobal.h"

#include <curl/curl.h>

namespace CurlGlobal {

bool EnsureInitialised()
{
    // A function's static is initialised once, under the compiler's lock;
    // curl_global_init is thread-safe in the builds the library supports.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace CurlGlobal
