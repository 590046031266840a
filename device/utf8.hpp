// Names and texts from a GPS arrive as raw bytes; these helpers read them as UTF-8 without ever
// failing and give the case and white-space rules the device layer compares names with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::device {

// The bytes as UTF-8, each invalid sequence (its maximal valid prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The scalar value starting at `position`, which moves past it; an invalid sequence reads as
// U+FFFD. The caller checks `position < text.size()` first.
char32_t next_code_point(std::string_view text, std::size_t& position);

void append_utf8(std::u32string_view code_points, std::string& out);

// The full Unicode lower-case mapping of one scalar value (one to three scalar values).
std::u32string lower_case_mapping(char32_t code_point);

// The text in Unicode lower case, character by character, without a locale.
std::string unicode_lower_case(std::string_view text);

// Without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace tarnwick::device
