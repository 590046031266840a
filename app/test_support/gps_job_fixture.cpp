/*
 * Sets up an app over a folder GPS in a temporary folder and runs jobs against it. Jobs work on
 * the app's threads, so a test starts one, settles, and only then looks at the model. The failure
 * loop builds on the other helpers: it makes a fresh GPS, reads it, arms one failing step, runs
 * the job and compares the files with the originals.
 */
#include "app/test_support/gps_job_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/sync/merge.hpp"
#include "app/test_support/manual_clock.hpp"

namespace tarnwick::app::testing {

namespace {

using namespace std::chrono_literals;

}  // namespace

GpsJobTest::GpsJobTest() {
    connector = &connect_folder_gps(*app, gps());
    app->clock = clock;
    app->roaming_folder = temp.path() / "Roaming";
    app->model = build_app_model(SettingsStore{}, app->roaming_folder);
    app->window.push_state = [this] { EXPECT_FALSE(app->model_lock.held_by_this_thread()); };
    app->merge_read = [](AppModel& model, device::GpsContents contents) {
        // The map list is copied first because `contents` is moved into the merge on the next
        // line.
        std::vector<device::GpsFileEntry> maps = contents.map_files;
        merge_gps_read(model, std::move(contents));
        model.gps_maps = std::move(maps);
    };
}

GpsJobTest::~GpsJobTest() {
    // The clock is released before the wait: a thread asleep on the manual clock would otherwise
    // never settle.
    clock->release();
    EXPECT_TRUE(app->threads.wait_until_settled(patience));
}

void GpsJobTest::make_gps(const std::map<std::string, std::string>& gpx_files) {
    device::testing::write_file(
        gps() / "GarminDevice.xml",
        device::testing::garmin_device_xml("Folder nüvi", "006-B1234-00", "5.10", "3345678901"));
    std::filesystem::create_directories(gps() / "GPX");
    std::filesystem::create_directories(gps() / "Map");
    for (const auto& [name, text] : gpx_files)
        device::testing::write_file(gps() / "GPX" / name, text);
}

void GpsJobTest::read_gps() {
    start_reading_gps(app);
    settle();
    // A failed fatal assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(std::holds_alternative<link::Connected>(model().link));
}

void GpsJobTest::settle() {
    ASSERT_TRUE(app->threads.wait_until_settled(patience));
}

const GpsFileItem& GpsJobTest::item_named(std::string_view name) {
    for (const GpsFileItem& item : model().gps_files) {
        if (item.name == name) return item;
    }
    ADD_FAILURE() << "no item named " << name;
    // The function returns a reference, so a miss needs an item that lives on after the return;
    // the test is already marked as failed by then.
    static const GpsFileItem none;
    return none;
}

void GpsJobTest::fail_at_each_step(
    std::span<const std::pair<device::testing::DeviceStep, bool>> steps,
    const std::map<std::string, std::string>& originals, const std::function<void()>& start) {
    for (const auto& [operation, can_replace] : steps) {
        connector->set_can_replace(can_replace);
        // The loop finds by itself how often the job uses the operation. If it does so twice, runs
        // 1 and 2 fail, run 3 never reaches its armed call and goes through, and the loop ends.
        for (std::size_t call = 1;; ++call) {
            SCOPED_TRACE(fmt::format("operation {} call {} replacing {}",
                                     static_cast<int>(operation), call, can_replace));
            // Both folders are cleared because a failed run may leave changed files and backups
            // that would blur the next check.
            std::filesystem::remove_all(gps());
            std::filesystem::remove_all(backups());
            make_gps({});
            for (const auto& [path, text] : originals)
                device::testing::write_file(gps() / path, text);
            // The read opens the GPS too, so it has to finish before arming; otherwise it would
            // take the failing step meant for the job.
            read_gps();
            // An old notice would be mistaken below for the outcome of this run.
            model().notice.reset();
            connector->arm_next_open([operation, call](device::testing::FailingStepDevice& device) {
                device.fail_call(operation, call, device::testing::Failure::Midway);
            });
            start();
            settle();
            EXPECT_TRUE(device::testing::lost_originals(originals, gps(), backups()).empty());
            EXPECT_TRUE(device::testing::part_files_under(gps()).empty());
            EXPECT_TRUE(device::testing::backups_not_whole(originals, backups()).empty());
            EXPECT_FALSE(model().busy);
            if (!model().notice || !model().notice->is_error) {
                // Every call of that operation failed once before the job went through.
                EXPECT_GT(call, 1u);
                break;
            }
            // Stops a job that reports an error on every run from looping without end.
            ASSERT_LT(call, 20u);
        }
    }
}

std::string gpx_text(std::string_view creator, std::initializer_list<std::string_view> routes,
                     std::initializer_list<std::string_view> tracks) {
    std::string text = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"{}\">\n",
        creator);
    // Each line starts 0.2 degrees north of the one before and spans 0.1, so no two share points:
    // routes A and B and track C start at 45.0, 45.2 and 45.4. Names go in unescaped, and the
    // track points carry no time.
    double lat = 45.0;
    for (std::string_view name : routes) {
        text += fmt::format(
            "  <rte><name>{}</name><rtept lat=\"{:.3f}\" lon=\"7.000\"/><rtept lat=\"{:.3f}\" "
            "lon=\"7.100\"/></rte>\n",
            name, lat, lat + 0.1);
        lat += 0.2;
    }
    for (std::string_view name : tracks) {
        text += fmt::format(
            "  <trk><name>{}</name><trkseg><trkpt lat=\"{:.3f}\" lon=\"7.000\"/><trkpt "
            "lat=\"{:.3f}\" lon=\"7.100\"/></trkseg></trk>\n",
            name, lat, lat + 0.1);
        lat += 0.2;
    }
    return text + "</gpx>\n";
}

}  // namespace tarnwick::app::testing
