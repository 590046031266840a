// The model's front to the Lines folder: the line each route was planned on, the places where
// the GPS left it (strays) and the extra pins it refused (banned), kept in memory behind a lock
// of its own and written through at once. Every caller names a route by its base name.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/store_left_out.hpp"
#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "core/lines_store.hpp"
#include "core/stored_lines.hpp"

namespace tarnwick::app {

inline constexpr std::size_t most_strays = 15;
inline constexpr double same_place_km = 0.5;

// Always the inner lock: its callers hold the model lock.
class StraysCache {
  public:
    explicit StraysCache(core::LinesStore store) : store_(std::move(store)) {}

    std::optional<core::GpxTrack> stored_line(std::string_view name);
    std::optional<std::vector<core::Position>> stored_line_positions(std::string_view name);
    bool stored_line_has_names(std::string_view name);
    // Lines of fewer than two points are not kept.
    void store_line(std::string_view name, const core::GpxTrack& line);

    std::vector<core::Position> stray_points(std::string_view name);
    std::vector<core::Position> banned_points(std::string_view name);
    // New strays away from kept and banned ones; the newest 15 stay.
    void add_stray_points(std::string_view name, std::span<const core::Position> positions);
    // Bans the positions and drops the strays near them.
    void ban_points(std::string_view name, std::span<const core::Position> positions);
    // Both lists' points become these; what of the file did not read stays where it stood.
    void store_strays(std::string_view name, std::vector<core::Position> strays,
                      std::vector<core::Position> banned);

    std::int64_t route_fix_count(std::string_view name);
    void count_route_fix(std::string_view name, std::int64_t lowest);

    bool is_deleted_trip_with_stored_line(const std::set<std::string>& first,
                                          const std::set<std::string>& second,
                                          std::string_view name);

    // What the reads of the files left out since last taken, the last read of each file, for the
    // window to tell.
    std::vector<StoreLeftOut> take_left_out();
    // What the user has yet to hear of side files another program wrote, which were read again.
    std::vector<std::string> take_news();

  private:
    void load_strays(std::string_view name);
    // Where another program wrote the route's side file since it was read or written, it is read
    // again, as at first, before a change is made to it.
    void read_strays_again_if_written_behind(std::string_view name);
    std::optional<core::StoredLine> read_stored_line_file(std::string_view name);
    core::FixCounts read_counts();
    // With the mutex held.
    void note_left_out(StoreLeftOut left_out);

    core::LinesStore store_;
    std::mutex mutex_;
    std::map<std::string, core::GpxTrack, std::less<>> lines_;
    // Each route's side file as read, with what of it did not read in its place.
    std::map<std::string, core::StoredStrays, std::less<>> sides_;
    // Each route's side file as last read or written.
    std::map<std::string, core::StoreFileStamp, std::less<>> side_stamps_;
    std::vector<std::string> news_;
    // By file; a read that left nothing out is here too, so that the same fault coming back is
    // told again.
    std::map<std::string, StoreLeftOut, std::less<>> left_out_;
};

}  // namespace tarnwick::app
