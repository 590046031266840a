#include "app/gps_jobs/backup_jobs.hpp"

#include <gtest/gtest.h>

#include "app/test_support/gps_job_fixture.hpp"
#include "core/date_time.hpp"

namespace tarnwick::app {
namespace {

using testing::GpsJobTest;

TripLogItem trip_log(std::string key, std::string name, std::optional<std::string> start) {
    TripLogItem log;
    log.key = std::move(key);
    log.name = std::move(name);
    log.gpx = "<gpx/>";
    core::GpxTrackPoint point;
    if (start) point.time = *core::parse_rfc3339_date_time(*start);
    log.points.push_back(point);
    return log;
}

struct Dialog {
    std::string title;
    std::optional<std::filesystem::path> start;
    std::vector<LogToSave> logs;
};

TEST_F(GpsJobTest, SavingTripLogsOffersTheChosenOnesInAFolderDialog) {
    model().trip_logs = {trip_log("log-0-A", "A", "2001-03-04T10:20:00Z"),
                         trip_log("log-1-B", "../../B\\:evil", std::nullopt)};
    std::vector<Dialog> dialogs;
    app->item_seams.choose_folder_for_logs = [&](std::string title,
                                                 std::optional<std::filesystem::path> start,
                                                 std::vector<LogToSave> logs) {
        dialogs.push_back({std::move(title), std::move(start), std::move(logs)});
    };
    app->item_seams.downloads_folder = [] {
        return std::expected<std::filesystem::path, std::string>(std::unexpected("no such folder"));
    };

    const std::string none[] = {"log-9-X"};
    save_trip_logs(app, none);
    model().selection.insert(ItemKey::of_text(ItemList::TripLogs, "log-1-B"));
    save_trip_logs(app, {});
    save_item_from_gps(app, "log", "log-0-A");
    save_item_from_gps(app, "planet", "1");

    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].title, "Choose a folder for the 2 logs");
    EXPECT_FALSE(dialogs[0].start);
    // A name from the GPS never leads out of the folder chosen.
    EXPECT_EQ(dialogs[1].title, "Choose a folder for the log ../../B\\:evil");
    ASSERT_EQ(dialogs[1].logs.size(), 1u);
    EXPECT_EQ(dialogs[1].logs[0].file_name.find_first_of("/\\:"), std::string::npos);
    EXPECT_TRUE(dialogs[1].logs[0].file_name.starts_with("GPS log .._.._B"));
    EXPECT_EQ(dialogs[2].logs[0].gpx, "<gpx/>");
    EXPECT_TRUE(dialogs[2].title.starts_with("Choose a folder for the log 4 Mar 2001, "));
    EXPECT_TRUE(dialogs[2].logs[0].file_name.starts_with("GPS log 2001-03-0"));
    const std::string text = log.text();
    EXPECT_NE(text.find("no Downloads folder to start the folder dialog in: no such folder"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR save: the window sent an unknown kind \"planet\"; nothing done"),
              std::string::npos);
}

// Half a second before 1970 is still in the minute before it, in any zone of whole minutes: the
// log's name and title read the time through the time-zone seam, which rounds toward the past.
TEST_F(GpsJobTest, ALogsTimesAreReadTowardThePast) {
    model().trip_logs = {trip_log("log-0-A", "A", "1969-12-31T23:59:59.5Z")};
    std::vector<LogToSave> saved;
    app->item_seams.choose_folder_for_logs = [&](std::string, std::optional<std::filesystem::path>,
                                                 std::vector<LogToSave> logs) { saved = logs; };
    app->item_seams.downloads_folder = [] {
        return std::expected<std::filesystem::path, std::string>(std::unexpected("none"));
    };
    save_item_from_gps(app, "log", "log-0-A");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(saved[0].file_name.find(".59"), std::string::npos) << saved[0].file_name;
    EXPECT_TRUE(saved[0].date_text.ends_with(":59")) << saved[0].date_text;
}

TEST_F(GpsJobTest, AMapJobNeedsAnIdleConnectedGps) {
    model().link = link::Reading{};
    model().gps_maps.push_back({"S:Map\\Alps.img", "S", "Alps.img", 10, false});
    delete_map_from_gps(app, "S:Map\\Alps.img");
    model().link = link::Connected{"GPS", 0};
    model().busy = "Renaming";
    save_item_from_gps(app, "map", "S:Map\\Alps.img");
    model().busy.reset();
    delete_map_from_gps(app, "S:Map\\Gone.img");
    settle();
    EXPECT_FALSE(model().busy);
    const std::string text = log.text();
    EXPECT_NE(text.find("map S:Map\\Alps.img: the GPS is not ready or busy (not read yet); "
                        "nothing done"),
              std::string::npos);
    EXPECT_NE(text.find("map S:Map\\Alps.img: the GPS is not ready or busy (Renaming); nothing "
                        "done"),
              std::string::npos);
    EXPECT_NE(text.find("map S:Map\\Gone.img: no longer in the GPS's list; nothing done"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
