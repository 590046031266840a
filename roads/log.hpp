// The maps code's log: one sink installed at start-up, and warnings limited by kind so that a
// map with thousands of bad records leaves a short log.
#pragma once

#include <functional>
#include <string_view>

namespace tarnwick::roads {

// Writes one log line; the flag marks an error line.
using LogSink = std::function<void(bool is_error, std::string_view text)>;

// Keeps the first sink ever installed; later calls change nothing.
void install_roads_log_sink(LogSink sink);

// Calls the sink when one is installed.
void write_maps_log(bool is_error, std::string_view text);

// Written as an error line the first three times a kind comes, then every hundredth time as
// "{} ({} like it)". Counted by kind, not by text.
void log_map_problem(std::string_view kind, std::string_view text);

}  // namespace tarnwick::roads
