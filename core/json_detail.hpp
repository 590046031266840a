// What json's reader, writer and the texts of values share; not part of core's interface.
#pragma once

#include <string>

namespace tarnwick::core::detail {

std::string real_for_message(double number);

// Writes a finite real; `at` has room for 32 characters.
char* put_json_real(char* at, double number);

}  // namespace tarnwick::core::detail
