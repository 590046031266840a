/*
 * Gathers facts about the computer and turns them into short texts for the log and for problem
 * reports. describe_system reads its raw values through a SystemSources and boils them down to
 * three texts; build_diagnostics_header calls it and adds the last GPS read, the running Garmin
 * programs and the log path. Files, environment and process list are reached through function
 * objects, so a caller can put others in place of the real ones. A source that gives an error or
 * an empty value is replaced by a fallback text, and the report still comes out.
 */
#include "app/shell/diagnostics.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/utsname.h>

#include "app/shell/build_info.hpp"
#include "app/shell/log.hpp"
#include "core/store_file.hpp"
#include "platform/system_info.hpp"
#include "platform/user_folders.hpp"

namespace tarnwick::app {
namespace {

// Gives a view into the same characters, so the result is valid only as long as the text behind
// it. Text of nothing but white space gives an empty view; past that check a last character surely
// exists.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of "KEY=value" in an os-release text, quotes taken off.
std::string os_release_value(std::string_view text, std::string_view key) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Moves on before the line is judged, so that `continue` cannot loop on one line. After a
        // last line without a newline this is size + 1, which also ends the loop.
        start = end + 1;
        // The character right after the key must be '=', so looking for "NAME" does not stop at
        // "NAME_X=1". The size test comes first and keeps that index inside the line.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string_view value = trim(line.substr(key.size() + 1));
        // Quotes come off only as a matching pair; the length test keeps a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return {};
}

// The value of the first "model name : …" line of /proc/cpuinfo.
std::string cpu_model(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // The processors each have such a line on a multi-core machine; the first one with a colon
        // is answered. With none the result is empty, and describe_system then leaves out the
        // brackets.
        if (!line.starts_with("model name")) continue;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) return std::string(trim(line.substr(colon + 1)));
    }
    return {};
}

// "en_GB.UTF-8" is written as the locale name "en-GB".
std::string locale_name(const SystemSources& sources) {
    // The order is that of POSIX: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable
    // that is unset or empty passes the question on to the next.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = sources.environment(variable);
        if (!value || value->empty()) continue;
        // Cuts off the encoding or the modifier: "sr_RS@latin" becomes "sr_RS", then "sr-RS".
        // Without either mark the whole value is kept. A value such as ".UTF-8" leaves nothing,
        // and the next variable is tried.
        std::string name = value->substr(0, value->find_first_of(".@"));
        std::replace(name.begin(), name.end(), '_', '-');
        if (!name.empty()) return name;
    }
    return {};
}

// Turns a failed read into a log line and an empty text. The two parsers find nothing in an empty
// text, so their callers need only the one test for an empty result.
std::string read_source(const SystemSources& sources, std::string_view path) {
    auto text = sources.read_file(path);
    if (text) return std::move(*text);
    write_log_line(fmt::format("system: could not read {}: {}", path, text.error()));
    return {};
}

}  // namespace

// The machine, kernel and time zone values are taken once, here, while the files and the
// environment are read anew at each describe_system. An object kept for long therefore goes on
// showing the UTC offset of the moment it was made.
SystemSources SystemSources::real() {
    SystemSources sources;
    sources.read_file = [](std::string_view path) -> std::expected<std::string, std::string> {
        auto bytes = core::read_file_bytes(std::string(path));
        if (!bytes) return std::unexpected(bytes.error().code.message());
        return std::move(*bytes);
    };
    sources.environment = platform::environment_value;
    struct utsname names {};
    // When uname fails both strings stay empty: describe_system then writes "unknown" for the
    // machine and leaves out the kernel.
    if (::uname(&names) == 0) {
        sources.machine = names.machine;
        sources.kernel_release = names.release;
    }
    sources.time_zone_name = platform::local_time_zone_name();
    sources.utc_offset = platform::local_utc_offset_text(
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    return sources;
}

// Calls both `read_file` and `environment` without testing them, so both must be set. With no
// readable os-release and kernel release "R" the system text is "Linux (kernel R)".
SystemFacts describe_system(const SystemSources& sources) {
    SystemFacts facts;
    std::string product = os_release_value(read_source(sources, "/etc/os-release"), "PRETTY_NAME");
    if (product.empty()) product = "Linux";
    facts.system = sources.kernel_release.empty()
                       ? product
                       : fmt::format("{} (kernel {})", product, sources.kernel_release);

    const std::string model = cpu_model(read_source(sources, "/proc/cpuinfo"));
    facts.processor = fmt::format(
        "{} processor{}, app built for {}", sources.machine.empty() ? "unknown" : sources.machine,
        model.empty() ? "" : fmt::format(" ({})", model), built_architecture());

    std::string locale = locale_name(sources);
    if (locale.empty()) locale = "language unknown";
    // The offset text follows "UTC" directly, so it has to bring its own sign.
    const std::string zone =
        sources.time_zone_name.empty()
            ? fmt::format("UTC{}", sources.utc_offset)
            : fmt::format("{} (UTC{})", sources.time_zone_name, sources.utc_offset);
    facts.language_and_time_zone = fmt::format("{}, {}", locale, zone);
    return facts;
}

std::string join_system_facts(const SystemFacts& facts) {
    return fmt::format("{}; {}; {}", facts.system, facts.processor, facts.language_and_time_zone);
}

ProcessLister real_process_lister() {
    return [] { return platform::list_process_names(); };
}

// Compares in lower case, changing only ASCII letters, so the result does not hang on the locale.
// "garmin" and "basecamp" count anywhere in the name, but the Express names must match whole,
// since "express" alone is too common a word to search for.
bool is_garmin_program(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.find("garmin") != std::string::npos ||
           lower.find("basecamp") != std::string::npos || lower == "expressselfupdater.exe" ||
           lower == "expresstray.exe" || lower == "express.exe";
}

std::expected<std::vector<std::string>, std::string> list_running_programs(
    const ProcessLister& processes) {
    auto names = processes();
    if (!names) return std::unexpected(names.error());
    std::vector<std::string> kept;
    for (auto& name : *names) {
        if (is_garmin_program(name)) kept.push_back(std::move(name));
    }
    // std::unique drops only equal neighbours, so the sort has to come first. Names that differ in
    // case both stay.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

// Only makes the line; writing it to the log is left to the caller.
std::string log_running_garmin_programs(const ProcessLister& processes) {
    const auto programs = list_running_programs(processes);
    if (!programs)
        return fmt::format("could not tell which programs are running: {}", programs.error());
    if (programs->empty()) return "no Garmin programs are running";
    return fmt::format("Garmin programs running (they can hold on to the GPS): {}",
                       fmt::join(*programs, ", "));
}

// Reads the system files and the process list anew at each call. `last_read` may be an empty
// function, which counts as no read, but `processes` must be set. A failed process listing goes
// both to the log and into the text.
std::string build_diagnostics_header(const DiagnosticsInputs& inputs) {
    const SystemFacts facts = describe_system(inputs.system);
    const std::optional<std::string> last_read =
        inputs.last_read ? inputs.last_read() : std::nullopt;
    std::string programs_text;
    if (const auto programs = list_running_programs(inputs.processes); !programs) {
        log_error(fmt::format("diagnostics: could not tell which programs are running: {}",
                              programs.error()));
        programs_text = fmt::format("could not tell ({})", programs.error());
    } else if (programs->empty()) {
        programs_text = "none";
    } else {
        programs_text = fmt::format("{}", fmt::join(*programs, ", "));
    }
    const auto log_path = get_log_path();
    return fmt::format(
        "Tarnwick {} for {}, built {}\nSystem: {}\nProcessor: {}\nLanguage and time zone: {}\n"
        "Last GPS read: {}\nGarmin programs running: {}\nLog file: {}",
        inputs.version, running_system_name, inputs.build_date, facts.system, facts.processor,
        facts.language_and_time_zone, last_read.value_or("none since Tarnwick started"),
        programs_text, log_path ? log_path->string() : std::string());
}

}  // namespace tarnwick::app
