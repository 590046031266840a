/*
 * Reads Garmin .img containers and loose map files. open_img_container undoes the file's XOR byte,
 * checks the header and gathers the directory entries into a map from upper-case NAME.TYPE keys to
 * a size and a block list. The subfile readers look up a key, turn its blocks into file positions
 * and undo the XOR on what they read. File contents come through ImgFile, whose positional reads
 * keep no shared position. The tile functions choose between a container and separate files, and
 * give bytes, a name or a description for either.
 */
#include "roads/img.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "roads/log.hpp"
#include "roads/unicode.hpp"

namespace tarnwick::roads {

namespace fs = std::filesystem;

namespace {

// Lets a file that is too short travel as a std::error_code, so that MapError::file can carry it
// with the path as it does the system's own errors.
class FileEndsEarlyCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "map file"; }
    std::string message(int) const override { return "the file ends early"; }
};

// The value is 1 because an error_code of 0 tests false, and MapError would not count it as a file
// error. The category is static because an error_code keeps only a pointer to it.
std::error_code file_ends_early() {
    static const FileEndsEarlyCategory category;
    return {1, category};
}

// Must run before another call can overwrite errno.
std::error_code last_system_error() {
    return {errno, std::system_category()};
}

// Changes only the bytes a to z, whatever the locale; the bytes of multi-byte UTF-8 characters are
// all 0x80 or above and pass through.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// White space as Unicode's White_Space property has it, in UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {" ",
                                                          "\t",
                                                          "\n",
                                                          "\v",
                                                          "\f",
                                                          "\r",
                                                          "\xC2\x85",
                                                          "\xC2\xA0",
                                                          "\xE1\x9A\x80",
                                                          "\xE2\x80\x80",
                                                          "\xE2\x80\x81",
                                                          "\xE2\x80\x82",
                                                          "\xE2\x80\x83",
                                                          "\xE2\x80\x84",
                                                          "\xE2\x80\x85",
                                                          "\xE2\x80\x86",
                                                          "\xE2\x80\x87",
                                                          "\xE2\x80\x88",
                                                          "\xE2\x80\x89",
                                                          "\xE2\x80\x8A",
                                                          "\xE2\x80\xA8",
                                                          "\xE2\x80\xA9",
                                                          "\xE2\x80\xAF",
                                                          "\xE2\x81\x9F",
                                                          "\xE3\x80\x80"};

// Repeats until a pass removes nothing, because taking off one kind of space can expose another
// that the pass has already tried. The result is a view into the argument and must not outlive it.
std::string_view trim_name_padding(std::string_view text) {
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (const auto space : kWhiteSpace) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

// Joins the parts as they stand, so callers that do not go through lookup_key must pass upper-case
// text, the form in which open_img_container enters its keys.
std::string directory_key(std::string_view name, std::string_view type) {
    return fmt::format("{}.{}", name, type);
}

std::string lookup_key(std::string_view name, std::string_view type) {
    return directory_key(ascii_upper(name), ascii_upper(type));
}

// The pointer leads into the container's directory and is good only while the container and its
// entry last.
const ImgSubfile* find_subfile(const ImgContainer& container, std::string_view name,
                               std::string_view type) {
    const auto found = container.directory.find(lookup_key(name, type));
    return found == container.directory.end() ? nullptr : &found->second;
}

MapError cut_short(const ImgContainer& container, std::string_view name, std::string_view type) {
    return MapError::message(
        fmt::format("{}: {}.{} is cut short", container.path.string(), name, type));
}

void unxor(std::span<std::uint8_t> bytes, std::uint8_t xor_byte) {
    if (xor_byte == 0) return;
    for (auto& byte : bytes)
        byte ^= xor_byte;
}

// Whether the blocks can hold `bytes` and the file is large enough to: sizes come from the file
// and are checked before anything is allocated for them.
bool subfile_fits(const ImgContainer& container, const ImgSubfile& subfile, std::uint64_t bytes,
                  std::uint64_t file_size) {
    if (bytes > file_size) return false;
    const std::uint64_t block_count = subfile.blocks.size();
    // Rounds up to whole blocks: 5000 bytes in blocks of 2048 need (5000 + 2047) / 2048 = 3.
    return block_count >= (bytes + container.block_size - 1) / container.block_size;
}

// The length is tested first, so bytes that end before the text would give false and not a read
// past the end.
bool bytes_equal(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

}  // namespace

// Closes the file when the last shared_ptr to it goes. Copying is deleted because two owners of
// one descriptor would close it twice.
struct ImgFile::Descriptor {
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

MapResult<ImgFile> ImgFile::open(const fs::path& path) {
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor from programs this process starts. An open that a signal
        // interrupts is tried again.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(MapError::file(path, last_system_error()));
    return ImgFile(path, std::make_shared<const Descriptor>(fd));
}

// Asks the open descriptor, not the path, so the size belongs to the file being read even if the
// path has come to name another.
MapResult<std::uint64_t> ImgFile::size() const {
    struct stat status {};
    if (::fstat(descriptor_->fd, &status) != 0) {
        return std::unexpected(MapError::file(path_, last_system_error()));
    }
    return static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
}

// Calls pread until the span is full, since one call may return less than asked. The end of the
// file is no error: the count returned is then below the span's size, and callers have to compare
// or trim.
MapResult<std::size_t> ImgFile::read_some(std::uint64_t offset,
                                          std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        // The largest file position is INT64_MAX, so a read beyond it ends like one past the end
        // of the file.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
        const ssize_t got = ::pread(descriptor_->fd, into.data() + done, into.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(MapError::file(path_, last_system_error()));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Turns the short count that read_some allows into an error, for callers that need the span
// filled.
MapResult<void> ImgFile::read_exactly(std::uint64_t offset, std::span<std::uint8_t> into) const {
    ROADS_TRY(got, read_some(offset, into));
    if (got != into.size()) return std::unexpected(MapError::file(path_, file_ends_early()));
    return {};
}

// Decodes and encodes one character at a time. The loop moves on by the length read_utf8 reports,
// so that length must be at least 1.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const detail::Utf8Step step = detail::read_utf8(bytes, i);
        detail::append_utf8(out, step.character);
        i += step.length;
    }
    return out;
}

// Returns a view into the argument: "a.b.img" gives "img", "a." gives an empty view, and ".img"
// gives nothing because its only dot comes first.
std::optional<std::string_view> file_name_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_upper(a) == ascii_upper(b);
}

std::string path_text(const fs::path& path) {
    return lossy_utf8(path.string());
}

// Trailing slashes go first, because filename() is empty for "/maps/north/" but "north" for
// "/maps/north". Paths with no name of their own, such as "." or "/", give an empty string.
std::string last_component_text(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const fs::path trimmed(text);
    const std::string name = trimmed.filename().string();
    if (name == "." || name == ".." || name == "/") return {};
    return lossy_utf8(name);
}

// The size is taken before the read, so the buffer is cut to what was read in case the file shrank
// in between.
MapResult<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
    ROADS_TRY(file, ImgFile::open(path));
    ROADS_TRY(size, file.size());
    std::vector<std::uint8_t> bytes(size);
    ROADS_TRY(got, file.read_some(0, bytes));
    bytes.resize(got);
    return bytes;
}

// The result keeps the path and not the open file; later reads open the container again or are
// handed an ImgFile.
MapResult<ImgContainer> open_img_container(const fs::path& path) {
    ROADS_TRY(file, ImgFile::open(path));
    std::array<std::uint8_t, 512> header{};
    ROADS_CHECK(file.read_exactly(0, header));
    // Saved before unxor runs, which turns header[0] itself into 0.
    const std::uint8_t xor_byte = header[0];
    unxor(header, xor_byte);
    if (!bytes_equal(header, 0x10, "DSKIMG")) {
        return std::unexpected(
            MapError::message(fmt::format("{}: not a Garmin .img map", path.string())));
    }
    // The two bytes add up to the exponent of the block size: 9 and 2 give 11, so 2048 bytes. The
    // limits keep blocks between 512 bytes and 16 MiB.
    const int exponent = header[0x61] + header[0x62];
    if (exponent < 9 || exponent > 24) {
        return std::unexpected(MapError::message(
            fmt::format("{}: a Garmin .img with a block size it cannot have", path.string())));
    }
    ROADS_TRY(file_size, file.size());

    ImgContainer container{path, std::uint64_t{1} << exponent, {}, xor_byte};
    std::array<std::uint8_t, 512> entry{};
    // header[0x40] counts in units of 512 bytes, so 2 starts the directory at 1024. The walk ends
    // at the first entry whose leading byte is not 1, or where a whole entry no longer fits in the
    // file.
    for (std::uint64_t position = std::uint64_t{header[0x40]} * 512; position + 512 <= file_size;
         position += 512) {
        ROADS_CHECK(file.read_exactly(position, entry));
        unxor(entry, xor_byte);
        if (entry[0] != 1) break;
        const std::string_view raw(reinterpret_cast<const char*>(entry.data()), entry.size());
        // The trimmed view points into the temporary from lossy_utf8, which lives to the end of
        // the statement; ascii_upper has copied the text by then.
        const std::string name = ascii_upper(trim_name_padding(lossy_utf8(raw.substr(1, 8))));
        const std::string type = ascii_upper(trim_name_padding(lossy_utf8(raw.substr(9, 3))));
        std::vector<std::uint64_t> blocks;
        // Block numbers fill the entry from 0x20 on, at most (512 - 32) / 2 = 240 of them; 0xFFFF
        // ends the list sooner.
        for (std::size_t at = 0x20; at + 2 <= entry.size(); at += 2) {
            const std::uint16_t block = u16_unchecked(entry.data() + at);
            if (block == 0xFFFF) break;
            blocks.push_back(block);
        }
        // A subfile with more blocks than one entry can list has several entries under one key.
        // The first gives the size, and each adds its blocks in the order met, which becomes their
        // order in the subfile.
        auto [slot, added] = container.directory.try_emplace(directory_key(name, type));
        if (added) slot->second.size = u32_unchecked(entry.data() + 0x0C);
        slot->second.blocks.insert(slot->second.blocks.end(), blocks.begin(), blocks.end());
    }
    return container;
}

// Reads just the 22 bytes that reach the end of the signature at 16. A file that cannot be opened
// is logged; one that is too short gives false without a log line.
bool is_img_container_file(const fs::path& path) {
    auto file = ImgFile::open(path);
    if (!file) {
        write_maps_log(true, fmt::format("maps: could not open {}: {}", path.string(),
                                         file.error().error().message()));
        return false;
    }
    std::array<std::uint8_t, 22> start{};
    if (!file->read_exactly(0, start)) return false;
    unxor(start, start[0]);
    return bytes_equal(start, 16, "DSKIMG");
}

// A subfile the directory lacks gives an empty optional, so callers can tell it from one that is
// listed but cannot be read, which is an error. Each call opens the container anew.
MapResult<std::optional<std::vector<std::uint8_t>>> read_img_subfile(const ImgContainer& container,
                                                                     std::string_view name,
                                                                     std::string_view type) {
    const ImgSubfile* subfile = find_subfile(container, name, type);
    if (!subfile) return std::nullopt;
    ROADS_TRY(file, ImgFile::open(container.path));
    ROADS_TRY(file_size, file.size());
    if (!subfile_fits(container, *subfile, subfile->size, file_size)) {
        return std::unexpected(cut_short(container, name, type));
    }
    std::vector<std::uint8_t> bytes(subfile->size);
    std::uint64_t done = 0;
    const auto& blocks = subfile->blocks;
    for (std::size_t i = 0; i < blocks.size() && done < bytes.size();) {
        // Blocks that follow one another in the file are read with one call.
        std::uint64_t count = std::min(container.block_size, bytes.size() - done);
        // With blocks 5, 6, 7 and 20 of 2048 bytes and a size of 7000, the first run reads 6144
        // bytes at 10240, and the next round reads the last 856 at 40960.
        std::size_t next = i + 1;
        while (next < blocks.size() && blocks[next] == blocks[next - 1] + 1 &&
               done + count < bytes.size()) {
            count += std::min(container.block_size, bytes.size() - done - count);
            ++next;
        }
        const std::span<std::uint8_t> into(bytes.data() + done, count);
        ROADS_CHECK(file.read_exactly(blocks[i] * container.block_size, into));
        unxor(into, container.xor_byte);
        done += count;
        i = next;
    }
    if (done < bytes.size()) return std::unexpected(cut_short(container, name, type));
    return bytes;
}

// Reads part of a subfile through a file the caller holds open. The range is cut at the subfile's
// end, and one that starts there or later gives no bytes. Here a missing subfile is an error.
MapResult<std::vector<std::uint8_t>> read_img_subfile_range(
    const ImgContainer& container, const ImgFile& file, std::string_view name,
    std::string_view type, std::uint64_t offset, std::uint64_t length) {
    const ImgSubfile* subfile = find_subfile(container, name, type);
    if (!subfile) {
        return std::unexpected(MapError::message(
            fmt::format("{}: no {}.{} in it", container.path.string(), name, type)));
    }
    // offset + length could wrap to a small number, so a range too long for 64 bits is taken to
    // run to the subfile's end.
    const std::uint64_t end =
        length > UINT64_MAX - offset ? subfile->size : std::min(subfile->size, offset + length);
    std::vector<std::uint8_t> bytes;
    if (offset >= end) return bytes;
    ROADS_TRY(file_size, file.size());
    // Only the blocks up to the range's end must be listed, not those for the whole subfile.
    const std::uint64_t blocks_needed = (end + container.block_size - 1) / container.block_size;
    if (blocks_needed > subfile->blocks.size() || end - offset > file_size) {
        return std::unexpected(cut_short(container, name, type));
    }
    bytes.resize(end - offset);
    std::uint64_t done = 0;
    while (offset < end) {
        const std::uint64_t index = offset / container.block_size;
        if (index >= subfile->blocks.size())
            return std::unexpected(cut_short(container, name, type));
        // Only the first piece can start inside a block. With blocks of 2048, 1500 bytes from
        // offset 3000 are 1096 bytes from 952 into list index 1, then 404 from the start of index
        // 2.
        const std::uint64_t within = offset % container.block_size;
        const std::uint64_t count = std::min(end - offset, container.block_size - within);
        const std::span<std::uint8_t> into(bytes.data() + done, count);
        const std::uint64_t at = subfile->blocks[index] * container.block_size + within;
        ROADS_CHECK(file.read_exactly(at, into));
        unxor(into, container.xor_byte);
        done += count;
        offset += count;
    }
    return bytes;
}

// Takes the name as given, without upper-casing, so it must be spelled as in the directory's keys.
bool img_has_tile_rgn(const ImgContainer& container, std::string_view tile_name) {
    return container.directory.contains(directory_key(tile_name, "RGN"));
}

bool img_tile_has_routing_subfiles(const ImgContainer& container, std::string_view tile_name) {
    return std::ranges::all_of(
        std::array<std::string_view, 3>{"NOD", "NET", "RGN"}, [&](std::string_view type) {
            return container.directory.contains(directory_key(tile_name, type));
        });
}

// The type's case does not matter for either kind of source. Separate files offer TRE, RGN and
// perhaps LBL; another type, or an absent LBL, gives an empty optional, while a named file that
// cannot be read is an error.
MapResult<std::optional<std::vector<std::uint8_t>>> read_tile_source_subfile(
    const TileSource& source, std::string_view type) {
    if (const auto* inside = std::get_if<ContainerTileSource>(&source)) {
        return read_img_subfile(*inside->container, inside->tile_name, type);
    }
    const auto& files = std::get<TileFilesSource>(source);
    const fs::path* path = nullptr;
    if (equals_ignoring_ascii_case(type, "TRE")) {
        path = &files.tre;
    } else if (equals_ignoring_ascii_case(type, "RGN")) {
        path = &files.rgn;
    } else if (equals_ignoring_ascii_case(type, "LBL") && files.lbl) {
        path = &*files.lbl;
    }
    if (!path) return std::nullopt;
    ROADS_TRY(bytes, read_whole_file(*path));
    return bytes;
}

// Separate files go by the name of their TRE file; the fallback serves when that path yields no
// name.
std::string describe_tile_source(const TileSource& source, std::string_view fallback_name) {
    if (const auto* inside = std::get_if<ContainerTileSource>(&source)) {
        return fmt::format("{} ({})", inside->container->path.string(), inside->tile_name);
    }
    std::string name = last_component_text(std::get<TileFilesSource>(source).tre);
    return name.empty() ? std::string(fallback_name) : name;
}

MapResult<std::vector<std::uint8_t>> read_tile_source_rgn_range(const TileSource& source,
                                                                std::uint64_t offset,
                                                                std::uint64_t length) {
    if (const auto* inside = std::get_if<ContainerTileSource>(&source)) {
        // Held until the read is done, so calls that share this file take turns.
        const std::lock_guard lock(inside->file->mutex);
        return read_img_subfile_range(*inside->container, inside->file->file, inside->tile_name,
                                      "RGN", offset, length);
    }
    const auto& files = std::get<TileFilesSource>(source);
    ROADS_TRY(file, ImgFile::open(files.rgn));
    ROADS_TRY(size, file.size());
    // The subtraction runs only when offset is below size, as it would wrap otherwise.
    std::vector<std::uint8_t> bytes(offset >= size ? 0 : std::min(length, size - offset));
    ROADS_TRY(got, file.read_some(offset, bytes));
    bytes.resize(got);
    return bytes;
}

// The returned function keeps the span, not the bytes, so the caller must keep them alive while it
// is in use. It gives fewer bytes than asked near the end, and none past it.
ReadAt read_at_bytes(std::span<const std::uint8_t> bytes) {
    return
        [bytes](std::uint64_t offset, std::size_t count) -> MapResult<std::vector<std::uint8_t>> {
            if (offset >= bytes.size()) return std::vector<std::uint8_t>{};
            const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            const std::size_t n = std::min<std::uint64_t>(count, bytes.size() - offset);
            return std::vector<std::uint8_t>(start, start + static_cast<std::ptrdiff_t>(n));
        };
}

// The first value is 2 when the start is not a GARMIN header of at least 16 bytes, 1 when byte 13
// marks a lock, and 0 otherwise. The second tells whether the header is a GMP one.
MapResult<SubfileLockAndFormat> read_map_lock_and_format_flags(const ReadAt& read_at) {
    ROADS_TRY(header, read_at(0, 64));
    const std::vector<std::uint8_t>& first = header;
    if (first.size() < 16 || !bytes_equal(first, 2, "GARMIN "))
        return SubfileLockAndFormat{2, false};
    const bool nt = bytes_equal(first, 9, "GMP");
    if (first[13] != 0) return SubfileLockAndFormat{1, nt};
    if (!nt) return SubfileLockAndFormat{0, false};
    // The offset at 0x19 takes bytes 25 to 28, so both the stated header length and the bytes read
    // must reach 29. Without it, or when it is zero, there is no inner header to ask.
    const std::uint16_t header_length = u16_unchecked(first.data());
    if (header_length < 29 || first.size() < 29 || u32_unchecked(first.data() + 0x19) == 0) {
        return SubfileLockAndFormat{0, true};
    }
    // A GMP header with byte 13 clear can still lead to a TRE header that is locked. An inner
    // header that is short or does not match counts as not locked, but a failed read is returned
    // as an error.
    ROADS_TRY(tre, read_at(u32_unchecked(first.data() + 0x19), 16));
    const bool locked = tre.size() == 16 && bytes_equal(tre, 2, "GARMIN TRE") && tre[13] != 0;
    return SubfileLockAndFormat{static_cast<std::uint8_t>(locked ? 1 : 0), true};
}

// The lambda may hold the file by reference because the reader is used only during this call.
MapResult<SubfileLockAndFormat> test_map_file_lock_and_format(const fs::path& path) {
    ROADS_TRY(file, ImgFile::open(path));
    return read_map_lock_and_format_flags(
        [&file](std::uint64_t offset, std::size_t count) -> MapResult<std::vector<std::uint8_t>> {
            std::vector<std::uint8_t> bytes(count);
            ROADS_TRY(got, file.read_some(offset, bytes));
            bytes.resize(got);
            return bytes;
        });
}

// Unlike read_img_subfile, reports a missing subfile as an error, whether the tile is in a
// container or a folder.
MapResult<std::vector<std::uint8_t>> read_tile_subfile(const RoutingTileSource& tile,
                                                       std::string_view type) {
    if (const auto* inside = std::get_if<ContainerRoutingTile>(&tile)) {
        ROADS_TRY(bytes, read_img_subfile(*inside->container, inside->tile_name, type));
        if (!bytes) {
            return std::unexpected(MapError::message(fmt::format(
                "{}: no {}.{} in it", inside->container->path.string(), inside->tile_name, type)));
        }
        return std::move(*bytes);
    }
    ROADS_TRY(path, find_tile_subfile_in_folder(std::get<FolderRoutingTile>(tile).folder, type));
    return read_whole_file(path);
}

// Takes the first match in the order the system lists the folder, so with two files of one type
// the choice is not fixed.
MapResult<fs::path> find_tile_subfile_in_folder(const fs::path& folder, std::string_view type) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::unexpected(MapError::file(folder, error));
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const std::string name = entries->path().filename().string();
        const auto extension = file_name_extension(name);
        // Passes over an extension that lossy_utf8 would change, since it is not valid UTF-8.
        if (!extension || lossy_utf8(*extension) != *extension) continue;
        if (equals_ignoring_ascii_case(*extension, type)) return entries->path();
    }
    return std::unexpected(
        MapError::message(fmt::format("{}: no .{} file", folder.string(), type)));
}

std::string tile_name(const RoutingTileSource& tile) {
    if (const auto* inside = std::get_if<ContainerRoutingTile>(&tile)) return inside->tile_name;
    return last_component_text(std::get<FolderRoutingTile>(tile).folder);
}

// Gives the folder's full path where tile_name gives its last part, so tiles of one name in
// different folders can be told apart.
std::string describe_tile(const RoutingTileSource& tile) {
    if (const auto* inside = std::get_if<ContainerRoutingTile>(&tile)) {
        return fmt::format("{} ({})", inside->container->path.string(), inside->tile_name);
    }
    return lossy_utf8(std::get<FolderRoutingTile>(tile).folder.string());
}

}  // namespace tarnwick::roads
