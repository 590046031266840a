// The log of a test program in a folder of its own, and what was written to it since a mark.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/shell/log.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app::testing {

class LogSinceMark {
  public:
    LogSinceMark() {
        static const device::testing::TempFolder folder;
        // Also after a test that kept a log of its own: a path already set stays.
        set_log_path(folder.path() / "Tarnwick.log");
        mark();
    }
    void mark() { mark_ = read_log_text().size(); }
    std::string text() const { return read_log_text().substr(mark_); }

  private:
    std::size_t mark_ = 0;
};

}  // namespace tarnwick::app::testing
