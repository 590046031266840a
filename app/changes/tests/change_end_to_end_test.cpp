// A track trimmed, split, joined with another and point-edited, each result saved beside the
// originals in the history folder and read back by gpsbabel; the originals stay byte for byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/changes/change_session.hpp"
#include "app/changes/point_edit_session.hpp"
#include "app/changes/tests/change_fixture.hpp"
#include "core/date_time.hpp"
#include "core/gpx_read.hpp"
#include "core/history_store.hpp"

namespace tarnwick::app {
namespace {

using testing::at_seconds;
using testing::track_gpx;

namespace gpx_testing = core::gpx_testing;

struct ReadBack {
    std::string name;
    std::size_t points = 0;
    std::string first_time;
    std::string last_time;
    bool operator==(const ReadBack&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReadBack& read) {
    return out << read.name << " " << read.points << " " << read.first_time << " "
               << read.last_time;
}

ReadBack gpsbabel_read(const std::filesystem::path& path) {
    const core::GpxDocument document = gpx_testing::gpsbabel_document(gpx_testing::read_file(path));
    if (document.tracks.size() != 1) {
        ADD_FAILURE() << path << " holds " << document.tracks.size() << " tracks";
        return {};
    }
    const core::GpxTrack& track = document.tracks.front();
    const auto time = [](const core::GpxTrackPoint& point) {
        return point.time ? core::format_date_time_utc(*point.time) : std::string("none");
    };
    return {track.name, track.points.size(), time(track.points.front()), time(track.points.back())};
}

std::string utc(double seconds) {
    return core::format_date_time_utc(at_seconds(seconds));
}

class ChangeEndToEnd : public testing::ChangeFixture {
  protected:
    // The one history track made from exactly these sources.
    const core::HistoryEntry& made_from(const std::vector<std::string>& sources, std::size_t nth) {
        std::size_t seen = 0;
        for (const core::HistoryEntry& candidate : model_.history.index.entries) {
            if (candidate.made_from == sources && seen++ == nth) return candidate;
        }
        ADD_FAILURE() << "no track made from " << sources.front();
        static const core::HistoryEntry none;
        return none;
    }
};

TEST_F(ChangeEndToEnd, NewTracksSitBesideTheUntouchedOriginals) {
    if (!gpx_testing::require_program("gpsbabel", "gpsbabel")) return;
    // A walk of 40 points from 10:00 and a GPS's log of 30 points from 11:00, 10 s apart.
    const std::string walk = keep_track(track_gpx("Walk", 40));
    const std::string log = keep_track(track_gpx("ACTIVE LOG", 30, 3600), "Current.gpx");
    const std::string walk_bytes = gpx_testing::read_file(path_of(walk));
    const std::string log_bytes = gpx_testing::read_file(path_of(log));

    choose({walk});
    start_track_change(model_, ChangeKind::trim, clock_);
    step_change_handle(model_, "start", 5);
    step_change_handle(model_, "end", -5);
    save_track_change(model_, clock_);
    ASSERT_FALSE(model_.change);
    const core::HistoryEntry trimmed = made_from({walk}, 0);
    EXPECT_EQ(model_.selection, (std::set{ItemKey::of_text(ItemList::HistoryTracks, trimmed.id)}));
    EXPECT_EQ(gpsbabel_read(path_of(trimmed.id)),
              (ReadBack{"Walk · trimmed", 30, utc(50), utc(340)}));

    choose({walk});
    start_track_change(model_, ChangeKind::split, clock_);
    ASSERT_TRUE(model_.change);
    // Even steps: the first point half way along is the 21st.
    EXPECT_EQ(model_.change->cut, 20u);
    save_track_change(model_, clock_);
    ASSERT_FALSE(model_.change);
    std::vector<ReadBack> parts;
    for (const ItemKey& key : model_.selection)
        parts.push_back(gpsbabel_read(path_of(key.text)));
    std::ranges::sort(parts, {}, &ReadBack::name);
    EXPECT_EQ(parts, (std::vector<ReadBack>{{"Walk · part 1", 21, utc(0), utc(200)},
                                            {"Walk · part 2", 20, utc(200), utc(390)}}));

    // Chosen newest first, joined in time order: the walk's name leads.
    choose({log, walk});
    start_track_change(model_, ChangeKind::join, clock_);
    save_track_change(model_, clock_);
    ASSERT_FALSE(model_.change);
    EXPECT_EQ(gpsbabel_read(path_of(made_from({walk, log}, 0).id)),
              (ReadBack{"Walk · joined", 70, utc(0), utc(3600 + 290)}));
    ASSERT_TRUE(model_.change_done);
    EXPECT_EQ(model_.change_done->ids, (std::vector{walk, log}));

    // The log's name is the GPS's own, so the edited track is only "Edited".
    choose({log});
    start_point_edit(model_, clock_);
    ASSERT_TRUE(model_.point_edit);
    move_edit_point(model_, 3, 48.0016, 11.0005);
    add_edit_point(model_, 5, 48.00275, 11.0002);
    choose_edit_points(model_, 10, false);
    choose_edit_points(model_, 12, true);
    act_on_point_edit(model_, "delete", clock_);
    act_on_point_edit(model_, "undo", clock_);
    act_on_point_edit(model_, "redo", clock_);
    EXPECT_EQ(model_.point_edit->editor.edit_points.size(), 28u);
    act_on_point_edit(model_, "save", clock_);
    ASSERT_FALSE(model_.point_edit);
    const core::HistoryEntry edited = made_from({log}, 0);
    // The added point takes the time half way between its neighbours; the deleted run, counted
    // after it, was points 9 to 11 of the original.
    EXPECT_EQ(gpsbabel_read(path_of(edited.id)),
              (ReadBack{"Edited", 28, utc(3600), utc(3600 + 290)}));
    const auto edited_text = gpx_testing::read_file(path_of(edited.id));
    EXPECT_NE(edited_text.find(utc(3600 + 55)), std::string::npos);
    EXPECT_EQ(edited_text.find(utc(3600 + 90)), std::string::npos);
    EXPECT_EQ(edited_text.find(utc(3600 + 110)), std::string::npos);
    EXPECT_NE(edited_text.find(utc(3600 + 120)), std::string::npos);

    EXPECT_EQ(gpx_testing::read_file(path_of(walk)), walk_bytes);
    EXPECT_EQ(gpx_testing::read_file(path_of(log)), log_bytes);
    // history.json, read afresh, names every new track with its sources.
    const auto [index, changed] = core::load_history_index(model_.history.folder);
    EXPECT_FALSE(changed);
    EXPECT_EQ(index.entries.size(), 7u);
    EXPECT_EQ(index.entries, model_.history.index.entries);
}

}  // namespace
}  // namespace tarnwick::app
