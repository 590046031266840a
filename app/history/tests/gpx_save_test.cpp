/*
 * Drives saving as GPX from the history, the table, the GPS files and the open trip, as the window
 * would. gpx_save_ask opens the sheet for a place, gpx_save_one picks one file or a file each,
 * gpx_save_choose hands a dialog request to a seam, and the dialog's answer writes the files and
 * leaves an outcome in the model. The order matters, because these steps share the model's
 * gpx_save session. The fixture's seams keep the request and the callback, so a test decides when
 * and what to answer. Results are checked in the session, in the log and by reading the written
 * files back from disk.
 */
#include "app/history/gpx_save.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/table.hpp"
#include "app/history/tests/history_test_support.hpp"
#include "app/shell/tests/recording_opener.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/plan_fixtures.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/gpx_read.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace gpx_save_test {

namespace fs = std::filesystem;
using core::gpx_testing::gpsbabel_document;
using core::gpx_testing::xmllint_complaint;
using testing::at;
using testing::history_entry;
using testing::settled_model;

// Starts in 2025 and a UTC zone, so that the tracks' titles read "Sat 3 May, 10:00".
const LocalClock clock_of_2025{at("2025-06-01T00:00:00Z"), core::TimeZone::fixed_offset(0)};

// Gives one track with one segment. The name goes into the XML as it stands, so a caller must pass
// it escaped, as the fixture does with "Ridge &amp; back".
std::string track_gpx(std::string_view name, int points) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"a GPS\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    text += fmt::format("<trk><name>{}</name><trkseg>\n", name);
    for (int i = 0; i < points; ++i) {
        // The index serves as thousandths of a degree and as the minute: i = 4 gives lat 47.004,
        // lon 8.004 and 10:04. Points so stay distinct and in time order, and at most 60 of them
        // have a valid time.
        text += fmt::format(
            "<trkpt lat=\"47.{:03}\" "
            "lon=\"8.{:03}\"><time>2025-05-03T10:{:02}:00Z</time></trkpt>\n",
            i, i, i);
    }
    return text + "</trkseg></trk>\n</gpx>\n";
}

// What an outside reader finds in a written file: each track and route with its point count, once
// xmllint has found it well-formed.
std::string read_back(const fs::path& path) {
    const std::string text = device::testing::read_file(path);
    // This does not stop the function, because a fatal GoogleTest assertion needs a void return
    // type. The path in the message tells which file failed.
    EXPECT_EQ(xmllint_complaint(text), "") << path;
    std::string summary;
    const core::GpxDocument document = gpsbabel_document(text);
    // Tracks are listed before routes whatever their order in the file, so the summary shows the
    // order among tracks and among routes but not between the two kinds.
    for (const auto& track : document.tracks)
        summary += fmt::format("trk {} {}\n", track.name, track.points.size());
    for (const auto& route : document.routes)
        summary += fmt::format("rte {} {}\n", route.name, route.points.size());
    return summary;
}

// Lists what lies directly in the folder, subfolders and stray files included, so comparing with
// the full list also proves that nothing else was left there. The folder must exist, or the
// iterator throws.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so the comparisons need them sorted.
    std::ranges::sort(names);
    return names;
}

// The key is what ticked_files holds, while the path goes in as the file's id. Two items may
// therefore have different keys and one path, like r1 and r2 in the fixture.
GpsFileItem gps_item(std::string key, std::string path, std::string name) {
    GpsFileItem item;
    item.key = std::move(key);
    item.file.id = std::move(path);
    item.file.name = std::move(name);
    return item;
}

// Takes the same path as gps_item, so that a ticked item and the bytes read for it carry one id.
void add_read_file(AppModel& model, const std::string& path, const std::string& name,
                   const std::string& text) {
    GpsFileRead read;
    read.entry.id = path;
    read.entry.name = name;
    read.bytes.assign(text.begin(), text.end());
    model.gps_files_read.push_back(std::move(read));
}

// Three kept tracks (A the longest, B the newest), two files read from the GPS with their items,
// and the Alps trip open on PLAN; every dialog is answered by the test.
struct SaveAsGpxFixture {
    device::testing::TempFolder history;
    device::testing::TempFolder out;
    std::shared_ptr<App> app = std::make_shared<App>();
    // Counts the calls of push_state, so a test can take the number before a step and check that
    // the step told the window nothing.
    int pushes = 0;
    std::optional<SaveDialogRequest> save_asked;
    std::optional<FolderDialogRequest> folder_asked;
    // One slot for both kinds of dialog: the latest request's callback replaces the one before. A
    // test may call it several times, as when a dialog is first answered with nothing and then
    // with a path.
    DialogAnswer answer;

    SaveAsGpxFixture() {
        AppModel& model = settled_model(*app);
        model.history.folder = history.path();
        // Listed newest first. Oldest first gives C, A, B and longest first (20, 8, 5) gives A, C,
        // B, so the order in a written file shows which of the two sortings was followed.
        model.history.index.entries = {
            history_entry("B", "2025-05-05T10:00:00Z", "2025-05-05T11:00:00Z", 5, 3),
            history_entry("A", "2025-05-04T10:00:00Z", "2025-05-04T11:00:00Z", 20, 4),
            history_entry("C", "2025-05-03T10:00:00Z", "2025-05-03T11:00:00Z", 8, 5),
        };
        // The point counts 3, 4 and 5 tell the tracks apart when read back, and the escaped
        // ampersand checks that a name survives being read and written again.
        device::testing::write_file(history.path() / "B.gpx", track_gpx("Lakeside", 3));
        device::testing::write_file(history.path() / "A.gpx", track_gpx("Over the pass", 4));
        device::testing::write_file(history.path() / "C.gpx", track_gpx("Ridge &amp; back", 5));

        // r1 and r2 are two items of one file, which must be counted and saved once. Walk.GPX has
        // its extension in capitals, which the saved name does not keep.
        model.gps_files = {gps_item("r1", "/GPX/Alps.gpx", "Alps.gpx"),
                           gps_item("r2", "/GPX/Alps.gpx", "Alps.gpx"),
                           gps_item("t1", "/GPX/Walk.GPX", "Walk.GPX")};
        add_read_file(model, "/GPX/Alps.gpx", "Alps.gpx", track_gpx("Alps day", 6));
        add_read_file(model, "/GPX/Walk.GPX", "Walk.GPX", track_gpx("Walk", 2));
        model.link = link::Connected{"Zumo 595", std::nullopt};

        model.planner.trips.push_back(testing::alps_trip());
        model.planner.open_trip = "trip-alps";
        // The lambda holds a pointer to this fixture, so the fixture must stay where it was built
        // for as long as the app can push.
        app->window.push_state = [this] { ++pushes; };
    }

    AppModel& model() { return settled_model(*app); }
    // Replaces the earlier choice rather than adding to it. The ids are not checked against the
    // history, so a test can choose a track that the index does not hold.
    void choose(std::vector<std::string> ids) {
        model().selection.clear();
        for (auto& id : ids)
            model().selection.insert(ItemKey::of_text(ItemList::HistoryTracks, std::move(id)));
    }
    // Passing an error as the documents folder stands for a system that cannot name one. The
    // dialog seams write into this fixture, so they must not be called after it is gone.
    GpxSaveSeams seams(std::expected<fs::path, std::string> documents = fs::path("/home/me/Docs")) {
        return {[this](SaveDialogRequest request, DialogAnswer callback) {
                    save_asked = std::move(request);
                    answer = std::move(callback);
                },
                [this](FolderDialogRequest request, DialogAnswer callback) {
                    folder_asked = std::move(request);
                    answer = std::move(callback);
                },
                [documents] { return documents; }};
    }
    // Asks from the place with the choice, then answers the dialog with the path.
    void save(std::string_view place, bool one_file, const fs::path& chosen) {
        // With both requests cleared, whichever one is set afterwards shows which kind of dialog
        // this save opened.
        save_asked.reset();
        folder_asked.reset();
        // Asking for a place whose sheet is already open closes it, so this helper counts on that
        // sheet being closed at the start, as a successful save leaves it.
        gpx_save_ask(*app, place, clock_of_2025);
        gpx_save_one(*app, one_file);
        gpx_save_choose(app, seams(), clock_of_2025);
        // Catches a choose that opened no dialog. A fatal failure here returns from save but not
        // from the test that called it.
        ASSERT_TRUE(answer);
        answer(DialogEntry{chosen.string(), false});
        // Cleared so that the check above, in the next save, cannot pass on this save's old
        // callback.
        answer = nullptr;
    }
    // There must be an outcome, since the optional is read without a check. Asking for a place
    // drops the outcome, so a reference taken here must not be used after the next ask.
    const GpxSaveOutcome& outcome() { return *model().gpx_save.outcome; }
};

TEST(GpxSaveSheet, AskingOpensClosesAndMovesTheSheet) {
    testing::LogSinceMark log;
    SaveAsGpxFixture fixture;
    // A reference into the model, so the checks below see the session as it is after each call,
    // not a copy from the start.
    const GpxSaveSession& session = fixture.model().gpx_save;

    // Nothing chosen in the history: the sheet stays closed, silently.
    gpx_save_ask(*fixture.app, "history", clock_of_2025);
    EXPECT_EQ(session, GpxSaveSession{});
    // Choosing between one file and a file each does not open a closed sheet.
    gpx_save_one(*fixture.app, true);
    EXPECT_EQ(session.sheet, GpxSaveSheet::closed);

    fixture.choose({"A"});
    fixture.model().ticked_files = {"r1"};
    gpx_save_ask(*fixture.app, "history", clock_of_2025);
    EXPECT_EQ(session.sheet, GpxSaveSheet::each);
    gpx_save_one(*fixture.app, true);
    EXPECT_EQ(session.sheet, GpxSaveSheet::one);
    // Another place moves the sheet there with a file each; the same place again closes it.
    gpx_save_ask(*fixture.app, "onGPS", clock_of_2025);
    EXPECT_EQ(session.sheet, GpxSaveSheet::each);
    EXPECT_EQ(session.place, GpxSavePlace::onGPS);
    // Plants an outcome to show the difference between two asks: closing the sheet by asking for
    // the same place keeps it, while opening the sheet for another place clears it.
    fixture.model().gpx_save.outcome = GpxSaveOutcome{"earlier", {}, std::nullopt};
    gpx_save_ask(*fixture.app, "onGPS", clock_of_2025);
    EXPECT_EQ(session.sheet, GpxSaveSheet::closed);
    EXPECT_TRUE(session.outcome);
    gpx_save_ask(*fixture.app, "trip", clock_of_2025);
    EXPECT_EQ(session.sheet, GpxSaveSheet::each);
    EXPECT_FALSE(session.outcome);
    gpx_save_cancel(*fixture.app);
    EXPECT_EQ(session.sheet, GpxSaveSheet::closed);
    const int pushes = fixture.pushes;

    // The log is marked and the pushes are counted before the unknown place, so the checks show
    // that this one call logs an error and leaves the window alone.
    log.mark();
    gpx_save_ask(*fixture.app, "places", clock_of_2025);
    EXPECT_EQ(fixture.pushes, pushes);
    EXPECT_NE(
        log.text().find("ERROR saving as GPX: asked from places, which the app does not know"),
        std::string::npos);
}

TEST(GpxSaveSheet, CountsPerPlace) {
    testing::LogSinceMark log;
    SaveAsGpxFixture fixture;
    AppModel& model = fixture.model();
    // "gone" is not in the index, so three chosen ids count as two tracks, both for the history
    // and for the table.
    fixture.choose({"A", "C", "gone"});
    EXPECT_EQ(count_items_to_save_as_gpx(model, GpxSavePlace::history, clock_of_2025), 2u);
    EXPECT_EQ(count_items_to_save_as_gpx(model, GpxSavePlace::table, clock_of_2025), 2u);
    // Two ticked routes of one file count as one file, saved once.
    model.ticked_files = {"r1", "r2"};
    EXPECT_EQ(count_items_to_save_as_gpx(model, GpxSavePlace::onGPS), 1u);
    EXPECT_EQ(check_gps_files_to_save(model).size(), 1u);
    model.ticked_files.insert("t1");
    EXPECT_EQ(count_items_to_save_as_gpx(model, GpxSavePlace::onGPS), 2u);
    EXPECT_EQ(count_items_to_save_as_gpx(model, GpxSavePlace::trip), 2u);
    // An open trip that is not among the trips counts no day.
    model.planner.open_trip = "gone";
    EXPECT_EQ(count_items_to_save_as_gpx(model, GpxSavePlace::trip), 0u);
    // With no day to save the sheet does not open, just as with nothing chosen in the history.
    gpx_save_ask(*fixture.app, "trip", clock_of_2025);
    EXPECT_EQ(model.gpx_save.sheet, GpxSaveSheet::closed);

    // A ticked file that was not read is counted, then left out with a log line.
    model.gps_files_read.pop_back();
    log.mark();
    const auto files = check_gps_files_to_save(model);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "Alps.gpx");
    EXPECT_NE(log.text().find("ERROR saving as GPX: Walk.GPX is ticked but not among the files "
                              "read from the GPS; left out"),
              std::string::npos);
}

TEST(GpxSaveSheet, StripLastExtension) {
    // The cut is at the last dot, unless that dot is the first character: "a.b.GPX" gives "a.b",
    // "..gpx" gives ".", and ".hidden" stays whole because its dot begins the name.
    for (const auto& [name, stripped] : std::vector<std::pair<std::string, std::string>>{
             {"Alps.gpx", "Alps"},
             {"a.b.GPX", "a.b"},
             {"Current", "Current"},
             {".hidden", ".hidden"},
             {"..gpx", "."},
             {"", ""},
         }) {
        EXPECT_EQ(strip_last_extension(name), stripped) << name;
    }
}

TEST(GpxSaveHistory, TheViewsOrderAndTheTablesOrderGoToFilesEachAndToOneFile) {
    SaveAsGpxFixture fixture;
    set_history_view(fixture.model(), "list");
    // Turns the newest-first list round, so that the files come out as C, A, B. Without it the
    // test could not tell the view's order from the order of the index.
    flip_history_order(fixture.model());
    // Longest first in the table: A (20 km), C, B.
    fixture.model().table_sort = {TableColumn::length, false};
    fixture.choose({"A", "B", "C"});

    const fs::path each = fixture.out.path() / "each";
    fs::create_directory(each);
    fixture.save("history", false, each);
    ASSERT_TRUE(fixture.folder_asked);
    EXPECT_EQ(*fixture.folder_asked,
              (FolderDialogRequest{"3 files, each named after its track", "/home/me/Docs"}));
    const GpxSaveOutcome& saved = fixture.outcome();
    EXPECT_EQ(saved.title, "SAVED 3 GPX FILES");
    EXPECT_EQ(saved.text, fmt::format("In {}, each named after its track.", each.string()));
    EXPECT_EQ(saved.place, GpxSavePlace::history);
    EXPECT_EQ(fixture.model().gpx_save.sheet, GpxSaveSheet::closed);
    // Oldest first, as the list shows them now.
    ASSERT_EQ(saved.saved.size(), 3u);
    // The track's title is "Sat 3 May, 10:00", but Windows does not allow a colon in a file name,
    // so an underscore takes its place.
    EXPECT_EQ(saved.saved[0], each / "Sat 3 May, 10_00.gpx");
    EXPECT_EQ(saved.saved[1], each / "Sun 4 May, 10_00.gpx");
    EXPECT_EQ(saved.saved[2], each / "Mon 5 May, 10_00.gpx");
    // The files are named after the start times, while the track inside keeps the name it had in
    // the history's file.
    EXPECT_EQ(read_back(saved.saved[0]), "trk Ridge & back 5\n");
    EXPECT_EQ(read_back(saved.saved[1]), "trk Over the pass 4\n");
    EXPECT_EQ(read_back(saved.saved[2]), "trk Lakeside 3\n");

    const fs::path one = fixture.out.path() / "tracks.gpx";
    // The same three tracks asked from the table follow the table's sorting by length, so they are
    // written as A, C, B with 4, 5 and 3 points.
    fixture.save("table", true, one);
    ASSERT_TRUE(fixture.save_asked);
    EXPECT_EQ(*fixture.save_asked, (SaveDialogRequest{"Save as GPX", "GPX files", "gpx",
                                                      "3 tracks.gpx", "/home/me/Docs"}));
    EXPECT_EQ(fixture.outcome().title, "SAVED 1 GPX FILE");
    // The file name stands between the Unicode marks U+2068 and U+2069, which keep a name written
    // right to left from reordering the words around it.
    EXPECT_EQ(fixture.outcome().text,
              fmt::format("In {}, as \u2068tracks.gpx\u2069.", fixture.out.path().string()));
    EXPECT_EQ(fixture.outcome().saved, std::vector<fs::path>{one});
    EXPECT_EQ(read_back(one), "trk Over the pass 4\ntrk Ridge & back 5\ntrk Lakeside 3\n");
    // No file under this dotted name may stay beside the result once the save is done.
    EXPECT_FALSE(fs::exists(fixture.out.path() / ".tracks.gpx.saving"));
}

TEST(GpxSaveHistory, OneTrackTakesTheSaveDialogAndUnreadableTracksAreLeftOut) {
    testing::LogSinceMark log;
    SaveAsGpxFixture fixture;
    fixture.choose({"B"});
    gpx_save_ask(*fixture.app, "history", clock_of_2025);
    // A file each chosen, but one track always takes the save-file dialog, named by its start.
    gpx_save_choose(fixture.app, fixture.seams(std::unexpected("no such folder")), clock_of_2025);
    ASSERT_TRUE(fixture.save_asked);
    EXPECT_EQ(*fixture.save_asked, (SaveDialogRequest{"Save as GPX", "GPX files", "gpx",
                                                      "Mon 5 May, 10_00.gpx", std::nullopt}));
    EXPECT_NE(log.text().find("no Documents folder to start the save dialog in: no such folder"),
              std::string::npos);
    // The track's file goes before the answer comes: the items are those of that moment.
    fs::remove(fixture.history.path() / "B.gpx");
    const int pushes = fixture.pushes;
    // Neither no answer at all nor an entry flagged true, here a network address, saves or tells
    // anything, and the callback can still be answered afterwards.
    fixture.answer(std::nullopt);
    fixture.answer(DialogEntry{"smb://server/share/b.gpx", true});
    EXPECT_EQ(fixture.pushes, pushes);
    EXPECT_FALSE(fixture.model().gpx_save.outcome);

    fixture.answer(DialogEntry{(fixture.out.path() / "b.gpx").string(), false});
    EXPECT_EQ(fixture.outcome(),
              (GpxSaveOutcome{"The files could not be read. Nothing was saved, and your tracks are "
                              "untouched.",
                              {},
                              std::nullopt,
                              GpxSavePlace::history}));
    // What follows the colon is the system's own reason, so the check stops just before it.
    EXPECT_NE(log.text().find("ERROR saving as GPX: B.gpx could not be read from the history: "),
              std::string::npos);
    EXPECT_TRUE(names_in(fixture.out.path()).empty());

    // Choosing again after the failure keeps its place and asks for a folder; the one track still
    // readable goes into it under its own name.
    fixture.choose({"A", "C"});
    // C stays in the index although its file is gone, so the folder dialog counts 2 files while
    // the outcome tells of 1 saved.
    fs::remove(fixture.history.path() / "C.gpx");
    fixture.save_asked.reset();
    gpx_save_choose(fixture.app, fixture.seams(), clock_of_2025);
    ASSERT_TRUE(fixture.folder_asked);
    EXPECT_EQ(fixture.folder_asked->title, "2 files, each named after its track");
    fixture.answer(DialogEntry{fixture.out.path().string(), false});
    EXPECT_EQ(names_in(fixture.out.path()), std::vector<std::string>{"Sun 4 May, 10_00.gpx"});
    EXPECT_EQ(fixture.outcome().title, "SAVED 1 GPX FILE");
}

TEST(GpxSaveOnGps, TickedFilesAreSavedOnceEachUnderTheirGpsNames) {
    SaveAsGpxFixture fixture;
    fixture.model().ticked_files = {"r1", "r2", "t1"};
    fixture.save("onGPS", false, fixture.out.path());
    EXPECT_EQ(fixture.folder_asked->title, "2 files, named as on the GPS. They stay on the GPS.");
    // Three ticked items give two files, and Walk.GPX is saved as Walk.gpx because the saved name
    // gets its extension in small letters.
    EXPECT_EQ(names_in(fixture.out.path()), (std::vector<std::string>{"Alps.gpx", "Walk.gpx"}));
    EXPECT_EQ(fixture.outcome().text,
              fmt::format("In {}, named as on the GPS.", fixture.out.path().string()));
    EXPECT_EQ(read_back(fixture.out.path() / "Alps.gpx"), "trk Alps day 6\n");
    EXPECT_EQ(read_back(fixture.out.path() / "Walk.gpx"), "trk Walk 2\n");

    const fs::path one = fixture.out.path() / "both.gpx";
    fixture.save("onGPS", true, one);
    // The suggested name for one file is made from the name of the connected device, which the
    // fixture set.
    EXPECT_EQ(fixture.save_asked->file_name, "Zumo 595 files.gpx");
    EXPECT_EQ(read_back(one), "trk Alps day 6\ntrk Walk 2\n");

    // SHOW IN FOLDER reveals the file written, and logs when it cannot.
    testing::LogSinceMark log;
    testing::RecordingOpener opener;
    const int pushes = fixture.pushes;
    gpx_save_show(*fixture.app, opener);
    EXPECT_EQ(opener.calls, std::vector<std::string>{"reveal " + one.string()});
    EXPECT_EQ(fixture.pushes, pushes);
    opener.failure = "no file manager";
    gpx_save_show(*fixture.app, opener);
    EXPECT_NE(log.text().find(fmt::format("ERROR could not show {} in Explorer: no file manager",
                                          one.string())),
              std::string::npos);
    // Cancelling leaves nothing to show, so the last call does not reach the opener: the two calls
    // counted are the one that worked and the one that failed.
    gpx_save_cancel(*fixture.app);
    gpx_save_show(*fixture.app, opener);
    EXPECT_EQ(opener.calls.size(), 2u);
}

TEST(GpxSaveOnGps, NamesFromTheGpsNeverLeaveTheChosenFolder) {
    SaveAsGpxFixture fixture;
    const fs::path folder = fixture.out.path() / "chosen";
    fs::create_directory(folder);
    // Slashes, backslashes, colons and control characters become underscores, so a name cannot act
    // as a path or name a drive. CON and NUL are device names on Windows, in any case and with any
    // extension, so they get an underscore in front: "nul.txt" loses its extension and becomes
    // "_nul.gpx". An empty name falls back to "GPX".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../escape.gpx", ".._.._escape.gpx"},
        {"..", "..gpx"},
        {"/etc/passwd", "_etc_passwd.gpx"},
        {"..\\up.gpx", ".._up.gpx"},
        {"C:evil.gpx", "C_evil.gpx"},
        {"line\nbreak\x01.gpx", "line_break_.gpx"},
        {"CON", "_CON.gpx"},
        {"nul.txt", "_nul.gpx"},
        {"", "GPX.gpx"},
    };
    AppModel& model = fixture.model();
    model.gps_files.clear();
    model.gps_files_read.clear();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A numbered path keeps the ids distinct and plain, so that only the file's name is put to
        // the test.
        const std::string path = fmt::format("/GPX/{}", i);
        model.gps_files.push_back(gps_item(fmt::format("k{}", i), path, cases[i].first));
        add_read_file(model, path, cases[i].first, track_gpx("T", 2));
        model.ticked_files.insert(fmt::format("k{}", i));
    }
    fixture.save("onGPS", false, folder);
    const auto& saved = fixture.outcome().saved;
    // Must be fatal, because the loop below indexes saved by the number of cases. The saved paths
    // come in the order of the items, so saved[i] belongs to cases[i].
    ASSERT_EQ(saved.size(), cases.size()) << fixture.outcome().text;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(saved[i], folder / cases[i].second);
    }
    // Looks one level above the chosen folder, where a name beginning with a step up would have
    // put its file.
    EXPECT_EQ(names_in(fixture.out.path()), std::vector<std::string>{"chosen"});
}

TEST(GpxSaveTrip, EachDayIsARouteWithItsStops) {
    SaveAsGpxFixture fixture;
    fixture.save("trip", false, fixture.out.path());
    EXPECT_EQ(fixture.folder_asked->title, "2 files, one route a day, with its stops");
    EXPECT_EQ(fixture.outcome().text,
              fmt::format("In {}, one route a day.", fixture.out.path().string()));
    const auto& saved = fixture.outcome().saved;
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].filename(), "Day 1 Lyon - Grenoble.gpx");
    EXPECT_EQ(saved[1].filename(), "Day 2 Grenoble - Turin.gpx");
    for (const fs::path& path : saved) {
        SCOPED_TRACE(path.string());
        // The app's own reader gives the number of points, and the outside reader must then find
        // the same number, and a route named like the file without its extension.
        const auto ours = core::read_gpx_document(device::testing::read_file(path));
        ASSERT_TRUE(ours);
        ASSERT_EQ(ours->routes.size(), 1u);
        EXPECT_GE(ours->routes[0].points.size(), 2u);
        EXPECT_EQ(read_back(path),
                  fmt::format("rte {} {}\n", path.stem().string(), ours->routes[0].points.size()));
    }
    // Day 1 stops at Vienne on the way: Lyon, Vienne, Grenoble are its named points.
    const auto day_one = core::read_gpx_document(device::testing::read_file(saved[0]));
    std::vector<std::string> named;
    for (const auto& point : day_one->routes[0].points) {
        // A day's route can also hold points of other kinds; those of kind Via are the stops that
        // carry the names.
        if (point.kind == core::RoutePointKind::Via) named.push_back(point.name);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Lyon", "Vienne", "Grenoble"}));

    const fs::path one = fixture.out.path() / "alps.gpx";
    fixture.save("trip", true, one);
    EXPECT_EQ(fixture.save_asked->file_name, "Alps run.gpx");
    // The first 26 characters are "rte Day 1 Lyon - Grenoble " with its closing space. The day's
    // point count and the second day's line are left out of the comparison.
    EXPECT_EQ(read_back(one).substr(0, 26), "rte Day 1 Lyon - Grenoble ");
}

TEST(GpxSaveTrip, AFolderThatIsGoneSavesNothing) {
    SaveAsGpxFixture fixture;
    const fs::path folder = fixture.out.path() / "locked";
    fs::create_directory(folder);
    // The chosen folder does not exist, and saving does not create it: "locked" is still empty at
    // the end.
    fixture.save("trip", false, folder / "missing");
    EXPECT_EQ(fixture.outcome().title, std::nullopt);
    EXPECT_TRUE(fixture.outcome().saved.empty());
    // The reason in the middle comes from the system and may differ, so the fixed beginning and
    // end are checked apart. Day 1 is the file named in the message.
    EXPECT_TRUE(fixture.outcome().text.starts_with(fmt::format(
        "Day 1 Lyon - Grenoble.gpx could not be written in {}: ", (folder / "missing").string())));
    EXPECT_TRUE(
        fixture.outcome().text.ends_with(". Nothing was saved, and your trip is untouched."));
    EXPECT_EQ(fixture.outcome().place, GpxSavePlace::trip);
    EXPECT_TRUE(names_in(folder).empty());
}

}  // namespace gpx_save_test
}  // namespace tarnwick::app
