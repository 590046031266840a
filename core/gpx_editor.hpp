// Changing other programs' GPX files as little as possible: deleting or renaming one route or
// track cuts or replaces only that element's bytes and writes the file back in its own encoding;
// the splitters cut one file into standalone GPX texts by copying element source texts. Nothing
// here rebuilds XML from the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gpx_read.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

// The index-th trk (or rte) among the root's direct children. RouteGone when there is none such,
// NotGpx for a root that is not gpx.
std::expected<XmlNode, GpxError> locate_gpx_item(const XmlTree& tree, bool is_track,
                                                 std::size_t index);

// The file without the element's bytes, in the file's own encoding.
std::expected<std::vector<std::uint8_t>, GpxError> delete_gpx_item(
    std::span<const std::uint8_t> bytes, bool is_track, std::size_t index);

// The file with the element's first name child replaced (or one inserted) holding new_name, in
// the file's own encoding; every other byte stays.
std::expected<std::vector<std::uint8_t>, GpxError> rename_gpx_item(
    std::span<const std::uint8_t> bytes, bool is_track, std::size_t index,
    std::string_view new_name);

struct GpxTrackText {
    std::string name;
    std::string text;
    bool operator==(const GpxTrackText&) const = default;
};

// One UTF-8 GPX text a trk, each holding the root's start tag and the trk copied byte for byte.
std::expected<std::vector<GpxTrackText>, GpxError> split_gpx_into_track_texts(
    std::span<const std::uint8_t> bytes);

// One UTF-8 GPX text for each stretch of a track between pauses longer than gap_seconds.
std::expected<std::vector<std::string>, GpxError> split_gpx_tracks_at_time_gaps(
    std::span<const std::uint8_t> bytes, double gap_seconds);

// ---- shared by the GPX writers of this folder ----

namespace detail {

// The offset of the ">" that ends the start tag beginning at tag_begin, skipping quoted attribute
// values; none when the text ends first.
std::optional<std::size_t> find_start_tag_end(std::string_view source, std::size_t tag_begin);

// For element content: "&", "<", ">" and carriage return escaped; characters XML does not allow
// (other control characters, U+FFFE, U+FFFF) dropped; bad UTF-8 read as U+FFFD.
std::string escape_gpx_element_text(std::string_view text);

// For a value in double quotes: "&", '"' and "<" escaped; tab, line feed and carriage return as
// character references so that they survive the reader's normalisation; the rest as above.
std::string escape_gpx_attribute_value(std::string_view text);

// The XML declaration of a UTF-8 text, and the source's document type declaration, internal
// subset included, so that entities used in copied elements are still declared.
std::string gpx_text_prologue(const XmlTree& tree);

}  // namespace detail

}  // namespace tarnwick::core
