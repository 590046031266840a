// The mount table and udev's link names through their readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/drives.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : tarnwick::platform::detail::parse_mountinfo(text)) {
        // Undoing escapes only ever shortens a path.
        if (entry.mount_point.size() > size || entry.root.size() > size) __builtin_trap();
    }
    if (tarnwick::platform::detail::decode_udev_name(text).size() > size) __builtin_trap();
    return 0;
}
