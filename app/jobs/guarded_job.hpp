// A job step with a fault of the program caught (an assertion, an index out of range): logged,
// and turned into the failure the user is shown, so the job still applies an outcome and clears
// its busy text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::app {

std::string guarded_failure_text(std::string_view label);
void log_guarded_fault(std::string_view label);

// The step answers a std::expected whose error is the user's sentence.
template <typename Step>
auto run_guarded_job(std::string_view label, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (...) {
        log_guarded_fault(label);
        return std::unexpected(guarded_failure_text(label));
    }
}

}  // namespace tarnwick::app
