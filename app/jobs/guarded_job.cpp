/*
 * Words a caught fault twice: a sentence for the user without the exception's text, and a log line
 * that carries it.
 */
#include "app/jobs/guarded_job.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "app/shell/log_window.hpp"

namespace tarnwick::app {

std::string guarded_failure_text(std::string_view label) {
    return fmt::format(
        "{} stopped because of a bug in Tarnwick. The log has the details; please send it to {}.",
        label, support_address);
}

// Works only inside a catch block: elsewhere std::current_exception is null.
void log_guarded_fault(std::string_view label) {
    log_error(fmt::format("{}: Tarnwick hit a bug: {}", label,
                          describe_panic_payload(std::current_exception())));
}

}  // namespace tarnwick::app
