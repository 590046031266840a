/*
 * Checks how a map file is accepted, refused or called locked, at three depths. The shallow tests
 * hand check_img_container a name and a byte vector, so no disk is involved. The lock tests build
 * an image with make_garmin_img, write it to a scratch folder, open it as an ImgFile and pass
 * that, with the bytes from read_file_start, to img_container_is_locked. The check_map_file tests
 * run the path from name to content, where a verdict on the name comes before the file is opened.
 * Bytes overwritten at set offsets rely on the layout that make_garmin_img produces.
 */
#include "core/img_check.hpp"

#include <gtest/gtest.h>

#include "core/map_file_names.hpp"
#include "core/tests/map_fixtures.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using roads::testing::SyntheticSubfile;
using testing::make_garmin_img;
using testing::tre_header;
using testing::write_file;

// resize either cuts the image or pads it with zeros, so sizes 144 and 143 give the same signed
// start and differ by one byte.
std::vector<std::uint8_t> header_only(std::size_t size) {
    auto bytes = make_garmin_img({});
    bytes.resize(size);
    return bytes;
}

TEST(CheckImgContainer, NameComesFirstThenSizeThenSignatures) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::optional<MapFileProblem> problem;
    };
    std::vector<std::uint8_t> unsigned_bytes(512, 0);
    // An empty problem means the file is accepted. "notes.txt" has both a wrong name and no bytes,
    // and NotImg must win, which shows that the name is judged first. With a fitting name 144
    // bytes pass and 143 do not, so the check must not ask for more than the first 144 bytes.
    const std::vector<Case> cases = {
        {"Alps.IMG", header_only(512), std::nullopt},
        {".img", header_only(144), std::nullopt},
        {".img", header_only(143), MapFileProblem::NotContainer{}},
        {"Alps.img.bak", header_only(512), MapFileProblem::NotImg{}},
        {"Alps.gmap", header_only(512), MapFileProblem::NotImg{}},
        {"img", header_only(512), MapFileProblem::NotImg{}},
        {"notes.txt", {}, MapFileProblem::NotImg{}},
        {"plain.img", unsigned_bytes, MapFileProblem::NotContainer{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " of " + std::to_string(c.bytes.size()) + " bytes");
        // 777 matches no case's vector size, so the reported size has to come from this argument
        // and not from the length of the bytes given.
        const auto checked = check_img_container(c.name, c.bytes, 777);
        if (c.problem) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.problem);
        } else {
            // The streamed part runs only when the assertion fails, which is the one case where
            // checked holds an error to read.
            ASSERT_TRUE(checked) << display_map_file_problem(checked.error());
            EXPECT_EQ(checked->name, c.name);
            EXPECT_EQ(checked->bytes, 777u);
        }
    }
}

TEST(CheckImgContainer, HeaderIsReadThroughTheXorByte) {
    // The bytes are scrambled with 0x5A, so the signatures and the description come out right only
    // if the reader undoes that first.
    const auto scrambled = make_garmin_img({}, 0x5A, "Scrambled");
    const auto checked = check_img_container("x.img", scrambled, 1);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->description, "Scrambled");

    // The reverse case: the content is plain but its first byte claims 0x5A. Undoing a scrambling
    // that never took place spoils the signatures, so the file is refused.
    auto plain = make_garmin_img({}, 0, "Scrambled");
    plain[0] = 0x5A;
    EXPECT_EQ(check_img_container("x.img", plain, 1).error(), MapFileProblem::NotContainer{});
}

TEST(CheckImgContainer, OtherProgramsImgFilesArePictureMaps) {
    // Each start is padded with zeros to 512 bytes, so these four bytes alone decide. The last
    // one, 0x05, differs from an accepted start by one and must fall back to NotContainer.
    const std::vector<std::pair<std::vector<std::uint8_t>, bool>> starts = {
        {{0x03, 0, 0, 0}, true},
        {{0x04, 0, 0, 0}, true},
        {{0xFF, 0xD5, 0x23, 0x14}, true},
        {{0x05, 0, 0, 0}, false}};
    for (const auto& [start, picture] : starts) {
        // Without the cast the byte would be printed as a character, here mostly an unprintable
        // one.
        SCOPED_TRACE(static_cast<int>(start[0]));
        std::vector<std::uint8_t> bytes(512, 0);
        std::copy(start.begin(), start.end(), bytes.begin());
        const auto checked = check_img_container("Sheet.img", bytes, 512);
        ASSERT_FALSE(checked);
        if (picture) {
            EXPECT_EQ(checked.error(), MapFileProblem::PictureMap{"Sheet.img"});
        } else {
            EXPECT_EQ(checked.error(), MapFileProblem::NotContainer{});
        }
    }
}

TEST(CheckImgContainer, DescriptionJoinsBothPartsWithoutNulsAndBlanks) {
    auto bytes = make_garmin_img({});
    // The explicit length of 8 keeps the two NULs and two blanks; built from the literal alone,
    // the string would end after "Alps".
    const std::string first = std::string("Alps\0\0  ", 8);
    std::copy(first.begin(), first.end(), bytes.begin() + 0x49);
    auto checked = check_img_container("Topo.img", bytes, 1);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->description, "Alps");

    checked = check_img_container("Topo.img", make_garmin_img({}), 1);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->description, "");
    // With an empty description the shown name falls back to the file name without its extension.
    EXPECT_EQ(map_display_name(*checked), "Topo");

    // A 50-character name cut between both parts, and Windows-1252 text reading back as written.
    const std::string long_name = "A long map name that runs over both header fields.";
    checked = check_img_container("l.img", make_garmin_img({}, 0, long_name), 1);
    EXPECT_EQ(checked->description, long_name);
    checked = check_img_container("c.img",
                                  make_garmin_img({}, 0,
                                                  "Caf\xE9 M\xFC"
                                                  "nchen"),
                                  1);
    EXPECT_EQ(checked->description, "Café München");
    // Bytes that already form UTF-8 are kept. Read as Windows-1252, the two bytes of "é" would
    // turn into two characters.
    checked = check_img_container("u.img", make_garmin_img({}, 0, "Café"), 1);
    EXPECT_EQ(checked->description, "Café");
}

// One lock case. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores. The order of subfiles matters, because the first TRE or GMP
// entry decides.
struct LockCase {
    const char* name;
    std::vector<SyntheticSubfile> subfiles;
    std::uint8_t xor_byte;
    bool locked;
};

class ImgLockTest : public ::testing::TestWithParam<LockCase> {};

// Goes through a real file because the lock check takes an open ImgFile besides the start of the
// file: the table entry leads to a subfile whose own header has to be read.
TEST_P(ImgLockTest, FirstTreOrGmpEntryDecides) {
    const auto bytes = make_garmin_img(GetParam().subfiles, GetParam().xor_byte);
    const fs::path path = write_file(roads::testing::scratch_folder("img-lock") / "map.img", bytes);
    const auto file = roads::ImgFile::open(path);
    ASSERT_TRUE(file);
    const auto start = read_file_start(*file);
    ASSERT_TRUE(start);
    EXPECT_EQ(img_container_is_locked(*file, *start), GetParam().locked);
}

// Filler for subfiles that the lock check has to pass over on its way to a TRE or GMP entry.
const std::vector<std::uint8_t> rgn_bytes(300, 7);

// The first case puts two other types ahead of the TRE, so a check that looked at the first entry
// alone would fail it. A type in lower case counts too. A TRE without data has no header to read
// and gives "not locked", as does an image with no TRE at all.
INSTANTIATE_TEST_SUITE_P(
    Containers, ImgLockTest,
    ::testing::Values(
        LockCase{"locked_tre_after_other_types",
                 {{"00000001", "RGN", rgn_bytes, {}},
                  {"00000001", "LBL", rgn_bytes, {}},
                  {"00000001", "TRE", tre_header(true), {}}},
                 0,
                 true},
        LockCase{"locked_and_scrambled", {{"00000001", "TRE", tre_header(true), {}}}, 0x5A, true},
        LockCase{"lower_case_gmp_type", {{"00000001", "gmp", tre_header(true), {}}}, 0, true},
        LockCase{"open_tre", {{"00000001", "TRE", tre_header(false), {}}}, 0, false},
        LockCase{"tre_without_blocks", {{"00000001", "TRE", {}, {}}}, 0, false},
        LockCase{"no_tre", {{"00000001", "RGN", rgn_bytes, {}}}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImgLock, TableEndsAtAnEntryNotInUseAndShortFilesAreNeverLocked) {
    auto bytes = make_garmin_img({{"00000001", "TRE", tre_header(true), {}}});
    const fs::path folder = roads::testing::scratch_folder("img-lock-end");
    auto file = roads::ImgFile::open(write_file(folder / "locked.img", bytes));
    EXPECT_TRUE(img_container_is_locked(*file, *read_file_start(*file)));

    auto cleared = bytes;
    // Zeroing the byte at offset 1024 marks the entry there as not in use. The walk through the
    // table ends at it, so the locked TRE no longer counts.
    cleared[2 * 512] = 0;
    file = roads::ImgFile::open(write_file(folder / "cleared.img", cleared));
    EXPECT_FALSE(img_container_is_locked(*file, *read_file_start(*file)));

    // Only the first 511 bytes given: not even the header is whole.
    EXPECT_FALSE(img_container_is_locked(*file, std::span(bytes).first(511)));

    auto huge_blocks = bytes;
    // The same locked map with these two header bytes set to 40 and 30. The expected answer is a
    // plain false, not an error or an oversized read.
    huge_blocks[0x61] = 40;
    huge_blocks[0x62] = 30;
    file = roads::ImgFile::open(write_file(folder / "huge.img", huge_blocks));
    EXPECT_FALSE(img_container_is_locked(*file, *read_file_start(*file)));
}

TEST(ImgLock, SubfileBytesFollowTheBlockList) {
    std::vector<std::uint8_t> bytes(4 * 16);
    // Each byte holds its own offset XOR 0x11, so after unscrambling a value tells which place in
    // the file it was read from.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i ^ 0x11);
    const fs::path path = write_file(roads::testing::scratch_folder("img-blocks") / "b.img", bytes);
    const auto file = roads::ImgFile::open(path);
    // The subfile is block 2 followed by block 0, 16 bytes each. Offset 12 falls in block 2 at
    // file offset 2 * 16 + 12 = 44, which gives 44 to 47; the other six bytes come from the start
    // of block 0.
    const std::vector<std::uint16_t> blocks = {2, 0};
    const auto read = read_subfile_bytes_at(blocks, 16, *file, 0x11, 12, 10);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<std::uint8_t>{44, 45, 46, 47, 0, 1, 2, 3, 4, 5}));
    // The list ends before the length does.
    EXPECT_EQ(read_subfile_bytes_at(blocks, 16, *file, 0x11, 20, 100)->size(), 12u);

    // Numbers are 16-bit with the low byte first: 3, 0 gives 3 and 1, 1 gives 257. The pair 0xFF,
    // 0xFF ends the list, so the 9 after it is not collected.
    const std::vector<std::uint8_t> numbers = {3, 0, 1, 1, 0xFF, 0xFF, 9, 0};
    EXPECT_EQ(collect_fat_block_numbers(numbers), (std::vector<std::uint16_t>{3, 257}));
}

// This test writes none of the three files. The first two still get a verdict from their names,
// while missing.img has a fitting name, gets as far as being opened and fails there with Other.
TEST(CheckMapFile, NameDecidesBeforeTheFileIsOpened) {
    const fs::path folder = roads::testing::scratch_folder("check-names");
    EXPECT_EQ(check_map_file(folder / "GMAPPROM.IMG").error(),
              MapFileProblem::Locked{"GMAPPROM.IMG"});
    EXPECT_EQ(check_map_file(folder / "area.kmz").error(), MapFileProblem::PictureMap{"area.kmz"});
    EXPECT_TRUE(check_map_file(folder / "missing.img").error().is<MapFileProblem::Other>());

    // A folder of any name does not matter: the file's own name does.
    write_file(folder / "gmapprom.img" / "Roads.img", make_garmin_img({}, 0, "Roads"));
    const auto checked = check_map_file(folder / "gmapprom.img" / "Roads.img");
    ASSERT_TRUE(checked);
    // 1536 is the size of the file on disk, three sectors of 512 bytes.
    EXPECT_EQ(*checked, (CheckedMapFile{"Roads.img", "Roads", 1536}));
}

// Case is ignored, and a whole-name match goes before the extension: "GMAPPROM.IMG" is GpsOwn
// while "Europe.IMG" is GarminMap. A bare ".img" counts as having no extension here, although
// check_img_container accepts that name.
TEST(MapFileNames, TheWholeNameOrElseTheExtensionDecides) {
    const struct {
        const char* name;
        MapFileNameKind kind;
    } cases[] = {
        {"GMAPPROM.IMG", MapFileNameKind::GpsOwn},
        {"gmapprom.img.bak", MapFileNameKind::Other},
        {"Europe.IMG", MapFileNameKind::GarminMap},
        {"Topo.GMAPI", MapFileNameKind::GarminMap},
        {"alps.mbtiles", MapFileNameKind::OtherFormat},
        {"trail.qc3", MapFileNameKind::OtherFormat},
        {"unlock.UNL", MapFileNameKind::GpsOwn},
        {"readme", MapFileNameKind::Other},
        {".img", MapFileNameKind::Other},
        {"map.", MapFileNameKind::Other},
        // Callers pass bare names: with a folder in front, only the extension counts.
        {"Map/gmapprom.img", MapFileNameKind::GarminMap},
        {"maps.d/readme", MapFileNameKind::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_map_file_name(c.name), c.kind) << c.name;
    }
}

TEST(CheckMapFile, LockedMapIsNamedByItsDescription) {
    const fs::path folder = roads::testing::scratch_folder("check-locked");
    write_file(folder / "cn.img",
               make_garmin_img({{"00000001", "TRE", tre_header(true), {}}}, 0, "City Streets"));
    // The problem carries the description from the header and not "cn.img", so the message names
    // the map as its maker titled it.
    EXPECT_EQ(check_map_file(folder / "cn.img").error(), MapFileProblem::Locked{"City Streets"});
    // U+2068 and U+2069 isolate the name's text direction, so a right-to-left name cannot reorder
    // the sentence around it.
    EXPECT_EQ(display_map_file_problem(MapFileProblem::Locked{"City Streets"}),
              "\u2068City Streets\u2069 is a locked map: Garmin encrypts its own maps (City "
              "Navigator, "
              "TopoActive, TOPO) and unlocks them for one unit. Install it with Garmin Express; a "
              "copy sent by any other app would not open on the GPS.");
}

}  // namespace
}  // namespace tarnwick::core
