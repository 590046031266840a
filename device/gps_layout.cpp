/*
 * Works out which folders of a connected GPS hold routes, maps, courses and archives by matching
 * folder names, ignoring ASCII case. Opening a device lists the top of each storage, guesses a
 * layout from it, and then fills in the folders that layout implies. The first storage with a
 * routes folder becomes the default, and its layout is imposed on the others. The result keeps the
 * top listing made at opening, which later serves to tell whether the device has gone away and to
 * find its identity file. Failures travel back as values, and a few are only logged.
 */
#include "device/gps_layout.hpp"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::device {
using detail::read_file_at_most;

// Answers a copy of the first match in listing order, so the result stays valid after the listing
// is moved or destroyed. A plain file of the same name is passed over.
std::optional<GpsFileEntry> find_folder_named(std::span<const GpsFileEntry> entries,
                                              std::string_view word) {
    for (const GpsFileEntry& entry : entries) {
        if (entry.is_folder && equal_ignoring_ascii_case(entry.name, word)) return entry;
    }
    return std::nullopt;
}

std::optional<GpsFileEntry> find_device_file(std::span<const GpsFileEntry> entries) {
    for (const GpsFileEntry& entry : entries) {
        if (!entry.is_folder && equal_ignoring_ascii_case(entry.name, "GarminDevice.xml")) {
            return entry;
        }
    }
    return std::nullopt;
}

// The order decides mixed storages: with both "GPX" and "Garmin" at the top the answer is CarGps,
// because "gpx" is asked first. Watch is never answered here, since a watch also shows a Garmin
// folder and only its contents tell the two apart.
std::optional<GpsLayout> guess_storage_layout(std::span<const GpsFileEntry> top) {
    if (find_folder_named(top, "gpx")) return GpsLayout::CarGps;
    if (find_folder_named(top, "garmin")) return GpsLayout::Handheld;
    if (find_folder_named(top, "map")) return GpsLayout::CarGps;
    return std::nullopt;
}

// Without a layout only the info and the top listing are filled in. A missing folder is no error
// and leaves its field empty; only a listing that fails is returned as an error. `secondary` is
// true for a storage that is not the main one and matters only for CarGps.
GpsResult<GpsStorage> find_storage_folders(GpsDevice& device, const StorageInfo& info,
                                           std::vector<GpsFileEntry> top,
                                           std::optional<GpsLayout> layout, bool secondary) {
    GpsStorage storage;
    storage.info = info;
    storage.layout = layout;
    if (layout == GpsLayout::CarGps) {
        storage.routes_folder = find_folder_named(top, "gpx");
        storage.map_folder = find_folder_named(top, "map");
        // On the main storage of a car GPS a Garmin folder is not recorded as a map folder; on
        // another storage it is kept apart from `map_folder`, for listing.
        if (secondary) {
            if (auto garmin = find_folder_named(top, "garmin")) {
                storage.listed_map_folders.push_back(std::move(*garmin));
            }
        }
    } else if (layout) {
        if (auto garmin = find_folder_named(top, "garmin")) {
            auto inside = device.list_folder(*garmin);
            if (!inside) return std::unexpected(inside.error());
            const bool has_gpx = find_folder_named(*inside, "gpx").has_value();
            // A GPX folder inside Garmin rules the watch out: Garmin with GPX and Activity stays a
            // handheld, while Garmin with only Activity becomes a watch. A Watch layout handed in
            // by the caller wins even over a GPX folder.
            const bool looks_like_watch = !has_gpx && (find_folder_named(*inside, "newfiles") ||
                                                       find_folder_named(*inside, "activity"));
            if (layout == GpsLayout::Watch || looks_like_watch) {
                storage.layout = GpsLayout::Watch;
                // A watch takes its routes in NewFiles, so one that has only Activity ends up
                // without a routes folder and cannot become the main storage.
                storage.routes_folder = find_folder_named(*inside, "newfiles");
                storage.courses_folder = find_folder_named(*inside, "courses");
                storage.archive_folder = find_folder_named(*inside, "activity");
                storage.garmin_folder = std::move(*garmin);
            } else {
                storage.routes_folder = find_folder_named(*inside, "gpx");
                if (storage.routes_folder) {
                    auto gpx = device.list_folder(*storage.routes_folder);
                    if (!gpx) return std::unexpected(gpx.error());
                    storage.current_folder = find_folder_named(*gpx, "current");
                    storage.archive_folder = find_folder_named(*gpx, "archive");
                }
                // On a handheld the Garmin folder itself holds the maps, so this is set even when
                // there is no GPX folder in it.
                storage.map_folder = std::move(*garmin);
            }
        }
    }
    // Moved last, because the searches above still read `top`.
    storage.top_entries = std::move(top);
    return storage;
}

// Compares the top folders remembered from opening with a fresh listing of the default storage.
// False means only that nothing shows the GPS to be gone, which includes having no folder to look
// for.
bool gps_folders_vanished(const OpenedGps& gps) {
    if (gps.default_storage >= gps.storages.size()) return false;
    const GpsStorage& storage = gps.storages[gps.default_storage];
    std::vector<GpsFileEntry> marks;
    for (const std::string_view word : {"garmin", "gpx"}) {
        if (auto folder = find_folder_named(storage.top_entries, word)) marks.push_back(*folder);
    }
    if (marks.empty()) return false;
    auto top = gps.device->list_storage_top(storage.info.id);
    if (!top) {
        // A storage that can no longer be listed counts as gone, so the caller gets true and not
        // an error.
        log_device_info(fmt::format("the GPS's {} cannot be listed now ({}); taken as disconnected",
                                    storage.info.name, display_gps_error(top.error())));
        return true;
    }
    // One surviving folder is enough. Folders are matched by id, not name, so a folder of the same
    // name under a new id does not count as the old one.
    const bool any_left = std::any_of(marks.begin(), marks.end(), [&](const GpsFileEntry& mark) {
        return std::any_of(top->begin(), top->end(), [&](const GpsFileEntry& entry) {
            return entry.is_folder && entry.id == mark.id;
        });
    });
    if (!any_left) {
        log_device_info(
            fmt::format("the GPS's {} no longer holds its {} folder; taken as disconnected",
                        storage.info.name, marks.front().name));
    }
    return !any_left;
}

namespace {

std::string joined_names(std::span<const GpsFileEntry> entries, bool mark_folders) {
    std::string text;
    for (const GpsFileEntry& entry : entries) {
        if (!text.empty()) text += ", ";
        text += entry.name;
        if (mark_folders && entry.is_folder) text += '/';
    }
    return text;
}

}  // namespace

// The path as shown to people, with the device's own spelling of the names, such as "Garmin/GPX"
// for a handheld or plain "GPX" for a car GPS. Empty when there is no routes folder.
std::optional<std::string> routes_folder_text(const GpsStorage& storage) {
    if (!storage.routes_folder) return std::nullopt;
    const std::string& routes = storage.routes_folder->name;
    if (storage.layout == GpsLayout::Handheld) {
        return fmt::format("{}/{}", storage.map_folder ? storage.map_folder->name : "Garmin",
                           routes);
    }
    if (storage.layout == GpsLayout::Watch) {
        return fmt::format("{}/{}", storage.garmin_folder ? storage.garmin_folder->name : "GARMIN",
                           routes);
    }
    return routes;
}

// One line for the log. Folders at the top end in '/', so a listing reads like "Garmin/,
// notes.txt".
std::string describe_gps_storage(const GpsStorage& storage) {
    const std::string listed = joined_names(storage.listed_map_folders, false);
    std::string maps;
    if (storage.map_folder) {
        maps = listed.empty()
                   ? storage.map_folder->name
                   : fmt::format("{} (and {}, listed only)", storage.map_folder->name, listed);
    } else {
        maps = listed.empty() ? "no Map folder"
                              : fmt::format("no Map folder ({} listed only)", listed);
    }
    const std::string top = joined_names(storage.top_entries, true);
    return fmt::format("storage \"{}\": {} free of {}; routes in {}, maps in {}; at the top: {}",
                       storage.info.name, core::format_byte_size(storage.info.free_bytes),
                       core::format_byte_size(storage.info.capacity_bytes),
                       routes_folder_text(storage).value_or("no GPX folder"), maps,
                       top.empty() ? "nothing" : top);
}

// Takes over the device. Any storage that cannot be listed fails the whole opening, as does
// finding no routes folder on any of them.
GpsResult<OpenedGps> analyse_gps_storages(std::unique_ptr<GpsDevice> device,
                                          std::filesystem::path backups_folder) {
    const std::vector<StorageInfo> infos = device->list_storages();
    if (infos.empty()) {
        return std::unexpected(GpsError::other("The GPS did not report any storage."));
    }
    std::vector<std::vector<GpsFileEntry>> tops;
    for (const StorageInfo& info : infos) {
        auto top = device->list_storage_top(info.id);
        if (!top) return std::unexpected(top.error());
        tops.push_back(std::move(*top));
    }

    std::vector<GpsStorage> first_pass;
    std::optional<std::size_t> main;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        // Passes a copy of `tops[i]`, as the second pass may need the same listing again.
        auto storage =
            find_storage_folders(*device, infos[i], tops[i], guess_storage_layout(tops[i]), false);
        if (!storage) return std::unexpected(storage.error());
        first_pass.push_back(std::move(*storage));
        if (first_pass.back().routes_folder) {
            main = i;
            break;
        }
    }
    if (!main) {
        // Reached only when every storage was examined, so the log shows what each one held.
        for (const GpsStorage& storage : first_pass) {
            log_device_error(fmt::format("no GPX folder: {}", describe_gps_storage(storage)));
        }
        return std::unexpected(GpsError::no_gpx_folder());
    }

    // The other storages are read again with this layout instead of their own guess. A card
    // holding only a Garmin folder would be guessed a handheld, but beside a car GPS that folder
    // becomes a listed map folder.
    const GpsLayout main_layout = first_pass[*main].layout.value_or(GpsLayout::CarGps);
    std::vector<GpsStorage> storages;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        // Pushing the main storage at its own place keeps `storages` in the order of `infos`, so
        // `*main` stays a valid index for `default_storage`.
        if (i == *main) {
            storages.push_back(std::move(first_pass[*main]));
            continue;
        }
        auto storage =
            find_storage_folders(*device, infos[i], std::move(tops[i]), main_layout, true);
        if (!storage) return std::unexpected(storage.error());
        storages.push_back(std::move(*storage));
    }

    assert(storages.size() == infos.size() && *main < storages.size());
    OpenedGps gps;
    gps.backups_folder = std::move(backups_folder);
    gps.device = std::move(device);
    gps.storages = std::move(storages);
    gps.default_storage = *main;
    gps.layout = main_layout;
    return gps;
}

// A quick test without opening the GPS: each storage is judged by its own guess, and one that
// fails is logged and skipped, so a later storage can still answer true.
bool has_gpx_folder(GpsDevice& device) {
    for (const StorageInfo& info : device.list_storages()) {
        auto storage = [&]() -> GpsResult<GpsStorage> {
            auto top = device.list_storage_top(info.id);
            if (!top) return std::unexpected(top.error());
            // Computed before the call, because `top` is moved into it and the order in which
            // arguments are evaluated is not fixed.
            const auto layout = guess_storage_layout(*top);
            return find_storage_folders(device, info, std::move(*top), layout, false);
        }();
        if (!storage) {
            log_device_info(fmt::format(
                "could not look for a GPX folder on \"{}\" of {}: {}; taken as having none",
                info.name, device.device_name(), display_gps_error(storage.error())));
            continue;
        }
        if (storage->routes_folder) return true;
    }
    return false;
}

// A plain text search, not an XML parser: it finds the first tag written exactly as `<name>`,
// without attributes, and leaves entities as they are. A missing opening or closing tag gives an
// empty string.
std::string xml_tag_text(std::string_view text, std::string_view name) {
    const std::string opening = fmt::format("<{}>", name);
    const std::string closing = fmt::format("</{}>", name);
    const std::size_t open_at = text.find(opening);
    if (open_at == std::string_view::npos) return {};
    const std::size_t inside_at = open_at + opening.size();
    const std::size_t close_at = text.find(closing, inside_at);
    if (close_at == std::string_view::npos) return {};
    return std::string(core::trim_white_space(text.substr(inside_at, close_at - inside_at)));
}

// Puts a point before the last two digits: "370" becomes "3.70" and "1250" becomes "12.50". Text
// shorter than three characters or holding anything but digits, such as "3.70", is returned
// unchanged.
std::string software_version_text(std::string_view version) {
    const bool all_digits =
        std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (version.size() < 3 || !all_digits) return std::string(version);
    return fmt::format("{}.{}", version.substr(0, version.size() - 2),
                       version.substr(version.size() - 2));
}

// Only a missing Model element makes this fail; other missing tags leave their fields empty.
std::optional<GarminDeviceInfo> parse_garmin_device_info(std::string_view text) {
    constexpr std::string_view model_open = "<Model>";
    constexpr std::string_view model_close = "</Model>";
    const std::size_t model_at = text.find(model_open);
    if (model_at == std::string_view::npos) return std::nullopt;
    const std::size_t model_end = text.find(model_close, model_at);
    if (model_end == std::string_view::npos) return std::nullopt;
    // Limits the next three searches to the Model element, so a Description elsewhere in the text
    // is not picked up.
    const std::string_view model = text.substr(model_at, model_end - model_at);
    GarminDeviceInfo info;
    info.software_version = software_version_text(xml_tag_text(model, "SoftwareVersion"));
    info.description = xml_tag_text(model, "Description");
    info.part_number = xml_tag_text(model, "PartNumber");
    // The search starts at the end of Model, so an Id inside or before it is not taken for the
    // unit's.
    info.unit_id = xml_tag_text(text.substr(model_end), "Id");
    return info;
}

// Looks on the first storage, not the default one. A device file at the top wins over one in the
// Garmin folder. The error is a sentence giving the reason.
std::expected<GarminDeviceInfo, std::string> read_garmin_device_identity(const OpenedGps& gps) {
    if (gps.storages.empty()) {
        return std::unexpected("the GPS has no Garmin folder and no GarminDevice.xml at the top");
    }
    const GpsStorage& first = gps.storages.front();
    std::optional<GpsFileEntry> file = find_device_file(first.top_entries);
    std::string display_path;
    if (file) {
        display_path = file->name;
    } else {
        const auto garmin = find_folder_named(first.top_entries, "garmin");
        if (!garmin) {
            return std::unexpected(
                "the GPS has no Garmin folder and no GarminDevice.xml at the top");
        }
        auto inside = gps.device->list_folder(*garmin);
        if (!inside) {
            return std::unexpected(fmt::format("could not list the {} folder: {}", garmin->name,
                                               display_gps_error(inside.error())));
        }
        file = find_device_file(*inside);
        if (!file) {
            return std::unexpected(
                fmt::format("there is no GarminDevice.xml in the {} folder", garmin->name));
        }
        display_path = fmt::format("{}/{}", garmin->name, file->name);
    }
    // The size in the listing is checked before any reading starts, and the read itself is held to
    // the same limit.
    if (file->size > most_device_file_bytes) {
        return std::unexpected(fmt::format("{} is {}, too big to be the device file", display_path,
                                           core::format_byte_size(file->size)));
    }
    auto bytes = read_file_at_most(*gps.device, *file, most_device_file_bytes);
    if (!bytes) {
        return std::unexpected(
            fmt::format("could not read {}: {}", display_path, display_gps_error(bytes.error())));
    }
    const std::string text = core::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    auto info = parse_garmin_device_info(text);
    if (!info) return std::unexpected(fmt::format("{} has no <Model> in it", display_path));
    return std::move(*info);
}

}  // namespace tarnwick::device
