/*
 * Builds exact UTC times and altered texts for the tests of stored records.
 */
#include "core/tests/record_test_support.hpp"

#include <gtest/gtest.h>

namespace tarnwick::core::record_testing {

UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns) {
    using namespace std::chrono;
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) +
           seconds(s) + nanoseconds(ns);
}

std::string with(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The failed check above does not stop the function, and replace() throws when given npos, so
    // the text goes back unchanged.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace tarnwick::core::record_testing
