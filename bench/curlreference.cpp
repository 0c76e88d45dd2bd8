/*
 * Sends one JSON POST through libcurl's easy interface and blocks until the transfer ends. Post
 * sets up the handle and header list, and the write callback appends each piece of the body to the
 * caller's string as it arrives. Both libcurl objects have owners that free them on every return
 * path.
 */
#include "curlreference.h"

#include <curl/curl.h>

#include <memory>

namespace CurlReference {

namespace {

size_t appendAnswer(char* data, size_t size, size_t count, void* answer)
{
    static_cast<std::string*>(answer)->append(data, size * count);
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

struct EasyCleanup
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct ListCleanup
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

long Post(const std::string& url, const std::string& body, const std::string& token, std::string& answer)
{
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle)
        return -1;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json;charset=utf-8");
    headers = curl_slist_append(headers, ("Token: " + token).c_str());
    const std::unique_ptr<curl_slist, ListCleanup> headerList(headers);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only this pointer, so body must stay unchanged until the transfer ends.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, appendAnswer);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 60L);
    // An HTTP error such as 404 still counts as a completed transfer and returns its status.
    if (curl_easy_perform(handle.get()) != CURLE_OK)
        return -1;
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace CurlReference
