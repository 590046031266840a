// The core code's log: the application installs one sink at start-up; messages that can come
// again and again go through the repeat damper.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "roads/log.hpp"

namespace tarnwick::core {

// Writes one log line; the flag marks an error line. The same sink serves the maps code.
using LogSink = roads::LogSink;

// Keeps the first sink ever installed and hands the same sink to the maps code.
void install_core_log_sink(LogSink sink);

// An error line; nothing happens before a sink is installed.
void send_to_core_log_sink(std::string_view text);

// An ordinary line; nothing happens before a sink is installed.
void send_info_to_core_log_sink(std::string_view text);

// Writes a text the first three times it comes, then every hundredth time as "{} ({} times)",
// always as an error line. Counted by the whole text.
void log_damping_repeats(std::string_view text);

// While one lives, the calls above on the thread that made it are kept in it instead of written,
// so that work done ahead on another thread writes its lines only once its result is taken, in the
// order the work made them, and none when it is let go. One at a time on a thread.
class HeldCoreLogLines {
  public:
    HeldCoreLogLines();
    ~HeldCoreLogLines();
    HeldCoreLogLines(const HeldCoreLogLines&) = delete;
    HeldCoreLogLines& operator=(const HeldCoreLogLines&) = delete;

    enum class Kind { Error, Info, Damped };
    struct Line {
        Kind kind = Kind::Error;
        std::string text;
    };
    // Takes the lines; the holding goes on.
    std::vector<Line> take();

  private:
    friend void send_to_core_log_sink(std::string_view);
    friend void send_info_to_core_log_sink(std::string_view);
    friend void log_damping_repeats(std::string_view);
    std::vector<Line> lines_;
};

// Writes lines taken from a holding, on the calling thread, as the calls that made them would have.
void write_held_core_log_lines(const std::vector<HeldCoreLogLines::Line>& lines);

}  // namespace tarnwick::core
