/*
 * Tests how the outbox is sent to a GPS, from file names, plans and notices up to whole jobs on
 * folders that stand in for the device. The first tests call the naming and report functions on a
 * bare model; the others use the Send fixture, which builds a folder GPS, reads it into the model,
 * fills the outbox and starts the job. What a job asks of the GPS passes through GuardedDevice and
 * FailingStepDevice before it reaches the folder, so calls can be checked against the model lock,
 * counted, held back or made to fail. The model is shared with the job's threads: a test settles
 * before it touches the model, or takes the lock. Time is passed in by the tests, which makes the
 * stamped file names predictable.
 */
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/gps_jobs/send_job.hpp"
#include "app/gps_jobs/send_plan.hpp"
#include "app/gps_jobs/send_resend.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/shell/log.hpp"
#include "app/sync/merge.hpp"
#include "core/gpx_read.hpp"
#include "core/route_builder.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "device/tests/step_faults.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::GpsError;
using device::GpsFileEntry;
using device::GpsResult;
using device::testing::DeviceStep;
using device::testing::FailingStepDevice;
using device::testing::TempFolder;

constexpr auto patience = 30s;  // only a broken build waits this long

// 2026-07-14 10:20:30 UTC: every file of a send carries the local form of this stamp.
const WallTime send_time = std::chrono::sys_days{std::chrono::July / 14 / 2026} + 10h + 20min + 30s;

// Every call of the GPS checks that the model lock is free, and the first write can be held
// until the test lets it go.
class GuardedDevice final : public device::GpsDevice {
  public:
    // on_call runs before the call is passed on, so a call that is held back has not touched the
    // inner device yet. It may block for as long as the test likes.
    GuardedDevice(std::unique_ptr<device::GpsDevice> inner, std::function<void()> on_call)
        : inner_(std::move(inner)), on_call_(std::move(on_call)) {}

    // The name, like identity_properties and is_usb_drive, is passed on without on_call: it is
    // neither checked against the lock nor counted, and it goes through while calls are held.
    std::string device_name() const override { return inner_->device_name(); }
    std::vector<device::StorageInfo> list_storages() override {
        on_call_();
        return inner_->list_storages();
    }
    GpsResult<std::vector<GpsFileEntry>> list_storage_top(std::string_view storage) override {
        on_call_();
        return inner_->list_storage_top(storage);
    }
    GpsResult<std::vector<GpsFileEntry>> list_folder(const GpsFileEntry& folder) override {
        on_call_();
        return inner_->list_folder(folder);
    }
    GpsResult<GpsFileEntry> make_folder(std::string_view storage,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name) override {
        on_call_();
        return inner_->make_folder(storage, parent, name);
    }
    GpsResult<std::uint64_t> read_file_into(const GpsFileEntry& file, device::ByteWriter& writer,
                                            const device::ProgressCallback& progress) override {
        on_call_();
        return inner_->read_file_into(file, writer, progress);
    }
    GpsResult<GpsFileEntry> write_file(const GpsFileEntry& folder, std::string_view name,
                                       device::ByteReader& source, std::uint64_t size,
                                       const device::ProgressCallback& progress) override {
        on_call_();
        return inner_->write_file(folder, name, source, size, progress);
    }
    GpsResult<void> delete_file(const GpsFileEntry& file) override {
        on_call_();
        return inner_->delete_file(file);
    }
    std::uint64_t free_space(std::string_view storage) override {
        on_call_();
        return inner_->free_space(storage);
    }
    std::optional<std::uint64_t> free_space_if_known(std::string_view storage) override {
        on_call_();
        return inner_->free_space_if_known(storage);
    }
    device::MtpIdentity identity_properties() const override {
        return inner_->identity_properties();
    }
    bool is_usb_drive() const override { return inner_->is_usb_drive(); }
    GpsResult<device::FileBytes> read_whole_file(const GpsFileEntry& file) override {
        on_call_();
        return inner_->read_whole_file(file);
    }
    // The optional and the result inside it are handed back as the inner device gave them, so a
    // job takes the same path with the guard as without it, an empty answer included.
    std::optional<GpsResult<device::FileWrittenOver>> replace_file(
        const GpsFileEntry& folder, const GpsFileEntry& old_file, std::string_view name,
        device::ByteReader& source, std::uint64_t size,
        const device::ProgressCallback& progress) override {
        on_call_();
        return inner_->replace_file(folder, old_file, name, source, size, progress);
    }

  private:
    std::unique_ptr<device::GpsDevice> inner_;
    std::function<void()> on_call_;
};

// The folder GPS; the next open can be given a failing step or call, and every device call is
// checked against the model lock and may be held back.
class TestConnector final : public device::GpsConnector {
  public:
    // The app is kept by reference because it owns this connector once Send::open_gps has moved it
    // there. The devices opened here hold a plain pointer back to the connector, so they must not
    // be used after it is gone.
    TestConnector(device::FolderConnector folder, App& app)
        : folder_(std::move(folder)), app_(app) {}

    // Builds the device in layers: the folder or volume device innermost, the failing device
    // around it and the guard outermost. The guard therefore sees a call before a fault can strike
    // it. When the folder cannot be opened its error is returned at once; no open is counted then,
    // and a waiting fault stays for the next try.
    device::GpsResult<std::unique_ptr<device::GpsDevice>> open_gps() const override {
        EXPECT_FALSE(app_.model_lock.held_by_this_thread());
        // The flag is copied under the mutex and the mutex let go again, so that the folder is not
        // opened while it is held.
        bool volume = false;
        {
            std::lock_guard lock(mutex_);
            volume = volume_;
        }
        auto opened = folder_.open_gps();
        if (!opened) return opened;
        // The folder has been opened first even in this case, so a folder that is gone gives the
        // same error as for the plain device. The volume drive then takes the place of the device
        // opened above, over the same names and paths.
        if (volume) {
            std::vector<std::pair<std::string, fs::path>> storages;
            for (const device::StorageFolder& storage : folder_.storages)
                storages.emplace_back(storage.name, storage.path);
            opened = device::testing::open_volume_drive(std::move(storages));
        }
        std::lock_guard lock(mutex_);
        auto failing = std::make_unique<FailingStepDevice>(std::move(*opened));
        if (fault_) fault_(*failing);
        // A fault serves a single open. Without this line the read that follows a job would fail
        // as well, and the model would no longer show what the job left behind.
        fault_ = nullptr;
        // Raised before the device is handed out, so its calls are counted under its own number,
        // the first open being number 1.
        ++opens_;
        return std::make_unique<GuardedDevice>(std::move(failing), [this] { on_call(); });
    }
    bool is_gps_present() const override { return folder_.is_gps_present(); }
    device::GpsResult<std::string> eject_attached_gps() const override {
        return folder_.eject_attached_gps();
    }

    // Opens a USB drive whose disk answers the free space, and does not once it is gone.
    void open_as_volume_drive() {
        // Takes effect at the next open and stays on; a device that is already open keeps its
        // kind.
        std::lock_guard lock(mutex_);
        volume_ = true;
    }
    void fault_next_open(std::function<void(FailingStepDevice&)> fault) {
        // Must be called before the job starts, since the job's own open takes the fault. A second
        // call before that open replaces the first fault.
        std::lock_guard lock(mutex_);
        fault_ = std::move(fault);
    }
    // The notify wakes the calls waiting in on_call when hold turns false. They wait there without
    // a time limit, so a test that holds calls has to release them before it settles.
    void hold_calls(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        changed_.notify_all();
    }
    // Device calls since the open before the last one: those of a job, when a read followed.
    int calls_of_open(int open) const {
        std::lock_guard lock(mutex_);
        // With a read as open 1, a job as open 2 and the read after it as open 3, the job's calls
        // stand under opens() - 1, which is 2. An open that made no calls has no entry and gives
        // 0.
        return calls_.contains(open) ? calls_.at(open) : 0;
    }
    int opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    // Other threads see held_ above 0 just while a call is really waiting: a call that need not
    // wait raises and lowers it without letting go of the mutex. True thus means that a job stands
    // inside a device call; false means that none came within the patience.
    bool wait_for_held_call() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return held_ > 0; });
    }

  private:
    // Runs on the thread that makes the device call, which is why held_by_this_thread is the right
    // question to ask. The call is counted and announced before it waits, so that
    // wait_for_held_call can see it. It is counted under the latest open, even if it comes from a
    // device opened earlier.
    void on_call() const {
        EXPECT_FALSE(app_.model_lock.held_by_this_thread()) << "a device call under the lock";
        std::unique_lock lock(mutex_);
        ++calls_[opens_];
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        --held_;
    }

    device::FolderConnector folder_;
    App& app_;
    // This and the other mutable members change inside open_gps and on_call, which are const
    // because the connector interface has open_gps const.
    mutable std::mutex mutex_;
    // Serves two waits: the test waits on it for a held call, and held calls wait on it for their
    // release. Hence notify_all, as a single wake-up could reach the wrong waiter.
    mutable std::condition_variable changed_;
    mutable std::function<void(FailingStepDevice&)> fault_;
    bool hold_ = false;
    bool volume_ = false;
    mutable int held_ = 0;
    mutable int opens_ = 0;
    mutable std::map<int, int> calls_;
};

enum class Kind { CarOverMtp, CarAsDrive, Handheld, Watch };

// The line runs north-east from the given latitude and 7.0 east, about 125 m from point to point
// at 46 north. Point 100 lies at 46.1, 7.07, so 200 points make some 25 km.
core::GpxTrack straight_line(std::string name, std::size_t points, double lat = 46.0) {
    core::GpxTrack track{std::move(name), {}};
    for (std::size_t i = 0; i < points; ++i) {
        track.points.push_back({std::nullopt, lat + 0.001 * static_cast<double>(i),
                                7.0 + 0.0007 * static_cast<double>(i), std::nullopt});
    }
    return track;
}

// A route of that many via points, as a file may hold it.
core::GpxRoute many_point_route(std::string name, std::size_t points) {
    // Points lie 0.01 degrees apart due north, about 1.1 km, and are vias throughout. With 120
    // points the last is P119 at 47.19.
    core::GpxRoute route;
    route.name = std::move(name);
    for (std::size_t i = 0; i < points; ++i) {
        core::GpxRoutePoint point;
        point.name = fmt::format("P{}", i);
        point.lat = 46.0 + 0.01 * static_cast<double>(i);
        point.lon = 7.0;
        point.kind = core::RoutePointKind::Via;
        route.points.push_back(std::move(point));
    }
    return route;
}

// The order of calls matters: open_gps comes first, because it replaces the whole model and would
// drop outbox items added before it. The add_ helpers then fill the outbox, and send() runs the
// job to its end. A test that needs a fault or a hold sets it on the connector between those two,
// so that it meets the job and not the first read.
class Send : public ::testing::Test {
  protected:
    // Lays out the folders for the kind, hands the app a connector over them and runs a first
    // read, so the test starts with a connected GPS whose files are in the model. With a card the
    // destination is the card, unless the test changes it afterwards.
    void open_gps(Kind kind, bool with_card = false) {
        kind_ = kind;
        switch (kind) {
            case Kind::CarOverMtp:
            case Kind::CarAsDrive:
                device::testing::make_car_gps(gps_folder());
                break;
            case Kind::Handheld:
                device::testing::make_handheld(gps_folder());
                break;
            case Kind::Watch:
                device::testing::make_watch(gps_folder());
                break;
        }
        std::vector<device::StorageFolder> storages{{"Internal Storage", gps_folder()}};
        if (with_card) {
            fs::create_directories(card_folder());
            storages.push_back({"Card", card_folder()});
        }
        // The two car kinds share one folder layout. This flag is what sets them apart, and the
        // tests below find CarAsDrive to be of class ListsFiles.
        device::FolderConnector folder(std::move(storages), kind == Kind::CarAsDrive);
        auto owner = std::make_unique<TestConnector>(std::move(folder), *app);
        // The plain pointer is taken before the move, since ownership goes to the app and the
        // tests still need to reach the connector.
        connector = owner.get();
        app->connector = std::move(owner);
        app->roaming_folder = base_ / "Roaming";
        app->model = build_app_model(SettingsStore{}, app->roaming_folder);
        app->merge_read = merge_gps_read;
        // State is to be pushed to the window with the model lock free, so this hook fails the
        // test if the pushing thread still holds it.
        app->window.push_state = [this] { EXPECT_FALSE(app->model_lock.held_by_this_thread()); };
        read_gps();
        // A failed ASSERT leaves this helper and not the test that called it, so later failures in
        // the same test may just follow from this one.
        ASSERT_TRUE(std::holds_alternative<link::Connected>(model().link));
        if (with_card) model().destination = "Card";
    }

    void read_gps() {
        start_reading_gps(app);
        settle();
    }
    // Returns once the app's threads are done, or fails after the patience has run out. Until then
    // neither the model nor the GPS folder is fit to be checked.
    void settle() { ASSERT_TRUE(app->threads.wait_until_settled(patience)); }

    // The body runs before the members are destroyed, so a job still at work ends while its app,
    // its connector and the temporary folder exist.
    ~Send() override { EXPECT_TRUE(app->threads.wait_until_settled(patience)); }

    AppModel& model() { return app->model; }  // only while no thread runs
    fs::path gps_folder() const { return base_ / "GPS"; }
    fs::path card_folder() const { return base_ / "Card"; }
    // Where a send of the current kind puts its routes. It goes by model_destination_card_ and not
    // by the model's destination, so a test that sends to the card sets the flag itself.
    fs::path routes_folder() const {
        const fs::path top = model_destination_card_ ? card_folder() : gps_folder();
        switch (kind_) {
            case Kind::Handheld:
                return top / "Garmin" / "GPX";
            case Kind::Watch:
                return top / "GARMIN" / "NewFiles";
            default:
                return top / "GPX";
        }
    }

    // Adds a ticked route made from a line. On a class one GPS such a route goes with a second
    // file that holds the track to follow, which a route from add_file_route does not have;
    // several file counts below rest on this.
    std::uint64_t add_line_route(std::string name, std::size_t points) {
        AppModel& m = model();
        OutboxRoute route;
        route.origin = name;
        route.name = name;
        const core::GpxTrack track = straight_line(name, points);
        route.gps_route = *core::build_route_from_line(track, name, {}, gps_route_settings(m), {});
        for (const auto& point : track.points)
            route.line.push_back({point.lat, point.lon});
        route.made_from = FromLine{track, {}};
        // Routes, stop sets and maps draw on one counter, so an id is not shared between the three
        // lists.
        route.id = ++m.next_item_id;
        route.ticked = true;
        m.outbox_routes.push_back(route);
        return route.id;
    }
    // Adds a route whose points come from a file. They are prepared for the GPS first, and the
    // drawn line is taken from the prepared points, so the two agree.
    std::uint64_t add_file_route(std::string name, std::size_t points) {
        AppModel& m = model();
        OutboxRoute route;
        route.origin = name;
        route.name = name;
        route.gps_route = core::prepare_gpx_route_for_gps(many_point_route(name, points), name,
                                                          gps_route_settings(m));
        route.made_from = FromRoute{route.gps_route};
        for (const core::GpxRoutePoint& point : route.gps_route.points)
            route.line.push_back({point.lat, point.lon});
        route.id = ++m.next_item_id;
        route.ticked = true;
        m.outbox_routes.push_back(route);
        return route.id;
    }
    std::uint64_t add_stops(std::string name, std::vector<core::GpxWaypoint> stops) {
        AppModel& m = model();
        m.outbox_stop_sets.push_back({std::move(name), std::move(stops), ++m.next_item_id, true});
        // Still the id given to the stop set above, as nothing has raised the counter since.
        return m.next_item_id;
    }
    std::uint64_t add_map(std::string file_name, std::string description) {
        AppModel& m = model();
        const fs::path path = base_ / "Maps" / file_name;
        // The file has to exist with as many bytes as the outbox entry states, 3000, because the
        // job reads it. It lies under Maps beside the GPS folder, so listings of the GPS do not
        // pick it up.
        device::testing::write_file(path, std::string(3000, 'm'));
        OutboxMap map{path,      file_name,    std::move(description), 3000,
                      file_name, std::nullopt, ++m.next_item_id};
        m.outbox_maps.push_back(map);
        return map.id;
    }

    // Two calls within one test use the same stamp. A test that needs to tell two sends apart
    // starts the second one itself with a later time.
    void send() {
        send_outbox_to_gps(app, send_time);
        settle();
    }

    // Finds files by the stamp of send_time, so files sent an hour later are left out, and so are
    // watch courses, whose names have no stamp. A folder that was not made yet gives an empty
    // list. The names are sorted because a directory is listed in no fixed order.
    std::vector<std::string> gpx_files_sent() const {
        std::vector<std::string> names;
        if (!fs::exists(routes_folder())) return names;
        for (const auto& entry : fs::directory_iterator(routes_folder())) {
            const std::string name = entry.path().filename().string();
            if (name.find(send_stamp(send_time)) != std::string::npos) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Starts afresh: a new app over a new folder GPS.
    void start_again(std::string_view folder) {
        // The old app has to come to rest before it is replaced, since its threads use its model
        // and connector. The connector goes with the old app, so the pointer is cleared, and
        // open_gps must be called before the next send.
        settle();
        base_ = temp.path() / folder;
        app = std::make_shared<App>();
        connector = nullptr;
    }

    // Declared ahead of the app and so destroyed after it: the folders outlast the app that works
    // in them.
    TempFolder temp;
    fs::path base_ = temp.path();
    std::shared_ptr<App> app = std::make_shared<App>();
    // Owned by the app, and null until open_gps has run.
    TestConnector* connector = nullptr;
    Kind kind_ = Kind::CarOverMtp;
    // Steers routes_folder() alone and has no influence on where a send goes.
    bool model_destination_card_ = false;
};

// ---- names ----

TEST(SendNames, StampedNamesAreNumberedUntilFreeEvenWhenTheCutWouldTakeTheNumber) {
    AppModel model;
    // In capitals, because a name counts as taken whatever its case. Alps therefore becomes Alps
    // 2, and alps, which clashes with this file and with Alps 2, becomes alps 3.
    model.gps_files_read.push_back({{"id", "Internal Storage", "ALPS 0714-102030.GPX"}, {}, {}});
    std::set<std::string> used;
    // Blanks at both ends are dropped and the colon and slash become underscores, while the blank
    // inside the name stays. An empty name falls back to Route.
    EXPECT_EQ(stamped_gpx_name("  Alps: day/1 ", "0714-102030"), "Alps_ day_1 0714-102030.gpx");
    EXPECT_EQ(stamped_gpx_name("", "0714-102030"), "Route 0714-102030.gpx");
    EXPECT_EQ(make_send_file_name(model, "Alps", "0714-102030", used), "Alps 2 0714-102030.gpx");
    EXPECT_EQ(make_send_file_name(model, "alps", "0714-102030", used), "alps 3 0714-102030.gpx");

    // A name of 100 clusters is cut to 80; the numbered ones keep their number.
    const std::string long_name(100, 'x');
    // The number counts towards the 80: " 2" takes two clusters and leaves room for 78. If the cut
    // were made after numbering, it would take the number off again and the four names would be
    // the same. The names given out collect in used, which is how the calls learn of each other.
    std::set<std::string> names;
    for (int i = 0; i < 4; ++i)
        names.insert(make_send_file_name(model, long_name, "0714-102030", used));
    EXPECT_EQ(names.size(), 4u);
    EXPECT_TRUE(names.contains(std::string(80, 'x') + " 0714-102030.gpx"));
    EXPECT_TRUE(names.contains(std::string(78, 'x') + " 2 0714-102030.gpx"));
    EXPECT_TRUE(names.contains(std::string(78, 'x') + " 4 0714-102030.gpx"));

    // Clusters of several code points, and bytes that are not UTF-8, are cut as clusters too.
    for (const char* unit : {"e\u0301", "\xff"}) {
        // The first unit is two code points that show as one letter; the second is a byte that
        // UTF-8 does not allow. Ninety of either are more than 80, so the cut takes place in both
        // rounds.
        std::string name;
        for (int i = 0; i < 90; ++i)
            name += unit;
        std::set<std::string> distinct;
        for (int i = 0; i < 3; ++i)
            distinct.insert(make_send_file_name(model, name, "0714-102030", used));
        EXPECT_EQ(distinct.size(), 3u);
    }
}

// ---- the notice ----

TEST(SendReport, NoticeNamesWhatWentAndWhatToDoOnTheGps) {
    struct Case {
        const char* name;
        DeviceClass device_class;
        bool is_drive;
        std::uint64_t routes, tracks, stops;
        std::vector<std::string> maps;
        std::vector<std::pair<std::string, std::uint64_t>> split;
        std::string expected;
    };
    // Expected in the cases where routes go to a ListsFiles GPS; the FollowsImports cases below do
    // without it.
    const std::string no_roads =
        " If the GPS says there are no roads: it needs a map it can route on that covers the "
        "route and where you are now, or set its routing to Off Road to go straight from point "
        "to point.";
    // The braces take the names of the maps sent, joined by commas. The text is not a compile-time
    // constant, so the cases have to pass it to fmt through fmt::runtime.
    const std::string my_maps =
        " Then, in Settings → Map & Vehicle → myMaps, tick the one map your trip was planned on "
        "({}) and untick any other map of the same area, Garmin's own included: the GPS cannot "
        "route on two at once.";
    // The cases cover the points where the wording turns: one route or several, tracks for all or
    // some of them, one map named but two maps counted, and EJECT before unplugging when the GPS
    // is a drive. A split route adds a sentence of its own while the count stays at 1 route.
    const Case cases[] = {
        {"one route with its track, class 1",
         DeviceClass::ListsFiles,
         false,
         1,
         1,
         0,
         {},
         {},
         "Sent 1 route with the track to follow. Unplug the GPS and let it restart. The routes "
         "are then in its list of routes, and the tracks to follow in its list of tracks." +
             no_roads},
        {"three routes, two tracks",
         DeviceClass::ListsFiles,
         false,
         3,
         2,
         0,
         {},
         {},
         "Sent 3 routes, 2 with their tracks to follow. Unplug the GPS and let it restart. The "
         "routes are then in its list of routes, and the tracks to follow in its list of tracks." +
             no_roads},
        {"three routes, one track",
         DeviceClass::ListsFiles,
         false,
         3,
         1,
         0,
         {},
         {},
         "Sent 3 routes, 1 with the track to follow. Unplug the GPS and let it restart. The "
         "routes are then in its list of routes, and the tracks to follow in its list of tracks." +
             no_roads},
        {"routes, stops and a map on a drive",
         DeviceClass::FollowsImports,
         true,
         2,
         0,
         5,
         {"Alps"},
         {},
         "Sent 2 routes and 5 stops and the map Alps. Click EJECT, then unplug the GPS: it loads "
         "what is in its GPX folder when it starts. The routes then appear in Apps → Route "
         "Planner." +
             fmt::format(fmt::runtime(my_maps), "Alps")},
        {"two maps alone",
         DeviceClass::FollowsImports,
         false,
         0,
         0,
         0,
         {"Alps", "Jura"},
         {},
         "Sent 2 maps. Unplug the GPS and let it restart." +
             fmt::format(fmt::runtime(my_maps), "Alps, Jura")},
        {"a route in three parts",
         DeviceClass::ListsFiles,
         false,
         1,
         0,
         0,
         {},
         {{"Ride", 3}},
         "Sent 1 route. Unplug the GPS and let it restart. Ride went as 3 routes of up to 50 "
         "points (the most this GPS takes), each starting where the one before ends. The routes "
         "are then in its list of routes." +
             no_roads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel model;
        model.device_class = c.device_class;
        model.is_drive = c.is_drive;
        // Set as planning leaves it, so that the check below shows that the report ends the busy
        // state.
        model.busy = "Sending";
        SendPlan plan;
        // The file stands for the routes and stops of the case. With maps alone the plan has no
        // files, yet the notice still has to name the maps.
        if (c.routes + c.stops > 0) plan.files.push_back({"a.gpx", {}});
        plan.route_count = c.routes;
        plan.track_count = c.tracks;
        plan.stop_count = c.stops;
        plan.split_routes = c.split;
        report_send(model, plan, c.maps, {}, std::nullopt);
        ASSERT_TRUE(model.notice);
        EXPECT_EQ(model.notice->text, c.expected);
        EXPECT_FALSE(model.notice->is_error);
        EXPECT_FALSE(model.busy);
    }

    AppModel model;
    SendPlan plan;
    // The course count is enough to choose the watch wording, as this model is left at its
    // defaults. The outbox is empty too, and after the report the tab is expected to be OnTheGps.
    plan.course_count = 2;
    report_send(model, plan, {}, {}, std::nullopt);
    EXPECT_EQ(model.notice->text,
              "Sent 2 courses to the watch. Unplug it: it takes them in, and they are under "
              "Navigation → Courses (on some watches, start an activity first, then Navigation). "
              "Maps and stops are not sent to a watch.");
    EXPECT_EQ(model.tab, Tab::OnTheGps);

    // An item left in the outbox together with an error keeps the user on the ToSend tab. The plan
    // still counts two courses, but the error text takes the place of the whole notice.
    model.outbox_maps.push_back({});
    model.tab = Tab::ToSend;
    report_send(model, plan, {}, {}, "The GPS is full.");
    EXPECT_EQ(model.notice->text, "The GPS is full.");
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_EQ(model.tab, Tab::ToSend);
}

// ---- planning ----

TEST_F(Send, PlanningRefusesWithoutAGpsOrWhileAJobRunsAndNamesWhatIsAlreadyThere) {
    open_gps(Kind::CarOverMtp);
    add_line_route("Ride", 10);
    // A job at work or a read in progress refuses the plan in silence. Of the refusals here, just
    // the one with nothing left to send leaves a notice.
    model().busy = "Deleting";
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_FALSE(model().notice);
    model().busy.reset();
    model().link = link::Reading{};
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_FALSE(model().notice);

    model().link = link::Connected{"GPS", std::nullopt};
    model().outbox_routes.clear();
    // The place on the GPS and the stop added next share the name Inn and lie 0.001 degrees apart,
    // about 110 m. That is near enough to count as already there, so nothing remains to be sent.
    model().gps_places.push_back({"Inn", std::nullopt, std::nullopt, 46.0, 7.0});
    add_stops("Stops", {{"Inn", std::nullopt, std::nullopt, 46.001, 7.0}});
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_EQ(model().notice->text,
              "Nothing to send. The GPS already has these stops, and no route is ticked.");
    // A refusal must not leave the model busy, or later sends would be refused too, and the stops
    // stay in the outbox.
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(model().outbox_stop_sets.size(), 1u);
}

TEST_F(Send, TripsTheGpsWouldSkipMustBeDeletedOnItsScreenFirst) {
    open_gps(Kind::CarOverMtp);
    const std::uint64_t first = add_line_route("Ride v2", 10);
    const std::uint64_t second = add_line_route("Loop v2", 10);
    // The clash comes from replaces and the trip's name: Ride v2 replaces Ride, and the GPS still
    // has a trip Ride. Loop v2 replaces nothing yet, so the first notice names one trip.
    model().outbox_routes[0].replaces = "Ride";
    RoutePlannerRoute planned;
    planned.route.name = "Ride";
    model().route_planner_routes.push_back(planned);
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_EQ(model().notice->text,
              "The GPS skips a route whose start and end it already has. First delete the trip "
              "Ride on the GPS screen (unplug it, Apps → Route Planner), then plug it in and send. "
              "Deleting a file in this app does not remove a trip.");
    EXPECT_TRUE(model().notice->is_error);
    // Now both routes clash, which turns the wording to the plural and lists the trips in outbox
    // order.
    model().outbox_routes[1].replaces = "Loop";
    planned.route.name = "Loop";
    model().route_planner_routes.push_back(planned);
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_TRUE(model().notice->text.starts_with(
        "The GPS skips a route whose start and end it already has. First delete the trips Ride, "
        "Loop on the GPS screen"));
    EXPECT_FALSE(model().busy);
    // Both routes are still in the outbox in their old order: the refusal took nothing off the
    // list.
    EXPECT_EQ(model().outbox_routes.front().id, first);
    EXPECT_EQ(model().outbox_routes.back().id, second);
}

TEST_F(Send, PlanningRemembersTheMapsEachRouteWentWithPerGps) {
    open_gps(Kind::CarOverMtp);
    ASSERT_EQ(model().unit_id, "3345678901");
    // What is remembered is Jura.img from the GPS together with Alps.img from the outbox;
    // gmapbmap.img is left out. The route Ride v3 is looked up as Ride, so its later versions
    // share the entry.
    model().gps_maps = {{"m1", "Internal Storage", "gmapbmap.img"},
                        {"m2", "Internal Storage", "Jura.img"}};
    add_line_route("Ride v3", 10);
    add_map("Alps.img", "Alps");
    ASSERT_TRUE(plan_send(model(), send_time));
    EXPECT_EQ(maps_needed_by_route(model(), "Ride"),
              (std::vector<std::string>{"Alps.img", "Jura.img"}));

    // Without a unit ID nothing is kept: another GPS could not be told from this one.
    model().busy.reset();
    // The ID is put back before the lookup below. An empty answer then shows that planning stored
    // nothing, and not merely that the lookup had no ID to go by.
    model().unit_id.reset();
    model().outbox_routes.front().name = "Loop";
    ASSERT_TRUE(plan_send(model(), send_time));
    model().unit_id = "3345678901";
    EXPECT_TRUE(maps_needed_by_route(model(), "Loop").empty());
}

TEST_F(Send, ADeviceClassOneGpsGetsPartsOfFiftyPointsAndTheTrackToFollow) {
    open_gps(Kind::CarAsDrive);
    ASSERT_EQ(model().device_class, DeviceClass::ListsFiles);
    add_file_route("Ride", 120);
    add_line_route("Ride", 300);
    // Parts share their end points, so n parts of 50 cover 50 + 49 * (n - 1) points: two reach 99
    // and three reach 148. The 120 points of the first Ride therefore need three parts.
    const auto plan = plan_send(model(), send_time);
    ASSERT_TRUE(plan);
    EXPECT_EQ(model().busy, "Sending");
    EXPECT_EQ(plan->split_routes,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"Ride", 3}}));
    const std::string stamp = send_stamp(send_time);
    // Three files for two routes: the parts of the first Ride share one file, the second Ride is
    // numbered because its name is taken, and its track gets a file of its own.
    ASSERT_EQ(plan->files.size(), 3u);
    EXPECT_EQ(plan->files[0].name, fmt::format("Ride {}.gpx", stamp));
    EXPECT_EQ(plan->files[1].name, fmt::format("Ride 2 {}.gpx", stamp));
    EXPECT_EQ(plan->files[2].name, fmt::format("Ride track {}.gpx", stamp));
    EXPECT_EQ(plan->track_count, 1u);
    // Counts the routes of the outbox, not the parts they were split into.
    EXPECT_EQ(plan->route_count, 2u);
    const auto parts = core::read_gpx_document(plan->files[0].content);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->routes.size(), 3u);
    for (const core::GpxRoute& part : parts->routes)
        EXPECT_LE(part.points.size(), 50u);
}

TEST_F(Send, AWatchGetsCoursesNumberedAroundItsFilesAndNoMapsOrStops) {
    open_gps(Kind::Watch);
    ASSERT_EQ(model().device_class, DeviceClass::Watch);
    // In capitals again: the course on the watch blocks Ride.fit whatever the case, so the two
    // routes become Ride 2 and Ride 3. Courses have no stamp in their names, which leaves the
    // number as the one thing that keeps them apart.
    model().gps_files_read.push_back({{"x", "Internal Storage", "RIDE.FIT"}, {}, {}});
    add_line_route("Ride", 50);
    add_line_route("Ride", 40);
    add_map("Alps.img", "Alps");
    const auto plan = plan_send(model(), send_time);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->files.size(), 2u);
    EXPECT_EQ(plan->files[0].name, "Ride 2.fit");
    EXPECT_EQ(plan->files[1].name, "Ride 3.fit");
    EXPECT_EQ(plan->course_count, 2u);
    // The map in the outbox is passed over without an error as long as there are courses to send.
    EXPECT_TRUE(plan->maps.empty());
    EXPECT_FALSE(plan->destination);

    // The plan above left the model busy, and a busy model is refused without a notice. With the
    // routes gone only the map is left, which a watch does not take.
    model().busy.reset();
    model().outbox_routes.clear();
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_EQ(model().notice->text,
              "This watch takes courses only: tick a route to send it as a course. Maps and stops "
              "are not sent to a watch.");
}

// ---- end to end on the folder GPS ----

struct EndToEnd {
    // Becomes part of the test's name through the lambda at the instantiation, so it must consist
    // of letters, digits and underscores.
    const char* name;
    Kind kind;
    bool card;
};

class SendEndToEnd : public Send, public ::testing::WithParamInterface<EndToEnd> {};

// Runs a complete send for one kind of GPS and storage, then checks the result from three sides:
// the outbox is empty, outside programs accept the files, and the read after the job lists what
// went. Node, xmllint and gpsbabel have to be installed.
TEST_P(SendEndToEnd, WhatIsSentReadsInOutsideToolsAndShowsOnTheGps) {
    namespace gt = core::gpx_testing;
    const EndToEnd& c = GetParam();
    // Set along with the card passed to open_gps, so that routes_folder() looks where the send
    // writes.
    model_destination_card_ = c.card;
    open_gps(c.kind, c.card);
    add_file_route("Loop", 120);
    add_line_route("Pass", 400);
    if (c.kind != Kind::Watch) {
        add_stops("Inns", {{"Inn", std::nullopt, std::nullopt, 46.0, 7.0}});
        add_map("Alps.img", "Alps");
    }
    send();
    ASSERT_TRUE(model().notice) << "no notice";
    EXPECT_FALSE(model().notice->is_error) << model().notice->text;
    EXPECT_FALSE(model().busy);
    EXPECT_TRUE(model().outbox_routes.empty());
    EXPECT_TRUE(model().outbox_maps.empty());
    EXPECT_TRUE(model().items_held_by_send.empty());
    EXPECT_TRUE(device::testing::part_files_under(base_).empty());

    const std::vector<std::string> sent = gpx_files_sent();
    if (c.kind == Kind::Watch) {
        // The names of courses have no stamp, so the search by stamp finds none here; the two .fit
        // files are looked up by name instead.
        EXPECT_EQ(sent.size(), 0u);
        const fs::path checker = fs::path(TARNWICK_SOURCE_DIR) / "tools/fit-check/fit-check.js";
        for (const char* course : {"Loop.fit", "Pass.fit"}) {
            const fs::path path = routes_folder() / course;
            ASSERT_TRUE(fs::exists(path)) << course;
            const auto checked =
                gt::run_command(fmt::format("node '{}' '{}'", checker.string(), path.string()));
            EXPECT_EQ(checked.status, 0) << checked.output;
            EXPECT_NE(checked.output.find("\"integrity\":true"), std::string::npos)
                << checked.output;
        }
        // The checks below are for GPX files and maps, neither of which a watch is sent.
        return;
    }

    const bool class_one = model().device_class == DeviceClass::ListsFiles;
    // Loop, Pass, (Pass track), Inns stops.
    ASSERT_EQ(sent.size(), class_one ? 4u : 3u) << fmt::format("{}", fmt::join(sent, ", "));
    std::size_t routes = 0, tracks = 0, waypoints = 0;
    for (const std::string& name : sent) {
        SCOPED_TRACE(name);
        const std::string text = gt::read_file(routes_folder() / name);
        EXPECT_EQ(gt::xmllint_complaint(text), "");
        // The counts are taken from what gpsbabel makes of the file and not from the app's own
        // reader, so a mistake shared by writer and reader would still show.
        const core::GpxDocument read = gt::gpsbabel_document(text);
        for (const core::GpxRoute& route : read.routes) {
            ++routes;
            if (class_one) {
                EXPECT_LE(route.points.size(), 50u);
            } else if (route.name == "Loop") {
                EXPECT_EQ(route.points.size(), 120u);
            }
        }
        tracks += read.tracks.size();
        waypoints += read.waypoints.size();
    }
    // On class one these are the three parts of Loop and one route for Pass, whose 400 line points
    // went into a route of at most 50. On the others Loop keeps its 120 points in one route, which
    // makes two.
    EXPECT_EQ(routes, class_one ? 4u : 2u);  // Loop in three parts on class 1
    EXPECT_EQ(tracks, class_one ? 1u : 0u);
    EXPECT_EQ(waypoints, 1u);
    // The full path of the map file: handhelds keep maps in Garmin, cars in Map.
    const fs::path map_folder = (c.card ? card_folder() : gps_folder()) /
                                (c.kind == Kind::Handheld ? "Garmin" : "Map") / "Alps.img";
    EXPECT_TRUE(fs::exists(map_folder));

    // The read after the job shows what was sent.
    std::set<std::string> rows;
    for (const GpsFileItem& item : model().gps_files)
        rows.insert(item.name);
    EXPECT_TRUE(rows.contains("Pass")) << fmt::format("{}", fmt::join(rows, ", "));
}

INSTANTIATE_TEST_SUITE_P(FolderGps, SendEndToEnd,
                         ::testing::Values(EndToEnd{"CarClassOne", Kind::CarAsDrive, false},
                                           EndToEnd{"CarClassOneWithCard", Kind::CarAsDrive, true},
                                           EndToEnd{"CarOverMtp", Kind::CarOverMtp, false},
                                           EndToEnd{"CarOverMtpWithCard", Kind::CarOverMtp, true},
                                           EndToEnd{"Handheld", Kind::Handheld, false},
                                           EndToEnd{"HandheldWithCard", Kind::Handheld, true},
                                           EndToEnd{"Watch", Kind::Watch, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures ----

TEST_F(Send, AFailureAtAnyStepLosesNothingAndKeepsWhatDidNotGoOnTheList) {
    // The GPS holds an older send of Ride, which this one replaces, and a map of the same name as
    // one of the two sent.
    const auto prepare = [&](std::string_view folder) {
        // Opens are counted afresh with each new connector: the read in open_gps is 1, the first
        // send 2 and its read 3, the second send 4 and its read 5. The job to be broken is thus
        // number 4, or opens() - 1 at the end.
        start_again(folder);
        open_gps(Kind::CarAsDrive);
        add_line_route("Ride", 30);
        send();
        device::testing::write_file(gps_folder() / "Map" / "Alps.img", "old alps");
        add_line_route("Ride", 40);
        add_stops("Inns", {{"Inn", std::nullopt, std::nullopt, 46.0, 7.0}});
        add_map("Alps.img", "Alps");
        add_map("Jura.img", "");
    };
    prepare("clean");
    // An hour later, so the new Ride gets a stamp of its own and the older files can be told from
    // it.
    send_outbox_to_gps(app, send_time + 1h);
    settle();
    ASSERT_FALSE(model().notice->is_error) << model().notice->text;
    // The job's open is the one before the read that follows it.
    const int steps = connector->calls_of_open(connector->opens() - 1);
    // Guards the loop below: with no calls counted it would not run at all and the test would
    // prove nothing.
    ASSERT_GT(steps, 10);

    int failures = 0;
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE(fmt::format("step {}", step));
        prepare(fmt::format("run {}", step));
        // Taken after prepare, so it holds the older Ride files and the old Alps.img, the files
        // this send sets out to replace.
        const auto originals = device::testing::files_under(gps_folder());
        connector->fault_next_open([&](FailingStepDevice& device) {
            device.fail_at_step(static_cast<std::size_t>(step), device::testing::Failure::Midway);
        });
        send_outbox_to_gps(app, send_time + 1h);
        settle();
        ASSERT_TRUE(model().notice);
        // A failing step need not end in an error notice, so the errors are counted, and the test
        // asks for more than 5 at the end.
        if (model().notice->is_error) ++failures;
        // The backups in the roaming folder are searched too, since a file that was replaced on
        // the GPS may live on there.
        EXPECT_TRUE(device::testing::lost_originals(originals, gps_folder(),
                                                    app->roaming_folder / "Backups")
                        .empty());
        EXPECT_TRUE(device::testing::part_files_under(gps_folder()).empty());
        EXPECT_FALSE(model().busy);
        EXPECT_TRUE(model().items_held_by_send.empty());
        // What is still listed did not reach the GPS; what reached it is off the list.
        const bool jura_on_gps = fs::exists(gps_folder() / "Map" / "Jura.img");
        const bool jura_listed =
            std::any_of(model().outbox_maps.begin(), model().outbox_maps.end(),
                        [](const OutboxMap& map) { return map.file_name == "Jura.img"; });
        // Exactly one of the two must hold. Both would mean that the map is listed though it
        // arrived, neither that it is lost.
        EXPECT_NE(jura_on_gps, jura_listed);
        const bool ride_on_gps =
            fs::exists(routes_folder() / fmt::format("Ride {}.gpx", send_stamp(send_time + 1h)));
        // A route leaves the list only once its files are all written; a failure between its
        // route and its track keeps it listed.
        EXPECT_TRUE(ride_on_gps || !model().outbox_routes.empty());
        // Routes and stop sets leave the outbox together: after a failure both are still listed or
        // both are gone.
        EXPECT_EQ(model().outbox_routes.empty(), model().outbox_stop_sets.empty());
    }
    EXPECT_GT(failures, 5);
}

TEST_F(Send, AnOldFileThatCannotBeRemovedIsReportedAndTheRoutesStillLeave) {
    open_gps(Kind::CarAsDrive);
    add_line_route("Ride", 30);
    send();
    const std::vector<std::string> first = gpx_files_sent();
    // The route and its track to follow, both of which the next send replaces.
    ASSERT_EQ(first.size(), 2u);
    add_line_route("Ride", 40);
    // The first delete of the job fails. The new files do not depend on it, so the routes count as
    // sent and leave the outbox.
    connector->fault_next_open(
        [](FailingStepDevice& device) { device.fail_call(DeviceStep::Delete, 1); });
    send_outbox_to_gps(app, send_time + 1h);
    settle();
    EXPECT_TRUE(model().outbox_routes.empty());
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->text.starts_with("Sent 1 route with the track to follow."))
        << model().notice->text;
    EXPECT_NE(model().notice->text.find(" Could not delete "), std::string::npos)
        << model().notice->text;
    // The notice opens with what was sent and is still marked as an error, because an old file
    // remains on the GPS.
    EXPECT_TRUE(model().notice->is_error);
}

TEST_F(Send, PartFilesOfWritesCutOffEarlierGoAtTheNextSendAndNoOtherFile) {
    open_gps(Kind::CarAsDrive);
    // Both lie in folders that a send writes to and end in the part suffix. The two files that
    // must stay each miss one of these conditions: Stray lies at the top of the storage, and Notes
    // has the suffix in the middle of its name.
    const std::vector<std::string> ours{"GPX/Ride 0713-101500.gpx.tarnwick-part",
                                        "Map/Alps.img.tarnwick-part"};
    for (const std::string& path : ours)
        device::testing::write_file(gps_folder() / path, "half");
    device::testing::write_file(gps_folder() / "Stray.tarnwick-part", "not where a send writes");
    device::testing::write_file(gps_folder() / "GPX/Notes.tarnwick-part.txt", "not ours");
    add_line_route("Ride", 30);
    send();
    ASSERT_TRUE(model().notice);
    EXPECT_FALSE(model().notice->is_error) << model().notice->text;
    EXPECT_EQ(device::testing::part_files_under(gps_folder()),
              std::vector<std::string>{"Stray.tarnwick-part"});
    EXPECT_TRUE(fs::exists(gps_folder() / "GPX/Notes.tarnwick-part.txt"));
}

TEST_F(Send, AGpsPulledOutAsTheMapAsksForRoomIsSaidToBeGoneWithWhatWentBefore) {
    open_gps(Kind::CarAsDrive);
    // The GPS has been read already, so the change applies from the send's open onwards.
    connector->open_as_volume_drive();
    add_line_route("Ride", 30);
    add_map("Soak1.img", "Soak1");
    connector->fault_next_open([&](FailingStepDevice& device) {
        // Renaming the folder takes the GPS away at a fixed moment: the route and its track are
        // written by then, and the map is about to ask for room.
        device.before_asking_free_space([&] { fs::rename(gps_folder(), base_ / "Unplugged"); });
    });
    send();
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_EQ(model().notice->text,
              "The GPS was disconnected during the send, after 1 route with the track to follow "
              "had gone to it (now off the TO SEND list). The rest stays on the list: plug the GPS "
              "in and send again.");
    EXPECT_TRUE(model().outbox_routes.empty());
    EXPECT_EQ(model().outbox_maps.size(), 1u);
    // The files moved along with the rename, so what had reached the GPS is now found under
    // Unplugged: one route file and one track file with the stamp of this send.
    const std::vector<std::string> on_gps = device::testing::names_in(base_ / "Unplugged" / "GPX");
    EXPECT_EQ(std::count_if(on_gps.begin(), on_gps.end(),
                            [](const std::string& name) {
                                return name.find(send_stamp(send_time)) != std::string::npos;
                            }),
              2);
}

TEST_F(Send, ASecondSendWhileOneRunsIsRefusedAndNoDeviceCallIsUnderTheLock) {
    open_gps(Kind::CarOverMtp);
    add_line_route("Ride", 30);
    // Set before the job starts, so the job stops at its first counted device call with the plan
    // already made.
    connector->hold_calls(true);
    send_outbox_to_gps(app, send_time);
    ASSERT_TRUE(connector->wait_for_held_call());
    {
        // The job waits inside a device call: the lock is free.
        std::unique_lock lock(app->model_lock, std::try_to_lock);
        // The lock is tried and not waited for: if the job held it during the device call, the
        // test would fail here instead of hanging.
        ASSERT_TRUE(lock.owns_lock());
        EXPECT_EQ(app->model.busy, "Sending");
        // The job holds the one route it planned. The copy added next gets a new id, so it is not
        // among the held items and must still be listed when the job has taken its own route off.
        EXPECT_EQ(app->model.items_held_by_send.size(), 1u);
        app->model.outbox_routes.push_back(app->model.outbox_routes.front());
        app->model.outbox_routes.back().id = ++app->model.next_item_id;
    }
    // Made while the first job is certain to be at work. The calls are still held, so this has to
    // return without waiting for the GPS.
    send_outbox_to_gps(app, send_time);
    connector->hold_calls(false);
    settle();
    // The route added meanwhile stays; the second send changed nothing.
    ASSERT_EQ(model().outbox_routes.size(), 1u);
    // The counter has not moved since the copy was added, so its value is the copy's id.
    EXPECT_EQ(model().outbox_routes.front().id, model().next_item_id);
    // One file without a track beside it, as this GPS is not of class one.
    EXPECT_EQ(gpx_files_sent().size(), 1u);
    EXPECT_EQ(model().notice->text,
              "Sent 1 route. Unplug the GPS and let it restart. The routes then appear in Apps → "
              "Route Planner.");
}

// ---- re-sending ----

TEST_F(Send, ASkippedRouteGoesAgainUnderAFreshNameAndTheOldFileGoes) {
    open_gps(Kind::CarAsDrive);
    add_file_route("Loop", 10);
    send();
    const std::vector<std::string> first = gpx_files_sent();
    ASSERT_EQ(first.size(), 1u);
    // List entries go by the route's name without the stamp, while the file on the GPS is called
    // Loop followed by the stamp.
    auto skipped = std::find_if(model().gps_files.begin(), model().gps_files.end(),
                                [](const GpsFileItem& item) { return item.name == "Loop"; });
    ASSERT_NE(skipped, model().gps_files.end());
    // Nothing in a folder skips a route, so the test sets the state itself. It may do so without
    // the lock because send() has settled.
    skipped->state = GpsItemState::Skipped;

    // The later time gives the new file another stamp. With send_time the old and the new name
    // could not be told apart below.
    resend_skipped_routes(app, send_time + 1h);
    settle();
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text,
              "Re-sent Loop under a fresh name. Unplug the GPS and let it restart.");
    EXPECT_FALSE(fs::exists(routes_folder() / first.front()));
    EXPECT_TRUE(
        fs::exists(routes_folder() / fmt::format("Loop {}.gpx", send_stamp(send_time + 1h))));

    // Nothing skipped: nothing happens.
    model().notice.reset();
    resend_skipped_routes(app, send_time + 2h);
    // The notice was cleared beforehand, so one found now could only come from this second call.
    settle();
    EXPECT_FALSE(model().notice);
}

TEST_F(Send, SkippedRoutesOnBothStoragesGoBackThereAndExtraPinsAreLeftOut) {
    model_destination_card_ = false;
    open_gps(Kind::CarAsDrive, true);
    // open_gps has chosen the card. Clearing that sends Pass v3 to the internal storage, and Loop
    // follows to the card, so the re-send has to find the right storage for each file.
    model().destination.reset();
    add_line_route("Pass v3", 200);
    send();
    model().destination = "Card";
    add_file_route("Loop", 10);
    send();
    const core::GpxTrack line = straight_line("Pass", 200);
    model().strays->store_line("Pass", line);
    // Two points on the line itself, at 46.1 and 46.05 north and thus several kilometres apart, so
    // that a ban on one cannot reach the other.
    const core::Position pin{line.points[100].lat, line.points[100].lon};
    const core::Position stray{line.points[50].lat, line.points[50].lon};
    // Both are stored as strays of Pass, the name without its version. Pin is also set as the
    // extra pin of the skipped file, and that is what singles it out to be banned.
    model().strays->add_stray_points("Pass", std::span(&pin, 1));
    model().strays->add_stray_points("Pass", std::span(&stray, 1));
    for (GpsFileItem& item : model().gps_files) {
        // The list may hold entries beyond the two that were sent, and those must not be marked,
        // as the notice counts two routes.
        if (item.name != "Pass v3" && item.name != "Loop") continue;
        item.state = GpsItemState::Skipped;
        if (item.name == "Pass v3") item.extra_pins = {pin};
    }

    const WallTime later = send_time + 1h;
    resend_skipped_routes(app, later);
    settle();
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text,
              "Re-sent 2 routes under fresh names. Pass v3 go without their extra pins: the GPS "
              "has no road for one of those stretches and will detour there. Unplug the GPS and "
              "let it restart.");
    const std::string stamp = send_stamp(later);
    EXPECT_TRUE(fs::exists(gps_folder() / "GPX" / fmt::format("Pass v3 {}.gpx", stamp)));
    EXPECT_TRUE(fs::exists(card_folder() / "GPX" / fmt::format("Loop {}.gpx", stamp)));
    // Both sends used send_time, so the old names have the same stamp and differ in route name and
    // storage.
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
    // The file is read back to show that it was written whole. The route in it keeps the name Pass
    // v3; the fresh stamp is in the file name alone.
    ASSERT_EQ(document->routes.size(), 1u);
    EXPECT_EQ(document->routes[0].name, "Pass v3");
}

}  // namespace
}  // namespace tarnwick::app
