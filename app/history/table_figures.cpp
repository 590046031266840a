/*
 * Reads the track files behind the table in the background and fills the model's cache of figures.
 * The start step checks and claims the work under the lock, then a job reads the files in batches
 * without it and stores each batch under it. The model's reading flag admits one run at a time, so
 * whichever way a run ends, the flag must be cleared. Stored batches reach the page at a limited
 * pace, and the finishing step shows whatever is still waiting.
 */
#include "app/history/table_figures.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "app/history/views.hpp"
#include "app/jobs/job.hpp"
#include "app/model/change_model.hpp"
#include "app/shell/log.hpp"
#include "core/gpx_read.hpp"
#include "core/store_file.hpp"

namespace tarnwick::app {

namespace {

void log_unread(const TrackToFigure& track, std::string_view error) {
    log_error(fmt::format(
        "history: could not read the figures of a track ({}): {}; the table shows what the "
        "history keeps",
        track.path.filename().string(), error));
}

}  // namespace

std::optional<core::TrackStats> read_one_track_figures(const TrackToFigure& track) {
    const auto bytes = core::read_file_bytes(track.path);
    if (!bytes) {
        log_unread(track, bytes.error().text);
        return std::nullopt;
    }
    auto tracks = core::read_gpx_tracks(*bytes);
    if (!tracks) {
        log_unread(track, core::display_gpx_error(tracks.error()));
        return std::nullopt;
    }
    // A readable file without tracks gives none with no log line of its own, yet it still counts
    // as a failure when its batch is stored.
    if (tracks->empty()) return std::nullopt;
    // A file can hold several tracks, and the point count picks the one meant: for 500 points, a
    // file with tracks of 120 and 500 gives the second. If no count fits, the first track is used.
    auto chosen = std::ranges::find_if(*tracks, [&](const core::RecordedTrack& recorded) {
        return recorded.points.size() == track.points;
    });
    if (chosen == tracks->end()) chosen = tracks->begin();
    return core::compute_track_stats(std::move(chosen->name), chosen->points);
}

// A failed read keeps its place with empty figures, so that the storing step can count it.
std::vector<TrackFiguresRead> read_track_figures(std::span<const TrackToFigure> tracks) {
    std::vector<TrackFiguresRead> read;
    read.reserve(tracks.size());
    for (const TrackToFigure& track : tracks)
        read.emplace_back(track.id, read_one_track_figures(track));
    return read;
}

bool PushPacer::may_push(Clock::TimePoint now, bool last) {
    // A refused push leaves the time of the last one unchanged, so waiting batches cannot put the
    // next push off. After a push at 0, half a gap later is refused and a full gap later is
    // allowed.
    if (!last && last_push_ && now - *last_push_ < gap_) return false;
    last_push_ = now;
    return true;
}

void store_table_figures_batch(AppModel& model, std::vector<TrackFiguresRead> batch,
                               std::size_t& failures) {
    for (auto& [id, figures] : batch) {
        if (figures) {
            model.table_figures.figures.insert_or_assign(std::move(id), std::move(*figures));
        } else {
            // Nothing is cached for a failed read, so the table's lookup falls back to the history
            // entry.
            ++failures;
        }
    }
}

void finish_table_figures_reading(App& app) {
    change_model(app, [&](AppModel& model) { model.table_figures.reading = false; });
}

bool start_reading_table_figures(const std::shared_ptr<App>& app) {
    std::vector<TrackToFigure> tracks;
    {
        ModelLock lock(app->model_lock);
        AppModel& model = app->model;
        // The check and the setting of the flag below share one lock, so two callers cannot both
        // start a run. The lock's scope ends before the job starts, because both of the job's
        // functions take it again.
        if (model.tab != Tab::History || read_history_view_setting(model) != HistoryView::table ||
            model.table_figures.reading) {
            return false;
        }
        tracks = collect_tracks_missing_figures(model.history.index.entries,
                                                model.table_figures.figures, model.history);
        // This must come before the flag is set: with no job to run, nothing would clear it.
        if (tracks.empty()) return false;
        model.table_figures.reading = true;
    }
    const JobStart started = start_job(
        app,
        {.label = "reading the table's figures",
         .body =
             [app, tracks = std::move(tracks)]() mutable {
                 run_table_figures_thread(*app, std::move(tracks));
             },
         .not_started =
             [app](const std::string& why) {
                 // The table shows without figures; the next view of it tries again.
                 write_log_line(fmt::format(
                     "ERROR history: failed to spawn thread to read the table's figures: {}", why));
                 // The thread that would have cleared the flag never ran, so it is cleared here;
                 // left set, it would turn away each later start.
                 ModelLock lock(app->model_lock);
                 app->model.table_figures.reading = false;
             }});
    return started == JobStart::running;
}

void run_table_figures_thread(App& app, std::vector<TrackToFigure> tracks) {
    const Clock::TimePoint began = app.clock->now();
    PushPacer pacer;
    std::size_t failures = 0;
    for (std::size_t first = 0; first < tracks.size(); first += table_figures_batch) {
        const std::size_t count = std::min(table_figures_batch, tracks.size() - first);
        // The files are read here, while the capture is set up and before either branch below
        // takes the lock, so the model stays free during the slow part.
        auto store = [&, batch = read_track_figures(std::span(tracks).subspan(first, count))](
                         AppModel& model) mutable {
            store_table_figures_batch(model, std::move(batch), failures);
        };
        // The finish pushes after the last batch; a batch within the gap waits for the next push.
        const bool last = first + count >= tracks.size();
        // The batch is stored in both branches; only this one also shows it. With batches of 10,
        // say, 25 tracks are read as 10, 10 and 5, and the third is the last since 20 + 5 reaches
        // 25.
        if (!last && pacer.may_push(app.clock->now(), false)) {
            change_model(app, store);
        } else {
            ModelLock lock(app.model_lock);
            store(app.model);
        }
    }
    // This comes after the last store, so one push shows both the remaining figures and the end of
    // the reading.
    finish_table_figures_reading(app);
    const double seconds = std::chrono::duration<double>(app.clock->now() - began).count();
    const std::string failed =
        failures == 0
            ? std::string()
            : fmt::format("; {} could not be read and show what the history keeps", failures);
    write_log_line(fmt::format("history: the figures of {} tracks read for the table in {:.1f} s{}",
                               tracks.size() - failures, seconds, failed));
}

}  // namespace tarnwick::app
