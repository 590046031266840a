/*
 * Checks that routes the GPS skipped go out again under a newly stamped file name, on the storage
 * they were on, and that the files they replace are gone. The tests run the whole job: a send
 * writes real files, the test marks entries of the model's file list as Skipped, and
 * resend_skipped_routes works from that list with a later time. The job runs on threads of its
 * own, so settle() has to return before the model or the folders are looked at.
 */
#include "app/gps_jobs/send_resend.hpp"

#include <gtest/gtest.h>

#include "app/gps_jobs/tests/send_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace testing;

// ---- re-sending ----

TEST_F(Send, ASkippedRouteGoesAgainUnderAFreshNameAndTheOldFileGoes) {
    open_gps(Kind::CarAsDrive);
    add_file_route("Loop", 10);
    send();
    const std::vector<std::string> first = gpx_files_sent();
    ASSERT_EQ(first.size(), 1u);
    auto skipped = std::find_if(model().gps_files.begin(), model().gps_files.end(),
                                [](const GpsFileItem& item) { return item.name == "Loop"; });
    ASSERT_NE(skipped, model().gps_files.end());
    // The mark is set by hand once send() has settled, so no job is using the list.
    skipped->state = GpsItemState::Skipped;

    resend_skipped_routes(app, send_time + 1h);
    settle();
    ASSERT_TRUE(model().notice);
    // U+2068 and U+2069 set the name apart, so that a right-to-left route name cannot reorder the
    // sentence around it.
    EXPECT_EQ(model().notice->text,
              "Re-sent \u2068Loop\u2069 under a fresh name. Unplug the GPS and let it restart.");
    EXPECT_FALSE(fs::exists(routes_folder() / first.front()));
    EXPECT_TRUE(
        fs::exists(routes_folder() / fmt::format("Loop {}.gpx", send_stamp(send_time + 1h))));

    // Nothing skipped: nothing happens.
    model().notice.reset();
    resend_skipped_routes(app, send_time + 2h);
    settle();
    EXPECT_FALSE(model().notice);
}

TEST_F(Send, SkippedRoutesOnBothStoragesGoBackThereAndExtraPinsAreLeftOut) {
    model_destination_card_ = false;
    open_gps(Kind::CarAsDrive, true);
    // With the destination cleared, Pass v3 goes to the internal storage. Loop is then sent to the
    // card, so a single re-send has to serve both.
    model().destination.reset();
    add_line_route("Pass v3", 200);
    send();
    model().destination = "Card";
    add_file_route("Loop", 10);
    send();
    const core::GpxTrack line = straight_line("Pass", 200);
    model().strays->store_line("Pass", line);
    const core::Position pin{line.points[100].lat, line.points[100].lon};
    const core::Position stray{line.points[50].lat, line.points[50].lon};
    // Both points start out as strays under Pass, the name without its version. They lie at 46.1
    // and 46.05 north, and pin also becomes the extra pin of the skipped file below.
    model().strays->add_stray_points("Pass", std::span(&pin, 1));
    model().strays->add_stray_points("Pass", std::span(&stray, 1));
    for (GpsFileItem& item : model().gps_files) {
        if (item.name != "Pass v3" && item.name != "Loop") continue;
        item.state = GpsItemState::Skipped;
        if (item.name == "Pass v3") item.extra_pins = {pin};
    }

    // Writes cut off earlier on either storage left part files; the re-send clears both.
    device::testing::write_file(gps_folder() / "GPX/Pass v3 0713-101500.gpx.tarnwick-part",
                                "<gpx>h");
    device::testing::write_file(card_folder() / "GPX/Loop 0713-101500.gpx.tarnwick-part", "<gpx>h");

    const WallTime later = send_time + 1h;
    resend_skipped_routes(app, later);
    settle();
    EXPECT_EQ(device::testing::part_files_under(gps_folder()), std::vector<std::string>{});
    EXPECT_EQ(device::testing::part_files_under(card_folder()), std::vector<std::string>{});
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text,
              "Re-sent 2 routes under fresh names. \u2068Pass v3\u2069 goes without its extra "
              "pins: the GPS "
              "has no road for one of those stretches and will detour there. Unplug the GPS and "
              "let it restart.");
    const std::string stamp = send_stamp(later);
    EXPECT_TRUE(fs::exists(gps_folder() / "GPX" / fmt::format("Pass v3 {}.gpx", stamp)));
    EXPECT_TRUE(fs::exists(card_folder() / "GPX" / fmt::format("Loop {}.gpx", stamp)));
    EXPECT_FALSE(
        fs::exists(gps_folder() / "GPX" / fmt::format("Pass v3 {}.gpx", send_stamp(send_time))));
    EXPECT_FALSE(
        fs::exists(card_folder() / "GPX" / fmt::format("Loop {}.gpx", send_stamp(send_time))));
    // The pin is banned under the base name; the stray away from it stays and is kept as a via.
    EXPECT_EQ(model().strays->banned_points("Pass"), std::vector<core::Position>{pin});
    EXPECT_EQ(model().strays->stray_points("Pass"), std::vector<core::Position>{stray});
    const std::string rebuilt =
        core::gpx_testing::read_file(gps_folder() / "GPX" / fmt::format("Pass v3 {}.gpx", stamp));
    const auto document = core::read_gpx_document(rebuilt);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->routes.size(), 1u);
    // The stamp belongs to the file name alone: the route inside is still called Pass v3.
    EXPECT_EQ(document->routes[0].name, "Pass v3");
}

}  // namespace
}  // namespace tarnwick::app
