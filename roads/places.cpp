/*
 * Sorts map points into classes, folds names to a plain lower-case form, and fills and searches
 * the place index. Indexing takes one waiting tile, reads its labelled points without holding the
 * map's mutex, then appends them with their folded names. A search folds the query the same way,
 * gathers matches in three groups (name starts, word starts, elsewhere), orders each group by
 * distance, drops repeats and names a nearby town for hits that are not towns. The index is shared
 * between filling and searching, so both touch it only under the map's place-index mutex; the
 * entries are append-only, which keeps indices and views valid.
 */
#include "roads/places.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <compare>
#include <cstring>
#include <mutex>
#include <numbers>

#include <fmt/format.h>

#include "roads/log.hpp"
#include "roads/map.hpp"
#include "roads/unicode.hpp"

namespace tarnwick::roads {

namespace {

// The defaults are the answer for a type no rule names: category 9, priority 64. Category 8 has
// priority 72, so it ranks behind even these.
struct PlaceClass {
    std::uint8_t category = 9;
    std::uint8_t priority = 64;
};

bool in(std::uint32_t type, std::uint32_t first, std::uint32_t last) {
    return type >= first && type <= last;
}

// This range decides category 0, and with it which entries can be named as the town near a hit.
bool is_town(std::uint32_t type) {
    return in(type, 0x0100, 0x11FF);
}

// The first matching rule wins, so the order matters: 0x2F01 must be tested before the wider range
// 0x2F00-0x2FFF, or it would get category 4 instead of 2. 0x2907 is cut out of its range for
// category 4 and picked up by the last rule. A town's priority is the high byte of its type, 1 to
// 17: 0x0400 gives 4, ahead of the 32 and up of all other classes.
PlaceClass classify_place(std::uint32_t type) {
    if (is_town(type)) return {0, static_cast<std::uint8_t>(type / 256)};
    if (in(type, 0x2B00, 0x2BFF) || in(type, 0x4800, 0x48FF) || in(type, 0x5800, 0x58FF))
        return {1, 32};
    if (type == 0x2F01 || type == 0x2F02 || type == 0x2F03 || type == 0x2F07 || type == 0x2F0B ||
        in(type, 0x4400, 0x44FF))
        return {2, 32};
    if (in(type, 0x3F00, 0x3FFF) || in(type, 0x4200, 0x42FF) || in(type, 0x5700, 0x57FF))
        return {3, 40};
    if ((in(type, 0x2900, 0x29FF) && type != 0x2907) || in(type, 0x2F00, 0x2FFF) ||
        in(type, 0x3000, 0x30FF))
        return {4, 48};
    if (in(type, 0x2C00, 0x2DFF) || in(type, 0x4A00, 0x4AFF)) return {5, 48};
    if (in(type, 0x2A00, 0x2AFF) || in(type, 0x2E00, 0x2EFF)) return {6, 56};
    if (in(type, 0x5200, 0x52FF) || in(type, 0x6400, 0x66FF)) return {7, 56};
    if (type == 0x2907 || in(type, 0x1E00, 0x28FF)) return {8, 72};
    return {};
}

// The ASCII letter a lower-case accented Latin letter folds to; 0 for every other character.
char fold_letter(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
        char letter;
    };
    // The rows do not overlap, so their order has no effect on the result. They are not sorted by
    // code point either (0x111 comes before 0xE8), so a binary search would not work on them as
    // they stand.
    static constexpr Range kRanges[] = {
        {0xE0, 0xE5, 'a'},   {0x101, 0x101, 'a'}, {0x103, 0x103, 'a'}, {0x105, 0x105, 'a'},
        {0xE7, 0xE7, 'c'},   {0x107, 0x107, 'c'}, {0x109, 0x109, 'c'}, {0x10B, 0x10B, 'c'},
        {0x10D, 0x10D, 'c'}, {0x10F, 0x10F, 'd'}, {0x111, 0x111, 'd'}, {0xE8, 0xEB, 'e'},
        {0x113, 0x113, 'e'}, {0x115, 0x115, 'e'}, {0x117, 0x117, 'e'}, {0x119, 0x119, 'e'},
        {0x11B, 0x11B, 'e'}, {0x11D, 0x11D, 'g'}, {0x11F, 0x11F, 'g'}, {0x121, 0x121, 'g'},
        {0x123, 0x123, 'g'}, {0xEC, 0xEF, 'i'},   {0x129, 0x129, 'i'}, {0x12B, 0x12B, 'i'},
        {0x12D, 0x12D, 'i'}, {0x12F, 0x12F, 'i'}, {0x131, 0x131, 'i'}, {0x142, 0x142, 'l'},
        {0xF1, 0xF1, 'n'},   {0x144, 0x144, 'n'}, {0x146, 0x146, 'n'}, {0x148, 0x148, 'n'},
        {0xF2, 0xF6, 'o'},   {0xF8, 0xF8, 'o'},   {0x14D, 0x14D, 'o'}, {0x14F, 0x14F, 'o'},
        {0x151, 0x151, 'o'}, {0x155, 0x155, 'r'}, {0x159, 0x159, 'r'}, {0x15B, 0x15B, 's'},
        {0x15D, 0x15D, 's'}, {0x15F, 0x15F, 's'}, {0x161, 0x161, 's'}, {0x163, 0x163, 't'},
        {0x165, 0x165, 't'}, {0xF9, 0xFC, 'u'},   {0x169, 0x169, 'u'}, {0x16B, 0x16B, 'u'},
        {0x16D, 0x16D, 'u'}, {0x16F, 0x16F, 'u'}, {0x171, 0x171, 'u'}, {0x173, 0x173, 'u'},
        {0xFD, 0xFD, 'y'},   {0xFF, 0xFF, 'y'},   {0x17A, 0x17A, 'z'}, {0x17C, 0x17C, 'z'},
        {0x17E, 0x17E, 'z'},
    };
    // A quick way out for ASCII and far-off scripts. The limits are the lowest and highest code
    // points of the table, so a row added outside them needs them widened too.
    if (c < 0xE0 || c > 0x17E) return 0;
    for (const Range& range : kRanges) {
        if (c >= range.first && c <= range.last) return range.letter;
    }
    return 0;
}

// Place names are short: a plain loop beats calls to the C library's search for them.
bool has_at(std::string_view text, std::size_t at, std::string_view pattern) {
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (text[at + k] != pattern[k]) return false;
    }
    return true;
}

// The pattern must not be empty, since its first byte is read; the search returns before this for
// an empty query. A `from` beyond the last possible start skips the loop and gives npos, so
// callers may pass at + 1 without checking it.
std::size_t find_text(std::string_view text, std::string_view pattern, std::size_t from = 0) {
    if (pattern.size() > text.size()) return std::string_view::npos;
    const std::size_t last = text.size() - pattern.size();
    for (std::size_t at = from; at <= last; ++at) {
        if (text[at] == pattern[0] && has_at(text, at, pattern)) return at;
    }
    return std::string_view::npos;
}

// The position must be the first byte of a character. The byte is made unsigned because
// std::isalnum is undefined for negative values, and ASCII is answered without decoding.
bool alphanumeric_at(std::string_view text, std::size_t position) {
    const auto byte = static_cast<std::uint8_t>(text[position]);
    if (byte < 0x80) return std::isalnum(byte) != 0;
    return detail::is_alphanumeric(detail::read_utf8(text, position).character);
}

// Whether a word of `folded` (a run of letters and numbers) starts with `query`.
bool word_starts_with(std::string_view folded, std::string_view query) {
    // Starting at 1 leaves out a match at the very front, which the search has already put in its
    // first group, and makes at - 1 valid below. In "west st. anna" the query "st" is passed over
    // at 2, where "e" comes before it, and accepted at 5 after the space.
    for (std::size_t at = find_text(folded, query, 1); at != std::string_view::npos;
         at = find_text(folded, query, at + 1)) {
        std::size_t previous = at - 1;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the character
        // before the match, so that it can be decoded whole.
        while (previous > 0 && (static_cast<std::uint8_t>(folded[previous]) & 0xC0) == 0x80)
            --previous;
        if (alphanumeric_at(folded, previous)) continue;
        // Every character of the match must be a letter or number: a query with a space or hyphen
        // in it, such as "st anna", never counts as a word start and its matches go to the last
        // group.
        bool whole = true;
        for (std::size_t p = at; p < at + query.size() && whole;) {
            whole = alphanumeric_at(folded, p);
            p += detail::read_utf8(folded, p).length;
        }
        if (whole) return true;
    }
    return false;
}

// std::strong_order is a total order over doubles, NaN included, so a comparison built on it stays
// consistent for whatever values the coordinates give.
bool before(double a, double b) {
    return std::strong_order(a, b) < 0;
}

// Great-circle distances from one point, with its cosine worked out once; every distance of the
// search goes through here, so one point's distances are the same whichever way they are asked.
class DistanceFrom {
  public:
    DistanceFrom(double latitude, double longitude)
        : phi_(latitude * kRadians), longitude_(longitude), cos_phi_(std::cos(phi_)) {}

    // The haversine formula, with 12742.0 km as twice the radius. Rounding can push the root just
    // over 1, where asin would give NaN, hence the cap. The order of the arguments matters too:
    // std::min returns its first one when the second is NaN, so such a case comes out as half the
    // circumference, about 20015 km.
    double km(double latitude, double longitude) const {
        const double phi2 = latitude * kRadians;
        const double half_dphi = (phi2 - phi_) / 2;
        const double half_dlambda = (longitude - longitude_) * kRadians / 2;
        const double a = std::sin(half_dphi) * std::sin(half_dphi) + cos_phi_ * std::cos(phi2) *
                                                                         std::sin(half_dlambda) *
                                                                         std::sin(half_dlambda);
        return 12742.0 * std::asin(std::min(1.0, std::sqrt(a)));
    }

  private:
    static constexpr double kRadians = std::numbers::pi / 180.0;
    // Members are initialised in the order declared here, and cos_phi_ is worked out from phi_, so
    // phi_ has to stay above it.
    double phi_;
    double longitude_;
    double cos_phi_;
};

// An entry that matched, with its position taken while its record was at hand.
struct Found {
    std::uint32_t index = 0;
    double latitude = 0;
    double longitude = 0;
};

constexpr double kNearTownKm = 50.0;

// The towns of the index, with what rules most of them out for a hit without a sine or cosine:
// sin x >= 2x / pi on [0, pi / 2] bounds both terms of the haversine from below, for latitudes
// within +-90 degrees (a damaged map may hold others; those towns are always measured).
class NearTowns {
  public:
    NearTowns(const PlaceEntries& places, const std::vector<Found>& towns) : places_(places) {
        towns_.reserve(towns.size());
        for (const Found& town : towns) {
            towns_.push_back({town, town.latitude * kRadians, town.longitude * kRadians,
                              std::cos(town.latitude * kRadians), std::abs(town.latitude) <= 90.0});
        }
    }

    // Finds the closest town within 50 km whose name differs from the hit's, or none. Equal
    // distances keep the town that was indexed first.
    std::optional<std::string> nearest(const PlaceHit& hit) const {
        const DistanceFrom from(hit.latitude, hit.longitude);
        const double phi = hit.latitude * kRadians;
        const double lambda = hit.longitude * kRadians;
        const double cos_phi = std::cos(phi);
        const bool bounded = std::abs(hit.latitude) <= 90.0;
        const double half_angle = std::sin(kNearTownKm / 12742.0);
        // The haversine value at exactly 50 km, about 1.54e-5, raised slightly so that rounding
        // cannot rule out a town at the limit.
        const double most = half_angle * half_angle * (1.0 + 1e-9);
        const Town* nearest = nullptr;
        double nearest_distance = 0;
        for (const Town& town : towns_) {
            // Half the angle is x in the bound, so 2x / pi is the whole difference divided by pi.
            // A town one degree of latitude away gives (1/180)^2, about 3.1e-5, and is skipped; at
            // half a degree it gives 7.7e-6 and is measured, then dropped at about 55.6 km.
            const double d_phi = std::abs(town.phi - phi) / std::numbers::pi;
            double d_lambda = std::abs(town.lambda - lambda);
            // Goes the short way round the 180-degree meridian: 179 and -179 are 2 degrees apart,
            // not 358. The bound needs this, as it holds only for half-angles up to pi / 2.
            if (d_lambda > std::numbers::pi) d_lambda = 2 * std::numbers::pi - d_lambda;
            d_lambda /= std::numbers::pi;
            const double at_least = d_phi * d_phi + town.cos_phi * cos_phi * d_lambda * d_lambda;
            if (bounded && town.bounded && at_least > most) continue;
            const double distance = from.km(town.found.latitude, town.found.longitude);
            if (distance > kNearTownKm) continue;
            if (nearest && !before(distance, nearest_distance)) continue;
            // Names are compared last because that needs a lookup in the index, and only a town
            // that would become the nearest gets this far. A point named after its own town is
            // thus given the next nearest one.
            if (places_[town.found.index].name == hit.name) continue;
            nearest = &town;
            nearest_distance = distance;
        }
        if (!nearest) return std::nullopt;
        return std::string(places_[nearest->found.index].name);
    }

  private:
    static constexpr double kRadians = std::numbers::pi / 180.0;
    // The radians and the cosine serve only the quick bound; `found` keeps the degrees, from which
    // the real distance is measured.
    struct Town {
        Found found;
        double phi;
        double lambda;
        double cos_phi;
        bool bounded;  // a real latitude, for which the bounds above hold
    };
    // Held by reference: the entries must outlive this object and not be added to while it is in
    // use.
    const PlaceEntries& places_;
    std::vector<Town> towns_;
};

}  // namespace

std::uint8_t place_category(std::uint32_t type) {
    return classify_place(type).category;
}

std::uint8_t place_priority(std::uint32_t type) {
    return classify_place(type).priority;
}

// Labels and queries both pass through here, and a match compares the two results byte by byte, so
// a change to the folding must reach both. "Straße" becomes "strasse" and "Orléans" becomes
// "orleans". Lengths can change on the way, so a position in the folded text is not a position in
// the name.
std::string fold_place_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string lowered;
    for (std::size_t position = 0; position < text.size();) {
        const detail::Utf8Step step = detail::read_utf8(text, position);
        position += step.length;
        lowered.clear();
        detail::append_lower_case(lowered, step.character);
        // Lower-casing one character may give several, so the result is decoded again and each
        // part folded by itself.
        for (std::size_t i = 0; i < lowered.size();) {
            const detail::Utf8Step part = detail::read_utf8(lowered, i);
            i += part.length;
            if (const char letter = fold_letter(part.character)) {
                out += letter;
            } else if (part.character == 0xDF) {
                out += "ss";
            } else {
                detail::append_utf8(out, part.character);
            }
        }
    }
    return out;
}

double place_distance_km(double latitude1, double longitude1, double latitude2, double longitude2) {
    return DistanceFrom(latitude1, longitude1).km(latitude2, longitude2);
}

// The distance to the nearest point of the tile's box counts a thousandfold, the distance to its
// centre once. A position inside the box has a first term of 0, so tiles around it compare by
// their centres: one holding the position with its centre 30 km off gets 30, while one that begins
// 1 km away with its centre at 20 km gets 1020.
double tile_distance_key(const DrawingTile& tile, double latitude, double longitude) {
    const MapBounds& bounds = tile.tre.bounds;
    const double south = map_units_to_degrees(bounds.south);
    const double north = map_units_to_degrees(bounds.north);
    const double west = map_units_to_degrees(bounds.west);
    const double east = map_units_to_degrees(bounds.east);
    // Inverted bounds are clamped between their smaller and larger value, so such a tile still
    // gets a key.
    const double nearest_latitude =
        std::clamp(latitude, std::min(south, north), std::max(south, north));
    const double nearest_longitude =
        std::clamp(longitude, std::min(west, east), std::max(west, east));
    // Each bound is halved before the addition, so the sum cannot overflow; the rounding costs at
    // most a map unit.
    const double centre_latitude = map_units_to_degrees(bounds.north / 2 + bounds.south / 2);
    const double centre_longitude = map_units_to_degrees(bounds.east / 2 + bounds.west / 2);
    return 1000.0 * place_distance_km(latitude, longitude, nearest_latitude, nearest_longitude) +
           place_distance_km(latitude, longitude, centre_latitude, centre_longitude);
}

// Removes the chosen tile from the waiting list under the caller's lock, so no two callers get the
// same one. Without a hint tiles go in list order, which the erase preserves; with one, the
// smallest key wins and the earlier tile on a tie.
std::optional<std::size_t> take_next_index_tile(PlaceIndexFill& fill,
                                                std::optional<PlacePosition> hint,
                                                const DrawingMap& map) {
    if (fill.waiting_tiles.empty()) return std::nullopt;
    std::size_t chosen = 0;
    if (hint && fill.waiting_tiles.size() > 1) {
        double best = 0;
        for (std::size_t i = 0; i < fill.waiting_tiles.size(); ++i) {
            const double key =
                tile_distance_key(map.tiles[fill.waiting_tiles[i]], hint->first, hint->second);
            if (i == 0 || before(key, best)) {
                best = key;
                chosen = i;
            }
        }
    }
    const std::size_t tile = fill.waiting_tiles[chosen];
    fill.waiting_tiles.erase(fill.waiting_tiles.begin() + static_cast<std::ptrdiff_t>(chosen));
    return tile;
}

PlaceIndexEntry PlaceEntries::operator[](std::size_t index) const {
    assert(index < count_);
    // Blocks are of fixed size, so the place of a record is plain arithmetic: index 20000 is slot
    // 3616 of block 1.
    const Record& record = records_[index / kRecordsPerBlock][index % kRecordsPerBlock];
    std::string_view text = std::string_view(texts_[record.text_block]).substr(record.text_offset);
    std::uint64_t name_length = record.name_length;
    std::uint64_t folded_length = record.folded_length;
    // Testing the name's length is enough, because push_back marks both lengths together even if
    // only one text is long. The lengths are copied out with memcpy since they can start at any
    // byte of the buffer.
    if (record.name_length == kLongText) {
        std::memcpy(&name_length, text.data(), sizeof name_length);
        std::memcpy(&folded_length, text.data() + sizeof name_length, sizeof folded_length);
        text.remove_prefix(2 * sizeof(std::uint64_t));
    }
    return {text.substr(0, name_length), text.substr(name_length, folded_length), record.latitude,
            record.longitude, record.type};
}

void PlaceEntries::push_back(std::string_view name, std::string_view folded_name, double latitude,
                             double longitude, std::uint32_t type) {
    const bool long_text = name.size() >= kLongText || folded_name.size() >= kLongText;
    const std::size_t needed =
        name.size() + folded_name.size() + (long_text ? 2 * sizeof(std::uint64_t) : 0);
    // A block is never appended to beyond its reserved capacity, so its characters never move and
    // views into it stay valid. The large minimum size also keeps the characters on the heap,
    // where they stay put when texts_ grows and moves its strings. An entry that does not fit
    // starts a new block, and the rest of the old one stays unused.
    if (texts_.empty() || texts_.back().capacity() - texts_.back().size() < needed) {
        texts_.emplace_back().reserve(std::max(kTextBlockBytes, needed));
    }
    std::string& text = texts_.back();
    // A block holds at least one whole entry's texts, and blocks but the long ones 1 MiB.
    assert(text.size() <= UINT32_MAX && texts_.size() <= UINT32_MAX);
    const auto offset = static_cast<std::uint32_t>(text.size());
    if (long_text) {
        const std::uint64_t lengths[2] = {name.size(), folded_name.size()};
        text.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
    }
    text.append(name);
    text.append(folded_name);
    // The records of a new block are left uninitialised, so only those below count_ may be read.
    if (count_ % kRecordsPerBlock == 0)
        records_.push_back(std::make_unique_for_overwrite<Record[]>(kRecordsPerBlock));
    records_.back()[count_ % kRecordsPerBlock] = {
        latitude,
        longitude,
        static_cast<std::uint32_t>(texts_.size() - 1),
        offset,
        type,
        long_text ? kLongText : static_cast<std::uint16_t>(name.size()),
        long_text ? kLongText : static_cast<std::uint16_t>(folded_name.size())};
    ++count_;
}

std::size_t PlaceEntries::memory_bytes() const {
    std::size_t bytes = records_.capacity() * sizeof(records_[0]) +
                        records_.size() * kRecordsPerBlock * sizeof(Record) +
                        texts_.capacity() * sizeof(texts_[0]);
    for (const std::string& text : texts_)
        bytes += text.capacity();
    return bytes;
}

void add_places_to_index(PlaceIndexFill& fill, const std::vector<IndexedPlace>& places) {
    for (const IndexedPlace& place : places) {
        fill.places.push_back(place.label, fold_place_text(place.label), place.latitude,
                              place.longitude, place.type);
    }
}

// The caller holds the mutex, as names are viewed in place until they are copied into hits. An
// empty query or a count of 0 still reports the tile counts. A tile counts as read from the moment
// it leaves the waiting list.
PlaceSearchResult search_place_index(const PlaceIndexFill& fill, std::string_view query,
                                     std::optional<PlacePosition> centre, std::size_t count) {
    PlaceSearchResult result;
    result.tiles_in_all = fill.total;
    result.tiles_read = fill.total - fill.waiting_tiles.size();
    const std::string folded_query = fold_place_text(detail::trim_white_space(query));
    if (folded_query.empty() || count == 0) return result;

    // The entries that start with the query come first whatever their distance, so the ones
    // that hold it further on are looked for only when those do not give enough hits.
    const auto starts_with_query = [&folded_query](std::string_view folded) {
        return folded.size() >= folded_query.size() && has_at(folded, 0, folded_query);
    };
    std::vector<Found> starts;
    // Gathered in the same pass, whether or not they match the query, for naming the town near
    // each hit at the end.
    std::vector<Found> towns;
    fill.places.for_each([&](std::size_t i, const PlaceIndexEntry& entry) {
        const Found found{static_cast<std::uint32_t>(i), entry.latitude, entry.longitude};
        if (is_town(entry.type)) towns.push_back(found);
        if (starts_with_query(entry.folded_name)) starts.push_back(found);
    });

    const std::optional<DistanceFrom> from =
        centre ? std::optional<DistanceFrom>(std::in_place, centre->first, centre->second)
               : std::nullopt;
    // Appends a group's entries to the hits until there are `count`. Groups are passed in order of
    // rank, so a far name start comes before a near match elsewhere. Without a centre every
    // distance is 0 and names decide the order.
    const auto accept_in_order = [&](const std::vector<Found>& group) {
        if (result.hits.size() >= count || group.empty()) return;
        struct Candidate {
            double distance = 0;
            std::uint32_t index = 0;
        };
        std::vector<Candidate> candidates;
        candidates.reserve(group.size());
        for (const Found& found : group)
            candidates.push_back(
                {from ? from->km(found.latitude, found.longitude) : 0.0, found.index});
        // Distance, then name, then index order: the order of a stable sort by the first two.
        const auto less = [&fill](const Candidate& a, const Candidate& b) {
            if (const auto order = std::strong_order(a.distance, b.distance); order != 0)
                return order < 0;
            const std::string_view name_a = fill.places[a.index].name;
            const std::string_view name_b = fill.places[b.index].name;
            if (name_a != name_b) return name_a < name_b;
            return a.index < b.index;
        };
        // Only the front is put in order, a slice at a time: repeats dropped may call for more.
        const std::size_t slice = std::max<std::size_t>(2 * count, 64);
        std::size_t ordered = 0;
        for (std::size_t at = 0; at < candidates.size() && result.hits.size() < count; ++at) {
            if (at == ordered) {
                const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(at);
                const auto last = candidates.begin() + static_cast<std::ptrdiff_t>(
                                                           std::min(candidates.size(), at + slice));
                std::nth_element(first, last - 1, candidates.end(), less);
                std::sort(first, last, less);
                ordered = static_cast<std::size_t>(last - candidates.begin());
            }
            const PlaceIndexEntry entry = fill.places[candidates[at].index];
            const std::uint8_t category = place_category(entry.type);
            // Compared with the hits of all groups so far, so the better-ranked entry is the one
            // kept. Two towns of one name are the same place within 1 km even if their types
            // differ; other entries that are not towns must share the type and lie within 0.1 km.
            // Two towns "Ash" 0.6 km apart give one hit, two such points of another class give
            // two.
            const bool repeated =
                std::any_of(result.hits.begin(), result.hits.end(), [&](const PlaceHit& hit) {
                    if (hit.name != entry.name) return false;
                    if (category != 0 && hit.type != entry.type) return false;
                    const double limit = category == 0 && hit.category == 0 ? 1.0 : 0.1;
                    return place_distance_km(hit.latitude, hit.longitude, entry.latitude,
                                             entry.longitude) < limit;
                });
            if (repeated) continue;
            result.hits.push_back(
                {.distance = centre ? std::optional(candidates[at].distance) : std::nullopt,
                 .name = std::string(entry.name),
                 .near = std::nullopt,
                 .latitude = entry.latitude,
                 .longitude = entry.longitude,
                 .type = entry.type,
                 .category = category});
        }
    };

    accept_in_order(starts);
    if (result.hits.size() < count) {
        std::vector<Found> word_starts;
        std::vector<Found> elsewhere;
        fill.places.for_each([&](std::size_t i, const PlaceIndexEntry& entry) {
            const std::string_view folded = entry.folded_name;
            // Entries of the first group are left out here, or those already accepted would be
            // offered again.
            if (starts_with_query(folded) ||
                find_text(folded, folded_query) == std::string_view::npos)
                return;
            const Found found{static_cast<std::uint32_t>(i), entry.latitude, entry.longitude};
            (word_starts_with(folded, folded_query) ? word_starts : elsewhere).push_back(found);
        });
        accept_in_order(word_starts);
        accept_in_order(elsewhere);
    }

    const NearTowns near_towns(fill.places, towns);
    for (PlaceHit& hit : result.hits) {
        if (hit.category != 0) hit.near = near_towns.nearest(hit);
    }
    return result;
}

PlaceSearchResult search_map_places(const DrawingMap& map, std::string_view query,
                                    std::optional<PlacePosition> centre, std::size_t count) {
    // Held for the whole search; the hits own copies of their names, so the result can be used
    // after the lock is released.
    const std::lock_guard lock(map.place_index_mutex);
    return search_place_index(map.place_index, query, centre, count);
}

// Takes a tile under the lock, reads it without the lock so that searches can go on meanwhile, and
// locks again to add its places in one go. With no tile waiting it only reports, and both numbers
// are then equal.
std::pair<std::size_t, std::size_t> build_map_place_index(const DrawingMap& map,
                                                          std::optional<PlacePosition> hint) {
    std::optional<std::size_t> taken;
    {
        const std::lock_guard lock(map.place_index_mutex);
        taken = take_next_index_tile(map.place_index, hint, map);
    }
    if (taken) {
        const DrawingTile& tile = map.tiles[*taken];
        const std::size_t level = finest_drawable_level(tile);
        std::vector<IndexedPlace> places;
        // Two layers: the outer one tells whether the labels have been asked for, the inner
        // pointer whether the tile has them. They are loaded at the first part that holds points,
        // so a tile without points never loads them, and a null pointer ends the loop because no
        // point could be named.
        std::optional<std::shared_ptr<const LblLabels>> labels;
        for (std::size_t i = 0; i < tile.tre.subdivisions.size(); ++i) {
            const Subdivision& subdivision = tile.tre.subdivisions[i];
            if (subdivision.level != level || (subdivision.kinds & 0x30) == 0) continue;
            const auto part = read_map_part(tile, i);
            // An unreadable part costs only its own places: the loop goes on, and the tile is not
            // put back on the waiting list.
            if (!part) {
                log_map_problem(
                    "map subdivision unreadable",
                    fmt::format("map: part {} of the tile {} cannot be read for the search: {}; "
                                "its places are not found",
                                subdivision.number, describe_tile_source(tile.source, tile.name),
                                part.error().text()));
                continue;
            }
            if (part->points.empty()) continue;
            if (!labels) labels = tile_labels(tile);
            if (!*labels) break;
            for (const RgnPoint& point : part->points) {
                auto label = point_label_at(**labels, point.label, point.is_poi);
                if (!label) continue;
                // The values follow the field order of IndexedPlace, where the type stands between
                // latitude and longitude.
                places.push_back({std::move(*label), map_units_to_degrees(point.latitude),
                                  point.type_code, map_units_to_degrees(point.longitude)});
            }
        }
        // This lock ends with the enclosing block, before the one below is taken on the same
        // mutex.
        const std::lock_guard lock(map.place_index_mutex);
        add_places_to_index(map.place_index, places);
    }
    const std::lock_guard lock(map.place_index_mutex);
    return {map.place_index.total - map.place_index.waiting_tiles.size(), map.place_index.total};
}

}  // namespace tarnwick::roads
