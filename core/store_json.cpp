#include "core/store_json.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

namespace tarnwick::core {

namespace {

// Where a text is only checked to parse, nesting has no limit: the check keeps no call stack.
constexpr std::size_t any_depth = std::numeric_limits<std::size_t>::max();

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_close(char c) {
    return c == ']' || c == '}';
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    return pos;
}

std::size_t next_line(std::string_view text, std::size_t pos) {
    const std::size_t at = text.find('\n', pos);
    return at == std::string_view::npos ? text.size() : at + 1;
}

// Whether from the closing bracket at `at` to its line's end stand only closing brackets, commas
// and blanks: a line as the writer ends a list or object.
bool ends_as_written(std::string_view text, std::size_t at) {
    for (; at < text.size() && text[at] != '\n'; ++at) {
        const char c = text[at];
        if (!is_close(c) && c != ',' && c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// Whether a text parses, as far as the read has found out: every byte before the item being read
// did, and the rest is looked at only where the layout leaves it open.
enum class Parses { Unknown, Yes, No };

// Whether only blanks stand before `at` on its line: as the writer puts a list's closing bracket.
bool starts_its_line(std::string_view text, std::size_t at) {
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t'))
        --at;
    return at == 0 || text[at - 1] == '\n';
}

// The store text being read on this thread: its lines are counted once, forward, by every list
// read in it; the brackets open around the list being read; and what does not parse is told in
// the top read's `kept`.
struct TextRead {
    std::string_view text;
    TextLines lines;
    KeptBytes* kept;
    std::string open{};
    Parses parses = Parses::Unknown;
};

thread_local TextRead* reading = nullptr;
thread_local BeforeLookingAhead* looking_ahead = nullptr;

class Reading {
  public:
    Reading(std::string_view text, KeptBytes& kept) : read_{text, TextLines(text), &kept} {
        reading = &read_;
    }
    ~Reading() { reading = before_; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    TextLines& lines() { return read_.lines; }

  private:
    TextRead read_;
    TextRead* before_ = reading;
};

// Whether the text from `pos`, where an item of the innermost of the `open` lists and objects
// starts, parses to the end of the top value and then to the text's end.
bool rest_parses(std::string_view text, std::size_t pos, std::string open) {
    constexpr std::size_t any_depth_here = std::numeric_limits<std::size_t>::max();
    // At `pos` an item starts, or the innermost list or object closes where no comma is before.
    bool may_close = true;
    while (!open.empty()) {
        const char closer = open.back() == '{' ? '}' : ']';
        if (!may_close || pos >= text.size() || text[pos] != closer) {
            if (open.back() == '{') {
                JsonReader key(text, TextPlace{pos, 1, 0}, JsonReader::next_item);
                std::string_view ignored;
                if (key.peek() != JsonKind::String || !key.read_string_view(ignored)) return false;
                pos = skip_blanks(text, key.offset());
                if (pos >= text.size() || text[pos] != ':') return false;
                ++pos;
            }
            JsonReader value(text, TextPlace{pos, 1, 0}, JsonReader::next_item, any_depth_here);
            if (!value.skip_value()) return false;
            pos = skip_blanks(text, value.offset());
        }
        for (;;) {
            if (pos >= text.size()) return false;
            if (text[pos] == ',') {
                pos = skip_blanks(text, pos + 1);
                may_close = false;
                break;
            }
            if (text[pos] != (open.back() == '{' ? '}' : ']')) return false;
            open.pop_back();
            pos = skip_blanks(text, pos + 1);
            if (open.empty()) return pos == text.size();
        }
    }
    return false;
}

// Where the value of the item at `at` ends when it parses (an object's member: its key, a colon
// and a value), followed by a comma, a closing bracket or the text's end; none when it does not.
std::optional<std::size_t> parsed_item_end(std::string_view text, TextPlace at, bool member) {
    if (member) {
        JsonReader key(text, at, JsonReader::next_item);
        std::string_view ignored;
        if (key.peek() != JsonKind::String || !key.read_string_view(ignored)) return std::nullopt;
        const std::size_t colon = skip_blanks(text, key.offset());
        if (colon >= text.size() || text[colon] != ':') return std::nullopt;
        at.offset = colon + 1;
    }
    JsonReader value(text, at, JsonReader::next_item, any_depth);
    if (!value.skip_value()) return std::nullopt;
    const std::size_t end = value.offset();
    if (!value.ends_item()) return std::nullopt;
    return end;
}

}  // namespace

std::size_t skip_json_blanks(std::string_view text, std::size_t pos) {
    return skip_blanks(text, pos);
}

std::size_t item_end_by_bytes(std::string_view text, std::size_t begin) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = begin; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"' || c == '\n') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (is_close(c) || c == ',') {
            if (depth == 0) return i;
            if (c != ',') --depth;
        }
    }
    return text.size();
}

std::string compact_json_text(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < json.size()) {
                out += json[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (!is_blank(c)) {
            out += c;
            in_string = c == '"';
        }
    }
    return out;
}

std::size_t json_text_start(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

ItemsAsStood::ItemsAsStood(const KeptBytes& kept) : kept_(kept), used_(kept.as_stood.size()) {
    by_written_.reserve(kept.as_stood.size());
    for (std::size_t i = 0; i < kept.as_stood.size(); ++i)
        by_written_.emplace(kept.as_stood[i].written, i);
}

const std::string* ItemsAsStood::take(std::string_view written, std::size_t place) {
    std::optional<std::size_t> alike;
    const auto [first, last] = by_written_.equal_range(written);
    // The one at the item's place, or else the first kept.
    for (auto candidate = first; candidate != last; ++candidate) {
        const std::size_t i = candidate->second;
        if (used_[i]) continue;
        if (kept_.as_stood[i].place == place) {
            alike = i;
            break;
        }
        if (!alike || i < *alike) alike = i;
    }
    if (!alike) return nullptr;
    used_[*alike] = true;
    return &kept_.as_stood[*alike].text;
}

bool parses_as_json(std::string_view text) {
    JsonReader value(text, TextPlace{json_text_start(text), 1, 0}, JsonReader::next_item,
                     any_depth);
    return value.skip_value() && skip_blanks(text, value.offset()) == text.size();
}

TextPlace TextLines::place_of(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < at_.offset) at_ = TextPlace{};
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

BeforeLookingAhead::BeforeLookingAhead(std::function<void()> ahead)
    : ahead_(std::move(ahead)), before_(looking_ahead) {
    looking_ahead = this;
}

BeforeLookingAhead::~BeforeLookingAhead() {
    looking_ahead = before_;
}

void look_ahead_on_this_thread() {
    if (looking_ahead != nullptr && looking_ahead->ahead_) looking_ahead->ahead_();
}

bool keep_text_that_is_not_json(const std::filesystem::path& path, std::string_view bytes,
                                KeptBytes& kept, std::string_view ending) {
    if (!kept.not_json) return true;
    if (!kept.copy || !kept.copy->error.empty()) {
        kept.copy = set_store_file_aside(path, ending, bytes);
    }
    return kept.copy->error.empty();
}

namespace detail {

ContainerRead read_container(std::string_view text, TextPlace open, const ContainerItems& items,
                             std::vector<LeftOutElement>& left_out, KeptBytes* kept) {
    TextRead* const shared = reading != nullptr && reading->text.data() == text.data() &&
                                     reading->text.size() == text.size()
                                 ? reading
                                 : nullptr;
    TextRead own{text, TextLines(text), kept};
    TextRead& read = shared ? *shared : own;
    const char close = text[open.offset] == '{' ? '}' : ']';
    const bool members = close == '}';
    read.open += text[open.offset];
    struct Closed {
        std::string& open;
        ~Closed() { open.pop_back(); }
    } closed_on_return{read.open};
    const auto not_json = [&] {
        read.parses = Parses::No;
        if (read.kept) read.kept->not_json = true;
    };
    // Where the layout leaves it open whether a closing bracket ends the list (one after an item
    // on the item's line) or an item is whole (one over more than its line), the text decides: in
    // a text that parses, it does or is; in one that does not, the item's line is damaged.
    const auto parses_from = [&](std::size_t begin) {
        if (read.parses == Parses::Unknown) {
            look_ahead_on_this_thread();
            read.parses = rest_parses(text, begin, read.open) ? Parses::Yes : Parses::No;
            if (read.parses == Parses::No) not_json();
        }
        return read.parses == Parses::Yes;
    };
    // Whether the item at `begin` is a list (or a member whose value is one) that may stand on
    // more lines. Asked before the item is read: reading a list item by item may let the text
    // before its items go (a file read window by window).
    const auto may_span_lines = [&](std::size_t begin) {
        if (!items.lists_span_lines) return false;
        std::size_t value = begin;
        if (members) {
            JsonReader key(text, TextPlace{begin, 1, 0}, JsonReader::next_item);
            std::string_view ignored;
            if (!key.read_string_view(ignored)) return false;
            value = skip_blanks(text, skip_blanks(text, key.offset()) + 1);
        }
        return value < text.size() && text[value] == '[';
    };
    const auto on_its_line = [&](std::size_t begin, std::size_t end, bool spans) {
        if (spans) return true;
        while (end > begin && is_blank(text[end - 1]))
            --end;
        return std::memchr(text.data() + begin, '\n', end - begin) == nullptr;
    };

    std::size_t pos = skip_blanks(text, open.offset + 1);
    // An empty list closes on its opening bracket's line, or on a line as the writer ends one.
    if (pos < text.size() && text[pos] == close &&
        (std::memchr(text.data() + open.offset, '\n', pos - open.offset) == nullptr ||
         ends_as_written(text, pos) || parses_from(pos))) {
        return {pos + 1, true};
    }
    for (;;) {
        const std::size_t begin = pos;
        std::optional<std::size_t> end;
        if (pos < text.size() && !is_close(text[pos]) && text[pos] != ',') {
            JsonError error;
            const TextPlace at = read.lines.place_of(begin);
            const bool spans = may_span_lines(begin);
            end = items.read(at, error);
            if (end && !on_its_line(begin, *end, spans) && !parses_from(begin)) {
                if (items.take_back) items.take_back();
                end.reset();
            } else if (end) {
                if (items.passed) items.passed(begin);
            } else if (const auto parsed = parsed_item_end(text, at, members);
                       parsed && (on_its_line(begin, *parsed, spans) || parses_from(begin))) {
                // Odd in value: kept as it stood.
                LeftOutElement odd{compact_json_text(text.substr(begin, *parsed - begin)),
                                   std::move(error)};
                if (items.odd) {
                    items.odd(std::move(odd));
                } else {
                    left_out.push_back(std::move(odd));
                }
                end = parsed;
            }
        }
        if (end) {
            pos = skip_blanks(text, *end);
            if (pos < text.size() && text[pos] == ',') {
                pos = skip_blanks(text, pos + 1);
                continue;
            }
            if (pos < text.size() && text[pos] == close &&
                (starts_its_line(text, pos) || parses_from(begin))) {
                return {pos + 1, true};
            }
        }
        // The text does not parse: the damaged piece is left unread, and reading goes on at the
        // start of the next line.
        not_json();
        if (!end && pos < text.size() && text[pos] == close && ends_as_written(text, pos)) {
            // A comma before a closing bracket as written: nothing is lost.
            return {pos + 1, true};
        }
        if (pos < text.size()) {
            if (read.kept) ++read.kept->unread;
            if (!end && items.unread) items.unread();
        }
        for (std::size_t line = next_line(text, end ? pos : begin);; line = next_line(text, line)) {
            if (line >= text.size()) return {text.size(), false};
            pos = line;
            while (pos < text.size() &&
                   (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
                ++pos;
            if (pos == text.size()) return {text.size(), false};
            if (text[pos] == '\n') continue;
            if (text[pos] == close && ends_as_written(text, pos)) return {pos + 1, true};
            break;
        }
    }
}

bool read_top_object(std::string_view text, const ReadMember& read_member, KeptBytes& kept,
                     std::span<const std::string_view> keys) {
    const std::size_t open = skip_blanks(text, json_text_start(text));
    if (open >= text.size() || text[open] != '{') return false;
    Reading read(text, kept);
    std::unordered_set<std::string> keys_read;
    std::vector<LeftOutElement> odd_members;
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
        // A key given again, or one the store does not know, is kept as it stood.
        const bool known = keys.empty() || std::ranges::find(keys, key) != keys.end();
        if (!known || keys_read.contains(key)) {
            JsonReader in(text, value, JsonReader::next_item, any_depth);
            if (!in.skip_value()) {
                error = in.take_error();
                return std::nullopt;
            }
            const std::size_t end = in.offset();
            if (!in.ends_item()) {
                error = in.take_error();
                return std::nullopt;
            }
            kept.repeated.push_back(compact_json_text(text.substr(at.offset, end - at.offset)));
            return end;
        }
        auto end = read_member(key, value, at.offset, error);
        if (end) keys_read.insert(std::move(key));
        return end;
    };
    members.odd = [&](LeftOutElement odd) { kept.repeated.push_back(std::move(odd.text)); };
    members.lists_span_lines = true;
    const ContainerRead done =
        read_container(text, read.lines().place_of(open), members, odd_members, &kept);
    if (done.closed && skip_blanks(text, done.end) < text.size()) {
        // Bytes after the top value's end.
        kept.not_json = true;
        ++kept.unread;
    }
    return true;
}

bool read_top_list(std::string_view text, const ContainerItems& items,
                   std::vector<LeftOutElement>& left_out, KeptBytes& kept) {
    const std::size_t open = skip_blanks(text, json_text_start(text));
    if (open >= text.size() || text[open] != '[') return false;
    Reading read(text, kept);
    const ContainerRead done =
        read_container(text, read.lines().place_of(open), items, left_out, &kept);
    if (done.closed && skip_blanks(text, done.end) < text.size()) {
        kept.not_json = true;
        ++kept.unread;
    }
    return true;
}

std::string with_kept_items(std::string printed, const std::vector<LeftOutElement>& left_out,
                            const KeptBytes& kept, bool indented) {
    std::vector<std::string_view> items;
    for (const LeftOutElement& element : left_out)
        items.push_back(element.text);
    items.insert(items.end(), kept.repeated.begin(), kept.repeated.end());
    if (items.empty() || printed.empty() || !is_close(printed.back())) return printed;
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

}  // namespace detail

}  // namespace tarnwick::core
