// EDIT POINTS: the editor's steps, its descriptions, and the GPX text it writes, checked by
// xmllint and gpsbabel.
#include "core/point_edit.hpp"

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/date_time.hpp"
#include "core/distances.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/test_values.hpp"

namespace tarnwick::core {
namespace {

using gpx_testing::as_bytes;

using testing::kKmPerDegree;
// A fixed zone keeps the clock times in the expected descriptions equal to those in the GPX text,
// whatever zone the machine is set to.
const TimeZone kUtc = TimeZone::fixed_offset(0);

// Ten points 100 m apart along the equator, one a minute from 10:00, heights from 100 m up, in
// two segments of five; the second segment's points carry an extension.
std::string ten_point_gpx(std::string_view name = "Evening walk") {
    std::string points;
    // The loop opens the first segment at point 0 and closes it and opens the second at point 5.
    // The closing tag of the second segment is in the text returned below, so the two pieces are
    // well formed only together.
    for (int i = 0; i < 10; ++i) {
        if (i == 0) points += "<trkseg>\n";
        if (i == 5) points += "</trkseg>\n<trkseg>\n";
        // Seven decimals of a degree are about a centimetre here. Rounding the last longitude
        // moves it by at most half of that, which is why the length of 0.9 km is checked to 1e-5
        // km and not more closely.
        points += fmt::format(
            "  <trkpt lat=\"0.0\" lon=\"{:.7f}\">\n    <ele>{}</ele>\n"
            "    <time>2024-06-01T10:{:02}:00Z</time>{}\n  </trkpt>\n",
            i * 0.1 / kKmPerDegree, 100 + i, i,
            i >= 5 ? "<extensions><hr>120</hr></extensions>" : "");
    }
    // The comment, the metadata, the waypoint and the second track are there to be left out when
    // the edited track is written; the `desc` is there to be carried over. The name is inserted as
    // it stands, so a caller must pass it already escaped for XML.
    return fmt::format(
        "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
        "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "<metadata><name>not carried</name></metadata>\n<wpt lat=\"1\" lon=\"1\"/>\n"
        "<trk><name>{}</name><desc>kept</desc>\n{}</trkseg></trk>\n<trk><name>other</name></trk>"
        "</gpx>\n",
        name, points);
}

// For texts that are expected to open, since the editor is moved out of the result whatever the
// check above it says. Tests of refused files call open_track_for_point_edit themselves.
PointEditor open(std::string_view gpx) {
    auto editor = open_track_for_point_edit(as_bytes(gpx));
    EXPECT_TRUE(editor) << display_gpx_error(editor.error());
    return std::move(*editor);
}

// Degrees of longitude for a distance along the equator, where a degree of longitude is as long as
// one of latitude. 0.6 m gives 0.6 / 1000 / kKmPerDegree, about 0.0000054 degrees. Away from the
// equator the result would be too small.
double metres_east(double metres) {
    return metres / 1000 / kKmPerDegree;
}

TEST(PointEditor, OpensTheFirstTrackOfAFile) {
    const PointEditor editor = open(ten_point_gpx());
    EXPECT_EQ(editor.name, "Evening walk");
    EXPECT_EQ(editor.original_points.size(), 10u);
    EXPECT_EQ(editor.segment_count, 2u);
    EXPECT_EQ(editor.original_points[6].segment, 1u);
    // Heights start at 100 and rise by one a point, so index 3 has 103.
    EXPECT_EQ(editor.original_points[3].height, 103.0);
    EXPECT_NEAR(editor.original_length_km, 0.9, 1e-5);
    // The name is not among the kept children, because the writer puts a name of its own in its
    // place.
    EXPECT_EQ(editor.kept_trk_children, std::vector<std::string>{"<desc>kept</desc>"});
    EXPECT_EQ(editor.gpx_start_tag,
              "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">");
    EXPECT_EQ(editor.gpx_end_tag, "</gpx>");
    EXPECT_TRUE(editor.original_points[0].source_text.starts_with("<trkpt lat=\"0.0\""));
    EXPECT_TRUE(editor.original_points[0].source_text.ends_with("</trkpt>"));

    // The middle point has no longitude and is left out; the points on both sides of it stay.
    const std::string no_lon =
        "<gpx><trk><trkseg><trkpt lat='1' lon='1'/><trkpt lat='2'/><trkpt lat='3' lon='3'/>"
        "</trkseg></trk></gpx>";
    EXPECT_EQ(open(no_lon).original_points.size(), 2u);

    // Well-formed XML without a track in a GPX root gets one message, whether the root is wrong or
    // the file holds only a route. Text that is not well formed gets another, which goes on with
    // the parser's own words, so only its beginning is compared.
    for (const char* not_a_track :
         {"<gpx><rte><rtept lat='1' lon='1'/></rte></gpx>", "<kml><trk/></kml>"}) {
        const auto refused = open_track_for_point_edit(as_bytes(not_a_track));
        ASSERT_FALSE(refused);
        EXPECT_EQ(display_gpx_error(refused.error()), "This file is not a GPX file.");
    }
    const auto broken = open_track_for_point_edit(as_bytes("<gpx><trk>"));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(
        display_gpx_error(broken.error()).starts_with("The file could not be read as XML: "));
}

TEST(PointEditor, MovesOfHalfAMetreOrMoreAreSteps) {
    PointEditor editor = open(ten_point_gpx());
    const double lon = editor.original_points[2].lon;
    // Four refusals in turn: a move of 0.4 m, an index one past the last point, a latitude that is
    // not a number, and a longitude beyond 180. A refused move must leave no undo step, or the
    // first undo would seem to do nothing.
    EXPECT_FALSE(move_edited_point(editor, 2, 0, lon + metres_east(0.4)));
    EXPECT_FALSE(move_edited_point(editor, 10, 0, lon));
    EXPECT_FALSE(move_edited_point(editor, 2, NAN, lon));
    EXPECT_FALSE(move_edited_point(editor, 2, 0, 181));
    EXPECT_TRUE(editor.undo_steps.empty());
    ASSERT_TRUE(move_edited_point(editor, 2, 0, lon + metres_east(0.6)));
    ASSERT_EQ(editor.undo_steps.size(), 1u);
    // Labels count points from 1, so index 2 is point 3, and the 0.6 m is shown rounded to whole
    // metres.
    EXPECT_EQ(editor.undo_steps[0].label, "Moved point 3");
    EXPECT_EQ(editor.undo_steps[0].detail, "1 m");
    EXPECT_EQ(describe_point_editor(editor).changed, std::vector<std::size_t>{2});

    // Back onto its own position: unchanged again, and written back as its source.
    ASSERT_TRUE(move_edited_point(editor, 2, 0, lon));
    // The way back is again 0.6 m and so counts as a step, yet the point no longer differs from
    // the original. `changed` compares positions with the file and does not count steps.
    EXPECT_TRUE(describe_point_editor(editor).changed.empty());
    EXPECT_NE(write_edited_track_gpx(editor, "x").find(editor.original_points[2].source_text),
              std::string::npos);
}

TEST(PointEditor, AddedPointsTakeTheMeanOfTheirNeighbours) {
    PointEditor editor = open(ten_point_gpx());
    // A new point goes between two points, so there is none to add after the last, index 9. The
    // second refusal is for a latitude beyond 90.
    EXPECT_FALSE(add_point_after(editor, 9, 0, 0));
    EXPECT_FALSE(add_point_after(editor, 0, 91, 0));
    ASSERT_TRUE(add_point_after(editor, 0, 0.0001, 0));
    EXPECT_EQ(editor.undo_steps.back().label, "Added a point after 1");
    const auto& made = std::get<EditPoint::New>(editor.edit_points[1].value);
    // The means of points 0 and 1: heights 100 and 101 give 100.5, and 10:00 and 10:01 give 30
    // seconds past the first. The place of the new point between the two has no influence.
    EXPECT_EQ(made.height, 100.5);
    EXPECT_EQ(made.time, editor.original_points[0].time.value() + 30);
    EXPECT_EQ(made.segment, 0u);

    // The four points lose their values step by step: height and time, time only, then two with
    // neither. This gives a gap with one height, a gap with two times and a gap with nothing to
    // take.
    const std::string sparse =
        "<gpx><trk><trkseg><trkpt lat='0' lon='0'><ele>100</ele>"
        "<time>2024-06-01T10:00:00Z</time></trkpt><trkpt lat='0' lon='0.001'>"
        "<time>2024-06-01T10:00:01Z</time></trkpt><trkpt lat='0' lon='0.002'/>"
        "<trkpt lat='0' lon='0.003'/></trkseg></trk></gpx>";
    PointEditor thin = open(sparse);
    ASSERT_TRUE(add_point_after(thin, 0, 0, 0.0005));
    const auto& between = std::get<EditPoint::New>(thin.edit_points[1].value);
    // Only one neighbour has a height, and it is taken as it is rather than averaged with zero.
    EXPECT_EQ(between.height, 100.0);
    ASSERT_TRUE(between.time);
    // The neighbours' times are one second apart, so the mean is on the half second. The editor
    // keeps the fraction, although the written time drops it.
    EXPECT_DOUBLE_EQ(std::fmod(*between.time, 1.0), 0.5);
    // No height or time on either side: the new point is written bare.
    ASSERT_TRUE(add_point_after(thin, 3, 0.00001, 0.0025));
    // The first insertion moved the later points up by one, so index 3 was the bare point at
    // longitude 0.002 and the new one lies between it and 0.003. It has neither `ele` nor `time`,
    // not even empty ones.
    EXPECT_NE(write_edited_track_gpx(thin, "x").find(
                  "<trkpt lat=\"0.0000100\" lon=\"0.0025000\"></trkpt>"),
              std::string::npos);
    // A time between 10:00:00 and 10:00:01 is written to the second.
    EXPECT_NE(write_edited_track_gpx(thin, "x").find("<ele>100.0</ele><time>2024-06-01T10:00:00Z"),
              std::string::npos);
}

TEST(PointEditor, DeletingKeepsTwoPointsAndTakesEitherOrder) {
    PointEditor editor = open(ten_point_gpx());
    // Both ends of the range are deleted too. 0 to 8 would take nine of the ten points and leave
    // one, so it is refused; 1 to 8 takes eight and leaves the two that must stay. 3 to 10 reaches
    // past the last point.
    EXPECT_FALSE(delete_chosen_points(editor, 0, 8));
    EXPECT_FALSE(delete_chosen_points(editor, 3, 10));
    // Copied before the first deletion, so that both orders of the same range start from the same
    // ten points.
    PointEditor reversed = editor;
    ASSERT_TRUE(delete_chosen_points(editor, 1, 8));
    ASSERT_TRUE(delete_chosen_points(reversed, 8, 1));
    EXPECT_EQ(editor.edit_points, reversed.edit_points);
    EXPECT_EQ(editor.edit_points.size(), 2u);
    EXPECT_EQ(editor.undo_steps.back().label, "Deleted 8 points");
    // The clock span is asked of a freshly opened editor, because the points it names are already
    // gone from the edited one.
    EXPECT_EQ(run_clock_span(open(ten_point_gpx()), 1, 8, kUtc), "10:01–10:08");
    PointEditor one = open(ten_point_gpx());
    ASSERT_TRUE(delete_chosen_points(one, 4, 4));
    EXPECT_EQ(one.undo_steps.back().label, "Deleted point 5");
}

TEST(PointEditor, UndoAndRedoGiveBackTheSameLists) {
    PointEditor editor = open(ten_point_gpx());
    EXPECT_FALSE(undo_point_edit(editor));
    EXPECT_FALSE(redo_point_edit(editor));
    // Each state is kept as a copy of the list, so undo and redo are compared with what was really
    // there and not with a list built again.
    const EditPointList fresh = editor.edit_points;
    ASSERT_TRUE(move_edited_point(editor, 1, 0.001, 0));
    const EditPointList moved = editor.edit_points;
    ASSERT_TRUE(delete_chosen_points(editor, 4, 6));
    const EditPointList deleted = editor.edit_points;

    ASSERT_TRUE(undo_point_edit(editor));
    EXPECT_EQ(editor.edit_points, moved);
    ASSERT_TRUE(undo_point_edit(editor));
    EXPECT_EQ(editor.edit_points, fresh);
    // Both steps are undone here, so both can be redone, in the order in which they were made; a
    // third redo finds nothing.
    EXPECT_TRUE(describe_point_editor(editor).can_redo);
    ASSERT_TRUE(redo_point_edit(editor));
    ASSERT_TRUE(redo_point_edit(editor));
    EXPECT_EQ(editor.edit_points, deleted);
    EXPECT_FALSE(redo_point_edit(editor));

    // One undo leaves the first move on the undo side and the deletion on the redo side. The new
    // move then throws the deletion away, since it was made on a list that no longer exists, and
    // two undo steps remain.
    ASSERT_TRUE(undo_point_edit(editor));
    ASSERT_TRUE(move_edited_point(editor, 7, 0.001, 0.001));
    EXPECT_TRUE(editor.redo_steps.empty());
    EXPECT_EQ(editor.undo_steps.size(), 2u);
}

TEST(PointEditor, ListsSharingStretchesStayApart) {
    // Long enough for several stretches; changes to one copy never show in another.
    std::vector<EditPoint> points;
    for (std::size_t i = 0; i < 2000; ++i)
        points.push_back({EditPoint::Original{i, 0, 0}});
    // The copy `before` is taken ahead of every change and compared again at the end. It would
    // differ if a change wrote into a stretch that both lists still share.
    EditPointList list(points);
    const EditPointList before = list;
    list.set(1500, {EditPoint::Original{1500, 1, 1}});
    // All 600 equal points go in at index 700, which pushes the point set above from 1500 to 2100.
    for (std::size_t i = 0; i < 600; ++i)
        list.insert(700, {EditPoint::New{}});
    // The end is part of the range: 10 to 1200 removes 1191 points, and the matching vector erase
    // must therefore end at 1201. 99 of the inserted points are left, and the point set above now
    // stands at 909. The insertion at size() that follows is an append.
    list.erase(10, 1200);
    list.insert(list.size(), {EditPoint::New{std::nullopt, std::nullopt, 5, 5, 0}});

    std::vector<EditPoint> expected = points;
    expected[1500] = {EditPoint::Original{1500, 1, 1}};
    expected.insert(expected.begin() + 700, 600, EditPoint{EditPoint::New{}});
    expected.erase(expected.begin() + 10, expected.begin() + 1201);
    expected.push_back({EditPoint::New{std::nullopt, std::nullopt, 5, 5, 0}});
    EXPECT_EQ(list.to_vector(), expected);
    EXPECT_EQ(list.size(), expected.size());
    // Access by index has to find the right stretch by itself, apart from to_vector. Steps of 97
    // reach points all along the list.
    for (std::size_t i = 0; i < expected.size(); i += 97)
        EXPECT_EQ(list[i], expected[i]) << i;
    EXPECT_EQ(before.to_vector(), points);
}

TEST(PointEditor, DescriptionsOfPointsAndRuns) {
    PointEditor editor = open(ten_point_gpx());
    EXPECT_EQ(describe_edited_point(editor, 3, kUtc),
              (std::pair<std::string, std::string>{"POINT 4", "10:03 · 103 m · drag to move it"}));
    // An index past the end gives two empty texts and no failure.
    EXPECT_EQ(describe_edited_point(editor, 10, kUtc), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(describe_chosen_point_run(editor, 2, 2, kUtc),
              (std::pair<std::string, std::string>{"1 POINT CHOSEN", "10:02 · 0 m of line"}));
    // The run is given from its last point to its first and is still described forwards. Ten
    // points have nine gaps of 100 m, hence 900 m of line.
    EXPECT_EQ(
        describe_chosen_point_run(editor, 9, 0, kUtc),
        (std::pair<std::string, std::string>{"10 POINTS CHOSEN", "10:00–10:09 · 900 m of line"}));

    PointEditorView view = describe_point_editor(editor);
    EXPECT_EQ(view.band_title, "EDITING POINTS");
    EXPECT_EQ(view.count_text, "10 POINTS");
    EXPECT_EQ(view.note,
              "Editing. Nothing is saved until you press SAVE AS A NEW TRACK, and the original is "
              "never changed.");
    EXPECT_NEAR(view.length_km, editor.original_length_km, 1e-12);
    EXPECT_TRUE(view.changed.empty());
    EXPECT_FALSE(view.can_undo);

    // A move of 0.01 degrees due north is about 1.112 km. It is listed in whole metres with a
    // blank between the thousands, and the note now tells the old length and count. The point
    // keeps its time although its place changed.
    ASSERT_TRUE(move_edited_point(editor, 9, 0.01, editor.original_points[9].lon));
    view = describe_point_editor(editor);
    EXPECT_EQ(view.note,
              "Was 0.9 km and 10 points. Nothing is saved until you press SAVE AS A NEW TRACK.");
    EXPECT_EQ(view.changes,
              (std::vector<std::pair<std::string, std::string>>{{"Moved point 10", "1 112 m"}}));
    EXPECT_EQ(view.points[9].time_seconds, editor.original_points[9].time);
}

TEST(PointEditorRows, CountDistanceAndChangesFromTheFirstPosition) {
    PointEditor editor = open(ten_point_gpx());
    // The last argument is the position of the first row in a longer list. It is added to the
    // numbers in `changed`, while `rows` itself is still indexed from 0.
    PointEditorRows rows = point_editor_rows(editor.edit_points, editor.original_points, 100);
    EXPECT_TRUE(rows.changed.empty());
    EXPECT_NEAR(rows.total_km, editor.original_length_km, 1e-12);
    ASSERT_TRUE(add_point_after(editor, 4, 0.001, editor.original_points[4].lon));
    ASSERT_TRUE(move_edited_point(editor, 0, 0.001, 0));
    rows = point_editor_rows(editor.edit_points, editor.original_points, 100);
    // The moved point is row 0 and the added one row 5, so with a first position of 100 they are
    // reported as 100 and 105.
    EXPECT_EQ(rows.changed, (std::vector<std::size_t>{100, 105}));
    EXPECT_EQ(rows.rows[5].time_seconds,
              std::get<EditPoint::New>(editor.edit_points[5].value).time);
    EXPECT_EQ(rows.rows[0].time_seconds, editor.original_points[0].time);
    // Distance is measured along the edited positions: the first step now runs from the moved
    // point at latitude 0.001 to the untouched second one.
    EXPECT_NEAR(rows.rows[1].distance_km, haversine_km(0.001, 0, 0, editor.original_points[1].lon),
                1e-12);
}

// ---- writing ----

TEST(EditedTrackText, WithoutChangesEveryPointIsItsSource) {
    const std::string gpx = ten_point_gpx();
    const PointEditor editor = open(gpx);
    // In the text of an element only `&`, `<` and `>` need escaping, so the quotes of the name
    // come out as they are.
    const std::string text = write_edited_track_gpx(editor, "Tom & Jerry <2> \"it's\"");
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "    <trk>\n        <name>Tom &amp; Jerry &lt;2&gt; \"it's\"</name>\n"
        "        <desc>kept</desc>";
    // Each segment holds five points, so the point in the list is segment * 5 + i. Each one must
    // come out byte for byte as it was read; only the indentation around it is new.
    for (int segment = 0; segment < 2; ++segment) {
        expected += "\n        <trkseg>";
        for (int i = 0; i < 5; ++i)
            expected += "\n            " + editor.original_points[segment * 5 + i].source_text;
        expected += "\n        </trkseg>";
    }
    expected += "\n    </trk>\n</gpx>\n";
    EXPECT_EQ(text, expected);
}

TEST(EditedTrackText, AMovedPointChangesOnlyItsTwoValues) {
    struct Case {
        const char* name;
        std::string point;
        std::string written;
    };
    // Each point starts at latitude 1.5 and longitude 2.5 and is moved to 1 and 3. Everything but
    // the two values must survive: the quote style, the order of the attributes, the blanks and
    // the children. The attribute name must match as a whole and outside any quoted value, or
    // `xlat` or the text inside `n` would be overwritten.
    const Case cases[] = {
        {"single quotes, lon first", "<trkpt lon='2.5' lat='1.5'><ele>5</ele></trkpt>",
         "<trkpt lon='3.0000000' lat='1.0000000'><ele>5</ele></trkpt>"},
        {"an xlat attribute before lat", "<trkpt xlat=\"9\" lat=\"1.5\" lon=\"2.5\"/>",
         "<trkpt xlat=\"9\" lat=\"1.0000000\" lon=\"3.0000000\"/>"},
        {"blanks around the equals sign", "<trkpt lat = \"1.5\"\n lon\t=\t'2.5'></trkpt>",
         "<trkpt lat = \"1.0000000\"\n lon\t=\t'3.0000000'></trkpt>"},
        {"a value that holds the name", "<trkpt n=' lat=\"7\"' lat='1.5' lon='2.5'/>",
         "<trkpt n=' lat=\"7\"' lat='1.0000000' lon='3.0000000'/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gpx =
            "<gpx><trk><trkseg>" + c.point + "<trkpt lat='0' lon='0'/></trkseg></trk></gpx>";
        PointEditor editor = open(gpx);
        ASSERT_EQ(editor.original_points.size(), 2u);
        ASSERT_TRUE(move_edited_point(editor, 0, 1, 3));
        EXPECT_NE(write_edited_track_gpx(editor, "x").find("            " + c.written + "\n"),
                  std::string::npos)
            << write_edited_track_gpx(editor, "x");
    }
    // If the attribute is not there, or its closing quote is not, the tag comes back unchanged.
    EXPECT_EQ(replace_attribute_value("<trkpt lon='1'/>", "lat", 5), "<trkpt lon='1'/>");
    EXPECT_EQ(replace_attribute_value("<trkpt lat='1", "lat", 5), "<trkpt lat='1");
}

TEST(EditedTrackText, SegmentsPrefixesAndEncodings) {
    // The first segment emptied: one trkseg is left.
    PointEditor editor = open(ten_point_gpx());
    ASSERT_TRUE(delete_chosen_points(editor, 0, 4));
    const std::string text = write_edited_track_gpx(editor, "x");
    // The first and the last `<trkseg>` are the same one, so the emptied segment left no empty
    // element behind.
    EXPECT_EQ(text.find("<trkseg>"), text.rfind("<trkseg>"));

    const std::string prefixed =
        "<g:gpx xmlns:g='http://www.topografix.com/GPX/1/1'><g:trk><g:trkseg>"
        "<g:trkpt lat='1' lon='1'/><g:trkpt lat='2' lon='2'/></g:trkseg></g:trk></g:gpx>";
    const std::string written = write_edited_track_gpx(open(prefixed), "p");
    // The elements the writer adds around the points take the prefix of the file. Without it they
    // would be outside the GPX namespace that the root binds to `g`.
    EXPECT_NE(written.find("<g:gpx xmlns:g='http://www.topografix.com/GPX/1/1'>\n    <g:trk>\n"),
              std::string::npos);
    EXPECT_NE(written.find("        <g:trkseg>\n            <g:trkpt lat='1' lon='1'/>"),
              std::string::npos);
    EXPECT_TRUE(written.ends_with("        </g:trkseg>\n    </g:trk>\n</g:gpx>\n"));

    // A self-closing root with no track is refused; a name with control characters is cleaned.
    const std::string cp1252 = gpx_testing::iconv_from_utf8(
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><gpx><trk><name>Café €</name><trkseg>"
        "<trkpt lat='1' lon='1'><name>Zürich</name></trkpt><trkpt lat='2' lon='2'/>"
        "</trkseg></trk></gpx>",
        "WINDOWS-1252");
    // In Windows-1252 `é` and `€` are single bytes, so the name is right only if the declared
    // encoding was used to decode the file.
    const PointEditor windows = open(cp1252);
    EXPECT_EQ(windows.name, "Café €");
    const std::string out = write_edited_track_gpx(windows,
                                                   "Caf\x01\x1f"
                                                   "é");
    // The text is written in UTF-8, so the old declaration must not be copied: a reader would
    // decode the bytes wrongly.
    EXPECT_TRUE(out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx>"));
    // XML 1.0 does not allow the characters 0x01 and 0x1F, even escaped, so they are dropped from
    // the name.
    EXPECT_NE(out.find("<name>Café</name>"), std::string::npos);
    EXPECT_NE(out.find("<name>Zürich</name>"), std::string::npos);
}

TEST(EditedTrackText, EntitiesOfTheFileStayDeclared) {
    // `&#38;#38;` is resolved twice. Reading the declaration turns it into `&#38;`, and using
    // `&place;` turns that into a plain `&`. With a single escape the second reading would meet a
    // bare `&` and fail.
    const std::string gpx =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY place \"Lake &#38;#38; hill\">\n"
        "<!ENTITY pt \"<trkpt lat='5' lon='5'><name>made</name></trkpt>\">\n]>\n"
        "<gpx><trk><trkseg><trkpt lat='1' lon='1'><name>&place;</name></trkpt>&pt;"
        "<trkpt lat='2' lon='2'/></trkseg></trk></gpx>";
    PointEditor editor = open(gpx);
    ASSERT_EQ(editor.original_points.size(), 3u);
    // The source of this point is the reference and not the element it stands for. Written back
    // untouched it would be `&pt;` again, which only parses while the declaration is in the file.
    EXPECT_EQ(editor.original_points[1].source_text, "&pt;");
    // A point an entity wrote cannot have its attributes changed: it is written anew.
    ASSERT_TRUE(move_edited_point(editor, 1, 6, 6));
    const std::string text = write_edited_track_gpx(editor, "x");
    EXPECT_NE(text.find("<!ENTITY place"), std::string::npos);
    EXPECT_NE(text.find("<trkpt lat=\"6.0000000\" lon=\"6.0000000\"></trkpt>"), std::string::npos);
    // Reading the result again shows that `&place;`, still used by the first point, is declared.
    const auto reread = open_track_for_point_edit(as_bytes(text));
    ASSERT_TRUE(reread) << display_gpx_error(reread.error());
    EXPECT_EQ(reread->original_points.size(), 3u);
    EXPECT_EQ(reread->original_points[1].lat, 6);
}

TEST(EditedTrackTextPeer, XmllintAndGpsbabelReadTheEditedTrack) {
    if (!gpx_testing::require_program("xmllint", "libxml2-utils") ||
        !gpx_testing::require_program("gpsbabel", "gpsbabel")) {
        return;
    }
    for (const char* encoding : {"UTF-8", "UTF-16LE", "WINDOWS-1252"}) {
        SCOPED_TRACE(encoding);
        std::string gpx = ten_point_gpx("Évian &amp; Genève");
        // The first line is the XML declaration. It must name the encoding here, because a parser
        // takes text without a declared encoding or a byte order mark for UTF-8.
        if (std::string_view(encoding) == "WINDOWS-1252") {
            gpx.replace(0, gpx.find('\n'), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>");
        }
        PointEditor editor = open(std::string_view(encoding) == "UTF-8"
                                      ? gpx
                                      : gpx_testing::iconv_from_utf8(gpx, encoding));
        ASSERT_TRUE(move_edited_point(editor, 1, 0.001, editor.original_points[1].lon));
        // The new point gets index 7, so the deletion of 8 and 9 below takes the original points
        // from 10:07 and 10:08.
        ASSERT_TRUE(add_point_after(editor, 6, 0.0005, editor.original_points[6].lon + 0.0001));
        ASSERT_TRUE(delete_chosen_points(editor, 8, 9));
        const std::string text = write_edited_track_gpx(editor, "Évian \x02& Genève");
        EXPECT_EQ(gpx_testing::xmllint_complaint(text), "");
        const GpxDocument read = gpx_testing::gpsbabel_document(text);
        ASSERT_EQ(read.tracks.size(), 1u);
        EXPECT_EQ(read.tracks[0].name, "Évian & Genève");
        const auto& points = read.tracks[0].points;
        // Ten points, one added, two deleted (the 8th and 9th).
        ASSERT_EQ(points.size(), 9u);
        EXPECT_NEAR(points[1].lat, 0.001, 1e-9);
        for (std::size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(points[i].time);
        }
        // The added point between 10:06 and 10:07 takes 10:06:30.
        EXPECT_EQ(format_date_time_utc(*points[7].time), "2024-06-01T10:06:30Z");
        EXPECT_EQ(format_date_time_utc(*points[8].time), "2024-06-01T10:09:00Z");
    }
}

}  // namespace
}  // namespace tarnwick::core
