#include "core/log.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace tarnwick::core {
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

void send(bool is_error, std::string_view text) {
    SinkSlot& slot = sink_slot();
    if (slot.installed.load(std::memory_order_acquire) && slot.sink) slot.sink(is_error, text);
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

struct RepeatTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t, StringHash, std::equal_to<>> counts;
};

RepeatTable& repeat_table() {
    static RepeatTable table;
    return table;
}

// Texts often carry paths or numbers; emptying the table past this bound keeps a stream of
// ever-different texts from growing memory without end.
constexpr std::size_t most_texts = 1000;

}  // namespace

void install_core_log_sink(LogSink sink) {
    SinkSlot& slot = sink_slot();
    std::call_once(slot.once, [&] {
        slot.sink = sink;
        slot.installed.store(true, std::memory_order_release);
    });
    roads::install_roads_log_sink(std::move(sink));
}

void send_to_core_log_sink(std::string_view text) {
    send(true, text);
}

void send_info_to_core_log_sink(std::string_view text) {
    send(false, text);
}

void log_damping_repeats(std::string_view text) {
    std::uint64_t count = 0;
    {
        RepeatTable& table = repeat_table();
        std::lock_guard lock(table.mutex);
        if (table.counts.size() > most_texts) table.counts.clear();
        auto found = table.counts.find(text);
        if (found == table.counts.end()) found = table.counts.emplace(std::string(text), 0).first;
        count = ++found->second;
    }
    if (count <= 3) {
        send(true, text);
    } else if (count % 100 == 0) {
        send(true, fmt::format("{} ({} times)", text, count));
    }
}

}  // namespace tarnwick::core
