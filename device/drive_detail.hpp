// What the files of the drive module share; not for use outside this folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/drive.hpp"
#include "device/gps.hpp"

namespace tarnwick::device::detail {

inline bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The programs holding the disk when they can be named, else what the system said.
std::string veto_name(const platform::EjectError& error);
std::optional<GpsError> program_holding(const platform::EjectError& error);

// The cheap look at the USB bus that spares the MTP listing, which may probe devices, when no
// Garmin is plugged in. A bus that cannot be looked at leaves the question to the listing.
bool garmin_on_usb(platform::Drives& drives);

}  // namespace tarnwick::device::detail
