// Log lines kept per test. A log sink can be installed once per process, so a test program
// installs one sink that keeps lines in a list and empties that list as each test starts: a test
// sees its own lines whether it runs alone or with the whole program in one process.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::testing_support {

// Call once, from the initialiser of a namespace-scope value, so that the listener is in place
// before the first test starts. Returns true, for that initialiser.
template <typename Lines>
bool empty_at_each_test_start(Lines& lines) {
    struct Emptier : ::testing::EmptyTestEventListener {
        explicit Emptier(Lines& lines) : lines(lines) {}
        void OnTestStart(const ::testing::TestInfo&) override { lines.clear(); }
        Lines& lines;
    };
    ::testing::UnitTest::GetInstance()->listeners().Append(new Emptier(lines));
    return true;
}

}  // namespace tarnwick::testing_support

namespace tarnwick::roads::testing {

// Sends the roads log, from any thread, to a list that starts empty now and as each test starts.
void capture_roads_log();
// The lines the roads log wrote since capture_roads_log().
std::vector<std::string> roads_log_lines();
// Whether every one of them is an error line.
bool roads_log_has_only_errors();
// Puts a line of the test's own among them, to check the order of what was logged.
void note_in_roads_log(std::string line);

}  // namespace tarnwick::roads::testing
