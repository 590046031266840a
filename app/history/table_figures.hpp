// Filling the table's figures cache: a thread reads the tracks' files in batches of 20 and stores
// each batch under the model lock, so the table fills as it goes. Every push sends the page the
// whole table again, so pushes are merged to about three a second: one that comes within 300 ms
// of the last is left to the next, which carries its figures too (the last always pushes).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/model/clock.hpp"
#include "app/model/list_rules.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::app {

inline constexpr std::size_t table_figures_batch = 20;
inline constexpr auto table_push_gap = std::chrono::milliseconds(300);

using TrackFiguresRead = std::pair<std::string, std::optional<core::TrackStats>>;

// Of the file's tracks, the first with the entry's point count, else the first. None, logged, for
// a file that cannot be read or is not GPX; none without a log line for a file with no track.
std::optional<core::TrackStats> read_one_track_figures(const TrackToFigure& track);
std::vector<TrackFiguresRead> read_track_figures(std::span<const TrackToFigure> tracks);

// Whether a state push may go now: at least the gap after the last one, or the last of a run.
class PushPacer {
  public:
    explicit PushPacer(std::chrono::steady_clock::duration gap = table_push_gap) : gap_(gap) {}
    bool may_push(Clock::TimePoint now, bool last);

  private:
    std::chrono::steady_clock::duration gap_;
    std::optional<Clock::TimePoint> last_push_;
};

// Under the model lock.
void store_table_figures_batch(AppModel& model, std::vector<TrackFiguresRead> batch,
                               std::size_t& failures);
// Takes the model lock itself.
void finish_table_figures_reading(App& app);

// On the HISTORY tab in the table view, when no reading runs and some track lacks figures: sets
// the reading flag and starts the thread. Answers whether it started one.
bool start_reading_table_figures(const std::shared_ptr<App>& app);
// The thread's body, holding no lock while it reads.
void run_table_figures_thread(App& app, std::vector<TrackToFigure> tracks);

}  // namespace tarnwick::app
