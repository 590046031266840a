/*
 * Sends the history commands by name with JSON arguments to a live app and compares what follows
 * in the model, the settings file, the history folder, the fake window, the notices and the log.
 * One fixture keeps three tracks for the view, selection and table commands; the other keeps two
 * and puts a recording function in place of the Recycle Bin. Where a command opens a dialog, the
 * answer is prepared first, the command is sent, and settle() runs before the outcome is read,
 * because the outcome comes from callbacks and threads after the command has answered. log.mark()
 * goes before the step whose log lines are looked for.
 */
#include "app/commands/history_commands.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/file_commands.hpp"
#include "app/commands/tests/history_command_fixture.hpp"
#include "app/shell/settings.hpp"
#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app {
namespace {

using platform::FakeWindow;
using testing::recorded_at;

// The selection and the anchor hold keys of several lists side by side, so an id is compared only
// together with its list.
ItemKey history_key(const std::string& id) {
    return ItemKey::of_text(ItemList::HistoryTracks, id);
}

// Two tracks in May 2024 and one in June, so that a month key picks some of them and the year key
// picks them all.
class HistoryViewCommands : public testing::HistoryCommands {
  protected:
    void SetUp() override {
        // The tests rely on this order: ids[0] is 1 May, ids[1] is 2 May and ids[2], the newest,
        // is 3 June.
        ids = keep({recorded_at("2024-05-01T10:30:00Z"), recorded_at("2024-05-02T09:00:00Z"),
                    recorded_at("2024-06-03T08:00:00Z")});
    }
    // Reads the settings file afresh at each call, so a match shows that the value reached the
    // disk and not just the model. The value comes back as JSON text: a stored string keeps its
    // quotes, and a key that is not there gives "(none)".
    std::string saved_setting(std::string_view key) {
        const SettingsStore store = read_settings_file(app.temp() / "settings.json");
        const auto found = store.values.find(key);
        if (found == store.values.end()) return "(none)";
        return core::print_json(found->second, core::JsonLayout::Compact).value_or("?");
    }
    // Turns indexes into ids, each from 0 to 2, into the set of keys the selection is compared
    // with; being a set, it says nothing about order.
    std::set<ItemKey> chosen(std::initializer_list<int> which) {
        std::set<ItemKey> keys;
        for (const int index : which)
            keys.insert(history_key(ids[index]));
        return keys;
    }
    std::vector<std::string> ids;
};

TEST_F(HistoryViewCommands, ViewsFoldsAndOrderAreStoredInTheSettings) {
    // The view names are matched by exact letters. "Table" is not "table", so it stores "byDate"
    // and does not keep the "groups" sent just before it.
    for (const auto& [sent, stored] :
         {std::pair{"groups", "\"groups\""}, std::pair{"Table", "\"byDate\""},
          std::pair{"list", "\"list\""}}) {
        // The doubled braces are one brace each after formatting, so the command gets
        // {"view":"groups"}.
        app.answer("history_view", fmt::format(R"({{"view":"{}"}})", sent));
        EXPECT_EQ(saved_setting("historyView"), stored) << sent;
    }
    // Starting from 2024 and 2024-06 open, the first two calls add 2024-05 and g:none, and the
    // third closes 2024. That leaves three keys, stored in sorted order and not in the order of
    // the calls.
    app.answer("history_toggle", R"({"key":"2024-05"})");
    app.answer("history_toggle", R"({"key":"g:none"})");
    app.answer("history_toggle", R"({"key":"2024"})");
    // Toggled from the folds open by default: the newest year and its newest month.
    EXPECT_EQ(saved_setting("historyOpen"), R"(["2024-05","2024-06","g:none"])");
    app.answer("history_toggle", R"({"key":"2024-05"})");
    EXPECT_EQ(saved_setting("historyOpen"), R"(["2024-06","g:none"])");

    // The first call stores false, so newest first is the order in force until then.
    app.answer("history_order");
    EXPECT_EQ(saved_setting("historyNewestFirst"), "false");
    app.answer("history_order");
    EXPECT_EQ(saved_setting("historyNewestFirst"), "true");
    // Three views, four folds and two orders make nine commands, each pushed and rearmed once, the
    // unknown view included.
    EXPECT_EQ(app.pushes(), 9);
    EXPECT_EQ(app.rearms(), 9);
}

TEST_F(HistoryViewCommands, ChoosingByMonthFoldAndViewAndLettingGo) {
    app.answer("history_month", R"({"key":"2024-05"})");
    EXPECT_EQ(app.model().selection, chosen({0, 1}));
    // The month's first track in held order, the newest.
    EXPECT_EQ(app.model().anchor, history_key(ids[1]));

    // Keys that name nothing change nothing, and are still pushed.
    for (const char* key : {"2023-01", "", "g:nothing", "../2024"}) {
        // "2023-01" is a well-formed month without tracks, and "../2024" contains a year that does
        // exist, so a key has to match as a whole to select anything.
        app.answer("history_month", fmt::format(R"({{"key":"{}"}})", key));
        app.answer("history_show", fmt::format(R"({{"key":"{}"}})", key));
        EXPECT_EQ(app.model().selection, chosen({0, 1})) << key;
    }

    // The year key takes the June track in as well, and the anchor moves from ids[1] to ids[2],
    // now the newest of those chosen.
    app.answer("history_show", R"({"key":"2024"})");
    EXPECT_EQ(app.model().selection, chosen({0, 1, 2}));
    EXPECT_EQ(app.model().anchor, history_key(ids[2]));

    // Deselecting keeps the other lists' items and the anchor.
    app.model().selection.insert(ItemKey::outbox_route(7));
    app.answer("history_deselect");
    EXPECT_EQ(app.model().selection, std::set{ItemKey::outbox_route(7)});
    EXPECT_EQ(app.model().anchor, history_key(ids[2]));

    // In the groups view only tracks that are in a group.
    app.answer("history_select_all");
    // Selecting all replaces the selection: the outbox route that deselecting had left in it is
    // gone.
    EXPECT_EQ(app.model().selection, chosen({0, 1, 2}));
    app.answer("history_view", R"({"view":"groups"})");
    app.answer("history_deselect");
    // No group exists yet, so in this view there is nothing to select, although three tracks are
    // kept.
    app.answer("history_select_all");
    EXPECT_TRUE(app.model().selection.empty());
    app.model().selection = chosen({0});
    app.answer("history_new_group", R"({"name":"Alps"})");
    // The new group took the selected track as its member. Letting go of it first makes sure that
    // what is selected next comes from the group and is not left over.
    app.answer("history_deselect");
    app.answer("history_select_all");
    EXPECT_EQ(app.model().selection, chosen({0}));
}

TEST_F(HistoryViewCommands, TheTableSortColumnAndDirection) {
    // Sends one column and gives back the sort the model holds afterwards, so that each line below
    // builds on the sort left by the line before it.
    const auto sort = [&](const char* column) {
        app.answer("history_sort_table", fmt::format(R"({{"column":"{}"}})", column));
        return std::pair{app.model().table_sort.column, app.model().table_sort.ascending};
    };
    // Sending the same column again turns the direction round. Moving to name starts ascending,
    // while moving to length starts descending, with the longest track on top.
    EXPECT_EQ(sort("start"), std::pair(TableColumn::start, true));
    EXPECT_EQ(sort("start"), std::pair(TableColumn::start, false));
    EXPECT_EQ(sort("name"), std::pair(TableColumn::name, true));
    EXPECT_EQ(sort("length"), std::pair(TableColumn::length, false));
    // Column names are matched by exact letters too. An unknown or empty one keeps both the column
    // and the direction, where an unknown view falls back to a default, but it still counts among
    // the six pushes.
    EXPECT_EQ(sort("Name"), std::pair(TableColumn::length, false));
    EXPECT_EQ(sort(""), std::pair(TableColumn::length, false));
    EXPECT_EQ(app.pushes(), 6);
}

// Figures are read only once both the table view and the history tab are in force. The first
// settle() matters: without it an empty result could mean that a reading thread was still at work.
TEST_F(HistoryViewCommands, TheTableViewOnTheHistoryTabReadsTheMissingFigures) {
    app.answer("history_view", R"({"view":"table"})");
    app.settle();
    EXPECT_TRUE(app.model().table_figures.figures.empty());
    app.answer("set_tab", R"({"tab":"history"})");
    app.settle();
    EXPECT_EQ(app.model().table_figures.figures.size(), 3u);
}

// The journey of the TABLE: a month chosen, sorted oldest first, saved as CSV through the dialog.
TEST_F(HistoryViewCommands, AMonthSortedAndExportedAsCsvThroughTheDialog) {
    // The selection decides which rows are exported, and the first sort by start is ascending, so
    // the file should hold 1 May, then 2 May, and no June.
    app.answer("history_month", R"({"key":"2024-05"})");
    app.answer("history_sort_table", R"({"column":"start"})");
    const std::filesystem::path csv = app.temp() / "out" / "May.csv";
    std::filesystem::create_directories(csv.parent_path());
    // A prepared answer serves one dialog and has to be there before the command that opens it.
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({csv.string()}));
    log.mark();
    // The command answers null at once; whether the file was written is known only after settle().
    EXPECT_EQ(app.answer("history_save_csv"), "null");
    settle();

    const auto dialogs = app.window().dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, platform::DialogKind::save_file);
    EXPECT_EQ(dialogs[0].title, "Save the table as a CSV file");
    ASSERT_EQ(dialogs[0].filters.size(), 1u);
    EXPECT_EQ(dialogs[0].filters[0].name, "CSV files");
    EXPECT_EQ(dialogs[0].filters[0].extensions, std::vector<std::string>{"csv"});
    EXPECT_EQ(dialogs[0].file_name, "Tarnwick tracks.csv");

    const std::string text = read(csv);
    // The file begins with the UTF-8 byte order mark, by which Excel recognises the encoding, and
    // the column names follow it directly.
    ASSERT_TRUE(
        text.starts_with("\xEF\xBB\xBF"
                         "Name,Points,Start,End,"))
        << text;
    // The line break in front ties the match to the start of a row. The name is in quotes because
    // it contains a comma, and it is the track's start time, not the "Walk" in its GPX text.
    const std::size_t first = text.find("\r\n\"Wed 1 May 2024, 10:30\",10,2024-05-01 10:30,");
    const std::size_t second = text.find("\r\n\"Thu 2 May 2024, 09:00\",10,2024-05-02 09:00,");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    // This holds only together with the two checks above: npos is the largest value, so a missing
    // second row would also compare as later.
    EXPECT_LT(first, second);
    EXPECT_EQ(text.find("2024-06"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n"));
    // The two escapes are Unicode isolate marks around the file name, which keep a name in a
    // right-to-left script from reordering the sentence.
    EXPECT_EQ(notice(), "Saved 2 tracks as \u2068May.csv\u2069.");
    // The notice shows just the file name, while the path it offers for copying is the full one.
    EXPECT_EQ(app.model().notice->copy_path, csv.string());
    EXPECT_NE(
        log.text().find(fmt::format("history: saved the table (2 tracks) as {}", csv.string())),
        std::string::npos);

    // Cancelled: nothing more.
    const std::string notice_before = notice();
    // The one prepared answer was used up by the first dialog, so this dialog comes back without a
    // path.
    app.answer("history_save_csv");
    settle();
    EXPECT_EQ(notice(), notice_before);
}

TEST_F(HistoryViewCommands, CopyingTheTableAnswersItsText) {
    app.model().selection = chosen({2});
    // The answer is a JSON string, so its tabs and line breaks arrive as the two-character escapes
    // \t and \n, which the raw strings below spell out.
    const std::string answer = app.answer("history_copy_table");
    EXPECT_TRUE(answer.starts_with(R"("Name\tPoints\tStart)")) << answer;
    // Columns are parted by tabs here, so the comma in the name needs no quotes as it does in the
    // CSV.
    EXPECT_NE(answer.find(R"(\nMon 3 Jun 2024, 08:00\t10\t)"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(R"(\n")"), std::string::npos) << "no line break at the end";
    EXPECT_EQ(notice(), "Copied 1 track as a table: paste it into Excel.");
}

// A failed write of a file the user chose leaves the file that was there whole: a full disk.
class FullDisk {
  public:
    // The order matters: the earlier file is written while there is still room, and then the
    // filler takes the rest. Writing stops at the first block that fails, or after 64 blocks of 64
    // KiB, which is 4 MiB, so the file system has to be smaller than that to end up full.
    explicit FullDisk(const std::filesystem::path& at, const std::string& earlier_file)
        : tmpfs_(at) {
        // Without a mount the folder would be an ordinary one, so nothing is written and ready()
        // tells the test to skip.
        if (!tmpfs_.mounted()) return;
        // The unnamed stream is closed at the end of this statement, so its text is written out
        // before the filler starts.
        std::ofstream(at / earlier_file) << "earlier";
        std::ofstream filler(at / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    // To be asked before the disk is used, since mounting is not possible on every machine.
    bool ready() const { return tmpfs_.mounted(); }

  private:
    core::gpx_testing::SmallTmpfs tmpfs_;
};

TEST_F(HistoryViewCommands, TheCsvOnAFullDiskKeepsTheEarlierFile) {
    const std::filesystem::path disk = app.temp() / "disk";
    // A local of the test, so it is destroyed before the fixture's app, whose temporary folder
    // holds the mount point.
    const FullDisk full(disk, "tracks.csv");
    if (!full.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({(disk / "tracks.csv").string()}));
    log.mark();
    // Nothing is selected, and the command still goes as far as the dialog and the write.
    app.answer("history_save_csv");
    settle();
    EXPECT_EQ(read(disk / "tracks.csv"), "earlier");
    EXPECT_TRUE(notice().starts_with("The table could not be saved: ")) << notice();
    EXPECT_TRUE(notice_is_error());
    EXPECT_NE(log.text().find("history: could not save the table as "), std::string::npos);
    // The exact list of names also shows that the failed write left no partial file beside the
    // earlier one.
    EXPECT_EQ(names_in(disk), (std::vector<std::string>{"filler", "tracks.csv"}));
}

TEST_F(HistoryViewCommands, AddingChosenFilesAndLeavingOutWhatIsNoFileHere) {
    const std::filesystem::path walk = core::gpx_testing::write_file(
        app.temp() / "in" / "walk.gpx", recorded_at("2024-07-01T07:00:00Z"));
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({walk.string()}));
    EXPECT_EQ(app.answer("history_add"), "null");
    settle();
    ASSERT_EQ(app.window().dialogs().size(), 1u);
    EXPECT_EQ(app.window().dialogs()[0].kind, platform::DialogKind::open_files);
    EXPECT_TRUE(app.window().dialogs()[0].several);
    // Three tracks from SetUp and the one just added.
    EXPECT_EQ(app.model().history.index.entries.size(), 4u);

    log.mark();
    app.window().prepare_dialog_answer(FakeWindow::chosen_url("https://example.com/walk.gpx"));
    // The first of these two calls gets the web address, which is logged and left out. The second
    // finds no prepared answer and counts as cancelled. Neither changes the four entries.
    app.answer("history_add");
    app.answer("history_add");
    settle();
    EXPECT_EQ(app.model().history.index.entries.size(), 4u);
    EXPECT_NE(log.text().find("adding tracks to the history: https://example.com/walk.gpx is not "
                              "a file on this computer"),
              std::string::npos)
        << log.text();
}

// Two tracks, the fewest that tell saving one, which asks for a file, from saving several, which
// asks for a folder.
class HistoryFileCommands : public testing::HistoryCommands {
  protected:
    void SetUp() override {
        ids = keep({recorded_at("2024-05-01T10:30:00Z"), recorded_at("2024-05-02T09:00:00Z")});
        // Takes the place of the Recycle Bin: it notes the name, deletes the file so that it
        // really leaves the history folder, and reports success with the empty result.
        app.model().recycle_bin =
            [this](const std::filesystem::path& path) -> std::expected<void, std::string> {
            binned.push_back(path.filename().string());
            std::filesystem::remove(path);
            return {};
        };
    }
    std::vector<std::string> ids;
    // File names without their folder, in the order in which they were handed to the bin.
    std::vector<std::string> binned;
};

TEST_F(HistoryFileCommands, RemovingTracksToTheBin) {
    // Looked up before the removal, because file_of() goes through the index and gives an empty
    // text once the entry is gone.
    const std::string file = file_of(ids[0]);
    app.model().selection = {history_key(ids[0]), history_key(ids[1])};
    log.mark();
    // The repeated id is moved once and the unknown one not at all, so three ids sent bring one
    // file to the bin.
    app.answer("history_remove", fmt::format(R"({{"ids":["{}","{}","nothing"]}})", ids[0], ids[0]));
    EXPECT_EQ(binned, std::vector<std::string>{file});
    EXPECT_EQ(app.model().history.index.entries.size(), 1u);
    // Only the removed track leaves the selection; a key left behind would name a track that no
    // longer exists.
    EXPECT_EQ(app.model().selection, std::set{history_key(ids[1])});
    EXPECT_NE(log.text().find("history: moved 1 tracks to the Recycle Bin"), std::string::npos);
    EXPECT_EQ(notice(), "Wed 1 May 2024, 10:30 is in the Recycle Bin.");
    // Fewer moved than asked: it stays until closed.
    EXPECT_TRUE(notice_is_error());

    // Everything asked for was moved this time, so the notice is an ordinary one.
    app.answer("history_remove", fmt::format(R"({{"ids":["{}"]}})", ids[1]));
    EXPECT_EQ(notice(), "Thu 2 May 2024, 09:00 is in the Recycle Bin.");
    EXPECT_FALSE(notice_is_error());
    EXPECT_EQ(app.pushes(), 2);
}

TEST_F(HistoryFileCommands, SavingOneTrackThroughTheSaveDialog) {
    const std::filesystem::path target = app.temp() / "out" / "mine.gpx";
    // A file is already at the target, so the save has to replace it and not just create it.
    core::gpx_testing::write_file(target, "earlier");
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({target.string()}));
    // The same id twice is one track.
    app.answer("history_save", fmt::format(R"({{"ids":["{}","{}"]}})", ids[0], ids[0]));
    settle();
    const auto dialogs = app.window().dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, platform::DialogKind::save_file);
    EXPECT_EQ(dialogs[0].title, "Save as GPX");
    // The title has 10:30, but Windows allows no colon in a file name, so the proposed name has an
    // underscore there.
    EXPECT_EQ(dialogs[0].file_name, "Wed 1 May 2024, 10_30.gpx");
    ASSERT_EQ(dialogs[0].filters.size(), 1u);
    EXPECT_EQ(dialogs[0].filters[0].name, "GPX files");

    // The track's file unchanged, in place of the file there; the outcome on the HISTORY list.
    EXPECT_EQ(read(target), read(history_folder() / file_of(ids[0])));
    const auto& outcome = app.model().gpx_save.outcome;
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->place, GpxSavePlace::history);
    // A title marks success: the outcomes of the failing saves below have none.
    EXPECT_TRUE(outcome->title);
    EXPECT_EQ(outcome->saved, std::vector{target});

    // No track named: no dialog.
    app.answer("history_save", R"({"ids":["nothing"]})");
    app.answer("history_save", R"({"ids":[]})");
    // Settled before counting, so that a dialog opened late would be seen; the one counted is from
    // the first save.
    settle();
    EXPECT_EQ(app.window().dialogs().size(), 1u);
}

// The `save` button of a history row is `history_save` of that one track.
TEST_F(HistoryFileCommands, SaveOfAHistoryTrackIsHistorySaveOfIt) {
    // `save` is one of the file commands, so their dialogs are connected to the fake window before
    // it is sent.
    connect_file_dialogs(app.app(), app.window_handle());
    const std::filesystem::path target = app.temp() / "row.gpx";
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({target.string()}));
    app.answer("save", fmt::format(R"({{"kind":"history","id":"{}"}})", ids[1]));
    settle();
    const auto dialogs = app.window().dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save as GPX");
    EXPECT_EQ(read(target), read(history_folder() / file_of(ids[1])));
}

TEST_F(HistoryFileCommands, OneTrackOnAFullDiskKeepsTheEarlierFile) {
    const std::filesystem::path disk = app.temp() / "disk";
    const FullDisk full(disk, "mine.gpx");
    if (!full.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({(disk / "mine.gpx").string()}));
    app.answer("history_save", fmt::format(R"({{"ids":["{}"]}})", ids[0]));
    settle();
    EXPECT_EQ(read(disk / "mine.gpx"), "earlier");
    EXPECT_EQ(names_in(disk), (std::vector<std::string>{"filler", "mine.gpx"}));
    const auto& outcome = app.model().gpx_save.outcome;
    ASSERT_TRUE(outcome);
    // A failed save still leaves an outcome to show, but one with no title and no saved path.
    EXPECT_FALSE(outcome->title);
    EXPECT_TRUE(outcome->saved.empty());
}

TEST_F(HistoryFileCommands, OneTrackWhoseFileIsGoneIsAFailureOnTheHistoryList) {
    // Only the file goes. The index entry stays, so the id still names a track and the failure
    // comes from reading it.
    std::filesystem::remove(history_folder() / file_of(ids[0]));
    app.window().prepare_dialog_answer(
        FakeWindow::chosen_paths({(app.temp() / "mine.gpx").string()}));
    log.mark();
    app.answer("history_save", fmt::format(R"({{"ids":["{}"]}})", ids[0]));
    settle();
    // The target is not created when its source cannot be read, so no empty file is left where the
    // user chose.
    EXPECT_FALSE(std::filesystem::exists(app.temp() / "mine.gpx"));
    ASSERT_TRUE(app.model().gpx_save.outcome);
    EXPECT_FALSE(app.model().gpx_save.outcome->title);
    EXPECT_NE(app.model().gpx_save.outcome->text.find("Wed 1 May 2024, 10:30 could not be read"),
              std::string::npos)
        << app.model().gpx_save.outcome->text;
    EXPECT_NE(log.text().find(
                  "saving as GPX: Wed 1 May 2024, 10:30 could not be read from the history: "),
              std::string::npos);
}

TEST_F(HistoryFileCommands, SeveralTracksAreCopiedIntoTheFolderBesideFilesThere) {
    const std::filesystem::path folder = app.temp() / "Trips";
    const std::string newest = file_of(ids[1]);
    // The newest track's name is already taken in the folder, which forces its copy to use another
    // one.
    core::gpx_testing::write_file(folder / newest, "earlier");
    // Gives the folder dialog a known place to start in, checked below as start_folder.
    app.app()->item_seams.downloads_folder = [&] { return app.temp().path(); };
    // With the slash at the end, the last part of the path is empty; the notice must still call
    // the folder Trips.
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({folder.string() + "/"}));
    log.mark();
    app.answer("history_save", fmt::format(R"({{"ids":["{}","{}"]}})", ids[0], ids[1]));
    settle();
    const auto dialogs = app.window().dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, platform::DialogKind::choose_folder);
    EXPECT_EQ(dialogs[0].title, "Choose a folder for the 2 tracks");
    EXPECT_EQ(dialogs[0].start_folder, app.temp().path());

    const std::string stem = std::filesystem::path(newest).stem().string();
    // Sorted by bytes: 1 May comes before 2 May, and the numbered copy before the plain name,
    // because a space sorts before a dot.
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{file_of(ids[0]), stem + " 2.gpx", newest}));
    EXPECT_EQ(read(folder / newest), "earlier");
    EXPECT_EQ(read(folder / (stem + " 2.gpx")), read(history_folder() / newest));
    EXPECT_EQ(notice(), "Saved 2 tracks in Trips.");
    EXPECT_NE(log.text().find("history: saved 2 tracks to "), std::string::npos);
    // The newest track's copy is shown; this test's window has no file manager.
    EXPECT_NE(log.text().find(fmt::format("could not show {} in Explorer",
                                          (folder / (stem + " 2.gpx")).string())),
              std::string::npos)
        << log.text();

    // A track whose file is gone stops the copying with an error notice.
    std::filesystem::remove(history_folder() / file_of(ids[0]));
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({folder.string()}));
    app.answer("history_save", fmt::format(R"({{"ids":["{}","{}"]}})", ids[0], ids[1]));
    settle();
    // The failure is told by the file's name, not by the track's date title as in the saving of a
    // single track.
    EXPECT_TRUE(
        notice().starts_with(fmt::format("Could not save \u2068{}\u2069: ", file_of(ids[0]))))
        << notice();
    EXPECT_TRUE(notice_is_error());
}

TEST_F(HistoryFileCommands, ACopyWhoseNameIsTakenKeepsItsNameAndFitsTheFolder) {
    const std::filesystem::path folder = app.temp() / "Trips";
    std::string long_stem;
    // Each of these characters takes four bytes in UTF-8, so the stem is 244 bytes here and 245
    // with the x.
    for (int i = 0; i < 61; ++i)
        long_stem += "\U0001F600";
    long_stem += "x";  // with ".gpx", 249 bytes
    // The first name has a second dot and its ending in capitals, the second is close to the
    // longest name a folder takes.
    const std::vector<std::string> files = {"Tour.v2.GPX", long_stem + ".gpx"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        core::HistoryEntry& entry = app.model().history.index.entries[i];
        // The file is renamed while the entry still holds its old name, and the entry follows,
        // since saving finds the file through the entry.
        std::filesystem::rename(history_folder() / entry.file, history_folder() / files[i]);
        entry.file = files[i];
        core::gpx_testing::write_file(folder / files[i], "earlier");
    }
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({folder.string()}));
    app.answer("history_save", fmt::format(R"({{"ids":["{}","{}"]}})", ids[0], ids[1]));
    settle();
    EXPECT_EQ(notice(), "Saved 2 tracks in Trips.");
    // With " 2" added the full name would have 251 bytes. The stem is cut to 240 instead, which is
    // 60 whole characters, so none is split, and with " 2.gpx" the name has 246.
    const std::string long_copy = long_stem.substr(0, 240) + " 2.gpx";
    // The capital ending is not taken off as an extension, so " 2.gpx" follows the whole first
    // name.
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{files[0], "Tour.v2.GPX 2.gpx", long_copy, files[1]}));
    EXPECT_EQ(read(folder / long_copy), read(history_folder() / files[1]));
}

TEST_F(HistoryFileCommands, AnIndexNameOutsideTheFolderIsNeverRead) {
    core::gpx_testing::write_file(app.temp() / "secret.gpx", "secret");
    for (core::HistoryEntry& entry : app.model().history.index.entries)
        entry.file = "../secret.gpx";
    log.mark();
    app.answer("history_save", fmt::format(R"({{"ids":["{}","{}"]}})", ids[0], ids[1]));
    settle();
    // The names are refused before any folder is asked for.
    EXPECT_TRUE(app.window().dialogs().empty());
    EXPECT_NE(log.text().find("../secret.gpx is not a track file of the history folder"),
              std::string::npos);
}

// The groups journey: made, renamed, a track taken out, deleted.
TEST_F(HistoryFileCommands, AGroupMadeRenamedEmptiedAndDeleted) {
    app.model().selection = {history_key(ids[0]), history_key(ids[1])};
    log.mark();
    // The spaces around the name are dropped, and the selected tracks become the members.
    app.answer("history_new_group", R"({"name":"  Alps  "})");
    ASSERT_TRUE(app.model().history.index.groups);
    ASSERT_EQ(app.model().history.index.groups->size(), 1u);
    const core::HistoryGroup& group = app.model().history.index.groups->front();
    // A copy, because `group` refers into the model's list, which the commands below change and
    // finally empty.
    const std::string group_id = group.id;
    EXPECT_EQ(group.name, "Alps");
    EXPECT_EQ(group.members.size(), 2u);
    EXPECT_EQ(notice(), "Added 2 tracks to \u2068Alps\u2069.");
    EXPECT_NE(log.text().find("history: added 2 tracks to a group (1 groups)"), std::string::npos);

    // The same name in other letters takes that group.
    app.answer("history_new_group", R"({"name":"alps"})");
    // Letter case does not count when names are compared, so no second group appears.
    EXPECT_EQ(app.model().history.index.groups->size(), 1u);

    const auto rename = [&](const std::string& id, const std::string& name) {
        return app.answer("history_rename_group",
                          fmt::format(R"({{"id":"{}","name":"{}"}})", id, name));
    };
    // A name of nothing but spaces is empty once trimmed and is refused, as is an unknown id; the
    // answer tells the page whether the name was taken.
    EXPECT_EQ(rename(group_id, "   "), "false");
    EXPECT_EQ(rename("nothing", "Dolomites"), "false");
    EXPECT_EQ(rename(group_id, "Dolomites"), "true");
    EXPECT_EQ(app.model().history.index.groups->front().name, "Dolomites");

    app.answer("history_take_out", fmt::format(R"({{"group":"{}","id":"{}"}})", group_id, ids[0]));
    EXPECT_EQ(app.model().history.index.groups->front().members, std::vector{ids[1]});
    EXPECT_EQ(notice(),
              "Wed 1 May 2024, 10:30 is out of \u2068Dolomites\u2069; it is still in the history.");

    app.answer("history_delete_group", fmt::format(R"({{"id":"{}"}})", group_id));
    // The list of groups is still there but empty, which is not the same as having no list; the
    // file below keeps that difference.
    EXPECT_TRUE(app.model().history.index.groups->empty());
    EXPECT_EQ(app.model().history.index.entries.size(), 2u);
    EXPECT_EQ(notice(),
              "Deleted the group \u2068Dolomites\u2069. Its tracks are still in the history.");
    // One track, because the other was taken out before the group was deleted.
    EXPECT_NE(log.text().find("history: deleted a group of 1 tracks"), std::string::npos);

    // Saved as a fresh load reads it.
    const core::Index saved = core::load_history_index(history_folder()).first;
    ASSERT_TRUE(saved.groups);
    EXPECT_TRUE(saved.groups->empty());

    // Unknown groups change nothing and are still pushed.
    const int pushes = app.pushes();
    app.answer("history_add_to_group", R"({"id":"nothing"})");
    app.answer("history_take_out", R"({"group":"nothing","id":"x"})");
    app.answer("history_delete_group", R"({"id":"nothing"})");
    EXPECT_EQ(app.pushes(), pushes + 3);
}

TEST_F(HistoryFileCommands, AHistoryThatCannotBeSavedIsToldOnceAndWhenItSavesAgain) {
    app.model().selection = {history_key(ids[0])};
    // Writes keep failing at this step until the setting is cleared further down, so the new group
    // and the first rename both go unsaved.
    core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
    app.answer("history_new_group", R"({"name":"Alps"})");
    EXPECT_EQ(notice(), "The history could not be saved in " + history_folder().string() + " (" +
                            std::make_error_code(std::errc::io_error).message() +
                            "). Changes to it are lost when Tarnwick closes unless a later save "
                            "works.");
    EXPECT_TRUE(notice_is_error());
    // The group is in the model although it could not be saved: a failed save does not undo the
    // change.
    const std::string group_id = app.model().history.index.groups->front().id;
    const auto rename = [&](const std::string& name) {
        return app.answer("history_rename_group",
                          fmt::format(R"({{"id":"{}","name":"{}"}})", group_id, name));
    };
    // Cleared so that a second notice about the same failure would show; "-" below means that none
    // came.
    app.model().notice.reset();
    EXPECT_EQ(rename("Dolomites"), "true");
    EXPECT_EQ(notice(), "-");

    core::detail::fail_atomic_writes_at(std::nullopt);
    // The first save that works brings the good news, and it writes the whole index, so the member
    // added while saving failed is in the file too.
    EXPECT_EQ(rename("Julian Alps"), "true");
    EXPECT_EQ(notice(), "The history is saved again in " + history_folder().string() + ".");
    EXPECT_FALSE(notice_is_error());
    const core::Index saved = core::load_history_index(history_folder()).first;
    ASSERT_TRUE(saved.groups);
    EXPECT_EQ(saved.groups->front().members, std::vector{ids[0]});
}

// Texts from a page gone wrong: never a crash, never a file outside the history folder.
TEST_F(HistoryFileCommands, HostileTextsChangeNothingOutsideTheirPlace) {
    app.model().selection = {history_key(ids[0])};
    // The doubled backslashes leave JSON escapes in the text, so the command's JSON reader is what
    // turns them into control characters, a zero among them.
    const std::vector<std::string> hostile = {"..", "../../escape", "a/b", "\\u0001\\u0000\\n",
                                              std::string(10000, 'x')};
    std::vector<std::string> before = names_in(app.temp().path());
    // The view and fold commands write the settings file, so it is left out of the comparison on
    // both sides.
    std::erase(before, "settings.json");
    const std::vector<std::string> history_before = names_in(history_folder());
    for (const std::string& text : hostile) {
        const std::string quoted = fmt::format("\"{}\"", text);
        for (const char* command :
             {"history_view", "history_toggle", "history_show", "history_month",
              "history_sort_table", "history_new_group", "history_add_to_group",
              "history_delete_group", "gpx_save_ask"}) {
            // Every command gets every key, whether it reads that key or not: five texts, nine
            // commands and six keys make 270 calls, whose answers are not looked at.
            for (const char* key : {"view", "key", "column", "name", "id", "place"}) {
                app.invoke(command, fmt::format(R"({{"{}":{}}})", key, quoted));
            }
        }
        app.answer("history_take_out", fmt::format(R"({{"group":{},"id":{}}})", quoted, quoted));
        app.answer("history_remove", fmt::format(R"({{"ids":[{}]}})", quoted));
        app.answer("history_save", fmt::format(R"({{"ids":[{}]}})", quoted));
    }
    // Work still under way could open a dialog or write a file after the checks, so it has to end
    // first.
    settle();
    EXPECT_TRUE(binned.empty());
    EXPECT_TRUE(app.window().dialogs().empty());
    // Each group name is cut to 80 characters and kept inside history.json.
    for (const core::HistoryGroup& group : *app.model().history.index.groups)
        EXPECT_LE(group.name.size(), 80u) << group.name;
    std::vector<std::string> after = names_in(app.temp().path());
    std::erase(after, "settings.json");
    EXPECT_EQ(after, before);
    std::vector<std::string> history_after = names_in(history_folder());
    // Making groups saves the index, so history.json and the sibling used in writing it may
    // differ; the track files may not.
    std::erase(history_after, "history.json");
    std::erase(history_after, core::part_sibling("history.json").string());
    std::vector<std::string> expected = history_before;
    std::erase(expected, "history.json");
    EXPECT_EQ(history_after, expected);
}

}  // namespace
}  // namespace tarnwick::app
