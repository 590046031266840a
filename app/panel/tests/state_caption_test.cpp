// The caption a push sends with several history tracks chosen: worked out once while the tracks,
// their order in the view and their dates stay the same, and afresh when any of them changes.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/panel/caption.hpp"
#include "app/panel/caption_legend.hpp"
#include "app/panel/tests/scene_fixture.hpp"

namespace tarnwick::app {
namespace {

using testing::choose_track;
using testing::scene_track;

// The cases share one model and run in order, each on what the earlier ones left, so moving or
// adding a case can change what the later ones test.
TEST(StateCaption, KeptWhileTheChosenTracksStayTheSame) {
    // `kept` says whether the caption built after the change must equal the one built before it.
    struct Case {
        std::string name;
        std::function<void(AppModel&)> change;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"nothing", [](AppModel&) {}, true},
        {"the panel made wider", [](AppModel& model) { model.panel_width += 40; }, true},
        {"a chosen track's length",
         [](AppModel& model) { model.history.index.entries[0].length_km += 1; }, false},
        {"a chosen track's end",
         [](AppModel& model) { model.history.index.entries[2].end += std::chrono::hours(1); },
         false},
        {"the list's order",
         [](AppModel& model) {
             model.settings.values["historyView"] = core::JsonValue("list");
             model.settings.values["historyNewestFirst"] = core::JsonValue(false);
         },
         false},
        {"the one track not chosen gone: all the history is chosen",
         [](AppModel& model) {
             // With t3 gone the selection itself is untouched, yet its three tracks are now all
             // there are, where before they were three of four.
             std::erase_if(model.history.index.entries,
                           [](const core::HistoryEntry& entry) { return entry.id == "t3"; });
         },
         false},
        {"one less chosen",
         [](AppModel& model) {
             // This leaves t4 and t1 chosen, so there are still several tracks to caption.
             model.selection.erase(ItemKey::of_text(ItemList::HistoryTracks, "t2"));
         },
         false},
    };
    AppModel model;
    model.tab = Tab::History;
    // Index 0 is t4 and index 2 is t2, both chosen below, so the cases that change a length or an
    // end touch tracks the caption covers.
    model.history.index.entries = {scene_track("t4", 4, 9.96, {{48, 11}, {48.5, 11}}),
                                   scene_track("t3", 3, 1, {{47, 10}, {47.5, 10}}),
                                   scene_track("t2", 2, 10.5, {{48, 12}, {48.5, 12}}),
                                   scene_track("t1", 1, 3.2, {{49, 11}, {49.5, 11.5}})};
    for (const char* id : {"t1", "t2", "t4"})
        choose_track(model, id);
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        const auto before = build_state_caption(model, read_history_row_context(model));
        one.change(model);
        const auto after = build_state_caption(model, read_history_row_context(model));
        EXPECT_EQ(after == before, one.kept);
        // A caption built directly from the model checks the content in every case, so one wrongly
        // kept or wrongly rebuilt shows up here too.
        const auto fresh = build_chosen_items_caption(model, {}, CaptionPoints::left_out);
        // Stops the test when there is no caption, since `fresh` is dereferenced below.
        ASSERT_TRUE(fresh);
        EXPECT_EQ(after->caption, fresh);
        EXPECT_EQ(after->preview, build_caption_preview(model, *fresh));
    }
}

}  // namespace
}  // namespace tarnwick::app
