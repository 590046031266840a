/*
 * Turns a path handed to the program into a checked map. A file without a zip ending goes straight
 * to the check; for a zip, the entry names are listed and filtered, one map is chosen and streamed
 * into a new scratch folder, and the result is checked there. Until the folder exists, an error
 * can simply be returned. Afterwards a failure has to remove it, and on success the StagedMap
 * carries its path to the caller.
 */
#include "core/map_zip.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/map_file_names.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"
#include "roads/img.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// 4294967296 bytes. Both tests against it refuse a file of exactly this size.
constexpr std::uint64_t garmin_map_limit = std::uint64_t{1} << 32;
// The entry streams through this; memory stays flat whatever the entry's size.
constexpr std::size_t copy_buffer_bytes = std::size_t{1} << 20;

std::string too_big_text(std::string_view entry_file_name, std::string_view zip_name) {
    return fmt::format("{} inside {} is bigger than any Garmin map file (4 GB).", entry_file_name,
                       zip_name);
}

// Splits at both separators, keeping empty pieces.
std::vector<std::string_view> name_pieces(std::string_view name) {
    // There is at least one piece, even for an empty name, so callers may take back().
    // "maps/Roads.img" gives "maps" and "Roads.img"; "maps/" gives "maps" and an empty piece,
    // which marks a folder.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find_first_of("/\\", start);
        pieces.push_back(name.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

bool climbs_out(std::string_view name) {
    // Looks at whole pieces, so "Roads..img" passes while "maps/../Roads.img" does not.
    // Backslashes separate too, and blanks around the dots do not hide them.
    for (const auto piece : name_pieces(name)) {
        if (trim_white_space(piece) == "..") return true;
    }
    return false;
}

std::string entry_file_name_or_empty(std::string_view name) {
    return archive_entry_file_name(name).value_or(std::string());
}

// The first fitting entry in archive order wins, and later maps in the same zip are ignored. The
// ending alone is not enough: the classification must also call it a Garmin map.
std::optional<ZipEntryName> choose_map_entry(const std::vector<ZipEntryName>& names) {
    // Judged on the file name, trimmed, so that "Roads.Img " counts as the map it is.
    for (const auto& entry : names) {
        const std::string file_name = entry_file_name_or_empty(entry.name);
        if (unicode_lower_case(file_name).ends_with(".img") &&
            classify_map_file_name(file_name) == MapFileNameKind::GarminMap)
            return entry;
    }
    return std::nullopt;
}

std::string no_map_text(const std::vector<ZipEntryName>& names, std::string_view zip_name) {
    // The kinds are the outer loop, so an entry in another format decides the message even when a
    // locked one stands before it in the zip.
    for (const auto kind : {MapFileNameKind::OtherFormat, MapFileNameKind::GpsOwn}) {
        for (const auto& entry : names) {
            const std::string file_name = entry_file_name_or_empty(entry.name);
            if (classify_map_file_name(file_name) != kind) continue;
            if (kind == MapFileNameKind::OtherFormat)
                return display_map_file_problem(MapFileProblem::PictureMap{file_name});
            return display_map_file_problem(MapFileProblem::Locked{file_name});
        }
    }
    return fmt::format("There is no .img map file inside {}.", zip_name);
}

// A folder is passed only when it was made here, so a failed check removes that one and leaves the
// user's own file alone.
StagedMapOutcome check_staged(const fs::path& file, std::optional<fs::path> scratch) {
    auto checked = check_map_file(file);
    if (!checked) {
        if (scratch) remove_map_scratch_folder(*scratch);
        return std::unexpected(display_map_file_problem(checked.error()));
    }
    return StagedMap{file, std::move(*checked), std::move(scratch), 0};
}

}  // namespace

// "maps/Roads.img" gives "Roads.img"; "maps/" and "../Roads.img" give none. Folders inside the
// archive are dropped, so the result is a single component.
std::optional<std::string> archive_entry_file_name(std::string_view entry_name) {
    if (climbs_out(entry_name)) return std::nullopt;
    const std::string_view last = trim_white_space(name_pieces(entry_name).back());
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return std::string(last);
}

// The index stored is the entry's number in the archive, not its place in this list. It must
// survive the filtering, because the entry is opened by it later.
std::vector<ZipEntryName> list_zip_entry_names(const ZipArchive& archive,
                                               std::string_view zip_name) {
    std::vector<ZipEntryName> names;
    const std::uint64_t count = archive.entry_count();
    for (std::uint64_t index = 0; index < count; ++index) {
        const auto raw = archive.raw_name(index);
        if (!raw) {
            send_to_core_log_sink(
                fmt::format("map: an entry in {} has a name that cannot be read: {}; left out",
                            zip_name, raw.error()));
            continue;
        }
        // Tested on the raw bytes, before decoding, and as a prefix of the whole name.
        if (raw->starts_with("__MACOSX")) continue;
        names.push_back({index, decode_zip_entry_name(*raw)});
    }
    return names;
}

std::vector<ZipEntryName> keep_named_zip_entries(std::vector<ZipEntryName> names,
                                                 std::string_view zip_name) {
    std::vector<ZipEntryName> kept;
    for (auto& entry : names) {
        // The entry is moved only in this branch, so its name is still there for the log in the
        // other one. Folders fall through both without a message.
        if (archive_entry_file_name(entry.name)) {
            kept.push_back(std::move(entry));
        } else if (climbs_out(entry.name)) {
            send_info_to_core_log_sink(
                fmt::format("map: {} has an entry {} that climbs out of the zip; left out",
                            zip_name, entry.name));
        }
    }
    return kept;
}

namespace detail {

// The limit is the first size refused. With a limit of 10, an entry of 9 bytes is written and
// closed, while one of 10 is read to the tenth byte and then refused. On an error the partial file
// stays in the folder.
std::expected<fs::path, std::string> write_zip_entry_within(
    const fs::path& folder, const ZipEntryRead& entry, std::string_view entry_name,
    std::string_view zip_name, MapFileWriter& writer, std::uint64_t limit) {
    const std::string file_name = entry_file_name_or_empty(entry_name);
    const fs::path path = folder / safe_map_file_name(file_name);
    if (auto created = writer.create(path); !created) return std::unexpected(created.error());
    std::vector<std::uint8_t> buffer(copy_buffer_bytes);
    std::uint64_t copied = 0;
    while (copied < limit) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
        const auto got = entry(std::span(buffer).first(wanted));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        if (auto written = writer.write(std::span(buffer).first(*got)); !written)
            return std::unexpected(written.error());
        copied += *got;
    }
    if (copied >= limit) return std::unexpected(too_big_text(file_name, zip_name));
    // Closed here rather than left to the destructor, because an error that shows only at closing
    // must stop the path from being returned.
    if (auto closed = writer.close(); !closed) return std::unexpected(closed.error());
    return path;
}

}  // namespace detail

std::expected<fs::path, std::string> write_zip_entry_to_folder(const fs::path& folder,
                                                               const ZipEntryRead& entry,
                                                               std::string_view entry_name,
                                                               std::string_view zip_name,
                                                               MapFileWriter& writer) {
    return detail::write_zip_entry_within(folder, entry, entry_name, zip_name, writer,
                                          garmin_map_limit);
}

StagedMapOutcome unpack_map_zip(std::string_view, const fs::path& path,
                                const MapScratchPlace& place) {
    // The ending decides, in either case, not the content: a zip under another ending is checked
    // as if it were the map itself.
    if (!roads::equals_ignoring_ascii_case(file_extension_of(path_to_text(path)), "zip"))
        return check_staged(path, std::nullopt);

    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    const auto archive = ZipArchive::open(fd);
    if (!archive) return std::unexpected(archive.error());

    const std::string zip_name = roads::last_component_text(path);
    const auto names = keep_named_zip_entries(list_zip_entry_names(*archive, zip_name), zip_name);
    const auto chosen = choose_map_entry(names);
    if (!chosen) return std::unexpected(no_map_text(names, zip_name));

    auto reader = archive->open_entry(chosen->index);
    if (!reader) return std::unexpected(reader.error());
    const auto facts = archive->entry_facts(chosen->index);
    if (!facts) return std::unexpected(facts.error());
    // The declared size is tested before the folder is made, so a map that is too big leaves
    // nothing to clear away.
    if (facts->size >= garmin_map_limit)
        return std::unexpected(too_big_text(entry_file_name_or_empty(chosen->name), zip_name));

    const auto scratch = make_map_scratch_folder(place);
    if (!scratch) return std::unexpected(scratch.error());
    // The reader goes on for as long as the compressed data does; data past the declared size
    // makes the archive inconsistent, and is refused before it can fill the disk.
    std::uint64_t read_so_far = 0;
    const auto read_within_declared =
        [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
        const auto got = reader->read(into);
        // The count grows only after a successful read. With 100 bytes declared and two reads of
        // 60, the second brings it to 120 and is refused before those bytes reach the writer.
        if (got && (read_so_far += *got) > facts->size)
            return std::unexpected(
                "invalid Zip archive: the entry holds more data than it declares");
        return got;
    };
    const auto writer = place.make_writer();
    // The reading function refers to locals of this call, so it must not be kept beyond it.
    const auto written =
        write_zip_entry_to_folder(*scratch, read_within_declared, chosen->name, zip_name, *writer);
    if (!written) {
        // The writer may still have the file open here; POSIX lets an open file be unlinked, and
        // the descriptor goes with the writer.
        remove_map_scratch_folder(*scratch);
        return std::unexpected(written.error());
    }
    // Hands the folder over: check_staged either puts it in the result or removes it.
    return check_staged(*written, *scratch);
}

}  // namespace tarnwick::core
