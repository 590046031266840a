// Character-level text work the maps code needs for labels and place names: UTF-8 stepping, the
// Unicode white space and letter classes, and lower-case mapping. Not part of roads' interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::roads::detail {

struct Utf8Step {
    char32_t character = 0;
    std::size_t length = 0;
};

// The character at `position`; a bad sequence reads as U+FFFD over its longest valid start.
Utf8Step read_utf8(std::string_view text, std::size_t position);
void append_utf8(std::string& out, char32_t character);

bool is_white_space(char32_t character);
// Letters (the Alphabetic property) and numbers (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t character);
// The full lower-case mapping of one character, appended as UTF-8.
void append_lower_case(std::string& out, char32_t character);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace tarnwick::roads::detail
