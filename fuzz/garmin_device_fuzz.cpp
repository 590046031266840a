// GarminDevice.xml and the names a GPS lists are bytes from the device: the identity search, the
// text helpers and the natural order of names must take any of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/gps.hpp"
#include "device/gps_layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::device;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = tarnwick::core::utf8_lossy(bytes);
    if (const auto info = parse_garmin_device_info(text)) {
        (void)software_version_text(info->software_version);
    }
    (void)xml_tag_text(text, "Id");
    (void)tarnwick::core::trim_white_space(bytes);
    (void)tarnwick::core::unicode_lower_case(bytes);

    // The first line and the rest as two names, compared both ways.
    const std::size_t cut = bytes.find('\n');
    const std::string_view a = bytes.substr(0, cut);
    const std::string_view b =
        cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
    const auto forward = tarnwick::core::compare_names_naturally(a, b);
    const auto backward = tarnwick::core::compare_names_naturally(b, a);
    if ((forward < 0) != (backward > 0)) __builtin_trap();
    (void)equal_ignoring_ascii_case(a, b);
    (void)is_gps_own_map_name(a);
    return 0;
}
