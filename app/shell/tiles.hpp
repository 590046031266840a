// The `tiles` URI scheme: the page's vector tiles of the planner's Garmin map, and the basemap
// archives of the Maps folder read piece by piece through HTTP byte ranges. A request is turned
// into a response without any state kept between requests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::app {

struct TilesRequest {
    // The URI's path without its query; "/" when the URI has none.
    std::string path;
    // The first Range header's value.
    std::optional<std::string> range;
};

struct TilesResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool operator==(const TilesResponse&) const = default;
};

// The planner's map as the scheme draws it: one web-map tile, encoded as a Mapbox Vector Tile
// (empty when the tile holds nothing). Used from the window's thread while other threads hold it.
class TileDrawer {
  public:
    virtual ~TileDrawer() = default;
    virtual std::string draw_encoded_tile(std::uint8_t zoom, std::uint32_t x,
                                          std::uint32_t y) const = 0;
};

// The map opened for drawing when it is the one of the current map to plan on; none otherwise.
using DrawingMapGetter = std::function<std::shared_ptr<const TileDrawer>()>;

struct TilesContext {
    std::filesystem::path local_folder;
    DrawingMapGetter drawing_map;
};

inline constexpr std::uint64_t largest_tiles_body = 16'777'216;

TilesResponse serve_tiles_request(const TilesContext& context, const TilesRequest& request);
TilesResponse serve_garmin_tile(const DrawingMapGetter& drawing_map, const TilesRequest& request);
TilesResponse serve_maps_folder_file(const std::filesystem::path& maps_folder,
                                     const TilesRequest& request);

// First and last byte, both inclusive, of a single range that fits the file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view header,
                                                                        std::uint64_t size);

// An archive of the Maps folder, open for reading.
class MapsArchive {
  public:
    MapsArchive(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~MapsArchive();
    MapsArchive(MapsArchive&& other) noexcept;
    MapsArchive& operator=(MapsArchive&&) = delete;
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

  private:
    friend std::expected<MapsArchive, std::string> open_maps_archive(
        const std::filesystem::path& maps_folder, std::string_view name);
    int fd_;
    std::uint64_t size_;
};

// The one rule for the archives the page is sent to and may ask for, kept by `map_source` and by
// the scheme alike: a plain name of the folder itself (valid UTF-8, something before ".pmtiles",
// no separator, drive colon, ".." or control character) of a regular file that is not empty, or
// of a link to one in the folder. Opened without waiting, since a FIFO of that name would hold
// the window's thread. Otherwise the reason it is refused.
std::expected<MapsArchive, std::string> open_maps_archive(const std::filesystem::path& maps_folder,
                                                          std::string_view name);

TilesResponse make_vector_tile_response(int status, std::string bytes);
// Logs "map: could not serve {}: {}" (damped) and answers 404.
TilesResponse refuse_tiles_request(std::string_view name, std::string_view reason);

}  // namespace tarnwick::app
