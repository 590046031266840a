// The place index of a map opened for drawing: filled a tile at a time, nearest the user first,
// and searched by name while it fills.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::roads {

struct DrawingMap;
struct DrawingTile;

// One entry of the index, as a view into it.
struct PlaceIndexEntry {
    std::string_view name;
    std::string_view folded_name;
    double latitude = 0;
    double longitude = 0;
    std::uint32_t type = 0;
};

// The entries of a place index in the order added. A map may have millions of places, so the
// texts share large buffers and the records sit in fixed blocks: nothing is copied or left
// unused as the index grows, and views of entries stay valid.
class PlaceEntries {
  public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    PlaceIndexEntry operator[](std::size_t index) const;
    void push_back(std::string_view name, std::string_view folded_name, double latitude,
                   double longitude, std::uint32_t type);
    // What the entries hold on the heap: record blocks and text buffers, reserved or used.
    std::size_t memory_bytes() const;

    // Calls visit(index, entry) for every entry in order, walking the blocks directly.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        std::size_t index = 0;
        for (const auto& block : records_) {
            const std::size_t end = std::min(count_, index + kRecordsPerBlock);
            for (const Record* record = block.get(); index < end; ++index, ++record) {
                if (record->name_length == kLongText) {
                    visit(index, (*this)[index]);
                    continue;
                }
                const char* text = texts_[record->text_block].data() + record->text_offset;
                visit(index, PlaceIndexEntry{{text, record->name_length},
                                             {text + record->name_length, record->folded_length},
                                             record->latitude,
                                             record->longitude,
                                             record->type});
            }
        }
    }

    class Iterator {
      public:
        Iterator(const PlaceEntries* entries, std::size_t index)
            : entries_(entries), index_(index) {}
        PlaceIndexEntry operator*() const { return (*entries_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

      private:
        const PlaceEntries* entries_;
        std::size_t index_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, count_}; }

  private:
    // 32 bytes. Names or folded names of 65535 bytes or more have this length field at
    // kLongText, and their lengths as two 64-bit numbers before the name.
    struct Record {
        double latitude;
        double longitude;
        std::uint32_t text_block;
        std::uint32_t text_offset;  // the name, then the folded name
        std::uint32_t type;
        std::uint16_t name_length;
        std::uint16_t folded_length;
    };
    static constexpr std::uint16_t kLongText = 0xFFFF;
    static constexpr std::size_t kRecordsPerBlock = 16384;
    static constexpr std::size_t kTextBlockBytes = std::size_t{1} << 20;

    std::vector<std::unique_ptr<Record[]>> records_;
    std::vector<std::string> texts_;  // each filled only up to its reserved capacity
    std::size_t count_ = 0;
};

struct IndexedPlace {
    std::string label;
    double latitude = 0;
    std::uint32_t type = 0;
    double longitude = 0;
};

struct PlaceIndexFill {
    std::vector<std::size_t> waiting_tiles;
    PlaceEntries places;
    std::size_t total = 0;
};

struct PlaceHit {
    std::optional<double> distance;  // km from the centre, when the search had one
    std::string name;
    std::optional<std::string> near;
    double latitude = 0;
    double longitude = 0;
    std::uint32_t type = 0;
    std::uint8_t category = 0;
};

struct PlaceSearchResult {
    std::vector<PlaceHit> hits;
    std::size_t tiles_read = 0;
    std::size_t tiles_in_all = 0;
};

// A position in degrees: latitude, longitude.
using PlacePosition = std::pair<double, double>;

std::string fold_place_text(std::string_view text);
std::uint8_t place_category(std::uint32_t type);
// How soon a place of this type is drawn: towns by size first.
std::uint8_t place_priority(std::uint32_t type);

// The caller holds the map's place-index mutex for these three.
std::optional<std::size_t> take_next_index_tile(PlaceIndexFill& fill,
                                                std::optional<PlacePosition> hint,
                                                const DrawingMap& map);
void add_places_to_index(PlaceIndexFill& fill, const std::vector<IndexedPlace>& places);
PlaceSearchResult search_place_index(const PlaceIndexFill& fill, std::string_view query,
                                     std::optional<PlacePosition> centre, std::size_t count);

PlaceSearchResult search_map_places(const DrawingMap& map, std::string_view query,
                                    std::optional<PlacePosition> centre, std::size_t count);

// Indexes one more tile; answers (tiles indexed, tiles in all).
std::pair<std::size_t, std::size_t> build_map_place_index(const DrawingMap& map,
                                                          std::optional<PlacePosition> hint);
double tile_distance_key(const DrawingTile& tile, double latitude, double longitude);

// The great-circle distance in km the place search uses (2R = 12742.0 km).
double place_distance_km(double latitude1, double longitude1, double latitude2, double longitude2);

}  // namespace tarnwick::roads
