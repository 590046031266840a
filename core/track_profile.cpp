/*
 * Turns a recorded track into evenly spaced samples with finished hover texts, summary figures and
 * a list of the longer stops. compute_track_profile first gets the running distances, which hold
 * one entry a point and place both stops and samples. Position, height and time are then
 * interpolated at each sample, speeds are derived from neighbouring samples, and the texts come
 * last because they need the speeds and the stops. Times travel as seconds since 1970 and become
 * clock text only when a label is written.
 */
#include "core/track_profile.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/track_profile_detail.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::core {

using detail::between;

// A time that cannot be rounded or formatted gives an empty string, and the hover texts test for
// that to leave the clock part out.
std::string local_clock_label(double seconds, const TimeZone& zone) {
    const auto ms = rounded_milliseconds(seconds);
    if (!ms) return {};
    return format_local_time(*ms, "%H:%M", zone).value_or(std::string());
}

// A line of 1.234 km gets floor(123.4) + 1 = 124 samples, and one of 5 km would get 501 and is
// held at 400. A line of 5 m comes to 1 and is raised to 2, so both ends are sampled and the
// callers can divide by count - 1.
std::size_t profile_sample_count(std::size_t point_count, double length_km) {
    if (point_count >= 2 && length_km > 0) {
        const double steps = std::floor(length_km / SAMPLE_STEP_KM) + 1;
        // The cap comes before the cast, because converting a double too large for size_t is
        // undefined.
        if (!(steps < static_cast<double>(MAX_SAMPLES))) return MAX_SAMPLES;
        return std::max<std::size_t>(static_cast<std::size_t>(steps), 2);
    }
    return point_count > 0 ? 1 : 0;
}

// With distances 0, 1, 1, 3 and u = 2 the walk passes the segment of no length, stops at segment 2
// and gives the fraction (2 - 1) / 2 = 0.5. The segment never goes past the last one, so segment +
// 1 is a valid index whenever there are two points or more.
void SegmentWalk::advance_to(std::span<const double> distances, double u) {
    while (segment + 2 < distances.size() && u > distances[segment + 1])
        ++segment;
    fraction = 0;
    if (segment + 1 < distances.size()) {
        const double span = distances[segment + 1] - distances[segment];
        // A segment of no length keeps the fraction 0 instead of dividing by zero; the clamp
        // absorbs rounding at the end of the line.
        if (span > 0) fraction = std::clamp((u - distances[segment]) / span, 0.0, 1.0);
    }
}

std::string profile_km_text(double distance_km) {
    return fmt::format("KM {}", one_decimal(distance_km));
}

namespace {

std::optional<double> seconds_of(const RecordedPoint& point) {
    if (!point.time) return std::nullopt;
    return static_cast<double>(milliseconds_since_1970(*point.time)) / 1000.0;
}

// "1 h 05" from 60 minutes, else "7 min".
std::string stop_length_text(double seconds) {
    // Rounding comes before the split into hours, so 3590 s reads "1 h 00" and not "60 min".
    const std::int64_t minutes = round_to_whole(seconds / 60.0);
    if (minutes >= 60) return fmt::format("{} h {:02}", minutes / 60, minutes % 60);
    return fmt::format("{} min", minutes);
}

// Joins neighbouring pairs of points that do not count as moving into one stop, placed at the
// distance of its first point. Standing at 0 s, 60 s and 150 s and then riding on gives one marker
// of 150 s, which passes the minimum of 120 s. Needs one distance a point.
std::vector<StopMarker> find_stop_markers(std::span<const RecordedPoint> points,
                                          std::span<const double> distances) {
    std::vector<StopMarker> markers;
    bool in_stop = false;
    std::size_t first = 0;
    double start = 0;
    double end = 0;
    const auto close_stop = [&] {
        // start and end keep the values of an earlier stop, so they count only while in_stop is
        // set.
        if (in_stop && end - start >= STOP_MARKER_MIN_SECONDS)
            markers.push_back({distances[first], start, end});
        in_stop = false;
    };
    std::optional<std::int64_t> previous_ms;
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::optional<std::int64_t> ms;
        if (points[i].time) ms = milliseconds_since_1970(*points[i].time);
        const auto before = previous_ms;
        // Stored before the checks below, so a point without a time also clears the previous time,
        // and both pairs it belongs to are passed over.
        previous_ms = ms;
        if (i == 0 || !before || !ms) continue;
        const double dt = static_cast<double>(*ms - *before) / 1000.0;
        // A repeated or backward time neither extends nor ends a stop.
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
    // A stop that lasts to the final point has no moving pair after it to close it.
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
        // Inside a marked stop the stop's length and clock times take the place of the speed.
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
    // Reads the name before it is moved into the profile below, and fills the distances used by
    // the stops and the samples.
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
        // Spreads the samples from 0 to the full length: 2 km gives 201 samples, 2 / 200 = 0.01 km
        // apart. A single sample sits at 0, since count - 1 would be a division by zero.
        const double u = count == 1 ? 0.0
                                    : static_cast<double>(k) * profile.length_km /
                                          static_cast<double>(count - 1);
        walk.advance_to(distances, u);
        const RecordedPoint& a = points[walk.segment];
        // On a track of one point both ends are that same point.
        const RecordedPoint& b = points[std::min(walk.segment + 1, points.size() - 1)];
        // When just one end has a height, that height is used as it stands; the time below works
        // the same way.
        if (profile.has_heights) sample.height_m = between(a.ele, b.ele, walk.fraction);
        sample.time_seconds = between(seconds_of(a), seconds_of(b), walk.fraction);
        sample.lat_deg = between(a.lat, b.lat, walk.fraction);
        sample.lon_deg = between(a.lon, b.lon, walk.fraction);
        sample.distance_km = u;
    }

    // Needs a pass of its own, as each speed looks up to two samples ahead for a time. The window
    // is cut short at the ends of the track. A window of 0.04 km ridden in 7.2 s, or 0.002 h,
    // gives 20 km/h.
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t lo = k >= 2 ? k - 2 : 0;
        const std::size_t hi = std::min(k + 2, count - 1);
        const auto& low = profile.profile_samples[lo];
        const auto& high = profile.profile_samples[hi];
        if (!low.time_seconds || !high.time_seconds) continue;
        const double hours = (*high.time_seconds - *low.time_seconds) / 3600.0;
        // Equal or backward times leave the speed unset; a lone sample ends up here too, being
        // both ends of its own window.
        if (hours > 0)
            profile.profile_samples[k].speed_kmh = (high.distance_km - low.distance_km) / hours;
    }
    for (ProfileSample& sample : profile.profile_samples) {
        write_sample_texts(sample, profile.stop_markers, zone);
        if (sample.speed_kmh && (!profile.fastest_kmh || *sample.speed_kmh > *profile.fastest_kmh))
            profile.fastest_kmh = sample.speed_kmh;
    }

    if (profile.has_heights) {
        // Takes the extremes from the recorded points and not the samples, so that a summit
        // between two samples still counts.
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
    // Looked up once, so that all tracks of the file are labelled in the same zone.
    const TimeZone zone = TimeZone::local();
    for (RecordedTrack& track : *tracks)
        profiles.push_back(compute_track_profile(std::move(track.name), track.points, zone));
    return profiles;
}

// Leaves the samples empty. no_height_map lets the panel ask for a map instead of saying that the
// map has no heights here.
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

}  // namespace tarnwick::core
