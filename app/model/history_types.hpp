// The records of the HISTORY tab that live in the model: the table's sort and its figures cache.
// Plain data, so that the model can hold them without linking the history's code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/track_stats.hpp"

namespace tarnwick::app {

// The twelve columns of the table, in their order on screen and in the exports.
enum class TableColumn : std::uint8_t {
    name,
    points,
    start,
    end,
    time,
    moving,
    length,
    ascent,
    descent,
    speed,
    movingSpeed,
    area,
};

inline constexpr std::size_t table_column_count = 12;

// Not saved: every run starts with the newest start first.
struct HistoryTableSort {
    TableColumn column = TableColumn::start;
    bool ascending = false;
    bool operator==(const HistoryTableSort&) const = default;
};

// The figures read from the tracks' files, by track id, kept for the run; `reading` while a
// figures thread runs, so that only one does.
struct TrackFiguresCache {
    std::map<std::string, core::TrackStats, std::less<>> figures;
    bool reading = false;
    bool operator==(const TrackFiguresCache&) const = default;
};

}  // namespace tarnwick::app
