// The history from the GPS to the Recycle Bin: a watch's FIT activities and a car GPS's GPX
// tracks read from folder GPSes into the history, listed by the four views in Berlin's zone, then
// changed into new tracks and the originals moved to the system's Trash.
#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/changes/change_session.hpp"
#include "app/changes/point_edit_session.hpp"
#include "app/history/groups.hpp"
#include "app/history/table.hpp"
#include "app/history/tests/history_test_support.hpp"
#include "app/history/track_bin.hpp"
#include "app/history/views.hpp"
#include "app/sync/merge.hpp"
#include "core/history_store.hpp"
#include "core/tests/fit_bytes.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace gpx_testing = core::gpx_testing;
using testing::at;
using testing::ids;

constexpr std::int64_t fit_epoch = 631065600;

// A watch activity of `count` records a minute apart from `start`, heading north.
std::string watch_activity(const char* start, int count) {
    core::testing::FitBytes fit;
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    fit.definition(1, 20, {{0, 4, 0x85}, {1, 4, 0x85}, {253, 4, 0x86}});
    const std::int64_t first =
        std::chrono::duration_cast<std::chrono::seconds>(at(start).time_since_epoch()).count() -
        fit_epoch;
    for (int i = 0; i < count; ++i) {
        fit.bytes({1})
            .u32(core::testing::semicircles(52.5 + 0.001 * i))
            .u32(core::testing::semicircles(13.4))
            .u32(static_cast<std::uint32_t>(first + 60 * i));
    }
    const std::vector<std::uint8_t> bytes = fit.file();
    return std::string(bytes.begin(), bytes.end());
}

// A car GPS's recorded track of `count` points five minutes apart from `start`, heading east.
std::string car_track(std::string_view name, const char* start, int count) {
    std::string text =
        fmt::format(R"(<?xml version="1.0"?><gpx version="1.1" creator="DriveSmart 66" )"
                    R"(xmlns="http://www.topografix.com/GPX/1/1"><trk><name>{}</name><trkseg>)",
                    name);
    for (int i = 0; i < count; ++i) {
        text += fmt::format(R"(<trkpt lat="52.4" lon="{:.3f}"><time>{}</time></trkpt>)",
                            13.0 + 0.01 * i,
                            core::format_date_time_utc(at(start) + std::chrono::minutes(5 * i)));
    }
    return text + "</trkseg></trk></gpx>";
}

struct GpsbabelTrack {
    std::size_t points = 0;
    std::string first_time;
    std::string last_time;
    bool operator==(const GpsbabelTrack&) const = default;
};

std::ostream& operator<<(std::ostream& out, const GpsbabelTrack& track) {
    return out << track.points << " " << track.first_time << " " << track.last_time;
}

GpsbabelTrack read_with_gpsbabel(const fs::path& path) {
    const core::GpxDocument document = gpx_testing::gpsbabel_document(gpx_testing::read_file(path));
    if (document.tracks.size() != 1 || document.tracks[0].points.empty()) {
        ADD_FAILURE() << path << " holds " << document.tracks.size() << " tracks";
        return {};
    }
    const auto& points = document.tracks[0].points;
    const auto time = [](const core::GpxTrackPoint& point) {
        return point.time ? core::format_date_time_utc(*point.time) : std::string("none");
    };
    return {points.size(), time(points.front()), time(points.back())};
}

class HistoryJourney : public ::testing::Test {
  protected:
    HistoryJourney() {
        model_ = build_app_model(read_settings_file(temp_ / "settings.json"), temp_ / "Roaming");
    }

    // The folder GPS read as the reading thread reads it, then merged.
    void read_gps(const fs::path& top) {
        device::FolderConnector connector({{"Internal Storage", top}}, false);
        auto device = connector.open_gps();
        ASSERT_TRUE(device.has_value());
        auto opened = device::analyse_gps_storages(std::move(*device), temp_ / "Backups");
        ASSERT_TRUE(opened.has_value()) << opened.error().detail;
        const std::set<std::string> seen = core::seen_track_keys(model_.history);
        auto contents =
            device::read_gps_contents(*opened, device::ReadBeforeSet(seen.begin(), seen.end()));
        ASSERT_TRUE(contents.has_value());
        merge_gps_read(model_, std::move(*contents));
    }

    // The id of the track that starts then, as a one-letter name for the views' orders.
    std::string id_starting(const char* start) const {
        for (const core::HistoryEntry& entry : model_.history.index.entries)
            if (entry.start == at(start)) return entry.id;
        ADD_FAILURE() << "no track starts at " << start;
        return {};
    }

    const core::HistoryEntry& entry(const std::string& id) const {
        const auto& entries = model_.history.index.entries;
        const auto found = std::ranges::find(entries, id, &core::HistoryEntry::id);
        if (found == entries.end()) {
            ADD_FAILURE() << "no track " << id;
            static const core::HistoryEntry none;
            return none;
        }
        return *found;
    }

    void choose(std::initializer_list<std::string> chosen) {
        model_.selection.clear();
        for (const std::string& id : chosen)
            model_.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
    }

    // The letters of the entries, in the order given.
    std::string letters(const HistoryEntryRefs& entries) const {
        std::string text;
        for (const core::HistoryEntry* listed : entries) {
            const auto found = letter_.find(listed->id);
            text += found == letter_.end() ? "?" : found->second;
        }
        return text;
    }

    device::testing::TempFolder temp_;
    AppModel model_;
    std::map<std::string, std::string> letter_;
};

TEST_F(HistoryJourney, TracksFromAWatchAndACarGpsThroughTheViewsChangesAndTheBin) {
    if (!gpx_testing::require_program("gpsbabel", "gpsbabel")) return;
    testing::ZoneRule berlin("Europe/Berlin");
    const testing::TrashInFolder trash(temp_ / "data");
    const LocalClock clock{at("2025-06-01T12:00:00Z"), core::TimeZone::local()};

    // Berlin: a run after midnight on New Year's Day (still 2024 in UTC), a drive before it; on
    // the night the clocks went back, a run at 00:30 summer time (the 26th in UTC) and a drive
    // at 02:30 winter time.
    const fs::path watch = temp_ / "Watch";
    device::testing::write_file(
        watch / "GARMIN/GarminDevice.xml",
        device::testing::garmin_device_xml("Forerunner 965", "006-B4315-00", "1230", "3456789012"));
    fs::create_directories(watch / "GARMIN/NewFiles");
    device::testing::write_file(watch / "GARMIN/Activity/NewYear.fit",
                                watch_activity("2024-12-31T23:30:00Z", 6));
    device::testing::write_file(watch / "GARMIN/Activity/Night.fit",
                                watch_activity("2024-10-26T22:30:00Z", 5));
    const fs::path car = temp_ / "Car";
    device::testing::write_file(car / "GarminDevice.xml",
                                device::testing::garmin_device_xml(
                                    "Garmin DriveSmart 66", "006-B3627-00", "470", "3345678901"));
    device::testing::write_file(car / "GPX/Eve.gpx", car_track("Eve", "2024-12-31T22:00:00Z", 4));
    device::testing::write_file(car / "GPX/Back.gpx", car_track("Back", "2024-10-27T01:30:00Z", 3));

    read_gps(watch);
    read_gps(car);
    ASSERT_EQ(model_.history.index.entries.size(), 4u);
    const std::string a = id_starting("2024-12-31T23:30:00Z");
    const std::string b = id_starting("2024-12-31T22:00:00Z");
    const std::string c = id_starting("2024-10-27T01:30:00Z");
    const std::string d = id_starting("2024-10-26T22:30:00Z");
    letter_ = {{a, "a"}, {b, "b"}, {c, "c"}, {d, "d"}};
    std::map<std::string, std::string> original_bytes;
    for (const core::HistoryEntry& kept : model_.history.index.entries)
        original_bytes[kept.file] = gpx_testing::read_file(model_.history.folder / kept.file);

    // BY DATE: the run after midnight is 2025's; both tracks of the clock-change night are the
    // 27th's.
    const auto years = group_history_months_by_year(model_, core::TimeZone::local());
    ASSERT_EQ(years.size(), 2u);
    EXPECT_EQ(years[0].key, "2025");
    ASSERT_EQ(years[0].months.size(), 1u);
    EXPECT_EQ(letters(years[0].months[0].tracks), "a");
    EXPECT_EQ(years[0].months[0].day_km.size(), 1u);
    EXPECT_TRUE(years[0].months[0].day_km.contains(1));
    EXPECT_EQ(years[1].key, "2024");
    EXPECT_EQ(years[1].tracks, 3u);
    ASSERT_EQ(years[1].months.size(), 2u);
    EXPECT_EQ(years[1].months[0].key, "2024-12");
    EXPECT_EQ(letters(years[1].months[0].tracks), "b");
    EXPECT_EQ(years[1].months[1].key, "2024-10");
    EXPECT_EQ(letters(years[1].months[1].tracks), "cd");
    EXPECT_EQ(years[1].months[1].day_km,
              (std::map<std::uint32_t, double>{{27, entry(c).length_km + entry(d).length_km}}));

    // GROUPS: the drive on New Year's Eve is in both groups, under the first by name only.
    choose({a, b});
    make_group_of_chosen_tracks(model_, "Winter");
    choose({b, c});
    make_group_of_chosen_tracks(model_, "commute");
    set_history_view(model_, "groups");
    EXPECT_EQ(letters(list_history_in_view_order(model_)), "bcad");
    EXPECT_EQ(letters(list_ungrouped_history_tracks(model_)), "d");

    // LIST: newest first with one mark a local year; flipped, oldest first.
    set_history_view(model_, "list");
    EXPECT_EQ(letters(list_history_in_view_order(model_)), "abcd");
    auto runs = list_history_year_runs(model_, clock);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].year, 2025);
    EXPECT_EQ(letters(runs[0].tracks), "a");
    EXPECT_EQ(runs[1].year, 2024);
    EXPECT_EQ(letters(runs[1].tracks), "bcd");
    flip_history_order(model_);
    EXPECT_EQ(letters(list_history_in_view_order(model_)), "dcba");
    flip_history_order(model_);

    // TABLE: by points, most first, then fewest first.
    set_history_view(model_, "table");
    sort_history_table_by(model_, "points");
    EXPECT_EQ(letters(sort_history_for_table(model_, clock)), "adbc");
    sort_history_table_by(model_, "points");
    EXPECT_EQ(letters(sort_history_for_table(model_, clock)), "cbda");

    // The New Year's run trimmed by a point at each end, its original then binned from the card.
    const ChangeClock change_clock{[] { return at("2025-06-01T12:00:00Z"); },
                                   core::TimeZone::local()};
    const MoveHistoryTracksToBin to_bin = [&](AppModel& model,
                                              std::span<const std::string> track_ids) {
        move_history_tracks_to_bin(model, track_ids, clock);
    };
    choose({a});
    start_track_change(model_, ChangeKind::trim, change_clock);
    step_change_handle(model_, "start", 1);
    step_change_handle(model_, "end", -1);
    save_track_change(model_, change_clock);
    ASSERT_FALSE(model_.change);
    const std::string trimmed = model_.selection.begin()->text;
    trash_change_originals(model_, to_bin);

    // The two drives joined in time order.
    choose({b, c});
    start_track_change(model_, ChangeKind::join, change_clock);
    save_track_change(model_, change_clock);
    ASSERT_FALSE(model_.change);
    const std::string joined = model_.selection.begin()->text;
    trash_change_originals(model_, to_bin);

    // The night run: its second point moved, its fourth deleted, undone and done again.
    choose({d});
    start_point_edit(model_, change_clock);
    ASSERT_TRUE(model_.point_edit);
    move_edit_point(model_, 1, 52.5012, 13.4003);
    choose_edit_points(model_, 3, false);
    act_on_point_edit(model_, "delete", change_clock);
    act_on_point_edit(model_, "undo", change_clock);
    act_on_point_edit(model_, "redo", change_clock);
    act_on_point_edit(model_, "save", change_clock);
    ASSERT_FALSE(model_.point_edit);
    const std::string edited = model_.selection.begin()->text;
    move_history_tracks_to_bin(model_, std::vector{d}, clock);

    struct Made {
        std::string id;
        std::vector<std::string> sources;
        GpsbabelTrack read;
    };
    const Made made[] = {
        {trimmed, {a}, {4, "2024-12-31T23:31:00Z", "2024-12-31T23:34:00Z"}},
        {joined, {c, b}, {7, "2024-10-27T01:30:00Z", "2024-12-31T22:15:00Z"}},
        {edited, {d}, {4, "2024-10-26T22:30:00Z", "2024-10-26T22:34:00Z"}},
    };
    // history.json, read afresh, holds only the new tracks, each made from its sources; the groups
    // hold the new tracks in place of the binned ones.
    const core::Index saved = core::load_history_index(model_.history.folder).first;
    ASSERT_EQ(saved.entries.size(), 3u);
    for (const Made& one : made) {
        const auto found = std::ranges::find(saved.entries, one.id, &core::HistoryEntry::id);
        ASSERT_NE(found, saved.entries.end());
        EXPECT_EQ(found->made_from, one.sources);
        EXPECT_EQ(read_with_gpsbabel(model_.history.folder / found->file), one.read) << found->name;
    }
    ASSERT_TRUE(saved.groups);
    ASSERT_EQ(saved.groups->size(), 2u);
    std::map<std::string, std::vector<std::string>> members;
    for (const core::HistoryGroup& group : *saved.groups)
        members[group.name] = group.members;
    EXPECT_EQ(members, (std::map<std::string, std::vector<std::string>>{
                           {"Winter", {trimmed, joined}}, {"commute", {joined}}}));
    // Every original is in the Trash as it was kept, with its trashinfo.
    EXPECT_EQ(original_bytes.size(), 4u);
    for (const auto& [file, bytes] : original_bytes) {
        EXPECT_FALSE(fs::exists(model_.history.folder / file)) << file;
        EXPECT_EQ(gpx_testing::read_file(temp_ / "data/Trash/files" / file), bytes) << file;
        EXPECT_TRUE(fs::exists(temp_ / "data/Trash/info" / (file + ".trashinfo"))) << file;
    }
}

}  // namespace
}  // namespace tarnwick::app
