#include "app/gps_jobs/delete_items.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/gps_jobs/backup_jobs.hpp"
#include "app/shell/settings.hpp"
#include "app/test_support/gps_job_fixture.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/gpx_read.hpp"
#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::DeviceStep;
using device::testing::files_under;
using device::testing::lost_originals;
using testing::GpsJobTest;
using testing::gpx_text;

device::GpsFileEntry entry(std::string name) {
    return {"Internal Storage:GPX\\" + name, "Internal Storage", name, 100, false};
}

GpsFileItem make_item(std::string name, GpsItemState state, std::string file,
                      std::uint64_t position = 0, std::uint64_t items_in_file = 1) {
    GpsFileItem item;
    item.file = entry(std::move(file));
    item.key = fmt::format("{}-rte-{}", item.file.id, position);
    item.name = std::move(name);
    item.state = state;
    item.position = position;
    item.items_in_file = items_in_file;
    item.kind = state == GpsItemState::Track ? GpsItemKind::Track : GpsItemKind::Route;
    return item;
}

AppModel connected_model() {
    AppModel model;
    model.link = link::Connected{"nüvi", 1000};
    return model;
}

std::vector<std::string> keys_of(const AppModel& model) {
    std::vector<std::string> keys;
    for (const GpsFileItem& item : model.gps_files)
        keys.push_back(item.key);
    return keys;
}

// ---- the questions ----

TEST(DeleteQuestion, OneItemIsToldByItsState) {
    struct Case {
        GpsItemState state;
        bool companion;
        bool trip_deleted;
        const char* text;
    };
    const Case cases[] = {
        {GpsItemState::OnGps, false, false,
         "The GPS will no longer have this route. A copy is kept on this computer."},
        {GpsItemState::OnGps, true, false,
         "The GPS will no longer have this route, nor the track sent with it. A copy of both is "
         "kept on this computer."},
        {GpsItemState::Leftover, false, true,
         "Its trip was already deleted on the GPS; this only removes the leftover file. A copy is "
         "kept on this computer."},
        {GpsItemState::Leftover, false, false,
         "Only this leftover file is removed. The route stays in Route Planner on the GPS; delete "
         "it there if you want it gone. A copy is kept on this computer."},
        {GpsItemState::Track, false, false,
         "The GPS does not use this track. A copy is kept on this computer."},
        {GpsItemState::Waypoints, false, false,
         "These stops will not be added to the saved places on the GPS. A copy is kept on this "
         "computer."},
        {GpsItemState::Skipped, false, false,
         "The GPS has not imported this route yet, so it will not appear in Route Planner. A copy "
         "is kept on this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AppModel model;
        GpsFileItem item = make_item("Alps", c.state, "Alps.gpx");
        if (c.companion) item.companions.push_back(entry("Alps track.gpx"));
        item.trip_deleted = c.trip_deleted;
        model.gps_files.push_back(item);
        const auto question = build_delete_question(model, keys_of(model));
        ASSERT_TRUE(question);
        EXPECT_EQ(*question,
                  (DeleteQuestion{
                      "Delete \u2068Alps\u2069 from the GPS?", c.text, "Delete", {item.key}}));
    }
}

TEST(DeleteQuestion, ManyItemsListSixNamesAndCountByState) {
    AppModel model;
    const GpsItemState states[] = {GpsItemState::OnGps,    GpsItemState::OnGps,
                                   GpsItemState::Waiting,  GpsItemState::Skipped,
                                   GpsItemState::Leftover, GpsItemState::Track,
                                   GpsItemState::Planner,  GpsItemState::Waypoints};
    for (std::size_t i = 0; i < std::size(states); ++i) {
        model.gps_files.push_back(
            make_item(fmt::format("R{}", i + 1), states[i], fmt::format("R{}.gpx", i + 1)));
    }
    model.gps_files[1].companions.push_back(entry("R2 track.gpx"));
    // Current.gpx never takes part, whatever its case.
    model.gps_files.push_back(make_item("Log", GpsItemState::Track, "CURRENT.GPX"));
    const auto answer = build_delete_answer(model, keys_of(model));
    auto text = core::print_json(answer, core::JsonLayout::Compact);
    ASSERT_TRUE(text);
    const std::string ids = fmt::format(
        "[{}]", fmt::join(std::vector<std::string>{"\"Internal Storage:GPX\\\\R1.gpx-rte-0\"",
                                                   "\"Internal Storage:GPX\\\\R2.gpx-rte-0\"",
                                                   "\"Internal Storage:GPX\\\\R3.gpx-rte-0\"",
                                                   "\"Internal Storage:GPX\\\\R4.gpx-rte-0\"",
                                                   "\"Internal Storage:GPX\\\\R5.gpx-rte-0\"",
                                                   "\"Internal Storage:GPX\\\\R6.gpx-rte-0\"",
                                                   "\"Internal Storage:GPX\\\\R7.gpx-rte-0\"",
                                                   "\"Internal Storage:GPX\\\\R8.gpx-rte-0\""},
                          ","));
    EXPECT_EQ(*text,
              "{\"args\":{\"ids\":" + ids +
                  "},\"command\":\"delete_items\",\"ok\":\"Delete 8\",\"text\":\"R1, R2, R3, R4, "
                  "R5, R6 and 2 more.\\n\\nThe GPS will no longer have 2 of these routes, nor the "
                  "tracks sent with them.\\n\\n2 of these are routes the GPS has not imported yet; "
                  "they will not appear in Route Planner.\\n\\nRoutes already imported stay in "
                  "Route Planner on the GPS; only their leftover files go.\\n\\nA copy of each is "
                  "kept on this computer.\",\"title\":\"Delete 8 items from the GPS?\"}");

    const std::string only_current[] = {model.gps_files.back().key, "no such key"};
    EXPECT_EQ(build_delete_answer(model, only_current), core::JsonValue(nullptr));
}

// ---- the plan ----

// Connected, with Three.gpx read and its routes One, Two and Three listed first.
AppModel model_with_a_three_route_file() {
    AppModel model = connected_model();
    const std::string three = gpx_text("BaseCamp", {"One", "Two", "Three"});
    model.gps_files_read.push_back(
        {entry("Three.gpx"), device::testing::file_bytes_of(three), "BaseCamp"});
    for (std::uint64_t n = 0; n < 3; ++n) {
        model.gps_files.push_back(make_item(std::vector<std::string>{"One", "Two", "Three"}[n],
                                            GpsItemState::OnGps, "Three.gpx", n, 3));
    }
    return model;
}

// A route chosen twice is cut once: cut twice, the route after it would go too.
TEST(DeletePlan, ARouteChosenTwiceIsCutOnce) {
    AppModel model = model_with_a_three_route_file();
    const std::string keys[] = {model.gps_files[0].key, model.gps_files[0].key,
                                model.gps_files[1].key};
    const auto plan = plan_delete_items(model, keys);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->whole_files.empty());
    ASSERT_EQ(plan->rewrites.size(), 1u);
    const auto rewritten = core::read_gpx_document(std::span(plan->rewrites[0].contents));
    ASSERT_TRUE(rewritten);
    ASSERT_EQ(rewritten->routes.size(), 1u);
    EXPECT_EQ(rewritten->routes[0].name, "Three");
}

TEST(DeletePlan, PartOfAFileIsCutHighestPositionFirstAndWholeFilesAreListedOnce) {
    AppModel model = model_with_a_three_route_file();
    // A route sent with its track, and that track's own row chosen as well: one file, listed once.
    GpsFileItem sent = make_item("Coast", GpsItemState::OnGps, "Coast.gpx");
    sent.companions.push_back(entry("Coast track.gpx"));
    model.gps_files.push_back(sent);
    GpsFileItem track = make_item("Coast", GpsItemState::Track, "Coast track.gpx");
    model.gps_files.push_back(track);

    const std::string keys[] = {model.gps_files[2].key, model.gps_files[0].key, sent.key, track.key,
                                sent.key};
    const auto plan = plan_delete_items(model, keys);
    ASSERT_TRUE(plan);
    EXPECT_EQ(model.busy, "Deleting");
    std::vector<std::string> whole;
    for (const auto& file : plan->whole_files)
        whole.push_back(file.name);
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(whole, (std::vector<std::string>{"Coast track.gpx", "Coast.gpx"}));
    ASSERT_EQ(plan->rewrites.size(), 1u);
    const auto rewritten = core::read_gpx_document(std::span(plan->rewrites[0].contents));
    ASSERT_TRUE(rewritten);
    ASSERT_EQ(rewritten->routes.size(), 1u);
    EXPECT_EQ(rewritten->routes[0].name, "Two");
    EXPECT_EQ(plan->first_name, "Three");
    EXPECT_EQ(plan->keys.size(), 5u);

    // A job runs now: no second plan.
    EXPECT_FALSE(plan_delete_items(model, keys));
}

TEST(DeletePlan, AFileNotReadIsLeftAndTheRestGoesOn) {
    testing::LogSinceMark log;
    AppModel model = connected_model();
    model.gps_files.push_back(make_item("A", GpsItemState::OnGps, "Two.gpx", 0, 2));
    model.gps_files.push_back(make_item("B", GpsItemState::OnGps, "B.gpx"));
    const auto plan = plan_delete_items(model, keys_of(model));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->rewrites.empty());
    ASSERT_EQ(plan->whole_files.size(), 1u);
    EXPECT_EQ(plan->keys.size(), 2u);
    EXPECT_NE(log.text().find("ERROR deleting: the contents of Two.gpx were not read from the GPS, "
                              "so 1 of its items cannot be taken out; it is left as it is"),
              std::string::npos);

    AppModel reading = connected_model();
    reading.link = link::Reading{};
    reading.gps_files = model.gps_files;
    EXPECT_FALSE(plan_delete_items(reading, keys_of(reading)));
    EXPECT_FALSE(reading.busy);
}

TEST(DeletePlan, ACutThatFailsIsAnErrorNoticeAndNoJob) {
    AppModel model = connected_model();
    model.gps_files_read.push_back(
        {entry("Two.gpx"), device::testing::file_bytes_of(gpx_text("X", {"A"})), "X"});
    model.gps_files.push_back(make_item("A", GpsItemState::OnGps, "Two.gpx", 4, 2));
    EXPECT_FALSE(plan_delete_items(model, keys_of(model)));
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_FALSE(model.busy);
}

// ---- the command's immediate removals ----

TEST_F(GpsJobTest, ImmediateRemovalsAndBadArguments) {
    for (const std::uint64_t id : {2, 3}) {
        model().outbox_routes.emplace_back().id = id;
    }
    model().selection.insert(ItemKey::outbox_route(2));
    model().outbox_stop_sets.emplace_back().id = 4;
    model().outbox_maps.emplace_back().id = 5;
    model().deleted_trips = {"Alps", "Coast"};
    model().settings.values["plannerBasesSeen"] =
        core::JsonValue::Array{"Coast", "Alps", "Coast", "Bay"};
    std::vector<std::string> binned;
    app->item_seams.move_history_tracks_to_bin = [&](AppModel&, std::span<const std::string> ids) {
        binned.assign(ids.begin(), ids.end());
    };

    EXPECT_EQ(request_delete_item(app, "stage", "2"), core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "stopSet", "4"), core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "mapStage", "5"), core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "deletedTrip", "Coast"), core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "history", "2024-05-01T10:00:00Z@45.000,7.000"),
              core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "stage", "3x"), core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "mapStage", "-1"), core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "planet", "1"), core::JsonValue(nullptr));
    EXPECT_EQ(request_delete_item(app, "map", "nowhere"), core::JsonValue(nullptr));

    ASSERT_EQ(model().outbox_routes.size(), 1u);
    EXPECT_EQ(model().outbox_routes[0].id, 3u);
    EXPECT_TRUE(model().selection.empty());
    EXPECT_TRUE(model().outbox_stop_sets.empty());
    EXPECT_TRUE(model().outbox_maps.empty());
    EXPECT_EQ(model().deleted_trips, std::vector<std::string>{"Alps"});
    EXPECT_EQ(model().settings.values["plannerBasesSeen"],
              core::JsonValue(core::JsonValue::Array{"Alps", "Bay"}));
    EXPECT_EQ(binned, std::vector<std::string>{"2024-05-01T10:00:00Z@45.000,7.000"});
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR delete: the window sent stage \"3x\", which is not a row number; "
                        "nothing done"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR delete: the window sent mapStage \"-1\", which is not a row "
                        "number; nothing done"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR delete: the window sent an unknown kind \"planet\"; nothing done"),
              std::string::npos);
    EXPECT_NE(text.find("delete: the map nowhere is no longer in the GPS's list; nothing asked"),
              std::string::npos);
}

// ---- end to end on the folder GPS ----

TEST_F(GpsJobTest, DeletesAFileItemAndAWholeFileAfterTheQuestionWithBackups) {
    const std::string three = gpx_text("BaseCamp", {"One", "Two", "Three"});
    const std::string alone = gpx_text("BaseCamp", {"Alone"});
    make_gps({{"Three.gpx", three}, {"Alone.gpx", alone}});
    read_gps();
    const std::string two_key = item_named("Two").key;
    const std::string alone_key = item_named("Alone").key;
    model().ticked_files = {two_key, alone_key};

    const core::JsonValue answer = request_delete_ticked_files(app);
    const core::JsonValue* args = answer.find("args");
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(*answer.find("title"), core::JsonValue("Delete 2 items from the GPS?"));
    const auto& ids = *args->find("ids")->as_array();
    std::vector<std::string> keys;
    for (const auto& id : ids)
        keys.push_back(std::get<std::string>(id.data));

    delete_items_from_gps(app, keys);
    settle();
    EXPECT_EQ(model().notice->text,
              "Deleted 2 items from the GPS. A copy of each is kept on this computer.");
    EXPECT_TRUE(model().ticked_files.empty());
    EXPECT_FALSE(fs::exists(gps() / "GPX" / "Alone.gpx"));
    const std::string rewritten = device::testing::read_file(gps() / "GPX" / "Three.gpx");
    EXPECT_EQ(core::gpx_testing::xmllint_complaint(rewritten), "");
    const core::GpxDocument babel = core::gpx_testing::gpsbabel_document(rewritten);
    ASSERT_EQ(babel.routes.size(), 2u);
    EXPECT_EQ(babel.routes[0].name, "One");
    EXPECT_EQ(babel.routes[1].name, "Three");
    EXPECT_EQ(babel.routes[1].points.size(), 2u);
    // Both originals are in Backups, and the new read shows what is left.
    EXPECT_TRUE(
        lost_originals({{"GPX/Three.gpx", three}, {"GPX/Alone.gpx", alone}}, gps(), backups())
            .empty());
    EXPECT_EQ(model().gps_files.size(), 2u);
}

TEST_F(GpsJobTest, DeletesAndSavesAMapWithItsBackup) {
    make_gps({});
    device::testing::write_file(gps() / "Map" / "Alps.img", std::string(3000, 'm'));
    device::testing::write_file(gps() / "Map" / "gmapbmap.img", "base map");
    read_gps();
    const std::string id = model().gps_maps.at(0).id;

    const core::JsonValue answer = request_delete_item(app, "map", id);
    EXPECT_EQ(*answer.find("text"),
              core::JsonValue("The map (3 KB) is copied to this computer first, which takes a few "
                              "minutes. The GPS stops offering it in myMaps after its next "
                              "restart."));
    save_item_from_gps(app, "map", id);
    settle();
    EXPECT_EQ(model().notice->text, "Backed up \u2068Alps.img\u2069 to the Backups folder.");
    EXPECT_TRUE(fs::exists(gps() / "Map" / "Alps.img"));
    ASSERT_TRUE(model().notice->copy_path);
    EXPECT_EQ(device::testing::read_file(*model().notice->copy_path), std::string(3000, 'm'));

    delete_map_from_gps(app, id);
    settle();
    EXPECT_EQ(model().notice->text,
              "Deleted \u2068Alps.img\u2069 from the GPS; it is gone from myMaps after the next "
              "restart. A "
              "copy is in Backups.");
    EXPECT_FALSE(fs::exists(gps() / "Map" / "Alps.img"));
    EXPECT_EQ(device::testing::read_file(*model().notice->copy_path), std::string(3000, 'm'));

    // The GPS's own map is refused and stays.
    const std::string own = model().gps_maps.at(0).id;
    delete_map_from_gps(app, own);
    settle();
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_EQ(model().notice->text,
              "gmapbmap.img belongs to the GPS and cannot be changed from here.");
    EXPECT_TRUE(fs::exists(gps() / "Map" / "gmapbmap.img"));
}

// A file listed twice must not be backed up and deleted twice: the second time would fail and stop
// the job.
TEST_F(GpsJobTest, ARouteAndTheTrackSentWithItGoTogether) {
    const std::string route = gpx_text("Tarnwick", {"Coast"});
    const std::string track = gpx_text("Tarnwick", {}, {"Coast"});
    make_gps({{"Coast 0612-101500.gpx", route},
              {"Coast track 0612-101500.gpx", track},
              {"Other.gpx", gpx_text("BaseCamp", {"Other"})}});
    read_gps();
    const GpsFileItem& coast = item_named("Coast");
    ASSERT_EQ(coast.companions.size(), 1u);
    const std::string keys[] = {coast.key, coast.key, item_named("Other").key};
    delete_items_from_gps(app, keys);
    settle();
    EXPECT_FALSE(model().notice->is_error) << model().notice->text;
    EXPECT_EQ(device::testing::names_in(gps() / "GPX"), std::vector<std::string>{});
    EXPECT_EQ(files_under(backups()).size(), 3u);
}

// A device failing at each step in turn: every original is on the GPS or in Backups, no part file
// is left, and the notice tells the failure.
TEST_F(GpsJobTest, AFailureAtAnyStepLosesNothing) {
    const std::map<std::string, std::string> originals = {
        {"GPX/Three.gpx", gpx_text("BaseCamp", {"One", "Two", "Three"})},
        {"GPX/Alone.gpx", gpx_text("BaseCamp", {"Alone"})},
        {"GPX/Last.gpx", gpx_text("BaseCamp", {"Last"})},
    };
    // Over MTP a file is deleted and written anew; on a drive it is replaced in one step.
    const std::pair<DeviceStep, bool> steps[] = {
        {DeviceStep::Read, true},  {DeviceStep::Replace, true}, {DeviceStep::Delete, true},
        {DeviceStep::Read, false}, {DeviceStep::Write, false},  {DeviceStep::Delete, false}};
    fail_at_each_step(steps, originals, [&] {
        const std::string keys[] = {item_named("Two").key, item_named("Alone").key,
                                    item_named("Last").key};
        delete_items_from_gps(app, keys);
    });
}

TEST_F(GpsJobTest, NoSecondJobWhileOneRunsAndTheLockIsFreeDuringDeviceWork) {
    make_gps({{"Alone.gpx", gpx_text("BaseCamp", {"Alone"})},
              {"Other.gpx", gpx_text("BaseCamp", {"Other"})}});
    device::testing::write_file(gps() / "Map" / "Alps.img", "map");
    read_gps();
    const std::string alone[] = {item_named("Alone").key};
    const std::string other[] = {item_named("Other").key};
    const std::string map = model().gps_maps.at(0).id;

    connector->hold_opens(true);
    delete_items_from_gps(app, alone);
    ASSERT_TRUE(connector->wait_for_held_opens(1));
    {
        // The job waits on the device; the model is free meanwhile.
        ASSERT_TRUE(testing::model_lock_is_free(*app));
        ModelLock lock(app->model_lock);
        EXPECT_EQ(app->model.busy, "Deleting");
    }
    delete_items_from_gps(app, other);
    delete_map_from_gps(app, map);
    save_item_from_gps(app, "map", map);
    EXPECT_TRUE(connector->wait_for_held_opens(1));
    connector->hold_opens(false);
    settle();
    EXPECT_EQ(model().notice->text,
              "Deleted \u2068Alone\u2069 from the GPS. A copy is kept on this computer.");
    EXPECT_TRUE(fs::exists(gps() / "GPX" / "Other.gpx"));
    EXPECT_TRUE(fs::exists(gps() / "Map" / "Alps.img"));
    EXPECT_NE(log.text().find("map " + map +
                              ": the GPS is not ready or busy (Deleting); nothing "
                              "done"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
