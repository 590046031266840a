#include "core/json.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json_detail.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

JsonValue sorted(JsonValue value) {
    if (auto* members = value.as_object()) {
        for (auto& member : *members)
            member.second = sorted(std::move(member.second));
        const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
        // Objects built through `set` are in order already: most of a large tree.
        if (!std::is_sorted(members->begin(), members->end(), by_key))
            std::stable_sort(members->begin(), members->end(), by_key);
    } else if (auto* elements = value.as_array()) {
        for (auto& element : *elements)
            element = sorted(std::move(element));
    }
    return value;
}

}  // namespace

namespace detail {

std::string real_for_message(double number) {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
    std::string out;
    append_json_real(out, number);
    return out;
}

}  // namespace detail

std::string JsonError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

void JsonValue::set(std::string_view key, JsonValue value) {
    Object* members = as_object();
    if (members == nullptr) return;
    auto at = std::lower_bound(members->begin(), members->end(), key,
                               [](const Member& member, std::string_view k) {
                                   return std::string_view(member.first) < k;
                               });
    if (at != members->end() && at->first == key) {
        at->second = std::move(value);
    } else {
        members->emplace(at, std::string(key), std::move(value));
    }
}

const JsonValue* JsonValue::find(std::string_view key) const {
    const Object* members = as_object();
    if (members == nullptr) return nullptr;
    for (const auto& member : *members) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

JsonValue order_json_keys(JsonValue value) {
    return sorted(std::move(value));
}

std::expected<std::string, JsonError> print_json(const JsonValue& value, JsonLayout layout) {
    std::string out;
    JsonWriter writer(out, layout);
    writer.value(value);
    if (writer.failed()) return std::unexpected(writer.error());
    return out;
}

JsonError non_finite_number_error(std::string_view key, double number) {
    if (key.empty()) {
        return {fmt::format("a number that is not finite ({}) cannot be written as JSON",
                            real_for_message(number))};
    }
    return {
        fmt::format("`{}` holds a number that is not finite ({}), which cannot be written as "
                    "JSON",
                    key, real_for_message(number))};
}

}  // namespace tarnwick::core
