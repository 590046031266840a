/*
 * Keeps the list of maps to plan on in maps.json, and the map files the app holds in the same
 * folder. No list stays in memory: a change reads it afresh, alters it and hands it whole to
 * write_planning_maps, which reads the file once more to carry over the entries that did not read.
 * Walks over map folders measure and copy them without going round in link loops. Two tables last
 * as long as the program runs, each behind its own mutex: the refused maps already logged, and the
 * copies kept of an unreadable maps.json.
 */
#include "core/planning_maps_store.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/folder_listings.hpp"
#include "core/log.hpp"
#include "core/map_bundle.hpp"
#include "core/text.hpp"
#include "core/trip_store.hpp"
#include "core/xml.hpp"
#include "roads/lib.hpp"
#include "roads/map.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// Links and dots can only be resolved for a path that exists; for a missing one the path is used
// as given.
fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// Does not follow a link, so a link whose target is gone still counts as being here and its name
// as taken. planning_map_file_exists follows links and says no to the same path.
bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

// The folders on the current branch of a walk, by device and inode, so that a link back into one
// of them is not followed again.
using FolderIdentity = std::pair<dev_t, ino_t>;

std::optional<FolderIdentity> folder_identity(const fs::path& path) {
    // stat follows links, so a link to a folder has the identity of the folder itself, which is
    // how a loop is noticed. A file, or a path that cannot be looked at, has none.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return FolderIdentity{status.st_dev, status.st_ino};
}

// Adds up file sizes down the tree; what cannot be read counts as 0 and the rest still counts. The
// set holds only the folders between the start and here, so each way out after the insert takes
// its folder off again.
std::int64_t size_of(const fs::path& path, std::set<FolderIdentity>& walking) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) {
        log_damping_repeats(fmt::format("planning: could not read the size of {}: {}; counted as 0",
                                        path.string(), error.message()));
        return 0;
    }
    if (!fs::is_directory(status)) {
        const auto size = fs::file_size(path, error);
        return error ? 0 : static_cast<std::int64_t>(size);
    }
    const auto identity = folder_identity(path);
    // The insert fails when this folder is already on the branch: a folder with one 3 MB file and
    // a link back to itself gives 3 MB, not an endless sum.
    if (!identity || !walking.insert(*identity).second) {
        return 0;
    }
    std::int64_t total = 0;
    fs::directory_iterator entries(path, error);
    if (error) {
        log_damping_repeats(
            fmt::format("planning: could not list {} for its size: {}; counted as 0", path.string(),
                        error.message()));
        walking.erase(*identity);
        return 0;
    }
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        total += size_of(entries->path(), walking);
    }
    walking.erase(*identity);
    return total;
}

// A copy's walk: the source folders on the branch being copied, whose links back would loop, and
// the folders the copy made, which are not walked when the copy lies inside what is copied. A
// folder reached again by another way is copied again under that name.
struct CopyWalk {
    std::set<FolderIdentity> branch;
    std::set<FolderIdentity> made;
};

std::expected<void, FileError> copy_folder(const fs::path& from, const fs::path& to,
                                           CopyWalk& walk) {
    std::error_code error;
    fs::create_directories(to, error);
    if (error) {
        return std::unexpected(make_file_error(error, to.string()));
    }
    const auto source = folder_identity(from);
    if (!source) {
        return std::unexpected(
            make_file_error(std::make_error_code(std::errc::not_a_directory), from.string()));
    }
    // Noted before the listing of the source begins. When /a is copied to /a/b, the walk of /a
    // meets the new b, finds it among the made folders and passes it by; otherwise the copy would
    // go on copying itself.
    if (const auto target = folder_identity(to)) {
        walk.made.insert(*target);
    }
    walk.branch.insert(*source);
    fs::directory_iterator entries(from, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path next_target = to / entries->path().filename();
        const auto identity = folder_identity(entries->path());
        if (identity) {
            if (walk.branch.contains(*identity) || walk.made.contains(*identity)) {
                continue;
            }
            if (auto copied = copy_folder(entries->path(), next_target, walk); !copied) {
                return copied;
            }
            continue;
        }
        // With no options an existing target is an error, so nothing is written over. A link to a
        // file arrives as a copy of the file it points to.
        fs::copy_file(entries->path(), next_target, fs::copy_options::none, error);
        if (error) {
            return std::unexpected(make_file_error(error, next_target.string()));
        }
    }
    // Reached with an error when the source could not be opened for listing or the listing broke
    // off, since both end the loop like its normal end. Without this check a partial copy would
    // pass for a whole one.
    if (error) {
        return std::unexpected(make_file_error(error, from.string()));
    }
    // Off the branch again, so that a second link to this folder from elsewhere is copied too. The
    // error returns above may skip this, as an error ends the whole walk.
    walk.branch.erase(*source);
    return {};
}

// Guards refused_paths, which planning_map_is_offered uses to log a refused map once.
std::mutex refused_lock;
std::set<fs::path>& refused_paths() {
    static std::set<fs::path> paths;
    return paths;
}

// The map's own name: the Name element under MapProduct in the bundle's Info.xml (the bundle
// reader's `name` is its first sub-product's, which is what packing needs).
std::expected<std::string, std::string> map_product_name(const fs::path& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        // A map in a single file ends here. The reason is only for a log line:
        // add_planning_map_from_path then names the map after its path.
        return std::unexpected(std::string("not a map bundle folder"));
    }
    const auto folder = find_info_xml_folder(path);
    if (!folder) {
        return std::unexpected(std::string("no Info.xml"));
    }
    auto bytes = read_file_bytes(*folder / "Info.xml");
    if (!bytes) {
        return std::unexpected(bytes.error().text);
    }
    auto tree = parse_xml_text(*bytes);
    if (!tree) {
        return std::unexpected(tree.error());
    }
    auto name = read_map_product_field(*tree, "Name");
    if (!name) {
        return std::unexpected(std::string("Info.xml names no map product"));
    }
    return std::move(*name);
}

// By maps.json's path: the copy of it last kept, and whether it is still to be taken.
struct SetAsideNoted {
    SetAside last;
    // Set when take_planning_maps_set_aside has handed the copy out, so that the user hears of it
    // once.
    bool taken = false;
};
std::mutex set_aside_lock;
std::map<fs::path, SetAsideNoted>& set_aside_noted() {
    static std::map<fs::path, SetAsideNoted> noted;
    return noted;
}

// Each read of a bad maps.json comes by here. The same outcome as last time leaves the record
// alone, with its taken mark, so nothing is told twice; a different one replaces the record and
// clears the mark, so it is told anew.
void note_set_aside(const fs::path& path, const SetAside& aside) {
    std::lock_guard lock(set_aside_lock);
    const auto [found, added] = set_aside_noted().try_emplace(path, SetAsideNoted{aside});
    if (!added && found->second.last != aside) found->second = {aside};
}

// Writes the whole list and gives back the entry that changed. That entry may be a reference into
// the list, so it is returned by value, before the caller's list goes.
std::expected<PlanningMap, std::string> store_change(const PlanningMapsStore& store,
                                                     std::vector<PlanningMap>& maps,
                                                     const PlanningMap& changed) {
    if (auto written = write_planning_maps(store, maps); !written) {
        return std::unexpected(written.error().text);
    }
    return changed;
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view path) {
    // The longer prefix is tested first, since the shorter one matches it too and would leave
    // UNC\server\share. As it is, \\?\UNC\server\share becomes \\server\share and \\?\C:\Maps
    // becomes C:\Maps. Other paths pass unchanged.
    if (path.starts_with("\\\\?\\UNC\\")) {
        return "\\\\" + std::string(path.substr(8));
    }
    if (path.starts_with("\\\\?\\")) {
        return std::string(path.substr(4));
    }
    return std::string(path);
}

fs::path planning_maps_file(const PlanningMapsStore& store) {
    return store.folder / "maps.json";
}

std::vector<PlanningMap> read_planning_maps(const PlanningMapsStore& store) {
    // The odd entries are dropped here without loss, as write_planning_maps takes them from the
    // file again.
    return read_planning_maps_file(store).maps;
}

// Answers only after a read of this store has noted a copy, and once for each new outcome.
std::optional<SetAside> take_planning_maps_set_aside(const PlanningMapsStore& store) {
    std::lock_guard lock(set_aside_lock);
    const auto found = set_aside_noted().find(planning_maps_file(store));
    if (found == set_aside_noted().end() || found->second.taken) return std::nullopt;
    found->second.taken = true;
    return found->second.last;
}

// The result tells four cases apart: no file gives all empty, a failed read sets unreadable, a
// text without a list gives the copy set aside, and otherwise the maps come with what was left out
// and kept.
PlanningMapsRead read_planning_maps_file(const PlanningMapsStore& store) {
    const fs::path path = planning_maps_file(store);
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        if (!bytes.error().not_found()) {
            log_damping_repeats(fmt::format("planning: could not read {}: {}; no maps to plan on",
                                            path.string(), bytes.error().code.message()));
            PlanningMapsRead read;
            read.unreadable = bytes.error().code.message();
            return read;
        }
        return {};
    }
    auto file = planning_maps_leaving_out_from_json_text(*bytes);
    if (!file) {
        const SetAside aside = set_store_file_aside(path, ".unreadable", *bytes);
        note_set_aside(path, aside);
        const std::string note = aside.error.empty()
                                     ? fmt::format("kept as {}", aside.copy.string())
                                     : fmt::format("could not keep a copy: {}", aside.error);
        log_damping_repeats(fmt::format(
            "planning: {} is not readable: {}; {}; no maps to plan on until one is added",
            path.string(), file.error().text(), note));
        return {{}, aside};
    }
    for (const LeftOutElement& map : file->left_out) {
        log_damping_repeats(fmt::format(
            "planning: a map in {} is not readable: {}; it is left out and kept in the file as it "
            "is",
            path.string(), map.error.text()));
    }
    keep_text_that_is_not_json(path, *bytes, file->kept);
    for (auto& map : file->maps) {
        // Stripped in memory only; the file gets the short form with the next write.
        // add_planning_map_from_path strips its path too, so that the two can be compared as text.
        map.path = strip_verbatim_prefix(map.path);
    }
    return {std::move(file->maps), std::nullopt, std::move(file->left_out), std::move(file->kept)};
}

std::expected<void, FileError> write_planning_maps(const PlanningMapsStore& store,
                                                   std::span<const PlanningMap> maps) {
    const fs::path path = planning_maps_file(store);
    if (auto may = check_store_file_may_be_replaced(path); !may) {
        return std::unexpected(may.error());
    }
    std::error_code error;
    fs::create_directories(store.folder, error);
    if (error) {
        return std::unexpected(make_file_error(error, store.folder.string()));
    }
    // What the file holds that could not be read is written back as it stood.
    PlanningMapsFile file;
    // The caller's list lacks the entries that did not read, so they are fetched from the file
    // about to be replaced. Its good maps are not used: the caller's list stands in their place.
    if (auto bytes = read_file_bytes(path)) {
        // What the file holds that does not read is never written over before it is kept: the
        // copy is looked for (the same bytes are copied once) or made at every write.
        auto held = planning_maps_leaving_out_from_json_text(*bytes);
        // Without a list to be found there is nothing kept to point to, hence the null. A refusal
        // here returns before the write, so maps.json stays as it is.
        if (auto may = keep_read_text_before_writing(path, *bytes, held ? &held->kept : nullptr);
            !may) {
            return std::unexpected(may.error());
        }
        if (held) {
            file.left_out = std::move(held->left_out);
            file.kept = std::move(held->kept);
        }
    }
    file.maps.assign(maps.begin(), maps.end());
    return write_file_atomically(path, planning_maps_file_to_json_text(file));
}

// Compares folder by folder and not as text: /app/maps2/a.img starts with the characters of
// /app/maps but is not in it. The folder itself does not count as inside, which keeps
// forget_planning_map from binning all of it.
bool is_in_app_maps_folder(const PlanningMapsStore& store, const fs::path& path) {
    const fs::path folder = canonical_or_given(store.folder);
    const fs::path inside = canonical_or_given(path);
    auto f = folder.begin();
    auto p = inside.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (p == inside.end() || *f != *p) {
            return false;
        }
    }
    return p != inside.end();
}

fs::path planning_map_path(const PlanningMap& entry) {
    return fs::path(entry.path);
}

std::string planning_map_file_name(const PlanningMap& entry) {
    return planning_map_path(entry).filename().string();
}

bool planning_map_file_exists(const PlanningMap& entry) {
    std::error_code error;
    // Follows links, so an entry whose link leads nowhere, or whose path cannot be looked at,
    // counts as missing.
    const auto status = fs::status(planning_map_path(entry), error);
    return !error && fs::exists(status);
}

std::int64_t map_size_bytes(const fs::path& path) {
    std::set<FolderIdentity> walking;
    return size_of(path, walking);
}

std::expected<void, FileError> copy_folder_recursively(const fs::path& from, const fs::path& to) {
    CopyWalk walk;
    return copy_folder(from, to, walk);
}

bool planning_map_is_offered(const fs::path& path) {
    const roads::MapKind kind = roads::classify_garmin_map(path);
    if (kind == roads::MapKind::Ordinary) {
        return true;
    }
    const std::lock_guard guard(refused_lock);
    // The path is refused each time but logged only at the first insert. It is normalised so that
    // /maps/./a.img and /maps/a.img are one entry.
    if (refused_paths().insert(path.lexically_normal()).second) {
        send_info_to_core_log_sink(
            fmt::format("planning: {} is not offered as a map to plan on: {}", path.string(),
                        kind == roads::MapKind::Locked ? "a locked Garmin map"
                                                       : "in Garmin's newer NT format"));
    }
    return false;
}

std::vector<fs::path> list_installed_maps(std::span<const fs::path> folders) {
    InstalledMapWalk walk({folders.begin(), folders.end()});
    std::vector<fs::path> found;
    while (auto path = walk.next_offered_installed_map()) {
        found.push_back(std::move(*path));
    }
    // Sorted by path, so the result does not hang on the order in which the walk finds the maps.
    std::ranges::sort(found);
    return found;
}

// There are three outcomes: a map already listed is returned with nothing written, an entry of the
// same name whose file is gone is pointed at the new path, and otherwise a new entry is added at
// the end.
std::expected<PlanningMap, std::string> add_planning_map_from_path(const PlanningMapsStore& store,
                                                                   const fs::path& path) {
    // Opened only as a test, before the list is read: a map that cannot be used for routing leaves
    // maps.json untouched.
    if (auto opened = roads::open_map_for_routing(path); !opened) {
        return std::unexpected(opened.error().text());
    }
    std::vector<PlanningMap> maps = read_planning_maps(store);
    const fs::path canonical = canonical_or_given(path);
    const std::string stored = strip_verbatim_prefix(canonical.string());
    for (const auto& map : maps) {
        std::error_code error;
        const fs::path known = fs::canonical(map.path, error);
        // Resolved paths are compared, so a link to a listed map finds that map's entry. A listed
        // path that no longer exists cannot be resolved and is compared as text with what would be
        // stored.
        if (error ? map.path == stored : known == canonical) {
            return map;
        }
    }
    std::string name;
    if (auto bundle_name = map_product_name(path)) {
        name = std::move(*bundle_name);
    } else {
        // Made valid UTF-8, since the name is written to maps.json as text: Alps.gmap gives
        // "Alps".
        name = utf8_lossy(path.has_extension() ? path.stem().string() : path.filename().string());
        std::error_code error;
        // A single file has no Info.xml to read, so falling back on its name is normal and only
        // worth a log line for anything else.
        if (!fs::is_regular_file(path, error)) {
            send_info_to_core_log_sink(
                fmt::format("planning: the name of the map at {} could not be read ({}); it is "
                            "named after its file",
                            path.string(), bundle_name.error()));
        }
    }
    const bool in_folder = is_in_app_maps_folder(store, path);
    for (auto& map : maps) {
        // The map was moved outside the app. Its entry keeps its id and the answer given about
        // keeping it, and takes the new place and size.
        if (map.name == name && !exists_here(map.path)) {
            map.path = stored;
            map.bytes = map_size_bytes(path);
            map.in_app_folder = in_folder;
            return store_change(store, maps, map);
        }
    }
    // The last two values are the same on purpose: a map that already lies in the app's folder
    // needs no answer on whether to move it there.
    maps.push_back({new_random_id(), name, stored, map_size_bytes(path), in_folder, in_folder});
    return store_change(store, maps, maps.back());
}

std::expected<PlanningMap, std::string> note_planning_map_stays(const PlanningMapsStore& store,
                                                                const PlanningMap& entry) {
    std::vector<PlanningMap> maps = read_planning_maps(store);
    const auto found = std::ranges::find(maps, entry.id, &PlanningMap::id);
    // An entry no longer in the list is given back as it came, and nothing is written. Otherwise
    // the entry just read is changed, not the caller's copy, which may be older.
    if (found == maps.end()) {
        return entry;
    }
    found->keep_answered = true;
    return store_change(store, maps, *found);
}

// Finds a free name, renames or else copies, writes maps.json and only then removes the original.
// A map already in the folder skips all of the moving and just has its answer noted.
std::expected<MovedPlanningMap, std::string> move_planning_map_into_app_folder(
    const PlanningMapsStore& store, const PlanningMap& entry) {
    std::vector<PlanningMap> maps = read_planning_maps(store);
    const auto found = std::ranges::find(maps, entry.id, &PlanningMap::id);
    if (found == maps.end()) {
        return MovedPlanningMap{entry, std::nullopt};
    }
    std::optional<fs::path> leftover;
    if (!found->in_app_folder) {
        std::error_code error;
        fs::create_directories(store.folder, error);
        if (error) {
            return std::unexpected(make_file_error(error, store.folder.string()).text);
        }
        const fs::path from = planning_map_path(*found);
        const std::string extension = from.extension().string();
        std::string stem;
        std::string kept_extension;
        // A known map ending is kept with the file's own name, and its dot cut off, as the formats
        // below put one back. Anything else is named after the map and becomes a gmap, or "Map"
        // when the cleaned name is empty.
        if (extension == ".gmapi" || extension == ".gmap" || extension == ".img") {
            stem = from.stem().string();
            kept_extension = extension.substr(1);
        } else {
            stem =
                std::string(trim_white_space(replace_forbidden_characters_with_dash(found->name)));
            if (stem.empty()) stem = "Map";
            kept_extension = "gmap";
        }
        fs::path target =
            store.folder / fit_file_name("", stem, fmt::format(".{}", kept_extension), 0);
        // If Alps.img is taken this tries "Alps 2.img", then "Alps 3.img". The name must be free
        // before the rename, which on POSIX replaces an existing file without asking.
        for (std::uint64_t n = 2; exists_here(target); ++n) {
            target =
                store.folder / fit_file_name("", stem, fmt::format(" {}.{}", n, kept_extension), 0);
        }
        // Within one file system this is the whole move and leaves no original behind. It fails
        // between two file systems, and then, as after any other failure, the map is copied.
        fs::rename(from, target, error);
        if (error) {
            const bool folder = fs::is_directory(from, error);
            auto copied = folder ? copy_folder_recursively(from, target)
                                 : [&]() -> std::expected<void, FileError> {
                std::error_code copy_error;
                fs::copy_file(from, target, fs::copy_options::none, copy_error);
                if (copy_error)
                    return std::unexpected(make_file_error(copy_error, target.string()));
                return {};
            }();
            // The copy is on the disk before the original goes: a power cut between them loses
            // no map.
            if (copied) copied = sync_copy_to_disk(target);
            if (!copied) {
                return std::unexpected(copied.error().text);
            }
            // The copy is whole: maps.json names it before the original goes, so a removal that
            // fails half-way never leaves the list pointing at a half-deleted map.
            leftover = from;
        }
        // The iterator points into the list, so the new path is part of what store_change writes.
        // The size stays, as the content is the same.
        found->path = strip_verbatim_prefix(target.string());
        found->in_app_folder = true;
    }
    found->keep_answered = true;
    auto stored = store_change(store, maps, *found);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    MovedPlanningMap moved{std::move(*stored), std::nullopt};
    if (leftover) {
        // A removal may take the files and fail on the folder: the original is then no map any
        // more, so the copy stays the map however the removal ends.
        std::error_code error;
        fs::remove_all(*leftover, error);
        // Not an error for the caller: the move is done and stored, and left_behind names the
        // original still there and why.
        if (error) {
            moved.left_behind = MapLeftBehind{*leftover, error.message()};
        }
    }
    return moved;
}

// True means the map's files went through recycle, false that only the list changed. The list is
// written first, so when recycle fails the caller gets its error although the entry is already
// gone.
std::expected<bool, std::string> forget_planning_map(const PlanningMapsStore& store,
                                                     const PlanningMap& entry,
                                                     const RecycleBinOperation& recycle) {
    std::vector<PlanningMap> maps = read_planning_maps(store);
    std::erase_if(maps, [&](const PlanningMap& map) { return map.id == entry.id; });
    if (auto written = write_planning_maps(store, maps); !written) {
        return std::unexpected(written.error().text);
    }
    const fs::path path = planning_map_path(entry);
    // The flag alone comes from a file that can be edited by hand, so the path must also really
    // lie inside the app's folder. A map kept anywhere else is never handed to recycle.
    if (!entry.in_app_folder || !exists_here(path) || !is_in_app_maps_folder(store, path)) {
        return false;
    }
    if (auto binned = recycle(path); !binned) {
        return std::unexpected(binned.error());
    }
    return true;
}

}  // namespace tarnwick::core
