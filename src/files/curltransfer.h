#pragma once

#include <QString>

#include <curl/curl.h>

#include <memory>

// The pieces of a libcurl transfer that every FTP operation of the library
// shares: the handle, the protocol fence, the upload source and the run.
namespace CurlTransfer {

struct EasyCleanup
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct ListFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListFree>;

// A new handle, or nothing (logged at level 2).
Easy MakeHandle();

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

Outcome Perform(CURL* handle);

} // namespace CurlTransfer
