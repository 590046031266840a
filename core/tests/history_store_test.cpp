#include "core/history_store.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/record_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using record_testing::with;
using store_testing::log_texts;
using store_testing::recorded_gpx;
using store_testing::RecordedTrack;

const bool history_store_in_utc = store_testing::use_utc_and_keep_log();

using gpx_testing::at;

RecordedTrack track_at(std::string start, double lat = 48.0) {
    RecordedTrack track;
    track.start = std::move(start);
    track.lat = lat;
    return track;
}

// Three recorded tracks of one GPS, one a day, each in "{day}.gpx".
Index three_recorded_tracks() {
    Index index;
    index.version = 1;
    for (const char* start :
         {"2024-05-03T10:00:00Z", "2024-05-02T10:00:00Z", "2024-05-01T10:00:00Z"}) {
        index.entries.push_back(*history_entry_from_gpx(recorded_gpx(track_at(start)), "GPS",
                                                        at("2024-06-01T00:00:00Z")));
        index.entries.back().file = std::string(start, 10) + ".gpx";
    }
    return index;
}

TEST(HistoryIndex, TrackFilesOfTheFolderAreAdoptedNewestFirst) {
    TemporaryFolder folder;
    write_file(folder.path() / "b.gpx", recorded_gpx(track_at("2024-05-02T10:00:00Z")));
    write_file(folder.path() / "a.GPX", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    write_file(folder.path() / "c.gpx", recorded_gpx(track_at("2024-05-03T10:00:00Z")));
    // The same recording twice: only the first by name.
    write_file(folder.path() / "d.gpx", recorded_gpx(track_at("2024-05-03T10:00:00Z")));
    write_file(folder.path() / ".hidden.gpx", recorded_gpx(track_at("2024-05-04T10:00:00Z")));
    RecordedTrack split = track_at("2024-05-05T10:00:00Z");
    split.gap_after = 5;
    split.gap = 10801;
    write_file(folder.path() / "e split.gpx", recorded_gpx(split));
    split.gap = 10800 - split.step_seconds;  // exactly three hours between the two points
    write_file(folder.path() / "f whole.gpx", recorded_gpx(split));
    write_file(folder.path() / "notes.txt", "x");

    const auto [index, changed] = load_history_index(folder.path());
    EXPECT_TRUE(changed);
    EXPECT_EQ(store_testing::track_files(index),
              (std::vector<std::string>{"f whole.gpx", "c.gpx", "b.gpx", "a.GPX"}));
    EXPECT_EQ(index.entries[1].source, "the history folder");
    EXPECT_TRUE(log_texts().empty());

    // Written back and loaded again, nothing changes.
    ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
    const auto again = load_history_index(folder.path());
    EXPECT_FALSE(again.second);
    EXPECT_EQ(store_testing::track_files(again.first), store_testing::track_files(index));
    EXPECT_EQ(store_testing::json_peer_complaint(folder.path() / "history.json"), "");
}

TEST(HistoryIndex, AReadAheadGivesTheLoadOnlyTheFileAsItStillIs) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    write_file(folder.path() / "b.gpx", recorded_gpx(track_at("2024-05-02T10:00:00Z")));
    Index index = load_history_index(folder.path()).first;
    index.seen = {"k|1"};
    ASSERT_TRUE(write_history_index(index, folder.path()).has_value());

    // Read ahead and then loaded: the same as a plain load.
    const Index plain = load_history_index(folder.path()).first;
    read_history_index_ahead(folder.path());
    const auto ahead = load_history_index(folder.path());
    EXPECT_FALSE(ahead.second);
    EXPECT_EQ(ahead.first.entries, plain.entries);
    EXPECT_EQ(ahead.first.seen, index.seen);

    // Written again after the read began: the load reads the file as it is now.
    read_history_index_ahead(folder.path());
    index.seen = {"k|2"};
    ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
    EXPECT_EQ(load_history_index(folder.path()).first.seen, std::vector<std::string>{"k|2"});

    // A read of another folder is let go by the first load, which reads its own.
    TemporaryFolder other;
    read_history_index_ahead(other.path());
    EXPECT_EQ(load_history_index(folder.path()).first.seen, std::vector<std::string>{"k|2"});
    index.seen = {"k|3"};
    ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
    EXPECT_EQ(load_history_index(folder.path()).first.seen, std::vector<std::string>{"k|3"});
    EXPECT_TRUE(log_texts().empty());
}

// The read ahead also lists the folder, adopts and drops tracks and looks at the files' sizes; a
// load takes that only while the folder holds the files it listed.
TEST(HistoryIndex, AReadAheadOfTheWholeLoadIsTakenOnlyWhileTheFolderIsAsListed) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    write_file(folder.path() / "b.gpx", recorded_gpx(track_at("2024-05-02T10:00:00Z")));
    Index written = load_history_index(folder.path()).first;
    written.groups = std::vector<HistoryGroup>{{"g", "G", {written.entries[0].id}}};
    ASSERT_TRUE(write_history_index(written, folder.path()).has_value());
    const auto expect_as_plain_load = [&](const LoadedHistory& loaded) {
        LoadedHistory plain = load_history_index_and_file_sizes(folder.path());
        // A track adopted is kept at the time of its load.
        ASSERT_EQ(loaded.index.entries.size(), plain.index.entries.size());
        for (std::size_t i = 0; i < plain.index.entries.size(); ++i)
            plain.index.entries[i].kept = loaded.index.entries[i].kept;
        EXPECT_EQ(loaded.index.entries, plain.index.entries);
        EXPECT_EQ(loaded.index.groups, plain.index.groups);
        EXPECT_EQ(loaded.changed, plain.changed);
        EXPECT_EQ(loaded.file_bytes, plain.file_bytes);
    };

    // Unchanged: the load takes what was done ahead.
    read_history_index_ahead(folder.path());
    detail::wait_for_history_read_ahead();
    const LoadedHistory taken = load_history_index_and_file_sizes(folder.path());
    EXPECT_FALSE(taken.changed);
    EXPECT_EQ(taken.file_bytes.size(), 2u);
    expect_as_plain_load(taken);

    // A track file added after the folder was listed is adopted.
    read_history_index_ahead(folder.path());
    detail::wait_for_history_read_ahead();
    write_file(folder.path() / "c.gpx", recorded_gpx(track_at("2024-05-03T10:00:00Z")));
    const LoadedHistory added = load_history_index_and_file_sizes(folder.path());
    EXPECT_TRUE(added.changed);
    EXPECT_EQ(store_testing::track_files(added.index),
              (std::vector<std::string>{"c.gpx", "b.gpx", "a.gpx"}));
    EXPECT_EQ(added.file_bytes.size(), 3u);
    expect_as_plain_load(added);

    // One removed after it was listed leaves the index, and its group.
    read_history_index_ahead(folder.path());
    detail::wait_for_history_read_ahead();
    fs::remove(folder.path() / "b.gpx");
    const LoadedHistory removed = load_history_index_and_file_sizes(folder.path());
    EXPECT_TRUE(removed.changed);
    EXPECT_EQ(store_testing::track_files(removed.index),
              (std::vector<std::string>{"c.gpx", "a.gpx"}));
    ASSERT_TRUE(removed.index.groups);
    EXPECT_TRUE(removed.index.groups->at(0).members.empty());
    EXPECT_FALSE(removed.file_bytes.contains("b.gpx"));
    expect_as_plain_load(removed);
    EXPECT_TRUE(log_texts().empty());
}

// What the read ahead would log is logged only by the load that takes it: a read ahead let go
// leaves no line behind, and a line is not logged twice.
TEST(HistoryIndex, AReadAheadLetGoLogsNothing) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    ASSERT_TRUE(
        write_history_index(load_history_index(folder.path()).first, folder.path()).has_value());
    write_file(folder.path() / "bad.gpx", "<gpx");
    TemporaryFolder other;

    read_history_index_ahead(folder.path());
    detail::wait_for_history_read_ahead();
    load_history_index(other.path());
    EXPECT_TRUE(log_texts().empty());

    read_history_index_ahead(folder.path());
    detail::wait_for_history_read_ahead();
    EXPECT_TRUE(log_texts().empty());
    EXPECT_EQ(load_history_index(folder.path()).first.entries.size(), 1u);
    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_NE(log_texts()[0].find("bad.gpx"), std::string::npos) << log_texts()[0];
}

// A damaged history.json is copied aside only by the load that takes the read ahead: one let go
// leaves no copy, and one taken is made once (a copy made ahead changed the folder it listed, and
// the load did everything again).
TEST(HistoryIndex, AReadAheadOfADamagedIndexCopiesItOnlyWhenTaken) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    write_file(folder.path() / "b.gpx", recorded_gpx(track_at("2024-05-02T10:00:00Z")));
    ASSERT_TRUE(
        write_history_index(load_history_index(folder.path()).first, folder.path()).has_value());
    const fs::path index_path = folder.path() / "history.json";
    std::string damaged = read_file(index_path);
    damaged.insert(damaged.find("\"name\"") - 1, ",");
    write_file(index_path, damaged);
    TemporaryFolder other;

    read_history_index_ahead(folder.path());
    detail::wait_for_history_read_ahead();
    load_history_index(other.path());
    EXPECT_FALSE(fs::exists(folder.path() / "history.json.unreadable"));

    read_history_index_ahead(folder.path());
    detail::wait_for_history_read_ahead();
    const LoadedHistory taken = load_history_index_and_file_sizes(folder.path());
    EXPECT_TRUE(taken.index.left_out.kept.not_json);
    EXPECT_EQ(taken.index.entries.size(), 2u);
    EXPECT_EQ(read_file(folder.path() / "history.json.unreadable"), damaged);
    EXPECT_FALSE(fs::exists(folder.path() / "history.json.unreadable.2"));
}

// A file that holds no list is set aside before anything writes over it; an earlier copy set aside
// is never replaced, and the same bytes are not copied twice.
TEST(HistoryIndex, AnIndexWithNoListIsSetAsideUnderANameOfItsOwnAndRebuiltFromTheFiles) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    const std::string bad =
        R"({"entries":{"id":"x","file":"a.gpx","name":"","start":"2024-05-01T10:00:00Z",)"
        R"("end":"2024-05-01T11:00:00Z","lengthKm":1,"points":2,"source":"s","line":[]},)"
        R"("seen":"k|1","groups":{"id":"g","name":"G","members":[]}})";
    write_file(folder.path() / "history.json", bad);
    const auto [index, changed] = load_history_index(folder.path());
    EXPECT_TRUE(changed);
    EXPECT_EQ(store_testing::track_files(index), std::vector<std::string>{"a.gpx"});
    EXPECT_TRUE(index.seen.empty());
    EXPECT_FALSE(index.groups);
    const fs::path first = folder.path() / "history.json.unreadable";
    EXPECT_EQ(read_file(first), bad);
    ASSERT_TRUE(index.left_out.set_aside);
    EXPECT_EQ(index.left_out.set_aside->copy, first);
    EXPECT_EQ(read_file(folder.path() / "history.json"), bad);  // not written over by the load
    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_NE(log_texts()[0].find("invalid type: map, expected a sequence"), std::string::npos)
        << log_texts()[0];
    EXPECT_NE(log_texts()[0].find("kept as " + first.string()), std::string::npos);

    for (const std::string_view text : {"[1, 2]", "[1, 2]", "\"text\""}) {
        write_file(folder.path() / "history.json", text);
        EXPECT_TRUE(load_history_index(folder.path()).first.left_out.set_aside);
    }
    EXPECT_EQ(read_file(first), bad);
    EXPECT_EQ(read_file(folder.path() / "history.json.unreadable.2"), "[1, 2]");
    EXPECT_EQ(read_file(folder.path() / "history.json.unreadable.3"), "\"text\"");
    EXPECT_FALSE(fs::exists(folder.path() / "history.json.unreadable.4"));

    write_file(folder.path() / "history.json", "{}");
    const Index empty = load_history_index(folder.path()).first;
    EXPECT_EQ(empty.entries.size(), 1u);
    EXPECT_FALSE(empty.left_out.set_aside);
}

// the file when saved unchanged: what is odd late in the file must still be kept whole, and a
// file changed in place since the load must not lend its bytes to the save.
TEST(HistoryIndex, ALargeIndexKeepsWhatIsOddLateWholeAndAFileChangedInPlaceLendsNoText) {
    TemporaryFolder folder;
    Index index;
    index.version = 1;
    for (int i = 0; i < 1000; ++i) {
        HistoryEntry entry;
        entry.id = fmt::format("id{}", i);
        entry.file = fmt::format("{:04}.gpx", i);
        entry.start = at("2024-05-01T10:00:00Z") - std::chrono::hours(i);
        entry.end = entry.start + std::chrono::hours(1);
        entry.kept = entry.end;
        entry.name = "Walk";
        entry.source = "GPS";
        entry.length_km = 1.5;
        entry.points = 600;
        for (int p = 0; p < 600; ++p)
            entry.line.push_back({round_to_micro_degrees(45.123456 + p * 1e-6),
                                  round_to_micro_degrees(7.654321 - i * 1e-6)});
        write_file(folder.path() / entry.file, "<gpx/>");
        index.entries.push_back(std::move(entry));
    }
    const std::string text = *history_index_to_json_text(index);
    ASSERT_GT(text.size(), std::size_t{9} << 20);

    // Cut after the last entry, past what the parse lets go: the text as read is kept whole in a
    // copy, and the save writes JSON only.
    std::string broken = text;
    broken.replace(broken.rfind(R"("seen": [)"), 10, R"("seen": ["k|1",3,"cut)");
    broken.resize(broken.find(R"("cut)") + 4);
    write_file(folder.path() / "history.json", broken);
    const Index cut = load_history_index(folder.path()).first;
    EXPECT_EQ(read_file(folder.path() / "history.json.unreadable"), broken);
    EXPECT_EQ(cut.entries.size(), index.entries.size());
    EXPECT_EQ(cut.seen, std::vector<std::string>{"k|1"});
    ASSERT_EQ(cut.left_out.seen.size(), 1u);
    EXPECT_EQ(cut.left_out.seen[0].text, "3");
    EXPECT_TRUE(cut.left_out.kept.not_json);
    EXPECT_EQ(cut.left_out.kept.unread, 1u);
    ASSERT_TRUE(write_history_index(cut, folder.path()).has_value());
    const std::string saved = read_file(folder.path() / "history.json");
    EXPECT_TRUE(nlohmann::json::accept(saved));
    EXPECT_TRUE(saved.ends_with("\"k|1\",\n    3\n  ]\n}")) << saved.substr(saved.size() - 40);
    const Index again = load_history_index(folder.path()).first;
    EXPECT_EQ(again.entries, cut.entries);
    EXPECT_EQ(again.seen, cut.seen);
    EXPECT_EQ(again.left_out.seen, cut.left_out.seen);
    EXPECT_FALSE(again.left_out.kept.not_json);
    store_testing::clear_log();

    write_file(folder.path() / "history.json", text);
    auto [loaded, reconciled] = load_history_index(folder.path());
    ASSERT_FALSE(reconciled);
    ASSERT_EQ(loaded, index);
    {
        // The first entry's first latitude, changed in place to as many digits.
        std::fstream file(folder.path() / "history.json",
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(text.find("45.123456")));
        file << "46.654321";
    }
    // Changed later than the load, as a change by hand would be.
    fs::last_write_time(
        folder.path() / "history.json",
        fs::last_write_time(folder.path() / "history.json") + std::chrono::seconds(2));
    ASSERT_TRUE(write_history_index(loaded, folder.path()).has_value());
    EXPECT_TRUE(read_file(folder.path() / "history.json") == text);
}

// The folder's size counts the track files there are; what cannot be counted is told once each.
TEST(HistoryIndex, TrackFileSizesLeaveOutWhatIsNoTrackFile) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", "12345");
    write_file(folder.path() / "b.GPX", "");
    fs::create_directory(folder.path() / "c.gpx");
    const std::vector<std::string> files = {"a.gpx", "b.GPX", "c.gpx", "gone.gpx", "notes.txt"};
    EXPECT_EQ(look_at_track_file_sizes(folder.path(), files),
              (std::unordered_map<std::string, std::uint64_t>{{"a.gpx", 5}, {"b.GPX", 0}}));
    ASSERT_EQ(log_texts().size(), 3u);
    EXPECT_NE(log_texts()[0].find("could not look at c.gpx in the history folder: " +
                                  std::make_error_code(std::errc::is_a_directory).message()),
              std::string::npos);
    EXPECT_NE(
        log_texts()[1].find("gone.gpx in the history folder: " +
                            std::make_error_code(std::errc::no_such_file_or_directory).message()),
        std::string::npos);
    EXPECT_TRUE(look_at_track_file_sizes(folder.path() / "missing", files).empty());
}

// The groups and seen keys of an index that cannot be read are in no track file: neither the
// start-up nor a later change may write over it while it stays so.
TEST(HistoryIndex, AnIndexThatCannotBeReadIsNeverWrittenOver) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    const fs::path index_path = folder.path() / "history.json";
    store_testing::make_unreadable(index_path);
    const auto [index, changed] = load_history_index(folder.path());
    EXPECT_TRUE(changed);
    EXPECT_EQ(store_testing::track_files(index), std::vector<std::string>{"a.gpx"});

    const auto written = write_history_index(index, folder.path());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(
        written.error().text,
        fmt::format("{} could not be read, so it is not written over: {}", index_path.string(),
                    std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
    HistoryStore unreadable{folder.path(), index, true};
    save_history(unreadable);
    EXPECT_TRUE(fs::is_symlink(index_path));
    EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "history.json")));
    EXPECT_TRUE(log_texts().back().ends_with("; the change is lost when the app closes"));

    // Once it reads again, changes are written.
    fs::remove(index_path);
    EXPECT_TRUE(write_history_index(index, folder.path()).has_value());
}

TEST(HistoryIndex, EntriesWhoseFileIsNoPlainTrackNameNeverBecomePaths) {
    TemporaryFolder folder;
    const fs::path missing = folder.path() / "gone";
    HistoryEntry good;
    good.id = "g";
    good.file = "a.gpx";
    Index index;
    index.entries = {good};
    for (const std::string file : {"../a.gpx", "/etc/a.gpx", "a.txt", "sub/a.gpx", ".a.gpx", ""}) {
        HistoryEntry bad = good;
        bad.id = file;
        bad.file = file;
        index.entries.push_back(bad);
        EXPECT_FALSE(history_track_path({missing, {}, false}, bad)) << file;
    }
    ASSERT_TRUE(write_history_index(index, missing).has_value());
    // An unlisted folder keeps the entries as read, but never one that names another place.
    fs::permissions(missing, fs::perms::none);
    const auto [loaded, changed] = load_history_index(missing);
    fs::permissions(missing, fs::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(store_testing::track_files(loaded), std::vector<std::string>{"a.gpx"});
    }
    EXPECT_EQ(store_testing::track_files(load_history_index(missing).first),
              std::vector<std::string>{});
    EXPECT_EQ(history_track_path({missing, {}, false}, good), missing / "a.gpx");
}

TEST(HistoryIndex, AnEntryWhoseFileDiffersInCaseIsDroppedAndTheFileAdoptedAgain) {
    TemporaryFolder folder;
    write_file(folder.path() / "Walk.gpx", recorded_gpx(track_at("2024-05-01T10:00:00Z")));
    auto [index, changed] = load_history_index(folder.path());
    ASSERT_EQ(index.entries.size(), 1u);
    index.entries[0].file = "walk.gpx";
    index.entries[0].source = "GPS";
    index.groups = std::vector<HistoryGroup>{{"g", "G", {index.entries[0].id, "gone"}}};
    ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
    const auto [again, changed_again] = load_history_index(folder.path());
    EXPECT_TRUE(changed_again);
    ASSERT_EQ(again.entries.size(), 1u);
    EXPECT_EQ(again.entries[0].file, "Walk.gpx");
    EXPECT_EQ(again.entries[0].source, "the history folder");
    EXPECT_EQ(again.groups->at(0).members, std::vector<std::string>{again.entries[0].id});
}

TEST(HistoryIndex, WrittenFormLeavesOutAbsentGroupsAndEmptyMadeFrom) {
    TemporaryFolder folder;
    Index index;
    index.entries.push_back(*history_entry_from_gpx(recorded_gpx(track_at("2024-05-01T10:00:00Z")),
                                                    "GPS", at("2024-05-02T00:00:00.5Z")));
    index.entries[0].file = "a.gpx";
    ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
    std::string text = compact_json_text(read_file(folder.path() / "history.json"));
    EXPECT_TRUE(text.starts_with(
        R"({"version":1,"entries":[{"id":"2024-05-01T10:00:00Z@48.000,11.000","file":"a.gpx","name":"Walk","start":"2024-05-01T10:00:00Z","end":"2024-05-01T10:01:30Z","lengthKm":)"))
        << text;
    EXPECT_EQ(text.find("madeFrom"), std::string::npos);
    EXPECT_EQ(text.find("groups"), std::string::npos);
    EXPECT_NE(text.find(R"("kept":"2024-05-02T00:00:00Z")"), std::string::npos);
    index.groups.emplace();
    ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
    EXPECT_TRUE(compact_json_text(read_file(folder.path() / "history.json"))
                    .ends_with(R"("seen":[],"groups":[]})"));
}

// Entries and groups holding members this version does not know (a newer version's, another
// program's) are saved with them, in any layout they were read in, while they are unchanged; an
// entry or group changed since is written from its record. Only those items keep their text.
TEST(HistoryIndex, EntriesAndGroupsKeepMembersNoReaderKnowsUntilTheyChange) {
    using Json = nlohmann::json;
    TemporaryFolder folder;
    Index made = three_recorded_tracks();
    for (const HistoryEntry& entry : made.entries)
        write_file(folder.path() / entry.file,
                   recorded_gpx(track_at(entry.file.substr(0, 10) + "T10:00:00Z")));
    made.groups = {{"g1", "Alps", {made.entries[0].id, made.entries[2].id}},
                   {"g2", "Coast", {made.entries[1].id}}};
    Json value = Json::parse(*history_index_to_json_text(made));
    value["entries"][0]["future"] = Json::parse(R"({"laps":[1,{"a":null}],"note":"x y"})");
    value["entries"][2]["rating"] = 5;
    value["groups"][0]["colour"] = Json::parse(R"([1, "two", {"x": [true]}])");
    write_file(folder.path() / "history.json", value.dump(2));

    detail::forget_written_history_texts();
    auto [index, changed] = load_history_index(folder.path());
    EXPECT_FALSE(changed);
    ASSERT_EQ(index.entries.size(), 3u);
    ASSERT_EQ(index.entries_as_stood.size(), 2u);
    EXPECT_EQ(index.entries_as_stood[0].id, made.entries[0].id);
    EXPECT_EQ(index.entries_as_stood[1].id, made.entries[2].id);

    const auto saved = [&] {
        EXPECT_TRUE(write_history_index(index, folder.path()).has_value());
        const std::string text = read_file(folder.path() / "history.json");
        // The store's own save and the text of the index alone agree.
        EXPECT_EQ(text, *history_index_to_json_text(index));
        return Json::parse(text);
    };
    EXPECT_EQ(saved(), value);
    EXPECT_EQ(saved(), value) << "saved again";

    // Changed, each is written from its record; the others keep what they held.
    index.entries[0].name = "Renamed";
    (*index.groups)[0].name = "Alps 2024";
    value["entries"][0].erase("future");
    value["entries"][0]["name"] = "Renamed";
    value["groups"][0].erase("colour");
    value["groups"][0]["name"] = "Alps 2024";
    EXPECT_EQ(saved(), value);
}

TEST(HistoryIndex, SavesReuseTheTextOfUnchangedEntriesAndWriteTheSameBytes) {
    TemporaryFolder folder;
    Index index = three_recorded_tracks();
    index.entries[1].line[0].lat = 0.0;
    index.entries[2].length_km = 0.0;
    detail::forget_written_history_texts();

    struct Step {
        const char* what;
        std::function<void(Index&)> change;
    };
    const Step steps[] = {
        {"first save", [](Index&) {}},
        {"saved again unchanged", [](Index&) {}},
        {"a name changed", [](Index& i) { i.entries[0].name = "Renamed"; }},
        // Equal to 0.0 as a number, yet written "-0.0".
        {"zero turned negative", [](Index& i) { i.entries[1].line[0].lat = -0.0; }},
        {"a point moved", [](Index& i) { i.entries[2].line.back().lon += 1e-6; }},
        {"a length turned negative zero", [](Index& i) { i.entries[2].length_km = -0.0; }},
        {"made from another", [](Index& i) { i.entries[0].made_from = {"x"}; }},
        {"two entries of one id",
         [](Index& i) {
             i.entries.push_back(i.entries[0]);
             i.entries.back().name = "Twin";
         }},
        {"one gone and one new in front",
         [](Index& i) {
             i.entries.erase(i.entries.begin() + 1);
             i.entries.insert(i.entries.begin(), i.entries.back());
             i.entries.front().id = "new";
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(index);
        ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
        EXPECT_EQ(read_file(folder.path() / "history.json"), *history_index_to_json_text(index));
    }

    // An entry that cannot be written fails the save, kept texts or not, and the file stays.
    const std::string before = read_file(folder.path() / "history.json");
    index.entries[1].line[0].lat = std::numeric_limits<double>::quiet_NaN();
    const auto failed = write_history_index(index, folder.path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().text.find("`line`"), std::string::npos) << failed.error().text;
    EXPECT_EQ(read_file(folder.path() / "history.json"), before);
    EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "history.json")));
}

// The loaded history.json stays open and lends the texts of unchanged entries to every save that
// follows, not only the first: the program's own rename over it changes nothing that is in it.
// Another program's change to it is still seen, and the texts are then written afresh.
TEST(HistoryIndex, TheLoadedFileLendsItsTextsToEverySaveUntilAnotherProgramChangesIt) {
    struct Case {
        const char* what;
        // What another program does to the loaded file, reached through a second link to it,
        // before the first save and between the two; without either there is no second link.
        std::function<void(const fs::path&)> before_first;
        std::function<void(const fs::path&)> between;
        std::size_t lent_first;
        std::size_t lent_second;
    };
    const auto grown = [](const fs::path& file) { std::ofstream(file, std::ios::app) << ' '; };
    const Case cases[] = {
        {"left alone", nullptr, nullptr, 3, 3},
        {"grown before the first save", grown, nullptr, 0, 0},
        {"grown between the saves", nullptr, grown, 3, 0},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        TemporaryFolder folder;
        const Index index = three_recorded_tracks();
        for (const auto& entry : index.entries)
            write_file(folder.path() / entry.file, "<gpx/>");
        ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
        const fs::path other_link = folder.path() / "elsewhere.json";
        if (one.before_first || one.between)
            fs::create_hard_link(folder.path() / "history.json", other_link);
        auto [loaded, changed] = load_history_index(folder.path());
        ASSERT_FALSE(changed);
        ASSERT_EQ(detail::written_history_texts_lying_in_loaded_file(), 3u);

        if (one.before_first) one.before_first(other_link);
        ASSERT_TRUE(write_history_index(loaded, folder.path()).has_value());
        EXPECT_EQ(detail::written_history_texts_lying_in_loaded_file(), one.lent_first);
        if (one.between) one.between(other_link);
        ASSERT_TRUE(write_history_index(loaded, folder.path()).has_value());
        EXPECT_EQ(detail::written_history_texts_lying_in_loaded_file(), one.lent_second);
        EXPECT_EQ(read_file(folder.path() / "history.json"), *history_index_to_json_text(index));
    }
}

// A load keeps the text of each entry as it stood in the file when that is what a save would
// write, and the first save writes it back as it stands: any other text must be written afresh.
TEST(HistoryIndex, AnEntryLoadedIsSavedAsAFreshWriteWouldWriteIt) {
    const std::string as_written =
        R"({"id":"A","file":"a.gpx","name":"Walk","start":"2024-05-01T10:00:00Z",)"
        R"("end":"2024-05-01T11:00:00Z","lengthKm":1.5,"points":3,"source":"GPS",)"
        R"("kept":"2024-05-01T11:00:00Z","line":[[46.5,7.25],[-46.000001,-0.5]]})";
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = as_written;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string entry;
    };
    const Case cases[] = {
        {"as written", as_written},
        {"an empty line", replaced("[[46.5,7.25],[-46.000001,-0.5]]", "[]")},
        {"a blank in the line", replaced("[46.5,7.25]", "[46.5, 7.25]")},
        {"the line over lines", replaced("[[46.5", "[\n  [46.5")},
        {"a blank between members", replaced(R"("name":)", R"("name": )")},
        {"blanks around the entry", " \n" + as_written + "\n "},
        {"a trailing zero", replaced("46.5,", "46.50,")},
        {"an exponent", replaced("46.5,", "4.65e1,")},
        {"a whole number", replaced("7.25]", "7]")},
        {"a zero", replaced("7.25]", "0.0]")},
        {"a negative zero", replaced("-0.5]", "-0.0]")},
        {"seven decimals", replaced("46.5,", "46.1234567,")},
        {"below the short form", replaced("7.25]", "0.000001]")},
        {"a whole length", replaced("1.5,", "2,")},
        {"an escaped name", replaced("Walk", "W\\u0061lk")},
        {"an escaped slash", replaced("GPS", "G\\/PS")},
        {"members in another order",
         replaced(R"("file":"a.gpx","name":"Walk")", R"("name":"Walk","file":"a.gpx")")},
        {"a key after the line", replaced("]]}", R"(]],"extra":[[1.5,2.5]]})")},
        {"a key before the line", replaced(R"("line")", R"("extra":1,"line")")},
        {"an empty madeFrom", replaced("]]}", R"(]],"madeFrom":[]})")},
        {"a madeFrom", replaced("]]}", R"(]],"madeFrom":["B","C"]})")},
        {"the madeFrom before the line", replaced(R"("line")", R"("madeFrom":["B"],"line")")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        write_file(folder.path() / "a.gpx", "<gpx/>");
        const std::string file = R"({"version":1,"entries":[)" + c.entry + R"(],"seen":[]})";
        write_file(folder.path() / "history.json", file);
        auto [index, changed] = load_history_index(folder.path());
        ASSERT_EQ(index.entries.size(), 1u);
        ASSERT_TRUE(write_history_index(index, folder.path() / "saved").has_value());
        EXPECT_EQ(read_file(folder.path() / "saved" / "history.json"),
                  *history_index_to_json_text(index));
        if (c.entry == as_written) {
            EXPECT_EQ(compact_json_text(read_file(folder.path() / "saved" / "history.json")), file);
            // A change after the load is written, not the text loaded.
            index.entries[0].line[1].lon = -0.25;
            ASSERT_TRUE(write_history_index(index, folder.path() / "saved").has_value());
            EXPECT_EQ(read_file(folder.path() / "saved" / "history.json"),
                      *history_index_to_json_text(index));
        }
    }
    EXPECT_TRUE(log_texts().empty());
}

// The lines of a loaded index are kept side by side: an entry whose line is changed into the line
// of its neighbour must still be written afresh, whichever entries were kept as loaded.
TEST(HistoryIndex, AnEntryGivenItsNeighboursLineAfterTheLoadIsWrittenAfresh) {
    const auto entry = [](char id, std::string_view line) {
        return fmt::format(
            R"({{"id":"{0}","file":"{0}.gpx","name":"Walk","start":"2024-05-0{1}T10:00:00Z",)"
            R"("end":"2024-05-0{1}T11:00:00Z","lengthKm":1.5,"points":3,"source":"GPS",)"
            R"("kept":"2024-05-01T11:00:00Z","line":{2}}})",
            id, 9 - (id - 'a'), line);
    };
    // The first entry's blank keeps its text from being reused; the others are as written.
    const std::string file = R"({"version":1,"entries":[)" + entry('a', "[[1.5, 2.5]]") + "," +
                             entry('b', "[[3.5,4.5],[5.5,6.5]]") + "," + entry('c', "[[7.5,8.5]]") +
                             "," + entry('d', "[[9.5,10.5]]") + R"(],"seen":[]})";
    for (std::size_t changed = 1; changed < 4; ++changed) {
        SCOPED_TRACE(changed);
        TemporaryFolder folder;
        for (const char* name : {"a.gpx", "b.gpx", "c.gpx", "d.gpx"})
            write_file(folder.path() / name, "<gpx/>");
        write_file(folder.path() / "history.json", file);
        auto [index, reconciled] = load_history_index(folder.path());
        ASSERT_FALSE(reconciled);
        ASSERT_EQ(index.entries.size(), 4u);
        index.entries[changed].line = index.entries[changed == 1 ? 2 : changed - 1].line;
        ASSERT_TRUE(write_history_index(index, folder.path()).has_value());
        EXPECT_EQ(read_file(folder.path() / "history.json"), *history_index_to_json_text(index));
    }
}

// The history folder may be where a browser saves, so its ".part" downloads named like our
// tracks are never ours; our own temporary files written whole join the history, or go to the
// Recycle Bin where their name holds another track.
TEST(HistoryIndex, TrackTemporaryFilesLeftWholeJoinTheHistoryAndOthersGo) {
    TemporaryFolder folder;
    const fs::path& dir = folder.path();
    // Written by a copy that ended before its rename: no process has that number.
    const auto temporary = [&](std::string_view name) {
        return dir / detail::temporary_file_name_of(name, 999999999);
    };
    const std::string whole = recorded_gpx(track_at("2024-05-01T10:30:00Z"));
    const std::string older = recorded_gpx(track_at("2024-05-03T10:30:00Z"));
    write_file(temporary("2024-05-01 1030 Walk.gpx"), whole);
    write_file(temporary("2024-05-02 1030 Walk.gpx"), whole.substr(0, whole.size() - 20));
    write_file(dir / "2024-05-03 1030 Walk.gpx", older);
    write_file(temporary("2024-05-03 1030 Walk.gpx"), whole);
    write_file(temporary("history.json"), "{");
    // A browser's downloads: one whole beside its empty placeholder, one cut.
    write_file(dir / "2024-05-04 1030 Ride.gpx", "");
    write_file(dir / "2024-05-04 1030 Ride.gpx.part", whole);
    write_file(dir / "2024-05-05 1030 Ride.gpx.part", "<gpx");
    write_file(dir / "history.json.part", "{");
    // Other programs' temporary files.
    write_file(dir / "2024-05-06 1030 Ride.gpx.tmp", whole);
    write_file(dir / "download.gpx.999999999.tmp", whole);

    std::vector<fs::path> binned;
    const PartFilesCleared cleared =
        clear_leftover_history_part_files(dir, [&](const fs::path& path) {
            binned.push_back(path);
            fs::remove(path);
            return std::expected<void, std::string>();
        });
    EXPECT_EQ(cleared.kept, 1u);
    EXPECT_EQ(cleared.binned, 1u);
    EXPECT_EQ(cleared.removed, 2u);
    EXPECT_EQ(binned, std::vector<fs::path>{temporary("2024-05-03 1030 Walk.gpx")});
    EXPECT_EQ(read_file(dir / "2024-05-01 1030 Walk.gpx"), whole);
    EXPECT_EQ(read_file(dir / "2024-05-03 1030 Walk.gpx"), older);
    EXPECT_EQ(read_file(dir / "2024-05-04 1030 Ride.gpx.part"), whole);
    EXPECT_EQ(read_file(dir / "2024-05-04 1030 Ride.gpx"), "");
    for (const char* name : {"2024-05-05 1030 Ride.gpx.part", "history.json.part",
                             "2024-05-06 1030 Ride.gpx.tmp", "download.gpx.999999999.tmp"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(store_testing::track_files(load_history_index(dir).first),
              (std::vector<std::string>{"2024-05-03 1030 Walk.gpx", "2024-05-01 1030 Walk.gpx"}));
}

TEST(HistoryIndex, SavesGoWhereTheFolderAllowsAndAFailedWriteKeepsTheOldIndex) {
    TemporaryFolder folder;
    HistoryStore chosen{folder.path() / "unplugged", {}, false};
    save_history(chosen);
    EXPECT_FALSE(fs::exists(chosen.folder));
    EXPECT_FALSE(history_folder_is_usable(chosen));
    HistoryStore fallback{folder.path() / "Tracks", {}, true};
    save_history(fallback);
    EXPECT_TRUE(fs::exists(fallback.folder / "history.json"));
    EXPECT_TRUE(log_texts().empty());

    const std::string before = read_file(fallback.folder / "history.json");
    fallback.index.seen = {"a|1"};
    EXPECT_EQ(take_history_saving_news(fallback), HistorySaving::News::None);
    detail::fail_atomic_writes_at(detail::AtomicWriteStep::Write);
    save_history(fallback);
    EXPECT_EQ(take_history_saving_news(fallback), HistorySaving::News::Failing);
    EXPECT_EQ(fallback.saving.reason, std::make_error_code(std::errc::io_error).message());
    save_history(fallback);
    detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_EQ(take_history_saving_news(fallback), HistorySaving::News::None);
    EXPECT_EQ(read_file(fallback.folder / "history.json"), before);
    ASSERT_EQ(log_texts().size(), 2u);
    EXPECT_TRUE(log_texts()[0].starts_with("history: could not write history.json in "));

    save_history(fallback);
    EXPECT_EQ(take_history_saving_news(fallback), HistorySaving::News::WorksAgain);
    save_history(fallback);
    EXPECT_EQ(take_history_saving_news(fallback), HistorySaving::News::None);
}

TEST(KeepRule, TracksOfLessThanAMinuteOr50MetresAreRefused) {
    struct Case {
        const char* name;
        int count;
        double step_seconds;
        double step_lat;
        bool kept;
    };
    // 0.00045 degrees of latitude are about 50.04 m.
    const Case cases[] = {
        {"59.9 s", 2, 59.9, 0.001, false},        {"60 s", 2, 60, 0.001, true},
        {"one timed point", 1, 60, 0.001, false}, {"49.5 m", 2, 60, 0.000445, false},
        {"50.04 m", 2, 60, 0.00045, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedTrack track;
        track.count = c.count;
        track.step_seconds = c.step_seconds;
        track.step_lat = c.step_lat;
        EXPECT_EQ(history_entry_from_gpx(recorded_gpx(track), "s", {}).has_value(), c.kept);
    }
    EXPECT_FALSE(history_entry_from_gpx("not xml", "the GPS", {}));
    EXPECT_EQ(log_texts().size(), 1u);
    EXPECT_TRUE(log_texts()[0].starts_with("history: a track from the GPS could not be read: "));

    EXPECT_EQ(make_recorded_track_id(at("2024-05-01T08:30:00.700Z"), 48.13749, 11.57551),
              "2024-05-01T08:30:00Z@48.137,11.576");
    RecordedTrack many;
    many.count = 2000;
    many.step_seconds = 1;
    const auto thinned = history_entry_from_gpx(recorded_gpx(many), "s", {});
    ASSERT_TRUE(thinned);
    EXPECT_EQ(thinned->line.size(), 600u);
    EXPECT_EQ(thinned->points, 2000u);
    EXPECT_DOUBLE_EQ(history_entry_duration_seconds(*thinned), 1999);
    EXPECT_TRUE(history_entry_average_speed(*thinned).first);
}

class AddingTracks : public ::testing::Test {
  protected:
    TemporaryFolder folder;
    HistoryStore store{folder.path() / "Tracks", {}, true};
    const UtcTime kept = at("2024-06-01T00:00:00Z");

    AddTracksOutcome add(std::string bytes, std::string source = "the GPS") {
        const GpxFileFromSource file{std::move(bytes), std::move(source)};
        return add_gpx_texts_to_history(store, std::span(&file, 1), kept);
    }
};

TEST_F(AddingTracks, EachTrackGetsItsOwnFileAndTheSameFileTwiceIsKeptOnce) {
    RecordedTrack two = track_at("2024-05-01T10:30:00Z");
    two.count = 20;
    two.gap_after = 10;
    two.gap = 4 * 3600;
    const auto outcome = add(recorded_gpx(two));
    ASSERT_EQ(outcome.added.size(), 2u);
    EXPECT_EQ(store_testing::track_files(store.index),
              (std::vector<std::string>{"2024-05-01 1431 Walk.gpx", "2024-05-01 1030 Walk.gpx"}));
    EXPECT_TRUE(fs::exists(store.folder / "2024-05-01 1030 Walk.gpx"));
    EXPECT_EQ(load_history_index(store.folder).first.entries, store.index.entries);

    const auto again = add(recorded_gpx(two));
    EXPECT_TRUE(again.added.empty());
    EXPECT_EQ(again.already_kept, 2u);
    EXPECT_EQ(add("<gpx", "a file").unreadable_files, 1u);
    EXPECT_EQ(add(R"(<gpx version="1.1"></gpx>)").no_track_files, 1u);
    EXPECT_EQ(log_texts().back().rfind("history: a file from a file was not read for tracks: ", 0),
              0u);
}

TEST_F(AddingTracks, AGrownTrackReplacesTheShorterCopyInItsFile) {
    RecordedTrack track = track_at("2024-05-01T10:30:00Z");
    ASSERT_EQ(add(recorded_gpx(track), "GPS one").added.size(), 1u);
    track.count = 20;
    track.name = "Longer";
    const auto outcome = add(recorded_gpx(track), "GPS two");
    EXPECT_EQ(outcome.grown, 1u);
    ASSERT_EQ(store.index.entries.size(), 1u);
    const HistoryEntry& entry = store.index.entries[0];
    EXPECT_EQ(entry.file, "2024-05-01 1030 Walk.gpx");
    EXPECT_EQ(entry.source, "GPS one");
    EXPECT_EQ(entry.name, "Longer");
    EXPECT_EQ(entry.points, 20u);
    const std::string written = read_file(store.folder / entry.file);
    EXPECT_NE(written.find("<name>Longer</name>"), std::string::npos);
    EXPECT_EQ(read_history_folder_tracks(std::vector{written}).at(0).points, 20u);
}

TEST_F(AddingTracks, FileNamesAreCleanedAndNumberedPastTakenNamesInAnyCase) {
    struct Case {
        std::string name;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"a/b: c.", "2024-05-01 1030 a-b- c.gpx"},
        {"", "2024-05-01 1030.gpx"},
        {" . . ", "2024-05-01 1030.gpx"},
        {std::string(59, 'x') + " y", "2024-05-01 1030 " + std::string(59, 'x') + " .gpx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryEntry entry;
        entry.name = c.name;
        entry.start = at("2024-05-01T10:30:59Z");
        EXPECT_EQ(make_track_file_name(store, entry), c.file);
    }
    fs::create_directories(store.folder);
    write_file(store.folder / "2024-05-01 1030 WALK.gpx", "x");
    RecordedTrack first = track_at("2024-05-01T10:30:00Z");
    RecordedTrack second = track_at("2024-05-01T10:30:20Z", 47.0);
    add(recorded_gpx(first));
    add(recorded_gpx(second));
    EXPECT_EQ(
        store_testing::track_files(store.index),
        (std::vector<std::string>{"2024-05-01 1030 Walk 3.gpx", "2024-05-01 1030 Walk 2.gpx"}));
}

TEST_F(AddingTracks, ATrackThatCannotBeWrittenNamesEveryFileThatHeldIt) {
    RecordedTrack shorter = track_at("2024-05-01T10:30:00Z");
    RecordedTrack longer = shorter;
    longer.count = 20;
    const auto entry = history_entry_from_gpx(recorded_gpx(longer), "", {});
    ASSERT_TRUE(entry);
    fs::create_directories(part_sibling(store.folder / make_track_file_name(store, *entry)));
    const std::vector<GpxFileFromSource> files = {
        {recorded_gpx(shorter), "a"},
        {R"(<gpx version="1.1"></gpx>)", "b"},
        {recorded_gpx(longer), "c"},
        {recorded_gpx(track_at("2024-05-02T10:30:00Z")), "d"},
    };
    const auto outcome = add_gpx_texts_to_history(store, files, kept);
    EXPECT_EQ(outcome.added.size(), 1u);
    EXPECT_EQ(outcome.not_written, 1u);
    // Whatever stands under the temporary name is never written through.
    EXPECT_EQ(outcome.not_written_reason, std::make_error_code(std::errc::file_exists).message());
    EXPECT_EQ(outcome.files_not_kept, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(load_history_index(store.folder).first.entries.size(), 1u);
}

// Names of 60 characters that take four bytes each, with the date, ".gpx" and the temporary
// file's ending, pass the 255 bytes a folder allows a name.
TEST_F(AddingTracks, TracksWithLongNamesInManyBytesAreWrittenUnderANameThatFits) {
    std::string emoji;
    std::string flags;
    std::string toned;
    for (int i = 0; i < 60; ++i) {
        emoji += "\U0001F600";
        flags += i % 2 == 0 ? "\U0001F1E8" : "\U0001F1ED";
        toned += i % 2 == 0 ? "\U0001F44D" : "\U0001F3FD";
    }
    int hour = 8;
    for (const std::string& name : {emoji, flags, toned}) {
        SCOPED_TRACE(name);
        RecordedTrack track = track_at(fmt::format("2024-05-01T{:02}:30:00Z", ++hour));
        track.name = name;
        for (int copy = 0; copy < 2; ++copy) {
            track.lat += 1;  // another track at the same minute: the name is numbered
            const auto outcome = add(recorded_gpx(track));
            ASSERT_EQ(outcome.added.size(), 1u);
            const std::string& file = outcome.added[0].file;
            EXPECT_TRUE(fs::exists(store.folder / file));
            EXPECT_LE(file.size() + part_sibling_extra_bytes, 255u);
            EXPECT_EQ(file.ends_with(" 2.gpx"), copy == 1) << file;
            // Cut between characters as the user sees them: a flag or a toned hand is two code
            // points.
            const std::string_view kept =
                std::string_view(file).substr(16, file.size() - 16 - (copy == 0 ? 4 : 6));
            EXPECT_EQ(kept, std::string_view(name).substr(0, name == emoji ? 220 : 216));
        }
    }
    EXPECT_EQ(load_history_index(store.folder).first.entries.size(), 6u);
}

TEST_F(AddingTracks, AMissingChosenFolderTakesNothingAndSeenKeysAreSavedOnce) {
    HistoryStore chosen{folder.path() / "unplugged", {}, false};
    const GpxFileFromSource file{recorded_gpx(track_at("2024-05-01T10:30:00Z")), "GPS"};
    const auto outcome = add_gpx_texts_to_history(chosen, std::span(&file, 1), kept);
    EXPECT_EQ(outcome.folder_missing_files, 1u);
    EXPECT_EQ(outcome.files_not_kept, std::vector<std::size_t>{0});
    EXPECT_FALSE(fs::exists(chosen.folder));
    EXPECT_TRUE(log_texts().empty());

    const std::vector<std::string> keys = {make_seen_track_key("a.gpx", 10), "b|2"};
    mark_track_keys_seen(store, keys);
    EXPECT_EQ(store.index.seen, keys);
    EXPECT_EQ(load_history_index(store.folder).first.seen, keys);
    fs::remove(store.folder / "history.json");
    mark_track_keys_seen(store, keys);
    EXPECT_FALSE(fs::exists(store.folder / "history.json"));
    EXPECT_EQ(seen_track_keys(store), (std::set<std::string>{"a.gpx|10", "b|2"}));
}

}  // namespace
}  // namespace tarnwick::core
