#include "core/json_repair.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_set>
#include <utility>

namespace tarnwick::core {

// The repair's own names, apart from those of the other files a unity build compiles with it.
namespace repairing {
namespace {

// Looked up, as the blanks between tokens are skipped byte by byte.
constexpr auto blanks = [] {
    std::array<bool, 256> table{};
    for (const char c : std::string_view(" \t\n\r"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool is_blank(char c) {
    return blanks[static_cast<unsigned char>(c)];
}

// The bytes of a string that need no look of their own (printable ASCII but a quote or a
// backslash), passed over in one loop.
constexpr auto plain_string_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// Looked up, as every byte of a word is.
constexpr auto delimiters = [] {
    std::array<bool, 256> table{};
    for (const char c : std::string_view(" \t\n\r{}[],:\""))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool is_delimiter(char c) {
    return delimiters[static_cast<unsigned char>(c)];
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(std::string_view four) {
    unsigned value = 0;
    for (const char c : four) {
        value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0'
                                                   : c >= 'a'  ? c - 'a' + 10
                                                               : c - 'A' + 10);
    }
    return value;
}

// A number as the grammar writes it, or a literal.
bool is_json_word(std::string_view word) {
    if (word == "true" || word == "false" || word == "null") return true;
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < word.size() && is_digit(word[i]))
            ++i;
        return i > from;
    };
    if (i < word.size() && word[i] == '-') ++i;
    if (i < word.size() && word[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < word.size() && word[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == word.size();
}

enum class Tok : std::uint8_t { Open, Close, Comma, Colon, String, Word, End };

struct Token {
    Tok kind = Tok::End;
    char c = 0;
    // A string or word the grammar allows as it stands.
    bool clean = true;
    // A string that a line break ended: its closing quote was lost.
    bool cut = false;
    // A string that holds no backslash: its text is its bytes.
    bool unescaped = false;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The tokens of a text as the header counts them.
class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The parser looks at the token after the one it stands on before it moves to it: the token
    // asked for last is kept, and not lexed again.
    Token at(std::size_t pos) const {
        if (pos == last_asked_) return last_;
        const Token token = lex(pos);
        last_ = token;
        last_asked_ = pos;
        return token;
    }

    // The token at `pos`, lexed.
    Token lex(std::size_t pos) const {
        pos = past_blanks(pos);
        Token token;
        token.begin = pos;
        token.end = pos;
        if (pos >= text_.size()) return token;
        const char c = text_[pos];
        token.c = c;
        token.end = pos + 1;
        switch (c) {
            case '{':
            case '[':
                token.kind = Tok::Open;
                return token;
            case '}':
            case ']':
                token.kind = Tok::Close;
                return token;
            case ',':
                token.kind = Tok::Comma;
                return token;
            case ':':
                token.kind = Tok::Colon;
                return token;
            case '"':
                return string_at(token);
            default:
                break;
        }
        token.kind = Tok::Word;
        // A number as the stores write one (no exponent) is told in one pass.
        std::size_t end = pos;
        if (end < text_.size() && text_[end] == '-') ++end;
        const std::size_t digits = end;
        while (end < text_.size() && is_digit(text_[end]))
            ++end;
        bool plain = end > digits && (text_[digits] != '0' || end == digits + 1);
        if (plain && end < text_.size() && text_[end] == '.') {
            const std::size_t fraction = ++end;
            while (end < text_.size() && is_digit(text_[end]))
                ++end;
            plain = end > fraction;
        }
        if (plain && (end == text_.size() || (is_delimiter(text_[end]) && text_[end] != '"'))) {
            token.end = end;
            return token;
        }
        end = pos;
        while (end < text_.size() && !is_delimiter(text_[end]))
            ++end;
        token.end = end;
        token.clean = is_json_word(text_.substr(pos, end - pos));
        if (end < text_.size() && text_[end] == '"' && follows_a_string(end + 1)) {
            // A string whose opening quote was lost.
            token.kind = Tok::String;
            token.clean = false;
            token.end = end + 1;
        }
        return token;
    }

    // Where the blanks from `at` on end.
    std::size_t past_blanks(std::size_t at) const {
        while (at < text_.size() && is_blank(text_[at]))
            ++at;
        return at;
    }

    // Whether a string token is followed by a colon: a key.
    bool is_key(const Token& token) const {
        return token.kind == Tok::String && at(token.end).kind == Tok::Colon;
    }

    // A string token's text, its escapes decoded where they are whole.
    std::string decoded(const Token& token) const {
        const std::size_t last =
            token.end > token.begin + 1 && text_[token.end - 1] == '"' ? token.end - 1 : token.end;
        // Most keys hold no escape: their text is their bytes.
        if (last <= token.begin + 1) return {};
        const std::string_view bytes = text_.substr(token.begin + 1, last - token.begin - 1);
        if (token.unescaped || bytes.find('\\') == std::string_view::npos) {
            return std::string(bytes);
        }
        std::string out;
        const std::size_t first = text_[token.begin] == '"' ? token.begin + 1 : token.begin;
        for (std::size_t i = first; i < last; ++i) {
            const char c = text_[i];
            if (c != '\\' || i + 1 >= last) {
                out += c;
                continue;
            }
            const char e = text_[++i];
            switch (e) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (i + 4 < last &&
                        std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                    text_.begin() + static_cast<std::ptrdiff_t>(i + 5), is_hex)) {
                        append_utf8(out, hex_value(text_.substr(i + 1, 4)));
                        i += 4;
                    } else {
                        out += e;
                    }
                    break;
                default:
                    out += e;
            }
        }
        return out;
    }

  private:
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Whether what stands from `at` on, after blanks, may follow a string: a comma, a colon, a
    // closing bracket or the text's end.
    bool follows_a_string(std::size_t at) const {
        at = past_blanks(at);
        if (at == text_.size()) return true;
        const char c = text_[at];
        return c == ',' || c == ':' || c == ']' || c == '}';
    }

    // Whether the quote at `at` ends its string: what follows it may follow a string, or a bracket
    // opens (a close turned, or a comma lost), or, after a blank, another string begins (a comma
    // between them was lost).
    bool quote_ends_string(std::size_t at) const {
        if (follows_a_string(at + 1)) return true;
        const std::size_t next = past_blanks(at + 1);
        const char c = text_[next];
        return c == '[' || c == '{' || (c == '"' && next > at + 1);
    }

    // Whether no quote follows the one at `at` before the line's end: a quote typed inside a
    // string is followed by the string's own closing quote, so this one ends its string, and what
    // follows it on the line is damage after the string.
    bool last_quote_on_its_line(std::size_t at) const {
        for (std::size_t i = at + 1; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '"') return false;
            if (c == '\n' || c == '\r') return true;
        }
        return true;
    }

    // Whether what follows the quote at `at` holds a comma, colon or bracket before the next quote
    // on its line (or that quote follows it at once), and that quote opens a string: the byte
    // after this string's closing quote was damaged or lost, and a string follows. A quote typed
    // inside a string is followed by the string's own closing quote instead.
    bool separator_then_string(std::size_t at) const {
        bool separator = false;
        for (std::size_t i = at + 1; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '\n' || c == '\r') return false;
            if (c == '"') return (separator || i == at + 1) && opens_string(i);
            separator |= c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
        }
        return false;
    }

    // Whether the quote at `at` is followed at once by another that what may follow a string
    // follows: that one ends the string, and this one was typed inside it (or the other quote of
    // an empty string was lost).
    bool closed_by_the_next(std::size_t at) const {
        return at + 1 < text_.size() && text_[at + 1] == '"' && follows_a_string(at + 2);
    }

    // Where the closing brackets and then the comma or opening bracket before the quote at `at`,
    // inside the string opened at `begin`, start (`],"`, `},{"`); `at` where none stand there. The
    // string ran over the closes of what held it, its own closing quote lost: it ends before them,
    // and they and this quote, which opens the next key or value, are read as they stand.
    std::size_t closes_before(std::size_t begin, std::size_t at) const {
        bool separator = false;
        std::size_t closes = at;
        for (std::size_t i = at; i > begin + 1; --i) {
            const char c = text_[i - 1];
            if (c == ',' || c == '{' || c == '[') {
                if (closes != at) break;
                separator = true;
            } else if (c == ']' || c == '}') {
                if (!separator) return at;
                closes = i - 1;
            } else if (!is_blank(c)) {
                break;
            }
        }
        return closes;
    }

    // Whether the quote at `at` opens a string that ends on its line, at a quote where a string
    // ends.
    bool opens_string(std::size_t at) const {
        for (std::size_t i = at + 1; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '\n' || c == '\r') return false;
            if (c == '\\')
                ++i;
            else if (c == '"')
                return quote_ends_string(i);
        }
        return false;
    }

    Token string_at(Token token) const {
        token.kind = Tok::String;
        token.unescaped = true;
        std::size_t i = token.begin + 1;
        for (;;) {
            while (i < text_.size() && plain_string_bytes[static_cast<unsigned char>(text_[i])])
                ++i;
            if (i >= text_.size()) {
                token.clean = false;
                token.end = text_.size();
                return token;
            }
            const auto c = static_cast<unsigned char>(text_[i]);
            if (c == '"') {
                if (quote_ends_string(i) || last_quote_on_its_line(i) ||
                    (!closed_by_the_next(i) && separator_then_string(i))) {
                    token.end = i + 1;
                    return token;
                }
                if (const std::size_t closes = closes_before(token.begin, i); closes != i) {
                    token.clean = false;
                    token.end = closes;
                    return token;
                }
                token.clean = false;
                ++i;
            } else if (c == '\\') {
                token.unescaped = false;
                i = past_escape(i, token.clean);
            } else if (c == '\n' || c == '\r') {
                token.clean = false;
                token.cut = true;
                token.end = i;
                return token;
            } else if (c >= 0x80) {
                // Bytes that are no UTF-8 were damaged: the string does not read as JSON.
                const std::size_t length = utf8_length_at(i);
                if (length == 0) token.clean = false;
                i += std::max<std::size_t>(length, 1);
            } else {
                if (c < 0x20) token.clean = false;
                ++i;
            }
        }
    }

    // The length of the UTF-8 sequence at `at` where it is one (none overlong, no surrogate, none
    // past U+10FFFF), else 0.
    std::size_t utf8_length_at(std::size_t at) const {
        const auto byte = [&](std::size_t i) {
            return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0u;
        };
        const unsigned lead = byte(at);
        const auto follows = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
            return byte(i) >= low && byte(i) <= high;
        };
        if (lead >= 0xC2 && lead <= 0xDF) return follows(at + 1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = lead == 0xED ? 0x9F : 0xBF;
            return follows(at + 1, low, high) && follows(at + 2) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
            return follows(at + 1, low, high) && follows(at + 2) && follows(at + 3) ? 4 : 0;
        }
        return 0;
    }

    // Past the escape at `at`; `clean` turns false where the grammar does not allow it (a lone
    // surrogate among them).
    std::size_t past_escape(std::size_t at, bool& clean) const {
        if (at + 1 >= text_.size()) {
            clean = false;
            return at + 1;
        }
        const char e = text_[at + 1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
            e == 't') {
            return at + 2;
        }
        if (e != 'u' || !is_hex_at(at + 2)) {
            clean = false;
            return at + 1;
        }
        const unsigned code = hex_value(text_.substr(at + 2, 4));
        if (code >= 0xDC00 && code <= 0xDFFF) clean = false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            const std::size_t low = at + 6;
            if (low + 1 < text_.size() && text_[low] == '\\' && text_[low + 1] == 'u' &&
                is_hex_at(low + 2)) {
                const unsigned second = hex_value(text_.substr(low + 2, 4));
                if (second >= 0xDC00 && second <= 0xDFFF) return low + 6;
            }
            clean = false;
        }
        return at + 6;
    }

    bool is_hex_at(std::size_t at) const {
        if (at + 4 > text_.size()) return false;
        for (std::size_t i = at; i < at + 4; ++i) {
            if (!is_hex(text_[i])) return false;
        }
        return true;
    }

    std::string_view text_;
    mutable std::size_t last_asked_ = std::string_view::npos;
    mutable Token last_{};
};

bool fits(JsonValueKind kind, const Token& value) {
    switch (kind) {
        case JsonValueKind::Any:
            return true;
        case JsonValueKind::Object:
            return value.kind == Tok::Open && value.c == '{';
        case JsonValueKind::Array:
            return value.kind == Tok::Open && value.c == '[';
        case JsonValueKind::String:
            return value.kind == Tok::String;
        case JsonValueKind::StringOrNull:
            return value.kind == Tok::String || value.kind == Tok::Word;
        case JsonValueKind::Number:
        case JsonValueKind::Bool:
            return value.kind == Tok::Word;
    }
    return false;
}

// Deeper than this, a list or object is passed over as one damaged piece, without a frame each.
constexpr std::size_t most_depth = 256;

class Repair {
  public:
    Repair(std::string_view text, const JsonShape& shape, RepairedJson& out)
        : text_(text), lexer_(text), shape_(shape), out_(out) {}

    void run(std::size_t start) {
        cur_ = lexer_.at(start);
        stack_.reserve(most_depth + 2);
        // What the store's top value is: an object where the shape names members.
        const bool object = static_cast<bool>(shape_.member);
        // Whatever stands before the top value is passed over; a key there starts the top
        // object, whose opening brace was lost.
        while (cur_.kind != Tok::End && cur_.kind != Tok::Open && !lexer_.is_key(cur_)) {
            fault_at(cur_.begin);
            ++out_.passed_over;
            advance();
        }
        if (cur_.kind == Tok::End) return;
        const std::uint32_t top = new_node(cur_.begin);
        out_.nodes[top].lists_items = true;
        out_.nodes[top].container = true;
        Frame frame;
        frame.node = top;
        frame.top = true;
        frame.lists_items = true;
        const Token next = lexer_.at(cur_.end);
        if (cur_.kind == Tok::Open) {
            frame.object = cur_.c == '{';
            // The top bracket turned: a key after it opens an object, a record a list.
            if (!frame.object && object && lexer_.is_key(next)) frame.object = true;
            if (frame.object && !object && shape_.top_record_key && next.kind == Tok::Open) {
                frame.object = false;
            }
            if (frame.object != (cur_.c == '{')) fault_at(cur_.begin);
            advance();
        } else {
            frame.object = true;
            fault_at(cur_.begin);
        }
        frame.close = frame.object ? '}' : ']';
        out_.nodes[top].object = frame.object;
        frame.records = !frame.object && shape_.top_record_key ? &shape_.top_record_key : nullptr;
        if (out_.first_fault != std::numeric_limits<std::size_t>::max()) {
            out_.nodes[top].whole = false;
        }
        stack_.push_back(std::move(frame));
        read_members_and_elements();
        // Anything after the top value's close is passed over.
        if (cur_.kind != Tok::End) doubt(loose_from_);
        while (cur_.kind != Tok::End) {
            fault_at(cur_.begin);
            if (cur_.kind == Tok::String || cur_.kind == Tok::Word || cur_.kind == Tok::Open) {
                ++out_.passed_over;
            }
            advance();
        }
    }

  private:
    using KeyTest = std::function<bool(std::string_view)>;

    struct Frame {
        char close = ']';
        bool object = false;
        bool top = false;
        std::uint32_t node = JsonNode::none;
        std::uint32_t last_child = JsonNode::none;
        std::size_t children = 0;
        // Its members (or elements) are items, nodes of their own.
        bool lists_items = false;
        // A list of records: their keys.
        const KeyTest* records = nullptr;
        // A record: its keys.
        const KeyTest* own_record = nullptr;
        // Inside an object of named values: their kind.
        JsonValueKind named = JsonValueKind::Any;
        // A list of items that hold no list or object.
        bool flat = false;
        // A list of items that are strings.
        bool texts = false;
        // A list whose opening bracket was lost: its first item stands where it starts.
        bool no_bracket = false;
        // The object of a member of the top object that the store does not know.
        bool unknown_member = false;
    };

    void advance() {
        previous_end_ = cur_.end;
        after_cut_string_ = cur_.cut;
        cur_ = lexer_.at(cur_.end);
    }

    std::uint32_t new_node(std::size_t begin) {
        JsonNode node;
        node.begin = begin;
        node.member = begin;
        node.end = begin;
        out_.nodes.push_back(std::move(node));
        return static_cast<std::uint32_t>(out_.nodes.size() - 1);
    }

    void link(Frame& parent, std::uint32_t child) {
        if (parent.node == JsonNode::none) return;
        if (parent.last_child == JsonNode::none) {
            out_.nodes[parent.node].first_child = child;
        } else {
            out_.nodes[parent.last_child].next = child;
        }
        parent.last_child = child;
    }

    Frame open_frame(std::uint32_t node) const {
        Frame frame;
        frame.object = cur_.c == '{';
        frame.close = frame.object ? '}' : ']';
        frame.node = node;
        if (node != JsonNode::none && cur_.kind == Tok::Open) {
            out_.nodes[node].container = true;
            out_.nodes[node].object = frame.object;
        }
        return frame;
    }

    void fault_at(std::size_t at) {
        out_.first_fault = std::min(out_.first_fault, at);
        loose_from_ = at;
    }

    // A fault that lost no bracket: inside one string or word, or a bracket typed too many before
    // a value. The members after it are not doubted for it.
    void contained_fault_in(std::uint32_t node) {
        const std::size_t loose_from = loose_from_;
        fault_in(node);
        loose_from_ = loose_from;
    }

    // A string or word where the reader stands that does not read: one that holds an opening
    // bracket may have taken an item's in (its closing quote lost); one that holds none lost none.
    void token_fault_in(std::uint32_t node) {
        if (holds_open_bracket(cur_)) {
            fault_in(node);
        } else {
            contained_fault_in(node);
        }
    }

    bool holds_open_bracket(const Token& token) const {
        return text_.substr(token.begin, token.end - token.begin).find_first_of("{[") !=
               std::string_view::npos;
    }

    // A fault in the list or object being read: the nodes around it do not read as JSON.
    void fault() {
        fault_at(cur_.begin);
        for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
            if (frame->node == JsonNode::none) continue;
            JsonNode& node = out_.nodes[frame->node];
            if (!node.whole) break;
            node.whole = false;
        }
    }

    // The top object's close was passed over as one typed too many, or something stands after it:
    // the members it does not know read since the fault at `loose_from` may be an item's, whose
    // brackets the damage moved.
    void doubt(std::size_t loose_from) {
        for (const std::uint32_t node : doubtful_) {
            if (out_.nodes[node].member > loose_from) out_.nodes[node].whole = false;
        }
        doubtful_.clear();
    }

    void fault_in(std::uint32_t node) {
        if (node != JsonNode::none) out_.nodes[node].whole = false;
        fault();
    }

    bool top_may_come(std::string_view key) const {
        if (stack_.empty() || !stack_.front().object || !shape_.member) return false;
        return shape_.member(key).has_value() && !top_keys_.contains(std::string(key));
    }

    // Whether the key `key` is one the top object may still hold, with a value of its kind.
    bool top_takes(const Token& key) const {
        const std::string name = lexer_.decoded(key);
        return top_may_come(name) &&
               fits(shape_.member(name)->kind, lexer_.at(lexer_.at(key.end).end));
    }

    // Past a value's tokens from `at`, brackets counted, for a look at the keys after it; stops
    // at a comma or closing bracket outside it.
    std::size_t past_value(std::size_t at) const {
        std::size_t depth = 0;
        for (Token token = lexer_.at(at);; token = lexer_.at(token.end)) {
            if (token.kind == Tok::End) return token.begin;
            if (token.kind == Tok::Open) ++depth;
            if (token.kind == Tok::Close || token.kind == Tok::Comma) {
                if (depth == 0) return token.begin;
                if (token.kind == Tok::Close) --depth;
            }
        }
    }

    // Where a key that both a list's records and the top object may hold stands: whether the keys
    // from it on are a record's (true) or the top object's.
    bool keys_are_a_records(const KeyTest& records, Token key) const {
        for (;;) {
            const std::string name = lexer_.decoded(key);
            const bool record = records(name);
            const bool top = top_may_come(name);
            if (record != top) return record;
            const Token after = lexer_.at(past_value(lexer_.at(key.end).end));
            if (after.kind == Tok::Close) return closes_a_record(after);
            if (after.kind != Tok::Comma) return false;
            key = lexer_.at(after.end);
            if (lexer_.is_key(key)) continue;
            // Damage after the comma: the first key or close past it decides.
            key = first_key_or_close(key, false);
            if (key.kind == Tok::Close) return closes_a_record(key);
            if (key.kind == Tok::End) return false;
        }
    }

    // Whether the closing bracket `close` may be a record's: a brace followed by a comma, the
    // list's close or the next record (the top object's is followed by the text's end, or by a
    // brace typed again).
    bool closes_a_record(const Token& close) const {
        const Token next = lexer_.at(close.end);
        return close.c == '}' && (next.kind == Tok::Comma || next.kind == Tok::Open ||
                                  (next.kind == Tok::Close && next.c == ']'));
    }

    // Whether a key where the list of `frame` expects an element starts a record whose opening
    // brace was lost.
    bool starts_record(const Frame& frame, const Token& key) const {
        if (frame.records == nullptr) return false;
        const std::string name = lexer_.decoded(key);
        const bool record = (*frame.records)(name);
        const bool top = top_may_come(name);
        if (!top) return true;
        return record && keys_are_a_records(*frame.records, key);
    }

    // Whether the closing bracket `close` of the list or object at `depth` is taken: what follows
    // it may follow it, past one closing bracket typed too many at the most.
    bool accepts_close(std::size_t depth, const Token& close, bool stray_allowed = true) const {
        const Token next = lexer_.at(close.end);
        if (next.kind == Tok::Close) {
            return closes_at(depth, next, stray_allowed) ||
                   (stray_allowed && accepts_close(depth, next, false));
        }
        if (depth == 0) return next.kind == Tok::End;
        const Frame& frame = stack_[depth];
        const Frame& parent = stack_[depth - 1];
        switch (next.kind) {
            case Tok::End:
                return true;
            case Tok::Comma: {
                if (!parent.object) return true;
                const Token after = lexer_.at(next.end);
                // (In a list of records, a brace that may be a record's is no object's close: a
                // record's close was typed again.)
                if (after.kind == Tok::End || (after.kind == Tok::Close && after.c == '}' &&
                                               !closes_a_record_of(frame, after))) {
                    return true;
                }
                if (takes_late_record(parent, after)) return true;
                // A brace typed again before a member that the top object may still hold.
                if (brace_before_member(parent, after) &&
                    parent_takes(parent, frame, lexer_.at(after.end))) {
                    return true;
                }
                if (!lexer_.is_key(after)) {
                    // A value after the comma: the object's own close was lost, where a list
                    // around it takes the value; else what stands there was damaged. A list whose
                    // items are read one by one reads on where its own close follows that.
                    if (list_around(depth - 1) || !frame.lists_items) return true;
                    // In a list of points, another point: the close was typed too many.
                    if (frame.flat && starts_point(after)) return false;
                    return taken_past_damage(parent, frame, after);
                }
                return parent_takes(parent, frame, after);
            }
            case Tok::String:
                // A comma missing after the close, or a list of records whose closing bracket
                // stands where a record's opening brace stood.
                if (lexer_.is_key(next)) return parent_takes(parent, frame, next);
                return !parent.object || list_around(depth - 1);
            default:
                // A value after the close: in a list, its comma was lost; in an object, where a
                // list stands around it, the object's own close was lost or turned; else it was
                // damaged, and the close is its own unless one of its kind follows.
                return !parent.object || list_around(depth - 1) ||
                       takes_late_record(parent, next) || taken_past_damage(parent, frame, next);
        }
    }

    // Whether the close of `frame`, followed by damage from `from` on, is taken: the first key
    // outside the lists and objects there is one the parent takes, or a closing bracket of
    // another kind than this one's comes first, or the text ends.
    bool taken_past_damage(const Frame& parent, const Frame& frame, Token from) const {
        const Token found = first_key_or_close(from, frame.flat, frame.texts);
        if (found.kind == Tok::End) return true;
        // In a list of records, a brace that may be a record's (a comma, the list's close or
        // the next record follows it) is no object's close: the list reads on.
        if (found.kind == Tok::Close)
            return found.c != frame.close && !closes_a_record_of(frame, found);
        return parent_takes(parent, frame, found);
    }

    // The first key or closing bracket from `from` on outside the lists and objects there (in
    // the items of a list of items that hold no list, `flat`, a bracket opens no list; in a list
    // of strings, `texts`, none opens one), or the text's end.
    Token first_key_or_close(Token from, bool flat, bool texts = false) const {
        std::size_t depth = 0;
        for (; from.kind != Tok::End; from = lexer_.at(from.end)) {
            if (from.kind == Tok::Open) {
                if ((!flat || depth == 0) && !texts) ++depth;
            } else if (from.kind == Tok::Close) {
                if (depth == 0) return from;
                --depth;
            } else if (depth == 0 && lexer_.is_key(from)) {
                return from;
            }
        }
        return from;
    }

    // Whether the closing bracket `close`, in the list of records of `frame`, may be a record's.
    bool closes_a_record_of(const Frame& frame, const Token& close) const {
        return frame.records != nullptr && closes_a_record(close);
    }

    // Whether `open` is a brace typed again before a member of the top object `frame`: a key that
    // it may still hold follows it.
    bool brace_before_member(const Frame& frame, const Token& open) const {
        if (!frame.top || !frame.object || open.kind != Tok::Open || open.c != '{') return false;
        const Token key = lexer_.at(open.end);
        return lexer_.is_key(key) && top_may_come(lexer_.decoded(key));
    }

    // Whether a point starts at `open`: a bracket followed by a number.
    bool starts_point(const Token& open) const {
        return open.kind == Tok::Open && lexer_.at(open.end).kind == Tok::Word;
    }

    // Whether the top object takes a record standing where it holds members, in the list of
    // records it read last (parse_late_record).
    bool takes_late_record(const Frame& parent, const Token& value) const {
        return parent.top && parent.object && last_list_.node != JsonNode::none &&
               value.kind == Tok::Open && value.c == '{';
    }

    // Whether the closing bracket `close`, after that of the list or object at `depth`, closes one
    // around it.
    bool closes_at(std::size_t depth, const Token& close, bool stray_allowed) const {
        for (std::size_t up = depth; up-- > 0;) {
            if (stack_[up].close == close.c) return accepts_close(up, close, stray_allowed);
        }
        return false;
    }

    // Whether the member with the key `key`, after the list or object `closing` closes, may be
    // one of its parent's: in the top object, a key it may still hold, or one it does not know
    // that is no key of the records of the list closing.
    bool parent_takes(const Frame& parent, const Frame& closing, const Token& key) const {
        if (!parent.object || !parent.top || !shape_.member) return true;
        const std::string name = lexer_.decoded(key);
        const bool record = closing.records != nullptr && (*closing.records)(name);
        if (top_may_come(name)) return !record || !keys_are_a_records(*closing.records, key);
        return !record && !shape_.member(name);
    }

    // Whether the key `key` of an object read at `frame` belongs to the top object: the object's
    // closing brace was lost.
    bool climbs(const Frame& frame, const Token& key) const {
        if (frame.top) return false;
        const std::string name = lexer_.decoded(key);
        const bool may_come = top_may_come(name);
        if (frame.own_record != nullptr) return may_come && !(*frame.own_record)(name);
        const Token value = lexer_.at(lexer_.at(key.end).end);
        if (frame.named != JsonValueKind::Any) {
            // A value of another kind than the named values' is none of them.
            if (fits(frame.named, value)) return false;
            return may_come ? fits(shape_.member(name)->kind, value) : !shape_.member(name);
        }
        // In the object of a member the store does not know, a key the top object may still
        // hold, with a value of its kind.
        return frame.unknown_member && may_come && fits(shape_.member(name)->kind, value);
    }

    // Whether a list stands around the list or object at `depth`.
    bool list_around(std::size_t depth) const {
        for (std::size_t up = depth; up-- > 0;) {
            if (!stack_[up].object) return true;
        }
        return false;
    }

    bool has_ancestor(bool object) const {
        for (std::size_t i = stack_.size() - 1; i-- > 0;) {
            if (stack_[i].object == object) return true;
        }
        return false;
    }

    // The value where the reader stands, into `node` (none: no node of its own), read with
    // `child` as its frame when it is a list or object.
    void parse_value(std::uint32_t node, Frame child) {
        if (node != JsonNode::none) out_.nodes[node].begin = cur_.begin;
        switch (cur_.kind) {
            case Tok::Open:
                if (stack_.size() >= most_depth) {
                    pass_deep(node);
                    return;
                }
                parse_container(std::move(child));
                return;
            case Tok::String:
            case Tok::Word:
                if (!cur_.clean) token_fault_in(node);
                if (lexer_.is_key(cur_)) {
                    // A key where a value stands: a string ran over the value's end, to the
                    // key after it, whose value is then this damaged value's too.
                    fault_in(node);
                    advance();
                    advance();
                    if (cur_.kind == Tok::Open || cur_.kind == Tok::String ||
                        cur_.kind == Tok::Word) {
                        parse_value(JsonNode::none, open_frame(JsonNode::none));
                    }
                } else {
                    advance();
                }
                if (node != JsonNode::none) out_.nodes[node].end = previous_end_;
                return;
            default:
                // No value: a comma, a colon or a closing bracket where one should stand.
                fault_in(node);
                return;
        }
    }

    // Whether the opening bracket where the reader stands was typed too many: a comma follows it,
    // which no value starts with, or a value follows a brace, where an object holds a key.
    bool typed_too_many() const {
        const Token next = lexer_.at(cur_.end);
        return next.kind == Tok::Comma ||
               (cur_.c == '{' && (next.kind == Tok::Word || next.kind == Tok::Open ||
                                  (next.kind == Tok::String && !lexer_.is_key(next))));
    }

    // Past an opening brace typed too many where the value of `node` starts (a bracket followed
    // by a comma there opens a list or object whose first item was lost).
    void pass_bracket_typed_too_many(std::uint32_t node) {
        if (cur_.kind != Tok::Open || !typed_too_many() || lexer_.at(cur_.end).kind == Tok::Comma) {
            return;
        }
        contained_fault_in(node);
        advance();
        if (node != JsonNode::none) out_.nodes[node].begin = cur_.begin;
    }

    // A list or object deeper than the parser keeps frames for: its tokens to its close.
    void pass_deep(std::uint32_t node) {
        fault_in(node);
        if (cur_.kind == Tok::Open) {
            pass_tokens_to_close(node);
            return;
        }
        std::size_t depth = 0;
        do {
            if (cur_.kind == Tok::Open) ++depth;
            if (cur_.kind == Tok::Close) --depth;
            if (node != JsonNode::none) out_.nodes[node].end = cur_.end;
            advance();
        } while (depth > 0 && cur_.kind != Tok::End);
    }

    // The tokens from the opening bracket where the reader stands to its close (or the text's
    // end), as pass_deep counts them, byte by byte: only a string (or a word a quote follows) is
    // lexed whole.
    void pass_tokens_to_close(std::uint32_t node) {
        std::size_t depth = 0;
        std::size_t at = cur_.begin;
        std::size_t end = at;
        bool cut = false;
        while (at < text_.size()) {
            const char c = text_[at];
            std::size_t token_end = at + 1;
            cut = false;
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                --depth;
            } else if (c != ',' && c != ':') {
                if (c != '"') {
                    while (token_end < text_.size() && !is_delimiter(text_[token_end]))
                        ++token_end;
                }
                if (c == '"' || (token_end < text_.size() && text_[token_end] == '"')) {
                    const Token token = lexer_.lex(at);
                    token_end = token.end;
                    cut = token.cut;
                }
            }
            end = token_end;
            if (depth == 0) break;
            at = lexer_.past_blanks(token_end);
        }
        if (node != JsonNode::none) out_.nodes[node].end = end;
        previous_end_ = end;
        after_cut_string_ = cut;
        cur_ = lexer_.at(end);
    }

    // The frame of a value standing in `parent`, for the member `key` of an object.
    Frame child_frame(const Frame& parent, std::uint32_t node, std::string_view key) {
        Frame child = open_frame(node);
        // The kind of named values holds for their object only: inside a value, a key is its own.
        std::optional<JsonShape::Member> found;
        if (parent.top && parent.object && shape_.member) {
            found = shape_.member(key);
            child.unknown_member = !found && child.object;
        } else if (parent.top && !parent.object && shape_.element) {
            found = shape_.element(parent.children);
        } else if (parent.lists_items && parent.records != nullptr) {
            child.own_record = child.object ? parent.records : nullptr;
        }
        if (found) {
            // Kept while the text is read: the frames point at its keys.
            const JsonShape::Member* member = &members_.emplace_back(std::move(*found));
            child.lists_items = member->items && cur_.kind == Tok::Open && !child.object;
            child.records = child.lists_items && member->record_key ? &member->record_key : nullptr;
            child.flat = child.lists_items && member->flat;
            child.texts = child.lists_items && member->texts;
            child.named = member->named;
            // A list of items whose opening bracket turned: no key follows the brace.
            const Token next = lexer_.at(cur_.end);
            const bool record_first = member->record_key && lexer_.is_key(next) &&
                                      member->record_key(lexer_.decoded(next));
            const bool list = member->items || member->kind == JsonValueKind::Array;
            if (list && child.object && cur_.kind == Tok::Open &&
                ((!lexer_.is_key(next) && (next.kind != Tok::Close || next.c == ']')) ||
                 record_first)) {
                // Or its opening bracket lost, a record standing where it starts.
                child.no_bracket = record_first;
                child.object = false;
                child.close = ']';
                child.lists_items = member->items;
                if (node != JsonNode::none) out_.nodes[node].object = false;
                child.records = member->record_key ? &member->record_key : nullptr;
                child.flat = member->flat;
                child.texts = member->texts;
                if (node != JsonNode::none) out_.nodes[node].whole = false;
                fault();
            }
        }
        if (child.lists_items && node != JsonNode::none) out_.nodes[node].lists_items = true;
        return child;
    }

    // A member of the object at the top of the stack, its key where the reader stands.
    void parse_member(Frame& frame) {
        const Token key = cur_;
        // Right after a piece passed over, with no comma between: that piece may be of the key.
        const bool after_junk = previous_end_ == junk_end_ && junk_end_ != 0;
        // Only the top object's keys and those of a list of items are looked at by name.
        std::string name = frame.top || frame.lists_items ? lexer_.decoded(key) : std::string();
        if (frame.top && !key.clean) {
            // A string whose closing quote was lost runs on to the next key's: the key is the
            // last piece in quotes, where it is one the top object may still hold.
            if (std::optional<std::string> last = last_quoted_piece(key);
                last && top_may_come(*last)) {
                name = std::move(*last);
            }
        }
        std::uint32_t node = JsonNode::none;
        if (frame.lists_items) {
            node = new_node(key.begin);
            link(frame, node);
            out_.nodes[node].member = key.begin;
            out_.nodes[node].key = name;
            if (!key.clean) token_fault_in(node);
        } else if (!key.clean) {
            token_fault_in(JsonNode::none);
        }
        ++frame.children;
        advance();  // the key
        advance();  // its colon
        if (frame.top && frame.object) {
            // A member whose value is of another kind than its key's is no such member: the
            // key may still come.
            const std::optional<JsonShape::Member> member =
                shape_.member ? shape_.member(name) : std::nullopt;
            if (!member || fits(member->kind, cur_)) top_keys_.insert(name);
            if (member) last_list_ = {};
            if (!member && node != JsonNode::none && loose_from_ < key.begin) {
                if (after_junk) fault_in(node);
                doubtful_.push_back(node);
            }
        }
        if (cur_.kind == Tok::Close && starts_value(lexer_.at(cur_.end)) &&
            !turned_list_open(frame, name)) {
            // A closing bracket before the value: typed too many.
            contained_fault_in(node);
            advance();
        }
        pass_bracket_typed_too_many(node);
        Frame child = child_frame(frame, node, name);
        if (turned_list_open(frame, name)) {
            // A list of items whose opening bracket turned to a closing one.
            child.object = false;
            child.close = ']';
            child.lists_items = true;
            if (node != JsonNode::none) {
                out_.nodes[node].container = true;
                out_.nodes[node].lists_items = true;
            }
            const JsonShape::Member& member = members_.emplace_back(*shape_.member(name));
            child.records = member.record_key ? &member.record_key : nullptr;
            child.flat = member.flat;
            child.texts = member.texts;
            fault_in(node);
            if (node != JsonNode::none) out_.nodes[node].begin = cur_.begin;
            parse_container(std::move(child));
            return;
        }
        parse_value(node, std::move(child));
        if (node != JsonNode::none && out_.nodes[node].end < out_.nodes[node].begin) {
            out_.nodes[node].end = out_.nodes[node].begin;
        }
    }

    // Whether `token` may start a member's value: a bracket, a word, or a string that is no key.
    bool starts_value(const Token& token) const {
        return token.kind == Tok::Open || token.kind == Tok::Word ||
               (token.kind == Tok::String && !lexer_.is_key(token));
    }

    // The text after the last quote inside a string token, where one stands there unescaped.
    std::optional<std::string> last_quoted_piece(const Token& token) const {
        if (token.end < token.begin + 3 || text_[token.end - 1] != '"') return std::nullopt;
        for (std::size_t at = token.end - 2; at > token.begin; --at) {
            if (text_[at] != '"') continue;
            std::size_t backslashes = 0;
            while (at - backslashes > token.begin + 1 && text_[at - backslashes - 1] == '\\')
                ++backslashes;
            if (backslashes % 2 != 0) continue;
            Token piece = token;
            piece.begin = at;
            return lexer_.decoded(piece);
        }
        return std::nullopt;
    }

    // Whether the value of the top object's member `name` is a list of items whose opening
    // bracket turned: a closing one that an item follows.
    bool turned_list_open(const Frame& frame, std::string_view name) const {
        if (!frame.top || !frame.object || !shape_.member || cur_.kind != Tok::Close ||
            cur_.c != ']') {
            return false;
        }
        const std::optional<JsonShape::Member> member = shape_.member(name);
        return member && member->items && lexer_.at(cur_.end).kind == Tok::Open;
    }

    // An element of the list at the top of the stack, where the reader stands.
    void parse_element(Frame& frame) {
        std::uint32_t node = JsonNode::none;
        if (frame.lists_items) {
            node = new_node(cur_.begin);
            link(frame, node);
        }
        pass_bracket_typed_too_many(node);
        Frame child = child_frame(frame, node, {});
        ++frame.children;
        parse_value(node, std::move(child));
    }

    // A record whose opening brace was lost, its first key where the reader stands.
    void parse_record_without_brace(Frame& frame) {
        const std::uint32_t node = new_node(cur_.begin);
        link(frame, node);
        ++frame.children;
        Frame record;
        record.object = true;
        record.close = '}';
        record.node = node;
        record.own_record = frame.records;
        record.named = frame.named;
        out_.nodes[node].container = true;
        fault_in(node);
        // parse_container takes an opening bracket; here the first key stands instead.
        if (stack_.size() >= most_depth) {
            pass_deep(node);
            return;
        }
        stack_.push_back(std::move(record));
        read_members_and_elements();
    }

    void parse_container(Frame frame) {
        if (frame.node != JsonNode::none) out_.nodes[frame.node].begin = cur_.begin;
        const bool bracket = !frame.no_bracket;
        stack_.push_back(std::move(frame));
        if (bracket) advance();  // the opening bracket
        read_members_and_elements();
    }

    // Ends the list or object at the top of the stack, its close `closed` or lost, its bytes
    // ending at `end`.
    void end_frame(bool closed, std::size_t end) {
        const Frame& frame = stack_.back();
        if (frame.node != JsonNode::none) {
            JsonNode& node = out_.nodes[frame.node];
            node.closed = closed;
            node.end = std::max(end, node.begin);
        }
        if (stack_.size() == 2 && stack_.front().object && frame.lists_items &&
            frame.records != nullptr) {
            last_list_ = {frame.node, frame.last_child, frame.records};
        }
        stack_.pop_back();
    }

    // The members or elements of the list or object at the top of the stack, to its close.
    void read_members_and_elements() {
        bool expect_item = true;
        std::size_t last_end = cur_.begin;
        const std::size_t opened = previous_end_;
        for (;;) {
            Frame& frame = stack_.back();
            switch (cur_.kind) {
                case Tok::End:
                    fault();
                    end_frame(false, last_end);
                    return;
                case Tok::Close:
                    if (cur_.c == frame.close) {
                        if (accepts_close(stack_.size() - 1, cur_)) {
                            // A comma before the close: no JSON.
                            if (expect_item && frame.children > 0) fault();
                            const std::size_t end = cur_.end;
                            advance();
                            end_frame(true, end);
                            return;
                        }
                    } else if (closes_an_outer(cur_)) {
                        fault();
                        end_frame(false, last_end);
                        return;
                    } else if (accepts_close(stack_.size() - 1, cur_)) {
                        // This one's own close, turned.
                        fault();
                        const std::size_t end = cur_.end;
                        advance();
                        end_frame(false, end);
                        return;
                    }
                    // Typed too many.
                    if (stack_.size() == 1) doubt(loose_from_);
                    fault();
                    // After a member's value, it closed the item whose members the damage set
                    // free, if any: the members after it are the top object's.
                    if (stack_.size() == 1 && text_[previous_end_ - 1] != ':')
                        loose_from_ = no_fault;
                    advance();
                    continue;
                case Tok::Comma:
                    if (previous_end_ == opened && frame.object && !frame.top &&
                        stack_[stack_.size() - 2].object) {
                        // A comma right after a member's opening brace: the object is empty, its
                        // close lost, and the comma is its parent's.
                        fault();
                        end_frame(false, last_end);
                        return;
                    }
                    if (expect_item) fault();
                    expect_item = true;
                    advance();
                    continue;
                case Tok::Colon:
                    fault();
                    advance();
                    continue;
                case Tok::Open:
                    if (after_cut_string_ && starts_record_around()) {
                        // After a string a line break cut, the next record of a list of records
                        // around: the closes of what stands inside the record before it were on
                        // the cut string's line.
                        fault();
                        end_frame(false, last_end);
                        return;
                    }
                    if (!expect_item && close_turned_open(frame)) {
                        // This object's close, turned: the comma after it is its parent's.
                        fault();
                        advance();
                        end_frame(false, previous_end_);
                        return;
                    }
                    if (expect_item && pass_lists_of_numbers(frame, last_end)) continue;
                    if (typed_too_many()) {
                        contained_fault_in(JsonNode::none);
                        advance();
                        continue;
                    }
                    // In an item of a list of items that hold no list: the item's close was
                    // lost, and the next item starts.
                    if (!frame.lists_items && stack_.size() >= 2 &&
                        stack_[stack_.size() - 2].flat) {
                        fault();
                        end_frame(false, last_end);
                        return;
                    }
                    if (frame.texts && !frame.object) {
                        fault();
                        advance();
                        continue;
                    }
                    // A list where a record stands, opening a record (or, in a list of items
                    // that hold no list, opening one): its bracket was typed too many.
                    // (In a list of points, a brace followed by a number is the one typed too
                    // many, and the bracket opens the point.)
                    if (!frame.object && cur_.c == '[' && lexer_.at(cur_.end).kind == Tok::Open &&
                        ((frame.records != nullptr && lexer_.at(cur_.end).c == '{') ||
                         (frame.flat &&
                          !(lexer_.at(cur_.end).c == '{' && starts_point(lexer_.at(cur_.end)))))) {
                        fault();
                        advance();
                        continue;
                    }
                    break;
                default:
                    break;
            }
            const bool key = lexer_.is_key(cur_);
            if (frame.object) {
                if (key) {
                    if (climbs(frame, cur_)) {
                        fault();
                        end_frame(false, last_end);
                        return;
                    }
                    if (!expect_item) {
                        // A comma lost: after a piece passed over (which may be of the key, see
                        // parse_member), or before a setting the top object takes, no bracket
                        // was lost there.
                        if ((previous_end_ == junk_end_ && junk_end_ != 0) ||
                            (frame.top && top_takes(cur_))) {
                            contained_fault_in(JsonNode::none);
                        } else {
                            fault();
                        }
                    }
                    parse_member(frame);
                } else if (has_ancestor(false)) {
                    // A value where a key should stand: the object's close was lost.
                    fault();
                    end_frame(false, last_end);
                    return;
                } else if (frame.top && cur_.kind == Tok::Open && cur_.c == '{' && shape_.member &&
                           lexer_.is_key(lexer_.at(cur_.end)) &&
                           shape_.member(lexer_.decoded(lexer_.at(cur_.end))) &&
                           !opens_late_record(frame)) {
                    // A brace typed again before a member of the top object (not a record whose
                    // keys follow, of the list of records read last).
                    contained_fault_in(JsonNode::none);
                    advance();
                    continue;
                } else if (takes_late_record(frame, cur_)) {
                    // A record where the top object holds members: one of the list of records
                    // read last, closed too early.
                    fault();
                    parse_late_record();
                } else {
                    pass_over_value();
                }
            } else if (key) {
                if (starts_record(frame, cur_)) {
                    if (!expect_item) fault();
                    parse_record_without_brace(frame);
                } else if (stack_.size() >= 2 && stack_[stack_.size() - 2].records != nullptr &&
                           (*stack_[stack_.size() - 2].records)(lexer_.decoded(cur_))) {
                    // A list where a record of a list of records stands, holding its keys: the
                    // record's brace was turned.
                    fault();
                    end_frame(false, last_end);
                    return;
                } else if (has_ancestor(true)) {
                    // The list's close was lost: the key is the object's around it.
                    fault();
                    end_frame(false, last_end);
                    return;
                } else {
                    fault();
                    ++out_.passed_over;
                    advance();
                    advance();
                    continue;
                }
            } else {
                if (!expect_item) {
                    // After a string a line break cut, an item's close may have been in it.
                    if (after_cut_string_ && !frame.lists_items && stack_.size() >= 2 &&
                        stack_[stack_.size() - 2].lists_items) {
                        after_cut_string_ = false;
                        fault();
                        end_frame(false, last_end);
                        return;
                    }
                    fault();
                }
                parse_element(frame);
            }
            expect_item = false;
            last_end = previous_end_;
        }
    }

    // Whether the brace where the reader stands, inside a record of a list of records, opens a
    // record of that list: a key of its records follows it.
    bool starts_record_around() const {
        if (cur_.c != '{') return false;
        const Token key = lexer_.at(cur_.end);
        if (!lexer_.is_key(key)) return false;
        for (std::size_t up = stack_.size() - 1; up-- > 0;) {
            const Frame& list = stack_[up];
            if (list.lists_items && list.records != nullptr) {
                return (*list.records)(lexer_.decoded(key));
            }
        }
        return false;
    }

    // Whether the opening bracket after a member of the object `frame` is its closing brace,
    // turned: a comma follows, and after it a key the top object may still hold, with a value of
    // its kind.
    bool close_turned_open(const Frame& frame) const {
        if (!frame.object || frame.top || stack_.size() != 2) return false;
        const Token comma = lexer_.at(cur_.end);
        if (comma.kind != Tok::Comma) return false;
        const Token key = lexer_.at(comma.end);
        if (!lexer_.is_key(key)) return false;
        const std::string name = lexer_.decoded(key);
        return top_may_come(name) &&
               fits(shape_.member(name)->kind, lexer_.at(lexer_.at(key.end).end));
    }

    // Lists of plain numbers (the points of a line), each an element of a list that is no list
    // of items and followed by a comma: the grammar reads them whole, and no rule looks inside
    // them, so they are passed over at once, with their commas, as the parse of their tokens would
    // pass them. False, with nothing done, where none stands there.
    bool pass_lists_of_numbers(Frame& frame, std::size_t& last_end) {
        if (cur_.c != '[' || frame.object || frame.lists_items || frame.texts || frame.top ||
            stack_.size() >= most_depth || (stack_.size() >= 2 && stack_[stack_.size() - 2].flat)) {
            return false;
        }
        std::size_t next = cur_.begin;
        std::size_t passed = 0;
        while (next < text_.size() && text_[next] == '[') {
            std::size_t at = lexer_.past_blanks(next + 1);
            if (at < text_.size() && text_[at] != ']') {
                for (;;) {
                    at = past_plain_number(at);
                    if (at == std::string_view::npos) break;
                    at = lexer_.past_blanks(at);
                    if (at >= text_.size() || text_[at] != ',') break;
                    at = lexer_.past_blanks(at + 1);
                }
            }
            if (at >= text_.size() || text_[at] != ']') break;
            const std::size_t comma = lexer_.past_blanks(at + 1);
            if (comma >= text_.size() || text_[comma] != ',') break;
            ++passed;
            last_end = at + 1;
            previous_end_ = comma + 1;
            next = lexer_.past_blanks(comma + 1);
        }
        if (passed == 0) return false;
        frame.children += passed;
        after_cut_string_ = false;
        cur_ = lexer_.at(previous_end_);
        return true;
    }

    // Past a number at `at` that the lexer takes for a plain one, followed by a blank, comma or
    // closing bracket; npos where none stands there.
    std::size_t past_plain_number(std::size_t at) const {
        std::size_t end = at;
        if (end < text_.size() && text_[end] == '-') ++end;
        const std::size_t digits = end;
        while (end < text_.size() && is_digit(text_[end]))
            ++end;
        if (end == digits || (text_[digits] == '0' && end != digits + 1))
            return std::string_view::npos;
        if (end < text_.size() && text_[end] == '.') {
            const std::size_t fraction = ++end;
            while (end < text_.size() && is_digit(text_[end]))
                ++end;
            if (end == fraction) return std::string_view::npos;
        }
        if (end >= text_.size()) return std::string_view::npos;
        const char c = text_[end];
        return is_blank(c) || c == ',' || c == ']' ? end : std::string_view::npos;
    }

    // Whether a closing bracket of the other kind closes a list or object around the one at the
    // top of the stack, whose own close was then lost.
    bool closes_an_outer(const Token& close) const {
        for (std::size_t up = stack_.size() - 1; up-- > 0;) {
            if (stack_[up].close == close.c) return accepts_close(up, close);
        }
        return false;
    }

    // Whether the brace where the reader stands opens a record of the list of records the top
    // object read last: the keys after it are a record's.
    bool opens_late_record(const Frame& frame) const {
        return takes_late_record(frame, cur_) &&
               keys_are_a_records(*last_list_.records, lexer_.at(cur_.end));
    }

    // A record found after the list of records the top object read last: that list was closed
    // too early, and reads on.
    void parse_late_record() {
        // The fault stood at the list's close.
        fault_at(out_.nodes[last_list_.node].end - 1);
        Frame list;
        list.node = last_list_.node;
        list.last_child = last_list_.last_child;
        list.lists_items = true;
        list.records = last_list_.records;
        last_list_ = {};
        stack_.push_back(std::move(list));
        read_members_and_elements();
    }

    // A value standing where none may (in an object with no list around it), passed over; an
    // opening bracket there alone, as no member's value starts without a key: what it held reads
    // on as the object's.
    void pass_over_value() {
        // A string or word alone lost no bracket, unless it holds one.
        const std::size_t loose_from = loose_from_;
        fault();
        if (cur_.kind != Tok::Open && !holds_open_bracket(cur_)) loose_from_ = loose_from;
        ++out_.passed_over;
        if (cur_.kind == Tok::Open) {
            advance();
            junk_end_ = previous_end_;
            return;
        }
        Frame junk = open_frame(JsonNode::none);
        parse_value(JsonNode::none, std::move(junk));
        junk_end_ = previous_end_;
    }

    std::string_view text_;
    Lexer lexer_;
    const JsonShape& shape_;
    RepairedJson& out_;
    Token cur_{};
    std::size_t previous_end_ = 0;
    std::vector<Frame> stack_{};
    std::unordered_set<std::string> top_keys_{};
    std::deque<JsonShape::Member> members_{};
    bool after_cut_string_ = false;
    // Members of the top object that the store does not know, read after its first fault that
    // was not inside one string or word alone.
    std::vector<std::uint32_t> doubtful_{};
    static constexpr std::size_t no_fault = std::numeric_limits<std::size_t>::max();
    std::size_t loose_from_ = no_fault;
    // Where the last piece passed over as a value ended.
    std::size_t junk_end_ = 0;
    // The list of records the top object read last, for a record found after it.
    struct LastList {
        std::uint32_t node = JsonNode::none;
        std::uint32_t last_child = JsonNode::none;
        const KeyTest* records = nullptr;
    } last_list_{};
};

}  // namespace
}  // namespace repairing

const JsonNode* RepairedJson::items_at(std::size_t offset) const {
    // The lists of items are few: the top value and its members' lists.
    if (nodes.empty()) return nullptr;
    if (nodes.front().begin == offset && nodes.front().lists_items) return &nodes.front();
    for (std::uint32_t child = nodes.front().first_child; child != JsonNode::none;
         child = nodes[child].next) {
        if (nodes[child].begin == offset && nodes[child].lists_items) return &nodes[child];
    }
    return nullptr;
}

RepairedJson repair_json(std::string_view text, std::size_t start, const JsonShape& shape) {
    RepairedJson out;
    repairing::Repair(text, shape, out).run(start);
    return out;
}

}  // namespace tarnwick::core
