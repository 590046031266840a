/*
 * Runs one table of settings through two program starts that share a single settings.json. The
 * first start calls each row's keep function on one model. That model is then destroyed and a
 * second is built from the file, so whatever read_back finds must have passed through the disk.
 * The rows are not independent: they write to the same store, and some have no keep function
 * because an earlier row writes their key. Each row then checks both that its key is present and
 * that its value reads back as the expected text.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/model/model.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/outbox/route_planner_routes.hpp"
#include "app/planner/place_search.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/tests/settings_folder.hpp"
#include "app/sync/gps_files.hpp"
#include "app/sync/watch_files.hpp"
#include "core/planning_maps_store.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Flattens any range fmt can print into one comma-separated text, so that lists, sets and numbers
// are compared with a plain string, order included.
std::string joined(const auto& texts) {
    return fmt::format("{}", fmt::join(texts, ","));
}

// Every setting the program keeps, kept by the code that keeps it, then read back from the
// settings.json it wrote by the code that reads it at the next start. historyOpen, historyView,
// historyNewestFirst, lastVersionRun and mapUrl have no reader in the program yet.
TEST(SettingsAcrossARestart, EverySettingTheProgramKeepsReadsBack) {
    const testing::SettingsFolder folder;
    const fs::path data = folder.data_folder();
    const auto& temp = folder.temp;
    const fs::path maps_folder = temp / "local/Maps";
    // A map to plan on whose file is there, so that the start keeps `planMap`.
    write_file(temp / "Alps.img", "x");
    const core::PlanningMap alps{"MAP-1", "Alps", (temp / "Alps.img").string(), 1, false, true};
    // Written before the first start, because restore_planner_state is handed this folder. A
    // failure stops the test here, as the planMap row could not hold without the list.
    ASSERT_TRUE(core::write_planning_maps({maps_folder}, std::span(&alps, 1)));
    // Stands for one program start: settings.json is read afresh on each call, so two calls share
    // nothing but the files.
    const auto start = [&] {
        AppModel model = build_app_model(read_settings_file(folder.settings_path()), data);
        restore_planner_state(model, maps_folder, {});
        return model;
    };
    // Live state of a connected GPS rather than a setting, so the sendTo row hands it to the model
    // both when keeping and when reading back.
    const std::vector<device::GpsStorageSummary> storages{
        {"s1", "Internal Storage", {}, {}, 0, 0, true}, {"s2", "Card", {}, {}, 0, 0, false}};
    const auto file_item = [](std::string name, GpsItemState state) {
        GpsFileItem item;
        item.file.name = std::move(name);
        item.state = state;
        return item;
    };

    struct Row {
        std::string key;
        // Empty where another row's keep already writes this key.
        std::function<void(AppModel&)> keep;
        // Takes a model it may change, since some readers first need live state such as the unit
        // ID or the storages.
        std::function<std::string(AppModel&)> read_back;
        std::string expected;
    };
    const Row rows[] = {
        {"panelWidth",
         [](AppModel& m) { store_setting_number_and_save(m.settings, setting::panel_width, 612); },
         [](AppModel& m) { return fmt::format("{}", m.panel_width); }, "612"},
        {"spacingKm", [](AppModel& m) { set_pin_spacing(m, 45); },
         [](AppModel& m) { return fmt::format("{}", m.limits.spacing_km); }, "45"},
        {"historyFolder",
         [&](AppModel& m) {
             store_setting_text_and_save(m.settings, setting::history_folder,
                                         (temp / "Rides").string());
         },
         [](AppModel& m) { return m.history.folder.string(); }, (temp / "Rides").string()},
        {"mapsNeededByGPS",
         [](AppModel& m) {
             store_setting_value_and_save(m.settings, setting::maps_needed_by_gps,
                                          maps_missing_to_json({{"U1|Coast", {"Alps.img"}}}));
         },
         [](AppModel& m) {
             // The stored key is "U1|Coast", so the lookup needs the unit ID in the model. Asking
             // for "Coast v2" also shows that the route is found by its base name "Coast".
             m.unit_id = "U1";
             return joined(maps_needed_by_route(m, "Coast v2"));
         },
         "Alps.img"},
        {"mapsMissingAtImportByGPS",
         [](AppModel& m) {
             const std::vector<std::string> planner{"Coast"};
             write_maps_missing_of_gps(m.settings, {{"Coast", {"Topo.img"}}}, "U1", planner);
         },
         [](AppModel& m) {
             const auto table = read_maps_missing_of_gps(m.settings, std::string("U1"));
             return table.contains("Coast") ? joined(table.at("Coast")) : std::string();
         },
         "Topo.img"},
        {"currentStamp",
         [&](AppModel& m) {
             // This one call writes the stamp and the three file lists that the next three rows
             // read. The skipped b.gpx is expected among the waiting files as well, giving
             // "a.gpx,b.gpx", while gone.gpx is not among the items and is expected in no list.
             const std::vector<GpsFileItem> items{file_item("a.gpx", GpsItemState::Waiting),
                                                  file_item("b.gpx", GpsItemState::Skipped),
                                                  file_item("c.gpx", GpsItemState::Track)};
             write_file_name_settings(m.settings, "2025-06-01T10:00:00Z", items,
                                      {{}, {"b.gpx", "gone.gpx"}, {"c.gpx"}});
         },
         [](AppModel& m) {
             // The stamp that was kept means no restart, and a different one means a restart,
             // hence "false true".
             return fmt::format("{} {}", is_restarted(true, "2025-06-01T10:00:00Z", m.settings),
                                is_restarted(true, "2025-06-02T08:00:00Z", m.settings));
         },
         "false true"},
        {"waitingFiles",
         {},
         [](AppModel& m) { return joined(read_file_name_sets(m.settings).waiting); },
         "a.gpx,b.gpx"},
        {"skippedFiles",
         {},
         [](AppModel& m) { return joined(read_file_name_sets(m.settings).skipped); },
         "b.gpx"},
        {"importedFiles",
         {},
         [](AppModel& m) { return joined(read_file_name_sets(m.settings).imported); },
         "c.gpx"},
        {"storagesByGPS",
         [](AppModel& m) {
             const std::vector<std::string> shown{"Internal Storage", "Card"};
             remember_gps_storages(m.settings, "U1", shown);
         },
         [](AppModel& m) {
             // The second call shows only one of the two storages kept before the restart, so the
             // answer must name the absent Card. The first 48 characters are exactly the expected
             // sentence, and any text after them is not compared.
             const std::vector<std::string> shown{"Internal Storage"};
             return remember_gps_storages(m.settings, "U1", shown).value_or("").substr(0, 48);
         },
         "The GPS's Card is not showing over USB this time"},
        {"plannerBasesSeen",
         [](AppModel& m) {
             // Given out of order on purpose of the check: the list is expected back sorted, as
             // "Alps,Coast".
             store_setting_sorted_list_and_save(m.settings, setting::planner_bases_seen,
                                                {"Coast", "Alps"});
         },
         [](AppModel& m) {
             return joined(read_setting_name_set(m.settings, setting::planner_bases_seen.name));
         },
         "Alps,Coast"},
        {"planMap", [](AppModel& m) { write_plan_map_setting(m, "MAP-1"); },
         [](AppModel& m) { return m.planner.plan_map.value_or("none"); }, "MAP-1"},
        {"planEnlarged", [](AppModel& m) { toggle_plan_enlarged(m); },
         [](AppModel& m) { return fmt::format("{}", m.planner.enlarged); }, "true"},
        {"hiddenPlaceCategories",
         [](AppModel& m) {
             // Hidden as 12 and then 3 but expected as "3,12", the order of the numbers; sorted as
             // text, 12 would come first.
             show_place_kind(m, 12, false);
             show_place_kind(m, 3, false);
         },
         [](AppModel& m) { return joined(read_hidden_place_kinds(m)); }, "3,12"},
        {"sendTo:Zumo XT",
         [&](AppModel& m) {
             m.storages = storages;
             m.link = link::Connected{"Zumo XT", {}};
             // Chooses the second storage, so a restart that merely fell back to the first one
             // would fail the row. The key ends in the name of the connected GPS, the same name
             // restore_send_destination is given.
             set_send_destination(m, "s2");
         },
         [&](AppModel& m) {
             m.storages = storages;
             restore_send_destination(m, "Zumo XT");
             return m.destination.value_or("none");
         },
         "s2"},
    };

    {
        // The inner block ends this model before the second start, leaving only what was saved.
        AppModel before = start();
        for (const Row& row : rows) {
            if (row.keep) row.keep(before);
        }
    }
    AppModel after = start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // Checked before read_back runs, because the storagesByGPS reader calls the same function
        // that stores the key. It also catches a value that matches only through a default.
        EXPECT_TRUE(after.settings.values.contains(row.key));
        EXPECT_EQ(row.read_back(after), row.expected);
    }
}

}  // namespace
}  // namespace tarnwick::app
