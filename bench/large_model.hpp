// The large model the views' benchmarks run on: a history of 5 000 tracks of 600 points in 40
// groups, 2 000 files on a connected GPS, a 40-stop trip open and 50 routes to send, on the
// HISTORY tab; and the same with 20 000 tracks. Each built once a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "core/distances.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::bench {

namespace large_model {

namespace fs = std::filesystem;

inline constexpr int track_count = 5000;
inline constexpr int track_points = 600;
inline constexpr int group_count = 40;
inline constexpr int gps_file_count = 2000;
inline constexpr int trip_stops = 40;
inline constexpr int outbox_route_count = 50;

// A small file a track: the folder line looks at each one's size.
inline fs::path history_folder(int tracks) {
    // Each size has its own folder: 5 000 tracks use the plain name and 20 000 get the suffix
    // -20000, so the two sets never mix.
    const fs::path folder = fs::path(TARNWICK_BINARY_DIR) /
                            (tracks == track_count ? std::string("bench-state-history")
                                                   : fmt::format("bench-state-history-{}", tracks));
    // Files are written in rising order, so the last one, track-04999.gpx for 5 000 tracks, stands
    // for the whole set. A run cut short before it writes them all again. The count must be at
    // least 1.
    if (fs::exists(folder / fmt::format("track-{:05}.gpx", tracks - 1))) return folder;
    fs::create_directories(folder);
    // The content is filler and not GPX, so a benchmark that parses track files cannot use this
    // folder.
    const std::string bytes(4096, 'x');
    for (int i = 0; i < tracks; ++i)
        std::ofstream(folder / fmt::format("track-{:05}.gpx", i), std::ios::binary) << bytes;
    return folder;
}

// Newest first, one track every 97 minutes back from June 2026 (about five years), with the
// figures a kept track has and a 600-point line; every track in one of 40 groups.
inline void fill_history(app::AppModel& model, int tracks) {
    model.history.folder = history_folder(tracks);
    auto& entries = model.history.index.entries;
    const core::UtcTime newest = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1);
    // Groups are gathered apart from the index and moved in at the end, replacing those the model
    // had; entries are appended to what is there.
    std::vector<core::HistoryGroup> groups(group_count);
    for (int g = 0; g < group_count; ++g) {
        groups[g].id = fmt::format("group-{:02}", g);
        groups[g].name = fmt::format("Tour {}", g);
    }
    for (int i = 0; i < tracks; ++i) {
        core::HistoryEntry entry;
        entry.id = fmt::format("track-{:05}", i);
        entry.file = entry.id + ".gpx";
        entry.name = i % 3 == 0 ? std::string("ACTIVE LOG") : fmt::format("Ride {}", i);
        entry.start = newest - std::chrono::minutes(97 * i);
        // Tracks last 40 to 189 minutes but start 97 apart, so the longer ones run past the start
        // of the next newer track: track 100 lasts 140 minutes and overlaps track 99 by 43.
        entry.end = entry.start + std::chrono::minutes(40 + i % 150);
        entry.kept = entry.end + std::chrono::hours(30);
        entry.length_km = 3.5 + (i % 70) * 1.7;
        entry.points = track_points;
        entry.source = "eTrex 32x";
        entry.line.reserve(track_points);
        // Each line runs north from 46.0 to 46.0599. The longitude takes one of 100 values, so
        // tracks 5 and 105 have the same line.
        for (int p = 0; p < track_points; ++p)
            entry.line.push_back({46.0 + p * 1e-4, 7.0 + (i % 100) * 1e-3});
        // The id is copied into its group before the entry is moved away on the next line. Track
        // 41 goes to group 1, and 5 000 tracks give 125 members a group.
        groups[i % group_count].members.push_back(entry.id);
        entries.push_back(std::move(entry));
    }
    model.history.index.groups = std::move(groups);
}

inline void fill_gps(app::AppModel& model) {
    model.link = app::link::Connected{"Montana 700", 2'500'000'000};
    model.unit_id = "3345";
    model.device_class = app::DeviceClass::FollowsImports;
    // The id "int" is the one every file below names as its storage; change both together.
    model.storages = {
        {"int", "Internal Storage", "GPX", "Map", 2'500'000'000, 16'000'000'000, true}};
    for (int i = 0; i < gps_file_count; ++i) {
        app::GpsFileItem item;
        const std::string file_id = fmt::format("f{}", i);
        // Remainders 0 and 3 are both routes and differ only in state, on the GPS or waiting. Item
        // 7 has remainder 3: key f7-rte-0, a waiting route. Of 2 000 files, 1 000 are routes, 500
        // tracks and 500 waypoints.
        const int kind = i % 4;
        item.key = kind == 1   ? file_id + "-trk-0"
                   : kind == 2 ? file_id + "-wpt"
                               : file_id + "-rte-0";
        item.file = {"/GPX/" + file_id, "int", fmt::format("File {:04}.gpx", i),
                     static_cast<std::uint64_t>(20'000 + i * 37), false};
        item.name = fmt::format("Item {}", i);
        item.kind = kind == 1   ? app::GpsItemKind::Track
                    : kind == 2 ? app::GpsItemKind::Waypoints
                                : app::GpsItemKind::Route;
        item.state = kind == 1   ? app::GpsItemState::Track
                     : kind == 2 ? app::GpsItemState::Waypoints
                     : kind == 3 ? app::GpsItemState::Waiting
                                 : app::GpsItemState::OnGps;
        item.length_km = 10.0 + i % 90;
        // Waypoint items keep no points; the others get 12 default ones, so only their number
        // means anything.
        item.points.resize(kind == 2 ? 0 : 12);
        item.items_in_file = 1;
        model.gps_files.push_back(std::move(item));
    }
}

inline void fill_trip(app::AppModel& model) {
    core::Trip trip;
    trip.id = "bench";
    trip.name = "Forty stops";
    trip.first_day = "2026-06-03";
    trip.leave_at = 450;
    for (int i = 0; i < trip_stops; ++i) {
        core::TripStop stop;
        stop.id = fmt::format("stop-{}", i);
        stop.name = fmt::format("Place {}", i);
        // The stops lie on one meridian from 45.0 to 48.9, about 11 km apart.
        stop.lat = 45.0 + 0.1 * i;
        stop.lon = 6.0;
        // Nights fall at stops 4, 8 and so on to 36, nine in all; the first and last stops are
        // kept free of them.
        stop.night = i % 4 == 0 && i > 0 && i < trip_stops - 1;
        trip.stops.push_back(std::move(stop));
    }
    // Forty stops give 39 legs, leg i joining stop i to stop i + 1. The references stay valid
    // because the stops no longer grow.
    for (int i = 0; i + 1 < trip_stops; ++i) {
        const core::TripStop& a = trip.stops[i];
        const core::TripStop& b = trip.stops[i + 1];
        std::vector<core::Position> line;
        // Both ends are included, so a leg has 201 points. The longitude drifts east by 0.001
        // degrees along the way, so the line is not quite straight north.
        for (int k = 0; k <= 200; ++k) {
            const double t = k / 200.0;
            line.push_back({a.lat + (b.lat - a.lat) * t, a.lon + 0.001 * t});
        }
        // The distance is turned from kilometres into metres; the 1800 is the same for every leg.
        trip.legs.push_back(core::make_trip_leg(
            a, b, core::haversine_km(a.lat, a.lon, b.lat, b.lon) * 1000, 1800, line, std::nullopt));
    }
    // The id must be copied before the trip is moved on the next line, or the open trip could name
    // nothing.
    model.planner.open_trip = trip.id;
    model.planner.trips = {std::move(trip)};
}

inline void fill_outbox(app::AppModel& model) {
    for (int i = 0; i < outbox_route_count; ++i) {
        app::OutboxRoute route;
        route.id = static_cast<std::uint64_t>(100 + i);
        route.name = fmt::format("Day {}", i + 1);
        route.origin = "alps";
        route.gps_route.name = route.name;
        // Points 0, 3 and 6 are via points and the other five shaping points. Each route lies 0.01
        // degrees east of the one before, so no two coincide.
        for (int p = 0; p < 8; ++p) {
            core::GpxRoutePoint& point = route.gps_route.points.emplace_back();
            point.lat = 46.0 + 0.01 * p;
            point.lon = 8.0 + 0.01 * i;
            point.kind = p % 3 == 0 ? core::RoutePointKind::Via : core::RoutePointKind::Shaping;
        }
        // Set only once the points are in, so that the source route has all eight.
        route.made_from = app::FromRoute{route.gps_route};
        route.length_km = 40.0 + i;
        // Every fifth route is left unticked, starting with the first: 10 unticked and 40 ticked.
        route.ticked = i % 5 != 0;
        model.outbox_routes.push_back(std::move(route));
    }
}

inline std::shared_ptr<app::App> make_large_app(int tracks) {
    auto made = std::make_shared<app::App>();
    // Held while the model is filled. Being declared after made, it is released first, and the
    // returned pointer keeps the App alive.
    app::ModelLock lock(made->model_lock);
    app::AppModel& model = made->model;
    fill_history(model, tracks);
    fill_gps(model);
    fill_trip(model);
    fill_outbox(model);
    model.tab = app::Tab::History;
    return made;
}

// Built once per run; each benchmark sets the view and the choice it measures.
inline const std::shared_ptr<app::App>& large_app() {
    // All callers share this one App, and the const covers the pointer only: a view or choice set
    // by one benchmark is still there for the next.
    static const std::shared_ptr<app::App> app = make_large_app(track_count);
    return app;
}

// The same with 20 000 tracks, as a user with years of recordings has.
inline constexpr int big_track_count = 20000;
inline const std::shared_ptr<app::App>& big_app() {
    // Built on the first call, so a run that never asks for it is spared its 12 million line
    // positions and 20 000 files.
    static const std::shared_ptr<app::App> app = make_large_app(big_track_count);
    return app;
}

}  // namespace large_model

using large_model::big_app;
using large_model::large_app;

}  // namespace tarnwick::bench
