// A planned trip as it is stored: its stops, its legs and how they are routed, with the JSON
// form of each record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.hpp"
#include "core/json.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

enum class RouteChoice { Faster, Shorter };

std::optional<RouteChoice> route_choice_for_name(std::string_view name);
// The key of the object form {"shorter": null}: the same names.
std::optional<RouteChoice> route_choice_for_key(std::string_view key);

struct TripStop {
    std::string id;
    std::string name;
    double lat = 0;
    double lon = 0;
    bool through = false;
    std::int64_t stay_minutes = 0;
    bool night = false;
    std::optional<std::int64_t> leave_at;  // minutes after midnight
    bool operator==(const TripStop&) const = default;
};

struct TripLeg {
    std::string from;
    std::string to;
    std::vector<double> from_at;  // [lat, lon] by custom; any count is read
    std::vector<double> to_at;
    double metres = 0;
    std::optional<double> seconds;  // none for a straight line
    std::vector<std::vector<double>> line;
    std::optional<std::string> map;
    RouteChoice route = RouteChoice::Faster;
    bool operator==(const TripLeg&) const = default;
};

// A stop of a trip's file that did not read, kept to be written back where it stood: after the
// nearest stop that stood before it and is still in the trip, or first when none is, so that it
// keeps its order among the stops that stay whatever is removed around it. `earlier` holds the
// ids of the stops that stood before it in the file, the nearest first.
struct KeptTripStop {
    LeftOutElement item;
    std::vector<std::string> earlier;
    bool operator==(const KeptTripStop&) const = default;
};

// What a trip's file held that did not read, kept with the trip so that its next save writes it
// back as it stood (core/store_json.hpp): the odd stops in their places, the odd legs after the
// others, and the odd members of the trip (with what the read found that did not parse). The legs
// of the file that join a stop the trip does not hold wait here while the trip keeps anything that
// may be that stop: neither used nor dropped by the day plan, they are written back after the
// trip's legs and join their stop again once it reads.
struct TripKept {
    std::vector<KeptTripStop> stops;
    std::vector<LeftOutElement> legs;
    KeptBytes bytes;
    std::vector<TripLeg> waiting_legs;
    bool empty() const {
        return stops.empty() && legs.empty() && bytes.empty() && bytes.as_stood.empty() &&
               waiting_legs.empty();
    }
    bool operator==(const TripKept&) const = default;
};

struct Trip {
    std::string id;
    std::string name;
    std::optional<std::string> first_day;  // "%Y-%m-%d", not checked
    std::int64_t leave_at = 0;             // minutes after midnight
    std::vector<TripStop> stops;
    std::vector<TripLeg> legs;
    UtcTime changed{};
    RouteChoice route = RouteChoice::Faster;
    TripKept kept{};
    bool operator==(const Trip&) const = default;
};

// The number of the field a key names, in the order of the record's fields, or the field count
// (8, 8, 9) for a key that names none.
std::size_t trip_field_for_key(std::string_view key);
std::size_t trip_stop_field_for_key(std::string_view key);
std::size_t trip_leg_field_for_key(std::string_view key);

std::expected<RouteChoice, JsonError> deserialize_route_choice(JsonReader& reader);
std::expected<Trip, JsonError> deserialize_trip(JsonReader& reader);
std::expected<TripStop, JsonError> deserialize_trip_stop(JsonReader& reader);
std::expected<TripLeg, JsonError> deserialize_trip_leg(JsonReader& reader);
std::expected<std::vector<TripStop>, JsonError> deserialize_trip_stops(JsonReader& reader);
std::expected<std::vector<TripLeg>, JsonError> deserialize_trip_legs(JsonReader& reader);
std::expected<std::vector<std::vector<double>>, JsonError> deserialize_leg_line(JsonReader& reader);
std::expected<std::vector<double>, JsonError> deserialize_number_list(JsonReader& reader);

// JSON objects with their keys in byte order. A number that is not finite is refused, so that a
// file is never written that its own reader would refuse.
std::expected<JsonValue, JsonError> serialize_trip(const Trip& trip);
std::expected<JsonValue, JsonError> serialize_trip_stop(const TripStop& stop);
std::expected<JsonValue, JsonError> serialize_trip_leg(const TripLeg& leg);

// The name a trip is given when it has none.
inline constexpr std::string_view unnamed_trip_name = "New trip";

// A trip file's whole text: one trip object and nothing after it but blanks.
std::expected<Trip, JsonError> trip_from_json_text(std::string_view text);
// As the store reads it, item by item (core/store_json.hpp): a stop or leg that does not read (a
// value of the wrong kind or out of range, a key missing or given twice, any fault in its text),
// and any odd member of the trip, is kept in `kept`, not the whole trip. Refused only when the
// text's top is no object or one of the trip's required members does not read. With `file_id`
// (the file's name without its extension), a text that did not parse whose damage took the trip's
// id or name (another writer may put them after the stops) is read with that id and the name of a
// trip without one.
std::expected<Trip, JsonError> trip_leaving_out_from_json_text(std::string_view text,
                                                               std::string_view file_id = {});
// Each stop and leg on a line of its own, every object's keys in byte order, with what the trip
// keeps written back.
std::expected<std::string, JsonError> trip_to_json_text(const Trip& trip);

}  // namespace tarnwick::core
