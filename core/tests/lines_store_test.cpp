/*
 * Checks how lines files and fix counts are named, written and read back, and what is left on disk
 * and in the log when a step fails. Each test that touches the disk builds its own LinesStore in a
 * temporary folder, so no files pass from one to the next. The log is the shared state: tests look
 * at its last line, its growth or its being empty, so an extra message from the store can fail
 * them.
 */
#include "core/lines_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using store_testing::log_texts;

// A namespace-scope initialiser, so the call is made before the tests run and what they log can be
// found in log_texts().
const bool lines_store_in_utc = store_testing::use_utc_and_keep_log();

TEST(LinesStore, FileNamesComeFromTheCleanedRouteName) {
    // The slash and the colon each become "_" while the space stays; a name that is blank or empty
    // falls back to "Route".
    EXPECT_EQ(stored_line_file_name("A/B: C"), "A_B_ C.json");
    EXPECT_EQ(strays_file_name("A/B: C"), "A_B_ C.strays.json");
    EXPECT_EQ(stored_line_file_name("   "), "Route.json");
    EXPECT_EQ(strays_file_name(""), "Route.strays.json");
    EXPECT_EQ(line_file_stem("Col de l'Iseran"), "Col de l'Iseran");
}

TEST(LinesStore, RouteNamesInManyBytesGiveFilesThatCanBeWritten) {
    TemporaryFolder folder;
    const LinesStore store{folder.path() / "Lines", folder.path() / "fixCounts.json"};
    std::string emoji;
    std::string han;
    // Eighty emoji take 320 bytes in UTF-8, beyond the 255 many file systems allow for a name, so
    // they have to be shortened. Eighty Han characters take 240, and still fit with ".json" (245)
    // or ".strays.json" (252).
    for (int i = 0; i < 80; ++i) {
        emoji += "\U0001F600";
        han += "\u5C71";
    }
    for (const std::string& name : {emoji, han}) {
        for (const std::string& file : {stored_line_file_name(name), strays_file_name(name)}) {
            SCOPED_TRACE(file);
            // Shortening may not go below 200 bytes, which is 50 whole emoji, so long names that
            // differ early keep different files.
            EXPECT_TRUE(file.starts_with(name.substr(0, 200)));
            ASSERT_TRUE(write_lines_file(store, file, "[]").has_value());
            EXPECT_EQ(read_lines_file(store, file), "[]");
        }
    }
    // Names that fitted before keep their file.
    EXPECT_EQ(stored_line_file_name(han), han + ".json");
    EXPECT_TRUE(log_texts().empty());
}

TEST(LinesStore, SideFilesAreWrittenThroughATemporaryNameAndReadBack) {
    TemporaryFolder folder;
    const LinesStore store{folder.path() / "Lines", folder.path() / "fixCounts.json"};
    // A missing file reads as nothing, and the empty log below shows that neither this nor a name
    // leading out of the folder is reported.
    EXPECT_FALSE(read_lines_file(store, "Route.json"));
    ASSERT_TRUE(write_lines_file(store, "Route.strays.json", "[]").has_value());
    EXPECT_EQ(read_lines_file(store, "Route.strays.json"), "[]");
    EXPECT_FALSE(write_lines_file(store, "../Route.json", "[]").has_value());
    EXPECT_FALSE(read_lines_file(store, "../fixCounts.json"));
    EXPECT_TRUE(log_texts().empty());

    // A failed step leaves the old file and no temporary one, and the log names the file that
    // failed: the temporary one while it is written, the target when it takes the name.
    const fs::path temporary = part_sibling(store.lines_folder / "Route.strays.json");
    const struct {
        detail::AtomicWriteStep step;
        fs::path named;
    } failures[] = {{detail::AtomicWriteStep::Open, temporary},
                    {detail::AtomicWriteStep::Write, temporary},
                    {detail::AtomicWriteStep::Sync, temporary},
                    {detail::AtomicWriteStep::Rename, store.lines_folder / "Route.strays.json"}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(static_cast<int>(failure.step));
        // Counted anew for every failure, because the log keeps growing through the loop and each
        // failed write must add exactly one line.
        const std::size_t logged = log_texts().size();
        detail::fail_atomic_writes_at(failure.step);
        EXPECT_FALSE(write_lines_file(store, "Route.strays.json", "[[1,2]]").has_value());
        // Lifted at once, since the setting outlasts the call and would make later writes fail as
        // well.
        detail::fail_atomic_writes_at(std::nullopt);
        EXPECT_EQ(read_lines_file(store, "Route.strays.json"), "[]");
        EXPECT_FALSE(fs::exists(temporary));
        ASSERT_EQ(log_texts().size(), logged + 1);
        EXPECT_EQ(log_texts().back(),
                  fmt::format("lines: could not write {}: {}", failure.named.string(),
                              std::make_error_code(std::errc::io_error).message()));
    }
}

TEST(LinesStore, FixCountsReadAndWriteAsOneObjectACountALine) {
    TemporaryFolder folder;
    const LinesStore store{folder.path() / "Lines", folder.path() / "fixCounts.json"};
    EXPECT_TRUE(read_fix_counts(store).empty());
    write_fix_counts(store, {});
    EXPECT_EQ(read_file(store.fix_counts_file), "{}");
    write_fix_counts(store, {{"Alps \"1\"", 2}, {"B", 7}});
    EXPECT_EQ(read_file(store.fix_counts_file), "{\n  \"Alps \\\"1\\\"\": 2,\n  \"B\": 7\n}");
    EXPECT_EQ(store_testing::json_peer_complaint(store.fix_counts_file), "");
    EXPECT_EQ(read_fix_counts(store), (FixCounts{{"Alps \"1\"", 2}, {"B", 7}}));

    // In turn an array instead of an object, a fraction, an empty text and a count given as a
    // string: none yields a count.
    for (const std::string bad : {"[1]", R"({"a":1.5})", "", R"({"a":"1"})"}) {
        SCOPED_TRACE(bad);
        write_file(store.fix_counts_file, bad);
        EXPECT_TRUE(read_fix_counts(store).empty());
    }
    EXPECT_TRUE(log_texts().back().ends_with("; the fix counts start again from none"));

    // A count that does not read costs only itself, and is written back as it stood; a route
    // counted again reads its last count, as JSON readers read it (a save never writes a key
    // twice). A text that does not parse (here cut) is kept whole in a copy before it is written
    // over with JSON.
    const std::string cut = R"({"a":1.5,"b":2,"b":3,"c":4)";
    write_file(store.fix_counts_file, cut);
    FixCountsLeftOut left_out;
    EXPECT_EQ(read_fix_counts(store, &left_out), (FixCounts{{"b", 3}, {"c", 4}}));
    const KeptBytes& kept = left_out.kept;
    EXPECT_TRUE(kept.not_json);
    // Asserted, not expected, because the next line dereferences the copy.
    ASSERT_TRUE(kept.copy);
    EXPECT_EQ(read_file(kept.copy->copy), cut);
    // The map given is the full set of counts, so "c" goes. "a" returns after the counted routes
    // with its own spacing, although the caller passes nothing about it.
    write_fix_counts(store, {{"b", 5}});
    EXPECT_EQ(read_file(store.fix_counts_file), "{\n  \"b\": 5,\n  \"a\":1.5\n}");
    EXPECT_EQ(read_fix_counts(store), (FixCounts{{"b", 5}}));
    // The file is valid JSON by now, so this second write shows that "a" is carried over again,
    // neither lost nor doubled, and that the copy of the cut text stays untouched.
    write_fix_counts(store, {{"b", 6}});
    EXPECT_EQ(read_file(store.fix_counts_file), "{\n  \"b\": 6,\n  \"a\":1.5\n}");
    EXPECT_EQ(read_file(kept.copy->copy), cut);
}

// A file that cannot be read may hold counts the program could not load.
TEST(LinesStore, FixCountsThatCannotBeReadAreNotWrittenOver) {
    TemporaryFolder folder;
    const LinesStore store{folder.path() / "Lines", folder.path() / "fixCounts.json"};
    // The error expected below is the one for too many symbolic links, so the path is a link that
    // cannot be resolved. Unlike permission bits, that stops root too.
    store_testing::make_unreadable(store.fix_counts_file);
    EXPECT_TRUE(read_fix_counts(store).empty());
    write_fix_counts(store, {{"Alps", 1}});
    // Renaming a new file onto this path would have replaced the link with a regular file, so a
    // link still standing here proves nothing was written.
    EXPECT_TRUE(fs::is_symlink(store.fix_counts_file));
    EXPECT_EQ(
        log_texts().back(),
        fmt::format("lines: {} could not be read, so it is not written over: {}",
                    store.fix_counts_file.string(),
                    std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
}

TEST(LinesStore, PointsBecomeNumberPairsAndBack) {
    // Only entries of exactly two numbers become points: {1} and {2, 3, 4} are dropped, and the
    // others keep their order. Turning the points back therefore gives two pairs, not the four
    // that went in.
    const std::vector<std::vector<double>> pairs = {{48.1, 11.5}, {1}, {2, 3, 4}, {47.0, 10.0}};
    const auto points = points_from_number_pairs(pairs);
    EXPECT_EQ(points, (std::vector<Position>{{48.1, 11.5}, {47.0, 10.0}}));
    EXPECT_EQ(points_to_number_pairs(points),
              (std::vector<std::vector<double>>{{48.1, 11.5}, {47.0, 10.0}}));
}

}  // namespace
}  // namespace tarnwick::core
