// FIT and GPX checked by outside programs: the FIT SDK's decoder (tools/fit-check), gpsbabel and
// xmllint. scripts/setup.sh installs all three.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fit.hpp"
#include "core/tests/fit_bytes.hpp"

namespace tarnwick::core {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// An exit code of -1 stands for a command that could not be started or did not end by itself, for
// example one stopped by a signal.
struct CommandRun {
    int exit_code = -1;
    std::string output;
};

// Hands the command to the shell and waits for it to end. Standard output alone is collected, so a
// caller who wants error messages in the result adds 2>&1 to the command.
CommandRun run(const std::string& command) {
    CommandRun result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), count);
    // Output is read to its end first: closing the pipe early could cut off a program that is
    // still writing. What comes back is a wait status, from which the exit code has to be taken.
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep spaces and shell characters in a path literal; the path itself must hold no
// single quote.
std::string quoted(const fs::path& path) {
    return fmt::format("'{}'", path.string());
}

const fs::path fit_check_folder = fs::path(TARNWICK_SOURCE_DIR) / "tools" / "fit-check";

bool have_program(const char* name) {
    return run(std::string("command -v ") + name + " >/dev/null 2>&1").exit_code == 0;
}

// These are macros because a fatal assertion returns from the function it stands in: inside a
// helper it would leave the helper and let the test run on. A missing program fails the test
// instead of skipping it.
#define REQUIRE_PROGRAM(name) \
    ASSERT_TRUE(have_program(name)) << name " is missing; scripts/setup.sh installs it"
#define REQUIRE_FIT_SDK()                                                             \
    ASSERT_TRUE(have_program("node") &&                                               \
                fs::exists(fit_check_folder / "node_modules" / "@garmin" / "fitsdk")) \
        << "node or @garmin/fitsdk is missing; scripts/setup.sh runs npm ci in tools/fit-check"

class FitPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable string, and the folder's
        // name is known after the call.
        std::string pattern = (fs::temp_directory_path() / "tarnwick-fit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
        const fs::path path = folder_ / name;
        // The stream is a temporary that closes at the end of the statement, so the bytes are
        // written out before another program is given the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path write(const std::string& name, std::string_view text) const {
        return write(name, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    std::vector<std::uint8_t> read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder_;
};

// ---- FIT SDK ----

// The FIT SDK's names of the fields our courses hold, by message and field number.
const std::map<std::uint16_t, std::pair<std::string, std::map<std::uint8_t, std::string>>>
    sdk_names = {
        {0,
         {"fileIdMesgs", {{0, "type"}, {1, "manufacturer"}, {2, "product"}, {4, "timeCreated"}}}},
        {31, {"courseMesgs", {{5, "name"}, {4, "sport"}}}},
        {19,
         {"lapMesgs",
          {{253, "timestamp"},
           {2, "startTime"},
           {3, "startPositionLat"},
           {4, "startPositionLong"},
           {5, "endPositionLat"},
           {6, "endPositionLong"},
           {7, "totalElapsedTime"},
           {8, "totalTimerTime"},
           {9, "totalDistance"}}}},
        {21,
         {"eventMesgs", {{253, "timestamp"}, {0, "event"}, {1, "eventType"}, {4, "eventGroup"}}}},
        {20,
         {"recordMesgs",
          {{253, "timestamp"},
           {0, "positionLat"},
           {1, "positionLong"},
           {5, "distance"},
           {2, "altitude"}}}},
};

// Our own reading of a file, in the FIT SDK's JSON shape.
nlohmann::json as_sdk_json(const std::vector<FitMessage>& messages) {
    // Groups messages by the SDK's names in file order, so that two readings can be compared with
    // plain equality. A message or field without an entry in sdk_names makes at() throw, so a new
    // field in our courses needs a row there first.
    nlohmann::json out = nlohmann::json::object();
    for (const FitMessage& message : messages) {
        const auto& [group, fields] = sdk_names.at(message.global_message);
        nlohmann::json object = nlohmann::json::object();
        for (const FitField& field : message.fields) {
            const std::string& name = fields.at(field.number);
            if (const auto* text = std::get_if<std::string>(&field.value))
                object[name] = *text;
            else
                object[name] = fit_value_as_number(field.value).value();
        }
        out[group].push_back(object);
    }
    return out;
}

// kept_name is the name expected back from the file, shorter than name where the writer has to cut
// it.
struct CourseCase {
    const char* what;
    std::string name;
    std::vector<Position> points;
    std::optional<std::vector<double>> heights;
    std::uint8_t sport;
    sys_seconds start;
    double speed;
    std::string kept_name;
};

std::vector<Position> wiggle(std::size_t count) {
    std::vector<Position> line;
    for (std::size_t i = 0; i < count; ++i)
        line.push_back({46.0 + 0.0003 * double(i), 7.0 + 0.002 * std::sin(double(i) / 5.0)});
    return line;
}

// A course goes out through our writer and comes back twice, through the SDK's decoder and through
// our own reader, and the two readings have to agree. Fixed expectations on name, sport, point
// count and heights keep them from agreeing on something wrong there.
TEST_F(FitPeer, FitSdkReadsEveryCourseWeWriteAsWeWroteIt) {
    REQUIRE_FIT_SDK();
    const sys_seconds now{seconds{1718000000}};
    // Names are cut at 31 bytes, not characters: in the French one é takes two bytes and the dash
    // three, so "Tour du Mont-Blanc été – jo" fills exactly 31. FIT time starts at 631065600 in
    // Unix seconds; the last case starts 295 s below the largest 32-bit count, 4294967295.
    const std::vector<CourseCase> cases = {
        {"smallest", "A", {{0, 0}, {0, 1}}, std::nullopt, 0, now, 10, "A"},
        {"cut name, clamped heights, the date line",
         "Tour du Mont-Blanc \u00e9t\u00e9 \u2013 jour 1",
         {{45.9, 6.8}, {45.91, 6.81}, {-16.5, 180}, {-16.5, -180}},
         std::vector<double>{1035, -700, 13000, 0.5},
         17,
         now,
         4.5,
         "Tour du Mont-Blanc \u00e9t\u00e9 \u2013 jo"},
        {"long line, no speed, start before FIT time", std::string(40, 'r'), wiggle(500),
         std::vector<double>(500, 1500), 2, sys_seconds{seconds{0}}, 0, std::string(31, 'r')},
        {"repeated points, late start",
         "Loop \"<&>\"",
         {{10, 10}, {10, 10}, {10.5, 10}, {10, 10}},
         std::nullopt,
         1,
         sys_seconds{seconds{631065600 + 4294967000LL}},
         30,
         "Loop \"<&>\""},
    };
    for (const CourseCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::span<const double>> heights;
        if (c.heights) heights = std::span<const double>(*c.heights);
        const auto file = write_fit_course(c.name, c.points, heights, c.sport, c.start, c.speed);
        ASSERT_TRUE(file);
        const fs::path path = write("course.fit", *file);
        const CommandRun check =
            run("node " + quoted(fit_check_folder / "fit-check.js") + " " + quoted(path));
        // Stops here on failure, since the output may then be an error message that does not parse
        // as JSON.
        ASSERT_EQ(check.exit_code, 0) << check.output;
        const auto report = nlohmann::json::parse(check.output);
        EXPECT_EQ(report["isFIT"], true);
        EXPECT_EQ(report["integrity"], true);
        EXPECT_EQ(report["errors"], nlohmann::json::array());

        const auto& sdk = report["messages"];
        EXPECT_EQ(sdk["courseMesgs"][0]["name"], c.kept_name);
        EXPECT_EQ(sdk["courseMesgs"][0]["sport"], c.sport);
        EXPECT_EQ(sdk["recordMesgs"].size(), c.points.size());
        EXPECT_EQ(sdk["recordMesgs"][0].contains("altitude"), c.heights.has_value());

        const auto ours = read_fit_file(*file);
        ASSERT_TRUE(ours);
        const nlohmann::json expected = as_sdk_json(*ours);
        for (const auto& [group, messages] : sdk.items()) {
            if (messages.empty()) continue;
            EXPECT_EQ(messages, expected.value(group, nlohmann::json())) << group;
        }
        // The loop above goes by the SDK's groups; this one finds a group that our reader has and
        // the SDK lacks.
        for (const auto& [group, messages] : expected.items())
            EXPECT_TRUE(sdk.contains(group)) << group;
    }
}

// ---- gpsbabel ----

struct CsvPoint {
    double lat = 0;
    double lon = 0;
    std::optional<double> height;
    std::string time;  // "YYYY-MM-DDTHH:MM:SSZ" or empty
};

// The track points (or route points) of a file as gpsbabel lists them, in UTC.
std::vector<CsvPoint> gpsbabel_points(const std::string& format, const fs::path& path,
                                      bool route = false) {
    // The unicsv output lists waypoints, so the file's own waypoints are dropped first, then the
    // track or route points are turned into waypoints and the originals deleted. In the other
    // order the new waypoints would be dropped as well.
    const CommandRun listed = run("TZ=UTC gpsbabel -i " + format + " -f " + quoted(path) +
                                  (route ? " -x nuketypes,waypoints -x transform,wpt=rte,del"
                                         : " -x nuketypes,waypoints -x transform,wpt=trk,del") +
                                  " -o unicsv,utc=0 -F - 2>&1");
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    std::string output = listed.output;
    // A carriage return left at the end of a line would become part of the last column's name or
    // value.
    std::erase(output, '\r');
    std::istringstream lines(output);
    std::string line;
    // The first line names the columns, and cells are looked up by those names, so their order
    // does not matter. Lines are split at plain commas, so a cell must not hold one.
    std::getline(lines, line);
    std::vector<std::string> header;
    {
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            header.push_back(cell);
    }
    std::vector<CsvPoint> points;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::map<std::string, std::string> row;
        std::istringstream cells(line);
        std::string cell;
        for (std::size_t i = 0; std::getline(cells, cell, ',') && i < header.size(); ++i)
            row[header[i]] = cell;
        CsvPoint point{std::stod(row["Latitude"]), std::stod(row["Longitude"]), std::nullopt, {}};
        // Looking up a missing column creates an empty string, so an absent column and an empty
        // cell both leave the height unset.
        if (!row["Altitude"].empty()) point.height = std::stod(row["Altitude"]);
        if (!row["Date"].empty() && !row["Time"].empty()) {
            std::string date = row["Date"];
            std::replace(date.begin(), date.end(), '/', '-');
            point.time = date + "T" + row["Time"] + "Z";
        }
        points.push_back(point);
    }
    return points;
}

// Point 1 is at -33.8496, 151.1993, 20.8 m high and 7 s after the first, which is at
// 2024-05-01T10:00:00Z. Tracks and routes differ just in their elements, so the same points can be
// expected from both.
std::string track_gpx(std::size_t count, bool as_route) {
    std::string gpx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    gpx +=
        as_route ? "<rte><name>Evening ride</name>\n" : "<trk><name>Evening ride</name><trkseg>\n";
    for (std::size_t i = 0; i < count; ++i) {
        const auto time = sys_seconds{seconds{1714557600 + 7 * std::int64_t(i)}};
        gpx += fmt::format(
            "<{} lat=\"{:.6f}\" lon=\"{:.6f}\"><ele>{:.1f}</ele><time>{}</time></{}>\n",
            as_route ? "rtept" : "trkpt", -33.85 + 0.0004 * double(i), 151.2 - 0.0007 * double(i),
            20.0 + 0.8 * double(i), format_fit_time(time), as_route ? "rtept" : "trkpt");
    }
    gpx += as_route ? "</rte>\n</gpx>\n" : "</trkseg></trk>\n</gpx>\n";
    return gpx;
}

// The offset of the byte that holds file_id's type, in a file of little-endian definitions and
// normal data messages without developer fields.
std::size_t file_type_offset(const std::vector<std::uint8_t>& file) {
    std::array<std::vector<FitFieldDefinition>, 16> fields;
    std::array<std::uint16_t, 16> globals{};
    // The first byte of a FIT file is the header's length, so the records start at that offset.
    std::size_t position = file.at(0);
    while (position + 2 < file.size()) {
        const std::uint8_t header = file.at(position);
        if (header & 0x80) break;
        const std::size_t local = header & 0x0F;
        if (header & 0x40) {
            globals[local] =
                static_cast<std::uint16_t>(file.at(position + 3) | file.at(position + 4) << 8);
            const std::size_t count = file.at(position + 5);
            // A local type can be defined anew later in the file, so the earlier layout has to go.
            fields[local].clear();
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = position + 6 + 3 * i;
                fields[local].push_back({file.at(at), file.at(at + 1), file.at(at + 2)});
            }
            // Six bytes come before the field list (header, reserved, byte order, two for the
            // message number, count) and three follow per field, so one field makes 9 bytes.
            position += 6 + 3 * count;
            continue;
        }
        // A data message has no length of its own; adding up the field sizes from its definition
        // leads to the next record.
        std::size_t offset = position + 1;
        for (const FitFieldDefinition& field : fields[local]) {
            if (globals[local] == 0 && field.number == 0) return offset;
            offset += field.size;
        }
        position = offset;
    }
    ADD_FAILURE() << "no file_id type";
    return 0;
}

void expect_same_points(const std::vector<CsvPoint>& got, const std::vector<CsvPoint>& want,
                        double height_tolerance) {
    // The lengths must match before the loop indexes both lists. The assertion leaves just this
    // helper; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].lat, want[i].lat, 1.5e-6);
        EXPECT_NEAR(got[i].lon, want[i].lon, 1.5e-6);
        EXPECT_EQ(got[i].time, want[i].time);
        ASSERT_EQ(got[i].height.has_value(), want[i].height.has_value());
        if (got[i].height) {
            EXPECT_NEAR(*got[i].height, *want[i].height, height_tolerance);
        }
    }
}

void expect_xml_well_formed(const fs::path& path) {
    const CommandRun lint = run("xmllint --noout " + quoted(path) + " 2>&1");
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
}

TEST_F(FitPeer, GpsbabelFitFilesReadBackWithTheSamePoints) {
    REQUIRE_PROGRAM("gpsbabel");
    REQUIRE_PROGRAM("xmllint");
    for (const bool as_route : {false, true}) {
        SCOPED_TRACE(as_route ? "from a route" : "from a track");
        const fs::path source = write("source.gpx", track_gpx(60, as_route));
        const fs::path fit_path = folder_ / "babel.fit";
        // For a route, the points are first turned into a track, so both rounds give the FIT
        // writer the same kind of input.
        const CommandRun made = run("gpsbabel -i gpx -f " + quoted(source) +
                                    (as_route ? " -x transform,trk=rte,del" : "") +
                                    " -o garmin_fit -F " + quoted(fit_path) + " 2>&1");
        ASSERT_EQ(made.exit_code, 0) << made.output;
        const auto fit = read(fit_path);
        std::vector<CsvPoint> original = gpsbabel_points("gpx", source, as_route);
        ASSERT_EQ(original.size(), 60u);

        // gpsbabel writes courses: our course GPX has their positions.
        const auto course_gpx = fit_course_to_gpx(fit);
        // The result has two layers: an error when the conversion fails, and an empty value when
        // the file is not a course.
        ASSERT_TRUE(course_gpx && *course_gpx)
            << (course_gpx ? "not a course" : display_fit_error(course_gpx.error()));
        const fs::path course_path = write("course.gpx", **course_gpx);
        expect_xml_well_formed(course_path);
        std::vector<CsvPoint> positions = original;
        for (CsvPoint& point : positions)
            point = {point.lat, point.lon, std::nullopt, {}};
        expect_same_points(gpsbabel_points("gpx", course_path), positions, 0);

        // The same records taken as an activity keep their heights and times. FIT heights
        // come in steps of 0.2 m.
        auto activity = fit;
        // Type 4 marks an activity. The change spoils the file CRC, so its two bytes are taken
        // off, worked out again over the rest and put back low byte first. A CRC in the header is
        // unaffected, as the type lies in the records.
        activity[file_type_offset(activity)] = 4;
        activity.erase(activity.end() - 2, activity.end());
        const std::uint16_t crc = fit_crc(activity);
        activity.push_back(std::uint8_t(crc));
        activity.push_back(std::uint8_t(crc >> 8));
        const auto activity_gpx = fit_activity_to_gpx(activity, "Tarnwick test");
        ASSERT_TRUE(activity_gpx && *activity_gpx);
        const fs::path activity_path = write("activity.gpx", **activity_gpx);
        expect_xml_well_formed(activity_path);
        expect_same_points(gpsbabel_points("gpx", activity_path), original, 0.21);
        EXPECT_NE((*activity_gpx)->find("<metadata><time>2024-05-01T10:00:00Z</time></metadata>"),
                  std::string::npos);
    }
}

TEST_F(FitPeer, CourseGpxFromOurFitMatchesWhatGpsbabelReadsInTheFit) {
    REQUIRE_PROGRAM("gpsbabel");
    REQUIRE_PROGRAM("xmllint");
    const auto line = wiggle(120);
    const auto file =
        write_fit_course("Lakeside", line, std::nullopt, 0, sys_seconds{seconds{1718000000}}, 12);
    ASSERT_TRUE(file);
    const fs::path fit_path = write("ours.fit", *file);
    const auto gpx = fit_course_to_gpx(*file);
    ASSERT_TRUE(gpx && *gpx);
    const fs::path gpx_path = write("ours.gpx", **gpx);
    expect_xml_well_formed(gpx_path);

    std::vector<CsvPoint> from_fit = gpsbabel_points("garmin_fit", fit_path);
    ASSERT_EQ(from_fit.size(), line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Ties gpsbabel's reading to the line we started from, before it serves as the reference
        // for our GPX.
        EXPECT_NEAR(from_fit[i].lat, line[i].lat, 1e-6);
        from_fit[i].time.clear();  // our course GPX has no times
        from_fit[i].height.reset();
    }
    expect_same_points(gpsbabel_points("gpx", gpx_path), from_fit, 0);
}

TEST_F(FitPeer, ActivityGpxReadsInGpsbabelWithTheSamePointsAndTimes) {
    REQUIRE_PROGRAM("gpsbabel");
    REQUIRE_PROGRAM("xmllint");
    testing::FitBytes fit;
    // The definition gives local type 0 a single one-byte field; the data message is then header 0
    // followed by 4, an activity.
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    fit.definition(1, 20, {{253, 4, 0x86}, {0, 4, 0x85}, {1, 4, 0x85}, {78, 4, 0x86}});
    fit.definition(2, 20, {{0, 4, 0x85}, {1, 4, 0x85}});  // compressed time stamps
    std::vector<CsvPoint> expected;
    const std::uint32_t first_time = 1083000000;
    for (std::uint32_t i = 0; i < 80; ++i) {
        const double lat = 64.1 + 0.0001 * i;
        const double lon = -21.9 - 0.00015 * i;
        const std::uint32_t time = first_time + 3 * i;
        // A compressed header holds 0x80, the local type in two bits (2 << 5 is 0x40) and the low
        // five bits of the time. The reader completes it from the time before, so gaps must stay
        // under 32 s. The start's low bits are 0, so at i = 11, 33 s in, a 1 is stored and the
        // byte is 0xC1; after 30 at i = 10 that means 3 s on.
        if (i % 4 == 3)
            fit.bytes({static_cast<std::uint8_t>(0xC0 | (time & 0x1F))})
                .u32(testing::semicircles(lat))
                .u32(testing::semicircles(lon));
        else
            fit.bytes({1})
                .u32(time)
                .u32(testing::semicircles(lat))
                .u32(testing::semicircles(lon))
                .u32(2500 + 5 * 50 + i);
        const auto at = sys_seconds{seconds{std::int64_t{time} + 631065600}};
        // Field 78 holds (height + 500) * 5, so 2750 + i stands for 50 + 0.2 * i metres. Records
        // with a compressed header have no height field.
        expected.push_back({lat, lon, i % 4 == 3 ? std::nullopt : std::optional(50 + 0.2 * i),
                            format_fit_time(at)});
    }
    const auto gpx = fit_activity_to_gpx(fit.file(), "Tarnwick");
    ASSERT_TRUE(gpx && *gpx);
    const fs::path path = write("activity.gpx", **gpx);
    expect_xml_well_formed(path);
    expect_same_points(gpsbabel_points("gpx", path), expected, 0.01);
}

TEST_F(FitPeer, HostileNamesStillGiveWellFormedGpx) {
    REQUIRE_PROGRAM("xmllint");
    // xmllint does refuse a raw control character, so the check below means something.
    const fs::path raw = write("raw.gpx", std::string("<gpx><name>a\x01</name></gpx>\n"));
    EXPECT_NE(run("xmllint --noout " + quoted(raw) + " 2>/dev/null").exit_code, 0);

    // Holds what XML 1.0 refuses or needs escaped: control characters, markup, U+FFFE and U+FFFF
    // as EF BF BE and EF BF BF, and at the end C3, the first byte of a two-byte UTF-8 character
    // without its second. That makes 26 bytes.
    const std::string hostile =
        std::string("\x01\x02<x> & \"q\" \x1B[0m\t\x7F \xEF\xBF\xBE\xEF\xBF\xBF\xC3", 26);
    const auto course = write_fit_course(hostile, std::vector<Position>{{1, 1}, {2, 2}},
                                         std::nullopt, 0, sys_seconds{seconds{1718000000}}, 10);
    ASSERT_TRUE(course);
    const auto course_gpx = fit_course_to_gpx(*course);
    ASSERT_TRUE(course_gpx && *course_gpx);
    expect_xml_well_formed(write("course.gpx", **course_gpx));

    testing::FitBytes fit;
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    // The field is exactly as long as the text, so no closing zero marks the end and the reader
    // has to stop at the field's size.
    fit.definition(1, 12, {{3, static_cast<std::uint8_t>(hostile.size()), 0x07}});
    fit.bytes({1}).text(hostile);
    fit.definition(2, 20, {{0, 4, 0x85}, {1, 4, 0x85}});
    fit.bytes({2}).u32(testing::semicircles(1)).u32(testing::semicircles(1));
    fit.bytes({2}).u32(testing::semicircles(2)).u32(testing::semicircles(2));
    // The same text also goes in as the second argument, so it reaches the converter both from the
    // file and from the caller.
    const auto activity_gpx = fit_activity_to_gpx(fit.file(), hostile);
    ASSERT_TRUE(activity_gpx && *activity_gpx);
    expect_xml_well_formed(write("activity.gpx", **activity_gpx));
}

}  // namespace
}  // namespace tarnwick::core
