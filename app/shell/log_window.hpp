// The log window's commands and the problem-report mail: the diagnostics header above the whole
// log, a mailto link that carries the header and as much of the log's end as fits, the log
// folder shown in the file manager, and the page's own failures written to the log.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/diagnostics.hpp"
#include "core/json.hpp"
#include "platform/shell_opener.hpp"

namespace tarnwick::app {

// Where problem reports go.
inline constexpr std::string_view support_address = "help@tarnwick.app";

struct LogWindowText {
    std::string header;
    std::string log;
    std::string email;

    bool operator==(const LogWindowText&) const = default;
};

// The work of `log_text`, for the pool of blocking work. Never fails: a failure is logged and
// gives empty texts.
LogWindowText log_text(const DiagnosticsInputs& inputs);
core::JsonValue log_text_json(const LogWindowText& text);

// CR dropped, LF as %0D%0A, unreserved characters as they are, every other byte %XX.
std::string percent_encode_mail_text(std::string_view text);
// Always shorter than 2000 characters; the newest lines of the log are the ones that travel.
std::string build_problem_report_mail(std::string_view version, std::string_view header,
                                      std::string_view log);

void email_log(platform::ShellOpener& opener, std::string_view version, std::string_view header,
               std::string_view log);
void show_log_folder(platform::ShellOpener& opener);
void log_from_window(std::string_view text);

}  // namespace tarnwick::app
