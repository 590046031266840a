#include "core/store_json.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

namespace tarnwick::core {

using detail::ContainerItems;
using detail::ContainerRead;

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

// After the top value's closing bracket: bytes there are not read.
void end_top_read(std::string_view text, const detail::ContainerRead& done, KeptBytes& kept) {
    if (done.closed && skip_blanks(text, done.end) < text.size()) {
        kept.not_json = true;
        kept.damage_met = true;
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

bool holds_list_at(std::string_view text, std::size_t at, const KeptBytes& kept) {
    if (kept.repaired != nullptr) {
        if (const JsonNode* list = kept.repaired->items_at(at)) return !list->object;
    }
    return at < text.size() && text[at] == '[';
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

namespace {

// The lines of the text a store read counts on, shared by the lists read in it.
TextLines& lines_of(std::string_view text, KeptBytes& kept, std::optional<TextLines>& own) {
    if (kept.lines != nullptr) return *kept.lines;
    return own.emplace(text);
}

// An item that parses but does not read: kept as it stood.
void keep_odd(std::string_view text, std::size_t begin, std::size_t end, JsonError error,
              const ContainerItems& items, std::vector<LeftOutElement>& left_out) {
    LeftOutElement odd{compact_json_text(text.substr(begin, end - begin)), std::move(error)};
    if (items.odd) {
        items.odd(std::move(odd));
    } else {
        left_out.push_back(std::move(odd));
    }
}

// A damaged item, left out: its bytes live in the copy of the text.
void leave_out_damaged(const ContainerItems& items, KeptBytes& kept) {
    ++kept.unread;
    if (items.unread) items.unread();
}

// Stops the read as it comes from going on in the repaired tree (TopRead::stop_going_on).
void stop_going_on(KeptBytes& kept);
// Where a read as it comes kept an item as it stood (TopRead::keeps_as_stood).
void note_kept_as_stood(KeptBytes& kept);

// Where a read as it comes met damage in a list or object: after `count` items taken, the next
// standing at `from` or after it. `tried`: the item at `from` was read, and neither read nor
// parsed; `current`: a list in it read on in the repaired tree, and its read answered this.
struct Stop {
    std::size_t count = 0;
    std::size_t from = 0;
    bool tried = false;
    const std::optional<std::size_t>* current = nullptr;
};

// The read of a list or object as it comes, gone on in the repaired tree from where it stopped;
// none where it may not go on.
using GoOn = std::function<std::optional<ContainerRead>(const Stop&)>;

std::optional<ContainerRead> go_on_in_list(std::string_view text, TextPlace open,
                                           const ContainerItems& items,
                                           std::vector<LeftOutElement>& left_out, KeptBytes& kept,
                                           TextLines& lines, const Stop& stop);

// The items of a list of a text that parses (or, read as it comes, up to its first damage, where
// the read goes on in the repaired tree as `go_on` or go_on_in_list lets it).
ContainerRead read_json_items(std::string_view text, TextPlace open, const ContainerItems& items,
                              std::vector<LeftOutElement>& left_out, KeptBytes& kept,
                              TextLines& lines, const GoOn* go_on = nullptr) {
    const char close = text[open.offset] == '{' ? '}' : ']';
    const bool members = close == '}';
    const bool as_it_comes = kept.mode == KeptBytes::Mode::StopAtDamage;
    std::size_t count = 0;
    const auto damage = [&](const Stop& stop) {
        if (as_it_comes && kept.top_read != nullptr) {
            const auto read = go_on ? (*go_on)(stop)
                                    : go_on_in_list(text, open, items, left_out, kept, lines, stop);
            if (read) return *read;
            // A list in the item read on in the repaired tree, and this one may not: the text is
            // read again.
            stop_going_on(kept);
        }
        kept.not_json = true;
        kept.damage_met = true;
        ++kept.unread;
        return ContainerRead{text.size(), false};
    };
    std::size_t pos = skip_blanks(text, open.offset + 1);
    if (pos < text.size() && text[pos] == close) return {pos + 1, true};
    for (;;) {
        const std::size_t begin = pos;
        if (begin >= text.size()) return damage({count, begin});
        const TextPlace place = lines.place_of(begin);
        JsonError error;
        std::optional<std::size_t> end = items.read(place, error);
        if (as_it_comes && kept.mode == KeptBytes::Mode::Recover) {
            return damage({count, begin, false, &end});
        }
        if (end) {
            if (items.passed) items.passed(begin);
        } else if ((end = parsed_item_end(text, place, members))) {
            keep_odd(text, begin, *end, std::move(error), items, left_out);
            if (as_it_comes && kept.top_read != nullptr) note_kept_as_stood(kept);
        } else {
            return damage({count, begin, true});
        }
        ++count;
        pos = skip_blanks(text, *end);
        if (pos < text.size() && text[pos] == ',') {
            pos = skip_blanks(text, pos + 1);
            continue;
        }
        if (pos < text.size() && text[pos] == close) return {pos + 1, true};
        return damage({count, pos});
    }
}

// Whether the bytes of a node parse alone.
bool node_parses(std::string_view text, const JsonNode& node) {
    JsonReader value(text, TextPlace{node.begin, 1, 0}, node.end, any_depth);
    return value.skip_value() && value.ends_item();
}

// The items of a list of a repaired text, each read from its own bytes, from the item `first` on.
ContainerRead read_repaired_items(std::string_view text, const RepairedJson& repaired,
                                  const JsonNode& list, std::uint32_t first,
                                  const ContainerItems& items,
                                  std::vector<LeftOutElement>& left_out, KeptBytes& kept,
                                  TextLines& lines) {
    for (std::uint32_t at = first; at != JsonNode::none;) {
        const JsonNode& item = repaired.node(at);
        at = item.next;
        if (!item.whole && !item.lists_items) {
            leave_out_damaged(items, kept);
            continue;
        }
        JsonError error;
        if (items.read(lines.place_of(item.member), error)) {
            if (items.passed) items.passed(item.member);
        } else if (item.whole && node_parses(text, item)) {
            keep_odd(text, item.member, item.end, std::move(error), items, left_out);
        } else {
            leave_out_damaged(items, kept);
        }
    }
    return {list.end, list.closed};
}

// Where a repair found no fault.
constexpr std::size_t no_fault = RepairedJson{}.first_fault;

}  // namespace

namespace detail {

// While a text is read: its repaired tree and its lines, for the lists read in it.
class TopRead {
  public:
    TopRead(std::string_view text, KeptBytes& kept, const JsonShape& shape)
        : kept_(kept), lines_(text), text_(text), shape_(shape) {
        // Known not to parse (Mode::Recover), the text is repaired without a check; a repair
        // that finds no fault there is checked still, as the text may parse after all.
        const bool known_damaged = kept.mode == KeptBytes::Mode::Recover;
        if (known_damaged || (kept.mode == KeptBytes::Mode::AsJson && !parses_as_json(text))) {
            kept.mode = KeptBytes::Mode::Recover;
            repaired_ = repair_json(text, json_text_start(text), shape);
            if (known_damaged && repaired_.first_fault == no_fault && repaired_.passed_over == 0 &&
                parses_as_json(text)) {
                kept.mode = KeptBytes::Mode::AsJson;
                repaired_ = {};
            } else {
                kept.not_json = true;
                kept.unread += repaired_.passed_over;
                kept.repaired = &repaired_;
            }
        }
        kept.lines = &lines_;
        if (kept.may_go_on && kept.mode == KeptBytes::Mode::StopAtDamage) kept.top_read = this;
    }
    ~TopRead() {
        kept_.repaired = nullptr;
        kept_.lines = nullptr;
        kept_.top_read = nullptr;
    }
    TopRead(const TopRead&) = delete;
    TopRead& operator=(const TopRead&) = delete;

    const RepairedJson* repaired() const { return kept_.repaired; }
    TextLines& lines() { return lines_; }

    // For the read as it comes, which met damage, to go on in: the repaired tree, repaired once;
    // none where the read may not go on (a key was given again, it stopped already, or it kept an
    // item or member as it stood, which a read of the repaired text checks on the bytes of its
    // node) or the repair found no fault, as a text read as it comes stops at a byte that does not
    // parse.
    const RepairedJson* tree_to_go_on() {
        if (going_on_) return &repaired_;
        if (kept_.mode != KeptBytes::Mode::StopAtDamage || kept_.not_json || kept_as_stood_) {
            return nullptr;
        }
        if (!repaired_once_) {
            repaired_once_ = true;
            repaired_ = repair_json(text_, json_text_start(text_), shape_);
        }
        if (repaired_.first_fault == no_fault && repaired_.passed_over == 0) return nullptr;
        return &repaired_;
    }
    // The read goes on in the repaired tree, as one of a text known not to parse.
    void go_on() {
        if (going_on_) return;
        going_on_ = true;
        kept_.mode = KeptBytes::Mode::Recover;
        kept_.not_json = true;
        kept_.unread += repaired_.passed_over;
        kept_.repaired = &repaired_;
    }
    // It stops instead, where a list read on in the tree and the list or object around it may
    // not: the text is read again (read_parsing_once).
    void stop_going_on() {
        if (!going_on_) return;
        going_on_ = false;
        kept_.mode = KeptBytes::Mode::StopAtDamage;
        kept_.repaired = nullptr;
    }
    bool going_on() const { return going_on_; }
    void keeps_as_stood() { kept_as_stood_ = true; }

  private:
    KeptBytes& kept_;
    TextLines lines_;
    RepairedJson repaired_;
    std::string_view text_;
    const JsonShape& shape_;
    bool repaired_once_ = false;
    bool going_on_ = false;
    bool kept_as_stood_ = false;
};

}  // namespace detail

namespace {

using detail::TopRead;

void stop_going_on(KeptBytes& kept) {
    kept.top_read->stop_going_on();
}

void note_kept_as_stood(KeptBytes& kept) {
    kept.top_read->keeps_as_stood();
}

// Whether the children of `parent` before the one `next` gives are the `count` items a read as it
// comes took before it stopped at `stop`, and `next` stands where the read goes on: the items the
// read took are those of the repaired tree, as no fault stands before the stop.
bool taken_as_in_tree(const RepairedJson& repaired, const JsonNode& parent, const Stop& stop,
                      std::uint32_t& next) {
    if (repaired.first_fault < stop.from) return false;
    next = parent.first_child;
    for (std::size_t i = 0; i < stop.count; ++i) {
        if (next == JsonNode::none) return false;
        const JsonNode& item = repaired.node(next);
        if (!item.whole || item.member >= stop.from) return false;
        next = item.next;
    }
    if (next == JsonNode::none) return stop.current == nullptr;
    const JsonNode& item = repaired.node(next);
    return stop.current != nullptr ? item.member == stop.from : item.member >= stop.from;
}

std::optional<ContainerRead> go_on_in_list(std::string_view text, TextPlace open,
                                           const ContainerItems& items,
                                           std::vector<LeftOutElement>& left_out, KeptBytes& kept,
                                           TextLines& lines, const Stop& stop) {
    if (!items.refused_leaves_nothing || stop.current != nullptr) return std::nullopt;
    const RepairedJson* repaired = kept.top_read->tree_to_go_on();
    if (repaired == nullptr) return std::nullopt;
    const JsonNode* list = repaired->items_at(open.offset);
    std::uint32_t next = JsonNode::none;
    if (list == nullptr || list->object != (text[open.offset] == '{') ||
        !taken_as_in_tree(*repaired, *list, stop, next)) {
        return std::nullopt;
    }
    // The item that did not read is not read again: where the tree reads it, so does the read of
    // the text again.
    if (stop.tried && next != JsonNode::none && repaired->node(next).member == stop.from &&
        (repaired->node(next).whole || repaired->node(next).lists_items)) {
        return std::nullopt;
    }
    kept.top_read->go_on();
    return read_repaired_items(text, *repaired, *list, next, items, left_out, kept, lines);
}

// A text read as it comes whose top value is not of the store's kind, yet does not parse: the
// repair may find the store's value in it.
void stop_at_top_damage(KeptBytes& kept) {
    if (kept.mode != KeptBytes::Mode::StopAtDamage) return;
    kept.not_json = true;
    kept.damage_met = true;
}

// Whether the value at `at` is of the kind a shape names.
bool value_fits(std::string_view text, std::size_t at, JsonValueKind kind) {
    if (at >= text.size()) return false;
    const char c = text[at];
    switch (kind) {
        case JsonValueKind::Any:
            return true;
        case JsonValueKind::Object:
            return c == '{';
        case JsonValueKind::Array:
            return c == '[';
        case JsonValueKind::String:
            return c == '"';
        case JsonValueKind::StringOrNull:
            return c == '"' || c == 'n';
        case JsonValueKind::Number:
            return c == '-' || (c >= '0' && c <= '9') || c == 'n';
        case JsonValueKind::Bool:
            return c == 't' || c == 'f';
    }
    return false;
}

// A store's shape as the keys it gives tell it, where it gives none of its own.
JsonShape shape_of(std::span<const std::string_view> keys, const JsonShape& shape) {
    if (shape.member || keys.empty()) return shape;
    JsonShape of_keys = shape;
    of_keys.member = [keys](std::string_view key) -> std::optional<JsonShape::Member> {
        if (std::ranges::find(keys, key) == keys.end()) return std::nullopt;
        return JsonShape::Member{};
    };
    return of_keys;
}

}  // namespace

namespace detail {

ContainerRead read_container(std::string_view text, TextPlace open, const ContainerItems& items,
                             std::vector<LeftOutElement>& left_out, KeptBytes* kept_by) {
    KeptBytes unkept;
    KeptBytes& kept = kept_by ? *kept_by : unkept;
    std::optional<TextLines> own_lines;
    TextLines& lines = lines_of(text, kept, own_lines);
    if (kept.repaired != nullptr) {
        if (const JsonNode* list = kept.repaired->items_at(open.offset)) {
            return read_repaired_items(text, *kept.repaired, *list, list->first_child, items,
                                       left_out, kept, lines);
        }
    }
    return read_json_items(text, open, items, left_out, kept, lines);
}

bool read_top_object(std::string_view text, const ReadMember& read_member, KeptBytes& kept,
                     const JsonShape& given_shape, std::span<const std::string_view> keys) {
    const std::size_t open = skip_blanks(text, json_text_start(text));
    JsonShape shape = shape_of(keys, given_shape);
    // An object whose members are any: the repair takes the text for an object.
    if (!shape.member)
        shape.member = [](std::string_view) {
            return std::optional<JsonShape::Member>(JsonShape::Member{});
        };
    if (open >= text.size() || (text[open] != '{' && parses_as_json(text))) return false;
    TopRead top(text, kept, shape);
    if (top.repaired() == nullptr
            ? text[open] != '{'
            : top.repaired()->top() == nullptr || !top.repaired()->top()->object) {
        stop_at_top_damage(kept);
        return false;
    }
    // A member the store does not read itself is kept as it stood.
    const auto kept_as_stood = [&](std::string_view key) {
        return !keys.empty() && std::ranges::find(keys, key) == keys.end();
    };
    // The members of the repaired top object. Where the read as it came stopped at `stop`, the
    // members it took are each the one of its key read here (else nothing is read, and the answer
    // is false), and the read goes on after them.
    const auto read_repaired = [&](const RepairedJson* repaired, const Stop* stop) {
        const JsonNode& object = *repaired->top();
        // A member that is damaged, or whose value is of another kind than its key's, is no
        // member the store reads: kept in the copy only.
        const auto readable = [&](const JsonNode& member) {
            if (!member.whole && !member.lists_items) return false;
            const std::optional<JsonShape::Member> shaped =
                shape.member ? shape.member(member.key) : std::nullopt;
            return !shaped ||
                   (member.container ? shaped->kind == JsonValueKind::Any ||
                                           shaped->kind == (member.object ? JsonValueKind::Object
                                                                          : JsonValueKind::Array)
                                     : value_fits(text, member.begin, shaped->kind));
        };
        // A key given again: JSON readers take its last member; but a member after the first
        // fault may be an item's bytes the damage set free, and one given before the fault
        // stands.
        std::unordered_map<std::string, std::uint32_t> last_of;
        for (std::uint32_t at = object.first_child; at != JsonNode::none;
             at = repaired->node(at).next) {
            const JsonNode& member = repaired->node(at);
            if (!readable(member)) continue;
            const auto earlier = last_of.find(member.key);
            if (earlier != last_of.end() && member.member > repaired->first_fault &&
                repaired->node(earlier->second).member < repaired->first_fault) {
                continue;
            }
            last_of.insert_or_assign(member.key, at);
        }
        const std::size_t taken =
            stop == nullptr ? 0 : stop->count + (stop->current != nullptr ? 1 : 0);
        std::uint32_t read_first = object.first_child;
        for (std::size_t i = 0; i < taken; ++i, read_first = repaired->node(read_first).next) {
            const auto last = last_of.find(repaired->node(read_first).key);
            if (last == last_of.end() || last->second != read_first) return false;
        }
        std::size_t index = 0;
        for (std::uint32_t at = object.first_child; at != JsonNode::none; ++index) {
            const JsonNode& member = repaired->node(at);
            at = member.next;
            if (stop != nullptr && index < stop->count) continue;
            const auto last = last_of.find(member.key);
            if (last == last_of.end() || &repaired->node(last->second) != &member) {
                ++kept.unread;
                continue;
            }
            if (kept_as_stood(member.key)) {
                // Written back as it stood: only where it is JSON.
                if (!node_parses(text, member)) {
                    ++kept.unread;
                    continue;
                }
                kept.repeated.push_back(
                    compact_json_text(text.substr(member.member, member.end - member.member)));
                continue;
            }
            JsonError error;
            if (stop != nullptr && index == stop->count && stop->current != nullptr
                    ? stop->current->has_value()
                    : read_member(member.key, top.lines().place_of(member.begin), member.member,
                                  error)
                          .has_value()) {
                continue;
            }
            if (member.whole && node_parses(text, member)) {
                kept.repeated.push_back(
                    compact_json_text(text.substr(member.member, member.end - member.member)));
            } else {
                ++kept.unread;
            }
        }
        return true;
    };
    if (const RepairedJson* repaired = top.repaired()) return read_repaired(repaired, nullptr);
    // A key given again: JSON readers take its last member.
    std::unordered_map<std::string, std::size_t> last_of;
    if (kept.mode == KeptBytes::Mode::AsJson) last_of = last_member_of_each_key(text, open);
    // Every key met so far: read as it comes, a key given again is told by it.
    std::unordered_set<std::string> keys_met;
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
            if (!in.skip_value()) {
                error = in.take_error();
                return std::nullopt;
            }
            return skip_blanks(text, in.offset());
        };
        const auto last = last_of.find(key);
        const bool met = !keys_met.insert(key).second;
        const bool given_again = last != last_of.end() ? last->second != at.offset : met;
        if (given_again) {
            // Left out: the text is kept in a copy. Read as it comes, the text is read whole again.
            const auto end = value_end();
            if (!end) return std::nullopt;
            kept.not_json = true;
            ++kept.unread;
            return end;
        }
        if (kept_as_stood(key)) {
            const auto end = value_end();
            if (!end) return std::nullopt;
            top.keeps_as_stood();
            kept.repeated.push_back(compact_json_text(text.substr(at.offset, *end - at.offset)));
            return end;
        }
        return read_member(key, value, at.offset, error);
    };
    members.odd = [&](LeftOutElement odd) { kept.repeated.push_back(std::move(odd.text)); };
    // Where the read as it comes meets damage, it goes on in the repaired tree, but after a member
    // that did not read, which may have left something of itself.
    const GoOn go_on = [&](const Stop& stop) -> std::optional<ContainerRead> {
        const RepairedJson* repaired = stop.tried ? nullptr : top.tree_to_go_on();
        std::uint32_t next = JsonNode::none;
        if (repaired == nullptr || repaired->top() == nullptr || !repaired->top()->object ||
            repaired->top()->begin != open ||
            !taken_as_in_tree(*repaired, *repaired->top(), stop, next)) {
            return std::nullopt;
        }
        top.go_on();
        if (!read_repaired(repaired, &stop)) return std::nullopt;
        return ContainerRead{repaired->top()->end, repaired->top()->closed};
    };
    std::vector<LeftOutElement> unused;
    const ContainerRead done = read_json_items(text, top.lines().place_of(open), members, unused,
                                               kept, top.lines(), &go_on);
    if (!top.going_on()) end_top_read(text, done, kept);
    return true;
}

bool read_top_list(std::string_view text, const ContainerItems& items,
                   std::vector<LeftOutElement>& left_out, KeptBytes& kept, const JsonShape& shape) {
    const std::size_t open = skip_blanks(text, json_text_start(text));
    if (open >= text.size() || (text[open] != '[' && parses_as_json(text))) return false;
    TopRead top(text, kept, shape);
    if (const RepairedJson* repaired = top.repaired()) {
        if (repaired->top() == nullptr || repaired->top()->object) return false;
    } else if (text[open] != '[') {
        stop_at_top_damage(kept);
        return false;
    }
    if (const RepairedJson* repaired = top.repaired()) {
        read_repaired_items(text, *repaired, *repaired->top(), repaired->top()->first_child, items,
                            left_out, kept, top.lines());
        return true;
    }
    const ContainerRead done =
        read_json_items(text, top.lines().place_of(open), items, left_out, kept, top.lines());
    if (!top.going_on()) end_top_read(text, done, kept);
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
