// Turning one finished read of the GPS into the model's picture of it: the unit, Current.gpx
// with its time stamp, saved places and trip logs, every GPX file's items with the state the GPS
// left them in, the file lists kept in settings.json, and the connection shown as connected.
// Runs under the model lock on the thread that applies the read; it never touches the GPS.
#pragma once

#include "app/model/model.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

void merge_gps_read(AppModel& model, device::GpsContents contents);

// The GPS's name as shown: every "Garmin " taken out.
std::string shown_gps_name(std::string_view name);

}  // namespace tarnwick::app
