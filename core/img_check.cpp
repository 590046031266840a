#include "core/img_check.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/map_file_names.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"
#include "roads/bytes.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t least_header_bytes = 144;
constexpr std::size_t fat_entry_bytes = 512;
constexpr std::size_t most_fat_entries_walked = 4096;

std::vector<std::uint8_t> unxored(std::span<const std::uint8_t> bytes, std::uint8_t xor_byte) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    if (xor_byte != 0) {
        for (auto& byte : out)
            byte ^= xor_byte;
    }
    return out;
}

bool bytes_read(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
    return offset + text.size() <= bytes.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string without_nul(std::string text) {
    std::erase(text, '\0');
    return text;
}

// Containers written by Windows programs, ours included, hold the description in Windows-1252;
// others write UTF-8. Text that is valid UTF-8 is read as such, anything else as Windows-1252
// when it can be, so that a name written here reads back as it was written.
std::string header_description(std::span<const std::uint8_t> first,
                               std::span<const std::uint8_t> second) {
    std::string joined;
    if (!utf8::find_fault(as_text(first)) && !utf8::find_fault(as_text(second))) {
        joined = std::string(as_text(first)) + std::string(as_text(second));
    } else {
        std::vector<std::uint8_t> raw(first.begin(), first.end());
        raw.insert(raw.end(), second.begin(), second.end());
        std::erase(raw, std::uint8_t{0});
        auto decoded = decode_windows_1252_bytes(raw);
        joined = decoded ? std::move(*decoded)
                         : utf8_lossy(as_text(first)) + utf8_lossy(as_text(second));
    }
    return std::string(trim_blank_characters(without_nul(std::move(joined))));
}

std::string error_text(const roads::MapError& error) {
    return error.text();
}

}  // namespace

std::string display_map_file_problem(const MapFileProblem& problem) {
    struct Display {
        std::string operator()(const MapFileProblem::NotImg&) const {
            return "A Garmin map is a file ending in .img.";
        }
        std::string operator()(const MapFileProblem::NotContainer&) const {
            return "This is not a Garmin map container (no DSKIMG/GARMIN header). The GPS could "
                   "stumble on it at start-up, so it was not sent.";
        }
        std::string operator()(const MapFileProblem::Locked& locked) const {
            return fmt::format(
                "{} is a locked map: Garmin encrypts its own maps (City Navigator, TopoActive, "
                "TOPO) and unlocks them for one unit. Install it with Garmin Express; a copy sent "
                "by any other app would not open on the GPS.",
                shown_name(locked.name));
        }
        std::string operator()(const MapFileProblem::PictureMap& picture) const {
            return fmt::format(
                "{} is a picture map (scanned sheets or photos, such as Hema's or BirdsEye), not "
                "a road map. A DriveSmart cannot show or route on those; it needs a vector map in "
                ".img or .gmapi form.",
                shown_name(picture.name));
        }
        std::string operator()(const MapFileProblem::Other& other) const { return other.error; }
    };
    return std::visit(Display{}, problem.value);
}

std::string map_display_name(const CheckedMapFile& file) {
    if (!file.description.empty()) return file.description;
    return std::string(drop_last_graphemes(file.name, 4));
}

MapCheckResult check_img_container(std::string_view name, std::span<const std::uint8_t> first_bytes,
                                   std::uint64_t size) {
    if (!unicode_lower_case(name).ends_with(".img"))
        return std::unexpected(MapFileProblem::NotImg{});
    if (first_bytes.size() < least_header_bytes) {
        return std::unexpected(MapFileProblem::NotContainer{});
    }
    const auto header = unxored(first_bytes, first_bytes[0]);
    if (!bytes_read(header, 0x10, "DSKIMG") || !bytes_read(header, 0x41, "GARMIN")) {
        // Picture-map formats of other programs that also end in .img.
        const std::uint32_t magic = roads::u32_unchecked(first_bytes.data());
        if (magic == 3 || magic == 4 || magic == 0x1423D5FF) {
            return std::unexpected(MapFileProblem::PictureMap{std::string(name)});
        }
        return std::unexpected(MapFileProblem::NotContainer{});
    }
    const auto span = std::span<const std::uint8_t>(header);
    return CheckedMapFile{std::string(name),
                          header_description(span.subspan(0x49, 20), span.subspan(0x65, 30)), size};
}

std::vector<std::uint16_t> collect_fat_block_numbers(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint16_t> blocks;
    for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
        const auto block = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
        if (block == 0xFFFF) break;
        blocks.push_back(block);
    }
    return blocks;
}

roads::MapResult<std::vector<std::uint8_t>> read_subfile_bytes_at(
    std::span<const std::uint16_t> blocks, std::uint64_t block_size, const roads::ImgFile& file,
    std::uint8_t xor_byte, std::uint64_t offset, std::size_t length) {
    assert(block_size > 0);
    std::vector<std::uint8_t> out;
    while (out.size() < length) {
        const std::uint64_t index = offset / block_size;
        const std::uint64_t within = offset % block_size;
        if (index >= blocks.size()) break;
        const std::uint64_t block = blocks[index];
        if (block > std::numeric_limits<std::uint64_t>::max() / block_size) break;
        const std::uint64_t wanted =
            std::min<std::uint64_t>(length - out.size(), block_size - within);
        const std::size_t before = out.size();
        out.resize(before + static_cast<std::size_t>(wanted));
        auto got = file.read_some(block * block_size + within,
                                  std::span(out).subspan(before, static_cast<std::size_t>(wanted)));
        if (!got) return std::unexpected(got.error());
        out.resize(before + *got);
        for (std::size_t i = before; i < out.size(); ++i)
            out[i] ^= xor_byte;
        if (*got < wanted) break;
        offset += *got;
    }
    return out;
}

bool img_container_is_locked(const roads::ImgFile& file,
                             std::span<const std::uint8_t> first_bytes) {
    if (first_bytes.size() < map_file_start_bytes) return false;
    const std::uint8_t xor_byte = first_bytes[0];
    const auto header = unxored(first_bytes, xor_byte);
    const unsigned exponent = static_cast<unsigned>(header[0x61]) + header[0x62];
    // No block size fits in 64 bits: nothing of the file table could be found.
    if (exponent >= 64) return false;
    const std::uint64_t block_size = std::uint64_t{1} << exponent;
    const std::uint64_t fat_start = std::uint64_t{header[0x40] == 0 ? 1u : header[0x40]} * 512;
    std::array<std::uint8_t, fat_entry_bytes> entry{};
    for (std::size_t i = 0; i < most_fat_entries_walked; ++i) {
        auto got = file.read_some(fat_start + i * fat_entry_bytes, entry);
        if (!got) {
            send_to_core_log_sink(fmt::format(
                "maps: could not read the file table to see whether the map is locked: {}; taken "
                "as not locked",
                error_text(got.error())));
            return false;
        }
        if (*got < fat_entry_bytes) return false;
        for (auto& byte : entry)
            byte ^= xor_byte;
        if (entry[0] != 1) return false;
        const std::string type = ascii_upper_case(as_text(std::span(entry).subspan(9, 3)));
        if (type != "TRE" && type != "GMP") continue;
        const auto blocks = collect_fat_block_numbers(std::span(entry).subspan(32));
        if (blocks.empty()) return false;
        const auto flags =
            roads::read_map_lock_and_format_flags([&](std::uint64_t offset, std::size_t count) {
                return read_subfile_bytes_at(blocks, block_size, file, xor_byte, offset, count);
            });
        if (!flags) {
            send_to_core_log_sink(fmt::format(
                "maps: could not read the first tile to see whether the map is locked: {}; taken "
                "as not locked",
                error_text(flags.error())));
            return false;
        }
        return flags->lock_state == 1;
    }
    return false;
}

roads::MapResult<std::vector<std::uint8_t>> read_file_start(const roads::ImgFile& file) {
    std::vector<std::uint8_t> bytes(map_file_start_bytes);
    auto got = file.read_some(0, bytes);
    if (!got) return std::unexpected(got.error());
    bytes.resize(*got);
    return bytes;
}

MapCheckResult check_map_file(const fs::path& path) {
    const std::string name = path_to_text(path);
    switch (classify_map_file_name(name)) {
        case MapFileNameKind::GpsOwn:
            return std::unexpected(MapFileProblem::Locked{name});
        case MapFileNameKind::OtherFormat:
            return std::unexpected(MapFileProblem::PictureMap{name});
        case MapFileNameKind::GarminMap:
        case MapFileNameKind::Other:
            break;
    }
    const auto file = roads::ImgFile::open(path);
    if (!file) return std::unexpected(MapFileProblem::Other{error_text(file.error())});
    const auto start = read_file_start(*file);
    if (!start) return std::unexpected(MapFileProblem::Other{error_text(start.error())});
    const std::uint64_t size = file->size().value_or(0);
    auto checked = check_img_container(name, *start, size);
    if (!checked) return checked;
    if (img_container_is_locked(*file, *start)) {
        return std::unexpected(MapFileProblem::Locked{map_display_name(*checked)});
    }
    return checked;
}

}  // namespace tarnwick::core
