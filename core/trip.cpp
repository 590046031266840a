/*
 * Reads trips from JSON and writes them back, with their stops and legs. There are two ways in:
 * trip_from_json_text takes the trip whole, while trip_leaving_out_from_json_text goes member by
 * member and sets aside in Trip::kept what does not read. trip_to_json_text puts the kept pieces
 * back, so a trip that was read with damage can be saved with its odd items still in it. The field
 * tables tie it together: a field's position is its case number in the readers and, for a trip,
 * its bit in the record of members seen.
 */
#include "core/trip.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/record_json.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// The position of an entry is used as a number elsewhere: in read_trip_field, in take_trip_field,
// and in read_trip_leaving_out, which names 4 and 5 for the lists and bits 0 and 1 for id and
// name. Moving an entry means changing all of them. The flag marks a member the trip cannot be
// read without.
constexpr std::array<FieldSpec, 8> trip_fields{{{"id", true},
                                                {"name", true},
                                                {"firstDay", false},
                                                {"leaveAt", true},
                                                {"stops", false},
                                                {"legs", false},
                                                {"changed", true},
                                                {"route", false}}};

// The order matches the cases of read_trip_stop, where leaveAt is taken by the default branch. A
// field added at the end therefore needs leaveAt to get a case of its own.
constexpr std::array<FieldSpec, 8> trip_stop_fields{{{"id", true},
                                                     {"name", true},
                                                     {"lat", true},
                                                     {"lon", true},
                                                     {"through", false},
                                                     {"stayMinutes", false},
                                                     {"night", false},
                                                     {"leaveAt", false}}};

// The order matches the cases of read_trip_leg, with route in the default branch. The three
// members marked false are the ones serialize_trip_leg may leave out.
constexpr std::array<FieldSpec, 9> trip_leg_fields{{{"from", true},
                                                    {"to", true},
                                                    {"fromAt", true},
                                                    {"toAt", true},
                                                    {"metres", true},
                                                    {"seconds", false},
                                                    {"line", true},
                                                    {"map", false},
                                                    {"route", false}}};

std::string unknown_route_choice(std::string_view name) {
    return fmt::format("unknown variant `{}`, expected `faster` or `shorter`", name);
}

// Takes a choice in two forms, the string "faster" or an object with one member, {"faster": null}.
// `out` is set only after the whole value has read, so a failure leaves it as it was.
bool read_route_choice(JsonReader& reader, RouteChoice& out) {
    switch (reader.peek()) {
        case JsonKind::String: {
            // Kept from before the read, so that an unknown name is reported where the string
            // starts and not where it ends.
            const std::size_t start = reader.offset();
            std::string_view name;
            if (!reader.read_string_view(name)) return false;
            const auto choice = route_choice_for_name(name);
            if (!choice) return reader.fail_at(start, unknown_route_choice(name));
            out = *choice;
            return true;
        }
        case JsonKind::Object: {
            if (!reader.begin_object()) return false;
            std::string_view key;
            // No first member means either an empty object or a failed read. An error the reader
            // already holds must not be replaced by the one below, so failed() is asked first.
            if (!reader.first_member(key)) {
                if (reader.failed()) return false;
                return reader.fail_at(reader.last_offset(), "expected the name of a variant");
            }
            const auto choice = route_choice_for_key(key);
            if (!choice) return reader.fail_at(reader.key_offset(), unknown_route_choice(key));
            if (reader.peek() != JsonKind::Null) return reader.fail_invalid_type("unit variant");
            if (!reader.read_null()) return false;
            // A second member is an error, since the object stands for a single choice. When there
            // is none, failed() again tells a proper end from a broken one.
            if (reader.next_member(key)) {
                return reader.fail_at(reader.key_offset(), "expected `}` after the variant");
            }
            if (reader.failed()) return false;
            out = *choice;
            return true;
        }
        default:
            return reader.fail_invalid_type("enum RouteChoice");
    }
}

bool read_trip_stop(JsonReader& reader, TripStop& stop) {
    return read_record(reader, "TripStop", trip_stop_fields, trip_stop_field_for_key,
                       [&](std::size_t field) {
                           switch (field) {
                               case 0:
                                   return reader.read_string(stop.id);
                               case 1:
                                   return reader.read_string(stop.name);
                               case 2:
                                   return read_latitude(reader, stop.lat);
                               case 3:
                                   return read_longitude(reader, stop.lon);
                               case 4:
                                   return reader.read_bool(stop.through);
                               case 5:
                                   return reader.read_i64(stop.stay_minutes);
                               case 6:
                                   return reader.read_bool(stop.night);
                               default:
                                   return read_optional(reader, stop.leave_at, read_whole);
                           }
                       });
}

bool read_leg_line(JsonReader& reader, std::vector<std::vector<double>>& line) {
    return read_list(reader, line, read_position_numbers);
}

bool read_trip_leg(JsonReader& reader, TripLeg& leg) {
    return read_record(reader, "TripLeg", trip_leg_fields, trip_leg_field_for_key,
                       [&](std::size_t field) {
                           switch (field) {
                               case 0:
                                   return reader.read_string(leg.from);
                               case 1:
                                   return reader.read_string(leg.to);
                               case 2:
                                   return read_position_numbers(reader, leg.from_at);
                               case 3:
                                   return read_position_numbers(reader, leg.to_at);
                               case 4:
                                   return reader.read_f64(leg.metres);
                               case 5:
                                   return read_optional(reader, leg.seconds, read_real);
                               case 6:
                                   return read_leg_line(reader, leg.line);
                               case 7:
                                   return read_optional(reader, leg.map, read_text);
                               default:
                                   return read_route_choice(reader, leg.route);
                           }
                       });
}

bool read_trip_stops(JsonReader& reader, std::vector<TripStop>& stops) {
    return read_list(reader, stops, read_trip_stop);
}

bool read_trip_legs(JsonReader& reader, std::vector<TripLeg>& legs) {
    return read_list(reader, legs, read_trip_leg);
}

// Shared by both ways of reading, so a plain member reads alike in each. Cases 4 and 5 are reached
// from read_trip alone; read_trip_leaving_out handles the two lists before it comes here.
bool read_trip_field(JsonReader& reader, Trip& trip, std::size_t field) {
    switch (field) {
        case 0:
            return reader.read_string(trip.id);
        case 1:
            return reader.read_string(trip.name);
        case 2:
            return read_optional(reader, trip.first_day, read_text);
        case 3:
            return reader.read_i64(trip.leave_at);
        case 4:
            return read_trip_stops(reader, trip.stops);
        case 5:
            return read_trip_legs(reader, trip.legs);
        case 6:
            return read_date_time(reader, trip.changed);
        default:
            return read_route_choice(reader, trip.route);
    }
}

// Field `field` of `from` into `to`, for the fields that are no list.
void take_trip_field(Trip& to, Trip& from, std::size_t field) {
    // Moves one field and leaves the rest of `to` alone, because the members read earlier are
    // already in it. Fields 4 and 5 must not come here: they would fall to the default and
    // overwrite the route.
    switch (field) {
        case 0:
            to.id = std::move(from.id);
            break;
        case 1:
            to.name = std::move(from.name);
            break;
        case 2:
            to.first_day = std::move(from.first_day);
            break;
        case 3:
            to.leave_at = from.leave_at;
            break;
        case 6:
            to.changed = from.changed;
            break;
        default:
            to.route = from.route;
            break;
    }
}

bool read_trip(JsonReader& reader, Trip& trip) {
    return read_record(reader, "Trip", trip_fields, trip_field_for_key,
                       [&](std::size_t field) { return read_trip_field(reader, trip, field); });
}

// The keys of trip_fields again, but in byte order, the order trip_to_json_text writes them in. A
// field added there needs its place here too.
constexpr std::array<std::string_view, 8> trip_keys{"changed", "firstDay", "id",    "leaveAt",
                                                    "legs",    "name",     "route", "stops"};

bool holds_stop(const Trip& trip, std::string_view id) {
    return std::ranges::find(trip.stops, id, &TripStop::id) != trip.stops.end();
}

// A stop or leg as the trip's writer writes it (keys in byte order).
void write_trip_stop(JsonWriter& writer, const TripStop& stop) {
    // Goes through the same serializer and key order as trip_to_json_text, so a stop has one
    // written form in both. A stop with a number that is not finite writes nothing.
    if (auto value = serialize_trip_stop(stop)) writer.value(order_json_keys(std::move(*value)));
}

void write_trip_leg(JsonWriter& writer, const TripLeg& leg) {
    if (auto value = serialize_trip_leg(leg)) writer.value(order_json_keys(std::move(*value)));
}

// Member by member, the stops and legs item by item; `missing` names the first required member
// that did not read. False when the text's top is no object.
bool read_trip_leaving_out(std::string_view text, std::string_view file_id, Trip& trip,
                           std::optional<JsonError>& missing) {
    // One bit for each position in trip_fields: a trip with id, name, leaveAt and changed has 1 +
    // 2 + 8 + 64 = 75, which is all the required ones.
    std::uint32_t seen = 0;
    std::vector<LeftOutElement> odd_stops;
    // The odd stops from `placed` on have not yet taken the ids of the stops before them: each
    // takes them once the stop after it reads (`before_last`), or the list ends.
    std::size_t placed = 0;
    const auto place_odd_stops = [&](bool before_last) {
        // When called for a stop that has just read, that stop is already at the back of
        // trip.stops and is not counted, as it stands after the odd ones. For A, odd, B the call
        // at B gives 2 - 1 = 1, so the odd stop takes only A.
        const std::size_t read = trip.stops.size() - (before_last ? 1 : 0);
        for (; placed < odd_stops.size(); ++placed) {
            KeptTripStop& kept =
                trip.kept.stops.emplace_back(KeptTripStop{std::move(odd_stops[placed]), {}});
            kept.earlier.reserve(read);
            // Runs backward so that the nearest stop comes first. write_stops_keeping_places
            // relies on this order when it looks for the closest neighbour that is still there.
            for (std::size_t i = read; i > 0; --i)
                kept.earlier.push_back(trip.stops[i - 1].id);
        }
    };
    const auto read_member = [&](std::string_view key, TextPlace value, std::size_t,
                                 JsonError& error) -> std::optional<std::size_t> {
        const std::size_t field = trip_field_for_key(key);
        // Only a real list is read item by item. A `stops` or `legs` that holds something else
        // goes to the last branch and fails as a whole member.
        const bool list = holds_list_at(text, value.offset, trip.kept.bytes);
        std::optional<std::size_t> end;
        if (list && field == 4) {
            // Every odd stop stays in the list, in its place: between the stops that stand
            // around it as they did at the read, its bytes are cut again as they were.
            end = read_list_items<TripStop>(
                      text, value, trip.stops, odd_stops, &trip.kept.bytes, read_trip_stop,
                      [&](std::size_t) { place_odd_stops(true); }, write_trip_stop)
                      .end;
            place_odd_stops(false);
        } else if (list && field == 5) {
            // Odd legs go straight to trip.kept.legs, with no callback, because their place is not
            // recorded; they are written after the other legs.
            end = read_list_items<TripLeg>(text, value, trip.legs, trip.kept.legs, &trip.kept.bytes,
                                           read_trip_leg, {}, write_trip_leg)
                      .end;
        } else {
            JsonReader in(text, value, JsonReader::next_item);
            // Read apart, so that a member that does not read leaves nothing of itself.
            Trip member_read;
            // An unknown key is skipped, but its value must still be well formed for the skip to
            // succeed. The list fields come first in the chain, so that they never reach
            // read_trip_field from here.
            const bool read = field == 4 || field == 5     ? in.fail_invalid_type("a sequence")
                              : field < trip_fields.size() ? read_trip_field(in, member_read, field)
                                                           : in.skip_value();
            // The value must also end where the item does, so a value with something left over
            // after it counts as unread.
            if (!read || !in.ends_item()) {
                error = in.take_error();
                return std::nullopt;
            }
            end = in.offset();
            if (field < trip_fields.size()) take_trip_field(trip, member_read, field);
        }
        // Reached only when the member was not refused above, so a required member that failed to
        // read still counts as missing.
        if (field < trip_fields.size()) seen |= 1u << field;
        return end;
    };
    JsonShape shape;
    // Describes the members a trip may have: the two lists with the fields of their records, the
    // other known keys plainly, and nothing for an unknown key.
    shape.member = [](std::string_view key) -> std::optional<JsonShape::Member> {
        if (key == "stops") return list_of_records(trip_stop_fields);
        if (key == "legs") return list_of_records(trip_leg_fields);
        const std::size_t field = trip_field_for_key(key);
        if (field >= trip_fields.size()) return std::nullopt;
        return JsonShape::Member{};
    };
    if (!read_top_object(text, read_member, trip.kept.bytes, shape, trip_keys)) return false;
    // The damage may have taken members that stood after it: the trip's file names it, and a
    // trip without a name is shown by the name a new one gets.
    if (trip.kept.bytes.not_json && !file_id.empty()) {
        // Bit 0 is id and bit 1 is name, as in trip_fields. Only the two absent ones are filled
        // in, and both bits are then set so that the check below passes. A missing leaveAt or
        // changed is still reported.
        if (!(seen & 1u)) trip.id = std::string(file_id);
        if (!(seen & 2u)) trip.name = std::string(unnamed_trip_name);
        seen |= 3u;
    }
    // Goes in table order, so the first gap is the one named. The result is still true: the top
    // was an object, and the caller has to look at `missing` as well.
    for (std::size_t field = 0; field < trip_fields.size(); ++field) {
        if (trip_fields[field].required && !(seen & (1u << field))) {
            missing = JsonError{fmt::format("missing field `{}`", trip_fields[field].key)};
            return true;
        }
    }
    // A leg that joins a stop the trip does not hold may be one of a stop kept unread.
    if (!trip.kept.stops.empty() || trip.kept.bytes.unread > 0) {
        // Without a kept stop or unread bytes this sorting is skipped, and a leg that names an
        // unknown stop stays in trip.legs. With them, one unknown end is enough to make a leg
        // wait. Both lists keep the order the legs had.
        const auto waits = [&](const TripLeg& leg) {
            return !holds_stop(trip, leg.from) || !holds_stop(trip, leg.to);
        };
        std::vector<TripLeg> used;
        for (TripLeg& leg : trip.legs)
            (waits(leg) ? trip.kept.waiting_legs : used).push_back(std::move(leg));
        trip.legs = std::move(used);
    }
    return true;
}

// JSON has no way to write NaN or infinity, so the serializers ask this before they build a value.
// A single number is passed as a span of length 1.
std::optional<JsonError> find_non_finite(std::string_view key, std::span<const double> numbers) {
    for (const double number : numbers) {
        if (!std::isfinite(number)) return non_finite_number_error(key, number);
    }
    return std::nullopt;
}

JsonValue number_list_value(std::span<const double> numbers) {
    JsonValue::Array elements;
    elements.reserve(numbers.size());
    for (const double number : numbers)
        elements.emplace_back(number);
    return JsonValue(std::move(elements));
}

// The stops with the odd ones written back where they stood (see KeptTripStop).
void write_stops_keeping_places(JsonWriter& writer, const JsonValue::Array& stops, const Trip& trip,
                                ItemsAsStood& as_stood) {
    // Filled from the back, so that when two stops share an id the first one is written last and
    // wins. The keys are views of the ids in trip.stops, which must not change while the map is in
    // use.
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (std::size_t i = trip.stops.size(); i > 0; --i)
        index_of[trip.stops[i - 1].id] = i - 1;
    // Each odd stop with its place, the number of stops written before it, in their own order.
    const std::size_t count = trip.stops.size();
    std::vector<std::pair<std::size_t, const KeptTripStop*>> odd;
    for (const KeptTripStop& kept : trip.kept.stops) {
        // Place 0, the front, is kept when none of the earlier stops is left. Otherwise the odd
        // stop goes behind the nearest one still there: with `earlier` B, A and stops A, C, B is
        // not found, A has index 0, the place is 1, and the list becomes A, odd, C.
        std::size_t place = 0;
        for (const std::string& id : kept.earlier) {
            if (const auto found = index_of.find(id); found != index_of.end()) {
                place = found->second + 1;
                break;
            }
        }
        odd.emplace_back(place, &kept);
    }
    // The sort must be stable, since odd stops that share a place have to stay in the order they
    // were read.
    std::ranges::stable_sort(odd, {}, &std::pair<std::size_t, const KeptTripStop*>::first);
    writer.begin_array();
    auto next = odd.begin();
    // Runs one past the last stop, so that odd stops placed at the end are written too. `stops`
    // must run parallel to trip.stops, because the places were worked out from the latter.
    for (std::size_t i = 0; i <= count; ++i) {
        // The kept text goes out as text and is not parsed again, as it did not read as a stop.
        for (; next != odd.end() && next->first == i; ++next)
            writer.compact_text(next->second->item.text);
        if (i < count) {
            as_stood.write(writer, i, [&](JsonWriter& out) { out.value(stops[i]); });
        }
    }
    writer.end_array();
}

}  // namespace

std::optional<RouteChoice> route_choice_for_name(std::string_view name) {
    if (name == "faster") return RouteChoice::Faster;
    if (name == "shorter") return RouteChoice::Shorter;
    return std::nullopt;
}

// The key of the object form uses the same names as the string form.
std::optional<RouteChoice> route_choice_for_key(std::string_view key) {
    return route_choice_for_name(key);
}

// A result not below the size of trip_fields means the key is unknown; read_trip_leaving_out tests
// for that before it uses the number.
std::size_t trip_field_for_key(std::string_view key) {
    return field_for_key(trip_fields, key);
}

std::size_t trip_stop_field_for_key(std::string_view key) {
    return field_for_key(trip_stop_fields, key);
}

std::size_t trip_leg_field_for_key(std::string_view key) {
    return field_for_key(trip_leg_fields, key);
}

// This and the functions after it let a caller read one piece alone. read_one turns the true or
// false of the readers above into a value or an error.
std::expected<RouteChoice, JsonError> deserialize_route_choice(JsonReader& reader) {
    return read_one<RouteChoice>(reader, read_route_choice);
}

std::expected<Trip, JsonError> deserialize_trip(JsonReader& reader) {
    return read_one<Trip>(reader, read_trip);
}

std::expected<TripStop, JsonError> deserialize_trip_stop(JsonReader& reader) {
    return read_one<TripStop>(reader, read_trip_stop);
}

std::expected<TripLeg, JsonError> deserialize_trip_leg(JsonReader& reader) {
    return read_one<TripLeg>(reader, read_trip_leg);
}

std::expected<std::vector<TripStop>, JsonError> deserialize_trip_stops(JsonReader& reader) {
    return read_one<std::vector<TripStop>>(reader, read_trip_stops);
}

std::expected<std::vector<TripLeg>, JsonError> deserialize_trip_legs(JsonReader& reader) {
    return read_one<std::vector<TripLeg>>(reader, read_trip_legs);
}

std::expected<std::vector<std::vector<double>>, JsonError> deserialize_leg_line(
    JsonReader& reader) {
    return read_one<std::vector<std::vector<double>>>(reader, read_leg_line);
}

std::expected<std::vector<double>, JsonError> deserialize_number_list(JsonReader& reader) {
    return read_one<std::vector<double>>(reader, read_number_list);
}

// Fails before building anything if a coordinate is not finite. leaveAt is left out when the stop
// has none; the other members are written even when zero or false.
std::expected<JsonValue, JsonError> serialize_trip_stop(const TripStop& stop) {
    if (auto error = find_non_finite("lat", {&stop.lat, 1})) return std::unexpected(*error);
    if (auto error = find_non_finite("lon", {&stop.lon, 1})) return std::unexpected(*error);
    JsonValue value = JsonValue::object();
    value.set("id", stop.id);
    value.set("name", stop.name);
    value.set("lat", stop.lat);
    value.set("lon", stop.lon);
    value.set("through", stop.through);
    value.set("stayMinutes", stop.stay_minutes);
    value.set("night", stop.night);
    if (stop.leave_at) value.set("leaveAt", *stop.leave_at);
    return value;
}

std::expected<JsonValue, JsonError> serialize_trip_leg(const TripLeg& leg) {
    // The first error found stops the later checks, including the loop over the line, so the error
    // names the first bad member in this order.
    std::optional<JsonError> error = find_non_finite("fromAt", leg.from_at);
    if (!error) error = find_non_finite("toAt", leg.to_at);
    if (!error) error = find_non_finite("metres", {&leg.metres, 1});
    if (!error && leg.seconds) error = find_non_finite("seconds", {&*leg.seconds, 1});
    for (std::size_t i = 0; !error && i < leg.line.size(); ++i)
        error = find_non_finite("line", leg.line[i]);
    if (error) return std::unexpected(*error);

    JsonValue value = JsonValue::object();
    value.set("from", leg.from);
    value.set("to", leg.to);
    value.set("fromAt", number_list_value(leg.from_at));
    value.set("toAt", number_list_value(leg.to_at));
    value.set("metres", leg.metres);
    if (leg.seconds) value.set("seconds", *leg.seconds);
    JsonValue::Array line;
    line.reserve(leg.line.size());
    for (const auto& point : leg.line)
        line.push_back(number_list_value(point));
    value.set("line", JsonValue(std::move(line)));
    if (leg.map) value.set("map", *leg.map);
    // The written form names only Shorter; a leg without `route` stands for Faster. The trip's own
    // route follows the same rule.
    if (leg.route == RouteChoice::Shorter) value.set("route", "shorter");
    return value;
}

// Covers only what was read into the trip proper. The pieces in trip.kept are not looked at here,
// so saving through this function alone would lose them; trip_to_json_text adds them. One stop or
// leg with a number that is not finite fails the whole trip.
std::expected<JsonValue, JsonError> serialize_trip(const Trip& trip) {
    JsonValue::Array stops;
    stops.reserve(trip.stops.size());
    for (const TripStop& stop : trip.stops) {
        auto value = serialize_trip_stop(stop);
        if (!value) return std::unexpected(value.error());
        stops.push_back(std::move(*value));
    }
    JsonValue::Array legs;
    legs.reserve(trip.legs.size());
    for (const TripLeg& leg : trip.legs) {
        auto value = serialize_trip_leg(leg);
        if (!value) return std::unexpected(value.error());
        legs.push_back(std::move(*value));
    }
    JsonValue value = JsonValue::object();
    value.set("id", trip.id);
    value.set("name", trip.name);
    if (trip.first_day) value.set("firstDay", *trip.first_day);
    value.set("leaveAt", trip.leave_at);
    value.set("stops", JsonValue(std::move(stops)));
    value.set("legs", JsonValue(std::move(legs)));
    value.set("changed", format_date_time_utc(trip.changed));
    if (trip.route == RouteChoice::Shorter) value.set("route", "shorter");
    return value;
}

std::expected<Trip, JsonError> trip_from_json_text(std::string_view text) {
    return read_whole_text<Trip>(text, read_trip);
}

std::expected<Trip, JsonError> trip_leaving_out_from_json_text(std::string_view text,
                                                               std::string_view file_id) {
    Trip trip;
    std::optional<JsonError> missing;
    const auto kept = [](Trip& read) -> KeptBytes& { return read.kept.bytes; };
    const bool read = read_parsing_once(trip, kept, [&](Trip& into) {
        // Cleared at the start of each run, so that a run does not carry over what an earlier one
        // found missing.
        missing.reset();
        return read_trip_leaving_out(text, file_id, into, missing);
    });
    if (read && !missing) return trip;
    // What the whole trip's reader says of it tells why it could not be read.
    auto whole = trip_from_json_text(text);
    // The strict reader's error comes first because it describes the text itself. If that reader
    // finds nothing wrong, the missing member is reported, or failing that the general message.
    if (!whole) return std::unexpected(whole.error());
    return std::unexpected(missing.value_or(JsonError{"no trip could be read"}));
}

std::expected<std::string, JsonError> trip_to_json_text(const Trip& trip) {
    auto value = serialize_trip(trip);
    if (!value) return std::unexpected(value.error());
    const JsonValue ordered = order_json_keys(std::move(*value));
    // With nothing kept, the ordered value is printed directly. The rest of the function is for
    // trips with kept pieces and writes the same members by hand, so that those pieces can go in
    // between.
    if (trip.kept.empty()) return print_json(ordered, JsonLayout::ItemLines);
    JsonValue::Array waiting_legs;
    for (const TripLeg& leg : trip.kept.waiting_legs) {
        auto waiting = serialize_trip_leg(leg);
        if (!waiting) return std::unexpected(waiting.error());
        waiting_legs.push_back(order_json_keys(std::move(*waiting)));
    }
    std::string text;
    JsonWriter writer(text, JsonLayout::ItemLines);
    ItemsAsStood as_stood(trip.kept.bytes);
    writer.begin_object();
    // The members come in byte order from `ordered`. serialize_trip has put an object on top and
    // arrays under `stops` and `legs`, so the pointers taken here are not null.
    for (const auto& [key, member] : *ordered.as_object()) {
        writer.key(key);
        if (key == "stops") {
            write_stops_keeping_places(writer, *member.as_array(), trip, as_stood);
        } else if (key == "legs") {
            writer.begin_array();
            std::size_t place = 0;
            // Waiting legs rejoin the list behind the used ones, and the next tolerant read sorts
            // them out again. as_const gives both pointers one type, which the braced list needs.
            // `place` runs on across both lists, so no two legs share a number.
            for (const JsonValue::Array* legs : {member.as_array(), &std::as_const(waiting_legs)}) {
                for (const JsonValue& leg : *legs)
                    as_stood.write(writer, place++, [&](JsonWriter& out) { out.value(leg); });
            }
            write_left_out_items(writer, trip.kept.legs);
            writer.end_array();
        } else {
            writer.value(member);
        }
    }
    write_repeated_members(writer, trip.kept.bytes);
    writer.end_object();
    // Checked once at the end, since an error met while writing stays with the writer; the
    // unfinished text is then dropped.
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

}  // namespace tarnwick::core
