// The SAVE AS GPX sheet as the model holds it: where it was asked from, whether it asks for one
// file or a file each, and what the last save did. Plain data, so that the model can hold it
// without linking the code that saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

// Where SAVE AS GPX… was pressed; history and table save tracks, onGPS the GPS's files, trip the
// open trip's days.
enum class GpxSavePlace : std::uint8_t { history, table, onGPS, trip };

// What the last save did: the paths written in order (none after a failure) and, when files were
// written, the title.
struct GpxSaveOutcome {
    std::string text;
    std::vector<std::filesystem::path> saved;
    std::optional<std::string> title;
    GpxSavePlace place = GpxSavePlace::history;
    bool operator==(const GpxSaveOutcome&) const = default;
};

// The page's byte: 0 asking with a file each chosen, 1 asking with one file, 2 closed.
enum class GpxSaveSheet : std::uint8_t { each = 0, one = 1, closed = 2 };

struct GpxSaveSession {
    GpxSaveSheet sheet = GpxSaveSheet::closed;
    GpxSavePlace place = GpxSavePlace::history;
    std::optional<GpxSaveOutcome> outcome;
    bool operator==(const GpxSaveSession&) const = default;
};

}  // namespace tarnwick::app
