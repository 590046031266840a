/*
 * Checks the bytes of `encode_vector_tile` in two ways. The first tests build small features by
 * hand, encode them, and compare the result with exact bytes or with what `layers_of` takes apart
 * through `fields`, `read_varint` and `packed`. The parameterised test draws tiles from a test
 * map, hands them to a Node program through `decode_with_peer`, and compares the decoded positions
 * and properties with the OSM data behind the map. The local reader reports malformed input as a
 * test failure and returns what it has, so a broken tile still shows how far it could be read.
 */
#include "core/mvt.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "roads/tests/named_maps.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using roads::TileFeatures;
using roads::TilePlace;
using roads::TileShape;

// ---- A small Protocol Buffers reader, enough to take tiles apart ----

struct Field {
    std::uint32_t number = 0;
    // Filled for wire type 0; `bytes` is filled for wire type 2. The wire type itself is not kept,
    // so a caller must know which of the two its field number uses.
    std::uint64_t varint = 0;
    std::vector<std::uint8_t> bytes;
};

// Each byte carries seven bits, lowest group first, and a set high bit means another byte follows.
// The bytes 0x80 0x20 give 0 + (0x20 << 7) = 4096. `at` is left just past the last byte read,
// which is how callers step through a message.
std::uint64_t read_varint(const std::vector<std::uint8_t>& in, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; at < in.size(); shift += 7) {
        const std::uint8_t byte = in[at++];
        // Widened to 64 bits before the shift, since from the fifth byte on the bits would fall
        // off the top of a 32-bit value.
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) return value;
    }
    ADD_FAILURE() << "varint runs past the end";
    return value;
}

// Splits one level of a message. Nested messages stay as raw bytes, and the caller passes them to
// `fields` again. Input that cannot be followed further ends the loop with the fields read so far.
std::vector<Field> fields(const std::vector<std::uint8_t>& in) {
    std::vector<Field> out;
    std::size_t at = 0;
    while (at < in.size()) {
        // The key holds the field number above three bits of wire type: 0x1A is 26, so field 3
        // with wire type 2.
        const std::uint64_t key = read_varint(in, at);
        Field field{static_cast<std::uint32_t>(key >> 3), 0, {}};
        if ((key & 7) == 0) {
            field.varint = read_varint(in, at);
        } else if ((key & 7) == 2) {
            const std::uint64_t length = read_varint(in, at);
            // Compared with the bytes left rather than as `at + length`, which could wrap round
            // for a huge length. The subtraction cannot go below zero because `at` stops at the
            // end of the input.
            if (length > in.size() - at) {
                ADD_FAILURE() << "length runs past the end";
                return out;
            }
            field.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                               in.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        } else {
            ADD_FAILURE() << "wire type " << (key & 7);
            return out;
        }
        out.push_back(std::move(field));
    }
    return out;
}

// A packed field is a run of varints with no keys between them, so the values end where the bytes
// end. Empty input gives an empty list.
std::vector<std::uint32_t> packed(const std::vector<std::uint8_t>& in) {
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    while (at < in.size())
        out.push_back(static_cast<std::uint32_t>(read_varint(in, at)));
    return out;
}

// `tags` alternates key and value indexes into the layer's `keys` and `values`. `geometry` keeps
// the undecoded command integers, so tests can compare commands and deltas exactly. A `type` of 0
// means the field was absent.
struct DecodedFeature {
    std::vector<std::uint32_t> tags;
    std::uint64_t type = 0;
    std::vector<std::uint32_t> geometry;
};

struct DecodedLayer {
    std::vector<std::uint8_t> raw;
    std::string name;
    std::vector<DecodedFeature> features;
    std::vector<std::string> keys;
    std::vector<std::string> values;  // "n:<number>" or "s:<text>"
};

// Inside a layer, field 1 is the name, 2 a feature, 3 a key and 4 a value. Keys and values are
// appended in file order, because tags refer to them by position. Other fields, such as version
// and extent, are passed over here; the byte-for-byte test covers them.
std::vector<DecodedLayer> layers_of(const std::vector<std::uint8_t>& tile) {
    std::vector<DecodedLayer> layers;
    for (const Field& layer_field : fields(tile)) {
        EXPECT_EQ(layer_field.number, 3u);
        DecodedLayer layer;
        layer.raw = layer_field.bytes;
        for (const Field& field : fields(layer_field.bytes)) {
            if (field.number == 1) layer.name.assign(field.bytes.begin(), field.bytes.end());
            if (field.number == 3) layer.keys.emplace_back(field.bytes.begin(), field.bytes.end());
            if (field.number == 4) {
                const auto value = fields(field.bytes);
                EXPECT_EQ(value.size(), 1u);
                // Field 5 of a value message is an unsigned integer; whatever else comes is taken
                // as text. The prefixes keep the number 4 and the text "4" distinct in
                // comparisons.
                if (value[0].number == 5) {
                    layer.values.push_back(fmt::format("n:{}", value[0].varint));
                } else {
                    layer.values.push_back(
                        "s:" + std::string(value[0].bytes.begin(), value[0].bytes.end()));
                }
            }
            if (field.number == 2) {
                DecodedFeature feature;
                for (const Field& part : fields(field.bytes)) {
                    if (part.number == 2) feature.tags = packed(part.bytes);
                    if (part.number == 3) feature.type = part.varint;
                    if (part.number == 4) feature.geometry = packed(part.bytes);
                }
                layer.features.push_back(std::move(feature));
            }
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}

// Zigzag coding, which keeps small negative numbers short: 3 becomes 6, and -2 becomes 3. The
// right shift gives all ones for a negative value and so flips the bits. The cast comes before the
// left shift so that large values wrap as unsigned ones.
std::uint32_t zz(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

// Pixel coordinates from grid ones (a sixteenth of a pixel each).
TileShape shape(std::vector<std::pair<int, int>> grid, std::uint32_t kind) {
    // Sixteenths are exact in binary floating point, so small grid numbers survive the trip
    // through pixels: grid 4 becomes 0.25 and comes back as 4.
    TileShape out;
    for (const auto& [x, y] : grid) {
        out.points.push_back(static_cast<float>(x) / 16);
        out.points.push_back(static_cast<float>(y) / 16);
    }
    out.kind = kind;
    return out;
}

// ---- The encoder's own rules ----

TEST(VectorTile, EmptyFeaturesGiveNoBytes) {
    // A layer without features is left out altogether, so a tile with nothing to show is zero
    // bytes long, not a set of empty layers. The same must hold when features exist but none
    // survives rounding to the grid.
    EXPECT_TRUE(encode_vector_tile({}).empty());
    TileFeatures degenerate;
    degenerate.areas.push_back(shape({{0, 0}, {10, 10}, {0, 0}}, 1));            // two points
    degenerate.areas.push_back(shape({{0, 0}, {10, 10}, {20, 20}, {0, 0}}, 2));  // no area
    // 1.01 * 16 = 16.16 rounds to 16, the same grid point as 1.0 * 16, and a line needs two
    // different points.
    degenerate.lines.push_back({{1.0f, 1.0f, 1.01f, 1.01f}, 3});                 // one grid point
    EXPECT_TRUE(encode_vector_tile(degenerate).empty());
}

TEST(VectorTile, LayerMessageInItsFieldOrder) {
    TileFeatures features;
    features.lines.push_back(shape({{1, 2}, {4, 0}}, 0x1F));
    // Geometry is a command integer (id plus count times 8) followed by zigzag deltas from the
    // previous point. MoveTo once is 1 + 8 = 9 and LineTo once is 2 + 8 = 10. From (1,2) to (4,0)
    // the step is (3,-2), written as 6 and 3.
    const auto tile = encode_vector_tile(features);
    // Field 3 holding: version 2, name "lines", one feature (tags 0,0; type 2; MoveTo 1,2 then
    // LineTo +3,-2), key "kind", value 31, extent 4096.
    const std::vector<std::uint8_t> layer = {
        0x78, 0x02, 0x0A, 5,   'l',  'i',  'n', 'e',  's',  0x12, 14,   0x12, 2,
        0,    0,    0x18, 2,   0x22, 6,    9,   2,    4,    10,   6,    3,    0x1A,
        4,    'k',  'i',  'n', 'd',  0x22, 2,   0x28, 0x1F, 0x28, 0x80, 0x20};
    // One length byte is enough because the layer is 38 bytes long; from 128 on, the length would
    // need a second varint byte.
    std::vector<std::uint8_t> expected = {0x1A, static_cast<std::uint8_t>(layer.size())};
    expected.insert(expected.end(), layer.begin(), layer.end());
    EXPECT_EQ(tile, expected);
}

// In these cases 18 is LineTo with two points (2 + 2 * 8) and 15 is ClosePath (7 + 8). ClosePath
// draws the last edge itself, so a repeated first point must not appear as a third LineTo.
// Reversing turns the whole list round, which is why the second case starts at (10,0) and not at
// (0,0).
TEST(VectorTile, RingsAreWoundPositivelyAndClosed) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> ring;
        std::vector<std::uint32_t> geometry;
    };
    const std::vector<Case> cases = {
        {"clockwise on screen: as given",
         {{0, 0}, {10, 0}, {10, 10}},
         {9, zz(0), zz(0), 18, zz(10), zz(0), zz(0), zz(10), 15}},
        {"anticlockwise on screen: reversed",
         {{0, 0}, {10, 10}, {10, 0}},
         {9, zz(10), zz(0), 18, zz(0), zz(10), zz(-10), zz(-10), 15}},
        {"a repeated first point is dropped",
         {{0, 0}, {10, 0}, {10, 10}, {0, 0}},
         {9, zz(0), zz(0), 18, zz(10), zz(0), zz(0), zz(10), 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TileFeatures features;
        features.areas.push_back(shape(c.ring, 0x3C));
        const auto layers = layers_of(encode_vector_tile(features));
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0].name, "areas");
        ASSERT_EQ(layers[0].features.size(), 1u);
        EXPECT_EQ(layers[0].features[0].type, 3u);
        EXPECT_EQ(layers[0].features[0].geometry, c.geometry);
    }
}

// Values are pooled by content for the whole layer, not per key. The number 4 sits at index 1 and
// serves both as the category of "Fuel" and as the priority of "Town", hence the pair 2, 1 in the
// second feature's tags.
TEST(VectorTile, PlaceTagsShareValuesAcrossKeys) {
    TileFeatures features;
    // Category 4 with priority 48, a town of priority 4, and an unnamed place of category 4.
    features.places.push_back({"Fuel", 0x2F01, 1.0f, 2.0f, 4, 48});
    features.places.push_back({"Town", 0x0400, 3.0f, 4.0f, 0, 4});
    features.places.push_back({std::nullopt, 0x2F05, 255.99f, 0.0f, 4, 48});
    const auto layers = layers_of(encode_vector_tile(features));
    ASSERT_EQ(layers.size(), 1u);
    const DecodedLayer& places = layers[0];
    EXPECT_EQ(places.name, "places");
    EXPECT_EQ(places.keys, (std::vector<std::string>{"kind", "category", "priority", "name"}));
    EXPECT_EQ(places.values, (std::vector<std::string>{"n:12033", "n:4", "n:48", "s:Fuel", "n:1024",
                                                       "n:0", "s:Town", "n:12037"}));
    ASSERT_EQ(places.features.size(), 3u);
    EXPECT_EQ(places.features[0].tags, (std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(places.features[1].tags, (std::vector<std::uint32_t>{0, 4, 1, 5, 2, 1, 3, 6}));
    // A place without a name has no name pair at all, rather than one pointing at an empty text.
    EXPECT_EQ(places.features[2].tags, (std::vector<std::uint32_t>{0, 7, 1, 1, 2, 2}));
    EXPECT_EQ(places.features[0].geometry, (std::vector<std::uint32_t>{9, zz(16), zz(32)}));
    // 255.99 * 16 = 4095.84 rounds to 4096, so a point may lie exactly on the far edge of the
    // extent.
    EXPECT_EQ(places.features[2].geometry, (std::vector<std::uint32_t>{9, zz(4096), zz(0)}));
    EXPECT_EQ(places.features[0].type, 1u);
}

TEST(VectorTile, GridCoordinatesAreRoundedAndClamped) {
    const std::vector<float> pixels = {125000.0f, -125000.0f, 0.03125f, -0.03125f,
                                       NAN,       1.0f,       NAN,      1.0f};
    // 125000 * 16 is two million and is cut to one million. Halves round away from zero, so
    // 0.03125 * 16 = 0.5 gives 1 and its negative gives -1. NaN becomes 0, and the two equal
    // points at the end collapse into one, leaving three pairs from four.
    EXPECT_EQ(to_tile_grid(pixels), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                        {1'000'000, -1'000'000}, {1, -1}, {0, 16}}));
    TileFeatures features;
    // A place is held to the 32-bit range instead of the one-million limit seen above: 3e9 * 16
    // ends at INT32_MAX.
    features.places.push_back({std::nullopt, 1, 3e9f, NAN, 9, 64});
    const auto layers = layers_of(encode_vector_tile(features));
    EXPECT_EQ(layers.at(0).features.at(0).geometry,
              (std::vector<std::uint32_t>{9, zz(INT32_MAX), zz(0)}));
}

// The step from INT32_MAX to INT32_MIN is -4294967295, which is 1 modulo 2^32. A reader adding 1
// with the same wrapping arrives at INT32_MIN, so the delta must be taken modulo 2^32, without
// signed overflow.
TEST(VectorTile, GeometryDeltasWrapIn32Bits) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> points = {{INT32_MAX, 0},
                                                                       {INT32_MIN, 0}};
    EXPECT_EQ(encode_tile_geometry(points, false),
              (std::vector<std::uint32_t>{9, zz(INT32_MAX), 0, 10, zz(1), 0}));
}

// ---- Real tiles read back by an independent decoder ----

const fs::path checker = fs::path(TARNWICK_SOURCE_DIR) / "tools" / "vector-tile-check";

// The tile number goes along with the bytes because tile geometry is relative to its tile; the
// checks further down need degrees. An unsuccessful run gives no value, and callers assert on that
// before using the result.
std::optional<nlohmann::json> decode_with_peer(const std::vector<std::uint8_t>& tile, int z,
                                               std::uint32_t x, std::uint32_t y) {
    const fs::path folder = roads::testing::scratch_folder("mvt-peer");
    const fs::path input = folder / "tile.mvt";
    roads::testing::write_file_bytes(input, tile);
    const fs::path output = folder / "decoded.json";
    const int status = roads::testing::run_program(
        {"node", (checker / "vector-tile-check.js").string(), input.string(), std::to_string(z),
         std::to_string(x), std::to_string(y)},
        output);
    // Read before the status is checked, so that whatever the program printed appears in the
    // failure message.
    std::ifstream in(output);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(status, 0) << text;
    if (status != 0) return std::nullopt;
    return nlohmann::json::parse(text);
}

// Whether a GeoJSON line or ring passes within `tolerance` degrees of a position.
bool passes_near(const nlohmann::json& coordinates, double latitude, double longitude,
                 double tolerance) {
    // Compares vertices, not the stretches between them, and puts longitude first as GeoJSON does.
    // An array counts as a point when it has two elements and starts with a number; other arrays
    // are searched recursively, which covers polygons with their lists of rings.
    for (const auto& point : coordinates) {
        if (point.is_array() && point.size() == 2 && point[0].is_number()) {
            if (std::abs(point[0].get<double>() - longitude) < tolerance &&
                std::abs(point[1].get<double>() - latitude) < tolerance)
                return true;
        } else if (point.is_array() && passes_near(point, latitude, longitude, tolerance)) {
            return true;
        }
    }
    return false;
}

class VectorTilePeer : public ::testing::TestWithParam<int> {};

TEST_P(VectorTilePeer, DecodesToWhatTheOsmDataHolds) {
    ASSERT_TRUE(fs::exists(checker / "node_modules" / "@mapbox" / "vector-tile"))
        << "@mapbox/vector-tile is missing; scripts/setup.sh runs npm ci in "
           "tools/vector-tile-check";
    const auto& named = roads::testing::named_test_map(roads::testing::MapCoding::Unicode);
    ASSERT_TRUE(named) << named.error();
    auto opened = roads::open_map_for_drawing(named->map.gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    const roads::DrawingMap& map = **opened;
    const roads::testing::OsmData& osm = named->map.osm;

    const int z = GetParam();
    // Each named point is checked in the tile that holds it.
    std::size_t places_seen = 0;
    for (const auto& node : osm.nodes) {
        const auto name = node.tags.find("name");
        if (name == node.tags.end()) continue;
        SCOPED_TRACE(name->second);
        // A fresh tile is drawn and decoded for each named node, so a tile holding several names
        // is examined once per name, and the name filter below picks the one in question.
        const auto [x, y] = roads::testing::web_tile_at(node.latitude, node.longitude, z);
        const TileFeatures features = roads::draw_map_tile(map, z, x, y);
        const auto decoded = decode_with_peer(encode_vector_tile(features), z, x, y);
        ASSERT_TRUE(decoded);
        // Not a failure in itself, since a point may be hidden at this zoom. The count after the
        // loop decides whether enough places were found.
        if (!decoded->contains("places")) continue;
        const auto& places = (*decoded)["places"];
        EXPECT_EQ(places["version"], 2);
        EXPECT_EQ(places["extent"], 4096);
        for (const auto& feature : places["features"]) {
            EXPECT_EQ(feature["type"], 1);
            if (feature["properties"].value("name", "") != name->second) continue;
            ++places_seen;
            const auto& at = feature["geojson"]["coordinates"];
            // At zoom 12 one grid unit is 360 / 4096 / 4096, about 2.1e-5 degrees of longitude, so
            // this allows a little over two units there.
            EXPECT_NEAR(at[0].get<double>(), node.longitude, 5e-5);
            EXPECT_NEAR(at[1].get<double>(), node.latitude, 5e-5);
            const auto kind = feature["properties"]["kind"].get<std::uint32_t>();
            EXPECT_EQ(feature["properties"]["category"], roads::place_category(kind));
            EXPECT_EQ(feature["properties"]["category"] == 0, node.tags.contains("place"));
        }
    }
    // Towns are on every level; the other points only on the most detailed ones.
    if (z >= 16) {
        EXPECT_EQ(places_seen, named->stored_names.size());
    } else {
        EXPECT_GE(places_seen, 1u);
    }

    // The lake as an area and the river as a line, where the OSM data put them.
    const auto& lake = osm.ways[2];
    ASSERT_EQ(lake.tag("name"), roads::testing::kLakeName);
    const auto& corner = osm.node(lake.nodes[0]);
    // The tile is looked up slightly north and east of the corner, yet the corner itself must
    // still turn up among that tile's vertices.
    const auto [x, y] =
        roads::testing::web_tile_at(corner.latitude + 0.001, corner.longitude + 0.001, z);
    const auto decoded =
        decode_with_peer(encode_vector_tile(roads::draw_map_tile(map, z, x, y)), z, x, y);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->contains("areas"));
    bool lake_found = false;
    for (const auto& feature : (*decoded)["areas"]["features"]) {
        EXPECT_EQ(feature["type"], 3);
        if (feature["properties"]["kind"] != 0x3C) continue;
        const double tolerance = 360.0 / std::ldexp(1.0, z) / 256;  // one pixel
        // One pixel is about 3.4e-4 degrees at zoom 12 and 8.6e-5 at zoom 14. At zoom 16 it
        // shrinks to 2.1e-5, below the 5e-5 floor, so the floor applies.
        lake_found = lake_found || passes_near(feature["geojson"]["coordinates"], corner.latitude,
                                               corner.longitude, std::max(tolerance, 5e-5));
    }
    EXPECT_TRUE(lake_found);

    const auto& river = osm.ways[0];
    ASSERT_EQ(river.tag("name"), roads::testing::kRiverName);
    const auto& bend = osm.node(river.nodes[1]);
    const auto [rx, ry] = roads::testing::web_tile_at(bend.latitude, bend.longitude, z);
    const auto lines =
        decode_with_peer(encode_vector_tile(roads::draw_map_tile(map, z, rx, ry)), z, rx, ry);
    ASSERT_TRUE(lines && lines->contains("lines"));
    bool river_found = false;
    for (const auto& feature : (*lines)["lines"]["features"]) {
        EXPECT_EQ(feature["type"], 2);
        if (feature["properties"]["kind"] == 0x1F &&
            passes_near(feature["geojson"]["coordinates"], bend.latitude, bend.longitude,
                        std::max(360.0 / std::ldexp(1.0, z) / 256, 5e-5)))
            river_found = true;
    }
    EXPECT_TRUE(river_found);
}

// Level 16 takes the branch that demands an exact count of places; 12 and 14 need at least one.
// The generator yields suffixes such as Zoom12, as GoogleTest wants unique names made of plain
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Zooms, VectorTilePeer, ::testing::Values(12, 14, 16),
                         [](const auto& info) { return fmt::format("Zoom{}", info.param); });

}  // namespace
}  // namespace tarnwick::core
