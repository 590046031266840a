#include "core/store_json.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

namespace tarnwick::core {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}

bool is_close(char c) {
    return c == ']' || c == '}';
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    return pos;
}

// The first byte at or after `pos` that is no blank, tab or carriage return.
std::size_t skip_line_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
        ++pos;
    return pos;
}

std::size_t trim_end(std::string_view text, std::size_t begin, std::size_t end) {
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return end;
}

// Whether bytes end within a string they opened (which a line break ends, as no string holds one).
bool ends_in_open_string(std::string_view bytes) {
    bool in_string = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!in_string) {
            in_string = c == '"';
        } else if (c == '\\' && i + 1 < bytes.size() && !is_line_break(bytes[i + 1])) {
            ++i;
        } else if (c == '"' || is_line_break(c)) {
            in_string = false;
        }
    }
    return in_string;
}

// Where an odd item's bytes end, the blanks before `end` left out; but a line break that ended a
// string the item left open is the item's own: written back without it, the string would run on
// into what follows, and the item be cut otherwise.
std::size_t odd_item_end(std::string_view text, std::size_t begin, std::size_t end) {
    const std::size_t trimmed = trim_end(text, begin, end);
    if (trimmed == end || !ends_in_open_string(text.substr(begin, trimmed - begin))) return trimmed;
    for (std::size_t at = trimmed; at < end; ++at) {
        if (is_line_break(text[at])) return at + 1;
    }
    return trimmed;
}

struct ByteScan {
    std::size_t end = 0;
    bool neutral = true;  // outside strings and brackets where it stopped
};

ByteScan scan_bytes(std::string_view text, std::size_t begin) {
    std::size_t depth = 0;
    bool in_string = false;
    std::size_t i = begin;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\' && i + 1 < text.size() && !is_line_break(text[i + 1])) {
                ++i;
            } else if (c == '"' || is_line_break(c)) {
                // No string holds a raw line break: one there was left open.
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                if (depth == 0) return {i, true};
                --depth;
                break;
            case ',':
                if (depth == 0) return {i, true};
                break;
            default:
                break;
        }
    }
    return {i, depth == 0 && !in_string};
}

// Whether a key stands at `pos`: a string on one line, then a colon.
bool key_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '"') return false;
    for (std::size_t i = pos + 1; i < text.size() && !is_line_break(text[i]); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            const std::size_t colon = skip_blanks(text, i + 1);
            return colon < text.size() && text[colon] == ':';
        }
    }
    return false;
}

// Whether what follows `after` may follow the end of a member's value: closing brackets, then a
// comma and the next key, or the end of the text.
bool ends_a_value(std::string_view text, std::size_t after) {
    std::size_t pos = skip_blanks(text, after);
    while (pos < text.size() && is_close(text[pos]))
        pos = skip_blanks(text, pos + 1);
    if (pos == text.size()) return true;
    return text[pos] == ',' && key_at(text, skip_blanks(text, pos + 1));
}

// Where the list or object opening at `open` is laid out one item a line (its bracket ends its
// line), the indentation of that line: its writer puts the closing bracket alone at the start of a
// line so indented.
std::optional<std::size_t> laid_out_indent(std::string_view text, std::size_t open) {
    const std::size_t pos = skip_line_blanks(text, open + 1);
    if (pos >= text.size() || text[pos] != '\n') return std::nullopt;
    std::size_t start = open;
    while (start > 0 && text[start - 1] != '\n')
        --start;
    std::size_t first = start;
    while (first < open && (text[first] == ' ' || text[first] == '\t'))
        ++first;
    return first - start;
}

// Whether the byte at `at` is the first of its line after exactly `indent` spaces or tabs.
bool starts_line_at(std::string_view text, std::size_t at, std::size_t indent) {
    if (at < indent) return false;
    const std::size_t start = at - indent;
    for (std::size_t i = start; i < at; ++i) {
        if (text[i] != ' ' && text[i] != '\t') return false;
    }
    return start == 0 || text[start - 1] == '\n';
}

JsonError stray_error(std::string_view text, TextPlace at, std::string message) {
    JsonReader reader(text, at, at.offset);
    reader.fail_at(at.offset, std::move(message));
    return reader.take_error();
}

}  // namespace

std::size_t skip_json_blanks(std::string_view text, std::size_t pos) {
    return skip_blanks(text, pos);
}

std::size_t item_end_by_bytes(std::string_view text, std::size_t begin) {
    return scan_bytes(text, begin).end;
}

bool holds_an_end_as_written(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (!is_close(bytes[at])) continue;
        const std::size_t next = skip_line_blanks(bytes, at + 1);
        if (next < bytes.size() && bytes[next] == '\n') return true;
    }
    return false;
}

bool delimits_itself(std::string_view bytes) {
    if (bytes.empty() || is_blank(bytes.front()) || is_blank(bytes.back())) return false;
    if (holds_an_end_as_written(bytes)) return false;
    const ByteScan scan = scan_bytes(bytes, 0);
    if (scan.end != bytes.size() || !scan.neutral) return false;
    // Each bracket closed by one of its own kind, each string by its quote: bytes that are not
    // are cut again otherwise where the list's closing bracket follows them.
    std::string open;
    bool in_string = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (is_line_break(c)) return false;
            if (c == '\\') {
                if (i + 1 < bytes.size() && is_line_break(bytes[i + 1])) return false;
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            open += c == '[' ? ']' : '}';
        } else if (is_close(c)) {
            if (open.empty() || open.back() != c) return false;
            open.pop_back();
        }
    }
    return true;
}

TextPlace TextLines::place_of(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < at_.offset) at_ = offset >= mark_.offset ? mark_ : TextPlace{};
    const char* const data = text_.data();
    std::size_t from = at_.offset;
    while (const void* found = std::memchr(data + from, '\n', offset - from)) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        ++at_.line;
        at_.line_start = at + 1;
        from = at + 1;
    }
    at_.offset = offset;
    return at_;
}

void KeptBytes::add(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!after_close.empty()) after_close += '\n';
    after_close += bytes;
}

namespace detail {

ContainerRead read_container(std::string_view text, std::size_t open, const ContainerItems& items,
                             std::vector<LeftOutElement>& left_out, KeptBytes* kept) {
    const char close = text[open] == '{' ? '}' : ']';
    TextLines lines(text);
    struct Odd {
        std::size_t begin;
        std::size_t end;
        JsonError error;
    };
    // The odd items since the last item that read: where the container does not close as it
    // should, one of them cut it wrongly, and they are looked at again from the first.
    std::vector<Odd> run;
    const auto keep = [&](std::size_t begin, std::size_t end, JsonError error) {
        if (items.odd) return items.odd(begin, end, std::move(error));
        const std::string_view bytes = text.substr(begin, end - begin);
        if (!kept || delimits_itself(bytes)) {
            left_out.push_back({std::string(bytes), std::move(error)});
        } else {
            kept->add(bytes);
        }
    };
    const auto settle = [&] {
        for (Odd& odd : run)
            keep(odd.begin, odd.end, std::move(odd.error));
        run.clear();
    };
    const auto taken = [&](std::size_t begin, std::size_t read_to) {
        settle();
        lines.mark(begin);
        if (items.passed) items.passed(begin);
        std::size_t pos = skip_blanks(text, read_to);
        if (pos < text.size() && text[pos] == ',') ++pos;
        return pos;
    };
    const auto closes = [&](std::size_t pos, bool again) {
        return text[pos] == close && items.goes_on(pos + 1, again);
    };
    // Reads the item at `at`. One that reads but runs on to the text's end, past a closing bracket
    // of its own after which the file goes on, took the container's end for its own (a fault cut
    // the bytes that closed it, and the rest of the file became its unknown members): it is given
    // back, and is odd.
    const auto read_item = [&](std::size_t at, JsonError& error) -> std::optional<std::size_t> {
        auto read_to = items.read(lines.place_of(at), error);
        if (!read_to || !items.take_back || skip_blanks(text, *read_to) < text.size()) {
            return read_to;
        }
        for (std::size_t i = at + 1; i < *read_to; ++i) {
            if (closes(i, true)) {
                items.take_back();
                error =
                    stray_error(text, lines.place_of(at), "the item runs on past its list's end");
                return std::nullopt;
            }
        }
        return read_to;
    };
    // The item after the comma at `comma`, when it reads: where it starts and where it ends.
    const auto read_after_comma =
        [&](std::size_t comma) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const std::size_t item = skip_blanks(text, comma + 1);
        if (item >= text.size() || is_close(text[item]) || text[item] == ',') return std::nullopt;
        JsonError ignored;
        auto read_to = read_item(item, ignored);
        if (!read_to) return std::nullopt;
        return std::pair{item, *read_to};
    };
    // Where an odd item starting at `begin` ends, looked for before `last`: at the first comma
    // after which an item reads, or at the first closing bracket after which the file goes on
    // that stands where this container's writer puts its close; failing that, at the first
    // closing bracket after which the file goes on. (Where the items are laid out one a line,
    // an inner bracket at a line's end looks like the close to what follows it.)
    struct OddEnd {
        std::size_t at;
        std::optional<std::pair<std::size_t, std::size_t>> inner;
    };
    const std::optional<std::size_t> indent = laid_out_indent(text, open);
    const auto as_written = [&](std::size_t at) {
        return text[at] == close && (!indent || starts_line_at(text, at, *indent));
    };
    // Whether a close as written after which the file goes on stands after `pos`: the last one
    // is looked for once, from the text's end.
    std::optional<std::optional<std::size_t>> last_written;
    const auto written_close_after = [&](std::size_t pos) {
        if (!last_written) {
            last_written.emplace();
            for (std::size_t at = text.size(); at-- > open + 1;) {
                if (as_written(at) && closes(at, true)) {
                    *last_written = at;
                    break;
                }
            }
        }
        return *last_written && **last_written > pos;
    };
    // The last closing bracket after which the file goes on, looked for once from the text's end.
    std::optional<std::size_t> last_close;
    const auto find_last_close = [&] {
        if (!last_close) {
            last_close = open;
            for (std::size_t at = text.size(); at-- > open + 1;) {
                if (closes(at, true)) {
                    last_close = at;
                    break;
                }
            }
        }
        return *last_close;
    };
    const std::size_t first_line_break = text.find('\n');
    // Whether the closing bracket at `at` stands as the writer puts the end of the store's top
    // value: a line break or the text's end after it, and at a line's start (or in a text laid out
    // on one line); the bytes kept after that end stand on lines of their own.
    const auto ends_the_top = [&](std::size_t at) {
        return is_close(text[at]) && ends_the_text(text, at + 1, true) &&
               (at < first_line_break || text[at - 1] == '\n');
    };
    // A closing bracket after which the file goes on is still no end of the container when its
    // items go on after it: a fault wrote one into an item, or copied the file's own structure
    // there. They go on at the first comma after which an item reads, before the last closing
    // bracket after which the file goes on: a comma outside strings and brackets counted from
    // that bracket, or one at a line's end; the bytes up to it are an odd item's. The strings
    // after the bracket are followed both ways at once: as they stand, and `turned` inside out,
    // where the bracket stood in a string that a fault left open or closed early (a line break
    // then stands within one).
    const auto items_beyond = [&](std::size_t close_at) -> std::optional<OddEnd> {
        if (!items.items_show_a_wrong_close) return std::nullopt;
        const std::size_t last = find_last_close();
        struct Way {
            bool turned;
            bool in_string;
            std::size_t depth = 0;
            bool escaped = false;  // the byte is taken by the backslash before it
        };
        std::array<Way, 2> ways{Way{false, false}, Way{true, true}};
        // A comma within brackets (or strings) after which an item reads, before the first one
        // so counted: where the items go on, the odd item ends at the first of them.
        std::optional<std::size_t> first_read;
        for (std::size_t at = close_at + 1; at < last; ++at) {
            const char c = text[at];
            // Looked for up to the end of the top value after that bracket, never in the bytes
            // kept after it, which may hold items of other lists.
            if (ends_the_top(at)) break;
            if (c == ',') {
                const bool at_line_end =
                    is_line_break(text[std::min(last, skip_line_blanks(text, at + 1))]);
                const bool counted = at_line_end || std::ranges::any_of(ways, [](const Way& way) {
                                         return way.depth == 0 && !way.in_string;
                                     });
                const bool looked_at = !counted && items.take_back && !first_read;
                if (counted || looked_at) {
                    if (auto inner = read_after_comma(at)) {
                        if (looked_at) {
                            items.take_back();
                            first_read = at;
                        } else if (!first_read) {
                            return OddEnd{at, inner};
                        } else {
                            items.take_back();
                            if (auto first = read_after_comma(*first_read)) {
                                return OddEnd{*first_read, first};
                            }
                            return std::nullopt;
                        }
                    }
                }
            }
            for (Way& way : ways) {
                if (way.escaped) {
                    way.escaped = false;
                } else if (way.in_string) {
                    if (c == '\\') {
                        way.escaped = way.turned || !is_line_break(text[at + 1]);
                    } else if (c == '"' || (!way.turned && is_line_break(c))) {
                        way.in_string = false;
                    }
                } else if (c == '"') {
                    way.in_string = true;
                } else if (c == '[' || c == '{') {
                    ++way.depth;
                } else if (is_close(c) && way.depth > 0) {
                    --way.depth;
                }
            }
        }
        return std::nullopt;
    };
    // Where an item should start, a closing bracket after which the file does not go on as it
    // should is a stray byte when an item reads after a comma before the next closing bracket
    // after which it does: the list goes on. (Brackets and strings are not counted: between the
    // two brackets stand the damaged bytes.)
    std::size_t next_close = open;  // looked for once past each stray bracket
    const auto items_before_next_close = [&](std::size_t stray_at) -> std::optional<OddEnd> {
        if (next_close <= stray_at) {
            next_close = stray_at + 1;
            while (next_close < text.size() && !closes(next_close, true))
                ++next_close;
        }
        if (next_close == text.size()) return std::nullopt;
        for (std::size_t at = stray_at + 1; at < next_close; ++at) {
            if (text[at] != ',') continue;
            if (auto inner = read_after_comma(at)) return OddEnd{at, inner};
        }
        return std::nullopt;
    };
    const auto ends_at = [&](std::size_t close_at) {
        if (auto beyond = items_beyond(close_at)) return *beyond;
        return OddEnd{close_at, {}};
    };
    // `loose`: whether a closing bracket not as written may end the item, failing all else.
    const auto odd_end = [&](std::size_t begin, std::size_t last,
                             bool loose) -> std::optional<OddEnd> {
        std::optional<std::size_t> first_loose;
        for (std::size_t at = begin + 1; at < last; ++at) {
            if (text[at] == ',') {
                if (auto inner = read_after_comma(at)) return OddEnd{at, inner};
            } else if (closes(at, true)) {
                if (as_written(at)) return ends_at(at);
                if (!first_loose) first_loose = at;
            }
        }
        if (loose && first_loose) return ends_at(*first_loose);
        return std::nullopt;
    };

    std::size_t pos = open + 1;
    for (;;) {
        pos = skip_blanks(text, pos);
        if (pos < text.size() && !is_close(text[pos])) {
            const std::size_t begin = pos;
            JsonError error;
            std::size_t end = begin + 1;
            if (text[begin] == ',') {
                // A comma where an item should stand.
                error = stray_error(text, lines.place_of(begin), "expected value");
            } else if (auto read_to = read_item(begin, error)) {
                pos = taken(begin, *read_to);
                continue;
            } else {
                const ByteScan scan = scan_bytes(text, begin);
                end = scan.end;
                // Where a fault in a string or a bracket cut the bytes wrongly, the odd item ends
                // at the first comma or closing bracket, in a string or not, where the list goes
                // on: looked for within its bytes, or on to the end of the text when they leave a
                // string or bracket open.
                if (const auto found =
                        odd_end(begin, scan.neutral ? end : text.size(), !scan.neutral)) {
                    run.push_back({begin, odd_item_end(text, begin, found->at), std::move(error)});
                    if (found->inner) {
                        pos = taken(found->inner->first, found->inner->second);
                        continue;
                    }
                    settle();
                    return {found->at + 1, true};
                }
            }
            // Blanks at the end of a cut text may stand in a string it cut.
            run.push_back({begin, end == text.size() ? end : odd_item_end(text, begin, end),
                           std::move(error)});
            pos = end < text.size() && text[end] == ',' ? end + 1 : end;
            continue;
        }
        // Where an item should start, a closing bracket not as written, with a close as written
        // after it, is a stray byte of an odd item; after an odd item, one not as written may be
        // an inner one of that item's.
        const bool misplaced = indent && pos < text.size() && text[pos] == close &&
                               !as_written(pos) && written_close_after(pos);
        // Where the container's items go on after a closing bracket that stands where an item
        // should, the bracket is a stray byte of the odd item before it, or of one of its own.
        auto beyond = pos < text.size() && !misplaced && (run.empty() || as_written(pos))
                          ? items_beyond(pos)
                          : std::nullopt;
        if (!beyond && run.empty() && pos < text.size() && text[pos] == close &&
            !closes(pos, false)) {
            beyond = items_before_next_close(pos);
        }
        if (beyond) {
            if (run.empty()) {
                run.push_back(
                    {pos, pos + 1, stray_error(text, lines.place_of(pos), "expected value")});
            }
            run.back().end = odd_item_end(text, run.back().begin, beyond->at);
            pos = taken(beyond->inner->first, beyond->inner->second);
            continue;
        }
        if (pos < text.size() && !misplaced && closes(pos, false) &&
            (run.empty() || as_written(pos))) {
            settle();
            return {pos + 1, true};
        }
        const bool stray = run.empty() && pos < text.size() &&
                           (misplaced || !(text[pos] == close && ends_a_value(text, pos + 1)));
        if (run.empty() && !stray) {
            // Nothing odd to blame: what was read stands, and the reader above goes on from here.
            if (pos < text.size()) return {pos + 1, true};
            return {pos, false};
        }
        // A closing bracket where an item should stand that ends nothing here (one of the other
        // kind, or one that no comma and key, bracket or end follow) may be a stray byte of the
        // next item: it is one when the container goes on after it.
        if (stray) {
            run.push_back({pos, pos + 1, stray_error(text, lines.place_of(pos), "expected value")});
        }
        // The container does not close into the rest of the file: looked at again from the first
        // odd item, which ends at the first comma after which an item reads, or at the first
        // closing bracket after which the file goes on.
        std::vector<Odd> looked_at = std::move(run);
        run.clear();
        const std::size_t begin = looked_at.front().begin;
        JsonError error = looked_at.front().error;
        std::optional<std::size_t> next;
        if (const auto found = odd_end(begin, text.size(), true)) {
            keep(begin, odd_item_end(text, begin, found->at), std::move(error));
            if (!found->inner) return {found->at + 1, true};
            next = taken(found->inner->first, found->inner->second);
        }
        if (!next && stray) {
            // Nothing odd to blame: what was read stands, and the reader above goes on from here.
            if (text[pos] == close) return {pos + 1, true};
            return {pos, false};
        }
        if (!next) {
            // Nothing reads after them: the odd items stand as their bytes cut them, the last
            // running to the end of the text.
            run = std::move(looked_at);
            settle();
            return {text.size(), false};
        }
        pos = *next;
    }
}

bool goes_on_in_top_object(std::string_view text, std::size_t after, bool again,
                           std::span<const std::string_view> keys) {
    std::size_t pos = skip_blanks(text, after);
    if (pos >= text.size()) return !again;
    if (text[pos] == '}') return ends_the_text(text, pos + 1, again);
    if (text[pos] != ',') return false;
    pos = skip_blanks(text, pos + 1);
    if (pos >= text.size() || text[pos] != '"') return false;
    const std::size_t key_end = text.find('"', pos + 1);
    if (key_end == std::string_view::npos) return false;
    const std::string_view key = text.substr(pos + 1, key_end - pos - 1);
    if (std::ranges::find(keys, key) == keys.end()) return false;
    pos = skip_blanks(text, key_end + 1);
    if (pos >= text.size() || text[pos] != ':') return false;
    if (!again) return true;
    // Looked for past an odd item, the member must read whole and be followed by another or by
    // the object's end: a fault that copies the file's structure into an item (`],"name":`)
    // rarely copies a whole member after it.
    JsonReader value(text, TextPlace{skip_blanks(text, pos + 1), 1, 0}, JsonReader::next_item);
    if (!value.skip_value()) return false;
    pos = skip_blanks(text, value.offset());
    if (pos < text.size() && text[pos] == '}') return ends_the_text(text, pos + 1, true);
    return pos < text.size() && text[pos] == ',' && skip_blanks(text, pos + 1) < text.size() &&
           text[skip_blanks(text, pos + 1)] == '"';
}

bool ends_the_text(std::string_view text, std::size_t after, bool /*again*/) {
    // The kept bytes are written on a line of their own after the closing bracket; within the
    // text, a closing bracket found wrongly is followed by more of it on the same line.
    const std::size_t pos = skip_line_blanks(text, after);
    return pos == text.size() || text[pos] == '\n';
}

bool read_top_object(std::string_view text, const ReadMember& read_member, KeptBytes& kept,
                     std::span<const std::string_view> keys, bool members_are_items) {
    const std::size_t open = skip_blanks(text, 0);
    if (open >= text.size() || text[open] != '{') return false;
    std::vector<LeftOutElement> odd_members;
    std::unordered_set<std::string> keys_read;
    ContainerItems members;
    members.read = [&](TextPlace at, JsonError& error) -> std::optional<std::size_t> {
        JsonReader reader(text, at, text.size());
        std::string key;
        if (text[at.offset] != '"') {
            reader.fail_at(at.offset, "key must be a string");
        } else if (reader.read_string(key)) {
            const std::size_t colon = skip_blanks(text, reader.offset());
            if (colon >= text.size() || text[colon] != ':') reader.fail_at(colon, "expected `:`");
        }
        if (reader.failed()) {
            error = reader.take_error();
            return std::nullopt;
        }
        // The value's place: the key and its colon hold few bytes, so they are counted here.
        TextPlace value = at;
        value.offset = skip_blanks(text, skip_blanks(text, reader.offset()) + 1);
        for (std::size_t i = at.offset; i < value.offset; ++i) {
            if (text[i] == '\n') {
                ++value.line;
                value.line_start = i + 1;
            }
        }
        // A key given again, or one the store does not know, is kept as it stood, so that a save
        // writes it back; but a list given again adds its items to the first's.
        const bool list = value.offset < text.size() && text[value.offset] == '[';
        const bool known = keys.empty() || std::ranges::find(keys, key) != keys.end();
        if (!known || (!list && keys_read.contains(key))) {
            const std::size_t end = item_end_by_bytes(text, at.offset);
            JsonReader in(text, value, end);
            if (!in.skip_value() || !in.ends_item()) {
                error = in.take_error();
                return std::nullopt;
            }
            kept.repeated.emplace_back(
                text.substr(at.offset, trim_end(text, at.offset, end) - at.offset));
            return end;
        }
        auto end = read_member(key, value, at.offset, error);
        if (end) keys_read.insert(std::move(key));
        return end;
    };
    members.goes_on = [&](std::size_t after, bool again) {
        return ends_the_text(text, after, again);
    };
    members.items_show_a_wrong_close = members_are_items;
    const ContainerRead read = read_container(text, open, members, odd_members, &kept);
    // Odd members are kept after the closing brace, with whatever follows it.
    for (const LeftOutElement& member : odd_members)
        kept.add(member.text);
    if (read.closed) kept.add(text.substr(skip_blanks(text, read.end)));
    return true;
}

bool read_top_list(std::string_view text, const ContainerItems& items,
                   std::vector<LeftOutElement>& left_out, KeptBytes& kept) {
    const std::size_t open = skip_blanks(text, 0);
    if (open >= text.size() || text[open] != '[') return false;
    ContainerItems top = items;
    top.goes_on = [text](std::size_t after, bool again) {
        return ends_the_text(text, after, again);
    };
    const ContainerRead read = read_container(text, open, top, left_out, &kept);
    if (read.closed) kept.add(text.substr(skip_blanks(text, read.end)));
    return true;
}

std::string with_kept_items(std::string printed, const std::vector<LeftOutElement>& left_out,
                            const KeptBytes& kept, bool indented) {
    std::vector<std::string_view> items;
    for (const LeftOutElement& element : left_out)
        items.push_back(element.text);
    items.insert(items.end(), kept.repeated.begin(), kept.repeated.end());
    if (!items.empty() && !printed.empty() && is_close(printed.back())) {
        const char close = printed.back();
        printed.pop_back();
        while (!printed.empty() && is_blank(printed.back()))
            printed.pop_back();
        bool first = printed.back() == '[' || printed.back() == '{';
        for (const std::string_view item : items) {
            if (!first) printed += ',';
            first = false;
            if (indented) printed += "\n  ";
            printed += item;
        }
        if (indented) printed += '\n';
        printed += close;
    }
    if (!kept.after_close.empty()) {
        printed += '\n';
        printed += kept.after_close;
    }
    return printed;
}

void write_repeated_members(JsonWriter& writer, const KeptBytes& kept) {
    for (const std::string& member : kept.repeated)
        writer.compact_text(member);
}

void write_left_out_items(JsonWriter& writer, const std::vector<LeftOutElement>& left_out) {
    for (const LeftOutElement& element : left_out)
        writer.compact_text(element.text);
}

void write_kept_bytes(JsonWriter& writer, const KeptBytes& kept) {
    if (kept.after_close.empty()) return;
    writer.raw_bytes("\n");
    writer.raw_bytes(kept.after_close);
}

}  // namespace detail

}  // namespace tarnwick::core
