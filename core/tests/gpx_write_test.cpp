/*
 * Pins the writer's exact output, its number rounding and its escaping, then lets readers judge
 * the result. The layout tests compare whole strings against head and literal text, and a round
 * trip sends written text through read_gpx_document. The GpxWritePeers tests save the text in a
 * folder of their own and run xmllint and gpsbabel on it through run_shell. For gpsbabel,
 * babel_points turns the CSV output into rows by way of csv_rows, so that expectations list
 * coordinates and names rather than raw output.
 */
#include "core/gpx_write.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/gpx_read.hpp"
#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::core {
namespace {

using gpx_testing::at;

// What the writer puts before the first item. The time in it is fixed, so a test that compares
// against head must pass an instant within the second 10:00:00 of that day.
constexpr std::string_view head =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:gpxx="http://www.garmin.com/xmlschemas/GpxExtensions/v3" xmlns:trp="http://www.garmin.com/xmlschemas/TripExtensions/v1" creator="Tarnwick" version="1.1" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd http://www.garmin.com/xmlschemas/GpxExtensions/v3 http://www.garmin.com/xmlschemas/GpxExtensionsv3.xsd http://www.garmin.com/xmlschemas/TripExtensions/v1 http://www.garmin.com/xmlschemas/TripExtensionsv1.xsd">
  <metadata>
    <link href="http://www.garmin.com">
      <text>Garmin International</text>
    </link>
    <time>2024-05-01T10:00:00Z</time>
  </metadata>
)";

TEST(WriteGpsGpx, EmptyListsLeaveOnlyTheHead) {
    // The fraction is cut off, not rounded: 10:00:00.9 is written as 10:00:00, where rounding
    // would give 10:00:01.
    EXPECT_EQ(write_gps_gpx({}, {}, {}, at("2024-05-01T10:00:00.9Z")),
              std::string(head) + "</gpx>\n");
}

TEST(WriteGpsGpx, WritesTheFixedLayout) {
    // An empty symbol is replaced by "Flag, Blue" and an empty description is left out, while an
    // empty name still gets its element.
    const std::vector<GpxWaypoint> waypoints{
        {"Hut", std::string(""), std::string(""), 47.0, 8.5},
        {"", std::string("Water"), std::string("Campground"), -33.25, 151.125},
    };
    // The pair 1, 2 in the first point has no counterpart in the expected text, so a change that
    // starts writing it fails here. The point's name carries an ampersand, an apostrophe and angle
    // brackets to show that escaping reaches route point names.
    const std::vector<GpxRoute> routes{
        {"Alps",
         {{"Tom & Jerry's <Inn>", {{1, 2}}, 46, 7, RoutePointKind::Via},
          {"Alps 2", {}, 46.5, 7.5, RoutePointKind::Shaping}},
         true}};
    // Of three points two are written: the one whose latitude is not a number is dropped. The
    // first point's name and time are left out as well, since a track point is written with its
    // position alone.
    const std::vector<GpxTrack> tracks{
        {"Day 1",
         {{"named", 46, 7, at("2024-05-01T10:00:00Z")},
          {std::nullopt, std::numeric_limits<double>::quiet_NaN(), 7, {}},
          {std::nullopt, 46.5, -122.4194155, {}}}}};
    // Routes are given first and still come after the waypoints.
    const std::string expected = std::string(head) + R"(  <wpt lat="47.000000" lon="8.500000">
    <name>Hut</name>
    <sym>Flag, Blue</sym>
  </wpt>
  <wpt lat="-33.250000" lon="151.125000">
    <name></name>
    <desc>Water</desc>
    <sym>Campground</sym>
  </wpt>
  <rte>
    <name>Alps</name>
    <extensions>
      <gpxx:RouteExtension>
        <gpxx:IsAutoNamed>false</gpxx:IsAutoNamed>
        <gpxx:DisplayColor>Magenta</gpxx:DisplayColor>
      </gpxx:RouteExtension>
      <trp:Trip>
        <trp:TransportationMode>Automotive</trp:TransportationMode>
      </trp:Trip>
    </extensions>
    <rtept lat="46.000000" lon="7.000000">
      <name>Tom &amp; Jerry&apos;s &lt;Inn&gt;</name>
      <sym>Flag, Blue</sym>
      <extensions>
        <trp:ViaPoint>
          <trp:CalculationMode>FasterTime</trp:CalculationMode>
          <trp:ElevationMode>Standard</trp:ElevationMode>
        </trp:ViaPoint>
      </extensions>
    </rtept>
    <rtept lat="46.500000" lon="7.500000">
      <name>Alps 2</name>
      <sym>Flag, Blue</sym>
      <extensions>
        <trp:ShapingPoint/>
      </extensions>
    </rtept>
  </rte>
  <trk>
    <name>Day 1</name>
    <extensions>
      <gpxx:TrackExtension>
        <gpxx:DisplayColor>Cyan</gpxx:DisplayColor>
      </gpxx:TrackExtension>
    </extensions>
    <trkseg>
      <trkpt lat="46.000000" lon="7.000000"></trkpt>
      <trkpt lat="46.500000" lon="-122.419416"></trkpt>
    </trkseg>
  </trk>
</gpx>
)";
    EXPECT_EQ(write_gps_gpx(routes, waypoints, tracks, at("2024-05-01T10:00:00Z")), expected);
    EXPECT_EQ(write_gps_route_gpx(routes, waypoints, at("2024-05-01T10:00:00Z")),
              write_gps_gpx(routes, waypoints, {}, at("2024-05-01T10:00:00Z")));
}

TEST(FormatGpxNumber, RoundsHalfToEvenFromTheShortestDigits) {
    // The sign survives rounding to zero, so -1e-9 gives -0.000000, and a carry may lengthen the
    // whole part, as 999.9999995 becomes 1000.000000.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {47.0, "47.000000"},
        {45.5, "45.500000"},
        {0.0001, "0.000100"},
        {1.23456789, "1.234568"},
        {9.9999999, "10.000000"},
        {999.9999995, "1000.000000"},
        {1.5e-6, "0.000002"},
        {2.5e-6, "0.000002"},
        {5e-7, "0.000000"},
        {5.000001e-7, "0.000001"},
        {6e-7, "0.000001"},
        {4e-8, "0.000000"},
        {-3.5, "-3.500000"},
        {-0.0, "-0.000000"},
        {-1e-9, "-0.000000"},
        {0.0, "0.000000"},
        {-122.4194155, "-122.419416"},
        {-122.4194145, "-122.419414"},
        {-122.41941451, "-122.419415"},
        {180.0, "180.000000"},
        {1e21, "1000000000000000000000.000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_gpx_number(c.value), c.text);
    }
    // printf rounds the binary value, which lies below the half here.
    EXPECT_NE(format_gpx_number(-122.4194155), fmt::format("{:.6f}", -122.4194155));
}

TEST(EscapeGpxText, EscapesMarkupAndLeavesOutWhatXmlCannotHold) {
    EXPECT_EQ(escape_gpx_text("Tom & Jerry's <Inn> \"x\""),
              "Tom &amp; Jerry&apos;s &lt;Inn&gt; &quot;x&quot;");
    EXPECT_EQ(escape_gpx_text("Caf\xC3\xA9 \xF0\x9F\x9A\x97"), "Caf\xC3\xA9 \xF0\x9F\x9A\x97");
    EXPECT_EQ(escape_gpx_text("a\tb\nc\rd"), "a\tb\nc\rd");
    // The literal is split after each hex escape because the letters b, c and d are hex digits and
    // would be read as part of it. The length 9 is given because the text holds a zero byte, at
    // which a plain literal would end.
    EXPECT_EQ(escape_gpx_text(std::string("a\x01"
                                          "b\x1F"
                                          "c\x0B"
                                          "d\0e",
                                          9)),
              "abcde");
    // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters, so they vanish; a byte that
    // is not UTF-8 becomes U+FFFD instead. U+0085 is a control character that XML 1.0 allows, so
    // it stays.
    EXPECT_EQ(escape_gpx_text("x\xEF\xBF\xBEy\xEF\xBF\xBF"), "xy");
    EXPECT_EQ(escape_gpx_text("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(escape_gpx_text("\xC2\x85 stays"), "\xC2\x85 stays");
}

TEST(IsOwnCreator, ExactNamesOnly) {
    EXPECT_TRUE(is_own_creator("Tarnwick"));
    EXPECT_TRUE(is_own_creator("Morrow Keddle"));
    for (const char* other : {"tarnwick", "Tarnwick ", " Tarnwick", "", "Morrow"})
        EXPECT_FALSE(is_own_creator(other)) << other;
}

TEST(WriteGpsGpx, ReadsBackThroughOurOwnReader) {
    const std::vector<GpxWaypoint> waypoints{
        {"Caf\xC3\xA9 \"Z\"", std::string("a < b"), std::nullopt, 45.123456, 7.654321}};
    const std::vector<GpxRoute> routes{{"Alps & more",
                                        {{"Start", {}, 45, 7, RoutePointKind::Via},
                                         {"Bend", {}, 45.1, 7.1, RoutePointKind::Shaping},
                                         {"End", {}, 45.2, 7.2, RoutePointKind::Via}},
                                        true}};
    const std::vector<GpxTrack> tracks{
        {"Line", {{std::nullopt, 45, 7, {}}, {std::nullopt, 45.2, 7.2, {}}}}};
    const std::string text = write_gps_gpx(routes, waypoints, tracks, at("2024-05-01T10:00:00Z"));
    const auto document = read_gpx_document(text);
    ASSERT_TRUE(document) << display_gpx_error(document.error());
    EXPECT_EQ(document->creator, "Tarnwick");
    EXPECT_EQ(document->routes, routes);
    EXPECT_EQ(document->tracks, tracks);
    ASSERT_EQ(document->waypoints.size(), 1u);
    EXPECT_EQ(document->waypoints[0].name, waypoints[0].name);
    EXPECT_EQ(document->waypoints[0].desc, waypoints[0].desc);
}

// ---- the peers: xmllint and gpsbabel read what we write ----

struct CommandResult {
    // Holds what pclose gave, a wait status and not an exit code: 0 still means success, but exit
    // code 1 shows up as 256 on Linux. It stays -1 when the pipe could not be opened.
    int status = -1;
    std::string output;
};

CommandResult run_shell(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    while (const std::size_t read = fread(buffer.data(), 1, buffer.size(), pipe))
        result.output.append(buffer.data(), read);
    result.status = pclose(pipe);
    return result;
}

bool program_exists(const std::string& name) {
    return run_shell("command -v " + name + " >/dev/null").status == 0;
}

class GpxWritePeers : public ::testing::Test {
  protected:
    // A missing program fails the test rather than skipping it, and a fatal failure in SetUp keeps
    // the test body from running.
    void SetUp() override {
        for (const char* program : {"xmllint", "gpsbabel"})
            ASSERT_TRUE(program_exists(program))
                << program << " is not installed; scripts/setup.sh installs it";
        // The process id keeps test processes running at the same time out of each other's folder.
        // Tests within one process use the same path in turn, so TearDown has to remove it.
        folder_ = std::filesystem::temp_directory_path() /
                  ("tarnwick_gpx_peers_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write_file(const std::string& text) {
        const auto path = folder_ / "sent.gpx";
        // The temporary stream is closed at the end of this statement, so the text has left its
        // buffer before another program opens the path. A second call in one test overwrites the
        // first file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path folder_;
};

// The rows of gpsbabel's unicsv output, each split into its fields.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    // The last line may lack its line end. After text that has one, both are empty and no extra
    // row is added.
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// One row a point: latitude, longitude and, where the kind has names, the name.
std::vector<std::vector<std::string>> babel_points(const std::string& path, const char* kind) {
    const CommandResult result =
        run_shell(fmt::format("gpsbabel {} -i gpx -f '{}' -o unicsv -F -", kind, path));
    EXPECT_EQ(result.status, 0) << result.output;
    auto rows = csv_rows(result.output);
    if (rows.empty()) return {};
    const std::vector<std::string> header = rows.front();
    for (const std::string& column : header)
        EXPECT_EQ(column.find("Time"), std::string::npos) << "no point carries a time";
    std::vector<std::vector<std::string>> points;
    // Row 0 is the heading, which decides by column name what is kept; the running number and
    // other columns fall away. A row shorter than the heading gives only the fields it has.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::vector<std::string> point;
        for (std::size_t c = 0; c < header.size() && c < rows[r].size(); ++c)
            if (header[c] == "Latitude" || header[c] == "Longitude" || header[c] == "Name")
                point.push_back(rows[r][c]);
        points.push_back(std::move(point));
    }
    return points;
}

TEST_F(GpxWritePeers, EveryFileWeWriteParsesAndReadsTheSame) {
    // Names as they come from FIT files and from the user, control characters among them.
    const std::vector<GpxWaypoint> waypoints{
        {"Tom & Jerry's <Inn>", std::string("\"quoted\""), std::nullopt, 47.0, 8.5},
        {std::string("Bell\x07\x1B[0m Hut\x01", 13), std::nullopt, std::string("Campground"),
         -33.25, 151.125},
        {"Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x97", std::nullopt, std::nullopt,
         45.5, -122.4194155},
    };
    // Coordinates of 1e-7 and -1e-7 are under half a unit of the sixth decimal, so gpsbabel is
    // expected to list zero for both.
    const std::vector<GpxRoute> routes{
        {"Alps <1> & \"2\"",
         {{"Start\x02", {}, 46, 7, RoutePointKind::Via},
          {"Alps 2", {}, 46.5, 7.5, RoutePointKind::Shaping},
          {"End \xFF", {}, 47, 8, RoutePointKind::Via}},
         true},
        {"Second", {{"Only", {}, 1e-7, -1e-7, RoutePointKind::Via}}, true},
    };
    const std::vector<GpxTrack> tracks{
        {"Day 1 \x0C",
         {{std::nullopt, 46, 7, {}},
          {std::nullopt, std::numeric_limits<double>::infinity(), 7, {}},
          {std::nullopt, 46.5, -122.4194145, {}}}}};
    const std::string text = write_gps_gpx(routes, waypoints, tracks, at("2024-05-01T10:00:00Z"));
    const std::string path = write_file(text);

    const CommandResult lint = run_shell(fmt::format("xmllint --noout '{}'", path));
    EXPECT_EQ(lint.status, 0) << lint.output;
    // The elements are in a default namespace, which a bare name in XPath does not match, so they
    // are picked by local-name(). The line end in the expected text comes from xmllint.
    const CommandResult time = run_shell(
        fmt::format("xmllint --xpath \"string(/*[local-name()='gpx']/*[local-name()='metadata']/"
                    "*[local-name()='time'])\" '{}'",
                    path));
    EXPECT_EQ(time.output, "2024-05-01T10:00:00Z\n");

    using Rows = std::vector<std::vector<std::string>>;
    // The escape byte is dropped but the ordinary characters after it stay, which is why the
    // second name still holds [0m.
    EXPECT_EQ(babel_points(path, "-w"),
              (Rows{{"47.000000", "8.500000", "Tom & Jerry's <Inn>"},
                    {"-33.250000", "151.125000", "Bell[0m Hut"},
                    {"45.500000", "-122.419416",
                     "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x97"}}));
    EXPECT_EQ(babel_points(path, "-r"), (Rows{{"46.000000", "7.000000", "Start"},
                                              {"46.500000", "7.500000", "Alps 2"},
                                              {"47.000000", "8.000000", "End \xEF\xBF\xBD"},
                                              {"0.000000", "0.000000", "Only"}}));
    EXPECT_EQ(babel_points(path, "-t"),
              (Rows{{"46.000000", "7.000000"}, {"46.500000", "-122.419414"}}));

    const CommandResult names = run_shell(fmt::format(
        "gpsbabel -r -t -i gpx -f '{}' -o gpx,gpxver=1.1 -F - | grep -E '<name>'", path));
    // gpsbabel writes the names back in its own escaping, and trims them.
    EXPECT_NE(names.output.find("<name>Alps &lt;1&gt; &amp; &quot;2&quot;</name>"),
              std::string::npos)
        << names.output;
    // Dropping the form feed leaves a space at the end of Day 1, which gpsbabel then trims.
    EXPECT_NE(names.output.find("<name>Day 1</name>"), std::string::npos) << names.output;
}

// Bytes 0 to 255 in order hold control characters, markup and broken UTF-8. The second waypoint's
// name adds sequences that look like UTF-8 but are not: a surrogate, a slash spread over two bytes
// and a value past U+10FFFF. Only acceptance by both programs is checked here, not what became of
// the names.
TEST_F(GpxWritePeers, AnyBytesInANameStillMakeAWellFormedFile) {
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte)
        every_byte += static_cast<char>(byte);
    const std::vector<GpxWaypoint> waypoints{
        {every_byte, every_byte, every_byte, 45, 7},
        {"\xED\xA0\x80 surrogate, \xC0\xAF overlong, \xF4\x90\x80\x80 too high", std::nullopt,
         std::nullopt, 45, 7}};
    const std::vector<GpxRoute> routes{
        {every_byte, {{every_byte, {}, 45, 7, RoutePointKind::Via}}, true}};
    const std::vector<GpxTrack> tracks{{every_byte, {{every_byte, 45, 7, {}}}}};
    const std::string path =
        write_file(write_gps_gpx(routes, waypoints, tracks, at("2024-05-01T10:00:00Z")));
    const CommandResult lint = run_shell(fmt::format("xmllint --noout '{}'", path));
    EXPECT_EQ(lint.status, 0) << lint.output;
    const CommandResult babel =
        run_shell(fmt::format("gpsbabel -i gpx -f '{}' -o unicsv -F -", path));
    EXPECT_EQ(babel.status, 0) << babel.output;
}

}  // namespace
}  // namespace tarnwick::core
