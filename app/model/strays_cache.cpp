#include "app/model/strays_cache.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/stored_lines.hpp"

namespace tarnwick::app {

namespace {

void log_unreadable(std::string_view file_name, const core::JsonError& error) {
    core::log_damping_repeats(fmt::format("lines: {} is not readable: {}; it is taken as not there",
                                          file_name, error.text()));
}

// Writes a side file over the one there. Where the one there holds what did not read and the new
// text does not carry it (`carried` says, given the old file as read), its bytes are first copied
// beside it as "{file name}.unreadable" (".2", ".3" … never over an earlier copy): a new line is
// the user's whole, but what did not read of the old one was never seen, and so never given up.
template <typename Record>
void write_side_file(const core::LinesStore& store, const std::string& file_name,
                     const std::expected<std::string, core::JsonError>& text,
                     std::expected<Record, core::JsonError> (*parse)(std::string_view),
                     const std::function<bool(const Record&)>& carried) {
    if (!text) {
        core::send_to_core_log_sink(
            fmt::format("lines: could not make {}: {}", file_name, text.error().text()));
        return;
    }
    if (const std::optional<std::string> old = core::read_lines_file(store, file_name)) {
        const auto read = parse(*old);
        // A text that does not parse is never carried: its damaged bytes are not written back.
        if (!read || read->kept.not_json || (core::holds_unread(*read) && !carried(*read))) {
            const core::SetAside aside =
                core::set_store_file_aside(store.lines_folder / file_name, ".unreadable", *old);
            if (aside.copy.empty()) {
                core::log_damping_repeats(fmt::format(
                    "lines: {} holds what did not read and no copy of it could be kept ({}); it "
                    "is left as it is, and the new one is kept for this run only",
                    file_name, aside.error));
                return;
            }
            core::log_damping_repeats(
                fmt::format("lines: {} held what did not read; it is kept as {}", file_name,
                            aside.copy.filename().string()));
        }
    }
    (void)core::write_lines_file(store, file_name, *text);
}

std::optional<core::StoredLine> read_stored_line_file(const core::LinesStore& store,
                                                      std::string_view name) {
    const std::string file_name = core::stored_line_file_name(name);
    const std::optional<std::string> text = core::read_lines_file(store, file_name);
    if (!text) return std::nullopt;
    auto line = core::parse_stored_line(*text);
    if (!line) {
        log_unreadable(file_name, line.error());
        return std::nullopt;
    }
    return std::move(*line);
}

}  // namespace

std::optional<core::GpxTrack> StraysCache::stored_line(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const auto found = lines_.find(name); found != lines_.end()) return found->second;
    const std::optional<core::StoredLine> file = read_stored_line_file(store_, name);
    if (!file || file->name != name) return std::nullopt;
    // A point that did not read is left out of the line, which goes straight from the point
    // before it to the one after; the names still find their points by their places in the file.
    core::GpxTrack track;
    track.name = std::string(name);
    std::vector<std::optional<std::size_t>> track_index(file->points.size());
    for (std::size_t i = 0; i < file->points.size(); ++i) {
        if (const auto* at = std::get_if<core::Position>(&file->points[i])) {
            track_index[i] = track.points.size();
            track.points.push_back({std::nullopt, at->lat, at->lon, std::nullopt});
        }
    }
    if (file->names) {
        for (const core::Named& named : core::read_items(*file->names)) {
            if (named.index < track_index.size() && track_index[named.index]) {
                track.points[*track_index[named.index]].name = named.name;
            }
        }
    }
    lines_.emplace(std::string(name), track);
    return track;
}

std::optional<std::vector<core::Position>> StraysCache::stored_line_positions(
    std::string_view name) {
    const std::optional<core::GpxTrack> line = stored_line(name);
    if (!line) return std::nullopt;
    std::vector<core::Position> positions;
    positions.reserve(line->points.size());
    for (const core::GpxTrackPoint& point : line->points)
        positions.push_back({point.lat, point.lon});
    return positions;
}

bool StraysCache::stored_line_has_names(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const auto found = lines_.find(name); found != lines_.end()) {
        const auto& points = found->second.points;
        if (std::any_of(points.begin(), points.end(), [](const core::GpxTrackPoint& point) {
                return point.name && !point.name->empty();
            })) {
            return true;
        }
    }
    const std::optional<core::StoredLine> file = read_stored_line_file(store_, name);
    return file && file->names.has_value();
}

void StraysCache::store_line(std::string_view name, const core::GpxTrack& line) {
    if (line.points.size() < 2) return;
    {
        std::lock_guard lock(mutex_);
        core::GpxTrack kept = line;
        kept.name = std::string(name);
        lines_.insert_or_assign(std::string(name), std::move(kept));
    }
    core::StoredLine file{std::string(name), {}, std::vector<core::InPlace<core::Named>>{}, {}};
    file.points.reserve(line.points.size());
    for (std::size_t i = 0; i < line.points.size(); ++i) {
        const core::GpxTrackPoint& point = line.points[i];
        file.points.emplace_back(core::Position{point.lat, point.lon});
        if (point.name && !point.name->empty())
            file.names->emplace_back(core::Named{i, *point.name});
    }
    write_side_file<core::StoredLine>(store_, core::stored_line_file_name(name),
                                      core::stored_line_text(file), core::parse_stored_line,
                                      [](const core::StoredLine&) { return false; });
}

void StraysCache::load_strays(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (sides_.contains(name)) return;
    core::StoredStrays side{std::string(name), {}, {}, {}};
    const std::string file_name = core::strays_file_name(name);
    if (const std::optional<std::string> text = core::read_lines_file(store_, file_name)) {
        auto file = core::parse_stored_strays(*text);
        if (!file) {
            log_unreadable(file_name, file.error());
        } else if (file->name == name) {
            side = std::move(*file);
        }
    }
    sides_.emplace(std::string(name), std::move(side));
}

std::vector<core::Position> StraysCache::stray_points(std::string_view name) {
    load_strays(name);
    std::lock_guard lock(mutex_);
    return core::read_items(sides_.find(name)->second.points);
}

std::vector<core::Position> StraysCache::banned_points(std::string_view name) {
    load_strays(name);
    std::lock_guard lock(mutex_);
    return core::read_items(sides_.find(name)->second.banned);
}

void StraysCache::add_stray_points(std::string_view name,
                                   std::span<const core::Position> positions) {
    if (positions.empty()) return;
    std::vector<core::Position> strays = stray_points(name);
    const std::vector<core::Position> banned = banned_points(name);
    for (const core::Position& at : positions) {
        if (core::is_near_any(at, strays, same_place_km) ||
            core::is_near_any(at, banned, same_place_km))
            continue;
        strays.push_back(at);
    }
    if (strays.size() > most_strays) {
        strays.erase(strays.begin(), strays.end() - static_cast<std::ptrdiff_t>(most_strays));
    }
    store_strays(name, std::move(strays), banned);
}

void StraysCache::ban_points(std::string_view name, std::span<const core::Position> positions) {
    if (positions.empty()) return;
    std::vector<core::Position> banned = banned_points(name);
    for (const core::Position& at : positions) {
        if (!core::is_near_any(at, banned, same_place_km)) banned.push_back(at);
    }
    std::vector<core::Position> strays = stray_points(name);
    std::erase_if(strays, [&](const core::Position& at) {
        return core::is_near_any(at, banned, same_place_km);
    });
    store_strays(name, std::move(strays), std::move(banned));
}

void StraysCache::store_strays(std::string_view name, std::vector<core::Position> strays,
                               std::vector<core::Position> banned) {
    // What of the file did not read stays in it, where it stood.
    load_strays(name);
    std::expected<std::string, core::JsonError> text;
    {
        std::lock_guard lock(mutex_);
        core::StoredStrays& side = sides_.find(name)->second;
        core::replace_read_items<core::Position>(side.points, strays);
        core::replace_read_items<core::Position>(side.banned, banned);
        text = core::stored_strays_text(side);
    }
    // The cache holds what did not read of its own route's file, and writes it back in place.
    write_side_file<core::StoredStrays>(
        store_, core::strays_file_name(name), text, core::parse_stored_strays,
        [&](const core::StoredStrays& read) { return read.name == name; });
}

std::int64_t StraysCache::route_fix_count(std::string_view name) const {
    const core::FixCounts counts = core::read_fix_counts(store_);
    const auto found = counts.find(std::string(name));
    return found == counts.end() ? 0 : found->second;
}

void StraysCache::count_route_fix(std::string_view name, std::int64_t lowest) {
    core::FixCounts counts = core::read_fix_counts(store_);
    std::int64_t& count = counts[std::string(name)];
    count = std::max(count + 1, lowest);
    core::write_fix_counts(store_, counts);
}

bool StraysCache::is_deleted_trip_with_stored_line(const std::set<std::string>& first,
                                                   const std::set<std::string>& second,
                                                   std::string_view name) {
    const std::string key(name);
    return !first.contains(key) && !second.contains(key) && stored_line(name).has_value();
}

}  // namespace tarnwick::app
