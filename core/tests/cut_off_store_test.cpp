/*
 * Drives a store that keeps a list in memory and mirrors it to a JSON file. One test runs a chain
 * of changes five times, first with writes working and then with the atomic write failing at a
 * different step per round, and compares memory, file and error text. The other opens files that
 * are missing, malformed or unreadable and checks that adding leaves the latter two as they were.
 * Write failures are set through a switch outside the store, so it must be cleared before a write
 * that should succeed.
 */
#include "core/cut_off_store.hpp"

#include <functional>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using detail::AtomicWriteStep;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;

// The constant exists for its initialiser: the call runs while the program starts, before any test
// opens a store.
const bool cut_off_store_keeps_log = store_testing::use_utc_and_keep_log();

// Entries built from the same arguments compare equal, and another route changes the file names
// too: "Route A" gives "Route A 20260714-1220.gpx" and the old path "GPX/Route A.gpx".
CutOffReplacement cut_off_entry(std::string route,
                                std::optional<std::string> unit_id = "3345678901") {
    CutOffReplacement made;
    made.gps = {std::move(unit_id), "nüvi 2597", {{"65537", "Internal Storage", 8'000'000'000}}};
    made.route = route;
    made.new_files = {route + " 20260714-1220.gpx", route + " track 20260714-1220.gpx"};
    made.old_files = {{"GPX/" + route + ".gpx", "65537", route + " 20260714-1020.gpx", 2048}};
    return made;
}

// What the file on disk holds, as the next start reads it.
CutOffReplacementsFile cut_off_file_on_disk(const fs::path& file) {
    auto read = cut_off_replacements_from_json_text(read_file(file));
    // A fatal assertion cannot leave a function that returns a value, so a bad file is reported
    // here and an empty one is handed back.
    EXPECT_TRUE(read) << read_file(file);
    return read ? std::move(*read) : CutOffReplacementsFile{};
}

// Every change is on disk when it answers, the entries that did not read kept beside it; a change
// that cannot be written says why, stays in memory, and goes to disk with the next that can.
TEST(CutOffStore, EveryChangeIsOnDiskWhenItAnswersOrSaysWhyNot) {
    TemporaryFolder temp;
    const fs::path file = temp.path() / "Roaming" / "cutOffReplacements.json";
    // Its route is a number instead of text, so it is set aside as left out and must survive later
    // writes.
    const LeftOutElement odd{R"({"gps":{"name":"x","storages":[]},"route":7})", {}};
    fs::create_directories(file.parent_path());
    write_file(file, cut_off_replacements_to_json_text({}, {odd}, {}));
    CutOffStore store = CutOffStore::open(file);
    ASSERT_EQ(store.left_out().size(), 1u);

    const CutOffReplacement a = cut_off_entry("Route A");
    const CutOffReplacement b = cut_off_entry("Route B", std::nullopt);
    CutOffReplacement a_narrowed = a;
    // One changed field makes this a different entry, so after the replace a remove of the
    // original finds nothing.
    a_narrowed.old_files.front().size = 0;
    struct Step {
        const char* name;
        std::function<std::expected<void, std::string>(CutOffStore&)> change;
        std::vector<CutOffReplacement> after;
    };
    // The steps build on one another, with the whole expected list beside each. The last leaves
    // the list empty, so the next round starts from the same state as the first.
    const Step steps[] = {
        {"add A", [&](CutOffStore& s) { return s.add(a); }, {a}},
        {"add B", [&](CutOffStore& s) { return s.add(b); }, {a, b}},
        {"replace A", [&](CutOffStore& s) { return s.replace(a, a_narrowed); }, {a_narrowed, b}},
        {"remove one not there", [&](CutOffStore& s) { return s.remove(a); }, {a_narrowed, b}},
        {"remove B", [&](CutOffStore& s) { return s.remove(b); }, {a_narrowed}},
        {"remove A", [&](CutOffStore& s) { return s.remove(a_narrowed); }, {}},
    };
    for (const std::optional<AtomicWriteStep> failing :
         {std::optional<AtomicWriteStep>(), std::optional(AtomicWriteStep::Open),
          std::optional(AtomicWriteStep::Write), std::optional(AtomicWriteStep::Sync),
          std::optional(AtomicWriteStep::Rename)}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(
                fmt::format("{}, write failing at {}", step.name, failing ? int(*failing) : -1));
            const std::string before = read_file(file);
            // The failure is on just for the change itself; left on, it would also stop the
            // catch-up writes further down.
            detail::fail_atomic_writes_at(failing);
            const auto changed = step.change(store);
            detail::fail_atomic_writes_at(std::nullopt);
            EXPECT_EQ(store.entries(), step.after);
            // Removing an absent entry can succeed even with a failure set, as nothing has to be
            // written; the file must then still match.
            if (!failing || changed) {
                EXPECT_TRUE(changed) << changed.error();
                EXPECT_TRUE(store.on_disk());
                EXPECT_EQ(cut_off_file_on_disk(file).entries, step.after);
                EXPECT_EQ(cut_off_file_on_disk(file).left_out, std::vector<LeftOutElement>{odd});
                continue;
            }
            EXPECT_EQ(changed.error(),
                      fmt::format("{} could not be written: {}", file.string(),
                                  std::make_error_code(std::errc::io_error).message()));
            EXPECT_EQ(store.on_disk().error(), changed.error());
            EXPECT_EQ(read_file(file), before);
            // The next change that can be written takes this one to disk too.
            const CutOffReplacement extra = cut_off_entry("Route C");
            // Adding writes the pending change along with the new entry. Removing the extra entry
            // again puts memory and file back to what the next step expects.
            ASSERT_TRUE(store.add(extra));
            EXPECT_TRUE(store.on_disk());
            ASSERT_TRUE(store.remove(extra));
            EXPECT_EQ(cut_off_file_on_disk(file).entries, step.after);
        }
    }
}

// A file that cannot be read, or holds no list, is never written over: each change says so, and
// the list lasts until Tarnwick closes. A missing file stays missing until there is something
// to keep.
TEST(CutOffStore, AFileThatCannotBeReadIsNeverWrittenOver) {
    TemporaryFolder temp;
    const CutOffReplacement a = cut_off_entry("Route A");

    const fs::path missing = temp.path() / "none" / "cutOffReplacements.json";
    CutOffStore fresh = CutOffStore::open(missing);
    EXPECT_TRUE(fresh.remove(a));
    EXPECT_FALSE(fs::exists(missing));
    // The folder "none" does not exist yet either, so this add has to create it before the file.
    ASSERT_TRUE(fresh.add(a));
    EXPECT_EQ(cut_off_file_on_disk(missing).entries, std::vector<CutOffReplacement>{a});

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"no list", [](const fs::path& path) { write_file(path, R"({"version":1})"); }},
        {"no JSON", [](const fs::path& path) { write_file(path, "route: R1\n"); }},
        {"cannot be read", store_testing::make_unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = temp.path() / c.name / "cutOffReplacements.json";
        fs::create_directories(file.parent_path());
        c.make(file);
        const auto before = fs::symlink_status(file).type();
        const bool plain = before == fs::file_type::regular;
        // make_unreadable may leave something other than a regular file, whose text cannot be read
        // back; then the type alone is compared.
        const std::string text = plain ? read_file(file) : "";
        CutOffStore store = CutOffStore::open(file);
        ASSERT_TRUE(store.not_kept());
        EXPECT_NE(store.not_kept()->find(file.string()), std::string::npos) << *store.not_kept();
        const auto added = store.add(a);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), *store.not_kept());
        EXPECT_EQ(store.entries(), std::vector<CutOffReplacement>{a});
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        if (plain) {
            EXPECT_EQ(read_file(file), text);
        }
    }
}

}  // namespace
}  // namespace tarnwick::core
