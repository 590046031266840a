/*
 * Pins the JSON that describes the sheet for saving tracks or files as GPX, by comparing whole
 * compact strings, so a changed word or field fails a test. The model's gpx_save holds the mode
 * asked for, the place it was asked from and the outcome, if there is one; the tab decides whether
 * that place is in view. A default JsonValue stands for no sheet. Each test changes one model step
 * by step, so later expectations rest on the earlier assignments.
 */
#include "app/panel/gpx_save_sheet.hpp"

#include <string>

#include <gtest/gtest.h>

#include "app/panel/panel_state.hpp"
#include "app/panel/tests/history_view_fixture.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using testing::compact_json;
using testing::history_entry;

AppModel history_with_three_chosen() {
    AppModel model;
    model.tab = Tab::History;
    for (const char* id : {"c", "b", "a"}) {
        model.history.index.entries.push_back(
            history_entry(id, "2025-03-01T10:00:00Z", "2025-03-01T11:00:00Z", 5));
        model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
    }
    return model;
}

TEST(GpxSaveSheet, AskingCountsWhatIsChosenNow) {
    AppModel model = history_with_three_chosen();
    model.gpx_save = {GpxSaveSheet::one, GpxSavePlace::history, std::nullopt};
    EXPECT_EQ(compact_json(build_gpx_save_sheet(model)),
              R"({"each":"A FILE EACH","kind":"ask","note":"1 file with the 3 tracks in it",)"
              R"("oneFile":true,"place":"history","title":"SAVE 3 TRACKS AS GPX"})");

    model.gpx_save.sheet = GpxSaveSheet::each;
    EXPECT_EQ(compact_json(build_gpx_save_sheet(model)),
              R"({"each":"A FILE EACH","kind":"ask","note":"3 files, each named after its track",)"
              R"("oneFile":false,"place":"history","title":"SAVE 3 TRACKS AS GPX"})");

    // The count is read from the selection at build time, not kept from when the sheet was asked
    // for, so clearing the choice under an open sheet turns 3 tracks into 0, in the plural.
    model.selection.clear();
    model.gpx_save.sheet = GpxSaveSheet::one;
    EXPECT_EQ(compact_json(build_gpx_save_sheet(model)),
              R"({"each":"A FILE EACH","kind":"ask","note":"1 file with the 0 tracks in it",)"
              R"("oneFile":true,"place":"history","title":"SAVE 0 TRACKS AS GPX"})");
}

TEST(GpxSaveSheet, ShowsOnlyOnTheTabOfItsPlace) {
    AppModel model;
    model.gpx_save = {GpxSaveSheet::each, GpxSavePlace::onGPS, std::nullopt};
    for (const Tab tab : {Tab::ToSend, Tab::Plan, Tab::History}) {
        model.tab = tab;
        // The tab's number is streamed because a failure in the loop would not otherwise tell
        // which of the three tabs it came from.
        EXPECT_EQ(build_gpx_save_sheet(model), core::JsonValue()) << int(tab);
    }
    model.tab = Tab::OnTheGps;
    EXPECT_EQ(
        compact_json(build_gpx_save_sheet(model)),
        R"({"each":"A FILE EACH","kind":"ask","note":"0 files, named as on the GPS. They )"
        R"(stay on the GPS.","oneFile":false,"place":"onGPS","title":"SAVE 0 FILES AS GPX"})");

    // The tab is still OnTheGps, so the trip's sheet is hidden until the switch to Plan below.
    model.gpx_save = {GpxSaveSheet::one, GpxSavePlace::trip, std::nullopt};
    EXPECT_EQ(build_gpx_save_sheet(model), core::JsonValue());
    model.tab = Tab::Plan;
    EXPECT_NE(build_gpx_save_sheet(model), core::JsonValue());
}

TEST(GpxSaveSheet, AfterASave) {
    AppModel model = history_with_three_chosen();
    model.settings.values.insert_or_assign("historyView", core::JsonValue("groups"));
    model.gpx_save.sheet = GpxSaveSheet::closed;
    EXPECT_EQ(build_gpx_save_sheet(model), core::JsonValue());

    // The sheet itself stays closed from here on: an outcome alone is enough to make something
    // show.
    model.gpx_save.outcome = GpxSaveOutcome{"In /home/ann/Trips, as Sat 1 Mar, 10:00.gpx.",
                                            {"/home/ann/Trips/Sat 1 Mar, 10:00.gpx"},
                                            "SAVED 1 GPX FILE",
                                            GpxSavePlace::table};
    // Saved from the TABLE, it shows on HISTORY whatever the view.
    EXPECT_EQ(compact_json(build_gpx_save_sheet(model)),
              R"({"kind":"saved","place":"table","text":"In /home/ann/Trips, as Sat 1 Mar, )"
              R"(10:00.gpx.","title":"SAVED 1 GPX FILE"})");
    model.tab = Tab::OnTheGps;
    EXPECT_EQ(build_gpx_save_sheet(model), core::JsonValue());

    model.tab = Tab::History;
    // With no title and an empty list of paths the kind becomes failed, and the sheet supplies a
    // title of its own.
    model.gpx_save.outcome =
        GpxSaveOutcome{"Permission denied. Nothing was saved, and your tracks are untouched.",
                       {},
                       std::nullopt,
                       GpxSavePlace::history};
    EXPECT_EQ(compact_json(build_gpx_save_sheet(model)),
              R"({"kind":"failed","place":"history","text":"Permission denied. Nothing was )"
              R"(saved, and your tracks are untouched.","title":"COULD NOT SAVE THERE"})");
    // The panel state must carry the very same value under gpxSave.
    EXPECT_EQ(*build_panel_state(model).find("gpxSave"), build_gpx_save_sheet(model));
}

}  // namespace
}  // namespace tarnwick::app
