// TRIM, SPLIT and JOIN of history tracks: the session the sheet and the map show, its handles and
// names, the save as new history tracks beside the originals, and the card offering to move the
// originals to the Recycle Bin. Every call runs under the model lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/changes/change_texts.hpp"
#include "app/model/change_records.hpp"
#include "app/model/model.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {

// "trim", "split", "join": the word of the command, the log and the state.
std::string_view change_kind_word(ChangeKind kind);
// None, with an error line in the log, for a word the program does not know.
std::optional<ChangeKind> change_kind_from_word(std::string_view word);

// Opens a session on the chosen history tracks when their number fits the kind.
void start_track_change(AppModel& model, ChangeKind kind, const ChangeClock& clock = {});
// `which`: "start", "end" or "cut"; the handle goes to the point of the first track nearest to the
// position.
void move_change_handle(AppModel& model, std::string_view which, double lat, double lon);
void step_change_handle(AppModel& model, std::string_view which, std::int64_t by);
// Part 0 and 1 name the parts of a split; no part, or another number, the new track.
void rename_change_output(AppModel& model, std::string name, std::optional<std::uint64_t> part);
core::ChangeWords preview_track_change(const ChangeSession& session, const ChangeClock& clock = {});
void save_track_change(AppModel& model, const ChangeClock& clock = {});
void cancel_track_change(AppModel& model);

// The history's Recycle Bin: moves the tracks' files there and drops them from the history.
using MoveHistoryTracksToBin =
    std::function<void(AppModel& model, std::span<const std::string> track_ids)>;
// Takes the card away and hands its originals to the bin; nothing without a card.
void trash_change_originals(AppModel& model, const MoveHistoryTracksToBin& move_to_bin);

// The index of the point nearest to the position, with longitudes shrunk by the cosine of its
// latitude; the earliest of equally near points.
std::size_t nearest_change_point(const core::ChangeTrack& track, double lat, double lon);

}  // namespace tarnwick::app
