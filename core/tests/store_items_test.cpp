// A valid item that holds members its record does not know, at its top or deeper, loses none of
// them in a save, in the stores whose items are records; a change to it is written.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cut_off_store.hpp"
#include "core/places_file.hpp"
#include "core/planning_maps.hpp"
#include "core/trip.hpp"

namespace tarnwick::core {
namespace {

using Json = nlohmann::json;

struct StoreCase {
    std::string store;
    std::string text;  // in the writer's own form, but for the members it does not know
    // Read and saved; and saved after the first item is changed.
    std::function<std::string(std::string_view)> save;
    std::function<std::string(std::string_view)> save_changed;
};

std::vector<StoreCase> store_cases() {
    const std::string place =
        R"({"created":"2024-05-01T10:31:00Z","id":"a","lat":1.5,"lon":2.0,"name":"Café",)"
        R"("note":"","symbol":"camp"})";
    const std::string map =
        R"({"bytes":1,"id":"m","inAppFolder":false,"keepAnswered":true,"name":"Alps",)"
        R"("path":"/maps/a.img"})";
    const std::string entry =
        R"({"gps":{"name":"GPS","storages":[{"capacityBytes":9,"id":"s","name":"S"}]},)"
        R"("newFiles":["a.gpx"],"oldFiles":[{"id":"1","name":"b.gpx","size":3,"storage":"s"}],)"
        R"("route":"r"})";
    const std::string stop =
        R"({"id":"s1","lat":1.5,"lon":2.0,"name":"A","night":false,"stayMinutes":0,)"
        R"("through":false})";
    // The item with a member it does not know at its top, and one deeper after `inner` where that
    // is given; each list holds another item beside it, without.
    const auto extra = [](std::string item, std::string_view inner) {
        if (!inner.empty()) item.insert(item.find(inner) + inner.size(), R"("more":null,)");
        item.insert(1, R"("future":{"a":[1,"x"]},)");
        return item;
    };
    const auto other = [](std::string item, std::string_view from, std::string_view to) {
        return item.replace(item.find(from), from.size(), to);
    };
    return {
        {"places",
         R"({"places":[)" + other(place, R"("a")", R"("b")") + "," + extra(place, "") +
             R"(],"version":1})",
         [](std::string_view text) {
             return places_file_to_json_text(places_file_leaving_out_from_json_text(text).value())
                 .value();
         },
         [](std::string_view text) {
             auto file = places_file_leaving_out_from_json_text(text).value();
             for (Place& place : file.places)
                 place.name = "Changed";
             return places_file_to_json_text(file).value();
         }},
        {"maps.json", "[" + other(map, R"("m")", R"("n")") + "," + extra(map, "") + "]",
         [](std::string_view text) {
             return planning_maps_file_to_json_text(
                 planning_maps_leaving_out_from_json_text(text).value());
         },
         [](std::string_view text) {
             auto file = planning_maps_leaving_out_from_json_text(text).value();
             for (PlanningMap& map : file.maps)
                 map.name = "Changed";
             return planning_maps_file_to_json_text(file);
         }},
        {"the cut-off list",
         "[" + other(entry, R"("r")", R"("q")") + "," + extra(entry, R"("gps":{)") + "]",
         [](std::string_view text) {
             auto file = cut_off_replacements_from_json_text(text).value();
             return cut_off_replacements_to_json_text(file.entries, file.left_out, file.kept);
         },
         [](std::string_view text) {
             auto file = cut_off_replacements_from_json_text(text).value();
             for (CutOffReplacement& entry : file.entries)
                 entry.route = "Changed";
             return cut_off_replacements_to_json_text(file.entries, file.left_out, file.kept);
         }},
        {"a trip",
         R"({"changed":"2024-05-01T10:31:00Z","id":"t","leaveAt":480,"legs":[],"name":"T",)"
         R"("stops":[)" +
             extra(stop, "") + "," + other(stop, R"("s1")", R"("s2")") + "]}",
         [](std::string_view text) {
             return trip_to_json_text(trip_leaving_out_from_json_text(text).value()).value();
         },
         [](std::string_view text) {
             auto trip = trip_leaving_out_from_json_text(text).value();
             for (TripStop& stop : trip.stops)
                 stop.name = "Changed";
             return trip_to_json_text(trip).value();
         }},
    };
}

TEST(StoreItems, AValidItemKeepsTheMembersItsRecordDoesNotKnowWhileUnchanged) {
    for (const StoreCase& c : store_cases()) {
        SCOPED_TRACE(c.store + ": " + c.text);
        const std::string saved = c.save(c.text);
        EXPECT_EQ(Json::parse(saved), Json::parse(c.text)) << saved;
        EXPECT_EQ(c.save(saved), saved);
        // A change to the item is written, not the text it stood as.
        const std::string changed = c.save_changed(c.text);
        std::size_t count = 0;
        for (std::size_t at = changed.find("Changed"); at != std::string::npos;
             at = changed.find("Changed", at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << changed;
    }
}

}  // namespace
}  // namespace tarnwick::core
