/*
 * Checks how a map on disk is sorted into ordinary, NT format or locked, and how map folders and
 * the tile folders inside them are found. The inputs are maps built by mkgmap, byte-patched copies
 * of one, synthetic containers and small folder trees made in scratch folders. Tests that look at
 * the log call capture_roads_log() first and read error_lines() afterwards, so they tell a quiet
 * answer from one that also reports an error. The order of steps within a test matters, since
 * later checks reuse files and buffers changed by earlier ones.
 */
#include "roads/map.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "roads/img.hpp"
#include "roads/log.hpp"
#include "roads/tests/log_capture.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::scratch_folder;
using testing::write_file_bytes;

// What the roads log wrote since capture_roads_log(): maps report only errors.
std::vector<std::string> error_lines() {
    // This check runs on each read, so a line of another level fails the test even where the
    // caller only compares the text.
    EXPECT_TRUE(testing::roads_log_has_only_errors());
    return testing::roads_log_lines();
}

// Creates the parent folders first, so a test can name a deep path in one call. The default single
// byte is enough where only the file's name matters.
void touch(const fs::path& path, std::vector<std::uint8_t> bytes = {1}) {
    fs::create_directories(path.parent_path());
    write_file_bytes(path, bytes);
}

// Builds a 64-byte GMP header: the ten signature characters fill bytes 2 to 11 and the lock value
// sits at byte 13. The other bytes stay zero, apart from byte 0.
std::vector<std::uint8_t> gmp_header(std::uint8_t locked) {
    std::vector<std::uint8_t> bytes(64, 0);
    bytes[0] = 0x31;
    const std::string signature = "GARMIN GMP";
    std::copy(signature.begin(), signature.end(), bytes.begin() + 2);
    bytes[13] = locked;
    return bytes;
}

// mkgmap writes no NT tiles: its TRE entry renamed to GMP stands in for one, and setting the
// lock byte of that subfile makes the map a locked one.
TEST(MapKind, PatchedMkgmapContainers) {
    testing::capture_roads_log();
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(classify_garmin_map(map->gmapsupp), MapKind::Ordinary);
    EXPECT_EQ(classify_garmin_map(map->bundle), MapKind::Ordinary);
    EXPECT_EQ(classify_garmin_map(map->folder), MapKind::Ordinary) << "Info.xml one level down";

    const fs::path folder = scratch_folder("map-kind-img");
    auto bytes = read_file_bytes(map->gmapsupp);
    // The patches below write plain values into the raw file, which works only when its bytes are
    // not masked by an XOR value.
    ASSERT_EQ(bytes[0], 0) << "mkgmap writes no XOR byte";
    std::size_t tre_block = 0;
    const auto container = open_img_container(map->gmapsupp).value();
    for (const std::size_t entry : testing::img_directory_entries(bytes)) {
        // The three type characters sit at offsets 9 to 11 of a directory entry. Overwriting them
        // leaves the subfile's own data untouched.
        if (std::string(bytes.begin() + entry + 9, bytes.begin() + entry + 12) == "TRE") {
            std::copy_n("GMP", 3, bytes.begin() + entry + 9);
            // The subfile's first block number is stored low byte first: bytes 0x05 and 0x01 give
            // 0x105, or 261. Zero means no TRE entry was found, which the assertion after the loop
            // catches before the number is used as an offset.
            tre_block = bytes[entry + 0x20] | bytes[entry + 0x21] << 8;
        }
    }
    ASSERT_NE(tre_block, 0u);
    write_file_bytes(folder / "nt.img", bytes);
    // Block number times block size gives the subfile's start in the file, and 13 is the same lock
    // offset as in gmp_header(). nt.img is already written by now, so only locked.img carries the
    // lock.
    bytes[tre_block * container.block_size + 13] = 1;
    write_file_bytes(folder / "locked.img", bytes);

    EXPECT_EQ(container_nt_tile_names(open_img_container(folder / "nt.img").value()),
              std::vector<std::string>{"63240001"});
    EXPECT_EQ(classify_garmin_map(folder / "nt.img"), MapKind::NtFormat);
    EXPECT_EQ(classify_garmin_map(folder / "locked.img"), MapKind::Locked);
    EXPECT_TRUE(error_lines().empty());
}

TEST(MapKind, SyntheticContainers) {
    testing::capture_roads_log();
    const fs::path folder = scratch_folder("map-kind-synthetic");
    const auto write = [&folder](std::string_view name,
                                 const std::vector<testing::SyntheticSubfile>& subfiles) {
        const fs::path path = folder / name;
        write_file_bytes(path, testing::make_img(subfiles));
        return path;
    };
    // The tiles are written in descending name order and only the second is locked. The names must
    // come back sorted, and one locked tile is enough to make the whole map locked.
    const fs::path two = write("two.img", {{"00000002", "GMP", gmp_header(0), {}},
                                           {"00000001", "GMP", gmp_header(1), {}}});
    EXPECT_EQ(container_nt_tile_names(open_img_container(two).value()),
              (std::vector<std::string>{"00000001", "00000002"}));
    EXPECT_EQ(classify_garmin_map(two), MapKind::Locked);

    // With the signature broken, the set lock byte no longer counts. The GMP entry alone still
    // makes the map NT format.
    auto unsigned_gmp = gmp_header(1);
    unsigned_gmp[2] = 'X';
    EXPECT_EQ(classify_garmin_map(write("unsigned.img", {{"T", "GMP", unsigned_gmp, {}}})),
              MapKind::NtFormat);
    EXPECT_TRUE(error_lines().empty());

    // The subfile has no content but gives 100 as its last field, so reading its header fails. The
    // map still counts as NT format, because the entry exists, and the failure is logged.
    const fs::path cut = write("cut.img", {{"T", "GMP", {}, 100}});
    EXPECT_EQ(classify_garmin_map(cut), MapKind::NtFormat);
    const fs::path not_img = folder / "notes.txt";
    touch(not_img, std::vector<std::uint8_t>(600, 'x'));
    EXPECT_EQ(classify_garmin_map(not_img), MapKind::Ordinary);
    EXPECT_EQ(classify_garmin_map(folder / "missing.img"), MapKind::Ordinary);
    // Exactly two lines are expected for three odd inputs: the cut tile and the file that is no
    // container are reported, while the missing path gives Ordinary without a line.
    EXPECT_EQ(error_lines(),
              (std::vector<std::string>{"maps: could not read the NT tile T of " + cut.string() +
                                            ": " + cut.string() + ": T.GMP is cut short",
                                        "maps: could not open " + not_img.string() +
                                            " to look for NT tiles: " + not_img.string() +
                                            ": not a Garmin .img map"}));
}

TEST(MapKind, BundlesWithGmpTiles) {
    testing::capture_roads_log();
    const fs::path root = scratch_folder("map-kind-bundle");
    touch(root / "plain" / "Info.xml");
    // In std::filesystem a name that is only ".gmp" has no extension, so this file is not taken
    // for a GMP tile even though its header is locked.
    touch(root / "plain" / "Product1" / "0001" / ".gmp", gmp_header(1));
    touch(root / "plain" / "Product1" / "0001" / "0001.TRE");
    EXPECT_EQ(classify_garmin_map(root / "plain"), MapKind::Ordinary);

    touch(root / "nt" / "Info.xml");
    // The tile lies three folders below the map folder, so the search for GMP files must go deeper
    // than the two levels used by list_tile_folders().
    touch(root / "nt" / "Product1" / "0001" / "deep" / "tile.gmp", gmp_header(0));
    EXPECT_EQ(classify_garmin_map(root / "nt"), MapKind::NtFormat);

    touch(root / "outer" / "locked.gmap" / "Info.xml");
    // Covers three things at once: the map folder is one level down, the extension is in capitals,
    // and a lock value of 3 counts as locked, so the test is not for equality with 1.
    touch(root / "outer" / "locked.gmap" / "Product1" / "tile.GMP", gmp_header(3));
    EXPECT_EQ(classify_garmin_map(root / "outer"), MapKind::Locked);

    touch(root / "short" / "Info.xml");
    // Fifteen zero bytes are shorter than a full header and hold no signature. The file counts as
    // NT format, and the log stays empty, unlike for the cut container above.
    touch(root / "short" / "tile.gmp", std::vector<std::uint8_t>(15, 0));
    EXPECT_EQ(classify_garmin_map(root / "short"), MapKind::NtFormat);

    EXPECT_EQ(classify_garmin_map(root / "nothing here"), MapKind::Ordinary);
    EXPECT_TRUE(error_lines().empty());
}

// Links back up the tree are not walked into, so the walk ends; a link to a GMP file counts.
TEST(MapKind, FolderLinksAreNotFollowed) {
    testing::capture_roads_log();
    const fs::path root = scratch_folder("map-kind-links");
    touch(root / "map" / "Info.xml");
    touch(root / "map" / "Product1" / "0001" / "0001.TRE");
    // Three links in one folder would triple the number of paths at each round if they were
    // followed, so a walk that enters them grows very fast instead of merely repeating itself.
    for (const char* name : {"up", "again", "more"}) {
        fs::create_directory_symlink(root / "map", root / "map" / "Product1" / "0001" / name);
    }
    fs::create_directories(root / "elsewhere");
    // A folder link whose name ends in .gmp must not be mistaken for a tile, so the map stays
    // ordinary here.
    fs::create_directory_symlink(root / "elsewhere", root / "map" / "Product1" / "x.gmp");
    EXPECT_EQ(classify_garmin_map(root / "map"), MapKind::Ordinary);

    touch(root / "elsewhere" / "real.gmp", gmp_header(1));
    fs::create_symlink(root / "elsewhere" / "real.gmp", root / "map" / "Product1" / "link.gmp");
    EXPECT_EQ(classify_garmin_map(root / "map"), MapKind::Locked);
}

// b.gmap is created before a.gmap, yet a.gmap is expected, so the choice goes by name and not by
// creation order. A folder that holds Info.xml itself is returned as it is, and the folder's name
// needs no .gmap ending, as c/x shows.
TEST(MapFolder, FoundAtThePathOrOneLevelDown) {
    testing::capture_roads_log();
    const fs::path root = scratch_folder("map-folder");
    touch(root / "b.gmap" / "Info.xml");
    touch(root / "a.gmap" / "Info.xml");
    touch(root / "c" / "x" / "Info.xml");
    EXPECT_EQ(find_map_folder(root), root / "a.gmap");
    EXPECT_EQ(find_map_folder(root / "b.gmap"), root / "b.gmap");
    EXPECT_EQ(find_map_folder(root / "c"), root / "c" / "x");
    // Here Info.xml is two levels below the given path, one more than the search covers.
    touch(root / "d" / "x" / "y" / "Info.xml");
    EXPECT_EQ(find_map_folder(root / "d"), std::nullopt);
    EXPECT_EQ(find_map_folder(root / "missing"), std::nullopt);
    EXPECT_EQ(find_map_folder(root / "a.gmap" / "Info.xml"), std::nullopt);
    EXPECT_TRUE(error_lines().empty());
}

// Only P1/a and P2/b qualify: top has both files but is one level down, no-nod lacks a NOD file,
// and file.TRE is not a folder. P2 is created first, so the expected order also proves sorting,
// and b.tre shows that the extension's case is ignored.
TEST(TileFolders, OnlyTwoLevelsDownWithTreAndNod) {
    testing::capture_roads_log();
    const fs::path root = scratch_folder("tile-folders");
    touch(root / "Info.xml");
    touch(root / "top" / "t.TRE");
    touch(root / "top" / "t.NOD");
    touch(root / "P2" / "b" / "b.tre");
    touch(root / "P2" / "b" / "b.nod");
    touch(root / "P1" / "a" / "a.TRE");
    touch(root / "P1" / "a" / "a.NOD");
    touch(root / "P1" / "no-nod" / "x.TRE");
    touch(root / "P1" / "no-nod" / "x.RGN");
    touch(root / "P1" / "file.TRE");
    EXPECT_EQ(list_tile_folders(root),
              (std::vector<fs::path>{root / "P1" / "a", root / "P2" / "b"}));
    EXPECT_TRUE(error_lines().empty());

    // Each of these two calls logs one line for the missing folder, and the check below looks at
    // the second. The system's message is built from the error code because its wording differs
    // between platforms.
    EXPECT_TRUE(list_tile_folders(root / "missing").empty());
    EXPECT_FALSE(folder_has_extension(root / "missing", "TRE"));
    EXPECT_EQ(error_lines().size(), 2u);
    EXPECT_EQ(error_lines().at(1),
              "maps: could not list the tile folder " + (root / "missing").string() + ": " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message() +
                  "; it is left out");
}

TEST(TileFolders, MkgmapBundlesListTheirTiles) {
    const auto& small = testing::small_test_map();
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(list_tile_folders(small->bundle),
              std::vector<fs::path>{small->bundle / "Product1" / "63240001"});
    const auto& split = testing::multi_tile_test_map();
    ASSERT_TRUE(split) << split.error();
    std::vector<fs::path> expected;
    // The folder name is the tile image's name without its extension, so 63240001.img gives
    // 63240001. The comparison also needs tile_imgs to be in the order in which the folders are
    // listed.
    for (const auto& tile : split->tile_imgs) {
        expected.push_back(split->bundle / "Product1" / tile.stem());
    }
    EXPECT_EQ(list_tile_folders(split->bundle), expected);
    EXPECT_EQ(find_map_folder(split->folder), split->bundle);
}

}  // namespace
}  // namespace tarnwick::roads
