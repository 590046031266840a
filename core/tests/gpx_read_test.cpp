/*
 * Pins down how GPX text becomes documents, tracks and times, down to which malformed input is
 * refused, left out or replaced by a default. Most tests build a small file in memory with gpx(),
 * pass it through read(), which fails the test if the file is refused, and compare the resulting
 * fields. Time stamps are also tested directly through parse_gpx_time, and the last test covers
 * the helpers that walk an XML tree when a track is edited. The captured log is shared state, so
 * the test that counts its lines clears it first.
 */
#include "core/gpx_read.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// root_attributes follows the version attribute directly, so it needs a leading blank, as in "
// creator=\"X\"". Prefixes used in the body have to be declared there too.
std::string gpx(std::string_view body, std::string_view root_attributes = "") {
    return fmt::format("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"{}>\n{}\n</gpx>\n",
                       root_attributes, body);
}

// The streamed message is evaluated only when the check fails, so error() is not called on a
// result that holds a document. After a failure the caller goes on with an empty document, which
// is why many tests assert sizes before indexing.
GpxDocument read(std::string_view text) {
    auto document = read_gpx_document(text);
    EXPECT_TRUE(document.has_value()) << display_gpx_error(document.error());
    return document.value_or(GpxDocument{});
}

// since_midnight is plain arithmetic and may be negative or longer than a day; the result then
// falls on another date.
UtcTime utc_on(sys_days day, milliseconds since_midnight = 0ms) {
    return UtcTime(day) + since_midnight;
}

TEST(GpxError, DisplayTexts) {
    EXPECT_EQ(display_gpx_error(GpxError::NotGpx{}), "This file is not a GPX file.");
    EXPECT_EQ(display_gpx_error(GpxError::RouteGone{}), "That route is no longer in the file.");
    EXPECT_EQ(display_gpx_error(GpxError::Xml{"mismatched tag"}),
              "The file could not be read as XML: mismatched tag");
    EXPECT_EQ(display_gpx_error(GpxError::Text{"Access is denied."}), "Access is denied.");
}

TEST(ReadGpxDocument, RefusesOnlyWhatDoesNotDecodeParseOrIsNotGpx) {
    // The root's name is compared with regard to case, so well-formed XML with the root GPX is
    // refused as well.
    EXPECT_EQ(read_gpx_document("<GPX/>").error(), GpxError::NotGpx{});
    EXPECT_EQ(read_gpx_document("<kml><Placemark/></kml>").error(), GpxError::NotGpx{});

    // Malformed XML is reported as an Xml error although the root is gpx; NotGpx is kept for text
    // that parses but has another root.
    const auto not_xml = read_gpx_document("<gpx><trk></gpx>");
    ASSERT_TRUE(not_xml.error().is<GpxError::Xml>());
    EXPECT_TRUE(
        display_gpx_error(not_xml.error()).starts_with("The file could not be read as XML: "));

    // \xC3 opens a two-byte sequence in UTF-8, but the byte after it is <, which cannot continue
    // one. The check below looks at the stored message, without the prefix that display_gpx_error
    // adds.
    const auto not_utf8 =
        read_gpx_document("<?xml version=\"1.0\" encoding=\"UTF-8\"?><gpx>\xC3</gpx>");
    ASSERT_TRUE(not_utf8.error().is<GpxError::Xml>());
    EXPECT_TRUE(std::get<GpxError::Xml>(not_utf8.error().value)
                    .message.starts_with("The file is not valid UTF-8: "));

    // Any namespace, or none, and no version check.
    for (const char* root :
         {"<gpx xmlns=\"http://www.topografix.com/GPX/1/1\">",
          "<g:gpx xmlns:g=\"http://www.garmin.com/xmlschemas/GpxExtensions/v3\">",
          "<gpx version=\"0.1\">"}) {
        // The end tag must repeat the prefix of the root, or the text would fail as XML before the
        // namespace matters.
        const std::string end = std::string(root).starts_with("<g:") ? "</g:gpx>" : "</gpx>";
        const auto document = read(fmt::format("{}<wpt lat=\"1\" lon=\"2\"/>{}", root, end));
        EXPECT_EQ(document.waypoints.size(), 1u) << root;
    }
}

TEST(ReadGpxDocument, ReadsOnlyDirectChildrenOfTheRoot) {
    // Decoys stand wherever a search through all descendants would find them: a waypoint in
    // metadata, a route and a track in extensions, a route point in a route's extensions and a
    // track point outside any trkseg. None of them may appear in the result.
    const auto document = read(gpx(R"(
      <metadata><wpt lat="1" lon="1"/></metadata>
      <extensions><rte><rtept lat="1" lon="1"/></rte><trk/></extensions>
      <wpt lat="3" lon="4"><name> Hut </name><desc>Good soup</desc><sym>Flag</sym></wpt>
      <rte><rtept lat="1" lon="2"/><extensions><rtept lat="5" lon="5"/></extensions></rte>
      <trk><name>Walk</name><trkpt lat="9" lon="9"/>
        <trkseg><trkpt lat="1" lon="1"><name>a</name></trkpt></trkseg>
        <trkseg><trkpt lat="2" lon="2"/></trkseg></trk>)",
                                   " creator=\"Some planner\""));
    EXPECT_EQ(document.creator, "Some planner");
    ASSERT_EQ(document.waypoints.size(), 1u);
    EXPECT_EQ(document.waypoints[0], (GpxWaypoint{"Hut", "Good soup", std::nullopt, 3, 4}));
    ASSERT_EQ(document.routes.size(), 1u);
    EXPECT_EQ(document.routes[0].name, "Route");
    EXPECT_EQ(document.routes[0].points.size(), 1u);
    ASSERT_EQ(document.tracks.size(), 1u);
    EXPECT_EQ(document.tracks[0].name, "Walk");
    // Points of both segments end up in one list with nothing to mark the boundary. A point
    // without a name keeps nullopt, unlike a route or track, which gets a default name.
    EXPECT_EQ(document.tracks[0].points,
              (std::vector<GpxTrackPoint>{{"a", 1, 1, std::nullopt},
                                          {std::nullopt, 2, 2, std::nullopt}}));
}

TEST(ReadGpxDocument, PositionsAreBoundedAndUnreadableOnesAreCountedOnce) {
    // Log lines of earlier tests would otherwise be counted in the exact comparisons below.
    store_testing::clear_log();
    const std::string text = gpx(R"(
      <wpt lat="91" lon="1"/><wpt lat="1"/><wpt lat=" 45" lon="1"/><wpt lat="90" lon="-180"/>
      <wpt lat="90.0001" lon="1"/>
      <rte><rtept lat="1" lon="1"><extensions><gpxx:RoutePointExtension>
        <gpxx:rpt lat="1" lon="1"/><gpxx:rpt lat="2" lon="2"/><gpxx:rpt lat="3"/>
        <gpxx:rpt lat="4" lon="4"/><gpxx:rpt lat="5" lon="5"/>
      </gpxx:RoutePointExtension></extensions></rtept></rte>
      <trk><trkseg>
        <trkpt lat="1" lon="1"><time>2024-05-01T10:00:00</time></trkpt>
        <trkpt lat="1" lon="1"><time>  </time></trkpt>
      </trkseg></trk>)",
                                 " creator=\"X\" xmlns:gpxx=\"urn:g\"");
    // The limits themselves are valid, so 90 and -180 stay while 90.0001 goes. The leading blank
    // in " 45" makes that latitude unreadable, although blanks around names and heights are
    // accepted.
    const auto document = read(text);
    ASSERT_EQ(document.waypoints.size(), 1u);
    EXPECT_EQ(document.waypoints[0].lat, 90);
    EXPECT_EQ(document.waypoints[0].lon, -180);
    // The rpt without a longitude is skipped and the line runs on from 2,2 to 4,4. The route point
    // and the first rpt share a place, which appears once.
    EXPECT_EQ(document.routes[0].points[0].routed_line,
              (std::vector<Position>{{1, 1}, {2, 2}, {4, 4}, {5, 5}}));
    EXPECT_EQ(document.tracks[0].points.size(), 2u);
    EXPECT_FALSE(document.tracks[0].points[0].time);
    // The five points are four waypoints (91, no longitude, " 45", 90.0001) and the rpt without a
    // longitude. The one time is the stamp without a zone; a blank time element counts as no time
    // at all. Both track points stay, since a bad time does not cost a point its place.
    const std::string line =
        "gpx: a file (made by X): 5 points left out (no position that can be read), 1 times that "
        "cannot be read left out";
    EXPECT_EQ(store_testing::log_texts(), std::vector<std::string>{line});

    // The damper lets the same line through three times.
    for (int i = 0; i < 3; ++i)
        read(text);
    EXPECT_EQ(store_testing::log_texts().size(), 3u);

    // A file from which nothing was left out logs nothing.
    read(gpx("<wpt lat=\"1\" lon=\"1\"/>"));
    EXPECT_EQ(store_testing::log_texts().size(), 3u);
    // This line differs in its text, so the damper does not hold it back. Without a creator the
    // "(made by ...)" part is missing too.
    read(gpx("<wpt lat=\"100\" lon=\"1\"/>"));
    EXPECT_EQ(store_testing::log_texts().back(),
              "gpx: a file: 1 points left out (no position that can be read), 0 times that cannot "
              "be read left out");
}

std::vector<RoutePointKind> point_kinds(const GpxRoute& route) {
    std::vector<RoutePointKind> kinds;
    for (const auto& point : route.points)
        kinds.push_back(point.kind);
    return kinds;
}

TEST(ReadGpxDocument, RoutePointKinds) {
    constexpr auto V = RoutePointKind::Via;
    constexpr auto S = RoutePointKind::Shaping;
    const std::string plain = "<rtept lat=\"1\" lon=\"1\"/>";
    const auto marked = [](std::string_view marks) {
        return fmt::format("<rtept lat=\"1\" lon=\"1\"><extensions>{}</extensions></rtept>", marks);
    };
    struct Case {
        std::string points;
        std::vector<RoutePointKind> kinds;
        // Whether any point of the route carries a ViaPoint or ShapingPoint mark.
        bool marked;
    };
    // Without marks the first and last points are Via and those between are Shaping. A single mark
    // anywhere changes the rule: every unmarked point is then Shaping, the ends included. If a
    // point has both marks the later one wins, and the prefix plays no part, as other:ViaPoint
    // shows. A route without points is still kept.
    const std::vector<Case> cases = {
        {plain + plain + plain, {V, S, V}, false},
        {plain, {V}, false},
        {plain + marked("<gpxx:ShapingPoint/>") + plain + plain, {S, S, S, S}, true},
        {plain + marked("<gpxx:ViaPoint/>") + plain, {S, V, S}, true},
        {marked("<gpxx:ViaPoint/><gpxx:ShapingPoint/>"), {S}, true},
        {marked("<gpxx:ShapingPoint/><other:ViaPoint/>"), {V}, true},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        const auto document = read(gpx(fmt::format("<rte>{}</rte>", c.points),
                                       " xmlns:gpxx=\"urn:g\" xmlns:other=\"urn:o\""));
        ASSERT_EQ(document.routes.size(), 1u);
        EXPECT_EQ(point_kinds(document.routes[0]), c.kinds);
        EXPECT_EQ(document.routes[0].marked, c.marked);
    }
}

TEST(ReadGpxDocument, NamesTrimmedAndDefaulted) {
    // Trimming takes place after the pieces of text are joined and touches only the ends. Removing
    // the comment leaves the blank on each side of it, hence two blanks in "A  B". A name of
    // nothing but blanks or line breaks counts as missing.
    const auto document = read(gpx(R"(
      <rte><name>
         </name></rte>
      <trk><name>   </name></trk>
      <trk><name>  A <!-- x --> <![CDATA[B]]> </name></trk>)"));
    EXPECT_EQ(document.routes[0].name, "Route");
    EXPECT_EQ(document.tracks[0].name, "Track");
    EXPECT_EQ(document.tracks[1].name, "A  B");
}

TEST(ReadGpxDocument, Windows1252ReadsAsItsUtf8Form) {
    // \x80 is the euro sign in Windows-1252 but a control character in ISO 8859-1, so it shows
    // that the declared encoding is really the one applied.
    const std::string body = "<wpt lat=\"1\" lon=\"2\"><name>Caf\xE9 \x80</name></wpt>";
    const auto latin =
        read("<?xml version=\"1.0\" encoding=\"windows-1252\"?><gpx>" + body + "</gpx>");
    const auto utf8 = read(
        "<?xml version=\"1.0\"?><gpx><wpt lat=\"1\" lon=\"2\"><name>Caf\xC3\xA9 "
        "\xE2\x82\xAC</name></wpt></gpx>");
    EXPECT_EQ(latin, utf8);
    EXPECT_EQ(latin.waypoints[0].name, "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(ReadGpxDocument, EntitiesOfTheInternalSubsetAreExpanded) {
    // The entity's value contains a reference itself, so both levels must be resolved to arrive at
    // a bare &.
    const auto document = read(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY where \"Lake &amp; Hill\">]>\n"
        "<gpx><trk><name>By &where;</name></trk></gpx>");
    EXPECT_EQ(document.tracks[0].name, "By Lake & Hill");
}

TEST(ParseGpxTime, AcceptedForms) {
    const sys_days may1 = 2024y / 5 / 1;
    struct Case {
        const char* text;
        // In UTC, so the offset is subtracted: 10:00 at +02:00 is 08:00, and 10:00 at -05:30 is
        // 15:30.
        UtcTime expected;
    };
    // Text after a complete zone is ignored, and so are minutes of an offset that lack a colon and
    // two digits: +02x and +021 both mean two hours. Fractions are cut, not rounded, to
    // milliseconds (.1239 gives 123). Days up to 99 roll over into later months: 2021-02-30 is 2
    // March, and 99 April is 99 - 30 - 31 - 30 = 8 July. Offsets are not bounded either, so +99:99
    // goes back 100 hours and 39 minutes.
    const std::vector<Case> cases = {
        {"2024-05-01T10:00:00Z", utc_on(may1, 10h)},
        {"2024-05-01T10:00:00+0200", utc_on(may1, 8h)},
        {"2024-05-01T10:00:00+02:00", utc_on(may1, 8h)},
        {"2024-05-01T10:00:00+02", utc_on(may1, 8h)},
        {"2024-05-01T10:00:00+02x", utc_on(may1, 8h)},
        {"2024-05-01T10:00:00+021", utc_on(may1, 8h)},
        {"2024-05-01T10:00:00-05:30", utc_on(may1, 15h + 30min)},
        {"2024-05-01T10:00:00.5Z", utc_on(may1, 10h + 500ms)},
        {"2024-05-01T10:00:00.25Z", utc_on(may1, 10h + 250ms)},
        {"2024-05-01T10:00:00.1239Z", utc_on(may1, 10h + 123ms)},
        {"2024-05-01T10:00:00 UTC", utc_on(may1, 10h)},
        {"2024-05-01T10:00:00GMT+5", utc_on(may1, 10h)},
        {"2024-05-01T10:00:00Z and more", utc_on(may1, 10h)},
        {"2024-05-01T10:00:00 +02:00x", utc_on(may1, 8h)},
        {" \t2024-5-1T1:2:3Z", utc_on(may1, 1h + 2min + 3s)},
        {"2021-02-30T00:00:00Z", utc_on(2021y / 3 / 2)},
        {"2021-04-99T00:00:00Z", utc_on(2021y / 7 / 8)},
        {"2024-05-01T00:30:00+01:00", utc_on(2024y / 4 / 30, 23h + 30min)},
        {"2024-05-01T23:00:00+99:99", utc_on(may1, 23h - 99h - 99min)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_gpx_time(c.text), std::optional<UtcTime>(c.expected));
    }
}

TEST(ParseGpxTime, RefusedForms) {
    // Each text is close to an accepted one. A zone is required, and trailing blanks are none.
    // Hours, minutes, seconds and months are bounded, unlike days, which need only be above zero.
    // A colon in an offset calls for two digits of minutes, so +02: is refused where +02 is
    // accepted. Month 5 may be written with one or two digits but not three. The years 1600 and
    // 9999 are well formed but outside the range accepted here.
    for (const char* text : {"",
                             "2024-05-01T10:00:00",
                             "2024-05-01T10:00:00  ",
                             "2024-05-01 10:00:00Z",
                             "2024-05-01t10:00:00Z",
                             "2024-05-01T10:00:60Z",
                             "2024-05-01T24:00:00Z",
                             "2024-05-01T10:60:00Z",
                             "2024-13-01T10:00:00Z",
                             "2024-00-01T10:00:00Z",
                             "2024-05-00T10:00:00Z",
                             "2024-05-01T10:00:00.Z",
                             "2024-05-01T10:00:00z",
                             "2024-05-01T10:00:00+2:00",
                             "2024-05-01T10:00:00+02:0",
                             "2024-05-01T10:00:00+02:",
                             "-2024-05-01T10:00:00Z",
                             "2024-05-01T10:00Z",
                             "2024-005-01T10:00:00Z",
                             "1234567890-01-01T00:00:00Z",
                             "32768-01-01T00:00:00Z",
                             "9999-01-01T00:00:00Z",
                             "1600-01-01T00:00:00Z",
                             "2024-05-01T10:00:00 .5Z"}) {
        EXPECT_EQ(parse_gpx_time(text), std::nullopt) << text;
    }
}

// The usual "…T10:00:00Z" form is read at fixed places; a leading blank sends the same text the
// general way, and both must agree on every stamp, refused ones included.
TEST(ParseGpxTime, UsualFormAgreesWithTheGeneralReading) {
    // The list includes the second before 1970, where the count turns negative, days that roll
    // over into another month, and 0a, a letter where the fixed places expect a digit.
    for (const char* text :
         {"2024-05-01T10:00:00Z", "1970-01-01T00:00:00Z", "1969-12-31T23:59:59Z",
          "2024-02-29T12:34:56Z", "2021-02-30T00:00:00Z", "2021-04-99T00:00:00Z",
          "2024-12-31T23:59:59Z", "2024-13-01T10:00:00Z", "2024-00-01T10:00:00Z",
          "2024-05-00T10:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:60:00Z",
          "2024-05-01T10:00:60Z", "0000-01-01T00:00:00Z", "1600-01-01T00:00:00Z",
          "9999-01-01T00:00:00Z", "2024-05-01T10:00:00z", "2024-05-01T10:0a:00Z"}) {
        EXPECT_EQ(parse_gpx_time(text), parse_gpx_time(std::string(" ") + text)) << text;
    }
    // The loop compares the two ways only with each other and would pass if both were wrong alike,
    // so one stamp is checked against a known value.
    EXPECT_EQ(parse_gpx_time("2024-05-01T10:00:00Z"), utc_on(2024y / 5 / 1, 10h));
}

TEST(ReadGpxDocument, TrackPointTimes) {
    // The second point has a further time element that cannot be read; it does no harm because the
    // first one counts. The third has a blank in place of the T and loses its time but not its
    // place in the track.
    const auto document = read(gpx(R"(<trk><trkseg>
        <trkpt lat="1" lon="1"><time>2024-05-01T10:00:00+0200</time></trkpt>
        <trkpt lat="1" lon="1"><time>2024-05-01T10:00:00.5Z</time><time>x</time></trkpt>
        <trkpt lat="1" lon="1"><time>2024-05-01 10:00:00Z</time></trkpt>
      </trkseg></trk>)"));
    const auto& points = document.tracks[0].points;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].time, utc_on(2024y / 5 / 1, 8h));
    EXPECT_EQ(points[1].time, utc_on(2024y / 5 / 1, 10h + 500ms));
    EXPECT_EQ(points[2].time, std::nullopt);
}

// The document is read from the XML reader's events, not from a tree: each text is whole however
// the reader cuts it (comments, CDATA, nested elements, entities, the chunks it is fed in), and
// only the first child element of a name counts, wherever it stands.
TEST(ReadGpxDocument, TextsAreWholeAndTakenFromTheFirstChildOfTheirName) {
    // The first child counts even when it is empty: <desc/> hides "second", and the blank time
    // hides the valid stamp after it. A name may follow the segments, so "late" is used and
    // "later" is not. Elements with and without the g prefix are mixed, and both are read. The
    // name of 600,000 characters must come back without a gap.
    const auto document = read(fmt::format(
        "<!DOCTYPE gpx [<!ENTITY where \"Col &amp; lac\">]>\n<g:gpx xmlns:g=\"urn:g\">"
        "<g:wpt lat=\"1\" lon=\"2\"><desc/><desc>second</desc><name> A<!--x--><![CDATA[<B>]]>"
        "<b>C<i>D</i></b> </name></g:wpt>"
        "<g:trk><g:trkseg><g:trkpt lat=\"1\" lon=\"1\"><time> </time><time>2024-05-01T10:00:00Z"
        "</time><name>&where;</name></g:trkpt></g:trkseg><name>late</name><name>later</name>"
        "</g:trk><trk><name>{}</name></trk></g:gpx>",
        std::string(600'000, 'n')));
    ASSERT_EQ(document.waypoints.size(), 1u);
    EXPECT_EQ(document.waypoints[0].name, "A<B>CD");
    EXPECT_EQ(document.waypoints[0].desc, std::nullopt);
    ASSERT_EQ(document.tracks.size(), 2u);
    EXPECT_EQ(document.tracks[0].name, "late");
    ASSERT_EQ(document.tracks[0].points.size(), 1u);
    EXPECT_EQ(document.tracks[0].points[0].time, std::nullopt);
    EXPECT_EQ(document.tracks[0].points[0].name, "Col & lac");
    EXPECT_EQ(document.tracks[1].name, std::string(600'000, 'n'));
}

// Long tracks get their room from an estimate of the points to come; it must hold for a long
// track followed by short ones and by points that come from an entity.
TEST(ReadGpxDocument, LongTracksKeepEveryPointInOrder) {
    std::string long_track = "<trk><trkseg>";
    for (int i = 0; i < 9000; ++i)
        long_track += fmt::format("<trkpt lat=\"0\" lon=\"{}\"/>", i * 0.001);
    long_track += "</trkseg></trk>";
    // Each &p; is three characters of the file but yields two points, so the second track has 3 x
    // 2 = 6 points while no trkpt tag stands in its own text.
    const auto document = read(fmt::format(
        "<!DOCTYPE gpx [<!ENTITY p \"<trkpt lat='1' lon='1'/><trkpt lat='1' lon='1'/>\">]>"
        "<gpx>{}<trk><trkseg>&p;&p;&p;</trkseg></trk></gpx>",
        long_track));
    ASSERT_EQ(document.tracks.size(), 2u);
    ASSERT_EQ(document.tracks[0].points.size(), 9000u);
    // Exact comparison of doubles works here because fmt writes the shortest text that reads back
    // as the same value. ASSERT stops at the first mismatch instead of reporting thousands.
    for (std::size_t i = 0; i < 9000; ++i)
        ASSERT_EQ(document.tracks[0].points[i].lon, static_cast<double>(i) * 0.001);
    EXPECT_EQ(document.tracks[1].points.size(), 6u);
}

// Heights are read as any other number of the file: one too small to tell from zero is zero, one
// too large to hold is none.
TEST(ReadGpxTracks, HeightsPastTheRangeOfDoubles) {
    // A double reaches down to about 4.9e-324 and up to about 1.8e308, so 1e-400 becomes 0 and
    // -1e400 cannot be held. Either way the point itself stays.
    const auto tracks = read_gpx_tracks(gpx(R"(
      <trk><trkseg>
        <trkpt lat="1" lon="1"><ele>1e-400</ele></trkpt>
        <trkpt lat="1" lon="2"><ele>-1e400</ele></trkpt>
      </trkseg></trk>)"));
    ASSERT_TRUE(tracks.has_value());
    ASSERT_EQ(tracks->size(), 1u);
    ASSERT_EQ((*tracks)[0].points.size(), 2u);
    EXPECT_EQ((*tracks)[0].points[0].ele, 0.0);
    EXPECT_EQ((*tracks)[0].points[1].ele, std::nullopt);
}

TEST(ReadGpxTracks, HeightsTimesAndNames) {
    // Eleven points stand in the first track, but the one at latitude 91 is dropped together with
    // its height, which leaves ten. The track in extensions is not read, so two tracks remain.
    const std::string text = gpx(R"(
      <wpt lat="1" lon="1"/>
      <trk><trkseg>
        <trkpt lat="1" lon="1"><ele>123.4</ele><time>2024-05-01T10:00:00Z</time></trkpt>
        <trkpt lat="1" lon="2"><ele> 56 </ele></trkpt>
        <trkpt lat="91" lon="2"><ele>1</ele></trkpt>
        <trkpt lat="1" lon="3"><ele>abc</ele><time>2024-05-01T10:00:00</time></trkpt>
        <trkpt lat="1" lon="4"><ele>NaN</ele></trkpt>
        <trkpt lat="1" lon="5"><ele>inf</ele></trkpt>
        <trkpt lat="1" lon="6"><ele></ele></trkpt>
        <trkpt lat="1" lon="7"><ele>x</ele><ele>12</ele></trkpt>
        <trkpt lat="1" lon="8"><ele>-1.5e2</ele></trkpt>
        <trkpt lat="1" lon="9"><ele>+7</ele></trkpt>
        <trkpt lat="1" lon="10"><ele>1 2</ele></trkpt>
      </trkseg></trk>
      <trk><name>Second</name><trkseg><trkpt lat="2" lon="2"/></trkseg></trk>
      <extensions><trk><trkseg><trkpt lat="3" lon="3"/></trkseg></trk></extensions>)");
    const auto tracks = read_gpx_tracks(text);
    ASSERT_TRUE(tracks.has_value());
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ((*tracks)[0].name, "Track");
    EXPECT_EQ((*tracks)[1].name, "Second");
    std::vector<std::optional<double>> heights;
    for (const auto& point : (*tracks)[0].points)
        heights.push_back(point.ele);
    // NaN and inf are refused although common number parsers accept them, and so is a number with
    // anything after it, such as "1 2". The point with x and then 12 has no height, because the
    // second ele is not tried.
    EXPECT_EQ(heights, (std::vector<std::optional<double>>{123.4, 56, std::nullopt, std::nullopt,
                                                           std::nullopt, std::nullopt, std::nullopt,
                                                           -150, 7, std::nullopt}));
    EXPECT_EQ((*tracks)[0].points[0].time, utc_on(2024y / 5 / 1, 10h));
    // Index 2 is the point at longitude 3, as the dropped one takes no place. Its stamp has no
    // zone.
    EXPECT_EQ((*tracks)[0].points[2].time, std::nullopt);

    // The points of all tracks follow each other in one list: ten from the first track and one
    // from the second, which is therefore at the back.
    const auto points = read_gpx_track_points(text);
    ASSERT_TRUE(points.has_value());
    ASSERT_EQ(points->size(), 11u);
    EXPECT_EQ(points->back(), (RecordedPoint{std::nullopt, 2, 2, std::nullopt}));

    // A GPX file without tracks is a success with an empty list; only a root other than gpx gives
    // the error.
    const auto none = read_gpx_tracks(gpx("<rte><rtept lat=\"1\" lon=\"1\"/></rte>"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(read_gpx_tracks("<kml/>").error(), GpxError::NotGpx{});
}

TEST(TrackEditHelpers, WalkSegmentsAndPoints) {
    const std::string text = gpx(
        "<trk><name>T</name><desc>d</desc><trkseg><trkpt lat=\"1\" lon=\"1\"><ele>1</ele></trkpt>"
        "<!-- c --><trkpt lat=\"99\" lon=\"1\"/><rtept lat=\"1\" lon=\"1\"/>"
        "<trkpt lat=\"2\" lon=\"2\"/></trkseg><extensions/><trkseg/></trk>");
    auto tree = parse_xml_text(std::string_view(text));
    ASSERT_TRUE(tree.has_value());
    const XmlNode trk = *find_child_element(tree->root(), "trk");

    std::vector<bool> kept;
    for (const XmlNode child : trk.children())
        kept.push_back(keep_trk_child_on_track_edit(child));
    // In the order of the children: name, desc, trkseg, extensions, trkseg. The name and the
    // segments are not kept, and the other elements are.
    EXPECT_EQ(kept, (std::vector<bool>{false, true, false, true, false}));

    // The walk keeps its position between calls, and each call moves on to the next trkseg. From
    // the first segment come the texts of its valid track points, children included; the comment,
    // the point at latitude 99 and the rtept are left out.
    XmlChildWalk walk(trk);
    EXPECT_EQ(collect_trkseg_point_texts(walk),
              (std::vector<std::string>{"<trkpt lat=\"1\" lon=\"1\"><ele>1</ele></trkpt>",
                                        "<trkpt lat=\"2\" lon=\"2\"/>"}));
    // An empty segment gives an empty list, and nullopt means that no segment is left. A loop over
    // segments must therefore stop at nullopt and not at the first empty list.
    EXPECT_EQ(collect_trkseg_point_texts(walk), std::vector<std::string>{});
    EXPECT_EQ(collect_trkseg_point_texts(walk), std::nullopt);

    // Neither element has lat and lon attributes, which gives nullopt and not a position of 0,0.
    EXPECT_EQ(trkpt_lat_lon(trk), std::nullopt);
    EXPECT_EQ(trkpt_lat_lon(tree->root()), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::core
