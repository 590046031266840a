// Saved places in places.json, and what gives a place its look and its GPX form: the kinds with
// their labels and Garmin symbols, the position text, unique names and the waypoint.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gpx_read.hpp"
#include "core/places_file.hpp"
#include "core/store_file.hpp"

namespace tarnwick::core {

struct PlacesStore {
    std::filesystem::path path;  // places.json
    // The places of the file read last that could not be read: left out of the list, and written
    // back with it, so that one odd value never takes a place off the disk.
    std::vector<LeftOutElement> left_out{};
    KeptBytes kept{};
    // places.json held no list of places at the read: where it was copied before being written
    // over, for the user to be told. (One that did not parse as JSON, but held places, is copied
    // too: `kept.copy`, and `kept.unread` counts its damaged places, which live in that copy only.)
    std::optional<SetAside> set_aside{};
    // Why places.json could not be read at all, for the user; none when it could, or was missing.
    std::optional<std::string> unreadable{};
    // places.json as last read or written (what another program writes there meanwhile is seen
    // before a change is saved), and what the user has yet to hear of it.
    StoreFileSeen seen{};
};

// Never fails: a missing file is no places; one that cannot be read is logged and left as it is;
// one that holds no list of places, or does not parse as JSON, is logged and copied aside as
// places.json.unreadable (or a numbered name after it: no earlier copy is replaced). A place that
// does not read is logged and left out, and the store keeps it for the next write, as it keeps
// anything odd beside the list.
std::vector<Place> read_places_file(PlacesStore& store);
// Where another program wrote places.json since it was last read or written: the list as
// read_places_file reads it now, and the user told (in `seen.news`); none otherwise.
std::optional<std::vector<Place>> read_places_file_again_if_written_behind(PlacesStore& store);
// Through places.json.{pid}.tmp, the places left out at the read after the others; the error is
// the sentence for the user. Refused while what the read could not take is not kept in a copy
// (the copy is tried again first: keep_before_writing).
std::expected<void, std::string> write_places_file(PlacesStore& store,
                                                   std::span<const Place> places);

struct SavedPlaceKind {
    std::string_view key;
    std::string_view label;
    std::string_view symbol;
};

// The sixteen kinds in the order the kind picker lists them.
std::span<const SavedPlaceKind> saved_place_kinds();
std::string_view saved_place_kind_label(std::string_view kind);
std::string_view garmin_symbol_for_place_kind(std::string_view kind);
// "48°08.4' N · 11°34.5' E"
std::string format_place_position(const Place& place);
// The wanted name, or "{wanted} {n}" from 2 on while a place has it.
std::string unique_place_name(std::span<const Place> places, std::string_view wanted);
GpxWaypoint place_to_gpx_waypoint(const Place& place);

}  // namespace tarnwick::core
