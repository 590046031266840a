/*
 * Checks reading Garmin .img containers and the tile sources built on them, partly on maps made by
 * mkgmap and partly on small containers put together byte by byte. The tests write a file into a
 * scratch folder, often patch single bytes at fixed offsets, then open it and compare contents or
 * exact error texts. Lookups keep three outcomes apart: bytes, an absent subfile and a failure.
 * Later tests cover the lock and format flags of a subfile header, tiles read from a container or
 * from loose files, and the replacement of invalid UTF-8.
 */
#include "roads/img.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "roads/log.hpp"
#include "roads/tests/log_capture.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads {
namespace {

using testing::capture_roads_log;
using testing::roads_log_lines;

namespace fs = std::filesystem;
using testing::make_img;
using testing::read_file_bytes;
using testing::scratch_folder;
using testing::SyntheticSubfile;
using testing::write_file_bytes;

// Byte i is i * 7 + seed, cut to eight bits. As 7 is odd, 256 neighbouring bytes all differ, so
// bytes taken from a slightly wrong offset show up. Size 4 with seed 1 gives 1, 8, 15, 22.
std::vector<std::uint8_t> counting_bytes(std::size_t size, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

fs::path write_img(const fs::path& folder, std::string_view file_name,
                   const std::vector<SyntheticSubfile>& subfiles, std::uint8_t xor_byte = 0,
                   int block_exponent = 9) {
    const fs::path path = folder / file_name;
    write_file_bytes(path, make_img(subfiles, xor_byte, block_exponent));
    return path;
}

std::vector<std::string> keys(const ImgContainer& container) {
    std::vector<std::string> out;
    for (const auto& [key, subfile] : container.directory)
        out.push_back(key);
    return out;
}

// The same tile's subfiles come out of the container exactly as mkgmap wrote them into the
// bundle folder, also after the whole container is XORed.
TEST(ImgContainer, ReadsTheSubfilesMkgmapWrote) {
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    const fs::path folder = scratch_folder("img-xor");
    auto xored = read_file_bytes(map->gmapsupp);
    // Byte 0 has to be zero before the XOR so that the changed file starts with 0x5A itself (0 ^
    // 0x5A), the byte the rest of the file is then XORed with.
    ASSERT_EQ(xored[0], 0);
    for (auto& byte : xored)
        byte ^= 0x5A;
    write_file_bytes(folder / "xored.img", xored);

    for (const fs::path& path : {map->gmapsupp, folder / "xored.img"}) {
        SCOPED_TRACE(path.string());
        const auto container = open_img_container(path);
        ASSERT_TRUE(container) << container.error().text();
        EXPECT_EQ(container->block_size, 512u);
        const auto listed = keys(*container);
        for (const char* type : {"TRE", "RGN", "LBL", "NET", "NOD"}) {
            const std::string key = std::string("63240001.") + type;
            EXPECT_TRUE(std::ranges::find(listed, key) != listed.end()) << key;
            const auto bytes = read_img_subfile(*container, "63240001", type);
            // The outer layer is false when the read failed, the inner one when the container
            // lists no such subfile. Both must hold before the double dereference below.
            ASSERT_TRUE(bytes && *bytes) << key;
            EXPECT_EQ(**bytes, read_file_bytes(map->bundle / "Product1" / "63240001" / key)) << key;
        }
        EXPECT_TRUE(img_tile_has_routing_subfiles(*container, "63240001"));
        EXPECT_TRUE(img_has_tile_rgn(*container, "63240001"));
        EXPECT_FALSE(img_has_tile_rgn(*container, "63240002"));
        EXPECT_TRUE(is_img_container_file(path));
    }
}

TEST(ImgContainer, RangesMatchTheWholeSubfile) {
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    const auto container = open_img_container(map->gmapsupp);
    ASSERT_TRUE(container);
    const auto file = ImgFile::open(map->gmapsupp);
    ASSERT_TRUE(file);
    const auto whole = read_img_subfile(*container, "63240001", "NOD").value().value();
    ASSERT_GT(whole.size(), 600u) << "the range below should cross a block border";
    const auto range = [&](std::uint64_t offset, std::uint64_t length) {
        return read_img_subfile_range(*container, *file, "63240001", "nod", offset, length).value();
    };
    // With 512-byte blocks, 500 to 511 are the last 12 bytes of the first block and 512 to 529 the
    // first 18 of the second.
    EXPECT_EQ(range(500, 30), std::vector<std::uint8_t>(whole.begin() + 500, whole.begin() + 530));
    EXPECT_EQ(range(0, whole.size()), whole);
    EXPECT_EQ(range(whole.size() - 3, 1000),
              std::vector<std::uint8_t>(whole.end() - 3, whole.end()));
    EXPECT_TRUE(range(whole.size(), 10).empty());
    // An offset past the end is an empty answer, not an error, even where offset + length would
    // wrap round 64 bits.
    EXPECT_TRUE(range(whole.size() + 5, UINT64_MAX).empty());
    // 1 + UINT64_MAX wraps to 0. The length has to be clipped against the bytes left after the
    // offset, not by comparing that sum with the size.
    EXPECT_EQ(range(1, UINT64_MAX).size(), whole.size() - 1);
    EXPECT_EQ(read_img_subfile_range(*container, *file, "63240001", "gmp", 0, 1).error().text(),
              map->gmapsupp.string() + ": no 63240001.gmp in it");
}

TEST(ImgContainer, JoinsTheBlocksOfRepeatedEntriesAndKeepsTheFirstSize) {
    const fs::path folder = scratch_folder("img-join");
    // 300 blocks take two directory entries.
    const auto big = counting_bytes(300 * 512 - 100);
    const fs::path path = write_img(folder, "big.img", {{"BIG", "RGN", big, {}}}, 0x21);
    auto file = read_file_bytes(path);
    const auto entries = testing::img_directory_entries(file);
    // The change below is made on the XORed bytes. Flipping a bit there flips the same bit of the
    // decoded byte, because (v ^ 0x21) ^ 1 equals (v ^ 1) ^ 0x21, so nothing has to be decoded
    // first.
    ASSERT_EQ(entries.size(), 2u);
    // A different size in the second entry is not used.
    file[entries[1] + 0x0C] ^= 0x01;
    write_file_bytes(path, file);
    const auto container = open_img_container(path);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->xor_byte, 0x21);
    EXPECT_EQ(container->directory.at("BIG.RGN").blocks.size(), 300u);
    EXPECT_EQ(container->directory.at("BIG.RGN").size, big.size());
    EXPECT_EQ(read_img_subfile(*container, "big", "rgn").value().value(), big);
}

TEST(ImgContainer, NamesAreTrimmedAndLookupsIgnoreCase) {
    const fs::path folder = scratch_folder("img-names");
    // The fourth field states a size that differs from the data: SHORT.NET claims one byte and
    // brings none.
    const fs::path path = write_img(folder, "names.img",
                                    {{"TILE", "TRE", counting_bytes(10), {}},
                                     {"Empty", "LBL", {}, {}},
                                     {"SHORT", "NET", {}, 1}});
    const auto container = open_img_container(path);
    ASSERT_TRUE(container);
    EXPECT_EQ(keys(*container), (std::vector<std::string>{"EMPTY.LBL", "SHORT.NET", "TILE.TRE"}));
    EXPECT_EQ(read_img_subfile(*container, "tile", "tre").value().value(), counting_bytes(10));
    // An empty subfile that is listed gives an empty vector; an unlisted one gives nullopt.
    // Callers can tell the two apart.
    EXPECT_EQ(read_img_subfile(*container, "Empty", "lbl").value(), std::vector<std::uint8_t>{});
    EXPECT_EQ(read_img_subfile(*container, "tile", "rgn").value(), std::nullopt);
    EXPECT_EQ(read_img_subfile(*container, "short", "Net").error().text(),
              path.string() + ": short.Net is cut short");
}

TEST(ImgContainer, BlockSizeExponents) {
    const fs::path folder = scratch_folder("img-exponents");
    struct Case {
        std::uint8_t first, second;
        std::uint64_t block_size;  // 0: refused
    };
    // The block size is 1 << (first + second): 3 + 6 = 9 gives 512 and 8 + 16 = 24 gives 16 MiB. 4
    // + 4 = 8 (256 bytes) is too small and 12 + 13 = 25 (32 MiB) too large. How the sum is split
    // does not matter, as 0 + 9 shows.
    for (const Case& c : {Case{3, 6, 512}, Case{8, 16, 1u << 24}, Case{4, 4, 0}, Case{12, 13, 0},
                          Case{0, 9, 512}}) {
        auto file = make_img({});
        file[0x61] = c.first;
        file[0x62] = c.second;
        const fs::path path = folder / "exponent.img";
        write_file_bytes(path, file);
        const auto container = open_img_container(path);
        if (c.block_size == 0) {
            ASSERT_FALSE(container);
            EXPECT_EQ(container.error().text(),
                      path.string() + ": a Garmin .img with a block size it cannot have");
        } else {
            ASSERT_TRUE(container) << container.error().text();
            EXPECT_EQ(container->block_size, c.block_size);
        }
    }
}

TEST(ImgContainer, RefusesWhatIsNoContainer) {
    capture_roads_log();
    const fs::path folder = scratch_folder("img-refused");
    write_file_bytes(folder / "short.img", std::vector<std::uint8_t>(511, 0));
    auto not_img = make_img({});
    not_img[0x10] = 'X';
    write_file_bytes(folder / "plain.img", not_img);
    const auto empty = make_img({});
    write_file_bytes(folder / "tiny.img",
                     std::vector<std::uint8_t>(empty.begin(), empty.begin() + 21));

    const auto short_file = open_img_container(folder / "short.img");
    ASSERT_FALSE(short_file);
    EXPECT_TRUE(short_file.error().is_file_error());
    EXPECT_EQ(short_file.error().path(), folder / "short.img");
    EXPECT_EQ(open_img_container(folder / "plain.img").error().text(),
              (folder / "plain.img").string() + ": not a Garmin .img map");
    const auto missing = open_img_container(folder / "missing.img");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error(), std::errc::no_such_file_or_directory);

    EXPECT_FALSE(is_img_container_file(folder / "tiny.img"));
    EXPECT_FALSE(is_img_container_file(folder / "plain.img"));
    // Has to be checked before missing.img is asked about: wrong contents are a quiet no, while a
    // file that cannot be opened adds one log line.
    EXPECT_TRUE(roads_log_lines().empty());
    EXPECT_FALSE(is_img_container_file(folder / "missing.img"));
    EXPECT_EQ(roads_log_lines(),
              std::vector<std::string>{
                  "maps: could not open " + (folder / "missing.img").string() + ": " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message()});
}

TEST(ImgContainer, DirectoryBeyondTheEndIsEmpty) {
    const fs::path folder = scratch_folder("img-far");
    auto file = make_img({{"TILE", "TRE", counting_bytes(10), {}}});
    // The byte at 0x40 places the directory, and 200 sends it past the end of this small file.
    // Opening still succeeds, and the subfile then counts as absent rather than as a failed read.
    file[0x40] = 200;
    write_file_bytes(folder / "far.img", file);
    const auto container = open_img_container(folder / "far.img");
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->directory.empty());
    EXPECT_EQ(read_img_subfile(*container, "TILE", "TRE").value(), std::nullopt);
}

// Sizes and block numbers come from the file: a size the blocks or the file cannot hold is
// refused before anything that large is allocated, and blocks past the end fail as reads.
TEST(ImgContainer, HostileSizesAreCutShortWithoutLargeAllocations) {
    const fs::path folder = scratch_folder("img-hostile");
    const fs::path huge =
        write_img(folder, "huge.img", {{"HUGE", "RGN", counting_bytes(100), 0xFFFFFFFF}});
    auto big_blocks = read_file_bytes(huge);
    big_blocks[0x61] = 12;
    big_blocks[0x62] = 12;
    // 240 blocks of 16 MiB could hold the stated size; the file cannot.
    const std::size_t entry = testing::img_directory_entries(big_blocks).at(0);
    // Each block number is two bytes, low byte first, starting at 0x20 in the entry. All 240 are
    // set to 1, so they name the same block.
    for (int i = 0; i < 240; ++i) {
        big_blocks[entry + 0x20 + 2 * i] = 1;
        big_blocks[entry + 0x21 + 2 * i] = 0;
    }
    write_file_bytes(huge, big_blocks);
    const auto container = open_img_container(huge);
    ASSERT_TRUE(container);
    EXPECT_EQ(read_img_subfile(*container, "HUGE", "RGN").error().text(),
              huge.string() + ": HUGE.RGN is cut short");
    const auto file = ImgFile::open(huge);
    ASSERT_TRUE(file);
    // 0xF0000000 is 240 * 16 MiB, exactly what the listed blocks span, so the block list alone
    // does not rule this range out; the length of the file does.
    EXPECT_EQ(
        read_img_subfile_range(*container, *file, "HUGE", "RGN", 0, 0xF0000000).error().text(),
        huge.string() + ": HUGE.RGN is cut short");
    // A range of 20 bytes is small enough to be tried, but block 1 begins at 16 MiB, so the read
    // itself fails.
    EXPECT_TRUE(
        read_img_subfile_range(*container, *file, "HUGE", "RGN", 10, 20).error().is_file_error());

    // A block number past the end of the file.
    const fs::path far = write_img(folder, "far.img", {{"FAR", "NOD", counting_bytes(600), {}}});
    auto far_bytes = read_file_bytes(far);
    // 0x21 is the high byte of the first block number. 0x40 there makes the number at least
    // 0x4000, which is 16384 * 512 bytes or 8 MiB into the file.
    far_bytes[testing::img_directory_entries(far_bytes).at(0) + 0x21] = 0x40;
    write_file_bytes(far, far_bytes);
    const auto far_container = open_img_container(far);
    ASSERT_TRUE(far_container);
    const auto read = read_img_subfile(*far_container, "FAR", "NOD");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_file_error());
    EXPECT_EQ(read.error().text(), far.string() + ": the file ends early");
}

// Makes the start of a subfile: the header length at 0, low byte first, the signature at 2 and the
// lock byte at 13. The length is only stated and may be more than size, which must be at least 14
// for a three-letter type.
std::vector<std::uint8_t> subfile_header(std::string_view type, std::uint16_t length,
                                         std::uint8_t locked, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = static_cast<std::uint8_t>(length);
    bytes[1] = static_cast<std::uint8_t>(length >> 8);
    const std::string signature = "GARMIN " + std::string(type);
    std::copy(signature.begin(), signature.end(), bytes.begin() + 2);
    bytes[13] = locked;
    return bytes;
}

void set_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ImgHeaderTest, LockStateAndFormat) {
    // A GMP subfile with a header of 0x31 bytes whose field at 0x19 points to a TRE straight after
    // it. tre_bytes cuts that TRE short and must not exceed the 16 bytes made for it.
    auto gmp_with_tre = [](std::uint8_t tre_locked, std::size_t tre_bytes) {
        auto gmp = subfile_header("GMP", 0x31, 0, 0x31);
        set_u32(gmp, 0x19, 0x31);
        auto tre = subfile_header("TRE", 0xBC, tre_locked, 16);
        gmp.insert(gmp.end(), tre.begin(), tre.begin() + static_cast<std::ptrdiff_t>(tre_bytes));
        return gmp;
    };
    auto no_tre_offset = gmp_with_tre(1, 16);
    set_u32(no_tre_offset, 0x19, 0);
    auto other = subfile_header("TRE", 0xBC, 0, 64);
    other[3] = 'a';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // The first value is 0 for open, 1 for locked and 2 for not known; the second is true for
        // a GMP subfile.
        SubfileLockAndFormat expected;
    };
    // A lock byte of 4 counts as locked just as 1 does. The TRE offset takes bytes 0x19 to 0x1C
    // and so needs a header of 29 bytes; with 28 the TRE is not looked at. A TRE cut to 10 bytes
    // has no byte 13, so only the GMP's own lock byte counts.
    const std::vector<Case> cases = {
        {"15 bytes", std::vector<std::uint8_t>(subfile_header("TRE", 20, 0, 15)), {2, false}},
        {"no signature", other, {2, false}},
        {"plain TRE", subfile_header("TRE", 0xBC, 0, 200), {0, false}},
        {"locked TRE", subfile_header("TRE", 0xBC, 1, 200), {1, false}},
        {"locked GMP", subfile_header("GMP", 0x31, 4, 64), {1, true}},
        {"GMP header of 28 bytes", subfile_header("GMP", 28, 0, 64), {0, true}},
        {"GMP without a TRE offset", no_tre_offset, {0, true}},
        {"GMP with a locked TRE", gmp_with_tre(1, 16), {1, true}},
        {"GMP with an open TRE", gmp_with_tre(0, 16), {0, true}},
        {"GMP whose TRE is cut to 10 bytes", gmp_with_tre(1, 10), {0, true}},
    };
    for (const auto& c : cases) {
        // The row number is the distance between addresses, so c has to be a reference into the
        // vector and not a copy.
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        const auto flags = read_map_lock_and_format_flags(read_at_bytes(c.bytes));
        ASSERT_TRUE(flags) << c.what;
        EXPECT_EQ(*flags, c.expected) << c.what;
    }

    const ReadAt failing = [](std::uint64_t, std::size_t) -> MapResult<std::vector<std::uint8_t>> {
        return std::unexpected(MapError::message("reader broke"));
    };
    EXPECT_EQ(read_map_lock_and_format_flags(failing).error().text(), "reader broke");

    const fs::path folder = scratch_folder("img-header-test");
    write_file_bytes(folder / "tile.gmp", gmp_with_tre(1, 16));
    EXPECT_EQ(test_map_file_lock_and_format(folder / "tile.gmp").value(),
              (SubfileLockAndFormat{1, true}));
    EXPECT_EQ(test_map_file_lock_and_format(folder / "none.gmp").error().error(),
              std::errc::no_such_file_or_directory);
}

TEST(TileSource, ContainerAndFilesServeTheSameBytes) {
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    auto container = open_img_container(map->gmapsupp);
    ASSERT_TRUE(container);
    auto file = ImgFile::open(map->gmapsupp);
    ASSERT_TRUE(file);
    // The container and the open file move into shared pointers here, so neither local may be used
    // afterwards.
    const TileSource inside =
        ContainerTileSource{"63240001", std::make_shared<const ImgContainer>(std::move(*container)),
                            std::make_shared<SharedImgFile>(std::move(*file))};
    const fs::path tile = map->bundle / "Product1" / "63240001";
    const TileSource files = TileFilesSource{tile / "63240001.TRE", tile / "63240001.RGN", {}};

    for (const auto* source : {&inside, &files}) {
        EXPECT_EQ(read_tile_source_subfile(*source, "TRE").value().value(),
                  read_file_bytes(tile / "63240001.TRE"));
        const auto rgn = read_file_bytes(tile / "63240001.RGN");
        EXPECT_EQ(read_tile_source_rgn_range(*source, 0, 29).value(),
                  std::vector<std::uint8_t>(rgn.begin(), rgn.begin() + 29));
        EXPECT_EQ(read_tile_source_rgn_range(*source, rgn.size() - 4, 1u << 30).value(),
                  std::vector<std::uint8_t>(rgn.end() - 4, rgn.end()));
        EXPECT_TRUE(read_tile_source_rgn_range(*source, rgn.size() + 1, 8).value().empty());
    }
    EXPECT_TRUE(read_tile_source_subfile(inside, "LBL").value().has_value());
    EXPECT_EQ(read_tile_source_subfile(files, "LBL").value(), std::nullopt);
    EXPECT_EQ(describe_tile_source(inside, "x"), map->gmapsupp.string() + " (63240001)");
    EXPECT_EQ(describe_tile_source(files, "x"), "63240001.TRE");
    EXPECT_EQ(describe_tile_source(TileFilesSource{"/", "/", {}}, "fallback"), "fallback");
    const auto missing = read_tile_source_subfile(
        TileFilesSource{tile / "gone.TRE", tile / "63240001.RGN", {}}, "TRE");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().path(), tile / "gone.TRE");
}

TEST(RoutingTileSource, FolderSubfilesAreFoundByExtension) {
    const fs::path folder = scratch_folder("routing-tile") / "00001234";
    fs::create_directories(folder);
    write_file_bytes(folder / "tile.tre", counting_bytes(5));
    // std::filesystem takes a name that starts with its only dot as all stem, so .NOD has no
    // extension and the search for NOD finds nothing.
    write_file_bytes(folder / ".NOD", counting_bytes(3));
    write_file_bytes(folder / "a.NET", counting_bytes(4, 1));
    const RoutingTileSource tile = FolderRoutingTile{folder};
    EXPECT_EQ(read_tile_subfile(tile, "TRE").value(), counting_bytes(5));
    EXPECT_EQ(read_tile_subfile(tile, "net").value(), counting_bytes(4, 1));
    EXPECT_EQ(read_tile_subfile(tile, "NOD").error().text(), folder.string() + ": no .NOD file");
    EXPECT_EQ(tile_name(tile), "00001234");
    // A path ending in a slash has an empty filename(), so the name must come from the part before
    // it.
    EXPECT_EQ(tile_name(FolderRoutingTile{folder.string() + "/"}), "00001234");
    EXPECT_EQ(describe_tile(tile), folder.string());
    const auto unlisted = find_tile_subfile_in_folder(folder / "missing", "TRE");
    ASSERT_FALSE(unlisted);
    EXPECT_TRUE(unlisted.error().is_file_error());
}

TEST(RoutingTileSource, ContainerWithoutTheSubfileNamesIt) {
    const fs::path folder = scratch_folder("routing-container");
    const fs::path path = write_img(folder, "tiles.img",
                                    {{"TILE", "TRE", counting_bytes(9), {}},
                                     {"TILE", "RGN", counting_bytes(9), {}},
                                     {"TILE", "NOD", counting_bytes(9), {}}});
    auto container = open_img_container(path);
    ASSERT_TRUE(container);
    // NET is missing, so TRE, RGN and NOD do not make a routing tile. This has to run before the
    // container is moved from below.
    EXPECT_FALSE(img_tile_has_routing_subfiles(*container, "TILE"));
    const RoutingTileSource tile =
        ContainerRoutingTile{std::make_shared<const ImgContainer>(std::move(*container)), "TILE"};
    EXPECT_EQ(read_tile_subfile(tile, "NET").error().text(), path.string() + ": no TILE.NET in it");
    EXPECT_EQ(read_tile_subfile(tile, "RGN").value(), counting_bytes(9));
    EXPECT_EQ(tile_name(tile), "TILE");
    EXPECT_EQ(describe_tile(tile), path.string() + " (TILE)");
}

TEST(Utf8, InvalidSequencesAreReplaced) {
    EXPECT_EQ(lossy_utf8("ab\xC3\xA9"), "ab\xC3\xA9");
    // The literal is split because a b straight after the escape for 0xFF would be read as a third
    // hex digit.
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // E2 82 begins a three-byte character that x breaks off; the two bytes together give one
    // U+FFFD, and x is kept.
    EXPECT_EQ(lossy_utf8("\xE2\x82"
                         "x"),
              "\xEF\xBF\xBD"
              "x");
    // ED A0 80 would be the surrogate U+D800. A0 may not follow ED, so each byte is replaced on
    // its own.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarnwick::roads
