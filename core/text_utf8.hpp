// UTF-8 reading and writing that core's modules share; not part of core's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

// One character read from a text. A bad sequence is read as U+FFFD over its longest start that
// could still have become a character (at least one byte), as a lenient decoder replaces it.
struct Step {
    char32_t character = 0;
    std::size_t length = 0;
    bool valid = false;
    bool ends_early = false;  // bad only because the text ends inside the sequence
};

Step read(std::string_view text, std::size_t position);

void append(std::string& out, char32_t character);

// The index of the first byte from `position` on that is not ASCII, or the text's size.
std::size_t skip_ascii(std::string_view text, std::size_t position);

// Where a text stops being valid UTF-8: the count of valid bytes before the fault, and the length
// of the bad sequence (none when the text ends inside a sequence).
struct Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> bad_length;
};

std::optional<Fault> find_fault(std::string_view text);

// The text with every bad sequence replaced by U+FFFD.
std::string lenient(std::string_view text);

// Calls `visit(character, byte_offset, byte_length)` for every character, bad sequences as U+FFFD.
template <typename Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    std::size_t position = 0;
    while (position < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[position]);
        if (byte < 0x80) {
            visit(static_cast<char32_t>(byte), position, std::size_t{1});
            ++position;
            continue;
        }
        const Step step = read(text, position);
        visit(step.character, position, step.length);
        position += step.length;
    }
}

}  // namespace tarnwick::core::utf8
