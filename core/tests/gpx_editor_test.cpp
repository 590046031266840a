/*
 * Tests edits made on the bytes of a GPX file: deleting or renaming one route or track, and
 * splitting a file into one text per track or per stretch between long pauses. Expected files are
 * mostly built by changing the source text and encoding it again, so a stray change elsewhere
 * shows up. Edits keep the file's own encoding, while split texts come out as UTF-8 and carry the
 * declarations they need to be parsed alone.
 */
#include "core/gpx_editor.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::core {
namespace {

using gpx_testing::as_bytes;
using gpx_testing::as_text;
using gpx_testing::iconv_from_utf8;

// Changes only the first match. A missing passage fails the test but hands the text back
// unchanged, so the caller carries on.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A file of another program: a comment, an unknown extension and characters outside ASCII
// around the routes.
std::string foreign_file(std::string_view declared, std::string_view extra = "") {
    // Routes are numbered from 0: Erste, Zweite, Dritte. Spur is the only track.
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"{}\"?>\r\n"
        "<!-- Ausfl\xC3\xBCge {} -->\r\n"
        "<gpx version=\"1.1\" creator=\"Planer \xC3\xA9\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:x=\"urn:x\">\r\n"
        "  <rte><name>Erste \xC3\xA9</name><rtept lat=\"1\" lon=\"2\"/></rte>\r\n"
        "  <!-- between: \xC3\xBF -->\r\n"
        "  <x:unknown a=\"\xC3\x9F\">content</x:unknown>\r\n"
        "  <rte>\r\n    <name>Zweite &amp; \xC3\xB6</name>\r\n"
        "    <rtept lat=\"1\" lon=\"2\"><name>Punkt</name></rtept>\r\n  </rte>\r\n"
        "  <rte><name>Dritte</name></rte>\r\n"
        "  <trk><name>Spur</name><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>\r\n"
        "</gpx>\r\n",
        declared, extra);
}

// Has to match the passage in foreign_file byte for byte, since it is searched for there. It
// starts at the tag, so the indent and line end around the route stay in the file after a delete.
constexpr std::string_view kSecondRoute =
    "<rte>\r\n    <name>Zweite &amp; \xC3\xB6</name>\r\n"
    "    <rtept lat=\"1\" lon=\"2\"><name>Punkt</name></rtept>\r\n  </rte>";

TEST(GpxEditor, DeleteAndRenameKeepEveryOtherByteAndTheEncoding) {
    struct Case {
        const char* iconv_name;
        const char* declared;
        const char* extra;  // characters only this encoding has
        bool bom = false;
    };
    // The extra characters mark where encodings part: the emoji needs a surrogate pair in UTF-16,
    // and the euro sign and curly quote exist in windows-1252 but not in ISO-8859-1.
    const std::vector<Case> cases = {
        {"UTF-8", "UTF-8", "\xF0\x9F\x98\x80"},
        {"UTF-8", "UTF-8", "\xE2\x82\xAC", true},
        {"UTF-16LE", "UTF-16", "\xF0\x9F\x98\x80"},
        {"UTF-16BE", "UTF-16", "\xE2\x82\xAC"},
        {"ISO-8859-1", "ISO-8859-1", "\xC2\xA4"},
        {"WINDOWS-1252", "windows-1252", "\xE2\x82\xAC \xE2\x80\x9C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}{}", c.iconv_name, c.bom ? " with BOM" : ""));
        // Source and expected file both go through this, so the comparison covers the whole file.
        // The UTF-8 mark is put in front unconverted.
        const auto encode = [&](std::string_view text) {
            return (c.bom ? std::string("\xEF\xBB\xBF") : std::string()) +
                   iconv_from_utf8(text, c.iconv_name);
        };
        const std::string text = foreign_file(c.declared, c.extra);
        const std::string bytes = encode(text);

        // The flag is false for routes and true for tracks; the index counts from 0 within that
        // kind, so 1 is Zweite.
        const auto deleted = delete_gpx_item(as_bytes(bytes), false, 1);
        ASSERT_TRUE(deleted.has_value());
        EXPECT_EQ(as_text(*deleted), encode(replace_once(text, kSecondRoute, "")));

        // The new name is plain UTF-8 text: the editor escapes its angle brackets and converts it
        // to the file's encoding.
        const auto renamed = rename_gpx_item(as_bytes(bytes), false, 1, "Neu \xC3\x91 <x>");
        ASSERT_TRUE(renamed.has_value());
        EXPECT_EQ(as_text(*renamed), encode(replace_once(text, "<name>Zweite &amp; \xC3\xB6</name>",
                                                         "<name>Neu \xC3\x91 &lt;x&gt;</name>")));

        // Track 0 is Spur although three routes stand before it, as routes and tracks are counted
        // apart.
        const auto track_renamed = rename_gpx_item(as_bytes(bytes), true, 0, "Weg");
        ASSERT_TRUE(track_renamed.has_value());
        EXPECT_EQ(as_text(*track_renamed),
                  encode(replace_once(text, "<name>Spur</name>", "<name>Weg</name>")));
    }
}

TEST(GpxEditor, CharactersTheCodePageLacksBecomeReferences) {
    const std::string text = foreign_file("ISO-8859-1");
    const std::string bytes = iconv_from_utf8(text, "ISO-8859-1");
    // ISO-8859-1 has a byte for é but none for the euro sign or the emoji, which become decimal
    // references: U+20AC is 8364 and U+1F600 is 128512. The name reads the same once parsed.
    const auto renamed =
        rename_gpx_item(as_bytes(bytes), false, 0, "\xE2\x82\xAC \xC3\xA9 \xF0\x9F\x98\x80");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(as_text(*renamed),
              iconv_from_utf8(replace_once(text, "<name>Erste \xC3\xA9</name>",
                                           "<name>&#8364; \xC3\xA9 &#128512;</name>"),
                              "ISO-8859-1"));
}

TEST(GpxEditor, ItemsThatAreNotThereAndFilesThatAreNotGpx) {
    const std::string bytes = foreign_file("UTF-8");
    // Three routes and one track, so route 3 and track 1 are the first indexes past the end.
    EXPECT_EQ(delete_gpx_item(as_bytes(bytes), false, 3).error(), GpxError::RouteGone{});
    EXPECT_EQ(rename_gpx_item(as_bytes(bytes), true, 1, "x").error(), GpxError::RouteGone{});
    const std::string no_tracks = "<gpx><rte/></gpx>";
    EXPECT_EQ(delete_gpx_item(as_bytes(no_tracks), true, 0).error(), GpxError::RouteGone{});
    EXPECT_EQ(delete_gpx_item(as_bytes(std::string_view("<gpx/>")), false, 0).error(),
              GpxError::RouteGone{});
    EXPECT_EQ(delete_gpx_item(as_bytes(std::string_view("<kml><rte/></kml>")), false, 0).error(),
              GpxError::NotGpx{});
    EXPECT_TRUE(rename_gpx_item(as_bytes(std::string_view("<gpx><rte>")), false, 0, "x")
                    .error()
                    .is<GpxError::Xml>());
    EXPECT_TRUE(split_gpx_into_track_texts(as_bytes(std::string_view("\xFF<gpx/>")))
                    .error()
                    .is<GpxError::Xml>());

    // One reference can stand for several elements: it is not cut apart.
    const std::string from_entity =
        "<!DOCTYPE gpx [<!ENTITY two \"<rte><name>A</name></rte><rte/>\">]><gpx>&two;</gpx>";
    // The entity expands to two routes, so indexes 0 and 1 both exist, but neither has source
    // bytes of its own; the answer is an XML error and not RouteGone.
    EXPECT_TRUE(delete_gpx_item(as_bytes(from_entity), false, 0).error().is<GpxError::Xml>());
    EXPECT_TRUE(rename_gpx_item(as_bytes(from_entity), false, 1, "x").error().is<GpxError::Xml>());
}

// Another program's UTF-16 file: with a byte-order mark it is edited in UTF-16; without one it
// reads as UTF-8 holding zero characters, which is no XML, so nothing is ever written back.
TEST(GpxEditor, Utf16FilesAreEditedInTheirOwnEncodingOrNotAtAll) {
    const std::string text =
        "<gpx><wpt lat=\"1\" lon=\"2\"><name>A</name></wpt><rte><name>R</name></rte></gpx>";
    // Works for ASCII only: each character becomes itself and a zero byte, zero first in
    // big-endian order. The braces build a two-character string, which keeps the zero.
    const auto utf16 = [](std::string_view ascii, bool big_endian, bool mark) {
        std::string bytes = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (const char c : ascii) {
            bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return bytes;
    };
    for (const bool big_endian : {false, true}) {
        for (const bool mark : {true, false}) {
            SCOPED_TRACE(fmt::format("UTF-16{}{}", big_endian ? "BE" : "LE",
                                     mark ? " with a mark" : " without a mark"));
            const std::string bytes = utf16(text, big_endian, mark);
            const auto renamed = rename_gpx_item(as_bytes(bytes), false, 0, "S");
            const auto deleted = delete_gpx_item(as_bytes(bytes), false, 0);
            if (mark) {
                ASSERT_TRUE(renamed.has_value());
                EXPECT_EQ(as_text(*renamed),
                          utf16(replace_once(text, "<name>R</name>", "<name>S</name>"), big_endian,
                                true));
                ASSERT_TRUE(deleted.has_value());
                EXPECT_EQ(
                    as_text(*deleted),
                    utf16(replace_once(text, "<rte><name>R</name></rte>", ""), big_endian, true));
                continue;
            }
            ASSERT_FALSE(renamed.has_value());
            // The first zero byte decides the column: big-endian text starts with it, so column 1,
            // while little-endian text has the opening bracket before it, so column 2.
            EXPECT_EQ(display_gpx_error(renamed.error()),
                      fmt::format("The file could not be read as XML: the text holds the "
                                  "character U+0000, which XML does not allow, at line 1, "
                                  "column {}",
                                  big_endian ? 1 : 2));
            EXPECT_EQ(deleted.error(), renamed.error());
            EXPECT_EQ(split_gpx_into_track_texts(as_bytes(bytes)).error(), renamed.error());
            EXPECT_EQ(read_gpx_document(as_bytes(bytes)).error(), renamed.error());
        }
    }
}

TEST(GpxEditor, RenameForms) {
    struct Case {
        const char* element;
        const char* new_name;
        const char* expected;
    };
    // The first name that is a direct child gets new content, and old comments and references in
    // it go; its attributes stay and a prefix does not matter. Without one, a new name goes right
    // after the start tag, and a self-closing tag is opened, its end tag repeating the prefix. A
    // name inside desc does not count. A carriage return is written as a reference because a
    // parser would turn a raw one into a line feed. Two broken UTF-8 bytes give two replacement
    // characters.
    const std::vector<Case> cases = {
        {"<rte><name>Old &amp; <!--c--> &#65;</name></rte>", "A<B",
         "<rte><name>A&lt;B</name></rte>"},
        {"<rte><name lang='de' >Old</name></rte>", "A<B",
         "<rte><name lang='de' >A&lt;B</name></rte>"},
        {"<rte><g:name>Old</g:name><name>2</name></rte>", "A",
         "<rte><g:name>A</g:name><name>2</name></rte>"},
        {"<rte>\n  <rtept lat=\"1\" lon=\"2\"/></rte>", "A",
         "<rte><name>A</name>\n  <rtept lat=\"1\" lon=\"2\"/></rte>"},
        {"<rte a=\"/>\" />", "A", "<rte a=\"/>\"><name>A</name></rte>"},
        {"<g:rte/>", "A", "<g:rte><name>A</name></g:rte>"},
        {"<rte><name a=\"x\"\n/></rte>", "A", "<rte><name a=\"x\">A</name></rte>"},
        {"<rte><desc><name>not this</name></desc></rte>", "A",
         "<rte><name>A</name><desc><name>not this</name></desc></rte>"},
        {"<rte><name>x</name></rte>", "  a\r\n\"b' > ",
         "<rte><name>  a&#13;\n\"b' &gt; </name></rte>"},
        // Characters XML forbids, even as references, are dropped so that the file still parses.
        {"<rte><name>x</name></rte>",
         "A\x01"
         "B\x1F\tC\x7F\xEF\xBF\xBE\xEF\xBF\xBF"
         "D",
         "<rte><name>AB\tC\x7F"
         "D</name></rte>"},
        {"<rte><name>x</name></rte>", "bad \xFF\xC3",
         "<rte><name>bad \xEF\xBF\xBD\xEF\xBF\xBD</name></rte>"},
    };
    const std::string before = "<gpx xmlns:g=\"urn:g\">\n  ";
    const std::string after = "\n  <!-- after --></gpx>\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        const std::string file = before + c.element + after;
        const auto renamed = rename_gpx_item(as_bytes(file), false, 0, c.new_name);
        ASSERT_TRUE(renamed.has_value());
        EXPECT_EQ(as_text(*renamed), before + c.expected + after);
        // Guards the table itself: an expected file that is not well formed would fail here.
        EXPECT_TRUE(parse_xml_text(std::string_view(before + c.expected + after)).has_value());
    }
}

TEST(GpxEditor, TrackTextsCarryTheRootAndTheDocumentTypeDeclaration) {
    // The raw byte E9 is é in windows-1252, so the split has to convert it to C3 A9 for its UTF-8
    // texts.
    const std::string file =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
        "<!DOCTYPE gpx [\n  <!ENTITY lake \"Lake &amp; Hill\">\n]>\n"
        "<gpx version=\"1.1\" creator=\"C\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        "     xmlns:gpxx=\"urn:gpxx\">\n"
        "<metadata/>\n"
        "<trk>  <name>By &lake; \xE9</name><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>\n"
        "<trk><trkseg/></trk>\n"
        "</gpx>";
    const auto texts = split_gpx_into_track_texts(as_bytes(file));
    ASSERT_TRUE(texts.has_value());
    // The document type declaration and the root's start tag are carried over as written, line
    // breaks included; the XML declaration is made anew for UTF-8, and metadata is left out.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE gpx [\n  <!ENTITY lake \"Lake &amp; Hill\">\n]>\n"
        "<gpx version=\"1.1\" creator=\"C\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        "     xmlns:gpxx=\"urn:gpxx\">\n    ";
    // The entity is expanded in the name given beside the text but stays a reference inside the
    // text. A track without a name is called Track.
    EXPECT_EQ(*texts, (std::vector<GpxTrackText>{
                          {"By Lake & Hill \xC3\xA9",
                           head + "<trk>  <name>By &lake; \xC3\xA9</name><trkseg><trkpt lat=\"1\" "
                                  "lon=\"2\"/></trkseg></trk>\n</gpx>\n"},
                          {"Track", head + "<trk><trkseg/></trk>\n</gpx>\n"}}));
    // Works only because the entity's declaration came along; without it the reference could not
    // be resolved.
    const auto reread = read_gpx_document((*texts)[0].text);
    ASSERT_TRUE(reread.has_value()) << display_gpx_error(reread.error());
    EXPECT_EQ(reread->tracks[0].name, "By Lake & Hill \xC3\xA9");

    const auto empty =
        split_gpx_into_track_texts(as_bytes(std::string_view("<gpx version=\"1\" />")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// The latitude doubles as the point's label, which segments_of reads back as a whole number.
std::string timed_point(int lat, std::string_view time) {
    return fmt::format("<trkpt lat=\"{}\" lon=\"0\"><time>{}</time></trkpt>", lat, time);
}

// The latitudes of each text's points, one list a trkseg.
std::vector<std::vector<std::vector<int>>> segments_of(const std::vector<std::string>& texts) {
    // Nested as text, trkseg, point: two texts with points 1 to 3 and 4 to 5 give {{{1, 2, 3}},
    // {{4, 5}}}. A text that does not parse fails the test and is skipped, so the outer list gets
    // shorter.
    std::vector<std::vector<std::vector<int>>> result;
    for (const auto& text : texts) {
        auto tree = parse_xml_text(std::string_view(text));
        EXPECT_TRUE(tree.has_value()) << text;
        if (!tree) continue;
        std::vector<std::vector<int>> segments;
        const XmlNode trk = *find_child_element(tree->root(), "trk");
        for (const XmlNode trkseg : trk.children()) {
            // The local name is compared, so a prefixed g:trkseg counts too.
            if (!trkseg.is_element() || trkseg.local_name() != "trkseg") continue;
            // Added before any point is read, so an empty trkseg would show up as an empty list.
            segments.emplace_back();
            for (const XmlNode trkpt : trkseg.children()) {
                if (trkpt.is_element())
                    segments.back().push_back(
                        std::stoi(std::string(*find_attribute_value(trkpt, "lat"))));
            }
        }
        result.push_back(segments);
    }
    return result;
}

// The gap is in seconds and defaults to 10800, three hours. A refused file fails the test here and
// comes back as an empty list.
std::vector<std::string> split(std::string_view body, double gap = 10800) {
    const std::string file = fmt::format("<gpx>{}</gpx>", body);
    auto texts = split_gpx_tracks_at_time_gaps(as_bytes(file), gap);
    EXPECT_TRUE(texts.has_value());
    return texts.value_or(std::vector<std::string>{});
}

TEST(GpxEditor, SplitAtTimeGapsWritesEachStretch) {
    // From point 2 at 09:00 to point 4 at 13:00 is four hours, over the limit of three. Point 3
    // has no time and stays with the points before it, so the cut falls before 4.
    const std::string file =
        "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
        "<trk id=\"1\"><name>Day</name> <!-- c --><type>car</type>\n"
        "<trkseg>\n" +
        timed_point(1, "2024-05-01T08:00:00Z") + timed_point(2, "2024-05-01T09:00:00Z") +
        "<trkpt lat=\"3\" lon=\"0\"/><extensions/>" + timed_point(4, "2024-05-01T13:00:00Z") +
        timed_point(5, "2024-05-01T13:30:00Z") + "</trkseg></trk></gpx>";
    const auto texts = split_gpx_tracks_at_time_gaps(as_bytes(file), 10800);
    ASSERT_TRUE(texts.has_value());
    ASSERT_EQ(texts->size(), 2u);
    // The text is laid out anew with its own indents. Name and type are kept, but the id
    // attribute, the comment and the extensions in the trkseg are dropped; the points themselves
    // are copied as they stood.
    EXPECT_EQ((*texts)[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
              "    <trk>\n"
              "        <name>Day</name>\n"
              "        <type>car</type>\n"
              "        <trkseg>\n"
              "            " +
                  timed_point(1, "2024-05-01T08:00:00Z") +
                  "\n"
                  "            " +
                  timed_point(2, "2024-05-01T09:00:00Z") +
                  "\n"
                  "            <trkpt lat=\"3\" lon=\"0\"/>\n"
                  "        </trkseg>\n"
                  "    </trk>\n"
                  "</gpx>\n");
    EXPECT_EQ(segments_of(*texts),
              (std::vector<std::vector<std::vector<int>>>{{{1, 2, 3}}, {{4, 5}}}));
    const auto second = read_gpx_document((*texts)[1]);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->tracks[0].name, "Day");
}

// In the carry-over case, point 3 at 02:00 opens the second trkseg, one hour after point 2. The
// next step, to 09:00, is seven hours, so the cut falls inside that trkseg and 3 stays with the
// first text.
TEST(GpxEditor, SplitAtTimeGapsRules) {
    using Segments = std::vector<std::vector<std::vector<int>>>;
    const std::string t0 = timed_point(1, "2024-05-01T00:00:00Z");
    // Exactly the gap does not cut; a millisecond more does.
    EXPECT_EQ(segments_of(split("<trk><trkseg>" + t0 + timed_point(2, "2024-05-01T03:00:00Z") +
                                "</trkseg></trk>")),
              (Segments{{{1, 2}}}));
    EXPECT_EQ(segments_of(split("<trk><trkseg>" + t0 + timed_point(2, "2024-05-01T03:00:00.001Z") +
                                "</trkseg></trk>")),
              (Segments{{{1}}, {{2}}}));
    // The limit now equals the step of three hours and a millisecond, so it no longer cuts;
    // fractions of a second in the gap count.
    EXPECT_EQ(segments_of(split("<trk><trkseg>" + t0 + timed_point(2, "2024-05-01T03:00:00.001Z") +
                                    "</trkseg></trk>",
                                10800.001)),
              (Segments{{{1, 2}}}));
    // The last time carries over from one trkseg to the next; segment bounds stay in each piece.
    EXPECT_EQ(segments_of(split("<trk><trkseg>" + t0 + timed_point(2, "2024-05-01T01:00:00Z") +
                                "</trkseg><trkseg>" + timed_point(3, "2024-05-01T02:00:00Z") +
                                timed_point(4, "2024-05-01T09:00:00Z") +
                                timed_point(5, "2024-05-01T09:10:00Z") + "</trkseg></trk>")),
              (Segments{{{1, 2}, {3}}, {{4, 5}}}));
    // A gap right at a trkseg's start leaves no empty segment behind.
    EXPECT_EQ(segments_of(split("<trk><trkseg>" + t0 + "</trkseg><trkseg>" +
                                timed_point(2, "2024-05-01T09:00:00Z") + "</trkseg></trk>")),
              (Segments{{{1}}, {{2}}}));
    // Time going backwards and points without times never cut; the last time stays.
    EXPECT_EQ(segments_of(split("<trk><trkseg>" + timed_point(1, "2024-05-01T09:00:00Z") + t0 +
                                "<trkpt lat=\"2\" lon=\"0\"><time>bad</time></trkpt>" +
                                timed_point(3, "2024-05-01T03:00:00Z") + "</trkseg></trk>")),
              (Segments{{{1, 1, 2, 3}}}));
    // Tracks without points give nothing; each track starts afresh.
    EXPECT_EQ(
        segments_of(split("<trk><trkseg/></trk><trk/><trk><trkseg><trkpt lat=\"7\" lon=\"0\"/>"
                          "</trkseg></trk><rte/>" +
                          std::string("<trk><trkseg>") + timed_point(8, "2030-01-01T00:00:00Z") +
                          "</trkseg></trk>")),
        (Segments{{{7}}, {{8}}}));
    // Without a track there is nothing to split, which is an empty result and not a failure.
    EXPECT_TRUE(split("<wpt lat=\"1\" lon=\"1\"/>").empty());
}

TEST(GpxEditor, SplitTextsKeepTheNamespacesAndEntitiesTheyUse) {
    // The declarations sit at different depths: x on the trk, g and an emptied default on the
    // first trkseg, y on the second. A piece cut out of them still has to declare what its
    // elements use.
    const std::string file =
        "<!DOCTYPE gpx [<!ENTITY here \"Here\">]>\n"
        "<gpx xmlns=\"urn:gpx\"><trk xmlns:x=\"urn:x\"><x:color>red</x:color>"
        "<g:trkseg xmlns:g=\"urn:g\" xmlns=\"\"><trkpt lat=\"1\" lon=\"1\"><name>&here;</name>"
        "<time>2024-05-01T00:00:00Z</time></trkpt>"
        "<trkpt lat=\"2\" lon=\"1\"><x:hr>1</x:hr><time>2024-05-02T00:00:00Z</time></trkpt>"
        "</g:trkseg>"
        "<trkseg xmlns:y=\"urn:y\"><trkpt lat=\"3\" lon=\"1\"><y:z/></trkpt></trkseg></trk></gpx>";
    // Points 1 and 2 are a day apart, far over the hour allowed. Point 3 has no time, so it goes
    // with 2 but keeps its own trkseg.
    const auto texts = split_gpx_tracks_at_time_gaps(as_bytes(file), 3600);
    ASSERT_TRUE(texts.has_value());
    ASSERT_EQ(texts->size(), 2u);
    for (const auto& text : *texts) {
        auto tree = parse_xml_text(std::string_view(text));
        ASSERT_TRUE(tree.has_value()) << tree.error() << "\n" << text;
    }
    const auto first = read_gpx_document((*texts)[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->tracks[0].points[0].name, "Here");
    EXPECT_EQ(segments_of(*texts), (std::vector<std::vector<std::vector<int>>>{{{1}}, {{2}, {3}}}));
}

}  // namespace
}  // namespace tarnwick::core

namespace tarnwick::core {
namespace {

TEST(GpxEditor, SplittingRefusesToMultiplyAFileWithoutBound) {
    // Each text repeats the 1 MB document type declaration: 300 tracks would make 300 MB.
    std::string file = "<!DOCTYPE gpx [<!-- " + std::string(1 << 20, 'x') + " -->]><gpx>";
    std::string stretches;
    // The years run from 2000 to 2299 with a year between points, so a gap of 60 seconds cuts at
    // each step and makes 300 stretches.
    for (int i = 0; i < 300; ++i) {
        file += "<trk/>";
        stretches += fmt::format(
            "<trkpt lat=\"1\" lon=\"1\"><time>{}-01-01T00:00:00Z</time></trkpt>", 2000 + i);
    }
    const std::string tracks = file + "</gpx>";
    // Each text would hold at least the 1,048,576 bytes of filler, and 300 of them come to over
    // 314 million, so the whole call fails and no part of the list is returned.
    const auto texts = split_gpx_into_track_texts(gpx_testing::as_bytes(tracks));
    ASSERT_FALSE(texts.has_value());
    EXPECT_EQ(display_gpx_error(texts.error()),
              "The file could not be read as XML: split into tracks, the file would make more "
              "than 68 MB of text");

    // The 300 empty tracks are still in front, but tracks without points give no text; it is the
    // 300 stretches of the last track that go over the limit.
    const std::string timed = file + "<trk><trkseg>" + stretches + "</trkseg></trk></gpx>";
    EXPECT_TRUE(split_gpx_tracks_at_time_gaps(gpx_testing::as_bytes(timed), 60)
                    .error()
                    .is<GpxError::Xml>());
}

}  // namespace
}  // namespace tarnwick::core
