/*
 * Picks the basemap for the page. map_source walks the Maps folder, keeps the archives that can be
 * read and opened, and lets find_newest_pmtiles choose among them by last write. The winner's name
 * is percent-encoded into a tiles address; with no winner the user's own map URL is used. Problems
 * with the folder or an entry are logged and never stop the answer.
 */
#include "app/shell/basemap.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "app/shell/log.hpp"
#include "app/shell/tiles.hpp"
#include "core/text.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// Between 1601-01-01 and 1970-01-01, in 100-nanosecond intervals.
constexpr std::int64_t file_time_of_1970 = 116'444'736'000'000'000;

// One second after the start of 1970 gives 116444736010000000. Nanoseconds are cut to whole
// 100-nanosecond steps.
std::int64_t file_time_of(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 10'000'000 + time.tv_nsec / 100 +
           file_time_of_1970;
}

bool is_archive(const fs::path& path) {
    return core::file_extension_of(path.filename().string()) == "pmtiles";
}

}  // namespace

core::JsonValue map_source_json(const MapSourceAnswer& answer) {
    core::JsonValue object = core::JsonValue::object();
    object.set("offline", core::JsonValue(answer.offline));
    object.set("url", answer.url ? core::JsonValue(*answer.url) : core::JsonValue());
    return object;
}

std::optional<MapsFolderEntry> keep_newest_maps_archive(std::optional<MapsFolderEntry> best,
                                                        MapsFolderEntry next) {
    // Only a strictly older entry loses, so for write times 5, 7, 7, 6 the third entry wins.
    if (best && next.last_write < best->last_write) return best;
    return next;
}

std::optional<MapsFolderEntry> find_newest_pmtiles(std::span<const MapsFolderEntry> listing) {
    std::optional<MapsFolderEntry> best;
    for (const MapsFolderEntry& entry : listing) {
        if (is_archive(entry.path)) best = keep_newest_maps_archive(std::move(best), entry);
    }
    return best;
}

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 letter such as ü becomes %C3%BC.
std::string percent_encode_file_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (kept) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

MapSourceAnswer map_source(const fs::path& local_folder, const MapUrlSetting& map_url) {
    const fs::path maps_folder = local_folder / "Maps";
    std::vector<MapsFolderEntry> listing;
    std::error_code error;
    fs::directory_iterator entries(maps_folder, error);
    // A Maps folder that does not exist is an ordinary case and is not logged. Any error, that one
    // included, keeps the loop below from running.
    if (error && error != std::errc::no_such_file_or_directory) {
        log_error(fmt::format("map: could not read the Maps folder {}: {}; using the online map",
                              maps_folder.string(), error.message()));
    }
    for (const fs::directory_iterator end; !error && entries != end;) {
        if (is_archive(entries->path())) {
            // Only what the tiles scheme serves: the page would be left with no basemap.
            const std::string name = entries->path().filename().string();
            struct stat status {};
            // lstat reads the entry itself, so for a link it is the link's own time that competes,
            // not that of the file it points to.
            if (::lstat(entries->path().c_str(), &status) != 0) {
                log_error(fmt::format("map: could not read an entry in {}: {}; left out",
                                      maps_folder.string(),
                                      std::error_code(errno, std::system_category()).message()));
            } else if (const auto archive = open_maps_archive(maps_folder, name); !archive) {
                write_log_line(fmt::format("map: {} in {} is not offered as the basemap: {}",
                                           core::utf8_lossy(name), maps_folder.string(),
                                           archive.error()));
            } else {
                listing.push_back({entries->path(), file_time_of(status.st_mtim)});
            }
        }
        // A failure here ends the loop through its condition, and the archives gathered so far
        // still compete.
        entries.increment(error);
        if (error) {
            log_error(fmt::format("map: could not read an entry in {}: {}; left out",
                                  maps_folder.string(), error.message()));
        }
    }

    if (const auto newest = find_newest_pmtiles(listing)) {
        const std::string name = core::utf8_lossy(newest->path.filename().string());
        return {std::string(tiles_origin) + percent_encode_file_name(name), true};
    }
    // The callable may be empty and may also answer with nothing. Either way there is no URL,
    // which map_source_json writes as null.
    return {map_url ? map_url() : std::nullopt, false};
}

}  // namespace tarnwick::app
