// Reads the bytes as a GPX document and as recorded tracks, and checks that the two readers agree
// on the tracks they both see and that every value stays inside its bounds.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/gpx_read.hpp"
#include "fuzz/fuzz_checks.hpp"

using tarnwick::fuzz::require;

namespace {

using namespace tarnwick::core;

// A NaN fails these comparisons too, so a coordinate that is not a number is refused along with
// one out of range.
void require_position(double lat, double lon) {
    require(std::fabs(lat) <= 90 && std::fabs(lon) <= 180);
}

// An absent time passes. The remainder of a time before 1970 is negative or zero, so comparing
// with zero works on both sides of the epoch.
void require_whole_milliseconds(const std::optional<UtcTime>& time) {
    if (time)
        require(time->time_since_epoch() % std::chrono::milliseconds(1) ==
                UtcTime::duration::zero());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto document = read_gpx_document(bytes);
    const auto tracks = read_gpx_tracks(bytes);
    const auto points = read_gpx_track_points(bytes);
    // Together these two lines make all three readers accept or refuse the same bytes, so `tracks`
    // and `points` can be dereferenced below once `document` is known to hold a value.
    require(document.has_value() == tracks.has_value());
    require(tracks.has_value() == points.has_value());
    (void)display_gpx_error(document ? GpxError(GpxError::RouteGone{}) : document.error());

    // The first 64 bytes as a time stamp on their own.
    const std::string_view text(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    require_whole_milliseconds(parse_gpx_time(text));

    if (!document) {
        require(document.error() == tracks.error());
        return 0;
    }
    for (const auto& waypoint : document->waypoints)
        require_position(waypoint.lat, waypoint.lon);
    for (const auto& route : document->routes) {
        require(!route.name.empty());
        for (const auto& point : route.points) {
            require_position(point.lat, point.lon);
            for (const auto& position : point.routed_line)
                require_position(position.lat, position.lon);
        }
        // The first and last points must be Via only in a route that is not marked. The test for
        // empty comes first because front() and back() need at least one point.
        if (!route.marked && !route.points.empty()) {
            require(route.points.front().kind == RoutePointKind::Via);
            require(route.points.back().kind == RoutePointKind::Via);
        }
    }
    // The sizes must match before the loop, which counts by `tracks` but also indexes
    // `document->tracks`; the points are guarded the same way below.
    require(document->tracks.size() == tracks->size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < tracks->size(); ++i) {
        const auto& track = document->tracks[i];
        const auto& recorded = (*tracks)[i];
        require(track.name == recorded.name);
        require(track.points.size() == recorded.points.size());
        for (std::size_t j = 0; j < track.points.size(); ++j) {
            // Compared exactly, without a tolerance: both readers start from the same bytes and
            // must arrive at the same double.
            require(track.points[j].lat == recorded.points[j].lat);
            require(track.points[j].lon == recorded.points[j].lon);
            require(track.points[j].time == recorded.points[j].time);
            require_position(track.points[j].lat, track.points[j].lon);
            require_whole_milliseconds(track.points[j].time);
            if (recorded.points[j].ele) require(std::isfinite(*recorded.points[j].ele));
        }
        count += recorded.points.size();
    }
    // The third reader returns one flat list, so its length must be the sum over the tracks: two
    // tracks of 3 and 4 points give 7.
    require(points->size() == count);
    return 0;
}
