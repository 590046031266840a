/*
 * Folds what one send of the program left on a GPS back into single list entries. Split routes are
 * joined first, then a track to follow is folded into the route of the same name, storage and
 * stamp, which keeps the track's file as a companion. Ownership is judged from the creator in the
 * files read, so an item whose file was not read stays as it is. The items are passed by value and
 * handed back in their order, with the folded ones gone.
 */
#include "app/model/own_sends.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/gpx_write.hpp"
#include "core/route_names.hpp"

namespace tarnwick::app {

namespace {

// Both files of one send end with the same stamp of this many characters.
constexpr std::size_t send_stamp_length = 11;

std::string_view send_stamp(std::string_view file_name) {
    if (file_name.ends_with(".gpx")) file_name.remove_suffix(4);
    // Taking the smaller size keeps the subtraction from wrapping on a short name, which is then
    // its own stamp.
    return file_name.substr(file_name.size() - std::min(file_name.size(), send_stamp_length));
}

// The group must be a whole file in file order: with three items, the one at position 2 must be
// named part 3 of 3 and share the first one's base.
bool joins_as_parts(std::span<const GpsFileItem> group) {
    if (group.size() < 2) return false;
    std::string_view base;
    for (std::size_t k = 0; k < group.size(); ++k) {
        const GpsFileItem& item = group[k];
        if (item.kind != GpsItemKind::Route || item.position != k ||
            item.items_in_file != group.size()) {
            return false;
        }
        const auto part = core::parse_route_part_name(item.name);
        if (!part || part->part != k + 1 || part->parts != group.size()) return false;
        if (k == 0) {
            base = part->base;
        } else if (part->base != base) {
            return false;
        }
    }
    return true;
}

// Call only after joins_as_parts has accepted the group, since the parsed name is used unchecked.
GpsFileItem joined_parts(std::span<const GpsFileItem> group) {
    GpsFileItem joined = group.front();
    joined.name = core::parse_route_part_name(group.front().name)->base;
    joined.items_in_file = 1;
    joined.parts = group.size();
    for (const GpsFileItem& part : group.subspan(1)) {
        joined.points.insert(joined.points.end(), part.points.begin(), part.points.end());
        // A later part's first line point is dropped, so lines of 5 and 4 points join to 8. The
        // test for empty keeps begin() + 1 in range.
        if (!part.line.empty()) {
            joined.line.insert(joined.line.end(), part.line.begin() + 1, part.line.end());
        }
        joined.length_km += part.length_km;
    }
    return joined;
}

std::vector<GpsFileItem> join_parts(std::vector<GpsFileItem> items,
                                    std::span<const GpsFileRead> files_read) {
    std::vector<GpsFileItem> out;
    std::set<std::string> joined_files;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& id = items[i].file.id;
        if (joined_files.contains(id)) continue;
        std::vector<GpsFileItem> group;
        for (const GpsFileItem& item : items) {
            if (item.file.id == id) group.push_back(item);
        }
        if (items[i].kind == GpsItemKind::Route && is_own_gps_file(files_read, id) &&
            joins_as_parts(group)) {
            // The id is noted so that the file's other parts are skipped; the joined route stands
            // where its first part stood.
            joined_files.insert(id);
            out.push_back(joined_parts(group));
        } else {
            // The id refers into this item, so it must not be used after the move.
            out.push_back(std::move(items[i]));
        }
    }
    return out;
}

// "{track} track {stamp}.gpx", or "{track} track {number} {stamp}.gpx" where that name was taken,
// with a long name cut as a send cuts it.
bool is_follow_track_file_name(std::string_view file_name, std::string_view track_name) {
    // Files of earlier sends, whose names were cut before what was added.
    if (file_name.starts_with(core::clean_gpx_name(fmt::format("{} track", track_name), "Route"))) {
        return true;
    }
    if (!file_name.ends_with(".gpx")) return false;
    const std::string_view stamp = send_stamp(file_name);
    std::string_view head = file_name.substr(0, file_name.size() - 4 - stamp.size());
    if (!head.ends_with(' ')) return false;
    head.remove_suffix(1);
    // The last match is taken because the track's own name may hold the word too: "Old track track
    // 2" gives " track 2" as the added text.
    const std::size_t at = head.rfind(" track");
    if (at == std::string_view::npos) return false;
    const std::string_view added = head.substr(at);
    const std::string_view number = added.substr(std::string_view(" track").size());
    if (!number.empty() &&
        (number.size() < 2 || number.front() != ' ' ||
         number.substr(1).find_first_not_of("0123456789") != std::string_view::npos)) {
        return false;
    }
    // Building the name again and comparing it whole also covers long names, whose cut depends on
    // the length of what was added.
    return file_name == core::stamped_route_file_name(track_name, stamp, added);
}

}  // namespace

// The pointer leads into the caller's records and lasts only as long as they do; null when no file
// has the id.
const GpsFileRead* find_file_read(std::span<const GpsFileRead> files_read, std::string_view id) {
    const auto found = std::ranges::find(
        files_read, id,
        [](const GpsFileRead& file) -> const std::string& { return file.entry.id; });
    return found == files_read.end() ? nullptr : &*found;
}

bool is_own_gps_file(std::span<const GpsFileRead> files_read, std::string_view file_id) {
    return std::any_of(files_read.begin(), files_read.end(), [&](const GpsFileRead& file) {
        return file.entry.id == file_id && file.creator && core::is_own_creator(*file.creator);
    });
}

bool is_own_follow_track_item(std::span<const GpsFileItem> items,
                              std::span<const GpsFileRead> files_read, std::size_t index) {
    const GpsFileItem& item = items[index];
    return item.kind == GpsItemKind::Track && item.items_in_file == 1 &&
           is_own_gps_file(files_read, item.file.id) &&
           is_follow_track_file_name(item.file.name, item.name);
}

bool is_own_route_item_named(std::span<const GpsFileItem> items, const GpsFileItem& track,
                             std::span<const GpsFileRead> files_read, std::size_t index) {
    const GpsFileItem& item = items[index];
    return item.kind == GpsItemKind::Route && item.items_in_file == 1 && item.name == track.name &&
           item.file.storage == track.file.storage && is_own_gps_file(files_read, item.file.id);
}

std::vector<GpsFileItem> show_own_sends_whole(std::vector<GpsFileItem> items,
                                              std::span<const GpsFileRead> files_read) {
    // Joining must come first: it sets items_in_file to 1 and restores the base name, and the
    // route match needs both.
    items = join_parts(std::move(items), files_read);
    std::vector<bool> folded(items.size(), false);
    for (std::size_t t = 0; t < items.size(); ++t) {
        if (!is_own_follow_track_item(items, files_read, t)) continue;
        const GpsFileItem& track = items[t];
        for (std::size_t r = 0; r < items.size(); ++r) {
            if (!is_own_route_item_named(items, track, files_read, r)) continue;
            if (send_stamp(items[r].file.name) != send_stamp(track.file.name)) continue;
            GpsFileItem& route = items[r];
            // Only the first track folded in gives its line and length; later ones just add their
            // file.
            if (route.companions.empty()) {
                route.line = track.line;
                route.length_km = track.length_km;
            }
            route.companions.push_back(track.file);
            // Marked here and removed after the loops, so that indexes and references into items
            // stay valid.
            folded[t] = true;
            // A track goes to one route at most, the first that matches.
            break;
        }
    }
    std::vector<GpsFileItem> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!folded[i]) kept.push_back(std::move(items[i]));
    }
    return kept;
}

}  // namespace tarnwick::app
