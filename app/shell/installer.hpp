// The in-place update: the installer downloaded, its Ed25519 release signature checked over its
// SHA-256, written to a private folder and started from the very file that was checked; every
// failure falls back to the download page in the browser.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/update.hpp"
#include "platform/installer.hpp"

namespace tarnwick::app {

// The public half of the key that signs the maker's installers, as standard base64.
inline constexpr std::string_view release_public_key =
    "lbTW+zA0oOVDGoSWRaEvDHK2dprHqCn4PCki2MtxdvI=";
// The first line of every signed text: product, platform, kind of file, scheme version.
inline constexpr std::string_view signing_tag = "tarnwick-windows-installer-v1";
inline constexpr std::string_view installer_architecture = "x64";

// "{tag}\n{version}\n{architecture}\n{SHA-256 of the bytes in lower-case hex}".
std::string installer_signed_text(std::string_view version, std::string_view architecture,
                                  std::span<const std::uint8_t> bytes);
// Every refusal is logged as "release signature: {version} {architecture}: {why}".
bool verify_installer_signature(std::string_view version, std::string_view architecture,
                                std::span<const std::uint8_t> bytes, std::string_view signature,
                                std::string_view public_key = release_public_key);
void log_signature_failure(std::string_view version, std::string_view architecture,
                           std::string_view message);

// A file descriptor closed with its owner.
class OpenInstaller {
  public:
    OpenInstaller() = default;
    OpenInstaller(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    OpenInstaller(OpenInstaller&& other) noexcept;
    OpenInstaller& operator=(OpenInstaller&& other) noexcept;
    ~OpenInstaller();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Where and how the installer is fetched; the tests shorten nothing but trust their own CA.
struct InstallerDownload {
    std::filesystem::path temp_folder;
    std::string running_version;
    std::string public_key = std::string(release_public_key);
    std::chrono::milliseconds time_limit{300'000};
    std::uint64_t largest_body = 209'715'200;
    std::optional<std::filesystem::path> ca_file;
};

// The installer, verified, written into a new private folder (0700) and opened again for
// reading; its bytes on disk are checked once more against the verified digest.
std::expected<OpenInstaller, std::string> download_and_verify_installer(
    const NewerVersion& entry, const InstallerDownload& download);
// The same, with a failure escaping it turned into the job's failure text.
std::expected<OpenInstaller, std::string> guard_installer_download(
    const NewerVersion& entry, const InstallerDownload& download);
std::string describe_http_panic(const std::exception_ptr& failure);

struct InPlaceUpdate {
    UpdateSlots* slots = nullptr;
    UpdateShell shell;
    InstallerDownload download;
    std::shared_ptr<platform::InstallerStarter> installers;
    // The pause between looks for a running job.
    Sleeper sleep;
    // Starts the thread "Updating" detached.
    std::function<void(std::function<void()>)> start_thread;
};

// The command: checks, marks the update under way and starts the thread. A click while an
// update runs is refused, so two downloads never share a file.
void install_update(const InPlaceUpdate& update);
// The thread's body.
void run_in_place_update(const InPlaceUpdate& update, const NewerVersion& entry);

}  // namespace tarnwick::app
