#include "core/log.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "roads/tests/log_capture.hpp"

namespace tarnwick::core {
namespace {

struct SinkLine {
    bool is_error;
    std::string text;
    bool operator==(const SinkLine&) const = default;
};

std::vector<SinkLine> lines;
const bool lines_per_test = testing_support::empty_at_each_test_start(lines);

// The first sink stays for the whole process, so every test installs the same one. The test of
// what comes before any sink stands first: run whole, the program runs its tests in this order.
void install_test_sink() {
    install_core_log_sink([](bool is_error, std::string_view text) {
        lines.push_back({is_error, std::string(text)});
    });
}

void send_times(std::string_view text, int times) {
    for (int i = 0; i < times; ++i)
        log_damping_repeats(text);
}

TEST(CoreLog, NothingIsWrittenBeforeTheSinkButRepeatsAreCounted) {
    send_to_core_log_sink("lost");
    send_info_to_core_log_sink("lost too");
    send_times("early", 150);
    install_test_sink();
    // 151 is past three and not a multiple of a hundred.
    log_damping_repeats("early");
    EXPECT_TRUE(lines.empty());
}

TEST(CoreLog, FirstSinkServesCoreAndMaps) {
    install_test_sink();
    std::vector<SinkLine> second_sink_lines;
    install_core_log_sink([&](bool is_error, std::string_view text) {
        second_sink_lines.push_back({is_error, std::string(text)});
    });
    send_to_core_log_sink("an error");
    send_info_to_core_log_sink("an event");
    roads::write_maps_log(false, "maps use the first sink too");
    EXPECT_EQ(lines, (std::vector<SinkLine>{{true, "an error"},
                                            {false, "an event"},
                                            {false, "maps use the first sink too"}}));
    EXPECT_TRUE(second_sink_lines.empty());
}

TEST(CoreLog, RepeatsAreDampedPerText) {
    install_test_sink();
    send_times("tile server: busy", 250);
    send_times("tile server: busy 2", 2);
    EXPECT_EQ(lines, (std::vector<SinkLine>{{true, "tile server: busy"},
                                            {true, "tile server: busy"},
                                            {true, "tile server: busy"},
                                            {true, "tile server: busy (100 times)"},
                                            {true, "tile server: busy (200 times)"},
                                            {true, "tile server: busy 2"},
                                            {true, "tile server: busy 2"}}));
}

TEST(CoreLog, FullTableStartsAgain) {
    install_test_sink();
    send_times("counted", 3);
    for (int i = 0; i < 1000; ++i)
        log_damping_repeats("text " + std::to_string(i));
    lines.clear();
    // 1001 texts are held: this call empties the table, so the text counts from one again.
    log_damping_repeats("counted");
    EXPECT_EQ(lines, (std::vector<SinkLine>{{true, "counted"}}));
}

TEST(CoreLog, LinesHeldOnAThreadAreWrittenOnlyWhenTakenAndDampedThen) {
    install_test_sink();
    send_times("held twice", 2);
    std::vector<HeldCoreLogLines::Line> taken;
    std::thread([&] {
        HeldCoreLogLines held;
        send_to_core_log_sink("an error");
        send_info_to_core_log_sink("an event");
        send_times("held twice", 2);
        taken = held.take();
    }).join();
    send_info_to_core_log_sink("not held here");
    EXPECT_EQ(lines, (std::vector<SinkLine>{
                         {true, "held twice"}, {true, "held twice"}, {false, "not held here"}}));
    lines.clear();
    write_held_core_log_lines(taken);
    // Counted with the two written before: the fourth is damped.
    EXPECT_EQ(lines, (std::vector<SinkLine>{
                         {true, "an error"}, {false, "an event"}, {true, "held twice"}}));
}

}  // namespace
}  // namespace tarnwick::core
