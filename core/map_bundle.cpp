#include "core/map_bundle.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/map_file_names.hpp"
#include "core/map_index.hpp"
#include "core/text.hpp"
#include "roads/img.hpp"
#include "roads/map.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t bundle_sniff_bytes = 4096;
constexpr std::int64_t most_garmin_id = 0xFFFF;

std::string system_text(const roads::MapError& error) {
    return error.is_file_error() ? error.error().message() : error.text();
}

// An optional sign and ASCII digits that fit a signed 64-bit number.
std::optional<std::int64_t> parse_id(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string_view number = negative ? text : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool id_in_range(std::int64_t id) {
    return static_cast<std::uint64_t>(id) <= static_cast<std::uint64_t>(most_garmin_id);
}

bool is_tile_number_text(std::string_view name) {
    return name.size() == 8 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_extension_ignoring_case(const fs::path& path, std::string_view extension) {
    return roads::equals_ignoring_ascii_case(file_extension_of(path.filename().string()),
                                             extension);
}

// Resolves links as far as the path exists; the rest is taken as written.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : out;
}

bool has_drive_prefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// The tile's subfiles: entries named after the tile, ordered by upper-cased extension. An entry
// that is a link leading out of the bundle is left out.
std::vector<fs::path> tile_subfiles(const fs::path& root, const fs::path& tile_folder,
                                    std::string_view number_text) {
    std::vector<std::pair<std::string, fs::path>> found;
    for (auto& entry : list_folder_or_log(tile_folder)) {
        const std::string name = entry.filename().string();
        if (ascii_upper_case(file_stem_of(name)) != number_text) continue;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(entry, error)) && !is_inside_folder(root, entry))
            continue;
        found.emplace_back(ascii_upper_case(file_extension_of(name)), std::move(entry));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> files;
    for (auto& [extension, path] : found)
        files.push_back(std::move(path));
    return files;
}

struct SubProductTiles {
    bool read = false;
    std::optional<std::set<std::uint32_t>> tdb_filter;
    TdbTileNames names;
};

SubProductTiles read_sub_product_tdb(const fs::path& root, const fs::path& directory,
                                     std::string_view tdb_text) {
    const auto log_unread = [&](std::string_view error) {
        send_to_core_log_sink(fmt::format(
            "maps: could not read {} in {}: {}; every tile in the folder is taken, named by its "
            "number",
            tdb_text, directory.string(), error));
    };
    SubProductTiles tiles;
    const auto path = join_relative_path(root, directory, tdb_text);
    if (!path) {
        log_unread("it lies outside the map's folder");
        return tiles;
    }
    const auto bytes = roads::read_whole_file(*path);
    if (!bytes) {
        log_unread(system_text(bytes.error()));
        return tiles;
    }
    tiles.read = true;
    tiles.names = parse_tdb_tile_names(*bytes);
    if (!tiles.names.tile_names.empty()) {
        tiles.tdb_filter.emplace();
        for (const auto& [number, name] : tiles.names.tile_names)
            tiles.tdb_filter->insert(number);
    }
    return tiles;
}

std::optional<fs::path> next_with_extension(std::span<const fs::path>& entries,
                                            std::string_view extension) {
    while (!entries.empty()) {
        const fs::path entry = entries.front();
        entries = entries.subspan(1);
        if (has_extension_ignoring_case(entry, extension)) return entry;
    }
    return std::nullopt;
}

// A file of the bundle that is a link leading out of it counts as missing.
std::optional<fs::path> kept_inside(const fs::path& root, std::optional<fs::path> path) {
    if (path && !is_inside_folder(root, *path)) return std::nullopt;
    return path;
}

}  // namespace

std::string display_map_bundle_error(const MapBundleError& error) {
    struct Display {
        std::string operator()(const MapBundleError::NotABundle& e) const {
            return fmt::format(
                "{} is not a Garmin map bundle: no Info.xml describing a map product was found "
                "inside it.",
                e.name);
        }
        std::string operator()(const MapBundleError::NoTiles&) const {
            return "The map bundle has no map tiles in it.";
        }
        std::string operator()(const MapBundleError::TooManyBlocks&) const {
            return "The map is too big for one Garmin container (more than 64 K blocks of 1 MB).";
        }
        std::string operator()(const MapBundleError::TooBig& e) const {
            return fmt::format(
                "The map would make a {:.1f} GB file, and a Garmin map file must stay under 4 GB. "
                "Choose a smaller area of the map.",
                static_cast<double>(e.bytes) / 1e9);
        }
        std::string operator()(const MapBundleError::IdOutOfRange& e) const {
            return fmt::format(
                "The map bundle's {} is {}, which a Garmin container cannot hold (0 to 65535). It "
                "cannot be packed.",
                e.label, e.value);
        }
        std::string operator()(const MapBundleError::CannotCreate& e) const {
            return fmt::format("Could not create {}.", e.path);
        }
        std::string operator()(const MapBundleError::Map& e) const {
            return display_map_file_problem(e.problem);
        }
        std::string operator()(const MapBundleError::InfoXml& e) const {
            return fmt::format("Info.xml could not be read: {}", e.message);
        }
        std::string operator()(const MapBundleError::Io& e) const { return e.error; }
    };
    return std::visit(Display{}, error.value);
}

bool is_folder_not_link(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error)) && !error;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

bool is_inside_folder(const fs::path& folder, const fs::path& path) {
    const fs::path base = resolved(folder);
    const fs::path target = resolved(path);
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        // A trailing separator shows as one empty component.
        if (b->empty() && std::next(b) == base.end()) return true;
        if (t == target.end() || *b != *t) return false;
    }
    return true;
}

std::optional<fs::path> join_relative_path(const fs::path& root, const fs::path& base,
                                           std::string_view relative) {
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    if (relative.empty()) return base;
    if (relative.front() == '\\' || has_drive_prefix(relative)) return std::nullopt;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
        if (trim_white_space(relative.substr(start, end - start)) == "..") return std::nullopt;
        start = end + 1;
    }
    fs::path joined = base / fs::path(std::string(relative));
    if (!is_inside_folder(root, joined)) return std::nullopt;
    return joined;
}

std::vector<fs::path> list_folder_or_log(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    if (!error) return entries;
    if (error == std::errc::no_such_file_or_directory) return {};
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored)) return {};
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : folder;
    log_damping_repeats(
        fmt::format("maps: could not list a folder in {}: {}; what is in it is left out",
                    parent.string(), error.message()));
    return {};
}

std::optional<fs::path> next_folder_with_info_xml(std::span<const fs::path>& entries) {
    while (!entries.empty()) {
        const fs::path entry = entries.front();
        entries = entries.subspan(1);
        std::error_code error;
        if (fs::exists(entry / "Info.xml", error)) return entry;
    }
    return std::nullopt;
}

std::optional<fs::path> find_mdr_file(std::span<const fs::path>& entries) {
    return next_with_extension(entries, "MDR");
}

std::optional<fs::path> find_srt_file(std::span<const fs::path>& entries) {
    return next_with_extension(entries, "SRT");
}

std::optional<fs::path> find_info_xml_folder(const fs::path& folder) {
    std::error_code error;
    if (fs::exists(folder / "Info.xml", error)) return folder;
    const auto entries = list_folder_or_log(folder);
    std::span<const fs::path> rest(entries);
    return next_folder_with_info_xml(rest);
}

std::vector<XmlNode> collect_subproduct_elements(const XmlTree& info) {
    std::vector<XmlNode> found;
    for (const XmlNode node : info.document().descendants()) {
        if (node.is_element() && node.local_name() == "SubProduct") found.push_back(node);
    }
    return found;
}

bool is_garmin_map_bundle(const fs::path& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) return false;
    const std::string extension(file_extension_of(path_to_text(path)));
    if (roads::equals_ignoring_ascii_case(extension, "gmapi") ||
        roads::equals_ignoring_ascii_case(extension, "gmap"))
        return true;
    const auto root = find_info_xml_folder(path);
    if (!root) return false;
    const fs::path info = *root / "Info.xml";
    const auto bytes = roads::read_whole_file(info);
    if (!bytes) {
        log_damping_repeats(
            fmt::format("maps: could not read {}: {}", info.string(), system_text(bytes.error())));
        return false;
    }
    const std::size_t sniffed = std::min(bytes->size(), bundle_sniff_bytes);
    const std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), sniffed));
    return text.find("MapProduct") != std::string::npos;
}

std::string xml_node_text_string(XmlNode node) {
    return std::string(trim_white_space(collect_node_text(node)));
}

std::optional<std::string> read_child_text(XmlNode element, std::string_view name) {
    const auto child = find_child_element(element, name);
    if (!child) return std::nullopt;
    return xml_node_text_string(*child);
}

std::optional<std::string> read_map_product_field(const XmlTree& info, std::string_view name) {
    for (const XmlNode node : info.document().descendants()) {
        if (!node.is_element() || node.local_name() != name) continue;
        const auto parent = node.parent();
        if (parent && parent->is_element() && parent->local_name() == "MapProduct")
            return xml_node_text_string(node);
    }
    return std::nullopt;
}

std::expected<MapBundleInfo, MapBundleError> read_map_bundle_info(const fs::path& path) {
    const auto found = find_info_xml_folder(path);
    if (!found) return std::unexpected(MapBundleError::NotABundle{path_to_text(path)});
    const fs::path root = *found;
    const auto bytes = roads::read_whole_file(root / "Info.xml");
    if (!bytes) return std::unexpected(MapBundleError::Io{bytes.error().text()});
    const auto decoded = decode_file_text(*bytes);
    if (!decoded) return std::unexpected(MapBundleError::InfoXml{decoded.error()});
    const auto info = parse_xml_text(std::string_view(decoded->text));
    if (!info) return std::unexpected(MapBundleError::InfoXml{info.error()});

    const auto family = parse_id(read_map_product_field(*info, "ID").value_or(""));
    if (!family) return std::unexpected(MapBundleError::NotABundle{path_to_text(path)});
    if (!id_in_range(*family))
        return std::unexpected(MapBundleError::IdOutOfRange{"family ID", *family});

    MapBundleInfo bundle;
    bundle.folder = path;
    bundle.family_id = *family;

    std::optional<std::set<std::uint32_t>> index_filter;
    if (const auto index_text = read_map_product_field(*info, "IDX")) {
        if (auto index = read_map_index_file(root, *index_text))
            index_filter = tiles_of_product_in_index(*family, std::move(*index));
    }

    bool taken_any = false;
    std::optional<std::string> area_name;
    std::set<std::string> taken_tiles;
    for (const XmlNode sub : collect_subproduct_elements(*info)) {
        const auto name = read_child_text(sub, "Name");
        const auto directory_text = read_child_text(sub, "Directory");
        if (!name || !directory_text) continue;
        std::int64_t product_id = 1;
        if (const auto id = parse_id(read_child_text(sub, "ID").value_or(""))) {
            if (!id_in_range(*id))
                return std::unexpected(MapBundleError::IdOutOfRange{"product ID", *id});
            product_id = *id;
        }
        if (!taken_any) {
            bundle.name = *name;
            bundle.product_id = product_id;
            taken_any = true;
        }
        // A directory outside the bundle has no tiles to give.
        const auto directory = join_relative_path(root, root, *directory_text);
        if (!directory) continue;

        SubProductTiles tdb;
        if (const auto tdb_text = read_child_text(sub, "TDB")) {
            tdb = read_sub_product_tdb(root, *directory, *tdb_text);
            if (tdb.read && !area_name && tdb.names.overview_name &&
                !tdb.names.overview_name->empty())
                area_name = tdb.names.overview_name;
        }
        for (const auto& entry : list_folder_or_log(*directory)) {
            const std::string number_text = entry.filename().string();
            if (!is_tile_number_text(number_text)) continue;
            std::uint32_t number = 0;
            std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
            if (tdb.tdb_filter && !tdb.tdb_filter->contains(number)) continue;
            if (index_filter && !index_filter->contains(number)) continue;
            if (taken_tiles.contains(number_text) || !is_folder_not_link(entry)) continue;
            auto files = tile_subfiles(root, entry, number_text);
            if (files.empty()) continue;
            for (const auto& file : files)
                bundle.bytes += file_size_or_zero(file);
            taken_tiles.insert(number_text);
            const auto tile_name = tdb.names.tile_names.find(number);
            bundle.tiles.push_back(MapBundleTile{
                number_text,
                tile_name != tdb.names.tile_names.end() ? tile_name->second : number_text,
                std::move(files), *name, product_id, number});
        }
    }
    if (!taken_any) return std::unexpected(MapBundleError::NotABundle{path_to_text(path)});
    std::stable_sort(bundle.tiles.begin(), bundle.tiles.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
    if (bundle.tiles.empty()) {
        if (roads::classify_garmin_map(root) == roads::MapKind::Locked)
            return std::unexpected(MapBundleError::Map{MapFileProblem::Locked{bundle.name}});
        return std::unexpected(MapBundleError::NoTiles{});
    }
    if (bundle_first_tile_is_locked(bundle.tiles.front()) || folder_has_unlock_files(root))
        return std::unexpected(MapBundleError::Map{MapFileProblem::Locked{bundle.name}});

    if (const auto mdr_text = read_map_product_field(*info, "MDR")) {
        if (const auto mdr_folder = join_relative_path(root, root, *mdr_text)) {
            const auto entries = list_folder_or_log(*mdr_folder);
            std::span<const fs::path> for_mdr(entries);
            std::span<const fs::path> for_srt(entries);
            bundle.mdr = kept_inside(root, find_mdr_file(for_mdr));
            bundle.srt = kept_inside(root, find_srt_file(for_srt));
        }
    }
    if (const auto typ_text = read_map_product_field(*info, "TYP")) {
        const auto typ = join_relative_path(root, root, *typ_text);
        std::error_code error;
        if (typ && fs::exists(*typ, error)) bundle.typ = typ;
    }
    for (const auto& extra : {bundle.mdr, bundle.srt, bundle.typ}) {
        if (extra) bundle.bytes += file_size_or_zero(*extra);
    }
    bundle.area_name = area_name.value_or(bundle.name);
    return bundle;
}

}  // namespace tarnwick::core
