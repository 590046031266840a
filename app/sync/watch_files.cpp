/*
 * Brings FIT files and recorded tracks into GPX form and into the history, and keeps the memory of
 * which storages a GPS has shown. The two FIT readers hand files back with `bytes` replaced by GPX
 * text, and the archive files for the history step come in that shape, where empty bytes mean
 * there is no track to add but the file still counts as read. The storages step is separate and
 * works only on the settings. Failures on single files are logged and do not stop the rest.
 */
#include "app/sync/watch_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/shell/log.hpp"
#include "core/fit.hpp"
#include "core/gps_storages.hpp"
#include "core/gpx_write.hpp"

namespace tarnwick::app {

namespace {

// Overwrites the file's bytes but leaves `entry` as it was, so its name and size still describe
// the file on the GPS. The key that marks an archive file as seen is built from those two.
void carry_text(device::GpsFileWithBytes& file, std::string_view text) {
    file.bytes.assign(text.begin(), text.end());
}

// One point with a time, in one track, is enough. A document with only routes, or with tracks that
// carry no times, gives false and is not taken for a recording.
bool has_timed_track_point(const core::GpxDocument& document) {
    return std::any_of(
        document.tracks.begin(), document.tracks.end(), [](const core::GpxTrack& track) {
            return std::any_of(track.points.begin(), track.points.end(),
                               [](const core::GpxTrackPoint& point) { return point.time; });
        });
}

constexpr const SettingKey& storages_key = setting::storages_by_gps;

// settings.json holds every number as a float, so a count kept as 1 comes back as 1.0; the
// memory's reader takes whole numbers only.
core::JsonValue with_whole_numbers(core::JsonValue value) {
    if (const auto* number = std::get_if<double>(&value.data)) {
        // The upper bound is exclusive because casting a double of 2^64 or more to a 64-bit
        // integer is undefined. 3.0 becomes 3, while 1.5, -1.0 and NaN fail a test here and stay
        // doubles.
        if (*number >= 0 && *number < 0x1p64 && std::trunc(*number) == *number) {
            return core::JsonValue(static_cast<std::uint64_t>(*number));
        }
    } else if (auto* elements = value.as_array()) {
        for (auto& element : *elements)
            element = with_whole_numbers(std::move(element));
    } else if (auto* members = value.as_object()) {
        // Only the values are converted; member names and their order stay as they are.
        for (auto& member : *members)
            member.second = with_whole_numbers(std::move(member.second));
    }
    return value;
}

// The memory as kept; a value that does not read is logged and forgotten, and the next write
// replaces it.
core::StorageMemory read_storage_memory(const SettingsStore& settings) {
    const auto found = settings.values.find(storages_key.name);
    // Nothing kept yet is the normal first case, so it gives an empty memory without a log line.
    if (found == settings.values.end()) return {};
    // The memory's reader works on text, so the stored value is printed first. A printing error is
    // put into the same result type as a reading error, and both end in the one log line below.
    auto text = core::print_json(with_whole_numbers(found->second), core::JsonLayout::Compact);
    auto memory =
        text ? core::storage_memory_from_json_text(*text)
             : std::expected<core::StorageMemory, core::JsonError>(std::unexpected(text.error()));
    if (!memory) {
        log_error(fmt::format(
            "GPS storages: what was kept about them could not be read ({}); starting again",
            memory.error().text()));
        return {};
    }
    return std::move(*memory);
}

std::string track_count_text(std::size_t added) {
    return added == 1 ? std::string("kept 1 new track") : fmt::format("kept {} new tracks", added);
}

}  // namespace

std::vector<device::GpsFileWithBytes> read_watch_courses(
    std::vector<device::GpsFileWithBytes> files) {
    std::vector<device::GpsFileWithBytes> courses;
    for (device::GpsFileWithBytes& file : files) {
        // There are two levels of result: the outer one fails when the FIT data cannot be read,
        // the inner one is empty when the file read well but gave no line. Both leave the file
        // out, but only the first is logged as an error.
        const auto gpx = core::fit_course_to_gpx(file.bytes);
        if (!gpx) {
            log_error(fmt::format("watch: could not read the course {}: {}; not listed",
                                  file.entry.name, core::display_fit_error(gpx.error())));
            continue;
        }
        if (!*gpx) {
            write_log_line(
                fmt::format("watch: {} is not a course with a line; not listed", file.entry.name));
            continue;
        }
        carry_text(file, **gpx);
        courses.push_back(std::move(file));
    }
    return courses;
}

std::vector<device::GpsFileWithBytes> read_watch_activities(
    std::vector<device::GpsFileWithBytes> files, std::string_view source) {
    std::vector<device::GpsFileWithBytes> activities;
    std::size_t outdoors = 0;
    for (device::GpsFileWithBytes& file : files) {
        const auto gpx = core::fit_activity_to_gpx(file.bytes, source);
        if (!gpx) {
            log_error(
                fmt::format("watch: could not read the activity {}: {}; it is read again "
                            "next time",
                            file.entry.name, core::display_fit_error(gpx.error())));
            continue;
        }
        // An activity without positions stays in the result with empty bytes, unlike a course
        // without a line. Dropping it here would keep its key from being marked, and it would be
        // read again each time.
        carry_text(file, gpx->value_or(std::string()));
        if (*gpx) ++outdoors;
        activities.push_back(std::move(file));
    }
    if (!activities.empty()) {
        write_log_line(
            fmt::format("watch activities: {} not read before, {} of them outdoors (with a track)",
                        activities.size(), outdoors));
    }
    return activities;
}

std::optional<std::string> keep_recorded_tracks(
    core::HistoryStore& history, std::span<const GpsFileParsed> route_files,
    std::span<const device::GpsFileWithBytes> archive_files, std::string_view source,
    core::UtcTime kept) {
    // This has to come before the keys are marked: leaving here marks nothing, so the same files
    // are still unread at the next connection.
    if (!core::history_folder_is_usable(history)) return std::nullopt;
    std::vector<core::GpxFileFromSource> to_add;
    for (const GpsFileParsed& file : route_files) {
        if (!file.document || !has_timed_track_point(*file.document)) continue;
        // Tracks in a file this program wrote are not taken as recordings. A file that names no
        // creator is taken.
        if (file.document->creator && core::is_own_creator(*file.document->creator)) continue;
        to_add.push_back({std::string(file.bytes.begin(), file.bytes.end()), std::string(source)});
    }
    // Each archive file's key with its place in `to_add`, when it has something to add.
    std::vector<std::pair<std::string, std::optional<std::size_t>>> keyed;
    // `added_at` is an index into `to_add`, which already holds the route files. With two of
    // those, archive files A (text), B (empty) and C (text) get 2, none and 3. If `files_not_kept`
    // is then {3}, A and B are marked and C is not.
    for (const device::GpsFileWithBytes& file : archive_files) {
        std::optional<std::size_t> added_at;
        if (!file.bytes.empty()) {
            added_at = to_add.size();
            to_add.push_back(
                {std::string(file.bytes.begin(), file.bytes.end()), std::string(source)});
        }
        keyed.emplace_back(core::make_seen_track_key(file.entry.name, file.entry.size), added_at);
    }
    // Archive files with no text still have keys to mark, so an empty `to_add` alone is no reason
    // to stop.
    if (to_add.empty() && keyed.empty()) return std::nullopt;

    const core::AddTracksOutcome outcome = core::add_gpx_texts_to_history(history, to_add, kept);
    // A file with a track that could not be written stays unread, so the next read takes it again.
    std::vector<std::string> keys;
    for (auto& [key, added_at] : keyed) {
        // The binary search needs `files_not_kept` in ascending order, with indexes that count in
        // the order of `to_add`.
        if (!added_at || !std::ranges::binary_search(outcome.files_not_kept, *added_at)) {
            keys.push_back(std::move(key));
        }
    }
    // Keys are marked only after the tracks have been added. In the other order, a stop between
    // the two steps would leave files marked whose tracks were never kept.
    core::mark_track_keys_seen(history, keys);
    if (outcome.unreadable_files > 0) {
        log_error(fmt::format(
            "history: {} of the {}'s files could not be read as GPX; their tracks are not kept",
            outcome.unreadable_files, source));
    }
    if (outcome.folder_missing_files > 0) {
        log_error(fmt::format(
            "history: {} recordings from the {} not kept: the history folder {} is not there",
            outcome.folder_missing_files, source, history.folder.string()));
    }
    // New and grown tracks share one line: one added and two grown give "kept 1 new track, 2
    // grew".
    if (!outcome.added.empty() || outcome.grown > 0) {
        std::vector<std::string> parts;
        if (!outcome.added.empty()) parts.push_back(track_count_text(outcome.added.size()));
        if (outcome.grown > 0) parts.push_back(fmt::format("{} grew", outcome.grown));
        write_log_line(fmt::format("history: {} from the {} ({} in all)", fmt::join(parts, ", "),
                                   source, history.index.entries.size()));
    }
    // Only recordings that could not be written reach the user; unreadable files and a missing
    // folder are just logged above.
    if (outcome.not_written == 0) return std::nullopt;
    return fmt::format(
        "{} from the {} could not be kept in the history folder {} ({}). {} read again the next "
        "time the GPS is read.",
        outcome.not_written == 1 ? std::string("1 recording")
                                 : fmt::format("{} recordings", outcome.not_written),
        source, history.folder.string(), outcome.not_written_reason,
        outcome.not_written == 1 ? "It is" : "They are");
}

std::optional<std::string> remember_gps_storages(SettingsStore& settings, std::string_view unit_id,
                                                 std::span<const std::string> shown) {
    core::MissingStorages noted =
        core::note_missing_gps_storages(read_storage_memory(settings), unit_id, shown);
    const std::string text = core::storage_memory_to_json_text(noted.memory);
    // The settings hold JSON values while the memory is turned into text, so the text is read back
    // into a value before it is stored.
    core::JsonReader reader(text);
    core::JsonValue value;
    if (reader.read_value(value) && reader.finish()) {
        store_setting_value_and_save(settings, storages_key, std::move(value));
    } else {
        log_error(
            fmt::format("GPS storages: could not keep them ({}); a missing card may go "
                        "unsaid next time",
                        reader.error().text()));
    }
    // The message is returned even when the memory could not be stored, so a card missing now is
    // still told.
    return std::move(noted.message);
}

}  // namespace tarnwick::app
