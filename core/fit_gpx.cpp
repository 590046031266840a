// A watch's activities and courses read from FIT files and written as GPX.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/fit.hpp"
#include "core/fit_detail.hpp"
#include "core/huge_pages.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

using namespace std::string_view_literals;

constexpr std::string_view gpx_namespace = "http://www.topografix.com/GPX/1/1";

// Empty both when the message lacks the field and when fit_value_as_number finds no number in it,
// so callers need one test for the two cases.
std::optional<std::int64_t> number_field(const FitMessage& message, std::uint8_t number) {
    const FitValue* value = find_fit_field(message, number);
    if (value == nullptr) return std::nullopt;
    return fit_value_as_number(*value);
}

// Null when the field is absent and also when it holds something other than text. The string is
// not copied: the pointer leads into the message's own value, so the message must outlive it.
const std::string* text_field(const FitMessage& message, std::uint8_t number) {
    const FitValue* value = find_fit_field(message, number);
    if (value == nullptr) return nullptr;
    return std::get_if<std::string>(value);
}

// The first message of each kind the conversions look at, decoded as the read passes them.
struct FirstMessages {
    std::optional<FitMessage> file_id;
    std::optional<FitMessage> course;
    std::optional<FitMessage> session;
    std::optional<FitMessage> sport;

    // Called for each message in file order. The slot for the message's kind is filled once, so
    // with two sessions in a file the first one counts and the second is not even decoded.
    void offer(const RawFitMessage& message) {
        std::optional<FitMessage>* slot = nullptr;
        switch (message.global_message()) {
            case global_file_id:
                slot = &file_id;
                break;
            case global_course:
                slot = &course;
                break;
            case global_session:
                slot = &session;
                break;
            case global_sport:
                slot = &sport;
                break;
            default:
                return;
        }
        // emplace makes the slot full before decoding starts, which is what turns away later
        // messages of the same kind.
        if (!*slot) decode_fit_message(message, slot->emplace());
    }

    // A file without a file_id message, or whose file_id lacks field 0, matches no type, so both
    // conversions answer it with an empty result and not with an error.
    bool file_type_is(std::int64_t type) const {
        if (!file_id) return false;
        const auto found = number_field(*file_id, 0);
        return found && *found == type;
    }
};

// Fields 0 and 1 are latitude and longitude in semicircles, where 2^31 stands for 180 degrees:
// 1073741824 becomes 90. A position needs both.
std::optional<Position> record_position(const RawFitMessage& record) {
    const auto lat = number_field(record, 0);
    if (!lat) return std::nullopt;
    const auto lon = number_field(record, 1);
    if (!lon) return std::nullopt;
    const Position position{static_cast<double>(*lat) * degrees_per_semicircle,
                            static_cast<double>(*lon) * degrees_per_semicircle};
    // A 32-bit latitude can express up to 180 degrees either way, so values past the pole do occur
    // as numbers and are treated as no position at all.
    if (std::abs(position.lat) > 90 || std::abs(position.lon) > 180) return std::nullopt;
    return position;
}

// In an activity, exactly 0, 0 counts as a missing position. Courses call record_position directly
// and keep such a point.
std::optional<Position> activity_position(const RawFitMessage& record) {
    auto position = record_position(record);
    if (position && position->lat == 0 && position->lon == 0) return std::nullopt;
    return position;
}

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t earliest_unix_time = -62135596800;
constexpr std::int64_t latest_unix_time = 253402300799;

// The epoch is subtracted from the limits and not added to the input, so the sum on the last line
// is worked out only once it is known to fit. Times that pass have years 1 to 9999, the range
// append_fit_time writes in four digits.
std::optional<std::chrono::sys_seconds> time_of_fit_time(std::int64_t fit_time) {
    if (fit_time > latest_unix_time - fit_epoch_unix ||
        fit_time < earliest_unix_time - fit_epoch_unix)
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(fit_time + fit_epoch_unix));
}

// Used when the watch gives no name of its own for the sport. A missing number and one outside the
// list both become "Activity". The views are of literals, so they stay valid without an owner.
std::string_view sport_name(std::optional<std::int64_t> sport) {
    if (!sport) return "Activity";
    switch (*sport) {
        case 1:
            return "Running";
        case 2:
            return "Cycling";
        case 3:
            return "Transition";
        case 4:
            return "Fitness equipment";
        case 5:
            return "Swimming";
        case 10:
            return "Training";
        case 11:
            return "Walking";
        case 13:
            return "Skiing";
        case 15:
            return "Rowing";
        case 16:
            return "Mountaineering";
        case 17:
            return "Hiking";
        case 19:
            return "Paddling";
        case 30:
            return "Inline skating";
        case 37:
            return "Stand up paddle";
        case 38:
            return "Surfing";
        case 41:
            return "Kayaking";
        default:
            return "Activity";
    }
}

// The text "00" to "99" laid end to end at compile time, the pair for n starting at index 2n: 47
// is found at 94 and 95.
constexpr std::array<char, 200> two_digits = [] {
    std::array<char, 200> digits{};
    for (int i = 0; i < 100; ++i) {
        digits[2 * i] = static_cast<char>('0' + i / 10);
        digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return digits;
}();

// The last `width` digits of the value, with leading zeros.
char* write_zero_padded(char* out, std::uint64_t value, int width) {
    // Filled from the right, two digits a step: 1234567 in width 7 puts 67 at offset 5, 45 at 3
    // and 23 at 1. Higher digits that do not fit the width are dropped.
    int i = width;
    for (; i >= 2; i -= 2) {
        std::memcpy(out + i - 2, &two_digits[2 * (value % 100)], 2);
        value /= 100;
    }
    // An odd width leaves one place at the front, here the 1 of 1234567.
    if (i == 1) out[0] = static_cast<char>('0' + value % 10);
    return out + width;
}

// "%Y-%m-%dT%H:%M:%SZ" for the years 0 to 9999, which take four digits.
constexpr std::size_t fit_time_size = 20;

void append_fit_time(std::string& out, std::chrono::sys_seconds time) {
    // floor, unlike a truncating cast, goes to the earlier midnight for times before 1970 as well.
    // One second before 1970 gives 1969-12-31 and a clock of 23:59:59, not a negative one.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    const int year = static_cast<int>(date.year());
    // format_fit_time takes any time, so years outside four digits can arrive here. They would
    // overrun the fixed buffer below and take the slower formatter.
    if (year < 0 || year > 9999) {
        fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year,
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
        return;
    }
    // Filled exactly: 14 digits and 6 separators. There is no closing zero, so the text is
    // appended by its end pointer.
    char text[fit_time_size];
    char* end = write_zero_padded(text, static_cast<std::uint64_t>(year), 4);
    *end++ = '-';
    end = write_zero_padded(end, static_cast<unsigned>(date.month()), 2);
    *end++ = '-';
    end = write_zero_padded(end, static_cast<unsigned>(date.day()), 2);
    *end++ = 'T';
    end = write_zero_padded(end, static_cast<std::uint64_t>(clock.hours().count()), 2);
    *end++ = ':';
    end = write_zero_padded(end, static_cast<std::uint64_t>(clock.minutes().count()), 2);
    *end++ = ':';
    end = write_zero_padded(end, static_cast<std::uint64_t>(clock.seconds().count()), 2);
    *end++ = 'Z';
    out.append(text, end);
}

// Indexed by the number of decimals, which therefore must lie between 0 and 7.
constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The value to `decimals` places (at most 7), halves away from zero, worked out exactly from the
// double's binary value: the decimal formatter would take ties to even.
void append_fixed(std::string& out, double value, int decimals) {
    const double magnitude = std::abs(value);
    // Not-a-number takes this way out too. From 2^53 on the shift worked out below would turn
    // negative: 2^53 itself has the biased exponent 1076, giving -1.
    if (!std::isfinite(value) || magnitude >= 9007199254740992.0) {
        // Infinite, or a whole number: nothing to round.
        fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
        return;
    }
    // magnitude = mantissa × 2^-shift, mantissa < 2^53, shift ≥ 0 since magnitude < 2^53.
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    // The sign bit is already clear because the bits come from the magnitude, so the shift leaves
    // just the exponent.
    const auto biased_exponent = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // subnormal
    if (biased_exponent != 0) {
        // Normal numbers leave out their leading 1 bit, so it is put back. For 1.0 the mantissa
        // becomes 2^52 and the shift 1075 - 1023 = 52.
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased_exponent;
    }
    // The product can reach almost 2^77, more than 64 bits hold, and staying in integers keeps it
    // exact.
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(mantissa) * powers_of_ten[decimals];
    unsigned __int128 units = 0;
    // Taken apart because the half-unit test below shifts by shift - 1, which is undefined for a
    // shift of 0.
    if (shift == 0) {
        units = scaled;
    } else if (shift < 127) {
        const unsigned __int128 one = 1;
        units = scaled >> shift;
        const unsigned __int128 rest = scaled & ((one << shift) - 1);
        // The bits shifted out are compared with exactly half a unit, and a tie goes up. For 0.25
        // to one place, scaled is 10 × 2^52 and the shift 54: units is 2, rest is 2^53, equal to
        // the half, so the result is 0.3.
        if (rest >= (one << (shift - 1))) ++units;
    }
    // else scaled < 2^77 is far below half a unit.
    std::uint64_t whole = 0;
    std::uint64_t part = 0;
    if (units >> 64 == 0) {
        // Positions and heights: the 64-bit division is many times faster.
        whole = static_cast<std::uint64_t>(units) / powers_of_ten[decimals];
        part = static_cast<std::uint64_t>(units) % powers_of_ten[decimals];
    } else {
        whole = static_cast<std::uint64_t>(units / powers_of_ten[decimals]);
        part = static_cast<std::uint64_t>(units % powers_of_ten[decimals]);
    }
    // A sign, at most 16 digits (whole < 2^53 + 1), a point and at most 7 decimals.
    char text[32];
    char* end = text;
    // The sign depends on the rounded result, so -0.00000001 to 7 places comes out as 0.0000000
    // without a minus.
    if (value < 0 && units != 0) *end++ = '-';
    end = std::to_chars(end, std::end(text), whole).ptr;
    if (decimals > 0) {
        *end++ = '.';
        // The padding keeps the part's leading zeros: 5.0000012 has the part 12, which must be
        // written as 0000012.
        end = write_zero_padded(end, part, decimals);
    }
    out.append(text, end);
}

// Leaves the gpx element open; gpx_tail closes it. The creator is escaped because it stands inside
// a quoted attribute.
void append_gpx_head(std::string& out, std::string_view creator) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"";
    out += gpx_namespace;
    out += "\" creator=\"";
    out += escape_fit_gpx_text(creator);
    out += "\" version=\"1.1\">\n";
}

// Stops after the last attribute's quote with the tag still open. A course then adds "/>", an
// activity ">" followed by the point's children. Seven decimals are about a centimetre on the
// ground.
void append_trkpt_start(std::string& out, double lat, double lon) {
    out += "<trkpt lat=\""sv;
    append_fixed(out, lat, 7);
    out += "\" lon=\""sv;
    append_fixed(out, lon, 7);
    out += '"';
}

// Closes, innermost first, the trkseg and trk the two conversions open themselves and the gpx from
// append_gpx_head.
constexpr std::string_view gpx_tail = "</trkseg>\n</trk>\n</gpx>\n";

}  // namespace

// An error means the bytes could not be read as FIT. An empty optional means they could, but hold
// no activity with at least two positions.
std::expected<std::optional<FitActivity>, FitError> read_fit_activity(
    std::span<const std::uint8_t> bytes) {
    // A first pass checks the file and counts the points, so that a long activity's points are
    // written once into room made for them, never copied as the list grows.
    FirstMessages first;
    std::size_t point_count = 0;
    auto read = read_fit_messages(bytes, [&](const RawFitMessage& message) {
        first.offer(message);
        // The same test as in the second pass, so the count equals the number of points added
        // there and the reserved room is neither exceeded nor left over.
        if (message.global_message() == global_record && activity_position(message)) ++point_count;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!first.file_type_is(file_type_activity) || point_count < 2) return std::nullopt;

    FitActivity activity;
    activity.points.reserve(point_count);
    // Has to follow the reserve, since the advice concerns the memory just allocated, and come
    // before the points are written into it.
    detail::advise_huge_pages(activity.points);
    read = read_fit_messages(
        bytes,
        [&](const RawFitMessage& message) {
            if (message.global_message() != global_record) return;
            const auto position = activity_position(message);
            if (!position) return;
            FitActivityPoint& point = activity.points.emplace_back();
            point.lat = position->lat;
            point.lon = position->lon;
            // Field 78 is preferred and field 2 is the fallback. Both hold fifths of a metre
            // counted from 500 m below zero, so 2600 reads as 2600 / 5 - 500 = 20 m.
            auto height = number_field(message, 78);  // enhanced_altitude
            if (!height) height = number_field(message, 2);
            if (height) point.height = static_cast<double>(*height) / 5.0 - 500.0;
            // A record without a usable timestamp still yields a point, just one without a time.
            if (const auto stamp = number_field(message, field_timestamp))
                point.time = time_of_fit_time(*stamp);
        },
        CrcCheck::skip);
    if (!read) return std::unexpected(std::move(read.error()));

    // The session's sport wins, and the separate sport message fills in only if the session gives
    // none.
    if (first.session) activity.sport = number_field(*first.session, 5);
    if (!activity.sport && first.sport) activity.sport = number_field(*first.sport, 0);

    // A name stored in the sport message goes before the built-in one for the sport number.
    const std::string* name = first.sport ? text_field(*first.sport, 3) : nullptr;
    activity.name = name != nullptr ? *name : std::string(sport_name(activity.sport));

    if (first.session) {
        if (const auto start = number_field(*first.session, 2))
            activity.start = time_of_fit_time(*start);
    }
    // Reached when there is no session and also when its start is absent or out of range. The
    // first point that has a time then decides.
    if (!activity.start) {
        for (const FitActivityPoint& point : activity.points) {
            if (point.time) {
                activity.start = point.time;
                break;
            }
        }
    }
    return activity;
}

// One pass is enough here, since each point is just a position. The file type is checked after the
// pass, so positions are gathered before it is known whether they will be used.
std::expected<std::optional<std::string>, FitError> fit_course_to_gpx(
    std::span<const std::uint8_t> bytes) {
    FirstMessages first;
    std::vector<Position> positions;
    auto read = read_fit_messages(bytes, [&](const RawFitMessage& message) {
        first.offer(message);
        if (message.global_message() != global_record) return;
        if (const auto position = record_position(message)) positions.push_back(*position);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!first.file_type_is(file_type_course) || positions.size() < 2) return std::nullopt;

    const std::string* name = first.course ? text_field(*first.course, 5) : nullptr;

    std::string gpx;
    append_gpx_head(gpx, "Garmin watch course");
    gpx += "<trk><name>";
    gpx += escape_fit_gpx_text(name != nullptr ? std::string_view(*name) : "Course");
    gpx += "</name>\n<trkseg>\n";
    // A position's line is at most 46 bytes: <trkpt lat="-90.0000000" lon="-180.0000000"/>
    gpx.reserve(gpx.size() + positions.size() * 46 + gpx_tail.size());
    // Comes after the reserve, so that the advice covers the buffer the points are written into.
    detail::advise_huge_pages(gpx);
    for (const Position& position : positions) {
        append_trkpt_start(gpx, position.lat, position.lon);
        gpx += "/>\n"sv;
    }
    gpx += gpx_tail;
    return gpx;
}

// Errors and empty results of read_fit_activity are handed on unchanged; the GPX text is built
// only from a complete activity.
std::expected<std::optional<std::string>, FitError> fit_activity_to_gpx(
    std::span<const std::uint8_t> bytes, std::string_view creator) {
    auto read = read_fit_activity(bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::nullopt;
    // A reference into the result held above, which lives until the function returns, so the
    // points are not copied.
    const FitActivity& activity = **read;

    std::string gpx;
    append_gpx_head(gpx, creator);
    if (activity.start) {
        gpx += "<metadata><time>";
        append_fit_time(gpx, *activity.start);
        gpx += "</time></metadata>\n";
    }
    // Escaped once for two uses: the track's name and its type carry the same text.
    const std::string name = escape_fit_gpx_text(activity.name);
    gpx += "<trk><name>";
    gpx += name;
    gpx += "</name><type>";
    gpx += name;
    gpx += "</type>\n<trkseg>\n";
    // A point's line is at most 119 bytes: latitude and longitude take at most 11 and 12, a
    // height 22 (|height| < 2^61), a time 20 (the years 1 to 9999), and the markup 54.
    constexpr std::size_t longest_point_line = 119;
    gpx.reserve(gpx.size() + activity.points.size() * longest_point_line + gpx_tail.size());
    detail::advise_huge_pages(gpx);
    for (const FitActivityPoint& point : activity.points) {
        append_trkpt_start(gpx, point.lat, point.lon);
        gpx += '>';
        // The GPX schema fixes the order of a point's children, ele before time. Either is left
        // out when the point lacks it.
        if (point.height) {
            gpx += "<ele>"sv;
            append_fixed(gpx, *point.height, 1);
            gpx += "</ele>"sv;
        }
        if (point.time) {
            gpx += "<time>"sv;
            append_fit_time(gpx, *point.time);
            gpx += "</time>"sv;
        }
        gpx += "</trkpt>\n"sv;
    }
    gpx += gpx_tail;
    return gpx;
}

std::string format_fit_time(std::chrono::sys_seconds time) {
    std::string text;
    text.reserve(fit_time_size);
    append_fit_time(text, time);
    return text;
}

// Serves both element text and double-quoted attributes, which is why the double quote is escaped
// and the apostrophe can pass as it is.
std::string escape_fit_gpx_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const utf8::Step step = utf8::read(text, position);
        position += step.length;
        const char32_t character = step.character;
        switch (character) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            // The three control characters XML 1.0 allows. They must be let through here, before
            // the test below drops everything under 0x20.
            case '\t':
            case '\n':
            case '\r':
                out += static_cast<char>(character);
                continue;
            default:
                break;
        }
        // Names come from outside files; a character XML cannot hold would leave a GPX file that
        // no reader takes.
        if (character < 0x20 || character == 0xFFFE || character == 0xFFFF) continue;
        utf8::append(out, character);
    }
    return out;
}

}  // namespace tarnwick::core
