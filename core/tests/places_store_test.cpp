#include "core/places_store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/gpx_write.hpp"
#include "core/record_json.hpp"
#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/record_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using record_testing::with;
using store_testing::log_texts;

const bool places_store_in_utc = store_testing::use_utc_and_keep_log();

Place place(std::string name, double lat, double lon, std::string symbol = "camp",
            std::string note = "") {
    Place made;
    made.id = "ID-" + name;
    made.name = std::move(name);
    made.lat = lat;
    made.lon = lon;
    made.symbol = std::move(symbol);
    made.note = std::move(note);
    made.created = *parse_rfc3339_date_time("2025-06-01T08:30:00.250Z");
    return made;
}

TEST(PlacesStore, WritesInFieldOrderAndReadsBack) {
    TemporaryFolder folder;
    PlacesStore store{folder.path() / "roaming" / "places.json"};
    EXPECT_TRUE(read_places_file(store).empty());
    EXPECT_TRUE(log_texts().empty());

    const std::vector<Place> places = {place("Camp \"A\"", 48.5, 11.0),
                                       place("B", -0.5, 0, "fuel", "tank")};
    ASSERT_TRUE(write_places_file(store, places).has_value());
    EXPECT_EQ(log_texts(), std::vector<std::string>{"places: 2 kept"});
    const std::string text = read_file(store.path);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"places\": [\n    {\"id\":\"ID-Camp"))
        << text;
    EXPECT_NE(text.find(R"("lat":48.5,)"), std::string::npos);
    EXPECT_NE(text.find(R"("created":"2025-06-01T08:30:00Z"},)"
                        "\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "roaming" / "places.json")));
    EXPECT_EQ(store_testing::json_peer_complaint(store.path), "");

    auto read = read_places_file(store);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].name, "B");
    EXPECT_EQ(read[1].created, *parse_rfc3339_date_time("2025-06-01T08:30:00Z"));
}

TEST(PlacesStore, AFileWithNoListIsCopiedAsideAndAFailedWriteKeepsTheOldFile) {
    TemporaryFolder folder;
    PlacesStore store{folder.path() / "places.json"};
    const std::string text = R"({"version":1,"places":{"id":"a","name":"n"}})";
    write_file(store.path, text);
    EXPECT_TRUE(read_places_file(store).empty());
    EXPECT_EQ(read_file(folder.path() / "places.json.unreadable"), text);
    ASSERT_TRUE(store.set_aside);
    EXPECT_EQ(store.set_aside->copy, folder.path() / "places.json.unreadable");
    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_NE(log_texts()[0].find("invalid type: map, expected a sequence"), std::string::npos)
        << log_texts()[0];
    EXPECT_TRUE(log_texts()[0].ends_with(
        "(kept as " + (folder.path() / "places.json.unreadable").string() + ")"));
    write_file(store.path, "[]");
    EXPECT_TRUE(read_places_file(store).empty());
    EXPECT_EQ(read_file(folder.path() / "places.json.unreadable"), text);
    EXPECT_EQ(read_file(folder.path() / "places.json.unreadable.2"), "[]");

    write_file(
        store.path,
        R"({"version":1,"places":[{"id":"a","name":"n","lat":1,"lon":2,"symbol":"camp","created":"2025-06-01T10:30:00+02:00"}]})");
    const auto read = read_places_file(store);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].note, "");

    const std::string before = read_file(store.path);
    detail::fail_atomic_writes_at(detail::AtomicWriteStep::Write);
    const auto failed = write_places_file(store, read);
    detail::fail_atomic_writes_at(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(store.path.string() + " could not be written: "));
    EXPECT_EQ(read_file(store.path), before);
    EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "places.json")));
    EXPECT_TRUE(log_texts().back().ends_with("; the change is lost when the app closes"));
}

// Every saved place may be in a file the program could not read: the next change must not
// replace them all with the one place the user just added.
TEST(PlacesStore, AFileThatCannotBeReadIsNotWrittenOver) {
    TemporaryFolder folder;
    PlacesStore store{folder.path() / "places.json"};
    store_testing::make_unreadable(store.path);
    EXPECT_TRUE(read_places_file(store).empty());
    const auto written = write_places_file(store, std::vector<Place>{place("New", 1, 2)});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(
        written.error(),
        fmt::format("{} could not be read, so it is not written over: {}", store.path.string(),
                    std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
    EXPECT_TRUE(fs::is_symlink(store.path));
    EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "places.json")));
    EXPECT_EQ(log_texts().back(),
              fmt::format("places: {}; the change is lost when the app closes", written.error()));
}

// Three places as a hand would write them, the middle one to be made odd.
const std::string good_a =
    R"({"id":"A","name":"a","lat":1,"lon":2,"symbol":"camp","created":"2025-06-01T08:30:00Z"})";
const std::string good_c =
    R"({"id":"C","name":"c","lat":3,"lon":4,"symbol":"fuel","created":"2025-06-01T08:30:00Z"})";
const std::string odd_b =
    R"({"id":"B","name":"b","lat":1,"lon":2,"symbol":"camp","created":"2025-06-01T08:30:00Z"})";

// One odd value costs its own place only: the others are listed, and a change written after the
// read keeps the odd place in the file as it stood, where a hand can mend it.
TEST(PlacesStore, APlaceThatDoesNotReadIsLeftOutAndWrittenBackAsItStood) {
    const struct {
        std::string odd;
        std::string_view why;
    } cases[] = {
        {with(odd_b, R"("lat":1)", R"("lat":90.000001)"), "expected a latitude from -90 to 90"},
        {with(odd_b, R"("lat":1)", R"("lat":null)"), "invalid type: null, expected f64"},
        {with(odd_b, R"("lat":1)", R"("lat":"48.1")"), "invalid type: string"},
        {with(odd_b, R"(,"created":"2025-06-01T08:30:00Z")", ""), "missing field `created`"},
        {with(odd_b, R"("name":"b",)", ""), "missing field `name`"},
        {with(odd_b, R"("name":"b")", R"("name":"b", "name" : "b2")"), "duplicate field `name`"},
        {with(odd_b, R"("created":"2025-06-01T08:30:00Z")", R"("created":"today")"),
         "input contains invalid characters"},
        {with(odd_b, R"("id":"B")", R"("id":"A")"), "the id `A` is a place's before it"},
        {"[\n  1,\n  2\n]", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.odd);
        store_testing::clear_log();
        TemporaryFolder folder;
        PlacesStore store{folder.path() / "places.json"};
        write_file(store.path, fmt::format("{{\n  \"version\":  1,\n  \"places\": [\n    {},\n    "
                                           "{},\n    {}\n  ]\n}}",
                                           good_a, c.odd, good_c));
        std::vector<Place> places = read_places_file(store);
        ASSERT_EQ(places.size(), 2u);
        EXPECT_EQ(places[0].id, "A");
        EXPECT_EQ(places[1].id, "C");
        ASSERT_EQ(store.left_out.size(), 1u);
        ASSERT_EQ(log_texts().size(), 1u) << fmt::format("{}", fmt::join(log_texts(), "\n"));
        EXPECT_TRUE(log_texts()[0].starts_with(
            fmt::format("places: a place in {} is not readable: ", store.path.string())));
        EXPECT_NE(log_texts()[0].find(c.why), std::string::npos) << log_texts()[0];
        EXPECT_TRUE(log_texts()[0].ends_with("; it is left out and kept in the file as it is"));
        EXPECT_FALSE(fs::exists(folder.path() / "places.json.unreadable"));

        places.push_back(place("New", 5, 6));
        ASSERT_TRUE(write_places_file(store, places).has_value());
        const std::string written = read_file(store.path);
        EXPECT_NE(written.find(compact_json_text(c.odd)), std::string::npos) << written;
        EXPECT_EQ(store_testing::json_peer_complaint(store.path), "");

        PlacesStore again{store.path};
        const std::vector<Place> reread = read_places_file(again);
        EXPECT_EQ(reread.size(), 3u);
        EXPECT_EQ(again.left_out, store.left_out);
        ASSERT_TRUE(write_places_file(again, reread).has_value());
        EXPECT_EQ(read_file(store.path), written);
    }
}

// A fault in a place's text, not only in a value, costs that place only where each place stands
// on a line of its own: a text that does not parse is kept whole in a copy, and the save writes
// JSON holding every place that read (and every odd one that parses); a place that parses but
// is odd, and an oddity beside the list, is written back as it stood. A save reads back the same.
TEST(PlacesStore, AnyFaultInAPlacesTextCostsThatPlaceOnlyAndTheTextIsKeptInACopy) {
    const std::string nested = std::string(200, '[') + std::string(200, ']');
    const struct {
        std::string odd;
        std::string head = R"("version": 1,)";
        bool last = false;  // the odd place after the others, where an inner bracket ends a line
        std::string kept_member = {};  // a member beside the list kept as it stood
        bool b_whole = false;          // the damage stands beside B's bytes, which read
        bool given_twice = false;      // a key of the top object given twice: the last reads
        bool b_lost = false;           // the damage makes B a value of another member
    } cases[] = {
        {with(odd_b, R"("name":"b")", R"("name":"b\ud83d")")},
        {with(odd_b, R"("lon":2)", R"("lon":-1e400)")},  // no 64-bit float holds it
        {with(odd_b, R"("name":"b")", "\"name\":\"b\xe9\"")},
        {with(odd_b, R"("name":"b")", "\"name\":\"b\tb\"")},
        {with(odd_b, R"("name":"b")", "\"name\":\"b\x01\"")},
        {with(odd_b, R"(,"created")", R"(,"note":)" + nested + R"(,"created")")},
        {with(odd_b, R"("name":"b")", R"("name":"b)")},  // a string cut
        {with(odd_b, R"("name":"b")", R"("name":"b"]])")},
        {with(odd_b, R"("id":"B",)", R"("id":"B",{[{)")},
        {with(odd_b, R"("id":"B",)", R"("id":"B","id":"B2",)")},
        {"}" + odd_b, R"("version": 1,)", false, {}, true},  // a bracket where a place starts
        {"]" + odd_b, R"("version": 1,)", false, {}, true},
        // A close and a member typed before B: B is that member's value, and C reads on.
        {R"(],"v": )" + odd_b, R"("version": 1,)", false, {}, false, false, true},
        {odd_b, ""},
        {odd_b, R"("version": 1, "version": 2,)", false, {}, false, true},
        {odd_b, R"("version": 1, "colour": {"a": [1]},)", false, R"("colour": {"a": [1]})"},
        {with(odd_b, R"("created":"2025-06-01T08:30:00Z")",
              R"("created":"2025-06-01T08:30:00Z" [1])"),
         R"("version": 1,)", true},
        {with(odd_b, R"("created":"2025-06-01T08:30:00Z")",
              "\"created\":[[\"2025-06-01T08:30:00Z\"]\n"),
         R"("version": 1,)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.odd);
        TemporaryFolder folder;
        PlacesStore store{folder.path() / "places.json"};
        const std::string text =
            fmt::format("{{\n  {}\n  \"places\": [\n    {},\n    {},\n    {}\n  ]\n}}\n", c.head,
                        good_a, c.last ? good_c : c.odd, c.last ? c.odd : good_c);
        write_file(store.path, text);
        std::vector<Place> places = read_places_file(store);
        ASSERT_GE(places.size(), 2u);
        EXPECT_EQ(places.front().id, "A");
        EXPECT_EQ(places.back().id, "C");
        EXPECT_FALSE(store.set_aside);
        const bool parses = nlohmann::json::accept(text);
        EXPECT_EQ(store.kept.not_json, !parses || c.given_twice);
        if (store.kept.not_json) {
            ASSERT_TRUE(store.kept.copy);
            EXPECT_EQ(read_file(store.kept.copy->copy), text);
        }
        const bool odd = c.odd != odd_b && !c.b_whole;
        // A key given again beside the list, or one the file does not know, is kept as it stood
        // too. A bracket typed too many leaves out no piece.
        const bool repeated = !c.kept_member.empty();
        EXPECT_EQ(places.size(), odd || c.b_lost ? 2u : 3u);
        EXPECT_EQ(store.left_out.size() + store.kept.unread + store.kept.repeated.size() > 0,
                  odd || repeated || c.given_twice || c.b_lost);

        places.push_back(place("New", 5, 6));
        ASSERT_TRUE(write_places_file(store, places).has_value());
        const std::string written = read_file(store.path);
        EXPECT_TRUE(nlohmann::json::accept(written)) << written;
        if (odd && parses) {
            EXPECT_NE(written.find(compact_json_text(c.odd)), std::string::npos) << written;
        }
        if (repeated) {
            EXPECT_NE(written.find(compact_json_text(c.kept_member)), std::string::npos) << written;
        }
        PlacesStore again{store.path};
        const std::vector<Place> reread = read_places_file(again);
        ASSERT_EQ(reread.size(), places.size());
        EXPECT_EQ(reread.front(), places.front());
        EXPECT_EQ(again.left_out, store.left_out);
        EXPECT_EQ(again.kept.repeated, store.kept.repeated);
        EXPECT_FALSE(again.kept.not_json);
        ASSERT_TRUE(write_places_file(again, reread).has_value());
        EXPECT_EQ(read_file(store.path), written);
    }
}

// places.json whose last place a write cut: the places before it read, the text is kept whole
// in a numbered copy (never over an earlier one), and the save is JSON without the cut bytes.
TEST(PlacesStore, AFileCutInItsLastPlaceIsCopiedAndSavedAsJson) {
    TemporaryFolder folder;
    PlacesStore store{folder.path() / "places.json"};
    ASSERT_TRUE(
        write_places_file(store, std::vector{place("A", 1, 2), place("B", 3, 4)}).has_value());
    const std::string whole = read_file(store.path);
    const std::string cut = whole.substr(0, whole.rfind("\"lon\""));
    write_file(folder.path() / "places.json.unreadable", "an earlier copy");
    write_file(store.path, cut);
    std::vector<Place> places = read_places_file(store);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].name, "A");
    EXPECT_TRUE(store.kept.not_json);
    EXPECT_EQ(store.kept.unread, 1u);
    ASSERT_TRUE(store.kept.copy);
    EXPECT_EQ(store.kept.copy->copy, folder.path() / "places.json.unreadable.2");
    EXPECT_EQ(read_file(store.kept.copy->copy), cut);
    EXPECT_EQ(read_file(folder.path() / "places.json.unreadable"), "an earlier copy");
    places.push_back(place("C", 5, 6));
    ASSERT_TRUE(write_places_file(store, places).has_value());
    const std::string saved = read_file(store.path);
    EXPECT_TRUE(nlohmann::json::accept(saved)) << saved;
    PlacesStore again{store.path};
    EXPECT_EQ(read_places_file(again).size(), 2u);
    EXPECT_FALSE(again.kept.not_json);
}

// places.json saved by an editor with a byte-order mark first reads whole.
TEST(PlacesStore, AByteOrderMarkFirstIsNoFault) {
    TemporaryFolder folder;
    PlacesStore store{folder.path() / "places.json"};
    ASSERT_TRUE(write_places_file(store, std::vector{place("A", 1, 2)}).has_value());
    write_file(store.path, "\xEF\xBB\xBF" + read_file(store.path));
    EXPECT_EQ(read_places_file(store).size(), 1u);
    EXPECT_FALSE(store.set_aside);
    EXPECT_FALSE(store.kept.not_json);
}

TEST(PlaceLook, PositionsRoundToTheTenthOfAMinuteBeforeDegreesAndMinutesAreSplit) {
    const struct {
        double lat;
        double lon;
        std::string_view text;
    } cases[] = {
        {10.99999, 0, "11°00.0' N · 0°00.0' E"},
        {-10.99999, -0.99999, "11°00.0' S · 1°00.0' W"},
        {89.99999, 179.99999, "90°00.0' N · 180°00.0' E"},
        {-89.99999, -179.99999, "90°00.0' S · 180°00.0' W"},
        {10.999, 10.99916, "10°59.9' N · 10°59.9' E"},
        {-0.5, 0, "0°30.0' S · 0°00.0' E"},
        {48.5, -11.575, "48°30.0' N · 11°34.5' W"},
        {0.00001, -0.00001, "0°00.0' N · 0°00.0' W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.lat, c.lon));
        EXPECT_EQ(format_place_position(place("p", c.lat, c.lon)), c.text);
    }
}

TEST(PlaceLook, KindsPositionsNamesAndWaypoints) {
    EXPECT_EQ(saved_place_kind_label("border"), "Border post");
    EXPECT_EQ(garmin_symbol_for_place_kind("river"), "Bridge");
    EXPECT_EQ(saved_place_kind_label("Camp"), "Flag");
    EXPECT_EQ(garmin_symbol_for_place_kind("Camp"), "Flag, Blue");

    EXPECT_EQ(format_place_position(place("p", 1e300, -1e300)).substr(0, 4), "1000");

    const std::vector<Place> places = {place("New place", 1, 1), place("New place 2", 1, 1)};
    EXPECT_EQ(unique_place_name(places, "New place"), "New place 3");
    EXPECT_EQ(unique_place_name(places, "Other"), "Other");

    EXPECT_FALSE(place_to_gpx_waypoint(place("p", 1, 2, "camp", "  \t ")).desc);
    const GpxWaypoint waypoint =
        place_to_gpx_waypoint(place("Hut & <co>", 46.5, 7.25, "summit", " top "));
    EXPECT_EQ(waypoint.desc, "top");
    EXPECT_EQ(waypoint.sym, "Summit");

    // Outside readers take the waypoint as we write it.
    const std::string gpx = write_gps_gpx({}, std::span(&waypoint, 1), {}, {});
    EXPECT_EQ(gpx_testing::xmllint_complaint(gpx), "");
    const GpxDocument read_back = gpx_testing::gpsbabel_document(gpx);
    ASSERT_EQ(read_back.waypoints.size(), 1u);
    EXPECT_EQ(read_back.waypoints[0].name, "Hut & <co>");
    EXPECT_EQ(read_back.waypoints[0].lat, 46.5);
    EXPECT_EQ(read_back.waypoints[0].lon, 7.25);
}

}  // namespace
}  // namespace tarnwick::core
