/*
 * Checks that a map packed in a zip is found, written to a scratch folder and recognised as a map,
 * and that a failed unpacking leaves nothing behind. The fixture writes one valid map and one file
 * of junk, python_zip packs them as a test's script says, and unpack runs the code under test with
 * temp_ as the parent of the scratch folder. The tests without the fixture take the helpers alone:
 * entry names, map file names and the making and removing of scratch folders.
 */
#include "core/map_zip.hpp"

#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/map_fixtures.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::WriterFailure;

// Python's zipfile: sys.argv[1] is the zip, sys.argv[2] a Garmin map, sys.argv[3] not one.
constexpr std::string_view zip_preamble =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
    "m = open(sys.argv[2], 'rb').read()\n"
    "junk = open(sys.argv[3], 'rb').read()\n"
    "def patch(old, new):\n"
    "    d = open(sys.argv[1], 'rb').read()\n"
    "    open(sys.argv[1], 'wb').write(d.replace(old, new))\n";

// Members are initialised in the order they are declared, so folder_ must stay first: the paths
// after it are built from it. temp_ is just a path until SetUp makes the folder.
class MapZipTest : public ::testing::Test {
  protected:
    fs::path folder_ = roads::testing::scratch_folder("map-zip");
    fs::path temp_ = folder_ / "temp";
    fs::path map_ = testing::write_file(folder_ / "source.img",
                                        testing::make_garmin_img({}, 0, "Zipped Roads"));
    fs::path junk_ = testing::write_file(folder_ / "junk.bin", std::string(3000, 'j'));
    LogCapture log_;

    void SetUp() override { fs::create_directories(temp_); }

    // The body runs after the preamble, so it can use z, m, junk and patch. It must close z
    // itself, and before any patch, because zipfile writes the archive's directory on closing. The
    // old file is removed first, so a script that fails cannot leave the previous case's archive
    // to be tested.
    fs::path python_zip(std::string_view name, std::string_view body) {
        const fs::path zip = folder_ / name;
        fs::remove(zip);
        testing::run_python(std::string(zip_preamble) + std::string(body),
                            {zip.string(), map_.string(), junk_.string()});
        return zip;
    }

    StagedMapOutcome unpack(const fs::path& zip, WriterFailure failure = {}) {
        return unpack_map_zip("Unpacking the map", zip,
                              testing::test_scratch_place(temp_, failure));
    }
};

TEST_F(MapZipTest, TheMapInsideIsChosenWrittenAndChecked) {
    struct Case {
        std::string body;
        std::string written;
    };
    // The __MACOSX entry holds junk under an .img name, so choosing it would fail the check. The
    // bare '.img' holds a valid map and is still passed over for the entry after it. The written
    // name is the last piece of the path with a lower-case ending: 'maps/Europe.IMG' becomes
    // Europe.img.
    const std::vector<Case> cases = {
        {"z.writestr('__MACOSX/._Topo.img', junk)\nz.writestr('Topo.img', m)\nz.close()",
         "Topo.img"},
        {"z.writestr('maps/Europe.IMG', m, zipfile.ZIP_STORED)\nz.close()", "Europe.img"},
        {"z.writestr('area.kmz', junk)\nz.writestr('city.img', m)\nz.close()", "city.img"},
        {"z.writestr('.img', m)\nz.writestr('Roads.Img ', m)\nz.close()", "Roads.img"},
        {"z.writestr('a\\\\b\\\\Back.img', m)\nz.close()", "Back.img"},
        // Code page 437 names: 0x81 is ü.
        {"z.writestr('MXnchen.img', m)\nz.close()\npatch(b'MXnchen.img', b'M\\x81nchen.img')",
         "München.img"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const fs::path zip = python_zip("MAP.ZIP", c.body);
        const auto zip_bytes = roads::testing::read_file_bytes(zip);
        const auto staged = unpack(zip);
        // The error is streamed only when the assertion fails, so a successful result is never
        // asked for an error it does not hold.
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(staged->path.filename(), c.written);
        EXPECT_EQ(staged->checked,
                  (CheckedMapFile{c.written, "Zipped Roads", fs::file_size(map_)}));
        ASSERT_TRUE(staged->scratch_folder);
        EXPECT_EQ(staged->path.parent_path(), *staged->scratch_folder);
        EXPECT_EQ(staged->scratch_folder->parent_path(), temp_);
        EXPECT_EQ(roads::testing::read_file_bytes(staged->path),
                  roads::testing::read_file_bytes(map_));
        EXPECT_EQ(fs::status(*staged->scratch_folder).permissions(), fs::perms::owner_all);
        EXPECT_EQ(roads::testing::read_file_bytes(zip), zip_bytes);
        remove_map_scratch_folder(*staged->scratch_folder);
    }
    // Mac metadata is skipped without a log line, unlike the climbing entry in the next test.
    EXPECT_FALSE(log_.has_line_containing("__MACOSX"));
}

TEST_F(MapZipTest, FailuresSayWhyAndLeaveNoScratchFolder) {
    struct Case {
        std::string label;
        std::string body;
        std::string text;
    };
    // 'damaged' stores the map uncompressed so that patch can find its bytes in the archive, then
    // flips the lowest bit of byte 700, and the checksum no longer fits. The two size cases change
    // file_size before closing, so the archive declares 5,000,000,000 bytes for a small map, or
    // len(m) for an entry with 3,000,000 zero bytes more. In 'picture first' the kmz gives the
    // message, though a gmapprom.img follows.
    const std::vector<Case> cases = {
        {"climbing", "z.writestr('../evil.img', m)\nz.close()",
         "There is no .img map file inside x.zip."},
        {"picture first", "z.writestr('area.kmz', junk)\nz.writestr('gmapprom.img', m)\nz.close()",
         display_map_file_problem(MapFileProblem::PictureMap{"area.kmz"})},
        {"gps own", "z.writestr('sub/gmapprom.img', m)\nz.close()",
         display_map_file_problem(MapFileProblem::Locked{"gmapprom.img"})},
        {"readme and folder", "z.writestr('readme.txt', junk)\nz.writestr('maps/', b'')\nz.close()",
         "There is no .img map file inside x.zip."},
        {"bundle",
         "z.writestr('Alps.gmap/Info.xml', '<MapProduct/>')\n"
         "z.writestr('Alps.gmap/P/00000001/00000001.TRE', m)\nz.close()",
         "There is no .img map file inside x.zip."},
        {"not a container", "z.writestr('plain.img', junk)\nz.close()",
         display_map_file_problem(MapFileProblem::NotContainer{})},
        {"declared past 4 GB",
         "z.writestr('Big.img', m, zipfile.ZIP_STORED)\nz.filelist[0].file_size = 5000000000\n"
         "z.close()",
         "Big.img inside x.zip is bigger than any Garmin map file (4 GB)."},
        {"damaged",
         "z.writestr('Bad.img', m, zipfile.ZIP_STORED)\nz.close()\n"
         "patch(m, m[:700] + bytes([m[700] ^ 1]) + m[701:])",
         "invalid Zip archive: invalid checksum"},
        {"inflates past its size",
         "z.writestr('Bomb.img', m + bytes(3000000))\nz.filelist[0].file_size = len(m)\nz.close()",
         "invalid Zip archive: the entry holds more data than it declares"},
        {"not a zip", "z.close()\nopen(sys.argv[1], 'wb').write(junk)",
         "invalid Zip archive: Not a zip archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto failed = unpack(python_zip("x.zip", c.body));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.text);
        EXPECT_EQ(testing::count_entries(temp_), 0u);
    }
    EXPECT_TRUE(
        log_.has_line_containing("map: x.zip has an entry ../evil.img that climbs out of the zip"));
}

TEST_F(MapZipTest, InfoZipArchives) {
    const fs::path tree = folder_ / "tree";
    fs::create_directories(tree / "a" / "b");
    fs::copy_file(map_, tree / "a" / "b" / "Deep.img");
    testing::write_file(tree / "a" / "notes.txt", "notes");
    // Changing into tree first makes the entry names start at a/ instead of holding the full path.
    // The folders and notes.txt are packed too, so the map has to be found among them.
    const auto zip = [&](std::string_view name, std::vector<std::string> options) {
        const fs::path out = folder_ / name;
        std::vector<std::string> command = {
            "sh", "-c",
            fmt::format("cd '{}' && zip -q -r {} '{}' a", tree.string(), fmt::join(options, " "),
                        out.string())};
        EXPECT_EQ(roads::testing::run_program(command, folder_ / "zip.log"), 0);
        return out;
    };
    for (const auto& options : {std::vector<std::string>{"-0"}, std::vector<std::string>{"-9"}}) {
        SCOPED_TRACE(options.front());
        const auto staged = unpack(zip("tree" + options.front() + ".zip", options));
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(staged->path.filename(), "Deep.img");
    }
    const auto locked = unpack(zip("locked.zip", {"-P", "secret"}));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "unsupported Zip archive: Password required to decrypt file");
    // The two are the folders of the successful runs above, which were not removed; the locked zip
    // added none.
    EXPECT_EQ(testing::count_entries(temp_), 2u);
}

TEST_F(MapZipTest, AnImgFileIsCheckedWhereItLies) {
    const auto before = roads::testing::read_file_bytes(map_);
    const auto staged = unpack(map_);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->path, map_);
    // No scratch folder means there is nothing to remove: the path is the file that was passed in,
    // not a temporary copy.
    EXPECT_FALSE(staged->scratch_folder);
    EXPECT_EQ(roads::testing::read_file_bytes(map_), before);
    EXPECT_EQ(unpack(junk_).error(), display_map_file_problem(MapFileProblem::NotImg{}));
    EXPECT_EQ(testing::count_entries(temp_), 0u);
    EXPECT_EQ(unpack(folder_ / "gone.zip").error(),
              std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST_F(MapZipTest, AWriterFailingAtAnyStepLeavesNothing) {
    const fs::path zip = python_zip("w.zip", "z.writestr('W.img', m)\nz.close()");
    for (const auto step :
         {WriterFailure::Step::Create, WriterFailure::Step::Write, WriterFailure::Step::Close}) {
        SCOPED_TRACE(static_cast<int>(step));
        const auto failed = unpack(zip, {step, 0});
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("the disk refused to")) << failed.error();
        EXPECT_EQ(testing::count_entries(temp_), 0u);
    }
}

TEST_F(MapZipTest, CopyingStopsAtTheLimitWhateverTheEntryDeclares) {
    // An entry that never ends, as a bomb that inflates past its declared size would.
    const auto endless =
        [](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
        // The source fills whatever span it gets and never reports an end, so only the limit can
        // stop the copying.
        std::fill(into.begin(), into.end(), 0);
        return into.size();
    };
    const auto writer = make_system_map_file_writer();
    // The limit is 5000 bytes here, which spares the test from writing 4 GB; the message names 4
    // GB all the same.
    const auto failed =
        detail::write_zip_entry_within(folder_, endless, "dir/Bomb.img", "b.zip", *writer, 5000);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Bomb.img inside b.zip is bigger than any Garmin map file (4 GB).");
    // Exactly the limit was written, and the helper leaves its partial file in place, so clearing
    // it away is up to the caller.
    EXPECT_EQ(fs::file_size(folder_ / "Bomb.img"), 5000u);
}

TEST(ArchiveEntryFileName, LastPieceUnlessItClimbs) {
    // Both slashes separate pieces, and spaces around a piece are dropped, so ' .. ' is a climb.
    // One such piece refuses the whole name, even 'a/ .. /b.img', which would end up inside the
    // folder. '..hidden.img' is kept, because it is not exactly two dots.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Topo.img", "Topo.img"},        {"a/b\\c.img", "c.img"}, {" x / Roads.Img ", "Roads.Img"},
        {"maps/", std::nullopt},         {"a/./", std::nullopt},  {"a/ .. /b.img", std::nullopt},
        {"..\\b.img", std::nullopt},     {"a/..", std::nullopt},  {".", std::nullopt},
        {"..hidden.img", "..hidden.img"}};
    for (const auto& [name, file_name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(archive_entry_file_name(name), file_name);
    }
}

TEST(SafeMapFileName, CleanedAndEndingInImg) {
    // One .img ending is replaced, so 'Alps.img.img' keeps its inner one. A name with nothing left
    // after cleaning, such as '. . .', falls back to Map.img.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" Alps.IMG ", "Alps.img"}, {"Alps.img.img", "Alps.img.img"},
        {". . .", "Map.img"},       {"", "Map.img"},
        {"a/b:c", "a_b_c.img"},     {"Trail. ", "Trail.img"}};
    // 80 characters of four bytes: room is left for ".img" and the GPS's part file.
    std::string han;
    for (int i = 0; i < 80; ++i)
        han += "\U00020000";
    // The 80 characters are 320 bytes. The result keeps 59 * 4 = 236 bytes and adds 4 for '.img',
    // 240 in all. The cut falls between characters, so the name stays valid UTF-8.
    EXPECT_EQ(safe_map_file_name(han), han.substr(0, 59 * 4) + ".img");
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(safe_map_file_name(name), safe);
    }
}

TEST(MapScratchFolder, ANameThatExistsIsNeverUsed) {
    LogCapture log;
    const fs::path folder = roads::testing::scratch_folder("scratch-names");
    const fs::path victim = folder / "victim";
    fs::create_directories(victim);
    const fs::path temp = folder / "temp";
    fs::create_directories(temp);
    auto place = testing::test_scratch_place(temp);
    const fs::path planted = map_scratch_folder_path(place);  // takes the clock's first tick
    EXPECT_EQ(planted.filename(), "tarnwick-map-1700000000000000001");
    // The clock's next name, ending in 2, is taken by a link to victim. Making the folder has to
    // go on to the name ending in 3; accepting the link would put the map's files into victim.
    fs::create_directory_symlink(victim,
                                 planted.parent_path() / "tarnwick-map-1700000000000000002");
    const auto made = make_map_scratch_folder(place);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->filename(), "tarnwick-map-1700000000000000003");
    EXPECT_EQ(testing::count_entries(victim), 0u);

    // A clock that stands still offers the same taken name each time, so the attempts have to end
    // with an error instead of going on forever.
    place.now_nanoseconds = [] { return std::int64_t{42}; };
    fs::create_directories(temp / "tarnwick-map-42");
    EXPECT_EQ(make_map_scratch_folder(place).error(),
              std::make_error_code(std::errc::file_exists).message());
    // A negative time would put a minus sign into the name; it is held at 0.
    place.now_nanoseconds = [] { return std::int64_t{-5}; };
    EXPECT_EQ(map_scratch_folder_path(place).filename(), "tarnwick-map-0");

    // Files in it are made new: a name taken by a file or a planted link is refused.
    const fs::path target = testing::write_file(victim / "target", "mine");
    fs::create_symlink(target, *made / "planted.img");
    for (const char* name : {"planted.img", "planted.img/../x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(make_system_map_file_writer()->create(*made / name));
    }
    EXPECT_EQ(roads::testing::read_file_bytes(target),
              std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
    testing::write_file(*made / "inner" / "x.img", "x");
    remove_map_scratch_folder(*made);
    EXPECT_FALSE(fs::exists(*made));
    remove_map_scratch_folder(folder / "never-made");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tarnwick::core
