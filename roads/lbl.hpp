// LBL subfiles: the names of a tile's places, roads and areas, in six-bit, eight-bit (Windows
// code pages 1250, 1251, 1252) or UTF-8 coding, found by label offset.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "roads/img.hpp"

namespace tarnwick::roads {

enum class LabelCoding : std::uint8_t { SixBit, EightBit, Utf8 };

// The section of POI records; each begins with a label offset in the low 22 bits of 3 bytes.
struct PoiSection {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint8_t shift = 0;

    bool operator==(const PoiSection&) const = default;
};

struct LblLabels {
    std::optional<PoiSection> poi;
    std::vector<std::uint8_t> bytes;  // the whole subfile
    std::uint32_t data_offset = 0;
    std::uint32_t data_length = 0;
    LabelCoding coding = LabelCoding::SixBit;
    std::uint16_t code_page = 0;
    std::uint32_t shift = 0;
};

// The error is the message: "not a GARMIN LBL file" and the like.
std::expected<LblLabels, std::string> read_lbl_header(std::vector<std::uint8_t> bytes);

// The clean text at a label offset; none for offset 0, an offset past the label data, or a label
// that is empty once cleaned.
std::optional<std::string> label_at(const LblLabels& labels, std::uint32_t offset);

// A point's label: a POI's offset names its POI record, which holds the label offset; any other
// point's offset is the label offset itself.
std::optional<std::string> point_label_at(const LblLabels& labels, std::uint32_t offset,
                                          bool is_poi);

// Reads and checks a tile's LBL once; absent (after a warning) when it is missing or unreadable.
std::shared_ptr<const LblLabels> load_tile_labels(const TileSource& source,
                                                  std::string_view tile_name);

}  // namespace tarnwick::roads
