// Garmin map bundles: a folder whose Info.xml describes one map product made of sub-products,
// each a folder of tiles, each tile a folder of subfiles. Tells whether a path is one and reads
// it into what the packer needs. Only files inside the bundle's own folder are ever taken.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/img_check.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

struct MapBundleTile {
    // Exactly eight ASCII digits: the tile folder's name.
    std::string number_text;
    std::string name;
    // Ordered by upper-cased extension; equal extensions keep their listing order.
    std::vector<std::filesystem::path> files;
    std::string product_name;
    std::int64_t product_id = 1;
    std::uint32_t number = 0;
    bool operator==(const MapBundleTile&) const = default;
};

struct MapBundleInfo {
    std::filesystem::path folder;
    std::string name;
    std::string area_name;
    std::vector<MapBundleTile> tiles;
    std::optional<std::filesystem::path> mdr;
    std::optional<std::filesystem::path> srt;
    std::optional<std::filesystem::path> typ;
    std::int64_t family_id = 0;
    std::int64_t product_id = 1;
    std::uint64_t bytes = 0;
};

// Why a bundle cannot be read or packed.
struct MapBundleError {
    struct NotABundle {
        std::string name;
        bool operator==(const NotABundle&) const = default;
    };
    struct NoTiles {
        bool operator==(const NoTiles&) const = default;
    };
    struct TooManyBlocks {
        bool operator==(const TooManyBlocks&) const = default;
    };
    struct TooBig {
        std::uint64_t bytes = 0;
        bool operator==(const TooBig&) const = default;
    };
    struct IdOutOfRange {
        std::string label;
        std::int64_t value = 0;
        bool operator==(const IdOutOfRange&) const = default;
    };
    struct CannotCreate {
        std::string path;
        bool operator==(const CannotCreate&) const = default;
    };
    struct Map {
        MapFileProblem problem;
        bool operator==(const Map&) const = default;
    };
    struct InfoXml {
        std::string message;
        bool operator==(const InfoXml&) const = default;
    };
    struct Io {
        std::string error;
        bool operator==(const Io&) const = default;
    };
    using Variant = std::variant<NotABundle, NoTiles, TooManyBlocks, TooBig, IdOutOfRange,
                                 CannotCreate, Map, InfoXml, Io>;

    template <typename Kind>
    requires std::is_constructible_v<Variant, Kind> MapBundleError(Kind kind)
        : value(std::move(kind)) {}

    template <typename Kind>
    bool is() const {
        return std::holds_alternative<Kind>(value);
    }

    Variant value;
    bool operator==(const MapBundleError&) const = default;
};

std::string display_map_bundle_error(const MapBundleError& error);

// Never fails; a failed read is logged and means no bundle.
bool is_garmin_map_bundle(const std::filesystem::path& path);

// The folder itself when it holds Info.xml, else the first entry one level down that does.
std::optional<std::filesystem::path> find_info_xml_folder(const std::filesystem::path& folder);

std::expected<MapBundleInfo, MapBundleError> read_map_bundle_info(
    const std::filesystem::path& path);

// Every element named SubProduct, at any depth, in document order.
std::vector<XmlNode> collect_subproduct_elements(const XmlTree& info);

// The next listed path under which Info.xml exists, and the next MDR or SRT file; each moves
// `entries` past what it found (to the end when nothing).
std::optional<std::filesystem::path> next_folder_with_info_xml(
    std::span<const std::filesystem::path>& entries);
std::optional<std::filesystem::path> find_mdr_file(std::span<const std::filesystem::path>& entries);
std::optional<std::filesystem::path> find_srt_file(std::span<const std::filesystem::path>& entries);

// The text of the first element of that name whose parent is named MapProduct.
std::optional<std::string> read_map_product_field(const XmlTree& info, std::string_view name);

// The text of the element's first child element of that name; present even when empty.
std::optional<std::string> read_child_text(XmlNode element, std::string_view name);

// Every element below the node joined, trimmed of white space at both ends.
std::string xml_node_text_string(XmlNode node);

// A path that Info.xml names relative to `base`, a folder inside the bundle's `root`. Leading
// forward slashes are dropped and an empty text stands for `base` itself. None when the text
// climbs with "..", is absolute or has a drive prefix, or when the joined path, links resolved,
// leaves the root: a bundle must never bring in files from elsewhere on the computer.
std::optional<std::filesystem::path> join_relative_path(const std::filesystem::path& root,
                                                        const std::filesystem::path& base,
                                                        std::string_view relative);

// Whether the path, links resolved, lies inside the folder (or is the folder).
bool is_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// The folder's entries in listing order; a folder that cannot be listed is logged and counts as
// empty.
std::vector<std::filesystem::path> list_folder_or_log(const std::filesystem::path& folder);

// A real folder, not a link to one (its own attributes).
bool is_folder_not_link(const std::filesystem::path& path);

// The size from the file's metadata, 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace tarnwick::core
