#include "app/model/strays_cache.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/stored_lines.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

void log_unreadable(std::string_view file_name, const core::JsonError& error) {
    core::log_damping_repeats(fmt::format("lines: {} is not readable: {}; it is taken as not there",
                                          file_name, error.text()));
}

// What of a side file's list did not read, in its place.
template <typename T>
std::vector<core::LeftOutElement> odd_items(const std::vector<core::InPlace<T>>& items) {
    std::vector<core::LeftOutElement> odd;
    for (const core::InPlace<T>& item : items) {
        if (const auto* element = std::get_if<core::LeftOutElement>(&item)) odd.push_back(*element);
    }
    return odd;
}

StoreLeftOut side_file_left_out(const fs::path& path, std::string so_one, std::string so_many) {
    return {path.string(), {}, std::move(so_one), std::move(so_many)};
}

// A side file that held no record is taken as not there; it stays as it is until a new one is
// written over it.
StoreLeftOut side_file_unread(const fs::path& path, std::string_view text, std::string_view one,
                              std::string_view many) {
    StoreLeftOut told = side_file_left_out(path, ", so it is taken as not there", "");
    told.counts.push_back({1, one, many});
    told.bytes = left_out_bytes(0, text);
    return told;
}

StoreLeftOut line_left_out(const fs::path& path, const core::StoredLine& line) {
    StoreLeftOut told = side_file_left_out(path, " and is left out of the route's planned line",
                                           " and are left out of the route's planned line");
    const auto points = odd_items(line.points);
    const auto names = line.names ? odd_items(*line.names) : std::vector<core::LeftOutElement>{};
    count_left_out(told, points.size(), "point", "points");
    count_left_out(told, names.size(), "point's name", "points' names");
    count_left_out_items(told, 0, line.kept, "other item", "other items");
    told.bytes = left_out_bytes(names, line.kept, left_out_bytes(points));
    return told;
}

StoreLeftOut strays_left_out(const fs::path& path, const core::StoredStrays& strays) {
    StoreLeftOut told = side_file_left_out(path, " and is not used when the route is made again",
                                           " and are not used when the route is made again");
    const auto points = odd_items(strays.points);
    const auto banned = odd_items(strays.banned);
    count_left_out(told, points.size(), "stray point", "stray points");
    count_left_out(told, banned.size(), "banned point", "banned points");
    count_left_out_items(told, 0, strays.kept, "other item", "other items");
    told.bytes = left_out_bytes(banned, strays.kept, left_out_bytes(points));
    return told;
}

// Writes a side file over the one there. Where the one there holds what did not read and the new
// text does not carry it (`carried` says, given the old file as read), its bytes are first copied
// beside it as "{file name}.unreadable" (".2", ".3" … never over an earlier copy): a new line is
// the user's whole, but what did not read of the old one was never seen, and so never given up.
// What the user is to be told of it comes back.
template <typename Record>
std::optional<StoreLeftOut> write_side_file(
    const core::LinesStore& store, const std::string& file_name,
    const std::expected<std::string, core::JsonError>& text,
    std::expected<Record, core::JsonError> (*parse)(std::string_view),
    const std::function<bool(const Record&)>& carried, core::StoreFileStamp* written = nullptr) {
    if (!text) {
        core::send_to_core_log_sink(
            fmt::format("lines: could not make {}: {}", file_name, text.error().text()));
        return std::nullopt;
    }
    std::optional<StoreLeftOut> told;
    if (const std::optional<std::string> old = core::read_lines_file(store, file_name)) {
        const auto read = parse(*old);
        // A text that does not parse is never carried: its damaged bytes are not written back.
        if (!read || read->kept.not_json || (core::holds_unread(*read) && !carried(*read))) {
            const fs::path path = store.lines_folder / file_name;
            const core::SetAside aside = core::set_store_file_aside(path, ".unreadable", *old);
            if (aside.copy.empty()) {
                core::log_damping_repeats(fmt::format(
                    "lines: {} holds what did not read and no copy of it could be kept ({}); it "
                    "is left as it is, and the new one is kept for this run only",
                    file_name, aside.error));
                StoreLeftOut left_as_it_is = side_file_left_out(
                    path, "",
                    fmt::format(" and no copy of them could be kept ({}), so what is new of the "
                                "route is kept only until Tarnwick closes",
                                aside.error));
                left_as_it_is.counts.push_back({0, "items", "items"});
                left_as_it_is.bytes = left_out_bytes(0, *old);
                return left_as_it_is;
            }
            core::log_damping_repeats(
                fmt::format("lines: {} held what did not read; it is kept as {}", file_name,
                            aside.copy.filename().string()));
            told = side_file_left_out(path, "", ", so a new file is written over it");
            told->counts.push_back({0, "items", "items"});
            told->copy = aside.copy.string();
            told->bytes = left_out_bytes(0, *told->copy);
        }
    }
    (void)core::write_lines_file(store, file_name, *text, written);
    return told;
}

}  // namespace

std::optional<core::StoredLine> StraysCache::read_stored_line_file(std::string_view name) {
    const std::string file_name = core::stored_line_file_name(name);
    const fs::path path = store_.lines_folder / file_name;
    const std::optional<std::string> text = core::read_lines_file(store_, file_name);
    if (!text) return std::nullopt;
    auto line = core::parse_stored_line(*text);
    if (!line) {
        log_unreadable(file_name, line.error());
        note_left_out(side_file_unread(path, *text, "planned line", "planned lines"));
        return std::nullopt;
    }
    // Another route's file under the same name is not this route's to tell of.
    if (line->name == name) note_left_out(line_left_out(path, *line));
    return std::move(*line);
}

void StraysCache::note_left_out(StoreLeftOut left_out) {
    std::string path = left_out.path;
    left_out_.insert_or_assign(std::move(path), std::move(left_out));
}

std::vector<std::string> StraysCache::take_news() {
    std::lock_guard lock(mutex_);
    return std::exchange(news_, {});
}

void StraysCache::read_strays_again_if_written_behind(std::string_view name) {
    const fs::path path = store_.lines_folder / core::strays_file_name(name);
    std::lock_guard lock(mutex_);
    const auto stamp = side_stamps_.find(name);
    if (stamp == side_stamps_.end() || !core::written_behind(path, {stamp->second, {}})) return;
    if (const auto side = sides_.find(name); side != sides_.end()) sides_.erase(side);
    side_stamps_.erase(stamp);
    news_.push_back(core::read_again_news(
        path, "the route's new stray or refused points are added to those it holds"));
}

std::vector<StoreLeftOut> StraysCache::take_left_out() {
    std::lock_guard lock(mutex_);
    std::vector<StoreLeftOut> taken;
    taken.reserve(left_out_.size());
    for (auto& [path, left_out] : left_out_)
        taken.push_back(std::move(left_out));
    left_out_.clear();
    return taken;
}

std::optional<core::GpxTrack> StraysCache::stored_line(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const auto found = lines_.find(name); found != lines_.end()) return found->second;
    const std::optional<core::StoredLine> file = read_stored_line_file(name);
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
    const std::optional<core::StoredLine> file = read_stored_line_file(name);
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
    auto told = write_side_file<core::StoredLine>(
        store_, core::stored_line_file_name(name), core::stored_line_text(file),
        core::parse_stored_line, [](const core::StoredLine&) { return false; });
    if (told) {
        std::lock_guard lock(mutex_);
        note_left_out(std::move(*told));
    }
}

void StraysCache::load_strays(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (sides_.contains(name)) return;
    core::StoredStrays side{std::string(name), {}, {}, {}};
    const std::string file_name = core::strays_file_name(name);
    const fs::path path = store_.lines_folder / file_name;
    core::StoreFileStamp stamp;
    const std::optional<std::string> text = core::read_lines_file(store_, file_name, &stamp);
    side_stamps_.insert_or_assign(std::string(name), stamp);
    if (text) {
        auto file = core::parse_stored_strays(*text);
        if (!file) {
            log_unreadable(file_name, file.error());
            note_left_out(side_file_unread(path, *text, "list of strays", "lists of strays"));
        } else if (file->name == name) {
            note_left_out(strays_left_out(path, *file));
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
    read_strays_again_if_written_behind(name);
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
    read_strays_again_if_written_behind(name);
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
    core::StoreFileStamp written;
    auto told = write_side_file<core::StoredStrays>(
        store_, core::strays_file_name(name), text, core::parse_stored_strays,
        [&](const core::StoredStrays& read) { return read.name == name; }, &written);
    std::lock_guard lock(mutex_);
    if (written.there) side_stamps_.insert_or_assign(std::string(name), written);
    if (told) note_left_out(std::move(*told));
}

core::FixCounts StraysCache::read_counts() {
    core::FixCountsLeftOut left_out;
    core::FixCounts counts = core::read_fix_counts(store_, &left_out);
    StoreLeftOut told{store_.fix_counts_file.string(), {}, "", ""};
    if (left_out.unreadable) {
        told.counts.push_back({1, "list of route fix counts", "lists of route fix counts"});
        told.so_one = ", so every route counts its fixes from none";
        told.kept_in_file = false;
        told.bytes = left_out_bytes(0, *left_out.unreadable);
    } else {
        // The counts that did not read stay in the file as they stood; the damaged pieces of a
        // text that did not parse are kept in its copy.
        count_left_out_items(told, left_out.kept.repeated.size(), left_out.kept, "route fix count",
                             "route fix counts");
        told.so_one = " and is left out, so that route counts its fixes from none";
        told.so_many = " and are left out, so those routes count their fixes from none";
        told.bytes = left_out_bytes({}, left_out.kept);
    }
    std::lock_guard lock(mutex_);
    note_left_out(std::move(told));
    return counts;
}

std::int64_t StraysCache::route_fix_count(std::string_view name) {
    const core::FixCounts counts = read_counts();
    const auto found = counts.find(std::string(name));
    return found == counts.end() ? 0 : found->second;
}

void StraysCache::count_route_fix(std::string_view name, std::int64_t lowest) {
    core::FixCounts counts = read_counts();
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
