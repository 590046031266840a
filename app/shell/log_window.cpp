/*
 * Supplies the log window's texts, packs a problem report into a mailto link, and writes messages
 * from the window to the log. The link is assembled from percent-encoded pieces, because its limit
 * applies to the encoded length. The fixed opening is built first, then the log lines are added
 * whole if they fit, or else from the newest backwards. The opener's failures end as error lines
 * in the log and are not returned to the caller.
 */
#include "app/shell/log_window.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/shell/build_info.hpp"
#include "app/shell/log.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tarnwick::app {
namespace {

constexpr std::size_t link_limit = 2000;
constexpr std::string_view prompt =
    "Please describe what went wrong:\n\n\n\nThe full log is also on your clipboard: if "
    "anything below is cut short, paste it in.\n\n";
constexpr std::string_view gap_marker = "\u2026 (earlier lines left out)\n";
// The length of "%0D%0A", which percent_encode_mail_text writes for a line feed.
constexpr std::size_t encoded_line_feed = 6;

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

}  // namespace

LogWindowText log_text(const DiagnosticsInputs& inputs) {
    try {
        std::string header = build_diagnostics_header(inputs);
        return {std::move(header), read_log_text(), std::string(support_address)};
    } catch (...) {
        // The window still gets the support address when the texts fail, so a report can be
        // addressed even then.
        log_error(fmt::format("log window: could not read the log: {}",
                              describe_panic_payload(std::current_exception())));
        return {{}, {}, std::string(support_address)};
    }
}

core::JsonValue log_text_json(const LogWindowText& text) {
    core::JsonValue object = core::JsonValue::object();
    object.set("header", core::JsonValue(text.header));
    object.set("log", core::JsonValue(text.log));
    object.set("email", core::JsonValue(text.email));
    return object;
}

std::string percent_encode_mail_text(std::string_view text) {
    std::string out;
    // Three characters a byte is an estimate: a line feed takes six, and the string then grows if
    // needed.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // Dropping CR keeps a CRLF pair from being encoded as two breaks: "a b\r\n" becomes
        // "a%20b%0D%0A".
        if (c == '\r') continue;
        if (c == '\n') {
            out += "%0D%0A";
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // Without the cast, bytes above 0x7F could be negative as char and print with a minus
            // sign.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string build_problem_report_mail(std::string_view version, std::string_view header,
                                      std::string_view log) {
    const std::string subject = percent_encode_mail_text(
        fmt::format("Tarnwick log \u2014 {} {}", running_system_name, version));
    const std::string gap = percent_encode_mail_text(gap_marker);
    const auto start_with = [&](std::string_view body) {
        return fmt::format("mailto:{}?subject={}&body={}", support_address, subject,
                           percent_encode_mail_text(body));
    };
    std::string start = start_with(fmt::format("{}{}\n\n", prompt, header));
    // The header is given up when it would leave no room beside the gap marker; the prompt then
    // stands alone.
    if (start.size() + gap.size() >= link_limit) start = start_with(prompt);

    std::vector<std::string_view> lines;
    // The bound includes log.size(), so text after the last line feed counts as a line. An empty
    // log or a closing line feed yields an empty line there, which the blank test drops.
    for (std::size_t begin = 0; begin <= log.size();) {
        std::size_t end = log.find('\n', begin);
        if (end == std::string_view::npos) end = log.size();
        const std::string_view line = log.substr(begin, end - begin);
        if (!is_blank_line(line)) lines.push_back(line);
        begin = end + 1;
    }
    const std::string whole = percent_encode_mail_text(fmt::format("{}", fmt::join(lines, "\n")));
    if (start.size() + whole.size() < link_limit) return start + whole;

    // A header long enough to leave no budget makes the subtraction below negative.
    std::int64_t budget = static_cast<std::int64_t>(link_limit - 1) -
                          static_cast<std::int64_t>(start.size() + gap.size());
    std::size_t first_taken = lines.size();
    // Takes lines from the newest back and stops at the first that does not fit, so the kept part
    // has no holes. With a start of 900 and the gap's 52 characters, 1047 remain; lines of 194
    // encoded characters cost 200 each, so five fit. The join needs one line feed fewer than was
    // charged, which leaves the link at 1946.
    while (first_taken > 0) {
        const auto cost = static_cast<std::int64_t>(
            percent_encode_mail_text(lines[first_taken - 1]).size() + encoded_line_feed);
        if (cost > budget) break;
        budget -= cost;
        --first_taken;
    }
    const std::vector<std::string_view> taken(
        lines.begin() + static_cast<std::ptrdiff_t>(first_taken), lines.end());
    return start + gap + percent_encode_mail_text(fmt::format("{}", fmt::join(taken, "\n")));
}

void email_log(platform::ShellOpener& opener, std::string_view version, std::string_view header,
               std::string_view log) {
    const std::string link = build_problem_report_mail(version, header, log);
    write_log_line(fmt::format("opening an email to {} with the log ({} characters of link)",
                               support_address, link.size()));
    if (auto opened = opener.open_url(link); !opened) {
        log_error(fmt::format("could not open an email: {}", opened.error()));
    }
}

void show_log_folder(platform::ShellOpener& opener) {
    const auto path = get_log_path();
    if (!path) return;
    std::error_code error;
    // With no log file yet, or when the existence check fails, the folder is opened instead; a
    // path without a parent is opened itself.
    const auto shown =
        std::filesystem::exists(*path, error)
            ? opener.reveal_file(*path)
            : opener.open_path(path->has_parent_path() ? path->parent_path() : *path);
    if (!shown) log_error(fmt::format("could not show the log folder: {}", shown.error()));
}

void log_from_window(std::string_view text) {
    constexpr std::size_t most_characters = 1000;
    std::string kept;
    std::size_t characters = 0;
    // next_code_point moves position forward, so the continue below still makes progress. The
    // limit counts kept code points, not bytes.
    for (std::size_t position = 0; position < text.size() && characters < most_characters;) {
        const std::size_t start = position;
        const char32_t character = core::next_code_point(text, position);
        // Control characters, line feeds among them, are dropped without counting, which keeps the
        // message on a single log line.
        if (character < 0x20 || (character >= 0x7f && character <= 0x9f)) continue;
        if (character == 0xFFFD) {
            // Writes out the replacement character itself instead of copying the source bytes it
            // was read from.
            kept += "\uFFFD";
        } else {
            kept.append(text.substr(start, position - start));
        }
        ++characters;
    }
    if (kept.empty()) kept = "(no message)";
    core::log_damping_repeats(fmt::format("window: {}", kept));
}

}  // namespace tarnwick::app
