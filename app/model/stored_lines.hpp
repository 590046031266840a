// The records of the Lines folder's side files as they are read back: a route's stored line
// ("{}.json") and its strays file ("{}.strays.json"). Each reads as an object (keys in any order,
// other keys dropped) or as an array of its values in field order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarnwick::app {

// Every number it was given, in order; the store knows how many it writes.
using LinePoint = std::vector<double>;

struct Named {
    // Not checked against the line's points: the store writes it from the route it sent.
    std::uint64_t index = 0;
    std::string name;
    bool operator==(const Named&) const = default;
};

struct StoredLine {
    std::string name;
    std::vector<LinePoint> points;
    // Missing and null both give none; an empty array gives an empty list.
    std::optional<std::vector<Named>> names;
    bool operator==(const StoredLine&) const = default;
};

struct StoredStrays {
    std::string name;
    std::vector<LinePoint> points;
    std::optional<std::vector<LinePoint>> banned;
    bool operator==(const StoredStrays&) const = default;
};

// The whole text of a file; nothing but blanks may follow the record.
std::expected<StoredLine, core::JsonError> parse_stored_line(std::string_view text);
std::expected<StoredStrays, core::JsonError> parse_stored_strays(std::string_view text);

}  // namespace tarnwick::app
