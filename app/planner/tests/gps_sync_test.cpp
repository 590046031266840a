/*
 * Tests how the app watches for a GPS, reads it, gives up on reads that hang or fail, ejects it,
 * and runs jobs on it. A folder plays the GPS, and the fixture replaces the clock, the thread
 * starter, the USB lookup, the process list and the merge step, so that time and failures are in
 * the test's hands. A test usually changes the folder or the connector, makes one pass of the
 * watch loop, waits until the threads have settled, and then looks at the link, the read numbers,
 * the notice and the log. Later fixtures swap one GPS for another between passes or refuse new
 * threads.
 */
#include "app/sync/gps_sync.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/gps_jobs/delete_items.hpp"
#include "app/gps_jobs/rename_items.hpp"
#include "app/gps_jobs/send_job.hpp"
#include "app/outbox/outbox_open.hpp"
#include "app/planner/map_jobs.hpp"
#include "app/shell/log.hpp"
#include "app/sync/merge.hpp"
#include "app/test_support/folder_gps.hpp"
#include "app/test_support/gps_job_fixture.hpp"
#include "app/test_support/manual_clock.hpp"
#include "app/test_support/settled_model.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "device/tests/step_faults.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::GpsError;
using device::testing::files_under;
using device::testing::TempFolder;
using testing::FolderGpsConnector;
using testing::ManualClock;

using testing::patience;

// The folder and the path are static, so the log is set up on the first call and one log file
// serves all tests of the process. A test therefore looks at the part written since it began.
const fs::path& log_file() {
    static const TempFolder folder;
    static const fs::path path = [] {
        set_log_path(folder.path() / "Tarnwick.log");
        return folder.path() / "Tarnwick.log";
    }();
    return path;
}

int count_of(std::string_view text, std::string_view part) {
    int count = 0;
    // The search goes on behind the whole part just found, so matches do not overlap: "aa" is
    // counted twice in "aaaa".
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A thread is refused as the system refuses it when it has no room for one more; the program
// passes on the system's own words for it.
const std::error_code no_thread = std::make_error_code(std::errc::resource_unavailable_try_again);

// An app over a car GPS in a folder (present while the folder exists), its clock by hand, and
// the merge of a read standing in as a record of the reads it was given.
class GpsSync : public ::testing::Test {
  protected:
    // `as_drive` chooses whether the folder plays a USB drive, which can be ejected, or a device
    // reached over MTP. The log must be set up first, because its present length is where this
    // test's part begins.
    explicit GpsSync(bool as_drive = true) {
        log_file();
        log_mark_ = read_log_text().size();
        device::FolderConnector folder({{"Internal Storage", gps_folder()}}, as_drive);
        auto connector_owner = std::make_unique<FolderGpsConnector>(std::move(folder), *app);
        // The app owns the connector; this plain pointer lets a test make it fail or hold calls,
        // and is valid as long as the app keeps that connector.
        connector = connector_owner.get();
        app->connector = std::move(connector_owner);
        app->clock = clock;
        app->start_detached = [this](std::function<void()> body) {
            // fetch_sub gives the count from before the call: with one thread allowed the first
            // start sees 1 and goes on, the second sees 0 and throws.
            if (threads_allowed.fetch_sub(1) <= 0) {
                throw std::system_error(no_thread);
            }
            std::thread(std::move(body)).detach();
        };
        app->roaming_folder = temp.path() / "Roaming";
        app->model = build_app_model(SettingsStore{}, app->roaming_folder);
        app->find_garmin_usb_device_id = [this]() -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            return usb_id_;
        };
        app->window.push_state = [this] {
            // The state must be pushed after the model lock is released, and this checks it at
            // every push of every test that uses the fixture.
            EXPECT_FALSE(app->model_lock.held_by_this_thread());
            std::lock_guard lock(mutex_);
            ++pushes_;
            pushed_.notify_all();
        };
        // One program name is enough to see that a failed read writes the running Garmin programs
        // to the log.
        app->processes = [] {
            return std::expected<std::vector<std::string>, std::string>(
                std::vector<std::string>{"Garmin Express.exe"});
        };
        app->merge_read = [this](AppModel& model, device::GpsContents contents) {
            {
                std::lock_guard lock(mutex_);
                // Noted before the fault below, so a read counts as merged even when its merge
                // then throws. The number is the model's current one at the time of the merge.
                merged_.push_back(model.read_number);
            }
            if (merge_fault_) throw std::runtime_error("the merge broke");
            // Of all that a merge does, just the link and the kind of device are set here; tests
            // that look at files, unit ID or device class put the program's own merge in place.
            model.link = link::Connected{contents.gps_name, contents.free_bytes};
            model.is_drive = contents.is_usb_drive;
        };
    }

    ~GpsSync() override {
        // Let the watchdogs run out so that no thread outlives the test.
        clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(read_watchdog));
        EXPECT_TRUE(app->threads.wait_until_settled(patience));
    }

    fs::path gps_folder() const { return temp.path() / "GPS"; }
    void plug_in() { device::testing::make_car_gps(gps_folder()); }
    void unplug() { fs::remove_all(gps_folder()); }
    void set_usb_id(std::optional<std::string> id) {
        std::lock_guard lock(mutex_);
        usb_id_ = std::move(id);
    }

    // One pass of the loop, then waits for the reads it started to be applied.
    void pass() {
        watch_for_gps_once(app, state);
        settle();
    }
    void settle() { ASSERT_TRUE(app->threads.wait_until_settled(patience)); }
    void advance(std::chrono::milliseconds duration) { clock->advance(duration); }

    // Takes the lock and returns a copy, so it can be used while a read is still held, when
    // model() cannot.
    GpsLink link() {
        ModelLock lock(app->model_lock);
        return app->model.link;
    }
    AppModel& model() {
        return testing::settled_model(*app);
    }  // only once every thread has settled
    std::vector<std::uint64_t> merged() {
        std::lock_guard lock(mutex_);
        return merged_;
    }
    int pushes() {
        std::lock_guard lock(mutex_);
        return pushes_;
    }
    // Counts from the start of the test, not from the call: take pushes() before the step that
    // should push and wait for one more than that.
    bool wait_for_pushes(int count) {
        std::unique_lock lock(mutex_);
        return pushed_.wait_for(lock, patience, [&] { return pushes_ >= count; });
    }
    std::uint64_t read_number() {
        ModelLock lock(app->model_lock);
        return app->model.read_number;
    }
    std::string new_log() const { return read_log_text().substr(log_mark_); }

    // Declared before the app, and so destroyed after it: the folders are still there while the
    // app is taken down.
    TempFolder temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<App> app = std::make_shared<App>();
    FolderGpsConnector* connector = nullptr;
    WatchState state;
    bool merge_fault_ = false;
    // How many more threads the system gives.
    std::atomic<int> threads_allowed = 1'000'000;

  private:
    std::mutex mutex_;
    std::condition_variable pushed_;
    std::optional<std::string> usb_id_;
    // The read numbers that reached the merge, in order; a read that failed or was dropped is
    // missing here.
    std::vector<std::uint64_t> merged_;
    // This and the other members above are touched by the app's threads as well as the test, hence
    // the mutex.
    int pushes_ = 0;
    std::size_t log_mark_ = 0;
};

TEST_F(GpsSync, StartsNotConnectedWithoutAGps) {
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotConnected{}));
    // The first pass finds out that there is no GPS, which is a change to show. The second finds
    // the same and must not push again, nor write the log line again.
    EXPECT_EQ(pushes(), 1);
    pass();
    EXPECT_EQ(pushes(), 1);
    EXPECT_EQ(count_of(new_log(), "the GPS is no longer connected"), 1);
}

TEST_F(GpsSync, PluggingInReadsOnceAndDescribesTheGpsOnce) {
    pass();
    plug_in();
    watch_for_gps_once(app, state);
    // The number is given when the read starts, inside the pass, so it can be checked before the
    // threads have settled.
    EXPECT_EQ(read_number(), 1u);
    settle();
    EXPECT_EQ(link(),
              GpsLink(link::Connected{"Folder GPS", device::FolderConnector::default_start_bytes}));
    EXPECT_EQ(merged(), std::vector<std::uint64_t>{1});
    pass();  // connected: nothing more to read
    EXPECT_EQ(merged(), std::vector<std::uint64_t>{1});

    start_reading_gps(app);  // as after a job
    settle();
    EXPECT_EQ(merged(), (std::vector<std::uint64_t>{1, 2}));
    const std::string log = new_log();
    // Two reads have been made by now, yet the lines that describe the GPS occur once: they belong
    // to the connection and not to the read.
    EXPECT_EQ(count_of(log, "a GPS is connected; reading it"), 1);
    EXPECT_EQ(count_of(log, "GPS opened: Folder GPS"), 1);
    EXPECT_EQ(count_of(log, "  layout: "), 1);
    EXPECT_EQ(count_of(log,
                       "GPS model: Garmin DriveSmart 66, part number 006-B3627-00, software "
                       "4.70, unit ID 3345678901"),
              1);
    EXPECT_EQ(count_of(log, "reading the GPS (read 2)"), 1);
    EXPECT_EQ(count_of(log, "read 2: opened in 0.0 s, done in 0.0 s\n"), 1) << log;
    {
        // The text about the last read has a lock of its own, apart from the model lock.
        std::lock_guard lock(app->last_read_lock);
        EXPECT_TRUE(app->last_read.starts_with("Garmin DriveSmart 66, part number"))
            << app->last_read;
    }

    // Unplugged and plugged in again: described again.
    unplug();
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotConnected{}));
    EXPECT_FALSE(model().is_drive);
    plug_in();
    // Without its description file the GPS is still read; the log then names it as the connector
    // does and says why.
    fs::remove(gps_folder() / "GarminDevice.xml");
    pass();
    const std::string again = new_log();
    // The log is taken from the start of the test, so 2 is one opening line for each time the GPS
    // was plugged in.
    EXPECT_EQ(count_of(again, "GPS opened: Folder GPS"), 2);
    EXPECT_EQ(count_of(again, "GPS model: Folder GPS (no GarminDevice.xml: "), 1) << again;
}

TEST_F(GpsSync, FailedReadIsTriedFiveTimesMoreAtLeastTenSecondsApart) {
    plug_in();
    // Six failures are the first read and its five further tries, so the connector is ready to
    // work again after them.
    connector->fail_next_opens(6, GpsError::other("The GPS stopped answering."));
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotResponding{"The GPS stopped answering."}));
    std::vector<std::uint64_t> reads_at;  // the second of each further read
    // The clock moves one second after each pass, so `second` is the time since the first read
    // failed. Going on to 119 shows that nothing follows the last try at 54.
    for (int second = 0; second < 120; ++second) {
        const std::uint64_t before = read_number();
        pass();
        if (read_number() != before) reads_at.push_back(static_cast<std::uint64_t>(second));
        advance(1s);
    }
    // The first new try comes at 10 and the others 11 seconds after the one before, which keeps to
    // the least distance of ten seconds.
    EXPECT_EQ(reads_at, (std::vector<std::uint64_t>{10, 21, 32, 43, 54}));
    EXPECT_TRUE(merged().empty());
    const std::string log = new_log();
    EXPECT_EQ(count_of(log, "ERROR reading the GPS failed: The GPS stopped answering."), 6);
    // Each of the six failures also logs the programs that were running.
    EXPECT_EQ(count_of(log, "Garmin Express.exe"), 6);
    for (int t = 1; t <= 5; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(
            count_of(log, fmt::format("reading the GPS again after it failed (try {} of 5)", t)),
            1);
    }

    // Unplugging resets the count; plugged in again, the read succeeds.
    unplug();
    // This pass must see the GPS gone. Without it the folder would seem to have been there all
    // along, and the tries would stay used up.
    pass();
    plug_in();
    pass();
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
}

TEST_F(GpsSync, HungReadIsOvertakenByANewerOneAndNeverHoldsTheLock) {
    plug_in();
    // Keeps each opening call from returning until it is let go, like a GPS that hangs.
    connector->hold_opens(true);
    watch_for_gps_once(app, state);
    ASSERT_TRUE(connector->wait_for_held_opens(1));
    // The device call is under way: the model lock is free and the window can work.
    ASSERT_TRUE(testing::model_lock_is_free(*app));
    EXPECT_EQ(link(), GpsLink(link::Reading{}));

    // The watcher starts nothing while the read runs; after 30 seconds the watchdog gives up.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    watch_for_gps_once(app, state);
    EXPECT_EQ(read_number(), 1u);
    // Taken before the clock moves, so the wait below is for the push that the watchdog makes and
    // not for an earlier one. Waiting for all threads is not possible here, since read 1 is still
    // held.
    const int pushed = pushes();
    advance(30s);
    ASSERT_TRUE(wait_for_pushes(pushed + 1));
    EXPECT_EQ(link(), GpsLink(link::Looking{}));
    EXPECT_EQ(count_of(new_log(), "ERROR read 1 took more than 30 seconds; trying again"), 1);

    // Read 2 starts and is held too; read 1 then finishes first and is dropped.
    watch_for_gps_once(app, state);
    // Two held calls are read 1, which was given up but whose call has not returned, and read 2.
    ASSERT_TRUE(connector->wait_for_held_opens(2));
    connector->hold_opens(false);
    settle();
    // Both reads return now, but the number of read 1 is no longer the current one, so its
    // contents do not reach the merge.
    EXPECT_EQ(merged(), std::vector<std::uint64_t>{2});
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
}

TEST_F(GpsSync, ReadsAskedForMeanwhileGiveOneMoreRead) {
    plug_in();
    connector->hold_opens(true);
    start_reading_gps(app);
    ASSERT_TRUE(connector->wait_for_held_opens(1));
    // Two requests come while read 1 is held. They are remembered as one wish to read again, so
    // the merge sees reads 1 and 2 and no third.
    start_reading_gps(app);
    start_reading_gps(app);
    connector->hold_opens(false);
    settle();
    EXPECT_EQ(merged(), (std::vector<std::uint64_t>{1, 2}));

    // While a job runs no read starts, neither from the watcher nor when asked.
    unplug();
    pass();
    plug_in();
    {
        ModelLock lock(app->model_lock);
        ASSERT_TRUE(claim_busy_text(app->model, "Sending"));
        // The busy text is held by one job at a time: a second claim is refused and the first text
        // stays.
        EXPECT_FALSE(claim_busy_text(app->model, "Deleting"));
    }
    pass();
    start_reading_gps(app);
    // The number has stayed at 2 although a GPS is there and a read was asked for. The request is
    // kept in `read_again` for when the job is over.
    EXPECT_EQ(read_number(), 2u);
    EXPECT_TRUE(model().read_again);
}

TEST_F(GpsSync, AbsentGpsKeepsItsStateOnlyAsLongAsItShould) {
    // A watch's good read keeps it Connected for 15 seconds after it is gone.
    plug_in();
    pass();
    unplug();
    {
        ModelLock lock(app->model_lock);
        app->model.last_watch_read = clock->now();
    }
    advance(14s);
    pass();
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
    advance(1s);
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotConnected{}));

    // A Garmin on USB that is neither drive nor media device: Looking, after 15 s NotIdentified.
    set_usb_id("USB\\VID_091E&PID_4CAD\\0000");
    pass();
    EXPECT_EQ(link(), GpsLink(link::Looking{}));
    advance(15s);
    pass();
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotIdentified{"USB\\VID_091E&PID_4CAD\\0000"}));
    // The watcher saw this device in several passes, yet its log line is written once.
    EXPECT_EQ(count_of(new_log(), "GPS: a Garmin is on USB (USB\\VID_091E&PID_4CAD\\0000)"), 1);
    set_usb_id(std::nullopt);

    // Ejected and absent: shown for 120 seconds, then NotConnected.
    {
        ModelLock lock(app->model_lock);
        // Set by hand in place of a real eject. At 119 seconds the state still stands, and at 120
        // it is gone, so the limit itself no longer counts as within.
        app->model.link = link::Ejected{"Folder GPS"};
    }
    pass();
    advance(119s);
    pass();
    EXPECT_EQ(link(), GpsLink(link::Ejected{"Folder GPS"}));
    advance(1s);
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotConnected{}));
}

TEST_F(GpsSync, EjectingADrive) {
    plug_in();
    pass();
    ASSERT_TRUE(model().is_drive);
    {
        // Not while another job runs.
        ModelLock lock(app->model_lock);
        // Written straight into the model with no job behind it, which is why the test also has to
        // clear it below.
        app->model.busy = "Sending";
    }
    eject_gps(app);
    settle();
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
    model().busy.reset();

    connector->fail_ejects(GpsError::other("The drive is in use."));
    eject_gps(app);
    settle();
    // A failed eject shows the device's own words as an error, and the busy text is given back.
    EXPECT_EQ(model().notice, (Notice{"The drive is in use.", std::nullopt, 1, true}));
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(merged(), (std::vector<std::uint64_t>{1, 2}));  // read again after the failure

    // Takes the failure away again, so that the same eject now succeeds on the same connection.
    connector->fail_ejects(std::nullopt);
    eject_gps(app);
    settle();
    EXPECT_EQ(link(), GpsLink(link::Ejected{"Folder GPS"}));
    EXPECT_EQ(model().notice->text,
              "Safe to unplug the GPS. It loads the routes in its GPX folder when it starts.");
    EXPECT_FALSE(model().notice->is_error);
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(merged().size(), 2u);  // no read after a good eject
    const std::string log = new_log();
    EXPECT_EQ(count_of(log, "ERROR could not eject the GPS: The drive is in use."), 1);
    EXPECT_EQ(
        count_of(log, fmt::format("ejected the folder {}: safe to unplug", gps_folder().string())),
        1);
}

class GpsSyncOverMtp : public GpsSync {
  protected:
    // Same fixture, but the folder is not a drive.
    GpsSyncOverMtp() : GpsSync(false) {}
};

TEST_F(GpsSyncOverMtp, EjectDoesNothingAndOtherProgramsShowAsInUse) {
    plug_in();
    pass();
    // Only a drive can be ejected. Here the call changes nothing: the GPS stays connected and no
    // busy text is left.
    eject_gps(app);
    settle();
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
    EXPECT_FALSE(model().busy);

    // Two failures cover read 2, asked for below, and read 3, made by the next pass. The clock
    // does not move between them, so a GPS in use by another program is tried again without the
    // ten seconds that follow other failures.
    connector->fail_next_opens(2, GpsError::in_use_by("Garmin Express"));
    start_reading_gps(app);
    settle();
    EXPECT_EQ(link(), GpsLink(link::InUse{"Garmin Express"}));
    pass();  // tried again every pass while another program holds it
    EXPECT_EQ(read_number(), 3u);
    EXPECT_EQ(link(), GpsLink(link::InUse{"Garmin Express"}));
}

TEST_F(GpsSync, JobsClearTheirBusyTextWhateverHappensAndReadAgain) {
    plug_in();
    pass();
    // Runs one job to its end. `fail` makes the work report a failure; `fault` lets the work
    // succeed and then throws while its outcome is put into the model.
    const auto run_one = [&](bool fail, bool fault) {
        {
            ModelLock lock(app->model_lock);
            // The busy text is claimed before the job is started, and the job gives it back in all
            // three cases.
            ASSERT_TRUE(claim_busy_text(app->model, "Sending"));
        }
        start_job(app, gps_job<int>(
                           app, "Sending",
                           [fail](App&, const std::string&) -> GpsJobOutcome<int> {
                               if (fail) return GpsJobFailed{"The GPS is full."};
                               return 3;
                           },
                           [fault](AppModel& model, const GpsJobOutcome<int>& outcome) {
                               if (fault) throw std::logic_error("index out of range");
                               if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
                                   set_notice(model, failed->text, true);
                               } else {
                                   set_notice(
                                       model,
                                       fmt::format("Sent {} routes.", std::get<int>(outcome)),
                                       false);
                               }
                           }));
        // Waits for the job and also for the read that it starts when it is done.
        settle();
        EXPECT_FALSE(model().busy);
    };
    run_one(false, false);
    EXPECT_EQ(model().notice->text, "Sent 3 routes.");
    run_one(true, false);
    EXPECT_EQ(model().notice->text, "The GPS is full.");
    run_one(false, true);
    // The work was done before the fault, so the text must say that the job finished and not that
    // it failed.
    EXPECT_EQ(model().notice->text,
              "Sending finished, but Tarnwick hit a bug afterwards. The GPS is read again now; the "
              "log has the details.");
    // Read 1 is from the pass, and each of the three jobs added one, whichever way it ended.
    EXPECT_EQ(merged(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    const std::string log = new_log();
    EXPECT_EQ(count_of(log, "ERROR Sending failed: The GPS is full."), 1);
    EXPECT_EQ(count_of(log, "ERROR Sending: Tarnwick hit a bug afterwards: index out of range"), 1);
}

TEST_F(GpsSync, AFaultInAJobsWorkIsItsFailureUnderItsOwnLabel) {
    plug_in();
    pass();
    {
        ModelLock lock(app->model_lock);
        ASSERT_TRUE(claim_busy_text(app->model, "Renaming"));
    }
    start_job(app, gps_job<int>(
                       app, "Renaming",
                       [](App&, const std::string&) -> GpsJobOutcome<int> {
                           // An exception from the work is turned into a failed outcome, so the
                           // step below still runs and may take GpsJobFailed out of it without
                           // asking.
                           throw std::logic_error("index out of range");
                       },
                       [](AppModel& model, const GpsJobOutcome<int>& outcome) {
                           set_notice(model, std::get<GpsJobFailed>(outcome).text, true);
                       }));
    settle();
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(model().notice->text, guarded_failure_text("Renaming"));
    EXPECT_EQ(count_of(new_log(), "ERROR Renaming: Tarnwick hit a bug: index out of range"), 1);
    EXPECT_EQ(merged(), (std::vector<std::uint64_t>{1, 2}));  // read again all the same
}

TEST_F(GpsSync, AFaultInTheMergeShowsAsNotResponding) {
    plug_in();
    // The GPS itself is read without trouble; what breaks is the step that puts its contents into
    // the model.
    merge_fault_ = true;
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotResponding{
                          "Tarnwick hit a bug showing what is on the GPS. The log has the "
                          "details; please send it to help@tarnwick.app."}));
    EXPECT_EQ(count_of(new_log(),
                       "ERROR showing what is on the GPS: Tarnwick hit a bug: the merge "
                       "broke"),
              1);
}

TEST_F(GpsSync, EndToEndTheFolderGpsIsReadAndMerged) {
    // From here the program's own merge runs, so merged() records nothing in this test.
    app->merge_read = merge_gps_read;
    plug_in();
    pass();
    EXPECT_EQ(link(),
              GpsLink(link::Connected{"Folder GPS", device::FolderConnector::default_start_bytes}));
    // The fixture's files are not GPX: listed as read, without items.
    EXPECT_EQ(model().gps_files_read.size(), 2u);
    EXPECT_TRUE(model().gps_files.empty());
    EXPECT_EQ(model().unit_id, "3345678901");
    // The counts agree with the model: a read whose files hold no GPX items is still a good read
    // and leaves the GPS connected.
    EXPECT_EQ(count_of(new_log(), "GPS read: 0 routes in Route Planner, 0 items in files"), 1);
}

TEST_F(GpsSyncOverMtp, EndToEndACarGpsRoutePlannerIsCheckedAgainstStoredLines) {
    app->merge_read = merge_gps_read;
    plug_in();
    // Written after plugging in, which makes the folder. The route has stops at longitude 6 and
    // 6.2 on latitude 45, but its calculated line passes through latitude 45.1 between them.
    device::testing::write_file(
        gps_folder() / "GPX/Current.gpx",
        R"(<?xml version="1.0"?><gpx version="1.1" creator="DriveSmart" )"
        R"(xmlns="http://www.topografix.com/GPX/1/1" xmlns:gpxx="urn:g">)"
        R"(<metadata><time>2025-06-01T10:00:00Z</time></metadata><rte><name>Alps v2</name>)"
        R"(<rtept lat="45" lon="6"><extensions><gpxx:RoutePointExtension>)"
        R"(<gpxx:rpt lat="45.1" lon="6.1"/></gpxx:RoutePointExtension></extensions></rtept>)"
        R"(<rtept lat="45" lon="6.2"/></rte></gpx>)");
    {
        // The line must be stored before the pass, since the read compares the routes on the GPS
        // with the lines known at that time.
        ModelLock lock(app->model_lock);
        core::GpxTrack line{"Alps", {}};
        // A straight line along latitude 45. The calculated point lies 0.1 degree north of it, and
        // at about 111 km to a degree that is the 11 km named below.
        for (const double lon : {6.0, 6.1, 6.2})
            line.points.push_back({std::nullopt, 45, lon, std::nullopt});
        // Stored as "Alps" while the GPS has the route as "Alps v2"; the check below shows that
        // the two are still brought together.
        app->model.strays->store_line("Alps", line);
    }
    pass();
    ASSERT_EQ(model().route_planner_routes.size(), 1u);
    const RoutePlannerRoute& alps = model().route_planner_routes[0];
    EXPECT_EQ(alps.key, "planner-0-Alps v2");
    EXPECT_EQ(alps.times_corrected, 1);
    ASSERT_TRUE(alps.check);
    EXPECT_FALSE(alps.check->off_line.empty());  // calculated through (45.1, 6.1), 11 km away
    EXPECT_EQ(alps.stray_points, alps.check->off_line);
    EXPECT_EQ(model().storages.size(), 1u);
    EXPECT_EQ(count_of(new_log(), "GPS read: 1 routes in Route Planner"), 1);

    unplug();
    pass();
    EXPECT_EQ(link(), GpsLink(link::NotConnected{}));
    // With the GPS gone, what was shown from its Route Planner and its storages must go as well.
    EXPECT_TRUE(model().route_planner_routes.empty());
    EXPECT_TRUE(model().storages.empty());
}

// ---- one GPS swapped for another ----

// The program's own merge over GPS units that are folders until plugged in: plugging one in
// moves it to where the folder GPS is, unplugging moves it back.
class GpsSwap : public GpsSync {
  protected:
    // Runs after the base constructor and so replaces the recording merge: these tests look at the
    // model and the read number, not at merged().
    GpsSwap() { app->merge_read = merge_gps_read; }

    // Cars made here have the same model name and part number and differ by unit ID and by the
    // contents of Lake.gpx. They lie beside the GPS folder, so that plug() can move them by a
    // rename.
    fs::path make_car(std::string_view name, std::string_view unit_id, std::string_view lake) {
        const fs::path top = temp.path() / name;
        device::testing::write_file(top / "GarminDevice.xml",
                                    device::testing::garmin_device_xml(
                                        "Garmin DriveSmart 66", "006-B3627-00", "470", unit_id));
        device::testing::write_file(top / "GPX/Lake.gpx", lake);
        fs::create_directories(top / "Map");
        return top;
    }
    fs::path make_watch() {
        const fs::path top = temp.path() / "Watch";
        device::testing::make_watch(top);
        return top;
    }
    void plug(const fs::path& gps) {
        fs::rename(gps, gps_folder());
        // Remembers where the GPS came from for unplug_again(). There is room for one, so a GPS
        // must be unplugged before the next is plugged in.
        plugged_ = gps;
    }
    void unplug_again() { fs::rename(gps_folder(), plugged_); }

    std::string item_key(std::string_view name) {
        for (const GpsFileItem& item : model().gps_files) {
            if (item.name == name) return item.key;
        }
        // Marks the test as failed but lets it go on, with an empty key.
        ADD_FAILURE() << "no item named " << name;
        return {};
    }

    // Both cars have a file GPX/Lake.gpx with an item named Lake, so a delete meant for A would
    // find something of that name on B. The differing contents show which car a file belongs to.
    const std::string lake_a = testing::gpx_text("Car A", {"Lake"});
    const std::string lake_b = testing::gpx_text("Car B", {"Lake", "Ridge"});

  private:
    fs::path plugged_;
};

// Car A is read; while a map job runs (no read may start) A is unplugged and car B plugged in;
// the job then ends without a read.
class GpsSwapDuringMapJob : public GpsSwap {
  protected:
    void SetUp() override {
        plug(make_car("A", "1111111111", lake_a));
        pass();
        ASSERT_EQ(model().unit_id, "1111111111");
        // Taken while A is shown; the tests use it later, when B is plugged in.
        lake_key = item_key("Lake");
        {
            ModelLock lock(app->model_lock);
            // Stands for a map job without starting one. As long as the text is set, the passes
            // below start no read.
            ASSERT_TRUE(claim_busy_text(app->model, unpacking_title));
        }
        unplug_again();
        // This pass is the one that sees A gone. B appears after it in the same place, and being
        // away for a moment is what tells the watcher that another read is due.
        pass();
        advance(watch_interval);
        plug(make_car("B", "2222222222", lake_b));
        pass();
        {
            ModelLock lock(app->model_lock);
            // Cleared directly, because the end of a GPS job would start a read and the model
            // would then no longer show A.
            app->model.busy.reset();
        }
        EXPECT_EQ(model().unit_id, "1111111111");  // not read while the job ran
    }

    std::string lake_key;
};

TEST_F(GpsSwapDuringMapJob, ADeleteBeforeTheNextPassLeavesTheOtherGpsAsItIs) {
    const std::string keys[] = {lake_key};
    // The model still shows A with its Lake while B is plugged in, so the job has to compare the
    // two units before it touches a file.
    delete_items_from_gps(app, keys);
    settle();
    // The file on B is unchanged to the last byte.
    EXPECT_EQ(device::testing::read_file(gps_folder() / "GPX/Lake.gpx"), lake_b);
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text, other_gps_text);
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_FALSE(model().busy);
    const fs::path backups = app->roaming_folder / "Backups";
    // The job stopped before the copy that a delete keeps on this computer, so the backup folder
    // is missing or has no files.
    EXPECT_TRUE(!fs::exists(backups) || files_under(backups).empty());
    // The job's own read shows B.
    EXPECT_EQ(model().unit_id, "2222222222");
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
    const std::string log = new_log();
    EXPECT_EQ(count_of(log,
                       "GPS: the GPS plugged in (unit ID 2222222222) is not the one shown "
                       "(unit ID 1111111111); left as it is"),
              1)
        << log;
    // The refusal is handled as a failure of the delete, with the same text in the log as in the
    // notice.
    EXPECT_EQ(count_of(log, fmt::format("ERROR Deleting failed: {}", other_gps_text)), 1);
}

TEST_F(GpsSwapDuringMapJob, TheNextPassReadsTheGpsNowThere) {
    pass();
    EXPECT_EQ(model().unit_id, "2222222222");
    EXPECT_NO_FATAL_FAILURE(item_key("Ridge"));
    // B was there at the last pass of the setup, when the job kept it from being read. The absence
    // seen before that is what leads to the read now.
    EXPECT_EQ(count_of(new_log(), "the GPS was away since it was read"), 1);
    pass();  // read once, not at every pass
    // Read 1 was of A and read 2 of B. The second pass would have made it 3 if the absence were
    // not forgotten after the read.
    EXPECT_EQ(read_number(), 2u);
}

// A watch is read, unplugged, and within the 15 seconds it stays shown a car is plugged in.
class GpsSwapWithinWatchGrace : public GpsSwap {
  protected:
    void SetUp() override {
        plug(make_watch());
        pass();
        ASSERT_EQ(model().device_class, DeviceClass::Watch);
        const fs::path pass_file = temp.path() / "Pass.gpx";
        device::testing::write_file(pass_file, testing::gpx_text("Planner", {"Pass"}));
        {
            ModelLock lock(app->model_lock);
            const fs::path paths[] = {pass_file};
            // Puts one route on the list to send, so that the send below has something to write.
            open_files_into_outbox(app->model, paths);
            ASSERT_EQ(app->model.outbox_routes.size(), 1u);
        }
        unplug_again();
        // Well within the 15 seconds for which a watch stays shown, so the model goes on showing a
        // watch that is no longer there.
        advance(5s);
        pass();
        ASSERT_EQ(model().device_class, DeviceClass::Watch);  // kept shown for a while
        car = make_car("Car", "2222222222", lake_b);
        // Names and contents before the car is plugged in, to compare with after the send.
        car_files = files_under(car);
        plug(car);
    }

    fs::path car;
    std::map<std::string, std::string> car_files;
};

TEST_F(GpsSwapWithinWatchGrace, ASendBeforeTheNextPassWritesNothingOnTheCar) {
    send_outbox_to_gps(app);
    settle();
    // The send was prepared for a watch but meets a car; not a file may be added, changed or
    // removed.
    EXPECT_EQ(files_under(gps_folder()), car_files);
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text, other_gps_text);
    EXPECT_EQ(model().outbox_routes.size(), 1u);  // still to send
    // The send had taken hold of the routes it was to write; after the refusal they must be free
    // again.
    EXPECT_TRUE(model().items_held_by_send.empty());
    EXPECT_EQ(model().unit_id, "2222222222");
    EXPECT_NE(model().device_class, DeviceClass::Watch);
}

TEST_F(GpsSwapWithinWatchGrace, TheNextPassReadsTheCar) {
    pass();
    EXPECT_EQ(model().unit_id, "2222222222");
    EXPECT_NE(model().device_class, DeviceClass::Watch);
    // The time of the watch's read must go once a car is read, or the car would be treated as a
    // watch within its 15 seconds.
    EXPECT_FALSE(model().last_watch_read);
    advance(30s);
    pass();
    EXPECT_EQ(model().unit_id, "2222222222");
    // Read 1 was of the watch and read 2 of the car. The 30 seconds in between bring no further
    // read.
    EXPECT_EQ(read_number(), 2u);
}

// ---- threads the system does not give ----

TEST_F(GpsSync, AReadWithoutItsThreadsLeavesTheLinkAsItWasAndTheWatchGoesOn) {
    plug_in();
    for (const int allowed : {0, 1}) {  // no watchdog; a watchdog but no reading thread
        SCOPED_TRACE(allowed);
        // A read needs two threads, the watchdog's first. With 0 allowed the watchdog is refused;
        // with 1 it starts and the reading thread is refused.
        threads_allowed = allowed;
        pass();
        EXPECT_EQ(link(), GpsLink(link::Looking{}));
    }
    const std::string log = new_log();
    // Each attempt used up a number although no thread read anything, which is why the read that
    // succeeds below is read 3.
    for (const int read : {1, 2}) {
        EXPECT_EQ(count_of(log, fmt::format("ERROR reading the GPS (read {}): no thread could be "
                                            "started for it: {}",
                                            read, no_thread.message())),
                  1)
            << log;
    }
    threads_allowed = 1'000'000;
    // The clock has not moved: a read that got no thread is tried at the next pass, without the
    // wait that follows a failed read.
    pass();
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
    EXPECT_EQ(merged(), std::vector<std::uint64_t>{3});
}

TEST_F(GpsSync, AJobWithoutAThreadGivesBackTheBusyTextAndWhatElseItTook) {
    plug_in();
    pass();
    threads_allowed = 0;
    // The notice that a refused job leaves, with the job's title in front and the system's reason
    // in the middle.
    const auto refused = [](std::string_view title) {
        return fmt::format("{} could not start: {}. Try again.", title, no_thread.message());
    };
    // No settling is needed after this call. Without a thread, start_job gives everything back
    // before it returns.
    eject_gps(app);
    EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(model().notice->text, refused("Ejecting the GPS"));
    EXPECT_TRUE(model().notice->is_error);

    // The last step given to the job sets this. It may refer to a local variable because it runs
    // on this thread, before start_job returns.
    bool undone = false;
    {
        ModelLock lock(app->model_lock);
        ASSERT_TRUE(claim_busy_text(app->model, "Deleting"));
    }
    start_job(app,
              gps_job<int>(
                  app, "Deleting", [](App&, const std::string&) -> GpsJobOutcome<int> { return 1; },
                  [](AppModel&, const GpsJobOutcome<int>&) {}, [&](AppModel&) { undone = true; }));
    EXPECT_FALSE(model().busy);
    EXPECT_TRUE(undone);
    EXPECT_EQ(model().notice->text, refused("Deleting"));

    // A map job, and a thread that set no busy text of its own: another job's stays.
    EXPECT_EQ(start_unpack_map_job(app, temp.path() / "Topo.img"), JobStart::no_thread);
    // Here the map job claimed the busy text itself, so it also has to give it back.
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(model().notice->text, refused(unpacking_title));
    {
        ModelLock lock(app->model_lock);
        ASSERT_TRUE(claim_busy_text(app->model, "Sending"));
    }
    // This job has a label and a body but claimed no busy text. Its refusal must leave the
    // "Sending" of the other job in place.
    EXPECT_EQ(start_job(app, {.label = "Working out the roads", .body = [] {}}),
              JobStart::no_thread);
    EXPECT_EQ(model().busy, "Sending");
    EXPECT_EQ(count_of(new_log(), "ERROR Deleting: failed to spawn thread: " + no_thread.message()),
              1);
}

TEST_F(GpsSwap, EveryGpsJobWithoutAThreadLeavesTheGpsAndTheModelAsTheyWere) {
    plug(make_car("A", "1111111111", lake_a));
    pass();
    const fs::path pass_file = temp.path() / "Pass.gpx";
    device::testing::write_file(pass_file, testing::gpx_text("Planner", {"Pass"}));
    {
        ModelLock lock(app->model_lock);
        const fs::path paths[] = {pass_file};
        open_files_into_outbox(app->model, paths);
    }
    // The whole GPS, names and contents, as it must still be after each refused job.
    const auto files = files_under(gps_folder());
    const std::string lake = item_key("Lake");
    const std::string keys[] = {lake};
    // Each title must be the one the job uses for itself, since the expected notice is built from
    // it.
    const std::pair<std::string_view, std::function<void()>> jobs[] = {
        {"Deleting", [&] { delete_items_from_gps(app, keys); }},
        {"Renaming", [&] { rename_item(app, "item", lake, "Coast"); }},
        {"Sending", [&] { send_outbox_to_gps(app); }},
    };
    threads_allowed = 0;
    // The jobs run one after another on the same model, so a busy text left behind by one would
    // also keep the next from starting.
    for (const auto& [title, start] : jobs) {
        SCOPED_TRACE(title);
        start();
        EXPECT_FALSE(model().busy);
        ASSERT_TRUE(model().notice);
        EXPECT_EQ(model().notice->text,
                  fmt::format("{} could not start: {}. Try again.", title, no_thread.message()));
        EXPECT_TRUE(std::holds_alternative<link::Connected>(link()));
        EXPECT_EQ(files_under(gps_folder()), files);
    }
    // The send took hold of its route before it asked for a thread, and has to let go of it; the
    // route itself stays on the list.
    EXPECT_TRUE(model().items_held_by_send.empty());
    EXPECT_EQ(model().outbox_routes.size(), 1u);

    // Nothing is stuck: with threads again, the delete goes through.
    threads_allowed = 1'000'000;
    delete_items_from_gps(app, keys);
    settle();
    // The two escapes are Unicode isolate marks around the item's name, which keep a name written
    // from right to left from changing the order of the words around it.
    EXPECT_EQ(model().notice->text,
              "Deleted \u2068Lake\u2069 from the GPS. A copy is kept on this computer.");
    EXPECT_FALSE(fs::exists(gps_folder() / "GPX/Lake.gpx"));
}

TEST(GpsIdentities, TheUnitIdDecidesWhereThereIsOneElseTheNameAndStorages) {
    // The identities below are copies of this one with a single thing changed, so each comparison
    // shows the effect of that thing alone.
    const GpsIdentity car{"1", "Garmin DriveSmart 66", {{"Internal Storage", "Internal", 8}}};
    GpsIdentity other_name = car;
    other_name.name = "nüvi";
    GpsIdentity other_unit = car;
    other_unit.unit_id = "2";
    GpsIdentity no_unit = car;
    no_unit.unit_id.reset();
    GpsIdentity no_unit_card = no_unit;
    no_unit_card.storages.emplace_back("Card", "SD Card", 32);
    // With the same unit ID on both sides a different name does not matter.
    EXPECT_TRUE(is_same_gps(car, other_name));
    EXPECT_FALSE(is_same_gps(car, other_unit));
    // An ID on one side and none on the other means two different units, even though name and
    // storages agree.
    EXPECT_FALSE(is_same_gps(car, no_unit));
    EXPECT_TRUE(is_same_gps(no_unit, no_unit));
    // Without IDs the storages must agree too, so a card put in makes it another GPS.
    EXPECT_FALSE(is_same_gps(no_unit, no_unit_card));
    GpsIdentity no_unit_renamed = no_unit;
    no_unit_renamed.name = "nüvi";
    EXPECT_FALSE(is_same_gps(no_unit, no_unit_renamed));
}

TEST(GpsTexts, UsbIdsAndFileSizes) {
    // The letters may be large or small in the ID and come out small. Both numbers must be there
    // with four digits: "PID_4C" is too short, so the text falls back to plain "USB".
    const std::pair<const char*, const char*> ids[] = {
        {"USB\\VID_091E&PID_4CAD\\1234567", "USB 091e:4cad"},
        {"usb\\vid_091e&pid_4cad", "USB 091e:4cad"},
        {"USB\\VID_091E", "USB"},
        {"USB\\VID_091E&PID_4C", "USB"}};
    for (const auto& [id, text] : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(describe_usb_id(id), text);
    }
    // Units go by thousands, and the unit is chosen before rounding: 999,500 bytes round up to
    // 1000 KB and do not become 1.0 MB, which begins at 1,000,000. Megabytes have one decimal and
    // gigabytes two.
    const std::pair<std::uint64_t, const char*> sizes[] = {{0, "0 KB"},
                                                           {999'499, "999 KB"},
                                                           {999'500, "1000 KB"},
                                                           {1'000'000, "1.0 MB"},
                                                           {1'500'000'000, "1.50 GB"}};
    for (const auto& [bytes, text] : sizes) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(format_file_size(bytes), text);
    }
}

}  // namespace
}  // namespace tarnwick::app
