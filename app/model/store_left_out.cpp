#include "app/model/store_left_out.hpp"

#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tarnwick::app {

std::size_t left_out_bytes(std::size_t seed, std::string_view bytes) {
    // As boost's hash_combine: the order of the items counts.
    return seed ^ (std::hash<std::string_view>{}(bytes) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                   (seed >> 2));
}

void count_left_out(StoreLeftOut& left_out, std::size_t count, std::string_view one,
                    std::string_view many) {
    if (count > 0) left_out.counts.push_back({count, one, many});
}

void count_left_out_items(StoreLeftOut& left_out, std::size_t odd, const core::KeptBytes& kept,
                          std::string_view one, std::string_view many) {
    if (kept.not_json && !core::lost_nothing_though_not_json(kept)) {
        left_out.counts.push_back({0, one, many});
    } else {
        count_left_out(left_out, odd, one, many);
        if (kept.not_json) {
            left_out.not_json_but_whole = core::gave_a_key_again(kept)
                                              ? NotJsonButWhole::key_given_again
                                              : NotJsonButWhole::read_whole;
        }
    }
    if (kept.copy && !kept.copy->copy.empty()) left_out.copy = kept.copy->copy.string();
    if (kept.copy && !kept.copy->kept()) left_out.no_copy = kept.copy->error;
}

std::size_t left_out_bytes(std::span<const core::LeftOutElement> items, const core::KeptBytes& kept,
                           std::size_t seed) {
    std::size_t hash = left_out_bytes(seed, std::to_string(items.size()));
    for (const core::LeftOutElement& item : items)
        hash = left_out_bytes(hash, item.text);
    // A text that did not parse is the same text again when its damage and its copy are.
    hash = left_out_bytes(hash, std::to_string(kept.unread));
    if (kept.copy) hash = left_out_bytes(hash, kept.copy->copy.string());
    for (const std::string& member : kept.repeated)
        hash = left_out_bytes(hash, member);
    return hash;
}

std::string not_json_but_whole_text(NotJsonButWhole what, std::string_view path,
                                    std::string_view kept) {
    if (what == NotJsonButWhole::key_given_again) {
        return fmt::format("{} gives a key more than once, and the last of each is read; {}.", path,
                           kept);
    }
    return fmt::format("{} is not JSON as it stands, but all of it could be read; {}.", path, kept);
}

bool is_told_as_error(const StoreLeftOut& left_out) {
    return !left_out.counts.empty() || left_out.no_copy.has_value();
}

std::string left_out_text(const StoreLeftOut& left_out) {
    std::vector<std::string> parts;
    std::size_t total = 0;
    bool some = false;
    for (const LeftOutCount& kind : left_out.counts) {
        if (kind.count == 0) {
            parts.push_back(fmt::format("{}{}", parts.empty() ? "Some " : "some ", kind.many));
            some = true;
        } else {
            parts.push_back(kind.count == 1 ? fmt::format("1 {}", kind.one)
                                            : fmt::format("{} {}", kind.count, kind.many));
        }
        total += kind.count;
    }
    const bool one = !some && total == 1;
    const std::string kept =
        left_out.copy ? fmt::format("the text as it was read is kept whole as {}", *left_out.copy)
        : left_out.no_copy
            ? fmt::format(
                  "no copy of the file could be kept ({}), so it is not written over until "
                  "one can be",
                  *left_out.no_copy)
        : !left_out.kept_in_file
            ? std::string(
                  "the file is kept in a copy beside it before the next change writes over "
                  "it")
        : one ? std::string("it is kept in the file as it is")
              : std::string("they are kept in the file as they are");
    if (left_out.counts.empty())
        return not_json_but_whole_text(left_out.not_json_but_whole, left_out.path, kept);
    return fmt::format("{} in {} could not be read{}; {}.", fmt::join(parts, " and "),
                       left_out.path, one ? left_out.so_one : left_out.so_many, kept);
}

}  // namespace tarnwick::app
