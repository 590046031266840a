/*
 * Checks where the map comes from: the newest usable .pmtiles archive in the Maps folder, or else
 * the URL setting. Picking from a listing and encoding a name are tested on plain values first;
 * map_source then runs on real files in a temporary folder, with modification times set by hand so
 * that the newest one is known. The last test requests the offered URL through
 * serve_tiles_request, which holds offering and serving to the same files. Where the log is
 * checked, it lies in that folder too.
 */
#include "app/shell/basemap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/shell/log.hpp"
#include "app/shell/tiles.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// AT_SYMLINK_NOFOLLOW stamps a link itself; were it followed, stamping in.pmtiles below would
// change good.pmtiles instead.
void set_modified(const fs::path& path, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(Basemap, TheNewestArchiveWinsAndTiesGoToTheLastListed) {
    // The three entries at 900 have an upper-case extension, a .part ending and no name before the
    // extension, so none counts. That leaves Europe and Asia tied at 200, and Asia is listed
    // later.
    const std::vector<MapsFolderEntry> listing{
        {"Maps/Africa.pmtiles", 100},   {"Maps/Europe.pmtiles", 200}, {"Maps/late.PMTILES", 900},
        {"Maps/map.pmtiles.part", 900}, {"Maps/.pmtiles", 900},       {"Maps/Asia.pmtiles", 200},
        {"Maps/Old.pmtiles", 150}};
    EXPECT_EQ(find_newest_pmtiles(listing)->path, "Maps/Asia.pmtiles");
    EXPECT_FALSE(find_newest_pmtiles(std::span(listing).subspan(2, 3)));
}

TEST(Basemap, FileNamesAreEncodedByteByByte) {
    EXPECT_EQ(percent_encode_file_name("Europe West.pmtiles"), "Europe%20West.pmtiles");
    // In UTF-8 é is the two bytes C3 A9, so it becomes two escapes; `~` is escaped too, while `_`,
    // `-` and `.` stay.
    EXPECT_EQ(percent_encode_file_name("é~a_b-c.d"), "%C3%A9%7Ea_b-c.d");
}

TEST(Basemap, MapSourceFromTheFolderOrTheSetting) {
    TempFolder temp;
    detail::forget_log_path();
    set_log_path(temp / "log/Tarnwick.log");
    std::optional<std::string> setting;
    // Captures by reference, so each later assignment to `setting` changes what map_source is
    // told.
    const MapUrlSetting map_url = [&] { return setting; };

    // No Maps folder: the setting, silently.
    EXPECT_EQ(map_source(temp.path(), map_url), (MapSourceAnswer{std::nullopt, false}));
    setting = "https://example.org/style.json";
    EXPECT_EQ(map_source(temp.path(), map_url), (MapSourceAnswer{setting, false}));

    write_file(temp / "Maps/Africa.pmtiles", "a");
    write_file(temp / "Maps/Europe West.pmtiles", "e");
    write_file(temp / "Maps/newer.pmtiles.part", "p");
    // Europe West is 86,400 seconds newer than Africa; the .part file is newer still and must not
    // win.
    set_modified(temp / "Maps/Africa.pmtiles", 1'700'000'000);
    set_modified(temp / "Maps/Europe West.pmtiles", 1'700'086'400);
    set_modified(temp / "Maps/newer.pmtiles.part", 1'800'000'000);
    const MapSourceAnswer answer = map_source(temp.path(), map_url);
    EXPECT_EQ(answer, (MapSourceAnswer{"tiles://localhost/Europe%20West.pmtiles", true}));
    EXPECT_EQ(map_source_json(answer),
              core::JsonValue(core::JsonValue::Object{
                  {"offline", core::JsonValue(true)},
                  {"url", core::JsonValue("tiles://localhost/Europe%20West.pmtiles")}}));
    EXPECT_FALSE(fs::exists(temp / "log/Tarnwick.log"));

    // A Maps "folder" that cannot be listed is said, and the online source is used.
    fs::remove_all(temp / "Maps");
    // A plain file under the folder's name makes the listing fail, unlike a missing folder, which
    // is passed over silently.
    write_file(temp / "Maps", "a file");
    EXPECT_EQ(map_source(temp.path(), map_url), (MapSourceAnswer{setting, false}));
    EXPECT_NE(read_file(temp / "log/Tarnwick.log")
                  .find(fmt::format("ERROR map: could not read the Maps folder {}: ",
                                    (temp / "Maps").string())),
              std::string::npos);
}

TEST(Basemap, OnlyAnArchiveTheTilesSchemeServesIsOffered) {
    TempFolder temp;
    set_log_path(temp / "log/Tarnwick.log");
    const fs::path maps = temp / "Maps";
    write_file(maps / "good.pmtiles", "g");
    write_file(temp / "outside.pmtiles", "o");
    set_modified(maps / "good.pmtiles", 1'700'000'000);
    fs::create_symlink(maps / "good.pmtiles", maps / "in.pmtiles");
    set_modified(maps / "in.pmtiles", 1'750'000'000);

    // Each is newer than both, and none can be served.
    for (const char* name : {"osm-2024-01-01T10:00.pmtiles", "tab\tname.pmtiles", "bad\xff.pmtiles",
                             "a..b.pmtiles", "empty.pmtiles"}) {
        write_file(maps / name, std::string_view(name) == "empty.pmtiles" ? "" : "x");
    }
    ASSERT_EQ(::mkfifo((maps / "pipe.pmtiles").c_str(), 0600), 0);
    fs::create_directories(maps / "folder.pmtiles");
    fs::create_symlink(temp / "outside.pmtiles", maps / "out.pmtiles");
    fs::create_symlink(maps / "pipe.pmtiles", maps / "to-pipe.pmtiles");
    // Runs once everything is in place and stamps the unusable entries past in.pmtiles
    // (1,750,000,000), so accepting a single one of them would change the answer.
    for (const auto& entry : fs::directory_iterator(maps)) {
        if (entry.path().filename() != "good.pmtiles" && entry.path().filename() != "in.pmtiles")
            set_modified(entry.path(), 1'800'000'000);
    }

    const MapSourceAnswer answer = map_source(temp.path(), [] { return std::nullopt; });
    EXPECT_EQ(answer, (MapSourceAnswer{"tiles://localhost/in.pmtiles", true}));
    // Cutting tiles_origin off the URL leaves the path to request. The body "g" shows that the
    // link inside Maps is served with its target's bytes.
    const TilesResponse served =
        serve_tiles_request({temp.path(), {}}, {answer.url->substr(tiles_origin.size()), {}});
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "g");
}

}  // namespace
}  // namespace tarnwick::app
