// Facts about the computer for the diagnostics: the time zone and the running programs. The
// registry and tasklist of the Windows program stand here as /etc and /proc.
#pragma once

#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform {

// The zone's name: $TZ (without a leading ':'), else /etc/timezone, else the zoneinfo name that
// /etc/localtime links to; empty when none says.
std::string local_time_zone_name();

// The local offset from UTC at that time, as "+01:00".
std::string local_utc_offset_text(std::time_t when);

// The program name of every process under the proc folder: the last component (after '/' or
// '\', so programs run under Wine show their Windows name) of its first command-line argument,
// or its comm name when it has no command line. Processes that end while listed are passed over.
std::expected<std::vector<std::string>, std::string> list_process_names(
    const std::filesystem::path& proc_folder = "/proc");

}  // namespace tarnwick::platform
