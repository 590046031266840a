/*
 * Checks the rules by which rows are chosen and ticked across the app's lists. One selection and
 * one anchor are shared by all lists, and an ItemKey names both the list and the row, so many
 * cases are about keys of one list meeting those of another. Ticks on GPS files are a separate set
 * of plain text keys with rules of their own. The last tests cover picking history entries by a
 * selection or a set of ids, and cleaning file names before they are saved.
 */
#include "app/model/selection.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// Five outbox routes numbered 2 to 6, and three files on the GPS.
class Selection : public ::testing::Test {
  protected:
    // The ids start at 2, so an id cannot be mistaken for a place in the list: route 3 stands at
    // index 1.
    Selection() {
        for (std::uint64_t id = 2; id <= 6; ++id) {
            OutboxRoute route;
            route.id = id;
            model.outbox_routes.push_back(route);
        }
        // Current.gpx has the same state as a.gpx, so a bulk tick that passes it over has to go by
        // its name. b.gpx is in another state, which the "tracks" mark must not take.
        const std::pair<const char*, GpsItemState> files[] = {{"Current.gpx", GpsItemState::Track},
                                                              {"a.gpx", GpsItemState::Track},
                                                              {"b.gpx", GpsItemState::Leftover}};
        for (const auto& [name, state] : files) {
            GpsFileItem item;
            item.key = std::string(name) + "-0";
            item.file.name = name;
            item.state = state;
            model.gps_files.push_back(item);
        }
    }

    static ItemKey route(std::uint64_t id) { return ItemKey::outbox_route(id); }
    static ItemKey file(const char* key) { return ItemKey::of_text(ItemList::GpsFiles, key); }
    std::set<ItemKey> routes(std::initializer_list<std::uint64_t> ids) const {
        std::set<ItemKey> keys;
        for (const auto id : ids)
            keys.insert(route(id));
        return keys;
    }

    AppModel model;
};

TEST_F(Selection, PlainCtrlAndShiftClicks) {
    click_item(model, route(3), false, false);
    EXPECT_EQ(model.selection, routes({3}));
    EXPECT_EQ(model.anchor, route(3));

    click_item(model, route(6), false, true);  // Shift: 3 to 6, the anchor stays
    EXPECT_EQ(model.selection, routes({3, 4, 5, 6}));
    // The range is measured again from the anchor at 3 and replaces the earlier one. Routes 4 to 6
    // drop out, and a range upwards works like one downwards.
    click_item(model, route(2), false, true);
    EXPECT_EQ(model.selection, routes({2, 3}));
    EXPECT_EQ(model.anchor, route(3));

    click_item(model, route(2), true, false);  // Ctrl on a chosen row takes it out
    EXPECT_EQ(model.selection, routes({3}));
    // The anchor follows a Ctrl click even when that click takes the row out, so a later Shift
    // click measures from a row that is not chosen.
    EXPECT_EQ(model.anchor, route(2));
    click_item(model, route(3), true, false);  // the last one too
    EXPECT_TRUE(model.selection.empty());
    EXPECT_EQ(model.anchor, route(3));

    // Ctrl when only another list's rows are chosen acts as a plain click.
    select_only_item(model, file("a.gpx-0"));
    // The chosen GPS file goes away instead of staying beside route 5, so a selection made by
    // clicks does not mix rows of two lists.
    click_item(model, route(5), true, false);
    EXPECT_EQ(model.selection, routes({5}));

    // Shift with an anchor from another list, or no anchor, acts as a plain click.
    model.anchor = file("a.gpx-0");
    // A range needs both ends in one list. With the anchor elsewhere, the click chooses its own
    // row only, and the next case does the same with no anchor at all.
    click_item(model, route(2), false, true);
    EXPECT_EQ(model.selection, routes({2}));
    model.anchor.reset();
    click_item(model, route(4), false, true);
    EXPECT_EQ(model.selection, routes({4}));
    EXPECT_EQ(model.anchor, route(4));
}

TEST_F(Selection, SelectAllPruneAndPositions) {
    // The fixture has no trip logs, so there is nothing to choose and no first row to take as
    // anchor.
    select_all_in_list(model, ItemList::TripLogs);
    EXPECT_TRUE(model.selection.empty());
    EXPECT_FALSE(model.anchor);

    select_all_in_list(model, item_list_from_number(9));  // an unknown list is the outbox
    EXPECT_EQ(model.selection, routes({2, 3, 4, 5, 6}));
    EXPECT_EQ(model.anchor, route(2));

    // Two kinds of stale key are set up: one whose row never existed, and route 3, whose row is
    // erased next. Pruning has to drop both and leave the other keys chosen.
    model.selection.insert(file("gone-0"));
    model.outbox_routes.erase(model.outbox_routes.begin() + 1);  // route 3
    prune_selection(model);
    EXPECT_EQ(model.selection, routes({2, 4, 5, 6}));

    // Positions are counted among the chosen keys alone. Route 5 is at index 2 of the keys but
    // second of the chosen ones, so it gets 1, and route 2, which is not chosen, gets none. Only
    // the selection and the keys passed in matter here, so it does no harm that route 3 has left
    // the outbox.
    model.selection = routes({3, 5});
    const std::vector<ItemKey> keys{route(2), route(3), route(5)};
    EXPECT_EQ(find_selected_position(model, keys, route(2)), std::nullopt);
    EXPECT_EQ(find_selected_position(model, keys, route(3)), 0u);
    EXPECT_EQ(find_selected_position(model, keys, route(5)), 1u);
    EXPECT_EQ(keep_selected_keys(model, keys), (std::vector<ItemKey>{route(3), route(5)}));
}

TEST_F(Selection, TicksOfFilesOnTheGps) {
    tick_gps_files_by_mark(model, "tracks");
    EXPECT_EQ(model.ticked_files, (std::set<std::string>{"a.gpx-0"}));
    // Asking for the same mark again must not untick anything; it works unlike the toggle further
    // down.
    tick_gps_files_by_mark(model, "tracks");
    EXPECT_EQ(model.ticked_files, (std::set<std::string>{"a.gpx-0"}));
    tick_gps_files_by_mark(model, "all");
    EXPECT_EQ(model.ticked_files, (std::set<std::string>{"a.gpx-0", "b.gpx-0"}));

    // The first toggle takes the tick off a.gpx-0. The second names no row and is ignored, so no
    // tick can be left on a file that is not there.
    toggle_gps_file_tick(model, "a.gpx-0");
    toggle_gps_file_tick(model, "nothing-0");
    toggle_gps_file_tick(model, "Current.gpx-0");  // a single tick may take Current.gpx
    EXPECT_EQ(model.ticked_files, (std::set<std::string>{"b.gpx-0", "Current.gpx-0"}));
    tick_gps_files_by_mark(model, "none");
    EXPECT_TRUE(model.ticked_files.empty());
}

TEST_F(Selection, HistoryAsTheViewsPickFromIt) {
    std::vector<core::HistoryEntry> entries(3);
    entries[0].id = "c";
    entries[1].id = "a";
    entries[2].id = "b";
    const auto ids_of = [](const std::vector<core::HistoryEntry>& list) {
        std::string text;
        for (const auto& e : list)
            text += e.id;
        return text;
    };
    // The set would sort "b" before "c", but the result is "cb": entries keep the order of the
    // history list, not that of the selection. The outbox key plays no part.
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "b"),
                       ItemKey::of_text(ItemList::HistoryTracks, "c"), route(2)};
    EXPECT_EQ(ids_of(keep_chosen_history(model, entries)), "cb");
    // An empty id set means no filter and gives back all entries, not none.
    EXPECT_EQ(ids_of(keep_history_in_id_set(entries, {})), "cab");
    EXPECT_EQ(ids_of(keep_history_in_id_set(entries, {"a", "b"})), "ab");
    EXPECT_EQ(history_ids(entries), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(history_keys_in_id_set(entries, {"b", "c"}),
              (std::vector<ItemKey>{ItemKey::of_text(ItemList::HistoryTracks, "c"),
                                    ItemKey::of_text(ItemList::HistoryTracks, "b")}));
}

TEST(SavedNames, GpsFileNamesNeverLeaveTheChosenFolder) {
    // Only the last .gpx is cut, then slashes, backslashes, colons and control characters each
    // become an underscore. A name left empty or with dots alone becomes "GPS file", since ".."
    // would point to the parent folder. The literal with \x01 is split because the c after it
    // would otherwise be read as another hex digit.
    const std::pair<const char*, const char*> cases[] = {{"a.b.gpx", "a.b"},
                                                         {"Alps", "Alps"},
                                                         {"../../.bashrc.gpx", ".._.._.bashrc"},
                                                         {"..", "GPS file"},
                                                         {"....gpx", "GPS file"},
                                                         {"C:\\x\\y.gpx", "C__x_y"},
                                                         {"a/b\x01"
                                                          "c.gpx",
                                                          "a_b_c"},
                                                         {".gpx", "GPS file"}};
    for (const auto& [name, saved] : cases) {
        SCOPED_TRACE(name);
        std::vector<NamedText> files{{name, "text"}};
        strip_extension_of_saved_names(files);
        EXPECT_EQ(files[0], (NamedText{saved, "text"}));
    }
}

TEST(ItemKeys, OnlyTheValueOfTheirListTakesPart) {
    // The text is passed over for an outbox key, and the number for a text key. Otherwise a key
    // built with a leftover value would not be found in the selection.
    EXPECT_EQ(ItemKey::outbox_route(2), (ItemKey{ItemList::OutboxRoutes, 2, "ignored"}));
    EXPECT_NE(ItemKey::outbox_route(2), ItemKey::outbox_route(3));
    EXPECT_NE(ItemKey::of_text(ItemList::TripLogs, "k"), ItemKey::of_text(ItemList::GpsFiles, "k"));
    EXPECT_EQ((ItemKey{ItemList::GpsFiles, 7, "k"}), ItemKey::of_text(ItemList::GpsFiles, "k"));
}

}  // namespace
}  // namespace tarnwick::app
