// What the store tests share: the core log's lines kept per test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::core::store_testing {

struct LogLine {
    bool is_error = false;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Installs the core log sink on first use; the lines are emptied as each test starts.
std::vector<LogLine> log_lines();
// Only the texts, for simple comparisons.
std::vector<std::string> log_texts();

}  // namespace tarnwick::core::store_testing
