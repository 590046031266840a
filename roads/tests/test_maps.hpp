// Real Garmin maps for tests: small OpenStreetMap data made here, turned into IMG containers and
// map bundles by mkgmap (and mkgmap-splitter for maps of several tiles), cached in the build
// folder. The OSM data stays available so that tests can work out an independent truth.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick::roads::testing {

struct OsmNode {
    std::int64_t id = 0;
    double latitude = 0;
    double longitude = 0;
    std::map<std::string, std::string> tags;
};

struct OsmWay {
    std::int64_t id = 0;
    std::vector<std::int64_t> nodes;
    std::map<std::string, std::string> tags;

    bool is_road() const { return tags.contains("highway"); }
    // The way may only be driven in the order of its nodes.
    bool is_oneway() const;
    std::string tag(std::string_view key) const;
};

struct OsmMember {
    std::string type;  // "way" or "node"
    std::int64_t ref = 0;
    std::string role;
};

struct OsmRelation {
    std::int64_t id = 0;
    std::vector<OsmMember> members;
    std::map<std::string, std::string> tags;
};

struct OsmData {
    std::vector<OsmNode> nodes;
    std::vector<OsmWay> ways;
    std::vector<OsmRelation> relations;

    const OsmNode& node(std::int64_t id) const;
    const OsmWay& way(std::int64_t id) const;
    // The first way with this name tag; fails the test when there is none.
    const OsmWay& way_named(std::string_view name) const;
    // South, west, north, east of all nodes, in degrees.
    std::array<double, 4> bounds() const;
    std::string to_xml() const;

    // Built by index(); node() and way() use them.
    std::unordered_map<std::int64_t, std::size_t> node_at;
    std::unordered_map<std::int64_t, std::size_t> way_at;
    void index();
};

// A grid of junctions joined by roads of several classes, spaced with jitter so that no two
// routes have the same length, with named roads, one-way roads running both ways, a turn
// restriction at the junction in the middle (its from- and to-ways end there), a fuel station
// and a village (points), a pond (an area), and an island of roads with no link to the grid.
struct GridOptions {
    int rows = 6;
    int columns = 6;
    double south = 51.0;
    double west = 7.0;
    double spacing = 0.004;  // degrees of latitude between junction rows; longitude x 1.5
    std::uint64_t seed = 1;
};

OsmData make_grid(const GridOptions& options);

// Names of what make_grid puts in every grid.
inline constexpr std::string_view kRestrictionFrom = "Restriction From Street";
inline constexpr std::string_view kRestrictionTo = "Restriction To Avenue";
inline constexpr std::string_view kIslandName = "Island Lane";
inline constexpr std::string_view kPondName = "Grid Pond";
inline constexpr std::string_view kFuelName = "Grid Fuel";

struct TestMap {
    OsmData osm;
    std::filesystem::path folder;                  // the cache folder of this build
    std::filesystem::path gmapsupp;                // every tile in one IMG container
    std::vector<std::filesystem::path> tile_imgs;  // one IMG container a tile, sorted
    std::filesystem::path bundle;                  // the map folder holding Info.xml
};

// An mkgmap style folder: file name ("version", "lines", "options", ...) to its text.
struct MkgmapStyle {
    std::map<std::string, std::string> files;
};

struct MapBuildOptions {
    // More than 1: mkgmap-splitter cuts the data into about that many tiles first.
    int tiles = 1;
    // Set: mkgmap-splitter cuts the data into tiles of at most this many nodes (at least 10000);
    // takes the place of `tiles`.
    int max_nodes_per_tile = 0;
    // Set: mkgmap uses this style in place of its default one.
    std::optional<MkgmapStyle> style;
    // Set: the Java heap of mkgmap and mkgmap-splitter, e.g. "10g", for large maps.
    std::string java_heap;
    // mkgmap's --max-jobs; 0 leaves it to mkgmap.
    int max_jobs = 0;
    // Set: mkgmap's options for the coding of labels ("--unicode", "--code-page=1251", none for
    // six-bit), in place of "--code-page=1252 --lower-case".
    std::optional<std::vector<std::string>> label_options;
    // Further mkgmap arguments, such as --index.
    std::vector<std::string> mkgmap_arguments;
    // Files written beside the OSM data and given to mkgmap as input (a TYP source, for one):
    // file name to its text.
    std::map<std::string, std::string> input_files;
};

// Runs a program without a shell, its output going to `log` (appended), its input empty; answers
// its exit status, or -1 when it could not start or did not exit.
int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& log);
// The same, with the time it took from start to end and the CPU time of the program and its
// threads.
struct ProgramRun {
    int status = -1;
    double wall_seconds = 0;
    double cpu_seconds = 0;
};
ProgramRun run_program_timed(const std::vector<std::string>& arguments,
                             const std::filesystem::path& log);

// Builds (or finds in the cache) the map of `osm`. The error says what is missing or what the
// tool said.
std::expected<TestMap, std::string> build_test_map(std::string_view name, OsmData osm,
                                                   const MapBuildOptions& options);
inline std::expected<TestMap, std::string> build_test_map(std::string_view name, OsmData osm,
                                                          int tiles = 1) {
    MapBuildOptions options;
    options.tiles = tiles;
    return build_test_map(name, std::move(osm), options);
}

// A 6 x 6 grid in one tile, for quick tests.
const std::expected<TestMap, std::string>& small_test_map();
// A 42 x 42 grid (more than 999 junctions in one road component) in one tile.
const std::expected<TestMap, std::string>& routing_test_map();
// A 24 x 24 grid split into several tiles.
const std::expected<TestMap, std::string>& multi_tile_test_map();

// File helpers for tests that patch maps.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Writes the low `width` bytes of value at `at`, least significant first, growing the bytes to
// hold them.
void put_little_endian(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value,
                       int width);
// A fresh empty folder below the build folder, unique to this process and name.
std::filesystem::path scratch_folder(std::string_view name);

// A container made here, for what mkgmap never writes. Subfiles are laid out in blocks of
// 2^block_exponent bytes after a directory that starts at sector 2; a subfile of more than 240
// blocks takes several directory entries, as real containers do.
struct SyntheticSubfile {
    std::string name;
    std::string type;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> size_field;  // written in place of the real size
};
std::vector<std::uint8_t> make_img(const std::vector<SyntheticSubfile>& subfiles,
                                   std::uint8_t xor_byte = 0, int block_exponent = 9);
// Directory entries of an IMG file's bytes, after XOR: where each starts in the file.
std::vector<std::size_t> img_directory_entries(const std::vector<std::uint8_t>& file);

}  // namespace tarnwick::roads::testing
