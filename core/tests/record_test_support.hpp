// Helpers shared by the tests of the stored records.
#pragma once

#include <string>
#include <string_view>

#include "core/date_time.hpp"

namespace tarnwick::core::record_testing {

UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0);

// The text with its first `from` replaced by `to`; a `from` not found fails the test.
std::string with(std::string text, std::string_view from, std::string_view to);

// "read", or the error's text.
template <typename Result>
std::string error_of(const Result& result) {
    return result ? std::string("read") : result.error().text();
}

}  // namespace tarnwick::core::record_testing
