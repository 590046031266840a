/*
 * Checks reading of RFC 3339 date-times and writing them back. Reading is table-driven: a row
 * holds either the UTC time expected or the exact error text, and the presence of the time picks
 * which is compared. Writing is checked on both sides of 1970.
 */
#include "core/date_time.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/tests/record_test_support.hpp"

namespace tarnwick::core {
namespace {

using namespace record_testing;

TEST(DateTimes, ReadsRfc3339IntoUtc) {
    struct Case {
        std::string_view text;
        std::optional<UtcTime> time;
        std::string_view problem;
    };
    // Offsets are subtracted: 10:30 at +02:00 and 03:00 at -05:30 are both 08:30 UTC. Fraction
    // digits beyond nanoseconds are cut, so .123456789123 keeps 123456789. 2024 is a leap year and
    // 2023 is not, which is why 29 February passes once and fails once.
    const Case cases[] = {
        {"2025-06-01T10:30:00.750+02:00", utc(2025, 6, 1, 8, 30, 0, 750'000'000), ""},
        {"2025-06-01t08:30:00Z", utc(2025, 6, 1, 8, 30, 0), ""},
        {"2025-06-01 08:30:00z", utc(2025, 6, 1, 8, 30, 0), ""},
        {"2025-06-01T03:00:00.123456789123-05:30", utc(2025, 6, 1, 8, 30, 0, 123'456'789), ""},
        {"2024-02-29T23:59:59Z", utc(2024, 2, 29, 23, 59, 59), ""},
        {"2024-02-30T00:00:00Z", std::nullopt, "input is out of range"},
        {"2023-02-29T00:00:00Z", std::nullopt, "input is out of range"},
        {"2025-13-01T00:00:00Z", std::nullopt, "input is out of range"},
        {"2025-06-01T24:00:00Z", std::nullopt, "input is out of range"},
        {"2025-06-01T08:30:00+24:00", std::nullopt, "input is out of range"},
        {"1500-01-01T00:00:00Z", std::nullopt, "input is out of range"},
        {"2025-06-01T08:30:00", std::nullopt, "premature end of input"},
        {"2025-06-01", std::nullopt, "premature end of input"},
        {"2025-06-01T08:30:00+0200", std::nullopt, "input contains invalid characters"},
        {"2025-06-01T08:30:00.Z", std::nullopt, "input contains invalid characters"},
        {"2025-6-01T08:30:00Z", std::nullopt, "input contains invalid characters"},
        {"2025-06-01T08:30:00Z ", std::nullopt, "trailing input"},
        {"yesterday", std::nullopt, "input contains invalid characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_rfc3339_date_time(c.text);
        if (c.time) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, *c.time);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.problem);
        }
    }
}

TEST(DateTimes, WritesWholeSecondsDroppingTheFraction) {
    EXPECT_EQ(format_date_time_utc(utc(2025, 6, 1, 8, 30, 0, 999'999'999)), "2025-06-01T08:30:00Z");
    // Half a second before 1970 is -0.5 s; cutting towards zero would give 1970-01-01T00:00:00Z,
    // so the seconds must be rounded down.
    EXPECT_EQ(format_date_time_utc(utc(1969, 12, 31, 23, 59, 59, 500'000'000)),
              "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tarnwick::core
