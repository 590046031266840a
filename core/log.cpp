#include "core/log.hpp"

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

}  // namespace

void install_core_log_sink(LogSink sink) {
    sink_slot().install(sink);
    roads::install_roads_log_sink(std::move(sink));
}

void send_to_core_log_sink(std::string_view text) {
    send(true, text);
}

void send_info_to_core_log_sink(std::string_view text) {
    send(false, text);
}

void log_damping_repeats(std::string_view text) {
    repeats().note(text, text);
}

}  // namespace tarnwick::core
