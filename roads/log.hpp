// The maps code's log: one sink installed at start-up, and warnings limited by kind so that a
// map with thousands of bad records leaves a short log.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick::roads {

// Writes one log line; the flag marks an error line.
using LogSink = std::function<void(bool is_error, std::string_view text)>;

// A log's sink, set once: the first sink installed stays, later installs change nothing, and
// nothing is written before one is installed.
class LogSinkSlot {
  public:
    void install(LogSink sink);
    void write(bool is_error, std::string_view text) const;

  private:
    std::once_flag once_;
    std::atomic<bool> installed_{false};
    LogSink sink_;
};

// Damps a line that comes again and again: written as an error line the first three times its
// key comes, then every hundredth time as "{text} ({count} {counted_as})". The table of counts is
// emptied when it holds more than 1000 keys, so a stream of ever-different keys cannot grow
// memory without end.
class RepeatDamper {
  public:
    using Write = void (*)(bool is_error, std::string_view text);
    RepeatDamper(std::string_view counted_as, Write write)
        : counted_as_(counted_as), write_(write) {}
    void note(std::string_view key, std::string_view text);

  private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    std::string_view counted_as_;
    Write write_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t, KeyHash, std::equal_to<>> counts_;
};

// Keeps the first sink ever installed; later calls change nothing.
void install_roads_log_sink(LogSink sink);

// Calls the sink when one is installed.
void write_maps_log(bool is_error, std::string_view text);

// Written as an error line the first three times a kind comes, then every hundredth time as
// "{} ({} like it)". Counted by kind, not by text.
void log_map_problem(std::string_view kind, std::string_view text);

}  // namespace tarnwick::roads
