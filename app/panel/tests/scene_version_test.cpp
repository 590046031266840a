// The scene's version: the digest itself, and that it moves exactly when the scene's text does
// for the changes the user makes.
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/panel/map_scene.hpp"
#include "app/panel/tests/scene_fixture.hpp"

namespace tarnwick::app {
namespace {

using testing::choose_track;
using testing::scene_clock;
using testing::scene_text;
using testing::scene_track;

// Known answers pin the digest bit for bit: a wrong rotation or byte order would still give a
// number that moves with its input, which is as much as the tests below can notice.
TEST(SceneVersion, SipHashMatchesTheReferenceVectors) {
    // The reference implementation's vectors: key 00 … 0f, messages 00, 00 01, … .
    const std::uint64_t k0 = 0x0706050403020100ULL;
    // The sixteen key bytes are read as two little-endian words, so byte 00 is the lowest of k0
    // and byte 08 the lowest of k1.
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::vector<std::uint8_t> message;
    // 2 and 4 are the rounds for each message word and the closing rounds. Even an empty message
    // has a last word to mix in, which carries its length.
    EXPECT_EQ(detail::sip_hash(message, 2, 4, k0, k1), 0x726fdb47dd0e0e31ULL);
    message = {0};
    EXPECT_EQ(detail::sip_hash(message, 2, 4, k0, k1), 0x74f839c593dc67fdULL);
    message.resize(15);
    // Fifteen bytes make one full word, 00 to 07, and a tail of seven, 08 to 0e, the longest tail
    // that still shares its word with the length byte.
    std::iota(message.begin(), message.end(), std::uint8_t{0});
    EXPECT_EQ(detail::sip_hash(message, 2, 4, k0, k1), 0xa129ca6149be45e5ULL);
}

// The chosen track t2 is at index 0 and t1, not chosen, at index 1. The tests below reach for
// tracks by index, so the order here matters.
AppModel model_with_places_and_tracks() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t2", 2, 3, {{48, 11}, {48.5, 11}}),
                                   scene_track("t1", 1, 4, {{49, 11}, {49.5, 11}})};
    choose_track(model, "t2");
    model.places.places = {testing::scene_place("p1", "Hut", 46.5, 8.25, "camp")};
    return model;
}

TEST(SceneVersion, MovesExactlyWhenTheSceneDoes) {
    const struct {
        const char* name;
        std::function<void(AppModel&)> change;
    } cases[] = {
        {"choose one more track", [](AppModel& m) { choose_track(m, "t1"); }},
        {"rename a track not chosen", [](AppModel& m) { m.history.index.entries[1].name = "x"; }},
        {"move a place", [](AppModel& m) { m.places.places[0].lat = 46.75; }},
        {"open a place", [](AppModel& m) { m.places.open_place = "p1"; }},
        {"rename a place", [](AppModel& m) { m.places.places[0].name = "Refuge"; }},
        {"change a place's note", [](AppModel& m) { m.places.places[0].note = "dry"; }},
        {"tick a place", [](AppModel& m) { m.places.ticked.insert("p1"); }},
        {"trim handle",
         [](AppModel& m) {
             m.change = testing::change_session(ChangeKind::trim, {m.history.index.entries[0]},
                                                {testing::change_track("W", 5, 0.01)});
         }},
        {"the panel's width", [](AppModel& m) { m.panel_width = 600; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh model, so its change is judged alone. Text and version are
        // both taken before the change, which alters the model in place.
        AppModel model = model_with_places_and_tracks();
        const std::string scene_before = scene_text(build_map_scene(model, scene_clock()));
        const std::uint64_t version_before = scene_version(model, scene_clock());
        c.change(model);
        const bool scene_moved = scene_text(build_map_scene(model, scene_clock())) != scene_before;
        // The cases don't say whether their change shows; the scene's text decides. This fails
        // both when the version misses a change in the text and when it moves while the text
        // stays.
        EXPECT_EQ(scene_version(model, scene_clock()) != version_before, scene_moved);
    }
}

TEST(SceneVersion, FollowsTheHandlesAndThePointEdits) {
    AppModel model = model_with_places_and_tracks();
    model.change = testing::change_session(ChangeKind::trim, {model.history.index.entries[0]},
                                           {testing::change_track("W", 5, 0.01)});
    std::uint64_t version = scene_version(model, scene_clock());
    model.change->start = 1;
    EXPECT_NE(scene_version(model, scene_clock()), version);
    // The trim session is closed first, so that the versions below differ by the point edit alone.
    model.change.reset();

    PointEditSession session;
    session.original = model.history.index.entries[0];
    session.editor = testing::three_point_editor();
    model.point_edit = std::move(session);
    version = scene_version(model, scene_clock());
    core::move_edited_point(model.point_edit->editor, 1, 48.3, 11.1);
    const std::uint64_t moved = scene_version(model, scene_clock());
    EXPECT_NE(moved, version);
    // Undo puts the point back but leaves a step to redo, so the version must match neither the
    // one after the move nor the one before it.
    core::undo_point_edit(model.point_edit->editor);
    EXPECT_NE(scene_version(model, scene_clock()), moved);
    EXPECT_NE(scene_version(model, scene_clock()), version);  // a change can be redone now
    model.point_edit->chosen = {{0, 1}};
    EXPECT_NE(scene_version(model, scene_clock()), version);
}

}  // namespace
}  // namespace tarnwick::app
