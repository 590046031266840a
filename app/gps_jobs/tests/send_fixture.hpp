// The GPS the send tests send to: a folder acting as a car GPS, a handheld or a watch, whose
// every call checks the model lock, and the TO SEND list filled as the user fills it.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/gps_jobs/send_job.hpp"
#include "app/gps_jobs/send_plan.hpp"
#include "app/gps_jobs/send_resend.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_sync.hpp"
#include "app/sync/merge.hpp"
#include "app/test_support/folder_gps.hpp"
#include "app/test_support/manual_clock.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/gpx_read.hpp"
#include "core/route_builder.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "device/tests/step_faults.hpp"

namespace tarnwick::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::GpsError;
using device::GpsFileEntry;
using device::GpsResult;
using device::testing::DeviceStep;
using device::testing::FailingStepDevice;
using device::testing::TempFolder;

// 2026-07-14 10:20:30 UTC: every file of a send carries the local form of this stamp.
inline const WallTime send_time =
    std::chrono::sys_days{std::chrono::July / 14 / 2026} + 10h + 20min + 30s;

enum class Kind { CarOverMtp, CarAsDrive, Handheld, Watch };

inline core::GpxTrack straight_line(std::string name, std::size_t points, double lat = 46.0) {
    core::GpxTrack track{std::move(name), {}};
    for (std::size_t i = 0; i < points; ++i) {
        track.points.push_back({std::nullopt, lat + 0.001 * static_cast<double>(i),
                                7.0 + 0.0007 * static_cast<double>(i), std::nullopt});
    }
    return track;
}

// A route of that many via points, as a file may hold it.
inline core::GpxRoute many_point_route(std::string name, std::size_t points) {
    core::GpxRoute route;
    route.name = std::move(name);
    for (std::size_t i = 0; i < points; ++i) {
        core::GpxRoutePoint point;
        point.name = fmt::format("P{}", i);
        point.lat = 46.0 + 0.01 * static_cast<double>(i);
        point.lon = 7.0;
        point.kind = core::RoutePointKind::Via;
        route.points.push_back(std::move(point));
    }
    return route;
}

class Send : public ::testing::Test {
  protected:
    void open_gps(Kind kind, bool with_card = false) {
        kind_ = kind;
        switch (kind) {
            case Kind::CarOverMtp:
            case Kind::CarAsDrive:
                device::testing::make_car_gps(gps_folder());
                break;
            case Kind::Handheld:
                device::testing::make_handheld(gps_folder());
                break;
            case Kind::Watch:
                device::testing::make_watch(gps_folder());
                break;
        }
        std::vector<device::StorageFolder> storages{{"Internal Storage", gps_folder()}};
        if (with_card) {
            fs::create_directories(card_folder());
            storages.push_back({"Card", card_folder()});
        }
        device::FolderConnector folder(std::move(storages), kind == Kind::CarAsDrive);
        folder.start_bytes = start_bytes;
        auto owner = std::make_unique<FolderGpsConnector>(std::move(folder), *app);
        connector = owner.get();
        app->connector = std::move(owner);
        app->roaming_folder = base_ / "Roaming";
        testing::settled_model(*app) = build_app_model(SettingsStore{}, app->roaming_folder);
        app->merge_read = merge_gps_read;
        app->after_read = finish_cut_off_replacements;
        app->window.push_state = [this] { EXPECT_FALSE(app->model_lock.held_by_this_thread()); };
        read_gps();
        ASSERT_TRUE(std::holds_alternative<link::Connected>(model().link));
        if (with_card) model().destination = "Card";
    }

    void read_gps() {
        start_reading_gps(app);
        settle();
    }
    void settle() { ASSERT_TRUE(app->threads.wait_until_settled(patience)); }

    ~Send() override { EXPECT_TRUE(app->threads.wait_until_settled(patience)); }

    AppModel& model() { return testing::settled_model(*app); }  // only while no thread runs
    fs::path gps_folder() const { return base_ / "GPS"; }
    fs::path card_folder() const { return base_ / "Card"; }
    fs::path routes_folder() const {
        const fs::path top = model_destination_card_ ? card_folder() : gps_folder();
        switch (kind_) {
            case Kind::Handheld:
                return top / "Garmin" / "GPX";
            case Kind::Watch:
                return top / "GARMIN" / "NewFiles";
            default:
                return top / "GPX";
        }
    }

    std::uint64_t add_line_route(std::string name, std::size_t points) {
        AppModel& m = model();
        OutboxRoute route;
        route.origin = name;
        route.name = name;
        const core::GpxTrack track = straight_line(name, points);
        route.gps_route = *core::build_route_from_line(track, name, {}, gps_route_settings(m), {});
        for (const auto& point : track.points)
            route.line.push_back({point.lat, point.lon});
        route.made_from = FromLine{track, {}};
        route.id = ++m.next_item_id;
        route.ticked = true;
        m.outbox_routes.push_back(route);
        return route.id;
    }
    std::uint64_t add_file_route(std::string name, std::size_t points) {
        AppModel& m = model();
        OutboxRoute route;
        route.origin = name;
        route.name = name;
        route.gps_route = core::prepare_gpx_route_for_gps(many_point_route(name, points), name,
                                                          gps_route_settings(m));
        route.made_from = FromRoute{route.gps_route};
        for (const core::GpxRoutePoint& point : route.gps_route.points)
            route.line.push_back({point.lat, point.lon});
        route.id = ++m.next_item_id;
        route.ticked = true;
        m.outbox_routes.push_back(route);
        return route.id;
    }
    std::uint64_t add_stops(std::string name, std::vector<core::GpxWaypoint> stops) {
        AppModel& m = model();
        m.outbox_stop_sets.push_back({std::move(name), std::move(stops), ++m.next_item_id, true});
        return m.next_item_id;
    }
    std::uint64_t add_map(std::string file_name, std::string description) {
        AppModel& m = model();
        const fs::path path = base_ / "Maps" / file_name;
        device::testing::write_file(path, std::string(3000, 'm'));
        OutboxMap map{path,      file_name,    std::move(description), 3000,
                      file_name, std::nullopt, ++m.next_item_id};
        m.outbox_maps.push_back(map);
        return map.id;
    }

    void send() {
        send_outbox_to_gps(app, send_time);
        settle();
    }

    // Route 00 sent, then sent again at `second` with more points, the GPS pulled out while the
    // older version goes: the new version is on the GPS beside the older one. Answers where the
    // GPS's folder went.
    fs::path send_again_pulled_while_the_older_version_goes(WallTime second) {
        open_gps(Kind::CarAsDrive);
        add_line_route("Route 00", 30);
        send();
        add_line_route("Route 00", 40);
        const fs::path unplugged = base_ / "Unplugged";
        connector->arm_next_open([this, unplugged](FailingStepDevice& device) {
            device.before_call(DeviceStep::Delete, 1,
                               [this, unplugged] { fs::rename(gps_folder(), unplugged); });
        });
        send_outbox_to_gps(app, second);
        settle();
        return unplugged;
    }

    std::vector<std::string> gpx_files_sent() const {
        std::vector<std::string> names;
        if (!fs::exists(routes_folder())) return names;
        for (const auto& entry : fs::directory_iterator(routes_folder())) {
            const std::string name = entry.path().filename().string();
            if (name.find(send_stamp(send_time)) != std::string::npos) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Starts afresh: a new app over a new folder GPS.
    void start_again(std::string_view folder) {
        settle();
        base_ = temp.path() / folder;
        app = std::make_shared<App>();
        connector = nullptr;
    }

    // Tarnwick closed and started again over the same data folder and GPS folder; the GPS is
    // read when it is there.
    void restart(Kind kind) {
        settle();
        app = std::make_shared<App>();
        connector = nullptr;
        open_gps(kind);
    }

    TempFolder temp;
    fs::path base_ = temp.path();
    std::shared_ptr<App> app = std::make_shared<App>();
    FolderGpsConnector* connector = nullptr;
    Kind kind_ = Kind::CarOverMtp;
    // The room of the folder GPS at each open.
    std::uint64_t start_bytes = device::FolderConnector::default_start_bytes;
    bool model_destination_card_ = false;
};

}  // namespace tarnwick::app::testing
