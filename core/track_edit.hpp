// Trimming, splitting and joining history tracks: the first track of a GPX file read as points
// with their distances (for the handles) and as pieces of its source text (for the writers), the
// words of the TRIM, SPLIT and JOIN sheets, and the new GPX files, in which every kept point is
// its source text unchanged.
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

#include "core/gpx_read.hpp"
#include "core/track_texts.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

// ---- reading a track for a change ----

struct ChangePoint {
    // Seconds since 1970 UTC in whole milliseconds.
    std::optional<double> time_seconds;
    double lat_deg = 0;
    double lon_deg = 0;
    // Along the track from its first point; a gap between segments counts as a straight step.
    double distance_km = 0;
    bool operator==(const ChangePoint&) const = default;
};

struct ChangeTrack {
    std::string name;
    std::vector<ChangePoint> points;
    double length_km = 0;
    bool operator==(const ChangeTrack&) const = default;
};

// The first track of a file as pieces of its decoded source text.
struct TrackSource {
    // The XML declaration of a UTF-8 text, and the source's document type declaration when it has
    // one, so that entities the copied texts use stay declared.
    std::string prologue;
    std::string root_open;
    std::string root_close;
    std::string trk_tag;
    std::string trkseg_tag;
    std::vector<std::string> trk_extras;
    // One list a trkseg, each holding the source texts of its points with a usable position.
    std::vector<std::vector<std::string>> segments;
    bool operator==(const TrackSource&) const = default;
};

std::expected<ChangeTrack, GpxError> read_tracks_for_change(std::span<const std::uint8_t> bytes);
std::expected<TrackSource, GpxError> read_track_source(std::span<const std::uint8_t> bytes);

// What a trim or split needs of its file, read when the change opened so the save reads nothing
// again.
struct ChangeSource {
    TrackSource pieces;
    // The time of each point of the ChangeTrack, as read_gpx_document reads it.
    std::vector<std::optional<UtcTime>> times;
    // Points cut out into a new file read there exactly as here: the file declares no document
    // type, the trk and its trkseg elements bind no namespace of their own, and no point has a
    // time that cannot be read (reading that logs a line).
    bool reads_alike_when_cut_out = false;
    bool operator==(const ChangeSource&) const = default;
};

struct OpenedChangeTrack {
    ChangeTrack track;
    ChangeSource source;
};

// read_tracks_for_change and read_track_source from one parse.
std::expected<OpenedChangeTrack, GpxError> open_track_for_change(
    std::span<const std::uint8_t> bytes);

// The first track of write_track_gpx (the source's pieces, the name, the points first … last) as
// read_gpx_document reads it, from what the opening read; none when only reading the new file
// can tell.
std::optional<GpxTrack> cut_out_track_as_read(const ChangeTrack& track, const ChangeSource& source,
                                              std::string_view name, std::size_t first,
                                              std::size_t last);

// Indices in join order: by the time of each track's first timed point, untimed tracks last,
// ties kept in list order.
std::vector<std::size_t> order_tracks_by_first_time(std::span<const ChangeTrack> tracks);

// The source text of each child element that passes the test, in order.
std::vector<std::string> child_source_texts(std::string_view source, XmlNode element,
                                            const std::function<bool(XmlNode)>& test);

// The root's start tag from its "<" to the first ">" outside quotes (to the end of the text when
// there is none); with `open_self_closing`, a "/>" ending becomes ">".
std::string root_start_tag(std::string_view source, XmlNode root, bool open_self_closing);

// ---- the words of the change sheets ----

struct ChangeRow {
    std::string tag;
    std::string title;
    std::string text;
    std::string km;
    bool cut = false;
    bool operator==(const ChangeRow&) const = default;
};

struct ChangeTag {
    std::string title;
    std::string text;
    double lat = 0;
    double lon = 0;
    bool operator==(const ChangeTag&) const = default;
};

struct ChangeFigure {
    std::string value;
    std::string unit;
    bool operator==(const ChangeFigure&) const = default;
};

struct ChangeWords {
    std::string band;
    std::string bandRight;
    std::vector<ChangeRow> rows;
    std::vector<std::string> breaks;
    std::vector<ChangeFigure> figures;
    std::string strip;
    std::string stripText;
    std::vector<ChangeTag> tags;
    std::string cardTitle;
    std::vector<ChangeFigure> cardFigures;
    std::string cardText;
    std::string button;
    std::string beside;
    // (title, text) of why the change cannot be saved.
    std::optional<std::pair<std::string, std::string>> problem;
    bool operator==(const ChangeWords&) const = default;
};

// The JOIN sheet for tracks in join order (two or more), with a label and a summary a track.
ChangeWords build_join_panel(std::span<const ChangeTrack> tracks,
                             std::span<const std::string> labels,
                             std::span<const std::string> summaries,
                             const TimeZone& zone = TimeZone::local());

// One row a track: its number (first_index + position + 1), the texts at that index of the two
// label lists (empty past their ends), its length with one decimal, not cut.
std::vector<ChangeRow> join_panel_rows(std::span<const ChangeTrack> tracks, std::size_t first_index,
                                       std::span<const std::string> titles,
                                       std::span<const std::string> texts);

ChangeWords build_trim_panel(const ChangeTrack& track, std::size_t start, std::size_t end,
                             const TimeZone& zone = TimeZone::local());
ChangeWords build_split_panel(const ChangeTrack& track, std::size_t cut,
                              const std::string& first_name, const std::string& second_name,
                              const TimeZone& zone = TimeZone::local());

// "{} · km {}" of the point's clock time and distance, or "km {}" without a time.
std::string handle_label(const ChangePoint& point, const TimeZone& zone);
// "{} h {:02} min" from 60 minutes, else "{} min".
std::string duration_text(double seconds);
// The clock span and duration between the first and last timed point of first … last.
std::string part_summary(std::span<const ChangePoint> points, std::size_t first, std::size_t last,
                         const TimeZone& zone);

// ---- the new files ----

std::string write_track_gpx(const TrackSource& source, std::string_view name,
                            const std::vector<std::vector<std::string>>& segments);

// The points numbered first … last across the segments; segments left empty are dropped.
std::vector<std::vector<std::string>> slice_segments(
    const std::vector<std::vector<std::string>>& segments, std::size_t first, std::size_t last);

std::expected<std::string, std::string> trim_track_gpx(std::span<const std::uint8_t> bytes,
                                                       std::size_t start, std::size_t end,
                                                       std::string_view name);
std::expected<std::string, std::string> trim_track_gpx(const TrackSource& source, std::size_t start,
                                                       std::size_t end, std::string_view name);
std::expected<std::pair<std::string, std::string>, std::string> split_track_gpx(
    std::span<const std::uint8_t> bytes, std::size_t cut, std::string_view first_name,
    std::string_view second_name);
std::expected<std::pair<std::string, std::string>, std::string> split_track_gpx(
    const TrackSource& source, std::size_t cut, std::string_view first_name,
    std::string_view second_name);
// The files' bytes in join order, at least two.
std::expected<std::string, std::string> join_tracks_into_gpx(
    std::span<const std::vector<std::uint8_t>> files, std::string_view name);

// "{} · {}" of the trimmed name and the word, or the word with a capital first letter.
std::string name_derived_track(std::optional<std::string_view> name, std::string_view word);

// "<name>" … "</name>" content: "&", "<" and ">" escaped, characters XML cannot hold dropped.
std::string escape_track_name(std::string_view name);

}  // namespace tarnwick::core
