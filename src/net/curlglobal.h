#pragma once

// libcurl's process-wide state, set up once by the library itself.
// curl_easy_init takes no reference on that state when it is already set
// up, so a host's curl_global_cleanup could undo what another part of the
// process set up; an init of the library's own holds it for the process.
namespace CurlGlobal {

// True when libcurl is ready for handles (curl_global_init succeeded).
bool EnsureInitialised();

} // namespace CurlGlobal
