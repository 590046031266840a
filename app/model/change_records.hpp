// What an open trim, split, join or point edit holds, and the card shown after one is saved. The
// model keeps at most one of each; the operations on them are in change_session and
// point_edit_session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/history.hpp"
#include "core/point_edit.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {

enum class ChangeKind : std::uint8_t { trim = 0, split = 1, join = 2 };

struct ChangeSession {
    // The chosen history tracks; for a join in time order.
    std::vector<core::HistoryEntry> originals;
    // The whole content of each original's GPX file, in the same order.
    std::vector<std::vector<std::uint8_t>> texts;
    std::vector<core::ChangeTrack> tracks;
    // For a trim or a split, what the save needs of the file, read with its track.
    std::optional<core::ChangeSource> source;
    // Kept as typed; trimmed only when saving.
    std::string name;
    std::array<std::string, 2> part_names;
    std::optional<std::string> failed;
    // Points of the first track: 0 <= start < end <= n - 1 and 1 <= cut <= n - 2.
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t cut = 0;
    ChangeKind kind = ChangeKind::trim;
};

// The card after a save, offering to move the originals to the Recycle Bin.
struct ChangeDone {
    std::string title;
    std::string text;
    std::string button_title;
    std::vector<std::string> ids;
    bool operator==(const ChangeDone&) const = default;
};

struct PointEditSession {
    // (first, last) of the chosen run, first <= last.
    std::optional<std::pair<std::size_t, std::size_t>> chosen;
    // The point a Shift-click extends the run from.
    std::optional<std::size_t> anchor;
    core::HistoryEntry original;
    core::PointEditor editor;
    std::string name;
    std::optional<std::string> failed;
    // Leaving was asked for with unsaved changes: the sheet asks whether to leave.
    bool leaving = false;
};

}  // namespace tarnwick::app
