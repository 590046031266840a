// The core's records and measures: great-circle distances along lines, the catalogue of outside
// map publishers, and the stored records (trips, maps to plan on, places, the history index) with
// their JSON form.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarnwick::core {

// ---- distances along lines ----

// Latitude then longitude, in degrees, north and east positive.
struct Position {
    double lat = 0;
    double lon = 0;
    bool operator==(const Position&) const = default;
};

// Great-circle distance in km by the haversine formula, on a sphere of mean radius 6371.0088 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

// One entry a position: the distance along the line from its first position.
std::vector<double> cumulative_distances_km(std::span<const Position> line);

// 0 for an empty line and for a line of one position.
double line_length_km(std::span<const Position> line);

double round_to_micro_degrees(double degrees);

// Each point's position rounded to the nearest millionth of a degree, halves away from zero.
// Takes any points that carry `lat` and `lon` (track points among them).
template <typename Points>
std::vector<Position> round_positions_to_micro_degrees(const Points& points) {
    std::vector<Position> line;
    line.reserve(std::size(points));
    for (const auto& point : points)
        line.push_back({round_to_micro_degrees(point.lat), round_to_micro_degrees(point.lon)});
    return line;
}

// For each i in [first, end), the position at index round(i × step) (halves away from zero, a
// negative index counting as 0). The caller keeps every index inside the line; one past its end
// takes the last position.
std::vector<Position> resample_points_by_step(std::span<const Position> line, double step,
                                              std::size_t first, std::size_t end);

// k of the values spread evenly by index, the first and the last among them.
std::vector<std::uint64_t> sample_evenly_spaced(std::span<const std::uint64_t> values,
                                                std::size_t k);

// ---- outside map publishers ----

struct MapRegion {
    std::string_view label;
    double south;
    double north;
    double west;
    double east;
};

struct MapSource {
    std::string_view name;
    std::span<const MapRegion> regions;
    std::string_view format;
    std::string_view site;
    std::string_view description;
    bool free;
    bool routable;
};

// The fixed catalogue, in its order.
std::span<const MapSource> map_source_catalogue();

// The entries with a region holding the position: routable first, then the smallest such region,
// then catalogue order.
std::vector<const MapSource*> map_sources_near(double lat, double lon);

// The entries near the line's middle, first and last positions, in that order, each name once.
std::vector<const MapSource*> map_sources_along_line(std::span<const Position> line);

// ---- date-times of the stored records ----

// A point in time in UTC, with the fraction of a second kept.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// An RFC 3339 date-time ("2025-06-01T10:30:00.750+02:00", T in either case or one blank, Z or a
// numeric offset) as UTC; the error is a sentence fragment saying what is wrong.
std::expected<UtcTime, std::string> parse_rfc3339_date_time(std::string_view text);

// "%Y-%m-%dT%H:%M:%SZ": the fraction of a second is dropped, not rounded.
std::string format_date_time_utc(UtcTime time);

// ---- trips ----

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

struct Trip {
    std::string id;
    std::string name;
    std::optional<std::string> first_day;  // "%Y-%m-%d", not checked
    std::int64_t leave_at = 0;             // minutes after midnight
    std::vector<TripStop> stops;
    std::vector<TripLeg> legs;
    UtcTime changed{};
    RouteChoice route = RouteChoice::Faster;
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

// A trip file's whole text: one trip object and nothing after it but blanks.
std::expected<Trip, JsonError> trip_from_json_text(std::string_view text);
// Compact, every object's keys in byte order.
std::expected<std::string, JsonError> trip_to_json_text(const Trip& trip);

// ---- maps to plan on ----

struct PlanningMap {
    std::string id;
    std::string name;
    std::string path;
    std::int64_t bytes = 0;
    bool in_app_folder = false;
    bool keep_answered = false;
    bool operator==(const PlanningMap&) const = default;
};

std::expected<PlanningMap, JsonError> deserialize_planning_map(JsonReader& reader);
std::expected<std::vector<PlanningMap>, JsonError> deserialize_planning_maps(JsonReader& reader);
JsonValue serialize_planning_map(const PlanningMap& map);

// maps.json's whole text, and the list printed indented with every object's keys in byte order.
std::expected<std::vector<PlanningMap>, JsonError> planning_maps_from_json_text(
    std::string_view text);
std::string planning_maps_to_json_text(std::span<const PlanningMap> maps);

// ---- places ----

struct Place {
    std::string id;
    std::string name;
    double lat = 0;
    double lon = 0;
    std::string symbol;
    std::string note;
    UtcTime created{};
    bool operator==(const Place&) const = default;
};

// The places file's whole content.
struct File {
    std::uint32_t version = 0;
    std::vector<Place> places;
    bool operator==(const File&) const = default;
};

enum class PlaceField { Id, Name, Lat, Lon, Symbol, Note, Created };

// The field a member key names, byte for byte; none for an extra key.
std::optional<PlaceField> match_place_key(std::string_view key);

std::expected<Place, JsonError> deserialize_place(JsonReader& reader);
std::expected<File, JsonError> deserialize_places_file(JsonReader& reader);
// Direct writing, keys in field order; an error stays in the writer.
void serialize_place(JsonWriter& writer, const Place& place);
void serialize_places_file(JsonWriter& writer, const File& file);

std::expected<File, JsonError> places_file_from_json_text(std::string_view text);
// Indented.
std::expected<std::string, JsonError> places_file_to_json_text(const File& file);

// ---- history ----

struct HistoryEntry {
    std::string id;
    std::string file;
    std::string name;
    UtcTime start{};
    UtcTime end{};
    double length_km = 0;
    std::uint64_t points = 0;
    std::string source;
    UtcTime kept{};
    std::vector<Position> line;
    std::vector<std::string> made_from;
    bool operator==(const HistoryEntry&) const = default;
};

struct HistoryGroup {
    std::string id;
    std::string name;
    std::vector<std::string> members;
    bool operator==(const HistoryGroup&) const = default;
};

// history.json's whole content.
struct Index {
    std::uint32_t version = 0;
    std::vector<HistoryEntry> entries;
    std::vector<std::string> seen;
    std::optional<std::vector<HistoryGroup>> groups;
    bool operator==(const Index&) const = default;
};

enum class HistoryEntryField {
    Id,
    File,
    Name,
    Start,
    End,
    LengthKm,
    Points,
    Source,
    Kept,
    Line,
    MadeFrom
};

// The field a member key names, byte for byte; none for an extra key.
std::optional<HistoryEntryField> match_history_entry_key(std::string_view key);

std::expected<HistoryEntry, JsonError> deserialize_history_entry(JsonReader& reader);
std::expected<HistoryGroup, JsonError> deserialize_history_group(JsonReader& reader);
std::expected<Index, JsonError> deserialize_history_index(JsonReader& reader);
// Direct writing, keys in field order; an error stays in the writer.
void serialize_history_entry(JsonWriter& writer, const HistoryEntry& entry);
void serialize_history_group(JsonWriter& writer, const HistoryGroup& group);
void serialize_history_index(JsonWriter& writer, const Index& index);

std::expected<Index, JsonError> history_index_from_json_text(std::string_view text);
// Compact.
std::expected<std::string, JsonError> history_index_to_json_text(const Index& index);
// The same text handed to the sink in pieces: the index can be large. On an error the pieces
// already handed over are no valid file.
std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink);

}  // namespace tarnwick::core
