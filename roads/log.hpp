// The maps code's log: one sink installed at start-up, and warnings limited by kind so that a
// map with thousands of bad records leaves a short log.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// While one lives, the log calls of the thread that made it are kept in it instead of written, so
// that work done on another thread can have its lines written later, in the order the work would
// have written them; repeat damping happens then too. One at a time on a thread.
class HeldLogLines {
  public:
    HeldLogLines();
    ~HeldLogLines();
    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;

    // The lines as they were kept, in order: a problem by its kind, else a plain line.
    struct Line {
        std::optional<std::string> problem_kind;
        bool is_error = true;
        std::string text;
    };
    // Takes the lines; the holding goes on.
    std::vector<Line> take();

  private:
    friend void write_maps_log(bool, std::string_view);
    friend void log_map_problem(std::string_view, std::string_view);
    std::vector<Line> lines_;
};

// Writes lines taken from a holding, on the calling thread, as the calls that made them would have.
void write_held_log_lines(std::vector<HeldLogLines::Line> lines);

}  // namespace tarnwick::roads
