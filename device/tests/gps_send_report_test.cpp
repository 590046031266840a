#include <gtest/gtest.h>

#include "device/gps_send.hpp"
#include "gps_fixtures.hpp"
#include "step_faults.hpp"

namespace tarnwick::device {
namespace {

using testing::DeviceStep;
using testing::file_bytes_of;
using testing::GpsUnderTest;
using testing::make_car_gps;
using testing::names_in;

// Once the new files are written, an old file that cannot be removed is reported and the others
// are still removed: failing the whole send would leave its routes to be sent again.
TEST(RouteFilesReport, EveryOldFileIsTriedAndAFailedRemovalIsASentence) {
    GpsUnderTest test;
    make_car_gps(test.top());
    OpenedGps gps = test.open();
    const std::vector<GpsFileEntry> superseded{test.file("GPX/Alps 2.gpx"),
                                               test.file("GPX/Alps 10.gpx")};
    const std::vector<FileToSend> files{{"Alps v2.gpx", file_bytes_of("new")}};
    test.faults().fail_call(DeviceStep::Delete, 1);

    auto sent = write_route_files_to_gps(gps, files, superseded, std::nullopt);
    ASSERT_TRUE(sent) << display_gps_error(sent.error());
    EXPECT_EQ(names_in(test.top() / "GPX"),
              (std::vector<std::string>{"Alps 2.gpx", "Alps v2.gpx", "Archive", "Current.gpx"}));
    ASSERT_EQ(sent->old_files_kept.size(), 1u);
    EXPECT_TRUE(sent->old_files_kept[0].starts_with("Could not delete Alps 2.gpx from the GPS: "))
        << sent->old_files_kept[0];
    EXPECT_NE(sent->old_files_kept[0].find("It is still on the GPS; a copy is in "),
              std::string::npos);

    // The older call still fails on the first such removal.
    OpenedGps again = test.open();
    test.faults().fail_call(DeviceStep::Delete, 1);
    const std::vector<GpsFileEntry> left{test.file("GPX/Alps 2.gpx")};
    EXPECT_FALSE(send_route_files_to_gps(again, files, left, std::nullopt));
}

}  // namespace
}  // namespace tarnwick::device
