// The Garmin IMG container: its directory of subfiles, whole and ranged subfile reads, the tile
// sources through which routing and drawing read a tile's subfiles whether the tile lies in a
// container or in files of its own, and the header test that tells locked and NT-format maps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "roads/bytes.hpp"

namespace tarnwick::roads {

struct ImgSubfile {
    std::vector<std::uint64_t> blocks;
    std::uint64_t size = 0;
};

struct ImgContainer {
    std::filesystem::path path;
    std::uint64_t block_size = 0;
    // Keyed "NAME.TYPE" in upper case; ordered by the key's bytes.
    std::map<std::string, ImgSubfile> directory;
    std::uint8_t xor_byte = 0;
};

// A file opened for reading; closed when the last copy is dropped. Errors name the file.
class ImgFile {
  public:
    static MapResult<ImgFile> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    MapResult<std::uint64_t> size() const;
    // Fails when fewer bytes than asked for are there.
    MapResult<void> read_exactly(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // Reads up to into.size() bytes, fewer at the end of the file; answers how many.
    MapResult<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> into) const;

  private:
    struct Descriptor;
    ImgFile(std::filesystem::path path, std::shared_ptr<const Descriptor> descriptor)
        : path_(std::move(path)), descriptor_(std::move(descriptor)) {}
    std::filesystem::path path_;
    std::shared_ptr<const Descriptor> descriptor_;
};

MapResult<ImgContainer> open_img_container(const std::filesystem::path& path);
bool is_img_container_file(const std::filesystem::path& path);
// None when the directory has no such subfile.
MapResult<std::optional<std::vector<std::uint8_t>>> read_img_subfile(const ImgContainer& container,
                                                                     std::string_view name,
                                                                     std::string_view type);
MapResult<std::vector<std::uint8_t>> read_img_subfile_range(
    const ImgContainer& container, const ImgFile& file, std::string_view name,
    std::string_view type, std::uint64_t offset, std::uint64_t length);
bool img_has_tile_rgn(const ImgContainer& container, std::string_view tile_name);
bool img_tile_has_routing_subfiles(const ImgContainer& container, std::string_view tile_name);

// The container file shared by every tile of a drawing map; range reads hold the mutex.
struct SharedImgFile {
    explicit SharedImgFile(ImgFile opened) : file(std::move(opened)) {}
    std::mutex mutex;
    ImgFile file;
};

struct ContainerTileSource {
    std::string tile_name;
    std::shared_ptr<const ImgContainer> container;
    std::shared_ptr<SharedImgFile> file;
};

struct TileFilesSource {
    std::filesystem::path tre;
    std::filesystem::path rgn;
    std::optional<std::filesystem::path> lbl;
};

using TileSource = std::variant<ContainerTileSource, TileFilesSource>;

MapResult<std::optional<std::vector<std::uint8_t>>> read_tile_source_subfile(
    const TileSource& source, std::string_view type);
std::string describe_tile_source(const TileSource& source, std::string_view fallback_name);
MapResult<std::vector<std::uint8_t>> read_tile_source_rgn_range(const TileSource& source,
                                                                std::uint64_t offset,
                                                                std::uint64_t length);

struct SubfileLockAndFormat {
    // 0 not locked, 1 locked, 2 the bytes do not start as a Garmin subfile header.
    std::uint8_t lock_state = 0;
    bool nt = false;

    bool operator==(const SubfileLockAndFormat&) const = default;
};

// Reads up to `count` bytes from `offset` (fewer at the end of the data), or fails.
using ReadAt =
    std::function<MapResult<std::vector<std::uint8_t>>(std::uint64_t offset, std::size_t count)>;

// A ReadAt over bytes in memory; the caller keeps them alive while it is used.
ReadAt read_at_bytes(std::span<const std::uint8_t> bytes);

MapResult<SubfileLockAndFormat> read_map_lock_and_format_flags(const ReadAt& read_at);
MapResult<SubfileLockAndFormat> test_map_file_lock_and_format(const std::filesystem::path& path);

// Routing tiles: a named tile of a shared container, or a tile folder of a map folder.
struct ContainerRoutingTile {
    std::shared_ptr<const ImgContainer> container;
    std::string tile_name;
};

struct FolderRoutingTile {
    std::filesystem::path folder;
};

using RoutingTileSource = std::variant<ContainerRoutingTile, FolderRoutingTile>;

MapResult<std::vector<std::uint8_t>> read_tile_subfile(const RoutingTileSource& tile,
                                                       std::string_view type);
MapResult<std::filesystem::path> find_tile_subfile_in_folder(const std::filesystem::path& folder,
                                                             std::string_view type);
std::string tile_name(const RoutingTileSource& tile);
std::string describe_tile(const RoutingTileSource& tile);

// The text after the last dot of a file name; none without a dot or when the only dot leads.
std::optional<std::string_view> file_name_extension(std::string_view file_name);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// Text as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// A path's last component as text, ignoring trailing separators; empty when there is none.
std::string last_component_text(const std::filesystem::path& path);
// Reads a whole file; errors name it.
MapResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace tarnwick::roads
