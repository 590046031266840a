#include "core/track_profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::core {

std::string local_clock_label(double seconds, const TimeZone& zone) {
    const auto ms = rounded_milliseconds(seconds);
    if (!ms) return {};
    return format_local_time(*ms, "%H:%M", zone).value_or(std::string());
}

std::size_t profile_sample_count(std::size_t point_count, double length_km) {
    if (point_count >= 2 && length_km > 0) {
        const double steps = std::floor(length_km / SAMPLE_STEP_KM) + 1;
        if (!(steps < static_cast<double>(MAX_SAMPLES))) return MAX_SAMPLES;
        return std::max<std::size_t>(static_cast<std::size_t>(steps), 2);
    }
    return point_count > 0 ? 1 : 0;
}

void SegmentWalk::advance_to(std::span<const double> distances, double u) {
    while (segment + 2 < distances.size() && u > distances[segment + 1])
        ++segment;
    fraction = 0;
    if (segment + 1 < distances.size()) {
        const double span = distances[segment + 1] - distances[segment];
        if (span > 0) fraction = std::clamp((u - distances[segment]) / span, 0.0, 1.0);
    }
}

std::string profile_km_text(double distance_km) {
    return fmt::format("KM {}", one_decimal(distance_km));
}

namespace {

double between(double a, double b, double fraction) {
    return a + (b - a) * fraction;
}

std::optional<double> between(std::optional<double> a, std::optional<double> b, double fraction) {
    if (a && b) return between(*a, *b, fraction);
    return a ? a : b;
}

std::optional<double> seconds_of(const RecordedPoint& point) {
    if (!point.time) return std::nullopt;
    return static_cast<double>(milliseconds_since_1970(*point.time)) / 1000.0;
}

// "1 h 05" from 60 minutes, else "7 min".
std::string stop_length_text(double seconds) {
    const std::int64_t minutes = round_to_whole(seconds / 60.0);
    if (minutes >= 60) return fmt::format("{} h {:02}", minutes / 60, minutes % 60);
    return fmt::format("{} min", minutes);
}

std::vector<StopMarker> find_stop_markers(std::span<const RecordedPoint> points,
                                          std::span<const double> distances) {
    std::vector<StopMarker> markers;
    bool in_stop = false;
    std::size_t first = 0;
    double start = 0;
    double end = 0;
    const auto close_stop = [&] {
        if (in_stop && end - start >= STOP_MARKER_MIN_SECONDS)
            markers.push_back({distances[first], start, end});
        in_stop = false;
    };
    std::optional<std::int64_t> previous_ms;
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::optional<std::int64_t> ms;
        if (points[i].time) ms = milliseconds_since_1970(*points[i].time);
        const auto before = previous_ms;
        previous_ms = ms;
        if (i == 0 || !before || !ms) continue;
        const double dt = static_cast<double>(*ms - *before) / 1000.0;
        if (!(dt > 0)) continue;
        if (is_moving_pair(dt, distances[i] - distances[i - 1])) {
            close_stop();
            continue;
        }
        if (!in_stop) {
            first = i - 1;
            start = static_cast<double>(*before) / 1000.0;
        }
        end = static_cast<double>(*ms) / 1000.0;
        in_stop = true;
    }
    close_stop();
    return markers;
}

void write_sample_texts(ProfileSample& sample, std::span<const StopMarker> markers,
                        const TimeZone& zone) {
    sample.km_text = profile_km_text(sample.distance_km);
    const std::string label =
        sample.time_seconds ? local_clock_label(*sample.time_seconds, zone) : std::string();
    if (sample.height_m) {
        const std::string height = grouped_whole(*sample.height_m);
        sample.height_text =
            label.empty() ? fmt::format("{} m", height) : fmt::format("{} m · {}", height, label);
    } else {
        sample.height_text = label;
    }
    if (sample.time_seconds) {
        const double time = *sample.time_seconds;
        const auto stop = std::find_if(markers.begin(), markers.end(), [&](const StopMarker& m) {
            return m.start_seconds <= time && time <= m.end_seconds;
        });
        if (stop != markers.end()) {
            sample.speed_text = fmt::format(
                "stopped {} · {}–{}", stop_length_text(stop->end_seconds - stop->start_seconds),
                local_clock_label(stop->start_seconds, zone),
                local_clock_label(stop->end_seconds, zone));
            return;
        }
    }
    if (sample.speed_kmh) {
        const std::string speed = one_decimal(*sample.speed_kmh);
        sample.speed_text = label.empty() ? fmt::format("{} km/h", speed)
                                          : fmt::format("{} km/h · {}", speed, label);
    } else {
        sample.speed_text = label;
    }
}

}  // namespace

TrackProfile compute_track_profile(std::string name, std::span<const RecordedPoint> points,
                                   const TimeZone& zone) {
    std::vector<double> distances;
    const TrackStats stats = detail::compute_track_stats(name, points, &distances);
    TrackProfile profile;
    profile.name = std::move(name);
    profile.ascent_m = stats.ascent_m;
    profile.descent_m = stats.descent_m;
    profile.duration_seconds = stats.duration_seconds;
    profile.average_kmh = average_speed_kmh(stats);
    profile.moving_kmh = average_moving_speed_kmh(stats);
    if (stats.duration_seconds && stats.moving_seconds)
        profile.stopped_seconds = std::max(*stats.duration_seconds - *stats.moving_seconds, 0.0);
    profile.length_km = stats.length_km;
    profile.point_count = stats.point_count;
    profile.has_heights = stats.ascent_m.has_value();
    profile.has_times = stats.duration_seconds.has_value();

    if (profile.has_times) profile.stop_markers = find_stop_markers(points, distances);

    const std::size_t count = profile_sample_count(points.size(), profile.length_km);
    profile.profile_samples.resize(count);
    SegmentWalk walk;
    for (std::size_t k = 0; k < count; ++k) {
        ProfileSample& sample = profile.profile_samples[k];
        const double u = count == 1 ? 0.0
                                    : static_cast<double>(k) * profile.length_km /
                                          static_cast<double>(count - 1);
        walk.advance_to(distances, u);
        const RecordedPoint& a = points[walk.segment];
        const RecordedPoint& b = points[std::min(walk.segment + 1, points.size() - 1)];
        if (profile.has_heights) sample.height_m = between(a.ele, b.ele, walk.fraction);
        sample.time_seconds = between(seconds_of(a), seconds_of(b), walk.fraction);
        sample.lat_deg = between(a.lat, b.lat, walk.fraction);
        sample.lon_deg = between(a.lon, b.lon, walk.fraction);
        sample.distance_km = u;
    }

    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t lo = k >= 2 ? k - 2 : 0;
        const std::size_t hi = std::min(k + 2, count - 1);
        const auto& low = profile.profile_samples[lo];
        const auto& high = profile.profile_samples[hi];
        if (!low.time_seconds || !high.time_seconds) continue;
        const double hours = (*high.time_seconds - *low.time_seconds) / 3600.0;
        if (hours > 0)
            profile.profile_samples[k].speed_kmh = (high.distance_km - low.distance_km) / hours;
    }
    for (ProfileSample& sample : profile.profile_samples) {
        write_sample_texts(sample, profile.stop_markers, zone);
        if (sample.speed_kmh && (!profile.fastest_kmh || *sample.speed_kmh > *profile.fastest_kmh))
            profile.fastest_kmh = sample.speed_kmh;
    }

    if (profile.has_heights) {
        for (const RecordedPoint& point : points) {
            if (!point.ele) continue;
            profile.highest_m = std::max(profile.highest_m.value_or(*point.ele), *point.ele);
            profile.lowest_m = std::min(profile.lowest_m.value_or(*point.ele), *point.ele);
        }
    }
    return profile;
}

std::expected<std::vector<TrackProfile>, GpxError> read_tracks_for_profile(
    std::span<const std::uint8_t> bytes) {
    auto tracks = read_gpx_tracks(bytes);
    if (!tracks) return std::unexpected(std::move(tracks.error()));
    std::vector<TrackProfile> profiles;
    profiles.reserve(tracks->size());
    const TimeZone zone = TimeZone::local();
    for (RecordedTrack& track : *tracks)
        profiles.push_back(compute_track_profile(std::move(track.name), track.points, zone));
    return profiles;
}

TrackProfile profile_planned_line_without_heights(std::string name,
                                                  std::span<const Position> line) {
    TrackProfile profile;
    profile.name = std::move(name);
    profile.length_km = line_length_km(line);
    profile.point_count = line.size();
    profile.is_planned_line = true;
    profile.no_height_map = true;
    return profile;
}

// ---- heights of a planned line from contour lines ----

namespace {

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
            const double measure = dlat * dlat + dlon * dlon;
            if (!end || measure < end->measure) end = EndHeight{contour.height, measure};
        }
    }
}

// Latitude and longitude bounds, both ends included.
struct Bounds {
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
    bool meets(const Bounds& other) const {
        return south <= other.north && other.south <= north && west <= other.east &&
               other.west <= east;
    }
};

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
                if (!(std::fabs(den) >= 1e-18)) continue;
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

double half_contour_interval(std::vector<double> steps) {
    if (steps.empty()) return 100;
    std::sort(steps.begin(), steps.end());
    return std::max(steps[steps.size() / 2], 10.0) / 2;
}

// A contour crossed twice with nothing else between, far enough apart, encloses a top (when
// everything around is lower) or a floor (when everything around is higher).
std::vector<HeightAnchor> with_tops_and_floors(const std::vector<HeightAnchor>& anchors,
                                               double half_interval) {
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
        if (!previous && !next) continue;
        const bool higher = (!previous || h > *previous) && (!next || h > *next);
        const bool lower = (!previous || h < *previous) && (!next || h < *next);
        const double middle = (anchors[k].distance_km + anchors[k + 1].distance_km) / 2;
        if (higher) out.push_back({middle, h + half_interval});
        if (lower) out.push_back({middle, h - half_interval});
    }
    return out;
}

}  // namespace

TrackProfile profile_line_from_contours(std::string name, std::span<const Position> line,
                                        const ContourQuery& contours) {
    const std::size_t n = line.size();
    const std::vector<double> distances = cumulative_distances_km(line);
    const double length = n == 0 ? 0 : distances.back();

    std::vector<HeightAnchor> crossings;
    std::vector<double> steps;
    std::optional<EndHeight> first_end, last_end;
    for (std::size_t a = 0; a + 1 < n;) {
        std::size_t b = a + 1;
        while (b < n - 1 && !(distances[b] - distances[a] >= PIECE_LENGTH_KM))
            ++b;
        Bounds piece;
        for (std::size_t i = a; i <= b; ++i)
            piece.add(line[i].lat, line[i].lon);
        // Each piece's contours go before the next piece is asked for, so memory stays small.
        const std::vector<ContourLine> found =
            contours(piece.south - BOX_MARGIN_DEG, piece.west - BOX_MARGIN_DEG,
                     piece.north + BOX_MARGIN_DEG, piece.east + BOX_MARGIN_DEG);
        add_contour_steps(steps, found);
        add_crossings(crossings, line, distances, a, b, found);
        if (a == 0) take_nearest_vertex(first_end, line.front(), found);
        if (b == n - 1) take_nearest_vertex(last_end, line.back(), found);
        a = b;
    }

    std::stable_sort(
        crossings.begin(), crossings.end(),
        [](const HeightAnchor& x, const HeightAnchor& y) { return x.distance_km < y.distance_km; });
    std::vector<HeightAnchor> anchors;
    for (const HeightAnchor& crossing : crossings) {
        if (!anchors.empty() && anchors.back().height_m == crossing.height_m &&
            crossing.distance_km - anchors.back().distance_km < CROSSING_MERGE_KM) {
            continue;
        }
        anchors.push_back(crossing);
    }
    if (first_end && first_end->measure < END_SNAP_SQ_DEG &&
        (anchors.empty() || anchors.front().distance_km > 0)) {
        anchors.insert(anchors.begin(), {0, first_end->height});
    }
    if (last_end && last_end->measure < END_SNAP_SQ_DEG &&
        (anchors.empty() || length > anchors.back().distance_km)) {
        anchors.push_back({length, last_end->height});
    }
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
        if (anchors.size() < 2) continue;
        while (s + 2 < anchors.size() && u > anchors[s + 1].distance_km)
            ++s;
        const HeightAnchor& from = anchors[s];
        const HeightAnchor& to = anchors[s + 1];
        double height = 0;
        if (u <= from.distance_km)
            height = from.height_m;
        else if (u >= to.distance_km)
            height = to.height_m;
        else
            height = between(from.height_m, to.height_m,
                             (u - from.distance_km) / (to.distance_km - from.distance_km));
        sample.height_m = height;
        sample.height_text = fmt::format("about {} m", grouped_whole(std::round(height / 10) * 10));
        heights.push_back(height);
    }
    if (anchors.size() >= 2) {
        profile.has_heights = true;
        if (!heights.empty()) {
            profile.highest_m = *std::max_element(heights.begin(), heights.end());
            profile.lowest_m = *std::min_element(heights.begin(), heights.end());
        }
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

// ---- the graph band ----

double nice_axis_step(double g) {
    if (!(g > 0) || !std::isfinite(g)) return 1;
    const double p = std::pow(10.0, std::floor(std::log10(g)));
    if (g <= p) return p;
    if (g <= 2 * p) return 2 * p;
    if (g <= 5 * p) return 5 * p;
    return 10 * p;
}

std::vector<PanelKeyEntry> profile_track_legend(std::span<const TrackProfile> profiles,
                                                std::span<const std::string> names,
                                                bool speed_mode) {
    std::vector<PanelKeyEntry> legend;
    const std::size_t count = std::min(profiles.size(), names.size());
    legend.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TrackProfile& profile = profiles[i];
        const std::string km = one_decimal(profile.length_km);
        std::string text;
        if (speed_mode && profile.moving_kmh)
            text = fmt::format("{} km · {} km/h moving", km, one_decimal(*profile.moving_kmh));
        else if (!speed_mode && profile.ascent_m)
            text = fmt::format("{} km · up {} m", km, grouped_whole(*profile.ascent_m));
        else
            text = fmt::format("{} km", km);
        legend.push_back({names[i], std::move(text)});
    }
    return legend;
}

namespace {

bool is_drawable(const TrackProfile& profile, bool speed_mode) {
    return speed_mode ? profile.has_times : profile.has_heights;
}

// Why nothing is drawn, or none when something is.
std::optional<PanelEmpty> empty_message(std::span<const TrackProfile> profiles, bool speed_mode) {
    if (profiles.empty()) {
        return PanelEmpty{
            speed_mode ? "CHOOSE A TRACK TO SEE ITS SPEED" : "CHOOSE A TRACK TO SEE ITS HEIGHTS",
            "Click a row in the list, or a track on the map. Choose several to lay "
            "them over each other.",
            std::nullopt};
    }
    const auto any = [&](auto test) { return std::any_of(profiles.begin(), profiles.end(), test); };
    const auto all = [&](auto test) { return std::all_of(profiles.begin(), profiles.end(), test); };
    if (any([&](const TrackProfile& p) { return is_drawable(p, speed_mode); })) return std::nullopt;

    if (all([](const TrackProfile& p) { return p.is_planned_line; }) &&
        !any([](const TrackProfile& p) { return p.has_times || p.has_heights; })) {
        if (any([](const TrackProfile& p) { return !p.no_height_map; })) {
            return PanelEmpty{"THE MAP HAS NO HEIGHTS HERE",
                              "A planned route's heights come from the map's contour lines, and "
                              "the map has none with heights along this route.",
                              std::nullopt};
        }
        return PanelEmpty{"NO MAP FOR THE HEIGHTS",
                          "A route's heights come from the contour lines of the Garmin map you "
                          "plan on. Choose one on the PLAN tab and they show here, roughly.",
                          std::nullopt};
    }
    const bool one = profiles.size() == 1;
    if (speed_mode) {
        return PanelEmpty{
            one ? "THIS TRACK HAS NO TIMES" : "THESE TRACKS HAVE NO TIMES",
            "The file has no times in it, so there is no speed to draw. A planned route or track "
            "has none; a recorded one has.",
            any([](const TrackProfile& p) { return p.has_heights; })
                ? std::optional<std::string>("SHOW HEIGHTS")
                : std::nullopt};
    }
    return PanelEmpty{
        one ? "THIS TRACK HAS NO HEIGHTS" : "THESE TRACKS HAVE NO HEIGHTS",
        one ? "The GPS did not write heights into this file, so there is no height line to draw. "
              "Its speed can still be shown."
            : "The GPS did not write heights into these files, so there are no height lines to "
              "draw. Their speed can still be shown.",
        any([](const TrackProfile& p) { return p.has_times; })
            ? std::optional<std::string>("SHOW SPEED")
            : std::nullopt};
}

std::string hours_and_minutes(double seconds) {
    const std::int64_t minutes = round_to_whole(seconds / 60.0);
    return fmt::format("{}:{:02}", minutes / 60, minutes % 60);
}

std::vector<FigureCell> figure_cells(const std::vector<const TrackProfile*>& drawn,
                                     bool speed_mode) {
    if (speed_mode) {
        double length = 0, duration = 0, stopped = 0, fastest = 0;
        for (const TrackProfile* p : drawn) {
            length += p->length_km;
            duration += p->duration_seconds.value_or(0);
            stopped += p->stopped_seconds.value_or(0);
            if (p->fastest_kmh) fastest = std::max(fastest, *p->fastest_kmh);
        }
        const auto speed = [&](double seconds) {
            return seconds > 0 ? one_decimal(length / (seconds / 3600.0)) : std::string("—");
        };
        return {{"AVERAGE", speed(duration), "KM/H"},
                {"MOVING", speed(duration - stopped), "KM/H"},
                {"FASTEST", one_decimal(fastest), "KM/H"},
                {"STOPPED", hours_and_minutes(stopped), "HOURS"}};
    }
    double ascent = 0, descent = 0;
    std::optional<double> highest, lowest;
    for (const TrackProfile* p : drawn) {
        ascent += p->ascent_m.value_or(0);
        descent += p->descent_m.value_or(0);
        if (p->highest_m) highest = std::max(highest.value_or(*p->highest_m), *p->highest_m);
        if (p->lowest_m) lowest = std::min(lowest.value_or(*p->lowest_m), *p->lowest_m);
    }
    return {{"ASCENT", grouped_whole(ascent), "M"},
            {"DESCENT", grouped_whole(descent), "M"},
            {"HIGHEST", grouped_whole(highest.value_or(0)), "M"},
            {"LOWEST", grouped_whole(lowest.value_or(0)), "M"}};
}

void lay_out_axes(ProfilePanel& panel, const std::vector<const TrackProfile*>& drawn,
                  bool speed_mode) {
    double x_max = 0.01;
    std::optional<double> hi, lo;
    for (const TrackProfile* p : drawn) {
        x_max = std::max(x_max, p->length_km);
        for (const ProfileSample& sample : p->profile_samples) {
            const std::optional<double> value = speed_mode ? sample.speed_kmh : sample.height_m;
            // A value that is not a number has no place on an axis.
            if (!value || std::isnan(*value)) continue;
            hi = std::max(hi.value_or(*value), *value);
            lo = std::min(lo.value_or(*value), *value);
        }
    }
    const double high = hi.value_or(1);
    const double low = hi ? *lo : 0;
    double lower = 0;
    double upper = 0;
    if (speed_mode) {
        const double top = std::max(high, 1.0) * 1.08;
        const double first_step = nice_axis_step(top / 5);
        upper = std::ceil(top / first_step) * first_step;
    } else {
        const double pad = std::max((high - low) * 0.12, 10.0);
        lower = low - pad;
        upper = high + pad;
    }
    const double t = nice_axis_step((upper - lower) * 0.25);
    panel.xMax = x_max;
    panel.yMin = speed_mode ? 0 : std::floor(lower / t) * t;
    panel.yMax = std::ceil(upper / t) * t;
    if (speed_mode) panel.yTicks.push_back({"0", 0});
    // Counted in steps, not summed, so that a huge range still ends; a range too wide for its
    // step to move it gets no ticks.
    for (double i = 1;; ++i) {
        const double v = panel.yMin + i * t;
        if (!(v < panel.yMax - 0.01 * t) || i > 1000) break;
        panel.yTicks.push_back({speed_mode && t < 1 ? one_decimal(v) : grouped_whole(v), v});
    }
    const double k = nice_axis_step(x_max / 7);
    for (double i = 0;; ++i) {
        const double v = i * k;
        if (!(v < x_max - 0.35 * k) || i > 1000) break;
        panel.xTicks.push_back({k >= 1 ? grouped_whole(v) : one_decimal(v), v});
    }
    panel.xTicks.push_back({fmt::format("{} KM", one_decimal(x_max)), x_max});
}

}  // namespace

ProfilePanel build_profile_panel(std::span<const TrackProfile> profiles,
                                 std::span<const std::string> display_names, bool speed_mode) {
    ProfilePanel panel;
    if (profiles.empty()) {
        panel.title = "GRAPH";
    } else if (profiles.size() == 1) {
        panel.title = unicode_upper_case(display_names.empty() ? profiles.front().name
                                                               : display_names.front());
    } else {
        panel.title = fmt::format("{} TRACKS", profiles.size());
    }
    panel.empty = empty_message(profiles, speed_mode);
    if (panel.empty) return panel;

    if (std::all_of(profiles.begin(), profiles.end(),
                    [](const TrackProfile& p) { return p.is_planned_line; })) {
        panel.note = "FROM THE MAP'S CONTOURS · ROUGH";
    }
    std::vector<const TrackProfile*> drawn;
    for (const TrackProfile& profile : profiles)
        if (is_drawable(profile, speed_mode)) drawn.push_back(&profile);
    panel.figures = figure_cells(drawn, speed_mode);
    if (profiles.size() >= 2) panel.key = profile_track_legend(profiles, display_names, speed_mode);
    lay_out_axes(panel, drawn, speed_mode);
    return panel;
}

}  // namespace tarnwick::core
