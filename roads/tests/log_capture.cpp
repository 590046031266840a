/*
 * Keeps what the roads log writes in one list under a mutex, since lines may come from any thread.
 * The first capture_roads_log() installs the sink and a listener that empties the list; later
 * calls only empty it. Readers copy or scan it under the same lock.
 */
#include "roads/tests/log_capture.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "roads/log.hpp"

namespace tarnwick::roads::testing {
namespace {

struct Line {
    bool is_error = false;
    std::string text;
};

std::mutex lines_mutex;
std::vector<Line> lines;

void clear_lines() {
    const std::lock_guard lock(lines_mutex);
    lines.clear();
}

}  // namespace

void capture_roads_log() {
    // The first sink stays for the whole program, so every test of it shares this one, emptied as
    // each test starts.
    static const bool installed = [] {
        install_roads_log_sink([](bool is_error, std::string_view text) {
            const std::lock_guard lock(lines_mutex);
            lines.push_back({is_error, std::string(text)});
        });
        // Append() passes ownership to googletest, which deletes the listener.
        struct Emptier : ::testing::EmptyTestEventListener {
            void OnTestStart(const ::testing::TestInfo&) override { clear_lines(); }
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new Emptier);
        return true;
    }();
    (void)installed;
    clear_lines();
}

std::vector<std::string> roads_log_lines() {
    const std::lock_guard lock(lines_mutex);
    std::vector<std::string> texts;
    for (const Line& line : lines)
        texts.push_back(line.text);
    return texts;
}

bool roads_log_has_only_errors() {
    const std::lock_guard lock(lines_mutex);
    // An empty list gives true, so check separately that lines came.
    return std::all_of(lines.begin(), lines.end(), [](const Line& line) { return line.is_error; });
}

void note_in_roads_log(std::string line) {
    const std::lock_guard lock(lines_mutex);
    // Marked as an error, so that a note does not turn roads_log_has_only_errors() false.
    lines.push_back({true, std::move(line)});
}

}  // namespace tarnwick::roads::testing
