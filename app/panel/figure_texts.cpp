/*
 * Formats sizes and distances with explicit rounding, mostly in whole numbers, before any text is
 * made.
 */
#include "app/panel/figure_texts.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace tarnwick::app {

std::string decimal_size_text(std::uint64_t bytes) {
    // Whole-number steps keep the rounding exact where a float would land a half just below.
    if (bytes < 1'000'000) return fmt::format("{} KB", (bytes + 500) / 1000);
    if (bytes < 1'000'000'000) {
        // 2 250 000 bytes become 23 tenths, shown as "2.3 MB".
        const std::uint64_t tenths = (bytes + 50'000) / 100'000;
        return fmt::format("{}.{} MB", tenths / 10, tenths % 10);
    }
    // Rounding by the remainder adds nothing to bytes, so huge counts cannot overflow.
    const std::uint64_t hundredths = bytes / 10'000'000 + (bytes % 10'000'000 >= 5'000'000);
    return fmt::format("{}.{:02} GB", hundredths / 100, hundredths % 100);
}

std::string km_text(double km) {
    // Rounded before formatting, since {:.1f} alone would turn 7.25 into "7.2", not "7.3".
    if (km < 10)
        return fmt::format("{:.1f}", static_cast<double>(core::round_to_whole(km * 10)) / 10);
    return fmt::format("{}", core::round_to_whole(km));
}

std::string format_size_megabytes(std::uint64_t bytes) {
    constexpr std::uint64_t mebibyte = 1'048'576;
    return fmt::format("{}", bytes / mebibyte + (bytes % mebibyte >= mebibyte / 2));
}

}  // namespace tarnwick::app
