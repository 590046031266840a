/*
 * Sends each log line either to the one sink or, while the calling thread has a holding, into that
 * holding. A problem first passes a damper that counts its kind and writes through the plain-line
 * call. Held lines are replayed through the same two calls, so damping counts them only then.
 */
#include "roads/log.hpp"

#include <cassert>
#include <utility>

#include <fmt/format.h>

namespace tarnwick::roads {
namespace {

LogSinkSlot& sink_slot() {
    static LogSinkSlot slot;
    return slot;
}

RepeatDamper& problems() {
    static RepeatDamper damper("like it", write_maps_log);
    return damper;
}

thread_local HeldLogLines* holding = nullptr;

}  // namespace

HeldLogLines::HeldLogLines() {
    assert(!holding);
    holding = this;
}

HeldLogLines::~HeldLogLines() {
    holding = nullptr;
}

std::vector<HeldLogLines::Line> HeldLogLines::take() {
    return std::exchange(lines_, {});
}

void write_held_log_lines(std::vector<HeldLogLines::Line> lines) {
    for (auto& line : lines) {
        if (line.problem_kind) {
            log_map_problem(*line.problem_kind, line.text);
        } else {
            write_maps_log(line.is_error, line.text);
        }
    }
}

void LogSinkSlot::install(LogSink sink) {
    std::call_once(once_, [&] {
        sink_ = std::move(sink);
        // Stored after the sink with release order, so a writer whose acquire load sees true also
        // sees the finished sink.
        installed_.store(true, std::memory_order_release);
    });
}

void LogSinkSlot::write(bool is_error, std::string_view text) const {
    if (installed_.load(std::memory_order_acquire) && sink_) sink_(is_error, text);
}

void RepeatDamper::note(std::string_view key, std::string_view text) {
    constexpr std::size_t most_keys = 1000;
    std::uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // Tested before the lookup, so the table can reach 1001 keys; the next call, whatever its
        // key, empties it and counting restarts.
        if (counts_.size() > most_keys) counts_.clear();
        auto found = counts_.find(key);
        if (found == counts_.end()) found = counts_.emplace(std::string(key), 0).first;
        count = ++found->second;
    }
    // The lock is released by now, so a sink that itself logs a problem does not deadlock. Counts
    // 4 to 99 write nothing; 100 adds "(100 like it)".
    if (count <= 3) {
        write_(true, text);
    } else if (count % 100 == 0) {
        write_(true, fmt::format("{} ({} {})", text, count, counted_as_));
    }
}

void install_roads_log_sink(LogSink sink) {
    sink_slot().install(std::move(sink));
}

void write_maps_log(bool is_error, std::string_view text) {
    if (holding) {
        holding->lines_.push_back({std::nullopt, is_error, std::string(text)});
        return;
    }
    sink_slot().write(is_error, text);
}

void log_map_problem(std::string_view kind, std::string_view text) {
    if (holding) {
        holding->lines_.push_back({std::string(kind), true, std::string(text)});
        return;
    }
    problems().note(kind, text);
}

}  // namespace tarnwick::roads
