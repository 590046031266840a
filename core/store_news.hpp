// What a store's read of a text that did not parse as it stands came to, said alike by every
// store: its log line's words, and what the window tells.
#pragma once

#include <string>

#include "core/store_json.hpp"

namespace tarnwick::core {

// The read of a text that parsed left out the earlier members of a key it gave again (the last of
// each is read): no item was lost.
bool gave_a_key_again(const KeptBytes& kept);

// The text did not parse as it stands, and nothing of it was lost: it read whole (a comma too many,
// say), or it gave a key again.
bool lost_nothing_though_not_json(const KeptBytes& kept);

// What the read of such a text came to, for a store's log line: "all of it could be read", "it
// gives a key more than once, and the last of each is read", or "{n} damaged part(s) of it could
// not be read".
std::string not_json_outcome(const KeptBytes& kept);

}  // namespace tarnwick::core
