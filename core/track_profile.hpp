// The height and speed profile of a track: its figures, up to 400 evenly spaced samples with their
// hover texts, and the stops worth marking; and the graph band's record built from profiles.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "core/track_texts.hpp"
#include "roads/map.hpp"

namespace tarnwick::core {

inline constexpr double SAMPLE_STEP_KM = 0.01;
inline constexpr std::size_t MAX_SAMPLES = 400;
inline constexpr double STOP_MARKER_MIN_SECONDS = 120.0;

struct ProfileSample {
    std::optional<double> height_m;
    std::optional<double> speed_kmh;
    // Seconds since 1970 UTC.
    std::optional<double> time_seconds;
    std::string km_text;
    std::string height_text;
    std::string speed_text;
    double distance_km = 0;
    double lat_deg = 0;
    double lon_deg = 0;
    bool operator==(const ProfileSample&) const = default;
};

struct StopMarker {
    double distance_km = 0;
    double start_seconds = 0;
    double end_seconds = 0;
    bool operator==(const StopMarker&) const = default;
};

struct TrackProfile {
    std::optional<double> ascent_m;
    std::optional<double> descent_m;
    std::optional<double> highest_m;
    std::optional<double> lowest_m;
    std::optional<double> average_kmh;
    std::optional<double> moving_kmh;
    std::optional<double> fastest_kmh;
    std::optional<double> duration_seconds;
    std::optional<double> stopped_seconds;
    std::string name;
    std::vector<ProfileSample> profile_samples;
    std::vector<StopMarker> stop_markers;
    double length_km = 0;
    std::uint64_t point_count = 0;
    bool has_heights = false;
    bool has_times = false;
    bool is_planned_line = false;
    bool no_height_map = false;
    bool operator==(const TrackProfile&) const = default;
};

TrackProfile compute_track_profile(std::string name, std::span<const RecordedPoint> points,
                                   const TimeZone& zone);

// One profile a track of the file, in file order, in the computer's zone.
std::expected<std::vector<TrackProfile>, GpxError> read_tracks_for_profile(
    std::span<const std::uint8_t> bytes);

TrackProfile profile_planned_line_without_heights(std::string name, std::span<const Position> line);

// "%H:%M" of the instant rounded to whole milliseconds; empty outside the calendar.
std::string local_clock_label(double seconds, const TimeZone& zone);

// ---- heights of a planned line from contour lines ----

inline constexpr double PIECE_LENGTH_KM = 8.0;
inline constexpr double BOX_MARGIN_DEG = 0.01;
inline constexpr double CROSSING_MERGE_KM = 0.005;
inline constexpr double END_SNAP_SQ_DEG = 0.0004;
inline constexpr double EXTREME_GAP_KM = 1.5;

// A contour line as the planner's map gives it: its height in metres and its points as
// (latitude, longitude) in degrees.
using ContourLine = roads::MapLine;

// The contour lines meeting a box given as south, west, north, east in degrees.
using ContourQuery = std::function<std::vector<ContourLine>(double, double, double, double)>;

// A distance along the line and the height there.
struct HeightAnchor {
    double distance_km = 0;
    double height_m = 0;
    bool operator==(const HeightAnchor&) const = default;
};

// The profile of a planned line whose rough heights come from where it crosses contour lines,
// with hill tops and valley floors half a contour interval beyond a contour crossed twice. The
// query is asked once for each piece of about 8 km of the line.
TrackProfile profile_line_from_contours(std::string name, std::span<const Position> line,
                                        const ContourQuery& contours);

// The same over the contour lines of the planner's map opened for drawing.
TrackProfile profile_planned_line_from_contours(const roads::DrawingMap& map, std::string name,
                                                std::span<const Position> line);

// ---- shared with the profile of a planned line ----

// floor(length / 0.01) + 1 within 2 … 400 for a line of 2 points or more and some length; 1 for a
// single point or a line of no length; 0 for none.
std::size_t profile_sample_count(std::size_t point_count, double length_km);

// Where a sample at distance u falls on a line: the segment (first point index) and the fraction
// along it. The index only moves forward, so walk the samples in order.
struct SegmentWalk {
    std::size_t segment = 0;
    double fraction = 0;
    void advance_to(std::span<const double> distances, double u);
};

// "KM {}" of the distance with one decimal.
std::string profile_km_text(double distance_km);

// ---- the graph band ----

struct FigureCell {
    std::string label;
    std::string value;
    std::string unit;
    bool operator==(const FigureCell&) const = default;
};

struct AxisTick {
    std::string label;
    double value = 0;
    bool operator==(const AxisTick&) const = default;
};

struct PanelKeyEntry {
    std::string name;
    std::string text;
    bool operator==(const PanelKeyEntry&) const = default;
};

struct PanelEmpty {
    std::string title;
    std::string text;
    std::optional<std::string> action;
    bool operator==(const PanelEmpty&) const = default;
};

struct ProfilePanel {
    std::string title;
    std::vector<FigureCell> figures;
    std::vector<PanelKeyEntry> key;
    std::vector<AxisTick> xTicks;
    std::vector<AxisTick> yTicks;
    std::optional<PanelEmpty> empty;
    std::optional<std::string> note;
    double xMax = 1;
    double yMin = 0;
    double yMax = 1;
    bool operator==(const ProfilePanel&) const = default;
};

ProfilePanel build_profile_panel(std::span<const TrackProfile> profiles,
                                 std::span<const std::string> display_names, bool speed_mode);

// The step of 1, 2 or 5 times a power of ten at or above g; 1 for a g that is not a positive
// finite number.
double nice_axis_step(double g);

// One entry a track, as many as the shorter list holds: the name, and "{} km · {} km/h moving"
// (speeds) or "{} km · up {} m" (heights), or "{} km" when the profile lacks that figure.
std::vector<PanelKeyEntry> profile_track_legend(std::span<const TrackProfile> profiles,
                                                std::span<const std::string> names,
                                                bool speed_mode);

}  // namespace tarnwick::core
