/*
 * Builds the texts of map errors and holds a subfile's bytes, owned or borrowed, behind one view.
 */
#include "roads/bytes.hpp"

#include <fmt/format.h>

namespace tarnwick::roads {

std::string MapError::text() const {
    if (!is_file_error()) return text_;
    return fmt::format("{}: {}", path_.string(), error_.message());
}

// The view is taken from the shared vector, not the moved-out argument, and copies share that
// vector, so it stays valid in each copy.
SubfileBytes::SubfileBytes(std::string name, std::vector<std::uint8_t> owned)
    : name_(std::move(name)),
      owned_(std::make_shared<const std::vector<std::uint8_t>>(std::move(owned))),
      view_(*owned_) {}

SubfileBytes::SubfileBytes(std::string name, std::span<const std::uint8_t> borrowed)
    : name_(std::move(name)), view_(borrowed) {}

MapError offset_overflow() {
    return MapError::message("offset overflow");
}

MapError out_of_range(const SubfileBytes& bytes, std::uint64_t offset, std::uint64_t width) {
    if (offset > UINT64_MAX - width) return offset_overflow();
    return MapError::message(fmt::format("{}: read past the end at {:#x}", bytes.name(), offset));
}

}  // namespace tarnwick::roads
