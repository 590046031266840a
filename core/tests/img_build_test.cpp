/*
 * Tests the packing of an unpacked map bundle into a single IMG file, from the smallest pieces to
 * the whole. The first tests call the block planner, the header writer, the MPS subfile builder
 * and the directory name padding directly and compare exact numbers and bytes. The PackTest cases
 * then write a small bundle to a scratch folder, pack it into a second folder and take the result
 * apart with local parsers of the directory and the MPS records, which do not share the packer's
 * own writing code. Failure cases check both the message and that the output folder is empty. The
 * last packing test uses a real map and compares contents, routes and the verdict of mkgmap.
 */
#include "core/img_build.hpp"

#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/map_fixtures.hpp"
#include "roads/img.hpp"
#include "roads/lib.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::write_file;
using testing::WriterFailure;

// Keeps the reports in the order they arrive, so a test can look at the last one or count them.
// The title is copied into a string because the view passed in need not outlive the call. The hook
// runs after the report is stored and lets a test act in the middle of a pack.
struct RecordedProgress final : ProgressReporter {
    std::vector<std::pair<std::string, double>> calls;
    std::function<void()> on_report;
    void report(std::string_view title, double fraction) override {
        calls.emplace_back(std::string(title), fraction);
        if (on_report) on_report();
    }
};

// One 512-byte directory entry as it lies in the file. A subfile of more than 240 blocks spans
// several of these, told apart by part, and only the one with part 0 carries the size.
struct FatEntry {
    std::string name;
    std::string type;
    std::uint32_t size = 0;
    int flag = 0;
    int part = 0;
    std::vector<std::uint16_t> blocks;
};

// Walks the directory from 0x1000 in steps of 512 bytes and stops at the first entry whose leading
// byte is not 1, or where a full entry no longer fits. That bound also covers the fixed offsets
// read inside an entry.
std::vector<FatEntry> read_fat(const std::vector<std::uint8_t>& file) {
    std::vector<FatEntry> entries;
    for (std::size_t at = 0x1000; at + 512 <= file.size() && file[at] == 1; at += 512) {
        FatEntry entry{std::string(file.begin() + at + 1, file.begin() + at + 9),
                       std::string(file.begin() + at + 9, file.begin() + at + 12),
                       roads::u32_unchecked(&file[at + 12]),
                       file[at + 16],
                       file[at + 17],
                       {}};
        // Bytes 32 to 511 of an entry hold up to 240 block numbers of 16 bits, since 480 / 2 =
        // 240. A shorter list ends at 0xFFFF, while a full one has no end mark and is ended by the
        // loop bound.
        for (std::size_t b = at + 32; b < at + 512; b += 2) {
            const auto block = roads::u16_unchecked(&file[b]);
            if (block == 0xFFFF) break;
            entry.blocks.push_back(block);
        }
        entries.push_back(entry);
    }
    return entries;
}

std::string info_xml(std::string_view name, std::string_view extra = "") {
    return fmt::format(
        "<MapProduct><ID>1234</ID>{}<SubProduct><Name>{}</Name><ID>3</ID>"
        "<Directory>P</Directory></SubProduct></MapProduct>",
        extra, name);
}

class PackTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so folder_ has to stay ahead of
    // bundle_ and temp_, which are built from it.
    fs::path folder_ = roads::testing::scratch_folder("pack");
    fs::path bundle_ = folder_ / "bundle";
    fs::path temp_ = folder_ / "temp";
    LogCapture log_;
    RecordedProgress progress_;

    // Packing puts its scratch folder inside temp_, and the tests count the entries of temp_ to
    // see that a failed pack left nothing, so it must exist before either happens.
    void SetUp() override { fs::create_directories(temp_); }

    // A tile 12345678 of TRE, RGN and LBL; MDR and SRT in the index folder; a TYP file.
    void write_bundle(std::string_view name, std::uint64_t tre_bytes = 100,
                      std::string_view typ = "typ bytes") {
        write_file(bundle_ / "Info.xml", info_xml(name, "<MDR>mdr</MDR><TYP>Style.typ</TYP>"));
        write_file(bundle_ / "P" / "12345678" / "12345678.TRE", std::string(tre_bytes, 't'));
        write_file(bundle_ / "P" / "12345678" / "12345678.RGN", std::string(300, 'r'));
        write_file(bundle_ / "P" / "12345678" / "12345678.LBL", std::string(200, 'l'));
        write_file(bundle_ / "mdr" / "00001234.MDR", std::string(50, 'm'));
        write_file(bundle_ / "mdr" / "00001234.SRT", std::string(40, 's'));
        write_file(bundle_ / "Style.typ", typ);
    }

    // The default failure is an empty one, which lets the pack run through. The text "bundle" is
    // the label of the source that shows up in the log line, apart from the path that is read.
    StagedMapOutcome pack(WriterFailure failure = {}) {
        return pack_map_bundle(bundle_, "bundle", progress_,
                               testing::test_scratch_place(temp_, failure));
    }
};

TEST(PlanImgBlocks, SmallestBlockSizeThatFits) {
    using Sizes = std::vector<std::uint64_t>;
    // Each subfile is rounded up to whole blocks: 100000 bytes take 13 blocks of 8192, so two take
    // 26, and one header block makes 27. For 600 000 000 bytes, blocks of 8192 would number over
    // 73 000, beyond 16 bits, so the size doubles to 16384: 36622 data blocks and 6 for header and
    // directory give 36628.
    EXPECT_EQ(plan_img_blocks(Sizes{100000, 100000}), (ImgBlockPlan{13, 8192, 1, 27}));
    EXPECT_EQ(plan_img_blocks(Sizes{600'000'000}), (ImgBlockPlan{14, 16384, 6, 36628}));
    EXPECT_EQ(plan_img_blocks(Sizes{600'000'000})->total_blocks * 16384, 600'113'152u);
    EXPECT_EQ(plan_img_blocks(Sizes{}), (ImgBlockPlan{13, 8192, 1, 1}));
    // The size in the error counts whole blocks with the header: 38147 data blocks and 1 header
    // block of 131072 bytes are 5 000 134 656 bytes. With 70 000 000 000 bytes even blocks of 1
    // MiB would number 66 758, too many for 16-bit block numbers.
    EXPECT_EQ(plan_img_blocks(Sizes{5'000'000'000}).error(), MapBundleError::TooBig{5'000'134'656});
    EXPECT_EQ(plan_img_blocks(Sizes{70'000'000'000}).error(), MapBundleError::TooManyBlocks{});
}

TEST(ImgHeader, FieldsAsWritten) {
    MapBundleInfo bundle;
    bundle.name = "A name of more than twenty characters, cut at fifty-one bytes!";
    const auto header = write_img_header(bundle, 14, 36628, {2026, 12, 14, 15, 4, 59});
    // Multi-byte numbers are little-endian: EA 07 is 2026 and 14 8F is 36628. The bytes 9 and 5 at
    // 0x61 add up to 14, the power of two of the block size. The last four bytes at 0x1BE are
    // 0x0011E280, or 1 172 096 sectors of 512 bytes, which is the S below. Byte 0x0B holds the
    // year less 1900, so 2026 gives 126.
    const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> fields = {
        {0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 126, 0, 0, 1, 0}},
        {0x10, {'D', 'S', 'K', 'I', 'M', 'G', 0, 2, 32, 0, 0, 1, 0xF8, 2}},
        {0x30, {0x10, 0xD4, 0x40, 0x10, 0x04, 0x41, 0x0D, 0x04, 0x41, 0xEA, 0x07, 12, 14,
                15,   4,    59,   8,    'G',  'A',  'R',  'M',  'I',  'N',  0,    0}},
        {0x5D, {0, 1, 32, 0, 9, 5, 0x14, 0x8F}},
        // 36628 blocks of 16 KiB: S = 600 113 152 bytes.
        {0x1BE, {0, 0, 1, 0, 0, 0x14, 0, 0x8F, 0, 0, 0, 0, 0x80, 0xE2, 0x11, 0}},
        {0x1FE, {0x55, 0xAA}}};
    for (const auto& [offset, bytes] : fields) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(std::vector<std::uint8_t>(header.begin() + offset,
                                            header.begin() + offset + bytes.size()),
                  bytes);
    }
    // The name is split around the fields at 0x5D to 0x64: 20 bytes before them and 31 after. The
    // description read back is the first 50 bytes of the two joined.
    EXPECT_EQ(std::string(header.begin() + 0x49, header.begin() + 0x5D), bundle.name.substr(0, 20));
    EXPECT_EQ(std::string(header.begin() + 0x65, header.begin() + 0x84),
              bundle.name.substr(20, 31));
    EXPECT_EQ(check_img_container("a.img", header, 1)->description, bundle.name.substr(0, 50));
    // 1850 lies before the 1900 that the year byte counts from, so it is written as 0 instead of
    // wrapping round to a large value.
    EXPECT_EQ(write_img_header(bundle, 13, 1, {1850, 1, 1, 0, 0, 0})[0x0B], 0);
}

// A record is a type letter, a 16-bit body length and the body. Tiles give the L records, then
// each product gives a P, the map set gives one V, and each product an F. The second tile has no
// product name, so the bundle's name, Alpen, stands in for it in both its L and its F record.
// Texts are one byte a character, so ü is the single byte 0xFC.
TEST(MpsSubfile, RecordsOfTilesProductsAndTheMapSet) {
    MapBundleInfo bundle;
    bundle.name = "Alpen";
    bundle.area_name = "Süd";
    bundle.family_id = 0x1234;
    bundle.tiles = {{"00000001", "One", {}, "Roads", 3, 1}, {"00000002", "Two", {}, "", 5, 2}};
    const std::vector<std::uint8_t> expected = {
        'L', 30,  0,   3,   0,    0x34, 0x12, 1,    0,    0,    0,   'R',  'o',  'a', 'd', 's',
        0,   'O', 'n', 'e', 0,    'S',  0xFC, 'd',  0,    1,    0,   0,    0,    0,   0,   0,
        0,   'L', 30,  0,   5,    0,    0x34, 0x12, 2,    0,    0,   0,    'A',  'l', 'p', 'e',
        'n', 0,   'T', 'w', 'o',  0,    'S',  0xFC, 'd',  0,    2,   0,    0,    0,   0,   0,
        0,   0,   'P', 10,  0,    3,    0,    0x34, 0x12, 0,    0,   1,    0,    0,   0,   'P',
        10,  0,   5,   0,   0x34, 0x12, 0,    0,    1,    0,    0,   0,    'V',  7,   0,   'A',
        'l', 'p', 'e', 'n', 0,    1,    'F',  10,   0,    3,    0,   0x34, 0x12, 'R', 'o', 'a',
        'd', 's', 0,   'F', 10,   0,    5,    0,    0x34, 0x12, 'A', 'l',  'p',  'e', 'n', 0};
    EXPECT_EQ(build_mps_subfile(bundle), expected);

    // Without tiles there is still one product, taken from the bundle's own product number 9. The
    // name has characters that do not fit the single-byte text, and the whole of it is dropped,
    // not just those characters: the V body is only the end zero and the 1.
    MapBundleInfo empty;
    empty.name = "Kanji \xE5\x9C\xB0\xE5\x9B\xB3";
    empty.product_id = 9;
    EXPECT_EQ(build_mps_subfile(empty),
              (std::vector<std::uint8_t>{'P', 10, 0, 9, 0, 0,   0, 0, 0, 1, 0, 0, 0,
                                         'V', 2,  0, 0, 1, 'F', 5, 0, 9, 0, 0, 0, 0}));
}

// The records of an MPS subfile as type and body length, read by their length fields.
std::vector<std::pair<char, std::size_t>> mps_records(std::span<const std::uint8_t> mps) {
    std::vector<std::pair<char, std::size_t>> records;
    std::size_t at = 0;
    while (at + 3 <= mps.size()) {
        const std::size_t length = roads::u16_unchecked(&mps[at + 1]);
        records.emplace_back(static_cast<char>(mps[at]), length);
        at += 3 + length;
    }
    // The lengths have to chain exactly to the end, so one or two stray bytes fail here as well as
    // a record that runs over. EXPECT is used because ASSERT cannot return from a function that
    // has a result.
    EXPECT_EQ(at, mps.size()) << "the last record runs past the subfile";
    return records;
}

// The L body has 16 fixed bytes and three texts with an end zero each: 16 + 3 * (21838 + 1) =
// 65533. One more byte per text would make 65536, which a 16-bit length cannot hold. The same cut
// applies in the other records, giving 21838 + 2 for V and 21838 + 5 for F.
TEST(MpsSubfile, TextsTooLongForTheRecordLengthAreCut) {
    MapBundleInfo bundle;
    bundle.name = std::string(70'000, 'n');
    bundle.area_name = std::string(30'000, 'a');
    bundle.tiles = {{"00000001", std::string(40'000, 't'), {}, "", 3, 1}};
    // Three texts of 21 838 bytes fill a map record to 65 533 bytes.
    const std::vector<std::pair<char, std::size_t>> expected = {
        {'L', 65'533}, {'P', 10}, {'V', 21'840}, {'F', 21'843}};
    EXPECT_EQ(mps_records(build_mps_subfile(bundle)), expected);
}

// Cutting counts graphemes, so a letter and its combining accent stay together and the fourth text
// keeps all three of its graphemes. Padding counts UTF-16 units: the accented e is two units and
// the map emoji a surrogate pair, so each gets one space to reach 3.
TEST(PadFatText, GraphemesThenUtf16Units) {
    EXPECT_EQ(pad_fat_text("TRE", 3), "TRE");
    EXPECT_EQ(pad_fat_text("MAPSOURCE", 8), "MAPSOURC");
    EXPECT_EQ(pad_fat_text("GR", 8), "GR      ");
    EXPECT_EQ(pad_fat_text("e\xCC\x81t\xC3\xA9", 3), "e\xCC\x81t\xC3\xA9");
    EXPECT_EQ(pad_fat_text("e\xCC\x81", 3), "e\xCC\x81 ");
    EXPECT_EQ(pad_fat_text("\xF0\x9F\x97\xBA", 3), "\xF0\x9F\x97\xBA ");
}

TEST_F(PackTest, FatOrderDataOrderAndEmptyTyp) {
    write_bundle("Alps", 100, "");
    const auto staged = pack();
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->path.filename(), "Alps.img");
    EXPECT_EQ(staged->tiles_packed, 1u);
    EXPECT_EQ(staged->checked.description, "Alps");
    const auto file = roads::testing::read_file_bytes(staged->path);
    const auto fat = read_fat(file);
    std::vector<std::string> names;
    for (const auto& entry : fat)
        names.push_back(entry.name + "." + entry.type);
    // The directory is sorted by name and then type, with the header area's blank-named entry
    // first. The indexes into fat below follow this order, not the order of the data.
    EXPECT_EQ(names, (std::vector<std::string>{"        .   ", "00001234.MDR", "00001234.SRT",
                                               "12345678.LBL", "12345678.RGN", "12345678.TRE",
                                               "MAPSOURC.MPS", "STYLE   .TYP"}));
    EXPECT_EQ(fat[0].flag, 3);
    EXPECT_EQ(fat[0].size, 8192u);
    EXPECT_EQ(fat[0].blocks, std::vector<std::uint16_t>{0});
    // Data in list order: LBL, RGN, TRE, MPS, MDR, SRT; the empty TYP has no block.
    EXPECT_EQ(fat[3].blocks, std::vector<std::uint16_t>{1});
    EXPECT_EQ(fat[4].blocks, std::vector<std::uint16_t>{2});
    EXPECT_EQ(fat[5].blocks, std::vector<std::uint16_t>{3});
    EXPECT_EQ(fat[6].blocks, std::vector<std::uint16_t>{4});
    EXPECT_EQ(fat[1].blocks, std::vector<std::uint16_t>{5});
    EXPECT_EQ(fat[2].blocks, std::vector<std::uint16_t>{6});
    EXPECT_EQ(fat[7].size, 0u);
    EXPECT_TRUE(fat[7].blocks.empty());
    // One header block and six subfiles of one block each. The RGN sits in block 2 with 300 bytes,
    // and the rest of its block is filled with zeros. The 690 bytes in the log are the source
    // files alone: 200 + 300 + 100 + 50 + 40 + 0, without the MPS that is built here.
    EXPECT_EQ(file.size(), 7u * 8192);
    EXPECT_EQ(file[2 * 8192 + 299], 'r');
    EXPECT_EQ(file[2 * 8192 + 300], 0);
    EXPECT_EQ(progress_.calls.back(), (std::pair<std::string, double>{"Packing the map", 1.0}));
    EXPECT_TRUE(log_.has_line_containing("packing Alps: 1 tiles, 690 bytes from bundle"));
}

// 240 blocks fill one entry exactly, and the 241st needs a second. That entry has part 1 and size
// 0, as the first already states the full size, and its block number carries straight on from the
// last one.
TEST_F(PackTest, SubfilesOfMoreThan240BlocksTakeSeveralEntries) {
    for (const std::uint64_t blocks : {240, 241}) {
        SCOPED_TRACE(blocks);
        write_bundle("Big", blocks * 8192);
        const auto staged = pack();
        ASSERT_TRUE(staged) << staged.error();
        const auto fat = read_fat(roads::testing::read_file_bytes(staged->path));
        std::vector<FatEntry> tre;
        for (const auto& entry : fat)
            if (entry.type == "TRE") tre.push_back(entry);
        ASSERT_EQ(tre.size(), blocks == 240 ? 1u : 2u);
        EXPECT_EQ(tre[0].size, blocks * 8192);
        EXPECT_EQ(tre[0].blocks.size(), 240u);
        if (blocks == 241) {
            EXPECT_EQ(tre[1].part, 1);
            EXPECT_EQ(tre[1].size, 0u);
            EXPECT_EQ(tre[1].blocks, std::vector<std::uint16_t>{
                                         static_cast<std::uint16_t>(tre[0].blocks.back() + 1)});
        }
        remove_map_scratch_folder(*staged->scratch_folder);
    }
    // Copying reports each whole percent at most once, ending at 100.
    EXPECT_LE(progress_.calls.size(), 202u);
    EXPECT_EQ(progress_.calls.back().second, 1.0);
}

TEST_F(PackTest, NamesOfThePackedFile) {
    struct Case {
        std::string name;
        std::string file;
        std::string description;
    };
    const std::vector<Case> cases = {{"Europe.IMG", "Europe.img", "Europe.IMG"},
                                     {". . ", "Map.img", ". ."},
                                     {"Café", "Café.img", "Café"},
                                     {"地図", "地図.img", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bundle(c.name);
        const auto staged = pack();
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(staged->path.filename(), c.file);
        EXPECT_EQ(staged->checked.description, c.description);
        // A successful pack leaves its scratch folder to the caller. It is removed here so that
        // the count at the end of the test sees only what the refused pack left.
        remove_map_scratch_folder(*staged->scratch_folder);
    }
    // The resulting name gmapprom.img is one that packing refuses, with the same text as for a
    // locked map file, and before anything stays in temp_.
    write_bundle("gmapprom");
    EXPECT_EQ(pack().error(), display_map_file_problem(MapFileProblem::Locked{"gmapprom.img"}));
    EXPECT_EQ(testing::count_entries(temp_), 0u);
}

TEST_F(PackTest, ANameTooLongForTheMapIndexIsCutThere) {
    write_bundle(std::string(70'000, 'N'));
    const auto staged = pack();
    ASSERT_TRUE(staged) << staged.error();
    const auto file = roads::testing::read_file_bytes(staged->path);
    const auto fat = read_fat(file);
    const auto mps = std::ranges::find(fat, "MPS", &FatEntry::type);
    ASSERT_NE(mps, fat.end());
    // Bytes 0x61 and 0x62 add up to the power of two of the block size, so the shift turns the
    // first block number into a byte offset. Reading on from there as one span relies on the
    // blocks of a subfile being consecutive.
    const std::size_t at = std::size_t{mps->blocks.at(0)} << (file[0x61] + file[0x62]);
    EXPECT_EQ(mps_records(std::span(file).subspan(at, mps->size)).size(), 4u);
    EXPECT_EQ(staged->checked.description, std::string(50, 'N'));
    remove_map_scratch_folder(*staged->scratch_folder);
}

// A failure to create is reported with the temp folder's path and logged, while later failures
// carry the disk's own message. Either way the scratch folder has to be gone.
TEST_F(PackTest, AWriterFailingAtAnyStepLeavesNothing) {
    write_bundle("Alps");
    using Step = WriterFailure::Step;
    for (const auto& failure : std::vector<WriterFailure>{{Step::Create, 0},
                                                          {Step::Write, 0},
                                                          {Step::Write, 1},
                                                          {Step::Write, 4},
                                                          {Step::Flush, 0},
                                                          {Step::Close, 0}}) {
        SCOPED_TRACE(fmt::format("{} {}", static_cast<int>(failure.step), failure.writes_before));
        const auto failed = pack(failure);
        ASSERT_FALSE(failed);
        if (failure.step == Step::Create) {
            EXPECT_TRUE(failed.error().starts_with("Could not create " + temp_.string()));
            EXPECT_TRUE(log_.has_line_containing("maps: could not make "));
        } else {
            EXPECT_TRUE(failed.error().starts_with("the disk refused to")) << failed.error();
        }
        EXPECT_EQ(testing::count_entries(temp_), 0u);
    }
}

TEST_F(PackTest, ASourceThatChangesWhilePackingFailsTheWhole) {
    const fs::path tile = bundle_ / "P" / "12345678";
    for (const auto& [grow, in_kernel] :
         {std::pair{true, true}, {false, true}, {true, false}, {false, false}}) {
        SCOPED_TRACE(fmt::format("grow {}, in the kernel {}", grow, in_kernel));
        write_bundle("Alps");
        // LBL, copied first, takes two pieces; after the first, RGN changes size.
        write_file(tile / "12345678.LBL", std::string(6u << 20, 'l'));
        bool changed = false;
        // The hook fires on each report, and the exchange lets it act only on the first. By then
        // the sizes are planned but RGN, 300 bytes long, is not copied; it becomes 304 or 10
        // bytes. The hook refers to locals of this round, so the pack must run before the round
        // ends.
        progress_.on_report = [&] {
            if (std::exchange(changed, true)) return;
            if (grow) {
                std::ofstream(tile / "12345678.RGN", std::ios::app) << "more";
            } else {
                fs::resize_file(tile / "12345678.RGN", 10);
            }
        };
        const auto failed = pack({.copies_in_kernel = in_kernel});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(),
                  (tile / "12345678.RGN").string() +
                      " changed while the map was being packed; nothing was packed");
        EXPECT_EQ(testing::count_entries(temp_), 0u);
    }
}

TEST_F(PackTest, BundleErrorsEndPackingBeforeAnyFolderIsMade) {
    write_file(bundle_ / "Info.xml", info_xml("Empty"));
    EXPECT_EQ(pack().error(), "The map bundle has no map tiles in it.");
    EXPECT_EQ(testing::count_entries(temp_), 0u);
}

// mkgmap reads IMG containers as input; it exits 0 even when it fails.
bool mkgmap_takes(const fs::path& img, const fs::path& out) {
    fs::create_directories(out);
    const fs::path log = out / "mkgmap.log";
    roads::testing::run_program(
        {"mkgmap", "--gmapsupp", "--output-dir=" + out.string(), img.string()}, log);
    std::ifstream in(log);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::error_code error;
    // The log line and a non-empty output are both needed, as the exit code says nothing. For a
    // missing file file_size returns the largest value, which passes the comparison, so error is
    // tested too, after the call has set it.
    return text.find("Number of ExitExceptions: 0") != std::string::npos &&
           fs::file_size(out / "gmapsupp.img", error) > 0 && !error;
}

TEST_F(PackTest, RealBundlePacksIntoAContainerOthersRead) {
    const auto& map = testing::real_bundle_map();
    ASSERT_TRUE(map) << map.error();
    const auto staged =
        pack_map_bundle(map->bundle, "grid.gmap", progress_, testing::test_scratch_place(temp_));
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->path.filename(), "Tarnwick Café.img");
    EXPECT_EQ(staged->checked.description, "Tarnwick Café");
    EXPECT_EQ(check_map_file(staged->path), staged->checked);
    EXPECT_EQ(staged->tiles_packed, map->tile_imgs.size());

    // Every subfile byte for byte.
    const auto info = read_map_bundle_info(map->bundle);
    ASSERT_TRUE(info);
    const auto container = roads::open_img_container(staged->path);
    ASSERT_TRUE(container) << container.error().text();
    std::vector<std::pair<std::string, fs::path>> expected;
    for (const auto& tile : info->tiles)
        for (const auto& file : tile.files)
            expected.emplace_back(tile.number_text + file.extension().string(), file);
    expected.emplace_back("00004321.MDR", *info->mdr);
    expected.emplace_back("00004321.SRT", *info->srt);
    expected.emplace_back("GRID.TYP", *info->typ);
    for (const auto& [key, file] : expected) {
        SCOPED_TRACE(key);
        const auto dot = key.find('.');
        const auto bytes =
            roads::read_img_subfile(*container, key.substr(0, dot), key.substr(dot + 1));
        ASSERT_TRUE(bytes && *bytes);
        EXPECT_EQ(**bytes, roads::testing::read_file_bytes(file));
    }
    // Besides them: the MPS subfile and the header area's own entry.
    EXPECT_EQ(container->directory.size(), expected.size() + 2);

    // The same routes as on the bundle folder.
    auto from_bundle = roads::open_map_for_routing(map->bundle);
    auto from_packed = roads::open_map_for_routing(staged->path);
    ASSERT_TRUE(from_bundle && from_packed);
    // Junctions of the 42 x 42 grid are nodes 1 to 1764.
    int found = 0;
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{
             {1, 1764}, {43, 1500}, {200, 900}, {42, 1723}, {800, 1000}}) {
        const auto& a = map->osm.node(from);
        const auto& b = map->osm.node(to);
        SCOPED_TRACE(fmt::format("{} to {}", a.id, b.id));
        const auto one =
            roads::route_between(*from_bundle, a.latitude, a.longitude, b.latitude, b.longitude);
        const auto two =
            roads::route_between(*from_packed, a.latitude, a.longitude, b.latitude, b.longitude);
        // Both maps may fail to find a route, but only together. The count at the end requires at
        // least three of the five pairs to succeed, so the comparison cannot pass with nothing
        // compared.
        ASSERT_EQ(one.has_value(), two.has_value());
        if (one) {
            ++found;
            EXPECT_EQ(one->points, two->points);
            EXPECT_EQ(one->length, two->length);
        }
    }

    EXPECT_GE(found, 3);

    EXPECT_TRUE(mkgmap_takes(staged->path, folder_ / "mkgmap-whole"));
    // The peer does see a container cut short.
    auto cut = roads::testing::read_file_bytes(staged->path);
    // Half a container must be turned down, which shows that the check with mkgmap is able to fail
    // and that its yes to the whole file means something.
    cut.resize(cut.size() / 2);
    const fs::path cut_path = write_file(folder_ / "cut.img", cut);
    EXPECT_FALSE(mkgmap_takes(cut_path, folder_ / "mkgmap-cut"));
}

// Both wrappers pass the fraction on unchanged and alter only the title: one puts a fixed text in
// place of what it was given, the other appends to it.
TEST(ProgressReporters, TitlesAreReplacedOrSuffixed) {
    RecordedProgress recorded;
    backing_up_progress(recorded)->report("Sending", 0.5);
    suffixed_progress(recorded, " (2 of 3)")->report("Sending the map", 0.25);
    EXPECT_EQ(recorded.calls,
              (std::vector<std::pair<std::string, double>>{{"Backing up the map", 0.5},
                                                           {"Sending the map (2 of 3)", 0.25}}));
}

}  // namespace
}  // namespace tarnwick::core
