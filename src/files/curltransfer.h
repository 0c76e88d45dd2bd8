#pragma once

#include <QString>

#include "net/curlhandles.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>

// The pieces of a libcurl transfer that every FTP operation of the library
// shares: the handle, the protocol fence, the upload source and the run.
namespace CurlTransfer {

using Easy = CurlHandles::Easy;
using List = CurlHandles::List;

// A new handle, or nothing (logged at level 2), with what every session of
// the library holds to: data connections go only to the control
// connection's address (a PASV reply that names another one is not
// followed), and libcurl leaves the process's signal handlers alone (the
// host, or another thread's libcurl call, owns them).
Easy MakeHandle();

// The server's replies as they arrive: the latest reply's text and code,
// and a bound on the size of one reply (a banner or any multi-line reply):
// past kReplyLimit bytes the transfer fails (CURLE_WRITE_ERROR) instead of
// reading on. libcurl keeps only the line it is reading, so memory stays
// bounded either way; the bound ends a peer that talks without end. The
// code is that of the last reply before the session's QUIT (libcurl's
// CURLINFO_RESPONSE_CODE would be the QUIT's own when the transfer closes
// its connection).
struct Replies
{
    static constexpr qint64 kReplyLimit = 64 * 1024;

    QString lastText;        // "550 No such file." gives "No such file."
    long lastCode = 0;       // 550
    qint64 currentBytes = 0; // of the reply being read
    bool overLimit = false;
    // Memory for a reply line could not be had: the transfer was ended in
    // the callback, and Perform throws std::bad_alloc once out of libcurl
    // (an exception must never unwind through libcurl, whose handles it
    // would leave half cleaned up, their sockets open).
    bool outOfMemory = false;
    // Once the session's QUIT has gone out, the transfer's outcome is
    // settled; only the QUIT's answer is still to come.
    std::atomic<bool> quitSent{false};
    std::chrono::steady_clock::time_point quitSentAt;
};
void WatchReplies(CURL* handle, Replies* replies);

// Holds the transfer and any redirect to the protocols named ("ftp,ftps");
// false when libcurl does not take the restriction.
bool RestrictProtocols(CURL* handle, const char* protocols);

// An upload of size bytes that read delivers from source.
void SetUploadSource(CURL* handle, curl_read_callback read, void* source, curl_off_t size);

// What one transfer ended with.
struct Outcome
{
    CURLcode result = CURLE_OK;
    long ftpCode = 0;  // the last FTP reply code, for the log only
    QString errorText; // libcurl's own words on a failure, without passwords
};

// Throws std::bad_alloc when a reply line could not be held (replies).
Outcome Perform(CURL* handle, const Replies& replies);

} // namespace CurlTransfer
