// GPX files as the program reads them: stops, routes with Garmin's route-point marks and tracks
// (read_gpx_document), recorded tracks with heights (read_gpx_tracks), and the small XML helpers
// the rest of the GPX code shares. The reader is forgiving: it keys on local names, ignores
// namespaces, drops what it cannot use, and refuses a file only when it does not decode, is not
// XML or is not GPX.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/date_time.hpp"
#include "core/distances.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

// ---- the document ----

struct GpxWaypoint {
    // Empty when the wpt has no name.
    std::string name;
    std::optional<std::string> desc;
    // A Garmin symbol name; the reader never sets it.
    std::optional<std::string> sym;
    double lat = 0;
    double lon = 0;
    bool operator==(const GpxWaypoint&) const = default;
};

enum class RoutePointKind : std::uint8_t { Via = 0, Shaping = 1 };

struct GpxRoutePoint {
    // Empty when the rtept has no name.
    std::string name;
    // The road from this point towards the next, as Garmin's RoutePointExtension gives it.
    std::vector<Position> routed_line;
    double lat = 0;
    double lon = 0;
    RoutePointKind kind = RoutePointKind::Via;
    bool operator==(const GpxRoutePoint&) const = default;
};

struct GpxRoute {
    // "Route" when the rte has no name.
    std::string name;
    std::vector<GpxRoutePoint> points;
    // At least one point carried a via or shaping mark in the file.
    bool marked = false;
    bool operator==(const GpxRoute&) const = default;
};

struct GpxTrackPoint {
    std::optional<std::string> name;
    double lat = 0;
    double lon = 0;
    // Whole milliseconds.
    std::optional<UtcTime> time;
    bool operator==(const GpxTrackPoint&) const = default;
};

struct GpxTrack {
    // "Track" when the trk has no name.
    std::string name;
    // The points of all its trkseg elements, one after the other.
    std::vector<GpxTrackPoint> points;
    bool operator==(const GpxTrack&) const = default;
};

struct GpxDocument {
    std::vector<GpxWaypoint> waypoints;
    std::vector<GpxRoute> routes;
    std::vector<GpxTrack> tracks;
    // The gpx element's creator attribute.
    std::optional<std::string> creator;
    bool operator==(const GpxDocument&) const = default;
};

// The error of the whole GPX layer; display_gpx_error gives the sentence the user sees.
struct GpxError {
    struct NotGpx {
        bool operator==(const NotGpx&) const = default;
    };
    // The route or track is no longer where the caller expects it.
    struct RouteGone {
        bool operator==(const RouteGone&) const = default;
    };
    // The decoder's or the XML reader's message.
    struct Xml {
        std::string message;
        bool operator==(const Xml&) const = default;
    };
    // A caller's file-system error, shown as it is.
    struct Text {
        std::string message;
        bool operator==(const Text&) const = default;
    };
    using Variant = std::variant<NotGpx, RouteGone, Xml, Text>;

    template <typename Kind>
    requires std::is_constructible_v<Variant, Kind> GpxError(Kind kind) : value(std::move(kind)) {}

    template <typename Kind>
    bool is() const {
        return std::holds_alternative<Kind>(value);
    }

    Variant value;
    bool operator==(const GpxError&) const = default;
};

// "This file is not a GPX file.", "That route is no longer in the file.", "The file could not be
// read as XML: {}", or a Text error's own message.
std::string display_gpx_error(const GpxError& error);

// Any bytes give a document or an error. Points without a readable position and times that cannot
// be read are left out and counted in one damped log line a file.
std::expected<GpxDocument, GpxError> read_gpx_document(std::span<const std::uint8_t> bytes);
std::expected<GpxDocument, GpxError> read_gpx_document(std::string_view bytes);

// A GPX time stamp ("2024-05-01T10:00:00.5Z", "...+02:00", "...+0200", "... UTC") as UTC, kept to
// the millisecond. The zone is required; a day past the end of its month runs on into the next
// month. None for anything else and for times the UtcTime type cannot hold.
std::optional<UtcTime> parse_gpx_time(std::string_view text);

// ---- XML helpers of the GPX code ----

// lat read with the limit 90, then lon with the limit 180 (both inclusive); none when either is
// missing or refused.
std::optional<Position> read_lat_lon_attributes(XmlNode element);

// read_lat_lon_attributes of a trkpt element; none for any other node.
std::optional<Position> trkpt_lat_lon(XmlNode node);

// False for a trkseg or name element, true for every other node.
bool keep_trk_child_on_track_edit(XmlNode node);

// The rpt child elements of a RoutePointExtension, in order.
std::vector<XmlNode> collect_rpt_elements(XmlNode route_point_extension);

// The readable positions of the nodes, in order; each node without one adds to the count.
std::vector<Position> collect_node_positions(std::span<const XmlNode> nodes,
                                             std::size_t& without_position);

// A walk over the children of one element; each step moves it on.
struct XmlChildWalk {
    XmlNodeRange::iterator next;
    XmlNodeRange::iterator end;

    explicit XmlChildWalk(XmlNode parent)
        : next(parent.children().begin()), end(parent.children().end()) {}
};

// One step over a trkseg's children: the source text, "<" to the end of its end tag, of the next
// trkpt with a readable position; none when the children are exhausted.
std::optional<std::string> collect_trk_points_for_edit(XmlChildWalk& trkseg_children);

// One step over a trk's children: the texts collect_trk_points_for_edit gives for the next trkseg
// child; none when no trkseg is left.
std::optional<std::vector<std::string>> collect_trkseg_point_texts(XmlChildWalk& trk_children);

// ---- recorded tracks ----

struct RecordedPoint {
    // Metres; present only when the file gives a finite number.
    std::optional<double> ele;
    double lat = 0;
    double lon = 0;
    std::optional<UtcTime> time;
    bool operator==(const RecordedPoint&) const = default;
};

struct RecordedTrack {
    std::string name;
    std::vector<RecordedPoint> points;
    bool operator==(const RecordedTrack&) const = default;
};

// Every trk directly under the root, in file order, with its trkseg/trkpt points; points without a
// readable position are skipped silently; nothing is counted or logged.
std::expected<std::vector<RecordedTrack>, GpxError> read_gpx_tracks(
    std::span<const std::uint8_t> bytes);
std::expected<std::vector<RecordedTrack>, GpxError> read_gpx_tracks(std::string_view bytes);

// The points of all tracks of read_gpx_tracks in one list.
std::expected<std::vector<RecordedPoint>, GpxError> read_gpx_track_points(
    std::span<const std::uint8_t> bytes);
std::expected<std::vector<RecordedPoint>, GpxError> read_gpx_track_points(std::string_view bytes);

}  // namespace tarnwick::core
