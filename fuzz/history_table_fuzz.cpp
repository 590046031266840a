// Feeds the history table's text exports hostile tracks: names of any bytes, figures of any 64-bit
// value (NaN, infinities, -0, huge), starts anywhere in the calendar. The CSV must read back
// to exactly the cells of the table, and a quoted field to its own text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/history/table.hpp"

namespace {

using namespace tarnwick;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "history_table: %s\n", what);
    std::abort();
}

class Bytes {
  public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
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
        std::uint64_t bits = 0;
        for (int i = 0; i < 5; ++i)
            bits = bits << 8 | byte();
        return static_cast<std::int64_t>(bits % 8'000'000'000) - 4'000'000'000;
    }
    std::optional<double> maybe() {
        const double value = number();
        return byte() & 1 ? std::optional<double>(value) : std::nullopt;
    }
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
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    std::size_t i = 0;
    bool quoted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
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
        if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    const std::string lone = bytes.text();
    const auto one = read_csv(app::quote_csv_field(true, lone) + "\r\n");
    if (one.size() != 1 || one[0].size() != 1 || one[0][0] != lone) fail("a field reads back");
    if (app::quote_csv_field(false, lone) != lone) fail("clipboard fields are unchanged");

    app::AppModel model;
    const app::LocalClock clock{core::UtcTime{}, core::TimeZone::fixed_offset(bytes.byte() - 128)};
    model.table_sort = {static_cast<app::TableColumn>(bytes.byte() % app::table_column_count),
                        (bytes.byte() & 1) != 0};
    while (!bytes.empty() && model.history.index.entries.size() < 16) {
        core::HistoryEntry entry;
        entry.id = bytes.text();
        entry.name = bytes.text();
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
            model.table_figures.figures.insert_or_assign(entry.id, stats);
        }
        if (bytes.byte() & 1)
            model.selection.insert(app::ItemKey::of_text(app::ItemList::HistoryTracks, entry.id));
        model.history.index.entries.push_back(std::move(entry));
    }

    const auto [csv, tracks] = app::build_history_table_text(model, true, clock);
    const auto rows = read_csv(csv);
    if (rows.size() != tracks + 1) fail("one line a track under the header");
    // Ids may repeat: the rows are compared with the table's own order and cells.
    std::vector<const core::HistoryEntry*> written;
    std::set<std::string_view> chosen;
    for (const auto& key : model.selection)
        chosen.insert(key.text);
    for (const core::HistoryEntry* entry : app::sort_history_for_table(model, clock)) {
        if (chosen.empty() || chosen.contains(entry->id)) written.push_back(entry);
    }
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
    const auto [clipboard, copied] = app::build_history_table_text(model, false, clock);
    if (copied != tracks || clipboard.ends_with("\n")) fail("the clipboard text");
    return 0;
}
