#include "core/trip_store.hpp"

#include <set>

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

const bool trip_store_log_ready = (store_testing::log_lines(), true);

using gpx_testing::at;

Trip small_trip(std::string id, std::string_view changed) {
    Trip trip;
    trip.id = std::move(id);
    trip.name = "Alps";
    trip.leave_at = 450;
    trip.changed = at(changed);
    TripStop lyon;
    lyon.id = "S1";
    lyon.name = "Lyon";
    lyon.lat = 45.75;
    lyon.lon = 4.85;
    TripStop nice = lyon;
    nice.id = "S2";
    nice.name = "Nice";
    nice.lat = 43.7;
    nice.stay_minutes = 30;
    trip.stops = {lyon, nice};
    return trip;
}

TEST(TripStore, WritesCompactSortedJsonUnderTheLowerCaseIdAndListsLatestFirst) {
    TemporaryFolder folder;
    const TripStore store{folder.path() / "Trips"};
    const Trip older = small_trip("AB-1", "2024-06-01T07:30:00Z");
    Trip newer = small_trip("CD-2", "2024-06-02T07:30:00Z");
    newer.route = RouteChoice::Shorter;
    ASSERT_TRUE(write_trip_file(store, older).has_value());
    ASSERT_TRUE(write_trip_file(store, newer).has_value());

    const std::string text = read_file(store.folder / "ab-1.json");
    EXPECT_EQ(text.substr(0, 40), R"({"changed":"2024-06-01T07:30:00Z","id":")");
    EXPECT_EQ(text.find("route"), std::string::npos);
    EXPECT_NE(read_file(store.folder / "cd-2.json").find(R"("route":"shorter")"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(part_sibling(store.folder / "ab-1.json")));

    // Part files, other extensions and capitals stay out; an unreadable file is logged and kept.
    write_file(part_sibling(store.folder / "ef-3.json"), "{");
    write_file(store.folder / "GH-4.JSON", text);
    write_file(store.folder / "bad.json",
               R"({"id":"x","name":"y","leaveAt":450.5,"changed":"2024-06-01T07:30:00Z"})");
    const auto trips = list_trip_files(store);
    ASSERT_EQ(trips.size(), 2u);
    EXPECT_EQ(trips[0], newer);
    EXPECT_EQ(trips[1], older);
    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_TRUE(log_texts()[0].starts_with("planning: the trip bad in "));
    EXPECT_TRUE(fs::exists(store.folder / "bad.json"));
}

TEST(TripStore, ATripWithAStopOffTheEarthIsLeftOutAndItsFileKept) {
    TemporaryFolder folder;
    const TripStore store{folder.path()};
    ASSERT_TRUE(write_trip_file(store, small_trip("AB-1", "2024-06-01T07:30:00Z")).has_value());
    std::string text = read_file(folder.path() / "ab-1.json");
    text.replace(text.find("43.7"), 4, "1e308");
    write_file(folder.path() / "ab-1.json", text);

    EXPECT_TRUE(list_trip_files(store).empty());

    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_TRUE(log_texts()[0].starts_with(
        fmt::format("planning: the trip ab-1 in {} is not readable: invalid value: floating point "
                    "`1e+308`, expected a latitude from -90 to 90 at line 1 column ",
                    folder.path().string())));
    EXPECT_TRUE(log_texts()[0].ends_with("; it is left out"));
    EXPECT_EQ(read_file(folder.path() / "ab-1.json"), text);
}

TEST(TripStore, AMissingFolderListsNothingSilentlyAndEqualTimesKeepTheListingOrder) {
    TemporaryFolder folder;
    EXPECT_TRUE(list_trip_files({folder.path() / "none"}).empty());
    EXPECT_TRUE(log_texts().empty());

    const TripStore store{folder.path()};
    write_file(folder.path() / "min.json",
               R"({"id":"M","name":"m","leaveAt":0,"changed":"2024-06-01T09:30:00+02:00"})");
    const auto trips = list_trip_files(store);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].changed, at("2024-06-01T07:30:00Z"));
    EXPECT_TRUE(trips[0].stops.empty());
    EXPECT_EQ(trips[0].route, RouteChoice::Faster);
    EXPECT_FALSE(trips[0].first_day.has_value());
}

TEST(TripStore, IdsThatAreNoPlainFileNamesNeverBecomePaths) {
    TemporaryFolder folder;
    const TripStore store{folder.path() / "Trips"};
    write_file(folder.path() / "x.json", "keep");
    const std::vector<std::string> ids = {
        "../x", "/tmp/x", "", ".", "..", "a\\b", std::string("a\0b", 3)};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(trip_file_path(store.folder, id).has_value());
        EXPECT_FALSE(write_trip_file(store, small_trip(id, "2024-06-01T07:30:00Z")).has_value());
        EXPECT_FALSE(remove_trip_file(store, id).has_value());
    }
    EXPECT_EQ(read_file(folder.path() / "x.json"), "keep");
}

// The save's notice shows this text: the user knows the trip's file, not the temporary one.
TEST(TripStore, AFailedWriteNamesTheTripsFile) {
    TemporaryFolder folder;
    const TripStore store{folder.path()};
    for (const auto step : {detail::AtomicWriteStep::Open, detail::AtomicWriteStep::Write,
                            detail::AtomicWriteStep::Sync, detail::AtomicWriteStep::Rename}) {
        detail::fail_atomic_writes_at(step);
        const auto written = write_trip_file(store, small_trip("AB-1", "2024-06-01T07:30:00Z"));
        detail::fail_atomic_writes_at(std::nullopt);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().text,
                  fmt::format("{}: {}", (folder.path() / "ab-1.json").string(),
                              std::make_error_code(std::errc::io_error).message()));
    }
    EXPECT_TRUE(list_trip_files(store).empty());
}

TEST(TripStore, IdsThatDifferOnlyInCaseDoNotTakeEachOthersFile) {
    TemporaryFolder folder;
    const TripStore store{folder.path()};
    ASSERT_TRUE(write_trip_file(store, small_trip("ABC", "2024-06-01T07:30:00Z")).has_value());
    const auto clash = write_trip_file(store, small_trip("abc", "2024-06-02T07:30:00Z"));
    ASSERT_FALSE(clash.has_value());
    EXPECT_FALSE(remove_trip_file(store, "abc").has_value());
    ASSERT_EQ(list_trip_files(store).size(), 1u);
    EXPECT_EQ(list_trip_files(store)[0].id, "ABC");

    // The trip's own id in any case of its file is written and removed as usual.
    ASSERT_TRUE(write_trip_file(store, small_trip("ABC", "2024-06-03T07:30:00Z")).has_value());
    ASSERT_TRUE(remove_trip_file(store, "ABC").has_value());
    EXPECT_FALSE(fs::exists(folder.path() / "abc.json"));
    EXPECT_TRUE(remove_trip_file(store, "ABC").has_value());
}

TEST(TripStore, ARemovalThatCannotLookAtTheFileFails) {
    TemporaryFolder folder;
    write_file(folder.path() / "Trips", "a file where the folder should be");
    EXPECT_FALSE(remove_trip_file({folder.path() / "Trips"}, "ABC").has_value());
}

TEST(NewRandomId, IsAnUpperCaseVersion4Uuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_random_id();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[18], '-');
        EXPECT_EQ(id[23], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string_view("89AB").find(id[19]), std::string_view::npos);
        EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(now_to_the_second().time_since_epoch() % std::chrono::seconds(1),
              std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace tarnwick::core
