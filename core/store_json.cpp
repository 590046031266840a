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

std::size_t skip_past_key(std::string_view text, std::size_t at, std::string& key);

// The store's top value being read on this thread, for the lists read in it: what may follow a
// list's closing bracket there tells a closing bracket that ends a list from one inside an item.
struct TopRead {
    std::string_view text;
    bool object = false;
    // Whether the store knows a key, and whether a member with it may stand at this point of the
    // top object: one the store knows and has not read yet.
    std::function<bool(std::string_view key)> is_known = {};
    std::function<bool(std::string_view key)> may_come = {};
    // The bytes looked at ahead of the read to tell where a list ends, and how many may be: a
    // text crafted so that each of its bytes asks for a look to its end is then read in time
    // proportional to its size, every later ask answered no.
    mutable std::size_t looked_ahead = 0;
    std::size_t most_ahead = 0;
    // The text's lines, counted forward once by every list read in it, each place asked before
    // its item is read: a text read window by window lets go of what it has passed, and a count
    // of its own from the start of a list read after a long one would read all that again.
    mutable TextLines lines{{}};
};

thread_local const TopRead* top_read = nullptr;

class ReadingTop {
  public:
    explicit ReadingTop(const TopRead& read) : before_(top_read) { top_read = &read; }
    ~ReadingTop() { top_read = before_; }
    ReadingTop(const ReadingTop&) = delete;
    ReadingTop& operator=(const ReadingTop&) = delete;

  private:
    const TopRead* before_;
};

// Whether the quote at `at`, inside a string as the recovery counts tokens, ends it: it is
// followed, after blanks, by what may follow a string. A quote followed by anything else was typed
// inside the string (a JSON text escapes it), so one quote too many or too few does not turn the
// rest of the text inside out.
bool quote_ends_string(std::string_view text, std::size_t at) {
    const std::size_t next = skip_blanks(text, at + 1);
    return next == text.size() || text[next] == ',' || text[next] == ':' || is_close(text[next]);
}

// Whether a comma or the closing bracket `close` follows `at`, after blanks.
bool is_followed_by(std::string_view text, std::size_t at, char close) {
    const std::size_t next = skip_blanks(text, at);
    return next < text.size() && (text[next] == ',' || text[next] == close);
}

char closer_of(char open) {
    return open == '{' ? '}' : ']';
}

// The tokens of a text as the recovery counts them (see the header): strings, and brackets outside
// strings, a closing bracket that does not match the last one open being passed over.
struct Tokens {
    std::string open{};  // the brackets open since the count began
    bool in_string = false;

    // Counts the byte at `at`, and gives the place of the next byte to count.
    std::size_t count(std::string_view text, std::size_t at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') return at + 2;
            if (c == '"' ? quote_ends_string(text, at) : c == '\n' || c == '\r') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            open += c;
        } else if (is_close(c) && !open.empty() && closer_of(open.back()) == c) {
            open.pop_back();
        }
        return at + 1;
    }
};

// Where the value at `at` ends as the tokens count it: at the first comma or closing bracket
// outside its strings and brackets.
std::size_t value_end_by_tokens(std::string_view text, std::size_t at) {
    Tokens tokens;
    while (at < text.size()) {
        if (!tokens.in_string && tokens.open.empty() && (text[at] == ',' || is_close(text[at]))) {
            return at;
        }
        at = tokens.count(text, at);
    }
    return text.size();
}

// Whether the members of the top object from `at` (where a comma before a member, its closing
// brace or, `at_key`, a member's key stands) read up to its end: each a key it does not know, or
// one it knows and has not read yet, then a value, up to its closing brace, after which no comma or
// closing bracket stands. Where something else follows a member the store knows, damage further on
// leaves the rest untold; the end of a cut text may follow anything.
bool members_end_the_top(std::string_view text, std::size_t at, const TopRead& top,
                         bool at_key = false) {
    // More members than a store's top object holds: these are an item's.
    constexpr std::size_t most_members = 64;
    std::vector<std::string> keys;
    bool known_seen = false;
    for (std::size_t next = skip_blanks(text, at);; at_key = false) {
        if (next == text.size()) return true;
        if (!at_key) {
            if (text[next] == '}') {
                // An item's closing brace is followed by the next item or its list's close.
                const std::size_t after = skip_blanks(text, next + 1);
                return after == text.size() || (text[after] != ',' && !is_close(text[after]));
            }
            if (text[next] != ',') return known_seen;
            next = skip_blanks(text, next + 1);
        }
        if (keys.size() == most_members) return false;
        std::string key;
        const std::size_t colon = skip_past_key(text, next, key);
        if (colon >= text.size() || text[colon] != ':') return known_seen;
        const bool known = top.is_known(key);
        if (std::ranges::find(keys, key) != keys.end() || (known && !top.may_come(key))) {
            return false;
        }
        known_seen |= known;
        keys.push_back(std::move(key));
        if (top.looked_ahead > top.most_ahead) return false;
        JsonReader value(text, TextPlace{colon + 1, 1, 0}, JsonReader::next_item, any_depth);
        next = skip_blanks(
            text, value.skip_value() ? value.offset() : value_end_by_tokens(text, colon + 1));
        top.looked_ahead += next - colon;
    }
}

// Whether what stands from `at` may follow the closing bracket of a list of the text: after the
// top value, only blanks; after a list in the top list, a comma, or the top list's close and
// blanks; after a list in the top object, its members to its end (members_end_the_top).
bool may_follow_a_close(std::string_view text, std::size_t at, bool top) {
    const std::size_t next = skip_blanks(text, at);
    if (next == text.size()) return true;
    if (top || top_read == nullptr || top_read->text.data() != text.data()) return false;
    if (!top_read->object) {
        return text[next] == ',' ||
               (text[next] == ']' && skip_blanks(text, next + 1) == text.size());
    }
    return members_end_the_top(text, next, *top_read);
}

// Whether what follows `at` may be an item of a list closing with `close`: in an object, a key and
// a colon; in a list, anything else (a comma before a key and a colon stands inside an object whose
// opening brace was lost).
bool item_may_start_at(std::string_view text, std::size_t at, char close) {
    std::string key;
    const std::size_t colon = skip_past_key(text, skip_blanks(text, at), key);
    const bool member = colon < text.size() && text[colon] == ':';
    return member == (close == '}');
}

// Where reading goes on in a list after damage (see the header).
struct GoOn {
    enum class How { NextItem, ItemRead, Closed, TextEnd };
    How how = How::TextEnd;
    // The next item's start; just past the item read or the closing bracket; the text's end.
    std::size_t at = 0;
    // Where the bytes left unread end: the comma, the item, the closing bracket, the text's end.
    std::size_t damage_end = 0;
};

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

// Past the key string at `at` (decoded into `key`) and the blanks after it; the text's end when no
// key string stands there.
std::size_t skip_past_key(std::string_view text, std::size_t at, std::string& key) {
    if (at >= text.size() || text[at] != '"') return text.size();
    JsonReader reader(text, TextPlace{at, 1, 0}, JsonReader::next_item);
    if (!reader.read_string(key)) return text.size();
    return skip_blanks(text, reader.offset());
}

// Where reading may go on in the list (or object) closing with `close`, after damage whose piece
// starts at `from`: one pass over the tokens from there, as the header says. `item_at` tells
// whether an item that marks a place to go on stands at a byte, and may read it.
template <typename ItemAt>
GoOn go_on_after_damage(std::string_view text, std::size_t from, std::size_t first_item, char close,
                        bool top, const ItemAt& item_at) {
    // Where what may follow the list is told by the text's end or by the top object's members, a
    // closing bracket of the list's kind followed by it ends the list even where the tokens count
    // it as an item's own: a quote too many or too few may have hidden the item's own bracket in
    // a string.
    const bool told_by_what_follows =
        top || (top_read != nullptr && top_read->object && top_read->text.data() == text.data());
    Tokens tokens;
    for (std::size_t at = from; at < text.size();) {
        const char c = text[at];
        if (!tokens.in_string) {
            if (tokens.open.empty() && c == ',' && item_may_start_at(text, at + 1, close)) {
                return {GoOn::How::NextItem, skip_blanks(text, at + 1), at};
            }
            if (c == close &&
                (tokens.open.empty() || closer_of(tokens.open.back()) != c ||
                 told_by_what_follows) &&
                may_follow_a_close(text, at + 1, top)) {
                return {GoOn::How::Closed, at + 1, at};
            }
        }
        // An item is looked for inside what the tokens count as a string too: a quote lost or
        // typed where no other byte shows it may have put the next item there.
        if (at >= first_item) {
            if (const std::optional<GoOn> item = item_at(at, tokens.open.empty())) return *item;
        }
        at = tokens.count(text, at);
    }
    return {GoOn::How::TextEnd, text.size(), text.size()};
}

// Sets the read's mode at the top of a store's text (see KeptBytes::Mode).
void begin_top_read(std::string_view text, KeptBytes& kept) {
    if (kept.mode == KeptBytes::Mode::AsJson && !parses_as_json(text)) {
        kept.mode = KeptBytes::Mode::Recover;
        kept.not_json = true;
    }
}

// After the top value's closing bracket: bytes there are not read.
void end_top_read(std::string_view text, const detail::ContainerRead& done, KeptBytes& kept) {
    if (done.closed && skip_blanks(text, done.end) < text.size()) {
        kept.not_json = true;
        ++kept.unread;
    }
}

// Where each member of the top object at `open` stands last, by key, in a text that parses.
std::unordered_map<std::string, std::size_t> last_member_of_each_key(std::string_view text,
                                                                     std::size_t open) {
    std::unordered_map<std::string, std::size_t> last;
    JsonReader reader(text, TextPlace{open, 1, 0}, JsonReader::next_item, any_depth);
    std::string_view key;
    if (!reader.begin_object()) return last;
    for (bool more = reader.first_member(key); more; more = reader.next_member(key)) {
        last.insert_or_assign(std::string(key), reader.key_offset());
        if (!reader.skip_value()) break;
    }
    return last;
}

}  // namespace

std::size_t skip_json_blanks(std::string_view text, std::size_t pos) {
    return skip_blanks(text, pos);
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
                             std::vector<LeftOutElement>& left_out, KeptBytes* kept_by) {
    KeptBytes unkept;
    KeptBytes& kept = kept_by ? *kept_by : unkept;
    TextLines own_lines(text);
    TextLines& lines = top_read != nullptr && top_read->text.data() == text.data() &&
                               top_read->text.size() == text.size()
                           ? top_read->lines
                           : own_lines;
    const char close = text[open.offset] == '{' ? '}' : ']';
    const bool members = close == '}';
    const bool top = skip_blanks(text, json_text_start(text)) == open.offset;
    const auto place_of = [&](std::size_t offset) { return lines.place_of(offset); };
    // An item read where reading may go on after damage: whole, followed by a comma or the close.
    const auto item_at = [&](std::size_t at, bool at_list_depth) -> std::optional<GoOn> {
        if (!items.items_mark_places || is_blank(text[at]) || text[at] == ',' || text[at] == ':' ||
            is_close(text[at])) {
            return std::nullopt;
        }
        if (members) {
            if (top_read == nullptr || !top_read->object || top_read->text.data() != text.data() ||
                text[at] != '"') {
                return std::nullopt;
            }
            std::string key;
            const std::size_t colon = skip_past_key(text, at, key);
            if (colon >= text.size() || text[colon] != ':') return std::nullopt;
            // A member with a key the store knows and has not read yet. Inside the damaged
            // member's brackets, where its own members may hold such keys, the members from it
            // on must read to the object's end.
            if (top_read->may_come(key)) {
                if (!at_list_depth && !members_end_the_top(text, at, *top_read, true)) {
                    return std::nullopt;
                }
                return GoOn{GoOn::How::NextItem, at, at};
            }
            // One the store does not know, outside the damaged member's brackets: whole.
            if (top_read->is_known(key) || !at_list_depth) return std::nullopt;
            const auto end = parsed_item_end(text, place_of(at), true);
            if (!end || !is_followed_by(text, *end, close)) return std::nullopt;
            return GoOn{GoOn::How::NextItem, at, at};
        }
        JsonError error;
        const std::optional<std::size_t> end = items.read(place_of(at), error);
        if (!end) return std::nullopt;
        if (is_followed_by(text, *end, close)) {
            if (items.passed) items.passed(at);
            return GoOn{GoOn::How::ItemRead, *end, at};
        }
        if (items.take_back) items.take_back();
        return std::nullopt;
    };

    // Where damage was met, a closing bracket ends the list only followed by what may follow it.
    const auto closes_at = [&](std::size_t at) {
        return at < text.size() && text[at] == close &&
               (kept.mode != KeptBytes::Mode::Recover || may_follow_a_close(text, at + 1, top));
    };
    // In a text that does not parse, an item that parses but does not read is whole where it is
    // followed by a comma or the close and holds no item of the list's kind that reads: else a
    // bracket the damage took away or added made it take in the items after it.
    // (The item found inside one, where reading goes on.)
    GoOn inside;
    bool found_inside = false;
    const auto is_whole_after_damage = [&](std::size_t begin, std::size_t end) {
        if (!is_followed_by(text, end, close)) return false;
        inside = go_on_after_damage(text, begin, begin + 1, close, top, item_at);
        found_inside = inside.how == GoOn::How::ItemRead && inside.damage_end < end;
        return !found_inside;
    };
    std::size_t pos = skip_blanks(text, open.offset + 1);
    for (;;) {
        if (closes_at(pos)) return {pos + 1, true};
        const std::size_t begin = pos;
        std::optional<std::size_t> end;
        if (pos < text.size() && text[pos] != ',' && !is_close(text[pos])) {
            JsonError error;
            end = items.read(place_of(begin), error);
            if (end) {
                if (items.passed) items.passed(begin);
            } else if (const auto parsed = parsed_item_end(text, place_of(begin), members);
                       parsed && (kept.mode != KeptBytes::Mode::Recover ||
                                  is_whole_after_damage(begin, *parsed))) {
                // Odd in value, but whole: kept as it stood.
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
            if (closes_at(pos)) return {pos + 1, true};
        }
        // Damage: a byte that does not parse after a whole item, or in the item at `begin`.
        kept.not_json = true;
        if (kept.mode == KeptBytes::Mode::StopAtDamage) {
            ++kept.unread;
            return {text.size(), false};
        }
        kept.mode = KeptBytes::Mode::Recover;
        // A comma missing between two whole items loses nothing.
        if (end && pos < text.size()) {
            const auto next_end = parsed_item_end(text, place_of(pos), members);
            if (next_end && is_followed_by(text, *next_end, close)) continue;
        }
        const std::size_t from = end ? pos : begin;
        const GoOn next =
            std::exchange(found_inside, false)
                ? inside
                : go_on_after_damage(text, from, end ? from : from + 1, close, top, item_at);
        // What was left unread: nothing where a comma was missing or given too many; no item
        // where only brackets were too many; else the item at `begin`, which keeps its place
        // where the list's items have places.
        const std::string_view unread = text.substr(from, next.damage_end - from);
        if (unread.find_first_not_of(" \t\r\n,") != std::string_view::npos) ++kept.unread;
        if (!end && unread.find_first_not_of(" \t\r\n,[]{}") != std::string_view::npos &&
            items.unread) {
            items.unread(next.how == GoOn::How::ItemRead);
        }
        switch (next.how) {
            case GoOn::How::NextItem:
                pos = next.at;
                break;
            case GoOn::How::ItemRead:
                pos = skip_blanks(text, next.at);
                if (text[pos] == ',') pos = skip_blanks(text, pos + 1);
                break;
            case GoOn::How::Closed:
                return {next.at, true};
            case GoOn::How::TextEnd:
                return {text.size(), false};
        }
    }
}

bool read_top_object(std::string_view text, const ReadMember& read_member, KeptBytes& kept,
                     std::span<const std::string_view> keys,
                     const std::function<bool(std::string_view key)>& known) {
    const std::size_t open = skip_blanks(text, json_text_start(text));
    if (open >= text.size() || text[open] != '{') return false;
    begin_top_read(text, kept);
    // A key given again: JSON readers take its last member.
    std::unordered_map<std::string, std::size_t> last_of;
    if (kept.mode == KeptBytes::Mode::AsJson) last_of = last_member_of_each_key(text, open);
    std::unordered_set<std::string> keys_read;
    const auto is_known = [&](std::string_view key) {
        if (known) return known(key);
        return keys.empty() || std::ranges::find(keys, key) != keys.end();
    };
    TopRead top{text,
                true,
                is_known,
                [&](std::string_view key) {
                    return is_known(key) && !keys_read.contains(std::string(key));
                },
                0,
                8 * text.size(),
                TextLines(text)};
    const ReadingTop reading(top);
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
        const auto value_end = [&]() -> std::optional<std::size_t> {
            JsonReader in(text, value, JsonReader::next_item, any_depth);
            if (!in.skip_value() || !in.ends_item()) {
                error = in.take_error();
                return std::nullopt;
            }
            return skip_blanks(text, in.offset());
        };
        const auto last = last_of.find(key);
        const bool given_again =
            last != last_of.end() ? last->second != at.offset : keys_read.contains(key);
        if (given_again) {
            // Left out: the text is kept in a copy. Read as it comes, the text is read whole again.
            const auto end = value_end();
            if (!end) return std::nullopt;
            kept.not_json = true;
            ++kept.unread;
            return end;
        }
        // A key the store does not know is kept as it stood.
        if (!keys.empty() && std::ranges::find(keys, key) == keys.end()) {
            const auto end = value_end();
            if (!end) return std::nullopt;
            kept.repeated.push_back(compact_json_text(text.substr(at.offset, *end - at.offset)));
            return end;
        }
        auto end = read_member(key, value, at.offset, error);
        if (end) keys_read.insert(std::move(key));
        return end;
    };
    members.odd = [&](LeftOutElement odd) { kept.repeated.push_back(std::move(odd.text)); };
    const ContainerRead done =
        read_container(text, top.lines.place_of(open), members, odd_members, &kept);
    end_top_read(text, done, kept);
    return true;
}

bool read_top_list(std::string_view text, const ContainerItems& items,
                   std::vector<LeftOutElement>& left_out, KeptBytes& kept) {
    const std::size_t open = skip_blanks(text, json_text_start(text));
    if (open >= text.size() || text[open] != '[') return false;
    begin_top_read(text, kept);
    const TopRead top{text, false, {}, {}, 0, 0, TextLines(text)};
    const ReadingTop reading(top);
    const ContainerRead done =
        read_container(text, top.lines.place_of(open), items, left_out, &kept);
    end_top_read(text, done, kept);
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
