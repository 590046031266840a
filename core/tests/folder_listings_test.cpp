/*
 * Tests the folder listings on made-up path lists and on temporary folders filled just before they
 * are read. The installed-map test also reads the kept log, so it checks that the log is empty
 * before it provokes the one failure that writes a line.
 */
#include "core/folder_listings.hpp"

#include <gtest/gtest.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using store_testing::log_texts;

const bool folder_listings_in_utc = store_testing::use_utc_and_keep_log();

TEST(FolderListings, ProductSubfilesAndUpperExtensions) {
    const std::vector<fs::path> entries = {"d/12345678.TRE", "d/12345678.rgn",  "d/12345678.GMP4",
                                           "d/12345678",     "d/123456789.TRE", "d/12345678.NÉT"};
    // Three-character extensions pass, counted in characters: NÉT takes four bytes in UTF-8 and
    // stays, GMP4 goes. Input order is kept.
    EXPECT_EQ(select_product_subfiles(entries, "12345678"),
              (std::vector<fs::path>{"d/12345678.TRE", "d/12345678.rgn", "d/12345678.NÉT"}));
    // Numbering runs on from 7, and an entry without an extension still takes a number: 7 + 3 = 10
    // for the fourth.
    const auto extensions = upper_extensions_with_index(std::span(entries).first(4), 7);
    EXPECT_EQ(extensions, (std::vector<std::pair<std::string, std::size_t>>{
                              {"TRE", 7}, {"RGN", 8}, {"GMP4", 9}, {"", 10}}));
}

TEST(FolderListings, GpxFilesAndLowerCaseNames) {
    TemporaryFolder folder;
    for (const char* name : {"Track.GPX", ".hidden.gpx", "notes.txt", "A.gpx", "a.GPX"}) {
        write_file(folder.path() / name, "x");
    }
    // Not valid UTF-8, so both listings below leave this name out.
    write_file(folder.path() / std::string("bad\xff.gpx"), "x");
    fs::directory_iterator listing(folder.path());
    std::set<std::string> gpx;
    while (auto name = next_gpx_file_name(listing))
        gpx.insert(*name);
    EXPECT_EQ(gpx, (std::set<std::string>{"Track.GPX", "A.gpx", "a.GPX"}));
    // A.gpx and a.GPX become one entry in lower case, so five readable names give four.
    EXPECT_EQ(collect_lowercase_file_names(fs::directory_iterator(folder.path())),
              (std::set<std::string>{".hidden.gpx", "a.gpx", "notes.txt", "track.gpx"}));
}

TEST(FolderListings, InstalledMapsComeFolderByFolderAndMissingFoldersSayNothing) {
    TemporaryFolder folder;
    const fs::path first = folder.path() / "first";
    const fs::path second = folder.path() / "second";
    fs::create_directories(first / "Alps.gmap");
    fs::create_directories(first / "plain");
    fs::create_directories(second / "Topo" / "Product");
    write_file(second / "Topo" / "Product" / "Info.xml", "<MapProduct><Name>T</Name></MapProduct>");
    write_file(second / "file.gmap", "not a folder");
    InstalledMapWalk walk({folder.path() / "absent", first, second});
    // A .gmap ending is enough for a folder, even an empty one; Topo qualifies by the Info.xml in
    // its subfolder.
    EXPECT_EQ(walk.next_offered_installed_map(), first / "Alps.gmap");
    EXPECT_EQ(walk.next_offered_installed_map(), second / "Topo");
    EXPECT_EQ(walk.next_offered_installed_map(), std::nullopt);
    EXPECT_TRUE(log_texts().empty());

    const fs::path not_a_folder = folder.path() / "file";
    write_file(not_a_folder, "x");
    // An absent folder is silent, but a path that exists and cannot be listed leaves one log line.
    InstalledMapWalk failing({not_a_folder});
    EXPECT_EQ(failing.next_offered_installed_map(), std::nullopt);
    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_TRUE(log_texts()[0].starts_with("planning: could not list the installed maps in "));
}

}  // namespace
}  // namespace tarnwick::core
