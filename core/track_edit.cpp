/*
 * Reads the first track of a GPX file, describes a join, trim or split of it in words and figures,
 * and writes the resulting files. A file is parsed once into a tree, from which come a list of
 * points with distances and times for the panels, and the source text of the pieces for writing.
 * Both count the readable points in the same order, so an index chosen in a panel cuts at the same
 * point in the file. New files reuse the original text of the points instead of formatting them
 * again.
 */
#include "core/track_edit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "core/distances.hpp"
#include "core/gpx_editor.hpp"
#include "core/gpx_export.hpp"
#include "core/text.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::core {

// ---- reading a track for a change ----

namespace {

// A decoded file, its tree and its first track. The tree points into the text, which therefore
// lives on the heap where moves do not reach it.
struct OpenedTrack {
    // Declared before `tree`, so it is destroyed after it. A string moved directly could carry
    // short text inside itself and change its address, leaving the tree pointing at the old place.
    std::unique_ptr<std::string> text;
    XmlTree tree;
    XmlNode trk;
};

std::expected<OpenedTrack, GpxError> open_first_track(std::span<const std::uint8_t> bytes) {
    auto decoded = decode_file_text(bytes);
    if (!decoded) return std::unexpected(GpxError::Xml{std::move(decoded.error())});
    auto text = std::make_unique<std::string>(std::move(decoded->text));
    // Parses the string on the heap, not the decoded one it was moved from, since the tree keeps
    // pointing into this text.
    auto tree = parse_xml_text(std::string_view(*text));
    if (!tree) return std::unexpected(GpxError::Xml{std::move(tree.error())});
    const XmlNode root = tree->root();
    // Compares the local name, so a root written with a namespace prefix is accepted too.
    if (root.local_name() != "gpx") return std::unexpected(GpxError::NotGpx{});
    const auto trk = find_child_element(root, "trk");
    // A GPX file without a track gives the same error as a file that is not GPX.
    if (!trk) return std::unexpected(GpxError::NotGpx{});
    return OpenedTrack{std::move(text), std::move(*tree), *trk};
}

bool is_readable_trkpt(XmlNode node) {
    // The same call decides in change_track_of which points count. Both must keep agreeing, or
    // indexes into ChangeTrack::points would no longer match the points in TrackSource::segments.
    return trkpt_lat_lon(node).has_value();
}

TrackSource track_source_of(std::string_view text, const XmlTree& tree, XmlNode trk) {
    const XmlNode root = tree.root();
    TrackSource source;
    source.prologue = detail::gpx_text_prologue(tree);
    // The root has a trk child, so its start tag cannot be self-closing and is taken as it stands.
    source.root_open = root_start_tag(text, root, false);
    source.root_close = fmt::format("</{}>", tag_name_at(text, root.range().begin));
    // Tag names are taken from the source text, so a namespace prefix used there is kept in the
    // new file.
    source.trk_tag = std::string(tag_name_at(text, trk.range().begin));
    source.trk_extras = child_source_texts(text, trk, keep_trk_child_on_track_edit);
    // Used when the track has no trkseg at all; otherwise the first one's own spelling replaces
    // it.
    source.trkseg_tag = "trkseg";
    if (const auto first = find_child_element(trk, "trkseg"))
        source.trkseg_tag = std::string(tag_name_at(text, first->range().begin));
    // Each trkseg gets its own list, even an empty one if it has no readable point;
    // write_track_gpx leaves empty lists out.
    for (const XmlNode segment : trk.children()) {
        if (is_element_named(segment, "trkseg"))
            source.segments.push_back(child_source_texts(text, segment, is_readable_trkpt));
    }
    return source;
}

}  // namespace

// With `open_self_closing`, a root that closes itself is turned into an opening tag by dropping
// the slash, so that content can follow it. The caller must then write the closing tag.
std::string root_start_tag(std::string_view source, XmlNode root, bool open_self_closing) {
    const std::size_t begin = root.range().begin;
    const auto close = detail::find_start_tag_end(source, begin);
    // If no end of the tag is found, everything from its start is returned.
    if (!close) return std::string(source.substr(begin));
    if (open_self_closing && *close > begin && source[*close - 1] == '/')
        return fmt::format("{}>", source.substr(begin, *close - 1 - begin));
    return std::string(source.substr(begin, *close + 1 - begin));
}

// Copies the source text of the child elements that pass `test`. Their attributes, nested elements
// and spacing reach the new file unchanged, where writing from parsed values could alter them.
std::vector<std::string> child_source_texts(std::string_view source, XmlNode element,
                                            const std::function<bool(XmlNode)>& test) {
    std::vector<std::string> texts;
    for (const XmlNode child : element.children()) {
        if (!child.is_element() || !test(child)) continue;
        const XmlRange range = child.range();
        texts.emplace_back(source.substr(range.begin, range.end - range.begin));
    }
    return texts;
}

namespace {

// The change track of an opened file; with `source`, also the time each point reads as and
// whether a time could not be read.
ChangeTrack change_track_of(const OpenedTrack& opened, ChangeSource* source) {
    ChangeTrack track;
    track.name = child_element_text(opened.trk, "name").value_or(std::string());
    // Kept outside the segment loop, so the straight line across a gap between two segments also
    // adds to the distance.
    std::optional<Position> previous;
    double distance = 0;
    for (const XmlNode segment : opened.trk.children()) {
        if (!is_element_named(segment, "trkseg")) continue;
        for (const XmlNode trkpt : segment.children()) {
            const auto position = trkpt_lat_lon(trkpt);
            // A point without a readable position is left out of the points, the times and the
            // distance alike. The next readable point is measured from the last one that counted.
            if (!position) continue;
            if (previous)
                distance +=
                    haversine_km(previous->lat, previous->lon, position->lat, position->lon);
            // Updated after the distance is added, so the first point has a distance of 0.
            previous = position;
            ChangePoint point;
            std::optional<UtcTime> time;
            if (const auto text = child_element_text(trkpt, "time")) {
                time = parse_gpx_time(*text);
                if (time) {
                    point.time_seconds = static_cast<double>(milliseconds_since_1970(*time)) / 1000;
                } else if (source) {
                    source->reads_alike_when_cut_out = false;
                }
            }
            // One entry is added per point, empty if it has no time, so `times` and `points` keep
            // the same length. cut_out_track_as_read checks this.
            if (source) source->times.push_back(time);
            point.lat_deg = position->lat;
            point.lon_deg = position->lon;
            point.distance_km = distance;
            track.points.push_back(point);
        }
    }
    // Equal to the last point's distance, or 0 for a track without points.
    track.length_km = distance;
    return track;
}

// Whether the trk and its trkseg elements leave the namespaces the root binds as they are, so
// their children mean the same under a new trk and trkseg that bind nothing.
bool binds_no_namespace_below_root(const XmlTree& tree, XmlNode trk) {
    // The comparison is with everything in scope at the root, so a binding on the trk or on one
    // trkseg is enough to fail. Bindings on the points do not matter, as they travel with the
    // copied text.
    const std::vector<XmlNamespace> root = tree.root().namespaces_in_scope();
    if (trk.namespaces_in_scope() != root) return false;
    return std::ranges::all_of(trk.children(), [&](XmlNode segment) {
        return !is_element_named(segment, "trkseg") || segment.namespaces_in_scope() == root;
    });
}

}  // namespace

std::expected<ChangeTrack, GpxError> read_tracks_for_change(std::span<const std::uint8_t> bytes) {
    auto opened = open_first_track(bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Without a source, nothing is recorded beyond the track itself, and an unreadable time simply
    // leaves the point without one.
    return change_track_of(*opened, nullptr);
}

std::expected<TrackSource, GpxError> read_track_source(std::span<const std::uint8_t> bytes) {
    auto opened = open_first_track(bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The pieces are copied into strings of their own, so the opened text may go when this
    // returns.
    return track_source_of(*opened->text, opened->tree, opened->trk);
}

std::expected<OpenedChangeTrack, GpxError> open_track_for_change(
    std::span<const std::uint8_t> bytes) {
    auto opened = open_first_track(bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    OpenedChangeTrack result;
    // Must be set before change_track_of runs: that call can only turn the flag off, and a later
    // assignment would lose its finding.
    result.source.reads_alike_when_cut_out =
        !opened->tree.doctype() && binds_no_namespace_below_root(opened->tree, opened->trk);
    result.track = change_track_of(*opened, &result.source);
    // Uses the tree already parsed, so the track and its pieces come from one reading of the file
    // and their indexes agree.
    result.source.pieces = track_source_of(*opened->text, opened->tree, opened->trk);
    return result;
}

// Builds the points a cut-out file would give from those already in memory, so the new file need
// not be read. `first` and `last` are both included. Nothing is returned if the result could
// differ from a real reading.
std::optional<GpxTrack> cut_out_track_as_read(const ChangeTrack& track, const ChangeSource& source,
                                              std::string_view name, std::size_t first,
                                              std::size_t last) {
    if (!source.reads_alike_when_cut_out || first > last || last >= track.points.size() ||
        source.times.size() != track.points.size())
        return std::nullopt;
    // The name is the one part of the new file the opening did not read: a file of it alone, in
    // the same prologue, reads it as the new file will (or fails as the new file would).
    const auto named =
        read_gpx_document(fmt::format("{}<gpx><trk><name>{}</name></trk></gpx>",
                                      source.pieces.prologue, escape_track_name(name)));
    if (!named || named->tracks.size() != 1) return std::nullopt;
    GpxTrack read;
    read.name = named->tracks.front().name;
    read.points.reserve(last - first + 1);
    for (std::size_t at = first; at <= last; ++at) {
        GpxTrackPoint point;
        point.lat = track.points[at].lat_deg;
        point.lon = track.points[at].lon_deg;
        // The time as it was read is used, not `time_seconds`, which is a floating-point figure
        // meant for calculation.
        point.time = source.times[at];
        read.points.push_back(std::move(point));
    }
    return read;
}

namespace {

// The first timed point in file order, not the earliest time; the two differ if the times run
// backwards. last_time does the same from the end.
std::optional<double> first_time(const ChangeTrack& track) {
    for (const ChangePoint& point : track.points)
        if (point.time_seconds) return point.time_seconds;
    return std::nullopt;
}

std::optional<double> last_time(const ChangeTrack& track) {
    for (auto point = track.points.rbegin(); point != track.points.rend(); ++point)
        if (point->time_seconds) return point->time_seconds;
    return std::nullopt;
}

}  // namespace

// Returns positions into `tracks`, not the tracks. Times of 30, none and 10 give the order 2, 0,
// 1.
std::vector<std::size_t> order_tracks_by_first_time(std::span<const ChangeTrack> tracks) {
    std::vector<std::optional<double>> keys;
    keys.reserve(tracks.size());
    for (const ChangeTrack& track : tracks)
        keys.push_back(first_time(track));
    std::vector<std::size_t> order(tracks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Tracks without a time go last. Two of them count as equal, and the stable sort leaves them
    // in the order given, as it does tracks with the same first time.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (!keys[a] || !keys[b]) return keys[a].has_value() && !keys[b].has_value();
        return *keys[a] < *keys[b];
    });
    return order;
}

// ---- the words of the change sheets ----

std::string duration_text(double seconds) {
    // Rounded to whole minutes before the hours are split off, so 3599 seconds give "1 h 00 min"
    // and not "60 min".
    const std::int64_t minutes = round_to_whole(seconds / 60);
    if (minutes >= 60) return fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
    return fmt::format("{} min", minutes);
}

std::string handle_label(const ChangePoint& point, const TimeZone& zone) {
    // A point without a clock label is described by its distance alone.
    if (const auto clock = point_clock_label(point.time_seconds, zone))
        return fmt::format("{} · km {}", *clock, one_decimal(point.distance_km));
    return fmt::format("km {}", one_decimal(point.distance_km));
}

namespace {

// The first and the last timed point of first … last.
struct TimedEnds {
    // Taken in file order, so `last` is smaller than `first` if the times run backwards.
    double first = 0;
    double last = 0;
};

std::optional<TimedEnds> timed_ends(std::span<const ChangePoint> points, std::size_t first,
                                    std::size_t last) {
    std::optional<TimedEnds> ends;
    // `last` is included, and the second condition keeps an index past the end from being read.
    for (std::size_t i = first; i <= last && i < points.size(); ++i) {
        const auto time = points[i].time_seconds;
        if (!time) continue;
        // The first timed point fills both ends, so a range with just one timed point has a
        // duration of 0, while a range with none has no duration.
        if (!ends) ends = TimedEnds{*time, *time};
        ends->last = *time;
    }
    return ends;
}

std::optional<double> range_duration(std::span<const ChangePoint> points, std::size_t first,
                                     std::size_t last) {
    const auto ends = timed_ends(points, first, last);
    if (!ends) return std::nullopt;
    return ends->last - ends->first;
}

// "1:05" of the whole minutes; times that run backwards give "-1:05".
std::string hours_minutes_figure(double seconds) {
    const std::int64_t minutes = round_to_whole(seconds / 60);
    // The sign is split off first, since dividing a negative number would put a minus on both the
    // hours and the minutes. Negating unsigned also holds for the smallest integer.
    const std::uint64_t size =
        minutes < 0 ? 0 - static_cast<std::uint64_t>(minutes) : static_cast<std::uint64_t>(minutes);
    return fmt::format("{}{}:{:02}", minutes < 0 ? "-" : "", size / 60, size % 60);
}

std::optional<std::string> local_text(double seconds, std::string_view pattern,
                                      const TimeZone& zone) {
    const auto ms = truncated_milliseconds(seconds);
    if (!ms) return std::nullopt;
    return format_local_time(*ms, pattern, zone);
}

// Days since 1970 of the local date of an instant.
std::optional<std::int64_t> local_day_number(double seconds, const TimeZone& zone) {
    const auto ms = truncated_milliseconds(seconds);
    if (!ms) return std::nullopt;
    // Rounds down to whole seconds before 1970 as well. Plain division would turn -1 ms into
    // second 0, which is already the next day; this gives -1.
    const std::int64_t whole = *ms >= 0 ? *ms / 1000 : (*ms - 999) / 1000;
    const auto fields = zone.local_fields(whole);
    if (!fields) return std::nullopt;
    using namespace std::chrono;
    // The tm fields count years from 1900 and months from 0, hence the two additions.
    const year_month_day date{year(fields->tm_year + 1900),
                              month(static_cast<unsigned>(fields->tm_mon + 1)),
                              day(static_cast<unsigned>(fields->tm_mday))};
    return sys_days(date).time_since_epoch().count();
}

std::string km_figure(double km) {
    return one_decimal(km);
}

}  // namespace

std::string part_summary(std::span<const ChangePoint> points, std::size_t first, std::size_t last,
                         const TimeZone& zone) {
    const auto ends = timed_ends(points, first, last);
    // Without a timed point the summary is empty. With one, the duration is given even if the
    // clock times cannot be.
    if (!ends) return {};
    std::vector<std::string> parts;
    const auto from = point_clock_label(ends->first, zone);
    const auto to = point_clock_label(ends->last, zone);
    if (from && to) parts.push_back(fmt::format("{}–{}", *from, *to));
    parts.push_back(duration_text(ends->last - ends->first));
    return fmt::format("{}", fmt::join(parts, " · "));
}

std::vector<ChangeRow> join_panel_rows(std::span<const ChangeTrack> tracks, std::size_t first_index,
                                       std::span<const std::string> titles,
                                       std::span<const std::string> texts) {
    const auto text_at = [](std::span<const std::string> list, std::size_t at) {
        // Lists shorter than the tracks are allowed; the missing entries show as empty text.
        return at < list.size() ? list[at] : std::string();
    };
    std::vector<ChangeRow> rows;
    rows.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // `first_index` shifts both the number shown and the places read in `titles` and `texts`:
        // with 2, the first track is row "3" and takes entry 2 of each list.
        const std::size_t at = first_index + i;
        rows.push_back({fmt::format("{}", at + 1), text_at(titles, at), text_at(texts, at),
                        km_figure(tracks[i].length_km), false});
    }
    return rows;
}

// Expects the tracks in the order of their first times, as order_tracks_by_first_time gives it.
// Comparing neighbours then finds every overlap, because a track that reaches into a later one
// also reaches into the one right after it.
ChangeWords build_join_panel(std::span<const ChangeTrack> tracks,
                             std::span<const std::string> labels,
                             std::span<const std::string> summaries, const TimeZone& zone) {
    const std::size_t n = tracks.size();
    const auto label_of = [&](std::size_t i) {
        return i < labels.size() ? labels[i] : std::string();
    };
    const auto clock = [&](double seconds) {
        return point_clock_label(seconds, zone).value_or(std::string());
    };
    ChangeWords words;
    words.band = "JOIN";
    words.bandRight = "IN TIME ORDER";
    words.rows = join_panel_rows(tracks, 0, labels, summaries);

    for (std::size_t i = 0; i + 1 < n; ++i) {
        const ChangeTrack& a = tracks[i];
        const ChangeTrack& b = tracks[i + 1];
        const auto a_first = first_time(a), a_last = last_time(a);
        const auto b_first = first_time(b), b_last = last_time(b);
        if (!a_first || !b_first) {
            // An empty entry keeps `breaks` in step with the gaps, so entry i belongs between
            // track i and i + 1. No tag is added for such a gap.
            words.breaks.emplace_back();
            continue;
        }
        // `a_last` has a value here, because a track with a first time also has a last one.
        const double x = *a_last, y = *b_first;
        // Only the first overlap is described. A track that starts at the very moment the one
        // before ends does not overlap.
        if (x > y && !words.problem) {
            words.problem = {
                n == 2 ? "THESE TWO OVERLAP IN TIME" : "TWO OF THESE OVERLAP IN TIME",
                fmt::format("{} runs from {} to {} on {}, and {} from {} to {}. Joined, the line "
                            "would jump back and forth between them. Choose tracks from "
                            "different hours.",
                            label_of(i), clock(*a_first), clock(x),
                            local_text(*a_first, "%a %-d %b", zone).value_or(std::string()),
                            label_of(i + 1), clock(y), clock(*b_last))};
        }
        // The distance from the last point of one track to the first of the next, whether or not
        // those points have times.
        double metres = 0;
        if (!a.points.empty() && !b.points.empty()) {
            const ChangePoint& from = a.points.back();
            const ChangePoint& to = b.points.front();
            metres = haversine_km(from.lat_deg, from.lon_deg, to.lat_deg, to.lon_deg) * 1000;
        }
        // Short distances are rounded to tens of metres: 347 gives "350 m away".
        const std::string distance =
            metres < 1000 ? fmt::format("{} m away", round_to_whole(metres / 10) * 10)
                          : fmt::format("{} km away", one_decimal(metres / 1000));
        // Overlapping tracks would give a negative gap, which is shown as none.
        const double gap = std::max(y - x, 0.0);
        // From two days on, the gap is counted in whole days: 200000 seconds give "2 days".
        // Shorter gaps read in hours and minutes.
        const std::string gap_text = gap >= 172800
                                         ? fmt::format("{} days", round_to_whole(gap / 86400))
                                         : duration_text(gap);
        words.breaks.push_back(fmt::format("then {} later, {}", gap_text, distance));
        const ChangePoint* start = b.points.empty() ? nullptr : &b.points.front();
        words.tags.push_back({fmt::format("BREAK · {}", unicode_upper_case(gap_text)), "",
                              start ? start->lat_deg : 0, start ? start->lon_deg : 0});
    }

    double total_km = 0;
    double recorded = 0;
    std::optional<double> earliest, latest;
    for (const ChangeTrack& track : tracks) {
        total_km += track.length_km;
        const auto first = first_time(track), last = last_time(track);
        if (!first) continue;
        // Adds up the time within each track, so the breaks between them do not count towards the
        // hours.
        recorded += *last - *first;
        earliest = std::min(earliest.value_or(*first), *first);
        latest = std::max(latest.value_or(*last), *last);
    }
    std::int64_t days = 1;
    std::string span;
    if (earliest && latest && *earliest < *latest) {
        const auto k = local_day_number(*earliest, zone);
        const auto j = local_day_number(*latest, zone);
        // Counts calendar days in the zone, both ends included: from 23:30 to 00:30 the next
        // morning is 2 days, although only an hour passes.
        if (k && j) days = *j - *k + 1;
        const char* pattern = days > 1 ? "%a %-d %b %H:%M" : "%H:%M";
        const auto from = local_text(*earliest, pattern, zone);
        const auto to = local_text(*latest, pattern, zone);
        // The full stop and space belong to `span`, so the card text reads properly when it is
        // empty.
        if (from && to) span = fmt::format("{} to {}. ", *from, *to);
    }
    words.figures = {{km_figure(total_km), "KM"},
                     {fmt::format("{}", days), days == 1 ? "DAY" : "DAYS"},
                     {hours_minutes_figure(recorded), "HOURS"}};
    words.strip = words.problem ? "CANNOT JOIN" : "JOINING";
    words.stripText =
        words.problem
            ? std::string("two of the tracks cover the same hours")
            : fmt::format("{} tracks, in time order · a break stays a break in the new track", n);
    words.cardTitle = fmt::format("{} TRACKS", n);
    words.cardFigures = {{km_figure(total_km), "KM"}};
    words.cardText =
        n == 2 ? fmt::format(
                     "{}The break between them stays in the line, as a gap in the new "
                     "track.",
                     span)
               : fmt::format("{}The {} breaks stay in the line, as gaps in the new track.", span,
                             format_grouped_integer(static_cast<std::int64_t>(n) - 1));
    words.button = words.problem ? "CANNOT JOIN THESE" : "JOIN INTO 1 TRACK";
    words.beside = "The originals stay in the history.";
    return words;
}

ChangeWords build_trim_panel(const ChangeTrack& track, std::size_t start, std::size_t end,
                             const TimeZone& zone) {
    ChangeWords words;
    words.band = "TRIM";
    const std::span<const ChangePoint> points = track.points;
    const std::size_t n = points.size();
    // Two points are needed for a range, so shorter tracks get just the band. The clamping below
    // would otherwise go below zero.
    if (n < 2) return words;
    // Forces the handles into order, at least one point apart. With 10 points, a start of 9 and an
    // end of 3 become 8 and 9. trim_track_gpx refuses such values instead of moving them.
    const std::size_t s = std::min(start, n - 2);
    const std::size_t e = std::max(std::min(end, n - 1), s + 1);
    const auto d = [&](std::size_t i) { return points[i].distance_km; };
    const double total = track.length_km;
    // Distances run from the start of the track, so each part is a difference, and the three add
    // up to the whole length.
    const double before = d(s), kept = d(e) - d(s), after = total - d(e);
    const auto whole_duration = range_duration(points, 0, n - 1);
    const auto kept_duration = range_duration(points, s, e);
    // With the handle at the very end of the track nothing is cut on that side, and the row shows
    // no duration instead of 0 min.
    const auto before_duration = s > 0 ? range_duration(points, 0, s) : std::nullopt;
    const auto after_duration = e < n - 1 ? range_duration(points, e, n - 1) : std::nullopt;

    const auto tag_at = [&](std::string title, std::string text, std::size_t i) {
        words.tags.push_back(
            {std::move(title), std::move(text), points[i].lat_deg, points[i].lon_deg});
    };
    tag_at("START", handle_label(points[s], zone), s);
    tag_at("END", handle_label(points[e], zone), e);
    // Only the longer of the two cuts gets a tag on the map; if they are equal, it is the one
    // before START.
    const bool before_is_longer = before >= after;
    const double cut_km = before_is_longer ? before : after;
    // Cuts shorter than 5 metres get no tag.
    if (cut_km >= 0.005) {
        std::size_t at = before_is_longer ? s : n - 1;
        if (before_is_longer) {
            for (std::size_t i = 0; i <= s; ++i) {
                // Puts the tag at the first point past the middle of the cut by distance, not by
                // number of points. For a cut of 4 km that is the first point at 2 km or more.
                if (d(i) >= before * 0.5) {
                    at = i;
                    break;
                }
            }
        } else {
            for (std::size_t i = e; i < n; ++i) {
                if (d(i) >= d(e) + after * 0.5) {
                    at = i;
                    break;
                }
            }
        }
        const auto duration = before_is_longer ? before_duration : after_duration;
        tag_at(fmt::format(
                   "CUT · {} KM{}", km_figure(cut_km),
                   duration ? " · " + unicode_upper_case(duration_text(*duration)) : std::string()),
               "", at);
    }
    const auto duration_or_empty = [](std::optional<double> seconds) {
        return seconds ? duration_text(*seconds) : std::string();
    };
    words.rows = {
        {"CUT", "Before START", duration_or_empty(before_duration), km_figure(before), true},
        {"KEEP", "START to END", duration_or_empty(kept_duration), km_figure(kept), false},
        {"CUT", "After END", duration_or_empty(after_duration), km_figure(after), true},
    };
    words.cardFigures = {{km_figure(kept), "KM"}};
    // The hours are left out when no kept point has a time.
    if (kept_duration) words.cardFigures.push_back({hours_minutes_figure(*kept_duration), "HOURS"});
    words.bandRight = fmt::format("KEEPING {} KM", km_figure(kept));
    words.strip = "TRIMMING";
    words.stripText = "drag START and END along the track · the dashed parts are cut";
    words.cardTitle = "KEEPING";
    words.cardText = fmt::format(
        "The track was {} km{}. Cut: {} km before START and {} km after END.", km_figure(total),
        whole_duration ? " and " + duration_text(*whole_duration) : std::string(),
        km_figure(before), km_figure(after));
    words.button = "SAVE THE TRIMMED TRACK";
    words.beside = "The original stays in the history.";
    return words;
}

ChangeWords build_split_panel(const ChangeTrack& track, std::size_t cut,
                              const std::string& first_name, const std::string& second_name,
                              const TimeZone& zone) {
    ChangeWords words;
    words.band = "SPLIT";
    const std::span<const ChangePoint> points = track.points;
    const std::size_t n = points.size();
    if (n < 2) return words;
    // For three points or more this gives 1 to n - 2, the cuts split_track_gpx accepts, so each
    // part has at least two points. With 10 points, a cut of 0 becomes 1 and a cut of 9 becomes 8.
    const std::size_t c = cut == 0 ? 1 : std::min(cut, std::max<std::size_t>(n - 2, 1));
    const std::size_t k = std::min(c, n - 1);
    const double first_km = points[k].distance_km;
    const double second_km = track.length_km - first_km;
    const auto clock = point_clock_label(points[k].time_seconds, zone);
    words.tags.push_back({"CUT HERE",
                          fmt::format("{}{} km from the start",
                                      clock ? *clock + " · " : std::string(), km_figure(first_km)),
                          points[k].lat_deg, points[k].lon_deg});
    words.rows = {
        {"1", first_name, part_summary(points, 0, c, zone), km_figure(first_km), false},
        {"2", second_name, part_summary(points, c, n - 1, zone), km_figure(second_km), false},
    };
    words.bandRight = "INTO 2 TRACKS";
    words.strip = "SPLITTING";
    words.stripText = "click the track where it should be cut";
    words.cardTitle = "SPLIT INTO 2";
    words.cardFigures = {{km_figure(first_km), "KM"}, {km_figure(second_km), "KM"}};
    words.cardText =
        fmt::format("The track is {} km. The first part ends where the second starts, at the cut.",
                    km_figure(track.length_km));
    words.button = "SPLIT INTO 2 TRACKS";
    words.beside = "Saved as 2 new tracks. The original stays in the history.";
    return words;
}

// ---- the new files ----

std::string escape_track_name(std::string_view name) {
    return detail::escape_gpx_element_text(name);
}

// Puts a GPX file together from source text. The name is escaped here and must be passed in plain;
// the other pieces are already XML and are written as they are.
std::string write_track_gpx(const TrackSource& source, std::string_view name,
                            const std::vector<std::vector<std::string>>& segments) {
    std::string out = source.prologue;
    out += source.root_open;
    out +=
        fmt::format("\n    <{}>\n        <name>{}</name>", source.trk_tag, escape_track_name(name));
    for (const std::string& extra : source.trk_extras) {
        out += "\n        ";
        out += extra;
    }
    for (const auto& segment : segments) {
        // A segment without points would leave an empty element in the file, so it is left out.
        if (segment.empty()) continue;
        out += fmt::format("\n        <{}>", source.trkseg_tag);
        for (const std::string& point : segment) {
            out += "\n            ";
            out += point;
        }
        out += fmt::format("\n        </{}>", source.trkseg_tag);
    }
    out += fmt::format("\n    </{}>\n{}\n", source.trk_tag, source.root_close);
    return out;
}

std::vector<std::vector<std::string>> slice_segments(
    const std::vector<std::vector<std::string>>& segments, std::size_t first, std::size_t last) {
    std::vector<std::vector<std::string>> kept;
    // Counts across all segments without starting again, as the indexes of ChangeTrack::points do.
    std::size_t index = 0;
    for (const auto& segment : segments) {
        std::vector<std::string> part;
        for (const std::string& point : segment) {
            // Both ends are kept. With segments of 3 and 4 points, 2 to 4 gives one segment with
            // the last point of the first and one with the first two of the second.
            if (index >= first && index <= last) part.push_back(point);
            ++index;
        }
        // The kept points stay in their own segments, so a break inside the range remains a break,
        // and segments wholly outside it disappear.
        if (!part.empty()) kept.push_back(std::move(part));
    }
    return kept;
}

namespace {

std::size_t point_count(const TrackSource& source) {
    std::size_t count = 0;
    for (const auto& segment : source.segments)
        count += segment.size();
    return count;
}

}  // namespace

std::expected<std::string, std::string> trim_track_gpx(std::span<const std::uint8_t> bytes,
                                                       std::size_t start, std::size_t end,
                                                       std::string_view name) {
    auto source = read_track_source(bytes);
    if (!source) return std::unexpected(display_gpx_error(source.error()));
    return trim_track_gpx(*source, start, end, name);
}

std::expected<std::string, std::string> trim_track_gpx(const TrackSource& source, std::size_t start,
                                                       std::size_t end, std::string_view name) {
    const std::size_t n = point_count(source);
    // `end` is the index of the last point kept, so it must be below the count, and start < end
    // guarantees two points. The values are refused here, not adjusted.
    if (start < end && end < n)
        return write_track_gpx(source, name, slice_segments(source.segments, start, end));
    return std::unexpected(
        fmt::format("the track has {} points; from {} to {} keeps fewer than 2", n, start, end));
}

std::expected<std::pair<std::string, std::string>, std::string> split_track_gpx(
    std::span<const std::uint8_t> bytes, std::size_t cut, std::string_view first_name,
    std::string_view second_name) {
    auto source = read_track_source(bytes);
    if (!source) return std::unexpected(display_gpx_error(source.error()));
    return split_track_gpx(*source, cut, first_name, second_name);
}

std::expected<std::pair<std::string, std::string>, std::string> split_track_gpx(
    const TrackSource& source, std::size_t cut, std::string_view first_name,
    std::string_view second_name) {
    const std::size_t n = point_count(source);
    // Point `cut` goes into both files, so the line has no gap between them. With 10 points and a
    // cut of 3, the parts have 4 and 7 points.
    if (cut >= 1 && cut + 1 < n) {
        return std::pair{
            write_track_gpx(source, first_name, slice_segments(source.segments, 0, cut)),
            write_track_gpx(source, second_name, slice_segments(source.segments, cut, n - 1))};
    }
    return std::unexpected(fmt::format(
        "the track has {} points; a cut at {} leaves a part with fewer than 2", n, cut));
}

std::expected<std::string, std::string> join_tracks_into_gpx(
    std::span<const std::vector<std::uint8_t>> files, std::string_view name) {
    if (files.size() < 2) return std::unexpected(std::string("joining takes two tracks or more"));
    std::vector<std::string> contents;
    contents.reserve(files.size());
    for (const auto& file : files)
        contents.emplace_back(file.begin(), file.end());
    // The files are combined first and the result is parsed again, so that the pieces taken below
    // all come from one document with one root.
    auto combined = combine_gpx_texts(contents);
    if (!combined) return std::unexpected(display_gpx_error(combined.error()));
    auto decoded = decode_file_text(*combined);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The tree and its nodes refer to this text, so `decoded` must stay alive until the pieces
    // have been copied out.
    const std::string_view text = decoded->text;
    auto tree = parse_xml_text(text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    const XmlNode root = tree->root();
    const auto first_trk =
        root.local_name() == "gpx" ? find_child_element(root, "trk") : std::nullopt;
    if (!first_trk) return std::unexpected(display_gpx_error(GpxError::NotGpx{}));
    // Supplies the root, the tags and the extra children of the first track. Its own segments
    // cover that track alone, so the full list is gathered below.
    const TrackSource source = track_source_of(text, *tree, *first_trk);
    std::vector<std::vector<std::string>> segments;
    // Segments are taken track by track in the order of the combined file and never merged, so the
    // break between two tracks stays a break in the new one.
    for (const XmlNode trk : root.children()) {
        if (!is_element_named(trk, "trk")) continue;
        for (const XmlNode segment : trk.children()) {
            if (is_element_named(segment, "trkseg"))
                segments.push_back(child_source_texts(text, segment, is_readable_trkpt));
        }
    }
    return write_track_gpx(source, name, segments);
}

std::string name_derived_track(std::optional<std::string_view> name, std::string_view word) {
    if (name) {
        const std::string_view trimmed = trim_white_space(*name);
        // A name of nothing but white space counts as no name, and the word alone is then used
        // with its first letter in upper case.
        if (!trimmed.empty()) return fmt::format("{} · {}", trimmed, word);
    }
    return upper_case_first_character(word);
}

}  // namespace tarnwick::core
