/*
 * Drives the path a dropped map takes through the app: paths go in by open_paths_in_app, a
 * background job unpacks or packs them, and the result lands in the outbox, on the planner or in
 * the history, or ends as a notice. The fixture wires an App to a scratch folder, a counting clock
 * and a watched file writer, and records what other threads call. Since the work runs on those
 * threads, tests wait for them to settle before reading the model, and touch it under the model
 * lock otherwise.
 */
#include "app/planner/map_jobs.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/outbox/outbox.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/log.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/manual_clock.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/tests/map_fixtures.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::testing::TempFolder;

using testing::patience;

// Throws when the fixture map could not be loaded, so the test fails with that error text instead
// of dereferencing an empty result.
const roads::testing::TestMap& real_map() {
    const auto& map = core::testing::real_bundle_map();
    if (!map) throw std::runtime_error(map.error());
    return *map;
}

// Writes through the system's files, checking that no write happens under the model lock; it can
// hold the job at its first file until the test lets it go.
class WatchedWriter final : public core::MapFileWriter {
  public:
    // Shared by the test thread and every writer the job creates, so it has to outlive them; its
    // fields are read and written only under its mutex.
    struct Gate {
        std::mutex mutex;
        // Signals both ways: the writer announces waiting and closed, the test announces that hold
        // was lifted. Hence notify_all and a predicate on every wait.
        std::condition_variable changed;
        bool hold = false;
        bool waiting = false;
        // Counts every close() over the whole test and is never reset, so waiting for the value 1
        // means the first file is done.
        int closed = 0;
        bool fault = false;
    };
    WatchedWriter(App& app, Gate& gate)
        : app_(app), gate_(gate), inner_(core::make_system_map_file_writer()) {}

    // With hold unset the wait returns at once, so ordinary tests pass straight through. The
    // gate's mutex is released before the real file is created, which leaves the test free to
    // change the gate meanwhile.
    std::expected<void, std::string> create(const fs::path& path) override {
        {
            std::unique_lock lock(gate_.mutex);
            // An exception rather than a returned error, so that the job's handling of unexpected
            // faults is what gets exercised.
            if (gate_.fault) throw std::logic_error("the writer broke");
            gate_.waiting = true;
            gate_.changed.notify_all();
            gate_.changed.wait(lock, [&] { return !gate_.hold; });
            gate_.waiting = false;
        }
        check();
        return inner_->create(path);
    }
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        check();
        return inner_->write(bytes);
    }
    std::expected<std::uint64_t, std::string> copy_from(int source, std::uint64_t count) override {
        check();
        return inner_->copy_from(source, count);
    }
    std::expected<void, std::string> flush() override {
        check();
        return inner_->flush();
    }
    std::expected<void, std::string> close() override {
        check();
        // The real close comes before the count, so a test that sees closed go up knows the file
        // is already closed. The count rises even when closing failed.
        auto closed = inner_->close();
        std::lock_guard lock(gate_.mutex);
        ++gate_.closed;
        gate_.changed.notify_all();
        return closed;
    }

  private:
    // Asks only about the calling thread, so a test may hold the model lock itself while the job
    // writes. EXPECT records a failure and lets the job carry on.
    void check() { EXPECT_FALSE(app_.model_lock.held_by_this_thread()); }

    App& app_;
    Gate& gate_;
    std::unique_ptr<core::MapFileWriter> inner_;
};

// An app whose map jobs put their scratch folders into the test's folder, with the planner and
// the history standing in as records of what they were asked.
class MapJobs : public ::testing::Test {
  protected:
    MapJobs() {
        app->roaming_folder = temp / "Roaming";
        app->model =
            build_app_model(read_settings_file(temp / "settings.json"), app->roaming_folder);
        fs::create_directories(scratch());
        // The counter sits behind a shared pointer so that copies of the lambda keep advancing the
        // same value. Each call gives a new, larger time: the first returns the start value plus
        // one.
        auto clock = std::make_shared<std::int64_t>(1'700'000'000'000'000'000);
        app->map_scratch = {scratch(), [clock] { return ++*clock; },
                            [this]() -> std::unique_ptr<core::MapFileWriter> {
                                return std::make_unique<WatchedWriter>(*app, gate);
                            }};
        // Copies the busy text under the model lock and lets go before taking mutex_, so the two
        // locks are never nested here. Only a change from the last recorded text is kept: pushes
        // of A, A, B record A, B, and a push with no busy text records nothing.
        app->window.push_state = [this] {
            EXPECT_FALSE(app->model_lock.held_by_this_thread());
            std::optional<std::string> busy;
            {
                ModelLock lock(app->model_lock);
                busy = app->model.busy.text();
            }
            std::lock_guard lock(mutex_);
            if (busy && (busy_shown_.empty() || busy_shown_.back() != *busy)) {
                busy_shown_.push_back(*busy);
            }
        };
        app->planner_seams.start_drawing_planner_map = [this] {
            EXPECT_FALSE(app->model_lock.held_by_this_thread());
            note("drawing");
        };
        app->history_seams.add_gpx_files_to_history = [this](AppModel&,
                                                             std::span<const fs::path> paths) {
            for (const fs::path& path : paths)
                note("history " + path.filename().string());
        };
    }
    // The callbacks and writers use this fixture's members, so the threads must be finished before
    // those members are destroyed.
    ~MapJobs() override { settle(); }

    fs::path scratch() const { return temp / "scratch"; }
    // A failed ASSERT leaves only this function, not the test that called it.
    void settle() { ASSERT_TRUE(app->threads.wait_until_settled(patience)); }
    void note(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }
    // The busy texts the pushed states showed, each change once.
    std::vector<std::string> busy_shown() {
        std::lock_guard lock(mutex_);
        // Empties the record as it returns it, so a call whose result is ignored discards what
        // earlier drops showed.
        return std::exchange(busy_shown_, {});
    }
    // Returns a copy and clears nothing, so expectations later in a test must include the earlier
    // calls too.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits for the job to end, so it cannot be used while the gate holds the writer; such a test
    // calls open_paths_in_app directly.
    void drop(std::vector<fs::path> paths) {
        open_paths_in_app(app, paths);
        settle();
    }
    void set_tab(Tab tab) {
        ModelLock lock(app->model_lock);
        app->model.tab = tab;
    }
    // Only once every thread has settled.
    AppModel& model() { return testing::settled_model(*app); }

    fs::path copy_map(std::string_view name) {
        const fs::path path = temp / "drops" / name;
        fs::create_directories(path.parent_path());
        // Copying onto an existing file throws, so each name can be used once per test.
        fs::copy_file(real_map().tile_imgs.front(), path);
        return path;
    }
    // The entry name is independent of the content's own file name, which lets a test store a real
    // map under a nested path or one that climbs out with "..".
    fs::path zip_of(std::string_view zip_name, std::string_view entry, const fs::path& content) {
        const fs::path zip = temp / "drops" / zip_name;
        fs::create_directories(zip.parent_path());
        core::testing::run_python(
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
            "z.write(sys.argv[3], sys.argv[2])\n"
            "z.close()\n",
            {zip.string(), std::string(entry), content.string()});
        return zip;
    }
    fs::path junk(std::string_view name) {
        return core::testing::write_file(temp / "drops" / name, std::string(4000, 'j'));
    }

    // Declared first and so destroyed last: the app and the gate are gone before their folder is
    // removed.
    TempFolder temp;
    std::shared_ptr<App> app = std::make_shared<App>();
    WatchedWriter::Gate gate;
    testing::LogSinceMark log;

  private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> busy_shown_;
};

TEST(MapPaths, PlanMapsAndChosenInfoFilesAreJudgedByTheirLastComponent) {
    const fs::path bundle = real_map().bundle;
    const TempFolder plain;
    struct Case {
        fs::path path;
        bool plan_map;
        fs::path chosen;
    };
    // The extension matches in any letter case, but ".img" alone is a name without an extension.
    // An info file stands for its folder only when that folder is a bundle: in a plain folder, or
    // with no folder at all, the path comes back unchanged.
    const std::vector<Case> cases = {
        {"/x/MAP.IMG", true, "/x/MAP.IMG"},
        {"/x/roads.Img", true, "/x/roads.Img"},
        {"/x/.img", false, "/x/.img"},
        {"/x/roads.zip", false, "/x/roads.zip"},
        {"/x/img", false, "/x/img"},
        {bundle, true, bundle},
        {bundle / "Info.xml", false, bundle},
        {bundle / "INFO.XML", false, bundle},
        {plain.path() / "info.xml", false, plain.path() / "info.xml"},
        {"Info.xml", false, "Info.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(is_plan_map_path(c.path), c.plan_map);
        EXPECT_EQ(resolve_chosen_map_path(c.path), c.chosen);
    }
}

TEST_F(MapJobs, DroppedMapsGoToSendThroughTheirJobs) {
    struct Case {
        std::string what;
        fs::path path;
        bool scratch;
        bool packed;
    };
    const std::vector<Case> cases = {
        {"an .img, by a path through \"..\"",
         copy_map("Roads.img").parent_path() / ".." / "drops" / "Roads.img", false, false},
        {"a zip", zip_of("Zipped.zip", "maps/Zipped.IMG", real_map().tile_imgs.front()), true,
         false},
        {"a bundle", real_map().bundle, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.mark();
        // Drops the texts of the previous case, so that front() below belongs to this drop.
        busy_shown();
        drop({c.path});
        const std::vector<std::string> busy = busy_shown();
        ASSERT_FALSE(busy.empty());
        EXPECT_EQ(busy.front(), c.packed ? reading_bundle_title : unpacking_title);
        if (c.packed) {
            // The packer's progress replaces it, up to the whole.
            ASSERT_GE(busy.size(), 2U);
            EXPECT_TRUE(busy[1].starts_with("Packing the map · ")) << busy[1];
            EXPECT_EQ(busy.back(), "Packing the map · 100%");
        }
        ASSERT_EQ(model().outbox_maps.size(), 1U);
        const OutboxMap& map = model().outbox_maps.front();
        EXPECT_EQ(map.source, job_file_name(c.path));
        // A plain .img is sent from where it lies, so it has no scratch folder; the zip and the
        // bundle produce a new file and need one.
        EXPECT_EQ(map.scratch_folder.has_value(), c.scratch);
        EXPECT_EQ(map.tiles_packed > 0, c.packed);
        EXPECT_TRUE(map.ticked);
        EXPECT_TRUE(fs::is_regular_file(map.path));
        EXPECT_EQ(map.bytes, fs::file_size(map.path));
        EXPECT_FALSE(model().busy);
        EXPECT_EQ(model().tab, Tab::ToSend);
        EXPECT_NE(
            log.text().find(
                c.packed ? fmt::format("packed {}: {} bytes", map.file_name, map.bytes)
                         : fmt::format("staged map {} ({} bytes, ", map.file_name, map.bytes)),
            std::string::npos)
            << log.text();
        // Emptying the outbox lets the next case expect exactly one map again, and it must also
        // remove the scratch folders, which the count after the loop checks.
        ModelLock lock(app->model_lock);
        empty_outbox(app->model);
    }
    EXPECT_EQ(core::testing::count_entries(scratch()), 0U);
}

TEST_F(MapJobs, TheFileIsUnpackedWithoutTheModelLock) {
    const fs::path zip = zip_of("Held.zip", "Held.img", real_map().tile_imgs.front());
    {
        std::lock_guard lock(gate.mutex);
        // Set before the drop, since a job already past create() could no longer be held.
        gate.hold = true;
    }
    open_paths_in_app(app, std::vector<fs::path>{zip});
    {
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, patience, [&] { return gate.waiting; }));
    }
    {
        // The whole copy runs while the test holds the model lock.
        ModelLock model_lock(app->model_lock);
        EXPECT_EQ(app->model.busy, std::string(unpacking_title));
        std::unique_lock lock(gate.mutex);
        gate.hold = false;
        gate.changed.notify_all();
        EXPECT_TRUE(gate.changed.wait_for(lock, patience, [&] { return gate.closed == 1; }));
    }
    // Comes after the model lock is released, because the job still has to put its result into the
    // model.
    settle();
    EXPECT_EQ(model().outbox_maps.size(), 1U);
}

TEST_F(MapJobs, OneJobRunsAtATime) {
    const fs::path first = copy_map("First.img");
    const fs::path second = copy_map("Second.img");
    // Of two maps in one drop only the first is staged; the second is passed over without a
    // notice.
    drop({first, second});
    ASSERT_EQ(model().outbox_maps.size(), 1U);
    EXPECT_EQ(model().outbox_maps.front().source, "First.img");
    EXPECT_FALSE(model().notice);

    {
        ModelLock lock(app->model_lock);
        // A busy text set by hand stands for other work in progress. The drop that follows must
        // change nothing: same outbox, same text, no notice.
        app->model.busy = "Sending";
    }
    drop({real_map().bundle, second});
    EXPECT_EQ(model().outbox_maps.size(), 1U);
    EXPECT_EQ(model().busy, "Sending");
    EXPECT_FALSE(model().notice);
}

TEST_F(MapJobs, BadDropsEndInTheirNoticeAndLeaveNothingBehind) {
    const fs::path map = copy_map("Real.img");
    const fs::path junk_img = junk("Junk.img");
    const fs::path link_to_junk = temp / "drops" / "Linked.img";
    fs::create_symlink(junk_img, link_to_junk);
    const fs::path link_to_map = temp / "drops" / "Shortcut.img";
    fs::create_symlink(map, link_to_map);
    struct Case {
        fs::path path;
        std::string failure;
    };
    // The climbing entry holds a real map, so only its path can be why it is refused. The linked
    // junk shows that a link's target is checked while the notice names the link: "Linked.img: "
    // and then the problem.
    const std::vector<Case> cases = {
        {zip_of("Readme.zip", "readme.txt", junk("readme.txt")),
         "There is no .img map file inside Readme.zip."},
        {zip_of("Climbing.zip", "../evil.img", map),
         "There is no .img map file inside Climbing.zip."},
        {junk_img, core::display_map_file_problem(core::MapFileProblem::NotContainer{})},
        {link_to_junk, core::display_map_file_problem(core::MapFileProblem::NotContainer{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        drop({c.path});
        EXPECT_TRUE(model().outbox_maps.empty());
        EXPECT_FALSE(model().busy);
        ASSERT_TRUE(model().notice);
        EXPECT_EQ(model().notice->text, fmt::format("{}: {}", job_file_name(c.path), c.failure));
        EXPECT_TRUE(model().notice->is_error);
        EXPECT_EQ(core::testing::count_entries(scratch()), 0U);
    }

    // A link the user dropped is the user's file: checked where it leads, never copied.
    drop({link_to_map});
    ASSERT_EQ(model().outbox_maps.size(), 1U);
    EXPECT_FALSE(model().outbox_maps.front().scratch_folder);
}

TEST_F(MapJobs, AFaultInTheWorkClearsTheBusyTextAndTheNextDropRuns) {
    // A zip, because unpacking goes through the writer, where the fault is raised.
    const fs::path zip = zip_of("Roads.zip", "Roads.img", real_map().tile_imgs.front());
    {
        std::lock_guard lock(gate.mutex);
        gate.fault = true;
    }
    drop({zip});
    EXPECT_FALSE(model().busy);
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text, "Roads.zip: " + guarded_failure_text(unpacking_title));
    // The exception's own words go to the log; the notice above carries only the general failure
    // text.
    EXPECT_NE(log.text().find("ERROR Unpacking the map: Tarnwick hit a bug: the writer broke"),
              std::string::npos);

    {
        std::lock_guard lock(gate.mutex);
        gate.fault = false;
    }
    // Succeeds only if the fault left no busy text behind, since a drop made while the app is busy
    // is ignored.
    drop({zip});
    EXPECT_EQ(model().outbox_maps.size(), 1U);
}

TEST_F(MapJobs, EachTabSendsTheDropItsOwnWay) {
    const fs::path first = copy_map("First.img");
    const fs::path second = copy_map("Second.IMG");
    const fs::path zip = zip_of("Zipped.zip", "Zipped.img", real_map().tile_imgs.front());

    set_tab(Tab::History);
    drop({first, zip, real_map().bundle});
    // On this tab every path is handed over in drop order, whatever its kind, and no job stages
    // anything.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"history First.img", "history Zipped.zip",
                                        "history " + real_map().bundle.filename().string()}));
    EXPECT_TRUE(model().outbox_maps.empty());

    // On PLAN the first map is planned on (and drawn), the others are dropped; a zip is no map
    // to plan on and goes to TO SEND.
    set_tab(Tab::Plan);
    drop({zip, first, second});
    // The first three entries are left from the history drop; "drawing" is the only new call, so
    // the planner map was drawn once.
    EXPECT_EQ(calls(), (std::vector<std::string>{"history First.img", "history Zipped.zip",
                                                 "history " + real_map().bundle.filename().string(),
                                                 "drawing"}));
    const core::PlanningMap* planned = find_plan_map(model());
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->path, first.string());
    // Second.IMG would also qualify as a plan map, so a count of one shows it was left out; the
    // outbox check below shows it was not sent either.
    EXPECT_EQ(model().planner.planning_maps.size(), 1U);
    ASSERT_EQ(model().outbox_maps.size(), 1U);
    EXPECT_EQ(model().outbox_maps.front().source, "Zipped.zip");
    EXPECT_EQ(model().tab, Tab::ToSend);
}

}  // namespace
}  // namespace tarnwick::app
