#include "roads/log.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "roads/tests/log_capture.hpp"

namespace tarnwick::roads {
namespace {

std::vector<std::string> lines;
const bool lines_per_test = testing_support::empty_at_each_test_start(lines);

// The first sink stays for the whole process, so every test installs the same one. The test of
// what comes before any sink stands first: run whole, the program runs its tests in this order.
void install_test_sink() {
    install_roads_log_sink([](bool is_error, std::string_view text) {
        EXPECT_TRUE(is_error);
        lines.emplace_back(text);
    });
}

TEST(MapsLog, KindsAreCountedBeforeTheSinkAndTheFirstSinkStays) {
    for (int i = 0; i < 3; ++i)
        log_map_problem("early kind", "early text");
    install_test_sink();
    install_roads_log_sink([](bool, std::string_view) { FAIL() << "second sink used"; });
    for (int i = 0; i < 96; ++i)
        log_map_problem("early kind", "early text");
    EXPECT_TRUE(lines.empty());
    log_map_problem("early kind", "early text");
    EXPECT_EQ(lines, std::vector<std::string>{"early text (100 like it)"});
}

TEST(MapsLog, RepeatsAreLimitedPerKindNotText) {
    install_test_sink();
    for (int i = 0; i < 250; ++i)
        log_map_problem("tile unreadable", "same text");
    log_map_problem("tile NOD unreadable", "same text");
    EXPECT_EQ(lines, (std::vector<std::string>{"same text", "same text", "same text",
                                               "same text (100 like it)", "same text (200 like it)",
                                               "same text"}));
}

TEST(MapsLog, FullTableStartsAgain) {
    install_test_sink();
    for (int i = 0; i < 3; ++i)
        log_map_problem("tile unreadable", "counted");
    for (int i = 0; i < 1000; ++i)
        log_map_problem("kind " + std::to_string(i), "x");
    lines.clear();
    log_map_problem("tile unreadable", "counted");
    EXPECT_EQ(lines, std::vector<std::string>{"counted"});
}

// Held lines are damped when written, not when held, so their order and counts come out as if
// they had been written when held; another thread's lines are not held meanwhile.
TEST(MapsLog, HeldLinesAreWrittenLaterInOrderAndDampedThen) {
    install_test_sink();
    std::vector<HeldLogLines::Line> held;
    {
        HeldLogLines holding;
        log_map_problem("held kind", "problem 1");
        write_maps_log(true, "plain");
        for (int i = 2; i <= 5; ++i)
            log_map_problem("held kind", "problem " + std::to_string(i));
        std::thread([] { log_map_problem("other thread kind", "other thread"); }).join();
        EXPECT_EQ(lines, std::vector<std::string>{"other thread"});
        held = holding.take();
        EXPECT_TRUE(holding.take().empty());
    }
    write_held_log_lines(std::move(held));
    EXPECT_EQ(lines, (std::vector<std::string>{"other thread", "problem 1", "plain", "problem 2",
                                               "problem 3"}));
    log_map_problem("held kind", "after");
    EXPECT_EQ(lines.size(), 5u);
}

}  // namespace
}  // namespace tarnwick::roads
