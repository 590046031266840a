// A model whose history folder holds tracks written by the test, with the clock and zone of the
// change texts pinned, and the app log since the test began.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/changes/change_texts.hpp"
#include "app/model/model.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/history.hpp"
#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::app::testing {

// "2024-06-01T10:00:00Z" plus the seconds.
core::UtcTime at_seconds(double seconds);

// One track of `count` points from 2024-06-01 10:00 UTC plus `first_second`, `step_seconds`
// apart, each `step_lat` degrees further north of 48°N 11°E.
std::string track_gpx(std::string_view name, int count, double first_second = 0,
                      double step_seconds = 10, double step_lat = 0.0005);

class ChangeFixture : public ::testing::Test {
  protected:
    ChangeFixture();

    // Kept as a history track through the store's own keep rule; answers its id.
    std::string keep_track(const std::string& gpx, std::string_view source = "walk.gpx");
    // Written into the folder and listed as it is, without the keep rule: for files the keep rule
    // would refuse.
    std::string list_file(std::string_view id, std::string_view file, const std::string& bytes);
    const core::HistoryEntry& entry(std::string_view id) const;
    std::filesystem::path path_of(std::string_view id) const;
    void choose(std::initializer_list<std::string_view> ids);
    std::string log_text() const { return log_.text(); }

    core::gpx_testing::TemporaryFolder folder_;
    AppModel model_;
    ChangeClock clock_;
    LogSinceMark log_;
};

}  // namespace tarnwick::app::testing
