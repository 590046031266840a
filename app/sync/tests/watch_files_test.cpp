/*
 * Checks how tracks and courses recorded on a GPS reach the model's lists and its history, for a
 * watch with FIT files and for a handheld with GPX files. The fixture lays out a folder as the
 * storage of the GPS, reads it and merges the result into one model. Reading twice in a test is
 * the main device: the history remembers which archive files it has seen, so the second read shows
 * what is skipped, what is tried again and which notices go. Write failures are switched on around
 * a read to test the retry.
 */
#include "app/sync/watch_files.hpp"

#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/sync/merge.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/fit.hpp"
#include "core/store_file.hpp"
#include "core/tests/fit_bytes.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using core::testing::FitBytes;
using core::testing::semicircles;
using device::testing::write_file;

// FIT seconds (from 1989-12-31) of 2024-06-01 08:00:00 UTC.
constexpr std::uint32_t fit_morning = 1086076800 - 631065600;

// An activity: file_id type 4, then one record per (lat, lon) a minute apart.
std::string activity(const std::vector<std::pair<double, double>>& points) {
    // An empty list of points still gives a readable activity, one without a track, as a workout
    // indoors would.
    FitBytes fit;
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    // The three fields of four bytes are filled in this order by the loop below: latitude,
    // longitude, time. Each data record starts with 1, the number of this definition.
    fit.definition(1, 20, {{0, 4, 0x85}, {1, 4, 0x85}, {253, 4, 0x86}});
    std::uint32_t at = fit_morning;
    for (const auto& [lat, lon] : points) {
        fit.bytes({1}).u32(semicircles(lat)).u32(semicircles(lon)).u32(at);
        at += 60;
    }
    const std::vector<std::uint8_t> bytes = fit.file();
    return std::string(bytes.begin(), bytes.end());
}

std::string course(std::string_view name) {
    const core::Position line[] = {{45, 6}, {45.01, 6.01}};
    // The time is fixed at 20000 days after 1970, which is 2024-10-04, so the course does not
    // depend on the clock.
    const auto bytes = core::write_fit_course(
        name, line, std::nullopt, 0, std::chrono::sys_seconds(std::chrono::days(20000)), 10);
    return std::string(bytes->begin(), bytes->end());
}

std::string recorded_gpx(std::string_view creator, std::string_view name, int hour) {
    // The hour argument lands in the day of the date: 3 gives 2024-05-03, at 08:00 and 08:10. It
    // has to be a single digit from 1 to 9. Different values keep the recordings of one test apart
    // in time.
    return fmt::format(R"(<?xml version="1.0"?><gpx version="1.1" creator="{}" )"
                       R"(xmlns="http://www.topografix.com/GPX/1/1"><trk><name>{}</name><trkseg>)"
                       R"(<trkpt lat="45" lon="6"><time>2024-05-0{}T08:00:00Z</time></trkpt>)"
                       R"(<trkpt lat="45.01" lon="6"><time>2024-05-0{}T08:10:00Z</time></trkpt>)"
                       R"(</trkseg></trk></gpx>)",
                       creator, name, hour, hour);
}

// A folder GPS read as the reading thread reads it, offering only the archive files the history
// has not seen, then merged.
class RecordedTracks : public ::testing::Test {
  protected:
    RecordedTracks() {
        model = build_app_model(read_settings_file(temp / "settings.json"), temp / "Roaming");
    }

    // A failed ASSERT in here leaves only this function, not the test that called it, which then
    // goes on with the model as it was.
    void read_and_merge() {
        // Without the mark, new_log would also return lines of earlier reads, and the checks that
        // a line is absent after a second read would fail.
        log_since.mark();
        device::FolderConnector connector({{"Internal Storage", gps}}, false);
        auto device = connector.open_gps();
        ASSERT_TRUE(device.has_value());
        auto opened = device::analyse_gps_storages(std::move(*device), temp / "Backups");
        ASSERT_TRUE(opened.has_value()) << opened.error().detail;
        // Taken from the history anew at each read, so what one merge remembered is left out of
        // the next read.
        const std::set<std::string> seen = core::seen_track_keys(model.history);
        auto contents =
            device::read_gps_contents(*opened, device::ReadBeforeSet(seen.begin(), seen.end()));
        ASSERT_TRUE(contents.has_value());
        merge_gps_read(model, std::move(*contents));
    }

    std::string new_log() const { return log_since.text(); }

    std::vector<std::string> history_files() const {
        std::vector<std::string> names;
        for (const core::HistoryEntry& entry : model.history.index.entries) {
            names.push_back(entry.file);
            // An entry in the index must have its file in the history folder; each call checks
            // this along with collecting the names.
            EXPECT_TRUE(fs::exists(model.history.folder / entry.file)) << entry.file;
        }
        return names;
    }

    device::testing::TempFolder temp;
    // Built from temp, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path gps = temp / "GPS";
    AppModel model;
    testing::LogSinceMark log_since;
};

TEST_F(RecordedTracks, WatchCoursesAndActivitiesReachTheListsAndTheHistoryOnce) {
    write_file(gps / "GARMIN/GarminDevice.xml",
               device::testing::garmin_device_xml("Garmin Forerunner 965", "006-B4315-00", "1230",
                                                  "3456789012"));
    fs::create_directories(gps / "GARMIN/NewFiles");
    write_file(gps / "GARMIN/Courses/Hill.fit", course("Hill"));
    write_file(gps / "GARMIN/Courses/Broken.fit", "not a FIT file");
    // A valid FIT file of the wrong kind in the courses folder: it must be passed over with a
    // plain log line, not reported as an error like Broken.fit.
    write_file(gps / "GARMIN/Courses/Ran.fit", activity({{45, 6}, {45.01, 6}}));
    write_file(gps / "GARMIN/Activity/Run.fit", activity({{45, 6}, {45.005, 6}, {45.01, 6}}));
    // No points, so there is no track to keep, yet the file must be remembered as read.
    write_file(gps / "GARMIN/Activity/Indoor.fit", activity({}));
    // Only the first 30 bytes are written, so the file breaks off before its records are complete.
    write_file(gps / "GARMIN/Activity/Damaged.fit", activity({{45, 6}, {45.01, 6}}).substr(0, 30));

    read_and_merge();
    EXPECT_EQ(model.device_class, DeviceClass::Watch);
    ASSERT_EQ(model.gps_files.size(), 1u);
    EXPECT_EQ(model.gps_files[0].file.name, "Hill.fit");
    EXPECT_EQ(model.gps_files[0].state, GpsItemState::Track);
    EXPECT_EQ(model.gps_files[0].name, "Hill");
    const std::string log = new_log();
    EXPECT_NE(log.find("ERROR watch: could not read the course Broken.fit: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("watch: Ran.fit is not a course with a line; not listed"),
              std::string::npos);
    EXPECT_NE(log.find("ERROR watch: could not read the activity Damaged.fit: "),
              std::string::npos);
    // The 2 are Run.fit and Indoor.fit, and only Run.fit has a track. Damaged.fit could not be
    // read and is not counted.
    EXPECT_NE(log.find("watch activities: 2 not read before, 1 of them outdoors (with a track)"),
              std::string::npos);
    EXPECT_NE(log.find("history: kept 1 new track from the Folder GPS (1 in all)"),
              std::string::npos);
    EXPECT_EQ(history_files().size(), 1u);
    const std::set<std::string> seen = core::seen_track_keys(model.history);
    // A file is remembered by its name and size joined by a bar, so a file of the same name but
    // another size counts as new.
    EXPECT_TRUE(
        seen.contains(fmt::format("Run.fit|{}", fs::file_size(gps / "GARMIN/Activity/Run.fit"))));
    EXPECT_TRUE(seen.contains(
        fmt::format("Indoor.fit|{}", fs::file_size(gps / "GARMIN/Activity/Indoor.fit"))));
    // Two keys for three activities: leaving Damaged.fit out is what gets it offered again.
    EXPECT_EQ(seen.size(), 2u);

    // The damaged activity is offered again; the others are not read again.
    read_and_merge();
    const std::string again = new_log();
    EXPECT_NE(again.find("could not read the activity Damaged.fit"), std::string::npos);
    EXPECT_EQ(again.find("watch activities:"), std::string::npos) << again;
    EXPECT_EQ(again.find("history:"), std::string::npos) << again;
    EXPECT_EQ(history_files().size(), 1u);
}

TEST_F(RecordedTracks, HandheldKeepsTracksOfOtherProgramsOnceAndNoneOfItsOwn) {
    write_file(
        gps / "Garmin/GarminDevice.xml",
        device::testing::garmin_device_xml("GPSMAP 67", "006-B4567-00", "0350", "1234567890"));
    write_file(gps / "Garmin/GPX/Current/Current.gpx", recorded_gpx("GPSMAP 67", "Today", 1));
    // The creator is this program itself, so the track is not kept; the test expects 3 tracks from
    // the four readable files.
    write_file(gps / "Garmin/GPX/Sent.gpx", recorded_gpx("Tarnwick", "Sent by us", 2));
    // The track name holds parent folders, both kinds of slash and a colon, to try how the name of
    // the history file is made from it.
    write_file(gps / "Garmin/GPX/Shared.gpx", recorded_gpx("Other", "../../Shared/..\\x:y", 3));
    write_file(gps / "Garmin/GPX/Archive/Walk.gpx", recorded_gpx("GPSMAP 67", "Walk", 4));
    write_file(gps / "Garmin/GPX/Archive/Broken.gpx", "<gpx");

    read_and_merge();
    EXPECT_NE(new_log().find("history: kept 3 new tracks from the Folder GPS (3 in all)"),
              std::string::npos)
        << new_log();
    EXPECT_NE(
        new_log().find("ERROR history: 1 of the Folder GPS's files could not be read as GPX; their "
                       "tracks are not kept"),
        std::string::npos);
    std::vector<std::string> kept = history_files();
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 3u);
    // A hostile track name stays a plain file name of the history folder.
    for (const std::string& name : kept) {
        // The path equals its own last part only if it has no folder in it, so no entry can point
        // outside the history folder.
        EXPECT_EQ(fs::path(name).filename().string(), name);
    }
    EXPECT_EQ(core::seen_track_keys(model.history).size(), 2u);

    // Reading again keeps nothing twice: the archive files are not offered, and the routes
    // folder's recordings are already in the history.
    read_and_merge();
    // Not even the error about Broken.gpx comes back, as the whole second read must log nothing
    // for the history.
    EXPECT_EQ(new_log().find("history:"), std::string::npos) << new_log();
    EXPECT_EQ(history_files().size(), 3u);
}

TEST_F(RecordedTracks, ARecordingWhoseFileCannotBeWrittenIsReadAgainNextTime) {
    write_file(
        gps / "Garmin/GarminDevice.xml",
        device::testing::garmin_device_xml("GPSMAP 67", "006-B4567-00", "0350", "1234567890"));
    write_file(gps / "Garmin/GPX/Archive/Walk.gpx", recorded_gpx("GPSMAP 67", "Walk", 4));
    // Readable GPX without a track: there is nothing to write for it, so a failing disk must not
    // keep it from being remembered.
    write_file(gps / "Garmin/GPX/Archive/Empty.gpx", R"(<gpx version="1.1"></gpx>)");

    // The failure lasts until it is cleared, so it hits the track's file and history.json alike.
    // It is cleared before the first ASSERT of this test, so that leaving early cannot carry it
    // into other tests.
    core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
    read_and_merge();
    core::detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_TRUE(history_files().empty());
    // The file without a track is read; the one whose track was not written is not.
    EXPECT_EQ(core::seen_track_keys(model.history),
              (std::set<std::string>{fmt::format(
                  "Empty.gpx|{}", fs::file_size(gps / "Garmin/GPX/Archive/Empty.gpx"))}));
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_EQ(model.notice->text,
              fmt::format("1 recording from the Folder GPS could not be kept in the history folder "
                          "{} ({}). It is read again the next time the GPS is read.",
                          model.history.folder.string(),
                          std::make_error_code(std::errc::io_error).message()));

    // Cleared so that the notice checked at the end can only come from the second read.
    model.notice.reset();
    read_and_merge();
    EXPECT_NE(new_log().find("history: kept 1 new track from the Folder GPS (1 in all)"),
              std::string::npos)
        << new_log();
    EXPECT_EQ(history_files().size(), 1u);
    // Walk.gpx has joined Empty.gpx, now that its track is in the history folder.
    EXPECT_EQ(core::seen_track_keys(model.history).size(), 2u);
    // The first read could not save history.json either.
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text,
              fmt::format("The history is saved again in {}.", model.history.folder.string()));
}

// Only the track's file fails, so no save of history.json fails and none works again after: the
// notice of the recording not kept must go by itself once the next read keeps it.
TEST_F(RecordedTracks, TheNoticeOfARecordingNotKeptGoesOnceItIsKept) {
    write_file(
        gps / "Garmin/GarminDevice.xml",
        device::testing::garmin_device_xml("GPSMAP 67", "006-B4567-00", "0350", "1234567890"));
    // There is no Empty.gpx beside it, unlike in the test before. With Walk.gpx failing, the read
    // leaves nothing new to remember, so history.json has no need to be saved.
    write_file(gps / "Garmin/GPX/Archive/Walk.gpx", recorded_gpx("GPSMAP 67", "Walk", 4));

    core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
    read_and_merge();
    core::detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_TRUE(history_files().empty());
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->text.starts_with("1 recording from the Folder GPS could not be kept"))
        << model.notice->text;

    read_and_merge();
    EXPECT_EQ(history_files().size(), 1u);
    // The text after << is only evaluated when the check fails, which is when there is a notice to
    // print.
    EXPECT_FALSE(model.notice) << model.notice->text;

    // A later notice is not taken away by a read that keeps everything.
    set_notice(model, "Something else.", true);
    // Walk.gpx is already remembered, so this read has nothing left to keep. It may take away its
    // own notice about recordings, but not this one.
    read_and_merge();
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text, "Something else.");
}

}  // namespace
}  // namespace tarnwick::app
