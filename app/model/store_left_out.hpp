// What a read of one of Tarnwick's own files left out, as the window tells it: the user sees
// fewer places, tracks or maps than they kept, and the log is not where they look for why.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/store_json.hpp"
#include "core/store_news.hpp"

namespace tarnwick::app {

// So many items of one kind; none of a known number, "some".
struct LeftOutCount {
    std::size_t count = 0;
    std::string_view one;   // "place"
    std::string_view many;  // "places"
    bool operator==(const LeftOutCount&) const = default;
};

// A text that did not parse as it stands, yet whose read lost nothing: it read whole (a comma too
// many, say), or it parsed but gave a key more than once, and the last of each was read.
enum class NotJsonButWhole { no, read_whole, key_given_again };

struct StoreLeftOut {
    std::string path{};  // the file read
    // Each kind left out; a count of 0 stands for some of a number not known.
    std::vector<LeftOutCount> counts{};
    // What follows "could not be read" when one item was left out, and when more were.
    std::string so_one{};
    std::string so_many{};
    // Where the text as it was read is kept whole; none while what did not read stays in the file.
    std::optional<std::string> copy{};
    // Why no copy of such a text could be kept: the file is then not written over until one is.
    std::optional<std::string> no_copy{};
    // False where the next change writes over what did not read and no copy is kept.
    bool kept_in_file = true;
    // Told where nothing was left out.
    NotJsonButWhole not_json_but_whole = NotJsonButWhole::no;
    // The bytes of what was left out: the same read again is not told again.
    std::size_t bytes = 0;
    bool operator==(const StoreLeftOut&) const = default;
};

// Adds the count unless it is none.
void count_left_out(StoreLeftOut& left_out, std::size_t count, std::string_view one,
                    std::string_view many);

// The items of one kind a read left out: `odd` read but odd in value, kept in the file; and in a
// text that did not parse, its damaged pieces, counted in lines rather than items and so told as
// "some", whose text is in the copy the notice names. A text that did not parse but lost nothing
// is noted as such (`not_json_but_whole`).
void count_left_out_items(StoreLeftOut& left_out, std::size_t odd, const core::KeptBytes& kept,
                          std::string_view one, std::string_view many);

// One hash of the items' texts and of the kept bytes, for StoreLeftOut::bytes.
std::size_t left_out_bytes(std::span<const core::LeftOutElement> items,
                           const core::KeptBytes& kept = {}, std::size_t seed = 0);
std::size_t left_out_bytes(std::size_t seed, std::string_view bytes);

// The notice's text: "{counts} in {path} could not be read{so}; {where it is kept}.", or where
// nothing was left out, what the text was and where it is kept.
std::string left_out_text(const StoreLeftOut& left_out);
// What a store says of a text that did not parse but lost nothing, given where its text is kept
// ("the text as it was read is kept whole as …").
std::string not_json_but_whole_text(NotJsonButWhole what, std::string_view path,
                                    std::string_view kept);
// Whether a store tells it as an error: something was lost.
bool is_told_as_error(const StoreLeftOut& left_out);

}  // namespace tarnwick::app
