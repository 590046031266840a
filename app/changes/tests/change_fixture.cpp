/*
 * Sets up what the change tests run on: GPX texts with predictable times and positions, a history
 * store inside a temporary folder, and a clock stopped nine days after the tracks' base time. A
 * test brings tracks in either through the store's adding function, which may refuse them, or as a
 * hand-written file and index entry; both ways answer an id that the lookups and the selection
 * take. Everything works on the one model, so the code under test sees the same index and
 * selection.
 */
#include "app/changes/tests/change_fixture.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/date_time.hpp"
#include "core/history_store.hpp"

namespace tarnwick::app::testing {

core::UtcTime at_seconds(double seconds) {
    return *core::parse_rfc3339_date_time("2024-06-01T10:00:00Z") +
           std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::duration<double>(seconds));
}

std::string track_gpx(std::string_view name, int count, double first_second, double step_seconds,
                      double step_lat) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "<trk><name>" +
        std::string(name) + "</name><trkseg>\n";
    for (int i = 0; i < count; ++i) {
        // The name goes in unescaped, so it must be valid XML text. Seven decimals hold the
        // default 0.0005° step exactly.
        text += fmt::format(
            "<trkpt lat=\"{:.7f}\" lon=\"11.0000000\"><ele>{}</ele><time>{}</time>"
            "</trkpt>\n",
            48.0 + step_lat * i, 500 + i,
            core::format_date_time_utc(at_seconds(first_second + step_seconds * i)));
    }
    return text + "</trkseg></trk>\n</gpx>\n";
}

ChangeFixture::ChangeFixture() {
    model_.history = core::HistoryStore{folder_.path() / "Tracks", {}, true};
    // Now is in the tracks' year, so titles read without one; the zone is UTC.
    clock_.now = [] { return at_seconds(9 * 86400); };
    clock_.zone = core::TimeZone::fixed_offset(0);
}

std::string ChangeFixture::keep_track(const std::string& gpx, std::string_view source) {
    const core::GpxFileFromSource files[] = {{gpx, std::string(source)}};
    const auto outcome = core::add_gpx_texts_to_history(model_.history, files, clock_.now());
    // EXPECT, since ASSERT needs a void function; a refused track then answers an empty id.
    EXPECT_EQ(outcome.added.size(), 1u);
    return outcome.added.empty() ? std::string() : outcome.added.front().id;
}

std::string ChangeFixture::list_file(std::string_view id, std::string_view file,
                                     const std::string& bytes) {
    std::filesystem::create_directories(model_.history.folder);
    core::gpx_testing::write_file(model_.history.folder / file, bytes);
    core::HistoryEntry listed;
    listed.id = id;
    listed.file = file;
    // These times are fixed whatever the file holds, so a listed track's title reads "Sat 1 Jun,
    // 10:00".
    listed.start = at_seconds(0);
    listed.end = at_seconds(600);
    model_.history.index.entries.push_back(listed);
    return listed.id;
}

const core::HistoryEntry& ChangeFixture::entry(std::string_view id) const {
    const auto& entries = model_.history.index.entries;
    const auto found = std::ranges::find(entries, id, &core::HistoryEntry::id);
    if (found != entries.end()) return *found;
    ADD_FAILURE() << "no history track " << id;
    // Static, so the returned reference outlives the call.
    static const core::HistoryEntry none;
    return none;
}

std::filesystem::path ChangeFixture::path_of(std::string_view id) const {
    return model_.history.folder / entry(id).file;
}

void ChangeFixture::choose(std::initializer_list<std::string_view> ids) {
    model_.selection.clear();
    for (const std::string_view id : ids)
        model_.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, std::string(id)));
}

}  // namespace tarnwick::app::testing
