/*
 * Works out the time zone, the UTC offset and the names of running programs from the environment,
 * the C library, /etc and a proc folder. Small files go through trimmed_file_text, whose empty
 * answer sends the callers on to their next source or next process.
 */
#include "platform/system_info.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/file_io.hpp"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// Read with the system's calls, never a stream's: a file of /proc whose process ends while it is
// read fails the read (ESRCH), which a stream's buffer throws, and so does a folder.
std::string trimmed_file_text(const fs::path& path) {
    const int file = open_retrying(path.c_str(), O_RDONLY);
    if (file < 0) return {};
    // A failed read becomes an empty string, so the descriptor is closed on this path too.
    std::string text = read_to_end(file, 64 * 1024).value_or(std::string());
    ::close(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

std::string local_time_zone_name() {
    if (const char* zone = std::getenv("TZ"); zone && *zone) {
        return zone[0] == ':' ? std::string(zone + 1) : std::string(zone);
    }
    if (std::string name = trimmed_file_text("/etc/timezone"); !name.empty()) return name;
    std::error_code error;
    // Reads where the link points, not the file behind it. For "/usr/share/zoneinfo/Europe/Berlin"
    // the search finds position 11, and 9 characters further on starts "Europe/Berlin".
    const fs::path target = fs::read_symlink("/etc/localtime", error);
    if (error) return {};
    const std::string text = target.string();
    const std::size_t found = text.find("zoneinfo/");
    return found == std::string::npos ? std::string() : text.substr(found + 9);
}

std::string local_utc_offset_text(std::time_t when) {
    std::tm parts{};
    ::localtime_r(&when, &parts);
    // Seconds east of UTC. The sign is taken off before dividing, so -12600 gives 210 minutes and
    // "-03:30", with no second minus in the minutes.
    const long offset = parts.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::expected<std::vector<std::string>, std::string> list_process_names(
    const fs::path& proc_folder) {
    std::error_code error;
    fs::directory_iterator entries(proc_folder, error);
    if (error) return std::unexpected(error.message());
    std::vector<std::string> names;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return std::unexpected(error.message());
        const std::string pid = entries->path().filename().string();
        // Only names made of digits are processes; entries such as "self" are skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream command_line(entries->path() / "cmdline", std::ios::binary);
        std::string first;
        // The arguments are separated by NUL bytes, so this reads just the first one.
        std::getline(command_line, first, '\0');
        // Kernel threads have an empty command line. When comm gives nothing either, the process
        // is left out.
        if (first.empty()) {
            std::string comm = trimmed_file_text(entries->path() / "comm");
            if (!comm.empty()) names.push_back(std::move(comm));
            continue;
        }
        const std::size_t last_separator = first.find_last_of("/\\");
        names.push_back(last_separator == std::string::npos ? first
                                                            : first.substr(last_separator + 1));
    }
    return names;
}

}  // namespace tarnwick::platform
