#include "app/shell/tiles.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_a_map_file = "not a map file in the Maps folder";
constexpr std::string_view archive_ending = ".pmtiles";

// Digits only with one optional leading plus; none for a sign alone or a value past the type.
template <typename Number>
std::optional<Number> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view without_leading_slashes(std::string_view path) {
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return path;
}

// The tile text as the log shows it: quoted, with quotes, backslashes and control characters
// escaped, so that a hostile path cannot forge log lines.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// One plain name of the folder itself. A decoded NUL would cut the name short in the system's
// call, and a control character has no business in a file name, so both are refused with the
// separators of either system and the drive colon. A name that is not UTF-8 could not come back
// from the page as itself.
bool is_plain_archive_name(std::string_view name) {
    if (name.size() <= archive_ending.size() || !name.ends_with(archive_ending)) return false;
    if (name.find("..") != std::string_view::npos) return false;
    if (core::utf8_lossy(name) != name) return false;
    for (std::size_t position = 0; position < name.size();) {
        const char32_t character = core::next_code_point(name, position);
        if (character < 0x20 || (character >= 0x7f && character <= 0x9f)) return false;
        if (character == '/' || character == '\\' || character == ':') return false;
    }
    return true;
}

// Whether the opened file lies inside the folder, as the system resolved it (links followed), so
// that a link in the Maps folder cannot lead the page to any other file.
bool opened_inside(int fd, const fs::path& folder) {
    std::error_code error;
    const fs::path real_folder = fs::canonical(folder, error);
    if (error) return false;
    const fs::path opened = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
    if (error) return false;
    return opened.parent_path() == real_folder;
}

int open_without_waiting(const fs::path& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string errno_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

bool is_visible_ascii_or_tab(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; });
}

}  // namespace

MapsArchive::~MapsArchive() {
    if (fd_ >= 0) ::close(fd_);
}

MapsArchive::MapsArchive(MapsArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

std::expected<MapsArchive, std::string> open_maps_archive(const fs::path& maps_folder,
                                                          std::string_view name) {
    if (!is_plain_archive_name(name)) return std::unexpected(std::string(not_a_map_file));
    const fs::path path = maps_folder / name;
    // Most archives are plain files: opened without following a link, they need no check of
    // where they lie. A link is opened again, followed, and must end in the folder itself.
    int fd = open_without_waiting(path, O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        fd = open_without_waiting(path, 0);
        if (fd >= 0 && !opened_inside(fd, maps_folder)) {
            ::close(fd);
            return std::unexpected(std::string(not_a_map_file));
        }
    }
    if (fd < 0) return std::unexpected(errno_text(errno));
    MapsArchive opened(fd, 0);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(not_a_map_file));
    if (status.st_size == 0) return std::unexpected(std::string("the file is empty"));
    opened.size_ = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

TilesResponse make_vector_tile_response(int status, std::string bytes) {
    return {status,
            {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/x-protobuf"}},
            std::move(bytes)};
}

TilesResponse refuse_tiles_request(std::string_view name, std::string_view reason) {
    core::log_damping_repeats(fmt::format("map: could not serve {}: {}", name, reason));
    return {404, {{"Access-Control-Allow-Origin", "*"}}, {}};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view header,
                                                                        std::uint64_t size) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    const std::string_view rest = header.substr(6);
    const std::size_t minus = rest.find('-');
    if (minus == std::string_view::npos) return std::nullopt;
    const std::string_view start_text = rest.substr(0, minus);
    const std::string_view end_text = rest.substr(minus + 1);
    std::optional<std::uint64_t> end;
    if (!end_text.empty()) {
        end = parse_unsigned<std::uint64_t>(end_text);
        if (!end) return std::nullopt;
    }
    if (size == 0) return std::nullopt;
    if (!start_text.empty()) {
        const auto first = parse_unsigned<std::uint64_t>(start_text);
        if (!first) return std::nullopt;
        const std::uint64_t last = end ? std::min(*end, size - 1) : size - 1;
        if (*first > last) return std::nullopt;
        return std::pair{*first, last};
    }
    // A suffix of no bytes names no byte of the file, so it is no range at all.
    if (!end || *end == 0) return std::nullopt;
    return std::pair{*end > size ? 0 : size - *end, size - 1};
}

TilesResponse serve_garmin_tile(const DrawingMapGetter& drawing_map, const TilesRequest& request) {
    std::string_view tile_text = without_leading_slashes(request.path);
    while (tile_text.starts_with("garmin/"))
        tile_text.remove_prefix(7);
    while (tile_text.ends_with(".mvt"))
        tile_text.remove_suffix(4);

    std::vector<std::uint32_t> numbers;
    for (std::size_t start = 0;;) {
        const std::size_t slash = tile_text.find('/', start);
        const std::string_view piece = tile_text.substr(start, slash - start);
        if (const auto number = parse_unsigned<std::uint32_t>(piece)) numbers.push_back(*number);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (numbers.size() != 3) {
        core::log_damping_repeats(fmt::format(
            "map: a tile of the planner's map was asked for as {}, not z/x/y", quoted(tile_text)));
        return make_vector_tile_response(404, {});
    }
    const std::shared_ptr<const TileDrawer> map = drawing_map ? drawing_map() : nullptr;
    if (!map) return make_vector_tile_response(204, {});
    const auto zoom = static_cast<std::uint8_t>(std::min<std::uint32_t>(numbers[0], 22));
    std::string encoded = map->draw_encoded_tile(zoom, numbers[1], numbers[2]);
    if (encoded.empty()) return make_vector_tile_response(204, {});
    return make_vector_tile_response(200, std::move(encoded));
}

TilesResponse serve_maps_folder_file(const fs::path& maps_folder, const TilesRequest& request) {
    const std::string name =
        core::utf8_lossy(percent_decode(without_leading_slashes(request.path)));
    const auto archive = open_maps_archive(maps_folder, name);
    if (!archive) return refuse_tiles_request(name, archive.error());
    const std::uint64_t size = archive->size();

    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    if (request.range && is_visible_ascii_or_tab(*request.range)) {
        range = parse_byte_range(*request.range, size);
    }
    const std::uint64_t first = range ? range->first : 0;
    const std::uint64_t last = range ? range->second : size - 1;
    const std::uint64_t count = std::min(last - first + 1, largest_tiles_body);

    // The bytes go straight into the answer's body; zero-filling up to 16 MiB first would only
    // be written over.
    std::string body;
    std::optional<std::string> failure;
    body.resize_and_overwrite(count, [&](char* data, std::size_t size) {
        const auto filled =
            platform::read_all(archive->fd(), std::span(data, size), static_cast<off_t>(first));
        if (!filled) {
            failure = filled.error().message();
            return std::size_t{0};
        }
        if (*filled < size) failure = "the file ended before them";
        return *filled;
    });
    if (failure) {
        return refuse_tiles_request(
            name, fmt::format("bytes {}-{} of {}: {}", first, last, size, *failure));
    }

    TilesResponse response{
        range ? 206 : 200,
        {{"Access-Control-Allow-Origin", "*"},
         {"Access-Control-Expose-Headers", "Content-Range, Content-Length, ETag"},
         {"Accept-Ranges", "bytes"},
         {"Content-Type", "application/octet-stream"}},
        std::move(body)};
    if (range) {
        response.headers.emplace_back(
            "Content-Range", fmt::format("bytes {}-{}/{}", first, first + count - 1, size));
    }
    return response;
}

TilesResponse serve_tiles_request(const TilesContext& context, const TilesRequest& request) {
    if (without_leading_slashes(request.path).starts_with("garmin/")) {
        return serve_garmin_tile(context.drawing_map, request);
    }
    return serve_maps_folder_file(context.local_folder / "Maps", request);
}

}  // namespace tarnwick::app
