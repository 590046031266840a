// The hourly look for a newer version: the version file on the product site, the update card's
// status, the shared comparison of version texts, and the links to the site and its downloads.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/shell_opener.hpp"

namespace tarnwick::app {

inline constexpr std::string_view product_site = "https://tarnwick.app";
inline constexpr std::string_view product_site_host = "tarnwick.app";

struct NewerVersion {
    std::string version;
    std::optional<std::string> date_text;
    std::optional<std::string> url;
    std::optional<std::string> signature;
    bool newer = false;

    bool operator==(const NewerVersion&) const = default;
};

// The two records of the application object that the update code keeps, each behind its lock.
// Never is one lock taken while the other is held.
struct UpdateSlots {
    std::mutex status_lock;
    core::JsonValue status;  // `UpdateStatus`: null, or the card's object
    std::mutex newer_lock;
    std::optional<NewerVersion> newer;
};

// What the update code asks of the window and the model, wired by start-up.
struct UpdateShell {
    std::function<void()> push_state;
    // Sets a plain notice under the model lock (logging it), re-arms its timer, pushes the state.
    std::function<void(std::string_view text)> show_notice;
    // The running job's busy text, read under the model lock.
    std::function<std::optional<std::string>()> busy_text;
    // Asks the framework to exit with code 0.
    std::function<void()> quit;
    std::shared_ptr<platform::ShellOpener> opener;
};

// Numbers between the dots, from the left; missing and unreadable parts count as 0.
bool is_version_newer(std::string_view a, std::string_view b);

// TARNWICK_VERSION_URL when set and not blank, else the product site's version.json.
std::string version_file_address(
    const std::function<std::optional<std::string>(const char*)>& environment);

// "User-Agent: Tarnwick/{version} ({system})", sent with every request to the site.
std::string user_agent_header(std::string_view running_version);

struct VersionFileFetch {
    std::string address;
    std::string running_version;
    std::chrono::milliseconds time_limit{8000};
    std::optional<std::filesystem::path> ca_file;
};

std::expected<NewerVersion, std::string> fetch_version_file(const VersionFileFetch& fetch);
// The `windows` entry of a version file's text, compared with the running version.
std::expected<NewerVersion, std::string> read_version_file(std::string_view address,
                                                           std::string_view text,
                                                           std::string_view running_version);

// Whether this system can start a downloaded installer at all.
using InstallerSupport = std::function<bool()>;

bool is_on_product_site(std::string_view link);
bool can_update_in_place(const NewerVersion& entry, bool can_start_installers);
core::JsonValue build_update_notice(const NewerVersion& entry, std::string_view running_version,
                                    bool can_start_installers);
// Adds "from={running version}" to a link on the product site.
std::string prepare_site_link(std::string_view link, std::string_view running_version);

// One check: fetches, updates the slots (the status only while no update is under way), pushes
// the state, and answers the message for the log.
std::string check_for_newer_version(UpdateSlots& slots, const UpdateShell& shell,
                                    const VersionFileFetch& fetch, bool can_start_installers);

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::seconds)>;

// Sleeps in 60-second steps until an hour of wall-clock time has passed, so that time the
// computer spends asleep counts.
void wait_an_hour(const WallClock& clock, const Sleeper& sleep);

// The thread's body: check, log the message when it changed, wait an hour; never returns.
[[noreturn]] void run_update_check_loop(UpdateSlots& slots, const UpdateShell& shell,
                                        const VersionFileFetch& fetch,
                                        const InstallerSupport& installers, const WallClock& clock,
                                        const Sleeper& sleep);

void open_url_in_browser(const UpdateShell& shell, std::string_view url);
void show_browser_download_notice(const UpdateShell& shell);
void open_download_page_instead(const UpdateShell& shell, std::string_view version,
                                std::optional<std::string_view> url,
                                std::string_view running_version);
// Commands of the page.
void open_site(const UpdateShell& shell);
void open_download(const UpdateShell& shell, std::string_view url);

}  // namespace tarnwick::app
