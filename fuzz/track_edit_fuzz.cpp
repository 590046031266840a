// Reads fuzzed GPX files for a change and for EDIT POINTS, and writes them trimmed, split, joined
// and edited. The first byte places the handles (START, END and CUT as eighths of the track) and
// chooses the edits; the second is the length of the name that follows; the rest is the file.
// Checks that both readings take the same points, that every text written parses as GPX and
// holds the points it kept, and that no text shown carries a NaN.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/point_edit.hpp"
#include "core/track_edit.hpp"
#include "core/track_profile.hpp"
#include "core/xml.hpp"
#include "fuzz/fuzz_checks.hpp"

using tarnwick::fuzz::require;

namespace {

using namespace tarnwick::core;

void require_no_nan(std::string_view text) {
    require(text.find("nan") == std::string_view::npos &&
            text.find("inf") == std::string_view::npos);
}

void require_words_clean(const ChangeWords& words) {
    for (const ChangeRow& row : words.rows)
        require_no_nan(row.text + row.km);
    for (const ChangeTag& tag : words.tags)
        require_no_nan(tag.title + tag.text);
    for (const ChangeFigure& figure : words.cardFigures)
        require_no_nan(figure.value);
    for (const ChangeFigure& figure : words.figures)
        require_no_nan(figure.value);
    require_no_nan(words.cardText + words.bandRight);
}

// The text parses as GPX and its first track holds `points` readable points; an entity of a
// document type declaration may stand for several points, so the count is only checked without
// one.
void require_track_text(std::string_view text, std::size_t points) {
    const auto tree = parse_xml_text(text);
    require(tree.has_value());
    require(tree->root().local_name() == "gpx");
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    const auto track = read_tracks_for_change(bytes);
    require(track.has_value());
    if (!tree->doctype()) require(track->points.size() == points);
}

std::size_t eighths(std::size_t count, unsigned part) {
    return count * part / 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned choice = data[0];
    const std::size_t name_length = std::min<std::size_t>(data[1], size - 2);
    const std::string_view name(reinterpret_cast<const char*>(data) + 2, name_length);
    const std::span<const std::uint8_t> file(data + 2 + name_length, size - 2 - name_length);

    const auto track = read_tracks_for_change(file);
    const auto source = read_track_source(file);
    require(track.has_value() == source.has_value());
    if (!track) {
        require(track.error() == source.error());
        require(!open_track_for_point_edit(file).has_value());
        return 0;
    }
    std::size_t n = 0;
    for (const auto& segment : source->segments)
        n += segment.size();
    require(track->points.size() == n);
    for (std::size_t i = 1; i < n; ++i)
        require(track->points[i].distance_km >= track->points[i - 1].distance_km);

    const std::size_t start = eighths(n, choice & 7);
    const std::size_t end = eighths(n, (choice >> 3) & 7) + 1;
    const std::size_t cut = eighths(n, choice >> 5);
    if (auto trimmed = trim_track_gpx(file, start, end, name)) {
        require_track_text(*trimmed, end - start + 1);
    }
    if (auto split = split_track_gpx(file, cut, name, "second")) {
        require_track_text(split->first, cut + 1);
        require_track_text(split->second, n - cut);
    }
    const std::vector<std::uint8_t> copy(file.begin(), file.end());
    const std::vector<std::vector<std::uint8_t>> files = {copy, copy};
    if (auto joined = join_tracks_into_gpx(files, name)) {
        require(parse_xml_text(std::string_view(*joined)).has_value());
    }
    if (n >= 3) {
        const TimeZone zone = TimeZone::fixed_offset(0);
        require_words_clean(build_trim_panel(*track, start, end, zone));
        require_words_clean(build_split_panel(*track, cut, "a", "b", zone));
        const std::vector<ChangeTrack> pair = {*track, *track};
        require_words_clean(build_join_panel(pair, {}, {}, zone));
    }

    auto editor = open_track_for_point_edit(file);
    require(editor.has_value());
    require(editor->original_points.size() == n);
    if (n >= 3) {
        const auto& first = editor->original_points.front();
        move_edited_point(*editor, cut % n, first.lat / 2, first.lon / 2 + 0.001);
        add_point_after(*editor, start % n, first.lat, first.lon);
        if (choice & 1) delete_chosen_points(*editor, end % n, start % n);
        if (choice & 2) undo_point_edit(*editor);
        const auto view = describe_point_editor(*editor);
        require_no_nan(view.note);
        require_no_nan(describe_chosen_point_run(*editor, 0, n, TimeZone::fixed_offset(0)).second);
    }
    require_track_text(write_edited_track_gpx(*editor, name), editor->edit_points.size());

    if (auto tracks = read_gpx_tracks(file)) {
        for (const RecordedTrack& recorded : *tracks) {
            const TrackProfile profile =
                compute_track_profile(recorded.name, recorded.points, TimeZone::fixed_offset(0));
            for (const ProfileSample& sample : profile.profile_samples)
                require_no_nan(sample.height_text + sample.speed_text + sample.km_text);
        }
    }
    return 0;
}
