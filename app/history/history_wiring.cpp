/*
 * Fills three of the App's function slots with the history's operations, so that callers holding
 * only the App or its model can reach them.
 */
#include "app/history/history_wiring.hpp"

#include "app/history/add_tracks.hpp"
#include "app/history/table_figures.hpp"
#include "app/history/track_bin.hpp"

namespace tarnwick::app {

void connect_history_to_app(const std::shared_ptr<App>& app) {
    app->history_seams.add_gpx_files_to_history = [](AppModel& model,
                                                     std::span<const std::filesystem::path> paths) {
        add_gpx_files_to_history(model, paths);
    };
    // This function is stored inside the App it needs, so a shared pointer here would form a
    // cycle; once the App is gone, the call does nothing.
    app->history_seams.start_reading_table_figures = [weak = std::weak_ptr<App>(app)] {
        if (const std::shared_ptr<App> app = weak.lock()) start_reading_table_figures(app);
    };
    app->item_seams.move_history_tracks_to_bin = [](AppModel& model,
                                                    std::span<const std::string> ids) {
        move_history_tracks_to_bin(model, ids);
    };
}

}  // namespace tarnwick::app
