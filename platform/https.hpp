// HTTPS GET over libcurl with the system's certificate store, a time limit for the whole
// exchange and a cap on the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

struct HttpsGet {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::chrono::milliseconds time_limit{8000};
    std::uint64_t largest_body = 10 * 1024 * 1024;
    // Certificates to trust in place of the system's store (the tests' own authority).
    std::optional<std::filesystem::path> ca_file;
    // A longer body is an error, or with this set its first `largest_body` bytes are the answer,
    // for a reader that judges what it got.
    bool cut_at_largest_body = false;
};

// The body of a 2xx answer, or the client's error text. Only HTTPS is spoken, redirects
// included (at most five of them).
std::expected<std::string, std::string> https_get(const HttpsGet& request);

}  // namespace tarnwick::platform
