// What a GPS job's device step ends with: what it did, or why it failed.
#pragma once

#include <string>
#include <variant>

namespace tarnwick::app {

struct GpsJobFailed {
    std::string text;
};

template <typename Done>
using GpsJobOutcome = std::variant<Done, GpsJobFailed>;

}  // namespace tarnwick::app
