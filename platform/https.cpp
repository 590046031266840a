/*
 * Fetches one HTTPS address with libcurl, blocking the caller, and gives the body or a sentence
 * saying why there is none. Curl pushes the answer piece by piece through take_body into a
 * BodySink on https_get's stack. The sink's flags later tell a stop at the size limit from a real
 * transfer failure.
 */
#include "platform/https.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace tarnwick::platform {
namespace {

struct BodySink {
    std::string body;
    std::uint64_t largest = 0;
    bool cut = false;
    bool too_large = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    if (sink.body.size() + bytes > sink.largest) {
        sink.too_large = true;
        // With largest 10, 8 bytes held and 5 arriving, this keeps 2. The subtraction cannot wrap,
        // since body never grows past largest.
        if (sink.cut) sink.body.append(data, sink.largest - sink.body.size());
        return 0;  // makes curl stop with a write error
    }
    sink.body.append(data, bytes);
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::expected<std::string, std::string> https_get(const HttpsGet& request) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("the HTTPS client could not start");
    CURL* handle = curl.get();

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const auto& header : request.headers) {
        // Append takes the old head (null on the first pass, which starts a list) and returns the
        // head to own from then on. Curl does not copy the list, so it must outlive the transfer.
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    }
    BodySink sink{{}, request.largest_body, request.cut_at_largest_body, false};
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
    // Threads other than the main one call this: no alarm signals for name lookups.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    if (!request.cut_at_largest_body) {
        // Lets curl refuse early when the server announces its size; in cut mode this would fail a
        // request that should be shortened.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.largest_body));
    }
    if (request.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());

    const CURLcode result = curl_easy_perform(handle);
    // Must precede the general check, or the stop made by take_body would be reported as a write
    // error.
    if (!request.cut_at_largest_body && (sink.too_large || result == CURLE_FILESIZE_EXCEEDED)) {
        return std::unexpected(
            fmt::format("the answer is larger than {} bytes", request.largest_body));
    }
    // A write error with too_large set is the expected end of a cut body, so it passes.
    if (result != CURLE_OK && !sink.too_large) {
        return std::unexpected(error_buffer[0] ? std::string(error_buffer)
                                               : std::string(curl_easy_strerror(result)));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // After redirects this is the last answer's status.
    if (status < 200 || status > 299) return std::unexpected(fmt::format("HTTP status {}", status));
    return std::move(sink.body);
}

}  // namespace tarnwick::platform
