// What the device log does before and after its sink: in a process of its own, since the first
// sink stays for the process's life.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "device/gps.hpp"

namespace tarnwick::device {
namespace {

TEST(DeviceLog, LostBeforeTheSinkThenFirstSinkWins) {
    static std::vector<std::pair<bool, std::string>> lines;
    log_device_info("lost");
    install_device_log_sink(
        [](bool is_error, std::string_view text) { lines.emplace_back(is_error, text); });
    install_device_log_sink([](bool, std::string_view) { FAIL() << "second sink used"; });
    log_device_error("bad");
    log_device_info("fine");
    EXPECT_EQ(lines, (std::vector<std::pair<bool, std::string>>{{true, "bad"}, {false, "fine"}}));
}

}  // namespace
}  // namespace tarnwick::device
