// The records of the Lines folder's side files: a route's stored line ("{}.json") and its strays
// file ("{}.strays.json"). Each reads as an object (keys in any order, other keys kept as they
// stood) or as an array of its values in field order, and is written back in the form it was read.
//
// Their lists are read item by item (core/store_json.hpp), and an item that does not read keeps
// its place in its list as it stood: a stored line's names point into its points by index, so
// leaving one point out would move every name after it onto another point. A save writes such an
// item back where it stood. A damaged item of a text that does not parse keeps its place as null.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/distances.hpp"
#include "core/json.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

// An item of a side file's list in its place: what it read as, or the bytes of one that did not.
template <typename T>
using InPlace = std::variant<T, LeftOutElement>;

struct Named {
    // Into the line's points, counting the places of those that did not read.
    std::uint64_t index = 0;
    std::string name;
    bool operator==(const Named&) const = default;
};

// A file read in the older form, an array of the values in field order: the values after the
// points that did not read as the file's second list, as they stood, so that it is written back
// in that form with every value it held.
struct ArrayFormRest {
    // The third value where it is no list (null, or a value of another kind); none where the
    // array ends after the points or the third is the list.
    std::optional<std::string> third;
    // The values after the third.
    std::vector<std::string> after;
    bool operator==(const ArrayFormRest&) const = default;
};

struct StoredLine {
    std::string name;
    // A point is a latitude and a longitude on the earth; anything else keeps its place as bytes.
    std::vector<InPlace<Position>> points;
    // None when the file has no `names`, or null there: an older form.
    std::optional<std::vector<InPlace<Named>>> names;
    // Members that did not read (one given twice, say), and what did not parse.
    KeptBytes kept;
    // None for a file read as an object (or made anew): written as an object.
    std::optional<ArrayFormRest> array_form{};
    bool operator==(const StoredLine&) const = default;
};

struct StoredStrays {
    std::string name;
    std::vector<InPlace<Position>> points;
    // A missing or null `banned` reads as none banned; it is always written.
    std::vector<InPlace<Position>> banned;
    KeptBytes kept;
    std::optional<ArrayFormRest> array_form{};
    bool operator==(const StoredStrays&) const = default;
};

// The whole text of a file. Refused only when it holds no record: no `name` text or no list of
// `points` (then the reader's message says why).
std::expected<StoredLine, JsonError> parse_stored_line(std::string_view text);
std::expected<StoredStrays, JsonError> parse_stored_strays(std::string_view text);
// Each point on a line of its own, each item that did not read where it stood and the kept members
// after the others; a file read as an array is written as one, with the values it held after the
// points. A number that is not finite is refused.
std::expected<std::string, JsonError> stored_line_text(const StoredLine& line);
std::expected<std::string, JsonError> stored_strays_text(const StoredStrays& strays);

// Whether anything of the file did not read: an item kept in its place, or kept bytes.
bool holds_unread(const StoredLine& line);
bool holds_unread(const StoredStrays& strays);

// The items that read, in their order.
template <typename T>
std::vector<T> read_items(const std::vector<InPlace<T>>& items) {
    std::vector<T> values;
    values.reserve(items.size());
    for (const InPlace<T>& item : items) {
        if (const T* value = std::get_if<T>(&item)) values.push_back(*value);
    }
    return values;
}

// The items that read become `values`, in order, and each that did not keeps its place: after as
// many values as items that read stood before it, or after the last value where fewer come.
template <typename T>
void replace_read_items(std::vector<InPlace<T>>& items, std::span<const T> values) {
    std::vector<InPlace<T>> replaced;
    replaced.reserve(std::max(items.size(), values.size()));
    auto next = values.begin();
    for (InPlace<T>& item : items) {
        if (std::holds_alternative<LeftOutElement>(item)) {
            replaced.push_back(std::move(item));
        } else if (next != values.end()) {
            replaced.emplace_back(*next++);
        }
    }
    for (; next != values.end(); ++next)
        replaced.emplace_back(*next);
    items = std::move(replaced);
}

}  // namespace tarnwick::core
