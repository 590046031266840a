// What the GPX code writes, checked by outside programs: xmllint for well-formedness and gpsbabel
// as an independent reader of the points, names and times.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/gpx_editor.hpp"
#include "core/gpx_export.hpp"
#include "core/gpx_read.hpp"
#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::core {
namespace {

using gpx_testing::as_bytes;
using gpx_testing::as_text;
using gpx_testing::gpsbabel_document;
using gpx_testing::gpsbabel_listing;
using gpx_testing::GpsbabelItems;
using gpx_testing::xmllint_complaint;

// A track point with a height and a heart rate in Garmin's extension, so that every listing has
// the same columns.
std::string track_point(std::string_view lat, std::string_view lon, std::string_view time) {
    // The gpxtpx prefix is used here but declared on the root element in kSource, so these points
    // make namespace-valid XML only inside such a root. The time goes in as plain text, which lets
    // a caller pass fractions of a second.
    return fmt::format(
        " <trkpt lat=\"{}\" lon=\"{}\"><ele>400</ele><time>{}</time><extensions>"
        "<gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr></gpxtpx:TrackPointExtension>"
        "</extensions></trkpt>\n",
        lat, lon, time);
}

// A planner's file in Windows-1252 with an entity, CDATA, extensions and two tracks.
const std::string kSource =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
    "<!DOCTYPE gpx [<!ENTITY home \"Home &amp; Garden\">]>\n"
    "<gpx version=\"1.1\" creator=\"Some planner\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
    "  xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\">\n"
    "<metadata><name>Trips</name></metadata>\n"
    "<wpt lat=\"47.1\" lon=\"8.5\"><name>&home;</name></wpt>\n"
    "<rte><name>Over the pass \xE9</name><rtept lat=\"46.5\" lon=\"8.4\"><name>Start</name></rtept>"
    "<rtept lat=\"46.6\" lon=\"8.5\"><name>Pass</name></rtept></rte>\n"
    "<trk><name>Morning at &home;</name><trkseg>\n" +
    track_point("47.0", "8.0", "2024-05-01T08:00:00Z") +
    track_point("47.001", "8.001", "2024-05-01T09:00:00Z") +
    track_point("47.002", "8.002", "2024-05-01T13:00:00Z") +
    "</trkseg></trk>\n"
    "<trk><name><![CDATA[Afternoon <walk>]]></name><trkseg>" +
    track_point("47.1", "8.1", "2024-05-02T10:00:00.500Z") +
    "</trkseg></trk>\n"
    "</gpx>\n";

// Names, positions and times, one line each, as a reader sees them.
std::string summary(const GpxDocument& document) {
    // Both sides of a comparison go through this one layout, so two summaries differ only where
    // the readers saw different things. Waypoints come first, then routes, then tracks, whatever
    // their order in the file. Heights and the names of track points are not part of it.
    std::string out;
    for (const auto& w : document.waypoints)
        out += fmt::format("wpt {} {} {}\n", w.name, w.lat, w.lon);
    for (const auto& r : document.routes) {
        out += fmt::format("rte {}\n", r.name);
        for (const auto& p : r.points)
            out += fmt::format("  {} {} {}\n", p.name, p.lat, p.lon);
    }
    for (const auto& t : document.tracks) {
        out += fmt::format("trk {}\n", t.name);
        for (const auto& p : t.points) {
            // Whole milliseconds keep the fraction of a stamp: 2024-05-02T10:00:00.500Z gives
            // 1714644000500. A point without a time gets -1, so a time that one reader finds and
            // the other misses shows up in the comparison.
            const auto ms = p.time ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                         p.time->time_since_epoch())
                                         .count()
                                   : -1;
            out += fmt::format("  {} {} {}\n", p.lat, p.lon, ms);
        }
    }
    return out;
}

// A refused text fails the test here but does not end it: an empty document takes its place, so
// the caller still gets a string to compare.
std::string our_summary(std::string_view text) {
    const auto document = read_gpx_document(text);
    EXPECT_TRUE(document.has_value());
    return summary(document.value_or(GpxDocument{}));
}

// The rows of a listing without its header line.
std::string rows(const std::string& listing) {
    // Callers join the rows of several listings and compare them with one listing of the whole
    // file, which has a single header. A listing without a newline comes back whole.
    const std::size_t header_end = listing.find('\n');
    return header_end == std::string::npos ? listing : listing.substr(header_end + 1);
}

TEST(GpxPeers, TrackTextsAreWellFormedAndReadTheSame) {
    const auto texts = split_gpx_into_track_texts(as_bytes(kSource));
    ASSERT_TRUE(texts.has_value());
    ASSERT_EQ(texts->size(), 2u);
    std::string listed;
    for (const auto& [name, text] : *texts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(xmllint_complaint(text), "") << text;
        // Rows are gathered in the order the texts are returned, so the comparison after the loop
        // fails on a point that is lost, doubled or moved.
        listed += rows(gpsbabel_listing(text, GpsbabelItems::tracks));
        const GpxDocument seen = gpsbabel_document(text);
        ASSERT_EQ(seen.tracks.size(), 1u);
        // The splitter returns the name as plain text, while gpsbabel decodes the one written into
        // the XML. They agree only if & and < were escaped on the way out.
        EXPECT_EQ(seen.tracks[0].name, name);
        EXPECT_EQ(summary(seen), our_summary(text));
    }
    EXPECT_EQ(listed, rows(gpsbabel_listing(kSource, GpsbabelItems::tracks)));
    // The entity's own &amp; is resolved too, giving a bare &, while the angle brackets from the
    // CDATA section stay ordinary characters of the name.
    EXPECT_EQ((*texts)[0].name, "Morning at Home & Garden");
    EXPECT_EQ((*texts)[1].name, "Afternoon <walk>");
}

TEST(GpxPeers, StretchesAreWellFormedAndKeepEveryPoint) {
    // The limit is in seconds, here three hours. The first track has gaps of one hour (08:00 to
    // 09:00) and four hours (09:00 to 13:00), so it is cut once, and the single point of the
    // second track makes the third text.
    const auto texts = split_gpx_tracks_at_time_gaps(as_bytes(kSource), 10800);
    ASSERT_TRUE(texts.has_value());
    ASSERT_EQ(texts->size(), 3u);
    std::string listed;
    for (const auto& text : *texts) {
        EXPECT_EQ(xmllint_complaint(text), "") << text;
        listed += rows(gpsbabel_listing(text, GpsbabelItems::tracks));
        EXPECT_EQ(summary(gpsbabel_document(text)), our_summary(text));
    }
    EXPECT_EQ(listed, rows(gpsbabel_listing(kSource, GpsbabelItems::tracks)));
    // The second text starts after the cut, at the 13:00 point, and must still carry the name of
    // the track it came from.
    EXPECT_EQ(gpsbabel_document((*texts)[1]).tracks[0].name, "Morning at Home & Garden");
}

TEST(GpxPeers, CombinedAndSavedFilesAreWellFormedAndReadTheSame) {
    const auto texts = split_gpx_into_track_texts(as_bytes(kSource));
    ASSERT_TRUE(texts.has_value());
    std::vector<GpxSaveItem> items = {{"Home", kSource}};
    for (const auto& [name, text] : *texts)
        items.push_back({name, text});
    // This item has no XML declaration and no default namespace, but a prefix of its own. The
    // combined file has to keep x bound for the x:y element taken over from here.
    items.push_back({"Stop",
                     "<gpx xmlns:x=\"urn:x\"><wpt lat=\"1.5\" lon=\"-2.25\"><name>Stop "
                     "&lt;1&gt;</name><extensions><x:y/></extensions></wpt></gpx>"});

    gpx_testing::TemporaryFolder folder;
    const std::filesystem::path target = folder.path() / "All.gpx";
    const auto saved = save_gpx_files(GpxSaveKind::Tracks, items, true, target, "the folder");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const std::string combined = gpx_testing::read_file(target);
    EXPECT_EQ(xmllint_complaint(combined), "") << combined;
    const std::string seen = summary(gpsbabel_document(combined));
    EXPECT_EQ(seen, our_summary(combined));
    // The two waypoint lines must be neighbours: the track texts stand between Home and Stop in
    // items, so a waypoint copied into one of them would come between. The \xE9 of the
    // Windows-1252 source has become the two bytes of UTF-8.
    EXPECT_NE(
        seen.find("wpt Home & Garden 47.1 8.5\nwpt Stop <1> 1.5 -2.25\nrte Over the pass \xC3\xA9"),
        std::string::npos)
        << seen;

    // With false the target is a folder and each item gets a file of its own, so the paths must
    // match the items in number.
    const auto each =
        save_gpx_files(GpxSaveKind::Tracks, items, false, folder.path(), "the folder");
    ASSERT_TRUE(each.has_value()) << each.error();
    ASSERT_EQ(each->paths.size(), items.size());
    for (const auto& path : each->paths) {
        const std::string text = gpx_testing::read_file(path);
        EXPECT_EQ(xmllint_complaint(text), "") << path;
        EXPECT_EQ(summary(gpsbabel_document(text)), our_summary(text)) << path;
    }
}

TEST(GpxPeers, EditedFilesAreWellFormedAndReadTheSame) {
    const std::string source = as_text(as_bytes(kSource));
    // A name from a FIT file or the user may hold control characters.
    const auto renamed =
        rename_gpx_item(as_bytes(source), false, 0, "Pass\x01 \x1B[1m & <back>\r\n");
    ASSERT_TRUE(renamed.has_value());
    const std::string renamed_text = as_text(*renamed);
    EXPECT_EQ(xmllint_complaint(renamed_text), "");
    const GpxDocument seen = gpsbabel_document(renamed_text);
    ASSERT_EQ(seen.routes.size(), 1u);
    // \x01 and \x1B are dropped because XML 1.0 cannot hold them even as references, and the line
    // end at the close of the name goes as well. The rest of the escape sequence, [1m, is ordinary
    // text and stays.
    EXPECT_EQ(seen.routes[0].name, "Pass [1m & <back>");
    EXPECT_EQ(summary(seen), our_summary(renamed_text));

    // true selects the tracks and false, as in the rename above, the routes; the index counts
    // within that kind. One of the two tracks is left afterwards.
    const auto deleted = delete_gpx_item(as_bytes(source), true, 0);
    ASSERT_TRUE(deleted.has_value());
    const std::string deleted_text = as_text(*deleted);
    EXPECT_EQ(xmllint_complaint(deleted_text), "");
    EXPECT_EQ(summary(gpsbabel_document(deleted_text)), our_summary(deleted_text));
    EXPECT_EQ(gpsbabel_document(deleted_text).tracks.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::core
