/*
 * Wraps libzip's C handles so that callers get plain values or finished error texts.
 * ZipArchive::open makes a shared Handle, and every later call goes through it with an entry index
 * from 0 up to entry_count() - 1. open_entry passes that same Handle on to the reader, so the
 * archive is closed only when the last archive object or reader holding it is gone. Failures from
 * the archive, from an entry's stream or from opening all pass through describe_zip_error. Turning
 * a stored name into text is a separate step that needs no archive.
 */
#include "core/zip_archive.hpp"

#include <array>

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include "core/text_utf8.hpp"

namespace tarnwick::core {

namespace {

// Code page 437 from 0x80 to 0xFF; below that it is ASCII.
constexpr std::array<char16_t, 128> cp437_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// libzip's own texts are terse; the three forms say whose fault a failure is.
std::string describe_zip_error(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    switch (code) {
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return "unsupported Zip archive: Password required to decrypt file";
        case ZIP_ER_ENCRNOTSUPP:
            return "unsupported Zip archive: encryption method not supported";
        case ZIP_ER_COMPNOTSUPP:
            return "unsupported Zip archive: compression method not supported";
        case ZIP_ER_MULTIDISK:
            return "unsupported Zip archive: multi-disk archives are not supported";
        case ZIP_ER_CRC:
            return "invalid Zip archive: invalid checksum";
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_OPEN:
        case ZIP_ER_WRITE:
        case ZIP_ER_CLOSE:
        case ZIP_ER_TELL:
        case ZIP_ER_MEMORY:
            return fmt::format("i/o error: {}", zip_error_strerror(error));
        // Other codes, such as ZIP_ER_NOZIP for a file that is no zip at all, count against the
        // archive itself.
        default:
            return fmt::format("invalid Zip archive: {}", zip_error_strerror(error));
    }
}

// For a failed open, which leaves only a bare code and no archive to ask. The text is built before
// zip_error_fini, because the error object owns the string that zip_error_strerror returns.
std::string describe_zip_error_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

struct ZipArchive::Handle {
    explicit Handle(zip_t* opened) : archive(opened) {}
    // Discarding closes the archive without writing anything back.
    ~Handle() { zip_discard(archive); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    zip_t* archive;
};

struct ZipEntryReader::Handle {
    Handle(zip_file_t* opened, std::shared_ptr<ZipArchive::Handle> owner)
        : file(opened), archive(std::move(owner)) {}
    // The destructor's body runs before the members are destroyed, so the entry is closed while
    // its archive is still open. Dropping the archive first would leave zip_fclose with a file
    // whose archive is gone.
    ~Handle() { zip_fclose(file); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    zip_file_t* file;
    std::shared_ptr<ZipArchive::Handle> archive;
};

std::expected<ZipArchive, std::string> ZipArchive::open(int fd) {
    int code = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (archive == nullptr) {
        ::close(fd);
        // libzip takes the descriptor only on success, so the failure path has to close it here;
        // after a success, closing it here as well would be a double close.
        return std::unexpected(describe_zip_error_code(code));
    }
    return ZipArchive(std::make_shared<Handle>(archive));
}

std::uint64_t ZipArchive::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
    // libzip reports a missing archive as -1, which would turn into a huge count if cast
    // unchecked.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<std::string, std::string> ZipArchive::raw_name(std::uint64_t index) const {
    // ZIP_FL_ENC_RAW stops libzip from guessing an encoding and converting the name; that choice
    // is left to decode_zip_entry_name.
    const char* name = zip_get_name(handle_->archive, index, ZIP_FL_ENC_RAW);
    if (name == nullptr)
        return std::unexpected(describe_zip_error(zip_get_error(handle_->archive)));
    return std::string(name);
}

std::expected<ZipEntryFacts, std::string> ZipArchive::entry_facts(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle_->archive, index, 0, &stat) != 0)
        return std::unexpected(describe_zip_error(zip_get_error(handle_->archive)));
    ZipEntryFacts facts;
    // libzip marks in valid which fields it filled in; a size it does not know stays at 0.
    if (stat.valid & ZIP_STAT_SIZE) facts.size = stat.size;
    facts.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    return facts;
}

std::expected<ZipEntryReader, std::string> ZipArchive::open_entry(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(handle_->archive, index, 0);
    if (file == nullptr)
        return std::unexpected(describe_zip_error(zip_get_error(handle_->archive)));
    return ZipEntryReader(std::make_shared<ZipEntryReader::Handle>(file, handle_));
}

std::expected<std::size_t, std::string> ZipEntryReader::read(std::span<std::uint8_t> into) {
    const zip_int64_t got = zip_fread(handle_->file, into.data(), into.size());
    // The error is taken from the entry's file, where decompression and checksum failures are
    // recorded, not from the archive.
    if (got < 0) return std::unexpected(describe_zip_error(zip_file_get_error(handle_->file)));
    return static_cast<std::size_t>(got);
}

std::string decode_zip_entry_name(std::string_view raw) {
    // The name is judged as a whole: one faulty sequence sends all of it through code page 437.
    // Pure ASCII is valid UTF-8 and comes back unchanged.
    if (!utf8::find_fault(raw)) return std::string(raw);
    std::string text;
    for (const char c : raw) {
        // char may be signed, so the byte is made unsigned before it is compared and used as an
        // index. Byte 0x82 gives index 2, U+00E9, so "caf\x82" becomes "café".
        const auto byte = static_cast<std::uint8_t>(c);
        utf8::append(text, byte < 0x80 ? char32_t{byte} : char32_t{cp437_high[byte - 0x80]});
    }
    return text;
}

}  // namespace tarnwick::core
