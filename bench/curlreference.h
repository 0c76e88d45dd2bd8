#pragma once

#include <string>

// The reference side of the HTTP cases: plain libcurl, as a host that used
// it directly would write the same request.
namespace CurlReference {

// One POST with a fresh easy handle (a new connection each time), the same
// headers the library sends, the answer appended to answer. Returns the
// HTTP status, or -1 when the transfer failed.
long Post(const std::string& url, const std::string& body, const std::string& token, std::string& answer);

} // namespace CurlReference
