/*
 * Checks how GPX files read from the GPS become items with a state, and how lists of file names
 * carry that state from one read to the next. Small GPX texts go through the real reader in
 * parsed(), then read_files() builds the items and hands back the name sets as the build left
 * them, so a test can compare them before and after. Items and sets together then feed
 * write_file_name_settings. The other tests cover the stamp that tells a restart and the trip logs
 * made from the tracks of one document.
 */
#include "app/sync/gps_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/sync/tests/gpx_texts.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

using testing::gpx;
using testing::route;

using device::testing::file_bytes_of;

// The two points lie 0.01 degrees of latitude apart, about 1.1 km, which is why a length check
// further down can ask for more than 1 km.
constexpr std::string_view track =
    R"(<trk><name>Walk</name><trkseg><trkpt lat="45" lon="6"/><trkpt lat="45.01" lon="6"/></trkseg></trk>)";
constexpr std::string_view waypoint = R"(<wpt lat="45" lon="6"><name>Camp</name></wpt>)";

GpsFileParsed parsed(std::string id, std::string name, const std::string& text) {
    std::vector<device::GpsFileWithBytes> files{
        {{id, "s", name, text.size(), false}, file_bytes_of(text)}};
    // The reader works on a list, so one file goes in and the front result is moved out while the
    // returned list still exists.
    return std::move(read_gps_files_as_gpx(std::move(files)).front());
}

struct Read {
    FileItems items;
    FileNameSets sets;
};

// The sets come in by value, standing for what earlier reads kept. build_gps_file_items changes
// this copy in place, and it goes back to the caller beside the items. The flag after listing_only
// is its opposite, so a test sets both with one argument.
Read read_files(const std::vector<GpsFileParsed>& files, std::vector<std::string> planner,
                FileNameSets sets = {}, bool listing_only = false, bool restarted = false,
                StrayPointsOf strays = {}) {
    FileItemsInput input{planner, listing_only, !listing_only, restarted, std::move(strays)};
    FileItems items = build_gps_file_items(files, input, sets);
    return {std::move(items), std::move(sets)};
}

TEST(GpsFiles, CurrentGpxStampAndRestart) {
    const auto stamp_of = [](std::string_view text) {
        return current_gpx_stamp(device::testing::bytes_of(text));
    };
    EXPECT_EQ(stamp_of("<gpx><metadata><time>2025-06-01T10:00:00Z</time>"), "2025-06-01T10:00:00Z");
    EXPECT_EQ(stamp_of("<time></time>"), std::nullopt);
    EXPECT_EQ(stamp_of("<gpx>"), std::nullopt);
    // A closing tag ahead of the opening one does not count: after the opening tag there is none
    // left, so there is no stamp.
    EXPECT_EQ(stamp_of("</time><time>x"), std::nullopt);
    // The spaces put the opening tag at byte 4080 and the end of the stamp at byte 4106 (4080 + 6
    // + 20). That is too far in to be found: the search covers just the start of the text.
    EXPECT_EQ(stamp_of(std::string(4080, ' ') + "<time>2025-06-01T10:00:00Z</time>"), std::nullopt);

    SettingsStore settings;
    settings.values.emplace("currentStamp", core::JsonValue("A"));
    // A restart needs the first argument true, a stamp in this read and a kept stamp that differs
    // from it. With either stamp absent there is nothing to compare, so a first read with empty
    // settings is no restart.
    EXPECT_FALSE(is_restarted(true, "A", settings));
    EXPECT_TRUE(is_restarted(true, "B", settings));
    EXPECT_FALSE(is_restarted(false, "B", settings));
    EXPECT_FALSE(is_restarted(true, std::nullopt, settings));
    EXPECT_FALSE(is_restarted(true, "B", SettingsStore{}));
}

TEST(GpsFiles, ItemsOfAFileAndTheirKeys) {
    const std::vector<GpsFileParsed> files{
        parsed("1", "Current.gpx", gpx(route("In planner"))),
        parsed("2", "two.gpx", gpx(route("A") + route("B") + std::string(track))),
        parsed("3", "all.gpx", gpx(std::string(waypoint) + route("C") + std::string(track))),
        parsed("4", "stops.gpx", gpx(std::string(waypoint) + std::string(waypoint))),
        parsed("5", "broken.gpx", "<gpx"),
    };
    const Read read = read_files(files, {});
    std::vector<std::string> keys;
    for (const auto& item : read.items.items) {
        keys.push_back(
            fmt::format("{} {} {}", item.key, item.items_in_file, static_cast<int>(item.state)));
    }
    // A key is the file's id, the kind and the index within that kind, so a second route is rte-1
    // while the first track is still trk-0. The middle number is items_in_file: all.gpx gives 3
    // although just its route and track are listed, as its waypoint counts too. Waypoints become
    // an item only in stops.gpx, which has nothing else, and there both share one item.
    EXPECT_EQ(keys, (std::vector<std::string>{"2-rte-0 3 1", "2-rte-1 3 1", "2-trk-0 3 4",
                                              "3-rte-0 3 1", "3-trk-0 3 4", "4-wpt 1 6"}));
    EXPECT_EQ(read.items.items.back().name, "2 stops");
    EXPECT_EQ(read.items.items.back().points.size(), 2u);
    EXPECT_GT(read.items.items[2].length_km, 1.0);
    // Every file but Current.gpx is kept, the one that is no GPX without a creator.
    ASSERT_EQ(read.items.files_read.size(), 4u);
    EXPECT_EQ(read.items.files_read[0].creator, "Tarnwick");
    EXPECT_EQ(read.items.files_read[3].entry.name, "broken.gpx");
    EXPECT_FALSE(read.items.files_read[3].creator);
}

TEST(GpsFiles, StatesOfRoutesOnACarGps) {
    // One route in one file, with the name sets before and after the read. The sets are written in
    // the order waiting, skipped, imported.
    struct Case {
        const char* label;
        std::string file_name;
        std::string route_name;
        std::string creator;
        FileNameSets sets;
        bool restarted;
        GpsItemState state;
        // Tells a leftover file whose trip is still in the Route Planner from one whose trip was
        // there once and is gone; both have the state Leftover.
        bool trip_deleted;
        std::optional<std::string> replaces;
        FileNameSets after;
    };
    // The Route Planner holds Alps and Coast in each case. A name found there makes the file
    // imported. A file imported earlier whose route is missing there counts as a deleted trip, and
    // that wins over an old skipped mark, which is removed. Alps v2 is not in the planner but its
    // base Alps is, so it is skipped and replaces Alps. A waiting file turns into a skipped one
    // only through a restart. TEMP.GPX, matched whatever its case, and files of the desktop app
    // leave the sets alone unless their route is in the planner.
    const Case cases[] = {
        {"imported",
         "a.gpx",
         "Alps",
         "Tarnwick",
         {},
         false,
         GpsItemState::Leftover,
         false,
         std::nullopt,
         {{}, {}, {"a.gpx"}}},
        {"trip deleted",
         "a.gpx",
         "Gone",
         "Tarnwick",
         {{}, {"a.gpx"}, {"a.gpx"}},
         false,
         GpsItemState::Leftover,
         true,
         std::nullopt,
         {{}, {}, {"a.gpx"}}},
        {"newer version",
         "a.gpx",
         "Alps v2",
         "Tarnwick",
         {},
         false,
         GpsItemState::Skipped,
         false,
         "Alps",
         {{}, {"a.gpx"}, {}}},
        {"waiting",
         "a.gpx",
         "Lakes",
         "Tarnwick",
         {{"a.gpx"}, {}, {}},
         false,
         GpsItemState::Waiting,
         false,
         std::nullopt,
         {{"a.gpx"}, {}, {}}},
        {"waiting after a restart",
         "a.gpx",
         "Lakes",
         "Tarnwick",
         {{"a.gpx"}, {}, {}},
         true,
         GpsItemState::Skipped,
         false,
         std::nullopt,
         {{"a.gpx"}, {"a.gpx"}, {}}},
        {"skipped before",
         "a.gpx",
         "Lakes",
         "Tarnwick",
         {{}, {"a.gpx"}, {}},
         false,
         GpsItemState::Skipped,
         false,
         std::nullopt,
         {{}, {"a.gpx"}, {}}},
        {"temp.gpx",
         "TEMP.GPX",
         "Lakes",
         "Tarnwick",
         {},
         true,
         GpsItemState::Planner,
         false,
         std::nullopt,
         {}},
        {"desktop app",
         "b.gpx",
         "Lakes",
         "Garmin Desktop App 1.2",
         {},
         false,
         GpsItemState::Planner,
         false,
         std::nullopt,
         {}},
        {"desktop app imported",
         "b.gpx",
         "Alps",
         "Garmin Desktop App 1.2",
         {},
         false,
         GpsItemState::Leftover,
         false,
         std::nullopt,
         {{}, {}, {"b.gpx"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<GpsFileParsed> files{
            parsed("9", c.file_name, gpx(route(c.route_name), c.creator))};
        const Read read = read_files(files, {"Alps", "Coast"}, c.sets, false, c.restarted);
        ASSERT_EQ(read.items.items.size(), 1u);
        const GpsFileItem& item = read.items.items.front();
        EXPECT_EQ(item.state, c.state);
        EXPECT_EQ(item.trip_deleted, c.trip_deleted);
        EXPECT_EQ(item.replaces, c.replaces);
        EXPECT_EQ(read.sets.skipped, c.after.skipped);
        EXPECT_EQ(read.sets.imported, c.after.imported);
    }

    // Listing only: every route is simply on the GPS, whatever the Route Planner holds.
    const std::vector<GpsFileParsed> files{parsed("9", "a.gpx", gpx(route("Alps v2")))};
    // Without listing only, this input would give Skipped: the planner holds the base Alps, and
    // the GPS restarted while a.gpx was waiting.
    const Read listed = read_files(files, {"Alps"}, {{"a.gpx"}, {}, {}}, true, true);
    EXPECT_EQ(listed.items.items.front().state, GpsItemState::OnGps);
    EXPECT_TRUE(listed.sets.skipped.empty());
}

TEST(GpsFiles, SkippedRoutesShowThePinsNearTheirStrays) {
    const std::vector<GpsFileParsed> files{parsed("9", "a.gpx", gpx(route("Lakes v3")))};
    std::string asked;
    const Read read =
        read_files(files, {}, {{}, {"a.gpx"}, {}}, false, false, [&](std::string_view base) {
            // Strays are looked up by the base name, so versions of a route share them: Lakes v3
            // asks for Lakes.
            asked = base;
            return std::vector<core::Position>{{45.1003, 6.1}, {0, 0}};
        });
    EXPECT_EQ(asked, "Lakes");
    // The pin is the route's own point at 45.1, not the stray at 45.1003 some 33 m away. The stray
    // at 0, 0 has no route point near it and adds nothing.
    EXPECT_EQ(read.items.items.front().extra_pins, (std::vector<core::Position>{{45.1, 6.1}}));
}

TEST(GpsFiles, FileListsKeepOnlyFilesStillOnTheGps) {
    const std::vector<GpsFileParsed> files{parsed("1", "a.gpx", gpx(route("Lakes"))),
                                           parsed("2", "b.gpx", gpx(route("Alps"))),
                                           parsed("3", "c.gpx", gpx(std::string(track)))};
    // gone.gpx and old.gpx are in the sets but not among the files read, so neither may reach the
    // settings.
    const Read read = read_files(files, {"Alps"}, {{}, {"gone.gpx", "a.gpx"}, {"old.gpx"}});
    SettingsStore settings;
    settings.unreadable = true;  // kept in memory only
    settings.values.emplace("currentStamp", core::JsonValue("old"));
    // A read without a stamp must leave the kept one alone; otherwise the next restart would have
    // nothing to be compared with.
    write_file_name_settings(settings, std::nullopt, read.items.items, read.sets);
    EXPECT_EQ(read_setting_text(settings, "currentStamp"), "old");
    // The waiting list comes from the items' states, not from the set passed in, which was empty.
    // A skipped file stays on it as well, while c.gpx, which holds just a track, is on no list.
    EXPECT_EQ(read_setting_name_set(settings, "waitingFiles"), (std::set<std::string>{"a.gpx"}));
    EXPECT_EQ(read_setting_name_set(settings, "skippedFiles"), (std::set<std::string>{"a.gpx"}));
    EXPECT_EQ(read_setting_name_set(settings, "importedFiles"), (std::set<std::string>{"b.gpx"}));
    write_file_name_settings(settings, "new", read.items.items, read.sets);
    EXPECT_EQ(read_setting_text(settings, "currentStamp"), "new");

    // A value of the wrong type reads as an empty set, so a damaged setting does not stop a read.
    settings.values.insert_or_assign("waitingFiles", core::JsonValue("not a list"));
    EXPECT_TRUE(read_setting_name_set(settings, "waitingFiles").empty());
}

TEST(GpsFiles, TripLogsOfCurrentGpxNewestFirst) {
    // Only the first point gets a time, and an empty time leaves the element out altogether.
    const auto trk = [](std::string_view name, std::string_view time) {
        const std::string when = time.empty() ? "" : fmt::format("<time>{}</time>", time);
        return fmt::format(R"(<trk><name>{}</name><trkseg><trkpt lat="45" lon="6">{}</trkpt>)"
                           R"(<trkpt lat="45.01" lon="6"/></trkseg></trk>)",
                           name, when);
    };
    const std::string text =
        gpx(trk("Untimed", "") + trk("Early", "2025-06-01T08:00:00Z") +
            trk("Late", "2025-06-02T08:00:00Z") + "<trk><name>Empty</name></trk>" +
            trk("Early too", "2025-06-01T08:00:00Z"));
    const auto document = core::read_gpx_document(text);
    ASSERT_TRUE(document.has_value());
    const std::vector<TripLogItem> logs =
        read_trip_logs(*document, device::testing::bytes_of(text));
    std::vector<std::string> keys;
    for (const auto& log : logs)
        keys.push_back(log.key);
    // The number in a key is the track's place in the document, so it survives the sorting. Equal
    // times keep document order (1 before 4), and tracks without a time, the empty one included,
    // come last in document order.
    EXPECT_EQ(keys, (std::vector<std::string>{"log-2-Late", "log-1-Early", "log-4-Early too",
                                              "log-0-Untimed", "log-3-Empty"}));
    // Each log must carry the text of its own track, although sorting moved Late from place 2 to
    // the front.
    EXPECT_NE(logs[0].gpx.find("<name>Late</name>"), std::string::npos);
    EXPECT_EQ(logs[0].name_on_gps, "Late");
    EXPECT_GT(logs[0].length_km, 1.0);

    // Fewer texts than tracks: the rest save as empty files.
    const auto paired = build_trip_log_items(document->tracks, {"only one"});
    // Texts are matched to tracks by position, and a shortage of texts does not drop a track.
    ASSERT_EQ(paired.size(), 5u);
    EXPECT_EQ(paired[0].gpx, "only one");
    EXPECT_TRUE(paired[1].gpx.empty());
}

}  // namespace
}  // namespace tarnwick::app
