/*
 * Checks the history's table from its sorting to its export: the order of the rows, the text for
 * the clipboard and for CSV, and the saving of the file through a dialog. Most tests start from
 * the four tracks of table_history, whose expected orders and cells are worked out by hand, so
 * changing one of its numbers changes many expectations. The CSV is also read back by Python's csv
 * module as an independent judge. The save tests use SaveFixture, which holds on to the dialog's
 * callback so that a test can answer it when and as often as it likes.
 */
#include "app/history/table.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/table_export.hpp"
#include "app/history/tests/history_test_support.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/store_file.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

using testing::at;
using testing::history_entry;

// "Now" lies in 2025, so names of that year's tracks show no year, while a track of December 2024
// shows its own.
const LocalClock clock_of_june{at("2025-06-01T00:00:00Z"), core::TimeZone::fixed_offset(0)};

using testing::ids;

// Leaves the start and end times unset; a caller that wants them in the table fills them in
// afterwards.
core::TrackStats figures(std::uint64_t points, std::optional<double> duration,
                         std::optional<double> moving, double km, std::optional<double> ascent,
                         std::optional<double> descent, std::optional<double> area) {
    core::TrackStats stats;
    stats.point_count = points;
    stats.duration_seconds = duration;
    stats.moving_seconds = moving;
    stats.length_km = km;
    stats.ascent_m = ascent;
    stats.descent_m = descent;
    stats.area_km2 = area;
    return stats;
}

// Four tracks with ties and missing figures; C has none cached and shows what the history keeps.
AppModel table_history() {
    AppModel model;
    // Newest first, which is the history order that ties fall back to. A and D tie in time, moving
    // time, length and ascent; A and B tie in points.
    model.history.index.entries = {
        history_entry("A", "2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z", 20, 10),
        history_entry("B", "2025-05-03T09:00:00Z", "2025-05-03T09:30:00Z", 5, 10),
        history_entry("C", "2025-05-02T09:00:00Z", "2025-05-02T09:40:00Z", 8, 30),
        history_entry("D", "2025-05-01T09:00:00Z", "2025-05-01T10:00:00Z", 20, 5),
    };
    auto& cache = model.table_figures.figures;
    cache["A"] = figures(10, 3600, 3000, 20, 100, 90, std::nullopt);
    cache["B"] = figures(10, 1800, std::nullopt, 5, std::nullopt, std::nullopt, 1.5);
    cache["D"] = figures(5, 3600, 3000, 20, 100, 10, 0.5);
    // The table takes the start and end from the cached figures where there are some, so they are
    // given the entry's times. C isn't in the cache and is passed over.
    for (auto& entry : model.history.index.entries) {
        if (auto found = cache.find(entry.id); found != cache.end()) {
            found->second.start_time = entry.start;
            found->second.end_time = entry.end;
        }
    }
    return model;
}

// Descending is not ascending read backwards: tracks that tie keep the history order both ways.
// For the moving time B and C have none and A and D have 3000 s, which gives BCAD, then ADBC.
// Missing numbers count as lowest, so they come first ascending and last descending. C still has a
// speed, 8 km in 40 minutes or 12 km/h, from what the history keeps.
TEST(HistoryTable, EveryColumnSortsBothWaysWithTiesInHistoryOrder) {
    AppModel model = table_history();
    // Ascending, then descending, by the hand-worked figures above.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"name", "CABD", "DBAC"},  // Fri, Mon, Sat, Thu: by the text, not by time
        {"points", "DABC", "CABD"},      {"start", "DCBA", "ABCD"},   {"end", "DCBA", "ABCD"},
        {"time", "BCAD", "ADCB"},        {"moving", "BCAD", "ADBC"},  {"length", "BCAD", "ADCB"},
        {"ascent", "BCAD", "ADBC"},      {"descent", "BCDA", "ADBC"}, {"speed", "BCAD", "ADCB"},
        {"movingSpeed", "BCAD", "ADBC"}, {"area", "ACDB", "BDAC"},
    };
    for (const auto& [word, ascending, descending] : cases) {
        const TableColumn column = *parse_history_table_column(word);
        model.table_sort = {column, true};
        EXPECT_EQ(ids(sort_history_for_table(model, clock_of_june)), ascending) << word;
        model.table_sort = {column, false};
        EXPECT_EQ(ids(sort_history_for_table(model, clock_of_june)), descending) << word;
    }
    // The sort hands back pointers in a new order and must leave the history's own entries where
    // they are.
    EXPECT_EQ(model.history.index.entries.front().id, "A");
}

TEST(HistoryTable, ClickingColumnsChoosesTheOrder) {
    AppModel model = table_history();
    EXPECT_EQ(model.table_sort, (HistoryTableSort{TableColumn::start, false}));
    // A newly chosen column of numbers starts with the largest first, while the name starts
    // ascending; choosing the same column again turns the order round.
    sort_history_table_by(model, "length");
    EXPECT_EQ(model.table_sort, (HistoryTableSort{TableColumn::length, false}));
    sort_history_table_by(model, "length");
    EXPECT_EQ(model.table_sort, (HistoryTableSort{TableColumn::length, true}));
    sort_history_table_by(model, "name");
    EXPECT_EQ(model.table_sort, (HistoryTableSort{TableColumn::name, true}));
    // Column words are matched exactly, capitals included, and an unknown or empty word leaves the
    // order as it is.
    sort_history_table_by(model, "Name");
    sort_history_table_by(model, "");
    EXPECT_EQ(model.table_sort, (HistoryTableSort{TableColumn::name, true}));
    set_history_view(model, "table");
    sort_history_table_by(model, "points");
    // The view's order follows the table's sort once the table is shown: 30 points first, then the
    // tie of A and B at 10, then D with 5.
    EXPECT_EQ(ids(list_history_in_view_order(model, clock_of_june)), "CABD");
}

// The last argument is true for ascending. Plain < on doubles can't order a NaN and sees -0.0 and
// 0.0 as equal, so the keys need a total order to give the same result each time. Texts compare by
// character code, which puts "B" before "a" and a prefix before the longer text. Two missing
// numbers must compare equal, or ties would lose their history order.
TEST(HistoryTable, SortKeysCompareByTotalOrderWithMissingNumbersLowest) {
    const auto key = [](std::optional<double> number) { return HistorySortKey{number, {}}; };
    EXPECT_TRUE(compare_history_sort_keys(key(-0.0), key(0.0), true) < 0);
    EXPECT_TRUE(compare_history_sort_keys(key(-0.0), key(0.0), false) > 0);
    EXPECT_TRUE(compare_history_sort_keys(key(std::nullopt), key(-1e300), true) < 0);
    EXPECT_TRUE(compare_history_sort_keys(key(std::nullopt), key(-1e300), false) > 0);
    EXPECT_TRUE(compare_history_sort_keys(key(std::nan("")), key(1e300), true) > 0);
    EXPECT_TRUE(compare_history_sort_keys({std::nullopt, "ab"}, {std::nullopt, "abc"}, true) < 0);
    EXPECT_TRUE(compare_history_sort_keys({std::nullopt, "B"}, {std::nullopt, "a"}, true) < 0);
    EXPECT_TRUE(compare_history_sort_keys(key(std::nullopt), key(std::nullopt), false) == 0);
}

TEST(HistoryTable, ClipboardTextIsTabSeparatedWithoutQuotes) {
    AppModel model = table_history();
    // Selected as C, then A, but the rows come in the table's order, the latest start first.
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "C"),
                       ItemKey::of_text(ItemList::HistoryTracks, "A")};
    // The clipboard text has no line end after its last row. The row of C ends in two tabs because
    // its last two cells, moving speed and area, are empty; the comma in a name needs no quotes
    // here.
    const auto [text, tracks] = build_history_table_text(model, false, clock_of_june);
    EXPECT_EQ(tracks, 2u);
    EXPECT_EQ(
        text,
        "Name\tPoints\tStart\tEnd\tTime (h:mm)\tMoving time (h:mm)\tLength (km)\tAscent "
        "(m)\tDescent (m)\tSpeed (km/h)\tMoving speed (km/h)\tArea (sq km)\n"
        "Mon 5 May, 09:00\t10\t2025-05-05 09:00\t2025-05-05 10:00\t1:00\t0:50\t20.00\t100\t"
        "90\t20.0\t24.0\t\n"
        "Fri 2 May, 09:00\t30\t2025-05-02 09:00\t2025-05-02 09:40\t0:40\t\t8.00\t\t\t12.0\t\t");

    AppModel empty;
    // With no tracks the header is still written, and CSV ends each row, the last one too, with CR
    // LF.
    const auto [csv, none] = build_history_table_text(empty, true, clock_of_june);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(csv,
              "Name,Points,Start,End,Time (h:mm),Moving time (h:mm),Length (km),Ascent (m),"
              "Descent (m),Speed (km/h),Moving speed (km/h),Area (sq km)\r\n");
}

TEST(HistoryTable, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
    EXPECT_EQ(quote_csv_field(true, "Sat 3 May, 10:32"), "\"Sat 3 May, 10:32\"");
    EXPECT_EQ(quote_csv_field(true, "say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(quote_csv_field(true, "two\nlines"), "\"two\nlines\"");
    // A lone CR doesn't bring on quotes; a comma, a quote or a line feed does.
    EXPECT_EQ(quote_csv_field(true, "cr\ronly"), "cr\ronly");
    EXPECT_EQ(quote_csv_field(false, "a, \"b\"\tc\n"), "a, \"b\"\tc\n");
}

// The CSV as Python's csv module reads it, one line of cells joined by "|" a row.
std::string read_with_python_csv(const std::filesystem::path& path) {
    // The script stands in double quotes for the shell, so it may use only single quotes itself,
    // and the path stands in single quotes and must contain none. As the whole goes through
    // fmt::format, a brace in the script would have to be doubled. The file must start with the
    // UTF-8 mark, which utf-8-sig then strips, and newline='' hands the line ends to the csv
    // module unchanged.
    const std::string command = fmt::format(
        "python3 -c \"import csv,sys; raw=open(sys.argv[1],'rb').read(); "
        "assert raw.startswith(b'\\xef\\xbb\\xbf'); "
        "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline=''))); "
        "print('\\n'.join('|'.join(r) for r in rows))\" '{}'",
        path.string());
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // A failed assert in the script ends Python with an error, and the prefix then makes the
    // caller's comparison fail with a readable text.
    return ::pclose(pipe) == 0 ? out : "python failed: " + out;
}

TEST(HistoryTable, CsvReadsBackInPythonWithDecimalsRoundedTiesToEven) {
    if (std::system("python3 -c 'import csv' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    device::testing::TempFolder temp;
    AppModel model = table_history();
    // Exact binary values: 0.125 and 2.5 are ties, 1.005 lies just below its half.
    model.history.index.entries.push_back(
        history_entry("E", "2024-12-17T08:05:00Z", "2024-12-17T08:05:30Z", 0.125, 7));
    // Expected cells: 0.125 km gives 0.12, 2.5 m gives 2 and 3.5 m gives 4, each tie going to the
    // even digit, and 1.005 gives 1.00. Half a minute counts as 0:01 but 29.9 s as 0:00. The
    // speeds are 15.0 km/h over 30 s and about 15.05 over 29.9 s, shown as 15.1.
    auto stats = figures(7, 30, 29.9, 0.125, 2.5, 3.5, 1.005);
    // The end time stays unset, so the End cell is empty even though the history's entry has one:
    // cached figures are not filled up from the history.
    stats.start_time = at("2024-12-17T08:05:00Z");
    model.table_figures.figures["E"] = stats;
    const auto [text, tracks] = build_history_table_text(model, true, clock_of_june);
    EXPECT_EQ(tracks, 5u);
    ASSERT_TRUE(text.ends_with("\r\n"));
    const auto path = temp.path() / std::string(table_csv_file_name);
    ASSERT_TRUE(write_table_csv(path, text));
    EXPECT_EQ(read_with_python_csv(path),
              "Name|Points|Start|End|Time (h:mm)|Moving time (h:mm)|Length (km)|Ascent (m)|"
              "Descent (m)|Speed (km/h)|Moving speed (km/h)|Area (sq km)\n"
              "Mon 5 May, 09:00|10|2025-05-05 09:00|2025-05-05 10:00|1:00|0:50|20.00|100|90|20.0|"
              "24.0|\n"
              "Sat 3 May, 09:00|10|2025-05-03 09:00|2025-05-03 09:30|0:30||5.00|||10.0||1.50\n"
              "Fri 2 May, 09:00|30|2025-05-02 09:00|2025-05-02 09:40|0:40||8.00|||12.0||\n"
              "Thu 1 May, 09:00|5|2025-05-01 09:00|2025-05-01 10:00|1:00|0:50|20.00|100|10|20.0|"
              "24.0|0.50\n"
              "Tue 17 Dec 2024, 08:05|7|2024-12-17 08:05||0:01|0:00|0.12|2|4|15.0|15.1|1.00\n");
}

TEST(HistoryTable, CopyingSaysHowManyTracks) {
    testing::LogSinceMark log;
    AppModel model = table_history();
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "B")};
    const std::string text = copy_history_table(model, clock_of_june);
    // The header and one row, with a single line feed between them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text, "Copied 1 track as a table: paste it into Excel.");
    EXPECT_FALSE(model.notice->is_error);
    EXPECT_NE(log.text().find("history: copied the table (1 tracks)"), std::string::npos);
    // Without a selection the whole table is copied.
    model.selection.clear();
    copy_history_table(model, clock_of_june);
    EXPECT_EQ(model.notice->text, "Copied 4 tracks as a table: paste it into Excel.");
}

struct SaveFixture {
    device::testing::TempFolder temp;
    std::shared_ptr<App> app = std::make_shared<App>();
    std::optional<SaveDialogRequest> asked;
    // Kept from the request, so a test plays the user: calling it with an entry chooses a file,
    // with nullopt cancels.
    std::function<void(std::optional<DialogEntry>)> answer;
    int pushes = 0;

    SaveFixture() {
        app->model = table_history();
        app->window.push_state = [this] { ++pushes; };
    }
    // Stands in for the save dialog and for the lookup of the Documents folder, which can be made
    // to fail by passing an error. The callbacks point into the fixture, so it has to outlive
    // them.
    TableExportSeams seams(std::expected<std::filesystem::path, std::string> documents) {
        return {[this](SaveDialogRequest request, auto callback) {
                    asked = std::move(request);
                    answer = std::move(callback);
                },
                [documents] { return documents; }};
    }
};

TEST(HistoryTableSave, TheDialogAsksForTheFileAndTheAnswerWritesIt) {
    testing::LogSinceMark log;
    SaveFixture fixture;
    save_history_table_csv(fixture.app, fixture.seams(fixture.temp.path()), clock_of_june);
    ASSERT_TRUE(fixture.asked);
    EXPECT_EQ(*fixture.asked, (SaveDialogRequest{"Save the table as a CSV file", "CSV files", "csv",
                                                 "Tarnwick tracks.csv", fixture.temp.path()}));
    EXPECT_EQ(fixture.pushes, 1);
    // The table of the moment the command ran, whatever changes before the answer.
    testing::settled_model(*fixture.app).history.index.entries.clear();
    const auto path = fixture.temp.path() / "out.csv";
    fixture.answer(DialogEntry{path.string(), false});
    const std::string bytes = device::testing::read_file(path);
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBFName,Points,"));
    // Five line ends are the header and all four tracks, although the history was emptied before
    // the answer.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 5);
    ASSERT_TRUE(testing::settled_model(*fixture.app).notice);
    // The invisible characters around the name are Unicode direction isolates, which keep a
    // right-to-left file name from reordering the sentence. The notice's copy_path holds the plain
    // path without them.
    EXPECT_EQ(testing::settled_model(*fixture.app).notice->text,
              "Saved 4 tracks as \u2068out.csv\u2069.");
    EXPECT_EQ(testing::settled_model(*fixture.app).notice->copy_path, path.string());
    EXPECT_NE(
        log.text().find(fmt::format("history: saved the table (4 tracks) as {}", path.string())),
        std::string::npos);
    EXPECT_EQ(fixture.pushes, 2);

    // Cancelled, or a place that is not on this computer: nothing happens.
    testing::settled_model(*fixture.app).notice.reset();
    fixture.answer(std::nullopt);
    fixture.answer(DialogEntry{"smb://server/share/t.csv", true});
    EXPECT_FALSE(testing::settled_model(*fixture.app).notice);
    EXPECT_EQ(fixture.pushes, 2);
}

TEST(HistoryTableSave, AFailedWriteLeavesTheEarlierFileWhole) {
    testing::LogSinceMark log;
    SaveFixture fixture;
    save_history_table_csv(fixture.app, fixture.seams(std::unexpected("no such folder")),
                           clock_of_june);
    // A missing Documents folder is logged but doesn't stop the save: the dialog is still asked
    // for, just without a folder to start in.
    EXPECT_NE(log.text().find("no Documents folder to start the save dialog in: no such folder"),
              std::string::npos);
    EXPECT_EQ(fixture.asked->folder, std::nullopt);
    const auto path = fixture.temp.path() / "tracks.csv";
    device::testing::write_file(path, "earlier table");
    // Makes the write step fail inside the program, so the test needs no full disk or locked
    // folder. The setting lasts beyond this call, so it is cleared straight after the answer,
    // before any check, or later writes would fail too.
    core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
    fixture.answer(DialogEntry{path.string(), false});
    core::detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_EQ(device::testing::read_file(path), "earlier table");
    // One entry in the folder means that the failed write left no half-written file beside the
    // earlier table.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fixture.temp.path()),
                            std::filesystem::directory_iterator()),
              1);
    ASSERT_TRUE(testing::settled_model(*fixture.app).notice);
    EXPECT_TRUE(testing::settled_model(*fixture.app).notice->is_error);
    EXPECT_TRUE(testing::settled_model(*fixture.app)
                    .notice->text.starts_with("The table could not be saved: "));
    EXPECT_NE(log.text().find(
                  fmt::format("ERROR history: could not save the table as {}: ", path.string())),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
