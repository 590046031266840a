/*
 * Parses a date-time from left to right with a cursor, then checks the ranges, and turns the
 * fields into one count of seconds from which the offset is subtracted. The other direction splits
 * a UTC time into day and clock and writes the digits into a buffer of 20 characters. Parsing
 * reports what is wrong as text, whereas writing cannot fail and asserts a four-digit year.
 */
#include "core/date_time.hpp"

#include <cassert>
#include <cstdint>
#include <limits>

namespace tarnwick::core {

namespace {

constexpr std::string_view premature_end = "premature end of input";
constexpr std::string_view invalid_characters = "input contains invalid characters";
constexpr std::string_view out_of_range = "input is out of range";

// Both readers return false on failure, so they can be chained with &&; the chain stops at the
// first failure, and `problem` then holds its reason.
struct DateTimeCursor {
    std::string_view text;
    std::size_t pos = 0;
    std::string_view problem;

    bool fail(std::string_view why) {
        problem = why;
        return false;
    }
    // Takes exactly `count` digits, with no sign or blank: "06" gives 0 and then 0 * 10 + 6 = 6.
    // The callers ask for four at most, so the int cannot overflow.
    bool digits(std::size_t count, int& out) {
        out = 0;
        for (std::size_t i = 0; i < count; ++i, ++pos) {
            if (pos >= text.size()) return fail(premature_end);
            const char c = text[pos];
            if (c < '0' || c > '9') return fail(invalid_characters);
            out = out * 10 + (c - '0');
        }
        return true;
    }
    // `accepted` is a set of which one character must come next, not a text to match: "Tt " takes
    // a T, a t or a blank.
    bool expect(std::string_view accepted) {
        if (pos >= text.size()) return fail(premature_end);
        if (accepted.find(text[pos]) == std::string_view::npos) return fail(invalid_characters);
        ++pos;
        return true;
    }
};

}  // namespace

std::expected<UtcTime, std::string> parse_rfc3339_date_time(std::string_view text) {
    using namespace std::chrono;
    DateTimeCursor at{text, 0, {}};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool read = at.digits(4, year) && at.expect("-") && at.digits(2, month) &&
                      at.expect("-") && at.digits(2, day) && at.expect("Tt ") &&
                      at.digits(2, hour) && at.expect(":") && at.digits(2, minute) &&
                      at.expect(":") && at.digits(2, second);
    if (!read) return std::unexpected(std::string(at.problem));

    std::int64_t fraction_ns = 0;
    if (at.pos < text.size() && text[at.pos] == '.') {
        ++at.pos;
        std::size_t count = 0;
        while (at.pos < text.size() && text[at.pos] >= '0' && text[at.pos] <= '9') {
            // Digits after the ninth are read and counted but dropped, so the fraction is cut and
            // not rounded. For ".75" the value is 75 with a count of 2, and the loop below
            // multiplies by ten seven times to give 750000000 ns.
            if (count < 9) fraction_ns = fraction_ns * 10 + (text[at.pos] - '0');
            ++count;
            ++at.pos;
        }
        // A dot must be followed by at least one digit.
        if (count == 0) {
            return std::unexpected(
                std::string(at.pos >= text.size() ? premature_end : invalid_characters));
        }
        for (; count < 9; ++count)
            fraction_ns *= 10;
    }

    int offset_seconds = 0;
    if (at.pos >= text.size()) return std::unexpected(std::string(premature_end));
    const char zone = text[at.pos];
    if (zone == 'Z' || zone == 'z') {
        ++at.pos;
    } else if (zone == '+' || zone == '-') {
        ++at.pos;
        int offset_hour = 0, offset_minute = 0;
        if (!at.digits(2, offset_hour) || !at.expect(":") || !at.digits(2, offset_minute)) {
            return std::unexpected(std::string(at.problem));
        }
        if (offset_hour > 23 || offset_minute > 59) {
            return std::unexpected(std::string(out_of_range));
        }
        // Positive east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
        offset_seconds = (offset_hour * 60 + offset_minute) * 60 * (zone == '-' ? -1 : 1);
    } else {
        return std::unexpected(std::string(invalid_characters));
    }
    if (at.pos != text.size()) return std::unexpected(std::string("trailing input"));

    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(day)};
    // date.ok() refuses days such as 30 February. Second 60 is let through for leap seconds and
    // counts as the next minute: 23:59:60 becomes 00:00:00 of the following day.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::unexpected(std::string(out_of_range));
    }
    // The offset is subtracted to get from local time to UTC: 10:30:00 at +02:00 is 37800 - 7200 =
    // 30600 seconds into the day, or 08:30:00.
    const std::int64_t seconds_since_epoch =
        static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 + hour * 3600 +
        minute * 60 + second - offset_seconds;
    // The time is held in nanoseconds: about 1678 to 2262.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    // Checked before the conversion to nanoseconds, which would overflow. The limit is 9223372035
    // seconds, one below the largest whole number that fits, so that a fraction can still be
    // added.
    if (seconds_since_epoch < -limit || seconds_since_epoch > limit) {
        return std::unexpected(std::string(out_of_range));
    }
    return UtcTime(std::chrono::seconds(seconds_since_epoch)) + nanoseconds(fraction_ns);
}

namespace detail {

// The times held all have four-digit years: nanoseconds since 1970 reach from 1677 to 2262.
std::array<char, 20> date_time_characters(UtcTime time) {
    using namespace std::chrono;
    // floor and not a cast, which would round towards zero: half a second before 1970 must give
    // 23:59:59 of 31 December 1969, not midnight of 1 January.
    const auto whole = floor<seconds>(time);
    const auto day_start = floor<days>(whole);
    const year_month_day date{day_start};
    assert(static_cast<int>(date.year()) >= 1000 && static_cast<int>(date.year()) <= 9999);
    const hh_mm_ss clock{whole - day_start};
    // Not initialised, because the lines below fill all 20 places. There is no terminating zero,
    // so users must pass the length along.
    std::array<char, 20> out;
    // Writes from the last digit to the first and pads with zeros: value 6 with width 2 gives
    // "06". Digits beyond the width would be lost.
    const auto put = [&](std::size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, static_cast<int>(date.year()), 4);
    out[4] = '-';
    put(5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
    out[7] = '-';
    put(8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    out[10] = 'T';
    put(11, static_cast<int>(clock.hours().count()), 2);
    out[13] = ':';
    put(14, static_cast<int>(clock.minutes().count()), 2);
    out[16] = ':';
    put(17, static_cast<int>(clock.seconds().count()), 2);
    out[19] = 'Z';
    return out;
}

}  // namespace detail

std::string format_date_time_utc(UtcTime time) {
    const auto characters = detail::date_time_characters(time);
    return std::string(characters.data(), characters.size());
}

}  // namespace tarnwick::core
