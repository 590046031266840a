/*
 * Packs a map bundle into a single IMG file and checks the result. The bundle becomes a list of
 * subfiles, whose sizes decide the block size; each subfile then gets a run of consecutive blocks,
 * and the header and file table are built from those numbers before anything is written. The data
 * follows in list order, each subfile padded to a whole block, so the order of the list, the block
 * numbers and the writing must agree. Sizes are taken once, at listing, and copying fails if a
 * source no longer has that size. Failures after the scratch folder is made go through one path
 * that removes it.
 */
#include "core/img_build.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/map_file_names.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

constexpr unsigned least_exponent = 13;
constexpr unsigned most_exponent = 20;
// A 512-byte table entry has 32 bytes of fields and then 16-bit block numbers: (512 - 32) / 2 =
// 240.
constexpr std::uint64_t blocks_per_fat_entry = 240;
// The header area is described by one table entry, so it can't have more blocks than an entry
// lists.
constexpr std::uint64_t most_header_blocks = 240;
// Exclusive. The block count is stored in 16 bits, and 0xFFFF fills the unused slots of a table
// entry, so no real block may have that number.
constexpr std::uint64_t block_number_limit = 65535;
constexpr std::uint64_t fat_offset = 0x1000;
constexpr std::uint64_t header_fat_bytes = 4096;
// Exclusive. Below 4 GiB a subfile's size fits its 32-bit field in the table, and size >> 22 fits
// the ten cylinder bits in the header.
constexpr std::uint64_t file_size_limit = std::uint64_t{1} << 32;
constexpr std::size_t copy_piece_bytes = std::size_t{4} << 20;
constexpr std::string_view packing_title = "Packing the map";

// Rounds up without adding to size first, so it can't overflow: 8192 bytes in 8192-byte blocks
// give 1, 8193 give 2, and 0 gives 0.
std::uint64_t blocks_for(std::uint64_t size, std::uint64_t block_size) {
    return size / block_size + (size % block_size != 0);
}

// An empty subfile still needs one entry to be listed at all, hence the least of 1; 240 blocks
// take one entry, 241 take two. The planning and the building of the table both count with this,
// so the space reserved matches the entries written.
std::uint64_t fat_entries_for(std::uint64_t blocks) {
    return std::max<std::uint64_t>(1, blocks_for(blocks, blocks_per_fat_entry));
}

// Low byte first, and bits above the sixteenth are dropped. The caller must leave room for both
// bytes, as nothing checks the offset.
void put_u16(std::span<std::uint8_t> out, std::size_t at, std::uint64_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first: 0x12345678 is stored as 78 56 34 12.
void put_u32(std::span<std::uint8_t> out, std::size_t at, std::uint64_t value) {
    put_u16(out, at, value);
    put_u16(out, at + 2, value >> 16);
}

void put_bytes(std::span<std::uint8_t> out, std::size_t at, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

void append_u16(std::vector<std::uint8_t>& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_u32(std::vector<std::uint8_t>& out, std::uint64_t value) {
    append_u16(out, value);
    append_u16(out, value >> 16);
}

// A record's body length is 16 bits. The longest body, a map record, holds 16 bytes of numbers and
// three texts with their zero bytes, so each text keeps at most this many bytes.
constexpr std::size_t most_mps_text_bytes = (0xFFFF - 16 - 3) / 3;

// A text of the MPS subfile: Windows-1252 and a zero byte; empty when it cannot be written so.
// One byte a character, so a cut never splits one.
void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
    // With the limit of 21838 bytes, three full texts and their zero bytes take 65517 bytes; the
    // 16 bytes of numbers make 65533, still within a 16-bit length.
    const auto encoded = encode_windows_1252_composed(text);
    const auto kept = static_cast<std::ptrdiff_t>(std::min(encoded.size(), most_mps_text_bytes));
    out.insert(out.end(), encoded.begin(), encoded.begin() + kept);
    out.push_back(0);
}

// Writes the type byte, the body's length in 16 bits, then the body. The length leaves out these
// three leading bytes: a body of 6 bytes makes a record of 9.
void append_record(std::vector<std::uint8_t>& out, char type,
                   const std::vector<std::uint8_t>& body) {
    // A longer body would have its length cut to 16 bits, and a reader would look for the next
    // record in the wrong place.
    assert(body.size() <= 0xFFFF);
    out.push_back(static_cast<std::uint8_t>(type));
    append_u16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// The C library counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become year
// 2000, month 1. A time it can't convert gives the default, the start of 1970.
UtcDateTime utc_date_time(std::int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr) return {};
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

// The order made here is the order of the data in the container. Each size is recorded now, and
// the block layout and the copying later rest on it.
std::vector<ImgSubfile> list_subfiles(const MapBundleInfo& bundle) {
    std::vector<ImgSubfile> subfiles;
    const auto add_file = [&](std::string_view name, std::string_view type, const fs::path& path) {
        subfiles.push_back(
            {pad_fat_text(name, 8), pad_fat_text(type, 3), path, file_size_or_zero(path)});
    };
    for (const auto& tile : bundle.tiles) {
        for (const auto& file : tile.files)
            add_file(tile.number_text,
                     ascii_upper_case(file_extension_of(file.filename().string())), file);
    }
    auto mps = build_mps_subfile(bundle);
    // Taken before the bytes are moved into the subfile, since the vector can't be relied on to
    // keep its size after the move.
    const std::uint64_t mps_size = mps.size();
    subfiles.push_back({"MAPSOURC", "MPS", std::move(mps), mps_size});
    // The index files are named by the family number, filled with zeros to eight digits: 1234
    // gives 00001234.
    const std::string family = fmt::format("{:08}", bundle.family_id);
    if (bundle.mdr) add_file(family, "MDR", *bundle.mdr);
    if (bundle.srt) add_file(family, "SRT", *bundle.srt);
    if (bundle.typ)
        add_file(ascii_upper_case(file_stem_of(bundle.typ->filename().string())), "TYP",
                 *bundle.typ);
    return subfiles;
}

// Needs first_block and block_count already set in each subfile. The area is whole blocks long,
// and what the header and table leave free stays zero, so the first subfile starts exactly at
// block header_blocks.
std::vector<std::uint8_t> build_header_area(const MapBundleInfo& bundle, const ImgBlockPlan& plan,
                                            const std::vector<ImgSubfile>& subfiles,
                                            const UtcDateTime& time) {
    std::vector<std::uint8_t> area(plan.header_blocks * plan.block_size, 0);
    const auto header = write_img_header(bundle, plan.exponent, plan.total_blocks, time);
    std::copy(header.begin(), header.end(), area.begin());
    std::vector<std::uint64_t> header_blocks(plan.header_blocks);
    for (std::uint64_t i = 0; i < plan.header_blocks; ++i)
        header_blocks[i] = i;
    std::size_t at = fat_offset;
    const auto put_entry = [&](const ImgSector& entry) {
        // Holds as long as the plan was made from the same subfile sizes, because it reserved room
        // for as many entries as are put here.
        assert(at + entry.size() <= area.size());
        std::copy(entry.begin(), entry.end(), area.begin() + static_cast<std::ptrdiff_t>(at));
        at += entry.size();
    };
    // The first entry stands for the header area itself: a blank name, flag 3, and blocks counted
    // from 0.
    put_entry(build_fat_entry("        ", "   ", plan.header_blocks * plan.block_size, 3, 0,
                              header_blocks));

    // Only the table is sorted, through pointers; the subfiles keep their own order, which is the
    // one their blocks were given out in. Sorting by name and then type also puts the parts of one
    // tile side by side.
    std::vector<const ImgSubfile*> ordered;
    for (const auto& subfile : subfiles)
        ordered.push_back(&subfile);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return std::tie(a->fat_name, a->fat_type) < std::tie(b->fat_name, b->fat_type);
    });
    for (const ImgSubfile* subfile : ordered) {
        std::vector<std::uint64_t> blocks(subfile->block_count);
        for (std::uint64_t i = 0; i < subfile->block_count; ++i)
            blocks[i] = subfile->first_block + i;
        // A subfile of 500 blocks gets three entries, with 240, 240 and 20 block numbers. An empty
        // one gets a single entry with none.
        const std::uint64_t parts = fat_entries_for(subfile->block_count);
        for (std::uint64_t part = 0; part < parts; ++part) {
            const auto first = std::min<std::uint64_t>(part * blocks_per_fat_entry, blocks.size());
            const auto count = std::min<std::uint64_t>(blocks_per_fat_entry, blocks.size() - first);
            put_entry(build_fat_entry(subfile->fat_name, subfile->fat_type, subfile->size, 0, part,
                                      std::span(blocks).subspan(first, count)));
        }
    }
    return area;
}

// Copies exactly the size recorded when the blocks were laid out: a file that grew or shrank
// since would put the following subfiles off their blocks.
class SubfileCopier {
  public:
    // A total of 0 is raised to 1 because report() divides by it.
    SubfileCopier(MapFileWriter& writer, ProgressReporter& progress, std::uint64_t total)
        : writer_(writer), progress_(progress), total_(total == 0 ? 1 : total) {}

    std::expected<void, std::string> copy(const fs::path& path, std::uint64_t size) {
        int fd = -1;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return std::unexpected(
                fmt::format("{}: {}", path.string(), platform::errno_text(errno)));
        // The copying has many early returns; with all of them inside copy_open, the descriptor is
        // closed in one place whatever the outcome.
        auto copied = copy_open(fd, path, size);
        ::close(fd);
        return copied;
    }

    // The total also counts the MPS bytes, which don't pass through copy(), so the percentage
    // stays below 100 until this call. It comes after the writer is closed, so a full bar means
    // the file is written.
    void finish() {
        if (last_percent_ != 100) {
            last_percent_ = 100;
            progress_.report(packing_title, 1.0);
        }
    }

  private:
    // In the kernel while the writer can; a piece it cannot copy so is read and written, which
    // also tells a source that ended early.
    std::expected<void, std::string> copy_open(int fd, const fs::path& path, std::uint64_t size) {
        const auto changed = [&] {
            return std::unexpected(fmt::format(
                "{} changed while the map was being packed; nothing was packed", path.string()));
        };
        std::uint64_t remaining = size;
        bool in_kernel = true;
        while (remaining > 0) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, copy_piece_bytes));
            std::uint64_t got = 0;
            if (in_kernel) {
                // The reads below go on from the descriptor's own position, so copy_from has to
                // move it past the bytes it copied.
                const auto copied = writer_.copy_from(fd, wanted);
                if (!copied) return std::unexpected(copied.error());
                got = *copied;
                // A count of 0 may mean that the kernel can't copy here or that the source has
                // ended. Either way the same piece is read below, which tells the two apart, and
                // the rest of this file is read too.
                in_kernel = got > 0;
            }
            if (!in_kernel) {
                if (buffer_.empty()) buffer_.resize(copy_piece_bytes);
                const auto read = read_up_to(fd, buffer_, wanted);
                if (!read)
                    return std::unexpected(fmt::format("{}: {}", path.string(), read.error()));
                // read_up_to stops short only at the end of the file, so the source is now smaller
                // than its recorded size.
                if (*read < wanted) return changed();
                if (auto written = writer_.write(std::span(buffer_).first(*read)); !written)
                    return std::unexpected(written.error());
                got = *read;
            }
            remaining -= got;
            done_ += got;
            report();
        }
        // All recorded bytes are copied; one more readable byte means the source has grown. This
        // runs for a recorded size of 0 too, where the loop above does nothing.
        std::array<std::uint8_t, 1> beyond_buffer{};
        const auto beyond = read_up_to(fd, beyond_buffer, 1);
        if (!beyond) return std::unexpected(fmt::format("{}: {}", path.string(), beyond.error()));
        if (*beyond != 0) return changed();
        return {};
    }

    // Reports only when the whole percentage changes. With 4 MiB pieces of a 1 GiB total, the
    // first two pieces both give 0 and the third gives 1, so the second isn't reported.
    void report() {
        const auto percent = static_cast<int>(std::min<std::uint64_t>(done_ * 100 / total_, 100));
        if (percent == last_percent_) return;
        last_percent_ = percent;
        progress_.report(packing_title, percent / 100.0);
    }

    MapFileWriter& writer_;
    ProgressReporter& progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    // Starts outside the range of percentages, so that 0 percent is reported as well.
    int last_percent_ = -1;
    // Made only when a piece has to pass through this process.
    std::vector<std::uint8_t> buffer_;
};

// Padding can be nearly 1 MiB with the largest blocks, so it's written in pieces of at most 64 KiB
// from one shared buffer.
std::expected<void, std::string> write_zeros(MapFileWriter& writer, std::uint64_t count) {
    static const std::vector<std::uint8_t> zeros(std::size_t{64} << 10, 0);
    while (count > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        if (auto written = writer.write(std::span(zeros).first(piece)); !written) return written;
        count -= piece;
    }
    return {};
}

// Writes the subfiles in list order with no seeking, so each lands on its first_block only if
// everything before it fills whole blocks.
std::expected<void, MapBundleError> write_container(MapFileWriter& writer,
                                                    const std::vector<std::uint8_t>& header_area,
                                                    const std::vector<ImgSubfile>& subfiles,
                                                    std::uint64_t block_size,
                                                    ProgressReporter& progress) {
    const auto io = [](std::string text) {
        return std::unexpected(MapBundleError::Io{std::move(text)});
    };
    if (auto written = writer.write(header_area); !written) return io(written.error());
    std::uint64_t total = 0;
    for (const auto& subfile : subfiles)
        total += subfile.size;
    SubfileCopier copier(writer, progress, total);
    for (const auto& subfile : subfiles) {
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&subfile.source)) {
            if (auto written = writer.write(*bytes); !written) return io(written.error());
        } else if (auto copied = copier.copy(std::get<fs::path>(subfile.source), subfile.size);
                   !copied) {
            return io(copied.error());
        }
        // With 8192-byte blocks, 10000 bytes leave a remainder of 1808 and get 6384 zeros. Without
        // this test a size that already fills its blocks would get a whole block of zeros, and all
        // later subfiles would be off by one.
        if (subfile.size % block_size != 0) {
            if (auto padded = write_zeros(writer, block_size - subfile.size % block_size); !padded)
                return io(padded.error());
        }
    }
    // Errors of flushing and closing count as well, since data held back by the writer may fail
    // only here.
    if (auto flushed = writer.flush(); !flushed) return io(flushed.error());
    if (auto closed = writer.close(); !closed) return io(closed.error());
    copier.finish();
    return {};
}

// Either replaces the title or adds to its end; the fraction passes unchanged. It keeps only a
// reference to the inner reporter, which must outlive it.
class RenamingProgress final : public ProgressReporter {
  public:
    RenamingProgress(ProgressReporter& inner, std::string title, bool replace)
        : inner_(inner), title_(std::move(title)), replace_(replace) {}
    void report(std::string_view title, double fraction) override {
        inner_.report(replace_ ? title_ : fmt::format("{}{}", title, title_), fraction);
    }

  private:
    ProgressReporter& inner_;
    std::string title_;
    bool replace_;
};

}  // namespace

std::unique_ptr<ProgressReporter> backing_up_progress(ProgressReporter& inner) {
    return std::make_unique<RenamingProgress>(inner, "Backing up the map", true);
}

std::unique_ptr<ProgressReporter> suffixed_progress(ProgressReporter& inner, std::string suffix) {
    return std::make_unique<RenamingProgress>(inner, std::move(suffix), false);
}

// A grapheme cluster may hold several code units, so the kept text can already be n units or
// longer, and then no blanks are added. The units are counted from the characters: one above
// 0xFFFF counts as two, whatever its length in UTF-8. "AB" with n = 8 gets six blanks.
std::string pad_fat_text(std::string_view text, std::size_t n) {
    std::string out(keep_first_graphemes(text, n));
    std::size_t units = 0;
    utf8::for_each_character(
        out, [&](char32_t c, std::size_t, std::size_t) { units += c > 0xFFFF ? 2 : 1; });
    for (; units < n; ++units)
        out += ' ';
    return out;
}

// Tries each block size in turn, since larger blocks mean fewer numbers and a shorter table. A
// single subfile of 600 MiB needs 76800 blocks of 8 KiB, too many; with 16 KiB it needs 38400,
// listed in 160 entries, and a header area of 86528 bytes or 6 blocks, so the total is 38406.
std::expected<ImgBlockPlan, MapBundleError> plan_img_blocks(std::span<const std::uint64_t> sizes) {
    for (unsigned exponent = least_exponent; exponent <= most_exponent; ++exponent) {
        const std::uint64_t block_size = std::uint64_t{1} << exponent;
        std::uint64_t data_blocks = 0;
        std::uint64_t entries = 0;
        for (const std::uint64_t size : sizes) {
            const std::uint64_t blocks = blocks_for(size, block_size);
            data_blocks += blocks;
            entries += fat_entries_for(blocks);
        }
        // The 1 is the entry for the header area itself. Ten subfile entries give 4096 + 512 * 11
        // = 9728 bytes, two blocks of 8 KiB.
        const std::uint64_t header_blocks =
            blocks_for(header_fat_bytes + img_sector_bytes * (1 + entries), block_size);
        if (header_blocks > most_header_blocks || header_blocks + data_blocks >= block_number_limit)
            continue;
        const std::uint64_t total_blocks = header_blocks + data_blocks;
        // Ends the search at the first block size whose numbers fit, instead of trying larger
        // blocks.
        if (total_blocks * block_size >= file_size_limit)
            return std::unexpected(MapBundleError::TooBig{total_blocks * block_size});
        return ImgBlockPlan{exponent, block_size, header_blocks, total_blocks};
    }
    return std::unexpected(MapBundleError::TooManyBlocks{});
}

ImgSector write_img_header(const MapBundleInfo& bundle, unsigned exponent,
                           std::uint64_t total_blocks, const UtcDateTime& time) {
    // The exponent is stored less 9, so a smaller one would wrap around; 64 or more would make the
    // shift below undefined.
    assert(exponent >= 9 && exponent < 64);
    ImgSector header{};
    const std::uint64_t size = total_blocks << exponent;
    // Keeps the subtraction below from going negative. The one-byte year counts from 1900, so 2000
    // is stored as 100; the full year goes in at 0x39.
    const int year = std::max(time.year, 1900);
    header[0x0A] = static_cast<std::uint8_t>(time.month);
    header[0x0B] = static_cast<std::uint8_t>((year - 1900) % 256);
    // The length is given because a view made from the plain literal would end at its first zero
    // byte, here leaving nothing.
    put_bytes(header, 0x0C, std::string_view("\x00\x00\x01\x00", 4));
    put_bytes(header, 0x10, std::string_view("DSKIMG\0", 7));
    header[0x17] = 0x02;
    put_u16(header, 0x18, 32);
    put_u16(header, 0x1A, 256);
    put_u16(header, 0x1C, 760);
    put_bytes(header, 0x30, "\x10\xD4\x40\x10\x04\x41\x0D\x04");
    header[0x38] = 0x41;
    put_u16(header, 0x39, static_cast<std::uint64_t>(time.year));
    header[0x3B] = static_cast<std::uint8_t>(time.month);
    header[0x3C] = static_cast<std::uint8_t>(time.day);
    header[0x3D] = static_cast<std::uint8_t>(time.hour);
    header[0x3E] = static_cast<std::uint8_t>(time.minute);
    header[0x3F] = static_cast<std::uint8_t>(time.second);
    header[0x40] = fat_offset / img_sector_bytes;
    put_bytes(header, 0x41, std::string_view("GARMIN\0\0", 8));
    // The name is in two pieces around the fields at 0x5D to 0x64: bytes 0 to 19 go to 0x49 to
    // 0x5C, and bytes 20 to 50 to 0x65 to 0x83. Anything longer is cut.
    const auto name = encode_windows_1252_composed(bundle.name);
    for (std::size_t i = 0; i < name.size() && i < 51; ++i)
        header[i < 20 ? 0x49 + i : 0x65 + (i - 20)] = name[i];
    put_u16(header, 0x5D, 256);
    put_u16(header, 0x5F, 32);
    // The block size as two powers of two: for exponent 13 these are 9 and 4, and 512 << 4 is
    // 8192.
    header[0x61] = 9;
    header[0x62] = static_cast<std::uint8_t>(exponent - 9);
    put_u16(header, 0x63, total_blocks);
    put_bytes(header, 0x1BE, std::string_view("\x00\x00\x01\x00", 4));
    // The end of the partition as head, sector and cylinder, with 32 sectors a track and 256
    // heads: a track is 16384 bytes and a cylinder 4 MiB. The cylinder has ten bits, the upper two
    // sharing a byte with the sector. For 3 GiB it is 768, stored as 0xC0 in the shared byte and 0
    // in the next.
    header[0x1C3] = static_cast<std::uint8_t>(size / 16384 % 256);
    header[0x1C4] = static_cast<std::uint8_t>(((size >> 24) & 0xC0) | ((size / 512) & 0x1F));
    header[0x1C5] = static_cast<std::uint8_t>(size >> 22);
    put_u32(header, 0x1CA, size / 512);
    // The signature that ends a boot sector with a partition table.
    header[0x1FE] = 0x55;
    header[0x1FF] = 0xAA;
    return header;
}

ImgSector build_fat_entry(std::string_view name, std::string_view type, std::uint64_t size,
                          std::uint8_t header_flag, std::uint64_t part,
                          std::span<const std::uint64_t> blocks) {
    ImgSector entry;
    // Slots after the last block number keep 0xFFFF, which the plan never gives to a block.
    entry.fill(0xFF);
    entry[0] = 1;
    // Counts bytes: a longer name is cut at eight, a shorter one filled with blanks. The type is
    // treated alike with three.
    for (std::size_t i = 0; i < 8; ++i)
        entry[1 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
    for (std::size_t i = 0; i < 3; ++i)
        entry[9 + i] = i < type.size() ? static_cast<std::uint8_t>(type[i]) : ' ';
    // The size of the whole subfile stands in its first entry only; the entries that carry on the
    // block list hold 0.
    put_u32(entry, 12, part == 0 ? size : 0);
    entry[16] = header_flag;
    entry[17] = static_cast<std::uint8_t>(part);
    for (std::size_t i = 0; i < blocks.size() && i < blocks_per_fat_entry; ++i)
        put_u16(entry, 32 + 2 * i, blocks[i]);
    return entry;
}

// Writes an L record for each tile, a P record for each product, one V record with the map's name,
// and an F record with each product's name. Numbers wider than their field keep only their low
// bits.
std::vector<std::uint8_t> build_mps_subfile(const MapBundleInfo& bundle) {
    std::vector<std::uint8_t> out;
    struct Product {
        std::int64_t id;
        std::string name;
    };
    std::vector<Product> products;
    for (const auto& tile : bundle.tiles) {
        // A tile without a product name goes under the name of the whole map.
        const std::string& series = tile.product_name.empty() ? bundle.name : tile.product_name;
        std::vector<std::uint8_t> body;
        append_u16(body, static_cast<std::uint64_t>(tile.product_id));
        append_u16(body, static_cast<std::uint64_t>(bundle.family_id));
        append_u32(body, tile.number);
        append_text(body, series);
        append_text(body, tile.name);
        append_text(body, bundle.area_name);
        append_u32(body, tile.number);
        append_u32(body, 0);
        append_record(out, 'L', body);
        // Keeps products in the order they first appear, each under the name its first tile gave:
        // tiles of products 1, 1 and 2 leave two entries.
        if (std::none_of(products.begin(), products.end(),
                         [&](const Product& p) { return p.id == tile.product_id; }))
            products.push_back({tile.product_id, series});
    }
    // A bundle without tiles still gets its P and F records, from the bundle's own product.
    if (products.empty()) products.push_back({bundle.product_id, bundle.name});
    for (const auto& product : products) {
        std::vector<std::uint8_t> body;
        append_u16(body, static_cast<std::uint64_t>(product.id));
        append_u16(body, static_cast<std::uint64_t>(bundle.family_id));
        body.insert(body.end(), {0, 0, 1, 0, 0, 0});
        append_record(out, 'P', body);
    }
    std::vector<std::uint8_t> map_set;
    append_text(map_set, bundle.name);
    map_set.push_back(1);
    append_record(out, 'V', map_set);
    for (const auto& product : products) {
        std::vector<std::uint8_t> body;
        append_u16(body, static_cast<std::uint64_t>(product.id));
        append_u16(body, static_cast<std::uint64_t>(bundle.family_id));
        append_text(body, product.name);
        append_record(out, 'F', body);
    }
    return out;
}

std::expected<std::size_t, std::string> read_up_to(int fd, std::span<std::uint8_t> buffer,
                                                   std::size_t n) {
    // Taking more than the buffer holds from the span would be undefined.
    assert(n <= buffer.size());
    const auto got = platform::read_all(fd, buffer.first(n));
    if (!got) return std::unexpected(got.error().message());
    return *got;
}

// The steps depend on each other: sizes give the plan, the plan gives block numbers, and the
// header area needs both, so all of it is ready before the output file is created.
StagedMapOutcome pack_map_bundle(const fs::path& folder, std::string_view job_file_name,
                                 ProgressReporter& progress, const MapScratchPlace& place) {
    const auto bundle = read_map_bundle_info(folder);
    if (!bundle) return std::unexpected(display_map_bundle_error(bundle.error()));
    const auto scratch = make_map_scratch_folder(place);
    if (!scratch) return std::unexpected(scratch.error());
    // For use once the scratch folder exists; the two returns above have nothing to remove.
    const auto fail = [&](const MapBundleError& error) -> StagedMapOutcome {
        remove_map_scratch_folder(*scratch);
        return std::unexpected(display_map_bundle_error(error));
    };

    const fs::path output = *scratch / safe_map_file_name(bundle->name);
    send_info_to_core_log_sink(fmt::format("packing {}: {} tiles, {} bytes from {}", bundle->name,
                                           bundle->tiles.size(), bundle->bytes, job_file_name));
    const UtcDateTime now = utc_date_time(place.now_nanoseconds());

    auto subfiles = list_subfiles(*bundle);
    std::vector<std::uint64_t> sizes;
    for (const auto& subfile : subfiles)
        sizes.push_back(subfile.size);
    const auto plan = plan_img_blocks(sizes);
    if (!plan) return fail(plan.error());
    // Data starts right after the header area, and each subfile takes the next free blocks. An
    // empty one takes none, so it shares its first_block with the one after it.
    std::uint64_t next_block = plan->header_blocks;
    for (auto& subfile : subfiles) {
        subfile.first_block = next_block;
        subfile.block_count = blocks_for(subfile.size, plan->block_size);
        next_block += subfile.block_count;
    }
    const auto header_area = build_header_area(*bundle, *plan, subfiles, now);

    std::error_code removed;
    // A real folder is removed with its contents, while a link is removed itself and what it
    // points to stays.
    if (is_folder_not_link(output)) {
        fs::remove_all(output, removed);
    } else {
        fs::remove(output, removed);
    }
    // Only logged: if the old entry is still in the way, creating the file below decides whether
    // the job can go on.
    if (removed && removed != std::errc::no_such_file_or_directory) {
        send_to_core_log_sink(fmt::format("maps: could not remove the old {}: {}", output.string(),
                                          removed.message()));
    }
    const auto writer = place.make_writer();
    if (auto created = writer->create(output); !created) {
        // The error given back carries only the path, so the cause is kept in the log.
        send_to_core_log_sink(
            fmt::format("maps: could not make {}: {}", output.string(), created.error()));
        return fail(MapBundleError::CannotCreate{output.string()});
    }
    if (auto written = write_container(*writer, header_area, subfiles, plan->block_size, progress);
        !written)
        return fail(written.error());

    // Must come after write_container, which has flushed and closed the file, so that the check
    // sees all of it.
    auto checked = check_map_file(output);
    if (!checked) return fail(MapBundleError::Map{checked.error()});
    // On success the scratch folder stays, and its path goes to the caller along with the packed
    // file inside it.
    return StagedMap{output, std::move(*checked), *scratch, bundle->tiles.size()};
}

}  // namespace tarnwick::core
