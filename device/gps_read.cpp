/*
 * Turns an opened GPS into a GpsContents by listing its folders storage by storage and reading
 * files through the device. A folder that cannot be listed ends the call with an error, while a
 * single file that cannot be read is logged and the read goes on. read_gps_contents ties the
 * listing functions together: it deals with left part files first, then takes routes, archived
 * tracks, maps, storage summaries, waiting courses and the unit ID in that order. No state is kept
 * between calls; the folders come from the OpenedGps.
 */
#include "device/gps_read.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/gps_backup.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::device {
using detail::read_file_at_most;
namespace {

// The layout of the whole GPS decides, not that of a single storage, so a watch is searched for
// .fit files on each of its storages.
std::string_view route_extension(const OpenedGps& gps) {
    return gps.layout == GpsLayout::Watch ? ".fit" : ".gpx";
}

// Adds behind what `out` already holds, so callers can gather several folders in one list. When
// the listing fails, `out` is left as it was.
GpsResult<void> append_files(const OpenedGps& gps, const GpsFileEntry& folder,
                             std::string_view extension, std::vector<GpsFileEntry>& out) {
    auto files = list_files_with_extension(*gps.device, folder, extension);
    if (!files) return std::unexpected(files.error());
    out.insert(out.end(), std::make_move_iterator(files->begin()),
               std::make_move_iterator(files->end()));
    return {};
}

}  // namespace

// history.json keeps the key as JSON text, so a name that is not UTF-8 is compared as read back.
std::string archive_file_key(const GpsFileEntry& entry) {
    // The size is part of the key, so a track that has grown counts as new: with
    // "Track_1.gpx|2000" in the set, the same file at 2500 bytes is read again.
    return fmt::format("{}|{}", core::utf8_lossy(entry.name), entry.size);
}

// A file of exactly the limit still counts as unread; one byte more and it is passed over whatever
// the set holds.
bool is_unread_archive_file(const GpsFileEntry& entry, const ReadBeforeSet& read_before) {
    return entry.size <= most_gps_file_bytes && !read_before.contains(archive_file_key(entry));
}

// Sorts within one storage and then appends that block, so the files of two storages are not
// interleaved. A folder that cannot be listed fails the whole call, so a partial list is not taken
// for the full one.
GpsResult<std::vector<GpsFileEntry>> list_route_files(const OpenedGps& gps) {
    const std::string_view extension = route_extension(gps);
    std::vector<GpsFileEntry> result;
    for (const GpsStorage& storage : gps.storages) {
        std::vector<GpsFileEntry> files;
        if (storage.routes_folder) {
            if (auto added = append_files(gps, *storage.routes_folder, extension, files); !added) {
                return std::unexpected(added.error());
            }
        }
        if (storage.courses_folder) {
            if (auto added = append_files(gps, *storage.courses_folder, extension, files); !added) {
                return std::unexpected(added.error());
            }
        }
        // This folder is searched for .gpx whatever the layout, and other GPX files lying in it
        // are left out.
        if (storage.current_folder) {
            auto current = list_files_with_extension(*gps.device, *storage.current_folder, ".gpx");
            if (!current) return std::unexpected(current.error());
            for (GpsFileEntry& entry : *current) {
                if (is_current_gpx_entry(entry)) files.push_back(std::move(entry));
            }
        }
        // Natural order puts Route 2 before Route 10. The sort is stable, so names that compare
        // equal stay in the order gathered: routes, courses, current.
        std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return core::compare_names_naturally(a.name, b.name) == std::strong_ordering::less;
        });
        result.insert(result.end(), std::make_move_iterator(files.begin()),
                      std::make_move_iterator(files.end()));
    }
    return result;
}

// Unlike the routes, the tracks are not sorted here. A GPS without an archive folder gives an
// empty list, not an error.
GpsResult<std::vector<GpsFileEntry>> list_archive_files(const OpenedGps& gps) {
    const std::string_view extension = route_extension(gps);
    std::vector<GpsFileEntry> result;
    for (const GpsStorage& storage : gps.storages) {
        if (!storage.archive_folder) continue;
        if (auto added = append_files(gps, *storage.archive_folder, extension, result); !added) {
            return std::unexpected(added.error());
        }
    }
    return result;
}

// A storage can have folders that are listed only and no map folder of its own, so the two are
// looked at separately.
GpsResult<std::vector<GpsFileEntry>> list_map_files(const OpenedGps& gps) {
    std::vector<GpsFileEntry> result;
    for (const GpsStorage& storage : gps.storages) {
        if (storage.map_folder) {
            if (auto added = append_files(gps, *storage.map_folder, ".img", result); !added) {
                return std::unexpected(added.error());
            }
        }
        for (const GpsFileEntry& folder : storage.listed_map_folders) {
            if (auto added = append_files(gps, folder, ".img", result); !added) {
                return std::unexpected(added.error());
            }
        }
    }
    return result;
}

// Lists the routes folder afresh instead of using list_route_files, whose result also holds the
// files in Courses, which are not waiting.
GpsResult<std::vector<std::string>> list_waiting_course_ids(const OpenedGps& gps) {
    std::vector<std::string> ids;
    if (gps.layout != GpsLayout::Watch) return ids;
    for (const GpsStorage& storage : gps.storages) {
        if (!storage.routes_folder) continue;
        auto files = list_files_with_extension(*gps.device, *storage.routes_folder, ".fit");
        if (!files) return std::unexpected(files.error());
        for (GpsFileEntry& entry : *files)
            ids.push_back(std::move(entry.id));
    }
    return ids;
}

GpsResult<GpsContents> read_gps_contents(const OpenedGps& gps,
                                         const std::optional<ReadBeforeSet>& read_before) {
    GpsContents contents;
    // Runs before the listings below, so they see each storage after its part files were dealt
    // with.
    for (const GpsStorage& storage : gps.storages) {
        std::ranges::move(remove_part_files_left_on(gps, storage),
                          std::back_inserter(contents.whole_part_files_left));
    }

    auto route_files = list_route_files(gps);
    if (!route_files) return std::unexpected(route_files.error());
    for (GpsFileEntry& entry : *route_files) {
        // The listed size is checked before a byte is asked for. The limit goes to
        // read_file_at_most as well, so the read does not rest on the listed size alone.
        if (entry.size > most_gps_file_bytes) {
            log_device_info(fmt::format("not reading {} ({}): too big for a GPX file", entry.name,
                                        core::format_byte_size(entry.size)));
            contents.unread_route_files.push_back(std::move(entry));
            continue;
        }
        auto bytes = read_file_at_most(*gps.device, entry, most_gps_file_bytes);
        if (!bytes) {
            log_device_error(fmt::format("could not read {} ({}){}; leaving it out: {}", entry.name,
                                         core::format_byte_size(entry.size),
                                         storage_suffix(gps, entry.storage),
                                         display_gps_error(bytes.error())));
            // Moved only after the log text is built, since that text uses the entry's name, size
            // and storage.
            contents.unread_route_files.push_back(std::move(entry));
            continue;
        }
        contents.route_files.push_back({std::move(entry), std::move(*bytes)});
    }

    // An empty set differs from no set: with an empty one, every archived file within the size
    // limit is read.
    if (read_before) {
        auto archive = list_archive_files(gps);
        if (!archive) return std::unexpected(archive.error());
        std::size_t new_files = 0;
        for (const GpsFileEntry& entry : *archive) {
            if (!is_unread_archive_file(entry, *read_before)) continue;
            // Counted before the read, so the figure in the log includes tracks that then failed.
            ++new_files;
            auto bytes = read_file_at_most(*gps.device, entry, most_gps_file_bytes);
            if (!bytes) {
                log_device_error(fmt::format("could not read the archived track {}: {}", entry.name,
                                             display_gps_error(bytes.error())));
                // Unlike a route file, a track that fails is noted in the log alone.
                continue;
            }
            contents.archive_tracks.push_back({entry, std::move(*bytes)});
        }
        if (!archive->empty()) {
            log_device_info(fmt::format("GPS archive: {} track files, {} not read before",
                                        archive->size(), new_files));
        }
    }

    auto maps = list_map_files(gps);
    if (!maps) return std::unexpected(maps.error());
    contents.map_files = std::move(*maps);

    for (std::size_t i = 0; i < gps.storages.size(); ++i) {
        const GpsStorage& storage = gps.storages[i];
        contents.storages.push_back({
            .id = storage.info.id,
            .name = storage.info.name,
            .routes_in = routes_folder_text(storage),
            .maps_in = storage.map_folder ? std::optional(storage.map_folder->name) : std::nullopt,
            .free_bytes = storage.info.free_bytes,
            .capacity_bytes = storage.info.capacity_bytes,
            .is_default = i == gps.default_storage,
        });
    }
    contents.gps_name = get_gps_name(gps);
    // An index past the end leaves both figures as GpsContents starts them.
    if (gps.default_storage < gps.storages.size()) {
        contents.free_bytes = gps.storages[gps.default_storage].info.free_bytes;
        contents.capacity_bytes = gps.storages[gps.default_storage].info.capacity_bytes;
    }
    contents.is_usb_drive = gps.device->is_usb_drive();
    contents.layout = gps.layout;

    auto waiting = list_waiting_course_ids(gps);
    if (!waiting) return std::unexpected(waiting.error());
    contents.waiting_course_ids = std::move(*waiting);

    // The identity is optional: if it cannot be read, the unit ID stays unset and the read still
    // succeeds. An ID of nothing but white space counts as none.
    if (auto identity = read_garmin_device_identity(gps)) {
        const std::string_view unit_id = core::trim_white_space(identity->unit_id);
        if (!unit_id.empty()) contents.unit_id = std::string(unit_id);
    }
    return contents;
}

}  // namespace tarnwick::device
