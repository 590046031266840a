// Heights of a planned line from the contour lines it crosses.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "core/track_profile.hpp"
#include "core/track_profile_detail.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::core {

using detail::between;

namespace {

// The best height found so far for one end of the line. The measure is in squared degrees, so the
// limit of 0.0004 it is later held against reaches 0.02 degrees of latitude.
struct EndHeight {
    double height = 0;
    double measure = std::numeric_limits<double>::infinity();
};

// The height of the contour vertex nearest the point, by a measure in degrees that shrinks
// longitudes by the cosine of the point's latitude; the first found wins a tie.
void take_nearest_vertex(std::optional<EndHeight>& end, Position point,
                         std::span<const ContourLine> contours) {
    const double shrink = std::cos(point.lat * std::numbers::pi / 180);
    for (const ContourLine& contour : contours) {
        for (const auto& [lat, lon] : contour.points) {
            const double dlat = lat - point.lat;
            const double dlon = (lon - point.lon) * shrink;
            // Left squared, as the root would not change which vertex is nearest. At 60 degrees
            // north the cosine is 0.5, so 0.02 degrees of longitude weigh as much as 0.01 of
            // latitude.
            const double measure = dlat * dlat + dlon * dlon;
            if (!end || measure < end->measure) end = EndHeight{contour.height, measure};
        }
    }
}

// Latitude and longitude bounds, both ends included.
struct Bounds {
    // The bounds start inside out, so the first point added sets all four, and a contour without
    // points meets nothing.
    double south = std::numeric_limits<double>::infinity();
    double west = std::numeric_limits<double>::infinity();
    double north = -std::numeric_limits<double>::infinity();
    double east = -std::numeric_limits<double>::infinity();

    void add(double lat, double lon) {
        south = std::min(south, lat);
        north = std::max(north, lat);
        west = std::min(west, lon);
        east = std::max(east, lon);
    }
    // Bounds that merely touch count as meeting, because a crossing exactly at the end of a
    // segment is accepted too.
    bool meets(const Bounds& other) const {
        return south <= other.north && other.south <= north && west <= other.east &&
               other.west <= east;
    }
};

// Records where the line's segments a to b - 1 meet a contour, as the distance along the line and
// the contour's height. They are appended in the order found, which within a segment follows the
// contours and not the distance, so the caller has to sort them.
void add_crossings(std::vector<HeightAnchor>& crossings, std::span<const Position> line,
                   std::span<const double> distances, std::size_t a, std::size_t b,
                   std::span<const ContourLine> contours) {
    // Two segments that cross share a point, so segments whose bounds do not meet are passed
    // over before the exact test: a dense map holds many contours per piece, few near a segment.
    std::vector<Bounds> contour_bounds(contours.size());
    for (std::size_t c = 0; c < contours.size(); ++c)
        for (const auto& [lat, lon] : contours[c].points)
            contour_bounds[c].add(lat, lon);
    for (std::size_t i = a; i < b; ++i) {
        const Position p = line[i];
        const double r_lat = line[i + 1].lat - p.lat;
        const double r_lon = line[i + 1].lon - p.lon;
        Bounds segment;
        segment.add(p.lat, p.lon);
        segment.add(line[i + 1].lat, line[i + 1].lon);
        for (std::size_t c = 0; c < contours.size(); ++c) {
            if (!segment.meets(contour_bounds[c])) continue;
            const ContourLine& contour = contours[c];
            for (std::size_t j = 0; j + 1 < contour.points.size(); ++j) {
                const auto [c_lat, c_lon] = contour.points[j];
                const auto [d_lat, d_lon] = contour.points[j + 1];
                // The same bounds test for a single contour segment; the strict comparisons let
                // touching ones through to the exact test.
                if (std::max(c_lat, d_lat) < segment.south ||
                    std::min(c_lat, d_lat) > segment.north ||
                    std::max(c_lon, d_lon) < segment.west ||
                    std::min(c_lon, d_lon) > segment.east) {
                    continue;
                }
                const double s_lat = d_lat - c_lat;
                const double s_lon = d_lon - c_lon;
                const double q_lat = c_lat - p.lat;
                const double q_lon = c_lon - p.lon;
                const double den = r_lat * s_lon - r_lon * s_lat;
                // Parallel segments and those of no length have a denominator near zero and no
                // single crossing point. The negated form also drops a value that is not a number.
                if (!(std::fabs(den) >= 1e-18)) continue;
                // t is the fraction along the line's segment and v the one along the contour's.
                // From (0, 0) to (0, 2), met by a contour from (-1, 1) to (1, 1), den is -4 and
                // both come to -2 / -4 = 0.5.
                const double t = (q_lat * s_lon - q_lon * s_lat) / den;
                const double v = (q_lat * r_lon - q_lon * r_lat) / den;
                if (t >= 0 && t <= 1 && v >= 0 && v <= 1) {
                    crossings.push_back(
                        {distances[i] + t * (distances[i + 1] - distances[i]), contour.height});
                }
            }
        }
    }
}

// Adds the gaps between the different heights of one piece: 100, 120, 120 and 160 give 20 and 40.
// Equal heights are removed first, or they would add gaps of zero. One height alone adds nothing.
void add_contour_steps(std::vector<double>& steps, std::span<const ContourLine> contours) {
    std::vector<double> heights;
    heights.reserve(contours.size());
    for (const ContourLine& contour : contours)
        heights.push_back(contour.height);
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    for (std::size_t i = 1; i < heights.size(); ++i)
        steps.push_back(heights[i] - heights[i - 1]);
}

// Half of the middle gap, so that a few missing contours do not stretch it: 20, 20 and 40 give 10.
// Gaps under 10 m count as 10, and with no gaps at all the answer is 100.
double half_contour_interval(std::vector<double> steps) {
    if (steps.empty()) return 100;
    std::sort(steps.begin(), steps.end());
    return std::max(steps[steps.size() / 2], 10.0) / 2;
}

// A contour crossed twice with nothing else between, far enough apart, encloses a top (when
// everything around is lower) or a floor (when everything around is higher).
std::vector<HeightAnchor> with_tops_and_floors(const std::vector<HeightAnchor>& anchors,
                                               double half_interval) {
    // The new points go into a separate list, so the searches below see just the anchors passed
    // in. For heights 80, 100, 100, 80 with the two 100s at km 2 and km 4 and a half interval of
    // 10, a top of 110 is added at km 3.
    std::vector<HeightAnchor> out;
    out.reserve(anchors.size());
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        out.push_back(anchors[k]);
        if (k + 1 >= anchors.size()) continue;
        const double h = anchors[k].height_m;
        if (anchors[k + 1].height_m != h ||
            !(anchors[k + 1].distance_km - anchors[k].distance_km >= EXTREME_GAP_KM)) {
            continue;
        }
        std::optional<double> previous, next;
        // Looks past further anchors of the same height for the nearest different one. The test
        // before the decrement lets the unsigned index reach 0 without wrapping.
        for (std::size_t i = k; i-- > 0;) {
            if (anchors[i].height_m != h) {
                previous = anchors[i].height_m;
                break;
            }
        }
        for (std::size_t i = k + 2; i < anchors.size(); ++i) {
            if (anchors[i].height_m != h) {
                next = anchors[i].height_m;
                break;
            }
        }
        // With a single height on the whole line there is no telling a top from a floor.
        if (!previous && !next) continue;
        // A side with no different height does not count against either answer. On a slope such as
        // 80, 100, 100, 120 both are false and nothing is added.
        const bool higher = (!previous || h > *previous) && (!next || h > *next);
        const bool lower = (!previous || h < *previous) && (!next || h < *next);
        const double middle = (anchors[k].distance_km + anchors[k + 1].distance_km) / 2;
        if (higher) out.push_back({middle, h + half_interval});
        if (lower) out.push_back({middle, h - half_interval});
    }
    return out;
}

}  // namespace

// Gathers crossings piece by piece, then sorts and merges them, adds heights at the two ends, adds
// tops and floors, and last interpolates the samples between these anchors. Each of these steps
// relies on the order by distance that the sort sets up.
TrackProfile profile_line_from_contours(std::string name, std::span<const Position> line,
                                        const ContourQuery& contours) {
    const std::size_t n = line.size();
    const std::vector<double> distances = cumulative_distances_km(line);
    const double length = n == 0 ? 0 : distances.back();

    std::vector<HeightAnchor> crossings;
    std::vector<double> steps;
    std::optional<EndHeight> first_end, last_end;
    // A piece ends at the first point 8 km or more from its start, or at the last point: points at
    // km 0, 5, 9 and 12 give the pieces 0 to 9 and 9 to 12. The next piece starts on the shared
    // point, so no segment is lost. Fewer than two points give no piece.
    for (std::size_t a = 0; a + 1 < n;) {
        std::size_t b = a + 1;
        while (b < n - 1 && !(distances[b] - distances[a] >= PIECE_LENGTH_KM))
            ++b;
        // The margin put around these bounds brings in contours the line runs beside without
        // crossing; they still serve the interval and the end heights.
        Bounds piece;
        for (std::size_t i = a; i <= b; ++i)
            piece.add(line[i].lat, line[i].lon);
        // Each piece's contours go before the next piece is asked for, so memory stays small.
        const std::vector<ContourLine> found =
            contours(piece.south - BOX_MARGIN_DEG, piece.west - BOX_MARGIN_DEG,
                     piece.north + BOX_MARGIN_DEG, piece.east + BOX_MARGIN_DEG);
        add_contour_steps(steps, found);
        add_crossings(crossings, line, distances, a, b, found);
        // Only the first piece is searched for the start and only the last for the finish; a short
        // line has one piece that serves both.
        if (a == 0) take_nearest_vertex(first_end, line.front(), found);
        if (b == n - 1) take_nearest_vertex(last_end, line.back(), found);
        a = b;
    }

    std::stable_sort(
        crossings.begin(), crossings.end(),
        [](const HeightAnchor& x, const HeightAnchor& y) { return x.distance_km < y.distance_km; });
    std::vector<HeightAnchor> anchors;
    for (const HeightAnchor& crossing : crossings) {
        // A crossing exactly on a point of the line is found by both segments that share it. Equal
        // heights less than 5 m after the last anchor kept are dropped, while a different height
        // at the same place stays.
        if (!anchors.empty() && anchors.back().height_m == crossing.height_m &&
            crossing.distance_km - anchors.back().distance_km < CROSSING_MERGE_KM) {
            continue;
        }
        anchors.push_back(crossing);
    }
    // An end gets the height of its nearest contour vertex only when that is close enough and no
    // crossing already sits at the end.
    if (first_end && first_end->measure < END_SNAP_SQ_DEG &&
        (anchors.empty() || anchors.front().distance_km > 0)) {
        anchors.insert(anchors.begin(), {0, first_end->height});
    }
    // Checked after the start was added, so a line of no length does not get a second anchor at 0.
    if (last_end && last_end->measure < END_SNAP_SQ_DEG &&
        (anchors.empty() || length > anchors.back().distance_km)) {
        anchors.push_back({length, last_end->height});
    }
    // Comes after the end heights, because they can be the lower or higher neighbour that tells a
    // top from a floor.
    anchors = with_tops_and_floors(anchors, half_contour_interval(std::move(steps)));

    TrackProfile profile;
    profile.name = std::move(name);
    profile.length_km = length;
    profile.point_count = n;
    profile.is_planned_line = true;
    const std::size_t count = profile_sample_count(n, length);
    profile.profile_samples.resize(count);
    SegmentWalk walk;
    std::size_t s = 0;
    std::vector<double> heights;
    for (std::size_t k = 0; k < count; ++k) {
        ProfileSample& sample = profile.profile_samples[k];
        const double u =
            count == 1 ? 0.0 : static_cast<double>(k) * length / static_cast<double>(count - 1);
        walk.advance_to(distances, u);
        const Position& p = line[walk.segment];
        const Position& q = line[std::min(walk.segment + 1, n - 1)];
        sample.lat_deg = between(p.lat, q.lat, walk.fraction);
        sample.lon_deg = between(p.lon, q.lon, walk.fraction);
        sample.distance_km = u;
        sample.km_text = profile_km_text(u);
        // There is nothing to interpolate between, so the sample keeps just its place and km text,
        // and has_heights stays false.
        if (anchors.size() < 2) continue;
        // Like the segment walk, this only moves forward, which works because both u and the
        // anchors rise in distance.
        while (s + 2 < anchors.size() && u > anchors[s + 1].distance_km)
            ++s;
        const HeightAnchor& from = anchors[s];
        const HeightAnchor& to = anchors[s + 1];
        double height = 0;
        // Before the first anchor and beyond the last the height is held level. The two outer
        // cases also catch a pair of anchors at the same distance, so the division is not reached
        // with zero.
        if (u <= from.distance_km)
            height = from.height_m;
        else if (u >= to.distance_km)
            height = to.height_m;
        else
            height = between(from.height_m, to.height_m,
                             (u - from.distance_km) / (to.distance_km - from.distance_km));
        sample.height_m = height;
        // Only the text is rounded to tens, 1234 m to 1230; height_m keeps the full value for the
        // graph and the ascent.
        sample.height_text = fmt::format("about {} m", grouped_whole(std::round(height / 10) * 10));
        heights.push_back(height);
    }
    if (anchors.size() >= 2) {
        profile.has_heights = true;
        if (!heights.empty()) {
            profile.highest_m = *std::max_element(heights.begin(), heights.end());
            profile.lowest_m = *std::min_element(heights.begin(), heights.end());
        }
        // Summed over the samples rather than the anchors; a single sample has no climb, so both
        // figures are 0.
        const auto [ascent, descent] =
            heights.size() >= 2 ? ascent_and_descent(heights) : std::pair{0.0, 0.0};
        profile.ascent_m = ascent;
        profile.descent_m = descent;
    }
    return profile;
}

TrackProfile profile_planned_line_from_contours(const roads::DrawingMap& map, std::string name,
                                                std::span<const Position> line) {
    return profile_line_from_contours(
        std::move(name), line, [&](double south, double west, double north, double east) {
            return roads::collect_map_lines_in_box(map, south, west, north, east);
        });
}

}  // namespace tarnwick::core
