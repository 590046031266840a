// A fresh data folder for tests of settings.json, and the file helpers they use on it.
#pragma once

#include <filesystem>

#include "app/shell/settings.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app::testing {

using device::testing::names_in;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

struct SettingsFolder {
    std::filesystem::path data_folder() const { return temp / "roaming"; }
    std::filesystem::path settings_path() const { return data_folder() / "settings.json"; }

    TempFolder temp;
};

}  // namespace tarnwick::app::testing
