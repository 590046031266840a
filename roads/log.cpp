#include "roads/log.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace tarnwick::roads {
namespace {

struct SinkSlot {
    std::once_flag once;
    std::atomic<bool> installed{false};
    LogSink sink;
};

SinkSlot& sink_slot() {
    static SinkSlot slot;
    return slot;
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

struct ProblemCounts {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t, StringHash, std::equal_to<>> counts;
};

ProblemCounts& problem_counts() {
    static ProblemCounts counts;
    return counts;
}

constexpr std::size_t most_kinds = 1000;

}  // namespace

void install_roads_log_sink(LogSink sink) {
    SinkSlot& slot = sink_slot();
    std::call_once(slot.once, [&] {
        slot.sink = std::move(sink);
        slot.installed.store(true, std::memory_order_release);
    });
}

void write_maps_log(bool is_error, std::string_view text) {
    SinkSlot& slot = sink_slot();
    if (slot.installed.load(std::memory_order_acquire) && slot.sink) slot.sink(is_error, text);
}

void log_map_problem(std::string_view kind, std::string_view text) {
    std::uint64_t count = 0;
    {
        ProblemCounts& table = problem_counts();
        std::lock_guard lock(table.mutex);
        if (table.counts.size() > most_kinds) table.counts.clear();
        auto found = table.counts.find(kind);
        if (found == table.counts.end()) found = table.counts.emplace(std::string(kind), 0).first;
        count = ++found->second;
    }
    if (count <= 3) {
        write_maps_log(true, text);
    } else if (count % 100 == 0) {
        write_maps_log(true, fmt::format("{} ({} like it)", text, count));
    }
}

}  // namespace tarnwick::roads
