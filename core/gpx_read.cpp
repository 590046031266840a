#include "core/gpx_read.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace tarnwick::core {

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
    while (count < most && pos < text.size() && is_ascii_digit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    if (count < fewest) return std::nullopt;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char wanted) {
    if (pos >= text.size() || text[pos] != wanted) return false;
    ++pos;
    return true;
}

// Milliseconds since 1970 that UtcTime can hold.
constexpr std::int64_t kLargestMilliseconds =
    std::chrono::duration_cast<std::chrono::milliseconds>(UtcTime::duration::max()).count();

}  // namespace

std::optional<UtcTime> parse_gpx_time(std::string_view text) {
    using namespace std::chrono;
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(trimmed.data() - text.data()));

    std::size_t pos = 0;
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
    if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }

    std::int64_t milliseconds = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (pos >= text.size() || !is_ascii_digit(text[pos])) return std::nullopt;
        int digits = 0;
        while (pos < text.size() && is_ascii_digit(text[pos])) {
            if (digits < 3) milliseconds = milliseconds * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        for (; digits < 3; ++digits)
            milliseconds *= 10;
    }
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    if (pos >= text.size()) return std::nullopt;

    std::int64_t offset_minutes = 0;
    const std::string_view zone = text.substr(pos);
    if (zone.starts_with('Z') || zone.starts_with("UTC") || zone.starts_with("GMT")) {
        offset_minutes = 0;
    } else if (zone[0] == '+' || zone[0] == '-') {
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
        offset_minutes = (*hours * 60 + minutes) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    // The calendar runs from year -32767 to 32767; nine digits could overflow it.
    if (*year > static_cast<std::int64_t>(static_cast<int>(std::chrono::year::max()))) {
        return std::nullopt;
    }
    const sys_days first_of_month =
        year_month_day(std::chrono::year(static_cast<int>(*year)),
                       std::chrono::month(static_cast<unsigned>(*month)), std::chrono::day(1));
    const std::int64_t days = first_of_month.time_since_epoch().count() + (*day - 1);
    const std::int64_t total = days * 86'400'000 + *hour * 3'600'000 + *minute * 60'000 +
                               *second * 1000 + milliseconds - offset_minutes * 60'000;
    if (total > kLargestMilliseconds || total < -kLargestMilliseconds) return std::nullopt;
    return UtcTime(std::chrono::milliseconds(total));
}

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
        const XmlNode child = *trkseg_children.next++;
        if (trkpt_lat_lon(child)) return std::string(child.source_text());
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> collect_trkseg_point_texts(XmlChildWalk& trk_children) {
    while (trk_children.next != trk_children.end) {
        const XmlNode child = *trk_children.next++;
        if (!child.is_element() || child.local_name() != "trkseg") continue;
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
        scratch = collect_node_text(*child);
        text = scratch;
    }
    text = trim_white_space(text);
    if (text.empty()) return std::nullopt;
    return text;
}

// The text and its tree, with the root checked to be gpx. Plain UTF-8 is read in place: a copy
// of a large track file costs as much as reading it.
struct ParsedGpx {
    std::string decoded;
    std::optional<XmlTree> tree;
};

std::expected<void, GpxError> parse_gpx(std::span<const std::uint8_t> bytes, ParsedGpx& parsed) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_file_text_as_is(bytes)) {
        auto decoded = decode_file_text(bytes);
        if (!decoded) return std::unexpected(GpxError::Xml{std::move(decoded.error())});
        parsed.decoded = std::move(decoded->text);
        text = parsed.decoded;
    }
    auto tree = parse_xml_text(text);
    if (!tree) return std::unexpected(GpxError::Xml{std::move(tree.error())});
    if (tree->root().local_name() != "gpx") return std::unexpected(GpxError::NotGpx{});
    parsed.tree.emplace(std::move(*tree));
    return {};
}

// Calls visit(trkpt) for the trkpt elements of a trk's trkseg children, in order.
template <typename Visit>
void for_each_track_point(XmlNode trk, Visit&& visit) {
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

struct LeftOut {
    std::size_t without_position = 0;
    std::size_t unreadable_times = 0;
};

GpxRoute read_route(XmlNode rte, LeftOut& left_out) {
    GpxRoute route;
    std::vector<std::optional<RoutePointKind>> marks;
    std::string scratch;
    for (const XmlNode rtept : rte.children()) {
        if (!rtept.is_element() || rtept.local_name() != "rtept") continue;
        const auto position = read_lat_lon_attributes(rtept);
        if (!position) {
            ++left_out.without_position;
            continue;
        }
        GpxRoutePoint point;
        point.lat = position->lat;
        point.lon = position->lon;
        std::optional<RoutePointKind> mark;
        if (const auto extensions = find_child_element(rtept, "extensions")) {
            for (const XmlNode extension : extensions->children()) {
                if (!extension.is_element()) continue;
                const std::string_view name = extension.local_name();
                if (name == "RoutePointExtension") {
                    const std::vector<XmlNode> rpts = collect_rpt_elements(extension);
                    point.routed_line = collect_node_positions(rpts, left_out.without_position);
                } else if (name == "ViaPoint") {
                    mark = RoutePointKind::Via;
                } else if (name == "ShapingPoint") {
                    mark = RoutePointKind::Shaping;
                }
            }
        }
        if (const auto name = child_text_view(rtept, "name", scratch)) point.name = *name;
        marks.push_back(mark);
        route.points.push_back(std::move(point));
    }

    route.marked = false;
    for (const auto& mark : marks)
        route.marked = route.marked || mark.has_value();
    for (std::size_t i = 0; i < route.points.size(); ++i) {
        if (route.marked) {
            route.points[i].kind = marks[i].value_or(RoutePointKind::Shaping);
        } else {
            const bool end = i == 0 || i + 1 == route.points.size();
            route.points[i].kind = end ? RoutePointKind::Via : RoutePointKind::Shaping;
        }
    }
    const auto name = child_text_view(rte, "name", scratch);
    route.name = name ? std::string(*name) : std::string("Route");
    return route;
}

GpxTrack read_track(XmlNode trk, LeftOut& left_out) {
    GpxTrack track;
    track.points.reserve(count_track_points(trk));
    std::string scratch;
    for_each_track_point(trk, [&](XmlNode trkpt) {
        const auto position = read_lat_lon_attributes(trkpt);
        if (!position) {
            ++left_out.without_position;
            return;
        }
        GpxTrackPoint point;
        point.lat = position->lat;
        point.lon = position->lon;
        if (const auto time_text = child_text_view(trkpt, "time", scratch)) {
            point.time = parse_gpx_time(*time_text);
            if (!point.time) ++left_out.unreadable_times;
        }
        if (const auto name = child_text_view(trkpt, "name", scratch)) {
            point.name = std::string(*name);
        }
        track.points.push_back(std::move(point));
    });
    const auto name = child_text_view(trk, "name", scratch);
    track.name = name ? std::string(*name) : std::string("Track");
    return track;
}

}  // namespace

std::expected<GpxDocument, GpxError> read_gpx_document(std::span<const std::uint8_t> bytes) {
    ParsedGpx parsed;
    if (auto ok = parse_gpx(bytes, parsed); !ok) return std::unexpected(std::move(ok.error()));
    const XmlNode root = parsed.tree->root();

    GpxDocument document;
    if (const auto creator = find_attribute_value(root, "creator")) {
        document.creator = std::string(*creator);
    }
    LeftOut left_out;
    std::string scratch;
    for (const XmlNode child : root.children()) {
        if (!child.is_element()) continue;
        const std::string_view name = child.local_name();
        if (name == "wpt") {
            const auto position = read_lat_lon_attributes(child);
            if (!position) {
                ++left_out.without_position;
                continue;
            }
            GpxWaypoint waypoint;
            waypoint.lat = position->lat;
            waypoint.lon = position->lon;
            if (const auto text = child_text_view(child, "name", scratch)) waypoint.name = *text;
            if (const auto text = child_text_view(child, "desc", scratch)) {
                waypoint.desc = std::string(*text);
            }
            document.waypoints.push_back(std::move(waypoint));
        } else if (name == "rte") {
            document.routes.push_back(read_route(child, left_out));
        } else if (name == "trk") {
            document.tracks.push_back(read_track(child, left_out));
        }
    }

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
        track.points.reserve(count_track_points(trk));
        for_each_track_point(trk, [&](XmlNode trkpt) {
            const auto position = read_lat_lon_attributes(trkpt);
            if (!position) return;
            RecordedPoint point;
            point.lat = position->lat;
            point.lon = position->lon;
            if (const auto ele = child_text_view(trkpt, "ele", scratch)) {
                point.ele = parse_bounded_number(*ele, std::numeric_limits<double>::infinity());
            }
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
