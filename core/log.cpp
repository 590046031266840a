#include "core/log.hpp"

#include <utility>

namespace tarnwick::core {
namespace {

roads::LogSinkSlot& sink_slot() {
    static roads::LogSinkSlot slot;
    return slot;
}

void send(bool is_error, std::string_view text) {
    sink_slot().write(is_error, text);
}

roads::RepeatDamper& repeats() {
    static roads::RepeatDamper damper("times", send);
    return damper;
}

thread_local HeldCoreLogLines* held_lines = nullptr;

}  // namespace

HeldCoreLogLines::HeldCoreLogLines() {
    held_lines = this;
}

HeldCoreLogLines::~HeldCoreLogLines() {
    held_lines = nullptr;
}

std::vector<HeldCoreLogLines::Line> HeldCoreLogLines::take() {
    return std::exchange(lines_, {});
}

void write_held_core_log_lines(const std::vector<HeldCoreLogLines::Line>& lines) {
    for (const HeldCoreLogLines::Line& line : lines) {
        switch (line.kind) {
            case HeldCoreLogLines::Kind::Error:
                send_to_core_log_sink(line.text);
                break;
            case HeldCoreLogLines::Kind::Info:
                send_info_to_core_log_sink(line.text);
                break;
            case HeldCoreLogLines::Kind::Damped:
                log_damping_repeats(line.text);
                break;
        }
    }
}

void install_core_log_sink(LogSink sink) {
    sink_slot().install(sink);
    roads::install_roads_log_sink(std::move(sink));
}

void send_to_core_log_sink(std::string_view text) {
    if (held_lines)
        return held_lines->lines_.push_back({HeldCoreLogLines::Kind::Error, std::string(text)});
    send(true, text);
}

void send_info_to_core_log_sink(std::string_view text) {
    if (held_lines)
        return held_lines->lines_.push_back({HeldCoreLogLines::Kind::Info, std::string(text)});
    send(false, text);
}

void log_damping_repeats(std::string_view text) {
    if (held_lines)
        return held_lines->lines_.push_back({HeldCoreLogLines::Kind::Damped, std::string(text)});
    repeats().note(text, text);
}

}  // namespace tarnwick::core
