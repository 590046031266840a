#include "roads/bytes.hpp"

#include <fmt/format.h>

namespace tarnwick::roads {

std::string MapError::text() const {
    if (!is_file_error()) return text_;
    return fmt::format("{}: {}", path_.string(), error_.message());
}

SubfileBytes::SubfileBytes(std::string name, std::vector<std::uint8_t> owned)
    : name_(std::move(name)),
      owned_(std::make_shared<const std::vector<std::uint8_t>>(std::move(owned))),
      view_(*owned_) {}

SubfileBytes::SubfileBytes(std::string name, std::span<const std::uint8_t> borrowed)
    : name_(std::move(name)), view_(borrowed) {}

MapError offset_overflow() { return MapError::message("offset overflow"); }

MapResult<void> check_range(const SubfileBytes& bytes, std::uint64_t offset, std::uint64_t width) {
    if (offset > UINT64_MAX - width) return std::unexpected(offset_overflow());
    if (offset + width > bytes.size()) {
        return std::unexpected(
            MapError::message(fmt::format("{}: read past the end at {:#x}", bytes.name(), offset)));
    }
    return {};
}

namespace {

template <typename T, std::size_t width>
MapResult<T> read_little_endian(const SubfileBytes& bytes, std::uint64_t offset) {
    if (auto checked = check_range(bytes, offset, width); !checked) {
        return std::unexpected(checked.error());
    }
    const std::uint8_t* at = bytes.bytes().data() + offset;
    T value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<T>(at[i]) << (8 * i);
    return value;
}

}  // namespace

MapResult<std::uint8_t> read_u8_at(const SubfileBytes& bytes, std::uint64_t offset) {
    return read_little_endian<std::uint8_t, 1>(bytes, offset);
}

MapResult<std::uint16_t> read_u16_at(const SubfileBytes& bytes, std::uint64_t offset) {
    return read_little_endian<std::uint16_t, 2>(bytes, offset);
}

MapResult<std::uint32_t> read_u24_at(const SubfileBytes& bytes, std::uint64_t offset) {
    return read_little_endian<std::uint32_t, 3>(bytes, offset);
}

MapResult<std::uint32_t> read_u32_at(const SubfileBytes& bytes, std::uint64_t offset) {
    return read_little_endian<std::uint32_t, 4>(bytes, offset);
}

}  // namespace tarnwick::roads
