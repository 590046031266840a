/*
 * Sends request paths and range values to the tile-serving function and compares the status,
 * headers and body it returns. The fixture builds a Maps folder in a temporary folder, lends the
 * request context a drawer that records what it is asked, and sends the log to a file, so that a
 * test can check the error line behind a refusal. Paths that begin with a garmin segment and go on
 * lead to the drawer; the others are taken as archive names in the Maps folder.
 */
#include "app/shell/tiles.hpp"

#include <chrono>
#include <future>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/log.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// Notes each tile asked for and answers with a text that names it, so a test sees both the numbers
// that arrived and the body passed on. An x of 99 gives an empty string, which the tests expect to
// come back as status 204.
class RecordingDrawer final : public TileDrawer {
  public:
    std::string draw_encoded_tile(std::uint8_t zoom, std::uint32_t x,
                                  std::uint32_t y) const override {
        drawn.push_back(fmt::format("{}/{}/{}", zoom, x, y));
        return x == 99 ? std::string() : fmt::format("tile {}/{}/{}", zoom, x, y);
    }
    // Mutable because the drawing method that fills it is const.
    mutable std::vector<std::string> drawn;
};

class Tiles : public ::testing::Test {
  protected:
    Tiles() {
        // The log path is held outside the fixture, so the one left by an earlier test is dropped
        // before this test's own is set.
        detail::forget_log_path();
        set_log_path(temp / "log/Tarnwick.log");
        install_log_sinks();
        fs::create_directories(maps());
        context.local_folder = temp.path();
        // Reads the member at each call, so a test that sets map to null changes what the next
        // request finds.
        context.drawing_map = [this] { return map; };
    }
    fs::path maps() const { return temp / "Maps"; }
    std::string log() const { return read_file(temp / "log/Tarnwick.log"); }
    bool logged(std::string_view text) const { return log().find(text) != std::string::npos; }
    TilesResponse get(std::string path, std::optional<std::string> range = std::nullopt) const {
        return serve_tiles_request(context, {std::move(path), std::move(range)});
    }

    TempFolder temp;
    std::shared_ptr<RecordingDrawer> map = std::make_shared<RecordingDrawer>();
    TilesContext context;
};

// Tile answers carry these headers on 404 and 204 too. Headers are compared as a vector, so their
// order counts.
const std::vector<std::pair<std::string, std::string>> tile_headers{
    {"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/x-protobuf"}};

// Empty segments, repeated prefixes and repeated suffixes fall away, and segments that are no
// number in range are skipped. In the last case 4294967296 is one more than 32 bits hold, so the 0
// after it becomes y. A zoom of 30 is brought down to 22.
TEST_F(Tiles, TilePathsAreReadLeniently) {
    const struct {
        const char* path;
        const char* drawn;
    } cases[] = {
        {"/garmin/3/4/2.mvt", "3/4/2"},
        {"garmin/3/4/2", "3/4/2"},
        {"//garmin/garmin/3/4/2.mvt.mvt", "3/4/2"},
        {"garmin/3//4/x/2.mvt", "3/4/2"},
        {"garmin/+3/-1/4/2.mvt", "3/4/2"},
        {"garmin/30/1/1.mvt", "22/1/1"},
        {"garmin/1/4294967295/4294967296/0", "1/4294967295/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        map->drawn.clear();
        const TilesResponse response = get(c.path);
        EXPECT_EQ(response, (TilesResponse{200, tile_headers, fmt::format("tile {}", c.drawn)}));
        EXPECT_EQ(map->drawn, std::vector<std::string>{c.drawn});
    }
}

// Two or four numbers are refused before the drawer is asked. The log line gives the path without
// prefix and suffix, and puts a backslash before quotes and backslashes.
TEST_F(Tiles, TilesWithoutThreeNumbersOrWithoutAMap) {
    EXPECT_EQ(get("garmin/3/4.mvt"), (TilesResponse{404, tile_headers, {}}));
    EXPECT_EQ(get("garmin/3/4/2/1.mvt").status, 404);
    EXPECT_EQ(get("garmin/a\"b\\c/1").status, 404);
    EXPECT_TRUE(map->drawn.empty());
    EXPECT_TRUE(
        logged("ERROR map: a tile of the planner's map was asked for as \"3/4\", not z/x/y"));
    EXPECT_TRUE(logged("as \"3/4/2/1\", not z/x/y"));
    EXPECT_TRUE(logged(R"(as "a\"b\\c/1", not z/x/y)"));

    // An empty drawing and an absent map give the same answer.
    EXPECT_EQ(get("garmin/3/99/2.mvt"), (TilesResponse{204, tile_headers, {}}));
    map = nullptr;
    EXPECT_EQ(get("garmin/3/4/2.mvt"), (TilesResponse{204, tile_headers, {}}));
}

// Names are percent-decoded before they are judged, which is why the log shows a slash where the
// request had %2F. Links are judged by where they lead: one that stays in the Maps folder is
// served, one that leaves it is refused.
TEST_F(Tiles, OnlyPlainArchiveNamesOfTheMapsFolderAreServed) {
    write_file(maps() / "Europe West.pmtiles", "europe");
    write_file(maps() / "x", "not an archive");
    write_file(maps() / "x.pmtiles.bak", "backup");
    write_file(temp / "secret.pmtiles", "outside");
    fs::create_symlink(temp / "secret.pmtiles", maps() / "out.pmtiles");
    fs::create_symlink(maps() / "Europe West.pmtiles", maps() / "in.pmtiles");

    EXPECT_EQ(get("/Europe%20West.pmtiles").body, "europe");
    EXPECT_EQ(get("/in.pmtiles").body, "europe");
    for (const char* path : {"..%2Fsecret.pmtiles", "a%5Cb.pmtiles", "map.PMTILES", "x.pmtiles.bak",
                             "", "/", "x%00.pmtiles", "x%0a.pmtiles", "%C2%85.pmtiles",
                             "c:x.pmtiles", "..pmtiles", "garmin", "out.pmtiles"}) {
        SCOPED_TRACE(path);
        // No Content-Type is expected here, so the bare word garmin is handled as an archive name
        // and not as a tile path.
        EXPECT_EQ(get(path), (TilesResponse{404, {{"Access-Control-Allow-Origin", "*"}}, {}}));
    }
    EXPECT_TRUE(
        logged("ERROR map: could not serve ../secret.pmtiles: not a map file in the Maps "
               "folder"));
    EXPECT_TRUE(
        logged("ERROR map: could not serve out.pmtiles: not a map file in the Maps folder"));

    EXPECT_EQ(get("missing.pmtiles").status, 404);
    // Refused and missing files share status 404, so the log line tells them apart. The words come
    // from the system's own error text.
    EXPECT_TRUE(logged("ERROR map: could not serve missing.pmtiles: " +
                       std::make_error_code(std::errc::no_such_file_or_directory).message()));
    write_file(maps() / "empty.pmtiles", "");
    EXPECT_EQ(get("empty.pmtiles").status, 404);
    EXPECT_TRUE(logged("ERROR map: could not serve empty.pmtiles: the file is empty"));
}

TEST_F(Tiles, OnlyRegularFilesAreServedAndNoneHoldsTheWindow) {
    // A reading open of a FIFO waits for a writer: the window's thread would wait for ever.
    const fs::path pipe = maps() / "pipe.pmtiles";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, maps() / "to-pipe.pmtiles");
    fs::create_directories(maps() / "folder.pmtiles");
    for (const char* name : {"pipe.pmtiles", "to-pipe.pmtiles", "folder.pmtiles"}) {
        SCOPED_TRACE(name);
        // Runs on its own thread so that the test can notice a request that hangs.
        auto answer = std::async(std::launch::async, [&] { return get(name); });
        if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "the request is still waiting";
            // A writer lets the waiting open go on, so that the test can end.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // A nonblocking open for writing fails at once when no reader waits, hence the check
            // before closing. Without this release the future would block the test for ever.
            answer.wait();
            if (writer >= 0) ::close(writer);
        }
        EXPECT_EQ(answer.get().status, 404);
        EXPECT_TRUE(logged(
            fmt::format("ERROR map: could not serve {}: not a map file in the Maps folder", name)));
    }
}

TEST_F(Tiles, ByteRangesOfAThousandByteFile) {
    std::string content(1000, '\0');
    // The pattern repeats every 251 bytes, so a body cut at a slightly wrong offset differs: byte
    // 900 holds 147.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    write_file(maps() / "a.pmtiles", content);
    // Where partial is false the range is ignored and the whole file goes out with 200. A suffix
    // of 100 starts at 1000 - 100 = 900, and ends past the file are pulled back to 999. The last
    // case asks for 2^64, one more than 64 bits hold.
    const struct {
        const char* range;
        std::uint64_t first;
        std::uint64_t last;
        bool partial;
    } cases[] = {
        {"bytes=0-99", 0, 99, true},
        {"bytes=900-", 900, 999, true},
        {"bytes=-100", 900, 999, true},
        {"bytes=-5000", 0, 999, true},
        {"bytes=990-2000", 990, 999, true},
        {"bytes=+5-+6", 5, 6, true},
        {"bytes=1000-", 0, 999, false},
        {"bytes=50-10", 0, 999, false},
        {"Bytes=0-99", 0, 999, false},
        {"bytes=-0", 0, 999, false},
        {"bytes=-", 0, 999, false},
        {"bytes=0-1,5-6", 0, 999, false},
        {"bytes=+-5", 0, 999, false},
        {"bytes=0-99\x01", 0, 999, false},
        {"bytes=0-18446744073709551616", 0, 999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const TilesResponse response = get("a.pmtiles", c.range);
        EXPECT_EQ(response.status, c.partial ? 206 : 200);
        EXPECT_EQ(response.body, content.substr(c.first, c.last - c.first + 1));
        std::vector<std::pair<std::string, std::string>> headers{
            {"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Expose-Headers", "Content-Range, Content-Length, ETag"},
            {"Accept-Ranges", "bytes"},
            {"Content-Type", "application/octet-stream"}};
        if (c.partial)
            headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/1000", c.first, c.last));
        EXPECT_EQ(response.headers, headers);
    }
    EXPECT_EQ(get("a.pmtiles").status, 200);
}

TEST_F(Tiles, AnswersStopAtSixteenMebibytes) {
    const fs::path path = maps() / "big.pmtiles";
    write_file(path, "start");
    // Growing the file fills the rest with zeros without writing them out. The limit of 16777216
    // bytes makes 16777215 the last position sent.
    fs::resize_file(path, 40 * 1024 * 1024);
    const TilesResponse ranged = get("big.pmtiles", "bytes=0-");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.headers.back(),
              (std::pair<std::string, std::string>{"Content-Range", "bytes 0-16777215/41943040"}));
    EXPECT_EQ(ranged.body.size(), largest_tiles_body);
    EXPECT_EQ(ranged.body.substr(0, 5), "start");
    const TilesResponse whole = get("big.pmtiles");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), largest_tiles_body);
}

}  // namespace
}  // namespace tarnwick::app
