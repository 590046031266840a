// Edits fuzzed GPX files in place and splits them. The first byte chooses routes or tracks (bit
// 0), the item (bits 1-2) and the time gap (bits 3-7, in 10-minute steps); the second byte is the
// length of the new name that follows; the rest is the file. Checks that an edit changes nothing
// outside the changed element, keeps the encoding, and that every text written parses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gpx_editor.hpp"
#include "core/gpx_read.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"
#include "fuzz/fuzz_checks.hpp"

using tarnwick::fuzz::require;

namespace {

using namespace tarnwick::core;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::size_t mark_size(const TextEncoding& encoding) {
    if (const auto* utf8 = std::get_if<TextEncoding::Utf8>(&encoding.value))
        return utf8->bom ? 3 : 0;
    return encoding.is<TextEncoding::Utf16>() ? 2 : 0;
}

// What the item's name reads as once written: the escaped name as element content, trimmed.
std::string expected_name(std::string_view name, bool is_track) {
    const std::string element = "<n>" + detail::escape_gpx_element_text(name) + "</n>";
    auto tree = parse_xml_text(std::string_view(element));
    require(tree.has_value());
    const std::string text = collect_node_text(tree->root());
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return is_track ? "Track" : "Route";
    return std::string(trimmed);
}

// The new file holds `replacement` where the element was, every other byte as before.
void require_spliced(std::span<const std::uint8_t> file, const DecodedText& source, XmlRange cut,
                     std::span<const std::uint8_t> edited) {
    const auto decoded = decode_file_text(edited);
    require(decoded.has_value());
    require(decoded->encoding == source.encoding);
    const std::string_view before = std::string_view(source.text).substr(0, cut.begin);
    const std::string_view after = std::string_view(source.text).substr(cut.end);
    require(decoded->text.starts_with(before) && decoded->text.ends_with(after));

    const std::vector<std::uint8_t> before_bytes = encode_file_text(before, source.encoding);
    std::vector<std::uint8_t> after_bytes = encode_file_text(after, source.encoding);
    after_bytes.erase(after_bytes.begin(), after_bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                     mark_size(source.encoding)));
    const std::string_view edited_text = as_text(edited);
    require(edited_text.starts_with(as_text(before_bytes)));
    require(edited_text.ends_with(as_text(after_bytes)));
    // A file that its encoding writes back unchanged keeps those bytes exactly.
    if (encode_file_text(source.text, source.encoding) ==
        std::vector<std::uint8_t>(file.begin(), file.end())) {
        require(as_text(file).starts_with(as_text(before_bytes)));
        require(as_text(file).ends_with(as_text(after_bytes)));
    }

    const auto tree = parse_xml_text(std::string_view(decoded->text));
    require(tree.has_value());
    require(tree->root().local_name() == "gpx");
}

void require_gpx_text(std::string_view text) {
    const auto tree = parse_xml_text(text);
    require(tree.has_value());
    require(tree->root().local_name() == "gpx");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool is_track = (data[0] & 1) != 0;
    const std::size_t index = (data[0] >> 1) & 3;
    const double gap = (data[0] >> 3) * 600.0;
    const std::size_t name_length = std::min<std::size_t>(data[1], size - 2);
    const std::string_view name(reinterpret_cast<const char*>(data) + 2, name_length);
    const std::span<const std::uint8_t> file(data + 2 + name_length, size - 2 - name_length);

    const auto deleted = delete_gpx_item(file, is_track, index);
    const auto renamed = rename_gpx_item(file, is_track, index, name);
    const auto track_texts = split_gpx_into_track_texts(file);
    const auto stretches = split_gpx_tracks_at_time_gaps(file, gap);

    const auto source = decode_file_text(file);
    std::optional<XmlTree> tree;
    if (source) {
        if (auto parsed = parse_xml_text(std::string_view(source->text)))
            tree.emplace(std::move(*parsed));
    }
    if (!tree || tree->root().local_name() != "gpx") {
        require(!deleted && !renamed && !track_texts && !stretches);
        const GpxError expected =
            tree ? GpxError(GpxError::NotGpx{}) : GpxError(GpxError::Xml{"any"});
        require(deleted.error().value.index() == expected.value.index());
        require(renamed.error().value.index() == expected.value.index());
        return 0;
    }

    const auto element = locate_gpx_item(*tree, is_track, index);
    if (!element) {
        require(element.error() == GpxError::RouteGone{});
        require(deleted.error() == GpxError::RouteGone{});
        require(renamed.error() == GpxError::RouteGone{});
    } else if (!element->source_text().starts_with('<')) {
        require(deleted.error().is<GpxError::Xml>());
    } else {
        require(deleted.has_value());
        require_spliced(file, *source, element->range(), *deleted);
        if (renamed) {
            require_spliced(file, *source, element->range(), *renamed);
            const auto document = read_gpx_document(*renamed);
            require(document.has_value());
            const std::string& got =
                is_track ? document->tracks.at(index).name : document->routes.at(index).name;
            require(got == expected_name(name, is_track));
        } else {
            // Only a name element that an entity wrote is left alone.
            require(renamed.error().is<GpxError::Xml>());
        }
    }

    if (track_texts) {
        for (const auto& [track_name, text] : *track_texts) {
            require(!track_name.empty());
            require_gpx_text(text);
        }
    } else {
        require(track_texts.error().is<GpxError::Xml>());
    }
    if (stretches) {
        for (const auto& text : *stretches)
            require_gpx_text(text);
    } else {
        require(stretches.error().is<GpxError::Xml>());
    }
    return 0;
}
