#include "app/main/start_up.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ranges>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands/window_commands.hpp"
#include "app/model/change_model.hpp"
#include "app/panel/state_push.hpp"
#include "app/places/places.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/build_info.hpp"
#include "app/shell/log.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/tests/recording_opener.hpp"
#include "app/sync/gps_sync.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/history_store.hpp"
#include "core/planning_maps_store.hpp"
#include "core/store_file.hpp"
#include "core/tests/store_test_support.hpp"
#include "core/trip_store.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/fake_message_dialog.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

using device::testing::names_in;
using platform::FakeWindow;

// Start-up on the fake window, in folders of the test's own, with a folder acting as the GPS.
// Start-up's own threads are listed by label and run only when the test says so.
class StartUpTest : public ::testing::Test {
  protected:
    StartUpTest() {
        detail::forget_log_path();
        ::setenv("TARNWICK_FOLDER", (temp / "gps").c_str(), 1);
        system = StartUpSystem::real();
        system.user_folders = [this] {
            return platform::UserFolderAnswers{roaming_app_data, temp / "local",
                                               temp / "local" / "com.tarnwick.app"};
        };
        system.temp_folder = temp / "tmp";
        system.environment = [](const char*) { return std::nullopt; };
        system.processes = [] { return std::vector<std::string>{"bash"}; };
        system.start_thread = [this](std::string_view label, std::function<void()> body) {
            if (label == refused_label) {
                // A start that fails ends the threads made before: their bodies never run.
                bodies.clear();
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            labels.emplace_back(label);
            bodies.push_back(std::move(body));
        };
        system.set_up_done = [this](const std::shared_ptr<App>& made) { app = made; };
        std::filesystem::create_directories(temp / "tmp");
    }
    ~StartUpTest() override {
        if (app) {
            EXPECT_TRUE(app->threads.wait_until_settled(std::chrono::seconds(20)));
        }
        ::unsetenv("TARNWICK_FOLDER");
        detail::forget_log_path();
    }

    std::filesystem::path local_folder() const { return temp / "local" / "com.tarnwick.app"; }
    std::filesystem::path roaming_folder() const { return temp / "roaming" / "Tarnwick"; }
    std::string log_text() const {
        std::ifstream file(local_folder() / "Tarnwick.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Starts in folders of their own under `top`, with `text` at `path`, runs `read` (when set)
    // and gives every notice then shown, each as its text and the path it names, dismissing each.
    std::vector<std::pair<std::string, std::string>> notices_of_a_start(
        const std::filesystem::path& top, const std::filesystem::path& path, std::string_view text,
        const std::function<void(AppModel&)>& read) {
        device::testing::write_file(path, std::string(text));
        system.user_folders = [top] {
            return platform::UserFolderAnswers{top / "roaming", top / "local",
                                               top / "local" / "com.tarnwick.app"};
        };
        detail::forget_log_path();
        const auto started = set_up_app(FakeWindow::make(platform::WindowConfig{}), system);
        EXPECT_TRUE(started) << started.error();
        std::vector<std::pair<std::string, std::string>> told;
        if (!started) return told;
        if (read) change_model(*app, read);
        for (auto notice = notice_now(); !notice.first.empty() && told.size() < 10;
             notice = notice_now()) {
            told.push_back(notice);
            dismiss_notice(*app);
        }
        return told;
    }

    // The notice the page is shown now: its text and the path it names.
    std::pair<std::string, std::string> notice_now() const {
        const core::JsonValue state = build_state(*app);
        const core::JsonValue* notice = state.find("notice");
        if (!notice || !notice->as_object()) return {};
        const auto text_of = [&](std::string_view key) {
            const core::JsonValue* value = notice->find(key);
            const auto* string = value ? std::get_if<std::string>(&value->data) : nullptr;
            return string ? *string : std::string();
        };
        return std::pair{text_of("text"), text_of("copyPath")};
    }

    // The one notice of `told` that names `path`.
    static std::pair<std::string, std::string> the_one_naming(
        const std::vector<std::pair<std::string, std::string>>& told,
        const std::filesystem::path& path) {
        const auto naming = [&](const auto& notice) {
            return notice.first.contains(path.string());
        };
        EXPECT_EQ(std::ranges::count_if(told, naming), 1)
            << fmt::format("{}", fmt::join(told | std::views::keys, "\n"));
        const auto found = std::ranges::find_if(told, naming);
        return found == told.end() ? std::pair<std::string, std::string>{} : *found;
    }

    static std::string with_path(std::string text, const std::filesystem::path& path) {
        for (auto at = text.find("{path}"); at != std::string::npos; at = text.find("{path}"))
            text.replace(at, 6, path.string());
        return text;
    }

    device::testing::TempFolder temp;
    std::filesystem::path roaming_app_data = temp / "roaming";
    StartUpSystem system;
    std::string refused_label = "none";
    std::vector<std::string> labels;
    std::vector<std::function<void()>> bodies;
    std::shared_ptr<App> app;
};

TEST_F(StartUpTest, TheWindowStartsOnAFolderGpsAndTheFirstStateReachesIt) {
    device::testing::write_file(
        temp / "gps" / "GarminDevice.xml",
        device::testing::garmin_device_xml("Folder nüvi", "006-B1234-00", "5.10", "3345678901"));
    std::filesystem::create_directories(temp / "gps" / "GPX");
    const auto window = FakeWindow::make(build_window_config(system, false));
    window->start();
    ASSERT_TRUE(app);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"the update check", "", "", "watching for the GPS"}));

    const std::string log = log_text();
    EXPECT_EQ(log.find(fmt::format("Tarnwick {} started (built {}); ", running_version(),
                                   format_local_day_text(build_time()))),
              22u)
        << "the log's first line is the start line: " << log;
    EXPECT_TRUE(std::filesystem::is_directory(roaming_folder()));
    EXPECT_TRUE(std::filesystem::is_directory(local_folder() / "Maps"));

    // The watcher's first look finds the folder GPS and starts a read, whose state reaches the
    // page.
    WatchState watch;
    watch_for_gps_once(app, watch);
    EXPECT_FALSE(window->wait_for_events("state").empty());
    ASSERT_TRUE(app->threads.wait_until_settled(std::chrono::seconds(20)));
    {
        ModelLock lock(app->model_lock);
        EXPECT_TRUE(std::holds_alternative<link::Connected>(app->model.link));
    }

    // The commands and the scheme the window was given.
    const auto state = window->invoke("state")->wait();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->answered) << state->text;
    EXPECT_NE(state->text.find("\"connection\":"), std::string::npos) << state->text;
    EXPECT_EQ(window->invoke("nothing_like_it")->wait(),
              (platform::PendingInvocation::Outcome{false, "Command nothing_like_it not found"}));
    platform::SchemeRequest tile{"GET", "/garmin/3/4/2.mvt", "", {}};
    EXPECT_EQ(window->fetch("tiles", tile).status, 204) << "no map is drawn";
    EXPECT_EQ(window->fetch("tiles", {"GET", "/Missing.pmtiles", "", {}}).status, 404);

    // The one-shot threads end by themselves.
    bodies[1]();
    bodies[2]();
    EXPECT_NE(log_text().find("Garmin"), std::string::npos) << log_text();
}

TEST_F(StartUpTest, ASecondLaunchBringsTheWindowToTheFront) {
    const auto window = FakeWindow::make(build_window_config(system, false));
    window->start();
    window->launch_again();
    EXPECT_EQ(window->times_brought_to_front(), 1);
    window->set_window_open(false);
    window->launch_again();
    const std::string log = log_text();
    EXPECT_NE(log.find("Tarnwick was started again while open: this window is shown instead of a "
                       "second copy"),
              std::string::npos);
    EXPECT_NE(log.find("ERROR started again, but the window to show could not be found"),
              std::string::npos)
        << log;
}

TEST_F(StartUpTest, AnUpdateShowsWhatIsNewAndStoresTheRunningVersion) {
    std::filesystem::create_directories(roaming_folder());
    std::ofstream(roaming_folder() / "settings.json") << R"({"lastVersionRun": "0.0.1"})";
    const auto window = FakeWindow::make(platform::WindowConfig{});
    ASSERT_TRUE(set_up_app(window, system));
    {
        ModelLock lock(app->model_lock);
        ASSERT_TRUE(app->model.whats_new);
        EXPECT_EQ(app->model.whats_new->earlier_version, "0.0.1");
        EXPECT_EQ(app->model.whats_new->notes.front().version, running_version());
        EXPECT_EQ(read_setting_text(app->model.settings, "lastVersionRun"), running_version());
    }
    std::ifstream saved(roaming_folder() / "settings.json");
    const std::string text(std::istreambuf_iterator<char>(saved), {});
    EXPECT_NE(text.find(fmt::format("\"lastVersionRun\": \"{}\"", running_version())),
              std::string::npos)
        << text;
}

// The update card's and the what's-new sheet's commands reach start-up's work through the table.
TEST_F(StartUpTest, TheWhatsNewAndUpdateCommandsDoTheirWork) {
    const auto opener = std::make_shared<testing::RecordingOpener>();
    const auto window = FakeWindow::make(build_window_config(system, false), opener);
    window->start();
    ASSERT_TRUE(app);
    const auto invoke = [&](std::string command, std::string args = "{}") {
        EXPECT_EQ(window->invoke(command, std::move(args))->wait(),
                  (platform::PendingInvocation::Outcome{true, "null"}))
            << command;
    };
    invoke("whats_new");
    {
        ModelLock lock(app->model_lock);
        ASSERT_TRUE(app->model.whats_new);
        EXPECT_EQ(app->model.whats_new->notes.front().version, running_version());
    }
    invoke("dismiss_whats_new");
    {
        ModelLock lock(app->model_lock);
        EXPECT_FALSE(app->model.whats_new);
    }
    invoke("open_site");
    invoke("open_download", R"({"url":"https://tarnwick.app/download/x.exe"})");
    invoke("open_download", R"({"url":"https://elsewhere.example/x.exe"})");
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://tarnwick.app",
                                                        "https://tarnwick.app/download/x.exe",
                                                        "https://tarnwick.app"}));
    invoke("install_update");
    EXPECT_NE(
        log_text().find("UPDATE was clicked, but no newer version is known now; nothing done"),
        std::string::npos);
}

TEST_F(StartUpTest, StartUpProblemsAreLoggedAfterTheStartLine) {
    // The roaming folder cannot be made where a file stands.
    std::ofstream(temp / "roaming") << "a file, not a folder";
    const auto window = FakeWindow::make(platform::WindowConfig{});
    ASSERT_TRUE(set_up_app(window, system));
    const std::string log = log_text();
    const std::size_t second_line = log.find('\n') + 1;
    EXPECT_EQ(
        log.substr(second_line + 22, 58),
        fmt::format("ERROR start-up: could not make the folder {}: ", roaming_folder().string())
            .substr(0, 58))
        << log;
    ModelLock lock(app->model_lock);
    EXPECT_FALSE(app->model.whats_new) << "no settings were read, so no version ran before";
}

TEST_F(StartUpTest, AMissingHistoryFolderIsLoggedOnce) {
    std::filesystem::create_directories(roaming_folder());
    std::ofstream(roaming_folder() / "settings.json")
        << fmt::format(R"({{"historyFolder": "{}"}})", (temp / "unplugged").string());
    const auto window = FakeWindow::make(platform::WindowConfig{});
    ASSERT_TRUE(set_up_app(window, system));
    const std::string line =
        fmt::format("history folder {} is not there; nothing is kept until it is",
                    (temp / "unplugged").string());
    const std::string log = log_text();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line));
}

// The temporary file a write of a copy that has ended left for `target`: no process has that
// number.
std::filesystem::path temporary(const std::filesystem::path& target) {
    return target.parent_path() /
           core::detail::temporary_file_name_of(target.filename().string(), 999999999);
}

TEST_F(StartUpTest, PartFilesOfWritesCutOffAreClearedAndAWholeTrackJoinsTheHistory) {
    namespace fs = std::filesystem;
    const fs::path tracks = roaming_folder() / "Tracks";
    const std::string track = core::store_testing::recorded_gpx({});
    struct File {
        fs::path path;
        std::string text;
        bool stays;
    };
    const std::vector<File> files = {
        {roaming_folder() / "settings.json.part", "{", false},
        {roaming_folder() / "Trips" / "t1.json.part", "{", false},
        {roaming_folder() / "Trips" / "notes.txt.part", "the user's", true},
        {temporary(local_folder() / "Maps" / "maps.json"), "[", false},
        {temporary(tracks / "2024-05-01 1030 Walk.gpx"), track, false},
        {temporary(tracks / "2024-05-02 0900 Ride.gpx"), track.substr(0, track.size() / 2), false},
        {temporary(tracks / "history.json"), "{", false},
        // A browser saving into the history folder: its download beside its placeholder.
        {tracks / "2024-05-03 1030 Ride.gpx", "", true},
        {tracks / "2024-05-03 1030 Ride.gpx.part", track, true},
        {tracks / "2024-05-04 1030 Ride.gpx.part", track.substr(0, 40), true},
    };
    for (const auto& file : files)
        device::testing::write_file(file.path, file.text);
    // The history was read ahead before its folder was cleared.
    core::read_history_index_ahead(tracks);

    const auto window = FakeWindow::make(platform::WindowConfig{});
    ASSERT_TRUE(set_up_app(window, system));
    for (const auto& file : files)
        EXPECT_EQ(fs::exists(file.path), file.stays) << file.path;
    EXPECT_EQ(core::read_file_bytes(tracks / "2024-05-03 1030 Ride.gpx.part"), track);
    ModelLock lock(app->model_lock);
    ASSERT_EQ(app->model.history.index.entries.size(), 1u);
    EXPECT_EQ(app->model.history.index.entries[0].file, "2024-05-01 1030 Walk.gpx");
    EXPECT_EQ(core::load_history_index(tracks).first.entries.size(), 1u);
}

// A store written whole after the one there, by a write cut off between its sync and its rename,
// is what the user last changed: it is taken as the store before the store is read, settings.json
// too, which start-up reads first.
TEST_F(StartUpTest, AStoreWrittenWholeAfterTheOneThereIsTakenAsTheStore) {
    namespace fs = std::filesystem;
    const fs::path settings = roaming_folder() / "settings.json";
    const fs::path places = roaming_folder() / "places.json";
    device::testing::write_file(settings, R"({"panelWidth": 404.0})");
    device::testing::write_file(places, R"({"version": 1, "places": []})");
    const std::string newer_places = "{\n  \"version\": 1,\n  \"places\": [],\n  \"x\": 1\n}";
    device::testing::write_file(temporary(places), newer_places);
    device::testing::write_file(temporary(settings), R"({"panelWidth": 500.0})");
    const auto an_hour_ago = fs::last_write_time(settings) - std::chrono::hours(1);
    fs::last_write_time(settings, an_hour_ago);
    fs::last_write_time(places, an_hour_ago);

    ASSERT_TRUE(set_up_app(FakeWindow::make(platform::WindowConfig{}), system));
    EXPECT_FALSE(fs::exists(temporary(settings)));
    EXPECT_FALSE(fs::exists(temporary(places)));
    EXPECT_EQ(core::read_file_bytes(places), newer_places);
    ModelLock lock(app->model_lock);
    EXPECT_EQ(app->model.panel_width, 500.0);
}

// What a start-up clean-up does with a whole file is told in the window, not only in the log: the
// bin, the name it takes, or that it stays (waiting to be dismissed).
TEST_F(StartUpTest, WhatStartUpDoesWithAWholeFileLeftByAWriteIsToldInTheWindow) {
    namespace fs = std::filesystem;
    const fs::path places = roaming_folder() / "places.json";
    const fs::path maps = local_folder() / "Maps" / "maps.json";
    const fs::path track = roaming_folder() / "Tracks" / "2024-05-01 1030 Walk.gpx";
    device::testing::write_file(places, R"({"version": 1, "places": []})");
    device::testing::write_file(places.string() + ".part", R"({"version": 1, "places": []})");
    ASSERT_TRUE(core::write_planning_maps({maps.parent_path()}, {}));
    device::testing::write_file(temporary(maps), "[]");
    device::testing::write_file(track, core::store_testing::recorded_gpx({}));
    device::testing::write_file(temporary(track), core::store_testing::recorded_gpx({}));
    const auto an_hour_ago = fs::last_write_time(places) - std::chrono::hours(1);
    for (const fs::path& older : {fs::path(places.string() + ".part"), maps, temporary(track)})
        fs::last_write_time(older, an_hour_ago);
    // The Trash of a data folder of the test's own.
    const std::optional<std::string> data_home = [] {
        const char* value = std::getenv("XDG_DATA_HOME");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    const auto started = set_up_app(FakeWindow::make(platform::WindowConfig{}), system);
    if (data_home) {
        ::setenv("XDG_DATA_HOME", data_home->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    ASSERT_TRUE(started);
    std::vector<std::pair<std::string, bool>> told;
    for (int shown = 0; shown < 8; ++shown) {
        {
            ModelLock lock(app->model_lock);
            if (!app->model.notice) break;
            told.emplace_back(app->model.notice->text, app->model.notice->is_error);
        }
        dismiss_notice(*app);
    }
    const auto told_of = [&](const fs::path& path) {
        return std::ranges::find_if(told, [&](const auto& notice) {
            return notice.first.starts_with(path.string() + " was written whole");
        });
    };
    ASSERT_NE(told_of(temporary(maps)), told.end()) << fmt::format("{}", fmt::join(told, "\n"));
    EXPECT_TRUE(told_of(temporary(maps))->first.ends_with("; it takes its place."));
    for (const fs::path& binned : {fs::path(places.string() + ".part"), temporary(track)}) {
        ASSERT_NE(told_of(binned), told.end()) << binned;
        EXPECT_TRUE(told_of(binned)->first.ends_with("; it is in the Recycle Bin.")) << binned;
        EXPECT_FALSE(fs::exists(binned));
        EXPECT_TRUE(fs::exists(temp / "data" / "Trash" / "files" / binned.filename())) << binned;
    }
}

// A look cut off in its instant, in any folder start-up clears: the copy it moved aside has its
// name back and its marker is gone, before anything there is read.
TEST_F(StartUpTest, WhatALookCutOffMovedAsideHasItsNameBackAndItsMarkerGoes) {
    namespace fs = std::filesystem;
    const std::string track = core::store_testing::recorded_gpx({});
    const std::vector<std::pair<fs::path, std::string>> copies = {
        {roaming_folder() / "places.json", R"({"version": 1, "places": []})"},
        {roaming_folder() / "Trips" / "notes.txt", "the user's"},
        {roaming_folder() / "Lines" / "notes.txt", "the user's"},
        {local_folder() / "Maps" / "notes.txt", "the user's"},
        {roaming_folder() / "Tracks" / "2024-05-01 1030 Walk.gpx", track},
    };
    for (const auto& [path, bytes] : copies) {
        device::testing::write_file(
            path.parent_path() / ".tarnwick-aside-999999999-0123456789abcdef" / path.filename(),
            bytes);
        device::testing::write_file(
            path.parent_path() / ".tarnwick-same-folder-999999999-0123456789abcdef", "");
    }

    ASSERT_TRUE(set_up_app(FakeWindow::make(platform::WindowConfig{}), system));
    for (const auto& [path, bytes] : copies) {
        EXPECT_EQ(core::read_file_bytes(path), bytes) << path;
        EXPECT_FALSE(fs::exists(path.parent_path() / ".tarnwick-aside-999999999-0123456789abcdef"))
            << path;
        EXPECT_FALSE(
            fs::exists(path.parent_path() / ".tarnwick-same-folder-999999999-0123456789abcdef"))
            << path;
    }
    ModelLock lock(app->model_lock);
    ASSERT_EQ(app->model.history.index.entries.size(), 1u);
}

// A second copy that the single-instance guard did not reach (no session bus, another login)
// must not write its stores over those of the copy running.
TEST_F(StartUpTest, ASecondCopyOnTheSameDataFolderEndsWithoutWritingAnything) {
    const auto window = FakeWindow::make(platform::WindowConfig{});
    ASSERT_TRUE(set_up_app(window, system));
    std::ofstream(roaming_folder() / "settings.json") << R"({"panelWidth": 404.0})";
    const auto files_before = names_in(roaming_folder());
    std::shared_ptr<App> first = std::exchange(app, nullptr);

    const auto second = set_up_app(FakeWindow::make(platform::WindowConfig{}), system);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              fmt::format("Tarnwick could not start: another copy of Tarnwick is already running "
                          "with its data in {}. This copy ends without changing anything.",
                          roaming_folder().string()));
    EXPECT_FALSE(app);
    EXPECT_EQ(names_in(roaming_folder()), files_before);
    std::ifstream settings(roaming_folder() / "settings.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(settings), {}),
              R"({"panelWidth": 404.0})");

    // Once the first copy has ended, the folder is free again.
    EXPECT_TRUE(first->threads.wait_until_settled(std::chrono::seconds(20)));
    first.reset();
    labels.clear();
    bodies.clear();
    EXPECT_TRUE(set_up_app(FakeWindow::make(platform::WindowConfig{}), system));
}

// A second copy the single-instance guard did not reach used to open an empty window, then end
// by abort with its sentence on stderr only: it is refused before any window is made.
TEST_F(StartUpTest, ASecondCopyIsRefusedBeforeItsWindowOpens) {
    const auto first = FakeWindow::make(build_window_config(system, false));
    first->start();
    ASSERT_TRUE(first->window_open());
    std::shared_ptr<App> first_app = std::exchange(app, nullptr);
    ASSERT_TRUE(first_app->threads.wait_until_settled(std::chrono::seconds(20)));
    const auto files_before = names_in(roaming_folder());
    const auto log_before = log_text();

    const auto second = FakeWindow::make(build_window_config(system, false));
    second->start();
    EXPECT_EQ(second->refusal(),
              fmt::format("Tarnwick could not start: another copy of Tarnwick is already running "
                          "with its data in {}. This copy ends without changing anything.",
                          roaming_folder().string()));
    EXPECT_FALSE(second->window_open());
    EXPECT_FALSE(app) << "the setup step never ran";
    EXPECT_EQ(names_in(roaming_folder()), files_before);
    EXPECT_EQ(log_text(), log_before) << "the line is the ending's to write";
}

TEST_F(StartUpTest, AThreadTheSystemRefusesAtStartUpEndsIt) {
    refused_label = "watching for the GPS";
    const auto window = FakeWindow::make(platform::WindowConfig{});
    const auto started = set_up_app(window, system);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with(
        "Tarnwick could not start: the system would not start a thread: "))
        << started.error();
    EXPECT_EQ(labels, (std::vector<std::string>{"the update check", "", ""}));

    // Through the window, the start is refused with the same sentence and its window goes.
    // (The threads' bodies hold the first App, and with it the data folder.)
    labels.clear();
    bodies.clear();
    app.reset();
    const auto refused = FakeWindow::make(build_window_config(system, false));
    refused->start();
    ASSERT_TRUE(refused->refusal());
    EXPECT_TRUE(refused->refusal()->starts_with(
        "Tarnwick could not start: the system would not start a thread: "))
        << *refused->refusal();
    EXPECT_FALSE(refused->window_open());
}

// However many of start-up's notices come together, and whatever notice comes meanwhile, each
// reaches the user: one is shown, and the next shows when it is dismissed.
TEST_F(StartUpTest, EveryNoticeOfStartUpReachesTheUser) {
    struct Cause {
        const char* told;  // what its notice says
        std::function<void(const fs::path& roaming, const fs::path& local)> make;
    };
    const Cause causes[] = {
        {"Tarnwick could not read its data folder ",
         [](const fs::path&, const fs::path& local) {
             fs::create_directories(local.parent_path());
             std::ofstream(local) << "a file, not a folder";
         }},
        {"1 track in ",
         [](const fs::path& roaming, const fs::path&) {
             device::testing::write_file(roaming / "Tracks" / "history.json",
                                         R"({"version":1,"entries":[{"id":"x"}],"seen":[]})");
         }},
        {"1 place in ",
         [](const fs::path& roaming, const fs::path&) {
             device::testing::write_file(roaming / "places.json",
                                         R"({"version":1,"places":[{"id":"a"}]})");
         }},
        {"What sends cut off left to finish on a GPS could not be read: ",
         [](const fs::path& roaming, const fs::path&) {
             device::testing::write_file(roaming / "cutOffReplacements.json", "{not a list");
         }},
        {"settings.json held no settings that could be read, so Tarnwick starts with its default "
         "settings; the file is kept as ",
         [](const fs::path& roaming, const fs::path&) {
             device::testing::write_file(roaming / "settings.json", "[\"not settings\"]");
         }},
        {"maps.json held no list of maps that could be read, so the maps to plan on start again "
         "from those installed on this computer, with a new list written over it as maps are "
         "added; the file is kept as ",
         [](const fs::path&, const fs::path& local) {
             device::testing::write_file(local / "Maps" / "maps.json", R"({"not":"a list"})");
         }},
    };
    // maps.json lies in the data folder that the first cause makes unreadable.
    constexpr std::size_t unreadable_folder = 1u << 0;
    constexpr std::size_t maps_set_aside = 1u << 5;
    const std::string meanwhile = "The GPS is read.";
    constexpr std::size_t combinations = 1u << std::size(causes);
    for (std::size_t chosen = 0; chosen < combinations; ++chosen) {
        if ((chosen & unreadable_folder) && (chosen & maps_set_aside)) continue;
        for (const bool another_meanwhile : {false, true}) {
            const fs::path top = temp / fmt::format("case {} {}", chosen, another_meanwhile);
            const fs::path roaming = top / "roaming" / "Tarnwick";
            const fs::path local = top / "local" / "com.tarnwick.app";
            std::vector<std::string> expected;
            for (std::size_t cause = 0; cause < std::size(causes); ++cause) {
                if ((chosen & (1u << cause)) == 0) continue;
                causes[cause].make(roaming, local);
                expected.emplace_back(causes[cause].told);
            }
            SCOPED_TRACE(fmt::format("{}", fmt::join(expected, " + ")));
            system.user_folders = [&] {
                return platform::UserFolderAnswers{top / "roaming", top / "local", local};
            };
            detail::forget_log_path();
            const auto started = set_up_app(FakeWindow::make(platform::WindowConfig{}), system);
            ASSERT_TRUE(started) << started.error();
            if (another_meanwhile) {
                // A GPS read, say, raises a notice of its own over the first.
                change_model(*app, [&](AppModel& model) { set_notice(model, meanwhile, false); });
                expected.push_back(meanwhile);
            }
            std::vector<std::string> told;
            for (std::size_t shown = 0; shown < 2 * std::size(causes) + 2; ++shown) {
                {
                    ModelLock lock(app->model_lock);
                    if (!app->model.notice) break;
                    told.push_back(app->model.notice->text);
                }
                dismiss_notice(*app);
            }
            ASSERT_EQ(told.size(), expected.size()) << fmt::format("{}", fmt::join(told, "\n"));
            if (another_meanwhile) {
                EXPECT_EQ(told.front(), meanwhile);
            }
            for (const std::string& start : expected) {
                EXPECT_EQ(std::ranges::count_if(
                              told, [&](const std::string& text) { return text.contains(start); }),
                          1)
                    << start;
            }
            bodies.clear();
            app.reset();
        }
    }
}

// Whatever a read of a store leaves out reaches the page once, naming the file: at start-up for
// the stores read then, at the first read for the Lines folder's files. The same bytes read again
// are not told again.
TEST_F(StartUpTest, WhatAReadOfAStoreLeavesOutIsToldOnceWithTheFilesPath) {
    using Read = std::function<void(AppModel&)>;
    struct Case {
        const char* name;
        bool local;        // in the local data folder, else the roaming one
        const char* file;  // its path in that folder
        const char* text;
        const char* told;       // how its notice begins
        Read read = nullptr;    // the read after start-up that finds it, when start-up does not
        Read again = nullptr;   // a read of the same bytes later in the run
        const char* copy = "";  // the ending of the copy kept of the text, when one is
    };
    const Read reload_history = [](AppModel& model) {
        model.history = resolve_history_folder(model.settings, model.default_history_folder);
        tell_history_left_out(model);
    };
    const Read stored_line = [](AppModel& model) { (void)model.strays->stored_line("Ride"); };
    const Read line_names = [](AppModel& model) {
        (void)model.strays->stored_line_has_names("Ride");
    };
    const Read fix_count = [](AppModel& model) { (void)model.strays->route_fix_count("Ride"); };
    const Case cases[] = {
        {"an odd place", false, "places.json", R"({"version":1,"places":[{"id":"a"}]})",
         "1 place in {path} could not be read and is left out of PLACES; it is kept in the file "
         "as it is."},
        {"a place cut off at the end", false, "places.json",
         "{\"version\":1,\"places\":[\n{\"id\":\"A\",\"name\":\"Hut\",\"lat\":1.0,\"lon\":2.0,"
         "\"symbol\":\"flag\",\"note\":\"\",\"created\":\"2025-06-01T08:30:00Z\"},\n{\"id\":\"B\","
         "\"na",
         "Some places in {path} could not be read and are left out of PLACES; the text as it was "
         "read is kept whole as {path}.unreadable.",
         nullptr, nullptr, ".unreadable"},
        {"an odd track", false, "Tracks/history.json",
         R"({"version":1,"entries":[{"id":"x"}],"seen":[]})",
         "1 track in {path} could not be read and is left out of the history", nullptr,
         reload_history},
        {"an odd key of a file read", false, "Tracks/history.json",
         R"({"version":1,"entries":[],"seen":["a",5]})",
         "1 key of a GPS file already read in {path} could not be read and is left out of the "
         "history; it is kept in the file as it is.",
         nullptr, reload_history},
        {"an odd group", false, "Tracks/history.json",
         R"({"version":1,"entries":[],"seen":[],"groups":[{"id":"g"}]})",
         "1 group in {path} could not be read", nullptr, reload_history},
        {"an odd stop", false, "Trips/t0.json",
         R"({"changed":"2024-06-01T07:30:00Z","id":"T0","leaveAt":480,"name":"Alps",)"
         R"("stops":[{"id":"s"}]})",
         "1 stop of the trip \u2068Alps\u2069 in {path} could not be read"},
        {"an odd map", true, "Maps/maps.json", R"([{"bytes":1}])",
         "1 map in {path} could not be read and is left out of the maps to plan on; it is kept "
         "in the file as it is.",
         nullptr, reread_planning_maps},
        {"an odd cut-off entry", false, "cutOffReplacements.json", R"([{"route":5}])",
         "1 entry in {path} could not be read, so what it names is not finished on the GPS; it "
         "is kept in the file as it is."},
        {"a cut-off entry cut at the end", false, "cutOffReplacements.json",
         "[\n  {\n    \"gps\": {\n      \"name\": \"nüvi\",\n      \"stor",
         "Some entries in {path} could not be read, so what they name is not finished on the GPS; "
         "the text as it was read is kept whole as {path}.unreadable.",
         nullptr, nullptr, ".unreadable"},
        {"an odd setting", false, "settings.json", "{\n  \"panelWidth\": 404.0,\n  \"x\": tru\n}",
         "Some settings in {path} could not be read, so Tarnwick uses its defaults for them; the "
         "text as it was read is kept whole as {path}.bad.",
         nullptr, nullptr, ".bad"},
        {"a history folder that is a number", false, "settings.json", R"({"historyFolder": 42.0})",
         "The history folder in {path} is 42.0, which names no "},
        {"a history folder that is a list", false, "settings.json",
         R"({"historyFolder": ["D:\\Tracks"]})",
         "The history folder in {path} is [\"D:\\\\Tracks\"], which names no "},
        {"an odd point of a line", false, "Lines/Ride.json",
         R"({"name":"Ride","points":[[48.1,11.5],"x",[47.0,10.0]],"names":[]})",
         "1 point in {path} could not be read and is left out of the route's planned line",
         stored_line, line_names},
        {"a line written over one with an odd point", false, "Lines/Ride.json",
         R"({"name":"Ride","points":[[48.1,11.5],"x",[47.0,10.0]],"names":[]})",
         "Some items in {path} could not be read, so a new file is written over it; the text as "
         "it was read is kept whole as {path}.unreadable.",
         [](AppModel& model) {
             core::GpxTrack line;
             line.points = {{std::nullopt, 48.0, 11.0, std::nullopt},
                            {std::nullopt, 47.0, 10.0, std::nullopt}};
             model.strays->store_line("Ride", line);
         },
         nullptr, ".unreadable"},
        {"a line that does not read", false, "Lines/Ride.json", R"({"points":[]})",
         "1 planned line in {path} could not be read, so it is taken as not there", stored_line,
         stored_line},
        {"an odd stray point", false, "Lines/Ride.strays.json",
         R"({"name":"Ride","points":[[48.1,11.5],"x"],"banned":[]})",
         "1 stray point in {path} could not be read and is not used when the route is made "
         "again",
         [](AppModel& model) { (void)model.strays->stray_points("Ride"); }},
        {"an odd fix count", false, "fixCounts.json", R"({"Ride":2,"Tour":x})",
         "Some route fix counts in {path} could not be read and are left out, so those routes "
         "count their fixes from none; the text as it was read is kept whole as "
         "{path}.unreadable.",
         fix_count, fix_count, ".unreadable"},
        {"fix counts that do not read", false, "fixCounts.json", "[1,2]",
         "1 list of route fix counts in {path} could not be read, so every route counts its "
         "fixes from none; the file is kept in a copy beside it before the next change writes "
         "over it.",
         fix_count, fix_count},
    };
    for (std::size_t number = 0; number < std::size(cases); ++number) {
        const Case& one = cases[number];
        SCOPED_TRACE(one.name);
        const fs::path top = temp / fmt::format("left out {}", number);
        const fs::path local = top / "local" / "com.tarnwick.app";
        const fs::path path = (one.local ? local : top / "roaming" / "Tarnwick") / one.file;
        const auto told = notices_of_a_start(top, path, one.text, one.read);
        ASSERT_TRUE(app);
        const auto notice = the_one_naming(told, path);
        const std::string expected = with_path(one.told, path);
        EXPECT_TRUE(notice.first.starts_with(expected)) << notice.first;
        EXPECT_EQ(notice.second, path.string() + one.copy);

        if (one.again) {
            change_model(*app, one.again);
            EXPECT_EQ(notice_now().first, "") << "told again";
        }
        bodies.clear();
        app.reset();
    }
}

// Every store says alike what a text that did not parse as it stands came to: read whole (a comma
// too many), or a key given again whose last is read; each keeps the text in its copy and says so,
// and none says that anything is left out.
TEST_F(StartUpTest, EveryStoreSaysAlikeThatATextThatDidNotParseLostNothing) {
    const std::string whole =
        "{path} is not JSON as it stands, but all of it could be read; the text as it was read is "
        "kept whole as {path}{copy}.";
    const std::string again =
        "{path} gives a key more than once, and the last of each is read; the text as it was read "
        "is kept whole as {path}{copy}.";
    const std::string place =
        R"({"id":"A","name":"Hut","lat":1.0,"lon":2.0,"symbol":"flag","note":"",)"
        R"("created":"2025-06-01T08:30:00Z"})";
    const std::string trip =
        R"("stops":[],"changed":"2024-06-01T07:30:00Z","id":"T0","leaveAt":480,"name":"Alps")";
    const auto fix_count = [](AppModel& model) { (void)model.strays->route_fix_count("Ride"); };
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        const std::string& told;
        std::string copy = ".unreadable";
        std::function<void(AppModel&)> read = nullptr;
    };
    const Case cases[] = {
        {"places, a comma after the last member", "places.json",
         R"({"places":[)" + place + R"(],"version":1,})", whole},
        {"places, a comma after the last place", "places.json",
         R"({"version":1,"places":[)" + place + ",]}", whole},
        {"places, a key given twice", "places.json",
         R"({"version":1,"places":[],"places":[)" + place + "]}", again},
        {"history, a key given twice", "Tracks/history.json",
         R"({"version":1,"entries":[],"seen":["a"],"seen":["b"]})", again},
        {"a trip, a comma after the last member", "Trips/t0.json", "{" + trip + ",}", whole},
        {"a trip, a key given twice", "Trips/t0.json", R"({"name":"A",)" + trip + "}", again},
        {"settings, a comma after the last member", "settings.json", "{\"panelWidth\": 404.0,}",
         whole, ".bad"},
        {"settings, a key given twice", "settings.json",
         "{\"panelWidth\": 404.0, \"panelWidth\": 500.0}", again, ".bad"},
        {"fix counts, a comma after the last member", "fixCounts.json", R"({"Ride":2,})", whole,
         ".unreadable", fix_count},
        {"fix counts, a key given twice", "fixCounts.json", R"({"Ride":2,"Ride":3})", again,
         ".unreadable", fix_count},
    };
    for (std::size_t number = 0; number < std::size(cases); ++number) {
        const Case& one = cases[number];
        SCOPED_TRACE(one.name);
        const fs::path top = temp / fmt::format("whole {}", number);
        const fs::path path = top / "roaming" / "Tarnwick" / one.file;
        const auto told = notices_of_a_start(top, path, one.text, one.read);
        ASSERT_TRUE(app);
        const auto notice = the_one_naming(told, path);
        std::string expected = with_path(one.told, path);
        expected.replace(expected.find("{copy}"), 6, one.copy);
        EXPECT_EQ(notice.first, expected);
        EXPECT_EQ(notice.second, path.string() + one.copy);
        EXPECT_EQ(device::testing::read_file(path.string() + one.copy), one.text);
        bodies.clear();
        app.reset();
    }
}

// The notices the page would show, in turn, each dismissed once read.
std::vector<std::string> notices_told(App& app) {
    std::vector<std::string> told;
    for (;;) {
        (void)build_state(app);
        {
            ModelLock lock(app.model_lock);
            if (!app.model.notice || told.size() > 20) return told;
            told.push_back(app.model.notice->text);
        }
        dismiss_notice(app);
    }
}

// A store file that cannot be read at all (a pipe or a folder under its name) never holds
// start-up, and is told at start with its path and why; settings that cannot be read say which
// history folder is used, since the one they may name is not known.
TEST_F(StartUpTest, AStoreThatCannotBeReadIsToldAtStartWithItsPathAndWhy) {
    struct Case {
        const char* name;
        bool local;        // in the local data folder, else the roaming one
        const char* file;  // its path in that folder
        const char* so;    // what the notice says follows, after the path and why
    };
    const Case cases[] = {
        {"settings", false, "settings.json",
         "so Tarnwick starts with its default settings, and changes to them are not saved over "
         "it this time. The history folder it may name is not known: the tracks shown, and those "
         "added, are in {roaming}/Tracks."},
        {"places", false, "places.json", "so PLACES starts empty; the file is left as it is"},
        {"history", false, "Tracks/history.json",
         "so the history is made again from the track files; the file is left as it is"},
        {"maps", true, "Maps/maps.json", "so there are no maps to plan on; the file is left"},
        {"cut-off list", false, "cutOffReplacements.json",
         "The file is left as it is and nothing of it is finished"},
        {"a trip", false, "Trips/t0.json", "so it is left out of the trips"},
    };
    for (std::size_t number = 0; number < std::size(cases); ++number) {
        for (const bool pipe : {true, false}) {
            const Case& one = cases[number];
            SCOPED_TRACE(fmt::format("{} as {}", one.name, pipe ? "a pipe" : "a folder"));
            const fs::path top = temp / fmt::format("unreadable {} {}", number, pipe);
            const fs::path local = top / "local" / "com.tarnwick.app";
            const fs::path roaming = top / "roaming" / "Tarnwick";
            const fs::path path = (one.local ? local : roaming) / one.file;
            fs::create_directories(path.parent_path());
            if (pipe) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else {
                fs::create_directory(path);
            }
            system.user_folders = [&] {
                return platform::UserFolderAnswers{top / "roaming", top / "local", local};
            };
            detail::forget_log_path();
            std::expected<std::shared_ptr<App>, std::string> started;
            ASSERT_TRUE(core::store_testing::ends_without_a_writer(
                [&] { started = set_up_app(FakeWindow::make(platform::WindowConfig{}), system); },
                {path}));
            ASSERT_TRUE(started) << started.error();
            const std::vector<std::string> told = notices_told(*app);
            const auto naming = std::ranges::find_if(
                told, [&](const std::string& text) { return text.contains(path.string()); });
            ASSERT_NE(naming, told.end()) << fmt::format("{}", fmt::join(told, "\n"));
            const std::string why = pipe ? "not a plain file" : "Is a directory";
            EXPECT_TRUE(naming->contains(why)) << *naming;
            std::string so = one.so;
            if (const auto at = so.find("{roaming}"); at != std::string::npos)
                so.replace(at, 9, roaming.string());
            EXPECT_TRUE(naming->contains(so)) << *naming;
            EXPECT_EQ(pipe, fs::is_fifo(fs::symlink_status(path)));
            bodies.clear();
            app.reset();
        }
    }
}

// What another program (a sync client, an editor) writes under a store's name while Tarnwick
// runs is not lost at the next change: settings, places and the history's list are read again and
// the change made to what they hold. Each is told.
TEST_F(StartUpTest, WhatAnotherProgramWritesWhileTarnwickRunsIsKeptAndTold) {
    const fs::path settings = roaming_folder() / "settings.json";
    const fs::path places = roaming_folder() / "places.json";
    const fs::path history = roaming_folder() / "Tracks" / "history.json";
    device::testing::write_file(settings, R"({"panelWidth": 404.0})");
    device::testing::write_file(
        places, R"({"version":1,"places":[{"id":"A","name":"Home","lat":48.5,"lon":11.0,)"
                R"("symbol":"camp","note":"","created":"2025-06-01T08:30:00Z"}]})");
    const auto started = set_up_app(FakeWindow::make(platform::WindowConfig{}), system);
    ASSERT_TRUE(started) << started.error();
    (void)notices_told(*app);

    const auto write_behind = [](const fs::path& file, std::string_view text) {
        const fs::path beside = fs::path(file) += ".sync";
        device::testing::write_file(beside, std::string(text));
        fs::rename(beside, file);
    };
    write_behind(settings, R"({"mapUrl": "https://tiles.example/theirs", "panelWidth": 404.0})");
    write_behind(places,
                 R"({"version":1,"places":[{"id":"B","name":"Their hut","lat":47.5,"lon":11.0,)"
                 R"("symbol":"camp","note":"","created":"2025-06-01T08:30:00Z"}]})");
    write_behind(history, R"({"version":1,"entries":[],"seen":["k|theirs"]})");
    change_model(*app, [](AppModel& model) {
        store_setting_flag_and_save(model.settings, setting::plan_enlarged, true);
        apply_places_request(model, PlacesRequest{"make", {}, {}, 48.0, 11.0, {}},
                             core::now_to_the_second());
        core::mark_track_keys_seen(model.history, std::vector<std::string>{"k|mine"});
    });

    const std::vector<std::string> told = notices_told(*app);
    const auto told_of = [&](const fs::path& file) {
        return std::ranges::count_if(told, [&](const std::string& text) {
            return text.starts_with(fmt::format(
                "{} was changed by another program while Tarnwick was open; ", file.string()));
        });
    };
    EXPECT_EQ(told_of(settings), 1) << fmt::format("{}", fmt::join(told, "\n"));
    EXPECT_EQ(told_of(places), 1);
    EXPECT_EQ(told_of(history), 1);
    const std::string settings_now = device::testing::read_file(settings);
    EXPECT_TRUE(settings_now.contains("theirs")) << settings_now;
    EXPECT_TRUE(settings_now.contains("planEnlarged")) << settings_now;
    const std::string places_now = device::testing::read_file(places);
    EXPECT_TRUE(places_now.contains("Their hut")) << places_now;
    EXPECT_TRUE(places_now.contains("New place")) << places_now;
    const std::string history_now = device::testing::read_file(history);
    EXPECT_TRUE(history_now.contains("k|theirs")) << history_now;
    EXPECT_TRUE(history_now.contains("k|mine")) << history_now;
    EXPECT_FALSE(fs::exists(fs::path(history) += ".other"));
    // Nothing written behind since: the next changes tell nothing.
    change_model(*app, [](AppModel& model) {
        store_setting_flag_and_save(model.settings, setting::plan_enlarged, false);
        core::mark_track_keys_seen(model.history, std::vector<std::string>{"k|more"});
    });
    EXPECT_TRUE(notices_told(*app).empty());
}

// A start that fails once some of its threads are made ends them before it says so: none has
// begun its work, none holds the App, and the data folder is free again before the dialog shows.
TEST_F(StartUpTest, AStartThatFailsEndsTheThreadsItMadeBeforeItSaysSo) {
    // A map to plan on, so that the drawing map's thread is among them, and a scratch folder old
    // enough for the clean-up to remove.
    std::ofstream(temp / "plan.img") << "not a Garmin map";
    const std::vector<core::PlanningMap> maps{
        {"a", "Plan map", (temp / "plan.img").string(), 16, false, true}};
    ASSERT_TRUE(core::write_planning_maps({local_folder() / "Maps"}, maps));
    const fs::path scratch = temp / "tmp" / "tarnwick-map-1";
    fs::create_directories(scratch);
    fs::last_write_time(scratch, fs::file_time_type::clock::now() - std::chrono::hours(7));
    // The update check would ask a port nothing answers on.
    system.environment = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "TARNWICK_VERSION_URL") return "http://127.0.0.1:9/v.json";
        return std::nullopt;
    };
    const std::vector<std::string> made_in_order{"the update check", std::string(drawing_map_label),
                                                 "", "", "watching for the GPS"};
    for (std::size_t refused = 1; refused < made_in_order.size(); ++refused) {
        SCOPED_TRACE(fmt::format("refused after {}", made_in_order[refused - 1]));
        std::vector<std::string> made;
        system.start_thread = [&](std::string_view label, std::function<void()> body) {
            if (made.size() == refused) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            made.emplace_back(label);
            std::thread(std::move(body)).detach();
        };
        std::weak_ptr<App> made_app;
        system.set_up_done = [&](const std::shared_ptr<App>& set_up) { made_app = set_up; };
        const auto started = set_up_app(FakeWindow::make(platform::WindowConfig{}), system);
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().starts_with(
            "Tarnwick could not start: the system would not start a thread: "));
        EXPECT_EQ(made, std::vector(made_in_order.begin(), made_in_order.begin() + refused));

        EXPECT_TRUE(made_app.expired()) << "a thread still holds the App";
        const DataFolderLockAttempt again = take_data_folder_lock(roaming_folder());
        EXPECT_TRUE(again.lock.held()) << again.problem;
        EXPECT_TRUE(fs::exists(scratch)) << "the clean-up began";
        EXPECT_EQ(log_text().find("newer version"), std::string::npos) << "the update check began";
    }
}

// A failed start used to end by abort, leaving a core dump, with its sentence only on stderr and
// in the log, which someone who started the program from the desktop's menu reads neither of.
TEST(StartUpEndTest, AFailedStartIsShownLoggedAndEndsWithStatusOne) {
    detail::forget_log_path();
    device::testing::TempFolder temp;
    const std::filesystem::path local_folder = temp / "local" / "com.tarnwick.app";
    const platform::UserFolderAnswers folders{temp / "roaming", temp / "local", local_folder};
    const std::string silent =
        "Tarnwick could not start: Tarnwick is already running but does not answer. Wait until it "
        "answers, or close it, then start Tarnwick again.";
    EXPECT_EQ(window_start_failure_text({true, "Timeout was reached"}), silent);
    EXPECT_EQ(window_start_failure_text({false, "cannot open the display :9"}),
              "Tarnwick could not start: cannot open the display :9");
    const std::string refused =
        "Tarnwick could not start: another copy of Tarnwick is already running with its data in "
        "/home/a/.config/Tarnwick. This copy ends without changing anything.";
    EXPECT_EQ(window_start_failure_text({false, refused, true}), refused);

    platform::FakeMessageDialog dialog;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(end_failed_start(silent, folders, dialog), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), silent + "\n");
    EXPECT_EQ(dialog.shown,
              (std::vector<platform::FakeMessageDialog::Shown>{{"Tarnwick", silent}}));

    // With no display, the sentence is on stderr and in the log all the same.
    platform::FakeMessageDialog no_display;
    no_display.display = false;
    const std::string no_window = "Tarnwick could not start: cannot open the display (none)";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(end_failed_start(no_window, folders, no_display), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), no_window + "\n");
    EXPECT_TRUE(no_display.shown.empty());

    std::ifstream log(local_folder / "Tarnwick.log");
    const std::string text(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(text.find(fmt::format("  ERROR {}\n", silent)), std::string::npos) << text;
    EXPECT_NE(text.find(fmt::format("  ERROR {}\n", no_window)), std::string::npos) << text;
    EXPECT_EQ(text.find("panic"), std::string::npos) << text;
    detail::forget_log_path();
}

}  // namespace
}  // namespace tarnwick::app
