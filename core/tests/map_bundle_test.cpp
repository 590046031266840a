#include "core/map_bundle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/map_index.hpp"
#include "core/tests/map_fixtures.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

std::string bundle_info_xml(std::string_view product_fields, std::string_view sub_products) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<MapProduct xmlns=\"http://www.garmin.com/xmlschemas/MapProduct/v1\">\n"
        "<Name>Made</Name>{}\n{}</MapProduct>\n",
        product_fields, sub_products);
}

std::string sub_product(std::string_view name, std::string_view directory,
                        std::string_view more = "") {
    return fmt::format("<SubProduct><Name>{}</Name><Directory>{}</Directory>{}</SubProduct>\n",
                       name, directory, more);
}

// A tile folder with one file per type, each a few bytes.
void write_tile(const fs::path& folder, std::string_view number,
                std::initializer_list<std::string_view> types) {
    for (const auto type : types)
        testing::write_file(folder / number / fmt::format("{}.{}", number, type),
                            std::string(10, 'x'));
}

class BundleTest : public ::testing::Test {
  protected:
    fs::path folder_ = roads::testing::scratch_folder("bundle");
    LogCapture log_;

    fs::path bundle(std::string_view xml) {
        testing::write_file(folder_ / "Info.xml", xml);
        return folder_;
    }
};

TEST_F(BundleTest, RealBundleIsReadWithItsTilesNamesAndFiles) {
    const auto& map = testing::real_bundle_map();
    ASSERT_TRUE(map) << map.error();
    EXPECT_TRUE(is_garmin_map_bundle(map->bundle));
    // Without the folder extension, Info.xml decides.
    const fs::path plain = folder_ / "plain";
    fs::copy(map->bundle, plain, fs::copy_options::recursive);
    EXPECT_TRUE(is_garmin_map_bundle(plain));
    EXPECT_TRUE(is_garmin_map_bundle(folder_));

    const auto info = read_map_bundle_info(plain);
    ASSERT_TRUE(info) << display_map_bundle_error(info.error());
    EXPECT_EQ(info->name, "Tarnwick Café");
    EXPECT_EQ(info->family_id, 4321);
    EXPECT_EQ(info->product_id, 7);
    EXPECT_EQ(info->area_name, "Grid Land");
    ASSERT_EQ(info->tiles.size(), map->tile_imgs.size());
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < info->tiles.size(); ++i) {
        const auto& tile = info->tiles[i];
        SCOPED_TRACE(tile.number_text);
        EXPECT_EQ(tile.number_text + ".img", map->tile_imgs[i].filename().string());
        EXPECT_EQ(fmt::format("{:08}", tile.number), tile.number_text);
        EXPECT_NE(tile.name, tile.number_text);  // named by the tile list
        EXPECT_EQ(tile.product_id, 7);
        std::vector<std::string> types;
        for (const auto& file : tile.files) {
            types.push_back(file.extension().string());
            bytes += fs::file_size(file);
        }
        EXPECT_EQ(types, (std::vector<std::string>{".LBL", ".NET", ".NOD", ".RGN", ".TRE"}));
    }
    ASSERT_TRUE(info->mdr && info->srt && info->typ);
    EXPECT_EQ(info->mdr->extension(), ".MDR");
    EXPECT_EQ(info->srt->extension(), ".SRT");
    EXPECT_EQ(info->typ->extension(), ".typ");
    bytes += fs::file_size(*info->mdr) + fs::file_size(*info->srt) + fs::file_size(*info->typ);
    EXPECT_EQ(info->bytes, bytes);
}

TEST_F(BundleTest, RecognitionLooksOneLevelDownAndOnlyAtTheStartOfInfoXml) {
    fs::create_directories(folder_ / "Alps.GMAPI");
    EXPECT_TRUE(is_garmin_map_bundle(folder_ / "Alps.GMAPI"));
    testing::write_file(folder_ / "file.gmapi", "x");
    EXPECT_FALSE(is_garmin_map_bundle(folder_ / "file.gmapi"));

    const std::string xml = bundle_info_xml("<ID>1</ID>", sub_product("A", "A"));
    testing::write_file(folder_ / "one" / "inner" / "Info.xml", xml);
    testing::write_file(folder_ / "two" / "a" / "b" / "Info.xml", xml);
    EXPECT_TRUE(is_garmin_map_bundle(folder_ / "one"));
    EXPECT_FALSE(is_garmin_map_bundle(folder_ / "two"));

    testing::write_file(
        folder_ / "late" / "Info.xml",
        "<?xml version=\"1.0\"?><!--" + std::string(4100, ' ') + "--><MapProduct/>");
    EXPECT_FALSE(is_garmin_map_bundle(folder_ / "late"));

    // UTF-16: not seen by the quick look, read whole by the reader.
    std::string utf16 = "\xFF\xFE";
    for (const char c : bundle_info_xml("<ID>1</ID>", sub_product("Wide", "W")))
        utf16 += std::string{c, '\0'};
    testing::write_file(folder_ / "wide" / "Info.xml", utf16);
    write_tile(folder_ / "wide" / "W", "00000001", {"TRE", "RGN"});
    EXPECT_FALSE(is_garmin_map_bundle(folder_ / "wide"));
    const auto wide = read_map_bundle_info(folder_ / "wide");
    ASSERT_TRUE(wide) << display_map_bundle_error(wide.error());
    EXPECT_EQ(wide->name, "Wide");
}

TEST_F(BundleTest, IdsAreCheckedAndSubProductsWithoutDirectoryArePassedOver) {
    struct Case {
        std::string family;
        std::string subs;
        std::optional<MapBundleError> error;
        std::int64_t product_id = 1;
    };
    const std::vector<Case> cases = {
        {"65535", sub_product("T", "T", "<ID> 9 </ID>"), std::nullopt, 9},
        {"+12", sub_product("T", "T", "<ID>x</ID>"), std::nullopt, 1},
        {"65536", sub_product("T", "T"), MapBundleError::IdOutOfRange{"family ID", 65536}},
        {"-1", sub_product("T", "T"), MapBundleError::IdOutOfRange{"family ID", -1}},
        {"12a", sub_product("T", "T"), MapBundleError::NotABundle{""}},
        {"", sub_product("T", "T"), MapBundleError::NotABundle{""}},
        {"1", sub_product("T", "T", "<ID>70000</ID>"),
         MapBundleError::IdOutOfRange{"product ID", 70000}},
        {"1", "<SubProduct><Name>T</Name></SubProduct>", MapBundleError::NotABundle{""}},
    };
    write_tile(folder_ / "T", "00000001", {"TRE"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family + " " + c.subs);
        bundle(bundle_info_xml("<ID>" + c.family + "</ID>", c.subs));
        const auto info = read_map_bundle_info(folder_);
        if (c.error) {
            ASSERT_FALSE(info);
            auto expected = *c.error;
            if (auto* not_bundle = std::get_if<MapBundleError::NotABundle>(&expected.value))
                not_bundle->name = folder_.filename().string();
            EXPECT_EQ(info.error(), expected);
        } else {
            ASSERT_TRUE(info) << display_map_bundle_error(info.error());
            EXPECT_EQ(info->product_id, c.product_id);
        }
    }
    EXPECT_EQ(display_map_bundle_error(MapBundleError::IdOutOfRange{"family ID", -1}),
              "The map bundle's family ID is -1, which a Garmin container cannot hold (0 to "
              "65535). It cannot be packed.");
    EXPECT_EQ(display_map_bundle_error(MapBundleError::TooBig{5'000'134'656}),
              "The map would make a 5.0 GB file, and a Garmin map file must stay under 4 GB. "
              "Choose a smaller area of the map.");
}

TEST_F(BundleTest, TileFoldersAndTheirSubfiles) {
    write_tile(folder_ / "A", "12345678", {"TRE", "rgn", "LBL"});
    testing::write_file(folder_ / "A" / "12345678" / "87654321.TRE", "other tile");
    write_tile(folder_ / "A", "1234567", {"TRE"});
    write_tile(folder_ / "A", "1234567a", {"TRE"});
    write_tile(folder_ / "A", "00000002", {"TRE"});
    testing::write_file(folder_ / "A" / "00000003", "a file, not a folder");
    write_tile(folder_ / "B", "12345678", {"NET"});
    write_tile(folder_ / "B", "00000001", {"TRE"});
    fs::create_directories(folder_ / "B" / "00000004");
    bundle(bundle_info_xml("<ID>5</ID>", sub_product("First", "/A", "<TDB>missing.tdb</TDB>") +
                                             sub_product("Second", "B")));
    const auto info = read_map_bundle_info(folder_);
    ASSERT_TRUE(info) << display_map_bundle_error(info.error());
    EXPECT_EQ(info->name, "First");
    std::vector<std::string> tiles;
    for (const auto& tile : info->tiles)
        tiles.push_back(tile.number_text + " " + tile.name + " " + tile.product_name);
    EXPECT_EQ(tiles,
              (std::vector<std::string>{"00000001 00000001 Second", "00000002 00000002 First",
                                        "12345678 12345678 First"}));
    std::vector<std::string> files;
    for (const auto& file : info->tiles[2].files)
        files.push_back(file.filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"12345678.LBL", "12345678.rgn", "12345678.TRE"}));
    EXPECT_EQ(info->bytes, 50u);
    EXPECT_TRUE(log_.has_line_containing("maps: could not read missing.tdb in " +
                                         (folder_ / "A").string() + ": "));

    bundle(bundle_info_xml("<ID>5</ID>", sub_product("Empty", "none")));
    EXPECT_EQ(read_map_bundle_info(folder_).error(), MapBundleError::NoTiles{});
}

TEST_F(BundleTest, LockedFirstTileOrUnlockFileLocksTheBundle) {
    testing::write_file(folder_ / "T" / "00000001" / "00000001.TRE", testing::tre_header(true));
    testing::write_file(folder_ / "T" / "00000002" / "00000002.TRE", testing::tre_header(false));
    bundle(bundle_info_xml("<ID>5</ID>", sub_product("Locked", "T")));
    EXPECT_EQ(read_map_bundle_info(folder_).error(),
              MapBundleError::Map{MapFileProblem::Locked{"Locked"}});

    testing::write_file(folder_ / "T" / "00000001" / "00000001.TRE", testing::tre_header(false));
    ASSERT_TRUE(read_map_bundle_info(folder_));
    const fs::path elsewhere = roads::testing::scratch_folder("bundle-unl-elsewhere");
    testing::write_file(elsewhere / "a" / "b" / "c" / "key.unl", "x");
    fs::create_directory_symlink(elsewhere, folder_ / "linked");
    // A link back up the tree must not send the walk round for ever.
    fs::create_directory_symlink(folder_, folder_ / "T" / "loop");
    EXPECT_TRUE(read_map_bundle_info(folder_));
    EXPECT_TRUE(folder_has_unlock_files(elsewhere));
    fs::copy(elsewhere / "a", folder_ / "a", fs::copy_options::recursive);
    EXPECT_EQ(read_map_bundle_info(folder_).error(),
              MapBundleError::Map{MapFileProblem::Locked{"Locked"}});
}

TEST_F(BundleTest, NothingIsTakenFromOutsideTheBundle) {
    const fs::path outside = roads::testing::scratch_folder("bundle-outside");
    testing::write_file(outside / "secret.typ", "private");
    testing::write_file(outside / "mdr" / "00000009.MDR", "private");
    write_tile(outside / "tiles", "00000009", {"TRE"});
    testing::write_file(outside / "secret.TRE", "private");
    testing::write_file(outside / "index.mdx", "Midx");

    fs::create_directories(folder_ / "map");
    const fs::path root = folder_ / "map";
    write_tile(root / "T", "00000001", {"TRE"});
    fs::create_symlink(outside / "secret.TRE", root / "T" / "00000001" / "00000001.RGN");
    testing::write_file(root / "T" / "inside.bin", "mine");
    fs::create_symlink(root / "T" / "inside.bin", root / "T" / "00000001" / "00000001.LBL");
    fs::create_directory_symlink(outside / "tiles", root / "linked");
    fs::create_directory_symlink(outside / "mdr", root / "mdr");

    const std::vector<std::string> escapes = {"../bundle-outside-" + std::to_string(::getpid()),
                                              "..\\x",
                                              "C:\\Windows",
                                              "\\\\server\\share",
                                              "T/ .. /../x",
                                              "linked",
                                              "mdr"};
    for (const auto& escape : escapes) {
        SCOPED_TRACE(escape);
        EXPECT_FALSE(join_relative_path(root, root, escape + "/secret.typ"));
    }
    EXPECT_EQ(join_relative_path(root, root, "//T"), root / "T");
    // A leading slash only means the bundle's own top.
    EXPECT_EQ(join_relative_path(root, root, outside.string()), root / outside.relative_path());
    EXPECT_EQ(join_relative_path(root, root, ""), root);

    testing::write_file(root / "Info.xml",
                        bundle_info_xml("<ID>9</ID><IDX>../../index.mdx</IDX><MDR>mdr</MDR>"
                                        "<TYP>" +
                                            outside.string() + "/secret.typ</TYP>",
                                        sub_product("Mine", "T") + sub_product("Theirs", "linked") +
                                            sub_product("Climbing", "../../bundle-outside",
                                                        "<TDB>../../bundle-outside/x.tdb</TDB>")));
    const auto info = read_map_bundle_info(root);
    ASSERT_TRUE(info) << display_map_bundle_error(info.error());
    ASSERT_EQ(info->tiles.size(), 1u);
    std::vector<std::string> files;
    for (const auto& file : info->tiles[0].files)
        files.push_back(file.filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"00000001.LBL", "00000001.TRE"}));
    EXPECT_FALSE(info->mdr);
    EXPECT_FALSE(info->typ);
    EXPECT_TRUE(log_.has_line_containing("maps: could not read the map's index ../../index.mdx"));
}

std::vector<std::uint8_t> index_bytes(
    std::uint32_t record_size, std::uint32_t count,
    std::vector<std::pair<std::uint16_t, std::uint32_t>> records) {
    std::vector<std::uint8_t> bytes = {'M', 'i', 'd', 'x', 0, 0};
    for (const std::uint32_t value : {record_size, count})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    for (const auto& [family, tile] : records) {
        std::vector<std::uint8_t> record(std::max<std::uint32_t>(record_size, 12), 0xEE);
        record[6] = static_cast<std::uint8_t>(family);
        record[7] = static_cast<std::uint8_t>(family >> 8);
        for (int i = 0; i < 4; ++i)
            record[8 + i] = static_cast<std::uint8_t>(tile >> (8 * i));
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

TEST(MapIndex, RecordsOfTheFamilyWhileTheyFit) {
    using Tiles = std::optional<std::set<std::uint32_t>>;
    EXPECT_EQ(collect_index_tiles(index_bytes(12, 1, {}), 5), Tiles());
    EXPECT_EQ(collect_index_tiles(index_bytes(12, 1, {{5, 77}}), 5), Tiles({77}));
    EXPECT_EQ(collect_index_tiles(index_bytes(12, 1, {{5, 77}}), 5 + 65536), Tiles());
    EXPECT_EQ(collect_index_tiles(index_bytes(11, 1, {{5, 77}, {5, 78}}), 5), Tiles());
    EXPECT_EQ(collect_index_tiles(index_bytes(16, 3, {{5, 1}, {6, 2}, {5, 3}}), 5), Tiles({1, 3}));
    EXPECT_EQ(collect_index_tiles(index_bytes(16, 9, {{5, 1}, {5, 3}}), 5), Tiles({1, 3}));
    EXPECT_EQ(collect_index_tiles(index_bytes(16, 2, {{6, 1}, {6, 3}}), 5), Tiles());
    auto bad = index_bytes(12, 1, {{5, 77}});
    bad[0] = 'm';
    EXPECT_EQ(collect_index_tiles(bad, 5), Tiles());
}

std::vector<std::uint8_t> tdb_block(std::uint8_t type, std::uint32_t number, std::string name,
                                    std::optional<std::uint16_t> claimed = {}) {
    std::vector<std::uint8_t> body(24, 0);
    for (int i = 0; i < 4; ++i)
        body[i] = static_cast<std::uint8_t>(number >> (8 * i));
    body.insert(body.end(), name.begin(), name.end());
    const std::uint16_t length = claimed.value_or(static_cast<std::uint16_t>(body.size()));
    std::vector<std::uint8_t> block = {type, static_cast<std::uint8_t>(length),
                                       static_cast<std::uint8_t>(length >> 8)};
    block.insert(block.end(), body.begin(), body.end());
    return block;
}

TEST(TileList, NamesOfTilesAndOverview) {
    std::vector<std::uint8_t> bytes;
    for (const auto& block :
         {tdb_block('B', 0, "First"), tdb_block('L', 7, std::string("Seven\0junk", 10)),
          tdb_block('L', 8, ""), tdb_block('L', 9, std::string("\0", 1)),
          tdb_block('L', 10,
                    "M\xFC"
                    "nster"),
          tdb_block('L', 11, "Bad\x81"), tdb_block('X', 12, "Unknown"), tdb_block('B', 0, "Second"),
          tdb_block('L', 13, "Cut at the end", 400)})
        bytes.insert(bytes.end(), block.begin(), block.end());
    const auto names = parse_tdb_tile_names(bytes);
    EXPECT_EQ(names.overview_name, "Second");
    EXPECT_EQ(names.tile_names,
              (std::map<std::uint32_t, std::string>{
                  {7, "Seven"}, {9, ""}, {10, "Münster"}, {11, ""}, {13, "Cut at the end"}}));
    EXPECT_EQ(parse_tdb_tile_names(std::vector<std::uint8_t>{'L', 0}), TdbTileNames{});
}

}  // namespace
}  // namespace tarnwick::core
