// Parsing XML text into the read-only tree, through expat.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include <expat.h>
#include <fmt/format.h>

#include "core/huge_pages.hpp"
#include "core/xml.hpp"
#include "core/xml_detail.hpp"

namespace tarnwick::core {

namespace {

// Thrown by the Builder's size checks when a count or offset would outgrow its 32-bit field, and
// caught in guarded(), which turns it into the kTooLarge message.
struct TooLarge {};

constexpr std::string_view kTooLarge = "the document is too large to be read";

// Finds the written attributes of a start tag in the source, so that a value that needs no
// resolving is kept as a slice of the source instead of a copy.
class StartTagScanner {
  public:
    // Steps over the "<" and the element name, so next() starts just behind the name. For `<a
    // x="1">` at offset 0, pos_ ends up at 2.
    StartTagScanner(std::string_view source, std::size_t begin, std::size_t end)
        : source_(source), pos_(begin), end_(end) {
        // A start tag that an entity produced reports the reference, which is no tag.
        valid_ = begin < end && end <= source.size() && source[begin] == '<';
        if (!valid_) return;
        ++pos_;
        while (pos_ < end_ && !is_xml_space(source_[pos_]) && source_[pos_] != '/' &&
               source_[pos_] != '>')
            ++pos_;
    }

    // The name is as written, prefix included, and the value is the raw bytes between the quotes.
    // value_begin is an offset into the whole source, because that is what an attribute record
    // stores.
    struct Written {
        std::string_view name;
        std::size_t value_begin;
        std::string_view value;
    };

    // The next written attribute that is not a namespace declaration.
    std::optional<Written> next() {
        // Any shape the scan does not expect leaves the loop and clears valid_, so every later
        // call returns none as well and the caller falls back to copying. In `<a x="1">` the name
        // is found at 3, the value begins at 6 and pos_ stops at 8.
        while (valid_) {
            skip_space();
            if (pos_ >= end_ || source_[pos_] == '/' || source_[pos_] == '>') break;
            const std::size_t name_begin = pos_;
            while (pos_ < end_ && !is_xml_space(source_[pos_]) && source_[pos_] != '=')
                ++pos_;
            const std::string_view name = source_.substr(name_begin, pos_ - name_begin);
            skip_space();
            if (pos_ >= end_ || source_[pos_] != '=') break;
            ++pos_;
            skip_space();
            if (pos_ >= end_ || (source_[pos_] != '"' && source_[pos_] != '\'')) break;
            const char quote = source_[pos_++];
            const std::size_t value_begin = pos_;
            while (pos_ < end_ && source_[pos_] != quote)
                ++pos_;
            if (pos_ >= end_) break;
            const std::string_view value = source_.substr(value_begin, pos_ - value_begin);
            ++pos_;
            // The reader delivers declarations through the namespace handler and leaves them out
            // of the attribute list. Returning them here would put the scan out of step with that
            // list.
            if (name == "xmlns" || name.starts_with("xmlns:")) continue;
            return Written{name, value_begin, value};
        }
        valid_ = false;
        return std::nullopt;
    }

    // Ends the scan for this tag once its names stop agreeing with the reader's; the remaining
    // attributes are then copied.
    void give_up() { valid_ = false; }

  private:
    void skip_space() {
        while (pos_ < end_ && is_xml_space(source_[pos_]))
            ++pos_;
    }

    std::string_view source_;
    std::size_t pos_;
    std::size_t end_;
    bool valid_ = false;
};

// The transparent hash, together with std::equal_to<>, lets intern() look up a string_view without
// building a std::string for each name it meets.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Turns expat's events into the flat arrays of XmlTreeData. Nodes are appended as they begin, so
// their indices are document order. Text is held back in text_ until another node or an end tag
// comes, which is how neighbouring pieces become one node. Everything stored is an index or offset
// rather than a pointer, so the arrays may grow freely. The order of use is construct with the
// source already set, install(), read the events, then finish().
class Builder final : public XmlEventReader {
  public:
    explicit Builder(XmlTreeData& data) : d_(data) {
        // Name 0 is the empty name, which the document's container refers to. The document takes
        // node 0 and container 0 and stays at the bottom of open_, so open_.back() is valid even
        // outside the root element.
        d_.names.push_back({});
        d_.nodes.push_back({0, static_cast<std::uint32_t>(d_.source.size()), kNone,
                            static_cast<std::uint32_t>(XmlNodeKind::Document) << kKindShift});
        d_.containers.push_back({0, 0, 0});
        open_.push_back(0);
    }

    void install(XML_Parser parser) override {
        parser_ = parser;
        XML_SetUserData(parser_, this);
        // Makes expat append the prefix to expanded names, giving the "uri\x01local\x01prefix"
        // form that intern() takes apart.
        XML_SetReturnNSTriplet(parser_, 1);
        XML_SetElementHandler(
            parser_,
            [](void* self, const XML_Char* name, const XML_Char** attributes) {
                guarded(self, [&](Builder& b) { b.start_element(name, attributes); });
            },
            [](void* self, const XML_Char*) {
                guarded(self, [&](Builder& b) { b.end_element(); });
            });
        XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* text, int length) {
            guarded(self, [&](Builder& b) { b.character_data(text, length); });
        });
        XML_SetCdataSectionHandler(
            parser_, [](void* self) { guarded(self, [&](Builder& b) { b.start_cdata(); }); },
            [](void* self) { guarded(self, [&](Builder& b) { b.end_cdata(); }); });
        XML_SetCommentHandler(parser_, [](void* self, const XML_Char*) {
            guarded(self, [&](Builder& b) { b.other_node(); });
        });
        XML_SetProcessingInstructionHandler(parser_,
                                            [](void* self, const XML_Char*, const XML_Char*) {
                                                guarded(self, [&](Builder& b) { b.other_node(); });
                                            });
        XML_SetDoctypeDeclHandler(
            parser_,
            [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int has_subset) {
                guarded(self, [&](Builder& b) { b.start_doctype(has_subset != 0); });
            },
            [](void* self) { guarded(self, [&](Builder& b) { b.end_doctype(); }); });
        // Expat calls this before the start handler of the element that carries the declarations,
        // so they are parked until start_element knows the container's number.
        XML_SetStartNamespaceDeclHandler(
            parser_, [](void* self, const XML_Char* prefix, const XML_Char* uri) {
                guarded(self, [&](Builder& b) { b.namespace_declaration(prefix, uri); });
            });
    }

    // To be called only after a successful read. The parser has been freed by then, so nothing
    // reached from here may ask for event positions. The document has no end tag, so its subtree
    // is closed here.
    void finish() {
        flush_text();
        d_.containers[0].subtree_end = static_cast<std::uint32_t>(d_.nodes.size());
    }

    const std::optional<std::string>& failure() const override { return failure_; }
    bool root_opened() const override { return d_.root != kNone; }

  private:
    // No exception may cross expat's C frames.
    template <typename F>
    static void guarded(void* self, F&& f) {
        Builder& b = *static_cast<Builder*>(self);
        // Expat may still deliver some events after XML_StopParser. Ignoring them keeps the first
        // failure and leaves the arrays alone.
        if (b.failure_) return;
        try {
            f(b);
        } catch (const TooLarge&) {
            b.fail(std::string(kTooLarge));
        } catch (...) {
            b.fail("there is not enough memory to read the document");
        }
    }

    // The stop is final, not a pause: XML_Parse then returns an error, and read_xml_events reports
    // failure_ ahead of expat's own message.
    void fail(std::string message) {
        failure_ = std::move(message);
        XML_StopParser(parser_, XML_FALSE);
    }

    // Expat gives -1 when it has no position. Clamping to [0, source size] keeps every substr()
    // and stored range within the source.
    std::uint32_t clamp_offset(long long offset) const {
        if (offset < 0) return 0;
        return static_cast<std::uint32_t>(std::min<unsigned long long>(
            static_cast<unsigned long long>(offset), d_.source.size()));
    }
    std::uint32_t event_begin() const { return clamp_offset(XML_GetCurrentByteIndex(parser_)); }
    std::uint32_t event_end() const {
        return clamp_offset(static_cast<long long>(XML_GetCurrentByteIndex(parser_)) +
                            XML_GetCurrentByteCount(parser_));
    }

    // An index must stay below kIndexMask: that value itself means kTextIsSource, and anything
    // larger would run into the kind bits of the payload.
    static void check_index(std::size_t count) {
        if (count >= kIndexMask) throw TooLarge{};
    }

    // The parent is whatever is on top of open_, so an element must be added before it is pushed
    // there itself.
    std::uint32_t add_node(XmlNodeKind kind, std::uint32_t index, std::uint32_t begin,
                           std::uint32_t end) {
        if (d_.nodes.size() >= kNone - 1) throw TooLarge{};
        const auto node = static_cast<std::uint32_t>(d_.nodes.size());
        d_.nodes.push_back(
            {begin, end, open_.back(), static_cast<std::uint32_t>(kind) << kKindShift | index});
        return node;
    }

    // Returns an offset because the arena may move as it grows. The limit keeps each offset and
    // length within 32 bits.
    std::uint32_t arena_append(std::string_view text) {
        if (d_.arena.size() + text.size() >= kNone) throw TooLarge{};
        const auto begin = static_cast<std::uint32_t>(d_.arena.size());
        d_.arena.append(text);
        return begin;
    }

    // Gives each distinct full name one id. "u\x01trk\x01g" becomes uri "u", local "trk" and
    // prefix "g"; without a second separator the prefix stays empty, and without any separator
    // there is no namespace. The whole string is the key, so the same element under another prefix
    // gets an id of its own.
    std::uint32_t intern(const XML_Char* full) {
        const std::string_view key(full);
        if (auto found = names_.find(key); found != names_.end()) return found->second;
        XmlTreeData::Name name;
        const std::size_t first = key.find(kNamespaceSeparator);
        if (first == std::string_view::npos) {
            name.local = key;
        } else {
            name.has_namespace = true;
            name.uri = key.substr(0, first);
            const std::string_view rest = key.substr(first + 1);
            const std::size_t second = rest.find(kNamespaceSeparator);
            name.local = rest.substr(0, second);
            if (second != std::string_view::npos) name.prefix = rest.substr(second + 1);
        }
        // Ids stay below the top bit, which add_attributes uses to mark a value held in the arena.
        if (d_.names.size() >= kValueInArena - 1) throw TooLarge{};
        const auto id = static_cast<std::uint32_t>(d_.names.size());
        d_.names.push_back(std::move(name));
        names_.emplace(std::string(key), id);
        return id;
    }

    void start_element(const XML_Char* name, const XML_Char** attributes) {
        // Text before the tag must become a node first, or it would come after this element and
        // land inside its subtree.
        flush_text();
        const std::uint32_t begin = event_begin();
        const std::uint32_t tag_end = event_end();
        const auto container = static_cast<std::uint32_t>(d_.containers.size());
        check_index(container);
        const std::uint32_t node = add_node(XmlNodeKind::Element, container, begin, tag_end);
        if (d_.root == kNone) d_.root = node;
        // The parked declarations belong to this element. Containers are numbered in rising order,
        // so appending here keeps the declarations in container order.
        for (auto& declaration : pending_declarations_) {
            declaration.container = container;
            d_.declarations.push_back(std::move(declaration));
        }
        pending_declarations_.clear();
        // first_attribute is taken before add_attributes runs, so it points at this element's
        // first entry. subtree_end is a placeholder until end_element.
        d_.containers.push_back(
            {0, intern(name), static_cast<std::uint32_t>(d_.attributes.size())});
        add_attributes(attributes, begin, tag_end);
        open_.push_back(node);
    }

    void add_attributes(const XML_Char** attributes, std::uint32_t begin, std::uint32_t end) {
        // Expat counts names and values separately, hence the halving. Attributes written in the
        // tag come first in its list; those after them are defaults from the DTD, which have no
        // place in the tag to point at.
        const int specified = XML_GetSpecifiedAttributeCount(parser_) / 2;
        StartTagScanner scanner(d_.source, begin, end);
        for (int i = 0; attributes[2 * i]; ++i) {
            const std::uint32_t name = intern(attributes[2 * i]);
            const std::string_view value(attributes[2 * i + 1]);
            std::optional<StartTagScanner::Written> written;
            if (i < specified) written = scanner.next();
            if (written) {
                const std::string_view qualified = written->name;
                const std::size_t colon = qualified.find(':');
                const std::string_view local =
                    colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
                // Only local names are compared, as the written name has a prefix and the interned
                // one is already split. On a mismatch this attribute and the rest of the tag are
                // copied to the arena, which costs memory but not correctness.
                if (local != d_.names[name].local) {
                    scanner.give_up();
                    written.reset();
                }
            }
            if (d_.attributes.size() >= kNone - 1) throw TooLarge{};
            // The bytes decide whether a slice will do. `x="1"` is kept as a slice, while
            // `x="a&amp;b"` has the value "a&b", differs from its seven written bytes and goes to
            // the arena.
            if (written && written->value == value) {
                d_.attributes.push_back({name, static_cast<std::uint32_t>(written->value_begin),
                                         static_cast<std::uint32_t>(value.size())});
            } else {
                d_.attributes.push_back({name | kValueInArena, arena_append(value),
                                         static_cast<std::uint32_t>(value.size())});
            }
        }
    }

    void end_element() {
        flush_text();
        const std::uint32_t node = open_.back();
        open_.pop_back();
        auto& n = d_.nodes[node];
        // For `<a/>` the end event has no bytes of its own, so the end set by the start tag must
        // not be lowered.
        n.end = std::max(n.end, event_end());
        // The flush above has already added any trailing text, so the node count is the end of the
        // subtree. In `<a>hi<b/></a>` a is node 1, the text 2 and b 3, and both elements end at 4.
        d_.containers[d_.index_of(node)].subtree_end = static_cast<std::uint32_t>(d_.nodes.size());
    }

    // Expat hands over one run of text in several pieces. As long as they equal the source bytes,
    // only the range grows. In "a&amp;b" the "a" matches, the "&" differs from its five source
    // bytes and forces a copy, and the "b" is appended: the text is "a&b" over a range of seven
    // bytes.
    void character_data(const XML_Char* text, int length) {
        const std::string_view piece(text, static_cast<std::size_t>(length));
        const std::uint32_t begin = event_begin();
        const std::uint32_t end = event_end();
        if (!text_.open) {
            text_.open = true;
            text_.begin = begin;
            // An empty range at the first piece's start lets that piece pass the adjacency test
            // below.
            text_.end = begin;
            text_.matches_source = true;
        }
        if (text_.matches_source) {
            // The adjacency test catches source bytes that gave no text, such as a reference to an
            // empty entity between two pieces: the slice would include the reference.
            if (begin == text_.end && d_.source.substr(begin, end - begin) == piece) {
                text_.end = end;
                return;
            }
            leave_source();
        }
        text_.text.append(piece);
        text_.end = std::max(text_.end, end);
    }

    // The text is no longer its source slice: copy what matched so far.
    void leave_source() {
        // Has to run before text_.end is moved on, since the range still marks exactly what
        // matched. The assignment also discards whatever an earlier run left in the buffer.
        text_.text.assign(d_.source.substr(text_.begin, text_.end - text_.begin));
        text_.matches_source = false;
    }

    // The section's markup lies in the node's range but not in its text, so such a run can never
    // be a source slice. An empty section still opens a run and so yields a text node with empty
    // text.
    void start_cdata() {
        if (!text_.open) {
            text_.open = true;
            text_.begin = event_begin();
            text_.end = text_.begin;
            text_.matches_source = false;
            text_.text.clear();
        } else if (text_.matches_source) {
            leave_source();
        }
        text_.end = std::max(text_.end, event_end());
    }

    // Takes the closing "]]>" into the range.
    void end_cdata() {
        if (text_.open) text_.end = std::max(text_.end, event_end());
    }

    // Ends the current run, if there is one, as a text node. Text equal to its source needs no
    // span or arena space, only the kTextIsSource mark; other text is copied to the arena and
    // found through a span.
    void flush_text() {
        if (!text_.open) return;
        text_.open = false;
        std::uint32_t index = kTextIsSource;
        if (!text_.matches_source) {
            check_index(d_.spans.size() + 1);
            index = static_cast<std::uint32_t>(d_.spans.size());
            d_.spans.push_back(
                {arena_append(text_.text), static_cast<std::uint32_t>(text_.text.size())});
            text_.text.clear();
        }
        add_node(XmlNodeKind::Text, index, text_.begin, text_.end);
    }

    void other_node() {
        // Comments and processing instructions of the DTD belong to the declaration.
        if (in_doctype_) return;
        flush_text();
        const std::uint32_t end = event_end();
        add_node(XmlNodeKind::Other, 0, event_begin(), end);
        // Only the document is open here, so this is outside the root element. It also runs after
        // the root, where no doctype can follow and the value is no longer read.
        if (open_.size() == 1) prolog_end_ = end;
    }

    void start_doctype(bool has_subset) {
        in_doctype_ = true;
        const std::uint32_t at = event_begin();
        has_subset_ = has_subset;
        // With a subset the reported position is the "[", so the subset starts one byte later.
        if (has_subset) subset_begin_ = at + 1;
        doctype_begin_ = find_doctype_begin(at);
    }

    // The reader reports the declaration at its "[" or ">": look for its start after the
    // prolog's last comment or processing instruction.
    std::uint32_t find_doctype_begin(std::uint32_t reported) const {
        // Walks forward from the last known prolog item, past a byte order mark, the XML
        // declaration (which expat does not report as a processing instruction) and white space.
        // With `<?xml version="1.0"?>`, a line feed and then the doctype, the walk goes from 0 to
        // 21 to 22.
        const std::string_view source = d_.source;
        std::size_t pos = prolog_end_;
        if (pos == 0 && source.starts_with("\xEF\xBB\xBF")) pos = 3;
        if (source.substr(pos).starts_with("<?xml")) {
            const std::size_t close = source.find("?>", pos);
            if (close != std::string_view::npos) pos = close + 2;
        }
        while (pos < source.size() && is_xml_space(source[pos]))
            ++pos;
        if (source.substr(pos).starts_with("<!DOCTYPE")) return static_cast<std::uint32_t>(pos);
        // Only a fallback: a backward search could stop at the same characters inside a quoted
        // identifier of the declaration.
        const std::size_t found = source.rfind("<!DOCTYPE", reported);
        return found == std::string_view::npos ? reported : static_cast<std::uint32_t>(found);
    }

    void end_doctype() {
        in_doctype_ = false;
        const std::uint32_t close = event_begin();
        d_.doctype = XmlRange{doctype_begin_, event_end()};
        if (!has_subset_) return;
        // Steps back from the closing ">" over white space to the "]", which is left out of the
        // range. For "[]" the result is an empty range, not none.
        std::size_t pos = close;
        while (pos > subset_begin_ && is_xml_space(d_.source[pos - 1]))
            --pos;
        if (pos > subset_begin_ && d_.source[pos - 1] == ']') {
            d_.internal_subset = XmlRange{subset_begin_, pos - 1};
        }
    }

    void namespace_declaration(const XML_Char* prefix, const XML_Char* uri) {
        // Expat passes a null prefix for the default namespace and a null uri for xmlns=""; both
        // are stored as empty strings. Container 0 is a placeholder that start_element overwrites.
        pending_declarations_.push_back({0, prefix ? prefix : "", uri ? uri : ""});
    }

    // While matches_source holds, the text is the source slice [begin, end) and the text member is
    // not in use; once it is false, the text member holds everything and the range only says where
    // it came from.
    struct PendingText {
        bool open = false;
        bool matches_source = true;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::string text;
    };

    XmlTreeData& d_;
    XML_Parser parser_ = nullptr;
    // Node indices of the open elements, innermost last, above the document's 0.
    std::vector<std::uint32_t> open_;
    PendingText text_;
    std::vector<XmlTreeData::Declaration> pending_declarations_;
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> names_;
    bool in_doctype_ = false;
    bool has_subset_ = false;
    // Where the last comment or processing instruction outside the root ended; find_doctype_begin
    // starts there.
    std::uint32_t prolog_end_ = 0;
    std::uint32_t doctype_begin_ = 0;
    std::uint32_t subset_begin_ = 0;
    std::optional<std::string> failure_;
};

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Room for the nodes a text without entities can make, so the vectors do not grow by copying.
// Pages reserved and never written are never backed by memory.
void reserve_nodes(XmlTreeData& data) {
    const auto count = [&](char wanted) {
        std::size_t found = 0;
        const char* at = data.source.data();
        const char* const end = at + data.source.size();
        while (at < end && (at = static_cast<const char*>(std::memchr(at, wanted, end - at)))) {
            ++found;
            ++at;
        }
        return found;
    };
    const std::size_t tags = count('<');
    const std::size_t equals = count('=');
    // Elements, comments and processing instructions each start with "<", and at most about one
    // text node goes with each, hence two nodes per "<". An attribute needs a "=". These are only
    // capacities: entities can produce more nodes, and the vectors then grow.
    data.nodes.reserve(2 * tags + 2);
    data.containers.reserve(tags + 1);
    data.attributes.reserve(equals);
    detail::advise_huge_pages(data.nodes);
    detail::advise_huge_pages(data.containers);
    detail::advise_huge_pages(data.attributes);
}

// Lines counted from 1 at each line feed, columns from 1 in characters, as the reader counts.
std::pair<std::size_t, std::size_t> line_and_column_of(std::string_view text, std::size_t at) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

std::expected<void, std::string> detail::read_xml_events(std::string_view text,
                                                         XmlEventReader& reader) {
    // Keeps every byte offset within the 32-bit fields of the tree and below kNone.
    if (text.size() >= kNone) {
        return std::unexpected("the text is too large to be read (4 GiB or more)");
    }
    // The reader guesses UTF-16 from a leading "<" next to a zero byte whatever encoding it is
    // told, and then finds elements at byte ranges of another encoding than the text's; XML
    // allows no U+0000 anywhere, so such a text is refused before the reader sees it.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const auto [line, column] = line_and_column_of(text, nul);
        return std::unexpected(fmt::format(
            "the text holds the character U+0000, which XML does not allow, at line {}, column {}",
            line, column));
    }
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
    if (!parser) return std::unexpected("there is not enough memory to read the document");
    reader.install(parser.get());

    // Fed in chunks so the reader never holds a copy of the whole text. A token longer than a
    // chunk is scanned again from its start with every chunk; growing the chunk with the
    // unfinished tail keeps that linear.
    constexpr std::size_t kChunk = std::size_t{1} << 18;
    // Keeps the length within the int that XML_Parse takes.
    constexpr std::size_t kLargestChunk = std::size_t{1} << 30;
    const char* bytes = text.empty() ? "" : text.data();
    std::size_t fed = 0;
    std::size_t chunk = kChunk;
    XML_Status status = XML_STATUS_OK;
    for (;;) {
        const std::size_t length = std::min(chunk, text.size() - fed);
        // An empty text still makes one pass, with length 0 and last set, so expat gets to report
        // the missing root element.
        const bool last = fed + length == text.size();
        status = XML_Parse(parser.get(), bytes + fed, static_cast<int>(length), last);
        fed += length;
        if (status != XML_STATUS_OK || last) break;
        // The position after a chunk marks where unfinished input begins. If 262144 bytes are fed
        // and a token open since 100000 is unfinished, the tail is 162144 and the next chunk
        // 324288; a short tail leaves the chunk at kChunk.
        const XML_Index at = XML_GetCurrentByteIndex(parser.get());
        const std::size_t tail =
            at >= 0 && static_cast<std::size_t>(at) <= fed ? fed - static_cast<std::size_t>(at) : 0;
        chunk = std::clamp(2 * tail, kChunk, kLargestChunk);
    }

    // Comes before the status check, because a reader that stopped the parser also makes XML_Parse
    // fail, and its own message says why.
    if (reader.failure()) return std::unexpected(*reader.failure());
    if (status != XML_STATUS_OK) {
        const XML_Error code = XML_GetErrorCode(parser.get());
        const XML_LChar* reader_message = XML_ErrorString(code);
        std::string message = reader_message ? reader_message : "the text is not XML";
        // Expat uses this one code both for a text without elements and for one that ends inside
        // its root, so the reader is asked which it was.
        if (code == XML_ERROR_NO_ELEMENTS && reader.root_opened()) {
            message = "the root element was opened but never closed";
        }
        // Expat counts lines from 1 but columns from 0, hence the addition.
        return std::unexpected(fmt::format("{} at line {}, column {}", message,
                                           XML_GetCurrentLineNumber(parser.get()),
                                           XML_GetCurrentColumnNumber(parser.get()) + 1));
    }
    return {};
}

std::expected<XmlTree, std::string> parse_xml_text(std::string_view text) {
    auto data = std::make_unique<XmlTreeData>();
    // The source must be set first: reserve_nodes scans it and the Builder's constructor takes the
    // document's range from its size. When the read fails, the partly filled data is dropped on
    // return.
    data->source = text;
    // A text too large to be read reserves nothing: read_xml_events refuses it.
    if (text.size() < kNone) reserve_nodes(*data);
    Builder builder(*data);
    if (auto read = read_xml_events(text, builder); !read) return std::unexpected(read.error());
    builder.finish();
    return XmlTree(std::move(data));
}

}  // namespace tarnwick::core
