/*
 * Measures and samples lines, finds map publishers for a place, and converts times and stored
 * records to and from JSON. Reading is built from small functions that return false on failure and
 * leave the error in the JsonReader; read_one and read_whole_text turn that into an expected
 * value. Each record has a field table whose positions are the numbers its reader switches on, so
 * table and switch must change together. Writing goes two ways: trips and planning maps become a
 * JsonValue that is then printed, while places and history go straight to a JsonWriter.
 */
#include "core/model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include <fmt/format.h>

namespace tarnwick::core {

// ---- distances along lines ----

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    // Haversine formula on a sphere. The factor in the return is the diameter in kilometres, twice
    // 6371.0088, so one degree of latitude comes to about 111.195 km.
    constexpr double pi = std::numbers::pi;
    const double phi1 = lat1 * pi / 180.0;
    const double phi2 = lat2 * pi / 180.0;
    const double delta_phi = phi2 - phi1;
    // The difference needs no wrapping at the 180th meridian: the sine of half of it is squared,
    // and 359 degrees then gives the same value as 1.
    const double delta_lambda = (lon2 - lon1) * pi / 180.0;
    const double sin_phi = std::sin(delta_phi * 0.5);
    const double sin_lambda = std::sin(delta_lambda * 0.5);
    const double h =
        sin_phi * sin_phi + std::cos(phi1) * std::cos(phi2) * (sin_lambda * sin_lambda);
    // Rounding can push the root of h just past 1 for antipodes, where asin is undefined.
    return std::asin(std::min(std::sqrt(h), 1.0)) * 12742.0176;
}

// Entry i is the way from the first position to position i, so the result has the length of the
// line and starts with 0. An empty line gives an empty list.
std::vector<double> cumulative_distances_km(std::span<const Position> line) {
    std::vector<double> distances;
    distances.reserve(line.size());
    double total = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i > 0)
            total += haversine_km(line[i - 1].lat, line[i - 1].lon, line[i].lat, line[i].lon);
        distances.push_back(total);
    }
    return distances;
}

// Adds the same steps in the same order as cumulative_distances_km, without keeping them. Lines of
// fewer than two positions have length 0.
double line_length_km(std::span<const Position> line) {
    double total = 0;
    for (std::size_t i = 1; i < line.size(); ++i)
        total += haversine_km(line[i - 1].lat, line[i - 1].lon, line[i].lat, line[i].lon);
    return total;
}

double round_to_micro_degrees(double degrees) {
    // A millionth of a degree of latitude is about 11 cm. Halves go away from zero, and
    // 47.12345678 becomes 47.123457.
    return std::round(degrees * 1'000'000.0) / 1'000'000.0;
}

// Gives one position for each i from first up to but not including end, taken at index i times
// step, rounded. For five positions, step 1.5 and i from 0 to 3, the indices are 0, 2, 3 and 5;
// the last is past the end and becomes the final position.
std::vector<Position> resample_points_by_step(std::span<const Position> line, double step,
                                              std::size_t first, std::size_t end) {
    std::vector<Position> picked;
    if (line.empty()) return picked;
    // The test guards the unsigned subtraction, which would wrap to a huge number when end is
    // below first.
    picked.reserve(end > first ? end - first : 0);
    const double last = static_cast<double>(line.size() - 1);
    for (std::size_t i = first; i < end; ++i) {
        const double index = std::round(static_cast<double>(i) * step);
        // Written as a negation so that a step that is not a number also lands here. Converting
        // such a value, or a negative one, to an index would be undefined.
        if (!(index > 0)) {
            picked.push_back(line.front());
        } else if (index >= last) {
            // Compared while still a double, so even an infinite index is caught before the
            // conversion below.
            picked.push_back(line.back());
        } else {
            picked.push_back(line[static_cast<std::size_t>(index)]);
        }
    }
    return picked;
}

// From two samples on, the first and last values are included. Ten values and k = 4 give indices
// 0, 3, 6 and 9. Asking for more than there are repeats some: two values and k = 3 give indices 0,
// 1 and 1.
std::vector<std::uint64_t> sample_evenly_spaced(std::span<const std::uint64_t> values,
                                                std::size_t k) {
    std::vector<std::uint64_t> picked;
    if (values.empty() || k == 0) return picked;
    // With one sample the index would be 0 / 0.
    if (k == 1) return {values.front()};
    picked.reserve(k);
    const double spans = static_cast<double>(values.size() - 1);
    const double steps = static_cast<double>(k - 1);
    const double last = spans;
    for (std::size_t i = 0; i < k; ++i) {
        const double index = std::round(spans * static_cast<double>(i) / steps);
        // Keeps the index inside the list whatever the rounding of the division does.
        picked.push_back(values[static_cast<std::size_t>(std::clamp(index, 0.0, last))]);
    }
    return picked;
}

// ---- outside map publishers ----

namespace {

// Boxes run south, north, west, east. None crosses the 180th meridian, and the lookup relies on
// that: it expects west to be below east.
constexpr std::array<MapRegion, 1> africa{{{"Africa", -35.5, 37.6, -18.5, 52.0}}};
constexpr std::array<MapRegion, 1> southern_cone{
    {{"Argentina, Chile, Uruguay, Paraguay", -56.0, -19.2, -76.0, -53.0}}};
constexpr std::array<MapRegion, 1> bolivia{{{"Bolivia", -22.95, -9.6, -69.7, -57.4}}};
constexpr std::array<MapRegion, 1> brazil{{{"Brazil", -33.8, 5.3, -74.0, -34.7}}};
constexpr std::array<MapRegion, 1> central_america{{{"Central America", 7.0, 18.6, -92.5, -77.0}}};
// The order of the two boxes does not matter to the lookup, which tries both and keeps the smaller
// that holds the position.
constexpr std::array<MapRegion, 2> europe_and_world{
    {{"Europe", 34.0, 71.5, -25.0, 45.0}, {"the world", -90.0, 90.0, -180.0, 180.0}}};
constexpr std::array<MapRegion, 1> world{{{"the world", -90.0, 90.0, -180.0, 180.0}}};
constexpr std::array<MapRegion, 1> australia{
    {{"Australia and New Zealand", -47.5, -9.0, 112.0, 179.0}}};

// The size in the type has to follow the number of entries. Too small does not compile; too large
// leaves blank entries at the end, which match no position but show up in map_source_catalogue.
constexpr std::array<MapSource, 10> catalogue{{
    {"Tracks4Africa", africa, ".gmapi (Mac) or .img", "https://tracks4africa.co.za",
     "the overlander's map of Africa: gravel, 4x4 tracks, camps and border posts", false, true},
    {"Proyecto Mapear", southern_cone, "Windows installer", "https://www.proyectomapear.com.ar",
     "routable, street level in towns; only a Windows installer, run it on a PC and drop the .img "
     "it writes",
     true, true},
    {"RutaBo", bolivia, ".img", "https://www.rutabo.com",
     "paid, rated the most detailed for Bolivia (format not checked)", false, true},
    {"Tracksource", brazil, ".img", "https://tracksource.org.br", "routable map of Brazil", true,
     true},
    {"CenRut", central_america, ".img (for a donation)", "https://www.cenrut.org",
     "routable map of Central America, downloads after a donation", false, true},
    {"Freizeitkarte", europe_and_world, ".img or Mac .gmap", "https://www.freizeitkarte-osm.de",
     "OpenStreetMap, routable, small tracks included", true, true},
    {"OpenTopoMap", world, ".img or Mac .gmap", "https://garmin.opentopomap.org",
     "OpenStreetMap with contours, routable", true, true},
    {"OpenMTBMap", world, "Mac .gmap or .img (members)", "https://openmtbmap.org",
     "OpenStreetMap tuned for tracks and trails, routable", true, true},
    {"Velomap", europe_and_world, ".img or Mac .gmap", "https://www.velomap.org",
     "OpenStreetMap, routable", true, true},
    {"Hema", australia, "Garmin microSD card (picture map)", "https://www.hemamaps.com",
     "the Australian 4WD map, but a picture map: a DriveSmart cannot route on it. Use an "
     "OpenStreetMap map there",
     false, false},
}};

}  // namespace

std::span<const MapSource> map_source_catalogue() {
    return catalogue;
}

// For latitude 52.5, longitude 13.4 the answer is Freizeitkarte and Velomap, which have a box for
// Europe, then OpenTopoMap and OpenMTBMap, which have only the world.
std::vector<const MapSource*> map_sources_near(double lat, double lon) {
    struct Hit {
        const MapSource* source;
        double size;
        std::size_t order;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        // Empty until a box holds the position, which also tells the code below whether the entry
        // is a hit at all.
        std::optional<double> smallest;
        for (const MapRegion& region : catalogue[i].regions) {
            const bool holds = region.south <= lat && lat <= region.north && region.west <= lon &&
                               lon <= region.east;
            if (!holds) continue;
            // Square degrees, not ground area. It serves only to rank a regional map before a
            // wider one.
            const double area = (region.north - region.south) * (region.east - region.west);
            if (!smallest || area < *smallest) smallest = area;
        }
        if (smallest) hits.push_back({&catalogue[i], *smallest, i});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        // Being routable outweighs size. At latitude -33.9, longitude 151.2 the Hema box is by far
        // the smallest, yet it comes last, behind the four world entries.
        return std::tuple(!a.source->routable, a.size, a.order) <
               std::tuple(!b.source->routable, b.size, b.order);
    });
    std::vector<const MapSource*> sources;
    sources.reserve(hits.size());
    for (const Hit& hit : hits)
        sources.push_back(hit.source);
    return sources;
}

std::vector<const MapSource*> map_sources_along_line(std::span<const Position> line) {
    std::vector<const MapSource*> sources;
    if (line.empty()) return sources;
    // The middle is asked first, so the sources found there lead the merged list, and the two ends
    // only add names not yet in it.
    const std::array<Position, 3> looked_at{line[line.size() / 2], line.front(), line.back()};
    for (const Position& at : looked_at) {
        for (const MapSource* source : map_sources_near(at.lat, at.lon)) {
            const bool named = std::any_of(sources.begin(), sources.end(), [&](const MapSource* s) {
                // Compared by name rather than by pointer, so two entries of the same name would
                // count as one.
                return s->name == source->name;
            });
            if (!named) sources.push_back(source);
        }
    }
    return sources;
}

// ---- date-times ----

namespace {

// These have static storage, which lets DateTimeCursor keep a view of the one that applies without
// copying it.
constexpr std::string_view premature_end = "premature end of input";
constexpr std::string_view invalid_characters = "input contains invalid characters";
constexpr std::string_view out_of_range = "input is out of range";

// Walks the text once, from left to right. The reading functions return false on failure, so calls
// can be joined with && and the first problem is the one kept.
struct DateTimeCursor {
    std::string_view text;
    std::size_t pos = 0;
    std::string_view problem;

    bool fail(std::string_view why) {
        problem = why;
        return false;
    }
    // Takes exactly this many digits, so "7" is refused where "07" is needed. Callers ask for four
    // at most, which keeps the int far from overflow.
    bool digits(std::size_t count, int& out) {
        out = 0;
        for (std::size_t i = 0; i < count; ++i, ++pos) {
            if (pos >= text.size()) return fail(premature_end);
            const char c = text[pos];
            if (c < '0' || c > '9') return fail(invalid_characters);
            out = out * 10 + (c - '0');
        }
        return true;
    }
    // Takes one character out of a set, not a word: "Tt " accepts either letter or a blank between
    // date and time.
    bool expect(std::string_view accepted) {
        if (pos >= text.size()) return fail(premature_end);
        if (accepted.find(text[pos]) == std::string_view::npos) return fail(invalid_characters);
        ++pos;
        return true;
    }
};

}  // namespace

std::expected<UtcTime, std::string> parse_rfc3339_date_time(std::string_view text) {
    using namespace std::chrono;
    // "2024-03-01T12:00:00.5+02:00" is read as 12:00:00, a fraction of 500000000 ns and an offset
    // of 7200 seconds, which gives 10:00:00.5 UTC.
    DateTimeCursor at{text, 0, {}};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool read = at.digits(4, year) && at.expect("-") && at.digits(2, month) &&
                      at.expect("-") && at.digits(2, day) && at.expect("Tt ") &&
                      at.digits(2, hour) && at.expect(":") && at.digits(2, minute) &&
                      at.expect(":") && at.digits(2, second);
    if (!read) return std::unexpected(std::string(at.problem));

    std::int64_t fraction_ns = 0;
    if (at.pos < text.size() && text[at.pos] == '.') {
        ++at.pos;
        std::size_t count = 0;
        while (at.pos < text.size() && text[at.pos] >= '0' && text[at.pos] <= '9') {
            // Digits after the ninth are passed over, not rounded, since nanoseconds are the
            // finest unit held.
            if (count < 9) fraction_ns = fraction_ns * 10 + (text[at.pos] - '0');
            ++count;
            ++at.pos;
        }
        if (count == 0) {
            return std::unexpected(
                std::string(at.pos >= text.size() ? premature_end : invalid_characters));
        }
        // Scales a short fraction up to nanoseconds: ".25" is 25 with two digits read, and seven
        // more tens make 250000000. With nine or more digits the loop does not run.
        for (; count < 9; ++count)
            fraction_ns *= 10;
    }

    int offset_seconds = 0;
    // The zone is required. A time without one could not be placed in UTC, so the text counts as
    // cut short.
    if (at.pos >= text.size()) return std::unexpected(std::string(premature_end));
    const char zone = text[at.pos];
    if (zone == 'Z' || zone == 'z') {
        ++at.pos;
    } else if (zone == '+' || zone == '-') {
        ++at.pos;
        int offset_hour = 0, offset_minute = 0;
        if (!at.digits(2, offset_hour) || !at.expect(":") || !at.digits(2, offset_minute)) {
            return std::unexpected(std::string(at.problem));
        }
        if (offset_hour > 23 || offset_minute > 59) {
            return std::unexpected(std::string(out_of_range));
        }
        // The offset is subtracted later, so a zone behind UTC moves the time forward: "-03:30"
        // gives -12600, and taking that away adds three and a half hours.
        offset_seconds = (offset_hour * 60 + offset_minute) * 60 * (zone == '-' ? -1 : 1);
    } else {
        return std::unexpected(std::string(invalid_characters));
    }
    if (at.pos != text.size()) return std::unexpected(std::string("trailing input"));

    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(day)};
    // ok() knows month lengths and leap years, so 2023-02-29 is refused. A second of 60 is let
    // through for leap seconds and, by the sum below, becomes second 0 of the next minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::unexpected(std::string(out_of_range));
    }
    // Widened to 64 bits before the multiplication, because the seconds of a far year do not fit
    // in an int.
    const std::int64_t seconds_since_epoch =
        static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 + hour * 3600 +
        minute * 60 + second - offset_seconds;
    // The time is held in nanoseconds: about 1678 to 2262.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    // The limit stays a full second inside the range, so adding a fraction of up to 999999999 ns
    // below cannot overflow. A valid date in the year 9999 is refused here.
    if (seconds_since_epoch < -limit || seconds_since_epoch > limit) {
        return std::unexpected(std::string(out_of_range));
    }
    return UtcTime(std::chrono::seconds(seconds_since_epoch)) + nanoseconds(fraction_ns);
}

namespace {

// "%Y-%m-%dT%H:%M:%SZ" into a fixed buffer; the times held all have four-digit years.
std::array<char, 20> date_time_characters(UtcTime time) {
    using namespace std::chrono;
    // floor goes towards the past, so half a second before 1970 prints as 23:59:59 of the day
    // before; a plain cast would round it up to midnight. The fraction is lost, so reading the
    // text back gives whole seconds.
    const auto whole = floor<seconds>(time);
    const auto day_start = floor<days>(whole);
    const year_month_day date{day_start};
    const hh_mm_ss clock{whole - day_start};
    std::array<char, 20> out;
    // Fills from the right and pads with zeros: 7 at width 2 becomes "07". Digits beyond the width
    // would be cut off.
    const auto put = [&](std::size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, static_cast<int>(date.year()), 4);
    out[4] = '-';
    put(5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
    out[7] = '-';
    put(8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    out[10] = 'T';
    put(11, static_cast<int>(clock.hours().count()), 2);
    out[13] = ':';
    put(14, static_cast<int>(clock.minutes().count()), 2);
    out[16] = ':';
    put(17, static_cast<int>(clock.seconds().count()), 2);
    out[19] = 'Z';
    return out;
}

// The view points into the array, which has to outlive it. Callers pass a temporary and use the
// view within the same expression.
std::string_view as_view(const std::array<char, 20>& characters) {
    return {characters.data(), characters.size()};
}

}  // namespace

std::string format_date_time_utc(UtcTime time) {
    return std::string(as_view(date_time_characters(time)));
}

// ---- reading records ----

namespace {

// The key as it stands in the JSON, and whether leaving it out is an error. The position in its
// table is the field's number.
struct FieldSpec {
    std::string_view key;
    bool required;
};

// Reads the rest of an array that holds more elements than expected, to name their count.
bool fail_too_many_elements(JsonReader& reader, std::size_t count, std::string_view expectation) {
    // Entered with the reader on the first surplus element and count at the elements already read,
    // hence the test at the end of the loop. Two expected and four present reports a length of 4.
    do {
        if (!reader.skip_value()) return false;
        ++count;
    } while (reader.next_element());
    // next_element answers false both at the end of the array and on broken text; in the second
    // case the reader's own error must stand.
    if (reader.failed()) return false;
    return reader.fail_at(reader.last_offset(),
                          fmt::format("invalid length {}, expected {}", count, expectation));
}

// One record in object form (members matched by key) or array form (elements in field order).
// The record is default-made before, so fields left out keep their defaults; `read_field(i)` reads
// field i where the reader stands.
template <std::size_t N, typename MatchKey, typename ReadField>
bool read_record(JsonReader& reader, std::string_view name, const std::array<FieldSpec, N>& fields,
                 MatchKey match_key, ReadField read_field) {
    // The fields met are marked in the 32 bits of `seen`.
    static_assert(N <= 32);
    switch (reader.peek()) {
        case JsonKind::Object: {
            if (!reader.begin_object()) return false;
            std::uint32_t seen = 0;
            std::string_view key;
            for (bool more = reader.first_member(key); more; more = reader.next_member(key)) {
                const std::size_t field = match_key(key);
                // Unknown members are skipped whole, so files with extra members still read. They
                // may also repeat, since the check for duplicates covers known fields only.
                if (field >= N) {
                    if (!reader.skip_value()) return false;
                    continue;
                }
                if (seen & (1u << field)) {
                    return reader.fail_at(reader.key_offset(),
                                          fmt::format("duplicate field `{}`", fields[field].key));
                }
                seen |= 1u << field;
                if (!read_field(field)) return false;
            }
            // Has to come before the search for missing fields: on broken text the loop ends
            // early, and a missing field would be reported instead of the real error.
            if (reader.failed()) return false;
            // Names the first missing field in table order, wherever the others stand in the text.
            for (std::size_t field = 0; field < N; ++field) {
                if (fields[field].required && !(seen & (1u << field))) {
                    return reader.fail_at(reader.last_offset(),
                                          fmt::format("missing field `{}`", fields[field].key));
                }
            }
            return true;
        }
        case JsonKind::Array: {
            if (!reader.begin_array()) return false;
            const std::string expectation = fmt::format("struct {} with {} elements", name, N);
            std::size_t count = 0;
            for (bool more = reader.first_element(); more; more = reader.next_element()) {
                if (count == N) return fail_too_many_elements(reader, count, expectation);
                if (!read_field(count)) return false;
                ++count;
            }
            if (reader.failed()) return false;
            // A short array is accepted as long as the fields it lacks are optional. The number
            // reported is the position of the first required one lacking: a Trip of five elements
            // lacks legs, which may be left out, and changed, so it reports 6.
            for (std::size_t field = count; field < N; ++field) {
                if (fields[field].required) {
                    return reader.fail_at(
                        reader.last_offset(),
                        fmt::format("invalid length {}, expected {}", field, expectation));
                }
            }
            return true;
        }
        default:
            return reader.fail_invalid_type(fmt::format("struct {}", name));
    }
}

// Answers N for an unknown key, which is what read_record takes as a sign to skip the member.
// Upper and lower case differ.
template <std::size_t N>
std::size_t field_for_key(const std::array<FieldSpec, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key.size() == key.size() && fields[i].key == key) return i;
    }
    return N;
}

// Replaces what the vector held. Elements are made in place and filled there; after a failure the
// vector keeps those read so far, the last perhaps half filled. A list of 100 with room for 128 is
// shrunk, as 28 spare places are more than an eighth.
template <typename T, typename ReadElement>
bool read_list(JsonReader& reader, std::vector<T>& out, ReadElement read_element) {
    if (reader.peek() != JsonKind::Array) return reader.fail_invalid_type("a sequence");
    if (!reader.begin_array()) return false;
    out.clear();
    for (bool more = reader.first_element(); more; more = reader.next_element()) {
        if (!read_element(reader, out.emplace_back())) return false;
    }
    if (reader.failed()) return false;
    // Long lists are the track lines; growth by doubling would leave them up to half empty.
    if (out.size() >= 64 && out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
    return true;
}

// A null empties the optional, which gives the same result as leaving the member out of a fresh
// record.
template <typename T, typename ReadInner>
bool read_optional(JsonReader& reader, std::optional<T>& out, ReadInner read_inner) {
    if (reader.peek() == JsonKind::Null) {
        out.reset();
        return reader.read_null();
    }
    // The value is put in place before it is read, so after a failure the optional is set although
    // its content is incomplete.
    return read_inner(reader, out.emplace());
}

// Wraps a member function of the reader in a plain function, the shape in which read_list and
// read_optional take their element readers. The two below do the same.
bool read_text(JsonReader& reader, std::string& out) {
    return reader.read_string(out);
}

bool read_real(JsonReader& reader, double& out) {
    return reader.read_f64(out);
}

bool read_whole(JsonReader& reader, std::int64_t& out) {
    return reader.read_i64(out);
}

bool read_date_time(JsonReader& reader, UtcTime& out) {
    if (reader.peek() != JsonKind::String) {
        return reader.fail_invalid_type("an RFC 3339 date-time");
    }
    // Kept before reading, because the reader then moves on, and an error in the date should point
    // at the start of the string.
    const std::size_t start = reader.offset();
    std::string_view text;
    if (!reader.read_string_view(text)) return false;
    auto parsed = parse_rfc3339_date_time(text);
    if (!parsed) return reader.fail_at(start, std::move(parsed.error()));
    out = *parsed;
    return true;
}

bool read_number_list(JsonReader& reader, std::vector<double>& out) {
    return read_list(reader, out, read_real);
}

// Reads latitude, then longitude, and insists on exactly two elements. A missing one and a surplus
// one are both reported with the count.
bool read_position_pair(JsonReader& reader, Position& out) {
    constexpr std::string_view expectation = "an array of length 2";
    if (reader.peek() != JsonKind::Array) return reader.fail_invalid_type(expectation);
    if (!reader.begin_array()) return false;
    const auto too_short = [&](std::size_t count) {
        // A false answer from the reader can mean broken text rather than a short array, and then
        // its error is kept.
        if (reader.failed()) return false;
        return reader.fail_at(reader.last_offset(),
                              fmt::format("invalid length {}, expected {}", count, expectation));
    };
    if (!reader.first_element()) return too_short(0);
    if (!reader.read_f64(out.lat)) return false;
    if (!reader.next_element()) return too_short(1);
    if (!reader.read_f64(out.lon)) return false;
    // No third element is the good case, unless the reader stopped on broken text.
    if (!reader.next_element()) return !reader.failed();
    return fail_too_many_elements(reader, 2, expectation);
}

// For a value inside a larger document: what follows it is left unread, so the caller can go on
// with the same reader.
template <typename T, typename ReadRecord>
std::expected<T, JsonError> read_one(JsonReader& reader, ReadRecord read_record_into) {
    T value{};
    if (!read_record_into(reader, value)) return std::unexpected(reader.take_error());
    return value;
}

// A whole file's text: one top value and nothing after it but blanks.
template <typename T, typename ReadRecord>
std::expected<T, JsonError> read_whole_text(std::string_view text, ReadRecord read_record_into) {
    JsonReader reader(text);
    T value{};
    // finish() runs only after the record was read, so the first error is the one reported. A
    // value read in full is still refused when other text follows it.
    if (!read_record_into(reader, value) || !reader.finish()) {
        return std::unexpected(reader.take_error());
    }
    return value;
}

}  // namespace

// ---- trips ----

namespace {

// id, name, leaveAt and changed must be present; the rest keep their defaults. The order also
// fixes the array form, so a field added anywhere but at the end changes how such arrays read.
constexpr std::array<FieldSpec, 8> trip_fields{{{"id", true},
                                                {"name", true},
                                                {"firstDay", false},
                                                {"leaveAt", true},
                                                {"stops", false},
                                                {"legs", false},
                                                {"changed", true},
                                                {"route", false}}};

// The positions here are the case numbers in read_trip_stop, where the last one, leaveAt, falls to
// the default branch.
constexpr std::array<FieldSpec, 8> trip_stop_fields{{{"id", true},
                                                     {"name", true},
                                                     {"lat", true},
                                                     {"lon", true},
                                                     {"through", false},
                                                     {"stayMinutes", false},
                                                     {"night", false},
                                                     {"leaveAt", false}}};

// seconds, map and route may be missing. serialize_trip_leg leaves out the same three, so its
// output can be read back.
constexpr std::array<FieldSpec, 9> trip_leg_fields{{{"from", true},
                                                    {"to", true},
                                                    {"fromAt", true},
                                                    {"toAt", true},
                                                    {"metres", true},
                                                    {"seconds", false},
                                                    {"line", true},
                                                    {"map", false},
                                                    {"route", false}}};

std::string unknown_route_choice(std::string_view name) {
    return fmt::format("unknown variant `{}`, expected `faster` or `shorter`", name);
}

// Accepts the bare name, "shorter", or an object with the name as its only key and null as its
// value, {"shorter": null}.
bool read_route_choice(JsonReader& reader, RouteChoice& out) {
    switch (reader.peek()) {
        case JsonKind::String: {
            const std::size_t start = reader.offset();
            std::string_view name;
            if (!reader.read_string_view(name)) return false;
            const auto choice = route_choice_for_name(name);
            if (!choice) return reader.fail_at(start, unknown_route_choice(name));
            out = *choice;
            return true;
        }
        case JsonKind::Object: {
            if (!reader.begin_object()) return false;
            std::string_view key;
            if (!reader.first_member(key)) {
                // An empty object and broken text both end up here; only the first gets the
                // message about the name.
                if (reader.failed()) return false;
                return reader.fail_at(reader.last_offset(), "expected the name of a variant");
            }
            const auto choice = route_choice_for_key(key);
            if (!choice) return reader.fail_at(reader.key_offset(), unknown_route_choice(key));
            if (reader.peek() != JsonKind::Null) return reader.fail_invalid_type("unit variant");
            if (!reader.read_null()) return false;
            // A second member is refused, as the object form stands for a single choice.
            if (reader.next_member(key)) {
                return reader.fail_at(reader.key_offset(), "expected `}` after the variant");
            }
            if (reader.failed()) return false;
            // Set only once the closing brace was read, so a failure leaves the old choice in
            // place.
            out = *choice;
            return true;
        }
        default:
            return reader.fail_invalid_type("enum RouteChoice");
    }
}

// The table gives each key its number and the switch gives each number its member. read_record
// passes no number outside the table, so the default branch stands for the last field.
bool read_trip_stop(JsonReader& reader, TripStop& stop) {
    return read_record(reader, "TripStop", trip_stop_fields, trip_stop_field_for_key,
                       [&](std::size_t field) {
                           switch (field) {
                               case 0:
                                   return reader.read_string(stop.id);
                               case 1:
                                   return reader.read_string(stop.name);
                               case 2:
                                   return reader.read_f64(stop.lat);
                               case 3:
                                   return reader.read_f64(stop.lon);
                               case 4:
                                   return reader.read_bool(stop.through);
                               case 5:
                                   return reader.read_i64(stop.stay_minutes);
                               case 6:
                                   return reader.read_bool(stop.night);
                               default:
                                   return read_optional(reader, stop.leave_at, read_whole);
                           }
                       });
}

// A list of lists of numbers. The inner lists may have whatever length the text gives them;
// nothing here insists on pairs.
bool read_leg_line(JsonReader& reader, std::vector<std::vector<double>>& line) {
    return read_list(reader, line, read_number_list);
}

bool read_trip_leg(JsonReader& reader, TripLeg& leg) {
    return read_record(reader, "TripLeg", trip_leg_fields, trip_leg_field_for_key,
                       [&](std::size_t field) {
                           switch (field) {
                               case 0:
                                   return reader.read_string(leg.from);
                               case 1:
                                   return reader.read_string(leg.to);
                               case 2:
                                   // The two ends are plain number lists, so their length is not
                                   // checked when reading.
                                   return read_number_list(reader, leg.from_at);
                               case 3:
                                   return read_number_list(reader, leg.to_at);
                               case 4:
                                   return reader.read_f64(leg.metres);
                               case 5:
                                   // May be absent or null, and both leave the optional empty, so
                                   // a leg without a time is told apart from one of 0 seconds.
                                   return read_optional(reader, leg.seconds, read_real);
                               case 6:
                                   return read_leg_line(reader, leg.line);
                               case 7:
                                   return read_optional(reader, leg.map, read_text);
                               default:
                                   return read_route_choice(reader, leg.route);
                           }
                       });
}

bool read_trip_stops(JsonReader& reader, std::vector<TripStop>& stops) {
    return read_list(reader, stops, read_trip_stop);
}

bool read_trip_legs(JsonReader& reader, std::vector<TripLeg>& legs) {
    return read_list(reader, legs, read_trip_leg);
}

// Stops and legs may be missing and then stay empty. Whether the legs fit the stops is not looked
// at here.
bool read_trip(JsonReader& reader, Trip& trip) {
    return read_record(reader, "Trip", trip_fields, trip_field_for_key, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(trip.id);
            case 1:
                return reader.read_string(trip.name);
            case 2:
                return read_optional(reader, trip.first_day, read_text);
            case 3:
                return reader.read_i64(trip.leave_at);
            case 4:
                return read_trip_stops(reader, trip.stops);
            case 5:
                return read_trip_legs(reader, trip.legs);
            case 6:
                return read_date_time(reader, trip.changed);
            default:
                return read_route_choice(reader, trip.route);
        }
    });
}

// JSON has no way to write infinity or not-a-number, so the serializers call this first. It stops
// at the first such number and puts the key in the error.
std::optional<JsonError> find_non_finite(std::string_view key, std::span<const double> numbers) {
    for (const double number : numbers) {
        if (!std::isfinite(number)) return non_finite_number_error(key, number);
    }
    return std::nullopt;
}

JsonValue number_list_value(std::span<const double> numbers) {
    JsonValue::Array elements;
    elements.reserve(numbers.size());
    for (const double number : numbers)
        elements.emplace_back(number);
    return JsonValue(std::move(elements));
}

}  // namespace

// Matches the exact lower-case names; other spellings give none, which read_route_choice turns
// into an error.
std::optional<RouteChoice> route_choice_for_name(std::string_view name) {
    if (name == "faster") return RouteChoice::Faster;
    if (name == "shorter") return RouteChoice::Shorter;
    return std::nullopt;
}

std::optional<RouteChoice> route_choice_for_key(std::string_view key) {
    return route_choice_for_name(key);
}

// Answers the number of fields, 8, for a key the table does not hold. The two functions below
// follow the same rule with their own tables.
std::size_t trip_field_for_key(std::string_view key) {
    return field_for_key(trip_fields, key);
}

std::size_t trip_stop_field_for_key(std::string_view key) {
    return field_for_key(trip_stop_fields, key);
}

std::size_t trip_leg_field_for_key(std::string_view key) {
    return field_for_key(trip_leg_fields, key);
}

// This and the functions after it open the readers above to other code. They start where the
// reader stands and, on failure, take the error out of it.
std::expected<RouteChoice, JsonError> deserialize_route_choice(JsonReader& reader) {
    return read_one<RouteChoice>(reader, read_route_choice);
}

std::expected<Trip, JsonError> deserialize_trip(JsonReader& reader) {
    return read_one<Trip>(reader, read_trip);
}

std::expected<TripStop, JsonError> deserialize_trip_stop(JsonReader& reader) {
    return read_one<TripStop>(reader, read_trip_stop);
}

std::expected<TripLeg, JsonError> deserialize_trip_leg(JsonReader& reader) {
    return read_one<TripLeg>(reader, read_trip_leg);
}

std::expected<std::vector<TripStop>, JsonError> deserialize_trip_stops(JsonReader& reader) {
    return read_one<std::vector<TripStop>>(reader, read_trip_stops);
}

std::expected<std::vector<TripLeg>, JsonError> deserialize_trip_legs(JsonReader& reader) {
    return read_one<std::vector<TripLeg>>(reader, read_trip_legs);
}

std::expected<std::vector<std::vector<double>>, JsonError> deserialize_leg_line(
    JsonReader& reader) {
    return read_one<std::vector<std::vector<double>>>(reader, read_leg_line);
}

std::expected<std::vector<double>, JsonError> deserialize_number_list(JsonReader& reader) {
    return read_one<std::vector<double>>(reader, read_number_list);
}

std::expected<JsonValue, JsonError> serialize_trip_stop(const TripStop& stop) {
    // Both coordinates are tested before the object is built, so a bad stop gives an error and no
    // partial value. The braces make a span of one number.
    if (auto error = find_non_finite("lat", {&stop.lat, 1})) return std::unexpected(*error);
    if (auto error = find_non_finite("lon", {&stop.lon, 1})) return std::unexpected(*error);
    JsonValue value = JsonValue::object();
    value.set("id", stop.id);
    value.set("name", stop.name);
    value.set("lat", stop.lat);
    value.set("lon", stop.lon);
    value.set("through", stop.through);
    value.set("stayMinutes", stop.stay_minutes);
    value.set("night", stop.night);
    // Left out rather than written as null; reading gives an empty optional for both.
    if (stop.leave_at) value.set("leaveAt", *stop.leave_at);
    return value;
}

std::expected<JsonValue, JsonError> serialize_trip_leg(const TripLeg& leg) {
    // The first error found is kept, because each later test runs only while there is none.
    // Seconds are looked at only when set, and the line point by point.
    std::optional<JsonError> error = find_non_finite("fromAt", leg.from_at);
    if (!error) error = find_non_finite("toAt", leg.to_at);
    if (!error) error = find_non_finite("metres", {&leg.metres, 1});
    if (!error && leg.seconds) error = find_non_finite("seconds", {&*leg.seconds, 1});
    for (std::size_t i = 0; !error && i < leg.line.size(); ++i)
        error = find_non_finite("line", leg.line[i]);
    if (error) return std::unexpected(*error);

    JsonValue value = JsonValue::object();
    value.set("from", leg.from);
    value.set("to", leg.to);
    value.set("fromAt", number_list_value(leg.from_at));
    value.set("toAt", number_list_value(leg.to_at));
    value.set("metres", leg.metres);
    if (leg.seconds) value.set("seconds", *leg.seconds);
    JsonValue::Array line;
    line.reserve(leg.line.size());
    for (const auto& point : leg.line)
        line.push_back(number_list_value(point));
    value.set("line", JsonValue(std::move(line)));
    if (leg.map) value.set("map", *leg.map);
    // Only the shorter choice is written. Without the member, the reader leaves the leg's route at
    // its default, so that default must stay the other choice for a leg to come back unchanged.
    // Trips follow the same rule.
    if (leg.route == RouteChoice::Shorter) value.set("route", "shorter");
    return value;
}

// Stops are converted before legs, and the first one that fails ends the whole trip with its
// error. No trip is written with a part left out.
std::expected<JsonValue, JsonError> serialize_trip(const Trip& trip) {
    JsonValue::Array stops;
    stops.reserve(trip.stops.size());
    for (const TripStop& stop : trip.stops) {
        auto value = serialize_trip_stop(stop);
        if (!value) return std::unexpected(value.error());
        stops.push_back(std::move(*value));
    }
    JsonValue::Array legs;
    legs.reserve(trip.legs.size());
    for (const TripLeg& leg : trip.legs) {
        auto value = serialize_trip_leg(leg);
        if (!value) return std::unexpected(value.error());
        legs.push_back(std::move(*value));
    }
    JsonValue value = JsonValue::object();
    value.set("id", trip.id);
    value.set("name", trip.name);
    if (trip.first_day) value.set("firstDay", *trip.first_day);
    value.set("leaveAt", trip.leave_at);
    value.set("stops", JsonValue(std::move(stops)));
    value.set("legs", JsonValue(std::move(legs)));
    // Written to the whole second, so a trip that is saved and read again may carry a slightly
    // earlier time than the one in memory.
    value.set("changed", format_date_time_utc(trip.changed));
    if (trip.route == RouteChoice::Shorter) value.set("route", "shorter");
    return value;
}

// Refuses text with something after the trip, which deserialize_trip would leave unread.
std::expected<Trip, JsonError> trip_from_json_text(std::string_view text) {
    return read_whole_text<Trip>(text, read_trip);
}

std::expected<std::string, JsonError> trip_to_json_text(const Trip& trip) {
    auto value = serialize_trip(trip);
    if (!value) return std::unexpected(value.error());
    return print_json(order_json_keys(std::move(*value)), JsonLayout::Compact);
}

// ---- maps to plan on ----

namespace {

// Every field is required, so a single entry lacking one makes the whole list unreadable.
constexpr std::array<FieldSpec, 6> planning_map_fields{{{"id", true},
                                                        {"name", true},
                                                        {"path", true},
                                                        {"bytes", true},
                                                        {"inAppFolder", true},
                                                        {"keepAnswered", true}}};

bool read_planning_map(JsonReader& reader, PlanningMap& map) {
    // Turns the table lookup into a function of the key alone, the form read_record calls.
    const auto match = [](std::string_view key) { return field_for_key(planning_map_fields, key); };
    return read_record(reader, "PlanningMap", planning_map_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(map.id);
            case 1:
                return reader.read_string(map.name);
            case 2:
                return reader.read_string(map.path);
            case 3:
                return reader.read_i64(map.bytes);
            case 4:
                return reader.read_bool(map.in_app_folder);
            default:
                return reader.read_bool(map.keep_answered);
        }
    });
}

bool read_planning_maps(JsonReader& reader, std::vector<PlanningMap>& maps) {
    return read_list(reader, maps, read_planning_map);
}

}  // namespace

std::expected<PlanningMap, JsonError> deserialize_planning_map(JsonReader& reader) {
    return read_one<PlanningMap>(reader, read_planning_map);
}

std::expected<std::vector<PlanningMap>, JsonError> deserialize_planning_maps(JsonReader& reader) {
    return read_one<std::vector<PlanningMap>>(reader, read_planning_maps);
}

JsonValue serialize_planning_map(const PlanningMap& map) {
    JsonValue value = JsonValue::object();
    value.set("id", map.id);
    value.set("name", map.name);
    value.set("path", map.path);
    value.set("bytes", map.bytes);
    value.set("inAppFolder", map.in_app_folder);
    value.set("keepAnswered", map.keep_answered);
    return value;
}

std::expected<std::vector<PlanningMap>, JsonError> planning_maps_from_json_text(
    std::string_view text) {
    return read_whole_text<std::vector<PlanningMap>>(text, read_planning_maps);
}

// An empty span gives the text of an empty array, which planning_maps_from_json_text reads back as
// an empty list.
std::string planning_maps_to_json_text(std::span<const PlanningMap> maps) {
    JsonValue::Array elements;
    elements.reserve(maps.size());
    for (const PlanningMap& map : maps)
        elements.push_back(serialize_planning_map(map));
    // An entry holds no real number, so printing cannot fail.
    return *print_json(order_json_keys(JsonValue(std::move(elements))), JsonLayout::Indented);
}

// ---- places ----

namespace {

// The positions serve twice: as the case numbers in read_place and as the values of PlaceField, to
// which match_place_key casts them. Only the note may be missing.
constexpr std::array<FieldSpec, 7> place_fields{{{"id", true},
                                                 {"name", true},
                                                 {"lat", true},
                                                 {"lon", true},
                                                 {"symbol", true},
                                                 {"note", false},
                                                 {"created", true}}};

// Both must be present, so even a file without places has to hold an empty list.
constexpr std::array<FieldSpec, 2> places_file_fields{{{"version", true}, {"places", true}}};

bool read_place(JsonReader& reader, Place& place) {
    const auto match = [](std::string_view key) {
        const auto field = match_place_key(key);
        // match_place_key answers none for unknown keys, while read_record expects a number past
        // the table; this turns one into the other.
        return field ? static_cast<std::size_t>(*field) : place_fields.size();
    };
    return read_record(reader, "Place", place_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(place.id);
            case 1:
                return reader.read_string(place.name);
            case 2:
                return reader.read_f64(place.lat);
            case 3:
                return reader.read_f64(place.lon);
            case 4:
                return reader.read_string(place.symbol);
            case 5:
                return reader.read_string(place.note);
            default:
                return read_date_time(reader, place.created);
        }
    });
}

bool read_places_file(JsonReader& reader, File& file) {
    const auto match = [](std::string_view key) { return field_for_key(places_file_fields, key); };
    return read_record(reader, "File", places_file_fields, match, [&](std::size_t field) {
        // The version is stored as read. No value is refused here, so a caller that cares has to
        // look at it.
        if (field == 0) return reader.read_u32(file.version);
        return read_list(reader, file.places, read_place);
    });
}

// Writes from the fixed buffer without making a string. The buffer is a temporary that lives until
// the call returns.
void write_date_time(JsonWriter& writer, UtcTime time) {
    writer.string(as_view(date_time_characters(time)));
}

}  // namespace

// The cast is right only while PlaceField lists its values from 0 in the order of place_fields.
std::optional<PlaceField> match_place_key(std::string_view key) {
    const std::size_t field = field_for_key(place_fields, key);
    if (field == place_fields.size()) return std::nullopt;
    return static_cast<PlaceField>(field);
}

std::expected<Place, JsonError> deserialize_place(JsonReader& reader) {
    return read_one<Place>(reader, read_place);
}

std::expected<File, JsonError> deserialize_places_file(JsonReader& reader) {
    return read_one<File>(reader, read_places_file);
}

// Members appear in the text in the order of these calls. The function returns nothing, so a
// failure has to be asked of the writer afterwards, as places_file_to_json_text does.
void serialize_place(JsonWriter& writer, const Place& place) {
    writer.begin_object();
    writer.key("id");
    writer.string(place.id);
    writer.key("name");
    writer.string(place.name);
    writer.key("lat");
    writer.real(place.lat);
    writer.key("lon");
    writer.real(place.lon);
    writer.key("symbol");
    writer.string(place.symbol);
    // Written even when empty, although the reader would accept a place without it.
    writer.key("note");
    writer.string(place.note);
    writer.key("created");
    write_date_time(writer, place.created);
    writer.end_object();
}

void serialize_places_file(JsonWriter& writer, const File& file) {
    writer.begin_object();
    writer.key("version");
    writer.unsigned_integer(file.version);
    writer.key("places");
    writer.begin_array();
    for (const Place& place : file.places)
        serialize_place(writer, place);
    writer.end_array();
    writer.end_object();
}

std::expected<File, JsonError> places_file_from_json_text(std::string_view text) {
    return read_whole_text<File>(text, read_places_file);
}

// The writer fills `text` as it goes, so after a failure it may hold a partial file. That is why
// the error is returned in its place.
std::expected<std::string, JsonError> places_file_to_json_text(const File& file) {
    std::string text;
    JsonWriter writer(text, JsonLayout::Indented);
    serialize_places_file(writer, file);
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

// ---- history ----

namespace {

// Has to keep the order of HistoryEntryField, as positions are cast to it both when matching keys
// and when reading. madeFrom alone may be missing.
constexpr std::array<FieldSpec, 11> history_entry_fields{{{"id", true},
                                                          {"file", true},
                                                          {"name", true},
                                                          {"start", true},
                                                          {"end", true},
                                                          {"lengthKm", true},
                                                          {"points", true},
                                                          {"source", true},
                                                          {"kept", true},
                                                          {"line", true},
                                                          {"madeFrom", false}}};

constexpr std::array<FieldSpec, 3> history_group_fields{
    {{"id", true}, {"name", true}, {"members", true}}};

// Nothing is required, so "{}" reads as an index with its default values.
constexpr std::array<FieldSpec, 4> history_index_fields{
    {{"version", false}, {"entries", false}, {"seen", false}, {"groups", false}}};

bool read_texts(JsonReader& reader, std::vector<std::string>& texts) {
    return read_list(reader, texts, read_text);
}

bool read_history_entry(JsonReader& reader, HistoryEntry& entry) {
    const auto match = [](std::string_view key) {
        const auto field = match_history_entry_key(key);
        return field ? static_cast<std::size_t>(*field) : history_entry_fields.size();
    };
    return read_record(reader, "HistoryEntry", history_entry_fields, match, [&](std::size_t field) {
        // Switches on the enum's names where the other readers use bare numbers, and has no
        // default, so a compiler can point out a value left without a case.
        switch (static_cast<HistoryEntryField>(field)) {
            case HistoryEntryField::Id:
                return reader.read_string(entry.id);
            case HistoryEntryField::File:
                return reader.read_string(entry.file);
            case HistoryEntryField::Name:
                return reader.read_string(entry.name);
            case HistoryEntryField::Start:
                return read_date_time(reader, entry.start);
            case HistoryEntryField::End:
                return read_date_time(reader, entry.end);
            case HistoryEntryField::LengthKm:
                return reader.read_f64(entry.length_km);
            case HistoryEntryField::Points:
                return reader.read_u64(entry.points);
            case HistoryEntryField::Source:
                return reader.read_string(entry.source);
            case HistoryEntryField::Kept:
                return read_date_time(reader, entry.kept);
            case HistoryEntryField::Line:
                // Each position is a two-number array, latitude first, as real_pair is given them
                // when writing.
                return read_list(reader, entry.line, read_position_pair);
            case HistoryEntryField::MadeFrom:
                return read_texts(reader, entry.made_from);
        }
        // Reached only by a number without a case above; read_record passes 0 to 10.
        return false;
    });
}

bool read_history_group(JsonReader& reader, HistoryGroup& group) {
    const auto match = [](std::string_view key) {
        return field_for_key(history_group_fields, key);
    };
    // All three fields are required, so a group without members must still hold an empty list.
    return read_record(reader, "HistoryGroup", history_group_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(group.id);
            case 1:
                return reader.read_string(group.name);
            default:
                return read_texts(reader, group.members);
        }
    });
}

bool read_history_groups(JsonReader& reader, std::vector<HistoryGroup>& groups) {
    return read_list(reader, groups, read_history_group);
}

bool read_history_index(JsonReader& reader, Index& index) {
    const auto match = [](std::string_view key) {
        return field_for_key(history_index_fields, key);
    };
    return read_record(reader, "Index", history_index_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_u32(index.version);
            case 1:
                return read_list(reader, index.entries, read_history_entry);
            case 2:
                return read_texts(reader, index.seen);
            default:
                // Missing or null gives no groups at all, while an empty array gives a list that
                // is there but empty. serialize_history_index keeps the two apart.
                return read_optional(reader, index.groups, read_history_groups);
        }
    });
}

void write_texts(JsonWriter& writer, const std::vector<std::string>& texts) {
    writer.begin_array();
    for (const std::string& text : texts)
        writer.string(text);
    writer.end_array();
}

// Enough room for the compact text of an index, so the text is not copied as it grows.
std::size_t estimated_index_bytes(const Index& index) {
    // Only an estimate for reserve(); too low costs a copy, too high some memory. One entry with
    // 40 characters in its four texts and 100 positions counts 64 + 256 + 40 + 2400 = 2760 bytes.
    std::size_t bytes = 64;
    for (const HistoryEntry& entry : index.entries) {
        bytes += 256 + entry.id.size() + entry.file.size() + entry.name.size() +
                 entry.source.size() + 24 * entry.line.size();
        for (const std::string& id : entry.made_from)
            bytes += id.size() + 8;
    }
    for (const std::string& key : index.seen)
        bytes += key.size() + 8;
    if (index.groups) {
        for (const HistoryGroup& group : *index.groups) {
            bytes += 64 + group.id.size() + group.name.size();
            for (const std::string& member : group.members)
                bytes += member.size() + 8;
        }
    }
    return bytes;
}

}  // namespace

// The cast relies on history_entry_fields and HistoryEntryField having the same order.
std::optional<HistoryEntryField> match_history_entry_key(std::string_view key) {
    const std::size_t field = field_for_key(history_entry_fields, key);
    if (field == history_entry_fields.size()) return std::nullopt;
    return static_cast<HistoryEntryField>(field);
}

std::expected<HistoryEntry, JsonError> deserialize_history_entry(JsonReader& reader) {
    return read_one<HistoryEntry>(reader, read_history_entry);
}

std::expected<HistoryGroup, JsonError> deserialize_history_group(JsonReader& reader) {
    return read_one<HistoryGroup>(reader, read_history_group);
}

// Reads an index that is part of a larger text; history_index_from_json_text is the one for a
// whole file.
std::expected<Index, JsonError> deserialize_history_index(JsonReader& reader) {
    return read_one<Index>(reader, read_history_index);
}

// Straight to the writer, without a JsonValue between, so a long line is not held a second time in
// that form.
void serialize_history_entry(JsonWriter& writer, const HistoryEntry& entry) {
    writer.begin_object();
    writer.key("id");
    writer.string(entry.id);
    writer.key("file");
    writer.string(entry.file);
    writer.key("name");
    writer.string(entry.name);
    writer.key("start");
    write_date_time(writer, entry.start);
    writer.key("end");
    write_date_time(writer, entry.end);
    writer.key("lengthKm");
    writer.real(entry.length_km);
    writer.key("points");
    writer.unsigned_integer(entry.points);
    writer.key("source");
    writer.string(entry.source);
    writer.key("kept");
    write_date_time(writer, entry.kept);
    writer.key("line");
    writer.begin_array();
    for (const Position& point : entry.line)
        writer.real_pair(point.lat, point.lon);
    writer.end_array();
    // Left out when empty. The reader then keeps the default, so a missing list and an empty one
    // are not told apart.
    if (!entry.made_from.empty()) {
        writer.key("madeFrom");
        write_texts(writer, entry.made_from);
    }
    writer.end_object();
}

void serialize_history_group(JsonWriter& writer, const HistoryGroup& group) {
    writer.begin_object();
    writer.key("id");
    writer.string(group.id);
    writer.key("name");
    writer.string(group.name);
    writer.key("members");
    write_texts(writer, group.members);
    writer.end_object();
}

// The counterpart of read_history_index: the keys must match history_index_fields, since an
// unknown key is skipped in silence when the text is read back.
void serialize_history_index(JsonWriter& writer, const Index& index) {
    writer.begin_object();
    writer.key("version");
    writer.unsigned_integer(index.version);
    writer.key("entries");
    writer.begin_array();
    for (const HistoryEntry& entry : index.entries)
        serialize_history_entry(writer, entry);
    writer.end_array();
    writer.key("seen");
    write_texts(writer, index.seen);
    // An empty list of groups is still written, as an empty array; only an unset one leaves the
    // member out.
    if (index.groups) {
        writer.key("groups");
        writer.begin_array();
        for (const HistoryGroup& group : *index.groups)
            serialize_history_group(writer, group);
        writer.end_array();
    }
    writer.end_object();
}

std::expected<Index, JsonError> history_index_from_json_text(std::string_view text) {
    return read_whole_text<Index>(text, read_history_index);
}

std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink) {
    // Declared before the writer that refers to it, so it is destroyed after it.
    std::string piece;
    JsonWriter writer(piece, JsonLayout::Compact, sink);
    serialize_history_index(writer, index);
    // The serializing calls return nothing, so this is where a failure comes to light. By then the
    // sink may already have been given part of the text, which the caller has to discard.
    if (!writer.flush()) return std::unexpected(writer.error());
    return {};
}

std::expected<std::string, JsonError> history_index_to_json_text(const Index& index) {
    std::string text;
    // Long track lines make this text large, so the room is taken once, up front.
    text.reserve(estimated_index_bytes(index));
    JsonWriter writer(text, JsonLayout::Compact);
    serialize_history_index(writer, index);
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

}  // namespace tarnwick::core
