/*
 * Reports facts fixed at compile time: the version and build time come from macros the build has
 * to define, the architecture from the compiler's own. Only the day text depends on the running
 * machine, through its time zone.
 */
#include "app/shell/build_info.hpp"

#include <ctime>

#include <fmt/format.h>

namespace tarnwick::app {

std::string_view running_version() {
    return TARNWICK_VERSION;
}

std::string_view built_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

std::chrono::system_clock::time_point build_time() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(TARNWICK_BUILD_TIME));
}

std::string format_local_day_text(std::chrono::system_clock::time_point time) {
    static constexpr const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    // tm counts months from 0 and years from 1900, so month 10 of year 126 reads NOV 2026.
    return fmt::format("{} {} {}", parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900);
}

}  // namespace tarnwick::app
