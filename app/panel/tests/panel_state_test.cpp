/*
 * Checks the panel state as a whole and the parts of it that follow the GPS link, the tabs, the
 * history folder and the notices. A test sets fields of the model, calls a builder and compares
 * JSON text or single members. The folder test goes further: it works on real files in a temporary
 * folder and sends changes through the history store and one round of the watcher, since the size
 * shown is kept in the model and must stay in step with the disk.
 */
#include "app/panel/panel_state.hpp"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/folder_move.hpp"
#include "app/panel/connection_line.hpp"
#include "app/panel/figure_texts.hpp"
#include "app/panel/state_push.hpp"
#include "app/panel/tests/view_fixture.hpp"
#include "app/shell/build_info.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/history_changes.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using PanelState = testing::ViewTest;

// The state without the planner's own objects, which the planner's tests pin, and without its
// number, which the push's tests pin.
std::string panel_text(JsonValue state) {
    // The state came in by value, so the members are cut from this copy and the caller's state
    // keeps them.
    auto* members = state.as_object();
    std::erase_if(*members, [](const auto& m) {
        return m.first == "plan" || m.first == "graph" || m.first == "stateNumber";
    });
    return state_json_text(std::move(state));
}

// With nothing plugged in and nothing loaded, the send bar is disabled, the history and send tabs
// carry an invitation in place of sections, and the tab counts are null, not "0". A new member of
// the state, or a changed default, shows up here first and has to be added to the text.
TEST_F(PanelState, EmptyFirstStart) {
    // The expected text goes through fmt, so each brace of the JSON is doubled. The two single
    // pairs take the folder and the version, which differ between machines and builds; the folder
    // is passed as JSON text already, with its quotes and escapes. The sceneVersion is larger than
    // a signed 64-bit number can hold, and a double would lose its last digits, so it has to be
    // written as an unsigned integer.
    EXPECT_EQ(
        panel_text(build_state(*app)),
        fmt::format(
            R"({{"change":null,"connection":{{"dot":"none","label":"GPS not connected","mood":"off",)"
            R"("plugged":false,"title":"LOOKING FOR THE GPS…","trailing":null,"watch":false}},)"
            R"("fileModeHelp":null,"footer":{{"bar":{{"action":{{"args":{{}},"command":"send"}},)"
            R"("enabled":false,"kind":"send","title":"NOTHING TO SEND YET"}},"notes":[],)"
            R"("spacing":{{"help":"How far apart the pins sit along a track. Closer pins hold )"
            R"(the GPS more tightly to your planned line.","km":30,"title":"PIN EVERY"}}}},)"
            R"("gpxSave":null,)"
            R"("history":{{"invitation":{{"action":{{"args":{{}},"command":"history_add",)"
            R"("title":"ADD GPX FILES…"}},"body":"Every time the GPS is read, the tracks it )"
            R"(recorded are kept here on this computer: walks, rides and drives, by month, with )"
            R"(their distance and time. The GPS writes over its old tracks in time; these stay. )"
            R"(Older tracks, from BaseCamp or another app: export them as GPX and add them, or )"
            R"(drop the files here while this tab is open.","title":"YOUR TRACKS, KEPT"}},)"
            R"("sections":[],"warning":null}},"notice":null,)"
            R"("onGPS":{{"quiet":"Looking for the GPS…","sections":[]}},)"
            R"("panelWide":false,"panelWidth":404.0,"places":{{"deleted":null,"hasTrips":false,)"
            R"("list":[],"open":null,"picking":false,"show":false,"symbols":[)"
            R"({{"key":"camp","name":"Camp"}},{{"key":"fuel","name":"Fuel"}},)"
            R"({{"key":"water","name":"Water"}},{{"key":"lodging","name":"Lodging"}},)"
            R"({{"key":"viewpoint","name":"Viewpoint"}},{{"key":"danger","name":"Danger"}},)"
            R"({{"key":"flag","name":"Flag"}},{{"key":"food","name":"Food"}},)"
            R"({{"key":"parking","name":"Parking"}},{{"key":"border","name":"Border post"}},)"
            R"({{"key":"shop","name":"Shop"}},{{"key":"workshop","name":"Workshop"}},)"
            R"({{"key":"firstaid","name":"First aid"}},{{"key":"gate","name":"Gate"}},)"
            R"({{"key":"river","name":"River crossing"}},{{"key":"summit","name":"Summit"}}],)"
            R"("tick":[],"waiting":false}},"points":null,"preview":null,)"
            R"("sceneVersion":15342870424557623157,"settings":{{"contents":"No tracks yet","folder":{},)"
            R"("missing":false,"moving":false,"own":true,"problem":null}},"tab":"toSend",)"
            R"("tabs":{{"history":null,"onGPS":null,"plan":null,"toSend":null}},)"
            R"("toSend":{{"invitation":{{"action":{{"args":{{}},"command":"choose_files",)"
            R"("title":"CHOOSE A FILE"}},"body":"Any GPX with tracks or routes, from )"
            R"(Tracks4Africa, Gaia, Komoot, Calimoto or any other planner: each track becomes a )"
            R"(route the GPS can navigate. Or a map: drop the .gmapi or .gmap you downloaded )"
            R"((Tracks4Africa, OpenMTBMap, Freizeitkarte…), or the folder its installer filled, )"
            R"(and the app packs it into the one file the GPS reads; in CHOOSE A FILE, pick the )"
            R"(Info.xml in that folder. A ready-made .img or the zip around one works too.",)"
            R"("title":"DROP A GPX FILE HERE"}},"sections":[]}},"update":null,"version":"{}",)"
            R"("whatsNew":null}})",
            state_json_text(JsonValue(folder_text())), running_version()));
}

TEST_F(PanelState, CarGpsConnectedWithANotice) {
    AppModel& m = model();
    m.link = link::Connected{"nüvi 2797", 2'500'000'000};
    m.is_drive = true;
    // Two storages, with the default and the chosen destination set apart: the line must speak of
    // the card, the destination, although the internal storage is the default.
    m.storages.resize(2);
    m.storages[0].id = "1";
    m.storages[0].name = "Internal Storage";
    m.storages[0].is_default = true;
    m.storages[1].id = "2";
    m.storages[1].name = "SD Card";
    m.destination = "2";
    m.tab = Tab::OnTheGps;
    m.notice = Notice{.text = "Saved 2 files", .copy_path = "/home/a/b.gpx", .number = 3};
    const JsonValue state = build_state(*app);
    // Joins the chosen members into one text, a line for each, so that a failure shows them
    // together.
    std::string picked;
    for (const char* key : {"connection", "fileModeHelp", "notice", "tab", "tabs"})
        picked += fmt::format("{}={}\n", key, state_json_text(*state.find(key)));
    // The name is put in capitals, ü included, and stands between the Unicode marks U+2068 and
    // U+2069, which keep its writing direction from affecting the words around it. Sizes are
    // decimal: 2'500'000'000 bytes are 2.50 GB. The notice goes out without its number, and the
    // GPS tab has a count, "0", now that a GPS is connected.
    EXPECT_EQ(
        picked,
        "connection={\"dot\":\"green\",\"label\":\"GPS connected\",\"mood\":\"live\","
        "\"plugged\":true,\"title\":\"\u2068NÜVI 2797\u2069 CONNECTED\",\"trailing\":{\"button\":"
        "{\"command\":\"eject\",\"title\":\"EJECT\"},\"text\":\"2.50 GB free on the "
        "card\"},\"watch\":false}\n"
        "fileModeHelp=null\n"
        "notice={\"copyPath\":\"/home/a/b.gpx\",\"isError\":false,\"text\":\"Saved 2 "
        "files\"}\n"
        "tab=\"onGPS\"\n"
        "tabs={\"history\":null,\"onGPS\":\"0\",\"plan\":null,\"toSend\":null}\n");
}

TEST_F(PanelState, ConnectionLineWhileAJobRunsAndOnOtherLinks) {
    struct Case {
        GpsLink link;
        bool busy;
        std::string_view expected;
    };
    // A running job changes the title on both links, but the mood only on the connected one; the
    // ejected GPS keeps "off" and its label. The connected case has no eject button while busy.
    // 999'499 bytes lie just below the half that would round up, so they read 999 KB.
    const Case cases[] = {
        {link::Connected{"Drive", 999'499}, true,
         R"({"dot":"green","label":"GPS connected","mood":"busy","plugged":true,)"
         R"("title":"WORKING ON THE GPS…","trailing":{"text":"999 KB free"},"watch":false})"},
        {link::Ejected{"Drive"}, true,
         R"({"dot":"none","label":"GPS ejected, safe to unplug","mood":"off","plugged":false,)"
         R"("title":"WORKING ON THE GPS…","trailing":{"text":"unplug the USB cable"},)"
         R"("watch":false})"},
        {link::InUse{"Garmin Express"}, false,
         R"({"dot":"amber","label":"GPS in use by another app","mood":"locked","plugged":true,)"
         R"("title":"LOCKED BY GARMIN EXPRESS","trailing":null,"watch":false})"},
        {link::NotResponding{"broken"}, false,
         R"({"dot":"signal","label":"GPS connected but not responding","mood":"trouble",)"
         R"("plugged":true,"title":"GPS NOT RESPONDING","trailing":{"button":{"command":)"
         R"("refresh_gps","title":"TRY AGAIN"}},"watch":false})"},
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so that no link or job carries over from the one before.
        AppModel m;
        m.link = c.link;
        m.is_drive = true;
        if (c.busy) m.busy = "Working on the GPS";
        EXPECT_EQ(state_json_text(build_connection_line(m)), c.expected);
    }

    // The same watch in two states. While it is plugged in but not identified, "watch" is false
    // and the help for file mode is there; once connected, "watch" turns true and the help is
    // null.
    AppModel watch;
    watch.link = link::NotIdentified{"USB\\VID_091E&PID_4F42\\0000"};
    watch.device_class = DeviceClass::Watch;
    EXPECT_EQ(*build_connection_line(watch).find("watch"), JsonValue(false));
    const JsonValue help = build_file_mode_help(watch);
    EXPECT_EQ(*help.find("title"), JsonValue("PUT THE WATCH IN FILE MODE"));
    // The USB numbers in the sentence are taken out of the link's device text, VID_091E and
    // PID_4F42, and written in small letters as 091e:4f42.
    EXPECT_EQ(help.find("lines")->as_array()->front(),
              JsonValue("A Garmin is plugged in (USB 091e:4f42), but it is not offering its "
                        "files, so Tarnwick cannot open it."));
    watch.link = link::Connected{"Forerunner", 1'000'000};
    EXPECT_EQ(*build_connection_line(watch).find("watch"), JsonValue(true));
    EXPECT_EQ(build_file_mode_help(watch), JsonValue());
}

TEST_F(PanelState, TabCountsAndFolderContents) {
    AppModel& m = model();
    m.outbox_routes.resize(2);
    m.outbox_maps.resize(1);
    // Two routes and a map are waiting but no route is ticked: the count is "0", which is not the
    // same as null.
    EXPECT_EQ(*build_tab_counts(m).find("toSend"), JsonValue("0"));
    m.outbox_routes[1].ticked = true;
    EXPECT_EQ(*build_tab_counts(m).find("toSend"), JsonValue("1"));
    m.outbox_routes.clear();
    // The map is still in the outbox, yet without routes the count is null.
    EXPECT_EQ(*build_tab_counts(m).find("toSend"), JsonValue());
    // An open trip whose id belongs to no trip of the model must give no count.
    m.planner.open_trip = "gone";
    EXPECT_EQ(*build_tab_counts(m).find("plan"), JsonValue());

    m.history.index.entries.resize(2);
    m.history.index.entries[0].file = "a.gpx";
    m.history.index.entries[1].file = "b.gpx";
    // A file whose size is not known is left out of the total, not of the count.
    m.history.file_bytes["a.gpx"] = 2'345'678;
    // 2'345'678 bytes are 2.3 decimal MB, all from a.gpx.
    EXPECT_EQ(history_folder_contents(m), "2 tracks · 2.3 MB");
    EXPECT_EQ(*build_tab_counts(m).find("history"), JsonValue("2"));
    // The entries and sizes are still in the model, but a missing folder takes the line over.
    m.history_folder_missing = true;
    EXPECT_EQ(history_folder_contents(m),
              "Not there now: plug in its disk, or choose another folder.");
}

// The hour fixes the start of the recording and the points its length, so two calls with the same
// hour give a shorter and a longer version of one track.
std::string recorded_walk(int hour, int points) {
    core::store_testing::RecordedTrack track;
    track.start = fmt::format("2024-05-01T{:02}:30:00Z", hour);
    track.count = points;
    return core::store_testing::recorded_gpx(track);
}

// The folder line adds up the sizes kept with the history as its tracks are kept, grown, removed,
// changed and moved: a push asks the disk nothing, and a file changed behind the program's back
// shows at the watcher's next look.
TEST_F(PanelState, FolderSizeKeptWithTheHistory) {
    namespace fs = std::filesystem;
    // Adds up what is on the disk now, to compare with the sizes kept in the model. Only GPX files
    // of the folder itself count; other files and subfolders are left out.
    const auto folder_size = [](const fs::path& folder) {
        std::uint64_t bytes = 0;
        for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
            if (file.path().extension() == ".gpx") bytes += file.file_size();
        }
        return bytes;
    };
    // Uses the program's own size text, so the test pins which bytes are counted and not how they
    // are written. It has the plural only; the line for one track is spelled out below.
    const auto line = [](std::size_t tracks, std::uint64_t bytes) {
        return fmt::format("{} tracks · {}", tracks, decimal_size_text(bytes));
    };
    const std::vector<core::GpxFileFromSource> files = {{recorded_walk(8, 10), "walk.gpx"},
                                                        {recorded_walk(14, 600), "ride.gpx"}};
    // A reference into the model, so what the store functions change is what the folder line
    // reads.
    core::HistoryStore& history = model().history;
    const core::UtcTime now = std::chrono::system_clock::now();
    ASSERT_EQ(core::add_gpx_texts_to_history(history, files, now).added.size(), 2u);
    // The entries are newest first, whatever the order of the files given: the ride of 14:30 is
    // entry 0, the walk of 08:30 entry 1.
    const fs::path walk = history.folder / history.index.entries[1].file;
    const fs::path ride = history.folder / history.index.entries[0].file;
    const std::uint64_t kept = folder_size(history.folder);
    EXPECT_EQ(history_folder_contents(model()), line(2, kept));

    // Behind the program's back: the ride goes, the walk grows by 50 KB.
    fs::remove(ride);
    // Blanks after the end of the XML make the file bigger without touching the track. The unnamed
    // stream closes at the end of this statement, so the size on the disk is final before it is
    // read.
    std::ofstream(walk, std::ios::app) << std::string(50'000, ' ');
    // Still the old sum, which shows that the line is made without looking at the disk.
    EXPECT_EQ(history_folder_contents(model()), line(2, kept));
    WatchState watch;
    // One round of the watcher takes in the new sizes. The ride's entry stays in the history, so
    // the count remains 2, but its bytes are gone from the sum.
    watch_for_gps_once(app, watch);
    ASSERT_TRUE(window->wait_for(1));
    EXPECT_EQ(history_folder_contents(model()), line(2, fs::file_size(walk)));
    // The new line must also have reached the window, not only the model.
    EXPECT_NE(window->states().back().find(line(2, fs::file_size(walk))), std::string::npos);

    const std::string ride_id = history.index.entries[0].id;
    // Removing works although the ride's file is already gone from the disk. The walk moves up to
    // entry 0.
    EXPECT_EQ(core::remove_tracks_from_history(history, {ride_id}, {}), 1u);
    const std::vector<core::GpxFileFromSource> longer = {{recorded_walk(8, 900), "walk.gpx"}};
    // The recording starts at the same time as the walk and has 900 points instead of 10, so it
    // replaces the walk as a grown track and adds no second one.
    ASSERT_EQ(core::add_gpx_texts_to_history(history, longer, now).grown, 1u);
    EXPECT_EQ(history_folder_contents(model()),
              fmt::format("1 track · {}", decimal_size_text(fs::file_size(walk))));
    // A trimmed or joined track is kept as a track of its own.
    const std::vector<std::string> sources = {history.index.entries[0].id};
    // The source track stays beside the derived one, so the count goes back to 2.
    ASSERT_TRUE(core::keep_derived_track(history, recorded_walk(20, 300), sources, now));
    EXPECT_EQ(history_folder_contents(model()), line(2, folder_size(history.folder)));

    fs::create_directories(temp.path() / "Moved");
    // The files go along to the new folder. The sum is compared with what lies there, so a file
    // left behind or a size lost on the way would show.
    set_history_folder(model(), temp.path() / "Moved", true);
    ASSERT_EQ(model().history.folder, temp.path() / "Moved");
    EXPECT_EQ(history_folder_contents(model()), line(2, folder_size(temp.path() / "Moved")));
}

TEST_F(PanelState, CarriesTheChangeCardAndThePlacesList) {
    AppModel& m = model();
    m.tab = Tab::Plan;
    m.places.shown = true;
    // The fields are given by position: the title, the text below it, the title of the button and
    // the ids of the tracks it is about.
    m.change_done = ChangeDone{"SAVED AS 2 NEW TRACKS",
                               "The original, Sat 1 Jun, 10:00, is still "
                               "here, just below.",
                               "TRASH THE ORIGINAL",
                               {"t1"}};
    const JsonValue state = build_panel_state(m);
    EXPECT_EQ(*state.find("change")->find("done")->find("title"),
              JsonValue("SAVED AS 2 NEW TRACKS"));
    EXPECT_EQ(*state.find("places")->find("show"), JsonValue(true));
    // No track's points are open, so that member is null, not an empty list.
    EXPECT_EQ(*state.find("points"), JsonValue());
}

}  // namespace
}  // namespace tarnwick::app
