// TRIM, SPLIT and JOIN sessions on the model: which choices open one, the handles and names, the
// saves that fail and the card after one that succeeds.
#include "app/changes/change_session.hpp"

#include <limits>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/changes/tests/change_fixture.hpp"
#include "core/history_changes.hpp"
#include "core/store_file.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {
namespace {

using testing::track_gpx;

// GoogleTest builds a new fixture for each test, so no track, selection, card or session carries
// over from one to the next.
class ChangeSessionTest : public testing::ChangeFixture {};

TEST_F(ChangeSessionTest, OnlyAFittingNumberOfChosenTracksOpensASession) {
    const std::string a = keep_track(track_gpx("A", 10));
    const std::string b = keep_track(track_gpx("B", 10, 3600));
    // A card as an earlier save would leave it, to see which choices take it away.
    model_.change_done = ChangeDone{"SAVED AS A NEW TRACK", "", "TRASH THE ORIGINAL", {"x"}};
    struct Case {
        std::vector<std::string> chosen;
        ChangeKind kind;
        bool opens;
    };
    // The four choices that must be refused come first: the card has to survive them all, and the
    // split that fits then removes it. For the join after that had_card is already false, so the
    // card is expected to stay away.
    for (const Case& c :
         {Case{{}, ChangeKind::trim, false}, Case{{a, b}, ChangeKind::trim, false},
          Case{{a, b}, ChangeKind::split, false}, Case{{a}, ChangeKind::join, false},
          Case{{a}, ChangeKind::split, true}, Case{{a, b}, ChangeKind::join, true}}) {
        SCOPED_TRACE(fmt::format("{} of {}", change_kind_word(c.kind), c.chosen.size()));
        // Without this the session opened by the split would still be there and hide a join that
        // failed to open.
        model_.change.reset();
        model_.selection.clear();
        for (const std::string& id : c.chosen)
            model_.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
        log_.mark();
        const bool had_card = model_.change_done.has_value();
        start_track_change(model_, c.kind, clock_);
        EXPECT_EQ(model_.change.has_value(), c.opens);
        // The card goes only with a choice that fits.
        EXPECT_EQ(model_.change_done.has_value(), had_card && !c.opens);
        if (!c.opens) {
            EXPECT_EQ(log_text(), "");
        }
    }
    EXPECT_FALSE(model_.change_done);
    // The last mark was set before the join, so this log is the join's alone. Its 20 points are
    // the 10 of A and the 10 of B; B starts at 3600 s, long after A ends at 90 s.
    EXPECT_NE(log_text().find("changing tracks: join of 2 opened (20 points)"), std::string::npos);
}

// The conversion from a word does its own logging: an unknown word gives no kind and leaves the
// error line, so the caller has only the empty result to handle.
TEST_F(ChangeSessionTest, UnknownKindIsLoggedAsAnError) {
    EXPECT_EQ(change_kind_from_word("join"), ChangeKind::join);
    EXPECT_FALSE(change_kind_from_word("crop"));
    EXPECT_NE(log_text().find("ERROR changing tracks: the window asked for crop, which the app "
                              "does not know"),
              std::string::npos);
}

// Pairs a good track with one that cannot be used and asks for a join: one unusable track is
// enough to stop the whole session. The unusable ones go in through list_file, as the keep rule
// would refuse them.
TEST_F(ChangeSessionTest, TracksThatCannotBeChangedOpenNothingAndSaySo) {
    const std::string good = keep_track(track_gpx("Good", 10));
    list_file("bad", "bad.gpx", "<kml/>");
    list_file("two", "two.gpx", track_gpx("Two", 2));
    list_file("one", "one.gpx", track_gpx("One", 1));
    // list_file writes a file in any case, so it is removed afterwards to leave an index entry
    // that points to nothing.
    list_file("gone", "gone.gpx", "");
    std::filesystem::remove(model_.history.folder / "gone.gpx");
    struct Case {
        std::string id;
        std::string log;
        std::string notice;
    };
    // The notice is not cleared between cases, so their order matters: the prefix expected for
    // "gone" would also fit the notice of "bad", and the two point-count cases between them
    // overwrite it. The "gone" texts end at the colon, which leaves the reason after it unchecked.
    for (const Case& c :
         {Case{"bad",
               "ERROR changing tracks: bad.gpx could not be opened: This file is not a GPX "
               "file.",
               "Sat 1 Jun, 10:00 could not be opened to change: This file is not a GPX file."},
          Case{"two", "", "Sat 1 Jun, 10:00 has 2 points, too few to change."},
          Case{"one", "", "Sat 1 Jun, 10:00 has 1 point, too few to change."},
          Case{"gone", "ERROR changing tracks: gone.gpx could not be opened: ",
               "Sat 1 Jun, 10:00 could not be opened to change: "}}) {
        SCOPED_TRACE(c.id);
        log_.mark();
        choose({good, c.id});
        start_track_change(model_, ChangeKind::join, clock_);
        EXPECT_FALSE(model_.change);
        ASSERT_TRUE(model_.notice);
        EXPECT_TRUE(model_.notice->is_error);
        EXPECT_TRUE(model_.notice->text.starts_with(c.notice)) << model_.notice->text;
        // An empty expected log means the log is not checked in that case, not that it must be
        // empty.
        if (!c.log.empty()) {
            EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
        }
    }
    // A session open before stays open when another cannot open.
    choose({good});
    start_track_change(model_, ChangeKind::trim, clock_);
    choose({"bad"});
    start_track_change(model_, ChangeKind::split, clock_);
    ASSERT_TRUE(model_.change);
    // The kind tells the two apart: trim is the session from before, split the one that was
    // refused.
    EXPECT_EQ(model_.change->kind, ChangeKind::trim);
}

// Steps and drags share the same limits: START stays at least one point before END, and the cut
// stays strictly between the first and last points. Forty seconds apart, the three points last 80
// s over about 111 m, enough for the keep rule's minute and 50 m.
TEST_F(ChangeSessionTest, HandlesStayInsideTheTrack) {
    // Three points 0.0005° apart going north.
    choose({keep_track(track_gpx("Three", 3, 0, 40))});
    start_track_change(model_, ChangeKind::trim, clock_);
    ASSERT_TRUE(model_.change);
    // A reference into the model's session, so the checks below see each move; it holds as long as
    // no session is opened or ended in between.
    const ChangeSession& s = *model_.change;
    EXPECT_EQ(std::tuple(s.start, s.end, s.cut), std::tuple(0u, 2u, 1u));
    // With points 0 to 2 the one allowed cut is 1, so steps either way leave it there.
    step_change_handle(model_, "cut", 5);
    EXPECT_EQ(s.cut, 1u);
    step_change_handle(model_, "cut", -5);
    EXPECT_EQ(s.cut, 1u);
    step_change_handle(model_, "start", -100);
    EXPECT_EQ(s.start, 0u);
    // The most extreme steps must be clamped too: START ends one before END, at 1, and END then
    // one after START, at 2.
    step_change_handle(model_, "start", std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(s.start, 1u);
    step_change_handle(model_, "end", std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(s.end, 2u);
    // START dragged onto END stops one before it; END dragged before START one after it.
    step_change_handle(model_, "start", -1);
    // Latitude 48.001 is point 2, where END is, so START stops at 1. END dragged to 48.0 would be
    // point 0 and stops at 2. Once START is back at 0, the same drag brings END down to 1.
    move_change_handle(model_, "start", 48.001, 11);
    EXPECT_EQ(s.start, 1u);
    move_change_handle(model_, "end", 48.0, 11);
    EXPECT_EQ(s.end, 2u);
    move_change_handle(model_, "start", 48.0, 11);
    move_change_handle(model_, "end", 48.0, 11);
    EXPECT_EQ(std::tuple(s.start, s.end), std::tuple(0u, 1u));
    // An unknown handle name moves nothing. The cut is still 1 although END now stands there too:
    // the trim handles do not push it.
    move_change_handle(model_, "middle", 48.001, 11);
    step_change_handle(model_, "middle", 1);
    EXPECT_EQ(std::tuple(s.start, s.end, s.cut), std::tuple(0u, 1u, 1u));
}

// Points 2 and 3 share a place, so the query on them must give 2. At longitude 0.5 the points at 0
// and 1 are equally far, and index 0 wins. The last query, far off to the north, still finds the
// point at longitude 2.
TEST_F(ChangeSessionTest, NearestPointIsTheEarliestOfEquals) {
    core::ChangeTrack track;
    for (const auto& [lat, lon] : {std::pair(0.0, 0.0), {0.0, 2.0}, {0.0, 1.0}, {0.0, 1.0}})
        track.points.push_back({std::nullopt, lat, lon, 0});
    EXPECT_EQ(nearest_change_point(track, 0, 1), 2u);
    EXPECT_EQ(nearest_change_point(track, 0, 0.5), 0u);
    EXPECT_EQ(nearest_change_point(track, 10, 2.1), 1u);
}

// All five points lie on one spot, so the track has no length to place a cut by. The cut then
// takes the lowest allowed index, 1, rather than the middle one, 2. With no length the keep rule
// would refuse the track, hence list_file.
TEST_F(ChangeSessionTest, TrackOfOnePlaceCutsAtItsSecondPoint) {
    list_file("still", "still.gpx", track_gpx("Still", 5, 0, 10, 0));
    choose({"still"});
    start_track_change(model_, ChangeKind::split, clock_);
    ASSERT_TRUE(model_.change);
    EXPECT_EQ(model_.change->cut, 1u);
}

TEST_F(ChangeSessionTest, NamesComeFromTheFirstTrackUnlessItIsAGpsLogName) {
    struct Case {
        std::string name;
        ChangeKind kind;
        std::string expected;
        std::string part_two;
    };
    // An empty part_two leaves the second part's name unchecked. "Track 2" counts as a real name,
    // as its number sets it apart from a bare "Track".
    for (const Case& c : {Case{" Ridge ", ChangeKind::trim, "Ridge · trimmed", "Ridge · part 2"},
                          Case{"ACTIVE LOG", ChangeKind::split, "Split", "Part 2"},
                          Case{"2025-05-03 10:32:11", ChangeKind::trim, "Trimmed", "Part 2"},
                          Case{"Track 2", ChangeKind::trim, "Track 2 · trimmed", ""},
                          Case{"", ChangeKind::trim, "Trimmed", "Part 2"}}) {
        SCOPED_TRACE(c.name);
        // The added "x" keeps the id from being empty in the case without a name.
        const std::string id = list_file(c.name + "x", "n.gpx", track_gpx("x", 10));
        // The GPX itself names the track "x", so the expected texts show that the session takes
        // its name from the index entry, not from the file.
        model_.history.index.entries.back().name = c.name;
        choose({id});
        start_track_change(model_, c.kind, clock_);
        ASSERT_TRUE(model_.change);
        EXPECT_EQ(model_.change->name, c.expected);
        if (!c.part_two.empty()) {
            // Part names are filled in whatever the kind, so a trim can be checked for them as
            // well.
            EXPECT_EQ(model_.change->part_names[1], c.part_two);
        }
        model_.history.index.entries.pop_back();
    }
}

// The session keeps a name just as typed, spaces included; trimming and the fallback word come in
// when saving. No index names the single output, 0 and 1 name the parts of a split, and 7 fits
// neither and is ignored.
TEST_F(ChangeSessionTest, SavedNamesAreTrimmedAndBlankOnesTakeTheWord) {
    const std::string walk = keep_track(track_gpx("Walk", 20));
    choose({walk});
    start_track_change(model_, ChangeKind::trim, clock_);
    rename_change_output(model_, "   ", std::nullopt);
    EXPECT_EQ(model_.change->name, "   ");
    save_track_change(model_, clock_);
    // Copied, because the selection is replaced before the split below.
    const auto trimmed = *model_.selection.begin();
    EXPECT_EQ(entry(trimmed.text).name, "Trimmed");

    choose({walk});
    start_track_change(model_, ChangeKind::split, clock_);
    rename_change_output(model_, "  Up  ", 0);
    rename_change_output(model_, "", 1);
    rename_change_output(model_, "ignored", 7);
    save_track_change(model_, clock_);
    std::set<std::string> names;
    for (const ItemKey& key : model_.selection)
        names.insert(entry(key.text).name);
    EXPECT_EQ(names, (std::set<std::string>{"Up", "Part 2"}));
}

// A trim or split saves from what the session read when it opened: the files and entries must be
// those that reading the original and the new files again gives.
TEST_F(ChangeSessionTest, SavesWriteAndKeepWhatReadingTheFilesAgainGives) {
    const std::string walk = keep_track(track_gpx("Walk", 40));
    const auto original = core::read_file_bytes(path_of(walk));
    ASSERT_TRUE(original);
    const auto bytes = core::gpx_testing::as_bytes(*original);
    // A copy, not a reference: the saves below add entries to the index this one lives in.
    const core::HistoryEntry source = entry(walk);

    // Rebuilds the entry from the expected text with the same source and the pinned clock, then
    // compares whole entries so that no field escapes. The id, the file name and made_from cannot
    // come from the text: the first two are taken over from the kept entry, after checking that
    // its id is the rebuilt one plus "~" and more.
    const auto check_kept = [&](const std::string& id, const std::string& expected_text) {
        const core::HistoryEntry& kept = entry(id);
        const auto text = core::read_file_bytes(path_of(id));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, expected_text);
        auto expected = core::history_entry_from_gpx(expected_text, source.source, clock_.now());
        ASSERT_TRUE(expected);
        EXPECT_TRUE(kept.id.starts_with(expected->id + "~"));
        expected->id = kept.id;
        expected->file = kept.file;
        expected->made_from = {walk};
        EXPECT_EQ(kept, *expected);
    };

    choose({walk});
    start_track_change(model_, ChangeKind::trim, clock_);
    // START goes from 0 to 4 and END from 39 to 36, the bounds passed to trim_track_gpx below. The
    // name carries outer spaces to be trimmed and angle brackets that have to get through XML.
    step_change_handle(model_, "start", 4);
    step_change_handle(model_, "end", -3);
    rename_change_output(model_, " Walk <short> ", std::nullopt);
    save_track_change(model_, clock_);
    ASSERT_EQ(model_.selection.size(), 1u);
    check_kept(model_.selection.begin()->text, *core::trim_track_gpx(bytes, 4, 36, "Walk <short>"));

    choose({walk});
    start_track_change(model_, ChangeKind::split, clock_);
    // Read before saving, since a successful save ends the session that holds it.
    const std::size_t cut = model_.change->cut;
    save_track_change(model_, clock_);
    const auto parts = core::split_track_gpx(bytes, cut, "Walk · part 1", "Walk · part 2");
    ASSERT_TRUE(parts);
    for (const ItemKey& key : model_.selection) {
        SCOPED_TRACE(entry(key.text).name);
        // The part is told by its name, as the selection need not hold the two in track order.
        check_kept(key.text, entry(key.text).name.ends_with("1") ? parts->first : parts->second);
    }
}

// A runs from 0 to 190 s and B starts at 100 s, so they overlap. The preview already reports the
// problem, and saving then does nothing: the session stays open, the log stays empty and the index
// holds just the two originals.
TEST_F(ChangeSessionTest, OverlappingJoinShowsItsProblemAndDoesNotSave) {
    const std::string a = keep_track(track_gpx("A", 20));
    const std::string b = keep_track(track_gpx("B", 20, 100));
    choose({a, b});
    start_track_change(model_, ChangeKind::join, clock_);
    ASSERT_TRUE(model_.change);
    EXPECT_TRUE(preview_track_change(*model_.change, clock_).problem);
    log_.mark();
    save_track_change(model_, clock_);
    EXPECT_TRUE(model_.change);
    EXPECT_EQ(model_.history.index.entries.size(), 2u);
    EXPECT_EQ(log_text(), "");
}

TEST_F(ChangeSessionTest, SplitWhoseSecondPartCannotBeKeptKeepsTheFirstAndStaysOpen) {
    // 20 points 10 s apart: a cut at the last point but one leaves 10 s, under a minute.
    const std::string walk = keep_track(track_gpx("Walk", 20));
    choose({walk});
    start_track_change(model_, ChangeKind::split, clock_);
    // Clamped to 18, the last allowed cut. The cut point belongs to both parts, so the first runs
    // 180 s and is kept, while the second has points 18 and 19 alone and is refused.
    step_change_handle(model_, "cut", 100);
    save_track_change(model_, clock_);
    ASSERT_TRUE(model_.change);
    EXPECT_EQ(model_.change->failed,
              "The new track could not be kept: it has no recorded track left: a minute and 50 m "
              "of points with times at least. The first part was saved; the second was not. The "
              "original is untouched.");
    EXPECT_NE(log_text().find("ERROR changing tracks: split not saved: it has no recorded track"),
              std::string::npos);
    // The original and the first part: a failure on the second part does not take back the first.
    EXPECT_EQ(model_.history.index.entries.size(), 2u);
    EXPECT_FALSE(model_.change_done);

    // From 18 back to 10, which gives parts of 100 s and 90 s, both long enough. The same session
    // is saved again, and the part from the failed try stays, so the index grows from 2 to 4.
    step_change_handle(model_, "cut", -8);
    save_track_change(model_, clock_);
    EXPECT_FALSE(model_.change);
    EXPECT_EQ(model_.history.index.entries.size(), 4u);
    EXPECT_EQ(model_.selection.size(), 2u);
    ASSERT_TRUE(model_.change_done);
    // The title stands between U+2068 and U+2069, which isolate its writing direction from the
    // sentence around it. The card's ids name the original alone, not the new parts.
    EXPECT_EQ(*model_.change_done,
              (ChangeDone{"SAVED AS 2 NEW TRACKS",
                          "The original, \u2068Sat 1 Jun, 10:00\u2069, is still here, just below.",
                          "TRASH THE ORIGINAL",
                          {walk}}));
    EXPECT_NE(log_text().find("changing tracks: split saved as 2 new tracks"), std::string::npos);

    // The card's button moves the original to the bin and takes the card away.
    std::set<std::string> binned;
    // Takes the place of the system's bin: it notes the file name, deletes the file and reports
    // success, so the store drops the entry.
    const auto to_bin = [&](AppModel& model, std::span<const std::string> ids) {
        const std::set<std::string> set(ids.begin(), ids.end());
        core::remove_tracks_from_history(model.history, set, [&](const std::filesystem::path& p) {
            binned.insert(p.filename().string());
            std::filesystem::remove(p);
            return std::expected<void, std::string>();
        });
    };
    // Read now, because the entry is gone once the original has been moved.
    const std::string walk_file = entry(walk).file;
    trash_change_originals(model_, to_bin);
    EXPECT_FALSE(model_.change_done);
    EXPECT_EQ(binned, std::set{walk_file});
    EXPECT_EQ(model_.history.index.entries.size(), 3u);
    // With the card gone a second press has no ids to act on, so nothing more is binned.
    trash_change_originals(model_, to_bin);
    EXPECT_EQ(binned.size(), 1u);
}

// Moving END from 19 to 2 leaves 20 s of track. Unlike a split, a trim has one output, so its
// failure text can say that nothing was saved.
TEST_F(ChangeSessionTest, FailedSaveOfATrimSaysNothingWasSaved) {
    choose({keep_track(track_gpx("Walk", 20))});
    start_track_change(model_, ChangeKind::trim, clock_);
    // Three points are under a minute: the store refuses them.
    step_change_handle(model_, "end", -17);
    save_track_change(model_, clock_);
    ASSERT_TRUE(model_.change);
    ASSERT_TRUE(model_.change->failed);
    EXPECT_TRUE(model_.change->failed->ends_with("Nothing was saved. The original is untouched."));
    // Moving handles leaves the failure shown.
    step_change_handle(model_, "end", 1);
    EXPECT_TRUE(model_.change->failed);
}

// The tracks are chosen out of order, but the session sorts them by time: A at 0 s, B at 600 s, C
// at 1200 s. The name comes from the earliest, and the card lists the ids in that same order.
TEST_F(ChangeSessionTest, JoinCardCountsTheOriginals) {
    const std::string a = keep_track(track_gpx("A", 10));
    const std::string b = keep_track(track_gpx("B", 10, 600));
    const std::string c = keep_track(track_gpx("C", 10, 1200));
    choose({c, a, b});
    start_track_change(model_, ChangeKind::join, clock_);
    ASSERT_TRUE(model_.change);
    EXPECT_EQ(model_.change->originals.front().id, a);
    EXPECT_EQ(model_.change->name, "A · joined");
    // The last point of the first track, not of the 30 points joined.
    EXPECT_EQ(model_.change->end, 9u);
    save_track_change(model_, clock_);
    ASSERT_TRUE(model_.change_done);
    EXPECT_EQ(model_.change_done->title, "JOINED INTO A NEW TRACK");
    EXPECT_EQ(model_.change_done->text, "The 3 originals are still here, below.");
    EXPECT_EQ(model_.change_done->button_title, "TRASH THE 3 ORIGINALS");
    EXPECT_EQ(model_.change_done->ids, (std::vector{a, b, c}));
    // The line break in the searched text rules out a plural "tracks".
    EXPECT_NE(log_text().find("changing tracks: join saved as 1 new track\n"), std::string::npos);
}

// Cancelling with no session open is allowed and leaves no log line. With one open it is logged,
// and the index still holds the original alone.
TEST_F(ChangeSessionTest, CancelEndsTheSessionAndWritesNothing) {
    cancel_track_change(model_);
    EXPECT_EQ(log_text(), "");
    choose({keep_track(track_gpx("Walk", 10))});
    start_track_change(model_, ChangeKind::trim, clock_);
    cancel_track_change(model_);
    EXPECT_FALSE(model_.change);
    EXPECT_NE(log_text().find("changing tracks: trim cancelled; nothing saved"), std::string::npos);
    EXPECT_EQ(model_.history.index.entries.size(), 1u);
}

// The whole name has to match, in any of the letter cases shown: one digit replaced by a letter or
// an underscore between date and time makes it an ordinary name. An empty name is not generic
// here, though a session still gives it the plain word, so callers have to handle empty names
// themselves.
TEST(ChangeTexts, GpsLogNamesAreGeneric) {
    for (const char* name :
         {"ACTIVE LOG", "Track", "trip log", "Current Track", "Aktuelles Tracklog",
          "2025-05-03 10:32:11", "2025-05-03T10:32:11Z", "JAN-05-24 103211"}) {
        EXPECT_TRUE(is_generic_track_name(name)) << name;
    }
    for (const char* name :
         {"", "Track 2", "JAN-05-24 10321x", "2025-05-03_10:32:11", "Along the coast"}) {
        EXPECT_FALSE(is_generic_track_name(name)) << name;
    }
}

// From 10:32 to 12:47 is 135 minutes, or 2.25 h, and 41.4 km in that time gives 18.4 km/h.
TEST(ChangeTexts, TimeSpanHasSpeedFromAMinuteAndNoGenericName) {
    core::HistoryEntry entry;
    entry.start = testing::at_seconds(32 * 60);
    entry.end = testing::at_seconds(2 * 3600 + 47 * 60);
    entry.length_km = 41.4;
    entry.name = "Along the coast";
    const auto zone = core::TimeZone::fixed_offset(0);
    EXPECT_EQ(
        format_track_time_span(entry, zone),
        "10:32\u201312:47 \u00b7 2 h 15 min \u00b7 18.4 km/h \u00b7 \u2068Along the coast\u2069");
    // Now 59 s long: it reads as 1 min, but being under a minute it gets no speed, although the
    // length is still 41.4 km. The generic name is left out along with its separator.
    entry.end = testing::at_seconds(32 * 60 + 59);
    entry.name = "ACTIVE LOG";
    EXPECT_EQ(format_track_time_span(entry, zone), "10:32\u201310:32 \u00b7 1 min");
}

}  // namespace
}  // namespace tarnwick::app
