// Feeds the history table's text exports hostile tracks: names of any bytes, figures of any 64-bit
// value (NaN, infinities, -0, huge), starts anywhere in the calendar. The CSV must read back
// to exactly the cells of the table, and a quoted field to its own text. The same tracks, with
// files of the GPS of any name and content, then go through SAVE AS GPX: every file it writes
// must lie in the folder chosen, and the names it suggests must be plain file names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "app/history/gpx_save.hpp"
#include "app/history/table.hpp"

namespace {

using namespace tarnwick;

// Aborting is what makes the fuzzer keep the input as a failure; the message tells which check
// stopped it.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "history_table: %s\n", what);
    std::abort();
}

// Hands out the input piece by piece. Past the end byte() gives 0 and `at_` stays at `size_`, so a
// value begun near the end is completed with zeros instead of reading out of bounds.
class TableBytes {
  public:
    TableBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // The first byte becomes the highest, so 3F F0 followed by six zero bytes gives 1.0. Every bit
    // pattern is let through, which is how NaN and infinities reach the table.
    double number() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | byte();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Within about 126 years of 1970, so that two times of nanoseconds subtract.
    std::int64_t seconds() {
        // Five bytes reach about 1.1e12, and the remainder brings that to -4,000,000,000 up to
        // 3,999,999,999. Two such times differ by less than 8e18 nanoseconds, which fits in a
        // signed 64-bit count.
        std::uint64_t bits = 0;
        for (int i = 0; i < 5; ++i)
            bits = bits << 8 | byte();
        return static_cast<std::int64_t>(bits % 8'000'000'000) - 4'000'000'000;
    }
    // Takes nine bytes whether or not it returns a value, so the fields read after it stay at the
    // same place in the input.
    std::optional<double> maybe() {
        const double value = number();
        return byte() & 1 ? std::optional<double>(value) : std::nullopt;
    }
    // At most 23 bytes. It stops at the end of the input, so a text is cut short there and not
    // padded with zero bytes.
    std::string text() {
        const std::size_t length = byte() % 24;
        std::string out;
        for (std::size_t i = 0; i < length && !empty(); ++i)
            out += static_cast<char>(byte());
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// RFC 4180 with "\r\n" between records: quoted fields may hold anything, "" is one quote.
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
    // Starts with one open row, and every line end opens another. The last one is therefore empty
    // in a complete text and is dropped before returning; an empty text gives no rows.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    std::size_t i = 0;
    bool quoted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            // The pair must be tested before the single quote, or the first of the two would close
            // the field. Inside quotes, a""b reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                i += 2;
                continue;
            }
            if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            ++i;
            continue;
        }
        // A quote opens a quoted field only while nothing has been collected; later in an unquoted
        // field it is an ordinary character.
        if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // field is collected.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The extra step here and the common one below pass over both characters of the line
            // end. A lone carriage return is kept as part of the field.
            rows.back().push_back(std::move(field));
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
        ++i;
    }
    if (quoted) fail("a quoted field is not closed");
    if (!field.empty() || !rows.back().empty()) fail("the text does not end with a line end");
    rows.pop_back();
    return rows;
}

// A folder of its own for the run, made once: a history folder holding one track, and the folder
// the saves write into, emptied before each input.
struct SaveFolders {
    // The process id keeps fuzzers running side by side out of each other's files. `root` must
    // stay declared before the two paths built from it, as members are initialized in that order.
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("tarnwick-history-table-fuzz-" + std::to_string(::getpid()));
    std::filesystem::path history = root / "history";
    std::filesystem::path out = root / "out";
    // Creating `history` creates `root` as well. The `out` folder is left to save_as_gpx, which
    // makes it anew before each save.
    SaveFolders() {
        std::filesystem::create_directories(history);
        std::FILE* file = std::fopen((history / "t.gpx").c_str(), "wb");
        if (!file) fail("the history's track cannot be written");
        std::fputs(
            "<gpx><trk><name>t</name><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>",
            file);
        std::fclose(file);
    }
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    ~SaveFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// Every path written is a file right in the folder, and nothing else is there.
void check_saved_in(const std::filesystem::path& folder,
                    const std::vector<std::filesystem::path>& saved) {
    // symlink_status does not follow links, so a link left in place of a file fails the check.
    for (const auto& path : saved) {
        if (path.parent_path() != folder) fail("a file was written outside the folder chosen");
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path)))
            fail("a file said to be saved is not there");
    }
    // Counts the entries directly in the folder. With an empty `saved` this demands an empty
    // folder, which is how a failed save is checked.
    const auto there = std::distance(std::filesystem::directory_iterator(folder),
                                     std::filesystem::directory_iterator());
    if (static_cast<std::size_t>(there) != saved.size()) fail("the folder holds other files");
}

// Fills the model with GPS files made from its history entries, then checks the request and both
// ways of saving for each of the three places.
void save_as_gpx(app::AppModel& model, const app::LocalClock& clock) {
    static const SaveFolders folders;
    model.history.folder = folders.history;
    // Only the first entry points at the track that exists on disk; the others keep the file they
    // were given.
    if (!model.history.index.entries.empty()) model.history.index.entries.front().file = "t.gpx";
    // The tracks' ids and names stand for the GPS's paths and file names: two tracks of one id
    // are two items of one file.
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        // The key is the position in the list, so it stays unique when ids repeat. The low bits of
        // `points` choose the rest: bit 0 adds contents, bit 1 takes them from the name instead of
        // the id, bit 2 ticks the file. A value of 5 gives a ticked file whose contents are its
        // id.
        app::GpsFileItem item;
        item.key = std::to_string(model.gps_files.size());
        item.file.id = entry.id;
        item.file.name = entry.name;
        if (entry.points & 1) {
            app::GpsFileRead read;
            read.entry = item.file;
            const std::string contents = entry.points & 2 ? entry.name : entry.id;
            read.bytes.assign(contents.begin(), contents.end());
            model.gps_files_read.push_back(std::move(read));
        }
        if (entry.points & 4) model.ticked_files.insert(item.key);
        model.gps_files.push_back(std::move(item));
    }

    for (const auto place :
         {app::GpxSavePlace::history, app::GpxSavePlace::table, app::GpxSavePlace::onGPS}) {
        model.gpx_save = {app::GpxSaveSheet::each, place, std::nullopt};
        const auto request = app::prepare_gpx_save_request(model, clock);
        const std::size_t count = app::count_items_to_save_as_gpx(model, place, clock);
        // A request must exist exactly when the count is above zero, so neither an empty save nor
        // a missing one gets through.
        if (request.has_value() != (count > 0)) fail("a request is made when there is something");
        if (request) {
            const std::filesystem::path name(request->file_name);
            if (name.has_parent_path() || !request->file_name.ends_with(".gpx") ||
                request->file_name.find('\0') != std::string::npos) {
                fail("the suggested name is not a plain GPX file name");
            }
        }
        const auto items = app::collect_gpx_save_items(model, place, clock);
        // Fewer items than counted are allowed, and none at all ends the work for this place.
        if (items.size() > count) fail("more items than were counted");
        if (items.empty()) continue;
        // Emptied before each of the two saves, since check_saved_in counts everything it finds
        // there.
        std::filesystem::remove_all(folders.out);
        std::filesystem::create_directory(folders.out);
        const auto kind = app::gpx_save_kind(place);
        if (auto saved = core::save_gpx_files(kind, items, false, folders.out, "out")) {
            if (saved->paths.size() != items.size()) fail("a file each");
            check_saved_in(folders.out, saved->paths);
        } else {
            check_saved_in(folders.out, {});
        }
        std::filesystem::remove_all(folders.out);
        std::filesystem::create_directory(folders.out);
        const auto one = folders.out / "one.gpx";
        // The second way of saving is given the path of a file, not a folder. Whatever it reports
        // must still lie directly in `out`, with nothing beside it.
        if (auto saved = core::save_gpx_files(kind, items, true, one, "out")) {
            check_saved_in(folders.out, saved->paths);
        } else {
            check_saved_in(folders.out, {});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TableBytes bytes(data, size);
    const std::string lone = bytes.text();
    // read_csv insists on a closing line end, so one is added; the field must then come back as a
    // single row with a single cell.
    const auto one = read_csv(app::quote_csv_field(true, lone) + "\r\n");
    if (one.size() != 1 || one[0].size() != 1 || one[0][0] != lone) fail("a field reads back");
    if (app::quote_csv_field(false, lone) != lone) fail("clipboard fields are unchanged");

    app::AppModel model;
    const app::LocalClock clock{core::UtcTime{}, core::TimeZone::fixed_offset(bytes.byte() - 128)};
    // The remainder keeps the cast within the table's columns. Values in braces are evaluated from
    // left to right, so the column takes the first byte and the direction the next.
    model.table_sort = {static_cast<app::TableColumn>(bytes.byte() % app::table_column_count),
                        (bytes.byte() & 1) != 0};
    // Sixteen entries at most. The end of the input is tested only between entries, so the last
    // one may be completed with zeros and empty texts.
    while (!bytes.empty() && model.history.index.entries.size() < 16) {
        core::HistoryEntry entry;
        entry.id = bytes.text();
        entry.name = bytes.text();
        // Start and end are drawn independently, so a track may end before it starts.
        entry.start = core::UtcTime(std::chrono::seconds(bytes.seconds()));
        entry.end = core::UtcTime(std::chrono::seconds(bytes.seconds()));
        entry.length_km = bytes.number();
        entry.points = bytes.byte();
        if (bytes.byte() & 1) {
            core::TrackStats stats;
            stats.name = entry.name;
            stats.duration_seconds = bytes.maybe();
            stats.moving_seconds = bytes.maybe();
            stats.ascent_m = bytes.maybe();
            stats.descent_m = bytes.maybe();
            stats.area_km2 = bytes.maybe();
            stats.length_km = bytes.number();
            stats.point_count = bytes.byte();
            if (bytes.byte() & 1) stats.start_time = entry.start;
            // Figures are kept by id: when a later entry repeats an id, its figures replace the
            // earlier ones and both rows show them.
            model.table_figures.figures.insert_or_assign(entry.id, stats);
        }
        // Must run before the entry is moved into the index, because it still reads the id.
        if (bytes.byte() & 1)
            model.selection.insert(app::ItemKey::of_text(app::ItemList::HistoryTracks, entry.id));
        model.history.index.entries.push_back(std::move(entry));
    }

    const auto [csv, tracks] = app::build_history_table_text(model, true, clock);
    const auto rows = read_csv(csv);
    if (rows.size() != tracks + 1) fail("one line a track under the header");
    // Ids may repeat: the rows are compared with the table's own order and cells.
    std::vector<const core::HistoryEntry*> written;
    // These views point into the keys of `model.selection`, which must not change while `chosen`
    // is in use.
    std::set<std::string_view> chosen;
    for (const auto& key : model.selection)
        chosen.insert(key.text);
    // An empty selection stands for all tracks. A selected id brings in every entry that carries
    // it, so one key can account for several rows.
    for (const core::HistoryEntry* entry : app::sort_history_for_table(model, clock)) {
        if (chosen.empty() || chosen.contains(entry->id)) written.push_back(entry);
    }
    // With the row count checked above, this makes `written[row - 1]` valid for every row after
    // the header.
    if (written.size() != tracks) fail("the chosen tracks are written");
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].size() != app::table_column_count) fail("twelve cells a line");
        for (std::size_t column = 0; column < app::table_column_count; ++column) {
            const auto& words = app::table_columns[column];
            const std::string cell = row == 0 ? std::string(words.long_name)
                                              : app::format_table_export_cell(
                                                    model, words.column, *written[row - 1], clock);
            if (rows[row][column] != cell) fail("a cell reads back as written");
        }
    }
    // The clipboard form must report the same number of tracks but, unlike the CSV, end without a
    // line break.
    const auto [clipboard, copied] = app::build_history_table_text(model, false, clock);
    if (copied != tracks || clipboard.ends_with("\n")) fail("the clipboard text");

    // Comes last because it changes the model: the history folder, the first entry's file and the
    // lists of GPS files.
    save_as_gpx(model, clock);
    return 0;
}
