#include "core/store_news.hpp"

#include <fmt/format.h>

namespace tarnwick::core {

bool gave_a_key_again(const KeptBytes& kept) {
    // A text that parses is read as JSON to its end: what it marks as not JSON then, and leaves
    // unread, is the earlier members of keys given again (core/store_json.hpp).
    return kept.not_json && kept.unread > 0 && kept.mode == KeptBytes::Mode::AsJson;
}

bool lost_nothing_though_not_json(const KeptBytes& kept) {
    return kept.not_json && (kept.unread == 0 || gave_a_key_again(kept));
}

std::string not_json_outcome(const KeptBytes& kept) {
    if (gave_a_key_again(kept))
        return "it gives a key more than once, and the last of each is read";
    if (kept.unread == 0) return "all of it could be read";
    return fmt::format("{} damaged part(s) of it could not be read", kept.unread);
}

}  // namespace tarnwick::core
