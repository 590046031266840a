/*
 * Builds and takes apart route names, working on text alone and keeping no state between calls.
 * Version questions all go through one parser, which returns the whole name as version 1 whenever
 * the suffix does not fit, so comparisons need no error path. File names pass through the same
 * cleaning as GPS names before they are fitted to a byte limit. Part names are written by one
 * function and read back by another, so their format must change in both together.
 */
#include "core/route_names.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

namespace {

bool all_ascii_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!is_ascii_digit(c)) return false;
    return true;
}

template <typename Number>
std::optional<Number> parse_decimal(std::string_view digits) {
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for the type reports an error, and a stop before the last character means
    // something other than digits followed; both give none.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

RouteNameVersion parse_route_name_version(std::string_view name) {
    const RouteNameVersion whole{std::string(name), 1};
    std::size_t digits_begin = name.size();
    while (digits_begin > 0 && is_ascii_digit(name[digits_begin - 1]))
        --digits_begin;
    // The zero check also keeps the subtraction below from wrapping.
    if (digits_begin == name.size() || digits_begin == 0) return whole;
    // The suffix is " v" and the digits, with at least one character before the blank. The
    // characters checked are ASCII, so byte positions stand for character positions here.
    const std::size_t v_at = digits_begin - 1;
    // For "Alps v12" the digits begin at 6 and v_at is 5, so the base is the first 4 bytes,
    // "Alps". " v2" has v_at 1 and stays whole, as its base would be empty.
    if (v_at < 2 || name[v_at] != 'v' || name[v_at - 1] != ' ') return whole;
    const auto version = parse_decimal<std::int64_t>(name.substr(digits_begin));
    if (!version || *version < 2) return whole;
    return {std::string(name.substr(0, v_at - 1)), *version};
}

std::string route_name_base(std::string_view name) {
    return parse_route_name_version(name).base;
}

std::int64_t route_name_version(std::string_view name) {
    return parse_route_name_version(name).version;
}

bool is_newer_route_version(std::string_view name, std::string_view other) {
    const RouteNameVersion mine = parse_route_name_version(name);
    const RouteNameVersion theirs = parse_route_name_version(other);
    // An unsuffixed name counts as version 1, so "Alps v2" is newer than "Alps", but not than
    // "Alps v1", whose base is the whole name.
    return mine.base == theirs.base && mine.version > theirs.version;
}

std::string make_unique_name(std::string_view name,
                             const std::set<std::string, std::less<>>& taken) {
    if (!taken.contains(name)) return std::string(name);
    // The loop ends because the set is finite. "Alps 2" has no " v", so the version parser still
    // reads it as version 1.
    for (std::uint64_t number = 2;; ++number) {
        std::string candidate = fmt::format("{} {}", name, number);
        if (!taken.contains(candidate)) return candidate;
    }
}

std::string clean_gpx_name(std::string_view name, std::string_view default_name) {
    const std::string replaced = replace_unsafe_name_characters_with_underscore(name);
    // This is a view into `replaced`, which must outlive it.
    const std::string_view trimmed = trim_white_space(replaced);
    if (trimmed.empty()) return std::string(default_name);
    return std::string(keep_first_graphemes(trimmed, 80));
}

std::string route_file_name(std::string_view route_name) {
    return fit_file_name("", clean_gpx_name(route_name, "Route"), ".gpx",
                         gps_part_file_extra_bytes);
}

std::string stamped_route_file_name(std::string_view name, std::string_view stamp,
                                    std::string_view added) {
    constexpr std::size_t most_name_graphemes = 80;
    // Dropping the 4 clusters of ".gpx" leaves the name as cleaned and already cut to fit.
    const auto cleaned = [](std::string_view text) {
        return std::string(drop_last_graphemes(route_file_name(text), 4));
    };
    // What is added is ASCII: its bytes are its clusters.
    const std::string whole = cleaned(fmt::format("{}{}", name, added));
    std::string user;
    // This fails when the cut took the addition, or when trimming changed it: an empty name with "
    // track" becomes "track", so the other branch gives "Route".
    if (whole.ends_with(added)) {
        user = whole.substr(0, whole.size() - added.size());
    } else {
        // With " track" the name keeps 80 - 6 = 74 clusters; the min stops the unsigned
        // subtraction from wrapping.
        const std::size_t room = most_name_graphemes - std::min(added.size(), most_name_graphemes);
        user = keep_first_graphemes(cleaned(name), room);
    }
    return fit_file_name("", user, fmt::format("{} {}.gpx", added, stamp),
                         gps_part_file_extra_bytes);
}

std::string route_part_name(std::string_view name, std::uint64_t part, std::uint64_t parts) {
    return fmt::format("{} ({}/{})", name, part, parts);
}

std::optional<RoutePartName> parse_route_part_name(std::string_view name) {
    if (!name.ends_with(')')) return std::nullopt;
    name.remove_suffix(1);
    // Searching from the end lets the base hold brackets itself: "Alps (2/3) (1/2)" gives the base
    // "Alps (2/3)".
    const std::size_t open = name.rfind(" (");
    if (open == std::string_view::npos || open == 0) return std::nullopt;
    const std::string_view numbers = name.substr(open + 2);
    const std::size_t slash = numbers.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view part_digits = numbers.substr(0, slash);
    const std::string_view parts_digits = numbers.substr(slash + 1);
    // A second slash is refused here, as "1/2/3" leaves "2/3" for the count.
    if (!all_ascii_digits(part_digits) || !all_ascii_digits(parts_digits)) return std::nullopt;
    const auto part = parse_decimal<std::uint64_t>(part_digits);
    const auto parts = parse_decimal<std::uint64_t>(parts_digits);
    if (!part || !parts || *part < 1 || *parts < *part) return std::nullopt;
    return RoutePartName{std::string(name.substr(0, open)), *part, *parts};
}

}  // namespace tarnwick::core
