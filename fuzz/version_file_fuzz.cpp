// The version file as the site (or anyone between) might send it, and the links it names
// through the site-link rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entry =
        tarnwick::app::read_version_file("https://tarnwick.app/version.json", text, "0.2.38");
    if (entry) {
        if (entry->url) {
            const std::string link = tarnwick::app::prepare_site_link(*entry->url, "0.2.38");
            // A link on the site drops any "from" it had for ours; other links stay as they are.
            if (link != *entry->url && link.find("from=0.2.38") == std::string::npos)
                __builtin_trap();
            tarnwick::app::can_update_in_place(*entry, true);
        }
        if (entry->newer != tarnwick::app::is_version_newer(entry->version, "0.2.38"))
            __builtin_trap();
    }
    tarnwick::app::is_version_newer(text, "1.0");
    return 0;
}
