// What a failed system call leaves for the code above: what we were doing, the system's own
// words and its number, so that the device code can build its sentences from them.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::platform {

struct SystemError {
    // What was being done, in lower case, naming the object: "could not read /sys/block/sdb/dev".
    std::string context;
    // The system's own message, trimmed; empty when it gave none.
    std::string message;
    // errno for file-system and sysfs calls, the libmtp error number for MTP, the GIO error code
    // for D-Bus calls; 0 when there is none.
    std::int64_t code = 0;

    bool operator==(const SystemError&) const = default;
};

// "{context}: {message}", or the context alone when there is no message; for log lines.
std::string describe_system_error(const SystemError& error);

// ---- inside this folder only ----

namespace detail {

// The context with strerror's text for the error number.
SystemError errno_error(std::string context, int error_number);

}  // namespace detail

}  // namespace tarnwick::platform
