/*
 * Turns what a file dialog hands back into paths on this computer. Both entry points end in
 * convert_dialog_path_to_local, which takes plain paths unchanged and sends URLs through
 * path_of_file_url and decode_url_path. Those two give none for what cannot be a file, and the
 * refusal is logged in one place, above them. documents_start_folder stands apart and only finds
 * where a dialog should open.
 */
#include "app/shell/dialog_paths.hpp"

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The URL path decoded, or none when it cannot name a file: a broken escape, or an escaped NUL
// or slash, which would cut the name short or split one name into two.
std::optional<std::string> decode_url_path(std::string_view text) {
    // "%41" gives 4 * 16 + 1 = 65, the letter "A"; "%2F" is refused, as it would add a separator
    // the URL did not have. Bytes from 128 up pass through undecoded as characters, so UTF-8 names
    // survive.
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An unescaped '?' or '#' begins a query or a fragment in a URL, which a file path does
        // not have.
        if (c == '?' || c == '#' || c == '\0') return std::nullopt;
        if (c != '%') {
            decoded += c;
            continue;
        }
        // An escape needs '%' and two digits, so at least three characters must be left; this also
        // keeps the two reads below inside the text.
        if (text.size() - i < 3) return std::nullopt;
        const int high = hex_digit_value(text[i + 1]);
        const int low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0' || byte == '/') return std::nullopt;
        decoded += byte;
        i += 2;
    }
    return decoded;
}

std::optional<std::filesystem::path> path_of_file_url(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos ||
        !device::equal_ignoring_ascii_case(url.substr(0, colon), "file")) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    std::string_view host;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        // With no slash after the host the whole rest is the host and the path is empty, which the
        // next test refuses.
        host = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    const auto path = decode_url_path(rest);
    if (!path) return std::nullopt;
    if (host.empty() || device::equal_ignoring_ascii_case(host, "localhost"))
        return std::filesystem::path(*path);
    // The host is put into the path undecoded, so one with an escape, a user name, a port or a
    // backslash is refused.
    if (host.find_first_of("%@:\\") != std::string_view::npos) return std::nullopt;
    return std::filesystem::path(fmt::format("//{}{}", host, *path));
}

}  // namespace

std::optional<std::filesystem::path> convert_dialog_path_to_local(std::string_view label,
                                                                  const DialogEntry& entry) {
    // A plain path is not decoded: a "%20" in it is part of the file's name.
    if (!entry.is_url) return std::filesystem::path(entry.text);
    if (auto path = path_of_file_url(entry.text)) return path;
    log_error(fmt::format("{}: {} is not a file on this computer: {}; left out", label, entry.text,
                          "URL is not a valid path"));
    return std::nullopt;
}

std::vector<std::filesystem::path> local_paths_of_dialog_choice(
    std::span<const DialogEntry> entries) {
    std::vector<std::filesystem::path> paths;
    for (const DialogEntry& entry : entries) {
        if (auto path = convert_dialog_path_to_local("opening files", entry))
            paths.push_back(std::move(*path));
    }
    return paths;
}

std::optional<std::filesystem::path> documents_start_folder(const DocumentsFolder& documents,
                                                            std::string_view dialog) {
    if (!documents) return std::nullopt;
    auto folder = documents();
    if (folder) return std::move(*folder);
    write_log_line(
        fmt::format("no Documents folder to start the {} in: {}", dialog, folder.error()));
    return std::nullopt;
}

}  // namespace tarnwick::app
