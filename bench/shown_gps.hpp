// The GPS jobs change only the GPS the window shows. A benchmark that builds its model by hand
// records the GPS its connector opens as the one shown, as a read of it would.
#pragma once

#include <string>

#include "app/model/app.hpp"
#include "app/sync/gps_sync.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::bench {

// An empty text when the GPS is now the one shown, else why not.
inline std::string show_the_connected_gps(app::App& app) {
    auto device = app.connector->open_gps();
    if (!device) return device::display_gps_error(device.error());
    auto opened = device::analyse_gps_storages(std::move(*device), app.roaming_folder / "Backups");
    if (!opened) return device::display_gps_error(opened.error());
    app::ModelLock lock(app.model_lock);
    app.model.shown_gps = app::identify_gps(*opened);
    return {};
}

}  // namespace tarnwick::bench
