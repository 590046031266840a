/*
 * Deletes, renames and splits the routes and tracks of a GPX file by copying and splicing its
 * source text instead of writing the tree out again, so what is not touched keeps its wording.
 * Each operation decodes the bytes, parses them into an OpenedGpx and uses the ranges of the
 * tree's elements to cut the text. Delete and rename encode the result back in the file's own
 * encoding, while the splits return new documents with a UTF-8 declaration. Elements that an
 * entity reference produced need care throughout, since their range is that of the reference.
 */
#include "core/gpx_editor.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tarnwick::core {

namespace {

constexpr std::string_view kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Calls visit(character, its bytes) for each character; a bad sequence is one byte read as
// U+FFFD.
template <typename Visit>
void for_each_utf8_character(std::string_view text, Visit&& visit) {
    // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end
    // of the text counts as bad.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high && i < text.size();
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned b0 = byte(pos);
        std::size_t length = 0;
        char32_t character = 0;
        // Bytes C3 A9 give (3 << 6) | 0x29 = U+00E9. C0 and C1 are left out because they could
        // only begin overlong forms of ASCII characters.
        if (b0 < 0x80) {
            length = 1;
            character = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF && continuation(pos + 1)) {
            length = 2;
            // The second byte has a narrower range after two lead bytes: from A0 after E0, which
            // shuts out overlong forms, and up to 9F after ED, which shuts out the surrogates.
            character = ((b0 & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
        } else if (b0 >= 0xE0 && b0 <= 0xEF &&
                   continuation(pos + 1, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF) &&
                   continuation(pos + 2)) {
            length = 3;
            character =
                ((b0 & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
        } else if (b0 >= 0xF0 && b0 <= 0xF4 &&
                   continuation(pos + 1, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF) &&
                   continuation(pos + 2) && continuation(pos + 3)) {
            length = 4;
            character = ((b0 & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) |
                        ((byte(pos + 2) & 0x3F) << 6) | (byte(pos + 3) & 0x3F);
        }
        // Only one byte is skipped, so a good character right after a broken sequence is kept: E2
        // 82 41 gives U+FFFD twice and then "A".
        if (length == 0) {
            visit(char32_t{0xFFFD}, std::string_view("\xEF\xBF\xBD"));
            ++pos;
        } else {
            visit(character, text.substr(pos, length));
            pos += length;
        }
    }
}

// Characters that may not appear in an XML 1.0 document, not even as references.
bool is_forbidden_in_xml(char32_t character) {
    return (character < 0x20 && character != '\t' && character != '\n' && character != '\r') ||
           character == 0xFFFE || character == 0xFFFF;
}

// Each character as `reference_of` writes it, or as itself where that gives nothing; characters
// XML forbids are dropped.
template <typename ReferenceOf>
std::string escape_characters(std::string_view text, ReferenceOf reference_of) {
    std::string out;
    out.reserve(text.size());
    for_each_utf8_character(text, [&](char32_t character, std::string_view bytes) {
        // The reference is asked for first, so a character that has one is written that way; the
        // XML check applies only to the rest.
        if (const std::string_view reference = reference_of(character); !reference.empty())
            out += reference;
        else if (!is_forbidden_in_xml(character))
            out += bytes;
    });
    return out;
}

}  // namespace

namespace detail {

// A carriage return is written as a reference because an XML parser turns a bare one into a line
// feed when it reads the text back.
std::string escape_gpx_element_text(std::string_view text) {
    return escape_characters(text, [](char32_t character) -> std::string_view {
        switch (character) {
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            case '\r':
                return "&#13;";
            default:
                return {};
        }
    });
}

// For values that stand in double quotes: a single quote is not escaped. Tab, line feed and
// carriage return become references because a parser would otherwise read them as spaces.
std::string escape_gpx_attribute_value(std::string_view text) {
    return escape_characters(text, [](char32_t character) -> std::string_view {
        switch (character) {
            case '&':
                return "&amp;";
            case '"':
                return "&quot;";
            case '<':
                return "&lt;";
            case '\t':
                return "&#9;";
            case '\n':
                return "&#10;";
            case '\r':
                return "&#13;";
            default:
                return {};
        }
    });
}

// Quotes are followed because ">" may stand unescaped inside an attribute value: for `<a b=">">`
// the answer is 8, not 6. `tag_begin` must lie outside quotes, at the tag's "<". None when the
// text ends before the tag does.
std::optional<std::size_t> find_start_tag_end(std::string_view source, std::size_t tag_begin) {
    char quote = 0;
    for (std::size_t pos = tag_begin; pos < source.size(); ++pos) {
        const char c = source[pos];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return pos;
        }
    }
    return std::nullopt;
}

// The document type declaration is copied as written, so that entity references in text copied
// behind it still resolve. The XML declaration is always the UTF-8 one, whatever encoding the file
// had.
std::string gpx_text_prologue(const XmlTree& tree) {
    std::string prologue(kUtf8Declaration);
    if (const auto doctype = tree.doctype()) {
        prologue += tree.source().substr(doctype->begin, doctype->end - doctype->begin);
        prologue += '\n';
    }
    return prologue;
}

}  // namespace detail

using detail::escape_gpx_element_text;
using detail::find_start_tag_end;
using detail::gpx_text_prologue;

namespace {

// A file's decoded text and its tree; the tree points into the text, so this never moves.
struct OpenedGpx {
    DecodedText decoded;
    std::optional<XmlTree> tree;

    // Deleting the copy operations also leaves the type without move operations, so functions fill
    // one that the caller owns instead of returning it.
    OpenedGpx() = default;
    OpenedGpx(const OpenedGpx&) = delete;
    OpenedGpx& operator=(const OpenedGpx&) = delete;

    std::string_view text() const { return decoded.text; }
    // Needs a tree, so call it only after open_gpx has succeeded.
    XmlNode root() const { return tree->root(); }
};

std::expected<void, GpxError> open_gpx(std::span<const std::uint8_t> bytes, OpenedGpx& opened) {
    auto decoded = decode_file_text(bytes);
    if (!decoded) return std::unexpected(GpxError::Xml{std::move(decoded.error())});
    opened.decoded = std::move(*decoded);
    // Parsed only once the text is in its final place in `opened`: the tree points into it, and
    // moving a string can move its characters. `opened.tree` is set last, so it stays empty on
    // failure.
    auto tree = parse_xml_text(std::string_view(opened.decoded.text));
    if (!tree) return std::unexpected(GpxError::Xml{std::move(tree.error())});
    if (tree->root().local_name() != "gpx") return std::unexpected(GpxError::NotGpx{});
    opened.tree.emplace(std::move(*tree));
    return {};
}

// An element that an entity of the document type declaration produced has the reference as its
// range, which may stand for more than this element: it cannot be cut or spliced on its own.
bool is_written_in_place(XmlNode element) {
    return element.source_text().starts_with('<');
}

const GpxError kMadeByEntity = GpxError::Xml{
    "the route or track is written by an entity of the document type declaration and cannot be "
    "changed on its own"};

// The start tag of an element without its closing ">" or "/>" and the white space before it; and
// whether it closed itself.
struct StartTag {
    std::string_view open;
    std::size_t end = 0;  // one past its ">"
    bool self_closing = false;
};

// For `<name lang="x" />` this gives `<name lang="x"` as `open` and true for `self_closing`, so a
// caller can add ">" and content. `end` is where the content begins when the tag does not close
// itself. None when the tag has no end.
std::optional<StartTag> start_tag_of(std::string_view source, XmlNode element) {
    const std::size_t begin = element.range().begin;
    const auto close = find_start_tag_end(source, begin);
    if (!close) return std::nullopt;
    StartTag tag;
    tag.end = *close + 1;
    tag.self_closing = *close > begin && source[*close - 1] == '/';
    std::string_view open = source.substr(begin, *close - begin);
    if (tag.self_closing) {
        open.remove_suffix(1);
        // It begins with "<", so only the end is trimmed.
        open = trim_white_space(open);
    }
    tag.open = open;
    return tag;
}

// The root's start tag as a split text begins with it: a self-closing one is opened.
std::string root_start_tag_text(std::string_view source, XmlNode root) {
    const auto tag = start_tag_of(source, root);
    if (!tag) return "<gpx>";
    return std::string(tag->open) + ">";
}

// `root_tag` has to be an open start tag ending in ">", and `root_name` the name as written in the
// source, prefix included, or the end tag would not match it.
std::string split_document(const XmlTree& tree, std::string_view root_tag,
                           std::string_view root_name, std::string_view body) {
    return fmt::format("{}{}\n    {}\n</{}>\n", gpx_text_prologue(tree), root_tag, body, root_name);
}

// `cut` is half open and must lie within `text`. An empty cut inserts: {20, 20} puts `replacement`
// before the character at 20 and removes nothing.
std::vector<std::uint8_t> encode_spliced(std::string_view text, XmlRange cut,
                                         std::string_view replacement,
                                         const TextEncoding& encoding) {
    std::string spliced;
    spliced.reserve(text.size() - (cut.end - cut.begin) + replacement.size());
    spliced.append(text.substr(0, cut.begin));
    spliced.append(replacement);
    spliced.append(text.substr(cut.end));
    return encode_file_text(spliced, encoding);
}

// A namespace declaration as written on a start tag, quotes and references included: copied
// into a text that carries the same document type declaration it means the same.
struct WrittenDeclaration {
    std::string_view prefix;  // empty for the default namespace
    std::string_view text;
};

std::vector<WrittenDeclaration> written_namespace_declarations(std::string_view source,
                                                               XmlNode element) {
    std::vector<WrittenDeclaration> declarations;
    const std::size_t begin = element.range().begin;
    const auto close = find_start_tag_end(source, begin);
    // The element of an entity has a range that begins with "&", so there is no start tag to read
    // and the list stays empty.
    if (!close || source[begin] != '<') return declarations;
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Starts behind "<" and the tag name. Each round then takes one attribute: its name, whatever
    // stands before the opening quote, and the value up to the same quote.
    std::size_t pos = begin + 1 + tag_name_at(source, begin).size();
    while (pos < *close) {
        while (pos < *close && is_space(source[pos]))
            ++pos;
        const std::size_t name_begin = pos;
        while (pos < *close && source[pos] != '=' && !is_space(source[pos]))
            ++pos;
        const std::string_view name = source.substr(name_begin, pos - name_begin);
        while (pos < *close && source[pos] != '"' && source[pos] != '\'')
            ++pos;
        // Reached when only white space or the "/" of a self-closing tag is left.
        if (pos >= *close) break;
        const std::size_t value_end = source.find(source[pos], pos + 1);
        if (value_end == std::string_view::npos || value_end > *close) break;
        pos = value_end + 1;
        if (name == "xmlns" || name.starts_with("xmlns:")) {
            // Cuts off "xmlns:", six characters: "xmlns:gpxx" gives the prefix "gpxx". Plain
            // "xmlns" has only five, so the minimum keeps substr within the name and gives an
            // empty prefix.
            declarations.push_back({name.substr(std::min<std::size_t>(name.size(), 6)),
                                    source.substr(name_begin, pos - name_begin)});
        }
    }
    return declarations;
}

void append_declarations(std::string& out, const std::vector<WrittenDeclaration>& declarations) {
    for (const WrittenDeclaration& declaration : declarations) {
        out += ' ';
        out += declaration.text;
    }
}

// Every text repeats the root's start tag and the document type declaration, and every stretch
// of a track its other children: a small hostile file could ask for terabytes.
std::size_t largest_split_output(std::string_view source) {
    // Four times the source plus 64 MiB, so that small files have room: a source of 1 MiB may make
    // 68 MiB.
    return 4 * source.size() + (std::size_t{64} << 20);
}

GpxError split_too_large(std::size_t limit) {
    return GpxError::Xml{
        fmt::format("split into tracks, the file would make more than {} MB of text", limit >> 20)};
}

}  // namespace

// `index` starts at 0 and counts only children of the wanted kind: among trk, rte, trk, track 1 is
// the third child. RouteGone when there are not that many, as when the file has changed since the
// index was taken.
std::expected<XmlNode, GpxError> locate_gpx_item(const XmlTree& tree, bool is_track,
                                                 std::size_t index) {
    const XmlNode root = tree.root();
    if (root.local_name() != "gpx") return std::unexpected(GpxError::NotGpx{});
    const std::string_view wanted = is_track ? "trk" : "rte";
    std::size_t count = 0;
    for (const XmlNode child : root.children()) {
        if (!is_element_named(child, wanted)) continue;
        if (count == index) return child;
        ++count;
    }
    return std::unexpected(GpxError::RouteGone{});
}

namespace {

// The file opened and its route or track at `index`, when that can be cut out on its own.
std::expected<XmlNode, GpxError> open_gpx_item(std::span<const std::uint8_t> bytes, bool is_track,
                                               std::size_t index, OpenedGpx& opened) {
    if (auto ok = open_gpx(bytes, opened); !ok) return std::unexpected(std::move(ok.error()));
    const auto element = locate_gpx_item(*opened.tree, is_track, index);
    if (!element) return std::unexpected(element.error());
    if (!is_written_in_place(*element)) return std::unexpected(kMadeByEntity);
    return *element;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, GpxError> delete_gpx_item(
    std::span<const std::uint8_t> bytes, bool is_track, std::size_t index) {
    OpenedGpx opened;
    const auto element = open_gpx_item(bytes, is_track, index, opened);
    if (!element) return std::unexpected(element.error());
    // Only the element's own range goes; the white space around it stays in the file.
    return encode_spliced(opened.text(), element->range(), "", opened.decoded.encoding);
}

std::expected<std::vector<std::uint8_t>, GpxError> rename_gpx_item(
    std::span<const std::uint8_t> bytes, bool is_track, std::size_t index,
    std::string_view new_name) {
    OpenedGpx opened;
    const auto element = open_gpx_item(bytes, is_track, index, opened);
    if (!element) return std::unexpected(element.error());

    const std::string_view source = opened.text();
    const std::string name = escape_gpx_element_text(new_name);
    // Read before the cases below, since two of them depend on whether the route or track closed
    // itself.
    const auto element_tag = start_tag_of(source, *element);
    if (!element_tag) return std::unexpected(kMadeByEntity);

    XmlRange cut;
    std::string replacement;
    if (const auto name_element = find_child_element(*element, "name")) {
        if (!is_written_in_place(*name_element)) return std::unexpected(kMadeByEntity);
        const auto tag = start_tag_of(source, *name_element);
        if (!tag) return std::unexpected(kMadeByEntity);
        // The old name element is replaced whole, but its start tag is copied, so its attributes
        // stay. The end tag takes the name as written there, so a prefix matches.
        cut = name_element->range();
        replacement = fmt::format("{}>{}</{}>", tag->open, name,
                                  tag_name_at(source, name_element->range().begin));
    } else if (!element_tag->self_closing) {
        // There is no name yet, so an empty cut right behind the start tag makes it the first
        // child, where GPX's element order puts it.
        cut = {element_tag->end, element_tag->end};
        replacement = fmt::format("<name>{}</name>", name);
    } else {
        // An element that closed itself has no content to insert into, so it is written anew as a
        // pair of tags: `<trk/>` renamed to A becomes `<trk><name>A</name></trk>`.
        cut = element->range();
        replacement = fmt::format("{}><name>{}</name></{}>", element_tag->open, name,
                                  tag_name_at(source, element->range().begin));
    }
    return encode_spliced(source, cut, replacement, opened.decoded.encoding);
}

// Each text holds the root's start tag and one track's source; waypoints and routes of the file
// are not carried over. A track made by an entity is allowed here, because its reference is copied
// together with the declaration that defines it. A file without tracks gives an empty list.
std::expected<std::vector<GpxTrackText>, GpxError> split_gpx_into_track_texts(
    std::span<const std::uint8_t> bytes) {
    OpenedGpx opened;
    if (auto ok = open_gpx(bytes, opened); !ok) return std::unexpected(std::move(ok.error()));
    const std::string_view source = opened.text();
    const XmlNode root = opened.root();
    const std::string root_tag = root_start_tag_text(source, root);
    const std::string_view root_name = tag_name_at(source, root.range().begin);

    std::vector<GpxTrackText> texts;
    const std::size_t limit = largest_split_output(source);
    std::size_t total = 0;
    std::optional<XmlRange> previous;
    for (const XmlNode trk : root.children()) {
        if (!is_element_named(trk, "trk")) continue;
        // Tracks that one entity reference writes share its range; the text holds them all.
        if (previous == trk.range()) continue;
        previous = trk.range();
        GpxTrackText pair;
        pair.name = child_element_text(trk, "name").value_or("Track");
        pair.text = split_document(*opened.tree, root_tag, root_name, trk.source_text());
        total += pair.text.size() + pair.name.size();
        // Checked as the texts are made, so the work stops at the first one that passes the limit.
        if (total > limit) return std::unexpected(split_too_large(limit));
        texts.push_back(std::move(pair));
    }
    return texts;
}

// Two passes over each track: the first gathers the children that every piece repeats, the second
// shares the points out into pieces. Each piece then becomes a document of its own, with its
// points copied as written. A track without points gives no text.
std::expected<std::vector<std::string>, GpxError> split_gpx_tracks_at_time_gaps(
    std::span<const std::uint8_t> bytes, double gap_seconds) {
    OpenedGpx opened;
    if (auto ok = open_gpx(bytes, opened); !ok) return std::unexpected(std::move(ok.error()));
    const std::string_view source = opened.text();
    const XmlNode root = opened.root();
    const std::string root_tag = root_start_tag_text(source, root);
    const std::string_view root_name = tag_name_at(source, root.range().begin);

    struct Segment {
        // The trkseg the points came from, for the namespaces they use.
        XmlNode source_trkseg;
        std::vector<std::string_view> points;
    };
    using Piece = std::vector<Segment>;

    std::vector<std::string> texts;
    const std::size_t limit = largest_split_output(source);
    std::size_t total = 0;
    for (const XmlNode trk : root.children()) {
        if (!is_element_named(trk, "trk")) continue;
        const std::string_view trk_name = tag_name_at(source, trk.range().begin);
        std::vector<std::string_view> kept_children;
        std::optional<XmlNode> first_trkseg;
        std::optional<XmlRange> previous_kept;
        for (const XmlNode child : trk.children()) {
            if (!child.is_element()) continue;
            if (child.local_name() == "trkseg") {
                if (!first_trkseg) first_trkseg = child;
                continue;
            }
            // Children written by one entity reference share its range, and that reference already
            // stands for all of them.
            if (previous_kept == child.range()) continue;
            previous_kept = child.range();
            kept_children.push_back(child.source_text());
        }
        const std::string_view trkseg_name =
            first_trkseg ? tag_name_at(source, first_trkseg->range().begin) : "trkseg";

        std::vector<Piece> pieces;
        Piece piece;
        // Declared outside the segment loop, so a gap between the last point of one trkseg and the
        // first of the next splits as well.
        std::optional<std::int64_t> last_milliseconds;
        for (const XmlNode trkseg : trk.children()) {
            if (!is_element_named(trkseg, "trkseg")) continue;
            Segment segment{trkseg, {}};
            std::optional<XmlRange> previous_point;
            for (const XmlNode trkpt : trkseg.children()) {
                if (!is_element_named(trkpt, "trkpt")) continue;
                // Points that one entity reference writes share its range: copy it once.
                if (previous_point == trkpt.range()) continue;
                previous_point = trkpt.range();
                const auto time_text = child_element_text(trkpt, "time");
                const auto time = time_text ? parse_gpx_time(*time_text) : std::nullopt;
                // A point without a readable time stays with the points before it and leaves the
                // last time as it was, so the next gap is measured from the last timed point.
                if (time) {
                    const std::int64_t milliseconds =
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            time->time_since_epoch())
                            .count();
                    // The gap must be longer than `gap_seconds`: with 60, points at 0, 60 and 121
                    // seconds split only before the third, where it is 61. With a limit of 0 or
                    // more, a time that goes back does not split.
                    if (last_milliseconds &&
                        static_cast<double>(milliseconds - *last_milliseconds) / 1000.0 >
                            gap_seconds) {
                        // The unfinished segment is closed first, so that it ends up in the old
                        // piece. Both tests for empty matter when the gap falls on a trkseg's
                        // first point, where the segment has no points yet.
                        if (!segment.points.empty()) piece.push_back(std::move(segment));
                        segment = Segment{trkseg, {}};
                        if (!piece.empty()) pieces.push_back(std::move(piece));
                        piece = {};
                    }
                    last_milliseconds = milliseconds;
                }
                segment.points.push_back(trkpt.source_text());
            }
            // The end of a trkseg closes the segment but not the piece, so a track without long
            // gaps keeps its separate segments.
            if (!segment.points.empty()) piece.push_back(std::move(segment));
        }
        if (!piece.empty()) pieces.push_back(std::move(piece));

        const auto has_prefix = [](std::string_view prefix) {
            return [prefix](const WrittenDeclaration& d) { return d.prefix == prefix; };
        };
        // Every segment is written with the first trkseg's name, whose prefix that trkseg may
        // have declared itself.
        std::optional<WrittenDeclaration> trkseg_name_declaration;
        if (const std::size_t colon = trkseg_name.find(':');
            colon != std::string_view::npos && first_trkseg) {
            const auto own = written_namespace_declarations(source, *first_trkseg);
            const auto found = std::ranges::find_if(own, has_prefix(trkseg_name.substr(0, colon)));
            if (found != own.end()) trkseg_name_declaration = *found;
        }

        std::string trk_tag = fmt::format("<{}", trk_name);
        // Only the namespace declarations of the trk's start tag are written again; its other
        // attributes are not copied.
        append_declarations(trk_tag, written_namespace_declarations(source, trk));
        trk_tag += '>';
        for (const Piece& finished : pieces) {
            std::string part = trk_tag;
            for (const std::string_view child : kept_children)
                fmt::format_to(std::back_inserter(part), "\n        {}", child);
            for (const Segment& segment : finished) {
                std::vector<WrittenDeclaration> declarations =
                    written_namespace_declarations(source, segment.source_trkseg);
                // A segment written as plain "trkseg" may not know the prefix of the shared name,
                // which would then be unbound. It is added only where the segment does not declare
                // that prefix itself, since an attribute given twice makes the XML malformed.
                if (trkseg_name_declaration &&
                    std::ranges::none_of(declarations,
                                         has_prefix(trkseg_name_declaration->prefix))) {
                    declarations.push_back(*trkseg_name_declaration);
                }
                std::string tag;
                append_declarations(tag, declarations);
                fmt::format_to(std::back_inserter(part), "\n        <{}{}>", trkseg_name, tag);
                for (const std::string_view point : segment.points)
                    fmt::format_to(std::back_inserter(part), "\n            {}", point);
                fmt::format_to(std::back_inserter(part), "\n        </{}>", trkseg_name);
            }
            fmt::format_to(std::back_inserter(part), "\n    </{}>", trk_name);
            // Checked before the part is copied into a document, so an oversized part is not held
            // twice.
            if ((total += part.size()) > limit) return std::unexpected(split_too_large(limit));
            texts.push_back(split_document(*opened.tree, root_tag, root_name, part));
            // Adds only what the document puts around the part: a part of 1000 bytes in a document
            // of 1300 counts 1000 above and 300 here.
            if ((total += texts.back().size() - part.size()) > limit) {
                return std::unexpected(split_too_large(limit));
            }
        }
    }
    return texts;
}

}  // namespace tarnwick::core
