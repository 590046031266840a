/*
 * Makes new history tracks by trimming, splitting or joining chosen ones. start_track_change opens
 * the files into a ChangeSession in model.change; the handle and rename calls alter it,
 * preview_track_change words it for the sheet, and save_track_change builds the new files from it
 * and keeps them. A successful save swaps the session for a card in model.change_done, whose ids
 * trash_change_originals passes on. Handles are point indices into the first track, with start
 * below end and cut never on the first or last point.
 */
#include "app/changes/change_session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "core/history_changes.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::app {

namespace {

// Both views point at string literals, so they stay valid after the session they describe is gone.
struct KindWords {
    std::string_view command;
    std::string_view name;
};

// `command` is the word change_kind_from_word matches and the log prints; `name` goes into the
// derived track's name, as in "Walk · trimmed".
KindWords words_of(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::trim:
            return {"trim", "trimmed"};
        case ChangeKind::split:
            return {"split", "split"};
        case ChangeKind::join:
            return {"join", "joined"};
    }
    return {"trim", "trimmed"};
}

// The value moved by `by` without wrapping, then kept within low … high.
std::size_t step_within(std::size_t value, std::int64_t by, std::size_t low, std::size_t high) {
    if (by < 0) {
        // Negating the lowest std::int64_t would overflow, so one is added before the negation and
        // given back after the cast: -5 becomes 4, then 5.
        const auto down = static_cast<std::uint64_t>(-(by + 1)) + 1;
        // Stops at 0, since an unsigned value would wrap to a huge index.
        value = down > value ? 0 : value - down;
    } else {
        const auto up = static_cast<std::uint64_t>(by);
        // Compares with the room left above the value, because the sum itself could already have
        // wrapped.
        value = up > std::numeric_limits<std::size_t>::max() - value
                    ? std::numeric_limits<std::size_t>::max()
                    : value + up;
    }
    // std::clamp needs low <= high. The callers' ranges meet that because start stays below end
    // and a session's track has at least three points.
    return std::clamp(value, low, high);
}

// The cut point belongs to both parts, so this range leaves each part at least two points: of 5
// points the cut may be 1 to 3. Needs three points or more, as with fewer the upper bound drops
// below 1 or wraps.
std::size_t keep_cut_inside(std::size_t cut, std::size_t points) {
    return std::clamp<std::size_t>(cut, 1, points - 2);
}

// The first point at least half way along, so a track of one place cuts at its second point.
std::size_t first_cut(const core::ChangeTrack& track) {
    const std::size_t n = track.points.size();
    const double half = track.points.back().distance_km * 0.5;
    // With 40 evenly spaced points the total is 39 steps and half is 19.5, so index 20 is the
    // first to reach it.
    const auto reached = std::ranges::find_if(
        track.points, [&](const core::ChangePoint& point) { return point.distance_km >= half; });
    // When the total distance is not a number, no point compares as far enough; the middle index
    // then stands in.
    const std::size_t cut = reached == track.points.end()
                                ? n / 2
                                : static_cast<std::size_t>(reached - track.points.begin());
    return keep_cut_inside(cut, n);
}

// The view points into entry.name, so the entry must outlive the result. With a generic name there
// is no base, and the derived name is made without one.
std::optional<std::string_view> usable_base_name(const core::HistoryEntry& entry) {
    if (is_generic_track_name(entry.name)) return std::nullopt;
    return entry.name;
}

// The name as saved: trimmed, or the kind's own word when nothing is left.
std::string saved_name(std::string_view typed, std::string_view fallback) {
    const std::string_view trimmed = core::trim_white_space(typed);
    return std::string(trimmed.empty() ? fallback : trimmed);
}

// A new track's file, with its track as reading the file gives it when that is known already.
struct NewTrack {
    std::string text;
    // Handed to keep_derived_track together with the text; a join leaves it empty.
    std::optional<core::GpxTrack> read;
};

// The points first … last of the first track as their new file reads, when the opening can tell.
std::optional<core::GpxTrack> cut_out_as_read(const ChangeSession& session, std::string_view name,
                                              std::size_t first, std::size_t last) {
    // Only trim and split sessions carry a source. The check for empty tracks keeps front() from
    // being called on nothing.
    if (!session.source || session.tracks.empty()) return std::nullopt;
    return core::cut_out_track_as_read(session.tracks.front(), *session.source, name, first, last);
}

// Builds every new file in memory and stores none, so an error here comes before the history is
// touched. A split gives its parts in track order, and the failure text in save_track_change
// counts on that order.
std::expected<std::vector<NewTrack>, std::string> new_tracks(const ChangeSession& session) {
    switch (session.kind) {
        case ChangeKind::trim: {
            const std::string name = saved_name(session.name, "Trimmed");
            // The pieces from opening are used when present, which spares parsing the file again;
            // otherwise the text of the one file is read.
            auto text =
                session.source
                    ? core::trim_track_gpx(session.source->pieces, session.start, session.end, name)
                    : core::trim_track_gpx(session.texts.front(), session.start, session.end, name);
            if (!text) return std::unexpected(std::move(text.error()));
            std::vector<NewTrack> made(1);
            made[0] = {std::move(*text),
                       cut_out_as_read(session, name, session.start, session.end)};
            return made;
        }
        case ChangeKind::split: {
            const std::string first = saved_name(session.part_names[0], "Part 1");
            const std::string second = saved_name(session.part_names[1], "Part 2");
            auto parts =
                session.source
                    ? core::split_track_gpx(session.source->pieces, session.cut, first, second)
                    : core::split_track_gpx(session.texts.front(), session.cut, first, second);
            if (!parts) return std::unexpected(std::move(parts.error()));
            const std::size_t last = session.tracks.front().points.size() - 1;
            std::vector<NewTrack> made(2);
            // Both ranges include their ends, so the cut point closes the first part and opens the
            // second: 40 points cut at 20 give 0 to 20 (21 points) and 20 to 39 (20 points).
            made[0] = {std::move(parts->first), cut_out_as_read(session, first, 0, session.cut)};
            made[1] = {std::move(parts->second),
                       cut_out_as_read(session, second, session.cut, last)};
            return made;
        }
        case ChangeKind::join: {
            // The texts are joined in the order of the session, which start_track_change has
            // already arranged by first time.
            auto text =
                core::join_tracks_into_gpx(session.texts, saved_name(session.name, "Joined"));
            if (!text) return std::unexpected(std::move(text.error()));
            std::vector<NewTrack> made(1);
            made[0].text = std::move(*text);
            return made;
        }
    }
    return std::unexpected(std::string("the change is of no known kind"));
}

// Copies what the card needs out of the session, so it has to run before the session is reset.
ChangeDone card_after_save(const ChangeSession& session, const ChangeClock& clock) {
    ChangeDone done;
    const std::string first_title = history_track_title(session.originals.front(), clock);
    switch (session.kind) {
        case ChangeKind::trim:
        case ChangeKind::split:
            done.title =
                session.kind == ChangeKind::trim ? "SAVED AS A NEW TRACK" : "SAVED AS 2 NEW TRACKS";
            done.text = fmt::format("The original, {}, is still here, just below.",
                                    core::shown_name(first_title));
            done.button_title = "TRASH THE ORIGINAL";
            break;
        case ChangeKind::join:
            done.title = "JOINED INTO A NEW TRACK";
            done.text =
                fmt::format("The {} originals are still here, below.", session.originals.size());
            done.button_title = fmt::format("TRASH THE {} ORIGINALS", session.originals.size());
            break;
    }
    for (const core::HistoryEntry& original : session.originals)
        done.ids.push_back(original.id);
    return done;
}

}  // namespace

std::string_view change_kind_word(ChangeKind kind) {
    return words_of(kind).command;
}

std::optional<ChangeKind> change_kind_from_word(std::string_view word) {
    // This list is written out by hand: a kind missing from it would have its word refused, even
    // if words_of knew it.
    for (const ChangeKind kind : {ChangeKind::trim, ChangeKind::split, ChangeKind::join}) {
        if (word == change_kind_word(kind)) return kind;
    }
    log_error(
        fmt::format("changing tracks: the window asked for {}, which the app does not know", word));
    return std::nullopt;
}

// The session is built in a local and moved into the model at the end. A file that fails to open
// or has too few points therefore leaves an earlier model.change as it was, with a notice for the
// user.
void start_track_change(AppModel& model, ChangeKind kind, const ChangeClock& clock) {
    const std::vector<core::HistoryEntry> chosen = chosen_history_tracks(model);
    // A trim or split works on exactly one file, which is why later code may take front() of the
    // originals, texts and tracks as the whole input.
    const bool fits = kind == ChangeKind::join ? chosen.size() >= 2 : chosen.size() == 1;
    if (!fits) return;
    // The card of the last save goes as soon as the selection fits, even if a file then fails to
    // open.
    model.change_done.reset();

    ChangeSession session;
    session.kind = kind;
    std::size_t all_points = 0;
    for (const core::HistoryEntry& entry : chosen) {
        auto bytes = read_history_track_bytes(model.history, entry);
        // A trim or split reads its one file once, for the handles and for the save.
        std::optional<core::ChangeSource> source;
        // Starts as an error, so an empty track can't pass for an opened one; each branch below
        // overwrites it.
        std::expected<core::ChangeTrack, std::string> track = std::unexpected(std::string());
        if (!bytes) {
            track = std::unexpected(bytes.error());
        } else if (kind == ChangeKind::join) {
            track = with_error_text(core::read_tracks_for_change(*bytes));
        } else {
            auto opened = with_error_text(core::open_track_for_change(*bytes));
            if (opened) {
                track = std::move(opened->track);
                source = std::move(opened->source);
            } else {
                track = std::unexpected(std::move(opened.error()));
            }
        }
        if (!track) {
            log_error(fmt::format("changing tracks: {} could not be opened: {}", entry.file,
                                  track.error()));
            set_notice(model,
                       fmt::format("{} could not be opened to change: {}",
                                   history_track_title(entry, clock), track.error()),
                       true);
            return;
        }
        // Three points are the least that give the cut a place between first and last: with n = 3
        // its range 1 to n - 2 is just 1. The same limit holds for every track of a join.
        if (track->points.size() <= 2) {
            set_notice(
                model,
                fmt::format("{} has {}, too few to change.", history_track_title(entry, clock),
                            core::format_count(track->points.size(), "point", "points")),
                true);
            return;
        }
        all_points += track->points.size();
        // The three lists grow together, so one index names the same file in originals, texts and
        // tracks; the reordering below must keep them in step.
        session.originals.push_back(entry);
        session.texts.push_back(std::move(*bytes));
        session.tracks.push_back(std::move(*track));
        // A single slot is enough: trim and split pass here once, and a join leaves it empty.
        session.source = std::move(source);
    }
    if (kind == ChangeKind::join) {
        ChangeSession ordered;
        // Elements are moved out, so each index may come up only once. Opened as a log from 11:00
        // and a walk from 10:00, the two end up as walk, log.
        for (const std::size_t at : core::order_tracks_by_first_time(session.tracks)) {
            ordered.originals.push_back(std::move(session.originals[at]));
            ordered.texts.push_back(std::move(session.texts[at]));
            ordered.tracks.push_back(std::move(session.tracks[at]));
        }
        session.originals = std::move(ordered.originals);
        session.texts = std::move(ordered.texts);
        session.tracks = std::move(ordered.tracks);
    }

    // Taken only after the reordering, so that the handles and the base name follow the track that
    // now leads.
    const core::ChangeTrack& first = session.tracks.front();
    session.start = 0;
    // Trim begins with the whole track kept, from point 0 to the last.
    session.end = first.points.size() - 1;
    session.cut = first_cut(first);
    const auto base = usable_base_name(session.originals.front());
    session.name = core::name_derived_track(base, words_of(kind).name);
    // Filled whatever the kind, though only a split uses them.
    session.part_names = {core::name_derived_track(base, "part 1"),
                          core::name_derived_track(base, "part 2")};
    write_log_line(fmt::format("changing tracks: {} of {} opened ({} points)",
                               change_kind_word(kind), session.tracks.size(), all_points));
    model.change = std::move(session);
}

std::size_t nearest_change_point(const core::ChangeTrack& track, double lat, double lon) {
    // Also covers an empty track, where 0 names no point; callers that index with the result must
    // know there are points.
    if (track.points.size() < 2) return 0;
    // A degree of longitude shortens towards the poles: at latitude 60 the factor is 0.5, so 0.02
    // degrees east count like 0.01 north.
    const double shrink = std::cos(lat * std::numbers::pi / 180);
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t at = 0; at < track.points.size(); ++at) {
        const double north = track.points[at].lat_deg - lat;
        const double east = (track.points[at].lon_deg - lon) * shrink;
        // Squared distances sort the same as real ones, so no root is needed.
        const double distance = north * north + east * east;
        // The strict comparison is what keeps the earliest of equal points, for instance where a
        // track crosses its own path.
        if (distance < best_distance) {
            best = at;
            best_distance = distance;
        }
    }
    return best;
}

void move_change_handle(AppModel& model, std::string_view which, double lat, double lon) {
    if (!model.change || model.change->tracks.empty()) return;
    ChangeSession& session = *model.change;
    const core::ChangeTrack& track = session.tracks.front();
    const std::size_t nearest = nearest_change_point(track, lat, lon);
    if (which == "start") {
        // The handles can't cross or meet: with end at 10, a drop nearest to point 15 puts start
        // at 9. As end is at least 1, the subtraction can't wrap.
        session.start = std::min(nearest, session.end - 1);
    } else if (which == "end") {
        // The mirror case: with start at 9, a drop nearest to point 4 puts end at 10. start + 1
        // never passes the last point, because start is below end.
        session.end = std::max(nearest, session.start + 1);
    } else if (which == "cut") {
        session.cut = keep_cut_inside(nearest, track.points.size());
    }
}

// Moves by a count of points and uses the same limits as move_change_handle. On 40 points, start
// by 5 and end by -5 give 5 and 34, which keeps 30 points. An overlong step stops at the limit.
void step_change_handle(AppModel& model, std::string_view which, std::int64_t by) {
    if (!model.change || model.change->tracks.empty()) return;
    ChangeSession& session = *model.change;
    const std::size_t n = session.tracks.front().points.size();
    if (which == "start") {
        session.start = step_within(session.start, by, 0, session.end - 1);
    } else if (which == "end") {
        session.end = step_within(session.end, by, session.start + 1, n - 1);
    } else if (which == "cut") {
        session.cut = step_within(session.cut, by, 1, n - 2);
    }
}

void rename_change_output(AppModel& model, std::string name, std::optional<std::uint64_t> part) {
    if (!model.change) return;
    // The bound keeps the index inside the two part names. Names are stored as typed; saved_name
    // trims them or replaces blank ones at the save.
    if (part && *part < 2) {
        model.change->part_names[*part] = std::move(name);
    } else {
        model.change->name = std::move(name);
    }
}

// Only reads the session. save_track_change calls it too, so what it reports as a problem also
// decides whether a save goes ahead.
core::ChangeWords preview_track_change(const ChangeSession& session, const ChangeClock& clock) {
    if (session.tracks.empty()) return {};
    switch (session.kind) {
        case ChangeKind::trim:
            return core::build_trim_panel(session.tracks.front(), session.start, session.end,
                                          clock.zone);
        case ChangeKind::split:
            return core::build_split_panel(session.tracks.front(), session.cut,
                                           session.part_names[0], session.part_names[1],
                                           clock.zone);
        case ChangeKind::join: {
            // Filled in the order of the originals, which is also that of the tracks, so entry i
            // of each list describes track i.
            std::vector<std::string> dates;
            std::vector<std::string> spans;
            for (const core::HistoryEntry& original : session.originals) {
                dates.push_back(history_track_title(original, clock));
                spans.push_back(format_track_time_span(original, clock.zone));
            }
            return core::build_join_panel(session.tracks, dates, spans, clock.zone);
        }
    }
    return {};
}

void save_track_change(AppModel& model, const ChangeClock& clock) {
    if (!model.change) return;
    ChangeSession& session = *model.change;
    // A problem shown in the preview stops the save here, before anything is built; the session
    // stays open.
    if (preview_track_change(session, clock).problem) return;
    const std::string_view word = change_kind_word(session.kind);

    std::vector<std::string> source_ids;
    for (const core::HistoryEntry& original : session.originals)
        source_ids.push_back(original.id);
    std::vector<core::HistoryEntry> kept;
    auto made = new_tracks(session);
    std::optional<std::string> error;
    if (!made) error = std::move(made.error());
    // Testing `made` first skips the loop when building failed. Parts are kept one at a time, so a
    // split can fail after its first part is already in the history.
    for (std::size_t at = 0; made && at < made->size(); ++at) {
        auto entry = core::keep_derived_track(model.history, (*made)[at].text, source_ids,
                                              clock.now(), (*made)[at].read);
        if (!entry) {
            error = std::move(entry.error());
            break;
        }
        kept.push_back(std::move(*entry));
    }
    if (error) {
        log_error(fmt::format("changing tracks: {} not saved: {}", word, *error));
        // The session stays open and carries the message. `kept` can be non-empty here only for a
        // split, the one kind with two files.
        session.failed = fmt::format(
            "The new track could not be kept: {}. {} The original is untouched.", *error,
            kept.empty() ? "Nothing was saved." : "The first part was saved; the second was not.");
        return;
    }

    model.change_done = card_after_save(session, clock);
    write_log_line(fmt::format("changing tracks: {} saved as {} new track{}", word, kept.size(),
                               kept.size() == 1 ? "" : "s"));
    // The selection moves from the originals to the new tracks: one for a trim or join, two for a
    // split.
    model.selection.clear();
    for (const core::HistoryEntry& entry : kept)
        model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, entry.id));
    // Comes last, because `session` refers into model.change and dangles from here on.
    model.change.reset();
}

void cancel_track_change(AppModel& model) {
    if (!model.change) return;
    // Logged before the reset, since the kind is read from the session.
    write_log_line(fmt::format("changing tracks: {} cancelled; nothing saved",
                               change_kind_word(model.change->kind)));
    model.change.reset();
}

void trash_change_originals(AppModel& model, const MoveHistoryTracksToBin& move_to_bin) {
    if (!model.change_done) return;
    // The ids move to a local and the card is dropped before the call, so the callback gets a
    // model without the card and a list that lives until it returns.
    const std::vector<std::string> ids = std::move(model.change_done->ids);
    model.change_done.reset();
    // Calling an empty std::function throws, so without a callback the card just goes away.
    if (move_to_bin) move_to_bin(model, ids);
}

}  // namespace tarnwick::app
