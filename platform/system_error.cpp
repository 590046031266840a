#include "platform/system_error.hpp"

#include <cstring>
#include <utility>

namespace tarnwick::platform {
using detail::errno_error;

SystemError detail::errno_error(std::string context, int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return {std::move(context), text, error_number};
}

std::string describe_system_error(const SystemError& error) {
    if (error.message.empty()) return error.context;
    return error.context + ": " + error.message;
}

}  // namespace tarnwick::platform
