// The profile panel: the graph band, its legend, figures and axes.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/track_profile.hpp"

namespace tarnwick::core {

// Takes the power of ten at or below g, then the first of 1, 2, 5 or 10 times it that reaches g.
// For 23 the power is 10, and 20 is too small, so the step is 50; for 0.7 the power is 0.1 and the
// step is 1.
double nice_axis_step(double g) {
    // The negated test also catches a value that is not a number, so the axes do not get a step of
    // zero.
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
        // A missing figure is not replaced by the one of the other mode; the text falls back to
        // the length.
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

// Decides both whether the empty message is shown and which profiles are drawn, so whenever the
// message is absent at least one profile is there to draw.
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

    // Planned lines get their own message only when they have nothing to draw in either mode.
    // Those with heights go on to the general text in speed mode, which then offers the heights.
    if (all([](const TrackProfile& p) { return p.is_planned_line; }) &&
        !any([](const TrackProfile& p) { return p.has_times || p.has_heights; })) {
        // One line that was tried against a map is enough for this message; the next one is for
        // when none of them was.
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
    // The button to switch mode is offered only when some chosen profile has data for the other
    // mode.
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
    // Rounded before the split, so the minutes never read 60: 3599 s gives "1:00".
    const std::int64_t minutes = round_to_whole(seconds / 60.0);
    return fmt::format("{}:{:02}", minutes / 60, minutes % 60);
}

// Adds the drawn tracks up as one ride. The speeds divide total length by total time rather than
// averaging each track's own figure: 10 km in half an hour and 10 km in an hour give 20 / 1.5 =
// 13.3 km/h, not 15.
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
            // With no time left, as when the whole duration was spent stopped, a dash is shown
            // instead of dividing by zero.
            return seconds > 0 ? one_decimal(length / (seconds / 3600.0)) : std::string("—");
        };
        return {{"AVERAGE", speed(duration), "KM/H"},
                {"MOVING", speed(duration - stopped), "KM/H"},
                {"FASTEST", one_decimal(fastest), "KM/H"},
                {"STOPPED", hours_and_minutes(stopped), "HOURS"}};
    }
    double ascent = 0, descent = 0;
    // Left unset until a first height arrives; starting from 0 would make the lowest point of a
    // mountain track 0.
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
    // Keeps the axis wider than nothing when all the tracks have no length.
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
    // hi and lo are set together, so testing one is enough.
    const double low = hi ? *lo : 0;
    double lower = 0;
    double upper = 0;
    if (speed_mode) {
        // Leaves 8 percent above the fastest sample and treats anything slower than 1 km/h as 1. A
        // top speed of 40 gives 43.2, a first step of 10 and an upper end of 50; the final step is
        // then 20 and the axis runs from 0 to 60.
        const double top = std::max(high, 1.0) * 1.08;
        const double first_step = nice_axis_step(top / 5);
        upper = std::ceil(top / first_step) * first_step;
    } else {
        // Heights from 300 to 500 m are padded by 24 m to 276 and 524, which gives a step of 100,
        // an axis from 200 to 600 and ticks at 300, 400 and 500. A level track still gets 10 m on
        // each side, so the range is never zero.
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
        // Stops short of the top edge; the hundredth of a step keeps rounding from letting a tick
        // slip in there.
        if (!(v < panel.yMax - 0.01 * t) || i > 1000) break;
        // Height steps are at least 5, as the padded range is 20 m or more, so only speeds can
        // need a decimal.
        panel.yTicks.push_back({speed_mode && t < 1 ? one_decimal(v) : grouped_whole(v), v});
    }
    const double k = nice_axis_step(x_max / 7);
    for (double i = 0;; ++i) {
        const double v = i * k;
        // Ticks closer than 0.35 of a step to the end give way to the end label. For 42 km the
        // step is 10, and 40 is left out because it lies beyond 42 - 3.5 = 38.5.
        if (!(v < x_max - 0.35 * k) || i > 1000) break;
        panel.xTicks.push_back({k >= 1 ? grouped_whole(v) : one_decimal(v), v});
    }
    panel.xTicks.push_back({fmt::format("{} KM", one_decimal(x_max)), x_max});
}

}  // namespace

// Sets the title first, as it is shown with or without a graph, and then either the message or the
// figures, legend and axes.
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
    // The axes keep their default range from 0 to 1 and the figures stay empty.
    if (panel.empty) return panel;

    // The note covers the whole graph, so one recorded track among the planned lines is enough to
    // leave it out.
    if (std::all_of(profiles.begin(), profiles.end(),
                    [](const TrackProfile& p) { return p.is_planned_line; })) {
        panel.note = "FROM THE MAP'S CONTOURS · ROUGH";
    }
    // Points into the caller's profiles, which is fine because the list does not outlive this
    // call.
    std::vector<const TrackProfile*> drawn;
    for (const TrackProfile& profile : profiles)
        if (is_drawable(profile, speed_mode)) drawn.push_back(&profile);
    panel.figures = figure_cells(drawn, speed_mode);
    // Built from all the profiles and not just the drawn ones, because names are matched to
    // profiles by position.
    if (profiles.size() >= 2) panel.key = profile_track_legend(profiles, display_names, speed_mode);
    lay_out_axes(panel, drawn, speed_mode);
    return panel;
}

}  // namespace tarnwick::core
