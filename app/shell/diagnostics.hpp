// What a support reader needs to know of the computer: the system, the processor, the language
// and time zone, and which of Garmin's own programs run (they can hold on to a GPS).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct SystemFacts {
    std::string system;
    std::string processor;
    std::string language_and_time_zone;

    bool operator==(const SystemFacts&) const = default;
};

// Where the facts come from; `real` reads this computer. The system files are /etc/os-release
// and /proc/cpuinfo, the locale comes from LC_ALL, LC_MESSAGES or LANG.
struct SystemSources {
    std::function<std::expected<std::string, std::string>(std::string_view path)> read_file;
    std::function<std::optional<std::string>(const char* name)> environment;
    std::string machine;
    std::string kernel_release;
    std::string time_zone_name;
    std::string utc_offset;

    static SystemSources real();
};

// Never fails: a source that cannot be read is logged ("system: could not read {}: {}") and
// replaced.
SystemFacts describe_system(const SystemSources& sources);
// The three texts joined with "; ", as the log's first line carries them.
std::string join_system_facts(const SystemFacts& facts);

using ProcessLister = std::function<std::expected<std::vector<std::string>, std::string>()>;
ProcessLister real_process_lister();

bool is_garmin_program(std::string_view name);
// The Garmin programs among the running ones, sorted, each once.
std::expected<std::vector<std::string>, std::string> list_running_programs(
    const ProcessLister& processes);
// The one-line report a start-up thread writes to the log.
std::string log_running_garmin_programs(const ProcessLister& processes);

struct DiagnosticsInputs {
    std::string version;
    std::string build_date;
    // "{} (read {})" of the GPS read last, copied under the last-read lock.
    std::function<std::optional<std::string>()> last_read;
    SystemSources system;
    ProcessLister processes;
};

// Seven lines for the top of the log window and the problem report.
std::string build_diagnostics_header(const DiagnosticsInputs& inputs);

}  // namespace tarnwick::app
