/*
 * Updates the program in place: fetches the installer, checks its signature, stores it and starts
 * it. install_update answers the click, decides whether an update can begin and marks it in the
 * shared status; run_in_place_update then does the slow work on the thread that was started. The
 * "updating" entry of the status, kept under status_lock, both tells the window what to show and
 * bars a second update. If the download or the start fails, the entry is cleared and the download
 * page is opened instead.
 */
#include "app/shell/installer.hpp"

#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include "app/shell/log.hpp"
#include "app/shell/log_window.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/gps.hpp"
#include "platform/file_io.hpp"
#include "platform/https.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view downloading = "DOWNLOADING\u2026";
constexpr std::string_view installing = "INSTALLING\u2026";

// Has to run before other libsodium calls, and may be called from several threads. A negative
// result means the library cannot be used, and the program ends.
void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();
    });
}

// Accepts the standard alphabet with padding and nothing else: no characters are skipped, and with
// no end pointer given libsodium refuses trailing ones. Callers therefore trim white space first.
// Four characters give at most three bytes, so the buffer is always large enough, and the resize
// cuts it to the real length.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() + 1);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::array<std::uint8_t, crypto_hash_sha256_BYTES> sha256(std::span<const std::uint8_t> bytes) {
    init_sodium();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Must be called straight after the call that failed, before another one can change errno.
std::string last_errno_text() {
    return std::error_code(errno, std::system_category()).message();
}

// The last segment of the URL, unless it could name anything but a file in the folder.
std::string installer_file_name(std::string_view url) {
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is the segment.
    // A URL ending in a slash leaves an empty segment and gets the fixed name.
    const std::string_view segment = url.substr(url.rfind('/') + 1);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of("\\:") != std::string_view::npos) {
        return "Tarnwick-setup.exe";
    }
    return std::string(segment);
}

// Sets the "updating" entry, where JSON null means that no update is under way. push_state runs
// only after the lock is released, so it can take status_lock itself to read the new value.
void set_updating(const InPlaceUpdate& update, core::JsonValue value) {
    {
        std::lock_guard lock(update.slots->status_lock);
        if (!update.slots->status.as_object()) update.slots->status = core::JsonValue::object();
        update.slots->status.set("updating", std::move(value));
    }
    if (update.shell.push_state) update.shell.push_state();
}

// Clearing the entry first lets a later click on UPDATE start again.
void fall_back_to_download_page(const InPlaceUpdate& update, const NewerVersion& entry) {
    set_updating(update, core::JsonValue());
    open_download_page_instead(update.shell, entry.version, entry.url,
                               update.download.running_version);
}

}  // namespace

// The source is left with -1, so exactly one object closes the descriptor.
OpenInstaller::OpenInstaller(OpenInstaller&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OpenInstaller& OpenInstaller::operator=(OpenInstaller&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor it goes on
    // holding.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OpenInstaller::~OpenInstaller() {
    if (fd_ >= 0) ::close(fd_);
}

// The four lines the signature covers, with no newline at the end. Version and architecture are
// among them, so a signature made for one release does not hold for another, even with the same
// bytes. The text must match what was signed to the byte, and a change here makes existing
// signatures fail.
std::string installer_signed_text(std::string_view version, std::string_view architecture,
                                  std::span<const std::uint8_t> bytes) {
    return fmt::format("{}\n{}\n{}\n{}", signing_tag, version, architecture,
                       core::hex_lower(sha256(bytes)));
}

void log_signature_failure(std::string_view version, std::string_view architecture,
                           std::string_view message) {
    core::send_info_to_core_log_sink(
        fmt::format("release signature: {} {}: {}", version, architecture, message));
}

// Checks the key, then the signature's form, then the match, and logs the reason for the first
// failure. The caller learns only true or false.
bool verify_installer_signature(std::string_view version, std::string_view architecture,
                                std::span<const std::uint8_t> bytes, std::string_view signature,
                                std::string_view public_key) {
    init_sodium();
    const auto refuse = [&](std::string_view message) {
        log_signature_failure(version, architecture, message);
        return false;
    };
    const auto key = decode_base64(core::trim_white_space(public_key));
    if (!key) return refuse("the public key is not base64: invalid base64 text");
    // The length must be right before the pointer is passed on, because libsodium reads a fixed
    // number of bytes from it. An empty key decodes without error and is caught here as 0 bytes.
    // The signature gets the same test below.
    if (key->size() != crypto_sign_PUBLICKEYBYTES) {
        return refuse(fmt::format("the public key is {} bytes, not 32", key->size()));
    }
    if (crypto_core_ed25519_is_valid_point(key->data()) != 1) {
        return refuse("the public key is not a key: not a point of the curve");
    }
    const auto signature_bytes = decode_base64(core::trim_white_space(signature));
    if (!signature_bytes) return refuse("the signature is not base64: invalid base64 text");
    if (signature_bytes->size() != crypto_sign_BYTES) {
        return refuse(fmt::format("the signature is not a signature: {} bytes, not 64",
                                  signature_bytes->size()));
    }
    const std::string text = installer_signed_text(version, architecture, bytes);
    if (crypto_sign_verify_detached(signature_bytes->data(),
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), key->data()) != 0) {
        return refuse("the signature does not match this installer");
    }
    return true;
}

std::string describe_http_panic(const std::exception_ptr& failure) {
    return panic_payload_text(failure).value_or("a panic in the HTTP stack");
}

// Holds the whole download in memory and checks it there, so nothing reaches the disk unless the
// signature matches. The result owns a read descriptor on the stored file. Errors name the URL
// from the entry, not the prepared link that is fetched.
std::expected<OpenInstaller, std::string> download_and_verify_installer(
    const NewerVersion& entry, const InstallerDownload& download) {
    if (!entry.url) return std::unexpected("version.json names no installer");
    if (!entry.signature) return std::unexpected("version.json has no signature for it");
    const std::string& url = *entry.url;
    const std::string link = prepare_site_link(url, download.running_version);

    std::expected<std::string, std::string> body;
    try {
        body = platform::https_get({link,
                                    {user_agent_header(download.running_version)},
                                    download.time_limit,
                                    download.largest_body,
                                    download.ca_file,
                                    false});
    } catch (...) {
        return std::unexpected(fmt::format("{}: the download failed: {}", url,
                                           describe_http_panic(std::current_exception())));
    }
    if (!body) return std::unexpected(fmt::format("{}: {}", url, body.error()));

    if (!verify_installer_signature(entry.version, installer_architecture, bytes_of(*body),
                                    *entry.signature, download.public_key)) {
        return std::unexpected(fmt::format(
            "the download ({}) is not signed by Tarnwick's release key for {} {}",
            core::format_byte_size(body->size()), entry.version, installer_architecture));
    }
    // Kept to compare with what is later read back from the disk.
    const auto digest = sha256(bytes_of(*body));

    // A folder of our own (0700) and a file made anew in it: no other user can put something
    // else in the installer's place between the check and the start.
    std::error_code made_error;
    // The error is not looked at: if the folder is missing, mkdtemp fails next and gives the
    // reason.
    fs::create_directories(download.temp_folder, made_error);
    std::string folder_template = (download.temp_folder / "Tarnwick-update-XXXXXX").string();
    // mkdtemp writes the chosen letters over the six X in the string itself, which from then on
    // holds the real folder name.
    if (!::mkdtemp(folder_template.data())) {
        return std::unexpected(fmt::format("{}: {}", folder_template, last_errno_text()));
    }
    const fs::path path = fs::path(folder_template) / installer_file_name(url);
    // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW refuses a symbolic
    // link. Mode 0700 lets the owner alone read, write and run the file.
    const int out =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) return std::unexpected(fmt::format("{}: {}", path.string(), last_errno_text()));
    const bool written = platform::write_all(out, *body) && ::fsync(out) == 0;
    // Saved before the close, which may overwrite errno. The close is still made after a failed
    // write, so the descriptor does not leak, and its own error counts only when the write went
    // well.
    const std::string write_error = written ? std::string() : last_errno_text();
    if (::close(out) != 0 && written) {
        return std::unexpected(fmt::format("{}: {}", path.string(), last_errno_text()));
    }
    if (!written) return std::unexpected(fmt::format("{}: {}", path.string(), write_error));

    const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return std::unexpected(fmt::format("{}: {}", path.string(), last_errno_text()));
    // Takes over the descriptor before the read, so the error return below closes it too.
    OpenInstaller installer(path, in);
    const auto on_disk = platform::read_to_end(in);
    // Hashes what the descriptor really gives and compares it with the verified download; the same
    // descriptor is then handed on to start the installer.
    if (!on_disk || sha256(bytes_of(*on_disk)) != digest) {
        return std::unexpected(fmt::format(
            "{}: the file on disk is not the installer that was checked", path.string()));
    }
    return installer;
}

std::expected<OpenInstaller, std::string> guard_installer_download(
    const NewerVersion& entry, const InstallerDownload& download) {
    return run_guarded_job("Updating",
                           [&] { return download_and_verify_installer(entry, download); });
}

// Runs on the thread install_update starts and blocks it for the download and the wait.
// `installer` lives to the end of the function, which keeps its descriptor open while
// start_installer uses it.
void run_in_place_update(const InPlaceUpdate& update, const NewerVersion& entry) {
    auto installer = guard_installer_download(entry, update.download);
    if (!installer) {
        log_error(fmt::format("could not update in place: {}", installer.error()));
        fall_back_to_download_page(update, entry);
        return;
    }
    // GPS work may have begun during the download, after the check in install_update. Quitting
    // would cut it off, so this asks once a second, without a limit, until nothing is busy.
    while (update.shell.busy_text && update.shell.busy_text())
        update.sleep(std::chrono::seconds(1));

    set_updating(update, core::JsonValue(installing));
    const std::vector<std::string> arguments{"/P", "/UPDATE", "/R"};
    if (auto started = update.installers->start_installer(installer->fd(), arguments); !started) {
        log_error(fmt::format("could not run {}: {}", installer->path().string(), started.error()));
        fall_back_to_download_page(update, entry);
        return;
    }
    write_log_line(fmt::format("running {} to install {}; quitting", installer->path().string(),
                               entry.version));
    // The "updating" entry is left at its installing text, so no second update can begin while the
    // program shuts down.
    update.shell.quit();
}

// Goes from the cheapest refusal to the real start: no newer version known, no way to update in
// place, GPS busy, update already running. Only after these does the status change and a thread
// start.
void install_update(const InPlaceUpdate& update) {
    std::optional<NewerVersion> entry;
    {
        std::lock_guard lock(update.slots->newer_lock);
        // Copied so that newer_lock is not held during the calls below, and so that the update
        // keeps to this version if the slot changes meanwhile.
        entry = update.slots->newer;
    }
    if (!entry) {
        write_log_line("UPDATE was clicked, but no newer version is known now; nothing done");
        return;
    }
    if (!can_update_in_place(*entry, update.installers->can_start_installers())) {
        open_download_page_instead(update.shell, entry->version, entry->url,
                                   update.download.running_version);
        return;
    }
    if (const auto busy = update.shell.busy_text()) {
        update.shell.show_notice(
            fmt::format("Busy with the GPS ({}). Update when that is done.", *busy));
        return;
    }
    {
        // The test and the mark are made under one hold of the lock. Of two quick clicks the
        // second finds the downloading text and stops; with the lock released in between, both
        // could start a thread. set_updating does not serve here, as it takes the lock itself.
        std::lock_guard lock(update.slots->status_lock);
        const core::JsonValue* updating = update.slots->status.find("updating");
        if (updating && !std::holds_alternative<std::nullptr_t>(updating->data)) {
            write_log_line("UPDATE was clicked while an update is under way; nothing done");
            return;
        }
        if (!update.slots->status.as_object()) update.slots->status = core::JsonValue::object();
        update.slots->status.set("updating", core::JsonValue(downloading));
    }
    write_log_line(fmt::format("updating to {} from {}", entry->version, *entry->url));
    if (update.shell.push_state) update.shell.push_state();
    // The thread outlives this call, so it gets copies of `update` and the entry, not references.
    update.start_thread([update, entry = *entry] { run_in_place_update(update, entry); });
}

}  // namespace tarnwick::app
