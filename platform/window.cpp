/*
 * Holds the parts of the window that need no window: header lookup, size fitting, reply texts,
 * JSON payloads and the queue of scripts bound for the page. All but the queue are plain functions
 * of their arguments. PageEvents keeps state between calls: add and state_done both end in ready,
 * which hands out what may be evaluated now, and the caller must report the end of each state or
 * later ones stay held.
 */
#include "platform/window.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

#include <fmt/format.h>
#include <glib.h>

namespace tarnwick::platform {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // tolower is undefined for negative values other than EOF, which a plain char past ASCII
        // can be.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

namespace detail {

WindowSize fitted_window_size(const WindowSpec& asked, int area_width, int area_height,
                              int frame_width, int frame_height) {
    const auto fit = [](int wanted, int area, int frame) {
        if (area <= 0) return wanted;
        // Height 820 in an area of 728 with a frame of 24 gives 704; a frame larger than the area
        // still leaves 1.
        return std::max(1, std::min(wanted, area - std::max(0, frame)));
    };
    WindowSize size;
    size.width = fit(asked.width, area_width, frame_width);
    size.height = fit(asked.height, area_height, frame_height);
    // Taken from the fitted width, so the least size never exceeds the size itself.
    size.min_width = std::min(asked.min_width, size.width);
    size.min_height = std::min(asked.min_height, size.height);
    return size;
}

std::string escape_path_bytes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // "%" is escaped as well, so that a "%41" in a real name becomes "%2541" and cannot be
        // mistaken for an escaped byte.
        if (byte >= 0x80 || c == '%') {
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

SchemeResponse with_cross_origin_header(SchemeResponse response) {
    constexpr std::string_view name = "Access-Control-Allow-Origin";
    const bool named = std::ranges::any_of(
        response.headers, [&](const auto& header) { return same_name(header.first, name); });
    if (!named) response.headers.emplace(response.headers.begin(), name, "*");
    return response;
}

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string unanswered_text(std::string_view command) {
    return fmt::format("the command {} ended without an answer", command);
}

std::string json_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    // Bytes past ASCII pass unchanged, so the result is valid JSON only if the
                    // text was already UTF-8.
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string dropped_files_payload(const std::vector<std::string>& paths) {
    const auto list = [&](const auto& text_of) {
        std::string out = "[";
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (i > 0) out += ',';
            out += json_quoted(text_of(paths[i]));
        }
        return out + "]";
    };
    std::string out = "{\"paths\":" + list([](const std::string& path) {
                          // GLib returns a newly allocated string, which is copied and then
                          // released with g_free.
                          gchar* valid =
                              g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size()));
                          std::string text = valid;
                          g_free(valid);
                          return text;
                      });
    // One bad path brings in the bytes of all paths, so both lists keep matching indexes.
    const bool all_text = std::ranges::all_of(paths, [](const std::string& path) {
        return g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr);
    });
    if (!all_text) out += ",\"pathBytes\":" + list(escape_path_bytes);
    return out + "}";
}

std::vector<PageEvents::Script> PageEvents::add(Script script) {
    // Only the last entry is compared: s2 then s3 leaves s3, but s5, e2, s6 keeps all three, since
    // merging across e2 would change the order.
    if (script.state && !waiting_.empty() && waiting_.back().state) {
        waiting_.back() = std::move(script);
    } else {
        waiting_.push_back(std::move(script));
    }
    return ready();
}

std::vector<PageEvents::Script> PageEvents::state_done() {
    state_running_ = false;
    return ready();
}

std::vector<PageEvents::Script> PageEvents::ready() {
    auto first_held = waiting_.begin();
    for (; first_held != waiting_.end(); ++first_held) {
        if (!first_held->state) continue;
        // With s5, e2, s7, e3 waiting and no state running, s5 sets the flag, e2 passes, and s7
        // stops the loop; s7 and e3 stay for the next state_done.
        if (state_running_) break;
        state_running_ = true;
    }
    // Moved out before the erase, which invalidates first_held.
    std::vector<Script> out(std::make_move_iterator(waiting_.begin()),
                            std::make_move_iterator(first_held));
    waiting_.erase(waiting_.begin(), first_held);
    return out;
}

}  // namespace detail
}  // namespace tarnwick::platform
