// The error of every map reader, and the bounded reads through which the subfile readers take
// every number out of a subfile held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::roads {

// Either a finished message, or a file or folder and the system's error with it.
class MapError {
  public:
    static MapError message(std::string text) { return MapError(std::move(text), {}, {}); }
    static MapError file(std::filesystem::path path, std::error_code error) {
        return MapError({}, std::move(path), error);
    }

    bool is_file_error() const { return static_cast<bool>(error_); }
    const std::filesystem::path& path() const { return path_; }
    std::error_code error() const { return error_; }
    // "{}" for a message, "{}: {}" (path, the system's text) for a file error.
    std::string text() const;

    bool operator==(const MapError&) const = default;

  private:
    MapError(std::string text, std::filesystem::path path, std::error_code error)
        : text_(std::move(text)), path_(std::move(path)), error_(error) {}
    std::string text_;
    std::filesystem::path path_;
    std::error_code error_;
};

template <typename T>
using MapResult = std::expected<T, MapError>;

// Takes the value of a MapResult into a new variable `name`, or returns its error from the
// enclosing function (whose result is a MapResult, or any expected whose error is a MapError).
#define ROADS_TRY(name, expression)                                               \
    auto name##_result = (expression);                                            \
    if (!name##_result) return std::unexpected(std::move(name##_result.error())); \
    auto name = std::move(*name##_result)

// Returns the error of a MapResult from the enclosing function; its value, if any, is not wanted.
#define ROADS_CHECK(expression)                                        \
    do {                                                               \
        if (auto roads_checked_ = (expression); !roads_checked_)       \
            return std::unexpected(std::move(roads_checked_.error())); \
    } while (false)

// A subfile's bytes, owned or borrowed, with the name its read errors carry.
class SubfileBytes {
  public:
    SubfileBytes(std::string name, std::vector<std::uint8_t> owned);
    // The caller keeps the bytes alive for as long as this object is used.
    SubfileBytes(std::string name, std::span<const std::uint8_t> borrowed);

    const std::string& name() const { return name_; }
    std::span<const std::uint8_t> bytes() const { return view_; }
    std::uint64_t size() const { return view_.size(); }

  private:
    std::string name_;
    std::shared_ptr<const std::vector<std::uint8_t>> owned_;
    std::span<const std::uint8_t> view_;
};

// The error of a read of `width` bytes at `offset` that does not fit in the subfile.
[[gnu::cold]] MapError out_of_range(const SubfileBytes& bytes, std::uint64_t offset,
                                    std::uint64_t width);

// Whether `width` bytes from `offset` lie inside the subfile.
inline bool in_range(const SubfileBytes& bytes, std::uint64_t offset, std::uint64_t width) {
    return offset <= bytes.size() && width <= bytes.size() - offset;
}

// Checks that `width` bytes from `offset` lie inside the subfile, with the same errors as the
// reads: for callers that add offsets themselves or index bytes directly.
[[gnu::always_inline]] inline MapResult<void> check_range(const SubfileBytes& bytes,
                                                          std::uint64_t offset,
                                                          std::uint64_t width) {
    if (in_range(bytes, offset, width)) [[likely]]
        return {};
    return std::unexpected(out_of_range(bytes, offset, width));
}

// Little-endian reads with no check: the caller has made sure the bytes are there.
inline std::uint8_t u8_unchecked(const std::uint8_t* at) {
    return at[0];
}
inline std::uint16_t u16_unchecked(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t u24_unchecked(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16;
}
inline std::uint32_t u32_unchecked(const std::uint8_t* at) {
    return u24_unchecked(at) | static_cast<std::uint32_t>(at[3]) << 24;
}

// A little-endian read of `width` bytes that never passes the subfile's end.
template <typename T, std::uint64_t width, T (*read)(const std::uint8_t*)>
[[gnu::always_inline]] inline MapResult<T> read_checked_at(const SubfileBytes& bytes,
                                                           std::uint64_t offset) {
    if (in_range(bytes, offset, width)) [[likely]]
        return read(bytes.bytes().data() + offset);
    return std::unexpected(out_of_range(bytes, offset, width));
}
[[gnu::always_inline]] inline MapResult<std::uint8_t> read_u8_at(const SubfileBytes& bytes,
                                                                 std::uint64_t offset) {
    return read_checked_at<std::uint8_t, 1, u8_unchecked>(bytes, offset);
}
[[gnu::always_inline]] inline MapResult<std::uint16_t> read_u16_at(const SubfileBytes& bytes,
                                                                   std::uint64_t offset) {
    return read_checked_at<std::uint16_t, 2, u16_unchecked>(bytes, offset);
}
[[gnu::always_inline]] inline MapResult<std::uint32_t> read_u24_at(const SubfileBytes& bytes,
                                                                   std::uint64_t offset) {
    return read_checked_at<std::uint32_t, 3, u24_unchecked>(bytes, offset);
}
[[gnu::always_inline]] inline MapResult<std::uint32_t> read_u32_at(const SubfileBytes& bytes,
                                                                   std::uint64_t offset) {
    return read_checked_at<std::uint32_t, 4, u32_unchecked>(bytes, offset);
}

// "offset overflow": the message for a sum of offsets that passes the largest 64-bit value.
MapError offset_overflow();

// a + b, or "offset overflow" when the sum passes the largest 64-bit value.
inline MapResult<std::uint64_t> add_offsets(std::uint64_t a, std::uint64_t b) {
    if (a > UINT64_MAX - b) return std::unexpected(offset_overflow());
    return a + b;
}

// A failed map read with the message given.
inline std::unexpected<MapError> map_failure(std::string text) {
    return std::unexpected(MapError::message(std::move(text)));
}

// Sign-extends the low 24 bits.
constexpr std::int32_t sign_extend_24(std::uint32_t value) {
    return static_cast<std::int32_t>((value & 0xFFFFFFu) ^ 0x800000u) - 0x800000;
}

}  // namespace tarnwick::roads
