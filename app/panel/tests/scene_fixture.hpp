// Small models for the map scene and the caption card: history tracks with hand-picked lines, a
// change session over a track of five points, a point edit over a track of three, places, and the
// clock and zone their texts are written with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/changes/change_texts.hpp"
#include "app/history/tests/history_test_support.hpp"
#include "app/model/model.hpp"
#include "core/json.hpp"
#include "core/point_edit.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app::testing {

inline ChangeClock scene_clock() {
    ChangeClock clock;
    clock.now = [] { return at("2025-06-01T12:00:00Z"); };
    clock.zone = core::TimeZone::fixed_offset(0);
    return clock;
}

inline std::string scene_text(const core::JsonValue& value) {
    return *core::print_json(core::order_json_keys(value), core::JsonLayout::Compact);
}

// An hour from 10:00 UTC on that day of March 2025, added from walk.gpx and kept the next day.
inline core::HistoryEntry scene_track(std::string id, int day, double km,
                                      std::vector<core::Position> line) {
    core::HistoryEntry entry =
        history_entry(id, fmt::format("2025-03-{:02}T10:00:00Z", day).c_str(),
                      fmt::format("2025-03-{:02}T11:00:00Z", day).c_str(), km,
                      static_cast<std::uint64_t>(line.size()));
    entry.source = "walk.gpx";
    entry.name = "Walk";
    entry.kept = at(fmt::format("2025-03-{:02}T08:00:00Z", day + 1).c_str());
    entry.line = std::move(line);
    return entry;
}

inline void choose_track(AppModel& model, std::string_view id) {
    model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, std::string(id)));
}

// Points a minute apart going north from 48°N 11°E, `step` degrees at a time.
inline core::ChangeTrack change_track(std::string name, int count, double step) {
    core::ChangeTrack track;
    track.name = std::move(name);
    for (int i = 0; i < count; ++i) {
        const double lat = 48 + step * i;
        const double km =
            i == 0 ? 0
                   : track.points.back().distance_km + core::haversine_km(lat - step, 11, lat, 11);
        track.points.push_back({1740823200.0 + 60 * i, lat, 11, km});
    }
    track.length_km = track.points.back().distance_km;
    return track;
}

inline ChangeSession change_session(ChangeKind kind, std::vector<core::HistoryEntry> originals,
                                    std::vector<core::ChangeTrack> tracks) {
    ChangeSession session;
    session.kind = kind;
    session.originals = std::move(originals);
    session.tracks = std::move(tracks);
    session.end = session.tracks.front().points.size() - 1;
    return session;
}

// Three points with times and heights, a minute apart.
inline core::PointEditor three_point_editor() {
    const std::string gpx =
        R"(<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="t" )"
        R"(xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Walk</name><trkseg>)"
        R"(<trkpt lat="48" lon="11"><ele>500</ele><time>2025-03-01T10:00:00Z</time></trkpt>)"
        R"(<trkpt lat="48.25" lon="11"><ele>510</ele><time>2025-03-01T10:01:00Z</time></trkpt>)"
        R"(<trkpt lat="48.5" lon="11.5"><ele>520</ele><time>2025-03-01T10:02:00Z</time></trkpt>)"
        R"(</trkseg></trk></gpx>)";
    const std::vector<std::uint8_t> bytes(gpx.begin(), gpx.end());
    return *core::open_track_for_point_edit(bytes);
}

inline core::Place scene_place(std::string id, std::string name, double lat, double lon,
                               std::string symbol) {
    core::Place place;
    place.id = std::move(id);
    place.name = std::move(name);
    place.lat = lat;
    place.lon = lon;
    place.symbol = std::move(symbol);
    place.note = "not sent";
    return place;
}

}  // namespace tarnwick::app::testing
