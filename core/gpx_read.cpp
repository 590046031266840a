/*
 * Turns the bytes of a GPX file into plain values along two paths. read_gpx_document feeds XML
 * events to GpxDocumentReader, which fills a GpxDocument as elements open and close;
 * read_gpx_tracks builds a tree first and walks it for tracks with heights. Both get their text
 * from gpx_text_of, refuse a root whose local name is not gpx, and use parse_bounded_number and
 * parse_gpx_time, so a position or time means the same on either path. The text can be a view of
 * the caller's bytes or of a decoded string, and whichever it is must outlive the reading. The
 * remaining helpers work on nodes of a tree that the caller holds.
 */
#include "core/gpx_read.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <expat.h>
#include <fmt/format.h>

#include "core/huge_pages.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/xml_detail.hpp"

namespace tarnwick::core {

// std::visit needs a call operator for each alternative of GpxError::Variant, so a new kind of
// error does not compile until it gets its sentence here.
std::string display_gpx_error(const GpxError& error) {
    struct Display {
        std::string operator()(const GpxError::NotGpx&) const {
            return "This file is not a GPX file.";
        }
        std::string operator()(const GpxError::RouteGone&) const {
            return "That route is no longer in the file.";
        }
        std::string operator()(const GpxError::Xml& xml) const {
            return fmt::format("The file could not be read as XML: {}", xml.message);
        }
        std::string operator()(const GpxError::Text& text) const { return text.message; }
    };
    return std::visit(Display{}, error.value);
}

namespace {

// Reads between `fewest` and `most` digits at pos.
std::optional<std::int64_t> read_digits(std::string_view text, std::size_t& pos, int fewest,
                                        int most) {
    std::int64_t value = 0;
    int count = 0;
    // Stops after `most` digits even when more follow; the next expect or read then meets the
    // extra digit. Callers ask for nine at most, so value cannot overflow.
    while (count < most && pos < text.size() && is_ascii_digit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    // On failure pos stays past the digits already taken, so a caller has to give up rather than
    // try another form from the same pos.
    if (count < fewest) return std::nullopt;
    return value;
}

// Moves pos only on a match. At the end of the text it returns false, so callers need no length
// check of their own.
bool expect(std::string_view text, std::size_t& pos, char wanted) {
    if (pos >= text.size() || text[pos] != wanted) return false;
    ++pos;
    return true;
}

// Milliseconds since 1970 that UtcTime can hold.
constexpr std::int64_t kLargestMilliseconds =
    std::chrono::duration_cast<std::chrono::milliseconds>(UtcTime::duration::max()).count();

// The numbers as written in the time stamp, still in its own zone; utc_time_of takes
// offset_minutes off. parse_gpx_time fills this by position, so the order of the members matters.
struct TimeFields {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t milliseconds = 0;
    std::int64_t offset_minutes = 0;
};

std::optional<UtcTime> utc_time_of(const TimeFields& t) {
    using namespace std::chrono;
    // The fields come from digits and cannot be negative, so hour, minute and second need only an
    // upper limit. A second of 60 is refused. The day has no upper limit here because the sum
    // below carries it into the next month.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    // The calendar runs from year -32767 to 32767; nine digits could overflow it.
    if (t.year > static_cast<std::int64_t>(static_cast<int>(std::chrono::year::max())))
        return std::nullopt;
    const sys_days first_of_month =
        year_month_day(std::chrono::year(static_cast<int>(t.year)),
                       std::chrono::month(static_cast<unsigned>(t.month)), std::chrono::day(1));
    // Counting from the first of the month keeps an overlong day valid: 2024-02-31 is 1 February
    // plus 30 days, which is 2 March.
    const std::int64_t days = first_of_month.time_since_epoch().count() + (t.day - 1);
    // The offset is subtracted because local time runs ahead of UTC by that much: 10:00 at +02:00
    // has offset 120, takes off 7,200,000 ms and gives 08:00 UTC. With the year capped above, the
    // sum stays far inside 64 bits.
    const std::int64_t total = days * 86'400'000 + t.hour * 3'600'000 + t.minute * 60'000 +
                               t.second * 1000 + t.milliseconds - t.offset_minutes * 60'000;
    // Checked while the value is still a count of milliseconds, because the chrono conversion to
    // UtcTime's own duration does not check for overflow.
    if (total > kLargestMilliseconds || total < -kLargestMilliseconds) return std::nullopt;
    return UtcTime(std::chrono::milliseconds(total));
}

// "2024-05-01T10:00:00Z", as nearly every device writes it, read at fixed places; none for any
// other form.
std::optional<TimeFields> canonical_time_fields(std::string_view text) {
    // The length is compared first, so every fixed index after it, here and in the reads below,
    // lies inside the text.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    bool digits = true;
    // Two digits at `at` as a number; a character that is no digit clears `digits`.
    const auto two = [&](std::size_t at) {
        // A character below '0' wraps round to a huge unsigned value and one above '9' gives 10 or
        // more, so the single test against 9 catches both. The number returned is then
        // meaningless, which is why digits must be checked before the fields are used.
        const unsigned tens = static_cast<unsigned char>(text[at]) - unsigned{'0'};
        const unsigned ones = static_cast<unsigned char>(text[at + 1]) - unsigned{'0'};
        digits = digits && tens <= 9 && ones <= 9;
        return static_cast<std::int64_t>(tens * 10 + ones);
    };
    TimeFields fields;
    // Two pairs make the year: "2024" gives 20 * 100 + 24.
    fields.year = two(0) * 100 + two(2);
    fields.month = two(5);
    fields.day = two(8);
    fields.hour = two(11);
    fields.minute = two(14);
    fields.second = two(17);
    if (!digits) return std::nullopt;
    return fields;
}

}  // namespace

std::optional<UtcTime> parse_gpx_time(std::string_view text) {
    // Once the fixed form matches, its answer is final: a month of 13 gives none here without a
    // second attempt by the slower reading below.
    if (const auto fields = canonical_time_fields(text)) return utc_time_of(*fields);
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    // trimmed is a view into text, so the distance between the two starts is the length of the
    // leading white space. Only that is cut off; the end of text stays as it was.
    text.remove_prefix(static_cast<std::size_t>(trimmed.data() - text.data()));

    std::size_t pos = 0;
    // From here each part is read in order through the shared pos, and the first mismatch ends the
    // reading. One-digit months, days, hours, minutes and seconds are accepted, as in
    // "2024-5-1T9:05:00Z".
    const auto year = read_digits(text, pos, 1, 9);
    if (!year || !expect(text, pos, '-')) return std::nullopt;
    const auto month = read_digits(text, pos, 1, 2);
    if (!month || !expect(text, pos, '-')) return std::nullopt;
    const auto day = read_digits(text, pos, 1, 2);
    if (!day || !expect(text, pos, 'T')) return std::nullopt;
    const auto hour = read_digits(text, pos, 1, 2);
    if (!hour || !expect(text, pos, ':')) return std::nullopt;
    const auto minute = read_digits(text, pos, 1, 2);
    if (!minute || !expect(text, pos, ':')) return std::nullopt;
    const auto second = read_digits(text, pos, 1, 2);
    if (!second) return std::nullopt;
    std::int64_t milliseconds = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // A point must be followed by at least one digit, so "10:00:00.Z" is refused.
        if (pos >= text.size() || !is_ascii_digit(text[pos])) return std::nullopt;
        int digits = 0;
        while (pos < text.size() && is_ascii_digit(text[pos])) {
            // Digits after the third are stepped over but not used, so ".1239" gives 123 ms: the
            // fraction is cut, not rounded.
            if (digits < 3) milliseconds = milliseconds * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        // Scales a short fraction up to milliseconds: ".5" leaves 5 after one digit, and two more
        // rounds make it 500.
        for (; digits < 3; ++digits)
            milliseconds *= 10;
    }
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    // A time without a zone is refused here, which also guarantees that zone[0] below exists.
    if (pos >= text.size()) return std::nullopt;

    std::int64_t offset_minutes = 0;
    const std::string_view zone = text.substr(pos);
    if (zone.starts_with('Z') || zone.starts_with("UTC") || zone.starts_with("GMT")) {
        offset_minutes = 0;
    } else if (zone[0] == '+' || zone[0] == '-') {
        // The offset's hours need exactly two digits; its minutes may follow a colon, follow
        // directly or be absent. "+02:00", "+0200" and "+02" all give 120. After a colon two
        // digits are required.
        ++pos;
        const auto hours = read_digits(text, pos, 2, 2);
        if (!hours) return std::nullopt;
        std::int64_t minutes = 0;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            const auto after_colon = read_digits(text, pos, 2, 2);
            if (!after_colon) return std::nullopt;
            minutes = *after_colon;
        } else if (pos + 1 < text.size() && is_ascii_digit(text[pos]) &&
                   is_ascii_digit(text[pos + 1])) {
            minutes = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
        }
        // The sign is applied to hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330,
        // and utc_time_of, subtracting it, moves the time 330 minutes later.
        offset_minutes = (*hours * 60 + minutes) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    return utc_time_of(
        {*year, *month, *day, *hour, *minute, *second, milliseconds, offset_minutes});
}

// The tree counterpart of lat_lon_of. The limits must stay equal in both, or the two readers would
// disagree about which points of a file exist.
std::optional<Position> read_lat_lon_attributes(XmlNode element) {
    const auto lat_text = find_attribute_value(element, "lat");
    if (!lat_text) return std::nullopt;
    const auto lat = parse_bounded_number(*lat_text, 90);
    if (!lat) return std::nullopt;
    const auto lon_text = find_attribute_value(element, "lon");
    if (!lon_text) return std::nullopt;
    const auto lon = parse_bounded_number(*lon_text, 180);
    if (!lon) return std::nullopt;
    return Position{*lat, *lon};
}

std::optional<Position> trkpt_lat_lon(XmlNode node) {
    if (!node.is_element() || node.local_name() != "trkpt") return std::nullopt;
    return read_lat_lon_attributes(node);
}

bool keep_trk_child_on_track_edit(XmlNode node) {
    // Text, comments and other nodes that are not elements are kept, so the blanks between the
    // children that stay are kept too.
    if (!node.is_element()) return true;
    const std::string_view name = node.local_name();
    return name != "trkseg" && name != "name";
}

std::vector<XmlNode> collect_rpt_elements(XmlNode route_point_extension) {
    std::vector<XmlNode> rpts;
    for (const XmlNode child : route_point_extension.children()) {
        if (child.is_element() && child.local_name() == "rpt") rpts.push_back(child);
    }
    return rpts;
}

// The result can be shorter than nodes, so an index into one does not fit the other once a
// position is missing. without_position is added to and never reset here, which lets a caller
// total it over several calls.
std::vector<Position> collect_node_positions(std::span<const XmlNode> nodes,
                                             std::size_t& without_position) {
    std::vector<Position> positions;
    positions.reserve(nodes.size());
    for (const XmlNode node : nodes) {
        if (const auto position = read_lat_lon_attributes(node)) {
            positions.push_back(*position);
        } else {
            ++without_position;
        }
    }
    return positions;
}

std::optional<std::string> collect_trk_points_for_edit(XmlChildWalk& trkseg_children) {
    while (trkseg_children.next != trkseg_children.end) {
        // The walk moves on before the child is tested, so the next call starts after the point
        // just returned. Children that are not usable points are passed over without a count.
        const XmlNode child = *trkseg_children.next++;
        if (trkpt_lat_lon(child)) return std::string(child.source_text());
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> collect_trkseg_point_texts(XmlChildWalk& trk_children) {
    while (trk_children.next != trk_children.end) {
        const XmlNode child = *trk_children.next++;
        if (!child.is_element() || child.local_name() != "trkseg") continue;
        // A trkseg without usable points gives an empty list, which differs from none: none means
        // that the walk over the trk has ended.
        std::vector<std::string> texts;
        XmlChildWalk points(child);
        while (auto text = collect_trk_points_for_edit(points))
            texts.push_back(std::move(*text));
        return texts;
    }
    return std::nullopt;
}

namespace {

// The trimmed text of the first child element of that name, as child_element_text gives it, but
// without a copy when the child holds a single text node; `scratch` holds the text otherwise.
std::optional<std::string_view> child_text_view(XmlNode element, std::string_view local_name,
                                                std::string& scratch) {
    // The view returned points into the tree or into scratch, so it has to be used before scratch
    // serves another call and while the tree still exists.
    const auto child = find_child_element(element, local_name);
    if (!child) return std::nullopt;
    std::string_view text;
    const XmlNodeRange descendants = child->descendants();
    auto first = descendants.begin();
    if (first == descendants.end()) {
        text = {};
    } else if ((*first).is_text() && std::next(first) == descendants.end()) {
        text = (*first).text();
    } else {
        // Reached when the child holds more than one node or something other than text, for
        // example text beside a nested element; the pieces must be joined somewhere, and scratch
        // keeps them alive for the view.
        scratch = collect_node_text(*child);
        text = scratch;
    }
    text = trim_white_space(text);
    // A blank element counts as a missing one, so callers have a single case for falling back to a
    // default.
    if (text.empty()) return std::nullopt;
    return text;
}

// The text and its tree, with the root checked to be gpx. Plain UTF-8 is read in place: a copy
// of a large track file costs as much as reading it.
struct ParsedGpx {
    // Filled in place through a reference, because the text being parsed may be a view of this
    // string: moving or changing it afterwards could leave such a view dangling.
    std::string decoded;
    std::optional<XmlTree> tree;
};

// The text to parse: the bytes themselves when they are plain UTF-8, else their decoding, kept in
// `decoded`.
std::expected<std::string_view, GpxError> gpx_text_of(std::span<const std::uint8_t> bytes,
                                                      std::string& decoded) {
    // On this branch the view refers to the caller's bytes and `decoded` stays untouched, so the
    // lifetime of the text depends on which branch was taken.
    if (is_file_text_as_is(bytes))
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto decoding = decode_file_text(bytes);
    if (!decoding) return std::unexpected(GpxError::Xml{std::move(decoding.error())});
    decoded = std::move(decoding->text);
    return std::string_view(decoded);
}

// On success parsed.tree is set, and callers may use it only then. The bytes must stay alive as
// long as parsed, since plain UTF-8 is not copied.
std::expected<void, GpxError> parse_gpx(std::span<const std::uint8_t> bytes, ParsedGpx& parsed) {
    const auto text = gpx_text_of(bytes, parsed.decoded);
    if (!text) return std::unexpected(text.error());
    auto tree = parse_xml_text(*text);
    if (!tree) return std::unexpected(GpxError::Xml{std::move(tree.error())});
    if (tree->root().local_name() != "gpx") return std::unexpected(GpxError::NotGpx{});
    parsed.tree.emplace(std::move(*tree));
    return {};
}

// Calls visit(trkpt) for the trkpt elements of a trk's trkseg children, in order.
template <typename Visit>
void for_each_track_point(XmlNode trk, Visit&& visit) {
    // Segments are run through one after the other, so the visitor does not learn where one ends
    // and the next begins.
    for (const XmlNode trkseg : trk.children()) {
        if (!trkseg.is_element() || trkseg.local_name() != "trkseg") continue;
        for (const XmlNode trkpt : trkseg.children()) {
            if (trkpt.is_element() && trkpt.local_name() == "trkpt") visit(trkpt);
        }
    }
}

// For reserving room before reading the points.
std::size_t count_track_points(XmlNode trk) {
    std::size_t count = 0;
    for_each_track_point(trk, [&](XmlNode) { ++count; });
    return count;
}

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Tallies for one file. without_position adds up waypoints, route points, routed-line points and
// track points alike; unreadable_times counts only track point times that had text but did not
// parse.
struct LeftOut {
    std::size_t without_position = 0;
    std::size_t unreadable_times = 0;
};

// The local name in a name as the reader gives it: "uri\x01local\x01prefix", "uri\x01local" or
// "local".
// One pass over the name: this runs for every element of a large file.
std::string_view local_part(const XML_Char* name) {
    // The first separator, if there is one, ends the uri. For "u\x01trkpt\x01g" the local part
    // starts after it and the loop stops at the second separator, giving "trkpt"; without a prefix
    // the loop stops at the terminating zero.
    const char* separator = std::strchr(name, detail::kNamespaceSeparator);
    const char* local = separator ? separator + 1 : name;
    const char* end = local;
    while (*end != '\0' && *end != detail::kNamespaceSeparator)
        ++end;
    return {local, static_cast<std::size_t>(end - local)};
}

// find_attribute_value over the reader's attribute list: a name without namespace is the bare
// local name.
std::optional<std::string_view> attribute_value(const XML_Char** attributes,
                                                std::string_view local_name) {
    // Expat passes names and values alternately and ends the list with a null pointer, hence steps
    // of two.
    for (std::size_t i = 0; attributes[i]; i += 2) {
        const XML_Char* name = attributes[i];
        // strncmp alone would accept "latitude" for "lat"; the test for the terminating zero
        // demands the whole name. Reading that character is within bounds because all characters
        // before it have just matched.
        if (std::strncmp(name, local_name.data(), local_name.size()) == 0 &&
            name[local_name.size()] == '\0')
            return std::string_view(attributes[i + 1]);
    }
    return std::nullopt;
}

// read_lat_lon_attributes over the reader's attribute list.
std::optional<Position> lat_lon_of(const XML_Char** attributes) {
    const auto lat_text = attribute_value(attributes, "lat");
    if (!lat_text) return std::nullopt;
    const auto lat = parse_bounded_number(*lat_text, 90);
    if (!lat) return std::nullopt;
    const auto lon_text = attribute_value(attributes, "lon");
    if (!lon_text) return std::nullopt;
    const auto lon = parse_bounded_number(*lon_text, 180);
    if (!lon) return std::nullopt;
    return Position{*lat, *lon};
}

// The marks of a route's points decide the kinds of all of them once the route is read.
void settle_route_point_kinds(GpxRoute& route,
                              std::span<const std::optional<RoutePointKind>> marks) {
    // marks must hold one entry for each point, in the same order. With marks Via, none, Shaping,
    // none the kinds become Via, Shaping, Shaping, Shaping: an unmarked last point is then a
    // shaping point as well.
    route.marked = std::ranges::any_of(marks, [](const auto& mark) { return mark.has_value(); });
    for (std::size_t i = 0; i < route.points.size(); ++i) {
        if (route.marked) {
            route.points[i].kind = marks[i].value_or(RoutePointKind::Shaping);
        } else {
            // Without any mark only the two ends are vias, so four points become Via, Shaping,
            // Shaping, Via. A single point is both ends and becomes a via.
            const bool end = i == 0 || i + 1 == route.points.size();
            route.points[i].kind = end ? RoutePointKind::Via : RoutePointKind::Shaping;
        }
    }
}

// The document read from the reader's events as it goes: a large track file never becomes a
// tree. Each open element has a role, given by its parent's role and its local name, so only
// direct children count, and only the first child element of a name gives its text (the text of
// all its descendants, as collect_node_text joins it).
class GpxDocumentReader final : public detail::XmlEventReader {
  public:
    // text_size is the length of the text being parsed, in bytes. It bounds byte_index and lets
    // make_room_for_points work out how much text is left.
    explicit GpxDocumentReader(std::size_t text_size) : text_size_(text_size) {}

    GpxDocument document;
    LeftOut left_out;

    bool is_gpx() const { return is_gpx_; }

    void install(XML_Parser parser) override {
        parser_ = parser;
        // Expat hands this pointer back to the callbacks, so the reader must not move or be
        // destroyed while the parser runs.
        XML_SetUserData(parser_, this);
        XML_SetReturnNSTriplet(parser_, 1);
        // No handler for text is set here; collect_first switches it on and end_collecting
        // switches it off.
        XML_SetElementHandler(
            parser_,
            [](void* self, const XML_Char* name, const XML_Char** attributes) {
                guarded(self, [&](GpxDocumentReader& r) { r.start_element(name, attributes); });
            },
            [](void* self, const XML_Char*) {
                guarded(self, [&](GpxDocumentReader& r) { r.end_element(); });
            });
    }
    const std::optional<std::string>& failure() const override { return failure_; }
    bool root_opened() const override { return root_opened_; }

  private:
    enum class Role : std::uint8_t {
        Ignored,
        Root,
        Waypoint,
        Route,
        RoutePoint,
        Extensions,
        RoutePointExtension,
        Track,
        Segment,
        TrackPoint,
        // The element whose text is collected, and everything below it.
        Text,
    };
    enum class Collected : std::uint8_t {
        WaypointName,
        WaypointDesc,
        RouteName,
        RoutePointName,
        TrackName,
        TrackPointTime,
        TrackPointName,
    };
    // Which first children an element has met.
    struct Met {
        bool name = false;
        bool desc = false;
        bool time = false;
        bool extensions = false;
    };

    // No exception may cross expat's C frames.
    template <typename F>
    static void guarded(void* self, F&& f) {
        auto& reader = *static_cast<GpxDocumentReader*>(self);
        // Expat may still deliver some events after XML_StopParser. They must not touch state that
        // a failed handler left half changed.
        if (reader.failure_) return;
        try {
            f(reader);
        } catch (...) {
            reader.failure_ = "there is not enough memory to read the document";
            // XML_FALSE makes the stop final, so the parser cannot be resumed.
            XML_StopParser(reader.parser_, XML_FALSE);
        }
    }

    void start_element(const XML_Char* name, const XML_Char** attributes) {
        root_opened_ = true;
        // The role is worked out while open_ still holds only the ancestors, so that its back is
        // the parent. Every element pushes one role, ignored ones included, which keeps the pops
        // in end_element matched.
        const Role role = role_of(local_part(name), attributes);
        open_.push_back(role);
    }

    // The reader reports text only while it is collected: most of a track file's text is the
    // blanks between elements and the heights, which nothing reads.
    static void collect_text(void* self, const XML_Char* text, int length) {
        guarded(self, [&](GpxDocumentReader& r) {
            // Expat may split one run of text over several calls, so the pieces are appended. They
            // carry a length and no terminating zero.
            r.text_.append(text, static_cast<std::size_t>(length));
        });
    }

    // Starts collecting the text of the element about to open when it is the first of its name.
    Role collect_first(bool& met, Collected what) {
        // The first element of a name uses up the chance even when it is blank: after an empty
        // name, a second one with text is still ignored.
        if (met) return Role::Ignored;
        met = true;
        collected_ = what;
        // This is the depth without the new element. For a trkpt's time, open_ holds four roles
        // here; when time closes, the pop brings it back to four and ends the collecting, while an
        // element nested inside time pops to five or more and does not.
        collect_at_ = open_.size();
        XML_SetCharacterDataHandler(parser_, collect_text);
        text_.clear();
        return Role::Text;
    }

    // Besides choosing a role, this reads the attributes, which are available only at the start of
    // an element, and resets the item about to be filled.
    Role role_of(std::string_view local, const XML_Char** attributes) {
        if (open_.empty()) {
            // With the root ignored, everything below it is ignored as well, while the parser
            // still reads to the end of the text.
            if (local != "gpx") return Role::Ignored;
            is_gpx_ = true;
            if (const auto creator = attribute_value(attributes, "creator"))
                document.creator = std::string(*creator);
            return Role::Root;
        }
        switch (open_.back()) {
            case Role::Root:
                if (local == "wpt") {
                    const auto position = lat_lon_of(attributes);
                    if (!position) {
                        ++left_out.without_position;
                        // Ignoring the element drops its children too, so its name cannot end up
                        // in another item.
                        return Role::Ignored;
                    }
                    waypoint_ = GpxWaypoint{};
                    waypoint_.lat = position->lat;
                    waypoint_.lon = position->lon;
                    outer_ = {};
                    return Role::Waypoint;
                }
                if (local == "rte") {
                    route_ = GpxRoute{};
                    // The default stays unless end_collecting finds a name that is not blank.
                    route_.name = "Route";
                    marks_.clear();
                    outer_ = {};
                    return Role::Route;
                }
                if (local == "trk") {
                    track_ = GpxTrack{};
                    track_.name = "Track";
                    track_begin_ = byte_index();
                    outer_ = {};
                    return Role::Track;
                }
                return Role::Ignored;
            case Role::Waypoint:
                if (local == "name") return collect_first(outer_.name, Collected::WaypointName);
                if (local == "desc") return collect_first(outer_.desc, Collected::WaypointDesc);
                return Role::Ignored;
            case Role::Route:
                if (local == "rtept") {
                    const auto position = lat_lon_of(attributes);
                    if (!position) {
                        ++left_out.without_position;
                        return Role::Ignored;
                    }
                    route_point_ = GpxRoutePoint{};
                    route_point_.lat = position->lat;
                    route_point_.lon = position->lon;
                    // Without this reset a point without a mark would inherit the mark of the
                    // point before it.
                    mark_.reset();
                    inner_ = {};
                    return Role::RoutePoint;
                }
                if (local == "name") return collect_first(outer_.name, Collected::RouteName);
                return Role::Ignored;
            case Role::RoutePoint:
                if (local == "extensions" && !inner_.extensions) {
                    inner_.extensions = true;
                    return Role::Extensions;
                }
                if (local == "name") return collect_first(inner_.name, Collected::RoutePointName);
                return Role::Ignored;
            case Role::Extensions:
                if (local == "RoutePointExtension") {
                    // Each RoutePointExtension starts a new line, and end_element assigns it
                    // whole, so a later one in the same extensions element replaces an earlier
                    // one.
                    routed_line_.clear();
                    return Role::RoutePointExtension;
                }
                // The mere presence of the element sets the mark, and its content is not read. If
                // both kinds appear, the later one wins.
                if (local == "ViaPoint") mark_ = RoutePointKind::Via;
                if (local == "ShapingPoint") mark_ = RoutePointKind::Shaping;
                return Role::Ignored;
            case Role::RoutePointExtension:
                if (local == "rpt") {
                    if (const auto position = lat_lon_of(attributes)) {
                        routed_line_.push_back(*position);
                    } else {
                        // Only the bad rpt is dropped; the line joins its readable neighbours.
                        ++left_out.without_position;
                    }
                }
                return Role::Ignored;
            case Role::Track:
                // A segment has no state of its own: the points of all segments are appended to
                // the same track_.
                if (local == "trkseg") return Role::Segment;
                if (local == "name") return collect_first(outer_.name, Collected::TrackName);
                return Role::Ignored;
            case Role::Segment: {
                if (local != "trkpt") return Role::Ignored;
                const auto position = lat_lon_of(attributes);
                if (!position) {
                    ++left_out.without_position;
                    return Role::Ignored;
                }
                track_point_ = GpxTrackPoint{};
                track_point_.lat = position->lat;
                track_point_.lon = position->lon;
                inner_ = {};
                return Role::TrackPoint;
            }
            case Role::TrackPoint:
                if (local == "time") return collect_first(inner_.time, Collected::TrackPointTime);
                if (local == "name") return collect_first(inner_.name, Collected::TrackPointName);
                return Role::Ignored;
            case Role::Ignored:
                return Role::Ignored;
            case Role::Text:
                // Nested elements stay in the Text role, so their text joins that of the element
                // being collected.
                return Role::Text;
        }
        return Role::Ignored;
    }

    // Finished items are handed to their parent here rather than at the start, because their
    // children have all been read only now. The pop comes first, as the depth test for Text relies
    // on it.
    void end_element() {
        const Role role = open_.back();
        open_.pop_back();
        switch (role) {
            case Role::Text:
                if (open_.size() == collect_at_) end_collecting();
                break;
            case Role::Waypoint:
                document.waypoints.push_back(std::move(waypoint_));
                break;
            case Role::RoutePointExtension:
                // Copied rather than moved, so routed_line_ keeps its buffer for the next point.
                route_point_.routed_line = routed_line_;
                break;
            case Role::RoutePoint:
                // Mark and point are added together, and a rtept refused for its position adds
                // neither, so their indices always agree in settle_route_point_kinds.
                marks_.push_back(mark_);
                route_.points.push_back(std::move(route_point_));
                break;
            case Role::Route:
                settle_route_point_kinds(route_, marks_);
                document.routes.push_back(std::move(route_));
                break;
            case Role::TrackPoint:
                // Room is made just before push_back would have to grow the vector, so the growth
                // follows make_room_for_points and not the library's own policy.
                if (track_.points.size() == track_.points.capacity()) make_room_for_points();
                track_.points.push_back(std::move(track_point_));
                break;
            case Role::Track:
                document.tracks.push_back(std::move(track_));
                break;
            default:
                break;
        }
    }

    void end_collecting() {
        XML_SetCharacterDataHandler(parser_, nullptr);
        const std::string_view text = trim_white_space(text_);
        // Blank text leaves the field as it was: a default name stays, and a blank time is not
        // counted as unreadable.
        if (text.empty()) return;
        switch (collected_) {
            case Collected::WaypointName:
                waypoint_.name = text;
                break;
            case Collected::WaypointDesc:
                waypoint_.desc = std::string(text);
                break;
            case Collected::RouteName:
                route_.name = text;
                break;
            case Collected::RoutePointName:
                route_point_.name = text;
                break;
            case Collected::TrackName:
                track_.name = text;
                break;
            case Collected::TrackPointTime:
                track_point_.time = parse_gpx_time(text);
                if (!track_point_.time) ++left_out.unreadable_times;
                break;
            case Collected::TrackPointName:
                track_point_.name = std::string(text);
                break;
        }
    }

    std::size_t byte_index() const {
        const XML_Index at = XML_GetCurrentByteIndex(parser_);
        // Expat gives a negative index when it has no position. The cap at text_size_ keeps the
        // subtraction in make_room_for_points from wrapping below zero.
        return at < 0 ? 0 : std::min(static_cast<std::size_t>(at), text_size_);
    }

    // Most track files hold one long track: once it has a few thousand points, the bytes it took
    // so far tell how many the rest of the text holds, and the points grow once to about that
    // instead of doubling (which would hold the old and the new copy at once). The estimate is
    // capped by what the rest of the text can hold outside entities.
    void make_room_for_points() {
        std::vector<GpxTrackPoint>& points = track_.points;
        const std::size_t have = points.size();
        std::size_t wanted = std::max<std::size_t>(2 * have, 64);
        const std::size_t at = byte_index();
        // A position past the start of the track also rules out a division by zero. Example: 4096
        // points in 409,600 bytes are 0.01 a byte; with 1,000,000 bytes left the estimate is
        // 10,200 + 1024 = 11,224, below the cap of about 41,667, so room is made for about 15,320
        // points.
        if (have >= 4096 && at > track_begin_) {
            const double per_byte =
                static_cast<double>(have) / static_cast<double>(at - track_begin_);
            const std::size_t rest = text_size_ - at;
            const double estimate = per_byte * static_cast<double>(rest) * 1.02 + 1024;
            // The added 1 keeps wanted above have even when no text is left, so the push_back that
            // follows finds room.
            const double most = static_cast<double>(rest) / kSmallestTrackPointBytes + 1;
            wanted = have + static_cast<std::size_t>(std::min(estimate, most));
        }
        points.reserve(wanted);
        // This has to follow the reserve, which may have moved the points to new storage.
        detail::advise_huge_pages(points);
    }

    // `<trkpt lat="0" lon="0"/>`: a track point with a position written out in full.
    static constexpr double kSmallestTrackPointBytes = 24;

    XML_Parser parser_ = nullptr;
    std::size_t text_size_;
    // The roles of the open elements, root first; its size is the current depth.
    std::vector<Role> open_;
    bool root_opened_ = false;
    bool is_gpx_ = false;
    std::optional<std::string> failure_;

    // These three describe the one text being collected and mean nothing at other times. One set
    // is enough, because no new collecting can start inside a Text element.
    Collected collected_ = Collected::TrackName;
    std::size_t collect_at_ = 0;
    std::string text_;

    // outer_ serves the waypoint, route or track being read and inner_ the route or track point
    // inside it. One of each is enough, since roles never nest two items of the same level.
    Met outer_;
    Met inner_;
    GpxWaypoint waypoint_;
    GpxRoute route_;
    std::vector<std::optional<RoutePointKind>> marks_;
    GpxRoutePoint route_point_;
    std::optional<RoutePointKind> mark_;
    std::vector<Position> routed_line_;
    GpxTrack track_;
    std::size_t track_begin_ = 0;
    GpxTrackPoint track_point_;
};

}  // namespace

std::expected<GpxDocument, GpxError> read_gpx_document(std::span<const std::uint8_t> bytes) {
    // Declared before the view and the reader because text may point into it for the whole
    // reading.
    std::string decoded;
    const auto text = gpx_text_of(bytes, decoded);
    if (!text) return std::unexpected(text.error());
    GpxDocumentReader reader(text->size());
    if (auto read = detail::read_xml_events(*text, reader); !read)
        return std::unexpected(GpxError::Xml{std::move(read.error())});
    // Asked only after the whole text was read, so a broken file with another root is reported as
    // an XML error and not as NotGpx.
    if (!reader.is_gpx()) return std::unexpected(GpxError::NotGpx{});
    GpxDocument document = std::move(reader.document);
    const LeftOut& left_out = reader.left_out;

    // Nothing is logged for a file from which nothing was left out.
    if (left_out.without_position != 0 || left_out.unreadable_times != 0) {
        const std::string made_by =
            document.creator ? fmt::format(" (made by {})", *document.creator) : std::string();
        log_damping_repeats(fmt::format(
            "gpx: a file{}: {} points left out (no position that can be read), {} times that "
            "cannot be read left out",
            made_by, left_out.without_position, left_out.unreadable_times));
    }
    return document;
}

std::expected<GpxDocument, GpxError> read_gpx_document(std::string_view bytes) {
    return read_gpx_document(as_bytes(bytes));
}

std::expected<std::vector<RecordedTrack>, GpxError> read_gpx_tracks(
    std::span<const std::uint8_t> bytes) {
    ParsedGpx parsed;
    if (auto ok = parse_gpx(bytes, parsed); !ok) return std::unexpected(std::move(ok.error()));
    const XmlNode root = parsed.tree->root();

    std::vector<RecordedTrack> tracks;
    std::string scratch;
    for (const XmlNode trk : root.children()) {
        if (!trk.is_element() || trk.local_name() != "trk") continue;
        RecordedTrack track;
        // The count includes points whose position may yet be refused, so it is an upper bound and
        // the vector does not grow while being filled.
        track.points.reserve(count_track_points(trk));
        for_each_track_point(trk, [&](XmlNode trkpt) {
            const auto position = read_lat_lon_attributes(trkpt);
            // Leaves only this call of the visitor, so one point is skipped and the walk goes on.
            if (!position) return;
            RecordedPoint point;
            point.lat = position->lat;
            point.lon = position->lon;
            if (const auto ele = child_text_view(trkpt, "ele", scratch)) {
                // An infinite limit leaves the height unbounded. A height or time that cannot be
                // read stays empty, and the point is kept for its position.
                point.ele = parse_bounded_number(*ele, std::numeric_limits<double>::infinity());
            }
            // scratch can be reused here because the height has already been turned into a number
            // and its view is no longer needed.
            if (const auto time = child_text_view(trkpt, "time", scratch)) {
                point.time = parse_gpx_time(*time);
            }
            track.points.push_back(point);
        });
        const auto name = child_text_view(trk, "name", scratch);
        track.name = name ? std::string(*name) : std::string("Track");
        tracks.push_back(std::move(track));
    }
    return tracks;
}

std::expected<std::vector<RecordedTrack>, GpxError> read_gpx_tracks(std::string_view bytes) {
    return read_gpx_tracks(as_bytes(bytes));
}

std::expected<std::vector<RecordedPoint>, GpxError> read_gpx_track_points(
    std::span<const std::uint8_t> bytes) {
    auto tracks = read_gpx_tracks(bytes);
    if (!tracks) return std::unexpected(std::move(tracks.error()));
    std::vector<RecordedPoint> points;
    // The points are counted first so that the joined list is allocated once. Track names and the
    // borders between tracks are not carried over.
    std::size_t count = 0;
    for (const auto& track : *tracks)
        count += track.points.size();
    points.reserve(count);
    for (const auto& track : *tracks)
        points.insert(points.end(), track.points.begin(), track.points.end());
    return points;
}

std::expected<std::vector<RecordedPoint>, GpxError> read_gpx_track_points(std::string_view bytes) {
    return read_gpx_track_points(as_bytes(bytes));
}

}  // namespace tarnwick::core
